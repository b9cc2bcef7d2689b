#pragma once

#include "engine/Math.h"
#include "engine/ShaderProgram.h"

// The Sun glare billboard.
class CSunProgram : public CShaderProgram {
public:
    explicit CSunProgram(LogFunction log);

    // Per frame after Use: the view's aspect correction and the zoom.
    void SetUniforms(const CRenderRequest& request, float xFactor, float yFactor);
    void SetModelViewProjection(const Matrix4& mvp) const;

    int CoordLocation() const { return m_coord; }

protected:
    const char* Body(Stage stage) const override;
    void LookUpLocations(unsigned int program) override;

private:
    int m_coord = -1;
    int m_xFactor = -1, m_yFactor = -1, m_mvp = -1, m_zoom = -1;
};
