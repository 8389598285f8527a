#include <GL/glew.h>

#include "scene/ReaderComparison.h"
#include "scene/SceneTestSupport.h"

#include "scene/OpenMeshImporter.h"
#include "scene/import/StlReader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace Kavren;

namespace {

struct Facet {
    std::array<float, 3> normal;
    std::array<std::array<float, 3>, 3> corners;
    std::uint16_t attribute = 0;
};

void appendLittleEndian(std::string& bytes, std::uint32_t value, int size = 4)
{
    for (int b = 0; b < size; ++b)
        bytes += static_cast<char>((value >> (8 * b)) & 0xff);
}

void appendFloat(std::string& bytes, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendLittleEndian(bytes, bits);
}

// A binary STL file of the facets, announcing count triangles (their number
// unless given).
std::string binaryStl(const std::vector<Facet>& facets, std::int64_t count = -1,
                      const std::string& header = std::string(80, ' '))
{
    std::string bytes = header;
    bytes.resize(80, ' ');
    appendLittleEndian(bytes, static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(facets.size()) : count));
    for (const Facet& facet : facets) {
        for (float value : facet.normal)
            appendFloat(bytes, value);
        for (const auto& corner : facet.corners)
            for (float value : corner)
                appendFloat(bytes, value);
        appendLittleEndian(bytes, facet.attribute, 2);
    }
    return bytes;
}

std::string withoutLast(std::string bytes, std::size_t n)
{
    bytes.resize(bytes.size() - n);
    return bytes;
}

Facet facet(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c, std::uint16_t attribute = 0)
{
    // A normal of its own for every facet, so that handing over the wrong
    // one shows.
    static float next = 0.0f;
    next += 0.125f;
    return Facet{{next, -next, 1.0f}, {a, b, c}, attribute};
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

const std::vector<Facet> quad = {facet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), facet({0, 0, 0}, {1, 1, 0}, {0, 1, 0})};

// Corners picked from a small lattice (with -0 beside 0): many shared
// corners, repeated and degenerate triangles, edges of more than two faces.
std::vector<Facet> lattice(int triangles)
{
    const float values[] = {-1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    std::uint32_t state = 12345;
    auto pick = [&] {
        state = state * 1664525u + 1013904223u;
        return values[(state >> 16) % 6];
    };
    std::vector<Facet> facets;
    for (int t = 0; t < triangles; ++t)
        facets.push_back(facet({pick(), pick(), pick()}, {pick(), pick(), pick()}, {pick(), pick(), pick()}));
    return facets;
}

// Triangles sharing nothing: a table that has to grow several times.
std::vector<Facet> soup(int triangles)
{
    std::vector<Facet> facets;
    for (int t = 0; t < triangles; ++t) {
        const float x = static_cast<float>(t);
        facets.push_back(facet({x, 0, 0}, {x + 0.25f, 1, 0}, {x + 0.5f, 0, 1}));
    }
    return facets;
}

struct StlCase {
    std::string name;
    std::string bytes;
    // Whether OpenMesh takes the file for binary STL (by its size).
    bool binary;
    // Vertices and faces OpenMesh's reader hands over (-1: not counted).
    int vertices;
    int faces;
};

std::vector<StlCase> stlCases()
{
    const float tiny = std::ldexp(1.0f, -110);
    return {
        {"shared.stl",
         binaryStl({quad[0], quad[1], facet({0, 0, 5}, {1, 0, 5}, {0, 1, 5}), facet({0, 0, 5}, {0, 0, 6}, {1, 0, 5}),
                    facet({0, 0, 5}, {0, 1, 5}, {0, 0, 6}), facet({1, 0, 5}, {0, 0, 6}, {0, 1, 5})}),
         true, 8, 6},
        // The first of the equal corners stays, -0 and all.
        {"zeros.stl",
         binaryStl({facet({-0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}), facet({0, -0.0f, 0}, {0, 1, 0}, {0, 0, 1}),
                    facet({-0.0f, -0.0f, -0.0f}, {1, -0.0f, 0}, {0, 0, 1})}),
         true, 4, 3},
        // NaN compares as equal to everything at its component: which
        // corners meet then hangs on the shape of OpenMesh's tree.
        {"nan.stl",
         binaryStl({facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), facet({2, 2, 2}, {3, 2, 2}, {2, 3, nan}),
                    facet({2, 3, nan}, {4, 4, 4}, {2, 3, 5}), facet({nan, 1, 1}, {9, 9, 9}, {8, 8, 8}),
                    facet({5, nan, 5}, {6, 6, 6}, {7, 7, 7})}),
         true, -1, -1},
        // Within FLT_MIN of each other corners meet: subnormal, tiny and
        // zero coordinates.
        {"subnormal.stl",
         binaryStl({facet({1e-40f, 0, 0}, {1, 0, 0}, {0, 1, 0}), facet({0, 0, 0}, {0, 1, 0}, {0, 0, 1}),
                    facet({-1e-40f, 0, 0}, {1, 1, 0}, {1, 0, 0})}),
         true, 5, 3},
        {"tiny.stl",
         binaryStl({facet({tiny, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                    facet({std::nextafter(tiny, 1.0f), 0, 0}, {FLT_MIN, 1, 0}, {0, 0, 1})}),
         true, 4, 2},
        // An infinite component ends the comparison: what follows it is
        // not looked at.
        {"infinite.stl",
         binaryStl({facet({inf, 1, 0}, {0, 0, 0}, {0, 1, 0}), facet({inf, 2, 0}, {1, 0, 0}, {0, 0, 0}),
                    facet({-inf, 0, 0}, {-inf, 5, 5}, {0, 0, 1})}),
         true, 6, 2},
        // The same triangle again and turned over; and coordinates whose
        // differences overflow.
        {"duplicates.stl",
         binaryStl({quad[0], quad[0], facet({0, 0, 0}, {1, 1, 0}, {1, 0, 0}),
                    facet({3e38f, 0, 0}, {-3e38f, 0, 0}, {0, 3e38f, 0})}),
         true, 6, 4},
        {"degenerate.stl",
         binaryStl({facet({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), facet({0, 0, 0}, {1, 0, 0}, {-0.0f, 0, 0}),
                    facet({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), facet({5, 5, 5}, {5, 5, 5}, {5, 5, 5})}),
         true, 4, 1},
        // The attribute as some programs fill it: a colour, which
        // OpenMesh's reader passes over.
        {"colour.stl",
         binaryStl({facet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 0x8000 | 0x7c00),
                    facet({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, 0x8000 | 0x001f)}),
         true, 4, 2},
        {"solid.stl", binaryStl(quad, -1, "solid but binary"), true, 4, 2},
        {"empty.stl", binaryStl({}), true, 0, 0},
        {"soup.stl", binaryStl(soup(1500)), true, 4500, 1500},
        {"lattice.stl", binaryStl(lattice(3000)), true, -1, -1},
        {"sound.stlb", binaryStl(quad), true, 4, 2},
        // Sizes that do not match the count: OpenMesh reads these as text
        // (and finds nothing in them), and so do we.
        {"truncated.stl", withoutLast(binaryStl(quad), 10), false, 0, 0},
        {"attributeless.stl", withoutLast(binaryStl(quad), 2), false, 0, 0},
        {"count.stl", binaryStl(quad, 1000), false, 0, 0},
        {"fewer.stl", binaryStl(quad, 1), false, 0, 0},
        {"negative.stl", binaryStl(quad, 0xffffffffu), false, 0, 0},
        {"short.stl", std::string(40, 'x'), false, 0, 0},
    };
}

int countLines(const std::string& log, const std::string& start)
{
    int count = 0;
    for (std::size_t at = 0; at < log.size();) {
        if (log.compare(at, start.size(), start) == 0)
            ++count;
        const std::size_t end = log.find('\n', at);
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return count;
}

bool isStlb(const std::string& path) { return path.size() > 5 && path.compare(path.size() - 5, 5, ".stlb") == 0; }

// Ours as the workbench's import picks it: binary STL by our reader, the
// rest by OpenMesh's.
bool readAsTheImportDoes(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options)
{
    if (isStlb(path) || isBinaryStl(path))
        return readStlFile(path, importer, options);
    return Kavren::Test::readWithOpenMesh(path, importer, options);
}

class StlFileReaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Stl, OpenMeshImporter::Reader::Own);
    }

    Kavren::Test::ImportedMesh import(const std::string& path, OpenMeshImporter::Reader reader)
    {
        OpenMeshImporter::setReader(OpenMeshImporter::Format::Stl, reader);
        return Kavren::Test::importMesh(path);
    }

    // Both readers make the same calls, with the options the import asks
    // for and with face normals besides, and the imports are the same.
    // OpenMesh's calls come back for the caller to look at.
    Kavren::Test::ImporterCalls expectSameRead(const std::string& path, bool binary)
    {
        SCOPED_TRACE(path);
        if (!isStlb(path)) {
            EXPECT_EQ(isBinaryStl(path), binary);
        }
        OpenMesh::IO::Options withNormals = Kavren::Test::importOptions();
        withNormals += OpenMesh::IO::Options::FaceNormal;
        Kavren::Test::ImporterCalls theirs;
        for (const OpenMesh::IO::Options& options : {Kavren::Test::importOptions(), withNormals}) {
            theirs = Kavren::Test::recordCalls(path, Kavren::Test::readWithOpenMesh, options);
            const Kavren::Test::ImporterCalls ours = Kavren::Test::recordCalls(path, readAsTheImportDoes, options);
            Kavren::Test::expectSameCalls(ours, theirs);
        }
        const Kavren::Test::ImportedMesh theirMesh = import(path, OpenMeshImporter::Reader::OpenMesh);
        const Kavren::Test::ImportedMesh ourMesh = import(path, OpenMeshImporter::Reader::Own);
        Kavren::Test::expectSameImport(ourMesh, theirMesh);
        return theirs;
    }

    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    Kavren::Test::ScopedWorkingDirectory dir;
};

} // namespace

// Every case, files OpenMesh and assimp wrote and the bundled sponge: read
// by OpenMesh's reader and by ours, the calls and the imports are the same.
TEST_F(StlFileReaderTest, ReadsEveryFileAsOpenMeshsReaderDoes)
{
    for (const StlCase& c : stlCases()) {
        Kavren::Test::writeFile(file(c.name), c.bytes);
        const Kavren::Test::ImporterCalls theirs = expectSameRead(file(c.name), c.binary);
        // The cases hold what they are meant to: OpenMesh's reader merges
        // and leaves out what the case says.
        if (c.vertices >= 0) {
            EXPECT_EQ(countLines(theirs.log, "add_vertex"), c.vertices) << c.name;
        }
        if (c.faces >= 0) {
            EXPECT_EQ(countLines(theirs.log, "add_face"), c.faces) << c.name;
            EXPECT_EQ(countLines(theirs.log, "face normal"), c.faces) << c.name;
        }
    }

    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    Kavren::Test::sphere(points, faces, 4);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("sphere.stl"), points, faces, {}, true));
    expectSameRead(file("sphere.stl"), true);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("text.stl"), points, faces, {}, false));
    expectSameRead(file("text.stl"), false);
    Kavren::Test::cube(points, faces);
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("cube.stl"), points, faces, {}, true));
    expectSameRead(file("cube.stl"), true);
    if (Kavren::Test::assimpExport(file("sphere.stl"), file("assimp-binary.stl"), "stlb"))
        expectSameRead(file("assimp-binary.stl"), true);
    if (Kavren::Test::assimpExport(file("sphere.stl"), file("assimp-text.stl"), "stl"))
        expectSameRead(file("assimp-text.stl"), false);

    expectSameRead(std::string(KAVREN_SOURCE_DIR) + "/data/meshes/sponge.stl", true);
}

// Where OpenMesh's reader would read past the file (a ".stlb" that ends
// before its announced triangles), ours reads the whole triangles there are
// and says so; the calls are OpenMesh's for a file of just those.
TEST_F(StlFileReaderTest, ReadsTheTrianglesAShortFileHolds)
{
    const std::vector<Facet> triangles = {quad[0], quad[1], facet({0, 0, 0}, {0, 1, 0}, {0, 0, 1})};
    const struct {
        const char* name;
        std::string bytes;
        std::size_t kept;
        std::string message;
    } cases[] = {
        // The last attribute is all that is missing: every triangle is whole.
        {"attributeless.stlb", withoutLast(binaryStl(triangles), 2), 3, ""},
        {"cut.stlb", withoutLast(binaryStl(triangles), 3), 2, "3 triangles announced, 2 found"},
        {"count.stlb", binaryStl(triangles, 0xffffffffu), 3, "4294967295 triangles announced, 3 found"},
        {"headless.stlb", binaryStl({}, 1), 0, "1 triangles announced, 0 found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        Kavren::Test::writeFile(path, c.bytes);
        const std::string whole = file(std::string("whole-") + c.name);
        Kavren::Test::writeFile(whole, binaryStl(std::vector<Facet>(triangles.begin(), triangles.begin() + c.kept)));

        const Kavren::Test::ImporterCalls theirs = Kavren::Test::recordCalls(whole, Kavren::Test::readWithOpenMesh);
        const Kavren::Test::ImporterCalls ours = Kavren::Test::recordCalls(path, readStlFile);
        EXPECT_TRUE(ours.ok);
        EXPECT_EQ(ours.log, theirs.log);
        EXPECT_EQ(ours.options, theirs.options);
        EXPECT_EQ(ours.err, c.message.empty() ? std::string() : path + ": " + c.message + "\n");

        const Kavren::Test::ImportedMesh mesh = import(path, OpenMeshImporter::Reader::Own);
        std::size_t indices = 0;
        for (const auto& group : mesh.groups)
            indices += group.indices.size();
        EXPECT_EQ(indices, 3 * c.kept);
    }

    // Not even the count: nothing to read.
    Kavren::Test::writeFile(file("short.stlb"), std::string(40, ' '));
    const Kavren::Test::ImporterCalls none = Kavren::Test::recordCalls(file("short.stlb"), readStlFile);
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.log.empty());
    EXPECT_EQ(none.err, file("short.stlb") + ": too short for a binary STL file\n");
    const Kavren::Test::ImportedMesh refused = import(file("short.stlb"), OpenMeshImporter::Reader::Own);
    EXPECT_TRUE(refused.positions.empty());
    EXPECT_EQ(refused.out, "Couldn't load mesh: " + file("short.stlb") + "\n");
}
