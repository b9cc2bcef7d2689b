/*
 * Computes a sphere's positions and texture coordinates once, in the constructor, and hands them
 * to two GL buffers. Upload must come before Bind, and Bind before Draw, which reads whatever
 * arrays are bound. Release frees only the buffers; the vectors stay in memory.
 */
#include "engine/SphereMesh.h"

#include <GL/glew.h>

#include <cmath>

namespace {
constexpr float Pi = 3.14159265358979323846f;
}

CSphereMesh::CSphereMesh(float radius) : m_radius(radius)
{
    // Each ring adds 2 * 60 + 2 = 122 vertices, 7320 in all, so these reserves are exact.
    m_positions.reserve(VertexCount * 3);
    m_texCoords.reserve(VertexCount * 2);
    auto emit = [this](float lat, float lon, float s, float t) {
        m_positions.push_back(m_radius * std::cos(lat) * std::cos(lon));
        m_positions.push_back(m_radius * std::sin(lat));
        m_positions.push_back(m_radius * std::cos(lat) * std::sin(lon));
        m_texCoords.push_back(s);
        m_texCoords.push_back(t);
    };
    const float lastPoint = static_cast<float>(PointsPerRing - 1);
    for (int i = 0; i < Rings; ++i) {
        const float lat0 = (static_cast<float>(i) / Rings - 0.5f) * Pi;
        const float lat1 = (static_cast<float>(i + 1) / Rings - 0.5f) * Pi;
        const float t0 = 1.0f - static_cast<float>(i) / Rings;
        const float t1 = 1.0f - static_cast<float>(i + 1) / Rings;
        for (int l = 0; l < PointsPerRing; ++l) {
            // The first point lies on -z with s = 1; the last, a full turn on, has the same place
            // but s = 0, which is why the seam needs a point of its own.
            const float lon = 2.0f * Pi * static_cast<float>(l) / lastPoint - Pi / 2.0f;
            const float s = 1.0f - static_cast<float>(l) / lastPoint;
            emit(lat0, lon, s, t0);
            emit(lat1, lon, s, t1);
        }
        // Repeat the ring's last vertex twice: degenerate triangles to the next ring.
        for (int k = 0; k < 2; ++k) {
            // The even count of 122 vertices per ring keeps the next ring's front faces
            // counter-clockwise.
            const std::size_t p = m_positions.size() - 3;
            const std::size_t c = m_texCoords.size() - 2;
            m_positions.insert(m_positions.end(), {m_positions[p], m_positions[p + 1], m_positions[p + 2]});
            m_texCoords.insert(m_texCoords.end(), {m_texCoords[c], m_texCoords[c + 1]});
        }
    }
}

void CSphereMesh::Upload()
{
    m_positionBuffer.Upload(m_positions.data(), m_positions.size() * sizeof(float));
    m_texCoordBuffer.Upload(m_texCoords.data(), m_texCoords.size() * sizeof(float));
}

void CSphereMesh::Bind(int positionLocation, int texCoordLocation) const
{
    DisableVertexAttributeArrays();
    m_positionBuffer.BindAttribute(positionLocation, 3, 3 * sizeof(float));
    m_texCoordBuffer.BindAttribute(texCoordLocation, 2, 2 * sizeof(float));
}

void CSphereMesh::Draw() const
{
    // CSunQuad::Draw leaves culling off, so the state is set again on each draw.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, VertexCount);
}

void CSphereMesh::Release()
{
    m_positionBuffer.Release();
    m_texCoordBuffer.Release();
}
