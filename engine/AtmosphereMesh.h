#pragma once

#include "engine/GLBuffer.h"

#include <vector>

// The untextured shell the atmosphere is drawn on: 150 rings x 150 points,
// polar axis +z (the shell is uniform, so its orientation is irrelevant),
// counter-clockwise seen from outside. Draw declares front faces clockwise,
// so the faces towards the camera are culled and only the far, inner side of
// the shell is drawn.
class CAtmosphereMesh {
public:
    static constexpr int Rings = 150;
    static constexpr int PointsPerRing = 150;
    static constexpr int VertexCount = Rings * (2 * PointsPerRing + 2);

    explicit CAtmosphereMesh(float radius = 2.05f);

    void Upload();
    void Bind(int positionLocation) const;
    void Draw() const;
    void Release();

    const std::vector<float>& Positions() const { return m_positions; } // x, y, z

private:
    std::vector<float> m_positions;
    CGLBuffer m_buffer;
};
