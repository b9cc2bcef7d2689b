#pragma once

// The scene's small linear-algebra module: 4 x 4 single-precision matrices
// stored column-major (the OpenGL layout, element (row r, column c) at
// m[c * 4 + r]) and composed by post-multiplication, so that in
// Rotate(Translate(M, ...), ...) each new step acts in the frame the previous
// steps produced. Angles are in degrees.

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Vector3() = default;
    Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    float Length() const;
};

float Dot(const Vector3& a, const Vector3& b);
Vector3 Cross(const Vector3& a, const Vector3& b);
// The vector scaled to unit length; the zero vector stays zero.
Vector3 Normalize(const Vector3& v);

struct Matrix4 {
    float m[16];

    // The identity.
    Matrix4();

    static Matrix4 Identity() { return Matrix4(); }

    float& operator()(int row, int column) { return m[column * 4 + row]; }
    float operator()(int row, int column) const { return m[column * 4 + row]; }
    const float* Data() const { return m; }

    // this * other: other is applied to vectors first.
    Matrix4 operator*(const Matrix4& other) const;

    // The point (x, y, z, 1) transformed, returned with its w divided out
    // (the affine matrices of the scene keep w at 1).
    Vector3 TransformPoint(const Vector3& p) const;
    // The image of (0, 0, 0, 1): where the matrix puts an object's origin.
    Vector3 Origin() const { return TransformPoint(Vector3()); }
};

// M * T, T translating by (x, y, z).
Matrix4 Translate(const Matrix4& m, float x, float y, float z);
// M * R, R the right-handed rotation by `degrees` about the axis (x, y, z)
// as OpenGL's classic glRotate builds it; the axis need not be unit length.
Matrix4 Rotate(const Matrix4& m, float degrees, float x, float y, float z);

// OpenGL's classic glOrtho and glFrustum matrices.
Matrix4 Ortho(float left, float right, float bottom, float top, float nearZ, float farZ);
Matrix4 Frustum(float left, float right, float bottom, float top, float nearZ, float farZ);
// The classic gluLookAt view matrix.
Matrix4 LookAt(const Vector3& eye, const Vector3& centre, const Vector3& up);
