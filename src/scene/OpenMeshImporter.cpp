#include <GL/glew.h>

#include "scene/OpenMeshImporter.h"

#include "gpu/TextureRegistry.h"
#include "scene/MaterialRegistry.h"
#include "platform/Memory.h"
#include "platform/Files.h"
#include "platform/Notices.h"
#include "gpu/Texture.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/ObjFileReader.h"
#include "scene/LittleEndian.h"
#include "scene/PathUtils.h"
#include "scene/PlyFileReader.h"
#include "scene/StlFileReader.h"
#include "platform/Numbers.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace Kavren {

namespace {

// The library's defaults: float points, normals and 2D texture coordinates,
// unsigned-byte RGB colours.
struct MyTraits : OpenMesh::DefaultTraits {
};
using TriMesh = OpenMesh::TriMesh_ArrayKernelT<MyTraits>;

// Faces that no material or colour reached get this colour; OpenMesh would
// leave them with whatever the memory held.
const OpenMesh::Vec3uc defaultFaceColour(255, 255, 255);

// Faces around one vertex beyond which further faces get a copy of it:
// OpenMesh searches the ring of a vertex at every face added there, and the
// crease normals compare every face around a corner, so both would grow with
// the square of such a valence. Real poles stay far below.
const unsigned largestValence = 1024;

// Where a read puts what it finds besides the mesh: which faces the file
// coloured, and memory to make ready for the conversion meanwhile.
struct ReadInto {
    OpenMesh::FPropHandleT<bool> coloured;
    Platform::HeapReservation* reservation = nullptr;
    // Counts are a reader's word for it: a small file that announces a huge
    // mesh gets no more prepared than this.
    std::size_t largestReservation = 0;
};

// What the conversion and the sub-meshes allocate: the three vertex arrays,
// the vertex-face table and the indices.
std::size_t conversionBytes(std::size_t vertices, std::size_t corners)
{
    const std::size_t vertexBytes = 2 * sizeof(Vec3f) + sizeof(Vec2f);
    return corners * (vertexBytes + 2 * sizeof(unsigned)) + vertices * sizeof(unsigned);
}

// Sees what the readers hand over (which faces got a colour) and adds every
// face the file has: polygons as fans of triangles, each triangle with the
// polygon's colour and texture; triangles the halfedge mesh refuses (at a
// complex edge or vertex) with copies of their corners, so they are drawn
// as the file has them instead of leaving a hole.
class TrackingImporter : public OpenMesh::IO::ImporterT<TriMesh> {
public:
    using Base = OpenMesh::IO::ImporterT<TriMesh>;
    using Base::add_face;
    using Base::set_color;
    using Base::set_normal;
    using Base::set_texcoord;

    TrackingImporter(TriMesh& mesh, const ReadInto& into)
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
    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3f& point) override { return fresh(Base::add_vertex(point)); }
    OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3d& point) override { return fresh(Base::add_vertex(point)); }
    OpenMesh::VertexHandle add_vertex() override { return fresh(Base::add_vertex()); }

    OpenMesh::FaceHandle add_face(const VHandles& corners) override
    {
        ++requested;
        ring.clear();
        for (const OpenMesh::VertexHandle corner : corners) {
            if (!target.is_valid_handle(corner)) {
                ++dropped;
                return OpenMesh::FaceHandle();
            }
            if (ring.empty() || ring.back() != corner)
                ring.push_back(corner);
        }
        while (ring.size() > 1 && ring.front() == ring.back())
            ring.pop_back();
        const int first = static_cast<int>(target.n_faces());
        bool copied = false;
        bool crowded = false;
        for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
            OpenMesh::VertexHandle triangle[3] = {ring[0], ring[i], ring[i + 1]};
            // A polygon that comes back to a corner has degenerate triangles
            // in its fan; they cover nothing.
            if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2])
                continue;
            for (OpenMesh::VertexHandle& corner : triangle)
                crowded = uncrowded(corner) || crowded;
            OpenMesh::FaceHandle face = addQuietly(triangle);
            if (!face.is_valid()) {
                for (OpenMesh::VertexHandle& corner : triangle)
                    corner = copyOf(corner);
                face = addQuietly(triangle);
                copied = true;
            }
            if (!face.is_valid())
                continue;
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
        forPolygon(face, [&](OpenMesh::FaceHandle f) { Base::set_color(f, c); mark(f); });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4uc& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) { Base::set_color(f, c); mark(f); });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3f& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) { Base::set_color(f, c); mark(f); });
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4f& c) override
    {
        forPolygon(face, [&](OpenMesh::FaceHandle f) { Base::set_color(f, c); mark(f); });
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

    OpenMesh::VertexHandle fresh(OpenMesh::VertexHandle vertex)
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
    bool uncrowded(OpenMesh::VertexHandle& vertex)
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

    void mark(OpenMesh::FaceHandle face)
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
    std::vector<unsigned> facesAt;
    std::unordered_map<int, int> copies;
    int polygonFirst = -1;
    int polygonEnd = -1;
};

bool startsLine(const std::string& text, std::size_t position)
{
    while (position > 0) {
        const char c = text[position - 1];
        if (c == '\n' || c == '\r')
            return true;
        if (c != ' ' && c != '\t')
            return false;
        --position;
    }
    return true;
}

// OpenMesh's OBJ reader keeps the materials of the previous file it read and
// applies them when an OBJ's own material file is missing (or when it names
// none). True when at least one "mtllib" of the file exists, i.e. the
// materials the reader holds are this file's own.
bool objHasOwnMaterials(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    const std::string directory = directoryOf(path);
    // Scanned in blocks of whole lines: a big file need not be held at once,
    // and the first existing "mtllib" (usually on top) ends the scan.
    std::vector<char> block(1 << 20);
    std::string text;
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (got == 0)
            break;
        text.append(block.data(), got);
        std::size_t complete = text.find_last_of('\n');
        if (file && complete == std::string::npos)
            continue;
        complete = file ? complete + 1 : text.size();
        for (std::size_t at = text.find("mtllib"); at != std::string::npos && at < complete;
             at = text.find("mtllib", at + 6)) {
            if (!startsLine(text, at) || at + 6 >= text.size() || (text[at + 6] != ' ' && text[at + 6] != '\t'))
                continue;
            const std::size_t end = text.find_first_of("\r\n", at);
            const std::string name =
                trimmed(text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
            if (!name.empty() && std::ifstream(directory + name))
                return true;
        }
        text.erase(0, complete);
    }
    return false;
}

// OpenMesh's OBJ reader asserts (and so ends the process) at a face whose
// first corner has no vertex ("f /1 2/2 3/3"); without the assertion it would
// read before its corner list. False, with a message naming the line, for a
// file with such a corner anywhere.
bool objCornersHaveVertices(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    long number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != 'f' || first + 1 >= line.size() ||
            (line[first + 1] != ' ' && line[first + 1] != '\t'))
            continue;
        std::istringstream corners(line.substr(first + 1));
        std::string corner;
        while (corners >> corner)
            if (corner[0] == '/') {
                std::cout << path << ": line " << number << " has a face corner without its vertex" << std::endl;
                return false;
            }
    }
    return true;
}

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
};

OpenMesh::IO::Options requestedOptions()
{
    return OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord |
           OpenMesh::IO::Options::FaceColor;
}

ReadResult finish(bool ok, const OpenMesh::IO::Options& options, const TrackingImporter& importer)
{
    ReadResult result;
    result.ok = ok;
    result.options = options;
    result.requested = importer.requested;
    result.dropped = importer.dropped;
    result.colouredFaces = importer.colouredFaces;
    result.separated = importer.separated;
    result.split = importer.split;
    result.fileVertices = importer.fileVertices;
    return result;
}

// Counts a mesh header announces, for the formats whose readers reserve room
// for them before reading a single element.
struct AnnouncedCounts {
    long long vertices = 0;
    long long faces = 0;
    long long edges = 0;
};

AnnouncedCounts announcedCounts(const std::string& path, const std::string& extension)
{
    AnnouncedCounts counts;
    std::ifstream in(path, std::ios::binary);
    if (extension == "ply") {
        std::string line;
        // Headers are a few lines; a "header" that never ends is not read on.
        for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
            std::istringstream words(line);
            std::string word, element;
            long long count = 0;
            words >> word;
            if (word == "end_header")
                break;
            if (word != "element" || !(words >> element >> count))
                continue;
            if (element == "vertex")
                counts.vertices = count;
            else if (element == "face")
                counts.faces = count;
        }
    } else if (extension == ".om") {
        unsigned char b[16];
        if (in.read(reinterpret_cast<char*>(b), sizeof b) && b[0] == 'O' && b[1] == 'M') {
            counts.vertices = littleEndian32(b + 4);
            counts.faces = littleEndian32(b + 8);
            counts.edges = littleEndian32(b + 12);
        }
    }
    return counts;
}

// Every vertex and face takes at least a byte of its file, so a header that
// announces more than the file has bytes cannot be honest; OpenMesh would
// reserve memory for what it announces (tens of gigabytes from a few bytes).
bool countsFitTheFile(const std::string& path, const std::string& extension, long long fileSize)
{
    const AnnouncedCounts counts = announcedCounts(path, extension);
    auto fits = [&](long long n) { return n >= 0 && n <= fileSize; };
    if (fits(counts.vertices) && fits(counts.faces) && fits(counts.edges))
        return true;
    std::cout << path << ": header claims " << counts.vertices << " vertices and " << counts.faces
              << " faces, more than the file can hold" << std::endl;
    return false;
}

ReadResult readWithOpenMesh(TriMesh& mesh, const ReadInto& into, const std::string& path);

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of one line, [begin, end) each.
struct Words {
    const char* at;
    const char* end;
    bool next(const char*& begin, const char*& stop)
    {
        while (at < end && isBlank(*at))
            ++at;
        if (at == end)
            return false;
        begin = at;
        while (at < end && !isBlank(*at))
            ++at;
        stop = at;
        return true;
    }
};

// The lines of an OFF text that hold something: a '#' comments out the rest
// of its line (geomview's "255 0 0 #red" included), blank lines are skipped.
struct OffLines {
    const char* at;
    const char* end;
    bool next(Words& words)
    {
        while (at < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!lineEnd)
                lineEnd = end;
            const char* comment = static_cast<const char*>(std::memchr(at, '#', static_cast<std::size_t>(lineEnd - at)));
            words.at = at;
            words.end = comment ? comment : lineEnd;
            at = lineEnd < end ? lineEnd + 1 : end;
            const char* b;
            const char* e;
            Words probe = words;
            if (probe.next(b, e))
                return true;
        }
        return false;
    }
};

bool wholeInteger(const char* begin, const char* end, long long& value)
{
    char* stop = nullptr;
    errno = 0;
    value = std::strtoll(begin, &stop, 10);
    return stop == end && errno == 0;
}

// Independent of the C library's locale, which Qt sets from the environment:
// OFF numbers always use '.'.
bool wholeNumber(const char* begin, const char* end, float& value)
{
    if (begin < end && *begin == '+')
        ++begin;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    return read.ptr == end && read.ec == std::errc();
}

// "[ST][C][N][4][n]OFF" and what follows it, as geomview defines the header.
struct OffHeader {
    bool texCoords = false;
    bool homogeneous = false;
    bool binary = false;
    bool prefixed = false;
    long long dimension = 3;
    long long vertices = -1;
    long long faces = -1;
    // Where the vertices begin.
    const char* body = nullptr;
};

bool parseOffHeader(std::string_view text, OffHeader& header)
{
    OffLines lines{text.data(), text.data() + text.size()};
    Words words{nullptr, nullptr};
    const char* b;
    const char* e;
    if (!lines.next(words) || !words.next(b, e))
        return false;
    std::string keyword(b, e);
    std::size_t k = 0;
    auto take = [&](const char* prefix) {
        const std::size_t n = std::strlen(prefix);
        if (keyword.compare(k, n, prefix) != 0)
            return false;
        k += n;
        return true;
    };
    header.texCoords = take("ST");
    take("C");
    take("N");
    header.homogeneous = take("4");
    const bool dimensioned = take("n");
    if (keyword.compare(k, std::string::npos, "OFF") != 0)
        return false;
    header.prefixed = k > 0;
    const Words afterKeyword = words;
    if (words.next(b, e) && std::string(b, e) == "BINARY") {
        header.binary = true;
        header.body = lines.at;
        return true;
    }
    // The counts, on the keyword's line or the lines after it.
    words = afterKeyword;
    long long numbers[3];
    const int needed = dimensioned ? 3 : 2;
    int got = 0;
    while (got < needed) {
        while (got < needed && words.next(b, e)) {
            if (!wholeInteger(b, e, numbers[got]))
                return false;
            ++got;
        }
        if (got < needed && !lines.next(words))
            return false;
    }
    if (dimensioned)
        header.dimension = numbers[0];
    header.vertices = numbers[needed - 2];
    header.faces = numbers[needed - 1];
    header.body = lines.at;
    return header.dimension >= 1 && header.dimension <= 16;
}

// A face's colour after its corners: three or four integers 0-255, or
// three or four fractions of one. Anything else (a colour-map index,
// nothing) leaves the face without a colour of the file.
bool offColour(const std::vector<std::pair<const char*, const char*>>& values, OpenMesh::Vec3uc& colour)
{
    if (values.size() != 3 && values.size() != 4)
        return false;
    bool fractions = false;
    for (const auto& v : values)
        fractions = fractions || std::find_if(v.first, v.second, [](char c) {
                                     return c == '.' || c == 'e' || c == 'E';
                                 }) != v.second;
    for (int c = 0; c < 3; ++c) {
        float f = 0.0f;
        if (!wholeNumber(values[c].first, values[c].second, f) || !std::isfinite(f))
            return false;
        f *= fractions ? 255.0f : 1.0f;
        colour[c] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, std::round(f))));
    }
    return true;
}

// Reads ASCII OFF line by line as geomview and CGAL write it: the first
// numbers of a vertex line are its point (its normal, colour and texture
// coordinates, when the header announces them, follow), a face line is its
// corner count, its corners and an optional colour. OpenMesh's own reader
// takes face colours only after "COFF", loses faces when they come under
// "OFF", and reads on past the end of a file that stops after its header.
ReadResult readOffText(TriMesh& mesh, const ReadInto& into, const std::string& path,
                       std::string_view text, const OffHeader& header)
{
    TrackingImporter importer(mesh, into);
    OpenMesh::IO::Options options;
    importer.prepare();
    OffLines lines{header.body, text.data() + text.size()};
    Words words{nullptr, nullptr};
    const char* b;
    const char* e;
    const long long coordinates = header.dimension + (header.homogeneous ? 1 : 0);
    long long vertices = 0;
    for (; vertices < header.vertices && lines.next(words); ++vertices) {
        // A coordinate that is not a number makes the point NaN; faces using
        // it are dropped when the buffers are made, and the indices of the
        // vertices after it stay right.
        float point[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float last[2] = {0.0f, 0.0f};
        long long count = 0;
        for (; words.next(b, e); ++count) {
            float value = 0.0f;
            if (!wholeNumber(b, e, value))
                value = NAN;
            if (count < std::min<long long>(coordinates, 3))
                point[count] = value;
            else if (header.homogeneous && count == coordinates - 1)
                point[3] = value;
            last[0] = last[1];
            last[1] = value;
        }
        if (count < std::min<long long>(coordinates, 3))
            point[0] = NAN;
        if (header.homogeneous && point[3] != 0.0f)
            for (int c = 0; c < 3; ++c)
                point[c] /= point[3];
        const OpenMesh::VertexHandle vertex = importer.add_vertex(OpenMesh::Vec3f(point[0], point[1], point[2]));
        if (header.texCoords && count >= coordinates + 2) {
            importer.set_texcoord(vertex, OpenMesh::Vec2f(last[0], last[1]));
            options += OpenMesh::IO::Options::VertexTexCoord;
        }
    }
    if (vertices < header.vertices)
        std::cerr << path << ": " << header.vertices << " vertices announced, " << vertices << " found\n";

    OpenMesh::IO::BaseImporter::VHandles corners;
    std::vector<std::pair<const char*, const char*>> values;
    std::size_t malformed = 0;
    for (long long f = 0; f < header.faces && lines.next(words); ++f) {
        long long count = 0;
        if (!words.next(b, e) || !wholeInteger(b, e, count) || count < 1) {
            ++malformed;
            continue;
        }
        // Never more corners than the line has words: a count of two
        // billion on a short line allocates nothing.
        corners.clear();
        bool valid = true;
        for (long long c = 0; c < count && valid; ++c) {
            long long index = -1;
            valid = words.next(b, e) && wholeInteger(b, e, index) && index >= 0 && index < vertices;
            if (valid)
                corners.push_back(OpenMesh::VertexHandle(static_cast<int>(index)));
        }
        if (!valid) {
            ++malformed;
            continue;
        }
        values.clear();
        while (values.size() < 5 && words.next(b, e))
            values.emplace_back(b, e);
        const OpenMesh::FaceHandle face = importer.add_face(corners);
        OpenMesh::Vec3uc colour;
        if (face.is_valid() && offColour(values, colour)) {
            importer.set_color(face, colour);
            options += OpenMesh::IO::Options::FaceColor;
        }
    }
    importer.finish();
    ReadResult result = finish(true, options, importer);
    result.requested += malformed;
    result.dropped += malformed;
    result.announced = static_cast<std::size_t>(header.faces);
    return result;
}

// Binary OFF as OpenMesh writes it: counts, points and faces as 32-bit
// values in the machine's byte order (big-endian, geomview's order, is
// taken when only that gives counts the file can hold).
ReadResult readOffBinary(TriMesh& mesh, const ReadInto& into, const std::string& path,
                         std::string_view text, OffHeader& header)
{
    TrackingImporter importer(mesh, into);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(header.body);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
    bool swap = false;
    auto word = [&](std::uint32_t& value) {
        if (end - at < 4)
            return false;
        value = swap ? (std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3])
                     : littleEndian32(at);
        at += 4;
        return true;
    };
    const unsigned char* start = at;
    const long long size = static_cast<long long>(text.size());
    auto fits = [&](const std::uint32_t (&counts)[3]) {
        return static_cast<long long>(counts[0]) * 12 <= size && static_cast<long long>(counts[1]) * 4 <= size;
    };
    std::uint32_t counts[3] = {0, 0, 0};
    if (!word(counts[0]) || !word(counts[1]) || !word(counts[2]))
        return finish(false, OpenMesh::IO::Options(), importer);
    if (!fits(counts)) {
        swap = true;
        at = start;
        std::uint32_t swapped[3];
        word(swapped[0]);
        word(swapped[1]);
        word(swapped[2]);
        if (fits(swapped))
            std::copy(swapped, swapped + 3, counts);
        else
            swap = false;
    }
    header.vertices = static_cast<std::int32_t>(counts[0]);
    header.faces = static_cast<std::int32_t>(counts[1]);
    if (header.vertices < 0 || header.faces < 0 || header.vertices * 12 > size || header.faces * 4 > size) {
        std::cout << path << ": header claims " << header.vertices << " vertices and " << header.faces
                  << " faces, more than the file can hold" << std::endl;
        return finish(false, OpenMesh::IO::Options(), importer);
    }
    importer.prepare();
    long long vertices = 0;
    for (; vertices < header.vertices; ++vertices) {
        std::uint32_t xyz[3];
        if (!word(xyz[0]) || !word(xyz[1]) || !word(xyz[2]))
            break;
        float point[3];
        std::memcpy(point, xyz, sizeof point);
        importer.add_vertex(OpenMesh::Vec3f(point[0], point[1], point[2]));
    }
    if (vertices < header.vertices)
        std::cerr << path << ": " << header.vertices << " vertices announced, " << vertices << " found\n";
    OpenMesh::IO::BaseImporter::VHandles corners;
    std::size_t malformed = 0;
    for (long long f = 0; f < header.faces; ++f) {
        std::uint32_t count = 0;
        if (!word(count) || count == 0 || static_cast<long long>(count) * 4 > end - at) {
            ++malformed;
            break;
        }
        corners.clear();
        bool valid = true;
        for (std::uint32_t c = 0; c < count; ++c) {
            std::uint32_t index = 0;
            word(index);
            valid = valid && static_cast<long long>(index) < vertices;
            corners.push_back(OpenMesh::VertexHandle(static_cast<int>(index)));
        }
        if (!valid)
            ++malformed;
        else
            importer.add_face(corners);
    }
    importer.finish();
    ReadResult result = finish(true, OpenMesh::IO::Options(), importer);
    result.requested += malformed;
    result.dropped += malformed;
    result.announced = static_cast<std::size_t>(header.faces);
    return result;
}

ReadResult readOff(TriMesh& mesh, const ReadInto& into, const std::string& path)
{
    auto file = std::make_unique<Platform::MappedFile>(path);
    const std::string_view text(file->data(), file->size());
    OffHeader header;
    if (!file->isOpen() || !parseOffHeader(text, header))
        return ReadResult();
    if (header.binary) {
        if (!header.prefixed)
            return readOffBinary(mesh, into, path, text, header);
        // Binary files with colours or normals: their layout is OpenMesh's
        // own, and so is their reading, once their counts (in the machine's
        // byte order, as OpenMesh reads them) fit the file.
        const std::size_t at = static_cast<std::size_t>(header.body - text.data());
        const long long size = static_cast<long long>(text.size());
        const unsigned char* counts = reinterpret_cast<const unsigned char*>(text.data()) + at;
        const long long vertices = at + 8 <= text.size() ? static_cast<std::int32_t>(littleEndian32(counts)) : -1;
        const long long faces = at + 8 <= text.size() ? static_cast<std::int32_t>(littleEndian32(counts + 4)) : -1;
        if (vertices < 0 || faces < 0 || vertices > size || faces > size) {
            std::cout << path << ": header claims " << vertices << " vertices and " << faces
                      << " faces, more than the file can hold" << std::endl;
            return ReadResult();
        }
        file.reset();
        return readWithOpenMesh(mesh, into, path);
    }
    const long long size = static_cast<long long>(text.size());
    if (header.vertices < 0 || header.faces < 0 || header.vertices > size || header.faces > size) {
        std::cout << path << ": header claims " << header.vertices << " vertices and " << header.faces
                  << " faces, more than the file can hold" << std::endl;
        return ReadResult();
    }
    return readOffText(mesh, into, path, text, header);
}

struct PlyProperty {
    int size = 0;      // bytes of a scalar, or of a list's items
    int countSize = 0; // bytes of a list's count; 0 for scalars
};

int plyTypeSize(const std::string& type)
{
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8")
        return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
        return 2;
    if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
        type == "float32")
        return 4;
    if (type == "double" || type == "float64")
        return 8;
    return 0;
}

// Walks the elements of a PLY file up to its last list property and checks
// every list count against the bytes left: OpenMesh's reader makes room for
// a count before reading the items, so a face of four billion corners in a
// small file would take gigabytes, and a file that ends early would have it
// read counts that were never written. False, with a message naming the
// path, for such a file.
bool plyListsFitTheFile(const std::string& path)
{
    const Platform::MappedFile file(path);
    if (!file.isOpen())
        return true;
    const std::string_view text(file.data(), file.size());
    auto problem = [&](const std::string& what) {
        std::cout << path << ": " << what << std::endl;
        return false;
    };
    struct Element {
        long long count = 0;
        std::vector<PlyProperty> properties;
    };
    std::vector<Element> elements;
    std::string format;
    std::size_t body = std::string::npos;
    std::size_t lastList = 0;
    // OpenMesh's header reader goes on forever (taking memory as it goes)
    // at an element line without its count or a header that never ends, so
    // the header is checked line by line first.
    long lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        std::istringstream words(std::string(text.substr(at, std::min<std::size_t>(lineEnd - at, 4096))));
        at = lineEnd + 1;
        ++lineNumber;
        const std::string where = "header line " + std::to_string(lineNumber);
        std::string word;
        words >> word;
        if (word == "end_header") {
            body = std::min(at, text.size());
            break;
        }
        if (lineNumber == 1) {
            if (word != "ply")
                return true;
        } else if (word == "format") {
            std::string version;
            words >> format >> version;
            if ((format != "ascii" && format != "binary_little_endian" && format != "binary_big_endian") ||
                version != "1.0")
                return problem(where + " names no format this reader knows");
        } else if (word == "element") {
            Element element;
            std::string name, count;
            if (!(words >> name >> count) || !wholeInteger(count.data(), count.data() + count.size(), element.count) ||
                element.count < 0)
                return problem(where + " declares an element without a count");
            elements.push_back(element);
        } else if (word == "property") {
            std::string type, name;
            words >> type;
            PlyProperty property;
            if (type == "list") {
                std::string countType, itemType;
                words >> countType >> itemType;
                property.countSize = plyTypeSize(countType);
                property.size = plyTypeSize(itemType);
                lastList = elements.size();
            } else {
                property.size = plyTypeSize(type);
            }
            if (elements.empty() || property.size == 0 || (type == "list" && property.countSize == 0) ||
                !(words >> name))
                return problem(where + " declares a property that cannot be read");
            elements.back().properties.push_back(property);
        } else if (!word.empty() && word != "comment" && word != "obj_info") {
            return problem(where + " is no PLY header line");
        }
    }
    if (body == std::string::npos)
        return problem("the header never ends (no end_header)");
    // Without lists there is nothing to walk.
    if (lastList == 0)
        return true;

    const char* at = text.data() + body;
    const char* end = text.data() + text.size();
    const bool ascii = format == "ascii";
    const bool bigEndian = format == "binary_big_endian";
    Words words{at, end};
    // Line breaks separate words like blanks here.
    auto nextToken = [&](const char*& b, const char*& stop) {
        while (words.at < end && (*words.at == '\n' || isBlank(*words.at)))
            ++words.at;
        b = words.at;
        while (words.at < end && *words.at != '\n' && !isBlank(*words.at))
            ++words.at;
        stop = words.at;
        return b != stop;
    };
    for (std::size_t e = 0; e < lastList; ++e) {
        const Element& element = elements[e];
        for (long long i = 0; i < element.count; ++i)
            for (const PlyProperty& property : element.properties) {
                unsigned long long items = 0;
                const char* b;
                const char* stop;
                if (ascii) {
                    if (!nextToken(b, stop))
                        return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                    if (property.countSize == 0)
                        continue;
                    long long count = 0;
                    if (!wholeInteger(b, stop, count) || count < 0)
                        return problem("a list count is not a count");
                    items = static_cast<unsigned long long>(count);
                    // Each item needs a digit and a separator at least.
                    if (items > static_cast<unsigned long long>(end - words.at) / 2)
                        return problem("a list of " + std::to_string(items) + " items, more than the file can hold");
                    for (unsigned long long k = 0; k < items; ++k)
                        if (!nextToken(b, stop))
                            return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                    continue;
                }
                if (property.countSize == 0) {
                    if (end - words.at < property.size)
                        return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                    words.at += property.size;
                    continue;
                }
                if (end - words.at < property.countSize)
                    return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                for (int k = 0; k < property.countSize; ++k) {
                    const int shift = bigEndian ? 8 * (property.countSize - 1 - k) : 8 * k;
                    items |= static_cast<unsigned long long>(static_cast<unsigned char>(words.at[k])) << shift;
                }
                words.at += property.countSize;
                if (items * static_cast<unsigned long long>(property.size) > static_cast<unsigned long long>(end - words.at))
                    return problem("a list of " + std::to_string(items) + " items, more than the file can hold");
                words.at += items * static_cast<unsigned long long>(property.size);
            }
    }
    return true;
}

// OpenMesh refuses PLY files with list properties on vertices: it then adds
// no face at all. When vertices come first and carry such lists, the file is
// handed over without them. Empty when there is nothing to strip.
std::string plyWithoutVertexLists(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string header;
    std::string format;
    std::string firstElement;
    long vertexCount = 0;
    std::vector<PlyProperty> properties;
    bool hasList = false;
    bool inVertex = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "format") {
            words >> format;
        } else if (word == "element") {
            std::string name;
            words >> name;
            if (firstElement.empty()) {
                firstElement = name;
                words >> vertexCount;
            }
            inVertex = name == "vertex" && firstElement == "vertex";
        } else if (word == "property" && inVertex) {
            std::string type;
            words >> type;
            PlyProperty property;
            if (type == "list") {
                std::string countType, itemType;
                words >> countType >> itemType;
                property.countSize = plyTypeSize(countType);
                property.size = plyTypeSize(itemType);
                hasList = true;
                properties.push_back(property);
                if (property.countSize == 0 || property.size == 0)
                    return std::string();
                continue;
            }
            property.size = plyTypeSize(type);
            if (property.size == 0)
                return std::string();
            properties.push_back(property);
        }
        header += line + "\n";
        if (word == "end_header")
            break;
    }
    if (!hasList || firstElement != "vertex" || !in)
        return std::string();

    std::string body;
    if (format == "ascii") {
        std::ostringstream kept;
        std::string token;
        for (long v = 0; v < vertexCount; ++v) {
            for (const PlyProperty& property : properties) {
                if (!(in >> token))
                    return std::string();
                if (property.countSize == 0) {
                    kept << token << ' ';
                    continue;
                }
                const long items = std::strtol(token.c_str(), nullptr, 10);
                for (long i = 0; i < items && in >> token; ++i) {
                }
            }
            kept << '\n';
        }
        body = kept.str();
    } else {
        const bool bigEndian = format == "binary_big_endian";
        std::vector<char> record;
        for (long v = 0; v < vertexCount; ++v)
            for (const PlyProperty& property : properties) {
                if (property.countSize == 0) {
                    record.resize(property.size);
                    if (!in.read(record.data(), property.size))
                        return std::string();
                    body.append(record.data(), property.size);
                    continue;
                }
                unsigned char countBytes[4] = {0, 0, 0, 0};
                if (!in.read(reinterpret_cast<char*>(countBytes), property.countSize))
                    return std::string();
                unsigned long items = 0;
                for (int b = 0; b < property.countSize; ++b) {
                    const int shift = bigEndian ? 8 * (property.countSize - 1 - b) : 8 * b;
                    items |= static_cast<unsigned long>(countBytes[b]) << shift;
                }
                in.ignore(static_cast<std::streamsize>(items * property.size));
            }
    }
    return header + body + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ReadResult readWithOpenMesh(TriMesh& mesh, const ReadInto& into, const std::string& path)
{
    TrackingImporter importer(mesh, into);
    OpenMesh::IO::Options options = requestedOptions();
    const bool ok = OpenMesh::IO::IOManager().read(path, importer, options);
    return finish(ok, options, importer);
}

// Our own readers, at OpenMesh's importer interface as OpenMesh's are.
template <class Reader>
ReadResult readThrough(Reader read, TriMesh& mesh, const ReadInto& into, const std::string& path)
{
    TrackingImporter importer(mesh, into);
    OpenMesh::IO::Options options = requestedOptions();
    importer.prepare();
    const bool ok = read(path, importer, options);
    importer.finish();
    return finish(ok, options, importer);
}

// Whether OpenMesh's STL reader would read the file as binary: ".stlb"
// always, ".stl" when the count fits the size (its extensions are what
// follows the last dot, in any case). Text stays with OpenMesh's reader.
bool isBinaryStlForOpenMesh(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    toLowerCase(extension);
    return extension == "stlb" || (extension == "stl" && isBinaryStl(path));
}

ReadResult readPlyText(TriMesh& mesh, const ReadInto& into, const std::string& text)
{
    TrackingImporter importer(mesh, into);
    OpenMesh::IO::Options options = requestedOptions();
    std::istringstream in(text, std::ios::binary);
    const bool ok = OpenMesh::IO::IOManager().read(in, "ply", importer, options);
    return finish(ok, options, importer);
}

// Plain binary PLY by our reader, which hands nothing over for a file of
// any other shape; those go to OpenMesh's reader, without the vertices'
// lists it would refuse.
ReadResult readPly(TriMesh& mesh, const ReadInto& into, const std::string& path)
{
    if (OpenMeshImporter::reader(OpenMeshImporter::Format::Ply) == OpenMeshImporter::Reader::Own) {
        const ReadResult read = readThrough(readPlyFile, mesh, into, path);
        if (read.ok)
            return read;
    }
    const std::string stripped = plyWithoutVertexLists(path);
    return stripped.empty() ? readWithOpenMesh(mesh, into, path) : readPlyText(mesh, into, stripped);
}

} // namespace

struct OpenMeshImporter::IntermediateMesh : TriMesh {
    OpenMesh::FPropHandleT<bool> coloured;
    // What the file really had, as the reader reported it.
    bool hasTexCoords = false;
    bool hasFileMaterials = true;
    bool onlyTriangles = true;
};

OpenMeshImporter::OpenMeshImporter() = default;
OpenMeshImporter::~OpenMeshImporter() = default;

namespace {

OpenMeshImporter::Reader& readerSetting(OpenMeshImporter::Format format)
{
    auto fromEnvironment = [](const char* variable) {
        const char* chosen = std::getenv(variable);
        return chosen && std::strcmp(chosen, "openmesh") == 0 ? OpenMeshImporter::Reader::OpenMesh
                                                              : OpenMeshImporter::Reader::Own;
    };
    static OpenMeshImporter::Reader obj = fromEnvironment("KAVREN_OBJ_READER");
    static OpenMeshImporter::Reader stl = fromEnvironment("KAVREN_STL_READER");
    static OpenMeshImporter::Reader ply = fromEnvironment("KAVREN_PLY_READER");
    switch (format) {
    case OpenMeshImporter::Format::Obj:
        return obj;
    case OpenMeshImporter::Format::Stl:
        return stl;
    default:
        return ply;
    }
}

} // namespace

void OpenMeshImporter::setReader(Format format, Reader reader) { readerSetting(format) = reader; }

OpenMeshImporter::Reader OpenMeshImporter::reader(Format format) { return readerSetting(format); }

namespace {

std::unique_ptr<OpenMeshImporter::IntermediateMesh> makeIntermediateMesh()
{
    auto tm = std::make_unique<OpenMeshImporter::IntermediateMesh>();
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

} // namespace

bool OpenMeshImporter::import(const std::string& path, Mesh* target, GLenum usage, GLenum type)
{
    mesh = target;
    triMesh = makeIntermediateMesh();
    if (!triMesh->has_vertex_normals()) {
        std::cerr << "ERROR: Standard vertex property 'Normals' not available!\n";
        return true;
    }

    std::string extension = extensionOf(path);
    toLowerCase(extension);
    // Only regular files are handed to the readers: a folder opens and reads
    // as nothing, and a pipe would block the application until written to.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (extension != "off" && !countsFitTheFile(path, extension, static_cast<long long>(info.st_size)))) {
        triMesh.reset();
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    triMesh->hasFileMaterials = extension != "obj" || objHasOwnMaterials(path);

    Platform::HeapReservation reservation;
    // A face takes more than 8 bytes of its file in every format read here
    // and about 120 of the conversion: sixteen times the file's size is what
    // an honest file needs, and bounds what a small one announcing a huge
    // mesh can take.
    const ReadInto into{triMesh->coloured, &reservation, 16 * static_cast<std::size_t>(info.st_size)};
    ReadResult read;
    if (extension == "off") {
        read = readOff(*triMesh, into, path);
    } else if (extension == "ply") {
        if (plyListsFitTheFile(path))
            read = readPly(*triMesh, into, path);
    } else if (extension == "obj" && reader(Format::Obj) == Reader::Own) {
        read = readThrough([](const std::string& p, auto& importer, auto& options) { return readObjFile(p, importer, options); },
                           *triMesh, into, path);
    } else if (reader(Format::Stl) == Reader::Own && isBinaryStlForOpenMesh(path)) {
        read = readThrough(readStlFile, *triMesh, into, path);
    } else if (extension == "obj" && !objCornersHaveVertices(path)) {
        read = ReadResult();
    } else {
        read = readWithOpenMesh(*triMesh, into, path);
    }
    if (!read.ok) {
        // Nothing was read: an empty frame of a long animation list should
        // not keep a whole intermediate mesh.
        triMesh.reset();
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    const std::size_t announced = std::max(read.requested, read.announced);
    IntermediateMesh& tm = *triMesh;
    tm.hasTexCoords = read.options.vertex_has_texcoord();
    mesh->fileVertexCount = read.fileVertices;

    Platform::notice(std::cout) << "Having vnormals" << std::endl;
    if (read.options.face_has_color())
        Platform::notice(std::cout) << "Having FACE COLORS" << std::endl;
    else // a file without face colours is no error, whatever the line says
        Platform::notice(std::cerr) << "ERROR: Standard vertex property 'FACE_Colors' not available!\n";
    const std::size_t kept = read.requested - read.dropped;
    if (kept < announced)
        std::cerr << "Dropped " << announced - kept << " of " << announced << " faces of " << path
                  << ": they could not be read or added\n";
    if (read.separated != 0)
        std::cerr << path << ": " << read.separated
                  << " faces meet others at a complex edge or vertex; drawn with their own copies of their corners\n";
    if (read.split != 0)
        std::cerr << path << ": " << read.split << " faces share a vertex with " << largestValence
                  << " others or more; drawn with copies of that vertex\n";

    // Every face ends up with a defined colour of its own file (or none).
    // Readers that hand colours over face by face leave the faces they did
    // not colour untouched (the STL reader even claims colours for faces
    // whose attribute holds none); only the OM reader fills the whole
    // property at once.
    const bool trustAll = extension == "om" && read.options.face_has_color() && read.colouredFaces == 0;
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        if (!tm.hasFileMaterials) {
            tm.set_color(face, defaultFaceColour);
            tm.set_texture_index(face, 0);
        } else if (!trustAll && !tm.property(tm.coloured, face)) {
            tm.set_color(face, defaultFaceColour);
        }
    }

    Platform::notice(std::cout) << "Calculating vnormals" << std::endl;
    // Only face normals feed the crease-angle normals below; OpenMesh's vertex
    // normals would be computed and never read.
    tm.request_face_normals();
    // OpenMesh's update_face_normals, face by face on all cores: each face's
    // normal depends on its own corners only.
    tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(tm.n_faces()), 16384),
                      [&](const tbb::blocked_range<int>& faces) {
                          for (int f = faces.begin(); f != faces.end(); ++f) {
                              const OpenMesh::FaceHandle face(f);
                              tm.set_normal(face, tm.calc_face_normal(face));
                          }
                      });

    loadTextures(path, tm.hasFileMaterials);

    const UnitBox box = tm.n_vertices() ? unitBoxOf(tm.points()[0].data(), tm.n_vertices()) : UnitBox();
    mesh->unitBox = box;
    for (const OpenMesh::VertexHandle vertex : tm.vertices()) {
        const TriMesh::Point& p = tm.point(vertex);
        const Vec3f q = box.apply(Vec3f(p[0], p[1], p[2]));
        tm.set_point(vertex, TriMesh::Point(q.x, q.y, q.z));
    }

    mesh->releaseBuffers();
    // Faces are triangles (the importer adds polygons as fans) except where
    // the OM reader loads a file's polygons as they are.
    std::size_t corners = 3 * tm.n_faces();
    if (extension == ".om") {
        corners = 0;
        for (const OpenMesh::FaceHandle face : tm.faces())
            corners += tm.valence(face);
    }
    tm.onlyTriangles = corners == 3 * tm.n_faces();
    // What the conversion and the sub-meshes are about to allocate, made
    // ready in one go (most of it while the file was read, where the reader
    // said how big the mesh is). The driver's copy of the buffers takes the
    // memory the intermediate mesh leaves (released below) instead of fresh
    // memory.
    reservation.release();
    Platform::reserveHeap(conversionBytes(tm.n_vertices(), corners));
    convertGeometry();
    buildSubMeshes();
    // Before the GPU buffers: the driver's copy can take the memory it held.
    triMesh.reset();
    mesh->createBuffers(usage, type);
    return true;
}

void OpenMeshImporter::loadTextures(const std::string& path, bool withFileMaterials)
{
    TextureRegistry& textures = TextureRegistry::instance();
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    texturesByIndex.clear();
    texturesByIndex[0] = textures.createTexture2D("emptyMap", 1, 1, GL_RGBA, white, false);

    OpenMesh::MPropHandleT<std::map<int, std::string>> mapping;
    if (!withFileMaterials || !triMesh->get_property_handle(mapping, "TextureMapping"))
        return;
    const std::string directory = directoryOf(path);
    int loaded = 0;
    for (const auto& entry : triMesh->property(mapping)) {
        // Qt would wait on a pipe named like an image for a writer.
        const std::string imagePath = directory + withForwardSlashes(entry.second);
        if (!Platform::isRegularFile(imagePath))
            continue;
        const QImage image(QString::fromStdString(imagePath));
        FloatImage texels;
        if (image.isNull() || !readQImage(image, texels) || texels.texels.empty())
            continue;
        Texture2D* texture = textures.createTexture2D(path + entry.second + std::to_string(loaded), texels.width,
                                                      texels.height, GL_RGBA16F_ARB, &texels.texels[0].x, false);
        if (!texture)
            continue;
        texturesByIndex[entry.first] = texture;
        ++loaded;
    }
}

void OpenMeshImporter::convertGeometry()
{
    const IntermediateMesh& tm = *triMesh;
    // Where each face's corners go: three a face, or (for the OM reader's
    // polygons) after the corners of the faces before it.
    const std::size_t faceCount = tm.n_faces();
    std::size_t corners = 3 * faceCount;
    std::vector<std::size_t> firstCorner;
    if (!tm.onlyTriangles) {
        firstCorner.resize(faceCount);
        corners = 0;
        for (const OpenMesh::FaceHandle face : tm.faces()) {
            firstCorner[static_cast<std::size_t>(face.idx())] = corners;
            corners += tm.valence(face);
        }
    }

    // The faces around every vertex, in the order the vertex-face circulator
    // visits them (so the sums below add up in the same order): gathered
    // once per vertex instead of circulated again at each of its corners.
    std::vector<unsigned> firstFace(tm.n_vertices() + 1, 0);
    std::vector<int> facesAround;
    facesAround.reserve(corners);
    for (const OpenMesh::VertexHandle vertex : tm.vertices()) {
        firstFace[static_cast<std::size_t>(vertex.idx())] = static_cast<unsigned>(facesAround.size());
        for (const OpenMesh::FaceHandle around : tm.vf_range(vertex))
            facesAround.push_back(around.idx());
    }
    firstFace[tm.n_vertices()] = static_cast<unsigned>(facesAround.size());
    const TriMesh::Normal* faceNormals = tm.n_faces() ? &tm.normal(OpenMesh::FaceHandle(0)) : nullptr;

    std::vector<Vec3f>& positions = mesh->positions;
    std::vector<Vec3f>& normals = mesh->normals;
    std::vector<Vec2f>& texCoords = mesh->texCoords;
    positions.assign(corners, Vec3f());
    normals.assign(corners, Vec3f());
    texCoords.assign(corners, Vec2f());

    // Every corner is computed from the intermediate mesh alone, so the
    // faces are converted on all cores; each writes its own corners.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faceCount, 8192), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t f = range.begin(); f != range.end(); ++f) {
            const OpenMesh::FaceHandle face(static_cast<int>(f));
            const TriMesh::Normal& faceNormal = faceNormals[f];
            std::size_t k = tm.onlyTriangles ? 3 * f : firstCorner[f];
            for (const OpenMesh::VertexHandle vertex : tm.fv_range(face)) {
                // Faces meeting at more than acos(creaseThreshold) keep a crease.
                TriMesh::Normal sum(0.0f, 0.0f, 0.0f);
                const std::size_t v = static_cast<std::size_t>(vertex.idx());
                for (unsigned i = firstFace[v]; i < firstFace[v + 1]; ++i) {
                    const TriMesh::Normal& n = faceNormals[facesAround[i]];
                    if (OpenMesh::dot(faceNormal, n) > creaseThreshold)
                        sum += n;
                }
                const TriMesh::Point& p = tm.point(vertex);
                positions[k] = Vec3f(p[0], p[1], p[2]);
                normals[k] = Vec3f(sum[0], sum[1], sum[2]).normalize();
                if (tm.hasTexCoords) {
                    const TriMesh::TexCoord2D& t = tm.texcoord2D(vertex);
                    texCoords[k] = Vec2f(t[0], t[1]);
                }
                ++k;
            }
        }
    });
}

void OpenMeshImporter::buildSubMeshes()
{
    // One sub-mesh per distinct (diffuse colour, diffuse texture), named
    // after the mesh and the number of sub-meshes when the group first
    // appears, as a per-face search would name it. The material is created
    // once per group and never removed again: materials are shared by name
    // with other meshes of the same path and with other frames of an
    // animation, and removing one would take it away from their sub-meshes.
    // An earlier material under the same name is replaced, so meshes sharing
    // names draw with what the last load registered.
    const IntermediateMesh& tm = *triMesh;
    MaterialRegistry& materials = MaterialRegistry::instance();
    int lastTextureIndex = 0;
    Texture* lastTexture = texturesByIndex.count(0) ? texturesByIndex[0] : nullptr;
    // The group a face belongs to: its texture, or else its colour.
    auto groupOf = [&](OpenMesh::FaceHandle face, Texture*& texture, int& textureIndex, OpenMesh::Vec3uc& colour) {
        textureIndex = tm.texture_index(face);
        if (textureIndex != lastTextureIndex) {
            const auto it = texturesByIndex.find(textureIndex);
            lastTexture = it == texturesByIndex.end() ? nullptr : it->second;
            lastTextureIndex = textureIndex;
        }
        texture = lastTexture;
        // A face whose texture did not load shows its material's own colour,
        // like a face whose material has no texture.
        colour = (textureIndex == 0 || !texture) ? tm.color(face) : OpenMesh::Vec3uc(255, 255, 255);
        const std::uint64_t slot = (textureIndex != 0 && texture) ? static_cast<std::uint32_t>(textureIndex) : 0u;
        return (slot << 24) | (std::uint64_t(colour[0]) << 16) | (std::uint64_t(colour[1]) << 8) |
               std::uint64_t(colour[2]);
    };
    Texture* texture = nullptr;
    int textureIndex = 0;
    OpenMesh::Vec3uc colour;

    // Indices per group first, so each list is allocated once at its size.
    std::unordered_map<std::uint64_t, std::size_t> indexCounts;
    std::uint64_t lastKey = ~std::uint64_t(0);
    std::size_t* lastCount = nullptr;
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        const std::uint64_t key = groupOf(face, texture, textureIndex, colour);
        if (key != lastKey) {
            lastCount = &indexCounts[key];
            lastKey = key;
        }
        const unsigned int valence = tm.onlyTriangles ? 3 : tm.valence(face);
        *lastCount += valence >= 3 ? 3 * (valence - 2) : 0;
    }

    std::unordered_map<std::uint64_t, SubMesh*> groups;
    lastKey = ~std::uint64_t(0);
    SubMesh* lastGroup = nullptr;
    unsigned int k = 0;
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        const std::uint64_t key = groupOf(face, texture, textureIndex, colour);
        SubMesh* group = lastGroup;
        if (key != lastKey) {
            auto found = groups.find(key);
            if (found == groups.end()) {
                std::string name = "Material" + mesh->getName() + (texture ? fileNameOf(texture->getName()) : "") +
                                   std::to_string(mesh->getSubMeshes().size());
                // The number keeps names apart except when a texture's name
                // itself ends in digits; never let such a name swallow a group.
                while (mesh->findSubMesh(name))
                    name += "_";
                Material* material = materials.create(name);
                if (texture)
                    material->setTexture("diffuseTexture", texture->getName());
                if (textureIndex == 0 || !texture)
                    material->setDiffuse(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
                group = mesh->createSubMesh(name);
                group->materialName = name;
                group->indices.reserve(indexCounts[key]);
                found = groups.emplace(key, group).first;
            }
            group = found->second;
            lastKey = key;
            lastGroup = group;
        }

        const unsigned int valence = tm.onlyTriangles ? 3 : tm.valence(face);
        // Polygons (OM files keep them) become fans of triangles.
        for (unsigned int i = 1; i + 1 < valence; ++i) {
            group->indices.push_back(k);
            group->indices.push_back(k + i);
            group->indices.push_back(k + i + 1);
        }
        k += valence;
    }
}

} // namespace Kavren
