/*
 * Turns GLSL text into a linked, validated GL program and swaps it in for the old one. Build
 * drives the work: CompileStage assembles and compiles a missing or changed stage, LinkProgram and
 * ValidateProgram run on the pair, then the derived class gets its hooks for locations and
 * companions. The old program stays in m_program until the new one has passed. A failure on this
 * path sets m_failed, which ends later builds at their first test.
 */
#include "engine/ShaderProgram.h"

#include <GL/glew.h>

#include <vector>

// Both strings are kept as pointers, not copied, so they must outlive the object; literals do.
CShaderProgram::CShaderProgram(LogFunction log, const char* tag, const char* linkMessage)
    : m_log(log ? log : CurrentLogFunction()), m_tag(tag), m_linkMessage(linkMessage)
{
}

std::string CShaderProgram::Defines(Stage, const CRenderRequest&) const { return {}; }

bool CShaderProgram::VariantChanged(Stage, const CRenderRequest&, const CRenderRequest&) const { return false; }

void CShaderProgram::CreateCompanions(unsigned int) {}

unsigned int CShaderProgram::CompileShader(LogFunction log, unsigned int type, const std::string& source)
{
    const GLuint shader = glCreateShader(type);
    if (!shader) {
        log("Could not create shader!");
        return 0;
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

unsigned int CShaderProgram::LinkProgram(LogFunction log, unsigned int vertexShader, unsigned int fragmentShader)
{
    const GLuint program = glCreateProgram();
    if (!program) {
        log("Could not create program!");
        return 0;
    }
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

bool CShaderProgram::ValidateProgram(LogFunction log, unsigned int program)
{
    glValidateProgram(program);
    GLint status = GL_FALSE;
    GLint length = 0;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // One byte more than GL reports, zero-filled, so an empty log (length 0) still prints as an
    // empty string.
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0)
        glGetProgramInfoLog(program, length, nullptr, text.data());
    log("Results of validating program: %d\nLog: %s", static_cast<int>(status), text.data());
    return status != GL_FALSE;
}

bool CShaderProgram::CompileStage(Stage stage, const CRenderRequest& request, unsigned int& shader)
{
    const char* stageName = stage == Stage::Vertex ? "vertex" : "fragment";
    m_log("Compiling %s %s shader...", m_tag, stageName);
    // GLSL wants #version ahead of everything but comments and blank space, so the defines follow
    // it, and they precede the body to be in force for all of it.
    const std::string source = "#version 120\n" + Defines(stage, request) + Body(stage);
    const GLenum type = stage == Stage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    const GLuint compiled = CompileShader(m_log, type, source);
    if (!compiled) {
        m_log("Compiling %s %s shader failed!", m_tag, stageName);
        m_failed = true;
        return false;
    }
    // The replaced shader may still be attached to m_program; GL then only marks it and frees it
    // when that program goes.
    if (shader)
        glDeleteShader(shader);
    shader = compiled;
    return true;
}

bool CShaderProgram::Build(const CRenderRequest& request)
{
    if (m_failed)
        return false;

    bool compiledNow = false;
    // With no shader yet the test short-circuits, so m_builtFor is not consulted before a first
    // build.
    if (!m_vertexShader || VariantChanged(Stage::Vertex, request, m_builtFor))
        compiledNow |= CompileStage(Stage::Vertex, request, m_vertexShader);
    // Tried even when the vertex stage has just failed, so one run reports both stages.
    if (!m_fragmentShader || VariantChanged(Stage::Fragment, request, m_builtFor))
        compiledNow |= CompileStage(Stage::Fragment, request, m_fragmentShader);

    if (m_failed) {
        m_log("Compile failed!");
    } else if (!m_program || compiledNow) {
        if (m_linkMessage)
            m_log("%s", m_linkMessage);
        const GLuint linked = LinkProgram(m_log, m_vertexShader, m_fragmentShader);
        if (!linked || !ValidateProgram(m_log, linked)) {
            if (linked)
                glDeleteProgram(linked);
            m_failed = true;
            m_log("Compile failed!");
        } else {
            LookUpLocations(linked);
            if (m_linkMessage)
                m_log("Linking done.");
            // Made current before the old program is deleted, because GL puts off deleting a
            // program that is in use.
            glUseProgram(linked);
            if (m_program)
                glDeleteProgram(m_program);
            m_program = linked;
            CreateCompanions(linked);
        }
    }

    m_builtFor = request;
    return !m_failed;
}

void CShaderProgram::Use() const
{
    if (m_program)
        glUseProgram(m_program);
}

void CShaderProgram::Release()
{
    if (m_program)
        glDeleteProgram(m_program);
    if (m_vertexShader)
        glDeleteShader(m_vertexShader);
    if (m_fragmentShader)
        glDeleteShader(m_fragmentShader);
    // With the handles back at 0, the next Build compiles both stages again, unless m_failed is
    // set.
    m_program = m_vertexShader = m_fragmentShader = 0;
}
