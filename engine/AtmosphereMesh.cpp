/*
 * Builds a sphere once, on the CPU, as a single triangle strip of latitude rings, and draws it
 * from one buffer. Upload, Bind and Draw need a current GL context and run in that order.
 */
#include "engine/AtmosphereMesh.h"

#include <GL/glew.h>

#include <cmath>

namespace {
constexpr float Pi = 3.14159265358979323846f;
}

CAtmosphereMesh::CAtmosphereMesh(float radius)
{
    m_positions.reserve(VertexCount * 3);
    auto emit = [this, radius](float lat, float lon) {
        m_positions.push_back(radius * std::cos(lon) * std::cos(lat));
        m_positions.push_back(radius * std::sin(lon) * std::cos(lat));
        m_positions.push_back(radius * std::sin(lat));
    };
    const float lastPoint = static_cast<float>(PointsPerRing - 1);
    for (int i = 0; i < Rings; ++i) {
        const float lat0 = (static_cast<float>(i) / Rings - 0.5f) * Pi;
        // The same expression as the next ring's lat0, so neighbouring rings share their edge
        // exactly.
        const float lat1 = (static_cast<float>(i + 1) / Rings - 0.5f) * Pi;
        for (int k = 0; k < PointsPerRing; ++k) {
            // k = 149 lands a full turn after k = 0, which closes the ring.
            const float lon = 2.0f * Pi * static_cast<float>(k) / lastPoint - Pi / 2.0f;
            emit(lat1, lon);
            emit(lat0, lon);
        }
        // The two repeats bring a ring to 302 vertices; an even count lets every ring start with
        // the same winding.
        for (int r = 0; r < 2; ++r) {
            const std::size_t p = m_positions.size() - 3;
            m_positions.insert(m_positions.end(), {m_positions[p], m_positions[p + 1], m_positions[p + 2]});
        }
    }
}

void CAtmosphereMesh::Upload() { m_buffer.Upload(m_positions.data(), m_positions.size() * sizeof(float)); }

void CAtmosphereMesh::Bind(int positionLocation) const
{
    DisableVertexAttributeArrays();
    m_buffer.BindAttribute(positionLocation, 3, 3 * sizeof(float));
}

void CAtmosphereMesh::Draw() const
{
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, VertexCount);
}

void CAtmosphereMesh::Release() { m_buffer.Release(); }
