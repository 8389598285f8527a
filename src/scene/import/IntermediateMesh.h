#pragma once

// What every mesh file reader shares: the OpenMesh triangle mesh a file is
// read into, the importer the readers hand their vertices and faces to, and
// what one read reports back to the conversion.

#include "math/Math.h"
#include "scene/FileCamera.h"
#include "scene/import/Polygons.h"
#include "platform/Memory.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kavren {
namespace Import {

class AssimpFile;

// The library's defaults: float points, normals and 2D texture coordinates,
// unsigned-byte RGB colours.
struct MyTraits : OpenMesh::DefaultTraits {};
using TriMesh = OpenMesh::TriMesh_ArrayKernelT<MyTraits>;

// Faces that no material or colour reached get this colour; OpenMesh would
// leave them with whatever the memory held.
inline const OpenMesh::Vec3uc defaultFaceColour(255, 255, 255);

// Faces around one vertex beyond which further faces get a copy of it:
// OpenMesh searches the ring of a vertex at every face added there, and the
// crease normals compare every face around a corner, so both would grow with
// the square of such a valence. Real poles stay far below.
constexpr unsigned largestValence = 1024;

// Where a read puts what it finds besides the mesh: which faces the file
// coloured, and memory to make ready for the conversion meanwhile.
struct ReadExtras {
    OpenMesh::FPropHandleT<bool> coloured;
    Platform::HeapReservation* reservation = nullptr;
    // Counts are a reader's word for it: a small file that announces a huge
    // mesh gets no more prepared than this.
    std::size_t largestReservation = 0;
    // A file assimp has already parsed (scene/import/AssimpReader.h), and
    // which of its nodes with meshes to read alone (-1: all, placed).
    const AssimpFile* assimpFile = nullptr;
    int node = -1;
};

// What the conversion and the sub-meshes allocate: the three vertex arrays,
// the vertex-face table and the indices.
std::size_t conversionBytes(std::size_t vertices, std::size_t corners);

// The file's own material names, for readers that know them: runs of faces
// in the order they were added, each from its first face on ("" where the
// faces have no material), kept as the mesh property of that name (beside
// OpenMesh's "TextureMapping") so that a reader needs only its importer.
using MaterialRuns = std::vector<std::pair<std::size_t, std::string>>;
extern const char* const materialRunsProperty;
// The faces the reader adds from now on use that material.
void useMaterial(OpenMesh::IO::BaseImporter& importer, const std::string& name);

// The corners of a face as the meshes take them: a corner repeated right
// after itself, and the last ones repeating the first, left out. False
// when a corner names no vertex (of `vertices`).
bool faceRing(const OpenMesh::IO::BaseImporter::VHandles& corners, std::size_t vertices,
              OpenMesh::IO::BaseImporter::VHandles& ring);

// The triangles of a face's ring (of vertex handles or indices), as
// indices into it: the ring itself, or the polygon's triangulation from its
// corners' points (pointOf(corner)).
template <class Ring, class PointOf>
void ringTriangles(const Ring& ring, PointOf pointOf, std::vector<Vec3f>& cornerPoints,
                   std::vector<Triangle>& triangles)
{
    triangles.clear();
    if (ring.size() == 3) {
        triangles.push_back(Triangle{0, 1, 2});
    } else if (ring.size() > 3) {
        cornerPoints.resize(ring.size());
        for (std::size_t i = 0; i < ring.size(); ++i)
            cornerPoints[i] = pointOf(ring[i]);
        triangulatePolygon(cornerPoints, triangles);
    }
}

// Sees what the readers hand over (which faces got a colour) and adds every
// face the file has: polygons as triangles (convex ones as fans, others by
// ear clipping: scene/import/Polygons.h), each triangle with the polygon's
// colour and texture; triangles the halfedge mesh refuses (at a
// complex edge or vertex) with copies of their corners, so they are drawn
// as the file has them instead of leaving a hole.
class TrackingImporter : public OpenMesh::IO::ImporterT<TriMesh> {
public:
    using Base = OpenMesh::IO::ImporterT<TriMesh>;
    using Base::add_face;
    using Base::set_color;
    using Base::set_normal;
    using Base::set_texcoord;

    TrackingImporter(TriMesh& mesh, const ReadExtras& into)
        : Base(mesh)
        , target(mesh)
        , coloured(into.coloured)
        , reservation(into.reservation)
        , largestReservation(into.largestReservation)
    {
    }

    // Once a reader knows how big the mesh is, the memory the conversion
    // will write is made ready on another core while it reads on.
    void reserve(unsigned int vertices, unsigned int edges, unsigned int faces) override
    {
        Base::reserve(vertices, edges, faces);
        if (reservation)
            reservation->start(std::min(conversionBytes(vertices, 3 * std::size_t(faces)), largestReservation));
    }

    // OpenMesh leaves a new vertex's texture coordinate as the memory held
    // it; a vertex that no corner gives one (in a file that has them) gets
    // (0, 0) instead of a different picture on every run.
    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3f& point) override
    {
        return newVertex(Base::add_vertex(point));
    }
    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3d& point) override
    {
        return newVertex(Base::add_vertex(point));
    }
    OpenMesh::VertexHandle add_vertex() override { return newVertex(Base::add_vertex()); }

    OpenMesh::FaceHandle add_face(const VHandles& corners) override;
    OpenMesh::FaceHandle add_face(OpenMesh::HalfedgeHandle halfedge) override
    {
        ++requested;
        return Base::add_face(halfedge);
    }
    // The OBJ reader sets what a face corner names on its vertex before the
    // face (and with it the index) is checked: a corner past the last vertex
    // would be written beyond the property arrays.
    void set_texcoord(OpenMesh::VertexHandle vertex, const OpenMesh::Vec2f& t) override
    {
        if (target.is_valid_handle(vertex))
            Base::set_texcoord(vertex, t);
    }
    void set_texcoord(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3f& t) override
    {
        if (target.is_valid_handle(vertex))
            Base::set_texcoord(vertex, t);
    }
    void set_normal(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3f& n) override
    {
        if (target.is_valid_handle(vertex))
            Base::set_normal(vertex, n);
    }
    void set_normal(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3d& n) override
    {
        if (target.is_valid_handle(vertex))
            Base::set_normal(vertex, n);
    }
    void set_face_texindex(OpenMesh::FaceHandle face, int index) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) { Base::set_face_texindex(f, index); });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3uc& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) {
            Base::set_color(f, c);
            markColoured(f);
        });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4uc& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) {
            Base::set_color(f, c);
            markColoured(f);
        });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3f& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) {
            Base::set_color(f, c);
            markColoured(f);
        });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4f& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) {
            Base::set_color(f, c);
            markColoured(f);
        });
    }

    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t colouredFaces = 0;
    // Vertices the reader handed over (the copies made for faces are not).
    std::size_t fileVertices = 0;
    // Faces drawn with copies of their corners, and faces given a copy of a
    // vertex that already had largestValence faces.
    std::size_t separated = 0;
    std::size_t split = 0;

private:
    // What a reader sets on the face it was handed belongs to every triangle
    // of that face's fan (readers set it right after adding the face).
    template <class Apply>
    void forPolygon(OpenMesh::FaceHandle face, Apply apply)
    {
        if (!face.is_valid() || face.idx() >= static_cast<int>(target.n_faces()))
            return;
        if (face.idx() != polygonFirst) {
            apply(face);
            return;
        }
        for (int f = polygonFirst; f < polygonEnd; ++f)
            apply(OpenMesh::FaceHandle(f));
    }

    OpenMesh::VertexHandle newVertex(OpenMesh::VertexHandle vertex)
    {
        ++fileVertices;
        if (target.has_vertex_texcoords2D())
            target.set_texcoord2D(vertex, TriMesh::TexCoord2D(0.0f, 0.0f));
        return vertex;
    }

    OpenMesh::FaceHandle addQuietly(const OpenMesh::VertexHandle (&triangle)[3])
    {
        // The mesh prints a line per refused face; the import sums them up.
        OpenMesh::mostream& errors = ::omerr();
        const bool enabled = errors.is_enabled();
        errors.disable();
        const OpenMesh::FaceHandle face = target.add_face(triangle[0], triangle[1], triangle[2]);
        if (enabled)
            errors.enable();
        return face;
    }

    OpenMesh::VertexHandle copyOf(OpenMesh::VertexHandle vertex)
    {
        const TriMesh::Point point = target.point(vertex);
        const OpenMesh::VertexHandle copy = target.add_vertex(point);
        if (target.has_vertex_texcoords2D())
            target.set_texcoord2D(copy, TriMesh::TexCoord2D(target.texcoord2D(vertex)));
        if (facesAt.size() < target.n_vertices())
            facesAt.resize(target.n_vertices(), 0);
        return copy;
    }

    // Replaces a vertex that already has largestValence faces by its current
    // copy (a new one when that is full too). True when it did.
    bool moveOffCrowdedVertex(OpenMesh::VertexHandle& vertex)
    {
        if (facesAt.size() < target.n_vertices())
            facesAt.resize(target.n_vertices(), 0);
        if (facesAt[static_cast<std::size_t>(vertex.idx())] < largestValence)
            return false;
        auto found = copies.find(vertex.idx());
        if (found == copies.end() || facesAt[static_cast<std::size_t>(found->second)] >= largestValence)
            found = copies.insert_or_assign(vertex.idx(), copyOf(vertex).idx()).first;
        vertex = OpenMesh::VertexHandle(found->second);
        return true;
    }

    void markColoured(OpenMesh::FaceHandle face)
    {
        if (!target.property(coloured, face)) {
            target.property(coloured, face) = true;
            ++colouredFaces;
        }
    }

    TriMesh& target;
    OpenMesh::FPropHandleT<bool> coloured;
    Platform::HeapReservation* reservation;
    std::size_t largestReservation;
    std::vector<OpenMesh::VertexHandle> ring;
    std::vector<Vec3f> cornerPoints;
    std::vector<std::array<std::size_t, 3>> triangles;
    std::vector<unsigned> facesAt;
    std::unordered_map<int, int> copies;
    int polygonFirst = -1;
    int polygonEnd = -1;
};

// An image inside a mesh file: a compressed image file's bytes (PNG, JPEG)
// when height is 0, else width x height texels, 8-bit BGRA.
struct EmbeddedImage {
    std::vector<unsigned char> bytes;
    int width = 0;
    int height = 0;
};

// Triangles as a reader that already has them indexed hands them over (the
// assimp reader): no halfedge mesh in between. Vertices of the file first,
// then copies of vertices around which largestValence faces lie already;
// per triangle its corners, colour and face texture index.
struct IndexedTriangles {
    std::vector<Vec3f> points;
    std::vector<Vec2f> texCoords;
    std::vector<std::array<unsigned, 3>> corners;
    std::vector<OpenMesh::Vec3uc> colours;
    std::vector<int> textureIndices;
    // Filled by the conversion, as OpenMesh's face normals.
    std::vector<TriMesh::Normal> faceNormals;
    // The faces around every vertex in ascending order (those of vertex v
    // from firstFace[v] on), when the reader made them already; else the
    // conversion does.
    std::vector<unsigned> firstFace;
    std::vector<unsigned> facesAround;
};

// The mesh a file is read into before it becomes a Mesh.
struct IntermediateMesh : TriMesh {
    // Set when the reader filled `indexed` instead of the halfedge mesh
    // (which then holds no vertices or faces).
    bool isIndexed = false;
    IndexedTriangles indexed;
    OpenMesh::FPropHandleT<bool> coloured;
    // What the file really had, as the reader reported it.
    bool hasTexCoords = false;
    bool hasFileMaterials = true;
    bool onlyTriangles = true;
    // Textures the file holds itself (a .glb's), by face texture index.
    std::map<int, EmbeddedImage> embeddedImages;
    // Alpha-tested materials, by the face texture index of their texture:
    // the material's own alpha and its cut-off (Material::setAlphaMask).
    std::map<int, std::pair<float, float>> alphaMasks;
    // Mask images of alpha-tested materials that have one of their own (an
    // OBJ's "map_d"), by the same index, named as the file names them.
    std::map<int, std::string> maskImages;
    // Colours multiplied with a texture (glTF's baseColorFactor beside its
    // baseColorTexture), by the same index; other textures show unchanged.
    std::map<int, OpenMesh::Vec3uc> textureFactors;
    // The file's cameras, in its own coordinates.
    std::vector<FileCamera> cameras;
    // A node read alone: its vertices in its own coordinates, its world
    // matrix, and the unit box of the whole file placed (unitBoxOf's
    // centre and scale), the same for every node of the file.
    bool placedByNode = false;
    Matrix4 nodeWorld = Matrix4::identity();
    Vec3f fileCentre;
    float fileScale = 1.0f;
};

// A fresh intermediate mesh with the properties every reader fills.
std::unique_ptr<IntermediateMesh> makeIntermediateMesh();

// What one read handed over.
struct ReadResult {
    bool ok = false;
    OpenMesh::IO::Options options;
    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t colouredFaces = 0;
    std::size_t separated = 0;
    std::size_t split = 0;
    // Faces the file announces (0 when the format does not say).
    std::size_t announced = 0;
    std::size_t fileVertices = 0;
    // The reader set every face's colour at once (OM files) rather than
    // face by face through the importer.
    bool allColoured = false;
    // Faces may be polygons (the OM reader keeps them as they are).
    bool polygons = false;
};

// What the readers ask OpenMesh's readers for.
OpenMesh::IO::Options requestedOptions();

// What every importer counts, as a read's result.
template <class Importer>
ReadResult countedBy(bool ok, const OpenMesh::IO::Options& options, const Importer& importer)
{
    ReadResult result;
    result.ok = ok;
    result.options = options;
    result.requested = importer.requested;
    result.dropped = importer.dropped;
    result.colouredFaces = importer.colouredFaces;
    result.fileVertices = importer.fileVertices;
    return result;
}

ReadResult finish(bool ok, const OpenMesh::IO::Options& options, const TrackingImporter& importer);

// The file through OpenMesh's reader for its extension.
ReadResult readWithOpenMesh(TriMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
