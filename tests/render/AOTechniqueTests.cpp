#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/DescriptionFile.h"
#include "render/FrameRenderer.h"
#include "render/FrameState.h"
#include "render/Pipeline.h"
#include "render/Pass.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <memory>

using namespace Kavren;

namespace {

const int width = 800;
const int height = 600;
const float tanHalfFov = 0.41421356f; // tan(22.5 degrees), the viewer's field of view

// A floor meeting a wall, seen from a camera at `height` above the floor
// and `distance` from the wall, pitched down by `pitch` radians. The
// default is a floor at y = -0.5 (normal +y) meeting a wall at z = -2.5
// (normal +z), seen from the origin: near the wall the floor is seen at a
// grazing 79 degrees from its normal.
struct CornerView {
    float pitch = 0.0f, height = 0.5f, distance = 2.5f;
    // The world's up and the horizontal direction toward the wall, in view space.
    Vec3f up() const { return Vec3f(0.0f, std::cos(pitch), std::sin(pitch)); }
    Vec3f ahead() const { return Vec3f(0.0f, std::sin(pitch), -std::cos(pitch)); }
    // How far in front of the wall a view-space point lies.
    float toWall(const Vec3f& p) const { return distance - p.dot(ahead()); }
};

// The bundled programs over a G-buffer written here: an endless plane
// through (0, 0, -2), tilted by `tilt` radians about the x axis.
class AOTechniqueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
        Kavren::Test::loadBundledPrograms(workDir.path());
        for (const auto& entry : GpuProgramRegistry::instance())
            entry.second->setParameter("In_ProjectionMatrix", Kavren::Test::viewerProjection());
    }
    void TearDown() override
    {
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    static void writePlane(float tilt)
    {
        const Vec3f normal(0.0f, std::sin(tilt), std::cos(tilt));
        const Vec3f point(0.0f, 0.0f, -2.0f);
        std::vector<float> position(std::size_t(4) * width * height), normals(position.size()),
            colour(position.size(), 1.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Vec3f d(((x + 0.5f) / width * 2.0f - 1.0f) * tanHalfFov * 4.0f / 3.0f,
                              ((y + 0.5f) / height * 2.0f - 1.0f) * tanHalfFov, -1.0f);
                const Vec3f p = d * (point.dot(normal) / d.dot(normal));
                float* out = &position[4 * (std::size_t(y) * width + x)];
                out[0] = p.x, out[1] = p.y, out[2] = p.z, out[3] = -p.z;
                float* n = &normals[4 * (std::size_t(y) * width + x)];
                n[0] = normal.x, n[1] = normal.y, n[2] = normal.z, n[3] = 1.0f;
            }
        for (const auto& texture : {std::make_pair("gbufferPosition", &position),
                                    std::make_pair("gbufferNormal", &normals), std::make_pair("gbufferColor", &colour)})
            static_cast<Texture2D*>(TextureRegistry::instance().find(texture.first))
                ->updateRegion(0, 0, width, height, texture.second->data());
    }

    // A floor meeting a wall (see CornerView); motion zero.
    static void writeCorner(const CornerView& view = CornerView())
    {
        const Vec3f up = view.up(), ahead = view.ahead();
        std::vector<float> position(std::size_t(4) * width * height), normals(position.size()),
            colour(position.size(), 1.0f), motion(position.size(), 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Vec3f d(((x + 0.5f) / width * 2.0f - 1.0f) * tanHalfFov * 4.0f / 3.0f,
                              ((y + 0.5f) / height * 2.0f - 1.0f) * tanHalfFov, -1.0f);
                // The nearer of the two planes along the ray.
                const float toWall = d.dot(ahead) > 0.0f ? view.distance / d.dot(ahead) : 1e30f;
                const float toFloor = d.dot(up) < 0.0f ? -view.height / d.dot(up) : 1e30f;
                const bool floor = toFloor < toWall;
                const Vec3f p = d * (floor ? toFloor : toWall);
                const Vec3f n = floor ? up : -ahead;
                const std::size_t i = 4 * (std::size_t(y) * width + x);
                position[i] = p.x, position[i + 1] = p.y, position[i + 2] = p.z, position[i + 3] = -p.z;
                normals[i] = n.x, normals[i + 1] = n.y, normals[i + 2] = n.z, normals[i + 3] = 1.0f;
                motion[i + 3] = 1.0f;
            }
        for (const auto& texture :
             {std::make_pair("gbufferPosition", &position), std::make_pair("gbufferNormal", &normals),
              std::make_pair("gbufferColor", &colour), std::make_pair("gbufferMotion", &motion)})
            static_cast<Texture2D*>(TextureRegistry::instance().find(texture.first))
                ->updateRegion(0, 0, width, height, texture.second->data());
    }

    // The visibility of a floor point at distance d from a wall (radius r).
    static float cornerVisibility(float d, float r)
    {
        const float c = std::min(1.0f, d / r);
        return 1.0f - (std::acos(c) - c * std::sqrt(1.0f - c * c)) / 3.14159265f;
    }

    // The same point's share of the empty ball of radius r around it, at
    // c = d / r: the floor fills the lower half ball, the wall takes half
    // the cap beyond it from the upper half.
    static float ballVisibility(float c)
    {
        c = std::min(1.0f, c);
        return 1.0f - (1.0f - c) * (1.0f - c) * (2.0f + c) / 4.0f;
    }

    static std::vector<float> read(const std::string& texture)
    {
        std::vector<float> out(std::size_t(4) * width * height);
        TextureRegistry::instance().find(texture)->readBack(out.data());
        return out;
    }

    static std::vector<float> run(const std::string& program)
    {
        GpuProgramQuadPass pass(program);
        pass.apply();
        std::vector<float> out(std::size_t(4) * width * height);
        TextureRegistry::instance().find("aoRaw")->readBack(out.data());
        return out;
    }

    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
};

} // namespace

// Nothing occludes a plane alone, whatever its tilt toward the camera: each
// technique reads 1 (within 0.02 of float and sampling error) on every pixel
// farther from the screen's edge than the radius spans there (about 43
// pixels), where samples would leave the screen. Ground-truth AO gets 0.05:
// a marching step reads the nearest texel, up to half a pixel off the
// slice, and the horizon keeps the highest of such points; 16 slices keep
// its quadrature over the slices out of the error. Sphere SSAO is left out:
// its bias is one depth difference whatever the tilt, so on a tilted plane
// a pixel here and there counts one or two of its 16 samples above the
// plane (0.75 at worst); the corner test below bounds its mean.
TEST_F(AOTechniqueTest, APlaneAloneIsOpenInEveryTechniqueWhateverItsTilt)
{
    const int border = 64;
    GpuProgramRegistry::instance().find("gtao")->setParameter("sliceCount", 16);
    for (const float tilt : {0.0f, 0.5f, 1.0f}) {
        writePlane(tilt);
        for (const char* program : {"alchemyAO", "volumetricObscurance", "gtao", "hbao", "ssaoHemisphere"}) {
            SCOPED_TRACE(std::string(program) + ", tilt " + std::to_string(tilt));
            const std::vector<float> ao = run(program);
            float lowest = 1.0f;
            for (int y = border; y < height - border; ++y)
                for (int x = border; x < width - border; ++x)
                    lowest = std::min(lowest, ao[4 * (std::size_t(y) * width + x)]);
            EXPECT_GE(lowest, std::string(program) == "gtao" ? 0.95f : 0.98f);
            // The depth travels in alpha, for the blur.
            EXPECT_NEAR(ao[4 * (300 * width + 400) + 3], 2.0f, 0.01f);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// GTAO's multi-bounce term only brightens: on a plane it stays 1.
TEST_F(AOTechniqueTest, GroundTruthAOsMultiBounceKeepsAnOpenPlaneOpen)
{
    writePlane(0.5f);
    GpuProgramRegistry::instance().find("gtao")->setParameter("multiBounce", true);
    const std::vector<float> ao = run("gtao");
    EXPECT_NEAR(ao[4 * (300 * width + 400)], 1.0f, 0.02f);
}

// The compute GTAO's noise changes every frame (the frame index drives it)
// and the temporal pass averages it: on a still corner, after 16 frames its
// error against the analytic visibility is well below the first frame's,
// whose output is the denoised GTAO alone (no history yet).
// The compute GTAO's noise changes every frame (the frame index drives it)
// and the temporal pass averages it: on a still corner (a floor meeting a
// wall, whose visibility is known in closed form), after 16 frames its
// error is below the first frame's, whose output is the denoised GTAO alone
// (no history yet).
TEST_F(AOTechniqueTest, TemporalGTAOAfterSixteenStillFramesIsCloserToTheCornersVisibility)
{
    writeCorner();
    Pipeline pipeline("temporal GTAO");
    pipeline.addPass(createPass<ComputePass>("gtaoPrefilter", std::string("gtaoDepth"), 1));
    pipeline.addPass(createPass<ComputePass>("gtaoMainTemporal"));
    pipeline.addPass(createPass<ComputePass>("gtaoDenoise"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("gtaoTemporal"));
    PipelineRegistry::instance().setCurrent(&pipeline);
    const Matrix4 p = Kavren::Test::viewerProjection();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(p.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // Floor pixels within two radii of the wall, away from the screen's sides.
    const float radius = 0.12f;
    auto error = [&] {
        const std::vector<float> ao = read("aoTemporal");
        const std::vector<float> position = read("gbufferPosition");
        double squares = 0.0;
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 100; x < width - 100; ++x) {
                const std::size_t i = 4 * (std::size_t(y) * width + x);
                const float toWall = position[i + 2] + 2.5f;
                if (position[i + 1] > -0.49f || toWall > 2.0f * radius)
                    continue;
                const double e = ao[i] - cornerVisibility(toWall, radius);
                squares += e * e;
                ++count;
            }
        EXPECT_GT(count, 5000);
        return std::sqrt(squares / std::max(count, 1));
    };
    for (int slices : {4, 1}) {
        SCOPED_TRACE(std::to_string(slices) + " slices");
        GpuProgramRegistry::instance().find("gtaoMainTemporal")->setParameter("sliceCount", slices);
        FrameState::instance().invalidateHistory();
        FrameRenderer::renderFrame(Vec3f(0.0f, 0.0f, -1.0f));
        const double first = error();
        for (int frame = 2; frame <= 16; ++frame)
            FrameRenderer::renderFrame(Vec3f(0.0f, 0.0f, -1.0f));
        const double sixteenth = error();
        // With four slices the error is mostly GTAO's bias (its steps, the
        // fade before the radius), which no averaging removes; with one the
        // noise dominates, and 16 frames take a quarter of it off.
        EXPECT_LT(sixteenth, (slices == 1 ? 0.85 : 1.0) * first) << "first " << first << ", sixteenth " << sixteenth;
        EXPECT_LT(first, slices == 1 ? 0.06 : 0.04);
    }
    PipelineRegistry::instance().setCurrent(nullptr);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// XeGTAO's prefilter in one dispatch: levels 1 to 4 of gtaoDepth are, texel
// by texel, its weighted depth filter of the four texels above (computed
// here level by level from level 0, the G-buffer's depth), background
// wherever any of them is background.
TEST_F(AOTechniqueTest, GTAOPrefilterWritesFourLevelsOfXeGTAOsDepthFilter)
{
    writeCorner();
    // Some background on the right, for the rule that it wins.
    {
        std::vector<float> position = read("gbufferPosition");
        for (int y = 0; y < height; ++y)
            for (int x = 613; x < width; ++x)
                position[4 * (std::size_t(y) * width + x) + 3] = 0.0f;
        static_cast<Texture2D*>(TextureRegistry::instance().find("gbufferPosition"))
            ->updateRegion(0, 0, width, height, position.data());
    }
    ComputePass prefilter("gtaoPrefilter", "gtaoDepth", 1);
    prefilter.apply();
    EXPECT_EQ(prefilter.groups()[0], 50);
    EXPECT_EQ(prefilter.groups()[1], 38);

    const float radius = 0.12f;
    auto filter = [&](float d0, float d1, float d2, float d3) {
        if (std::min({d0, d1, d2, d3}) <= 0.0f)
            return 0.0f;
        const float deepest = std::max({d0, d1, d2, d3});
        const float effect = 0.75f * radius, range = 0.615f * effect, from = effect * (1.0f - 0.615f);
        float sum = 0.0f, weights = 0.0f;
        for (float d : {d0, d1, d2, d3}) {
            const float w = std::min(1.0f, std::max(0.0f, (deepest - d) * (-1.0f / range) + from / range + 1.0f));
            sum += w * d;
            weights += w;
        }
        return sum / weights;
    };
    Texture* depth = TextureRegistry::instance().find("gtaoDepth");
    const std::vector<float> position = read("gbufferPosition");
    std::vector<float> above(std::size_t(width) * height);
    for (std::size_t i = 0; i < above.size(); ++i)
        above[i] = position[4 * i + 3];
    int w = width, h = height;
    for (int level = 0; level < 5; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<float> got(std::size_t(4) * depth->levelWidth(level) * depth->levelHeight(level));
        glBindTexture(GL_TEXTURE_2D, depth->id());
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, got.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<float> expected = above;
        if (level > 0) {
            const int nw = depth->levelWidth(level), nh = depth->levelHeight(level);
            expected.assign(std::size_t(nw) * nh, 0.0f);
            auto at = [&](int x, int y) { return above[std::size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)]; };
            for (int y = 0; y < nh; ++y)
                for (int x = 0; x < nw; ++x)
                    expected[std::size_t(y) * nw + x] =
                        filter(at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1));
            w = nw, h = nh;
        }
        float worst = 0.0f;
        int background = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(got[4 * i] - expected[i]));
            background += expected[i] == 0.0f;
        }
        EXPECT_LE(worst, 1e-5f);
        EXPECT_GT(background, 0);
        above = expected;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A floor meeting a wall, read on the floor at a few distances from the wall
// (in radii), against each technique's closed form there; past the radius
// the wall is out of reach and the floor is open. Two views: the grazing
// one of the other corner tests, where the floor near the wall is seen 79
// degrees from its normal and the first band is a single row of pixels (4
// of the 16 cells of the sample patterns), and one from 45 degrees above,
// where each band spans rows enough for every cell. The mean over each band
// (400 to 14000 pixels across the middle of the screen) leaves each
// technique's bias, and the bounds (grazing, 45 degrees) say how much of it
// each one is allowed; measured in brackets:
// - Hemisphere SSAO estimates the reference's integral: cosine-weighted
//   samples at the radius. Its bias lets no sample less than 0.004 behind
//   the wall count, as if the wall stood 0.03 radii farther (0.02 light),
//   and a sample counts only up to a radius behind the surface seen at its
//   pixel: behind a wall seen at 45 degrees that gap is 1.4 times the
//   sample's depth behind it, so the deepest drop out near the wall (0.053
//   light there). 0.03, 0.06. Samples spread inside the radius, or the
//   distance of that surface from the point taken as the occluder's, read
//   0.81 at 0.1 radii where the reference reads 0.56.
// - Sphere SSAO counts the solid share of the ball, Volumetric Obscurance's
//   closed form: 0.05 both (the open floor seen obliquely has one sample of
//   the 16 above it counted now and then, 0.035 dark; 0.04 elsewhere). Any
//   cut-off on how far behind the surface seen a sample lies drops the half
//   ball under an oblique floor, and the rescaled fraction reads 1.
// - GTAO computes the reference's cosine-weighted integral: 0.05 grazing,
//   the open plane's bound above, for the same cause (a marching step reads
//   the nearest texel, up to half a pixel off the slice, and the horizon
//   keeps the highest): 0.04 dark on the open floor, within 0.03 elsewhere.
//   From 45 degrees it reads up to 0.052 light halfway to the radius (not
//   analysed further): 0.06.
// - HBAO's sin-of-horizon sum is the same integral, but its 1 - d^2/r^2
//   weight fades far occluders, so it reads lighter toward the radius:
//   0.035 grazing (within 0.02), 0.07 from 45 degrees (0.061 halfway).
// - Volumetric Obscurance estimates the empty share of a ball, not the
//   cosine integral: the wall takes half the cap beyond it from the upper
//   half ball, 1 - (1 - c)^2 (2 + c) / 4 at c = d / r. It takes the depth
//   seen at a sample's pixel, along the eye ray, as where the chord through
//   the sample (along the view axis) meets the surface; on a floor seen
//   nearly along its plane the two part: the chord under the floor is solid
//   throughout, the eye ray meets the floor well in front of it, so part
//   of the chord reads empty (its nearest-texel reads cost nothing: exact
//   depths read the same, and the true chords give the closed form with
//   the same samples). 0.075 grazing (0.067 light near the wall), 0.02
//   from 45 degrees (within 0.011).
// - Alchemy AO estimates obscurance with a 1 / |v|^2 falloff (raised to its
//   contrast), so it does not converge to the reference at all: it must be
//   darker than the reference near the wall by 0.1 (it reads about 0 at 0.1
//   radii grazing, 0.19 from 45 degrees; grazing also halfway to the
//   radius), never lighter by more than 0.03, and within 0.03 past 0.8 radii.
// A program writing 1 everywhere fails every technique's first band.
TEST_F(AOTechniqueTest, ACornerReadsEachTechniquesVisibilityAtDistancesFromTheWall)
{
    const float radius = 0.12f;
    GpuProgramRegistry::instance().find("gtao")->setParameter("sliceCount", 16);
    struct View {
        const char* name;
        CornerView corner;
        float alchemyDarkBefore; // bands starting below this many radii read Alchemy AO darker
    };
    const View views[] = {{"grazing", CornerView(), 0.8f},
                          {"from 45 degrees", {0.78539816f, 1.7677670f, 1.7677670f}, 0.4f}};
    struct Band {
        float from, to;
    };
    const Band bands[] = {{0.05f, 0.2f}, {0.4f, 0.6f}, {0.8f, 1.0f}, {1.3f, 2.5f}};
    struct Technique {
        const char* program;
        bool ball;       // the closed form is the ball's empty share, not the reference's integral
        double bound[2]; // per view
    };
    const Technique techniques[] = {{"ssaoHemisphere", false, {0.03, 0.06}},
                                    {"ssaoSphere", true, {0.05, 0.05}},
                                    {"gtao", false, {0.05, 0.06}},
                                    {"hbao", false, {0.035, 0.07}},
                                    {"volumetricObscurance", true, {0.075, 0.02}},
                                    {"alchemyAO", false, {0.03, 0.03}}};
    for (std::size_t v = 0; v < std::size(views); ++v) {
        const View& view = views[v];
        writeCorner(view.corner);
        const std::vector<float> position = read("gbufferPosition");
        const std::vector<float> normal = read("gbufferNormal");
        const Vec3f up = view.corner.up();
        for (const Technique& technique : techniques) {
            const std::string name = technique.program;
            const double bound = technique.bound[v];
            const std::vector<float> ao = run(name);
            for (const Band& band : bands) {
                SCOPED_TRACE(name + ", " + view.name + ", " + std::to_string(band.from) + " to " +
                             std::to_string(band.to) + " radii");
                double got = 0.0, expected = 0.0;
                int count = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 200; x < width - 200; ++x) {
                        const std::size_t i = 4 * (std::size_t(y) * width + x);
                        const float c =
                            view.corner.toWall(Vec3f(position[i], position[i + 1], position[i + 2])) / radius;
                        if (Vec3f(normal[i], normal[i + 1], normal[i + 2]).dot(up) < 0.99f || c < band.from ||
                            c > band.to)
                            continue;
                        got += ao[i];
                        expected += technique.ball ? ballVisibility(c) : cornerVisibility(c * radius, radius);
                        ++count;
                    }
                ASSERT_GT(count, 300);
                got /= count, expected /= count;
                if (name == "alchemyAO") {
                    EXPECT_LE(got, expected + bound);
                    if (band.from < view.alchemyDarkBefore) {
                        EXPECT_LT(got, expected - 0.1);
                    } else if (band.from >= 0.8f) {
                        EXPECT_NEAR(got, expected, bound);
                    }
                } else {
                    EXPECT_NEAR(got, expected, bound);
                }
            }
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
