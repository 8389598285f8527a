/*
 * Feeds small OBJ and MTL texts to SubMeshObjReader and checks the sub-meshes, materials, textures
 * and messages that come out. The fixture writes each text into a scoped working directory, runs
 * the reader on it and keeps what was printed, so a test looks at the mesh and at the wording
 * together. Reader and mesh belong to the fixture, while materials and textures are looked up in
 * registries reached through instance(), outside it. Expected messages are compared word for word,
 * so a change of wording in the reader must be made here too.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/SubMeshObjReader.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QImage>
#include <gtest/gtest.h>
#include <sstream>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

class ObjReaderTest : public ::testing::Test {
protected:
    // Returns the reader's own result, carried out of the captured lambda by reference. Each call
    // replaces output, but reader and mesh carry over, so a test that calls this twice reads into
    // the same mesh again.
    bool read(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        bool ok = false;
        output = captureOutput([&] { ok = reader.read(name, mesh); });
        return ok;
    }

    // Members are destroyed in reverse order, so the mesh and the reader are gone before the
    // directory object is.
    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::CapturedOutput output;
    SubMeshObjReader reader;
    Mesh mesh{"test.objreader"};
};

// The corners run counter-clockwise in the plane z = 0. OBJ counts from 1, so corners 1 to 4
// become indices 0 to 3. The closing newline lets tests append further lines directly.
const char* const square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

} // namespace

TEST_F(ObjReaderTest, FileWithoutGroupsGoesIntoNoMaterialObject)
{
    ASSERT_TRUE(read("plain.obj", std::string(square) + "f 1 2 3\nf 1 3 4\n"));
    EXPECT_EQ(output.out, "[OBJReader] : read file\n");
    ASSERT_EQ(mesh.subMeshes().size(), 1u);
    const SubMesh* part = mesh.findSubMesh("noMaterialObject");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->materialName, "noMaterialObject");
    EXPECT_NE(MaterialRegistry::instance().find("noMaterialObject"), nullptr);
    EXPECT_EQ(part->indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(part->cornersPerFace, 3);
    // No normals in the file: smooth ones from the faces.
    ASSERT_EQ(mesh.normals.size(), 4u);
    // Both faces turn counter-clockwise, so their normals agree: (1,0,0) x (1,1,0) points along
    // +z.
    EXPECT_EQ(mesh.normals[0], Vec3f(0, 0, 1));
    // The file has no vt lines, yet there is one texture coordinate per position.
    EXPECT_EQ(mesh.texCoords.size(), 4u);
    // Positions are moved into a unit box around the origin: x and y run from 0 to 1, so the
    // centre 0.5 is subtracted and the extent 1 leaves the scale alone.
    EXPECT_EQ(mesh.positions[0], Vec3f(-0.5f, -0.5f, 0));
    EXPECT_NE(mesh.positionBuffer(), nullptr);
}

TEST_F(ObjReaderTest, MaterialFileDefinesColoursAndTextures)
{
    // The image has to exist before the read, because the texture is looked up and measured right
    // after it.
    QImage(2, 2, QImage::Format_RGB32).save(QString::fromStdString(dir.path() + "/wood.png"));
    dir.write("mats.mtl", "# materials\nnewmtl test.obj.wood\nKd 0.5 0.25 1\nKa 0.1 0.2 0.3\nNs 12.9\nmap_Kd wood.png\n"
                          "newmtl test.obj.stone\n  Kd 0 0 0\n\tKs 0.5 0.5 0.5\nmap_Kd missing.png\n");
    ASSERT_TRUE(read("mats.obj", "mtllib mats.mtl\n" + std::string(square) +
                                     "usemtl test.obj.wood\nf 1 2 3\nusemtl test.obj.stone\nf 1 3 4\n"));
    // An OBJ name without a folder gives the material path the prefix "./".
    EXPECT_EQ(output.out, "[OBJReader] : read file\nLoad material file ./mats.mtl\n  2 materials loaded.\n");
    // The map's texture is made with a format GL takes, so it shows.
    Texture* texture = TextureRegistry::instance().find("wood.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 2);
    EXPECT_NE(texture->internalFormat(), 1u);
    const Material* wood = MaterialRegistry::instance().find("test.obj.wood");
    const Material* stone = MaterialRegistry::instance().find("test.obj.stone");
    ASSERT_NE(wood, nullptr);
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(wood->diffuse(), Vec4f(0.5f, 0.25f, 1, 1));
    EXPECT_EQ(wood->ambient(), Vec4f(0.1f, 0.2f, 0.3f, 1));
    // Ns 12.9 is cut to the integer 12, not rounded to 13.
    EXPECT_EQ(wood->shininess(), 12);
    EXPECT_EQ(wood->getTexture("diffuseTexture"), "wood.png");
    // A slot that the material file does not set answers "emptyMap" rather than an empty name.
    EXPECT_EQ(wood->getTexture("specularTexture"), "emptyMap");
    EXPECT_NE(TextureRegistry::instance().find("wood.png"), nullptr);
    // An indented line (spaces) is skipped, a tab-indented one is read.
    EXPECT_EQ(stone->diffuse(), Vec4f(1, 1, 1, 1));
    EXPECT_EQ(stone->specular(), Vec4f(0.5f, 0.5f, 0.5f, 1));
    // A map whose image cannot be found leaves the slot as if no map had been named; the read
    // still succeeds.
    EXPECT_EQ(stone->getTexture("diffuseTexture"), "emptyMap");
    // "usemtl" while the vertices' sub-mesh is open only names its material.
    EXPECT_EQ(mesh.findSubMesh("noMaterialObject")->materialName, "test.obj.wood");
    // By this usemtl the open sub-mesh already has a face, so a new one is started under the
    // material's name.
    EXPECT_EQ(mesh.findSubMesh("test.obj.stone")->materialName, "test.obj.stone");
}

// Material files written on Windows: a backslash separates folders, and
// the texture keeps the name the file gives it.
TEST_F(ObjReaderTest, MapPathsWithBackslashesFindTheirTexture)
{
    // QImage::save does not create folders; writing this file first makes the textures folder.
    dir.write("textures/.keep", "");
    QImage(3, 2, QImage::Format_RGB32).save(QString::fromStdString(dir.path() + "/textures/oak.png"));
    // The lines end in CR LF. A carriage return left on the material name or the path would make
    // both lookups below fail.
    dir.write("win.mtl", "newmtl test.obj.oak\r\nKd 0.5 0.5 0.5\r\nmap_Kd .\\textures\\oak.png\r\n");
    ASSERT_TRUE(read("win.obj", "mtllib win.mtl\n" + std::string(square) + "usemtl test.obj.oak\nf 1 2 3\n"));
    const Material* oak = MaterialRegistry::instance().find("test.obj.oak");
    ASSERT_NE(oak, nullptr);
    EXPECT_EQ(oak->getTexture("diffuseTexture"), ".\\textures\\oak.png");
    Texture* texture = TextureRegistry::instance().find(".\\textures\\oak.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 3);
}

TEST_F(ObjReaderTest, MissingMaterialFileAndMaterialAreReported)
{
    // A missing material file is not fatal: the read returns true and the face is still built.
    ASSERT_TRUE(read("nomtl.obj", "mtllib gone.mtl\nusemtl test.obj.undefined\n" + std::string(square) + "f 1 2 3\n"));
    EXPECT_EQ(output.out, "[OBJReader] : read file\nLoad material file ./gone.mtl\n"
                          "  Warning! Material file './gone.mtl' not found!\n  0 materials loaded.\n"
                          "Warning! Material 'test.obj.undefined' not defined in material file.\n");
    EXPECT_NE(MaterialRegistry::instance().find("test.obj.undefined"), nullptr) << "created by the face";
}

TEST_F(ObjReaderTest, UsemtlRightAfterVerticesRenamesTheOpenSubMeshsMaterial)
{
    ASSERT_TRUE(read("late.obj", std::string(square) + "usemtl test.obj.late\nf 1 2 3\n"));
    ASSERT_EQ(mesh.subMeshes().size(), 1u);
    // Only materialName changes. The sub-mesh keeps the key it was opened under, so it is still
    // found as noMaterialObject.
    EXPECT_EQ(mesh.findSubMesh("noMaterialObject")->materialName, "test.obj.late");
}

TEST_F(ObjReaderTest, ReopenedMaterialNameReplacesTheEarlierBlock)
{
    ASSERT_TRUE(read("twice.obj", std::string(square) + "f 1 2 3\nusemtl test.obj.same\nf 1 3 4\nusemtl other\n"
                                                        "f 2 3 4\nusemtl test.obj.same\nf 1 2 4\n"));
    // The first block under this name held face 1 3 4, or indices 0, 2, 3. Only the second block's
    // face 1 2 4 is left: the lists are not joined.
    EXPECT_EQ(mesh.findSubMesh("test.obj.same")->indices, (std::vector<unsigned>{0, 1, 3}));
}

TEST_F(ObjReaderTest, QuadOnlyFileDrawsQuadsAndMixedFacesBecomeTriangles)
{
    ASSERT_TRUE(read("quads.obj", std::string(square) + "v 2 0 0\nv 2 1 0\nf 1 2 3 4\nf 2 5 6 3\n"));
    EXPECT_EQ(mesh.findSubMesh("noMaterialObject")->cornersPerFace, 4);
    // Two quads with four indices each; as triangles they would take twelve.
    EXPECT_EQ(mesh.findSubMesh("noMaterialObject")->indices.size(), 8u);

    Mesh mixed("test.objreader.mixed");
    dir.write("mixed.obj", std::string(square) + "v 2 0 0\nf 1 2 3 4\nf 2 5 3\n");
    captureOutput([&] { ASSERT_TRUE(reader.read("mixed.obj", mixed)); });
    const SubMesh* part = mixed.findSubMesh("noMaterialObject");
    EXPECT_EQ(part->cornersPerFace, 3);
    // The quad is fanned from its first corner into 0 1 2 and 0 2 3, then the triangle 2 5 3
    // follows as 1 4 2.
    EXPECT_EQ(part->indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3, 1, 4, 2}));
}

TEST_F(ObjReaderTest, EmptyTextureFieldGivesTheSameIndicesAsAFullCorner)
{
    // The line "g empty" starts a second sub-mesh, so the same triangle is stored once with
    // texture indices and once with the field between the slashes left blank.
    ASSERT_TRUE(read("full.obj", std::string(square) +
                                     "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                                     "f 1/1/1 2/2/2 3/3/3\ng empty\nf 1//1 2//2 3//3\n"));
    const SubMesh* full = mesh.findSubMesh("noMaterialObject");
    const SubMesh* empty = mesh.findSubMesh("empty");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(full->indices, empty->indices);
    EXPECT_EQ(full->normalIndices, empty->normalIndices);
    EXPECT_EQ(full->texCoordIndices, (std::vector<unsigned>{0, 1, 2}));
    // A blank field adds no entry at all; it is not stored as index 0.
    EXPECT_TRUE(empty->texCoordIndices.empty());
    EXPECT_EQ(mesh.normals.size(), 4u) << "the file's normals are used as they are";
}

TEST_F(ObjReaderTest, RelativeIndicesCountBackFromTheLastVertex)
{
    // A negative index is added to the count read so far: with four vertices -4 gives 0 and -1
    // gives 3; with two texture coordinates -2 gives 0.
    ASSERT_TRUE(read("relative.obj", std::string(square) + "vt 0 0\nvt 1 1\nf -4/-2 -3/-1 -2/-1\nf 1 -2 -1\n"));
    const SubMesh* part = mesh.findSubMesh("noMaterialObject");
    EXPECT_EQ(part->indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
    // These three entries come from the first face; the second names no texture coordinates and
    // adds none.
    EXPECT_EQ(part->texCoordIndices, (std::vector<unsigned>{0, 1, 1}));
    EXPECT_EQ(output.out, "[OBJReader] : read file\n");
}

TEST_F(ObjReaderTest, MalformedFacesAreIgnoredWithoutCrashing)
{
    // A face before anything else (its sub-mesh is then replaced by the one
    // the vertices open, like any reopened name), index 0, an index before
    // the first vertex, a bare "f", a one-corner face and an index past the
    // vertices.
    ASSERT_TRUE(
        read("odd.obj", "f 1 2 3\n" + std::string(square) + "f 0 1 2\nf -9 1 2\nf\nf 1\nf 1 2\nf 1 2 3\nf 1 3 9\n"));
    const SubMesh* part = mesh.findSubMesh("noMaterialObject");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->indices, (std::vector<unsigned>{0, 1, 2}));
    // Parse messages come in file order. Index 9 is not refused while parsing; that face is
    // dropped later, against the final vertex count, which is why its message comes last and names
    // the mesh.
    EXPECT_EQ(output.out, "[OBJReader] : read file\n"
                          "Face with vertex index 0 or before the first vertex ignored\n"
                          "Face with vertex index 0 or before the first vertex ignored\n"
                          "Face with 0 corners ignored\n"
                          "Face with 1 corners ignored\n"
                          "Face with 2 corners ignored\n"
                          "test.objreader: sub-mesh noMaterialObject drops 1 faces whose vertex indices are not below "
                          "the vertex count 4\n");
    // The dropped face is missing from the GPU buffer as well as from the index list.
    EXPECT_EQ(part->indexBuffer()->count(), 3);
}

TEST_F(ObjReaderTest, UnreadableNumbersEndTheRead)
{
    EXPECT_FALSE(read("badv.obj", "v 1 2\n"));
    EXPECT_EQ(output.out, "[OBJReader] : read file\n vertex error\n");
    // A read that fails on a number stops before a position buffer is made.
    EXPECT_EQ(mesh.positionBuffer(), nullptr);
    EXPECT_FALSE(read("badvt.obj", "vt x\n"));
    EXPECT_EQ(output.out, "[OBJReader] : read file\nOnly single 2D texture coordinate per vertexallowed!\n");
    EXPECT_FALSE(read("badvn.obj", "vn 1\n"));
    EXPECT_EQ(output.out, "[OBJReader] : read file\nnormal vector error\n");

    // Calls the reader directly, since read() would create the file first. This message goes to
    // the error stream, unlike the parse errors above.
    output = captureOutput([&] { EXPECT_FALSE(reader.read("absent.obj", mesh)); });
    EXPECT_EQ(output.err, "[OBJReader] : cannot not open file absent.obj\n");
}

TEST_F(ObjReaderTest, MaterialStreamCountsItsMaterials)
{
    // The first Kd precedes any newmtl, so it belongs to no material and is not counted. The last
    // one has no readable numbers and leaves its material at the default white.
    std::istringstream stream("Kd 1 0 0\nnewmtl test.obj.a\nKd 1 0 0\nnewmtl test.obj.b\nKd x y z\n");
    EXPECT_EQ(reader.readMaterials(stream), 2);
    EXPECT_EQ(MaterialRegistry::instance().find("test.obj.a")->diffuse(), Vec4f(1, 0, 0, 1));
    EXPECT_EQ(MaterialRegistry::instance().find("test.obj.b")->diffuse(), Vec4f(1, 1, 1, 1));
}
