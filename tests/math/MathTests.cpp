/*
 * Checks the matrix, vector and quaternion types against values worked out by hand, and the matrix
 * product against OpenGL's own. Matrix literals are written row by row but stored column by
 * column, so a flat index and at(row, column) number the elements differently. Only the comparison
 * with OpenGL depends on outside state, namely a current context with matrix stacks.
 */
#include <GL/glew.h>

#include "math/Math.h"
#include "support/OutputCapture.h"

#include <gtest/gtest.h>

using Kavren::Test::captureOutput;

namespace {

// Value i goes to row i / 4, column i % 4, so the fourth value lands in at(0, 3), which is element
// 12 in storage. At most 16 values may be given; with fewer, the rest stay zero.
Matrix4 fromRows(std::initializer_list<float> rowMajor)
{
    Matrix4 m;
    int i = 0;
    for (float v : rowMajor) {
        m.at(i / 4, i % 4) = v;
        ++i;
    }
    return m;
}

void expectNear(const Matrix4& a, const Matrix4& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

} // namespace

TEST(Matrix4Test, DefaultIsZeroAndInvertingItReportsSingular)
{
    Matrix4 zero;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zero[i], 0.0f);

    // Starting from identity and true shows that a failed inversion really overwrites the result
    // with zeros and returns false.
    Matrix4 out = Matrix4::identity();
    bool ok = true;
    const auto output = captureOutput([&] { ok = zero.Inverse(out, 1e-8f); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(output.out, "Matrix4::Inverse --- singular matrix, can't invert!\n");
    EXPECT_EQ(out, Matrix4());
}

TEST(Matrix4Test, DeterminantEqualToEpsilonStillInverts)
{
    // diag(0.5, 0.5, 0.5, 0.5) has determinant 0.0625 exactly.
    Matrix4 m;
    // Flat indices 0, 5, 10 and 15 are the diagonal. The determinant is exact in binary, so
    // equality with epsilon can be tested: 0.0625 passes, and 0.0626 is already too large.
    m[0] = m[5] = m[10] = m[15] = 0.5f;
    Matrix4 out;
    bool ok = false;
    const auto output = captureOutput([&] { ok = m.Inverse(out, 0.0625f); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(output.out, "");
    Matrix4 expected;
    expected[0] = expected[5] = expected[10] = expected[15] = 2.0f;
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(m.Inverse(out, 0.0626f));
}

TEST(Matrix4Test, InverseInPlaceMatchesInverseIntoOther)
{
    // The determinant is 2 * 3 - 1 * 1 = 5, far above epsilon.
    const Matrix4 m = fromRows({2, 0, 1, 3, 0, 1, 0, -2, 1, 0, 3, 0.5f, 0, 0, 0, 1});
    Matrix4 other;
    ASSERT_TRUE(m.Inverse(other, 1e-8f));
    Matrix4 inPlace = m;
    ASSERT_TRUE(inPlace.invert(1e-8f));
    EXPECT_EQ(inPlace, other);
    expectNear(m * other, Matrix4::identity(), 1e-5f);
}

TEST(Matrix4Test, ProductAndTransposeFollowColumnMajorLayout)
{
    const Matrix4 translate = fromRows({1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1});
    EXPECT_EQ(translate[12], 5.0f);
    EXPECT_EQ(translate[13], 6.0f);
    const Matrix4 scale = fromRows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // Scale after translation: the translation is scaled too.
    const Matrix4 product = scale * translate;
    // The right-hand factor acts first: 5 becomes 2 * 5 and 7 becomes 2 * 7. In the other order
    // the translation would stay 5 and 7.
    EXPECT_EQ(product.at(0, 3), 10.0f);
    EXPECT_EQ(product.at(2, 3), 14.0f);
    Matrix4 t = translate;
    t.transpose();
    EXPECT_EQ(t.at(3, 0), 5.0f);
    EXPECT_EQ(t.at(0, 3), 0.0f);
}

TEST(Matrix4Test, ProjectionTimesModelviewIsWhatGLApplies)
{
    // Pushing and popping both stacks keeps these matrices from leaking into other GL code in the
    // process.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glFrustum(-1, 1, -0.75, 0.75, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.5f, -1.0f, -10.0f);
    glRotatef(30.0f, 0.0f, 1.0f, 1.0f);

    Matrix4 p;
    Matrix4 v;
    glGetFloatv(GL_PROJECTION_MATRIX, p.data());
    glGetFloatv(GL_MODELVIEW_MATRIX, v.data());

    // Let GL compose the two on its own stack and compare.
    glMatrixMode(GL_PROJECTION);
    // glMultMatrixf multiplies on the right, so the projection stack then holds p * v.
    glMultMatrixf(v.data());
    Matrix4 gl;
    glGetFloatv(GL_PROJECTION_MATRIX, gl.data());
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    expectNear(p * v, gl, 1e-5f);
}

TEST(Vec3fTest, NormalisingZeroStaysZero)
{
    Vec3f zero;
    zero.normalize();
    EXPECT_EQ(zero, Vec3f(0, 0, 0));
    Vec3f v(3, 0, 4);
    v.normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    EXPECT_EQ(cross(Vec3f(1, 0, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
}

TEST(QuaternionTest, ZeroAxisGivesIdentityThatKeepsVectors)
{
    // A zero axis has no direction to normalise, so the angle of 1 is ignored.
    Quaternion q(Vec3f(0, 0, 0), 1.0f);
    EXPECT_EQ(q, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(q.rotate(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
}

TEST(QuaternionTest, AxisAngleRotatesRightHanded)
{
    // The axis has length 2, so the result is right only if the constructor normalises it.
    Quaternion q(Vec3f(0, 0, 2), static_cast<float>(M_PI / 2));
    const Vec3f r = q.rotate(Vec3f(1, 0, 0));
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);
    EXPECT_NEAR(r.z, 0.0f, 1e-6f);
}

TEST(QuaternionTest, CoincidingPlanesRotateAboutTheirNormalByAngleBetweenFirstVectors)
{
    // Both pairs span the xy plane; a is c turned by 60 degrees.
    const float angle = static_cast<float>(M_PI / 3);
    const Vec3f a(std::cos(angle), std::sin(angle), 0);
    const Vec3f b(-std::sin(angle), std::cos(angle), 0);
    const Vec3f c(1, 0, 0);
    const Vec3f d(0, 1, 0);
    Quaternion q;
    q.setFromPlanes(a, b, c, d);
    // Both normals are z, so they give no axis by their cross product. The expected turn is 60
    // degrees: z = sin 30 = 0.5 and w = cos 30.
    const Quaternion expected(Vec3f(0, 0, 1), std::acos(dot(a, c)));
    EXPECT_FLOAT_EQ(q.x, expected.x);
    EXPECT_FLOAT_EQ(q.y, expected.y);
    EXPECT_FLOAT_EQ(q.z, expected.z);
    EXPECT_FLOAT_EQ(q.w, expected.w);
    const Vec3f turned = q.rotate(c);
    EXPECT_NEAR(turned.x, a.x, 1e-6f);
    EXPECT_NEAR(turned.y, a.y, 1e-6f);
}

TEST(QuaternionTest, DifferentPlanesTurnOneNormalOntoTheOther)
{
    Quaternion q;
    // Plane xy (normal z) onto plane xz (normal -y).
    q.setFromPlanes(Vec3f(1, 0, 0), Vec3f(0, 0, 1), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    // The first pair has normal (1, 0, 0) x (0, 0, 1) = (0, -1, 0) and the second has z. The
    // rotation carries the second plane onto the first.
    const Vec3f n = q.rotate(Vec3f(0, 0, 1));
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
    EXPECT_NEAR(n.y, -1.0f, 1e-6f);
    EXPECT_NEAR(n.z, 0.0f, 1e-6f);
}
