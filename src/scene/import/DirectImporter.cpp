#include "scene/import/DirectImporter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>

namespace Kavren {
namespace Import {

DirectImporter::DirectImporter(IntermediateMesh& mesh, const ReadExtras& into)
    : Base(mesh)
    , target(mesh)
    , reservation(into.reservation)
    , largestReservation(into.largestReservation)
{
}

void DirectImporter::reserve(unsigned int vertices, unsigned int, unsigned int faces)
{
    // Counts are the file's word for it: no more than its size allows.
    const std::size_t pointBytes = sizeof(Vec3f) + sizeof(Vec2f);
    const std::size_t faceBytes = sizeof(std::array<unsigned, 3>) + sizeof(OpenMesh::Vec3uc) + sizeof(int) + 1;
    triangles.points.reserve(std::min<std::size_t>(vertices, largestReservation / pointBytes));
    triangles.texCoords.reserve(triangles.points.capacity());
    const std::size_t faceCount = std::min<std::size_t>(faces, largestReservation / faceBytes);
    triangles.corners.reserve(faceCount);
    triangles.colours.reserve(faceCount);
    triangles.textureIndices.reserve(faceCount);
    coloured.reserve(faceCount);
    if (reservation)
        reservation->start(std::min(conversionBytes(vertices, 3 * std::size_t(faces)), largestReservation));
}

OpenMesh::VertexHandle DirectImporter::add_vertex(const OpenMesh::Vec3f& point)
{
    ++fileVertices;
    triangles.points.emplace_back(point[0], point[1], point[2]);
    triangles.texCoords.emplace_back(0.0f, 0.0f);
    return OpenMesh::VertexHandle(static_cast<int>(triangles.points.size() - 1));
}

void DirectImporter::set_point(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3f& point)
{
    if (isVertex(vertex))
        triangles.points[static_cast<std::size_t>(vertex.idx())] = Vec3f(point[0], point[1], point[2]);
}

void DirectImporter::set_texcoord(OpenMesh::VertexHandle vertex, const OpenMesh::Vec2f& t)
{
    if (isVertex(vertex))
        triangles.texCoords[static_cast<std::size_t>(vertex.idx())] = Vec2f(t[0], t[1]);
}

OpenMesh::FaceHandle DirectImporter::add_face(const VHandles& corners)
{
    ++requested;
    if (!faceRing(corners, triangles.points.size(), ring)) {
        ++dropped;
        return OpenMesh::FaceHandle();
    }
    const int first = static_cast<int>(triangles.corners.size());
    ringTriangles(
        ring, [&](OpenMesh::VertexHandle vertex) { return triangles.points[static_cast<std::size_t>(vertex.idx())]; },
        cornerPoints, fan);
    for (const Triangle& t : fan) {
        const unsigned a = static_cast<unsigned>(ring[t[0]].idx());
        const unsigned b = static_cast<unsigned>(ring[t[1]].idx());
        const unsigned c = static_cast<unsigned>(ring[t[2]].idx());
        // A polygon that comes back to a corner can have degenerate
        // triangles in its fan; they cover nothing.
        if (a == b || b == c || a == c)
            continue;
        triangles.corners.push_back({a, b, c});
        triangles.colours.push_back(defaultFaceColour);
        triangles.textureIndices.push_back(0);
        coloured.push_back(0);
    }
    polygonFirst = first;
    polygonEnd = static_cast<int>(triangles.corners.size());
    if (polygonEnd == first) {
        ++dropped;
        return OpenMesh::FaceHandle();
    }
    return OpenMesh::FaceHandle(first);
}

void DirectImporter::set_face_texindex(OpenMesh::FaceHandle face, int index)
{
    forPolygon(face, [&](std::size_t f) { triangles.textureIndices[f] = index; });
}

void DirectImporter::colour(OpenMesh::FaceHandle face, const OpenMesh::Vec3uc& c)
{
    forPolygon(face, [&](std::size_t f) {
        triangles.colours[f] = c;
        if (!coloured[f]) {
            coloured[f] = 1;
            ++colouredFaces;
        }
    });
}

namespace {

// One face seen from a vertex: an edge from its corner after the vertex
// to its corner before it.
struct FanEdge {
    unsigned from;
    unsigned to;
    unsigned face;
    bool operator<(const FanEdge& other) const { return from < other.from; }
};

// Whether the faces around one vertex make a single fan (open or closed)
// that the halfedge mesh builds in any order: no two of their edges may
// start or end at the same corner (that would put two faces on one side of
// a mesh edge) and they must chain into one path or one cycle. Writes the
// faces to `order` as OpenMesh's vertex-face circulator visits them there,
// so that sums over them add up alike: backwards along the chain, from the
// open fan's last face, or around the closed one from the face that closed
// it (the last one added there, whose edge from the vertex it keeps).
bool orderFan(std::vector<FanEdge>& edges, std::vector<std::size_t>& before, unsigned* order)
{
    const std::size_t k = edges.size();
    if (k == 1)
        order[0] = edges[0].face;
    if (k <= 1)
        return true;
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 1; i < k; ++i)
        if (edges[i].from == edges[i - 1].from)
            return false;
    const auto startingAt = [&](unsigned corner) {
        const auto found = std::lower_bound(edges.begin(), edges.end(), FanEdge{corner, 0, 0});
        return found != edges.end() && found->from == corner ? static_cast<std::size_t>(found - edges.begin()) : k;
    };
    before.assign(k, k);
    std::size_t last = k;
    std::size_t ends = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t next = startingAt(edges[i].to);
        if (next == k) {
            last = i;
            ++ends;
        } else if (before[next] != k) {
            return false;
        } else {
            before[next] = i;
        }
    }
    if (ends > 1)
        return false;
    const bool open = ends == 1;
    if (!open) {
        last = 0;
        for (std::size_t i = 1; i < k; ++i)
            if (edges[i].face > edges[last].face)
                last = i;
    }
    std::size_t n = 0;
    std::size_t at = last;
    do {
        order[n++] = edges[at].face;
        at = before[at];
    } while (n < k && at != k && at != last);
    return n == k && (open ? at == k : at == last);
}

} // namespace

bool DirectImporter::handOver()
{
    if (halfedgesByHand)
        return false;
    const std::size_t vertexCount = triangles.points.size();
    const std::size_t faceCount = triangles.corners.size();
    std::vector<unsigned>& firstFace = triangles.firstFace;
    std::vector<unsigned>& facesAround = triangles.facesAround;
    firstFace.assign(vertexCount + 1, 0);
    for (const std::array<unsigned, 3>& face : triangles.corners)
        for (const unsigned v : face)
            ++firstFace[v + 1];
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (firstFace[v + 1] > largestValence) {
            firstFace.clear();
            return false;
        }
        firstFace[v + 1] += firstFace[v];
    }
    facesAround.resize(3 * faceCount);
    {
        std::vector<unsigned> next(firstFace.begin(), firstFace.end() - 1);
        for (std::size_t f = 0; f < faceCount; ++f)
            for (const unsigned v : triangles.corners[f])
                facesAround[next[v]++] = static_cast<unsigned>(f);
    }
    const bool fans = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, vertexCount, 4096), true,
        [&](const tbb::blocked_range<std::size_t>& range, bool fine) {
            std::vector<FanEdge> edges;
            std::vector<std::size_t> before;
            for (std::size_t v = range.begin(); fine && v != range.end(); ++v) {
                edges.clear();
                for (unsigned i = firstFace[v]; i < firstFace[v + 1]; ++i) {
                    const std::array<unsigned, 3>& c = triangles.corners[facesAround[i]];
                    const int at = c[0] == v ? 0 : c[1] == v ? 1 : 2;
                    edges.push_back(FanEdge{c[(at + 1) % 3], c[(at + 2) % 3], facesAround[i]});
                }
                fine = orderFan(edges, before, facesAround.data() + firstFace[v]);
            }
            return fine;
        },
        std::logical_and<bool>());
    if (!fans) {
        firstFace.clear();
        facesAround.clear();
        return false;
    }
    if (!target.hasFileMaterials) {
        std::fill(triangles.colours.begin(), triangles.colours.end(), defaultFaceColour);
        std::fill(triangles.textureIndices.begin(), triangles.textureIndices.end(), 0);
    }
    target.indexed = std::move(triangles);
    target.isIndexed = true;
    return true;
}

ReadResult finish(bool ok, const OpenMesh::IO::Options& options, const DirectImporter& importer)
{
    return countedBy(ok, options, importer);
}

QuietStreams::QuietStreams()
    : out(std::cout.rdbuf(&nothing))
    , errors(std::cerr.rdbuf(&nothing))
{
}

QuietStreams::~QuietStreams()
{
    std::cout.rdbuf(out);
    std::cerr.rdbuf(errors);
}

void forgetMeshProperties(IntermediateMesh& mesh)
{
    OpenMesh::MPropHandleT<MaterialRuns> runs;
    if (mesh.get_property_handle(runs, materialRunsProperty))
        mesh.remove_property(runs);
    OpenMesh::MPropHandleT<std::map<int, std::string>> mapping;
    if (mesh.get_property_handle(mapping, "TextureMapping"))
        mesh.remove_property(mapping);
}

} // namespace Import
} // namespace Kavren
