/*
 * Checks that gatherSceneTriangles returns the triangles a scene draws, moved into the space it is
 * given. The tests build one-triangle meshes at known heights and compare the z of the gathered
 * vertices, so one number shows which mesh was taken and how it was transformed. For an animated
 * entity the result depends on Scene::draw having run first.
 */
#include <GL/glew.h>

#include "render/SceneGeometry.h"

#include "app/Registries.h"
#include "render/RenderTestSupport.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

using namespace Kavren;

namespace {

// One sub-mesh of one triangle at height z, its material registered or not.
Mesh* triangleMesh(float z, const std::string& material, bool registered)
{
    auto* mesh = new Mesh("triangle");
    mesh->positions = {Vec3f(0, 0, z), Vec3f(1, 0, z), Vec3f(0, 1, z)};
    mesh->normals.assign(3, Vec3f(0, 0, 1));
    mesh->texCoords.assign(3, Vec2f(0, 0));
    SubMesh* subMesh = mesh->createSubMesh("part");
    subMesh->indices = {0, 1, 2};
    // Set even when nothing is registered under the name, which gives a sub-mesh whose material
    // cannot be found.
    subMesh->materialName = material;
    if (registered)
        MaterialRegistry::instance().create(material);
    mesh->createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    return mesh;
}

std::vector<float> heights(const TriangleSoup& soup)
{
    std::vector<float> z;
    // Positions are packed x, y, z, so the heights sit at 2, 5, 8 and so on.
    for (std::size_t i = 2; i < soup.positions.size(); i += 3)
        z.push_back(soup.positions[i]);
    return z;
}

class SceneGeometryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override { Kavren::Test::resetRegistries(); }
};

} // namespace

TEST_F(SceneGeometryTest, AnAnimatedEntityGivesTheFrameDrawnLast)
{
    Scene scene("animated");
    auto* entity = new Entity("ball", triangleMesh(0.0f, "stone", true));
    entity->addFrame(triangleMesh(1.0f, "stone", true));
    entity->addFrame(triangleMesh(2.0f, "stone", true));
    scene.add(entity);
    // Four draws over three frames: the last one wraps around to the first frame.
    for (const float expected : {0.0f, 1.0f, 2.0f, 0.0f}) {
        scene.draw();
        EXPECT_EQ(heights(gatherSceneTriangles(scene, Matrix4::identity())), std::vector<float>(3, expected));
    }
}

TEST_F(SceneGeometryTest, VerticesGoThroughTheWorldMatrixThenTheSpaceAndUnregisteredMaterialsDrawNothing)
{
    Scene scene("placed");
    Mesh* moved = triangleMesh(0.0f, "stone", true);
    moved->findSubMesh("part")->setTranslation(Vec3f(0.0f, 0.0f, 3.0f));
    moved->findSubMesh("part")->setScale(Vec3f(2.0f, 2.0f, 2.0f));
    scene.add(new Entity("moved", moved));
    scene.add(new Entity("unmaterialled", triangleMesh(5.0f, "nowhere", false)));
    Matrix4 view = Matrix4::identity();
    view.at(2, 3) = -10.0f; // the camera 10 units up the z axis

    const TriangleSoup soup = gatherSceneTriangles(scene, view);
    // Stops the test on a wrong count, since positions[3] below would be out of range in an empty
    // soup.
    ASSERT_EQ(soup.triangleCount(), 1u);
    // Translation first, then the scale: z = 2 * (0 + 3) - 10.
    EXPECT_EQ(heights(soup), std::vector<float>(3, -4.0f));
    EXPECT_EQ(soup.positions[3], 2.0f); // the second corner's x, scaled
}
