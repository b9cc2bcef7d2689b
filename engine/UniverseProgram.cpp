/*
 * Supplies a point-drawing shader program with its two stage sources, looks up its attribute and
 * uniform locations, and writes the per-frame uniforms to those locations, which works only while
 * the program is in use.
 */
#include "engine/UniverseProgram.h"

#include "lumora_engine_embedded.h"

#include <GL/glew.h>

CUniverseProgram::CUniverseProgram(LogFunction log) : CShaderProgram(log, "universe", nullptr) {}

const char* CUniverseProgram::Body(Stage stage) const
{
    return stage == Stage::Vertex ? lumora::glsl::universe_vert : lumora::glsl::universe_frag;
}

void CUniverseProgram::LookUpLocations(unsigned int program)
{
    m_position = glGetAttribLocation(program, "a_Position");
    m_mvp = glGetUniformLocation(program, "u_MVPMatrix");
    m_pointSize = glGetUniformLocation(program, "u_PointSize");
}

float CUniverseProgram::PointSize(const CRenderRequest& request)
{
    const bool wide = request.outputWidth >= 1920;
    if (request.supersampled)
        return wide ? 5.0f : 3.0f;
    return wide ? 2.0f : 1.0f;
}

void CUniverseProgram::SetUniforms(const CRenderRequest& request) { glUniform1f(m_pointSize, PointSize(request)); }

void CUniverseProgram::SetModelViewProjection(const Matrix4& mvp) const
{
    // GL_FALSE makes OpenGL read the 16 floats column by column, as they stand in memory.
    glUniformMatrix4fv(m_mvp, 1, GL_FALSE, mvp.Data());
}
