#include "scene/import/StlReader.h"

#include "platform/Files.h"
#include "platform/Memory.h"
#include "scene/PathUtils.h"
#include "scene/import/DirectImporter.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/LittleEndian.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/Options.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kavren {

namespace {

using OpenMesh::FaceHandle;
using OpenMesh::Vec3f;
using OpenMesh::VertexHandle;
using OpenMesh::IO::BaseImporter;
using OpenMesh::IO::Options;

// 80 bytes of anything and the triangle count; then per triangle its
// normal, its three corners (twelve floats) and a two-byte attribute.
constexpr std::size_t headerBytes = 84;
constexpr std::size_t triangleBytes = 50;
constexpr std::size_t attributeBytes = 2;
constexpr std::size_t normalBytes = 12;

Vec3f vectorAt(const unsigned char* b)
{
    return Vec3f(littleEndianFloat(b), littleEndianFloat(b + 4), littleEndianFloat(b + 8));
}

// Big working arrays are prepared in one go: fresh memory touched page by
// page is slow here, and the mesh takes this memory over once it is freed.
template <class T>
void assignPrepared(std::vector<T>& array, std::size_t size, const T& value)
{
    array.reserve(size);
    Platform::prefault(array.data(), size * sizeof(T));
    array.assign(size, value);
}

// OpenMesh's STL reader's order of points, kept to the letter: files whose
// coordinates it does not reduce to plain comparison are merged with it.
class CmpVec {
public:
    explicit CmpVec(float eps = FLT_MIN)
        : eps(eps)
    {
    }

    bool operator()(const Vec3f& v0, const Vec3f& v1) const
    {
        if (std::fabs(v0[0] - v1[0]) <= eps) {
            if (std::fabs(v0[1] - v1[1]) <= eps)
                return v0[2] < v1[2] - eps;
            return v0[1] < v1[1] - eps;
        }
        return v0[0] < v1[0] - eps;
    }

private:
    float eps;
};

// Coordinates that are zero or finite and at least 2^-100 in magnitude lie
// more than FLT_MIN apart when they differ, and subtracting FLT_MIN leaves
// them as they are: between such points OpenMesh's order is lexicographic
// with -0 equal to +0, and equal points are those with equal bits once -0 is
// made +0. A NaN, an infinity (it ends the comparison at its component,
// whatever follows) or a tinier coordinate makes the order something else.
constexpr std::uint32_t smallestMerged = 0x0d800000u; // 2^-100
constexpr std::uint32_t infinityBits = 0x7f800000u;

bool mergesByBits(std::uint32_t bits)
{
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    return magnitude == 0 || magnitude - smallestMerged < infinityBits - smallestMerged;
}

// Open addressing on the coordinates' bits: every position's first vertex.
class CornerTable {
public:
    explicit CornerTable(std::size_t triangles)
    {
        // Closed meshes have about half as many vertices as triangles: the
        // table then starts at most half full.
        std::size_t capacity = 1024;
        while (capacity < triangles)
            capacity *= 2;
        assignPrepared(slots, capacity, Slot());
    }

    // The vertex at the position, or next when the position is new (it is
    // then recorded as next's).
    std::uint32_t find(const std::uint32_t (&key)[3], std::uint32_t next)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.vertex == empty) {
                slot = Slot{{key[0], key[1], key[2]}, next};
                if (++used * 2 > slots.size())
                    grow();
                return next;
            }
            if (slot.key[0] == key[0] && slot.key[1] == key[1] && slot.key[2] == key[2])
                return slot.vertex;
        }
    }

private:
    static constexpr std::uint32_t empty = UINT32_MAX;

    struct Slot {
        std::uint32_t key[3] = {0, 0, 0};
        std::uint32_t vertex = empty;
    };

    static std::size_t hash(const std::uint32_t (&key)[3])
    {
        std::uint64_t h = (std::uint64_t(key[0]) | (std::uint64_t(key[1]) << 32)) * 0x9e3779b97f4a7c15ull;
        h ^= (std::uint64_t(key[2]) + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }

    void grow()
    {
        std::vector<Slot> old;
        assignPrepared(old, slots.size() * 2, Slot());
        old.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.vertex == empty)
                continue;
            std::size_t at = hash(slot.key) & mask;
            while (slots[at].vertex != empty)
                at = (at + 1) & mask;
            slots[at] = slot;
        }
    }

    std::vector<Slot> slots;
    std::size_t used = 0;
};

// The vertex of every corner, numbered in the order the positions first
// appear. False at the first coordinate the bits cannot merge: the corners
// are then numbered anew by mergeAsOpenMesh.
bool mergeByBits(const unsigned char* triangles, std::size_t count, std::vector<std::uint32_t>& corners,
                 std::uint32_t& vertices)
{
    CornerTable table(count);
    std::uint32_t next = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const unsigned char* corner = triangles + t * triangleBytes + normalBytes;
        for (int k = 0; k < 3; ++k, corner += 12) {
            std::uint32_t key[3] = {littleEndian32(corner), littleEndian32(corner + 4), littleEndian32(corner + 8)};
            if (!mergesByBits(key[0]) || !mergesByBits(key[1]) || !mergesByBits(key[2]))
                return false;
            for (std::uint32_t& bits : key)
                bits = bits == 0x80000000u ? 0u : bits;
            const std::uint32_t vertex = table.find(key, next);
            next += vertex == next ? 1 : 0;
            corners[3 * t + static_cast<std::size_t>(k)] = vertex;
        }
    }
    vertices = next;
    return true;
}

// As mergeByBits, with OpenMesh's tree and its calls on it, one by one:
// where the order is not a plain one the tree's shape decides which points
// meet.
void mergeAsOpenMesh(const unsigned char* triangles, std::size_t count, std::vector<std::uint32_t>& corners,
                     std::uint32_t& vertices)
{
    std::map<Vec3f, std::uint32_t, CmpVec> merged;
    std::uint32_t next = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const unsigned char* corner = triangles + t * triangleBytes + normalBytes;
        for (int k = 0; k < 3; ++k, corner += 12) {
            const Vec3f point = vectorAt(corner);
            const auto found = merged.find(point);
            std::uint32_t vertex;
            if (found == merged.end()) {
                vertex = next++;
                merged[point] = vertex;
            } else {
                vertex = found->second;
            }
            corners[3 * t + static_cast<std::size_t>(k)] = vertex;
        }
    }
    vertices = next;
}

} // namespace

bool isBinaryStl(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    unsigned char count[4];
    const bool read =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        ::pread(fd, count, sizeof count, headerBytes - sizeof count) == static_cast<ssize_t>(sizeof count);
    ::close(fd);
    if (!read || static_cast<unsigned long long>(info.st_size) < headerBytes)
        return false;
    // OpenMesh reads the count as a signed int: from 2^31 on it never
    // matches a size.
    const std::uint32_t triangles = littleEndian32(count);
    return triangles <= INT_MAX && headerBytes + triangleBytes * static_cast<unsigned long long>(triangles) ==
                                       static_cast<unsigned long long>(info.st_size);
}

bool readStlFile(const std::string& path, BaseImporter& importer, Options& options)
{
    // OpenMesh's reader reports Binary whatever the read's outcome.
    const Options requested = options;
    options += Options::Binary;
    Platform::MappedFile file(path);
    if (!file.isOpen()) {
        std::cerr << "[STLReader] : cannot not open file " << path << std::endl;
        return false;
    }
    if (file.size() < headerBytes) {
        std::cerr << path << ": too short for a binary STL file\n";
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t announced = littleEndian32(bytes + headerBytes - 4);
    // A last triangle without its attribute is read whole all the same.
    const std::size_t body = file.size() - headerBytes;
    const std::size_t held = body / triangleBytes + (body % triangleBytes >= triangleBytes - attributeBytes ? 1 : 0);
    const std::size_t count = std::min(announced, held);
    if (count < announced)
        std::cerr << path << ": " << announced << " triangles announced, " << count << " found\n";
    // Vertex handles are ints.
    if (count > INT_MAX / 3) {
        std::cerr << path << ": " << count << " triangles, more than a mesh can hold\n";
        return false;
    }
    const unsigned char* triangles = bytes + headerBytes;

    std::vector<std::uint32_t> corners;
    assignPrepared(corners, 3 * count, std::uint32_t(0));
    std::uint32_t vertices = 0;
    if (!mergeByBits(triangles, count, corners, vertices))
        mergeAsOpenMesh(triangles, count, corners, vertices);

    std::size_t faces = 0;
    for (std::size_t c = 0; c < corners.size(); c += 3)
        if (corners[c] != corners[c + 1] && corners[c] != corners[c + 2] && corners[c + 1] != corners[c + 2])
            ++faces;
    // A mesh whose Euler characteristic is not negative has at most
    // vertices + faces edges; a triangle soup has three a face.
    importer.reserve(vertices, static_cast<unsigned>(std::min<std::size_t>(vertices + faces, 3 * faces)),
                     static_cast<unsigned>(faces));

    std::vector<VertexHandle> handles;
    handles.reserve(vertices);
    BaseImporter::VHandles face(3);
    const bool withNormals = requested.face_has_normal();
    for (std::size_t t = 0; t < count; ++t) {
        const unsigned char* triangle = triangles + t * triangleBytes;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t vertex = corners[3 * t + k];
            if (vertex == handles.size())
                handles.push_back(importer.add_vertex(vectorAt(triangle + normalBytes + 12 * k)));
            face[k] = handles[vertex];
        }
        // Degenerate triangles are left out, as OpenMesh's reader does.
        if (face[0] == face[1] || face[0] == face[2] || face[1] == face[2])
            continue;
        const FaceHandle added = importer.add_face(face);
        if (added.is_valid() && withNormals)
            importer.set_normal(added, vectorAt(triangle));
    }
    return true;
}

namespace Import {

ReadResult readStl(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader)
{
    // Binary as OpenMesh's reader would take it: ".stlb" always, ".stl"
    // when the count fits the size (its extensions are what follows the
    // last dot, in any case). Text stays with OpenMesh's reader.
    const std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    toLowerCase(extension);
    const bool binary = extension == "stlb" || (extension == "stl" && isBinaryStl(path));
    if (reader == MeshReader::Own && binary)
        return readThrough(readStlFile, mesh, into, path);
    return readWithOpenMesh(mesh, into, path);
}

} // namespace Import
} // namespace Kavren
