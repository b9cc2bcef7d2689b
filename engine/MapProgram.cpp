/*
 * Supplies the map program's shader bodies and variant defines, looks up its attribute and uniform
 * locations, and uploads the values of each frame. Defines turns a render request into
 * preprocessor lines, and VariantChanged compares a request with the one a stage was built for.
 * Textures and Sun angles go through two companion objects tied to one linked program, which
 * SetUniforms drives before it sets its own values. The uploads act on the program in use, so it
 * must be current when they are called.
 */
#include "engine/MapProgram.h"

#include "astro/SunPosition.h"
#include "engine/TextureSet.h"
#include "lumora_engine_embedded.h"

#include <GL/glew.h>

#include <cmath>

const Vector3& InverseWavelength4()
{
    // The local static is filled on the first call, and the language makes that safe across
    // threads. Red gives 1 / 0.65^4, about 5.60, green about 9.47 and blue about 19.64, so blue
    // weighs roughly 3.5 times as much as red.
    static const Vector3 value = [] {
        const float red = 0.65f, green = 0.57f, blue = 0.475f;
        return Vector3(1.0f / std::pow(red, 4.0f), 1.0f / std::pow(green, 4.0f), 1.0f / std::pow(blue, 4.0f));
    }();
    return value;
}

CMapSamplers::CMapSamplers(const CTextureSet* textures, unsigned int program)
    : m_textures(textures), m_day(glGetUniformLocation(program, "u_TextureDay")),
      m_night(glGetUniformLocation(program, "u_TextureNight")),
      m_clouds(glGetUniformLocation(program, "u_TextureClouds")), m_mask(glGetUniformLocation(program, "u_TextureMask"))
{
}

void CMapSamplers::Set(const CRenderRequest& request) const
{
    // Select the unit first: glBindTexture acts on the active unit, and the sampler uniform then
    // takes the unit's number, not the texture's name. The last unit selected stays active on
    // return.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_textures->Day());
    glUniform1i(m_day, 0);
    // The simple-shadows variant does without the night image, so unit 1 keeps whatever was bound
    // to it.
    if (!request.simpleShadows) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, m_textures->Night());
        glUniform1i(m_night, 1);
    }
    // A location of -1 means the linked program has no such active uniform, so binding the texture
    // would serve nothing. A cloud factor of 0 skips the binding too.
    if (request.cloudfactor > 0 && m_clouds != -1) {
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, m_textures->Clouds());
        glUniform1i(m_clouds, 2);
    }
    if (m_mask != -1) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, m_textures->Mask());
        glUniform1i(m_mask, 3);
    }
}

CSunPositionUniforms::CSunPositionUniforms(const CSunPosition* sun, unsigned int program)
    : m_sun(sun), m_ra(glGetUniformLocation(program, "u_ra")), m_dec(glGetUniformLocation(program, "u_dec")),
      m_gmst(glGetUniformLocation(program, "u_gmst"))
{
}

void CSunPositionUniforms::Set() const
{
    glUniform1f(m_ra, static_cast<float>(m_sun->RightAscension()));
    glUniform1f(m_dec, static_cast<float>(m_sun->Declination()));
    glUniform1f(m_gmst, static_cast<float>(m_sun->SiderealTime()));
}

CMapProgram::CMapProgram(LogFunction log, const CTextureSet* textures, const CSunPosition* sun)
    : CShaderProgram(log, "map", "Linking program..."), m_textures(textures), m_sun(sun)
{
}

const char* CMapProgram::Body(Stage stage) const
{
    return stage == Stage::Vertex ? lumora::glsl::map_vert : lumora::glsl::map_frag;
}

std::string CMapProgram::Defines(Stage stage, const CRenderRequest& request) const
{
    std::string defines;
    // Only the fragment stage gets this define, which is why VariantChanged looks at simpleShadows
    // for that stage alone.
    if (stage == Stage::Fragment && request.simpleShadows)
        defines += "#define SIMPLESHADOWS 1\n";
    if (request.spherical && request.atmosphere)
        defines += "#define ATMOSPHERE 1\n";
    if (!request.spherical)
        defines += "#define FLAT 1\n";
    if (request.spherical && !request.mask.empty())
        defines += "#define SUNREFLECTION 1\n";
    return defines;
}

bool CMapProgram::VariantChanged(Stage stage, const CRenderRequest& request, const CRenderRequest& builtFor) const
{
    const bool shape = request.spherical != builtFor.spherical || request.atmosphere != builtFor.atmosphere;
    if (stage == Stage::Vertex)
        return shape;
    return shape || request.simpleShadows != builtFor.simpleShadows;
}

void CMapProgram::LookUpLocations(unsigned int program)
{
    m_position = glGetAttribLocation(program, "a_Position");
    m_texCoord = glGetAttribLocation(program, "a_texCoord");
    m_model = glGetUniformLocation(program, "u_MMatrix");
    m_mvp = glGetUniformLocation(program, "u_MVPMatrix");
    m_invWavelength = glGetUniformLocation(program, "v3InvWavelength");
    m_cloudFactor = glGetUniformLocation(program, "u_cloudFactor");
    m_nightDarken = glGetUniformLocation(program, "u_nightDarken");
    m_cameraPos = glGetUniformLocation(program, "v3CameraPos");
    m_lightPos = glGetUniformLocation(program, "v3LightPos");
    m_eSun = glGetUniformLocation(program, "fESun");
}

void CMapProgram::CreateCompanions(unsigned int program)
{
    // Uniform locations belong to one linked program, so each link replaces both companions; the
    // old ones are freed by the assignment. They borrow the texture set and the Sun, which must
    // outlive this object.
    m_samplers = std::make_unique<CMapSamplers>(m_textures, program);
    m_sunUniforms = std::make_unique<CSunPositionUniforms>(m_sun, program);
}

void CMapProgram::SetUniforms(const CRenderRequest& request, const Vector3* cameraPosition,
                              const Vector3* lightPosition)
{
    if (!m_samplers || !m_sunUniforms)
        return; // never linked
    m_sunUniforms->Set();
    m_samplers->Set(request);
    // The request holds percentages and the shader takes fractions: 40 becomes 0.4.
    glUniform1f(m_cloudFactor, static_cast<float>(request.cloudfactor) / 100.0f);
    glUniform1f(m_nightDarken, static_cast<float>(request.nightDarken) / 100.0f);
    glUniform1f(m_eSun, static_cast<float>(request.sunBrightness));
    // Both positions are needed together; with either one null, as for the flat map, neither
    // uniform is touched.
    if (m_cameraPos != -1 && cameraPosition && lightPosition) {
        glUniform3f(m_cameraPos, cameraPosition->x, cameraPosition->y, cameraPosition->z);
        glUniform3f(m_lightPos, lightPosition->x, lightPosition->y, lightPosition->z);
    }
    if (m_invWavelength != -1) {
        const Vector3& w = InverseWavelength4();
        glUniform3f(m_invWavelength, w.x, w.y, w.z);
    }
}

void CMapProgram::SetModelMatrix(const Matrix4& model) const { glUniformMatrix4fv(m_model, 1, GL_FALSE, model.Data()); }

void CMapProgram::SetModelViewProjection(const Matrix4& mvp) const
{
    // GL_FALSE means no transposing, because Matrix4 already stores its elements column by column
    // as OpenGL expects.
    glUniformMatrix4fv(m_mvp, 1, GL_FALSE, mvp.Data());
}
