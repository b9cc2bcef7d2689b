/*
 * Supplies the Sun glare's two GLSL bodies and sets its uniforms; with no variant rules
 * overridden, a stage is compiled once unless Release drops it.
 */
#include "engine/SunProgram.h"

#include "lumora_engine_embedded.h"

#include <GL/glew.h>

CSunProgram::CSunProgram(LogFunction log) : CShaderProgram(log, "Sun", "Linking program...") {}

const char* CSunProgram::Body(Stage stage) const
{
    return stage == Stage::Vertex ? lumora::glsl::sun_vert : lumora::glsl::sun_frag;
}

void CSunProgram::LookUpLocations(unsigned int program)
{
    m_coord = glGetAttribLocation(program, "a_coord");
    m_xFactor = glGetUniformLocation(program, "u_xfactor");
    m_yFactor = glGetUniformLocation(program, "u_yfactor");
    m_mvp = glGetUniformLocation(program, "u_MVPMatrix");
    m_zoom = glGetUniformLocation(program, "u_zoom");
}

void CSunProgram::SetUniforms(const CRenderRequest& request, float xFactor, float yFactor)
{
    // glUniform calls act on the current program, so Use must come first; a location of -1 is
    // silently ignored.
    glUniform1f(m_xFactor, xFactor);
    glUniform1f(m_yFactor, yFactor);
    glUniform1f(m_zoom, static_cast<float>(request.sphereScale));
}

void CSunProgram::SetModelViewProjection(const Matrix4& mvp) const
{
    // GL_FALSE means no transpose: Data() is read as column-major.
    glUniformMatrix4fv(m_mvp, 1, GL_FALSE, mvp.Data());
}
