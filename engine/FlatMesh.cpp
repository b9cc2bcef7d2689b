/*
 * Builds the flat map's positions and texture coordinates once, on the CPU, in two arrays that run
 * in step, and draws them from two buffers. Upload comes before Bind, and Bind before Draw.
 */
#include "engine/FlatMesh.h"

#include <GL/glew.h>

CFlatMesh::CFlatMesh()
{
    m_positions.reserve(VertexCount * 2);
    m_texCoords.reserve(VertexCount * 2);
    auto emit = [this](float x, float y, float s, float t) {
        m_positions.insert(m_positions.end(), {x, y});
        m_texCoords.insert(m_texCoords.end(), {s, t});
    };
    const float lastColumn = static_cast<float>(Columns - 1);
    for (int i = 0; i < Rows; ++i) {
        const float y0 = static_cast<float>(i) / Rows - 0.5f;
        const float y1 = static_cast<float>(i + 1) / Rows - 0.5f;
        // t runs against y: the bottom edge (y = -0.5) gets t = 1 and the top edge t = 0.
        const float t0 = 1.0f - static_cast<float>(i) / Rows;
        const float t1 = 1.0f - static_cast<float>(i + 1) / Rows;
        for (int k = 0; k < Columns; ++k) {
            // Columns run from x = +1 down to -1; with y0 emitted before y1 this makes the
            // triangles counter-clockwise.
            const float x = 1.0f - 2.0f * static_cast<float>(k) / lastColumn;
            const float s = 1.0f - static_cast<float>(k) / lastColumn;
            emit(x, y0, s, t0);
            emit(x, y1, s, t1);
        }
        // Repeat the row's last vertex twice: degenerate triangles to the next row.
        for (int r = 0; r < 2; ++r) {
            const std::size_t p = m_positions.size() - 2;
            emit(m_positions[p], m_positions[p + 1], m_texCoords[p], m_texCoords[p + 1]);
        }
    }
}

void CFlatMesh::Upload()
{
    m_positionBuffer.Upload(m_positions.data(), m_positions.size() * sizeof(float));
    m_texCoordBuffer.Upload(m_texCoords.data(), m_texCoords.size() * sizeof(float));
}

void CFlatMesh::Bind(int positionLocation, int texCoordLocation) const
{
    DisableVertexAttributeArrays();
    m_positionBuffer.BindAttribute(positionLocation, 2, 2 * sizeof(float));
    m_texCoordBuffer.BindAttribute(texCoordLocation, 2, 2 * sizeof(float));
}

void CFlatMesh::Draw() const
{
    // Culling is needed here: the strip's step to a new row includes one map-wide triangle, from
    // the last vertex to the next row's first two, which is clockwise and would otherwise be
    // drawn.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, VertexCount);
}

void CFlatMesh::Release()
{
    m_positionBuffer.Release();
    m_texCoordBuffer.Release();
}
