#pragma once

#include "engine/Math.h"
#include "engine/ShaderProgram.h"

class CTextureSet;

// The Moon: textured, lit by the Sun, copper red in the Earth's umbra.
class CMoonProgram : public CShaderProgram {
public:
    CMoonProgram(LogFunction log, const CTextureSet* textures);

    // Per frame after Use: binds the Moon texture to unit 0 and sets the Sun's
    // and the Moon's positions (world frame).
    void SetUniforms(const Vector3& sunPosition, const Vector3& moonPosition);
    void SetModelMatrix(const Matrix4& model) const;
    void SetModelViewProjection(const Matrix4& mvp) const;

    int PositionLocation() const { return m_position; }
    int TexCoordLocation() const { return m_texCoord; }

protected:
    const char* Body(Stage stage) const override;
    void LookUpLocations(unsigned int program) override;
    void CreateCompanions(unsigned int program) override;

private:
    const CTextureSet* m_textures;
    int m_position = -1, m_texCoord = -1;
    int m_mvp = -1, m_model = -1, m_sunPos = -1, m_moonPos = -1;
    int m_sampler = -1;
};
