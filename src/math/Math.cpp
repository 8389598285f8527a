/*
 * Computes determinants and inverses of 4x4 matrices from 3x3 minors, and builds and applies
 * quaternion rotations. The matrix code reads element (row r, column c) at index 4c + r; both the
 * determinant and the inverse rest on minor3, so a change to its indexing affects both.
 */
#include "math/Math.h"

#include <cstdio>

namespace {

float det2(float a, float b, float c, float d) { return a * d - b * c; }

// Determinant of the 3x3 matrix left after removing row `skipRow` and column
// `skipColumn`, expanded along its first column.
// The three indices other than the skipped one, in order.
const int kept[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

float minor3(const float* m, int skipRow, int skipColumn)
{
    const int* rows = kept[skipRow];
    const int* cols = kept[skipColumn];
    // r and c count within the kept rows and columns: with row 1 skipped, r = 1 means row 2.
    auto at = [&](int r, int c) { return m[4 * cols[c] + rows[r]]; };
    const float a = at(0, 0) * det2(at(1, 1), at(1, 2), at(2, 1), at(2, 2));
    const float b = at(1, 0) * det2(at(0, 1), at(0, 2), at(2, 1), at(2, 2));
    const float c = at(2, 0) * det2(at(0, 1), at(0, 2), at(1, 1), at(1, 2));
    return a - b + c;
}

float determinant4(const float* m)
{
    float sum = 0.0f;
    for (int r = 0; r < 4; ++r) {
        // Expands along the first column, where m[r] is row r; the signs run +, -, +, -.
        const float term = m[r] * minor3(m, r, 0);
        sum = (r % 2 == 0) ? sum + term : sum - term;
    }
    return sum;
}

} // namespace

void Matrix4::transpose()
{
    // Starting c at r + 1 swaps each pair once; a full range would swap everything back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) {
            const float t = m[4 * c + r];
            m[4 * c + r] = m[4 * r + c];
            m[4 * r + c] = t;
        }
}

float Matrix4::determinant() const { return determinant4(m); }

bool Matrix4::Inverse(Matrix4& out, float epsilon) const
{
    // The minors read all of the matrix while out is being filled, so a copy is needed when out is
    // this matrix.
    Matrix4 source = *this;
    out = source;
    const float det = determinant4(source.m);
    // The limit depends on scale: shrinking three axes to 0.01 gives a determinant of 1e-6, which
    // an epsilon of 1e-5 refuses.
    if (std::fabs(det) < epsilon) {
        std::printf("Matrix4::Inverse --- singular matrix, can't invert!\n");
        return false;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Row and column are swapped on purpose, as the inverse uses the transposed cofactors:
            // row 0, column 1 takes the minor of row 1, column 0.
            const float cofactor = minor3(source.m, c, r);
            out.m[4 * c + r] = ((r + c) % 2 == 0) ? cofactor : -cofactor;
        }
    const float inverseDet = 1.0f / det;
    out *= inverseDet;
    return true;
}

Vec3f Quaternion::rotate(const Vec3f& v) const
{
    // Holds for a unit quaternion. A quarter turn about z has z = w = 0.7071, giving r00 = 0 and
    // r10 = 1, so (1, 0, 0) becomes (0, 1, 0).
    const float r00 = 1.0f - 2.0f * (y * y + z * z);
    const float r01 = 2.0f * (x * y - z * w);
    const float r02 = 2.0f * (x * z + y * w);
    const float r10 = 2.0f * (x * y + z * w);
    const float r11 = 1.0f - 2.0f * (x * x + z * z);
    const float r12 = 2.0f * (y * z - x * w);
    const float r20 = 2.0f * (x * z - y * w);
    const float r21 = 2.0f * (y * z + x * w);
    const float r22 = 1.0f - 2.0f * (x * x + y * y);
    return Vec3f(r00 * v.x + r01 * v.y + r02 * v.z, r10 * v.x + r11 * v.y + r12 * v.z,
                 r20 * v.x + r21 * v.y + r22 * v.z);
}

void Quaternion::setAxisAngle(const Vec3f& axis, float angle)
{
    const float n = axis.length();
    // An axis of almost no length gives no direction, so the result is no rotation rather than a
    // division by nearly zero.
    if (n < 1e-8f) {
        x = y = z = 0.0f;
        w = 1.0f;
        return;
    }
    const float s = static_cast<float>(std::sin(static_cast<double>(angle) / 2.0));
    const float c = static_cast<float>(std::cos(static_cast<double>(angle) / 2.0));
    x = s * axis.x / n;
    y = s * axis.y / n;
    z = s * axis.z / n;
    w = c;
}

void Quaternion::setFromPlanes(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d)
{
    // The normals of both planes. The second branch turns m onto n about their cross product: z
    // onto x is a quarter turn about y.
    const Vec3f m = normalized(cross(c, d));
    const Vec3f n = normalized(cross(a, b));
    if (n == m)
        setAxisAngle(n, std::acos(dot(a, c)));
    else
        setAxisAngle(normalized(cross(m, n)), std::acos(dot(n, m)));
}
