/*
 * Checks which textures gatherReferenceInputs accepts as a pipeline's G-buffer, and how orbitStep
 * moves a camera. The G-buffer test registers textures by name, runs one pipeline through a table
 * of unusable names, each of which must fail with its own message, then expects a good pair to
 * succeed on the same objects. That test needs the fixture's current GL context and empty
 * registries; the orbit test works on a camera alone.
 */
#include "render/ReferenceJob.h"

#include "math/Math.h"
#include "render/Orbit.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "scene/Scene.h"

#include <QGLViewer/camera.h>
#include <cmath>
#include <gtest/gtest.h>

using namespace Kavren;

namespace {

class ReferenceJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context comes first because the reset makes GL calls, such as draining glGetError.
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    void TearDown() override { Kavren::Test::resetRegistries(); }
};

} // namespace

TEST_F(ReferenceJobTest, TheGBufferIsReadOnlyWhenItIsTwo2DTexturesOfOneSize)
{
    auto& textures = TextureRegistry::instance();
    // Four channels for each of 4 x 3 texels, 48 floats; index 3 is the first texel's alpha.
    std::vector<float> position(4 * 4 * 3, 0.0f);
    position[3] = 1.0f; // one surface pixel
    textures.createTexture2D("job.position", 4, 3, GL_RGBA32F_ARB, position.data(), false);
    textures.createTexture2D("job.normal", 4, 3, GL_RGBA32F_ARB, nullptr, false);
    textures.createTexture2D("job.small", 2, 3, GL_RGBA32F_ARB, nullptr, false);
    textures.createTextureArray("job.layers", 4, 3, 8, GL_RGBA32F_ARB, nullptr, false);
    Scene scene("job");
    Pipeline pipeline("job pipeline");
    ReferenceSource source;
    source.radius = 0.3f;
    source.rays = 32;

    const struct {
        const char* position;
        const char* normal;
        const Scene* scene;
        // A fragment looked for anywhere in the message, not the whole text.
        const char* error;
    } cases[] = {
        {"", "", &scene, "pipeline \"job pipeline\" names no G-buffer"},
        {"job.position", "job.normal", nullptr, "no scene"},
        {"job.layers", "job.normal", &scene,
         "the G-buffer of pipeline \"job pipeline\": job.layers is a texture array, not a 2-D texture"},
        {"job.position", "job.layers", &scene, "job.layers is a texture array, not a 2-D texture"},
        {"job.position", "job.small", &scene, "job.small is 2 x 3, not 4 x 3"},
        {"job.position", "job.none", &scene, "no texture job.none"},
    };
    for (const auto& c : cases) {
        source.position = c.position;
        source.normal = c.normal;
        pipeline.setReferenceSource(source);
        ReferenceInputs inputs;
        std::string error;
        EXPECT_FALSE(gatherReferenceInputs(pipeline, c.scene, Matrix4::identity(), inputs, error)) << c.position;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    source.position = "job.position";
    source.normal = "job.normal";
    pipeline.setReferenceSource(source);
    ReferenceInputs inputs;
    std::string error;
    ASSERT_TRUE(gatherReferenceInputs(pipeline, &scene, Matrix4::identity(), inputs, error)) << error;
    EXPECT_EQ(inputs.gbuffer.width, 4);
    EXPECT_EQ(inputs.gbuffer.height, 3);
    // Exact equality: all 48 floats, alpha included, must come back unchanged and in upload order.
    EXPECT_EQ(inputs.gbuffer.position, position);
    EXPECT_FLOAT_EQ(inputs.settings.radius, 0.3f);
    EXPECT_EQ(inputs.settings.rays, 32);
}

TEST(Orbit, EqualStepsAboutTheWorldAxisNumberedFromZero)
{
    qglviewer::Camera camera;
    camera.setPosition(qglviewer::Vec(0.0, 0.0, 5.0));
    orbitStep(camera, qglviewer::Vec(0.0, 1.0, 0.0), 4);
    // A quarter turn from z = 5 ends at x = 5 or -5; fabs accepts either direction.
    EXPECT_NEAR(std::fabs(camera.position().x), 5.0, 1e-4);
    EXPECT_NEAR(camera.position().z, 0.0, 1e-4);
    // Three more quarter turns make 360 degrees, so the camera must be back at its start.
    for (int i = 1; i < 4; ++i)
        orbitStep(camera, qglviewer::Vec(0.0, 1.0, 0.0), 4);
    EXPECT_NEAR(camera.position().z, 5.0, 1e-4);
    EXPECT_EQ(orbitImageNumber(0), "_00000");
    EXPECT_EQ(orbitImageNumber(249), "_00249");
}
