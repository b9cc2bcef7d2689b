#pragma once

#include "engine/GLBuffer.h"

#include <cstddef>

// The star field: one static buffer holding the built-in star table, drawn
// as points. Each vertex is four floats, x, y, z (30000 scene units out,
// equatorial axes) and the grey level.
class CStarField {
public:
    // The built-in table.
    CStarField();
    // Any table of `count` entries of four floats (tests use small ones).
    CStarField(const float* entries, std::size_t count);

    void Upload();
    void Bind(int positionLocation) const;
    void Draw() const;
    void Release();

    std::size_t Count() const { return m_count; }

private:
    const float* m_entries;
    std::size_t m_count;
    CGLBuffer m_buffer;
};
