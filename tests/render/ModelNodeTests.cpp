#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/ImageFiles.h"
#include "render/FrameRenderer.h"
#include "render/Pass.h"
#include "render/RenderTestSupport.h"
#include "render/SceneGeometry.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

// A model file's nodes drawn as the entities they became: the G-buffer and
// the reference's triangles put them in the same place.

using namespace Kavren;

namespace {

const int width = 800;
const int height = 600;

} // namespace

TEST(ModelNodeTest, GBufferAndReferenceGeometryPlaceEveryNodeAlike)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::resetRegistries();
    Kavren::Test::ScopedWorkingDirectory workDir;
    auto viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
    Kavren::Test::loadBundledPrograms(workDir.path());
    workDir.write("boxes.gltf", Kavren::Test::twoBoxesAndACameraGltf("close", "3, 0, 4", 0.3));
    SceneFileLoader loader;
    const auto output = Kavren::Test::captureOutput([&] { EXPECT_TRUE(loader.loadMesh("boxes.gltf")); });
    Scene* scene = loader.lastScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->entities().size(), 2u) << output.out << output.err;
    SceneRegistry::instance().setCurrent(scene);

    // Looking down -z from 1.5 in front of the unit box.
    Matrix4 view = Matrix4::identity();
    view.at(2, 3) = -1.5f;
    FrameRenderer::setFixedState();
    FrameRenderer::setStandardUniforms(view, Kavren::Test::viewerProjection(), Vec3f(0.0f, 0.0f, -1.0f));
    GpuProgramVertexPass("gbuffer").apply();
    TexelImage position, normal;
    std::string error;
    ASSERT_TRUE(readTexture2D("gbufferPosition", position, error)) << error;
    ASSERT_TRUE(readTexture2D("gbufferNormal", normal, error)) << error;
    ASSERT_EQ(position.width, width);
    ASSERT_EQ(position.height, height);

    // The reference's triangles in view space, entity by entity (ascending
    // name order, twelve triangles each): each entity's box.
    const TriangleSoup soup = gatherSceneTriangles(*scene, view);
    ASSERT_EQ(soup.triangleCount(), 24u);
    Vec3f lowest[2] = {Vec3f(1e9f), Vec3f(1e9f)}, highest[2] = {Vec3f(-1e9f), Vec3f(-1e9f)};
    for (std::size_t t = 0; t < soup.triangleCount(); ++t)
        for (int corner = 0; corner < 3; ++corner) {
            const float* p = &soup.positions[3 * soup.indices[3 * t + corner]];
            for (int axis = 0; axis < 3; ++axis) {
                lowest[t / 12][axis] = std::min(lowest[t / 12][axis], p[axis]);
                highest[t / 12][axis] = std::max(highest[t / 12][axis], p[axis]);
            }
        }
    // The boxes at x = 0 and 3 span [-0.5, 3.5] along x: scaled by 1/4
    // about x = 1.5.
    const float left[2] = {-0.5f, 0.25f};
    for (int box = 0; box < 2; ++box) {
        EXPECT_NEAR(lowest[box].x, left[box], 1e-6f);
        EXPECT_NEAR(highest[box].x, left[box] + 0.25f, 1e-6f);
        EXPECT_NEAR(highest[box].z, 0.125f - 1.5f, 1e-6f);
    }

    // Every pixel the G-buffer covers lies on one of those boxes, and both
    // boxes show their front faces.
    int covered[2] = {0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 4 * (std::size_t(y) * width + x);
            const float* n = &normal.rgba[at];
            if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 0.5f)
                continue;
            const float* p = &position.rgba[at];
            int inside = -1;
            for (int box = 0; box < 2; ++box) {
                bool within = true;
                for (int axis = 0; axis < 3; ++axis)
                    within = within && p[axis] >= lowest[box][axis] - 1e-4f && p[axis] <= highest[box][axis] + 1e-4f;
                if (within)
                    inside = box;
            }
            ASSERT_GE(inside, 0) << x << ", " << y << ": " << p[0] << " " << p[1] << " " << p[2];
            if (std::fabs(p[2] - highest[inside].z) < 1e-4f)
                ++covered[inside];
        }
    EXPECT_GT(covered[0], 100);
    EXPECT_GT(covered[1], 100);
    viewer.reset();
    Kavren::Test::resetRegistries();
}
