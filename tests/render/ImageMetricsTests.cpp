#include "render/ImageMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Kavren;

namespace {

const int width = 40;
const int height = 30;

// A smooth ramp with a few sharp features, in [0, 1].
std::vector<float> fixture()
{
    std::vector<float> image(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[std::size_t(y) * width + x] =
                0.5f + 0.3f * std::sin(0.3f * x) * std::cos(0.2f * y) + ((x / 5 + y / 5) % 2 ? 0.15f : -0.15f);
    return image;
}

// Geometry on the left two thirds, background on the right.
std::vector<unsigned char> leftMask()
{
    std::vector<unsigned char> mask(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask[std::size_t(y) * width + x] = x < 2 * width / 3 ? 1 : 0;
    return mask;
}

} // namespace

TEST(ImageMetrics, AnImageComparedWithItselfIsPerfect)
{
    const std::vector<float> a = fixture();
    const ImageMetrics m = compareImages(a.data(), a.data(), leftMask().data(), width, height);
    EXPECT_EQ(m.pixels, std::size_t(26 * height));
    EXPECT_EQ(m.rmse, 0.0);
    EXPECT_EQ(m.psnr, std::numeric_limits<double>::infinity());
    EXPECT_NEAR(m.ssim, 1.0, 1e-12);
}

// Known pairs: a constant offset e gives RMSE e and PSNR -20 log10 e; one
// pixel off by 1 among n gives RMSE 1 / sqrt(n).
TEST(ImageMetrics, RmseAndPsnrOfKnownPairs)
{
    const std::vector<float> a = fixture();
    const std::vector<unsigned char> mask = leftMask();
    const std::size_t n = 26 * height;
    struct Case {
        const char* name;
        std::function<void(std::vector<float>&)> change;
        double rmse;
    } cases[] = {
        {"offset 0.1", [](std::vector<float>& b) { for (float& v : b) v += 0.1f; }, 0.1},
        {"offset 0.25", [](std::vector<float>& b) { for (float& v : b) v -= 0.25f; }, 0.25},
        {"one pixel by 1", [](std::vector<float>& b) { b[3 * width + 4] += 1.0f; }, 1.0 / std::sqrt(double(n))},
        {"a change in the background only", [](std::vector<float>& b) { b[3 * width + 35] += 1.0f; }, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> b = a;
        c.change(b);
        const ImageMetrics m = compareImages(a.data(), b.data(), mask.data(), width, height);
        EXPECT_NEAR(m.rmse, c.rmse, 1e-6);
        if (c.rmse > 0.0) {
            EXPECT_NEAR(m.psnr, -20.0 * std::log10(c.rmse), 1e-4);
        }
    }
}

// SSIM sees structure: a constant offset keeps it close to 1 (only the
// luminance term drops), the same error as noise lowers it far more, and
// an inverted image scores below 0.
TEST(ImageMetrics, SsimRanksAnOffsetAboveNoiseAboveAnInversion)
{
    const std::vector<float> a = fixture();
    const std::vector<unsigned char> mask = leftMask();
    std::vector<float> offset = a, noisy = a, inverted = a;
    for (std::size_t i = 0; i < a.size(); ++i) {
        offset[i] += 0.1f;
        noisy[i] += (i * 2654435761u) % 2 ? 0.1f : -0.1f;
        inverted[i] = 1.0f - a[i];
    }
    const double sOffset = compareImages(a.data(), offset.data(), mask.data(), width, height).ssim;
    const double sNoisy = compareImages(a.data(), noisy.data(), mask.data(), width, height).ssim;
    const double sInverted = compareImages(a.data(), inverted.data(), mask.data(), width, height).ssim;
    EXPECT_GT(sOffset, 0.9);
    EXPECT_LT(sOffset, 1.0);
    EXPECT_LT(sNoisy, sOffset - 0.1);
    EXPECT_LT(sInverted, 0.0);
}

// Two flat images have no variance: SSIM is the luminance term alone,
// (2 a b + C1) / (a^2 + b^2 + C1), at every pixel.
TEST(ImageMetrics, SsimOfFlatImagesIsTheLuminanceTerm)
{
    const std::vector<float> a(std::size_t(width) * height, 0.5f), b(a.size(), 0.6f);
    const double c1 = 0.0001;
    const double expected = (2 * 0.5 * 0.6 + c1) / (0.25 + 0.36 + c1);
    EXPECT_NEAR(compareImages(a.data(), b.data(), nullptr, width, height).ssim, expected, 1e-6);
}

// Windows renormalise over the mask: what the background holds never moves
// SSIM, and an empty mask compares nothing.
TEST(ImageMetrics, TheBackgroundNeverCounts)
{
    const std::vector<float> a = fixture();
    const std::vector<unsigned char> mask = leftMask();
    std::vector<float> b = a, c = a;
    for (std::size_t i = 0; i < a.size(); ++i)
        b[i] = 0.9f * a[i] + 0.05f;
    c = b;
    for (int y = 0; y < height; ++y)
        for (int x = 2 * width / 3; x < width; ++x)
            c[std::size_t(y) * width + x] = 123.0f;
    const ImageMetrics mb = compareImages(a.data(), b.data(), mask.data(), width, height);
    const ImageMetrics mc = compareImages(a.data(), c.data(), mask.data(), width, height);
    EXPECT_EQ(mb.ssim, mc.ssim);
    EXPECT_EQ(mb.rmse, mc.rmse);

    const std::vector<unsigned char> none(a.size(), 0);
    EXPECT_EQ(compareImages(a.data(), b.data(), none.data(), width, height).pixels, 0u);
}

TEST(ImageMetrics, TheGeometryMaskFollowsThePositionsDepth)
{
    const std::vector<float> positions = {0, 0, -1, 1, 0, 0, 0, 0, 1, 2, -3, 0.5f};
    EXPECT_EQ(geometryMask(positions), (std::vector<unsigned char>{1, 0, 1}));
    EXPECT_EQ(channelOf(positions, 2), (std::vector<float>{-1, 0, -3}));
}
