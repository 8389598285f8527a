#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "render/FrameRenderer.h"
#include "render/Pass.h"
#include "render/ReferenceAO.h"
#include "render/RenderTestSupport.h"
#include "render/SceneGeometry.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// An alpha-tested quad (its left half a hole) a little in front of a wall:
// the bundled G-buffer pass and the ray-traced reference both see the wall
// through the hole.

using namespace Kavren;

namespace {

const int width = 800;
const int height = 600;

const float wallZ = -3.0f;
const float leafZ = -2.9f;

// A square at depth z spanning [-half, half]^2, texture coordinates over
// [0, 1]^2, as the sub-mesh of the material.
void addSquare(Mesh& mesh, const std::string& material, float z, float half)
{
    const unsigned first = static_cast<unsigned>(mesh.positions.size());
    const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (const auto& c : corners) {
        mesh.positions.push_back(Vec3f(c[0], c[1], z));
        mesh.normals.push_back(Vec3f(0.0f, 0.0f, 1.0f));
        mesh.texCoords.push_back(Vec2f(c[0] / (2.0f * half) + 0.5f, c[1] / (2.0f * half) + 0.5f));
    }
    SubMesh* part = mesh.createSubMesh(material);
    part->materialName = material;
    part->indices = {first, first + 1, first + 2, first, first + 2, first + 3};
}

class AlphaMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
        Kavren::Test::loadBundledPrograms(workDir.path());
        // The frame loop's state, the camera at the origin looking down -z.
        FrameRenderer::setFixedState();
        FrameRenderer::setStandardUniforms(Matrix4::identity(), Kavren::Test::viewerProjection(),
                                           Vec3f(0.0f, 0.0f, -1.0f));

        // Alpha 0, 0, 1, 1 from left to right: the quad's left half is a hole.
        const float texels[4][4] = {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}};
        ASSERT_NE(TextureRegistry::instance().createTexture2D("leafMask", 4, 1, GL_RGBA16F_ARB, &texels[0][0], false),
                  nullptr);
        MaterialRegistry::instance().create("wall");
        Material* leaf = MaterialRegistry::instance().create("leaf");
        leaf->setTexture("diffuseTexture", "leafMask");
        leaf->setTexture("maskTexture", "leafMask");
        leaf->setAlphaMask(1.0f, 0.5f);

        // Sub-meshes take their world matrix from the modelview matrix.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        auto* mesh = new Mesh("leafy");
        addSquare(*mesh, "wall", wallZ, 10.0f);
        addSquare(*mesh, "leaf", leafZ, 2.0f);
        mesh->createBuffers(GL_STATIC_DRAW, GL_FLOAT);
        scene = SceneRegistry::instance().create("leafy");
        scene->add(new Entity("leafy", mesh));
        SceneRegistry::instance().setCurrent(scene);
    }
    void TearDown() override
    {
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
    Scene* scene = nullptr;
};

} // namespace

TEST_F(AlphaMaskTest, GBufferAndReferenceSeeTheWallThroughTheHoles)
{
    GpuProgramVertexPass("gbuffer").apply();
    TexelImage position, normal;
    std::string error;
    ASSERT_TRUE(readTexture2D("gbufferPosition", position, error)) << error;
    ASSERT_TRUE(readTexture2D("gbufferNormal", normal, error)) << error;
    ASSERT_EQ(position.width, width);
    ASSERT_EQ(position.height, height);
    auto depthAt = [&](int x, int y) { return position.rgba[4 * (std::size_t(y) * width + x) + 2]; };
    // The quad spans the screen (its edge at x = +-2 lies outside the view
    // at this depth): the left half shows the wall, the right half the quad.
    for (const int y : {100, 300, 500}) {
        EXPECT_NEAR(depthAt(100, y), wallZ, 1e-4f);
        EXPECT_NEAR(depthAt(300, y), wallZ, 1e-4f);
        EXPECT_NEAR(depthAt(500, y), leafZ, 1e-4f);
        EXPECT_NEAR(depthAt(700, y), leafZ, 1e-4f);
    }

    // The reference over that G-buffer: the wall behind the hole, farther
    // than the radius from the quad's solid half (x >= 0), sees nothing
    // but holes 0.1 in front of it and stays open; so does the quad.
    TriangleSoup soup = gatherSceneTriangles(*scene, Matrix4::identity());
    ASSERT_EQ(soup.triangleCount(), 4u);
    GBufferImages gbuffer;
    gbuffer.width = width;
    gbuffer.height = height;
    gbuffer.position = position.rgba;
    gbuffer.normal = normal.rgba;
    ReferenceSettings settings;
    settings.radius = 0.5f;
    settings.rays = 32;
    const ReferenceImage reference = computeReferenceAO(soup, gbuffer, settings);
    ASSERT_EQ(reference.rgba.size(), std::size_t(4) * width * height);
    auto visibilityAt = [&](int x, int y) { return reference.rgba[4 * (std::size_t(y) * width + x)]; };
    for (const int y : {100, 300, 500}) {
        for (const int x : {20, 100, 180})
            EXPECT_EQ(visibilityAt(x, y), 1.0f) << x << ", " << y;
        EXPECT_EQ(visibilityAt(700, y), 1.0f);
    }

    // The same quad opaque blocks most of the wall's hemisphere there.
    MaterialRegistry::instance().find("leaf")->setAlphaMask(1.0f, 0.0f);
    const ReferenceImage opaque =
        computeReferenceAO(gatherSceneTriangles(*scene, Matrix4::identity()), gbuffer, settings);
    EXPECT_LT(opaque.rgba[4 * (std::size_t(300) * width + 100)], 0.5f);
}
