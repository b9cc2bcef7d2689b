/*
 * Holds the glare's corner table and its buffer, and draws it as a strip after Upload and Bind.
 */
#include "engine/SunQuad.h"

#include <GL/glew.h>

const float CSunQuad::Vertices[CSunQuad::VertexCount * 2] = {
    -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f,
};

void CSunQuad::Upload() { m_buffer.Upload(Vertices, sizeof Vertices); }

void CSunQuad::Bind(int coordLocation) const
{
    DisableVertexAttributeArrays();
    m_buffer.BindAttribute(coordLocation, 2, 2 * sizeof(float));
}

void CSunQuad::Draw() const
{
    // The strip's middle triangle winds the other way from its neighbours, so culling would drop
    // part of the strip.
    glDisable(GL_CULL_FACE);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, VertexCount);
}

void CSunQuad::Release() { m_buffer.Release(); }
