#pragma once

#include "engine/GLBuffer.h"

// The Sun glare's billboard: five 2D corners (-1,-1), (1,-1), (1,1), (-1,1),
// (-1,-1) drawn as a triangle strip. The strip's three triangles cover the
// square, its right and top quarters twice (they are blended twice).
class CSunQuad {
public:
    static constexpr int VertexCount = 5;
    static const float Vertices[VertexCount * 2];

    void Upload();
    void Bind(int coordLocation) const;
    void Draw() const;
    void Release();

private:
    CGLBuffer m_buffer;
};
