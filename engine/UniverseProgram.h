#pragma once

#include "engine/Math.h"
#include "engine/ShaderProgram.h"

// The star field's point program.
class CUniverseProgram : public CShaderProgram {
public:
    explicit CUniverseProgram(LogFunction log);

    // The point size in pixels for this request's output: 2 from 1920 pixels
    // wide, else 1; 5 and 3 when rendered at twice the size.
    static float PointSize(const CRenderRequest& request);

    // Per frame after Use: the point size.
    void SetUniforms(const CRenderRequest& request);
    void SetModelViewProjection(const Matrix4& mvp) const;

    int PositionLocation() const { return m_position; }

protected:
    const char* Body(Stage stage) const override;
    void LookUpLocations(unsigned int program) override;

private:
    int m_position = -1;
    int m_mvp = -1, m_pointSize = -1;
};
