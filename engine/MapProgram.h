#pragma once

#include "engine/Math.h"
#include "engine/ShaderProgram.h"

#include <memory>

class CSunPosition;
class CTextureSet;

// Binds the scene's textures to the map program's four samplers
// (day 0, night 1, clouds 2, mask 3). Recreated at every relink.
class CMapSamplers {
public:
    CMapSamplers(const CTextureSet* textures, unsigned int program);
    void Set(const CRenderRequest& request) const;

private:
    const CTextureSet* m_textures;
    int m_day, m_night, m_clouds, m_mask;
};

// Hands the Sun's right ascension, declination (radians) and the sidereal
// time (hours) to the map program. Recreated at every relink.
class CSunPositionUniforms {
public:
    CSunPositionUniforms(const CSunPosition* sun, unsigned int program);
    void Set() const;

private:
    const CSunPosition* m_sun;
    int m_ra, m_dec, m_gmst;
};

// The Earth surface program, for the globe and the flat map. Variants:
// SIMPLESHADOWS (no night image), ATMOSPHERE (globe with atmosphere), FLAT
// (the map), SUNREFLECTION (globe with a water mask).
class CMapProgram : public CShaderProgram {
public:
    CMapProgram(LogFunction log, const CTextureSet* textures, const CSunPosition* sun);

    // Per frame after Use. The camera and light positions (world frame) are
    // given for the globe and left out (null) for the flat map.
    void SetUniforms(const CRenderRequest& request, const Vector3* cameraPosition, const Vector3* lightPosition);
    void SetModelMatrix(const Matrix4& model) const;
    void SetModelViewProjection(const Matrix4& mvp) const;

    int PositionLocation() const { return m_position; }
    int TexCoordLocation() const { return m_texCoord; }

protected:
    const char* Body(Stage stage) const override;
    std::string Defines(Stage stage, const CRenderRequest& request) const override;
    bool VariantChanged(Stage stage, const CRenderRequest& request, const CRenderRequest& builtFor) const override;
    void LookUpLocations(unsigned int program) override;
    void CreateCompanions(unsigned int program) override;

private:
    const CTextureSet* m_textures;
    const CSunPosition* m_sun;
    std::unique_ptr<CMapSamplers> m_samplers;
    std::unique_ptr<CSunPositionUniforms> m_sunUniforms;
    int m_position = -1, m_texCoord = -1;
    int m_model = -1, m_mvp = -1, m_invWavelength = -1, m_cloudFactor = -1, m_nightDarken = -1;
    int m_cameraPos = -1, m_lightPos = -1, m_eSun = -1;
};

// 1 / wavelength^4 of red, green and blue (0.650, 0.570, 0.475 micrometres),
// computed once from the single-precision wavelengths; shared with the
// atmosphere program.
const Vector3& InverseWavelength4();
