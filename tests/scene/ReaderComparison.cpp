/*
 * Runs a mesh reader against an importer that writes each call into a text log before handing it
 * to OpenMesh, and compares two such runs or two finished imports. recordCalls prepares a mesh,
 * wraps it in the logging importer, runs the reader under output capture and copies log, result,
 * options and messages out. importMesh instead goes through Mesh::load and copies the arrays and
 * materials the mesh ends up with. The two expect functions then compare a pair of these records,
 * so both sides must come from the same file and the same options to mean anything.
 */
#include <GL/glew.h>

#include "ReaderComparison.h"

#include "SceneTestSupport.h"

#include "scene/Material.h"
#include "scene/Mesh.h"
#include "support/OutputCapture.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/IOManager.hh>
#include <OpenMesh/Core/IO/importer/ImporterT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <gtest/gtest.h>
#include <cstring>
#include <sstream>

namespace Kavren {
namespace Test {

namespace {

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
        // The flag stays set for the life of the stream and makes float text exact. With the
        // default six digits 0.1f and the next float up both print as 0.1; in hexadecimal they are
        // 0x1.99999ap-4 and 0x1.99999cp-4. Integers such as handle indices are not affected.
        log << std::hexfloat;
    }

    OpenMesh::VertexHandle add_vertex(const Vec3f& p) override
    {
        log << "add_vertex " << p << "\n";
        return Base::add_vertex(p);
    }
    OpenMesh::VertexHandle add_vertex() override
    {
        log << "add_vertex\n";
        return Base::add_vertex();
    }
    void set_point(OpenMesh::VertexHandle v, const Vec3f& p) override
    {
        // The call is logged in either case, but forwarded only for a vertex the mesh has, so a
        // bad index shows in the log without touching the mesh.
        if (logged("point", v, p))
            Base::set_point(v, p);
    }
    OpenMesh::FaceHandle add_face(const VHandles& corners) override
    {
        log << "add_face";
        // An empty corner list leaves this true and goes on to OpenMesh. The loop logs all corners
        // even after a bad one, since the index is written before it is checked.
        bool valid = true;
        for (const OpenMesh::VertexHandle corner : corners) {
            log << " " << corner.idx();
            valid = valid && mesh.is_valid_handle(corner);
        }
        // With a bad corner the reader gets an invalid handle back, index -1, and the mesh stays
        // unchanged.
        const OpenMesh::FaceHandle face = valid ? Base::add_face(corners) : OpenMesh::FaceHandle();
        // The count is taken after the insertion: a first triangle over vertices 0, 1 and 2 logs
        // "add_face 0 1 2 -> 0 of 1". A quad becomes two faces in a triangle mesh, so there the
        // count rises by two.
        log << " -> " << face.idx() << " of " << mesh.n_faces() << "\n";
        return face;
    }
    void set_texcoord(OpenMesh::VertexHandle v, const Vec2f& t) override
    {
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
    void set_normal(OpenMesh::FaceHandle f, const Vec3f& n) override
    {
        log << "face normal " << f.idx() << " " << n << "\n";
        if (mesh.is_valid_handle(f))
            Base::set_normal(f, n);
    }
    void set_color(OpenMesh::VertexHandle v, const Vec3f& c) override
    {
        if (logged("vertex colour", v, c))
            Base::set_color(v, c);
    }
    void set_color(OpenMesh::FaceHandle f, const OpenMesh::Vec3uc& c) override
    {
        // The components are unsigned char; without the casts the stream would write them as
        // characters, not numbers.
        log << "face colour " << f.idx() << " " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]) << "\n";
        Base::set_color(f, c);
    }
    void set_color(OpenMesh::FaceHandle f, const OpenMesh::Vec4uc& c) override
    {
        log << "face colour " << f.idx() << " " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]) << " " << int(c[3])
            << "\n";
        if (mesh.is_valid_handle(f))
            Base::set_color(f, c);
    }
    void set_face_texindex(OpenMesh::FaceHandle f, int index) override
    {
        log << "texindex " << f.idx() << " " << index << "\n";
        Base::set_face_texindex(f, index);
    }
    void add_face_texcoords(OpenMesh::FaceHandle f, OpenMesh::VertexHandle v, const std::vector<Vec2f>& t) override
    {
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
        log << "texture " << id << " " << name << "\n";
        Base::add_texture_information(id, name);
    }

    std::ostringstream log;

private:
    // True when the vertex exists.
    template <class Value>
    bool logged(const char* what, OpenMesh::VertexHandle v, const Value& value)
    {
        // Must come before the handle check, so that refused calls are compared too. The 2D and 3D
        // texture coordinates share one label and differ in the log only by their number of
        // components.
        log << what << " " << v.idx() << " " << value << "\n";
        return mesh.is_valid_handle(v);
    }

    // The same mesh the base class fills, kept here for handle checks and the face count; it must
    // outlive the log.
    Mesh& mesh;
};

// Stricter than comparing floats: 0.0 and -0.0 differ, while two NaNs with the same bits are
// equal. Zero bytes is answered first because data() of an empty vector may be null, which memcmp
// must not be given.
bool sameBits(const void* a, const void* b, std::size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

} // namespace

bool readWithOpenMesh(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options)
{
    return OpenMesh::IO::IOManager().read(path, importer, options);
}

OpenMesh::IO::Options importOptions()
{
    return OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord |
           OpenMesh::IO::Options::FaceColor;
}

ImporterCalls recordCalls(const std::string& path, const MeshReader& read, OpenMesh::IO::Options options)
{
    ImporterCalls calls;
    CallLog::Mesh mesh;
    // The attributes have to exist before the reader runs, because OpenMesh's importer stores a
    // normal, colour or texture coordinate only when the mesh has room for it.
    mesh.request_vertex_normals();
    mesh.request_vertex_texcoords2D();
    mesh.request_halfedge_texcoords2D();
    mesh.request_face_texture_index();
    mesh.request_face_colors();
    mesh.request_face_normals();
    CallLog importer(mesh);
    // The options are this function's own copy, passed by reference, so what the reader reports
    // back replaces the request in it and is recorded below.
    const CapturedOutput output = captureOutput([&] { calls.ok = read(path, importer, options); });
    calls.log = importer.log.str();
    calls.options = options;
    calls.out = output.out;
    calls.err = output.err;
    return calls;
}

void expectSameCalls(const ImporterCalls& ours, const ImporterCalls& theirs)
{
    EXPECT_EQ(ours.ok, theirs.ok);
    // The log has one call per line, so on a mismatch GoogleTest shows a line by line difference
    // that points at the first call that departs.
    EXPECT_EQ(ours.log, theirs.log);
    EXPECT_EQ(ours.options, theirs.options);
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, theirs.err);
}

// The mesh dies when this returns, so the result holds copies only and two imports of the same
// path can be held side by side.
ImportedMesh importMesh(const std::string& path)
{
    ImportedMesh result;
    Mesh mesh(path);
    const CapturedOutput output = captureOutput([&] { mesh.load(path); });
    result.out = output.out;
    result.err = output.err;
    result.positions = mesh.positions;
    result.normals = mesh.normals;
    result.texCoords = mesh.texCoords;
    for (const auto& entry : mesh.subMeshes()) {
        ImportedMesh::Group group;
        group.name = entry.first;
        group.indices = entry.second->indices;
        // Without a material the group keeps its initial diffuse and an empty texture map.
        if (const Material* material = materialOf(*entry.second)) {
            group.diffuse = material->diffuse();
            group.textures = material->textures();
        }
        result.groups.push_back(group);
    }
    return result;
}

void expectSameImport(const ImportedMesh& ours, const ImportedMesh& theirs)
{
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, theirs.err);
    // The sizes must match before the bytes are compared: the byte counts below come from ours
    // alone and would run past the end of a shorter theirs. A failed assertion leaves this
    // function only; the calling test goes on.
    ASSERT_EQ(ours.positions.size(), theirs.positions.size());
    ASSERT_EQ(ours.normals.size(), theirs.normals.size());
    ASSERT_EQ(ours.texCoords.size(), theirs.texCoords.size());
    EXPECT_TRUE(sameBits(ours.positions.data(), theirs.positions.data(), ours.positions.size() * sizeof(Vec3f)));
    EXPECT_TRUE(sameBits(ours.normals.data(), theirs.normals.data(), ours.normals.size() * sizeof(Vec3f)));
    EXPECT_TRUE(sameBits(ours.texCoords.data(), theirs.texCoords.data(), ours.texCoords.size() * sizeof(Vec2f)));
    // Guards the loop, which indexes both group lists with one counter.
    ASSERT_EQ(ours.groups.size(), theirs.groups.size());
    for (std::size_t g = 0; g < ours.groups.size(); ++g) {
        EXPECT_EQ(ours.groups[g].name, theirs.groups[g].name);
        EXPECT_EQ(ours.groups[g].indices, theirs.groups[g].indices) << ours.groups[g].name;
        EXPECT_TRUE(sameBits(&ours.groups[g].diffuse, &theirs.groups[g].diffuse, sizeof(Vec4f))) << ours.groups[g].name;
        EXPECT_EQ(ours.groups[g].textures, theirs.groups[g].textures) << ours.groups[g].name;
    }
}

} // namespace Test
} // namespace Kavren
