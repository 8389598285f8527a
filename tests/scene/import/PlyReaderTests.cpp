/*
 * These tests check that a PLY file gives the same result through the project's own reader as
 * through OpenMesh's. Small files are built in memory from a header string and a byte body,
 * written to a temporary directory, and first put to the check that decides whether a file is
 * plain. Plain files are then compared call by call, and every file is also imported once through
 * each reader and the two meshes compared. The reader choice is process-wide state, so the fixture
 * sets it before each import and puts it back afterwards. A second group loads sample files from
 * an installed package, with a GL context made current first.
 */
#include <GL/glew.h>

#include "scene/ReaderComparison.h"
#include "scene/SceneTestSupport.h"

#include "scene/Mesh.h"
#include "scene/OpenMeshImporter.h"
#include "scene/Scene.h"
#include "scene/import/PlyReader.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace Kavren;

namespace {

// The bytes of a binary little-endian PLY body.
class Body {
public:
    Body& f(float value)
    {
        // The bit pattern is copied unchanged, so 1.0f is 0x3f800000 and goes out as the bytes 00
        // 00 80 3f.
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return i(static_cast<std::int32_t>(bits));
    }
    Body& i(std::int32_t value)
    {
        const std::uint32_t bits = static_cast<std::uint32_t>(value);
        // Lowest byte first whatever the host's byte order. The shift is done on the unsigned
        // copy, so a negative corner such as -1 becomes four ff bytes.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((bits >> shift) & 0xffu));
        return *this;
    }
    Body& b(unsigned char value)
    {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    // A face: its corner count as a byte, then the corners.
    Body& face(std::initializer_list<std::int32_t> corners)
    {
        // The count has to fit one byte: 255 corners at most, since 256 would be written as 0 and
        // the corners after it would be read as something else.
        b(static_cast<unsigned char>(corners.size()));
        for (const std::int32_t corner : corners)
            i(corner);
        return *this;
    }

    std::string bytes;
};

// Header fragments that must match what Body writes, in order and width: f() for each coordinate,
// face() for the one-byte count and four-byte corners, three b() calls for a colour.
const char* const xyz = "property float x\nproperty float y\nproperty float z\n";
const char* const indices = "property list uchar int vertex_indices\n";
const char* const rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";

// The counts are taken as given and not checked against any body, which lets a case promise more
// faces than it holds.
std::string header(const std::string& format, int vertices, const std::string& vertexProperties, int faces,
                   const std::string& faceProperties)
{
    return "ply\nformat " + format + " 1.0\nelement vertex " + std::to_string(vertices) + "\n" + vertexProperties +
           "element face " + std::to_string(faces) + "\n" + faceProperties + "end_header\n";
}

// Five corners of a square and a point off it.
Body squareVertices(bool textured)
{
    Body body;
    const float points[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0.25f}};
    for (int v = 0; v < 5; ++v) {
        body.f(points[v][0]).f(points[v][1]).f(points[v][2]);
        if (textured)
            body.f(0.25f * static_cast<float>(v)).f(1.0f - 0.125f * static_cast<float>(v));
    }
    return body;
}

// One file to write and read. The bytes are a std::string built by length, so zero bytes in a
// binary body are kept.
struct PlyCase {
    std::string name;
    std::string bytes;
    // The answer isPlainBinaryPly must give with the default import options. When false, only the
    // finished imports are compared, not the importer calls.
    bool plain;
};

// The order matters to callers that pick a case by index: the textured file must stay second.
std::vector<PlyCase> plyCases()
{
    std::vector<PlyCase> cases;
    {
        // Faces the importer adds, splits, copies and refuses, each with a
        // colour OpenMesh's reader hands over even for a refused face.
        Body body = squareVertices(false);
        body.face({0, 1, 2}).b(255).b(0).b(0);
        // A quad, so one face with one colour has to become two triangles.
        body.face({0, 2, 3, 4}).b(0).b(200).b(3);
        // Corner 99 lies outside the five vertices; the faces after it repeat a corner, use a
        // negative one and have no corners at all. Each still carries its three colour bytes, or
        // every later face would be read from the wrong offset.
        body.face({0, 1, 99}).b(1).b(2).b(3);
        body.face({1, 1, 2}).b(4).b(5).b(6);
        body.face({0, -1, 2}).b(7).b(8).b(9);
        body.face({}).b(10).b(11).b(12);
        body.face({2, 1, 4}).b(13).b(14).b(15);
        // The same corners as the first face with another colour, so the copy can be told from the
        // original.
        body.face({0, 1, 2}).b(16).b(17).b(18);
        cases.push_back(
            {"coloured.ply", header("binary_little_endian", 5, xyz, 8, std::string(indices) + rgb) + body.bytes, true});
    }
    {
        // Texture coordinates; normals and vertex colours the import does
        // not ask for; unsigned indices; comments anywhere.
        Body body;
        for (int v = 0; v < 4; ++v) {
            // Eleven values a vertex, 35 bytes: position, normal, u and v, then three colour
            // bytes. A reader that ignores the normal and colour still has to step over them to
            // reach the next vertex.
            body.f(float(v % 2)).f(float(v / 2)).f(0.5f).f(0).f(0).f(1).f(0.5f * float(v)).f(0.25f).b(9).b(8).b(7);
        }
        body.face({0, 1, 3}).face({0, 3, 2});
        const std::string vertex = std::string("comment made by hand\n") + xyz +
                                   "property float nx\nproperty float ny\nproperty float nz\nproperty float u\n"
                                   "property float v\ncomment anything\n" +
                                   rgb;
        cases.push_back(
            {"textured.ply",
             header("binary_little_endian", 4, vertex, 2, "property list uint8 uint vertex_indices\n") + body.bytes,
             true});
    }
    {
        // Values in another order, in both elements.
        Body body;
        // Written in the header's order v, z, u, y, x. Vertex 2 gives 1, 2, 0, 1, 0, which is the
        // point (0, 1, 2) with u = 0 and v = 1.
        for (int v = 0; v < 3; ++v)
            body.f(0.5f * float(v)).f(float(v)).f(float(v == 1)).f(float(v == 2)).f(0.0f);
        // The header names blue first, so these bytes mean red 10, green 20, blue 30.
        body.face({0, 1, 2}).b(30).b(20).b(10);
        const std::string vertex =
            "property float v\nproperty float z\nproperty float u\nproperty float y\nproperty float x\n";
        cases.push_back(
            {"reordered.ply",
             header("binary_little_endian", 3, vertex, 1,
                    std::string(indices) + "property uchar blue\nproperty uchar green\nproperty uchar red\n") +
                 body.bytes,
             true});
    }
    cases.push_back({"empty.ply", header("binary_little_endian", 0, xyz, 0, indices), true});
    {
        // Shapes left to OpenMesh's reader.
        Body body = squareVertices(false);
        body.face({0, 1, 2}).b(1).b(2).b(3).b(4);
        cases.push_back(
            {"alpha.ply",
             header("binary_little_endian", 5, xyz, 1, std::string(indices) + rgb + "property uchar alpha\n") +
                 body.bytes,
             false});
        Body plain = squareVertices(false);
        plain.face({0, 1, 2});
        // The four zero bytes are the single face's quality value, so the body has the full length
        // its header announces.
        cases.push_back(
            {"unknown.ply",
             header("binary_little_endian", 5, std::string(xyz), 1, std::string(indices) + "property float quality\n") +
                 plain.bytes + std::string(4, '\0'),
             false});
        cases.push_back({"windows.ply",
                         "ply\r\nformat binary_little_endian 1.0\r\nelement vertex 5\r\nproperty float x\r\n"
                         "property float y\r\nproperty float z\r\nelement face 1\r\n"
                         "property list uchar int vertex_indices\r\nend_header\r\n" +
                             plain.bytes,
                         false});
        cases.push_back({"ascii.ply", header("ascii", 3, xyz, 1, indices) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", false});
        // Two faces are announced and one is present, so the data ends early.
        cases.push_back({"short.ply", header("binary_little_endian", 5, xyz, 2, indices) + plain.bytes, false});
        // The first 36 characters of the header are its "ply" and format lines. They are cut off
        // because both are written out by hand here, with the obj_info line after them.
        cases.push_back({"obj_info.ply",
                         "ply\nformat binary_little_endian 1.0\nobj_info made by hand\n" +
                             header("binary_little_endian", 5, xyz, 1, indices).substr(36) + plain.bytes,
                         false});
    }
    return cases;
}

class PlyFileReaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The setting outlives the test, so without this a later test in the same process could
        // run with OpenMesh's reader.
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Ply, OpenMeshImporter::Reader::Own);
    }

    Kavren::Test::ImportedMesh import(const std::string& path, OpenMeshImporter::Reader reader)
    {
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Ply, reader);
        return Kavren::Test::importMesh(path);
    }

    // A plain file read by OpenMesh's reader and by ours gives the same
    // calls; any file imported through either gives the same mesh, to the
    // last bit, and the same messages.
    void expectSameRead(const std::string& path, bool plain)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(isPlainBinaryPly(path, Kavren::Test::importOptions()), plain);
        if (plain) {
            const Kavren::Test::ImporterCalls theirs = Kavren::Test::recordCalls(path, Kavren::Test::readWithOpenMesh);
            const Kavren::Test::ImporterCalls ours = Kavren::Test::recordCalls(path, readPlyFile);
            Kavren::Test::expectSameCalls(ours, theirs);
        }
        const Kavren::Test::ImportedMesh theirMesh = import(path, OpenMeshImporter::Reader::OpenMesh);
        const Kavren::Test::ImportedMesh ourMesh = import(path, OpenMeshImporter::Reader::Own);
        Kavren::Test::expectSameImport(ourMesh, theirMesh);
    }

    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    // googletest builds a new fixture for each test, so each one writes into its own directory.
    Kavren::Test::ScopedWorkingDirectory dir;
};

} // namespace

// Every case, files OpenMesh and assimp wrote and the bundled knot: read by
// OpenMesh's reader and by ours, the calls and the imports are the same.
TEST_F(PlyFileReaderTest, ReadsEveryPlainFileAsOpenMeshsReaderDoes)
{
    for (const PlyCase& c : plyCases()) {
        Kavren::Test::writeFile(file(c.name), c.bytes);
        expectSameRead(file(c.name), c.plain);
    }

    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::sphere(points, faces, 3);
    std::vector<Vec3f> colours;
    // One colour per face, in four combinations that repeat every 15 faces: face 0 is (255, 128,
    // 255), face 1 (0, 128, 64), face 3 (255, 128, 64), face 5 (0, 128, 255).
    for (std::size_t f = 0; f < faces.size(); ++f)
        colours.push_back(Vec3f(f % 3 == 0 ? 255.0f : 0.0f, 128.0f, f % 5 == 0 ? 255.0f : 64.0f));
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("sphere.ply"), points, faces, colours, true));
    expectSameRead(file("sphere.ply"), true);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("sphere-text.ply"), points, faces, colours, false));
    expectSameRead(file("sphere-text.ply"), false);
    // Skipped when the export fails. The expected plainness is the check's own answer, so this
    // case tests only that the two readers agree.
    if (Kavren::Test::assimpExport(file("sphere.ply"), file("assimp-binary.ply"), "plyb"))
        expectSameRead(file("assimp-binary.ply"),
                       isPlainBinaryPly(file("assimp-binary.ply"), Kavren::Test::importOptions()));

    expectSameRead(std::string(KAVREN_SOURCE_DIR) + "/data/meshes/knot.ply", true);
}

// Normals and vertex colours stay OpenMesh's reader's to read, for callers
// that ask for them.
TEST_F(PlyFileReaderTest, FilesWithWhatOnlyOpenMeshReadsAreNotPlainForThoseWhoAskForIt)
{
    const PlyCase textured = plyCases()[1];
    Kavren::Test::writeFile(file(textured.name), textured.bytes);
    for (const OpenMesh::IO::Options::Flag asked :
         {OpenMesh::IO::Options::VertexNormal, OpenMesh::IO::Options::VertexColor}) {
        // Fresh options on each pass, so each flag has to turn the answer to false by itself.
        // Without them the same file counts as plain.
        OpenMesh::IO::Options options = Kavren::Test::importOptions();
        options += asked;
        EXPECT_FALSE(isPlainBinaryPly(file(textured.name), options));
    }
}

namespace {

// Triangles the faces of an ASCII PLY file make as fans, counted from the
// file's own text.
std::size_t asciiPlyTriangles(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<std::string, long>> elements;
    while (std::getline(in, line) && line.rfind("end_header", 0) != 0) {
        std::istringstream words(line);
        std::string keyword, name;
        long count = 0;
        // Property lines drop out because their third word is not a number, and the format line
        // because its keyword differs.
        if (words >> keyword >> name >> count && keyword == "element")
            elements.emplace_back(name, count);
    }
    std::size_t triangles = 0;
    // Elements follow in header order, one line for each item. The count is tested before getline,
    // so the first line of the next element is not swallowed.
    for (const auto& element : elements)
        for (long i = 0; i < element.second && std::getline(in, line); ++i) {
            std::istringstream words(line);
            long corners = 0;
            // The corner count has to be the first value on the line. A face of 5 corners adds 3
            // triangles, and one with fewer than 3 adds none.
            if (element.first == "face" && words >> corners && corners >= 3)
                triangles += static_cast<std::size_t>(corners - 2);
        }
    return triangles;
}

} // namespace

class PlyFromOtherToolsTest : public ::testing::Test {
protected:
    void SetUp() override { Kavren::Test::makeContextCurrent(); }

    static std::string sample(const std::string& name)
    {
        const std::string path = "/usr/share/assimp/models/PLY/" + name;
        // A missing sample fails the test instead of skipping it. It is an EXPECT because
        // googletest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(std::ifstream(path)) << path << " (Debian's assimp-testmodels, scripts/install-deps --test)";
        return path;
    }
};

// Blender 2.47 writes a header line without the "comment" keyword; OpenMesh's
// reader passes over words it does not know, and so does the check before it.
TEST_F(PlyFromOtherToolsTest, BlendersHeaderLineWithoutKeywordIsRead)
{
    const std::string path = sample("Wuson.ply");
    const std::size_t triangles = asciiPlyTriangles(Kavren::Test::readFile(path));
    // Pins the count taken from the text, so the comparison below cannot pass with both sides at
    // zero.
    ASSERT_EQ(triangles, 3732u);
    Mesh mesh("wuson");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load(path); });
    EXPECT_EQ(Kavren::Test::triangleCount(mesh), triangles) << output.out << output.err;
    EXPECT_EQ(output.out.find("no PLY header line"), std::string::npos);
}

// Vertices and no faces: a warning (the log dock shows it as one), and the
// loader says nothing was loaded.
TEST_F(PlyFromOtherToolsTest, FileWithoutFacesSaysSo)
{
    const std::string path = sample("points.ply");
    SceneFileLoader loader;
    const auto output = Kavren::Test::captureOutput([&] { EXPECT_FALSE(loader.loadMesh(path)); });
    EXPECT_NE(output.err.find("Warning: " + path + " has no faces, only 4 vertices: nothing to draw\n"),
              std::string::npos)
        << output.err;
    // The loader keeps a scene even though loadMesh returned false.
    ASSERT_NE(loader.lastScene(), nullptr);
}
