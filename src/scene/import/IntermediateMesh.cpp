/*
 * Fills the OpenMesh triangle mesh from a reader's calls and counts what became of the faces. A
 * reader's polygon goes through faceRing, is cut into triangles, and each triangle is added to the
 * mesh, with copied corners where the mesh refuses it or a vertex is full. Material names are kept
 * beside the faces as runs that start at a face index, so useMaterial has to be called before the
 * faces it is meant for. finish turns the importer's counters into the ReadResult once reading is
 * over.
 */
#include "scene/import/IntermediateMesh.h"

#include "scene/import/Polygons.h"

namespace Kavren {
namespace Import {

std::size_t conversionBytes(std::size_t vertices, std::size_t corners)
{
    // Each corner gets its own two Vec3f and one Vec2f, plus one entry in the vertex-face table
    // and one index. With 4-byte components that is 32 + 8 = 40 bytes a corner and 4 a vertex: 8
    // vertices and 36 corners give 1472.
    const std::size_t vertexBytes = 2 * sizeof(Vec3f) + sizeof(Vec2f);
    return corners * (vertexBytes + 2 * sizeof(unsigned)) + vertices * sizeof(unsigned);
}

const char* const materialRunsProperty = "MaterialRuns";

void useMaterial(OpenMesh::IO::BaseImporter& importer, const std::string& name)
{
    OpenMesh::BaseKernel* kernel = importer.kernel();
    if (!kernel)
        return;
    OpenMesh::MPropHandleT<MaterialRuns> handle;
    if (!kernel->get_property_handle(handle, materialRunsProperty))
        kernel->add_property(handle, materialRunsProperty);
    MaterialRuns& runs = kernel->property(handle);
    // Counted in the mesh's triangles, not the file's polygons. A name set at the same face as the
    // last run replaces it: "a" at 0, then "b" and "c" both at 10, leave (0, "a") and (10, "c").
    const std::size_t first = importer.n_faces();
    if (!runs.empty() && runs.back().first == first)
        runs.back().second = name;
    else if (runs.empty() || runs.back().second != name)
        runs.emplace_back(first, name);
}

bool faceRing(const OpenMesh::IO::BaseImporter::VHandles& corners, std::size_t vertices,
              OpenMesh::IO::BaseImporter::VHandles& ring)
{
    ring.clear();
    for (const OpenMesh::VertexHandle corner : corners) {
        if (corner.idx() < 0 || static_cast<std::size_t>(corner.idx()) >= vertices)
            return false;
        if (ring.empty() || ring.back() != corner)
            ring.push_back(corner);
    }
    // Corners 5 5 7 9 5 end as 5 7 9. A ring left with fewer than three corners still returns
    // true; it yields no triangles, and add_face then counts it as dropped.
    while (ring.size() > 1 && ring.front() == ring.back())
        ring.pop_back();
    return true;
}

OpenMesh::FaceHandle TrackingImporter::add_face(const VHandles& corners)
{
    ++requested;
    if (!faceRing(corners, target.n_vertices(), ring)) {
        ++dropped;
        return OpenMesh::FaceHandle();
    }
    const int first = static_cast<int>(target.n_faces());
    bool copied = false;
    bool crowded = false;
    ringTriangles(
        ring,
        [&](OpenMesh::VertexHandle vertex) {
            const TriMesh::Point& p = target.point(vertex);
            return Vec3f(p[0], p[1], p[2]);
        },
        cornerPoints, triangles);
    for (const Triangle& t : triangles) {
        OpenMesh::VertexHandle triangle[3] = {ring[t[0]], ring[t[1]], ring[t[2]]};
        // A polygon that comes back to a corner can have degenerate
        // triangles in its fan; they cover nothing.
        if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2])
            continue;
        // The call stands before the ||, so that every corner is checked even after one has moved.
        for (OpenMesh::VertexHandle& corner : triangle)
            crowded = moveOffCrowdedVertex(corner) || crowded;
        OpenMesh::FaceHandle face = addQuietly(triangle);
        if (!face.is_valid()) {
            for (OpenMesh::VertexHandle& corner : triangle)
                corner = copyOf(corner);
            face = addQuietly(triangle);
            copied = true;
        }
        if (!face.is_valid())
            continue;
        // Counted last, when the corners are final, so that a copy's faces count for the copy and
        // not for its original.
        for (const OpenMesh::VertexHandle corner : triangle)
            ++facesAt[static_cast<std::size_t>(corner.idx())];
    }
    polygonFirst = first;
    polygonEnd = static_cast<int>(target.n_faces());
    if (polygonEnd == first) {
        ++dropped;
        return OpenMesh::FaceHandle();
    }
    separated += copied ? 1 : 0;
    split += crowded ? 1 : 0;
    return OpenMesh::FaceHandle(first);
}

std::unique_ptr<IntermediateMesh> makeIntermediateMesh()
{
    auto tm = std::make_unique<IntermediateMesh>();
    tm->request_vertex_normals();
    // Texture coordinates per vertex only: the unshared arrays take theirs
    // from the vertices, and per-corner ones would be 24 bytes a triangle
    // that nothing reads.
    tm->request_vertex_texcoords2D();
    tm->request_face_texture_index();
    tm->request_face_colors();
    tm->add_property(tm->coloured);
    return tm;
}

OpenMesh::IO::Options requestedOptions()
{
    return OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord |
           OpenMesh::IO::Options::FaceColor;
}

ReadResult finish(bool ok, const OpenMesh::IO::Options& options, const TrackingImporter& importer)
{
    ReadResult result = countedBy(ok, options, importer);
    result.separated = importer.separated;
    result.split = importer.split;
    return result;
}

ReadResult readWithOpenMesh(TriMesh& mesh, const ReadExtras& into, const std::string& path)
{
    TrackingImporter importer(mesh, into);
    OpenMesh::IO::Options options = requestedOptions();
    const bool ok = OpenMesh::IO::IOManager().read(path, importer, options);
    return finish(ok, options, importer);
}

} // namespace Import
} // namespace Kavren
