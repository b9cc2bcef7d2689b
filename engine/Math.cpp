/*
 * Implements the vector helpers and the matrix builders for placing objects, viewing and
 * projecting. Every builder starts from the identity that the Matrix4 constructor makes and writes
 * only the elements that differ. Translate and Rotate multiply their step on the right of the
 * given matrix, so the step written last reaches a point first; LookAt relies on this to finish
 * its view.
 */
#include "engine/Math.h"

#include <cmath>

float Vector3::Length() const { return std::sqrt(x * x + y * y + z * z); }

float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3 Normalize(const Vector3& v)
{
    const float length = v.Length();
    // The test avoids dividing by zero, which would fill the result with NaN.
    return length > 0.0f ? v * (1.0f / length) : v;
}

Matrix4::Matrix4()
{
    // The diagonal lies at indices 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

Matrix4 Matrix4::operator*(const Matrix4& other) const
{
    // The product is built in a separate matrix, so an operand may safely be the target of the
    // assignment, as in m = m * t.
    Matrix4 result;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += (*this)(row, k) * other(k, column);
            result(row, column) = sum;
        }
    }
    return result;
}

Vector3 Matrix4::TransformPoint(const Vector3& p) const
{
    const Matrix4& a = *this;
    const float x = a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3);
    const float y = a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3);
    const float z = a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3);
    const float w = a(3, 0) * p.x + a(3, 1) * p.y + a(3, 2) * p.z + a(3, 3);
    // A w of 1 needs no division, and a w of 0 has no finite point, so x, y and z are returned
    // undivided.
    if (w != 0.0f && w != 1.0f)
        return {x / w, y / w, z / w};
    return {x, y, z};
}

Matrix4 Translate(const Matrix4& m, float x, float y, float z)
{
    Matrix4 t;
    t(0, 3) = x;
    t(1, 3) = y;
    t(2, 3) = z;
    return m * t;
}

Matrix4 Rotate(const Matrix4& m, float degrees, float x, float y, float z)
{
    const Vector3 axis = Normalize(Vector3(x, y, z));
    const float radians = degrees * 3.14159265358979323846f / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float t = 1.0f - c;
    Matrix4 r;
    // The formula needs a unit axis. For 90 degrees about z, c is 0 and s is 1, so r(0, 1) is -1
    // and r(1, 0) is 1, which turns (1, 0, 0) into (0, 1, 0).
    r(0, 0) = axis.x * axis.x * t + c;
    r(0, 1) = axis.x * axis.y * t - axis.z * s;
    r(0, 2) = axis.x * axis.z * t + axis.y * s;
    r(1, 0) = axis.y * axis.x * t + axis.z * s;
    r(1, 1) = axis.y * axis.y * t + c;
    r(1, 2) = axis.y * axis.z * t - axis.x * s;
    r(2, 0) = axis.z * axis.x * t - axis.y * s;
    r(2, 1) = axis.z * axis.y * t + axis.x * s;
    r(2, 2) = axis.z * axis.z * t + c;
    return m * r;
}

Matrix4 Ortho(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    Matrix4 o;
    // Each pair of bounds must differ, or this divides by zero. With left 0 and right 800, x = 0
    // maps to -1 and x = 800 to 1.
    o(0, 0) = 2.0f / (right - left);
    o(1, 1) = 2.0f / (top - bottom);
    o(2, 2) = -2.0f / (farZ - nearZ);
    o(0, 3) = -(right + left) / (right - left);
    o(1, 3) = -(top + bottom) / (top - bottom);
    o(2, 3) = -(farZ + nearZ) / (farZ - nearZ);
    return o;
}

Matrix4 Frustum(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    Matrix4 f;
    f(0, 0) = 2.0f * nearZ / (right - left);
    f(1, 1) = 2.0f * nearZ / (top - bottom);
    f(0, 2) = (right + left) / (right - left);
    f(1, 2) = (top + bottom) / (top - bottom);
    f(2, 2) = -(farZ + nearZ) / (farZ - nearZ);
    // Puts -z into w, so the later division shrinks distant things. With nearZ 1 and farZ 3, z =
    // -1 ends at depth -1 and z = -3 at depth 1.
    f(3, 2) = -1.0f;
    f(2, 3) = -2.0f * farZ * nearZ / (farZ - nearZ);
    // Clears the 1 left by the identity, which would otherwise be added to w.
    f(3, 3) = 0.0f;
    return f;
}

Matrix4 LookAt(const Vector3& eye, const Vector3& centre, const Vector3& up)
{
    const Vector3 forward = Normalize(centre - eye);
    // `up` must not be parallel to the viewing direction: the cross product would be zero and the
    // view would collapse.
    const Vector3 side = Normalize(Cross(forward, up));
    const Vector3 trueUp = Cross(side, forward);
    Matrix4 view;
    view(0, 0) = side.x;
    view(0, 1) = side.y;
    view(0, 2) = side.z;
    view(1, 0) = trueUp.x;
    view(1, 1) = trueUp.y;
    view(1, 2) = trueUp.z;
    view(2, 0) = -forward.x;
    view(2, 1) = -forward.y;
    view(2, 2) = -forward.z;
    // Multiplied on the right, the translation moves the eye to the origin before the rotation
    // acts.
    return Translate(view, -eye.x, -eye.y, -eye.z);
}
