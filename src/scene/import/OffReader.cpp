#include "scene/import/OffReader.h"

#include "platform/Files.h"
#include "scene/import/DirectImporter.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/LittleEndian.h"
#include "scene/import/TextBlocks.h"
#include "scene/import/Tokens.h"

#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string_view>

namespace Kavren {
namespace Import {

namespace {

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
            const char* comment =
                static_cast<const char*>(std::memchr(at, '#', static_cast<std::size_t>(lineEnd - at)));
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
        fractions = fractions || std::find_if(v.first, v.second,
                                              [](char c) { return c == '.' || c == 'e' || c == 'E'; }) != v.second;
    for (int c = 0; c < 3; ++c) {
        float f = 0.0f;
        if (!wholeNumber(values[c].first, values[c].second, f) || !std::isfinite(f))
            return false;
        f *= fractions ? 255.0f : 1.0f;
        colour[c] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, std::round(f))));
    }
    return true;
}

// What one block of the text's lines holds: its vertices go straight to
// their place in the file's vertex list; its faces, corners and colours
// wait for their turn.
struct OffFaceBlock {
    struct Face {
        std::size_t cornerEnd = 0;
        bool malformed = false;
        bool coloured = false;
        OpenMesh::Vec3uc colour = OpenMesh::Vec3uc(0, 0, 0);
    };
    std::vector<Face> faces;
    std::vector<int> corners;
};

// The file's vertices, as many as it has lines for.
struct OffVertices {
    std::vector<OpenMesh::Vec3f> points;
    std::vector<OpenMesh::Vec2f> texCoords;
    std::vector<unsigned char> textured;
};

// A vertex line: the first numbers are its point (its normal, colour and
// texture coordinates, when the header announces them, follow). A
// coordinate that is not a number makes the point NaN; faces using it are
// dropped when the buffers are made, and the indices of the vertices after
// it stay right.
void readOffVertex(Words words, const OffHeader& header, OffVertices& into, std::size_t v)
{
    const char* b;
    const char* e;
    const long long coordinates = header.dimension + (header.homogeneous ? 1 : 0);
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
    into.points[v] = OpenMesh::Vec3f(point[0], point[1], point[2]);
    if (header.texCoords && count >= coordinates + 2) {
        into.texCoords[v] = OpenMesh::Vec2f(last[0], last[1]);
        into.textured[v] = 1;
    }
}

// A face line: its corner count, its corners (vertices the file has) and
// an optional colour. Never more corners than the line has words: a count
// of two billion on a short line allocates nothing.
void readOffFace(Words words, long long vertices, OffFaceBlock& block,
                 std::vector<std::pair<const char*, const char*>>& values)
{
    const char* b;
    const char* e;
    OffFaceBlock::Face face;
    const std::size_t cornersBefore = block.corners.size();
    long long count = 0;
    face.malformed = !words.next(b, e) || !wholeInteger(b, e, count) || count < 1;
    for (long long c = 0; c < count && !face.malformed; ++c) {
        long long index = -1;
        face.malformed = !(words.next(b, e) && wholeInteger(b, e, index) && index >= 0 && index < vertices);
        if (!face.malformed)
            block.corners.push_back(static_cast<int>(index));
    }
    if (face.malformed) {
        block.corners.resize(cornersBefore);
    } else {
        values.clear();
        while (values.size() < 5 && words.next(b, e))
            values.emplace_back(b, e);
        face.coloured = offColour(values, face.colour);
    }
    face.cornerEnd = block.corners.size();
    block.faces.push_back(face);
}

// Reads ASCII OFF as geomview and CGAL write it, a vertex or a face a line.
// OpenMesh's own reader takes face colours only after "COFF", loses faces
// when they come under "OFF", and reads on past the end of a file that
// stops after its header. The lines are read in blocks on all cores, in two
// passes (which line is a vertex and which a face depends on the lines
// before it); the importer gets them from one thread, in the file's order.
bool readOffText(OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options, const std::string& path,
                 std::string_view text, const OffHeader& header, std::size_t blockBytes,
                 const Platform::MappedFile* file, std::size_t& malformed)
{
    const char* body = header.body;
    const std::vector<std::string_view> blocks =
        blocksOf(std::string_view(body, static_cast<std::size_t>(text.data() + text.size() - body)), blockBytes);
    std::vector<std::size_t> firstLine(blocks.size() + 1, 0);
    tbb::parallel_for(std::size_t(0), blocks.size(), [&](std::size_t i) {
        OffLines lines{blocks[i].data(), blocks[i].data() + blocks[i].size()};
        Words words{nullptr, nullptr};
        std::size_t count = 0;
        while (lines.next(words))
            ++count;
        firstLine[i + 1] = count;
    });
    for (std::size_t i = 0; i < blocks.size(); ++i)
        firstLine[i + 1] += firstLine[i];
    const std::size_t lineCount = firstLine.back();
    const std::size_t announcedVertices = static_cast<std::size_t>(header.vertices);
    const std::size_t vertexCount = std::min(announcedVertices, lineCount);
    const std::size_t faceLines = std::min(static_cast<std::size_t>(header.faces), lineCount - vertexCount);

    OffVertices vertices;
    vertices.points.resize(vertexCount);
    if (header.texCoords) {
        vertices.texCoords.resize(vertexCount);
        vertices.textured.resize(vertexCount, 0);
    }
    std::vector<OffFaceBlock> faceBlocks(blocks.size());
    tbb::parallel_for(std::size_t(0), blocks.size(), [&](std::size_t i) {
        OffLines lines{blocks[i].data(), blocks[i].data() + blocks[i].size()};
        Words words{nullptr, nullptr};
        std::vector<std::pair<const char*, const char*>> values;
        for (std::size_t line = firstLine[i]; line < vertexCount + faceLines && lines.next(words); ++line) {
            if (line < vertexCount)
                readOffVertex(words, header, vertices, line);
            else
                readOffFace(words, static_cast<long long>(vertexCount), faceBlocks[i], values);
        }
        if (file)
            file->release(blocks[i].data(), blocks[i].size());
    });

    importer.reserve(static_cast<unsigned>(vertexCount), static_cast<unsigned>(vertexCount + faceLines),
                     static_cast<unsigned>(faceLines));
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const OpenMesh::VertexHandle vertex = importer.add_vertex(vertices.points[v]);
        if (header.texCoords && vertices.textured[v]) {
            importer.set_texcoord(vertex, vertices.texCoords[v]);
            options += OpenMesh::IO::Options::VertexTexCoord;
        }
    }
    vertices = OffVertices();
    if (vertexCount < announcedVertices)
        std::cerr << path << ": " << header.vertices << " vertices announced, " << vertexCount << " found\n";

    OpenMesh::IO::BaseImporter::VHandles corners;
    for (OffFaceBlock& block : faceBlocks) {
        std::size_t corner = 0;
        for (const OffFaceBlock::Face& face : block.faces) {
            if (face.malformed) {
                ++malformed;
                continue;
            }
            corners.clear();
            for (; corner < face.cornerEnd; ++corner)
                corners.push_back(OpenMesh::VertexHandle(block.corners[corner]));
            const OpenMesh::FaceHandle added = importer.add_face(corners);
            if (added.is_valid() && face.coloured) {
                importer.set_color(added, face.colour);
                options += OpenMesh::IO::Options::FaceColor;
            }
        }
        block = OffFaceBlock();
    }
    return true;
}

ReadResult readOffText(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, std::string_view text,
                       const OffHeader& header, const Platform::MappedFile& file)
{
    return readIndexedOrHalfedge(mesh, into, [&](auto& importer) {
        OpenMesh::IO::Options options;
        importer.prepare();
        std::size_t malformed = 0;
        readOffText(importer, options, path, text, header, offBlockBytes, &file, malformed);
        importer.finish();
        ReadResult result = finish(true, options, importer);
        result.requested += malformed;
        result.dropped += malformed;
        result.announced = static_cast<std::size_t>(header.faces);
        return result;
    });
}

// Binary OFF as OpenMesh writes it: counts, points and faces as 32-bit
// values in the machine's byte order (big-endian, geomview's order, is
// taken when only that gives counts the file can hold).
ReadResult readOffBinary(TriMesh& mesh, const ReadExtras& into, const std::string& path, std::string_view text,
                         OffHeader& header)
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
    auto fits = [&](const std::uint32_t(&counts)[3]) {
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

} // namespace

ReadResult readOff(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path)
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
    return readOffText(mesh, into, path, text, header, *file);
}

bool readOffFile(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options,
                 std::size_t blockBytes)
{
    options = OpenMesh::IO::Options();
    const Platform::MappedFile file(path);
    const std::string_view text(file.data(), file.size());
    OffHeader header;
    const long long size = static_cast<long long>(text.size());
    if (!file.isOpen() || !parseOffHeader(text, header) || header.binary || header.vertices < 0 || header.faces < 0 ||
        header.vertices > size || header.faces > size)
        return false;
    std::size_t malformed = 0;
    return readOffText(importer, options, path, text, header, blockBytes, nullptr, malformed);
}

} // namespace Import
} // namespace Kavren
