#include "render/FalseColour.h"

#include "gpu/Texture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kavren;

// The table's anchors as the FLIP sheet lists them.
TEST(FalseColour, MagmaHasItsPublishedAnchors)
{
    struct Anchor {
        double t;
        float rgb[3];
    } anchors[] = {{0.0, {0.001462f, 0.000466f, 0.013866f}},
                   {64 / 255.0, {0.316654f, 0.071690f, 0.485380f}},
                   {128 / 255.0, {0.716387f, 0.214982f, 0.475290f}},
                   {192 / 255.0, {0.986700f, 0.535582f, 0.382210f}},
                   {1.0, {0.987053f, 0.991438f, 0.749504f}},
                   {1.5, {0.987053f, 0.991438f, 0.749504f}}, // clamped, never wrapped to black
                   {-1.0, {0.001462f, 0.000466f, 0.013866f}}};
    for (const Anchor& a : anchors) {
        float rgb[3];
        magma(a.t, rgb);
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(rgb[c], a.rgb[c]) << "t " << a.t;
    }
}

// A signed map puts 0 in the middle of the scale, -limit at its dark end
// and +limit at its bright end; the background is grey; the bar beside the
// image runs from the brightest colour at the top to the darkest at the
// bottom.
TEST(FalseColour, ValuesMapOntoTheScaleAndTheBarShowsIt)
{
    const int w = 4, h = 3;
    const std::vector<float> a = {0.5f, 0.3f, 0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const std::vector<float> b(a.size(), 0.5f);
    const std::vector<float> signedDiff = differenceOf(a, b, false);
    EXPECT_FLOAT_EQ(signedDiff[1], -0.2f);
    EXPECT_FLOAT_EQ(differenceOf(a, b, true)[1], 0.2f);
    std::vector<unsigned char> mask(a.size(), 1);
    mask[3] = 0;
    ErrorMap map;
    map.kind = ErrorMapKind::Signed;
    map.limit = 0.2;
    const FloatImage image = falseColourImage(signedDiff, mask.data(), w, h, map);
    ASSERT_GT(image.width, w + 16);
    ASSERT_EQ(image.height, h);
    auto at = [&](int x, int y) { return image.texels[std::size_t(y) * image.width + x]; };
    auto expectColour = [&](int x, int y, double t) {
        float rgb[3];
        magma(t, rgb);
        const Vec4f p = at(x, y);
        EXPECT_NEAR(p.x, rgb[0], 0.5 / 255 + 1e-6) << x << ", " << y;
        EXPECT_NEAR(p.y, rgb[1], 0.5 / 255 + 1e-6) << x << ", " << y;
        EXPECT_NEAR(p.z, rgb[2], 0.5 / 255 + 1e-6) << x << ", " << y;
    };
    expectColour(0, 0, 0.5);
    expectColour(1, 0, 0.0);
    expectColour(2, 0, 1.0);
    EXPECT_NEAR(at(3, 0).x, 0.5f, 1.0 / 255);
    EXPECT_NEAR(at(3, 0).y, 0.5f, 1.0 / 255);
    const int bar = w + 10;
    expectColour(bar, 0, 1.0);
    expectColour(bar, h - 1, 0.0);
    EXPECT_EQ(map.caption(), "A - B from -0.2 to 0.2");
    map.kind = ErrorMapKind::Flip;
    EXPECT_EQ(map.caption(), "FLIP from 0 to 1");
}

TEST(FalseColour, RowsOfAReadBackAreTurnedTopToBottom)
{
    EXPECT_EQ(flippedRows({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{5, 6, 3, 4, 1, 2}));
}
