#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

// Meshes as other tools write them: geomview's and CGAL's OFF variants,
// faces that a halfedge mesh refuses, material files written on Windows.
// assimp, which reads them all, is the peer the face counts are checked
// against.

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Triangles assimp reads from the file after fanning its polygons; -1 when
// assimp cannot read it.
long assimpTriangles(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    if (!scene)
        return -1;
    long triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f)
            triangles += scene->mMeshes[m]->mFaces[f].mNumIndices == 3 ? 1 : 0;
    return triangles;
}

using Colour = std::tuple<int, int, int>;

// Triangles per diffuse colour (in 0-255), over every sub-mesh.
std::map<Colour, std::size_t> trianglesByColour(const Mesh& mesh)
{
    std::map<Colour, std::size_t> result;
    for (const auto& entry : mesh.subMeshes()) {
        const Material* material = Kavren::Test::materialOf(*entry.second);
        if (!material)
            continue;
        const Vec4f d = material->diffuse();
        const Colour key(static_cast<int>(std::lround(d.x * 255)), static_cast<int>(std::lround(d.y * 255)),
                         static_cast<int>(std::lround(d.z * 255)));
        result[key] += entry.second->indices.size() / 3;
    }
    return result;
}

Vec3f faceNormal(const Mesh& mesh, unsigned a, unsigned b, unsigned c)
{
    return normalized(cross(mesh.positions[b] - mesh.positions[a], mesh.positions[c] - mesh.positions[a]));
}

class ForeignMeshTest : public ::testing::Test {
protected:
    void SetUp() override { Kavren::Test::makeContextCurrent(); }

    std::unique_ptr<Mesh> load(const std::string& name)
    {
        auto mesh = std::make_unique<Mesh>(name);
        output = captureOutput([&] { EXPECT_TRUE(mesh->load(name)); });
        return mesh;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::CapturedOutput output;
};

} // namespace

TEST_F(ForeignMeshTest, OffAsGeomviewAndCgalWriteItLoadsEveryFaceInItsColour)
{
    const std::string square = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    const struct {
        const char* name;
        std::string content;
        std::map<Colour, std::size_t> expected;
        // assimp wants four numbers of colour on a COFF vertex line.
        bool assimpReads = true;
    } cases[] = {
        // geomview's cube: quads under a plain header, integer colours,
        // comments after them.
        {"cube.off",
         "OFF\n8 6 12\n 1.0  0.0 1.4142\n 0.0  1.0 1.4142\n-1.0  0.0 1.4142\n 0.0 -1.0 1.4142\n"
         " 1.0  0.0 0.0\n 0.0  1.0 0.0\n-1.0  0.0 0.0\n 0.0 -1.0 0.0\n"
         "4  0 1 2 3  255 0 0 #red\n4  7 4 0 3  0 255 0 #green\n4  4 5 1 0  0 0 255 #blue\n"
         "4  5 6 2 1  0 255 0\n4  3 2 6 7  0 0 255\n4  6 5 4 7  255 0 0\n",
         {{Colour(255, 0, 0), 4}, {Colour(0, 255, 0), 4}, {Colour(0, 0, 255), 4}}},
        // Fractions with alpha, the counts on the keyword's line, a comment
        // before the header.
        {"fractions.off",
         "# written by hand\nOFF 4 1 0\n" + square + "4 0 1 2 3 0.0 0.5 1.0 0.75\n",
         {{Colour(0, 128, 255), 2}}},
        {"alpha.off",
         "OFF\n4 2 0\n" + square + "3 0 1 2 255 0 0 255\n3 0 2 3 0 0 255 128\n",
         {{Colour(255, 0, 0), 1}, {Colour(0, 0, 255), 1}}},
        // Vertex colours (RGBA fractions, as geomview's COFF has them): the
        // geometry loads whole; faces without a colour of their own are white.
        {"vertex.off",
         "COFF\n4 2 0\n0 0 0 1 0 0 1\n1 0 0 0 1 0 1\n1 1 0 0 0 1 1\n0 1 0 1 1 1 1\n3 0 1 2\n3 0 2 3\n",
         {{Colour(255, 255, 255), 2}}},
        // Vertex colours as bytes, face colours as OpenMesh and CGAL write
        // them after "COFF".
        {"bytes.off",
         "COFF\n4 1 0\n0 0 0 255 0 0\n1 0 0 255 0 0\n1 1 0 255 0 0\n0 1 0 255 0 0\n4 0 1 2 3 0 255 0\n",
         {{Colour(0, 255, 0), 2}},
         false},
        {"normals.off",
         "NOFF\n4 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n1 1 0 0 0 1\n0 1 0 0 0 1\n4 0 1 2 3 0 0 255\n",
         {{Colour(0, 0, 255), 2}}},
        // A pentagon with normals and vertex colours.
        {"pentagon.off",
         "CNOFF\n5 1 0\n0 0 0 0 0 1 255 0 0 255\n1 0 0 0 0 1 255 0 0 255\n1 1 0 0 0 1 255 0 0 255\n"
         "0.5 1.5 0 0 0 1 255 0 0 255\n0 1 0 0 0 1 255 0 0 255\n5 0 1 2 3 4 0.2 0.4 0.6 1.0\n",
         {{Colour(51, 102, 153), 3}}},
        // Polygons of several sizes, some coloured, some not.
        {"mixed.off",
         "OFF\n7 3 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 0\n2 1 0\n3 0.5 0\n"
         "4 0 1 2 3 255 255 0\n5 1 4 6 5 2\n3 4 6 5 10 20 30\n",
         {{Colour(255, 255, 0), 2}, {Colour(255, 255, 255), 3}, {Colour(10, 20, 30), 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.content);
        const auto mesh = load(c.name);
        std::size_t expectedTriangles = 0;
        for (const auto& entry : c.expected)
            expectedTriangles += entry.second;
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), expectedTriangles) << output.err;
        EXPECT_EQ(assimpTriangles(dir.path() + "/" + c.name),
                  c.assimpReads ? static_cast<long>(expectedTriangles) : -1);
        EXPECT_EQ(trianglesByColour(*mesh), c.expected);
        EXPECT_EQ(output.err.find("Dropped"), std::string::npos) << output.err;
    }
}

TEST_F(ForeignMeshTest, FacesTheHalfedgeMeshRefusesAreDrawnWithTheirOwnNormals)
{
    // A triangle and a quad on either side of one edge, wound against each
    // other: the quad's first triangle repeats the edge 0-1 in the same
    // direction (a complex edge). Three triangles sharing one edge: a fin.
    const struct {
        const char* name;
        std::string content;
        std::size_t triangles;
        std::size_t refused;
    } cases[] = {
        {"against.off", "OFF\n5 2 0\n0 0 0\n1 0 0\n0.5 1 0\n0.5 -1 0\n0 -1 0\n3 0 1 2\n4 0 1 3 4\n", 3, 1},
        {"fin.stl",
         "solid fin\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0.5 1 0\nendloop\nendfacet\n"
         "facet normal 0 0 -1\nouter loop\nvertex 1 0 0\nvertex 0 0 0\nvertex 0.5 -1 0\nendloop\nendfacet\n"
         "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0.5 0 1\nendloop\nendfacet\n"
         "endsolid fin\n",
         3, 1},
        // A closed cube of quads, and the same with one quad wound the other way.
        {"closed.off",
         "OFF\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
         "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 3 7 6 2\n4 2 6 5 1\n4 0 4 7 3\n",
         12, 0},
        {"flipped.off",
         "OFF\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
         "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 3 7 6 2\n4 1 5 6 2\n4 0 4 7 3\n",
         12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.content);
        const auto mesh = load(c.name);
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), c.triangles) << output.err;
        EXPECT_EQ(assimpTriangles(dir.path() + "/" + c.name), static_cast<long>(c.triangles));
        const std::string summary = " faces meet others at a complex edge or vertex";
        if (c.refused == 0) {
            EXPECT_EQ(output.err.find(summary), std::string::npos) << output.err;
        } else {
            EXPECT_NE(output.err.find(std::string(c.name) + ": " + std::to_string(c.refused) + summary),
                      std::string::npos)
                << output.err;
        }
        // One line for the file, none from OpenMesh per face.
        EXPECT_EQ(output.err.find("complex edge\n"), std::string::npos) << output.err;
        for (const auto& entry : mesh->subMeshes()) {
            const auto& indices = entry.second->indices;
            for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
                const Vec3f n = faceNormal(*mesh, indices[i], indices[i + 1], indices[i + 2]);
                for (int corner = 0; corner < 3; ++corner)
                    EXPECT_NEAR(dot(mesh->normals[indices[i + corner]], n), 1.0f, 1e-5f)
                        << "triangle " << i / 3 << " corner " << corner;
            }
        }
    }
}

TEST_F(ForeignMeshTest, MaterialFilesWrittenOnWindowsFindTheirTexturesOrKeepTheirColour)
{
    QImage wood(2, 2, QImage::Format_RGB32);
    wood.fill(QColor(120, 80, 40));
    dir.write("textures/.keep", "");
    ASSERT_TRUE(wood.save(QString::fromStdString(dir.path() + "/textures/wood.png")));
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl m\nf 1/1 2/2 3/3 4/4\n";
    const struct {
        const char* name;
        std::string mapLine;
        bool textured;
    } cases[] = {
        {"dotted", "map_Kd .\\textures\\wood.png\r\n", true},
        {"backslash", "map_Kd textures\\wood.png\r\n", true},
        {"missing", "map_Kd textures\\gone.png\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        dir.write(name + ".mtl", "newmtl m\r\nKd 0.2 0.4 0.6\r\n" + c.mapLine);
        dir.write(name + ".obj", "mtllib " + name + ".mtl\n" + obj);
        const auto mesh = load(name + ".obj");
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 2u);
        ASSERT_EQ(mesh->subMeshes().size(), 1u);
        const Material* material = Kavren::Test::materialOf(*mesh->subMeshes().begin()->second);
        ASSERT_NE(material, nullptr);
        const Texture* texture = TextureRegistry::instance().find(material->getTexture("diffuseTexture"));
        ASSERT_NE(texture, nullptr);
        if (c.textured) {
            EXPECT_EQ(texture->width(), 2);
            EXPECT_NE(material->getTexture("diffuseTexture"), "emptyMap");
            EXPECT_EQ(material->diffuse(), Vec4f(1, 1, 1, 1));
        } else {
            // Drawn like a material without a texture: its Kd, not white.
            EXPECT_EQ(material->getTexture("diffuseTexture"), "emptyMap");
            const Vec4f d = material->diffuse();
            EXPECT_NEAR(d.x, 51 / 255.0f, 1e-6f);
            EXPECT_NEAR(d.y, 102 / 255.0f, 1e-6f);
            EXPECT_NEAR(d.z, 153 / 255.0f, 1e-6f);
        }
    }
}
