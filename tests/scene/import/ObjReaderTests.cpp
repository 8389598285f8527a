#include <GL/glew.h>

#include "scene/ReaderComparison.h"
#include "scene/SceneTestSupport.h"

#include "gpu/ImageFiles.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/ObjReader.h"
#include "scene/import/ReaderChoice.h"
#include "scene/OpenMeshImporter.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QImage>
#include <gtest/gtest.h>
#include <dirent.h>

#include <cmath>
#include <cstring>
#include <sstream>

using namespace Kavren;

namespace {

class ObjFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::writeFile(dir.path() + "/reset/empty.mtl", "");
        Kavren::Test::writeFile(dir.path() + "/reset/reset.obj",
                                "mtllib empty.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }

    // OpenMesh's reader keeps the materials of the file it read last; an
    // empty material file of its own clears them.
    void resetOpenMeshMaterials()
    {
        Kavren::Test::recordCalls(dir.path() + "/reset/reset.obj", Kavren::Test::readWithOpenMesh);
    }
    void TearDown() override
    {
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Obj, OpenMeshImporter::Reader::Own);
    }

    Kavren::Test::ImportedMesh import(const std::string& path, OpenMeshImporter::Reader reader)
    {
        if (reader == OpenMeshImporter::Reader::OpenMesh)
            resetOpenMeshMaterials();
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Obj, reader);
        return Kavren::Test::importMesh(path);
    }

    // The file read by OpenMesh's reader and by ours gives the same mesh,
    // to the last bit, and the same messages; so does ours reading the file
    // in blocks of a few lines each (big files are read that way by several
    // threads), or of single lines.
    void expectSameImport(const std::string& path, bool openMeshCanReadIt = true)
    {
        SCOPED_TRACE(path);
        const Kavren::Test::ImporterCalls ours =
            Kavren::Test::recordCalls(path, [](const std::string& p, auto& importer, auto& options) {
                return readObjFile(p, importer, options);
            });
        for (const std::size_t blockBytes : {std::size_t(1), std::size_t(40)}) {
            SCOPED_TRACE(blockBytes);
            const Kavren::Test::ImporterCalls inBlocks =
                Kavren::Test::recordCalls(path, [blockBytes](const std::string& p, auto& importer, auto& options) {
                    return readObjFile(p, importer, options, blockBytes);
                });
            Kavren::Test::expectSameCalls(inBlocks, ours);
        }
        if (openMeshCanReadIt) {
            resetOpenMeshMaterials();
            const Kavren::Test::ImporterCalls theirs = Kavren::Test::recordCalls(path, Kavren::Test::readWithOpenMesh);
            Kavren::Test::expectSameCalls(ours, theirs);
        }
        const Kavren::Test::ImportedMesh theirMesh = import(path, OpenMeshImporter::Reader::OpenMesh);
        const Kavren::Test::ImportedMesh ourMesh = import(path, OpenMeshImporter::Reader::Own);
        Kavren::Test::expectSameImport(ourMesh, theirMesh);
    }

    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    Kavren::Test::ScopedWorkingDirectory dir;
};

struct ObjCase {
    const char* name;
    const char* obj;
    const char* mtl; // written as <name>.mtl when set
    bool openMeshCanReadIt = true;
};

// Files that walk every corner of the format as OpenMesh's reader reads it:
// its quirks are what today's meshes were read with, so they are kept.
const ObjCase objCases[] = {
    {"triangles", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", nullptr},
    {"textured",
     "# a comment\nmtllib textured.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nv 3 0.5 0.2\n"
     "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nusemtl red\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl tiles\n"
     "f 2/2/1 5/1/1 6/4/1 3/3/1\nusemtl nothing\nf -5/-4 -3/-2 -1/-1\nusemtl\nf 2//1 5//1 7//1\n",
     "newmtl red\nKd 1 0 0\nnewmtl tiles\nKd 0.5 0.5 0.5\nmap_Kd tiles.png\nnewmtl blank\nKs 1 1 1\n"},
    {"crlf",
     "mtllib crlf.mtl\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\n\tv 0 1 0 \r\nvt 0 0\r\nvt 1 0\r\nvt 1 1\r\n"
     "usemtl a\r\nf 1/1 2/2 3/3\r\nusemtl b\r\nf 1/1 3/3 4/1\r\n",
     // A blank line after map_Kd repeats it (with a new texture number), as
     // OpenMesh's reader does on files with Windows line ends.
     "newmtl a\r\nKd 0 1 0\r\nmap_Kd  tiles.png \r\n\r\nnewmtl b\r\nKd 0.2 0.4 0.6\r\n\r\n  \r\nmap_Kd\r\n"},
    {"numbers",
     "v 1e 2 3\nv +1 -.5 5.\nv 1e39 0 0\nv 1e-50 0 1\nv 0x10 0 0\nv 1.5abc 2 3\nv 1 2 3 0.5 0.5 0.5\n"
     "v 00012.5e-1 1E1 -0\nv 2 2 2\nv -1 0.25 0.125\nv 3\t4\v5\nvt 1 2 3\nvt 0.5 0.5\n"
     "f 1 2 3\nf 1 1 2 3\nf 1 2\nf 0 1 2\nf 1 2 99\nf 1 2 3 # c\nf 1/x 2 3\nf 1.5 2 3\nf +1 2 4\n"
     "f 99999999999 1 2\nf -1 -2 -3\nf 4/1 5/2 6/3/1/9\nf 4/9 5/1 6/2\nf\nf 4 6 7\n",
     nullptr},
    {"materials",
     "mtllib missing.mtl\nmtllib materials.mtl\nmtllib\nmtllib materials.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
     "usemtl undefined\nf 1 2 3\nusemtl over\nf 1 3 4\nusemtl huge\nf 1 2 4\nusemtl \nf 2 3 4\nusemtl nameless\nf 1 2 "
     "4\n",
     "newmtl\nKd 1 1 0\nnewmtl over\nKd 2 -1 0.5\nTr 0.5\nnewmtl huge\nKd 1e30 -1e30 -0.004\nnewmtl nameless\nd "
     "0.3\nnewmtl textured\nmap_Kd a b.png\n"
     "Kd 1 0.5\nKa 1 1 1\nmap_Kd\n"},
    {"polygons",
     "v 0 0 0\nv 1 0 0\nv 2 0.5 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
     "f 1 2 3 4 5\nf 1 2 6\nf 1 2 7\nf 1 2 8\nf 6 7 8 6 7\nf 3 3 3 4\n",
     nullptr},
    {"points", "v 0 0 0\nv 1 0 0\nvn 0 0 1\nvn 0 1 0\nvt 0.5 0.5\n", nullptr},
    {"empty", "", nullptr},
    {"comments", "# nothing\n\n   \n#f 1 2 3\n", nullptr},
    {"bad-texcoord", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5\nf 1 2 3\n", nullptr},
    // OpenMesh's reader asserts at the corner without its vertex; the
    // importer refuses such files before it would read them.
    {"cornerless", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 1 1\nf 1 2 3\nf /1 2 3\n", nullptr, false},
};

} // namespace

// Every case, the mesh files of the bundled data, the fuzzing findings and
// meshes other programs wrote: read by OpenMesh's reader and by ours, the
// imports are the same.
TEST_F(ObjFileReaderTest, ReadsEveryFileAsOpenMeshsReaderDoes)
{
    QImage tiles(4, 4, QImage::Format_RGB32);
    tiles.fill(Qt::darkCyan);
    ASSERT_TRUE(tiles.save(QString::fromStdString(file("tiles.png"))));
    ASSERT_TRUE(tiles.save(QString::fromStdString(file("a b.png"))));
    for (const ObjCase& c : objCases) {
        Kavren::Test::writeFile(file(std::string(c.name) + ".obj"), c.obj);
        if (c.mtl)
            Kavren::Test::writeFile(file(std::string(c.name) + ".mtl"), c.mtl);
        expectSameImport(file(std::string(c.name) + ".obj"), c.openMeshCanReadIt);
    }

    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::sphere(points, faces, 3);
    std::vector<Vec3f> colours;
    for (std::size_t f = 0; f < faces.size(); ++f)
        colours.push_back(Vec3f(f % 3 == 0 ? 1.0f : 0.0f, 0.5f, f % 5 == 0 ? 1.0f : 0.25f));
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("sphere.obj"), points, faces, colours));
    expectSameImport(file("sphere.obj"));
    if (Kavren::Test::assimpExport(file("sphere.obj"), file("assimp-sphere.obj")))
        expectSameImport(file("assimp-sphere.obj"));

    expectSameImport(std::string(KAVREN_SOURCE_DIR) + "/data/meshes/courtyard.obj");
    const std::string findings = std::string(KAVREN_TEST_DATA_DIR) + "/fuzz-findings/mesh_import/";
    if (DIR* folder = opendir(findings.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".obj") == 0)
                expectSameImport(findings + name, name.find("corner-without-vertex") == std::string::npos);
        }
        closedir(folder);
    }
}

// The two mends of our reader: materials start empty for every file, and a
// corner without its vertex refuses the file instead of ending the program.
TEST_F(ObjFileReaderTest, StartsEveryFileWithoutMaterialsAndRefusesCornersWithoutVertices)
{
    Kavren::Test::writeFile(file("first.mtl"), "newmtl shiny\nKd 1 0 0\n");
    Kavren::Test::writeFile(file("first.obj"), "mtllib first.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n");
    Kavren::Test::writeFile(file("second.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n");
    import(file("first.obj"), OpenMeshImporter::Reader::Own);
    const Kavren::Test::ImportedMesh second = import(file("second.obj"), OpenMeshImporter::Reader::Own);
    EXPECT_NE(second.err.find("Warning! Material 'shiny' not defined in material file."), std::string::npos);
    ASSERT_EQ(second.groups.size(), 1u);
    EXPECT_EQ(second.groups[0].diffuse, Vec4f(1.0f, 1.0f, 1.0f, 1.0f));

    Kavren::Test::writeFile(file("cornerless.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 3\nf 1\t/2 3\n");
    const Kavren::Test::ImportedMesh refused = import(file("cornerless.obj"), OpenMeshImporter::Reader::Own);
    EXPECT_TRUE(refused.positions.empty());
    EXPECT_EQ(refused.out, file("cornerless.obj") +
                               ": line 6 has a face corner without its vertex\nCouldn't load mesh: " +
                               file("cornerless.obj") + "\n");
    EXPECT_TRUE(refused.groups.empty());
}

// An OBJ material with a "map_d" mask, or a "d" below one half, is
// alpha-tested; whichever reader reads the file. A grey mask image's grey
// level is its alpha.
TEST_F(ObjFileReaderTest, MaterialsWithMapDOrLowDissolveAreAlphaTested)
{
    Kavren::Test::makeContextCurrent();
    QImage colour(2, 2, QImage::Format_RGB32);
    colour.fill(qRgb(0, 200, 0));
    ASSERT_TRUE(colour.save(QString::fromStdString(file("leaf.png"))));
    QImage mask(2, 1, QImage::Format_Grayscale8);
    mask.setPixel(0, 0, qRgb(0, 0, 0));
    mask.setPixel(1, 0, qRgb(255, 255, 255));
    ASSERT_TRUE(mask.save(QString::fromStdString(file("leaf_mask.png"))));
    ASSERT_TRUE(colour.save(QString::fromStdString(file("glass.png"))));
    ASSERT_TRUE(colour.save(QString::fromStdString(file("stone.png"))));
    Kavren::Test::writeFile(file("masks.mtl"), "newmtl leaf\nKd 1 1 1\nmap_Kd leaf.png\nmap_d -bm 1 leaf_mask.png\n"
                                               "newmtl glass\nKd 1 1 1\nd 0.3\nmap_Kd glass.png\n"
                                               "newmtl stone\nKd 1 1 1\nd 1\nmap_Kd stone.png\n");
    std::string obj = "mtllib masks.mtl\nvt 0 0\nvt 1 0\nvt 0 1\n";
    for (int q = 0; q < 3; ++q)
        obj +=
            "v " + std::to_string(q) + " 0 0\nv " + std::to_string(q + 1) + " 0 0\nv " + std::to_string(q) + " 1 0\n";
    obj += "usemtl leaf\nf 1/1 2/2 3/3\nusemtl glass\nf 4/1 5/2 6/3\nusemtl stone\nf 7/1 8/2 9/3\n";
    Kavren::Test::writeFile(file("masks.obj"), obj);
    for (const auto reader : {OpenMeshImporter::Reader::Own, OpenMeshImporter::Reader::OpenMesh}) {
        SCOPED_TRACE(reader == OpenMeshImporter::Reader::Own ? "ours" : "OpenMesh's");
        if (reader == OpenMeshImporter::Reader::OpenMesh)
            resetOpenMeshMaterials();
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Obj, reader);
        Mesh mesh("masks");
        const auto output = Kavren::Test::captureOutput([&] { mesh.load(file("masks.obj")); });
        ASSERT_EQ(mesh.getSubMeshes().size(), 3u) << output.out << output.err;
        std::map<std::string, const Material*> byTexture;
        for (const auto& entry : mesh.getSubMeshes()) {
            const Material* material = Kavren::Test::materialOf(*entry.second);
            ASSERT_NE(material, nullptr);
            byTexture[fileNameOf(material->getTexture("diffuseTexture"))] = material;
        }
        auto find = [&](const std::string& prefix) -> const Material* {
            for (const auto& entry : byTexture)
                if (entry.first.find(prefix) != std::string::npos)
                    return entry.second;
            return nullptr;
        };
        const Material* leaf = find("leaf.png");
        const Material* glass = find("glass.png");
        const Material* stone = find("stone.png");
        ASSERT_TRUE(leaf && glass && stone);
        EXPECT_TRUE(leaf->isMasked());
        EXPECT_EQ(leaf->getAlphaScale(), 1.0f);
        EXPECT_EQ(leaf->getAlphaCutoff(), 0.5f);
        TexelImage leafMask;
        std::string error;
        ASSERT_TRUE(readTexture2D(leaf->getTexture("maskTexture"), leafMask, error)) << error;
        ASSERT_EQ(leafMask.width, 2);
        EXPECT_EQ(leafMask.rgba[3], 0.0f);
        EXPECT_EQ(leafMask.rgba[7], 1.0f);
        EXPECT_TRUE(glass->isMasked());
        EXPECT_NEAR(glass->getAlphaScale(), 0.3f, 1e-6f);
        EXPECT_EQ(glass->getTexture("maskTexture"), glass->getTexture("diffuseTexture"));
        EXPECT_FALSE(stone->isMasked());
    }
}

namespace {

// A hexagon of uneven radius and two low apexes over and under it, their
// faces in a shuffled order: every vertex has a closed fan, the apexes'
// six faces nearly level, so their normals' sums depend on the order of
// their terms. Without `bottom` and with one face fewer, the top's fan is
// open.
std::string lowDoublePyramid(bool bottom)
{
    std::ostringstream obj;
    for (int i = 0; i < 6; ++i) {
        const double angle = i * 3.14159265358979 / 3 + 0.1 * (i % 2);
        const double radius = 1.0 + 0.13 * (i % 3);
        obj << "v " << radius * std::cos(angle) << ' ' << radius * std::sin(angle) << ' ' << 0.01 * i << '\n';
    }
    obj << "v 0.1 0.05 0.3\nv -0.05 0.1 -0.25\n";
    for (const int i : {3, 0, 5, 1, 4, 2}) {
        if (bottom || i != 4)
            obj << "f 7 " << i + 1 << ' ' << (i + 1) % 6 + 1 << '\n';
        if (bottom)
            obj << "f 8 " << (i + 1) % 6 + 1 << ' ' << i + 1 << '\n';
    }
    return obj.str();
}

// A fan of `faces` faces around one vertex, open at one side.
std::string fanOf(int faces)
{
    std::ostringstream obj;
    obj << "v 0 0 0.05\n";
    for (int i = 0; i <= faces; ++i) {
        const double angle = 6.0 * i / faces;
        obj << "v " << std::cos(angle) << ' ' << std::sin(angle) << " 0\n";
    }
    for (int i = 0; i < faces; ++i)
        obj << "f 1 " << i + 2 << ' ' << i + 3 << '\n';
    return obj.str();
}

// The same vertices and faces as an ASCII PLY file (OpenMesh's PLY reader
// reads those into the importer it is given).
std::string asciiPly(const std::string& obj)
{
    std::istringstream lines(obj);
    std::string line;
    std::vector<std::string> vertices;
    std::vector<std::vector<int>> faces;
    while (std::getline(lines, line)) {
        std::istringstream words(line.substr(2));
        if (line.compare(0, 2, "v ") == 0) {
            vertices.push_back(line.substr(2));
        } else if (line.compare(0, 2, "f ") == 0) {
            faces.emplace_back();
            for (int corner; words >> corner;)
                faces.back().push_back(corner - 1);
        }
    }
    std::ostringstream ply;
    ply << "ply\nformat ascii 1.0\nelement vertex " << vertices.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces.size()
        << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const std::string& vertex : vertices)
        ply << vertex << '\n';
    for (const std::vector<int>& face : faces) {
        ply << face.size();
        for (const int corner : face)
            ply << ' ' << corner;
        ply << '\n';
    }
    return ply.str();
}

} // namespace

// Files the halfedge mesh would take whole come to the conversion as indexed
// triangles, the others through the halfedge mesh; either way the import is
// the one OpenMesh's reader gives, normals to the last bit (they add up the
// faces around a corner in the order OpenMesh's circulator visits them).
TEST_F(ObjFileReaderTest, ReadsManifoldFilesWithoutTheHalfedgeMesh)
{
    const struct {
        const char* name;
        std::string obj;
        bool indexed;
    } cases[] = {
        {"closed", lowDoublePyramid(true), true},
        {"open", lowDoublePyramid(false), true},
        {"polygons", "v 0 0 0\nv 1 0 0\nv 2 0 0.1\nv 0 1 0\nv 1 1 0.2\nv 2 1 0\nf 1 2 5 4\nf 2 3 6 5\n", true},
        {"dropped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\nf 1 1 2\n", true},
        {"valence", fanOf(static_cast<int>(Import::largestValence)), true},
        {"crowded", fanOf(static_cast<int>(Import::largestValence) + 1), false},
        // Three faces at one edge, two faces on one side of an edge, two
        // fans at one vertex.
        {"fin", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n", false},
        {"flipped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0.1\nf 1 2 3\nf 1 2 4\n", false},
        {"bowtie", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv -1 0 0\nv -1 -1 0\nf 1 2 3\nf 1 4 5\n", false},
        // Read twice: the second read's materials are the file's, not
        // added to the first's.
        {"materials",
         "mtllib materials.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nusemtl red\nf 1 2 3\n"
         "usemtl green\nf 2 1 4\nusemtl red\nf 1 2 5\n",
         false},
    };
    Kavren::Test::writeFile(file("materials.mtl"), "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(std::string(c.name) + ".obj");
        Kavren::Test::writeFile(path, c.obj);
        const std::unique_ptr<Import::IntermediateMesh> mesh = Import::makeIntermediateMesh();
        const Import::ReadExtras into{mesh->coloured, nullptr, 1 << 20, nullptr, -1};
        ASSERT_TRUE(Import::readMeshFile(*mesh, into, path).ok);
        EXPECT_EQ(mesh->isIndexed, c.indexed);
        EXPECT_EQ(mesh->n_faces() == 0, c.indexed);
        OpenMesh::MPropHandleT<Import::MaterialRuns> runs;
        if (mesh->get_property_handle(runs, Import::materialRunsProperty)) {
            EXPECT_EQ(mesh->property(runs), (Import::MaterialRuns{{0, "red"}, {1, "green"}, {2, "red"}}));
        }
        expectSameImport(path);

        // The same shape through OpenMesh's ASCII PLY reader, which reads
        // into indexed triangles too.
        const std::string plyPath = file(std::string(c.name) + ".ply");
        Kavren::Test::writeFile(plyPath, asciiPly(c.obj));
        const std::unique_ptr<Import::IntermediateMesh> plyMesh = Import::makeIntermediateMesh();
        const Import::ReadExtras plyInto{plyMesh->coloured, nullptr, 1 << 20, nullptr, -1};
        ASSERT_TRUE(Import::readMeshFile(*plyMesh, plyInto, plyPath).ok);
        EXPECT_EQ(plyMesh->isIndexed, c.indexed);
        const Kavren::Test::ImportedMesh fromPly = Kavren::Test::importMesh(plyPath);
        const Kavren::Test::ImportedMesh fromObj = import(path, OpenMeshImporter::Reader::OpenMesh);
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Obj, OpenMeshImporter::Reader::Own);
        ASSERT_EQ(fromPly.positions.size(), fromObj.positions.size());
        EXPECT_EQ(
            std::memcmp(fromPly.positions.data(), fromObj.positions.data(), fromPly.positions.size() * sizeof(Vec3f)),
            0);
        EXPECT_EQ(std::memcmp(fromPly.normals.data(), fromObj.normals.data(), fromPly.normals.size() * sizeof(Vec3f)),
                  0);
    }
}
