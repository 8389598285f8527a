/*
 * Builds small XML mesh documents from strings, loads them through Mesh::load and checks the
 * arrays, sub-meshes and messages that result. The helpers nest: vertexBlock makes one vertex
 * buffer, subMesh puts three of them beside a face list, and document wraps the sub-meshes in the
 * root element. The fixture writes the text to a scoped directory, loads it and keeps the printed
 * output. One test also draws the mesh and reads a pixel back.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/XmlMeshLoader.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Each value is the ready-made attribute text of one vertex: child "position" with value x="1"
// gives a vertex element holding a position element with that attribute.
std::string vertexBlock(const std::string& attributes, const std::string& child, const std::vector<std::string>& values)
{
    std::string text = "<vertexbuffer " + attributes + ">";
    for (const std::string& value : values)
        text += "<vertex><" + child + " " + value + "/></vertex>";
    return text + "</vertexbuffer>";
}

// One sub-mesh: a triangle list over `count` vertices at the given x offset.
std::string subMesh(const std::string& material, const std::string& faces, float x, int count = 3)
{
    std::vector<std::string> positions, normals, uvs;
    for (int i = 0; i < count; ++i) {
        // With x = 0 the corners are (0,0), (200,0) and (0,50): a right triangle 200 wide and 50
        // high. A vertex past the third would fall on the first.
        positions.push_back("x=\"" + std::to_string(x + (i == 1 ? 200 : 0)) + "\" y=\"" +
                            std::to_string(i == 2 ? 50 : 0) + "\" z=\"0\"");
        normals.push_back("x=\"0\" y=\"0\" z=\"1\"");
        uvs.push_back("u=\"" + std::to_string(i) + "\" v=\"0.5\"");
    }
    // Positions, normals and texture coordinates go into separate vertex buffers of one geometry,
    // so the loader has to match them by vertex order.
    return "<submesh material=\"" + material + "\" usesharedvertices=\"false\">" + faces + "<geometry vertexcount=\"" +
           std::to_string(count) + "\">" + vertexBlock("positions=\"true\"", "position", positions) +
           vertexBlock("normals=\"true\"", "normal", normals) +
           vertexBlock("texture_coord_dimensions_0=\"2\" texture_coords=\"1\"", "texcoord", uvs) +
           "</geometry></submesh>";
}

std::string document(const std::string& subMeshes) { return "<mesh><submeshes>" + subMeshes + "</submeshes></mesh>"; }

class XmlMeshTest : public ::testing::Test {
protected:
    // The name serves as both file name and mesh name, which is why messages begin with the file's
    // name. The load is expected to return true, even for the malformed document further down.
    std::unique_ptr<Mesh> load(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        auto mesh = std::make_unique<Mesh>(name);
        output = captureOutput([&] { EXPECT_TRUE(mesh->load(name)); });
        return mesh;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::CapturedOutput output;
};

} // namespace

TEST_F(XmlMeshTest, OneSubMeshBecomesADrawableTriangleInTheUnitBox)
{
    // The upper-case extension is deliberate input: it must select the XML loader just as the
    // lower-case one does.
    const auto mesh =
        load("tri.XML",
             document(subMesh("test.xml.red", "<faces count=\"1\"><face v1=\"0\" v2=\"1\" v3=\"2\"/></faces>", 0)));
    ASSERT_EQ(mesh->positions.size(), 3u);
    // The box is 200 by 50, centred at (100, 25), and is scaled by its longest side: (0 - 100) /
    // 200 = -0.5 and (0 - 25) / 200 = -0.125.
    EXPECT_EQ(mesh->positions[0], Vec3f(-0.5f, -0.125f, 0));
    EXPECT_EQ(mesh->positions[1], Vec3f(0.5f, -0.125f, 0));
    EXPECT_EQ(mesh->normals[2], Vec3f(0, 0, 1));
    // Texture coordinates are kept as written, even above 1.
    EXPECT_EQ(mesh->texCoords[2], Vec2f(2, 0.5f));
    ASSERT_EQ(mesh->subMeshes().size(), 1u);
    const SubMesh& part = *mesh->subMeshes().begin()->second;
    EXPECT_EQ(part.materialName, "test.xml.red");
    EXPECT_EQ(part.indices, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_NE(MaterialRegistry::instance().find("test.xml.red"), nullptr);
    EXPECT_EQ(mesh->xmlLoader()->indices(), (std::vector<unsigned>{0, 1, 2}));
    ASSERT_NE(part.indexBuffer(), nullptr);
    EXPECT_EQ(part.indexBuffer()->count(), 3);
    // The position buffer counts floats, three for each of three vertices, while the index buffer
    // counts indices.
    EXPECT_EQ(mesh->positionBuffer()->count(), 9);
    EXPECT_EQ(output.out, "");

    // It draws: the fixed-function fallback fills the centre of the target.
    Kavren::Test::resetGLState();
    Kavren::Test::RenderTarget target(16, 16);
    glColor4f(1, 1, 1, 1);
    mesh->draw();
    float rgba[4];
    // With identity matrices this pixel's centre is at about (-0.31, -0.06). There the triangle
    // reaches from y = -0.125 up to about 0.08, so the pixel is covered.
    target.pixel(5, 7, rgba);
    EXPECT_GT(rgba[3], 0.5f);
    Kavren::Test::resetGLState();
}

TEST_F(XmlMeshTest, EverySubMeshKeepsItsOwnMaterialTrianglesAndVertices)
{
    const std::string faces = "<faces count=\"1\"><face v1=\"0\" v2=\"1\" v3=\"2\"/></faces>";
    // The triangles cover x from 0 to 200, 500 to 700 and 1000 to 1200, so they stay apart after
    // scaling.
    const auto mesh = load("two.xml", document(subMesh("test.xml.a", faces, 0) + subMesh("test.xml.b", faces, 500) +
                                               subMesh("test.xml.a", faces, 1000)));
    EXPECT_EQ(mesh->positions.size(), 9u);
    ASSERT_EQ(mesh->subMeshes().size(), 3u);
    const SubMesh* second = mesh->findSubMesh("test.xml.b");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->materialName, "test.xml.b");
    // The file counts indices within each sub-mesh. They are shifted by the vertices before it: 0
    // 1 2 becomes 3 4 5 after one triangle.
    EXPECT_EQ(second->indices, (std::vector<unsigned>{3, 4, 5}));
    // A repeated material does not replace the earlier sub-mesh; the later one gets a suffixed key
    // and keeps the plain material name.
    const SubMesh* third = mesh->findSubMesh("test.xml.a_2");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->materialName, "test.xml.a");
    EXPECT_EQ(third->indices, (std::vector<unsigned>{6, 7, 8}));
    // Each triangle lies over its own vertices: 200 wide, 500 apart.
    EXPECT_LT(mesh->positions[4].x, mesh->positions[6].x);
}

TEST_F(XmlMeshTest, IndicesPastTheVerticesAreRejectedWithAMessage)
{
    const auto mesh =
        load("bad.xml", document(subMesh("test.xml.bad",
                                         "<faces count=\"3\"><face v1=\"0\" v2=\"1\" v3=\"2\"/><face v1=\"0\" v2=\"1\" "
                                         "v3=\"3\"/><face v1=\"-1\" v2=\"1\" v3=\"2\"/></faces>",
                                         0)));
    const SubMesh& part = *mesh->subMeshes().begin()->second;
    // Index 3 is the first one past three vertices, and -1 is refused by the same check; the good
    // face before them stays.
    EXPECT_EQ(part.indices, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(output.out,
              "bad.xml: sub-mesh test.xml.bad drops 2 faces whose vertex indices are not below the vertex count 3\n");
}

TEST_F(XmlMeshTest, AttributesAreCaseSensitiveAndCountsRequired)
{
    // "True" is not "true"; faces without a count are skipped.
    const std::string positions = vertexBlock("positions=\"True\"", "position", {"x=\"1\"", "x=\"2\"", "x=\"3\""});
    const auto mesh = load("odd.xml", document("<submesh material=\"test.xml.odd\"><faces><face v1=\"0\" v2=\"1\" "
                                               "v3=\"2\"/></faces><geometry vertexcount=\"3\">" +
                                               positions + "</geometry></submesh>"));
    // The vertexcount attribute alone sizes the array, although the position buffer is passed
    // over.
    ASSERT_EQ(mesh->positions.size(), 3u);
    // All points coincide, so the box has no extent; a plain division by it would give NaN, which
    // equals nothing.
    for (const Vec3f& p : mesh->positions)
        EXPECT_EQ(p, Vec3f(0, 0, 0)) << "zero positions stay finite";
    // The sub-mesh is still created, only without faces.
    EXPECT_TRUE(mesh->subMeshes().begin()->second->indices.empty());
}

TEST_F(XmlMeshTest, UnreadableFileIsReportedAndLeavesTheMeshEmpty)
{
    const auto mesh = load("broken.xml", "<mesh><submeshes></mesh>");
    // The 28 characters end at the '#', so the error number that follows is left unchecked.
    EXPECT_EQ(output.out.substr(0, 28), "erreur while loading\nerror #");
    EXPECT_TRUE(mesh->subMeshes().empty());
    EXPECT_EQ(mesh->positionBuffer(), nullptr);

    // Writing a file beneath it makes folder.xml a directory: the name exists but holds no
    // document.
    dir.write("folder.xml/inside", "");
    // The fixture's load() would write a file under this name, so the mesh is made and loaded by
    // hand here.
    auto folder = std::make_unique<Mesh>("folder.xml");
    output = captureOutput([&] { folder->load("folder.xml"); });
    EXPECT_EQ(output.out.substr(0, 28), "erreur while loading\nerror #");
}
