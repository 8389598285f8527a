/*
 * Each test writes small model files into its working directory, loads them through Mesh::load and
 * checks what comes out: corner arrays, sub-meshes, materials, textures, GPU buffers and printed
 * messages. The expected values follow from the geometry written just before, so a change to the
 * input points or faces means recalculating the counts below. Material names are built from the
 * mesh name, a texture part and a running number, and many checks look sub-meshes up by that exact
 * name. Messages are read from the fixture after a load, before another load replaces them.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/OpenMeshImporter.h"
#include "scene/PathUtils.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// GoogleTest builds a new fixture object for each test, so files and captured output do not carry
// over from one test to the next. Within a test they do: several files share the directory, and
// output belongs to the latest load.
class ImportTest : public ::testing::Test {
protected:
    // The returned string does more than open the file: without a mesh name it also becomes part
    // of the material names, so tests must build expected names with this same function.
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    // Loads through Mesh::load, as the menus do; output is kept for checks.
    std::unique_ptr<Mesh> load(const std::string& path, const std::string& meshName = "")
    {
        // Without a name the path stands in for it, which is why most tests expect "Material"
        // followed by the path. A given name such as "walker" takes the place of the path.
        auto mesh = std::make_unique<Mesh>(meshName.empty() ? path : meshName);
        // Loading must return true even for a file that does not exist, as the missing file test
        // also comes through here. The check is non-fatal, so the caller gets its mesh either way.
        output = captureOutput([&] { EXPECT_TRUE(mesh->load(path)); });
        return mesh;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    // Overwritten by each call of load, so a test that loads in a loop must check it inside the
    // loop.
    Kavren::Test::CapturedOutput output;
};

// Checks that the mesh is centred on the origin and that its longest side measures 1. The other
// sides may be shorter. A failed ASSERT here leaves only this helper; the calling test goes on.
void expectUnitBox(const Mesh& mesh)
{
    // The limits start inside out so that the first point replaces both. With no points at all the
    // largest side stays 0 and the last check fails, so an empty mesh cannot pass.
    Vec3f lo(1e9f), hi(-1e9f);
    for (const Vec3f& p : mesh.positions)
        for (int a = 0; a < 3; ++a) {
            ASSERT_TRUE(std::isfinite(p[a]));
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    float largest = 0.0f;
    for (int a = 0; a < 3; ++a) {
        // The sum of both limits is twice the centre, so it is zero exactly when the box is
        // centred on this axis.
        EXPECT_NEAR(lo[a] + hi[a], 0.0f, 1e-6f) << "axis " << a;
        largest = std::max(largest, hi[a] - lo[a]);
    }
    EXPECT_NEAR(largest, 1.0f, 1e-6f);
}

// The order of the corners decides the sign: swapping b and c turns the normal round. Callers pass
// the indices in the order in which the mesh stores them.
Vec3f faceNormal(const Mesh& mesh, unsigned a, unsigned b, unsigned c)
{
    return normalized(cross(mesh.positions[b] - mesh.positions[a], mesh.positions[c] - mesh.positions[a]));
}

// The extension in the name differs per format, while the flag asks the writer for binary output.
// PLY and STL therefore appear twice, under different file names.
struct FormatCase {
    const char* name;
    bool binary;
};

// Combines the fixture's file and load helpers with GetParam, so the one test body runs once for
// each format.
class CubeImportTest : public ImportTest, public ::testing::WithParamInterface<FormatCase> {};

} // namespace

// Every format OpenMesh writes: a cube comes back as 12 flat-shaded
// triangles in the unit box.
TEST_P(CubeImportTest, CubeHasTwelveFlatTrianglesInTheUnitBox)
{
    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::cube(points, faces, 3.0f);
    // Moves the cube off the origin, so the unit box check passes only if the import really
    // centres the model.
    for (Vec3f& p : points)
        p += Vec3f(5.0f, -2.0f, 1.0f);
    const std::string path = file(GetParam().name);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(path, points, faces, {}, GetParam().binary));

    const auto mesh = load(path);
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 12u);
    // No colours in the file: one white group, whatever the reader left.
    ASSERT_EQ(mesh->subMeshes().size(), 1u);
    EXPECT_EQ(Kavren::Test::materialOf(*mesh->subMeshes().begin()->second)->diffuse(), Vec4f(1, 1, 1, 1));
    // 12 triangles with 3 corners each give 36 entries: the CPU arrays keep a separate entry per
    // corner and share none between faces.
    EXPECT_EQ(mesh->positions.size(), 36u);
    EXPECT_EQ(mesh->normals.size(), 36u);
    EXPECT_EQ(mesh->texCoords.size(), 36u);
    expectUnitBox(*mesh);
    for (const auto& entry : mesh->subMeshes()) {
        const auto& indices = entry.second->indices;
        for (std::size_t i = 0; i < indices.size(); i += 3) {
            const Vec3f n = faceNormal(*mesh, indices[i], indices[i + 1], indices[i + 2]);
            for (int corner = 0; corner < 3; ++corner) {
                const Vec3f& cn = mesh->normals[indices[i + corner]];
                // For unit vectors a dot product of 1 means the same direction, so all three
                // corners must carry the normal of their own face.
                EXPECT_NEAR(dot(cn, n), 1.0f, 1e-5f) << "corner normal differs from the face normal";
            }
            // Positions outside the face's own plane would betray shared vertices.
            EXPECT_NEAR(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f, 1e-5f);
        }
    }
    // The GPU copy holds each cube corner once per face normal around it;
    // its index buffer still names all 36 corners.
    ASSERT_NE(mesh->positionBuffer(), nullptr);
    // 8 cube corners times 3 face normals make 24 distinct vertices. The buffers count single
    // floats: 24 * 3 = 72 for positions and normals, 24 * 2 = 48 for texture coordinates.
    EXPECT_EQ(mesh->gpuVertexCount(), 24);
    EXPECT_EQ(mesh->positionBuffer()->count(), 72);
    EXPECT_EQ(mesh->normalBuffer()->count(), 72);
    EXPECT_EQ(mesh->texCoordBuffer()->count(), 48);
    EXPECT_EQ(mesh->subMeshes().begin()->second->indexBuffer()->count(), 36);
    EXPECT_NE(output.out.find("Having vnormals\n"), std::string::npos);
    EXPECT_NE(output.out.find("Calculating vnormals\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, CubeImportTest,
                         ::testing::Values(FormatCase{"cube.obj", false}, FormatCase{"cube.off", false},
                                           FormatCase{"cube.ply", false}, FormatCase{"cube_bin.ply", true},
                                           FormatCase{"cube.stl", false}, FormatCase{"cube_bin.stl", true},
                                           FormatCase{"cube.om", true}),
                         [](const auto& testParam) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique. "cube.ply" becomes "cube_ply" and
                             // "cube_bin.ply" becomes "cube_bin_ply".
                             std::string name = testParam.param.name;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

// Once centred, a sphere's ideal normal at a point is the direction from the origin to that point,
// so normals can be checked against positions without a reference mesh.
TEST_F(ImportTest, FinelyTessellatedSphereIsSmooth)
{
    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::sphere(points, faces, 4);
    for (const char* name : {"sphere.off", "sphere.ply", "sphere.om"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file(name), points, faces));
        const auto mesh = load(file(name));
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), faces.size());
        expectUnitBox(*mesh);
        // Starts at 1, the largest dot product two unit vectors can have, and ends as that of the
        // worst corner.
        float worst = 1.0f;
        for (std::size_t i = 0; i < mesh->positions.size(); ++i)
            worst = std::min(worst, dot(mesh->normals[i], normalized(mesh->positions[i])));
        // Averaged neighbour normals follow the sphere; a face normal alone
        // would be off by several degrees at this tessellation.
        EXPECT_GT(worst, 0.999f);
    }
}

// One scale serves all axes. The x range 100 to 300 is 200 wide, so everything is divided by 200;
// y runs from 0 to 50 and ends at 25 / 200 = 0.125 either side of the centre.
TEST_F(ImportTest, ElongatedModelSpansHalfUnitEitherSideAlongItsLongestAxis)
{
    const std::vector<Vec3f> points = {{100, 0, 0}, {300, 0, 0}, {300, 50, 0}, {100, 50, 0}};
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("long.off"), points, {{0, 1, 2}, {0, 2, 3}}));
    const auto mesh = load(file("long.off"));
    float lo = 1e9f, hi = -1e9f, ylo = 1e9f, yhi = -1e9f;
    for (const Vec3f& p : mesh->positions) {
        lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        ylo = std::min(ylo, p.y), yhi = std::max(yhi, p.y);
    }
    EXPECT_FLOAT_EQ(lo, -0.5f);
    EXPECT_FLOAT_EQ(hi, 0.5f);
    EXPECT_FLOAT_EQ(ylo, -0.125f);
    EXPECT_FLOAT_EQ(yhi, 0.125f);
}

TEST_F(ImportTest, FacesGroupIntoOneSubMeshPerColour)
{
    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::cube(points, faces);
    // Colours alternate so groups are not runs of neighbouring faces.
    const Vec3f palette[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<Vec3f> colours;
    // 12 faces over 3 colours give 4 faces per colour, hence the 12 indices expected in each
    // sub-mesh below.
    for (std::size_t i = 0; i < faces.size(); ++i)
        colours.push_back(palette[i % 3]);
    for (const char* name : {"coloured.ply", "coloured.off", "coloured.om", "coloured.obj"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file(name), points, faces, colours));
        const auto mesh = load(file(name));
        ASSERT_EQ(mesh->subMeshes().size(), 3u);
        // Ties the order of the sub-meshes to the palette: groups are numbered by the first face
        // that shows a colour, and iterating must visit them in that same order.
        int i = 0;
        for (const auto& entry : mesh->subMeshes()) {
            const std::string expectedName = "Material" + file(name) + "emptyMap" + std::to_string(i);
            EXPECT_EQ(entry.first, expectedName);
            EXPECT_EQ(entry.second->materialName, expectedName);
            EXPECT_EQ(entry.second->indices.size(), 12u);
            const Material* material = Kavren::Test::materialOf(*entry.second);
            ASSERT_NE(material, nullptr);
            // Colour bytes are scaled to the range 0 to 1. The palette uses only 0 and 255, which
            // become exactly 0 and 1, so comparing without a tolerance works.
            EXPECT_EQ(material->diffuse(),
                      Vec4f(palette[i].x / 255.0f, palette[i].y / 255.0f, palette[i].z / 255.0f, 1.0f));
            EXPECT_EQ(material->getTexture("diffuseTexture"), "emptyMap");
            ++i;
        }
        EXPECT_NE(output.out.find("Having FACE COLORS\n"), std::string::npos);
    }
}

TEST_F(ImportTest, FileWithoutColoursGivesOneWhiteSubMeshAndSaysSo)
{
    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::cube(points, faces);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("plain.off"), points, faces));
    // Loaded twice: what OpenMesh leaves in uncoloured faces differs run to run.
    for (int run = 0; run < 2; ++run) {
        const auto mesh = load(file("plain.off"));
        ASSERT_EQ(mesh->subMeshes().size(), 1u);
        const Material* material = Kavren::Test::materialOf(*mesh->subMeshes().begin()->second);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->diffuse(), Vec4f(1, 1, 1, 1));
        // Both streams are compared whole, not searched, so even one additional line of output
        // makes this test fail.
        EXPECT_EQ(output.out, "Having vnormals\nCalculating vnormals\n");
        EXPECT_EQ(output.err, "ERROR: Standard vertex property 'FACE_Colors' not available!\n");
    }
}

// A failed import shows only in the printed message and the empty mesh, since load still returns
// true. No GPU buffer may exist afterwards, so code that draws must cope with a null one.
TEST_F(ImportTest, MissingFileLeavesTheMeshEmpty)
{
    const auto mesh = load(file("absent.obj"));
    EXPECT_NE(output.out.find("Couldn't load mesh: " + file("absent.obj") + "\n"), std::string::npos);
    EXPECT_TRUE(mesh->subMeshes().empty());
    EXPECT_TRUE(mesh->positions.empty());
    EXPECT_EQ(mesh->positionBuffer(), nullptr);
}

// All corners coincide, so the box has size 0 on every axis and scaling by 1 / size would give
// infinities or NaN. The expected result is every point at the origin.
TEST_F(ImportTest, CoincidentVerticesGiveFinitePositions)
{
    const std::vector<Vec3f> points = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
    Kavren::Test::writeFile(file("point.obj"), "v 2 2 2\nv 2 2 2\nv 2 2 2\nv 2 2 2\nf 1 2 3\nf 1 3 4\n");
    const auto mesh = load(file("point.obj"));
    ASSERT_FALSE(mesh->positions.empty());
    for (const Vec3f& p : mesh->positions)
        EXPECT_EQ(p, Vec3f(0, 0, 0));
    // A face without area has no direction, so the normals need only be finite; their values are
    // left open.
    for (const Vec3f& n : mesh->normals)
        for (int a = 0; a < 3; ++a)
            EXPECT_TRUE(std::isfinite(n[a]));
}

namespace {

// A quad of two textured triangles and a red quad, exported by assimp.
bool writeTexturedObj(const Kavren::Test::ScopedWorkingDirectory& dir, bool withTexture)
{
    // The two quads share the edge between vertices 2 and 3. Each corner is written as
    // vertex/texture coordinate, counted from 1.
    dir.write("src/in.obj", "mtllib in.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl texd\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
                            "usemtl red\nf 2/2 5/2 6/3\nf 2/2 6/3 3/3\n");
    dir.write("src/in.mtl", "newmtl texd\nKd 1 1 1\nmap_Kd checker.png\nnewmtl red\nKd 1 0 0\n");
    // Width and height differ so that a mix-up of the two would show in the size checks.
    QImage checker(4, 2, QImage::Format_RGB32);
    checker.fill(Qt::blue);
    checker.setPixelColor(0, 0, Qt::yellow);
    checker.save(QString::fromStdString(dir.path() + "/src/checker.png"));
    const bool exported = Kavren::Test::assimpExport(dir.path() + "/src/in.obj", dir.path() + "/out/model.obj");
    // The exported model refers to the image either way; only this copy beside it decides whether
    // the texture can be found.
    if (withTexture)
        checker.save(QString::fromStdString(dir.path() + "/out/checker.png"));
    return exported;
}

} // namespace

TEST_F(ImportTest, ObjMaterialsGiveTexturedAndColouredSubMeshes)
{
    // Puts the out directory in place before assimp writes its model there.
    dir.write("out/.keep", "");
    if (!writeTexturedObj(dir, true))
        GTEST_SKIP() << "assimp export is not available";
    const std::string path = file("out/model.obj");
    const auto mesh = load(path);
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 4u);
    ASSERT_EQ(mesh->subMeshes().size(), 2u);

    // The registry key joins the model's path, the image name from the material and a number.
    const std::string textureName = path + "checker.png0";
    Texture* texture = TextureRegistry::instance().find(textureName);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 4);
    EXPECT_EQ(texture->height(), 2);

    // The sub-mesh name holds the texture name after fileNameOf, not the full registry key. The
    // last digit is the group number, which runs on across textures: 0 for the textured group, 1
    // for the red one.
    const SubMesh* textured = mesh->findSubMesh("Material" + path + fileNameOf(textureName) + "0");
    const SubMesh* red = mesh->findSubMesh("Material" + path + "emptyMap1");
    ASSERT_NE(textured, nullptr);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(Kavren::Test::materialOf(*textured)->getTexture("diffuseTexture"), textureName);
    EXPECT_EQ(Kavren::Test::materialOf(*textured)->diffuse(), Vec4f(1, 1, 1, 1));
    EXPECT_EQ(Kavren::Test::materialOf(*red)->diffuse(), Vec4f(1, 0, 0, 1));
    EXPECT_EQ(Kavren::Test::materialOf(*red)->getTexture("diffuseTexture"), "emptyMap");
    // The texture coordinates of the file reach the corners.
    bool sawCorner = false;
    for (const Vec2f& t : mesh->texCoords)
        sawCorner = sawCorner || (t.x == 1.0f && t.y == 1.0f);
    EXPECT_TRUE(sawCorner);
}

TEST_F(ImportTest, MissingTextureLeavesFacesWithEmptyMap)
{
    dir.write("out/.keep", "");
    if (!writeTexturedObj(dir, false))
        GTEST_SKIP() << "assimp export is not available";
    const std::string path = file("out/model.obj");
    const auto mesh = load(path);
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 4u);
    // A texture that could not be read must not be registered, not even as an empty entry.
    EXPECT_EQ(TextureRegistry::instance().find(path + "checker.png0"), nullptr);
    // The untextured white group and the red one; no texture part in names.
    ASSERT_EQ(mesh->subMeshes().size(), 2u);
    // The name lacks "emptyMap" here although the material's texture is "emptyMap". A face whose
    // material names no texture at all does get that word in its sub-mesh name.
    const SubMesh* white = mesh->findSubMesh("Material" + path + "0");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(Kavren::Test::materialOf(*white)->getTexture("diffuseTexture"), "emptyMap");
    EXPECT_EQ(Kavren::Test::materialOf(*white)->diffuse(), Vec4f(1, 1, 1, 1));
}

// All three files use the material name "shiny", but only the first has a definition for it. Red
// or a texture on a later mesh would be left over from the first load.
TEST_F(ImportTest, ObjWithoutItsMaterialFileShowsNoMaterialsOfAnEarlierFile)
{
    dir.write("first.obj", "mtllib first.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                           "usemtl shiny\nf 1/1 2/2 3/3\n");
    dir.write("first.mtl", "newmtl shiny\nKd 1 0 0\nmap_Kd tex.png\n");
    QImage(2, 2, QImage::Format_RGB32).save(QString::fromStdString(file("tex.png")));
    dir.write("second.obj", "mtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                            "usemtl shiny\nf 1/1 2/2 3/3\n");
    dir.write("third.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n");
    // Must be loaded before the others and stays alive while they load.
    const auto first = load(file("first.obj"));
    ASSERT_EQ(first->subMeshes().size(), 1u);
    // Shows that the first file's material did take effect; otherwise the checks in the loop would
    // prove nothing.
    EXPECT_NE(Kavren::Test::materialOf(*first->subMeshes().begin()->second)->getTexture("diffuseTexture"), "emptyMap");

    for (const char* name : {"second.obj", "third.obj"}) {
        SCOPED_TRACE(name);
        const auto mesh = load(file(name));
        ASSERT_EQ(mesh->subMeshes().size(), 1u);
        const SubMesh& only = *mesh->subMeshes().begin()->second;
        EXPECT_EQ(only.materialName, "Material" + file(name) + "emptyMap0");
        EXPECT_EQ(Kavren::Test::materialOf(only)->diffuse(), Vec4f(1, 1, 1, 1));
        EXPECT_EQ(Kavren::Test::materialOf(only)->getTexture("diffuseTexture"), "emptyMap");
    }
}

TEST_F(ImportTest, FacesBeforeAnyMaterialGetTheDefinedDefaultColour)
{
    dir.write("mixed.mtl", "newmtl red\nKd 1 0 0\n");
    // One face comes before any usemtl, one is red and one names an undefined material. The first
    // and last share the white default, so that group holds 2 * 3 = 6 indices.
    dir.write("mixed.obj", "mtllib mixed.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                           "f 1 2 3\nusemtl red\nf 1 3 4\nusemtl undefined\nf 2 5 3\n");
    // Both loads must give the same groups and colours.
    for (int run = 0; run < 2; ++run) {
        const auto mesh = load(file("mixed.obj"));
        ASSERT_EQ(mesh->subMeshes().size(), 2u);
        const SubMesh* white = mesh->findSubMesh("Material" + file("mixed.obj") + "emptyMap0");
        const SubMesh* red = mesh->findSubMesh("Material" + file("mixed.obj") + "emptyMap1");
        ASSERT_NE(white, nullptr);
        ASSERT_NE(red, nullptr);
        EXPECT_EQ(white->indices.size(), 6u);
        EXPECT_EQ(Kavren::Test::materialOf(*white)->diffuse(), Vec4f(1, 1, 1, 1));
        EXPECT_EQ(Kavren::Test::materialOf(*red)->diffuse(), Vec4f(1, 0, 0, 1));
    }
}

TEST_F(ImportTest, PolygonsAreDrawnAsTriangleFans)
{
    // OpenMesh's OM reader keeps polygons even in a triangle mesh.
    const std::vector<Vec3f> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0.5f, 0}};
    // A fan makes n - 2 triangles of a polygon with n corners: 2 for the quad and 3 for the
    // pentagon, 5 in all.
    const std::vector<std::vector<int>> faces = {{0, 1, 2, 3}, {1, 4, 6, 5, 2}};
    for (const char* name : {"poly.om", "poly.off", "poly.obj", "poly.ply"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file(name), points, faces));
        const auto mesh = load(file(name));
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 5u);
        for (const auto& entry : mesh->subMeshes())
            for (unsigned index : entry.second->indices)
                EXPECT_LT(index, mesh->positions.size());
    }
}

TEST_F(ImportTest, OffWithFaceColoursUnderAPlainHeaderKeepsEveryFace)
{
    // As other programs write it: "OFF", no vertex colours, RGB after each face.
    dir.write("faces.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2 255 0 0\n3 1 3 2 0 255 0\n");
    const auto mesh = load(file("faces.off"));
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 2u);
    ASSERT_EQ(mesh->subMeshes().size(), 2u);
    EXPECT_EQ(Kavren::Test::materialOf(*mesh->subMeshes().begin()->second)->diffuse(), Vec4f(1, 0, 0, 1));
}

// List lengths vary per vertex, so vertex records differ in size: in binary 12 + 1 + 4 * n + 1
// bytes, 22 for two entries and 14 for none. A reader that assumes a fixed size loses its place
// before it reaches the faces.
TEST_F(ImportTest, PlyWithListPropertiesOnVerticesKeepsEveryFace)
{
    const std::string header = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                               "property list uchar int ids\nproperty uchar flag\nelement face 2\n"
                               "property list uchar int vertex_indices\nend_header\n";
    dir.write("lists.ply", "ply\nformat ascii 1.0\n" + header +
                               "0 0 0 2 1 2 9\n1 0 0 1 5 9\n0 1 0 0 9\n1 1 0 1 7 9\n3 0 1 2\n3 1 3 2\n");
    // The same in little-endian binary.
    std::string binary = "ply\nformat binary_little_endian 1.0\n" + header;
    // Appends the bytes as they lie in memory, so the result matches the little-endian header only
    // on a little-endian machine.
    auto put = [&](const void* data, std::size_t size) { binary.append(static_cast<const char*>(data), size); };
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const unsigned char listSizes[4] = {2, 1, 0, 1};
    for (int v = 0; v < 4; ++v) {
        put(points[v], sizeof points[v]);
        put(&listSizes[v], 1);
        // The entries only take up their 4 bytes each; no check looks at their values.
        for (int i = 0; i < listSizes[v]; ++i)
            put(&v, 4);
        const unsigned char flag = 9;
        put(&flag, 1);
    }
    const int faces[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (const auto& face : faces) {
        const unsigned char three = 3;
        put(&three, 1);
        put(face, sizeof face);
    }
    dir.write("lists_bin.ply", binary);

    for (const char* name : {"lists.ply", "lists_bin.ply"}) {
        SCOPED_TRACE(name);
        const auto mesh = load(file(name));
        EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 2u);
        // Coordinates read from the wrong offset would be unlikely to span this box, so this
        // covers the vertex data as the triangle count covers the faces.
        expectUnitBox(*mesh);
        EXPECT_EQ(output.err.find("Dropped"), std::string::npos);
    }
}

TEST_F(ImportTest, FacesTheMeshRefusesAreReported)
{
    // The third face names vertex 9, but only 0 to 3 exist. The two good faces must still load.
    dir.write("bad.off", "OFF\n4 3 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n3 0 1 9\n");
    const auto mesh = load(file("bad.off"));
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 2u);
    EXPECT_NE(output.err.find("Dropped 1 of 3 faces of " + file("bad.off")), std::string::npos) << output.err;
}

// Both files are loaded under the name "walker", so their material names start alike although the
// paths differ.
TEST_F(ImportTest, SecondMeshOfTheSamePathTakesNoMaterialAwayFromTheFirst)
{
    // A per-face search would create "<name>2" for the third face of the
    // second file, find it equal to the first group and remove it again:
    // the first mesh's third sub-mesh would lose its material.
    dir.write("a/.keep", "");
    dir.write("b/.keep", "");
    std::vector<Vec3f> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}};
    ASSERT_TRUE(
        Kavren::Test::writeWithOpenMesh(file("a/frame.ply"), points, faces, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
    ASSERT_TRUE(
        Kavren::Test::writeWithOpenMesh(file("b/frame.ply"), points, faces, {{255, 0, 0}, {0, 255, 0}, {255, 0, 0}}));
    // Has to stay alive to the end: the checks are about its materials surviving the later loads.
    const auto first = load(file("a/frame.ply"), "walker");
    ASSERT_EQ(first->subMeshes().size(), 3u);
    const auto second = load(file("b/frame.ply"), "walker");
    ASSERT_EQ(second->subMeshes().size(), 2u);
    for (const auto& entry : first->subMeshes())
        EXPECT_NE(Kavren::Test::materialOf(*entry.second), nullptr) << entry.first;
    // The name comes from the mesh name, not the path; number 2 is the third colour, blue.
    const SubMesh* third = first->findSubMesh("MaterialwalkeremptyMap2");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Kavren::Test::materialOf(*third)->diffuse(), Vec4f(0, 0, 1, 1));

    // Loading the same path again keeps every sub-mesh of both drawable.
    const auto again = load(file("a/frame.ply"), "walker");
    for (const Mesh* mesh : {first.get(), second.get(), again.get()})
        for (const auto& entry : mesh->subMeshes())
            EXPECT_NE(Kavren::Test::materialOf(*entry.second), nullptr) << entry.first;
}

TEST_F(ImportTest, MaterialFileNamedFarDownTheObjStillCounts)
{
    // The check for the file's own materials reads the OBJ in blocks.
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // Fills the file to at least 2.5 million bytes, so mtllib lies far beyond the start.
    while (obj.size() < 2500000)
        obj += "# a long comment line that pushes the material file name past the first block\n";
    obj += "mtllib far.mtl\nusemtl red\nf 1 2 3\n";
    dir.write("far.obj", obj);
    dir.write("far.mtl", "newmtl red\nKd 1 0 0\n");
    const auto mesh = load(file("far.obj"));
    ASSERT_EQ(mesh->subMeshes().size(), 1u);
    // White here would mean that the search for mtllib stopped before reaching it.
    EXPECT_EQ(Kavren::Test::materialOf(*mesh->subMeshes().begin()->second)->diffuse(), Vec4f(1, 0, 0, 1));
}

TEST_F(ImportTest, CreaseNormalsAddUpTheNeighbourFacesInCirculatorOrder)
{
    // A bumpy sphere: some corners smooth, some keep creases. Every normal
    // must be bit for bit what summing the faces around the vertex in the
    // order of OpenMesh's vertex-face circulator gives.
    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::sphere(points, faces, 2);
    // Pushes every third vertex outwards by a factor between 1 and 1.6. For i = 3 it is 1 + 0.6 *
    // 3 / 4 = 1.45; for i = 15 it is 1, so that vertex stays put.
    for (std::size_t i = 0; i < points.size(); i += 3)
        points[i] = points[i] * (1.0f + 0.6f * static_cast<float>(i % 5) / 4.0f);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("bumpy.off"), points, faces));
    const auto mesh = load(file("bumpy.off"));

    // Reads the same file without centring or scaling. As the comparison is exact, normals
    // calculated from scaled positions could already differ in the last bits.
    OpenMesh::TriMesh_ArrayKernelT<> reference;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(reference, file("bumpy.off")));
    // OpenMesh keeps no storage for face normals until they are requested, so this must come
    // before the update.
    reference.request_face_normals();
    reference.update_face_normals();
    // Walks the mesh's normals in step with the loops below: face by face, and within a face in
    // the order of its corners. An importer that stores corners in another order fails here.
    std::size_t k = 0;
    std::size_t creased = 0;
    // Has to be fatal, because the loop indexes the normals without a bounds check.
    ASSERT_EQ(mesh->normals.size(), 3 * reference.n_faces());
    for (const auto face : reference.faces()) {
        const auto& own = reference.normal(face);
        for (const auto vertex : reference.fv_range(face)) {
            OpenMesh::Vec3f sum(0.0f, 0.0f, 0.0f);
            std::size_t around = 0;
            std::size_t taken = 0;
            for (const auto other : reference.vf_range(vertex)) {
                ++around;
                // A neighbour counts if its normal is less than about 53 degrees from this face's
                // own, the angle whose cosine is 0.6. The face itself is among those around the
                // vertex, so a face with an area contributes at least its own normal.
                if (OpenMesh::dot(own, reference.normal(other)) > 0.6f) {
                    // Float addition rounds at each step, so another order of the same faces can
                    // change the last bits. Each normal has equal weight, whatever the size of its
                    // face.
                    sum += reference.normal(other);
                    ++taken;
                }
            }
            // Counts the corners at which at least one neighbour was left out.
            creased += taken < around ? 1 : 0;
            const Vec3f expected = Vec3f(sum[0], sum[1], sum[2]).normalize();
            const Vec3f& actual = mesh->normals[k++];
            // Compared without a tolerance on purpose, since a NEAR check would hide a changed
            // order of summing.
            EXPECT_EQ(actual.x, expected.x);
            EXPECT_EQ(actual.y, expected.y);
            EXPECT_EQ(actual.z, expected.z);
        }
    }
    // Makes sure the model exercises both cases: some corners leave a neighbour out, and some take
    // them all. By now k is the number of all corners.
    EXPECT_GT(creased, 0u);
    EXPECT_LT(creased, k);
}
