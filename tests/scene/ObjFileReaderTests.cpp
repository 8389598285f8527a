/*
 * Holds the project's OBJ reader to the results of OpenMesh's reader by running both on the same
 * files. expectSameImport compares them at two levels: the calls each reader makes on an importer,
 * recorded by CallLog through readWith, and the finished mesh with its materials and messages,
 * gathered by import. The choice of reader is a global setting and OpenMesh's reader remembers
 * materials from one file to the next, so the fixture clears those materials before that reader
 * runs and restores the own reader after each test.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/ObjFileReader.h"
#include "scene/OpenMeshImporter.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/IOManager.hh>
#include <OpenMesh/Core/IO/importer/ImporterT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <QImage>
#include <gtest/gtest.h>
#include <cstring>
#include <dirent.h>
#include <sstream>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Everything an OBJ import leaves behind: the arrays, the sub-meshes with
// their materials, and what it printed.
struct Imported {
    std::string out;
    std::string err;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    std::vector<Vec2f> texCoords;
    struct Group {
        std::string name;
        std::vector<unsigned> indices;
        Vec4f diffuse;
        std::map<std::string, std::string> textures;
    };
    // In the order the mesh lists its sub-meshes, so equal imports can be compared index by index.
    std::vector<Group> groups;
};

// Writes down every call a reader makes, floats to the bit, and passes it
// on to OpenMesh's own importer (refusing what would write out of bounds).
class CallLog : public OpenMesh::IO::ImporterT<OpenMesh::TriMesh_ArrayKernelT<>> {
public:
    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    using Base = OpenMesh::IO::ImporterT<Mesh>;
    using Vec2f = OpenMesh::Vec2f;
    using Vec3f = OpenMesh::Vec3f;

    explicit CallLog(Mesh& mesh)
        : Base(mesh)
        , mesh(mesh)
    {
        // Hexadecimal floats are written without rounding. In the default six digits 0.1f and the
        // next float above it would both read 0.1, and a difference in the last bit would go
        // unseen.
        log << std::hexfloat;
    }

    OpenMesh::VertexHandle add_vertex(const Vec3f& p) override
    {
        log << "add_vertex " << p << "\n";
        return Base::add_vertex(p);
    }
    OpenMesh::FaceHandle add_face(const VHandles& corners) override
    {
        log << "add_face";
        // One corner that is not a vertex of the mesh keeps the whole face from OpenMesh. The
        // reader then gets an invalid handle, which the log shows as -1.
        bool valid = true;
        for (const OpenMesh::VertexHandle corner : corners) {
            log << " " << corner.idx();
            valid = valid && mesh.is_valid_handle(corner);
        }
        const OpenMesh::FaceHandle face = valid ? Base::add_face(corners) : OpenMesh::FaceHandle();
        // The face count is logged as well because one call can add several faces: a triangle mesh
        // splits polygons, so five corners become three triangles.
        log << " -> " << face.idx() << " of " << mesh.n_faces() << "\n";
        return face;
    }
    void set_texcoord(OpenMesh::VertexHandle v, const Vec2f& t) override
    {
        // The call is written down in any case and passed on only for an existing vertex; the
        // other per-vertex setters work the same way.
        if (logged("vertex texcoord", v, t))
            Base::set_texcoord(v, t);
    }
    void set_texcoord(OpenMesh::VertexHandle v, const Vec3f& t) override
    {
        if (logged("vertex texcoord", v, t))
            Base::set_texcoord(v, t);
    }
    void set_normal(OpenMesh::VertexHandle v, const Vec3f& n) override
    {
        if (logged("normal", v, n))
            Base::set_normal(v, n);
    }
    void set_color(OpenMesh::VertexHandle v, const Vec3f& c) override
    {
        if (logged("vertex colour", v, c))
            Base::set_color(v, c);
    }
    void set_color(OpenMesh::FaceHandle f, const OpenMesh::Vec3uc& c) override
    {
        // The components are unsigned chars, which a stream would print as characters, hence the
        // conversion to int.
        log << "face colour " << f.idx() << " " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]) << "\n";
        Base::set_color(f, c);
    }
    void set_face_texindex(OpenMesh::FaceHandle f, int index) override
    {
        log << "texindex " << f.idx() << " " << index << "\n";
        Base::set_face_texindex(f, index);
    }
    void add_face_texcoords(OpenMesh::FaceHandle f, OpenMesh::VertexHandle v, const std::vector<Vec2f>& t) override
    {
        // Face, starting corner and the coordinates go on one line in the order given, so a reader
        // that begins at another corner produces a different log.
        log << "face texcoords " << f.idx() << " " << v.idx();
        for (const Vec2f& c : t)
            log << " " << c;
        log << "\n";
        Base::add_face_texcoords(f, v, t);
    }
    void add_face_texcoords(OpenMesh::FaceHandle f, OpenMesh::VertexHandle v, const std::vector<Vec3f>& t) override
    {
        log << "face texcoords " << f.idx() << " " << v.idx();
        for (const Vec3f& c : t)
            log << " " << c;
        log << "\n";
        Base::add_face_texcoords(f, v, t);
    }
    void add_texture_information(int id, std::string name) override
    {
        // Logs the number together with the name, so two readers that number the same textures
        // differently do not pass as equal.
        log << "texture " << id << " " << name << "\n";
        Base::add_texture_information(id, name);
    }

    // Public so that readWith can take the text once the read is over.
    std::ostringstream log;

private:
    // True when the vertex exists.
    template <class Value>
    bool logged(const char* what, OpenMesh::VertexHandle v, const Value& value)
    {
        // Recorded before the check: the comparison is about what the reader asked for, including
        // calls that are then refused.
        log << what << " " << v.idx() << " " << value << "\n";
        return mesh.is_valid_handle(v);
    }

    // Only a reference, so the mesh has to outlive the log; readWith declares it first for that
    // reason.
    Mesh& mesh;
};

// One read at the importer interface: the calls, what the reader says the
// file had, and what it printed.
struct Calls {
    bool ok = false;
    std::string log;
    // Held as a plain number, which the test can compare and print directly.
    int options = 0;
    std::string out;
    std::string err;
};

// Runs one reader, ours or OpenMesh's, on a fresh mesh behind a CallLog. Nothing but the flag
// differs between the two runs, so a difference in the result comes from the reader or from state
// it kept.
Calls readWith(const std::string& path, bool ours)
{
    Calls calls;
    CallLog::Mesh mesh;
    // The properties have to be requested before the read, as OpenMesh's importer stores an
    // attribute only if the mesh has room for it.
    mesh.request_vertex_normals();
    mesh.request_vertex_texcoords2D();
    mesh.request_halfedge_texcoords2D();
    mesh.request_face_texture_index();
    mesh.request_face_colors();
    CallLog importer(mesh);
    // Goes in as the attributes wanted and comes back changed by the reader, so the value stored
    // below is the reader's answer.
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord |
                                    OpenMesh::IO::Options::FaceColor;
    const Kavren::Test::CapturedOutput output = captureOutput([&] {
        calls.ok = ours ? readObjFile(path, importer, options) : OpenMesh::IO::IOManager().read(path, importer, options);
    });
    calls.log = importer.log.str();
    calls.options = options;
    calls.out = output.out;
    calls.err = output.err;
    return calls;
}

// Stricter than == for floats: 0 and -0 differ, while a NaN matches the same NaN. Both blocks must
// hold the given number of bytes. The test for 0 keeps the null pointer of an empty vector away
// from memcmp.
bool sameBits(const void* a, const void* b, std::size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

class ObjFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty material library next to a minimal triangle, for resetOpenMeshMaterials: the
        // OBJ file names it, so reading the pair replaces whatever materials OpenMesh's reader
        // still holds.
        Kavren::Test::writeFile(dir.path() + "/reset/empty.mtl", "");
        Kavren::Test::writeFile(dir.path() + "/reset/reset.obj", "mtllib empty.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    }

    // OpenMesh's reader keeps the materials of the file it read last; an
    // empty material file of its own clears them.
    void resetOpenMeshMaterials() { readWith(dir.path() + "/reset/reset.obj", false); }
    // The choice of reader outlives the fixture, so a test that ended on OpenMesh's reader would
    // otherwise pass it on to later tests.
    void TearDown() override { OpenMeshImporter::setObjReader(OpenMeshImporter::ObjReader::Own); }

    Imported import(const std::string& path, OpenMeshImporter::ObjReader reader)
    {
        // Materials left from an earlier file could supply a name that this file does not define,
        // and the result would depend on the order of the cases.
        if (reader == OpenMeshImporter::ObjReader::OpenMesh)
            resetOpenMeshMaterials();
        OpenMeshImporter::setObjReader(reader);
        Imported result;
        Mesh mesh(path);
        const Kavren::Test::CapturedOutput output = captureOutput([&] { mesh.load(path); });
        result.out = output.out;
        result.err = output.err;
        // Copied out because the mesh is destroyed at the end of this function.
        result.positions = mesh.positions;
        result.normals = mesh.normals;
        result.texCoords = mesh.texCoords;
        for (const auto& entry : mesh.getSubMeshes()) {
            Imported::Group group;
            group.name = entry.first;
            group.indices = entry.second->indices;
            // A sub-mesh may have no material; its group then keeps an empty texture map.
            if (const Material* material = Kavren::Test::materialOf(*entry.second)) {
                group.diffuse = material->getDiffuse();
                group.textures = material->getTextures();
            }
            result.groups.push_back(group);
        }
        return result;
    }

    // The file read by OpenMesh's reader and by ours gives the same mesh,
    // to the last bit, and the same messages.
    void expectSameImport(const std::string& path, bool openMeshCanReadIt = true)
    {
        // Adds the path to each failure below, since one test runs this for many files.
        SCOPED_TRACE(path);
        // A file on which OpenMesh's reader would stop the program skips the direct comparison. It
        // still goes through both imports below, where the importer refuses it beforehand.
        if (openMeshCanReadIt) {
            // Only OpenMesh's reader needs this. Ours starts without materials for every file.
            resetOpenMeshMaterials();
            const Calls theirCalls = readWith(path, false);
            const Calls ourCalls = readWith(path, true);
            EXPECT_EQ(ourCalls.ok, theirCalls.ok);
            EXPECT_EQ(ourCalls.log, theirCalls.log);
            EXPECT_EQ(ourCalls.options, theirCalls.options);
            EXPECT_EQ(ourCalls.out, theirCalls.out);
            EXPECT_EQ(ourCalls.err, theirCalls.err);
        }
        const Imported theirs = import(path, OpenMeshImporter::ObjReader::OpenMesh);
        const Imported ours = import(path, OpenMeshImporter::ObjReader::Own);
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.err, theirs.err);
        // The byte comparisons below use our sizes for both sides, so a difference has to end the
        // function here, before they read past the shorter array.
        ASSERT_EQ(ours.positions.size(), theirs.positions.size());
        ASSERT_EQ(ours.normals.size(), theirs.normals.size());
        ASSERT_EQ(ours.texCoords.size(), theirs.texCoords.size());
        EXPECT_TRUE(sameBits(ours.positions.data(), theirs.positions.data(), ours.positions.size() * sizeof(Vec3f)));
        EXPECT_TRUE(sameBits(ours.normals.data(), theirs.normals.data(), ours.normals.size() * sizeof(Vec3f)));
        EXPECT_TRUE(sameBits(ours.texCoords.data(), theirs.texCoords.data(), ours.texCoords.size() * sizeof(Vec2f)));
        // Equal counts are required for the same reason: the loop indexes both lists with one
        // counter.
        ASSERT_EQ(ours.groups.size(), theirs.groups.size());
        for (std::size_t g = 0; g < ours.groups.size(); ++g) {
            EXPECT_EQ(ours.groups[g].name, theirs.groups[g].name);
            EXPECT_EQ(ours.groups[g].indices, theirs.groups[g].indices) << ours.groups[g].name;
            EXPECT_TRUE(sameBits(&ours.groups[g].diffuse, &theirs.groups[g].diffuse, sizeof(Vec4f))) << ours.groups[g].name;
            EXPECT_EQ(ours.groups[g].textures, theirs.groups[g].textures) << ours.groups[g].name;
        }
    }

    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    Kavren::Test::ScopedWorkingDirectory dir;
};

// One OBJ text with an optional material library. The name also becomes the file name, so an
// mtllib line in obj has to spell it the same way, as "mtllib textured.mtl" does in the case
// "textured".
struct ObjCase {
    const char* name;
    const char* obj;
    const char* mtl; // written as <name>.mtl when set
    // Cases that leave this out get the full comparison; "cornerless" is the one that sets it to
    // false.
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
     "usemtl undefined\nf 1 2 3\nusemtl over\nf 1 3 4\nusemtl huge\nf 1 2 4\nusemtl \nf 2 3 4\nusemtl nameless\nf 1 2 4\n",
     "newmtl\nKd 1 1 0\nnewmtl over\nKd 2 -1 0.5\nTr 0.5\nnewmtl huge\nKd 1e30 -1e30 -0.004\nnewmtl nameless\nd 0.3\nnewmtl textured\nmap_Kd a b.png\n"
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
    // The material libraries of the cases refer to these two images in their map_Kd lines. The
    // second has a space in its name, so a reader that cut the name at the space would give
    // another texture.
    QImage tiles(4, 4, QImage::Format_RGB32);
    tiles.fill(Qt::darkCyan);
    ASSERT_TRUE(tiles.save(QString::fromStdString(file("tiles.png"))));
    ASSERT_TRUE(tiles.save(QString::fromStdString(file("a b.png"))));
    for (const ObjCase& c : objCases) {
        Kavren::Test::writeFile(file(std::string(c.name) + ".obj"), c.obj);
        // A case without a library writes none.
        if (c.mtl)
            Kavren::Test::writeFile(file(std::string(c.name) + ".mtl"), c.mtl);
        expectSameImport(file(std::string(c.name) + ".obj"), c.openMeshCanReadIt);
    }

    std::vector<Vec3f> points;
    std::vector<std::vector<int>> faces;
    // A larger mesh written by OpenMesh itself, as opposed to the small handwritten cases.
    Kavren::Test::sphere(points, faces, 3);
    std::vector<Vec3f> colours;
    // Gives the faces four different colours in a pattern that repeats after 15: face 0 gets (1,
    // 0.5, 1), face 1 (0, 0.5, 0.25), face 3 (1, 0.5, 0.25) and face 5 (0, 0.5, 1). Neighbours in
    // the file thus often change material.
    for (std::size_t f = 0; f < faces.size(); ++f)
        colours.push_back(Vec3f(f % 3 == 0 ? 1.0f : 0.0f, 0.5f, f % 5 == 0 ? 1.0f : 0.25f));
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(file("sphere.obj"), points, faces, colours));
    expectSameImport(file("sphere.obj"));
    // The same sphere as another library writes it. This comparison runs only if the export
    // succeeds.
    if (Kavren::Test::assimpExport(file("sphere.obj"), file("exported/sphere.obj")))
        expectSameImport(file("exported/sphere.obj"));

    expectSameImport(std::string(KAVREN_SOURCE_DIR) + "/data/meshes/courtyard.obj");
    const std::string findings = std::string(KAVREN_TEST_DATA_DIR) + "/fuzz-findings/mesh_import/";
    // Takes whatever files the folder holds, so a new finding is covered by adding its file. The
    // order readdir returns does not matter, as each file is compared on its own.
    if (DIR* folder = opendir(findings.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            // The length is tested first: for an entry such as "." the subtraction would wrap
            // round and compare would throw. Files with "corner-without-vertex" in their name are
            // those on which OpenMesh's reader asserts, so they skip the direct comparison.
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
    // Uses the material name of the first file without naming a library, so the red of "shiny"
    // could only come from materials kept after the first import.
    Kavren::Test::writeFile(file("second.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n");
    import(file("first.obj"), OpenMeshImporter::ObjReader::Own);
    const Imported second = import(file("second.obj"), OpenMeshImporter::ObjReader::Own);
    EXPECT_NE(second.err.find("Warning! Material 'shiny' not defined in material file."), std::string::npos);
    ASSERT_EQ(second.groups.size(), 1u);
    // White is the default of a new material. Red here would mean the first file's colour had
    // carried over.
    EXPECT_EQ(second.groups[0].diffuse, Vec4f(1.0f, 1.0f, 1.0f, 1.0f));

    Kavren::Test::writeFile(file("cornerless.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 3\nf 1\t/2 3\n");
    const Imported refused = import(file("cornerless.obj"), OpenMeshImporter::ObjReader::Own);
    EXPECT_TRUE(refused.positions.empty());
    // Two messages are expected in this order: the reason with its line number, then the general
    // failure of the load.
    EXPECT_EQ(refused.out, file("cornerless.obj") + ": line 6 has a face corner without its vertex\nCouldn't load mesh: " +
                               file("cornerless.obj") + "\n");
    EXPECT_TRUE(refused.groups.empty());
}
