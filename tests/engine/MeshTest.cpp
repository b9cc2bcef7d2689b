/*
 * Checks the vertex arrays of the globe sphere, the atmosphere shell and the flat map against the
 * formulas and winding that drawing relies on. Each mesh is filled by its constructor and then
 * only read: positions hold three floats a vertex for the sphere and the shell and two for the
 * flat map, texture coordinates hold two. The winding check reads the positions as one triangle
 * strip and asks a callback which way is outwards, so the same walk serves curved and flat meshes.
 */
#include "engine/AtmosphereMesh.h"
#include "engine/FlatMesh.h"
#include "engine/Math.h"
#include "engine/SphereMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float Pi = 3.14159265358979f;

// Reads vertex `i` from a packed array and gives two-component vertices z = 0. The index must lie
// below size / components, as nothing here checks it.
Vector3 Vertex(const std::vector<float>& positions, int components, std::size_t i)
{
    const float* p = &positions[i * components];
    return {p[0], p[1], components == 3 ? p[2] : 0.0f};
}

// Walks a triangle strip and counts the triangles whose counter-clockwise
// normal points against `outwards(centroid)`. Degenerate triangles, the
// bridges from one row's end to the next row's start (edges longer than
// `maxEdge`) and slivers seen edge-on are skipped: they cover nothing.
template <typename Outwards>
int CountWronglyWound(const std::vector<float>& positions, int components, float maxEdge, Outwards outwards)
{
    const std::size_t count = positions.size() / components;
    int wrong = 0;
    // Written as k + 2 < count because count is unsigned: count - 2 would wrap round for a list of
    // fewer than two vertices.
    for (std::size_t k = 0; k + 2 < count; ++k) {
        Vector3 a = Vertex(positions, components, k);
        Vector3 b = Vertex(positions, components, k + 1);
        const Vector3 c = Vertex(positions, components, k + 2);
        if (k % 2 == 1)
            std::swap(a, b); // every second strip triangle is wound the other way
        // The length of this cross product is twice the triangle's area, so a triangle with a
        // repeated vertex gives zero and is skipped.
        const Vector3 normal = Cross(b - a, c - a);
        if (normal.Length() < 1e-6f || (b - a).Length() > maxEdge || (c - b).Length() > maxEdge
            || (a - c).Length() > maxEdge)
            continue;
        const Vector3 centroid = (a + b + c) * (1.0f / 3.0f);
        // The cosine of the angle between the normal and the outward direction. Below -0.1 the
        // triangle clearly faces inwards and counts as wrong; between -0.1 and 0.1 it is too close
        // to edge-on to judge.
        const float facing = Dot(Normalize(normal), Normalize(outwards(centroid)));
        if (facing < -0.1f)
            ++wrong;
        else if (facing < 0.1f)
            continue;
    }
    return wrong;
}

TEST(MeshTest, SphereStartsAtTheSouthPoleAndJoinsRingsWithDegenerates)
{
    const CSphereMesh sphere(2.0f);
    // 21960 / 3 and 14640 / 2 both give 7320 vertices, so the two arrays run in step.
    ASSERT_EQ(sphere.Positions().size(), 21960u);
    ASSERT_EQ(sphere.TexCoords().size(), 14640u);
    EXPECT_NEAR(sphere.Positions()[0], 0.0f, 1e-6f);
    EXPECT_NEAR(sphere.Positions()[1], -2.0f, 1e-6f);
    EXPECT_NEAR(sphere.Positions()[2], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sphere.TexCoords()[0], 1.0f);
    EXPECT_FLOAT_EQ(sphere.TexCoords()[1], 1.0f);
    // Vertices 121 and 122 (1-based) repeat the 120th.
    for (int repeat : {120, 121}) {
        // Compared exactly, not within a tolerance: the repeats must be true copies for the
        // joining triangles to have no area.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(sphere.Positions()[repeat * 3 + c], sphere.Positions()[119 * 3 + c]);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sphere.TexCoords()[repeat * 2 + c], sphere.TexCoords()[119 * 2 + c]);
    }
}

TEST(MeshTest, SphereTextureCoordinatesMatchTheGlobesFrame)
{
    // +y north, longitude 0 on +z, 90 E on +x; s = 0 at -180, t = 0 at the north pole.
    const CSphereMesh sphere(0.546f);
    const auto& p = sphere.Positions();
    const auto& t = sphere.TexCoords();
    for (int i = 0; i < CSphereMesh::VertexCount; ++i) {
        // Turns the texture coordinate back into an angle and rebuilds the point from it. For s =
        // 0.75 and t = 0.5 the longitude is 90 and the latitude 0, which gives (0.546, 0, 0).
        const float lon = (t[i * 2] * 360.0f - 180.0f) * Pi / 180.0f;
        const float lat = (90.0f - t[i * 2 + 1] * 180.0f) * Pi / 180.0f;
        const Vector3 expected(0.546f * std::cos(lat) * std::sin(lon), 0.546f * std::sin(lat),
                               0.546f * std::cos(lat) * std::cos(lon));
        ASSERT_NEAR(p[i * 3], expected.x, 1e-4f) << "vertex " << i;
        ASSERT_NEAR(p[i * 3 + 1], expected.y, 1e-4f) << "vertex " << i;
        ASSERT_NEAR(p[i * 3 + 2], expected.z, 1e-4f) << "vertex " << i;
    }
}

TEST(MeshTest, FlatMapSpansTheWorldAndTextureMatchesPosition)
{
    const CFlatMesh flat;
    ASSERT_EQ(flat.Positions().size(), 6560u);
    ASSERT_EQ(flat.TexCoords().size(), 6560u);
    for (std::size_t i = 0; i < flat.Positions().size() / 2; ++i) {
        const float x = flat.Positions()[i * 2], y = flat.Positions()[i * 2 + 1];
        const float s = flat.TexCoords()[i * 2], t = flat.TexCoords()[i * 2 + 1];
        ASSERT_NEAR(x, 2.0f * s - 1.0f, 1e-6f); // longitude = 180 x
        ASSERT_NEAR(y, 0.5f - t, 1e-6f);        // t = 0 at the north edge
    }
    // The first vertex is the south-east corner, where s = 1 and t = 1.
    EXPECT_FLOAT_EQ(flat.Positions()[0], 1.0f);
    EXPECT_FLOAT_EQ(flat.Positions()[1], -0.5f);
}

TEST(MeshTest, AllMeshesWindCounterClockwiseSeenFromOutside)
{
    const CSphereMesh sphere(2.0f);
    const CAtmosphereMesh shell;
    const CFlatMesh flat;
    // Both round meshes are centred on the origin, so a triangle's centroid is itself the outward
    // direction. The flat map uses +z instead.
    auto radial = [](const Vector3& c) { return c; };
    EXPECT_EQ(CountWronglyWound(sphere.Positions(), 3, 0.5f, radial), 0);
    EXPECT_EQ(shell.Positions().size(), 135900u);
    EXPECT_EQ(CountWronglyWound(shell.Positions(), 3, 0.5f, radial), 0);
    EXPECT_EQ(CountWronglyWound(flat.Positions(), 2, 0.5f, [](const Vector3&) { return Vector3(0, 0, 1); }), 0);
    for (std::size_t i = 0; i < shell.Positions().size() / 3; ++i)
        ASSERT_NEAR(Vertex(shell.Positions(), 3, i).Length(), 2.05f, 1e-4f);
}

} // namespace
