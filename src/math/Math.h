#pragma once

// Small value types shared by the viewer, uniforms, meshes and the skeleton
// code. Plain aggregates of float, single precision throughout, no heap.

#include <cmath>

struct Vec2f {
    float x = 0.0f;
    float y = 0.0f;

    Vec2f() = default;
    Vec2f(float x_, float y_)
        : x(x_)
        , y(y_)
    {
    }

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    const float* data() const { return &x; }
    bool operator==(const Vec2f& o) const { return x == o.x && y == o.y; }
};

struct Vec3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vec3f() = default;
    explicit Vec3f(float s)
        : x(s)
        , y(s)
        , z(s)
    {
    }
    Vec3f(float x_, float y_, float z_)
        : x(x_)
        , y(y_)
        , z(z_)
    {
    }

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    const float* data() const { return &x; }

    Vec3f& operator+=(const Vec3f& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3f& operator-=(const Vec3f& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3f& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vec3f operator+(const Vec3f& o) const { return Vec3f(x + o.x, y + o.y, z + o.z); }
    Vec3f operator-(const Vec3f& o) const { return Vec3f(x - o.x, y - o.y, z - o.z); }
    Vec3f operator*(float s) const { return Vec3f(x * s, y * s, z * s); }
    Vec3f operator/(float s) const { return Vec3f(x / s, y / s, z / s); }
    Vec3f operator-() const { return Vec3f(-x, -y, -z); }
    bool operator==(const Vec3f& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3f& o) const { return !(*this == o); }

    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // A zero vector stays zero rather than turning into NaN.
    Vec3f& normalize()
    {
        const float l = length();
        if (l > 0.0f) {
            x /= l;
            y /= l;
            z /= l;
        }
        return *this;
    }
    float dot(const Vec3f& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3f cross(const Vec3f& b) const { return Vec3f(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x); }
};

inline float dot(const Vec3f& a, const Vec3f& b) { return a.dot(b); }
inline Vec3f cross(const Vec3f& a, const Vec3f& b) { return a.cross(b); }
inline Vec3f normalized(Vec3f v) { return v.normalize(); }

struct Vec4f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Vec4f() = default;
    Vec4f(float x_, float y_, float z_, float w_)
        : x(x_)
        , y(y_)
        , z(z_)
        , w(w_)
    {
    }

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    const float* data() const { return &x; }

    Vec4f operator*(float s) const { return Vec4f(x * s, y * s, z * s, w * s); }
    bool operator==(const Vec4f& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vec4f& o) const { return !(*this == o); }
};

// 4x4 matrix stored column after column (OpenGL order): element (row r,
// column c) lives at index 4c + r, so the array goes to and from GL as is.
struct Matrix4 {
    float m[16] = {};

    Matrix4() = default;

    static Matrix4 identity()
    {
        Matrix4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
        return r;
    }

    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
    float* data() { return m; }
    const float* data() const { return m; }
    float& at(int row, int column) { return m[4 * column + row]; }
    float at(int row, int column) const { return m[4 * column + row]; }

    Matrix4 operator*(const Matrix4& b) const
    {
        Matrix4 out;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += m[4 * k + r] * b.m[4 * c + k];
                out.m[4 * c + r] = sum;
            }
        return out;
    }
    bool operator==(const Matrix4& o) const
    {
        for (int i = 0; i < 16; ++i)
            if (m[i] != o.m[i])
                return false;
        return true;
    }

    Matrix4& operator*=(float s)
    {
        for (float& v : m)
            v *= s;
        return *this;
    }
    void transpose();
    // Writes the inverse into out (which may be *this). A determinant whose
    // magnitude is strictly below epsilon is reported and leaves out a copy
    // of this matrix.
    bool Inverse(Matrix4& out, float epsilon) const;
    bool invert(float epsilon) { return Inverse(*this, epsilon); }
    float determinant() const;
};

struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    Quaternion() = default;
    Quaternion(float x_, float y_, float z_, float w_)
        : x(x_)
        , y(y_)
        , z(z_)
        , w(w_)
    {
    }
    Quaternion(const Vec3f& axis, float angle) { setAxisAngle(axis, angle); }

    static Quaternion identity() { return Quaternion(); }
    Quaternion conjugate() const { return Quaternion(-x, -y, -z, w); }
    // Applies the rotation matrix of the quaternion; it is not normalised first.
    Vec3f rotate(const Vec3f& v) const;
    void setAxisAngle(const Vec3f& axis, float angle);
    // The rotation turning the plane of (c, d) onto the plane of (a, b).
    void setFromPlanes(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d);
    bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};
