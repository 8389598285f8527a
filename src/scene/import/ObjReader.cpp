#include "scene/import/ObjReader.h"

#include "platform/Files.h"
#include "platform/Numbers.h"
#include "scene/PathUtils.h"
#include "scene/import/DirectImporter.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/TextBlocks.h"
#include "scene/import/Tokens.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/Options.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>

#include <fast_float/fast_float.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace Kavren {

namespace {

using Import::blocksOf;
using OpenMesh::FaceHandle;
using OpenMesh::Vec2f;
using OpenMesh::Vec3f;
using OpenMesh::Vec3uc;
using OpenMesh::VertexHandle;
using OpenMesh::IO::BaseImporter;
using OpenMesh::IO::Options;

// White space as the classic locale's isspace has it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What OpenMesh's reader trims lines and names of.
std::string_view trimmed(std::string_view s)
{
    auto trim = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && trim(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && trim(s.back()))
        s.remove_suffix(1);
    return s;
}

// Reads a line as an std::istringstream over it does in the classic locale:
// each extraction skips white space first, and once one has failed or one
// has reached the end of the line, every later one fails and leaves its
// target as it was. The materials' and faces' meaning hangs on that (a
// "usemtl" without a name keeps the material before it).
class LineStream {
public:
    explicit LineStream(std::string_view line)
        : at(line.data())
        , end(line.data() + line.size())
    {
    }

    bool word(std::string_view& text)
    {
        if (!skipSpace())
            return false;
        const char* begin = at;
        while (at < end && !isSpace(*at))
            ++at;
        ended = at == end;
        text = std::string_view(begin, static_cast<std::size_t>(at - begin));
        return true;
    }
    bool word(std::string& text)
    {
        std::string_view view;
        if (!word(view))
            return false;
        text.assign(view.data(), view.size());
        return true;
    }

    // A float as libstdc++'s num_get reads one: it takes the characters that
    // fit a sign, digits, one '.', and an exponent after a digit, and the
    // number holds only if strtof reads all of them and stays finite.
    bool number(float& value)
    {
        if (!skipSpace())
            return false;
        const char* begin = at;
        const char* p = at;
        if (*p == '+' || *p == '-')
            ++p;
        bool mantissa = false;
        bool point = false;
        bool exponent = false;
        while (p < end) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                mantissa = true;
                ++p;
            } else if (c == '.' && !point && !exponent) {
                point = true;
                ++p;
            } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
                exponent = true;
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
            } else {
                break;
            }
        }
        at = p;
        ended = at == end;
        float read = 0.0f;
        if (!converted(begin, p, read) || std::isinf(read)) {
            failed = true;
            return false;
        }
        value = read;
        return true;
    }

    // std::getline: the rest of the line; fails once the end was reached.
    bool rest(std::string_view& text)
    {
        if (failed || ended) {
            failed = true;
            return false;
        }
        text = std::string_view(at, static_cast<std::size_t>(end - at));
        at = end;
        ended = true;
        return true;
    }

private:
    bool skipSpace()
    {
        if (failed || ended) {
            failed = true;
            return false;
        }
        while (at < end && isSpace(*at))
            ++at;
        if (at == end) {
            ended = failed = true;
            return false;
        }
        return true;
    }

    static bool converted(const char* begin, const char* end, float& value)
    {
        const char* digits = begin < end && *begin == '+' ? begin + 1 : begin;
        const fast_float::from_chars_result read = fast_float::from_chars(digits, end, value);
        if (read.ec == std::errc() && read.ptr == end)
            return true;
        // What fast_float leaves, strtof decides (never for ordinary numbers).
        const std::string copy(begin, end);
        return !copy.empty() && Platform::parseFloat(copy.c_str(), value) == static_cast<int>(copy.size());
    }

    const char* at;
    const char* end;
    bool ended = false;
    bool failed = false;
};

// An index as "std::istringstream(text) >> value" reads it (text holds no
// white space): a sign and digits, the rest ignored. Without digits the value
// is 0, out of int's range the nearest limit; both are failures.
bool readIndex(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-')
        ++i;
    long long magnitude = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), 1LL << 40);
    }
    if (!digits) {
        value = 0;
        return false;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT_MIN || signedValue > INT_MAX) {
        value = negative ? INT_MIN : INT_MAX;
        return false;
    }
    value = static_cast<int>(signedValue);
    return true;
}

// Calls line(text, number) for every line as std::getline splits the text,
// until it returns false. False when a call did.
template <class Line>
bool forEachLine(std::string_view text, Line line)
{
    long number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view current = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line(current, ++number))
            return false;
    }
    return true;
}

// OpenMesh's colour cast, (unsigned char)(c * 255 + 0.5), as its library
// is compiled: a truncating conversion to a 32-bit integer whose low byte is
// kept ("Kd 2 -1 0.5" gives 254 2 128), and 0 where that conversion has no
// integer. Written out, the same bytes come without undefined behaviour.
unsigned char colourByte(float c)
{
    const float v = c * 255.0f + 0.5f;
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    return static_cast<unsigned char>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xffu);
}

// Lines OpenMesh's OBJ reader passes over (after trimming): empty ones,
// comments and those starting with other white space.
bool skipped(std::string_view line) { return line.empty() || line[0] == '#' || isSpace(line[0]); }

// A material as OpenMesh's OBJ reader keeps one.
struct Material {
    Vec3f kd;
    int textureIndex = 0;
    std::string texture;
    bool hasKd = false;
    bool hasKa = false;
    bool hasKs = false;
    bool hasTr = false;
    bool hasTexture = false;

    void cleanup() { hasKd = hasKa = hasKs = hasTr = hasTexture = false; }
    bool isValid() const { return hasKd || hasKa || hasKs || hasTr || hasTexture; }
};

using Materials = std::map<std::string, Material>;

void warnUnreadable() { std::cerr << "  Warning! Could not read file properly!\n"; }

// A material file: "newmtl", "Kd", "Ka", "Ks", "map_Kd", "Tr" and "d", each
// read as OpenMesh reads them. A line without a word repeats the keyword of
// the line before it on a failed stream, as there.
void readMaterials(const std::string& path, Materials& materials)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        std::cerr << "  Warning! Material file '" << path << "' not found!\n";
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder opens and fails at its first read; anything else that
        // is not a file is not opened at all (a pipe would wait for a writer).
        materials.clear();
        warnUnreadable();
        warnUnreadable();
        return;
    }
    Platform::MappedFile file(path);
    if (!file.isOpen()) {
        std::cerr << "  Warning! Material file '" << path << "' not found!\n";
        return;
    }
    materials.clear();
    Material material;
    std::string key;
    std::string keyword;
    std::string textureName;
    float f1 = 0.0f;
    float f2 = 0.0f;
    float f3 = 0.0f;
    bool inDefinition = false;
    int textureId = 1;
    forEachLine(std::string_view(file.data(), file.size()), [&](std::string_view line, long) {
        if (line.empty())
            return true;
        LineStream stream(line);
        stream.word(keyword);
        if (keyword == "newmtl") {
            if (inDefinition && !key.empty() && material.isValid()) {
                materials[key] = material;
                material.cleanup();
            }
            stream.word(key);
            inDefinition = true;
        } else if (keyword == "Kd") {
            if (stream.number(f1) && stream.number(f2) && stream.number(f3)) {
                material.kd = Vec3f(f1, f2, f3);
                material.hasKd = true;
            }
        } else if (keyword == "Ka" || keyword == "Ks") {
            if (stream.number(f1) && stream.number(f2) && stream.number(f3))
                (keyword == "Ka" ? material.hasKa : material.hasKs) = true;
        } else if (keyword == "map_Kd") {
            std::string_view rest;
            if (stream.rest(rest))
                textureName.assign(rest.data(), rest.size());
            textureName = std::string(trimmed(textureName));
            if (!textureName.empty()) {
                material.texture = textureName;
                material.textureIndex = textureId++;
                material.hasTexture = true;
            }
        } else if (keyword == "Tr" || keyword == "d") {
            if (stream.number(f1))
                material.hasTr = true;
        }
        if (inDefinition && material.isValid() && !key.empty())
            materials[key] = material;
        return true;
    });
}

// What the survey and the vertex pass find in one block of lines.
struct VertexBlock {
    long lines = 0;
    // The survey looks over the whole file before anything is read: the
    // vertex and face counts make room for the mesh at once, and a face
    // corner without its vertex (the first line, counted in the block, that
    // has one) refuses the file.
    std::size_t vertices = 0;
    std::size_t faces = 0;
    long cornerless = 0;
    // The vertex pass, which ends at a "vt" line without two numbers.
    bool badTexcoord = false;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> colors;
    std::vector<Vec3f> normals;
    std::vector<Vec2f> texcoords;
    std::vector<Vec3f> texcoords3d;
};

void readVertexBlock(std::string_view text, const Options& userOptions, VertexBlock& block)
{
    forEachLine(text, [&](std::string_view line, long number) {
        block.lines = number;
        line = trimmed(line);
        if (skipped(line) || (line[0] != 'v' && line[0] != 'f'))
            return true;
        LineStream stream(line);
        std::string_view keyword;
        stream.word(keyword);
        if (keyword == "f") {
            std::string_view corner;
            int corners = 0;
            while (stream.word(corner)) {
                if (corner[0] == '/') {
                    block.cornerless = number;
                    return false;
                }
                ++corners;
            }
            block.faces += corners >= 3 ? 1 : 0;
            return true;
        }
        // Only lines that can hold a vertex or a face count: room made for
        // a file of bare "f" lines would be gigabytes.
        if (keyword == "v")
            block.vertices += line.size() >= 7 ? 1 : 0;
        if (block.badTexcoord)
            return true;
        float x, y, z, w;
        if (keyword == "v") {
            if (stream.number(x) && stream.number(y) && stream.number(z)) {
                block.positions.push_back(Vec3f(x, y, z));
                float r, g, b;
                if (stream.number(r) && stream.number(g) && stream.number(b) && userOptions.vertex_has_color())
                    block.colors.push_back(Vec3f(r, g, b));
            }
        } else if (keyword == "vt") {
            if (!stream.number(x) || !stream.number(y)) {
                block.badTexcoord = true;
                return true;
            }
            if (userOptions.vertex_has_texcoord() || userOptions.face_has_texcoord()) {
                block.texcoords.push_back(Vec2f(x, y));
                if (stream.number(w))
                    block.texcoords3d.push_back(Vec3f(x, y, w));
            }
        } else if (keyword == "vc") {
            if (stream.number(x) && stream.number(y) && stream.number(z) && userOptions.vertex_has_color())
                block.colors.push_back(Vec3f(x, y, z));
        } else if (keyword == "vn") {
            if (stream.number(x) && stream.number(y) && stream.number(z) && userOptions.vertex_has_normal())
                block.normals.push_back(Vec3f(x, y, z));
        }
        return true;
    });
}

// One part of a face corner as the line names it: which of vertex, texture
// coordinate and normal (0, 1, 2) and the index as written.
struct CornerPart {
    int value;
    int which;
};

// A line of the face pass, read apart from the state it changes: faces
// with their corners' parts, material lines as they stand, and how many
// "v", "vt" and "vn" lines came before it in its block (negative indices
// count back from those).
struct FaceLine {
    enum Kind { Face, MaterialLibrary, UseMaterial };
    Kind kind;
    std::string_view line;
    std::size_t firstPart;
    std::size_t endPart;
    int positions;
    int texcoords;
    int normals;
};

struct FaceBlock {
    std::vector<FaceLine> lines;
    std::vector<CornerPart> parts;
    int positions = 0;
    int texcoords = 0;
    int normals = 0;
};

void readFaceBlock(std::string_view text, FaceBlock& block)
{
    forEachLine(text, [&](std::string_view line, long) {
        line = trimmed(line);
        if (skipped(line))
            return true;
        LineStream stream(line);
        std::string_view keyword;
        stream.word(keyword);
        const FaceLine here{FaceLine::Face,  line,         block.parts.size(), block.parts.size(), block.positions,
                            block.texcoords, block.normals};
        if (keyword == "mtllib" || keyword == "usemtl") {
            block.lines.push_back(here);
            block.lines.back().kind = keyword == "mtllib" ? FaceLine::MaterialLibrary : FaceLine::UseMaterial;
        } else if (keyword == "v") {
            ++block.positions;
        } else if (keyword == "vt") {
            ++block.texcoords;
        } else if (keyword == "vn") {
            ++block.normals;
        } else if (keyword == "f") {
            std::string_view corners;
            if (!stream.rest(corners))
                corners = std::string_view();
            LineStream cornerStream(corners);
            std::string_view corner;
            while (cornerStream.word(corner)) {
                // vertex/texture coordinate/normal, each part optional
                // after the first (the survey refused a missing first).
                int component = 0;
                std::string_view remaining = corner;
                do {
                    int value = 0;
                    const std::size_t slashAt = remaining.find('/');
                    if (slashAt != std::string_view::npos) {
                        const std::string_view part = remaining.substr(0, slashAt);
                        remaining.remove_prefix(slashAt + 1);
                        if (part.empty()) {
                            ++component;
                            continue;
                        }
                        readIndex(part, value);
                    } else {
                        const bool read = readIndex(remaining, value);
                        remaining = std::string_view();
                        if (!read)
                            continue;
                    }
                    // Parts after the normal name nothing.
                    if (component < 3)
                        block.parts.push_back(CornerPart{value, component});
                    ++component;
                } while (!remaining.empty());
            }
            block.lines.push_back(here);
            block.lines.back().endPart = block.parts.size();
        }
        return true;
    });
}

// What OpenMesh's reader does with a polygon's repeated corners: the first
// of equal corners stays. A polygon that comes back to a corner through a
// slit (a hole joined to its outline: an edge walked there and back, no
// edge walked twice the same way) keeps its corners instead, only equal
// neighbours merged, since without the slit's second side the outline
// would cross itself. Linear in the corners, however many a polygon has
// (a fan of hundreds of thousands is a real file).
class RepeatedCorners {
public:
    void remove(BaseImporter::VHandles& corners)
    {
        merged.assign(corners.begin(), std::unique(corners.begin(), corners.end()));
        while (merged.size() > 1 && merged.back() == merged.front())
            merged.pop_back();
        if (hasRepeats(merged) && !isSlit(merged)) {
            seen.clear();
            corners.erase(std::remove_if(corners.begin(), corners.end(),
                                         [&](const VertexHandle corner) { return !seen.insert(corner.idx()).second; }),
                          corners.end());
            return;
        }
        corners.swap(merged);
    }

private:
    bool hasRepeats(const BaseImporter::VHandles& ring)
    {
        if (ring.size() <= 16) {
            for (auto it = ring.begin(); it != ring.end(); ++it)
                if (std::find(it + 1, ring.end(), *it) != ring.end())
                    return true;
            return false;
        }
        seen.clear();
        for (const VertexHandle corner : ring)
            if (!seen.insert(corner.idx()).second)
                return true;
        return false;
    }

    bool isSlit(const BaseImporter::VHandles& ring)
    {
        auto key = [](VertexHandle a, VertexHandle b) {
            return (std::uint64_t(std::uint32_t(a.idx())) << 32) | std::uint32_t(b.idx());
        };
        edges.clear();
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (!edges.insert(key(ring[i], ring[(i + 1) % ring.size()])).second)
                return false;
        for (std::size_t i = 0; i < ring.size(); ++i)
            if (edges.count(key(ring[(i + 1) % ring.size()], ring[i])))
                return true;
        return false;
    }

    BaseImporter::VHandles merged;
    std::unordered_set<int> seen;
    std::unordered_set<std::uint64_t> edges;
};

} // namespace

bool readObjFile(const std::string& path, BaseImporter& importer, Options& options, std::size_t blockBytes)
{
    Platform::MappedFile file(path);
    if (!file.isOpen()) {
        std::cerr << "[OBJReader] : cannot not open file " << path << std::endl;
        return false;
    }
    const std::string_view text(file.data(), file.size());
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::vector<std::string_view> blocks = blocksOf(text, blockBytes);
    const Options userOptions = options;

    // The survey and the vertex pass read the blocks on all cores at once;
    // what they found is then taken in the file's order.
    std::vector<VertexBlock> vertexBlocks(blocks.size());
    // Each pass gives back the file's pages it is done with: a big file
    // would otherwise stay in memory beside the mesh it becomes.
    tbb::parallel_for(std::size_t(0), blocks.size(), [&](std::size_t i) {
        readVertexBlock(blocks[i], userOptions, vertexBlocks[i]);
        file.release(blocks[i].data(), blocks[i].size());
    });
    std::size_t announcedVertices = 0;
    std::size_t announcedFaces = 0;
    long linesBefore = 0;
    for (const VertexBlock& block : vertexBlocks) {
        if (block.cornerless != 0) {
            std::cout << path << ": line " << linesBefore + block.cornerless << " has a face corner without its vertex"
                      << std::endl;
            return false;
        }
        linesBefore += block.lines;
        announcedVertices += block.vertices;
        announcedFaces += block.faces;
    }
    importer.reserve(static_cast<unsigned>(announcedVertices),
                     static_cast<unsigned>(announcedVertices + announcedFaces), static_cast<unsigned>(announcedFaces));

    // Pass 1: the vertices and what the faces will name of them.
    Options fileOptions;
    std::vector<Vec3f> normals;
    std::vector<Vec3f> colors;
    std::vector<Vec3f> texcoords3d;
    std::vector<Vec2f> texcoords;
    std::vector<VertexHandle> vertexHandles;
    vertexHandles.reserve(announcedVertices);
    for (VertexBlock& block : vertexBlocks) {
        for (const Vec3f& position : block.positions)
            vertexHandles.push_back(importer.add_vertex(position));
        colors.insert(colors.end(), block.colors.begin(), block.colors.end());
        normals.insert(normals.end(), block.normals.begin(), block.normals.end());
        texcoords.insert(texcoords.end(), block.texcoords.begin(), block.texcoords.end());
        texcoords3d.insert(texcoords3d.end(), block.texcoords3d.begin(), block.texcoords3d.end());
        // What a block kept, the file had.
        if (!block.colors.empty())
            fileOptions += Options::VertexColor;
        if (!block.texcoords.empty()) {
            fileOptions += Options::VertexTexCoord;
            fileOptions += Options::FaceTexCoord;
        }
        if (!block.normals.empty())
            fileOptions += Options::VertexNormal;
        if (block.badTexcoord) {
            std::cerr << "Only single 2D or 3D texture coordinate per vertexallowed!" << std::endl;
            return false;
        }
        block = VertexBlock();
    }

    // Pass 2: materials and faces, with negative indices counted from the
    // vertices, coordinates and normals named so far. Workers read the
    // blocks' lines ahead; one block at a time, in the file's order, hands
    // them to the importer.
    Materials materials;
    std::string materialName;
    int positionsSoFar = 0;
    int texcoordsSoFar = 0;
    int normalsSoFar = 0;
    BaseImporter::VHandles vhandles;
    BaseImporter::VHandles faceVertices;
    RepeatedCorners repeatedCorners;
    std::vector<Vec2f> faceTexcoords;
    std::vector<Vec3f> faceTexcoords3d;
    std::vector<FaceHandle> newFaces;
    auto useMaterials = [&](std::string_view line) {
        LineStream stream(line);
        std::string_view keyword;
        stream.word(keyword);
        if (keyword == "mtllib") {
            std::string_view rest;
            std::string name;
            if (stream.rest(rest))
                name = std::string(trimmed(rest));
            readMaterials(directory + name, materials);
            for (const auto& material : materials)
                if (material.second.hasTexture)
                    importer.add_texture_information(material.second.textureIndex, material.second.texture);
        } else {
            stream.word(materialName);
            if (materials.find(materialName) == materials.end()) {
                std::cerr << "Warning! Material '" << materialName << "' not defined in material file.\n";
                materialName.clear();
            }
            Import::useMaterial(importer, materialName);
        }
    };
    auto addFace = [&](const CornerPart* part, const CornerPart* end) {
        vhandles.clear();
        faceVertices.clear();
        faceTexcoords.clear();
        faceTexcoords3d.clear();
        for (; part != end; ++part) {
            int value = part->value;
            switch (part->which) {
            case 0:
                if (value < 0)
                    value = positionsSoFar + value + 1;
                vhandles.push_back(VertexHandle(value - 1));
                faceVertices.push_back(VertexHandle(value - 1));
                if (fileOptions.vertex_has_color()) {
                    if (static_cast<unsigned>(value - 1) < colors.size())
                        importer.set_color(vhandles.back(), colors[static_cast<std::size_t>(value - 1)]);
                    else
                        std::cerr << "Error setting vertex color" << std::endl;
                }
                break;
            case 1: {
                if (value < 0)
                    value = texcoordsSoFar + value + 1;
                if (vhandles.empty())
                    break;
                const std::size_t t = static_cast<unsigned>(value - 1);
                const bool known = !texcoords.empty() && t < texcoords.size();
                const bool known3d = !texcoords3d.empty() && t < texcoords3d.size();
                if (fileOptions.vertex_has_texcoord() && userOptions.vertex_has_texcoord()) {
                    if (known) {
                        importer.set_texcoord(vhandles.back(), texcoords[t]);
                        if (known3d)
                            importer.set_texcoord(vhandles.back(), texcoords3d[t]);
                    } else {
                        std::cerr << "Error setting Texture coordinates" << std::endl;
                    }
                }
                if (fileOptions.face_has_texcoord() && userOptions.face_has_texcoord()) {
                    if (known) {
                        faceTexcoords.push_back(texcoords[t]);
                        if (known3d)
                            faceTexcoords3d.push_back(texcoords3d[t]);
                    } else {
                        std::cerr << "Error setting Texture coordinates" << std::endl;
                    }
                }
                break;
            }
            case 2:
                if (value < 0)
                    value = normalsSoFar + value + 1;
                if (fileOptions.vertex_has_normal() && !vhandles.empty()) {
                    if (static_cast<unsigned>(value - 1) < normals.size())
                        importer.set_normal(vhandles.back(), normals[static_cast<std::size_t>(value - 1)]);
                    else
                        std::cerr << "Error setting vertex normal" << std::endl;
                }
                break;
            }
        }

        // add_face may add several triangles for one polygon.
        const std::size_t facesBefore = importer.n_faces();
        repeatedCorners.remove(faceVertices);
        FaceHandle face;
        if (faceVertices.size() > 2)
            face = importer.add_face(faceVertices);
        if (!vhandles.empty() && face.is_valid()) {
            importer.add_face_texcoords(face, vhandles[0], faceTexcoords);
            importer.add_face_texcoords(face, vhandles[0], faceTexcoords3d);
        }
        newFaces.clear();
        for (std::size_t i = facesBefore; i < importer.n_faces(); ++i)
            newFaces.push_back(FaceHandle(static_cast<int>(i)));
        if (!materialName.empty()) {
            Material& material = materials[materialName];
            if (material.hasKd && userOptions.face_has_color()) {
                const Vec3uc colour(colourByte(material.kd[0]), colourByte(material.kd[1]), colourByte(material.kd[2]));
                for (const FaceHandle f : newFaces)
                    importer.set_color(f, colour);
                fileOptions += Options::FaceColor;
            }
            if (material.hasTexture) {
                if (userOptions.face_has_texcoord()) {
                    for (const FaceHandle f : newFaces)
                        importer.set_face_texindex(f, material.textureIndex);
                    fileOptions += Options::FaceTexCoord;
                }
            } else if (userOptions.face_has_texcoord()) {
                for (const FaceHandle f : newFaces)
                    importer.set_face_texindex(f, 0);
            }
        } else if (userOptions.face_has_texcoord()) {
            for (const FaceHandle f : newFaces)
                importer.set_face_texindex(f, 0);
        }
    };
    auto handOver = [&](FaceBlock& block) {
        const int positionsBefore = positionsSoFar;
        const int texcoordsBefore = texcoordsSoFar;
        const int normalsBefore = normalsSoFar;
        for (const FaceLine& line : block.lines) {
            positionsSoFar = positionsBefore + line.positions;
            texcoordsSoFar = texcoordsBefore + line.texcoords;
            normalsSoFar = normalsBefore + line.normals;
            if (line.kind == FaceLine::Face)
                addFace(block.parts.data() + line.firstPart, block.parts.data() + line.endPart);
            else
                useMaterials(line.line);
        }
        positionsSoFar = positionsBefore + block.positions;
        texcoordsSoFar = texcoordsBefore + block.texcoords;
        normalsSoFar = normalsBefore + block.normals;
        block = FaceBlock();
    };
    std::vector<FaceBlock> faceBlocks(blocks.size());
    std::size_t nextBlock = 0;
    // Handing a block over takes about twice as long as reading it, so two
    // readers keep ahead of the one thread that hands over; more would only
    // hold more blocks (and heaps of their own) at a time.
    tbb::task_arena threeThreads(std::min(3, tbb::this_task_arena::max_concurrency()));
    threeThreads.execute([&] {
        tbb::parallel_pipeline(
            2 * static_cast<std::size_t>(threeThreads.max_concurrency()),
            tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) {
                if (nextBlock == blocks.size()) {
                    control.stop();
                    return std::size_t(0);
                }
                return nextBlock++;
            }) & tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel, [&](std::size_t i) {
                readFaceBlock(blocks[i], faceBlocks[i]);
                return i;
            }) & tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t i) {
                handOver(faceBlocks[i]);
                file.release(blocks[i].data(), blocks[i].size());
            }));
    });

    // No faces: a point cloud, whose normals and colours go to the vertices.
    if (importer.n_faces() == 0) {
        if (normals.size() == importer.n_vertices() && fileOptions.vertex_has_normal() &&
            userOptions.vertex_has_normal())
            for (std::size_t i = 0; i < vertexHandles.size(); ++i)
                importer.set_normal(vertexHandles[i], normals[i]);
        if (colors.size() >= importer.n_vertices() && fileOptions.vertex_has_color() && userOptions.vertex_has_color())
            for (std::size_t i = 0; i < vertexHandles.size(); ++i)
                importer.set_color(vertexHandles[i], colors[i]);
    }

    options = fileOptions;
    return true;
}

namespace Import {

namespace {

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
std::string ownMaterialFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    const std::string directory = Platform::directoryOf(path);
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
                return directory + name;
        }
        text.erase(0, complete);
    }
    return std::string();
}

// Cut-off below which an OBJ material's opacity ("d", or 1 - "Tr", times
// its "map_d" image) makes a hole: the file format names none.
constexpr float objAlphaCutoff = 0.5f;

// Alpha-tested materials of a material file: those with a "map_Kd" and a
// "map_d" (a mask image: its alpha, or its grey level when it has none), or
// a "d" below objAlphaCutoff. They are found in the mesh by their texture's
// face texture index.
void readAlphaMasks(const std::string& materialFile, IntermediateMesh& mesh)
{
    OpenMesh::MPropHandleT<std::map<int, std::string>> mapping;
    if (materialFile.empty() || !Platform::isRegularFile(materialFile) ||
        !mesh.get_property_handle(mapping, "TextureMapping"))
        return;
    std::map<std::string, int> indexOf;
    for (const auto& entry : mesh.property(mapping))
        indexOf.emplace(entry.second, entry.first);
    struct Entry {
        std::string texture;
        std::string mask;
        float opacity = 1.0f;
    };
    std::vector<Entry> entries;
    std::ifstream in(materialFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "newmtl") {
            entries.emplace_back();
            continue;
        }
        if (entries.empty())
            continue;
        Entry& entry = entries.back();
        std::string rest;
        std::getline(words, rest);
        rest = trimmed(rest);
        float value = 0.0f;
        if (keyword == "map_Kd") {
            entry.texture = rest;
        } else if (keyword == "map_d") {
            // Options come first ("-bm 1 mask.png"): the image is the last word.
            const std::size_t last = rest.find_last_of(" \t");
            entry.mask = last == std::string::npos ? rest : rest.substr(last + 1);
        } else if ((keyword == "d" || keyword == "Tr") && wholeNumber(rest.data(), rest.data() + rest.size(), value) &&
                   std::isfinite(value)) {
            entry.opacity = keyword == "d" ? value : 1.0f - value;
        }
    }
    for (const Entry& entry : entries) {
        const auto found = indexOf.find(entry.texture);
        if (found == indexOf.end() || (entry.mask.empty() && entry.opacity >= objAlphaCutoff))
            continue;
        if (!entry.mask.empty())
            mesh.maskImages[found->second] = entry.mask;
        mesh.alphaMasks[found->second] = std::make_pair(entry.opacity, objAlphaCutoff);
    }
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

} // namespace

ReadResult readObj(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader)
{
    const std::string materialFile = ownMaterialFile(path);
    mesh.hasFileMaterials = !materialFile.empty();
    ReadResult result;
    if (reader == MeshReader::Own)
        result = readThrough(
            [](const std::string& p, auto& importer, auto& options) { return readObjFile(p, importer, options); }, mesh,
            into, path);
    else if (objCornersHaveVertices(path))
        result = readWithOpenMesh(mesh, into, path);
    if (result.ok)
        readAlphaMasks(materialFile, mesh);
    return result;
}

} // namespace Import
} // namespace Kavren
