#include "render/ReferenceAO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace Kavren;

namespace {

const double pi = 3.14159265358979323846;

// An axis-aligned rectangle as two triangles: `axis` is constant at `level`,
// the other two axes span [lo0, hi0] x [lo1, hi1] (in x, y, z order).
void addRectangle(TriangleSoup& soup, int axis, float level, float lo0, float hi0, float lo1, float hi1)
{
    // For axis 1, a is 2 and b is 0, so min and max below are what keep the spans in x, y, z
    // order: u goes to x and v to z. The winding faces +x, -y or +z by axis, whatever the level.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    float corners[4][3];
    const float u[4] = {lo0, hi0, hi0, lo0}, v[4] = {lo1, lo1, hi1, hi1};
    for (int k = 0; k < 4; ++k) {
        corners[k][axis] = level;
        corners[k][std::min(a, b)] = u[k];
        corners[k][std::max(a, b)] = v[k];
    }
    // The corners run around the outline, so the two triangles share the diagonal 0-2 and leave no
    // gap.
    soup.addTriangle(corners[0], corners[1], corners[2]);
    soup.addTriangle(corners[0], corners[2], corners[3]);
}

// A G-buffer of width x height geometry pixels whose points `place` sets,
// all with the same normal; depth (w) 1.
GBufferImages gbufferOf(int width, int height, const float normal[3],
                        const std::function<void(int x, int y, float p[3])>& place)
{
    GBufferImages g;
    g.width = width;
    g.height = height;
    g.position.assign(std::size_t(4) * width * height, 0.0f);
    g.normal.assign(std::size_t(4) * width * height, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            place(x, y, &g.position[4 * i]);
            // Written after place(), which has only the three coordinates to fill. floorPoints()
            // later turns some pixels into background by setting this to 0.
            g.position[4 * i + 3] = 1.0f;
            for (int k = 0; k < 3; ++k)
                g.normal[4 * i + k] = normal[k];
            g.normal[4 * i + 3] = 1.0f;
        }
    return g;
}

double meanVisibility(const ReferenceImage& image)
{
    // Averages red over all pixels; background counts too, as 1. An image without pixels gives 0
    // rather than a division by zero.
    double sum = 0.0;
    const std::size_t n = image.rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i)
        sum += image.rgba[4 * i];
    return n ? sum / n : 0.0;
}

const float up[3] = {0.0f, 0.0f, 1.0f};

// The plane z = 0, far wider than any radius of the tests.
TriangleSoup openPlane()
{
    TriangleSoup plane;
    addRectangle(plane, 2, 0.0f, -10.0f, 10.0f, -10.0f, 10.0f);
    return plane;
}

} // namespace

TEST(ReferenceAO, APlaneAloneIsOpenEverywhere)
{
    const TriangleSoup plane = openPlane();
    ReferenceSettings settings;
    settings.radius = 1.0f;
    const ReferenceImage image = computeReferenceAO(plane,
                                                    gbufferOf(16, 16, up,
                                                              [](int x, int y, float p[3]) {
                                                                  p[0] = 0.3f * x - 2.0f;
                                                                  p[1] = 0.3f * y - 2.0f;
                                                                  p[2] = 0.0f;
                                                              }),
                                                    settings);
    ASSERT_EQ(image.rgba.size(), std::size_t(4 * 16 * 16));
    EXPECT_EQ(image.rays, 256);
    for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
        ASSERT_EQ(image.rgba[4 * i], 1.0f) << "pixel " << i;
        ASSERT_EQ(image.rgba[4 * i + 3], 1.0f) << "the depth of pixel " << i;
    }
}

// A point on a floor at distance d from a wall standing on it: the rays
// whose component toward the wall reaches c = d / r are blocked, and
// cosine-weighted directions project evenly onto the unit disk, so
// A = 1 - (acos c - c sqrt(1 - c^2)) / pi. Each case averages 64 x 16 pixels
// of 256 rays (independent sequences), so 5 standard errors of that mean
// stay below 0.005 while a wrong distribution or radius misses by far more.
TEST(ReferenceAO, APointBesideAWallSeesTheDiskSegmentBeyondTheWallBlocked)
{
    const float radius = 0.5f;
    for (const float d : {0.01f, 0.1f, 0.25f, 0.4f, 0.49f, 0.6f}) {
        SCOPED_TRACE("distance " + std::to_string(d));
        TriangleSoup scene;
        addRectangle(scene, 2, 0.0f, -10.0f, d, -10.0f, 10.0f); // the floor, up to the wall
        addRectangle(scene, 0, d, -10.0f, 10.0f, 0.0f, 10.0f);  // the wall, x = d
        ReferenceSettings settings;
        settings.radius = radius;
        const int w = 64, h = 16;
        const ReferenceImage image = computeReferenceAO(scene,
                                                        gbufferOf(w, h, up,
                                                                  [](int x, int y, float p[3]) {
                                                                      p[0] = 0.0f;
                                                                      p[1] = 0.01f * (x + w * y) - 5.12f;
                                                                      p[2] = 0.0f;
                                                                  }),
                                                        settings);
        const double c = std::min(1.0, double(d) / radius);
        const double expected = 1.0 - (std::acos(c) - c * std::sqrt(1.0 - c * c)) / pi;
        const double standardError = std::sqrt(expected * (1.0 - expected) / (256.0 * w * h));
        EXPECT_NEAR(meanVisibility(image), expected, 5.0 * standardError + 1e-6);
    }
}

TEST(ReferenceAO, TheInsideOfAClosedBoxWithARadiusBeyondItsSizeIsClosed)
{
    TriangleSoup box;
    for (int axis = 0; axis < 3; ++axis)
        for (const float level : {-1.0f, 1.0f})
            addRectangle(box, axis, level, -1.0f, 1.0f, -1.0f, 1.0f);
    for (const bool falloff : {false, true}) {
        ReferenceSettings settings;
        settings.radius = 10.0f;
        settings.falloff = falloff;
        const ReferenceImage image = computeReferenceAO(box,
                                                        gbufferOf(8, 8, up,
                                                                  [](int x, int y, float p[3]) {
                                                                      p[0] = 0.2f * x - 0.7f;
                                                                      p[1] = 0.2f * y - 0.7f;
                                                                      p[2] = -1.0f;
                                                                  }),
                                                        settings);
        ASSERT_FALSE(image.rgba.empty());
        for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
            if (falloff) {
                // Every hit lies within the box's diagonal, 2 sqrt 3 of 10.
                ASSERT_GT(image.rgba[4 * i], 0.0f);
                ASSERT_LE(image.rgba[4 * i], 0.35f);
            } else {
                ASSERT_EQ(image.rgba[4 * i], 0.0f) << "pixel " << i;
            }
        }
    }
}

// A small room with a sloped roof and columns: enough partial occlusion that
// any dependence on scheduling would show.
class ReferenceAODeterminism : public ::testing::Test {
protected:
    static TriangleSoup room()
    {
        TriangleSoup soup;
        addRectangle(soup, 2, 0.0f, -1.0f, 1.0f, -1.0f, 1.0f);
        addRectangle(soup, 0, 0.7f, -1.0f, 1.0f, 0.0f, 0.5f);
        addRectangle(soup, 1, -0.6f, -1.0f, 1.0f, 0.0f, 0.3f);
        for (int k = 0; k < 5; ++k) {
            const float x = -0.5f + 0.25f * k;
            addRectangle(soup, 0, x, -0.2f + 0.05f * k, 0.1f + 0.05f * k, 0.0f, 0.2f);
        }
        // The roof's heights, 0.25 to 0.4, lie on both sides of the radius of 0.3 that the tests
        // use, so it is within reach of only some points.
        const float roof[3][3] = {{-1.0f, -1.0f, 0.4f}, {1.0f, -1.0f, 0.25f}, {0.0f, 1.0f, 0.3f}};
        soup.addTriangle(roof[0], roof[1], roof[2]);
        return soup;
    }
    static GBufferImages floorPoints()
    {
        GBufferImages g = gbufferOf(40, 30, up, [](int x, int y, float p[3]) {
            // Dividing by the last index, 39 or 29, puts points on both ends of the range. They
            // stop 0.05 short of the walls at x = 0.7 and y = -0.6.
            p[0] = -0.95f + 1.6f * x / 39.0f;
            p[1] = -0.55f + 1.5f * y / 29.0f;
            p[2] = 0.0f;
        });
        // Some background, which must stay (1, 1, 1, 0).
        for (std::size_t i = 0; i < g.position.size() / 4; i += 7)
            g.position[4 * i + 3] = 0.0f;
        // 172 of the 1200 pixels are now background.
        return g;
    }
};

TEST_F(ReferenceAODeterminism, TheImageIsTheSameBitForBitAcrossRunsAndThreadCounts)
{
    for (const bool falloff : {false, true}) {
        SCOPED_TRACE(falloff ? "with falloff" : "without falloff");
        ReferenceSettings settings;
        settings.radius = 0.3f;
        settings.falloff = falloff;
        settings.threads = 1;
        // The baseline uses one thread; the loop below starts with one again, so a plain repeat is
        // compared as well.
        const ReferenceImage first = computeReferenceAO(room(), floorPoints(), settings);
        ASSERT_FALSE(first.rgba.empty());
        double mean = meanVisibility(first);
        // Guards the scene itself: an image almost fully open or closed would match across runs
        // too easily.
        EXPECT_GT(mean, 0.3);
        EXPECT_LT(mean, 0.95);
        for (const int threads : {1, 2, 3, 8}) {
            settings.threads = threads;
            const ReferenceImage again = computeReferenceAO(room(), floorPoints(), settings);
            EXPECT_TRUE(again.rgba == first.rgba) << threads << " threads";
        }
        // Another seed gives another sample of the same integral.
        settings.seed = 7;
        const ReferenceImage reseeded = computeReferenceAO(room(), floorPoints(), settings);
        EXPECT_FALSE(reseeded.rgba == first.rgba);
        EXPECT_NEAR(meanVisibility(reseeded), mean, 0.01);
    }
}

// Streams of rays and one ray per query trace the same rays and add them in
// the same order: the images are equal bit for bit, with and without falloff
// and through a masked wall's holes, at any thread count.
TEST_F(ReferenceAODeterminism, StreamsGiveTheSingleRayImageBitForBit)
{
    TriangleSoup holed = room();
    // A low wall of a 4 x 4 checker mask: half its hits go through.
    AlphaMaskImage checker;
    checker.width = checker.height = 4;
    for (int k = 0; k < 16; ++k)
        checker.rgba.insert(checker.rgba.end(), {1.0f, 1.0f, 1.0f, ((k % 4 + k / 4) % 2) ? 1.0f : 0.0f});
    checker.cutoff = 0.5f;
    holed.masks.push_back(checker);
    const float c[4][3] = {{-1.0f, 0.1f, 0.0f}, {1.0f, 0.1f, 0.0f}, {1.0f, 0.1f, 0.25f}, {-1.0f, 0.1f, 0.25f}};
    const float t[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    holed.addMaskedTriangle(c[0], c[1], c[2], t[0], t[1], t[2], 0);
    holed.addMaskedTriangle(c[0], c[2], c[3], t[0], t[2], t[3], 0);
    // An unmasked triangle over the upper half: the filter lets its hits be.
    holed.addTriangle(c[0], c[2], c[3]);

    struct Case {
        const char* name;
        bool falloff;
        bool masked;
        int rays;
        int threads;
    };
    const Case cases[] = {
        {"hard", false, false, 256, 1},      {"soft", true, false, 256, 3},  {"hard, masked", false, true, 200, 2},
        {"soft, masked", true, true, 77, 8}, {"one ray", false, true, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReferenceSettings settings;
        settings.radius = 0.3f;
        settings.falloff = k.falloff;
        settings.rays = k.rays;
        settings.seed = 3;
        settings.threads = k.threads;
        const TriangleSoup soup = k.masked ? holed : room();
        settings.singleRays = true;
        const ReferenceImage single = computeReferenceAO(soup, floorPoints(), settings);
        settings.singleRays = false;
        const ReferenceImage streamed = computeReferenceAO(soup, floorPoints(), settings);
        ASSERT_FALSE(single.rgba.empty());
        EXPECT_TRUE(streamed.rgba == single.rgba);
        EXPECT_TRUE(streamed.error == single.error);
        EXPECT_TRUE(streamed.noise == single.noise);
        EXPECT_EQ(streamed.rmsError, single.rmsError);
        EXPECT_EQ(streamed.rays, k.rays);
    }
    // The mask matters here, so the equality above covers the filter.
    ReferenceSettings settings;
    settings.radius = 0.3f;
    TriangleSoup solid = holed;
    solid.masks.clear();
    solid.maskOf.clear();
    EXPECT_FALSE(computeReferenceAO(holed, floorPoints(), settings).rgba ==
                 computeReferenceAO(solid, floorPoints(), settings).rgba);
}

// Pixels with nothing in front of them within the radius get no rays traced
// and read what tracing every ray (one per query) reads, bit for bit: on a
// floor beside a wall, beside a ball's facets, and on a floor of two huge
// triangles, whose corners lie so far from the points that rounding could
// blur which side of them a ray starts on, so every pixel is traced.
TEST(ReferenceAO, PixelsNoRayCanHitAreSkippedAndReadWhatTracingReads)
{
    struct Case {
        const char* name;
        bool huge;         // the floor two triangles 10^4 wide instead of tiles
        bool ball;         // a ball of facets instead of the wall
        std::size_t least; // untraced pixels at least
        std::size_t most;  // and at most
    };
    const int w = 32, h = 8;
    const float radius = 0.25f;
    // x from -1.55 to 0.0 in steps of 0.05; the wall at x = 0.05: pixels
    // farther than 0.25 from it are open, 27 a row.
    const Case cases[] = {
        {"beside a wall", false, false, 27 * h, 27 * h},
        {"beside a ball", false, true, 1, w * h - 1},
        {"on a huge floor", true, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TriangleSoup scene;
        // The floor in tiles, as meshes have it.
        if (k.huge)
            addRectangle(scene, 2, 0.0f, -5000.0f, 0.0f, -5000.0f, 5000.0f);
        for (int i = 0; i < 8 && !k.huge; ++i)
            addRectangle(scene, 2, 0.0f, -2.0f + 0.25f * i, -1.75f + 0.25f * i, -1.0f, 1.0f);
        if (!k.ball) {
            addRectangle(scene, 0, 0.05f, -1.0f, 1.0f, 0.0f, 1.0f);
        } else {
            // An octahedron standing on the floor at x = 0.05.
            const float c[3] = {0.05f, 0.0f, 0.2f};
            const float e = 0.2f;
            const float v[6][3] = {{c[0] + e, c[1], c[2]}, {c[0] - e, c[1], c[2]}, {c[0], c[1] + e, c[2]},
                                   {c[0], c[1] - e, c[2]}, {c[0], c[1], c[2] + e}, {c[0], c[1], c[2] - e}};
            const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                     {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
            for (const auto& f : faces)
                scene.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
        }
        const GBufferImages points = gbufferOf(w, h, up, [&](int x, int y, float p[3]) {
            p[0] = -1.55f + 0.05f * x;
            p[1] = 0.1f * y - 0.4f;
            p[2] = 0.0f;
        });
        for (const bool falloff : {false, true}) {
            SCOPED_TRACE(falloff ? "with falloff" : "without falloff");
            ReferenceSettings settings;
            settings.radius = radius;
            settings.falloff = falloff;
            settings.rays = 100;
            settings.threads = 3;
            settings.singleRays = true;
            const ReferenceImage traced = computeReferenceAO(scene, points, settings);
            settings.singleRays = false;
            const ReferenceImage skipping = computeReferenceAO(scene, points, settings);
            ASSERT_FALSE(traced.rgba.empty());
            EXPECT_EQ(traced.untracedPixels, 0u);
            EXPECT_GE(skipping.untracedPixels, k.least);
            EXPECT_LE(skipping.untracedPixels, k.most);
            EXPECT_TRUE(skipping.rgba == traced.rgba);
            EXPECT_TRUE(skipping.error == traced.error);
            EXPECT_TRUE(skipping.noise == traced.noise);
            // Some pixels see the wall or the ball.
            EXPECT_LT(meanVisibility(traced), 0.995);
        }
    }
}

TEST_F(ReferenceAODeterminism, BackgroundStaysOpenWithNoDepthAndTheFalloffOnlyBrightens)
{
    ReferenceSettings settings;
    settings.radius = 0.3f;
    // Only the falloff differs between the two runs, the seed included, so the pixels can be
    // compared one by one without a tolerance for noise.
    const ReferenceImage hard = computeReferenceAO(room(), floorPoints(), settings);
    settings.falloff = true;
    const ReferenceImage soft = computeReferenceAO(room(), floorPoints(), settings);
    const GBufferImages g = floorPoints();
    ASSERT_EQ(hard.rgba.size(), g.position.size());
    bool someBrighter = false;
    for (std::size_t i = 0; i < g.position.size() / 4; ++i) {
        if (!g.isGeometry(i)) {
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(hard.rgba[4 * i + k], k < 3 ? 1.0f : 0.0f);
                ASSERT_EQ(soft.rgba[4 * i + k], k < 3 ? 1.0f : 0.0f);
            }
            continue;
        }
        ASSERT_GE(soft.rgba[4 * i], hard.rgba[4 * i]);
        // Green repeats red, which is why reading red alone is enough elsewhere.
        ASSERT_EQ(hard.rgba[4 * i + 1], hard.rgba[4 * i]);
        someBrighter = someBrighter || soft.rgba[4 * i] > hard.rgba[4 * i];
    }
    EXPECT_TRUE(someBrighter);
}

TEST_F(ReferenceAODeterminism, ACancelledComputationStopsEarlyAndAFinishedOneHasEveryRay)
{
    ReferenceSettings settings;
    settings.radius = 0.3f;
    // Enough rays that cancel() arrives long before the work could end; with few, the run might
    // finish first and the state would not be Cancelled.
    settings.rays = 1 << 16;
    ReferenceAO reference;
    ASSERT_TRUE(reference.start(room(), floorPoints(), settings));
    reference.cancel();
    reference.wait();
    EXPECT_EQ(reference.state(), ReferenceAO::State::Cancelled);
    EXPECT_LT(reference.raysDone(), settings.rays);

    // The same object must be able to start again after a cancelled run, with its count starting
    // afresh. The count is per pixel: 64, not 64 times 1200.
    settings.rays = 64;
    ASSERT_TRUE(reference.start(room(), floorPoints(), settings));
    reference.wait();
    EXPECT_EQ(reference.state(), ReferenceAO::State::Finished);
    EXPECT_EQ(reference.raysDone(), 64);
    EXPECT_EQ(reference.snapshot().rays, 64);
}

TEST(ReferenceAO, InputsThatDoNotFitAreRefused)
{
    TriangleSoup one;
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    one.addTriangle(a, b, c);
    GBufferImages g = gbufferOf(4, 4, up, [](int, int, float p[3]) { p[0] = p[1] = p[2] = 0.0f; });
    ReferenceSettings settings;
    ReferenceAO reference;

    // Each case spoils one input and leaves the others valid. Here the normals hold 63 floats
    // where 4 x 4 pixels need 64.
    GBufferImages shortNormals = g;
    shortNormals.normal.pop_back();
    EXPECT_FALSE(reference.start(one, shortNormals, settings));
    EXPECT_EQ(reference.state(), ReferenceAO::State::Failed);

    TriangleSoup badIndex = one;
    // The soup has three vertices, so 99 points past them.
    badIndex.indices[1] = 99;
    EXPECT_FALSE(reference.start(badIndex, g, settings));

    settings.rays = 0;
    EXPECT_FALSE(reference.start(one, g, settings));
}

// On an inside edge of a closed box the interpolated G-buffer position lies
// a few millionths beyond the neighbouring wall; rays started there, even
// moved along the floor's normal, escape the box.
TEST(ReferenceAO, PointsJustBeyondTheInsideEdgeOfAClosedBoxStillReadClosed)
{
    TriangleSoup box;
    for (int axis = 0; axis < 3; ++axis)
        for (const float level : {-1.0f, 1.0f})
            addRectangle(box, axis, level, -1.0f, 1.0f, -1.0f, 1.0f);
    ReferenceSettings settings;
    settings.radius = 10.0f;
    settings.rays = 64;
    // Floor points along the edge with the wall x = 1, the eye at the centre.
    const ReferenceImage image = computeReferenceAO(box,
                                                    gbufferOf(16, 4, up,
                                                              [](int x, int y, float p[3]) {
                                                                  p[0] = 1.0f + 6e-6f * float(y);
                                                                  p[1] = 0.12f * x - 0.9f;
                                                                  p[2] = -1.0f;
                                                              }),
                                                    settings);
    ASSERT_FALSE(image.rgba.empty());
    for (std::size_t i = 0; i < image.rgba.size() / 4; ++i)
        ASSERT_EQ(image.rgba[4 * i], 0.0f) << "pixel " << i;
}

// A float sum stops counting at 2^24: an open point read 0.5 with 2^25 rays.
TEST(ReferenceAO, AnOpenPointReadsOneAtAnyRayCount)
{
    const TriangleSoup plane = openPlane();
    ReferenceSettings settings;
    settings.radius = 1.0f;
    settings.rays = 1 << 25;
    const ReferenceImage image = computeReferenceAO(
        plane, gbufferOf(1, 1, up, [](int, int, float p[3]) { p[0] = p[1] = p[2] = 0.0f; }), settings);
    ASSERT_EQ(image.rays, 1 << 25);
    EXPECT_EQ(image.rgba[0], 1.0f);
    EXPECT_EQ(image.error[0], 0.0f);
}

// Without falloff each pixel's rays are Bernoulli trials: its error is
// sqrt(v (1 - v) / N) of its own value; with falloff the sample variance's,
// which for the same scene is never above the binomial one of its mean.
TEST_F(ReferenceAODeterminism, TheErrorImageIsTheBinomialStandardErrorOfEachPixel)
{
    ReferenceSettings settings;
    settings.radius = 0.3f;
    settings.rays = 200;
    const ReferenceImage image = computeReferenceAO(room(), floorPoints(), settings);
    const GBufferImages g = floorPoints();
    ASSERT_EQ(image.error.size(), g.position.size() / 4);
    double squares = 0.0;
    std::size_t partial = 0;
    for (std::size_t i = 0; i < image.error.size(); ++i) {
        if (!g.isGeometry(i)) {
            ASSERT_EQ(image.error[i], 0.0f);
            continue;
        }
        const double v = image.rgba[4 * i];
        ASSERT_NEAR(image.error[i], std::sqrt(v * (1.0 - v) / 200.0), 1e-6) << "pixel " << i;
        squares += double(image.error[i]) * image.error[i];
        partial += v > 0.0 && v < 1.0;
    }
    EXPECT_GT(partial, image.geometryPixels / 4);
    EXPECT_NEAR(image.rmsError, std::sqrt(squares / double(image.geometryPixels)), 1e-9);
    const std::vector<float> rgba = image.errorRgba();
    EXPECT_EQ(rgba[4 * 1], image.error[1]);
    EXPECT_EQ(rgba[4 * 1 + 3], g.position[4 * 1 + 3]);

    settings.falloff = true;
    const ReferenceImage soft = computeReferenceAO(room(), floorPoints(), settings);
    for (std::size_t i = 0; i < soft.error.size(); ++i) {
        const double v = soft.rgba[4 * i];
        ASSERT_LE(soft.error[i], std::sqrt(v * (1.0 - v) / 199.0) + 1e-6) << "pixel " << i;
    }
}

// The half-difference noise has the estimate's own variance: its RMS over
// the pixels matches the RMS standard error within a few per cent.
TEST_F(ReferenceAODeterminism, TheNoiseImageHasTheSizeOfTheStandardError)
{
    ReferenceSettings settings;
    settings.radius = 0.3f;
    settings.rays = 256;
    const ReferenceImage image = computeReferenceAO(room(), floorPoints(), settings);
    double squares = 0.0;
    for (float n : image.noise)
        squares += double(n) * n;
    const double rms = std::sqrt(squares / double(image.geometryPixels));
    EXPECT_GT(image.rmsError, 0.005);
    EXPECT_NEAR(rms / image.rmsError, 1.0, 0.1);
}

// Rays come in fixed rounds until the RMS error is at most the target: the
// round before the last one was above it, and a second run gives the same
// image.
TEST_F(ReferenceAODeterminism, AnErrorTargetAddsRaysUntilItIsReached)
{
    ReferenceSettings settings;
    settings.radius = 0.3f;
    settings.rays = 1 << 20;
    settings.targetError = 0.01;
    const ReferenceImage image = computeReferenceAO(room(), floorPoints(), settings);
    ASSERT_FALSE(image.rgba.empty());
    EXPECT_LE(image.rmsError, 0.01);
    EXPECT_LT(image.rays, 1 << 20);
    EXPECT_GT(image.rays, 64);

    ReferenceSettings fewer = settings;
    fewer.targetError = 0.0;
    fewer.rays = image.rays / 2;
    EXPECT_GT(computeReferenceAO(room(), floorPoints(), fewer).rmsError, 0.01);
    fewer.rays = image.rays;
    EXPECT_TRUE(computeReferenceAO(room(), floorPoints(), fewer).rgba == image.rgba);

    // A target beyond reach stops at the ray budget.
    settings.targetError = 1e-9;
    settings.rays = 128;
    EXPECT_EQ(computeReferenceAO(room(), floorPoints(), settings).rays, 128);
}

// One pixel with millions of rays is one work unit: cancelling must not wait
// for the unit to end.
TEST(ReferenceAO, AHugeBatchCanBeCancelledWhileItRuns)
{
    const TriangleSoup plane = openPlane();
    ReferenceSettings settings;
    settings.radius = 1.0f;
    settings.rays = 1 << 30;
    ReferenceAO reference;
    ASSERT_TRUE(reference.start(plane,
                                gbufferOf(2, 1, up,
                                          [](int x, int, float p[3]) {
                                              p[0] = 0.1f * x;
                                              p[1] = p[2] = 0.0f;
                                          }),
                                settings));
    // Wait until the batches are large (a million rays) before cancelling.
    while (reference.raysDone() < (1 << 20))
        std::this_thread::yield();
    reference.cancel();
    reference.wait();
    EXPECT_EQ(reference.state(), ReferenceAO::State::Cancelled);
    EXPECT_LT(reference.raysDone(), 1 << 26);
}
