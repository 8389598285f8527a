/*
 * Feeds damaged, oversized and misplaced files to Mesh::load, SubMeshObjReader::read and
 * SceneFileLoader::loadScene, and checks result, messages and memory growth. The first four tests
 * walk tables of cases: the fixture puts a case into a scratch folder, samples the peak virtual
 * size, loads the case with its output captured, then compares. The mesh tests share
 * loadThroughMesh for this, while the OBJ and scene tests run their own loops because they also
 * check counts, materials or registries. The last test replays stored inputs, draws what they
 * yield and checks memory alone. Material and scene registries are reached through instance(), so
 * what one case registers can still be there for the next.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/SubMeshObjReader.h"
#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

// Files that come from other tools and other people: counts far beyond the
// file, numbers that are not finite, nesting that would exhaust the stack,
// folders, pipes and dangling links where files are expected, and lists that
// name themselves. Each must end with a clear message, bounded memory, what
// was loaded before kept, and the next file loading as usual.

namespace {

// No hostile file may raise the peak virtual size by more than this: well
// above what the readers need for these small files, far below what their
// headers claim.
const long memoryAllowanceKilobytes = 256 * 1024;

// What a case puts where a file is expected.
enum class Kind { File, Folder, Pipe, DanglingLink };

// One row of a case table. The position of a message matters: the fourth value is looked for on
// standard output and the fifth on standard error, and a message on the wrong stream fails the
// case.
struct HostileFile {
    // A bare file name. place() creates it under the fixture's folder and the loaders receive it
    // unchanged, so it has to resolve against the working directory. Its extension also belongs to
    // the case.
    const char* name;
    Kind kind;
    // Written for Kind::File only; place() ignores it for the other kinds.
    std::string content;
    // Expected on standard output / standard error (substrings, may be empty).
    std::string out;
    // An empty expectation is found at position 0 of whatever was printed, so it passes without
    // claiming that the stream was silent.
    std::string err;
};

// Builds a string byte by byte, so zero bytes and values above 127 can be part of it, which a
// plain C string literal would cut short or make awkward.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

// Puts the lowest byte first: 0x7fffffff becomes ff ff ff 7f, whatever the byte order of the
// machine running the test.
std::string littleEndian32(std::uint32_t v)
{
    // The int casts are needed because braces refuse an unsigned value where an int is expected.
    // The last shift leaves eight bits of the 32, so it takes no mask.
    return bytes({int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff), int(v >> 24)});
}

// The smallest good mesh, one triangle two units wide. It serves as the file that must load after
// each hostile one and as the intact mesh inside the scene cases.
const char* triangleOff = "OFF\n3 1 0\n0 0 0\n2 0 0\n0 1 0\n3 0 1 2\n";

// GoogleTest builds a new fixture for each test, so each test gets its own folder. Cases within
// one test share it, and files of earlier cases are still there when later ones load.
class HostileSceneInputTest : public ::testing::Test {
protected:
    // Runs before each test body, so a context is current by the time meshes are loaded, drawn or
    // finished with glFinish.
    void SetUp() override { Kavren::Test::makeContextCurrent(); }

    // A failed ASSERT returns from this helper only, which is why it returns void; the caller
    // carries on with the failure recorded. Pipes and links need a name not yet used in the test,
    // since mkfifo and symlink fail on an existing one.
    void place(const HostileFile& file)
    {
        const std::string path = dir.path() + "/" + file.name;
        switch (file.kind) {
        case Kind::File:
            dir.write(file.name, file.content);
            break;
        case Kind::Folder:
            // The folder comes into being as the parent of a file written inside it, so it is also
            // not empty.
            dir.write(std::string(file.name) + "/inside.txt", "a folder, not a file");
            break;
        case Kind::Pipe:
            // Nobody ever writes to this pipe. A plain blocking open for reading would wait for a
            // writer without end, so a loader has to turn the pipe down before opening it that
            // way, or the test hangs.
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case Kind::DanglingLink:
            // The link itself exists but its target does not: listing the folder shows the name,
            // opening it fails.
            ASSERT_EQ(::symlink("no-such-target", path.c_str()), 0);
            break;
        }
    }

    // Every face the mesh draws has finite corners inside the unit box.
    static void expectDrawnCornersFinite(const Mesh& mesh)
    {
        // Walks the indices rather than the positions: a vertex that is not finite may stay in the
        // mesh as long as no face uses it. A mesh without faces, as after a refused file, passes
        // with nothing to check.
        for (const auto& entry : mesh.subMeshes())
            for (unsigned index : entry.second->indices) {
                // Has to come before the lookup below, and as an ASSERT it leaves the function, so
                // a bad index is reported instead of being used to read past the positions.
                ASSERT_LT(index, mesh.positions.size());
                const Vec3f& p = mesh.positions[index];
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_TRUE(std::isfinite(p[axis]));
                    // The box is centred on the origin, so its sides lie at -0.5 and 0.5. Input
                    // coordinates such as the 2 in triangleOff must therefore have been scaled
                    // down by the load.
                    EXPECT_LE(std::fabs(p[axis]), 0.5f);
                }
            }
    }

    // Loads the case through Mesh::load, the path every menu and scene takes,
    // then a good mesh after it.
    void loadThroughMesh(const HostileFile& file)
    {
        SCOPED_TRACE(file.name);
        place(file);
        // Sampled after the file is in place, so that writing it does not count. Being a peak, the
        // later reading also includes buffers that the loader took and gave back before returning.
        const long before = Kavren::Test::peakVirtualKilobytes();
        Mesh mesh(file.name);
        // load() is expected to return true even for cases whose message is "Couldn't load mesh":
        // here a refusal shows in the output, not in the result.
        const auto output = captureOutput([&] { EXPECT_TRUE(mesh.load(file.name)); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        EXPECT_NE(output.out.find(file.out), std::string::npos) << output.out;
        EXPECT_NE(output.err.find(file.err), std::string::npos) << output.err;
        expectDrawnCornersFinite(mesh);

        // A fresh Mesh reads a known file straight after the hostile one, so state left behind by
        // a failed read, in the loader or in a library under it, would show up as a wrong triangle
        // count.
        dir.write("good.off", triangleOff);
        Mesh good("good.off");
        captureOutput([&] { good.load("good.off"); });
        EXPECT_EQ(Kavren::Test::triangleCount(good), 1u);
    }

    // Both the place where cases are written and the folder their bare names are resolved against.
    Kavren::Test::ScopedWorkingDirectory dir;
};

} // namespace

// Covers OFF, PLY, OBJ, STL and OM. The larger inputs are built first, the table names them, and
// each row then goes through loadThroughMesh.
TEST_F(HostileSceneInputTest, ImportedMeshFiles)
{
    std::string om;
    {
        // A real OM file from OpenMesh's writer with its counts made huge.
        std::vector<Vec3f> points;
        std::vector<std::vector<int>> faces;
        Kavren::Test::cube(points, faces);
        ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(dir.path() + "/cube.om", points, faces, {}, true));
        om = Kavren::Test::readFile(dir.path() + "/cube.om");
        ASSERT_GT(om.size(), 16u);
        // Overwrites bytes 4 to 15, three 32-bit values, and keeps the first four bytes and the
        // length as they were. The size check above makes sure those twelve bytes exist.
        om.replace(4, 12, littleEndian32(0x7fffffff) + littleEndian32(0x7fffffff) + littleEndian32(0x7fffffff));
    }
    const std::string plyHeader = "ply\nformat ascii 1.0\nelement vertex ";
    const std::string plyProperties = "property float x\nproperty float y\nproperty float z\n";
    // A binary STL of 134 bytes: an 80-byte header of spaces, a count of 4294967295 and a single
    // 50-byte record. The spaces keep it from starting with "solid", which marks the text form.
    const std::string stl = std::string(80, ' ') + littleEndian32(0xffffffffu) + std::string(50, '\0');
    // The part of the message common to the refusals, so one string serves formats whose full
    // wording differs.
    const std::string refused = "more than the file can hold";
    // Binary, so the numbers arrive as they are: five vertices, the first
    // NaN and the last infinite, and three faces, two of them using those.
    std::string nonFinitePly = "ply\nformat binary_little_endian 1.0\nelement vertex 5\n" + plyProperties +
                               "element face 3\nproperty list uchar int vertex_indices\nend_header\n";
    const float points[5][3] = {{NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {INFINITY, 0, 0}};
    nonFinitePly.append(reinterpret_cast<const char*>(points), sizeof points);
    // Faces 0 1 2 and 4 1 3 touch the NaN and the infinite vertex, and 1 3 2 touches neither. That
    // gives the "drops 2 faces" expected of nan.ply, with one face left to be checked for finite
    // corners.
    for (const auto& face : {std::vector<std::uint32_t>{0, 1, 2}, {1, 3, 2}, {4, 1, 3}}) {
        // Each face is one count byte followed by three 4-byte indices, 13 bytes in all, matching
        // the "uchar int" list in the header. Numbers are copied as they lie in memory, so the
        // host has to be little-endian as the header says.
        nonFinitePly += '\3';
        nonFinitePly.append(reinterpret_cast<const char*>(face.data()), 12);
    }
    // A list count of four billion corners in a few bytes, as text and as
    // a 32-bit count in binary.
    const std::string plyFace = "element face 1\nproperty list uint int vertex_indices\nend_header\n";
    std::string cornersPly = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + plyProperties + plyFace;
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    cornersPly.append(reinterpret_cast<const char*>(corners), sizeof corners);
    // 0xfffffff0 is 4294967280, the number the expected message quotes, yet only three indices
    // follow it.
    cornersPly += littleEndian32(0xfffffff0u) + littleEndian32(0) + littleEndian32(1) + littleEndian32(2);
    // Faces that all meet at vertex 0 and nowhere else: OpenMesh searches
    // the whole ring of that vertex for every face added there.
    // A stream in the classic locale: std::to_string follows the C library's
    // one, a comma under de_DE.
    std::ostringstream crowdedVertices;
    crowdedVertices.imbue(std::locale::classic());
    crowdedVertices << std::fixed << std::setprecision(6);
    // Points along a circle around the origin, with z switching between 0 and 1. The two outer
    // corners of a face are neighbours on the circle, and the differing z keeps them a full unit
    // apart.
    for (int i = 0; i < 6000; ++i)
        crowdedVertices << std::cos(i * 0.001) << " " << std::sin(i * 0.001) << " " << i % 2 << "\n";
    std::string crowded = "OFF\n6001 3000 0\n0 0 0\n" + crowdedVertices.str();
    // Face i takes vertices 0, 2i+1 and 2i+2: the first is 0 1 2, the last 0 5999 6000, so no two
    // share an edge. With 1024 of them accepted at vertex 0, the other 3000 - 1024 = 1976 are the
    // number in the expected message.
    for (int i = 0; i < 3000; ++i)
        crowded += "3 0 " + std::to_string(2 * i + 1) + " " + std::to_string(2 * i + 2) + "\n";
    // Four MiB without a line break, reused as a comment in several formats, where a reader must
    // neither cut the line nor take its tail for data.
    const std::string longLine(4 << 20, 'x');
    const std::string tri = "0 0 0\n1 0 0\n0 1 0\n";
    // Some numbers are chosen for what they turn into. In wide.off, 4294967299 is 2^32 + 3 and
    // would pass as the correct 3 if cut to 32 bits. In short.ply, elements and items count from
    // 0, so "element 1 item 1" is the second face. In huge.obj, 1e39 is beyond the largest float,
    // about 3.4e38.
    const HostileFile cases[] = {
        {"corners.off", Kind::File, "OFF\n3 1 0\n" + tri + "2000000000 0 1 2\n", "",
         "Dropped 1 of 1 faces of corners.off"},
        {"corners.ply", Kind::File,
         plyHeader + "3\n" + plyProperties + "element face 1\nproperty list uint int vertex_indices\nend_header\n" +
             tri + "4000000000 0 1 2\n",
         "corners.ply: a list of 4000000000 items, more than the file can hold", ""},
        {"corners_bin.ply", Kind::File, cornersPly, "corners_bin.ply: a list of 4294967280 items", ""},
        {"short.ply", Kind::File,
         plyHeader + "3\n" + plyProperties + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" +
             tri + "3 0 1 2\n",
         "short.ply: ends inside element 1 item 1", ""},
        // OpenMesh's header reader ran on forever, taking memory, at these.
        {"nocount.ply", Kind::File, "ply\nformat ascii 1.0\nelement d\n" + plyProperties + "end_header\n0 0 0\n",
         "nocount.ply: header line 3 declares an element without a count", ""},
        // The reader splits the header at any white space and gets through
        // these: an element's name taken from the next line, the count
        // missing there, under either case of the magic.
        {"vtab.ply", Kind::File,
         std::string("ply\nformat ascii 1.0\nelement v 1\nproperty float z\x0b") + "element \nend_header",
         "vtab.ply: header line 4 declares an element without a count", ""},
        {"upper.ply", Kind::File, "PLY\nformat ascii 1.0\nelement vertex\nend_header\n",
         "upper.ply: header line 3 declares an element without a count", ""},
        {"version.ply", Kind::File, "ply\nformat ascii\nelement vertex 3\n" + plyProperties + "end_header\n" + tri,
         "version.ply: header line 3 names no format version", ""},
        {"huge-version.ply", Kind::File,
         "ply\nformat ascii 1" + std::string(60, '0') + ".0\nelement vertex 3\n" + plyProperties + "end_header\n" + tri,
         "huge-version.ply: header line 2 names no format version", ""},
        // An element of no values takes no bytes: its count is bounded by
        // the file all the same.
        {"empty-vertices.ply", Kind::File, "ply\nformat ascii 1.0\nelement vertex 3\nproperti float x\nend_header\n",
         "empty-vertices.ply: header claims 3 vertices and 0 faces, more than the file can hold", ""},
        {"endless.ply", Kind::File, "ply\nformat ascii 1.0\nelement vertex 3\n" + plyProperties + "comment more\n",
         "endless.ply: the header never ends (no end_header)", ""},
        // A header and nothing after it: OpenMesh read corner counts and
        // indices that were never written.
        {"header.off", Kind::File, "OFF\n3 2 0\n", "", "header.off: 3 vertices announced, 0 found"},
        {"crowded.off", Kind::File, crowded, "", "crowded.off: 1976 faces share a vertex with 1024 others"},
        {"comment.off", Kind::File, "OFF\n#" + longLine + "\n3 1 0\n" + tri + "3 0 1 2 #" + longLine + "\n", "", ""},
        {"comment.ply", Kind::File,
         "ply\nformat ascii 1.0\ncomment " + longLine + "\nelement vertex 3\n" + plyProperties +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + tri + "3 0 1 2\n",
         "", ""},
        // OpenMesh's OBJ reader asserted on this one, ending the process.
        {"corner.obj", Kind::File, "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf /1 2/1 3/1\n",
         "corner.obj: line 5 has a face corner without its vertex", ""},
        {"comment.obj", Kind::File, "#" + longLine + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "", ""},
        {"comment.stl", Kind::File,
         "solid " + longLine +
             "\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
             "endloop\nendfacet\nendsolid\n",
         "", ""},
        {"counts.off", Kind::File, "OFF\n2000000000 2000000000 0\n0 0 0\n", refused, ""},
        {"faces.off", Kind::File, "OFF\n3 2000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", refused, ""},
        {"wide.off", Kind::File, "OFF\n4294967299 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", refused, ""},
        {"binary.off", Kind::File, "OFF BINARY\n" + littleEndian32(0x7fffffff) + littleEndian32(3) + littleEndian32(0),
         refused, ""},
        {"colours.off", Kind::File,
         "COFF BINARY\n" + littleEndian32(0x7fffffff) + littleEndian32(0x7fffffff) + littleEndian32(0), refused, ""},
        {"vertices.ply", Kind::File,
         plyHeader + "4000000000\n" + plyProperties +
             "element face 1\nproperty list uchar int vertex_indices\n"
             "end_header\n0 0 0\n",
         refused, ""},
        {"binary.ply", Kind::File,
         "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n" + plyProperties + "end_header\n" +
             std::string(12, '\0'),
         refused, ""},
        {"faces.ply", Kind::File,
         plyHeader + "3\n" + plyProperties +
             "element face 2000000000\nproperty list uchar int vertex_indices\n"
             "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         refused, ""},
        {"counts.om", Kind::File, om, refused, ""},
        {"count.stl", Kind::File, stl, "", ""},
        {"nan.ply", Kind::File, nonFinitePly, "drops 2 faces whose vertices are not finite", ""},
        {"nan.off", Kind::File, "OFF\n4 2 0\nnan 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n", "", ""},
        {"huge.obj", Kind::File, "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n", "", ""},
        {"empty.off", Kind::File, "", "Couldn't load mesh: empty.off", ""},
        {"folder.obj", Kind::Folder, "", "Couldn't load mesh: folder.obj", ""},
        {"pipe.obj", Kind::Pipe, "", "Couldn't load mesh: pipe.obj", ""},
        {"pipe.off", Kind::Pipe, "", "Couldn't load mesh: pipe.off", ""},
        {"dangling.ply", Kind::DanglingLink, "", "Couldn't load mesh: dangling.ply", ""},
    };
    // The OBJ reader's first big file starts the worker threads, whose
    // stacks and heaps count as address space once: started here, they are
    // not taken for what a hostile file costs.
    dir.write("warm.obj", "#" + longLine + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    {
        // The 4 MiB comment line is what makes this file big. It has to be loaded before the loop,
        // because each case takes its own baseline of the peak there.
        Mesh warm("warm");
        captureOutput([&] { warm.load("warm.obj"); });
    }
    for (const HostileFile& file : cases)
        loadThroughMesh(file);
}

// The same checks for the XML mesh format, where counts are attributes that can disagree with the
// elements actually present.
TEST_F(HostileSceneInputTest, XmlMeshFiles)
{
    const std::string vertices = "<vertexbuffer positions=\"true\"><vertex><position x=\"0\"/></vertex>"
                                 "<vertex><position x=\"1\"/></vertex><vertex><position y=\"1\"/></vertex>"
                                 "</vertexbuffer>";
    // Takes the counts as text, so a case can claim a negative or enormous number while exactly
    // one face element is written. The vertex block is passed in separately.
    auto mesh = [&](const std::string& faceCount, const std::string& vertexCount, const std::string& block) {
        return "<mesh><submeshes><submesh material=\"m\"><faces count=\"" + faceCount +
               "\"><face v1=\"0\" v2=\"1\" v3=\"2\"/></faces><geometry vertexcount=\"" + vertexCount + "\">" + block +
               "</geometry></submesh></submeshes></mesh>";
    };
    auto position = [](const char* x) { return std::string("<vertex><position x=\"") + x + "\"/></vertex>"; };
    // Vertices 0, 3 and 4 are nan, inf and 1e39, the last too large for a float. The faces of
    // nan.xml, 0 1 2 and 3 4 1, each use at least one of them, so both are dropped and the mesh is
    // left without faces.
    const std::string nonFinite = "<vertexbuffer positions=\"true\">" + position("nan") + position("1") +
                                  "<vertex><position y=\"1\"/></vertex>" + position("inf") + position("1e39") +
                                  "</vertexbuffer>";
    // 1431655766 faces of three corners make 4294967298 indices, which is 2^32 + 2 and wraps to 2
    // in 32 bits. A size computed that way would look tiny and slip past a limit, so the message
    // must show that the count itself was rejected.
    const HostileFile cases[] = {
        {"faces.xml", Kind::File, mesh("2000000000", "3", vertices), "count=\"2000000000\"", ""},
        {"overflow.xml", Kind::File, mesh("1431655766", "3", vertices), "count=\"1431655766\"", ""},
        {"vertices.xml", Kind::File, mesh("1", "2000000000", vertices), "vertexcount=\"2000000000\"", ""},
        {"negative.xml", Kind::File, mesh("-5", "-7", vertices), "count=\"-5\" is negative; none read", ""},
        {"nan.xml", Kind::File,
         "<mesh><submeshes><submesh material=\"m\"><faces count=\"2\"><face v1=\"0\" v2=\"1\" v3=\"2\"/>"
         "<face v1=\"3\" v2=\"4\" v3=\"1\"/></faces><geometry vertexcount=\"5\">" +
             nonFinite + "</geometry></submesh></submeshes></mesh>",
         "drops 2 faces whose vertices are not finite", ""},
        {"deep.xml", Kind::File, "<mesh>" + Kavren::Test::nestedXml("submeshes", 100000) + "</mesh>",
         "erreur while loading\nerror #3 : Error parsing Element.\n", ""},
        {"empty.xml", Kind::File, "", "erreur while loading\nerror #12 : Error document empty.\n", ""},
        {"folder.xml", Kind::Folder, "", "erreur while loading\nerror #2 : Failed to open file\n", ""},
        {"pipe.xml", Kind::Pipe, "", "erreur while loading\nerror #2 : Failed to open file\n", ""},
        {"dangling.xml", Kind::DanglingLink, "", "erreur while loading\nerror #2 : Failed to open file\n", ""},
    };
    for (const HostileFile& file : cases)
        loadThroughMesh(file);
}

// Calls SubMeshObjReader directly rather than through Mesh::load, because this reader reports
// failure in its return value and reads material files as well.
TEST_F(HostileSceneInputTest, SubMeshObjFiles)
{
    dir.write("good.mtl", "newmtl shiny\nKd 1 0 0\n");
    dir.write("folder.mtl/inside.txt", "a folder");
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.mtl").c_str(), 0644), 0);
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // In wrapping.obj, 4294967297 is 2^32 + 1 and would turn into the valid index 1 if cut to 32
    // bits; only the second face may count. The indices of far.obj do not even fit 64 bits, in
    // either sign. In near-limit.obj each coordinate fits a float, but 3e38 minus -3e38 does not,
    // which puts the normals to the test.
    const struct {
        HostileFile file;
        // Expected return value. A file with nothing in it still counts as read, while one that
        // cannot be opened or has a bad vertex does not.
        bool read;
        // Expected total over the submeshes, after faces with unusable indices are left out.
        std::size_t triangles;
        // Zero means the case does not check a material.
        int shininess; // of material "shiny", when the case defines it
    } cases[] = {
        {{"folder.obj", Kind::Folder, "", "", "[OBJReader] : cannot not open file folder.obj\n"}, false, 0, 0},
        {{"pipe.obj", Kind::Pipe, "", "", "[OBJReader] : cannot not open file pipe.obj\n"}, false, 0, 0},
        {{"dangling.obj", Kind::DanglingLink, "", "", "[OBJReader] : cannot not open file dangling.obj\n"},
         false,
         0,
         0},
        {{"empty.obj", Kind::File, "", "[OBJReader] : read file\n", ""}, true, 0, 0},
        {{"mtl-folder.obj", Kind::File, "mtllib folder.mtl\n" + square + "f 1 2 3\n",
          "  Warning! Material file './folder.mtl' not found!\n  0 materials loaded.\n", ""},
         true,
         1,
         0},
        {{"mtl-pipe.obj", Kind::File, "mtllib pipe.mtl\n" + square + "f 1 2 3\n",
          "  Warning! Material file './pipe.mtl' not found!\n  0 materials loaded.\n", ""},
         true,
         1,
         0},
        {{"wrapping.obj", Kind::File, square + "f 4294967297 2 3\nf 1 2 3\n",
          "Face with a vertex index beyond 32 bits ignored\n", ""},
         true,
         1,
         0},
        {{"far.obj", Kind::File, square + "f 99999999999999999999 2 3\nf -99999999999999999999 2 3\n", "ignored", ""},
         true,
         0,
         0},
        {{"not-a-number.obj", Kind::File, "v nan 0 0\n", " vertex error\n", ""}, false, 0, 0},
        {{"too-large.obj", Kind::File, "v 1e39 0 0\n", " vertex error\n", ""}, false, 0, 0},
        {{"near-limit.obj", Kind::File, "v 3e38 0 0\nv -3e38 0 0\nv 0 3e38 0\nv 0 0 1\nf 1 2 3\nf 2 3 4\n", "", ""},
         true,
         2,
         0},
        {{"shininess.obj", Kind::File, "mtllib shine.mtl\n" + square + "usemtl shiny\nf 1 2 3\n", "", ""},
         true,
         1,
         2147483520},
    };
    // 1e30 is far beyond an int. The expected 2147483520 is 2^31 - 128, the largest float below
    // 2^31; the next float up, 2^31 itself, would already overflow the int.
    dir.write("shine.mtl", "newmtl shiny\nNs 1e30\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        place(c.file);
        Mesh mesh(c.file.name);
        // A new reader and a new mesh for each case, so counts cannot carry over from the one
        // before.
        SubMeshObjReader reader;
        bool read = false;
        const long before = Kavren::Test::peakVirtualKilobytes();
        const auto output = captureOutput([&] { read = reader.read(c.file.name, mesh); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        EXPECT_EQ(read, c.read);
        EXPECT_NE(output.out.find(c.file.out), std::string::npos) << output.out;
        EXPECT_NE(output.err.find(c.file.err), std::string::npos) << output.err;
        std::size_t triangles = 0;
        // Three indices to a triangle holds because the faces in these cases have three corners.
        // The quad read at the end keeps four indices and is checked by its own count instead.
        for (const auto& entry : mesh.subMeshes())
            triangles += entry.second->indices.size() / 3;
        EXPECT_EQ(triangles, c.triangles);
        // Checked for each case, though near-limit.obj is the demanding one: edge differences that
        // overflow to infinity would end as NaN after normalising.
        for (const Vec3f& n : mesh.normals)
            EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
        if (c.shininess != 0) {
            // Materials are found by name in a shared registry, not in the mesh, so this looks up
            // what shine.mtl has just defined.
            const Material* shiny = MaterialRegistry::instance().find("shiny");
            ASSERT_NE(shiny, nullptr);
            EXPECT_EQ(shiny->shininess(), c.shininess);
        }
    }
    // The reader still reads a good file afterwards.
    dir.write("good.obj", "mtllib good.mtl\n" + square + "usemtl shiny\nf 1 2 3 4\n");
    Mesh good("good.obj");
    SubMeshObjReader reader;
    captureOutput([&] { EXPECT_TRUE(reader.read("good.obj", good)); });
    // The file has neither an object nor a group line, and its faces are looked up under this
    // fixed name. The material given by usemtl must be recorded all the same.
    const SubMesh* part = good.findSubMesh("noMaterialObject");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->materialName, "shiny");
    // The quad is stored whole, as its four corners, and not split into two triangles of six
    // indices.
    EXPECT_EQ(part->indices.size(), 4u);
}

// Loads whole scenes next to one that is already loaded and current, and checks after each case
// that this earlier scene was neither replaced nor lost.
TEST_F(HostileSceneInputTest, SceneFilesAndAnimationLists)
{
    dir.write("tri.off", triangleOff);
    dir.write("earlier.xml", "<Kavren><scene name=\"earlier\"><entity name=\"e\" mesh=\"tri.off\"/></scene></Kavren>");
    SceneFileLoader first;
    captureOutput([&] { ASSERT_TRUE(first.loadScene("earlier.xml")); });
    SceneRegistry& scenes = SceneRegistry::instance();
    // Made current before the cases run, so that a change of the current scene by a failing load
    // can be noticed. The loader is kept because its lastScene() pointer is the reference for the
    // comparisons below.
    scenes.setCurrent(first.lastScene());

    // One list names itself, and two name each other. The cases expect one frame for either
    // entity: a name inside a list is tried as a mesh, as the "./b.ani" in the message shows, and
    // not opened as a further list, so there is no loop to follow.
    dir.write("self.anim", "self.anim");
    dir.write("a.anim", "b.ani");
    dir.write("b.ani", "a.anim tri.off");
    dir.write("folder.anim/inside.txt", "a folder");
    dir.write("folder.off/inside.txt", "a folder");
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.anim").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.off").c_str(), 0644), 0);
    std::string manyFrames;
    // 20000 names of a mesh that does not exist. Each still has to yield a frame, so the case
    // expects 20000 of them within the memory allowance.
    for (int i = 0; i < 20000; ++i)
        manyFrames += "x ";
    dir.write("many.anim", manyFrames);
    // Cases built with this share the scene name "hostile", so later ones load under a name that
    // earlier ones have used.
    auto scene = [](const std::string& entities) {
        return "<Kavren><scene name=\"hostile\">" + entities + "</scene></Kavren>";
    };
    auto entity = [](const std::string& name, const std::string& mesh) {
        return "<entity name=\"" + name + "\" mesh=\"" + mesh + "\"/>";
    };
    // Stands beside the broken entities to show that they do not take the rest of the scene with
    // them. "tri" sorts after the other entity names used, so its frame count is the last number
    // in each list.
    const std::string good = entity("tri", "tri.off");
    dir.write("header.off", "OFF\n3 2 0\n");

    // An entity whose mesh cannot be read still has one frame, but one whose animation list cannot
    // be read has none: hence {1, 1, 1} for mesh-folder.xml and {0, 1} for list-folder.xml.
    const struct {
        HostileFile file;
        // Says whether the document could be read, not whether a scene came of it: none.xml
        // returns true and leaves lastScene() null.
        bool loads;
        // Frames of each entity of the scene, in name order.
        std::vector<int> frames;
    } cases[] = {
        {{"deep.xml", Kind::File, "<Kavren>" + Kavren::Test::nestedXml("scene", 100000) + "</Kavren>",
          "erreur while loading\nerror #3 : Error parsing Element.\n", ""},
         false,
         {}},
        {{"empty.xml", Kind::File, "", "erreur while loading\nerror #12 : Error document empty.\n", ""}, false, {}},
        {{"folder.xml", Kind::Folder, "", "erreur while loading\nerror #2 : Failed to open file\n", ""}, false, {}},
        {{"pipe.xml", Kind::Pipe, "", "erreur while loading\nerror #2 : Failed to open file\n", ""}, false, {}},
        {{"itself.xml", Kind::File, scene(entity("loop", "self.anim") + good), "Couldn't load mesh: ./self.anim\n", ""},
         true,
         {1, 1}},
        {{"each-other.xml", Kind::File, scene(entity("pair", "a.anim") + good), "Couldn't load mesh: ./b.ani\n", ""},
         true,
         {1, 1}},
        {{"list-folder.xml", Kind::File, scene(entity("f", "folder.anim") + good), "Unable to load Animation OBJ files",
          ""},
         true,
         {0, 1}},
        {{"list-pipe.xml", Kind::File, scene(entity("p", "pipe.anim") + good), "Unable to load Animation OBJ files",
          ""},
         true,
         {0, 1}},
        {{"mesh-folder.xml", Kind::File, scene(entity("f", "folder.off") + entity("p", "pipe.off") + good),
          "Couldn't load mesh: folder.off\n", ""},
         true,
         {1, 1, 1}},
        {{"many.xml", Kind::File, scene(entity("many", "many.anim") + good), "Couldn't load mesh: ./x\n", ""},
         true,
         {20000, 1}},
        // Nothing of the scene loads: "earlier" and the current scene stay.
        {{"none.xml", Kind::File,
          "<Kavren><scene name=\"earlier\">" + entity("f", "folder.off") + entity("h", "header.off") +
              "</scene></Kavren>",
          "scene earlier: no entity could be loaded; the scene stays as it was\n", ""},
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        place(c.file);
        // A new loader each time, so lastScene() speaks for this case alone.
        SceneFileLoader loader;
        bool loaded = false;
        const long before = Kavren::Test::peakVirtualKilobytes();
        const auto output = captureOutput([&] { loaded = loader.loadScene(c.file.name); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        EXPECT_EQ(loaded, c.loads);
        // Cut to 300 characters in a failure report, since many.xml can print a line for each of
        // its 20000 frames.
        EXPECT_NE(output.out.find(c.file.out), std::string::npos) << output.out.substr(0, 300);
        EXPECT_NE(output.err.find(c.file.err), std::string::npos) << output.err.substr(0, 300);
        // An empty frames list stands for "no scene expected", whether the document was rejected
        // or none of its entities loaded.
        if (c.loads && !c.frames.empty()) {
            ASSERT_NE(loader.lastScene(), nullptr);
            std::vector<int> frames;
            for (const auto& e : loader.lastScene()->entities())
                frames.push_back(e.second->frameCount());
            EXPECT_EQ(frames, c.frames);
        } else {
            EXPECT_EQ(loader.lastScene(), nullptr);
        }
        // What was loaded before is still there and still current.
        EXPECT_EQ(scenes.find("earlier"), first.lastScene());
        // Compares pointers, not names. That matters for none.xml, whose scene is itself called
        // "earlier": a replacement would keep the name but be another object.
        EXPECT_EQ(scenes.current(), first.lastScene());
    }
    // The pointer surviving is not enough, so the mesh inside the earlier scene is looked at too:
    // its one triangle must still be there after the whole table.
    const Entity* earlier = first.lastScene()->entities().at("e");
    EXPECT_EQ(Kavren::Test::triangleCount(*earlier->frames().front()), 1u);
}

// Inputs on which the fuzz targets once failed, kept in tests/data as the
// fuzzer wrote them; each is read the way its target read it.
TEST_F(HostileSceneInputTest, FuzzFindingsReadSoundly)
{
    const std::string findings = std::string(KAVREN_TEST_DATA_DIR) + "/fuzz-findings/";
    // Each name is both a folder of stored inputs and the branch below that reads them. A further
    // input is picked up by being put in the folder; a folder without files adds no checks.
    for (const std::string target : {"xml_mesh", "obj_reader", "scene", "mesh_import"}) {
        const QDir folder(QString::fromStdString(findings + target));
        for (const QString& entry : folder.entryList(QDir::Files)) {
            SCOPED_TRACE(target + "/" + entry.toStdString());
            const std::string input = Kavren::Test::readFile(folder.filePath(entry).toStdString());
            const std::string separator = "\n--8<--\n";
            std::vector<std::string> pieces;
            std::size_t start = 0;
            // Splits at the first two separators at most, so a third one stays inside the last
            // piece. For "A", separator, "B", the separator is found at 1 and is 8 long, so the
            // next piece starts at 9 and the result is "A", "B".
            for (std::size_t at = input.find(separator); pieces.size() < 2 && at != std::string::npos;
                 at = input.find(separator, start)) {
                pieces.push_back(input.substr(start, at - start));
                start = at + separator.size();
            }
            pieces.push_back(input.substr(start));
            // Fills up with empty strings, so pieces[0] to pieces[2] can be used below even when
            // the input has no separator or is empty.
            pieces.resize(3);
            const long before = Kavren::Test::peakVirtualKilobytes();
            // The output is captured only to keep it out of the test log. No result or message is
            // expected here: the input has to be read and drawn without ending the process or
            // exceeding the memory allowance.
            captureOutput([&] {
                if (target == "xml_mesh") {
                    // Takes the input whole; a separator in it is simply part of the XML.
                    dir.write("mesh.xml", input);
                    Mesh mesh("finding");
                    mesh.load("mesh.xml");
                    mesh.draw();
                } else if (target == "obj_reader") {
                    dir.write("model.obj", pieces[0]);
                    // Written even when the piece is empty, so that a material file from the
                    // previous input is not picked up by this one. It is read only if the model
                    // names it.
                    dir.write("model.mtl", pieces[1]);
                    Mesh mesh("finding");
                    SubMeshObjReader reader;
                    if (reader.read("model.obj", mesh))
                        mesh.draw();
                } else if (target == "mesh_import") {
                    // The first byte picks the kind of file, as the target does.
                    const char kind = input.empty() ? 'b' : input[0];
                    // An empty input or any other first byte falls through to OBJ. For example
                    // "pply" followed by a header is written to mesh.ply without its first "p".
                    const std::string path = kind == 'o'   ? "mesh.off"
                                             : kind == 'p' ? "mesh.ply"
                                             : kind == 's' ? "mesh.stl"
                                                           : "mesh.obj";
                    dir.write(path, input.empty() ? input : input.substr(1));
                    Mesh mesh("finding");
                    mesh.load(path);
                    mesh.draw();
                } else {
                    dir.write("scene.xml", pieces[0]);
                    dir.write("list.anim", pieces[1]);
                    // The list files have fixed names, which the scene text must use to reach
                    // them; other.ani allows one list to name another.
                    dir.write("other.ani", pieces[2]);
                    SceneFileLoader loader;
                    // Both tests are needed: loadScene can return true with no scene to draw, as
                    // in the none.xml case above.
                    if (loader.loadScene("scene.xml") && loader.lastScene())
                        loader.lastScene()->draw();
                }
                // Drawing commands may still be queued when draw() returns. Waiting for them here
                // lets trouble in the driver surface under this input's trace, and before the peak
                // is read again.
                glFinish();
            });
            EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        }
    }
}
