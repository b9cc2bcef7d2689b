/*
 * Supplies the two shader sources of the atmosphere pass and sends its uniforms. LookUpLocations
 * has to run on the linked program before the setters mean anything, and the setters write to
 * whichever program is current, so this one must be in use when they are called.
 */
#include "engine/AtmosphereProgram.h"

#include "engine/MapProgram.h"
#include "lumora_engine_embedded.h"

#include <GL/glew.h>

CAtmosphereProgram::CAtmosphereProgram(LogFunction log)
    : CShaderProgram(log, "atmosphere", "Linking atmosphere program...")
{
}

const char* CAtmosphereProgram::Body(Stage stage) const
{
    return stage == Stage::Vertex ? lumora::glsl::atmosphere_vert : lumora::glsl::atmosphere_frag;
}

void CAtmosphereProgram::LookUpLocations(unsigned int program)
{
    // A name the linked program does not use yields -1. GL ignores uniform writes to -1, and
    // CGLBuffer::BindAttribute skips it, so a misspelt name raises no error.
    m_position = glGetAttribLocation(program, "a_Position");
    m_vp = glGetUniformLocation(program, "u_VPMatrix");
    m_invWavelength = glGetUniformLocation(program, "v3InvWavelength");
    m_cameraPos = glGetUniformLocation(program, "v3CameraPos");
    m_lightPos = glGetUniformLocation(program, "v3LightPos");
    m_eSun = glGetUniformLocation(program, "fESun");
}

void CAtmosphereProgram::SetUniforms(const CRenderRequest& request, const Vector3& cameraPosition,
                                     const Vector3& lightPosition)
{
    glUniform3f(m_cameraPos, cameraPosition.x, cameraPosition.y, cameraPosition.z);
    glUniform3f(m_lightPos, lightPosition.x, lightPosition.y, lightPosition.z);
    glUniform1f(m_eSun, static_cast<float>(request.sunBrightness));
    const Vector3& w = InverseWavelength4();
    glUniform3f(m_invWavelength, w.x, w.y, w.z);
}

void CAtmosphereProgram::SetViewProjection(const Matrix4& vp) const
{
    glUniformMatrix4fv(m_vp, 1, GL_FALSE, vp.Data());
}
