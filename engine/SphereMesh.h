#pragma once

#include "engine/GLBuffer.h"

#include <vector>

// A textured sphere as one triangle strip: 60 rings from the south pole up,
// 60 points per ring (the last closes the seam), rings joined by degenerate
// triangles. +y is the north pole, texture longitude 0 (s = 0.5) lies on +z,
// 90 deg E on +x; s = 0 is longitude -180, t = 0 the north pole. Front faces
// wind counter-clockwise seen from outside. Used for the Earth (radius 2.0
// scene units) and the Moon (0.546).
class CSphereMesh {
public:
    static constexpr int Rings = 60;
    static constexpr int PointsPerRing = 60;
    static constexpr int VertexCount = Rings * (2 * PointsPerRing + 2);

    explicit CSphereMesh(float radius);

    void Upload();
    void Bind(int positionLocation, int texCoordLocation) const;
    void Draw() const;
    void Release();

    float Radius() const { return m_radius; }
    const std::vector<float>& Positions() const { return m_positions; } // x, y, z
    const std::vector<float>& TexCoords() const { return m_texCoords; } // s, t

private:
    float m_radius;
    std::vector<float> m_positions;
    std::vector<float> m_texCoords;
    CGLBuffer m_positionBuffer;
    CGLBuffer m_texCoordBuffer;
};
