/*
 * Owns one GL buffer name, where 0 means that there is none. Upload creates the name,
 * BindAttribute points an attribute at it, and moving leaves 0 behind, so the source's destructor
 * deletes nothing.
 */
#include "engine/GLBuffer.h"

#include <GL/glew.h>

#include <utility>

CGLBuffer::~CGLBuffer() { Release(); }

CGLBuffer::CGLBuffer(CGLBuffer&& other) noexcept : m_name(std::exchange(other.m_name, 0)) {}

CGLBuffer& CGLBuffer::operator=(CGLBuffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_name = std::exchange(other.m_name, 0);
    }
    return *this;
}

void CGLBuffer::Upload(const void* data, std::size_t bytes)
{
    // A second Upload keeps the name and replaces the contents.
    if (m_name == 0)
        glGenBuffers(1, &m_name);
    glBindBuffer(GL_ARRAY_BUFFER, m_name);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void CGLBuffer::Release()
{
    // Without a buffer no GL function is called, so an object never uploaded can be destroyed
    // without a context.
    if (m_name != 0) {
        glDeleteBuffers(1, &m_name);
        m_name = 0;
    }
}

void CGLBuffer::BindAttribute(int location, int components, int stride) const
{
    if (location < 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, m_name);
    // GL records the buffer bound at this call for the attribute, so the unbinding below does not
    // detach it.
    glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void DisableVertexAttributeArrays()
{
    GLint count = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
    for (GLint i = 0; i < count; ++i)
        glDisableVertexAttribArray(static_cast<GLuint>(i));
}
