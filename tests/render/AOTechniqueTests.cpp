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
#include <memory>

using namespace Kavren;

namespace {

const int width = 800;
const int height = 600;
const float tanHalfFov = 0.41421356f; // tan(22.5 degrees), the viewer's field of view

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

    // A floor (y = -0.5, normal +y) meeting a wall (z = -2.5, normal +z),
    // seen from the origin; motion zero.
    static void writeCorner()
    {
        std::vector<float> position(std::size_t(4) * width * height), normals(position.size()),
            colour(position.size(), 1.0f), motion(position.size(), 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Vec3f d(((x + 0.5f) / width * 2.0f - 1.0f) * tanHalfFov * 4.0f / 3.0f,
                              ((y + 0.5f) / height * 2.0f - 1.0f) * tanHalfFov, -1.0f);
                // The nearer of the two planes along the ray.
                const float toWall = 2.5f;
                const float toFloor = d.y < 0.0f ? -0.5f / d.y : 1e30f;
                const bool floor = toFloor < toWall;
                const Vec3f p = d * (floor ? toFloor : toWall);
                const std::size_t i = 4 * (std::size_t(y) * width + x);
                position[i] = p.x, position[i + 1] = p.y, position[i + 2] = p.z, position[i + 3] = -p.z;
                normals[i] = 0.0f, normals[i + 1] = floor ? 1.0f : 0.0f, normals[i + 2] = floor ? 0.0f : 1.0f;
                normals[i + 3] = 1.0f;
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
// its quadrature over the slices out of the error.
TEST_F(AOTechniqueTest, APlaneAloneIsOpenInEveryTechniqueWhateverItsTilt)
{
    const int border = 64;
    GpuProgramRegistry::instance().find("gtao")->setParameter("sliceCount", 16);
    for (const float tilt : {0.0f, 0.5f, 1.0f}) {
        writePlane(tilt);
        for (const char* program : {"alchemyAO", "volumetricObscurance", "gtao", "hbao"}) {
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
    EXPECT_EQ(prefilter.getGroups()[0], 50);
    EXPECT_EQ(prefilter.getGroups()[1], 38);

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
        glBindTexture(GL_TEXTURE_2D, depth->getId());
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
// the wall is out of reach and the floor is open. The mean over each band of
// rows (some 400 to 1000 pixels across the middle of the screen) averages
// out the per-pixel sample rotations, so what is left is each technique's
// bias, and the bounds say how much of it each one is allowed:
// - GTAO computes the reference's cosine-weighted integral: 0.05, the
//   open plane's bound above, for the same cause (a marching step reads the
//   nearest texel, up to half a pixel off the slice, and the horizon keeps
//   the highest); the floor is seen at a grazing 80 degrees, where that
//   costs most: measured 0.04 dark on the open floor, within 0.03 elsewhere.
// - HBAO's sin-of-horizon sum is the same integral, but its 1 - d^2/r^2
//   weight fades far occluders, so it reads lighter toward the radius:
//   0.035, measured within 0.02.
// - Volumetric Obscurance estimates the empty share of a ball, not the
//   cosine integral: the wall takes half the cap beyond it from the upper
//   half ball, 1 - (1 - c)^2 (2 + c) / 4 at c = d / r. Its 16 line samples
//   per pixel read the depth at the nearest texel of a disk only 15 pixels
//   across, and the wall's sharp step against the floor is what they
//   mis-sample: measured up to 0.06 lighter, bound 0.08.
// - Alchemy AO estimates obscurance with a 1 / |v|^2 falloff (raised to its
//   contrast), so it does not converge to the reference at all: it must be
//   darker than the reference near the wall (it reads about 0 at 0.1 radii),
//   never lighter by more than 0.03, and within 0.03 past 0.8 radii.
// A program writing 1 everywhere fails every technique's first two bands.
TEST_F(AOTechniqueTest, ACornerReadsEachTechniquesVisibilityAtDistancesFromTheWall)
{
    writeCorner();
    const float radius = 0.12f;
    GpuProgramRegistry::instance().find("gtao")->setParameter("sliceCount", 16);
    const std::vector<float> position = read("gbufferPosition");
    auto ballVisibility = [](float c) {
        c = std::min(1.0f, c);
        return 1.0f - (1.0f - c) * (1.0f - c) * (2.0f + c) / 4.0f;
    };
    struct Band {
        float from, to;
    };
    const Band bands[] = {{0.05f, 0.2f}, {0.4f, 0.6f}, {0.8f, 1.0f}, {1.3f, 2.5f}};
    for (const char* program : {"gtao", "hbao", "volumetricObscurance", "alchemyAO"}) {
        const std::string name = program;
        const std::vector<float> ao = run(program);
        for (const Band& band : bands) {
            SCOPED_TRACE(name + ", " + std::to_string(band.from) + " to " + std::to_string(band.to) + " radii");
            double got = 0.0, expected = 0.0;
            int count = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 200; x < width - 200; ++x) {
                    const std::size_t i = 4 * (std::size_t(y) * width + x);
                    const float c = (position[i + 2] + 2.5f) / radius;
                    if (position[i + 1] > -0.49f || c < band.from || c > band.to)
                        continue;
                    got += ao[i];
                    expected +=
                        name == "volumetricObscurance" ? ballVisibility(c) : cornerVisibility(c * radius, radius);
                    ++count;
                }
            ASSERT_GT(count, 300);
            got /= count, expected /= count;
            if (name == "alchemyAO") {
                EXPECT_LE(got, expected + 0.03);
                if (band.from < 0.8f)
                    EXPECT_LT(got, expected - 0.1);
                else
                    EXPECT_NEAR(got, expected, 0.03);
            } else {
                EXPECT_NEAR(got, expected, name == "volumetricObscurance" ? 0.08 : name == "gtao" ? 0.05 : 0.035);
            }
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
