#pragma once

#include "engine/GLBuffer.h"

#include <vector>

// The 2:1 world map as one triangle strip of 40 rows x 40 columns in the
// plane z = 0: x from -1 (longitude -180) to +1 (+180), y from -0.5 (south
// pole) to +0.5 (north pole); counter-clockwise seen from +z.
class CFlatMesh {
public:
    static constexpr int Rows = 40;
    static constexpr int Columns = 40;
    static constexpr int VertexCount = Rows * (2 * Columns + 2);

    CFlatMesh();

    void Upload();
    void Bind(int positionLocation, int texCoordLocation) const;
    void Draw() const;
    void Release();

    const std::vector<float>& Positions() const { return m_positions; } // x, y
    const std::vector<float>& TexCoords() const { return m_texCoords; } // s, t

private:
    std::vector<float> m_positions;
    std::vector<float> m_texCoords;
    CGLBuffer m_positionBuffer;
    CGLBuffer m_texCoordBuffer;
};
