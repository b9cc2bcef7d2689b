/*
 * Supplies the Moon program's shader bodies, keeps the locations of its attributes and uniforms,
 * and uploads the texture and positions for a frame. The uploads go to whichever program is in
 * use, so this one must be current first.
 */
#include "engine/MoonProgram.h"

#include "engine/TextureSet.h"
#include "lumora_engine_embedded.h"

#include <GL/glew.h>

CMoonProgram::CMoonProgram(LogFunction log, const CTextureSet* textures)
    : CShaderProgram(log, "Moon", "Linking program..."), m_textures(textures)
{
}

const char* CMoonProgram::Body(Stage stage) const
{
    return stage == Stage::Vertex ? lumora::glsl::moon_vert : lumora::glsl::moon_frag;
}

void CMoonProgram::LookUpLocations(unsigned int program)
{
    m_position = glGetAttribLocation(program, "a_Position");
    m_texCoord = glGetAttribLocation(program, "a_texCoord");
    m_mvp = glGetUniformLocation(program, "u_MVPMatrix");
    m_model = glGetUniformLocation(program, "u_MMatrix");
    m_sunPos = glGetUniformLocation(program, "v3SunPos");
    m_moonPos = glGetUniformLocation(program, "v3MoonPos");
}

void CMoonProgram::CreateCompanions(unsigned int program)
{
    // Looked up again for each new program, since a location holds only for the program it was
    // queried from.
    m_sampler = glGetUniformLocation(program, "u_TextureMoon");
}

void CMoonProgram::SetUniforms(const Vector3& sunPosition, const Vector3& moonPosition)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_textures->Moon());
    // The sampler takes the unit number 0, matching the GL_TEXTURE0 selected before the binding.
    glUniform1i(m_sampler, 0);
    glUniform3f(m_sunPos, sunPosition.x, sunPosition.y, sunPosition.z);
    glUniform3f(m_moonPos, moonPosition.x, moonPosition.y, moonPosition.z);
}

void CMoonProgram::SetModelMatrix(const Matrix4& model) const
{
    // Matrix4 is already column-major, so no transposing is asked for.
    glUniformMatrix4fv(m_model, 1, GL_FALSE, model.Data());
}

void CMoonProgram::SetModelViewProjection(const Matrix4& mvp) const
{
    glUniformMatrix4fv(m_mvp, 1, GL_FALSE, mvp.Data());
}
