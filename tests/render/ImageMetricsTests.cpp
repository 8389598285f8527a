#include "render/ImageMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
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
        {"offset 0.1",
         [](std::vector<float>& b) {
             for (float& v : b)
                 v += 0.1f;
         },
         0.1},
        {"offset 0.25",
         [](std::vector<float>& b) {
             for (float& v : b)
                 v -= 0.25f;
         },
         0.25},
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

namespace {

std::vector<float> flat(int w, int h, float v) { return std::vector<float>(std::size_t(w) * h, v); }

// FLIP of two flat grey images worked by hand: no edges, and the filters
// keep a flat image as it is, so the error is the colour term of the two
// greys alone: L = 116 f(v) - 16 (a = b = 0), HyAB = |L1 - L2|, raised to
// 0.7 and redistributed with cmax = 41.2761 (green against blue).
double flatGreyFlip(double v1, double v2)
{
    auto lightness = [](double y) {
        const double d = 6.0 / 29.0;
        return 116.0 * (y > d * d * d ? std::cbrt(y) : y / (3 * d * d) + 4.0 / 29.0) - 16.0;
    };
    const double e = std::pow(std::fabs(lightness(v1) - lightness(v2)), 0.7);
    const double cmax = 41.2761, k = 0.4 * cmax;
    return e < k ? 0.95 / k * e : 0.95 + (e - k) / (cmax - k) * 0.05;
}

} // namespace

// Values from the authors' formula sheet and the hand-worked flat case on
// tiny images, where every filter sees only clamped copies of one value.
TEST(ImageMetrics, FlipOfFlatImagesMatchesTheWorkedValues)
{
    const double srgb128 = std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4);
    struct Case {
        double a, b, expected;
    } cases[] = {
        {0.0, 1.0, 0.96738},
        {0.2, 0.25, 0.183397},
        {0.0, srgb128, 0.933889},
        {0.5, 0.5, 0.0},
    };
    for (const Case& c : cases)
        for (const auto& size : {std::pair<int, int>{1, 1}, {3, 2}, {16, 9}}) {
            SCOPED_TRACE(std::to_string(c.a) + " against " + std::to_string(c.b) + ", " + std::to_string(size.first) +
                         " x " + std::to_string(size.second));
            const std::vector<float> a = flat(size.first, size.second, float(c.a));
            const std::vector<float> b = flat(size.first, size.second, float(c.b));
            const std::vector<float> map = flipMap(a.data(), b.data(), size.first, size.second);
            ASSERT_EQ(map.size(), a.size());
            for (float v : map) {
                ASSERT_NEAR(v, c.expected, 2e-4);
                ASSERT_NEAR(v, flatGreyFlip(c.a, c.b), 2e-4);
            }
        }
    // Out-of-range values are clamped first: 2 reads as white.
    const std::vector<float> black = flat(2, 2, 0.0f), bright = flat(2, 2, 2.0f);
    EXPECT_NEAR(flipMap(black.data(), bright.data(), 2, 2)[0], 0.96738, 2e-4);
    EXPECT_NEAR(pixelsPerDegree(0.7, 0.7, 3840.0), 67.0206, 1e-4);
}

// A fine checkerboard against its mean grey: the nearer the viewer (fewer
// pixels per degree) the more the pattern shows (the sheet's values at
// pixel (32, 32) of a 64 x 64 board).
TEST(ImageMetrics, FlipOfACheckerboardFallsAsThePatternBlurs)
{
    const int n = 64;
    std::vector<float> board(n * n), grey(n * n, 0.5f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            board[y * n + x] = (x + y) % 2 ? 1.0f : 0.0f;
    struct Case {
        double ppd, expected, tolerance;
    } cases[] = {
        {10, 0.99587, 1e-3}, {20, 0.96111, 1e-3}, {40, 0.1231, 2e-3}, {67.0206, 0.00104, 3e-4}, {100, 0.0, 1e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        EXPECT_NEAR(flipMap(board.data(), grey.data(), n, n, c.ppd)[32 * n + 32], c.expected, c.tolerance);
    }
}

// Identical images read 0 at every pixel, the metric is symmetric bit for
// bit, and a growing difference never reads less.
TEST(ImageMetrics, FlipIsZeroForIdenticalImagesSymmetricAndMonotone)
{
    const std::vector<float> a = fixture();
    const std::vector<unsigned char> mask = leftMask();
    for (float v : flipMap(a.data(), a.data(), width, height))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(compareImages(a.data(), a.data(), mask.data(), width, height).flip, 0.0);

    std::vector<float> b = a;
    for (int i = 0; i < width * height; i += 3)
        b[i] = 1.0f - b[i];
    EXPECT_TRUE(flipMap(a.data(), b.data(), width, height) == flipMap(b.data(), a.data(), width, height));

    double previous = 0.0;
    for (const float d : {0.01f, 0.03f, 0.1f, 0.2f, 0.4f}) {
        std::vector<float> c = a;
        for (int y = 10; y < 20; ++y)
            for (int x = 5; x < 15; ++x)
                c[y * width + x] = std::min(1.0f, c[y * width + x] + d);
        const double flip = compareImages(a.data(), c.data(), mask.data(), width, height).flip;
        EXPECT_GT(flip, previous) << "difference " << d;
        previous = flip;
    }
    // Only the masked pixels count in the mean.
    std::vector<float> background = a;
    background[3 * width + 35] = 1.0f - background[3 * width + 35];
    const std::vector<float> map = flipMap(a.data(), background.data(), width, height);
    EXPECT_GT(map[3 * width + 35], 0.05f);
    EXPECT_NEAR(compareImages(a.data(), background.data(), mask.data(), width, height).flip,
                maskedMean(map, mask.data()), 1e-12);
}
