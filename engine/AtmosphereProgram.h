#pragma once

#include "engine/Math.h"
#include "engine/ShaderProgram.h"

// The atmosphere shell's scattering program (one variant).
class CAtmosphereProgram : public CShaderProgram {
public:
    explicit CAtmosphereProgram(LogFunction log);

    // Per frame after Use: camera and Sun positions in the world frame.
    void SetUniforms(const CRenderRequest& request, const Vector3& cameraPosition, const Vector3& lightPosition);
    // Projection x view: the shell is drawn in world coordinates.
    void SetViewProjection(const Matrix4& vp) const;

    int PositionLocation() const { return m_position; }

protected:
    const char* Body(Stage stage) const override;
    void LookUpLocations(unsigned int program) override;

private:
    int m_position = -1;
    int m_vp = -1, m_invWavelength = -1, m_cameraPos = -1, m_lightPos = -1, m_eSun = -1;
};
