#pragma once

// The readers' faces straight into indexed triangles (IntermediateMesh's
// `indexed`), without the halfedge mesh, where the file's shape lets the
// conversion do without it: a file the halfedge mesh would take whole, face
// by face, as it comes. Other files are read again into the halfedge mesh,
// whose copies of corners at complex edges and vertices the conversion then
// relies on.

#include "scene/import/IntermediateMesh.h"
#include "scene/import/Polygons.h"

#include <cstddef>
#include <streambuf>
#include <vector>

namespace Kavren {
namespace Import {

// At OpenMesh's importer interface, as the halfedge path's TrackingImporter
// is: the same polygons become the same triangles with the same colours,
// texture indices and counts. Calls that only build a halfedge mesh by hand
// (the OM reader's) mark the read as one for the halfedge mesh.
class DirectImporter : public OpenMesh::IO::ImporterT<TriMesh> {
public:
    using Base = OpenMesh::IO::ImporterT<TriMesh>;

    DirectImporter(IntermediateMesh& mesh, const ReadExtras& into);

    void reserve(unsigned int vertices, unsigned int edges, unsigned int faces) override;

    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3f& point) override;
    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3d& point) override
    {
        return add_vertex(OpenMesh::vector_cast<OpenMesh::Vec3f>(point));
    }
    OpenMesh::VertexHandle add_vertex() override { return add_vertex(OpenMesh::Vec3f(0.0f, 0.0f, 0.0f)); }
    void set_point(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3f& point) override;

    OpenMesh::FaceHandle add_face(const VHandles& corners) override;
    OpenMesh::FaceHandle add_face(OpenMesh::HalfedgeHandle) override { return handBuilt(); }
    OpenMesh::HalfedgeHandle add_edge(OpenMesh::VertexHandle, OpenMesh::VertexHandle) override
    {
        handBuilt();
        return OpenMesh::HalfedgeHandle();
    }
    void set_halfedge(OpenMesh::VertexHandle, OpenMesh::HalfedgeHandle) override { handBuilt(); }
    void set_next(OpenMesh::HalfedgeHandle, OpenMesh::HalfedgeHandle) override { handBuilt(); }
    void set_face(OpenMesh::HalfedgeHandle, OpenMesh::FaceHandle) override { handBuilt(); }

    // Per vertex only texture coordinates are kept (the normals are
    // recomputed, vertex colours and per-corner coordinates are not drawn).
    void set_texcoord(OpenMesh::VertexHandle vertex, const OpenMesh::Vec2f& t) override;
    void set_texcoord(OpenMesh::VertexHandle, const OpenMesh::Vec3f&) override {}
    void set_texcoord(OpenMesh::HalfedgeHandle, const OpenMesh::Vec2f&) override {}
    void set_texcoord(OpenMesh::HalfedgeHandle, const OpenMesh::Vec3f&) override {}
    void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle, const std::vector<OpenMesh::Vec2f>&) override
    {
    }
    void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle, const std::vector<OpenMesh::Vec3f>&) override
    {
    }
    void request_face_texcoords2D() override {}
    void set_normal(OpenMesh::VertexHandle, const OpenMesh::Vec3f&) override {}
    void set_normal(OpenMesh::VertexHandle, const OpenMesh::Vec3d&) override {}
    void set_normal(OpenMesh::FaceHandle, const OpenMesh::Vec3f&) override {}
    void set_normal(OpenMesh::FaceHandle, const OpenMesh::Vec3d&) override {}
    void set_color(OpenMesh::VertexHandle, const OpenMesh::Vec3uc&) override {}
    void set_color(OpenMesh::VertexHandle, const OpenMesh::Vec4uc&) override {}
    void set_color(OpenMesh::VertexHandle, const OpenMesh::Vec3f&) override {}
    void set_color(OpenMesh::VertexHandle, const OpenMesh::Vec4f&) override {}
    void set_color(OpenMesh::EdgeHandle, const OpenMesh::Vec3uc&) override {}
    void set_color(OpenMesh::EdgeHandle, const OpenMesh::Vec4uc&) override {}
    void set_color(OpenMesh::EdgeHandle, const OpenMesh::Vec3f&) override {}
    void set_color(OpenMesh::EdgeHandle, const OpenMesh::Vec4f&) override {}
    void set_status(OpenMesh::VertexHandle, const OpenMesh::Attributes::StatusInfo&) override { handBuilt(); }
    void set_status(OpenMesh::HalfedgeHandle, const OpenMesh::Attributes::StatusInfo&) override { handBuilt(); }
    void set_status(OpenMesh::EdgeHandle, const OpenMesh::Attributes::StatusInfo&) override { handBuilt(); }
    void set_status(OpenMesh::FaceHandle, const OpenMesh::Attributes::StatusInfo&) override { handBuilt(); }

    void set_face_texindex(OpenMesh::FaceHandle face, int index) override;
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3uc& c) override { colour(face, c); }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4uc& c) override
    {
        colour(face, OpenMesh::color_cast<OpenMesh::Vec3uc>(c));
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3f& c) override
    {
        colour(face, OpenMesh::color_cast<OpenMesh::Vec3uc>(c));
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4f& c) override
    {
        colour(face, OpenMesh::color_cast<OpenMesh::Vec3uc>(c));
    }

    std::size_t n_vertices() const override { return triangles.points.size(); }
    std::size_t n_faces() const override { return triangles.corners.size(); }
    std::size_t n_edges() const override { return 0; }

    // Hands the triangles to the mesh (which then reads as indexed) when
    // the halfedge mesh would have taken every one of them as it is: no
    // edge with two faces on one side, every vertex's faces one fan, none
    // with more than largestValence faces. False, keeping nothing, else.
    bool handOver();

    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t colouredFaces = 0;
    std::size_t fileVertices = 0;

private:
    OpenMesh::FaceHandle handBuilt()
    {
        halfedgesByHand = true;
        return OpenMesh::FaceHandle();
    }
    bool isVertex(OpenMesh::VertexHandle vertex) const
    {
        return vertex.idx() >= 0 && static_cast<std::size_t>(vertex.idx()) < triangles.points.size();
    }
    void colour(OpenMesh::FaceHandle face, const OpenMesh::Vec3uc& c);
    // What a reader sets on the face it was handed belongs to every
    // triangle of that face (as in TrackingImporter).
    template <class Apply>
    void forPolygon(OpenMesh::FaceHandle face, Apply apply)
    {
        if (!face.is_valid() || static_cast<std::size_t>(face.idx()) >= triangles.corners.size())
            return;
        if (face.idx() != polygonFirst) {
            apply(static_cast<std::size_t>(face.idx()));
            return;
        }
        for (int f = polygonFirst; f < polygonEnd; ++f)
            apply(static_cast<std::size_t>(f));
    }

    IntermediateMesh& target;
    Platform::HeapReservation* reservation;
    std::size_t largestReservation;
    IndexedTriangles triangles;
    std::vector<unsigned char> coloured;
    VHandles ring;
    std::vector<Vec3f> cornerPoints;
    std::vector<Triangle> fan;
    int polygonFirst = -1;
    int polygonEnd = -1;
    bool halfedgesByHand = false;
};

ReadResult finish(bool ok, const OpenMesh::IO::Options& options, const DirectImporter& importer);

// Removes what a read set on the mesh as a whole (the material runs, the
// texture mapping), so that a second read starts from nothing.
void forgetMeshProperties(IntermediateMesh& mesh);

// Standard output and error swallow what is written to them while one lives.
class QuietStreams {
public:
    QuietStreams();
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;
    ~QuietStreams();

private:
    struct Nothing : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    };
    Nothing nothing;
    std::streambuf* out;
    std::streambuf* errors;
};

// Reads through `read(importer)` (a reader's run at the given importer,
// returning finish's result) into indexed triangles, and where the file's
// shape needs the halfedge mesh, again into it. The second run's messages
// are the first's again and are not printed twice.
template <class Read>
ReadResult readIndexedOrHalfedge(IntermediateMesh& mesh, const ReadExtras& into, Read read)
{
    {
        DirectImporter direct(mesh, into);
        const ReadResult result = read(direct);
        if (!result.ok || direct.handOver())
            return result;
    }
    forgetMeshProperties(mesh);
    const QuietStreams quiet;
    TrackingImporter importer(mesh, into);
    return read(importer);
}

// Our own readers, at OpenMesh's importer interface as OpenMesh's are.
template <class Reader>
ReadResult readThrough(Reader read, IntermediateMesh& mesh, const ReadExtras& into, const std::string& path)
{
    return readIndexedOrHalfedge(mesh, into, [&](auto& importer) {
        OpenMesh::IO::Options options = requestedOptions();
        importer.prepare();
        const bool ok = read(path, importer, options);
        importer.finish();
        return finish(ok, options, importer);
    });
}

} // namespace Import
} // namespace Kavren
