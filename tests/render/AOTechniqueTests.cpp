#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/DescriptionFile.h"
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
const float tanHalfFov = 0.41421356f;  // tan(22.5 degrees), the viewer's field of view

Matrix4 projection() { return Kavren::Test::viewerProjection(); }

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
            entry.second->setParameter("In_ProjectionMatrix", projection());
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
                                    std::make_pair("gbufferNormal", &normals),
                                    std::make_pair("gbufferColor", &colour)})
            static_cast<Texture2D*>(TextureRegistry::instance().find(texture.first))
                ->updateRegion(0, 0, width, height, texture.second->data());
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
