#include "engine/Math.h"

#include <gtest/gtest.h>

namespace {

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(MathTest, RotationsAreRightHandedAndComposeInTheObjectsFrame)
{
    // +z turned 90 degrees about +y lands on +x; +y about +x lands on +z.
    ExpectNear(Rotate(Matrix4(), 90, 0, 1, 0).TransformPoint({0, 0, 1}), {1, 0, 0});
    ExpectNear(Rotate(Matrix4(), 90, 1, 0, 0).TransformPoint({0, 1, 0}), {0, 0, 1});
    // A non-unit axis is normalised.
    ExpectNear(Rotate(Matrix4(), 90, 0, 5, 0).TransformPoint({0, 0, 1}), {1, 0, 0});

    // Post-multiplication: the translation happens along the rotated axis.
    const Matrix4 m = Translate(Rotate(Matrix4(), 90, 0, 1, 0), 0, 0, 5);
    ExpectNear(m.Origin(), {5, 0, 0});
    // The product applies its right operand first.
    const Matrix4 t = Translate(Matrix4(), 1, 0, 0);
    const Matrix4 r = Rotate(Matrix4(), 90, 0, 0, 1);
    ExpectNear((r * t).Origin(), {0, 1, 0});
    ExpectNear((t * r).Origin(), {1, 0, 0});
}

TEST(MathTest, MatricesAreColumnMajor)
{
    const Matrix4 t = Translate(Matrix4(), 1, 2, 3);
    EXPECT_FLOAT_EQ(t.Data()[12], 1.0f);
    EXPECT_FLOAT_EQ(t.Data()[13], 2.0f);
    EXPECT_FLOAT_EQ(t.Data()[14], 3.0f);
}

TEST(MathTest, OrthoAndFrustumMapTheirBoxToTheUnitCube)
{
    const Matrix4 o = Ortho(-2, 4, -1, 1, -1, 1);
    ExpectNear(o.TransformPoint({-2, -1, 1}), {-1, -1, -1});
    ExpectNear(o.TransformPoint({4, 1, -1}), {1, 1, 1});

    const Matrix4 f = Frustum(-1, 3, -2, 2, 1, 100);
    ExpectNear(f.TransformPoint({-1, -2, -1}), {-1, -1, -1});
    ExpectNear(f.TransformPoint({3, 2, -1}), {1, 1, -1});
    // The frustum is off-centre: the axis point drifts to x = (r + l) / (l - r).
    ExpectNear(f.TransformPoint({0, 0, -100}), {-0.5f, 0, 1}, 1e-4f);
    EXPECT_FLOAT_EQ(f(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(f(3, 3), 0.0f);
}

TEST(MathTest, LookAtPutsTheCentreStraightAheadWithUpUp)
{
    struct Case {
        Vector3 eye;
    } cases[] = {{{0, 0, 10}}, {{10, 0, 0}}, {{-3, 4, -7}}};
    for (const Case& c : cases) {
        const Matrix4 view = LookAt(c.eye, {0, 0, 0}, {0, 1, 0});
        ExpectNear(view.TransformPoint({0, 0, 0}), {0, 0, -c.eye.Length()}, 1e-4f);
        EXPECT_GT(view.TransformPoint({0, 1, 0}).y, 0.0f);
    }
    // Standing on +x and looking at the origin, +z is on the left.
    const Matrix4 fromEast = LookAt({10, 0, 0}, {0, 0, 0}, {0, 1, 0});
    EXPECT_LT(fromEast.TransformPoint({0, 0, 1}).x, 0.0f);
}

} // namespace
