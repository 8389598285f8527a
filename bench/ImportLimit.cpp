/*
 * Loads a triangle mesh from an OBJ, OFF, PLY or STL file with as few steps as the job allows, and
 * leaves it in GL buffers. The file is mapped into memory and one reader per format parses it in
 * place into a FileMesh of shared vertices, triangles and face colours. One conversion then turns
 * that into arrays with an entry per triangle corner plus an index list per colour, whatever the
 * format was. The upload needs a current GL context with GLEW initialised. A digest of the result
 * lets another program's import of the same file be compared with it.
 */
#include "ImportLimit.h"

#include "BenchSupport.h"
#include "ImportDigest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bench {
namespace Limit {

namespace {

// Colours are packed as 0xRRGGBB throughout. Faces for which a file gives no usable colour get
// this one.
constexpr std::uint32_t white = 0xffffff;

// What a file holds, as plainly as it holds it.
struct FileMesh {
    std::vector<float> points;          // 3 a vertex
    std::vector<float> texCoords;       // 2 a vertex, empty when the file has none
    std::vector<unsigned> corners;      // 3 a triangle
    // Holds one entry for every three in corners. addPolygon appends to both together, and convert
    // relies on it when it looks up a colour by face number.
    std::vector<std::uint32_t> colours; // one a triangle
};

// Owns a read-only view of a whole file. If the file cannot be opened or mapped, or is empty, data
// stays null and size 0, so callers test data. Pointers into the text, such as those in a Line,
// are good only while this object lives.
struct MappedFile {
    const char* data = nullptr;
    std::size_t size = 0;
    explicit MappedFile(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        // An empty file is turned away here because mmap refuses a length of zero.
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        // A mapping outlives the descriptor it was made from, so the descriptor can be closed
        // before the result is even checked.
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED)
            return;
        data = static_cast<const char*>(mapped);
        size = static_cast<std::size_t>(info.st_size);
    }
    ~MappedFile()
    {
        if (data)
            ::munmap(const_cast<char*>(data), size);
    }
};

// Adds a polygon as a fan, leaving out triangles with a repeated corner.
void addPolygon(FileMesh& mesh, const unsigned* corners, std::size_t count, std::uint32_t colour)
{
    // Corners 0 1 2 3 become the triangles 0 1 2 and 0 2 3. Writing the test as i + 1 < count lets
    // a polygon of no, one or two corners add nothing, where count - 1 would wrap around for an
    // empty one.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const unsigned a = corners[0], b = corners[i], c = corners[i + 1];
        if (a == b || b == c || a == c)
            continue;
        mesh.corners.insert(mesh.corners.end(), {a, b, c});
        mesh.colours.push_back(colour);
    }
}

// The words and numbers of a text line.
struct Line {
    const char* at;
    const char* end;
    // Hands out pointers into the text itself, with no terminating zero, and moves the cursor past
    // the word. A carriage return counts as a blank, so files with CRLF line ends read the same.
    // At the end of the line it returns false and leaves both pointers as they were.
    bool word(const char*& begin, const char*& stop)
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r'))
            ++at;
        if (at == end)
            return false;
        begin = at;
        while (at < end && *at != ' ' && *at != '\t' && *at != '\r')
            ++at;
        stop = at;
        return true;
    }
    // Uses up a word even when it is not a number. On failure value keeps what it held, which is
    // how the readers get their defaults for missing coordinates.
    bool number(float& value)
    {
        const char* b;
        const char* e;
        if (!word(b, e))
            return false;
        // from_chars does not accept a leading plus sign.
        if (*b == '+')
            ++b;
        return std::from_chars(b, e, value).ec == std::errc();
    }
};

// Every line of the text, without its line break.
template <class Visit>
void forLines(const char* at, const char* end, Visit visit)
{
    // A last line without a line break is still visited: stop becomes end, and at then lies past
    // it, which ends the loop. An empty range, as from a file that could not be mapped, visits
    // nothing.
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!stop)
            stop = end;
        visit(Line{at, stop});
        at = stop + 1;
    }
}

// Reads the leading digits and ignores what follows them, so "12/5" gives 12. If there are none,
// value is left alone.
bool integer(const char* b, const char* e, long& value) { return std::from_chars(b, e, value).ec == std::errc(); }

std::uint32_t colourOf(float r, float g, float b)
{
    // As a material colour becomes a byte: rounded, wrapped into 0-255.
    auto byte = [](float c) {
        // 0.5 gives 128.0 and so 128, and 1.0 gives 255.5 and so 255. A value above one wraps: 1.2
        // gives 306, whose low byte is 50.
        const float v = c * 255.0f + 0.5f;
        // Converting a float outside the range of int32 is undefined, so such values become 0
        // first. The test is written as a negation so that NaN, for which both comparisons are
        // false, is caught too.
        if (!(v > -2147483648.0f && v < 2147483648.0f))
            return 0u;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xffu;
    };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Diffuse colours by material name.
std::map<std::string, std::uint32_t> readMtl(const std::string& path)
{
    std::map<std::string, std::uint32_t> colours;
    MappedFile file(path);
    std::string current;
    // A Kd line counts only after a newmtl and with three readable numbers. A material without one
    // gets no entry, and readObj then draws its faces in white. If a name is given twice, its last
    // colour stands.
    forLines(file.data, file.data + file.size, [&](Line line) {
        const char* b;
        const char* e;
        if (!line.word(b, e))
            return;
        const std::string keyword(b, e);
        if (keyword == "newmtl" && line.word(b, e)) {
            current.assign(b, e);
        } else if (keyword == "Kd" && !current.empty()) {
            float rgb[3];
            if (line.number(rgb[0]) && line.number(rgb[1]) && line.number(rgb[2]))
                colours[current] = colourOf(rgb[0], rgb[1], rgb[2]);
        }
    });
    return colours;
}

// Works in one pass, so a face can name only vertices on lines above it, and takes the colour of
// the last usemtl before it. Lines it cannot use are passed over without failing; import turns
// down a mesh that ends up with no triangles.
bool readObj(const MappedFile& file, const std::string& path, FileMesh& mesh)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::vector<float> texCoords;
    std::map<std::string, std::uint32_t> materials;
    bool withMaterials = false;
    std::uint32_t colour = white;
    std::vector<unsigned> polygon;
    forLines(file.data, file.data + file.size, [&](Line line) {
        const char* b;
        const char* e;
        if (!line.word(b, e))
            return;
        const std::size_t length = static_cast<std::size_t>(e - b);
        if (length == 1 && *b == 'v') {
            float p[3] = {0.0f, 0.0f, 0.0f};
            // The chain stops at the first number that cannot be read and the rest stay 0. The
            // vertex is added all the same, since dropping it would shift the number of every
            // later one.
            line.number(p[0]) && line.number(p[1]) && line.number(p[2]);
            mesh.points.insert(mesh.points.end(), {p[0], p[1], p[2]});
        } else if (length == 2 && b[0] == 'v' && b[1] == 't') {
            float t[2] = {0.0f, 0.0f};
            line.number(t[0]) && line.number(t[1]);
            texCoords.insert(texCoords.end(), {t[0], t[1]});
        } else if (length == 1 && *b == 'f') {
            // Brings the array up to two values per vertex read so far, so that the writes below,
            // at 2 * v and 2 * v + 1, stay inside it. This is repeated at each face because more
            // vertices may have come since the last one.
            if (!texCoords.empty() && mesh.texCoords.size() < mesh.points.size() / 3 * 2)
                mesh.texCoords.resize(mesh.points.size() / 3 * 2, 0.0f);
            polygon.clear();
            const long vertices = static_cast<long>(mesh.points.size() / 3);
            while (line.word(b, e)) {
                const char* slashAt = static_cast<const char*>(std::memchr(b, '/', static_cast<std::size_t>(e - b)));
                long v = 0;
                if (!integer(b, slashAt ? slashAt : e, v))
                    continue;
                // Positive numbers count from 1 and negative ones back from the newest vertex.
                // With 8 vertices read, both 8 and -1 give 7, while 0 gives -1 and drops the whole
                // face.
                v = v < 0 ? vertices + v : v - 1;
                if (v < 0 || v >= vertices)
                    return;
                polygon.push_back(static_cast<unsigned>(v));
                // "7/2/3" and "7/2" carry a texture coordinate, "7//3" and "7" do not. Coordinates
                // are kept per vertex, not per corner, so where faces disagree about a vertex the
                // last one read wins.
                if (slashAt && slashAt + 1 < e && slashAt[1] != '/' && !texCoords.empty()) {
                    const char* t = slashAt + 1;
                    const char* tEnd = static_cast<const char*>(std::memchr(t, '/', static_cast<std::size_t>(e - t)));
                    long index = 0;
                    if (integer(t, tEnd ? tEnd : e, index)) {
                        const long count = static_cast<long>(texCoords.size() / 2);
                        index = index < 0 ? count + index : index - 1;
                        if (index >= 0 && index < count) {
                            mesh.texCoords[2 * static_cast<std::size_t>(v)] =
                                texCoords[2 * static_cast<std::size_t>(index)];
                            mesh.texCoords[2 * static_cast<std::size_t>(v) + 1] =
                                texCoords[2 * static_cast<std::size_t>(index) + 1];
                        }
                    }
                }
            }
            addPolygon(mesh, polygon.data(), polygon.size(), colour);
        } else if (length == 6 && std::memcmp(b, "usemtl", 6) == 0) {
            // Reset before the lookup, so an unknown material gives white and not the colour of
            // the material before it.
            colour = white;
            if (line.word(b, e)) {
                const auto found = materials.find(std::string(b, e));
                if (found != materials.end())
                    colour = found->second;
            }
        } else if (length == 6 && std::memcmp(b, "mtllib", 6) == 0 && line.word(b, e)) {
            MappedFile probe(directory + std::string(b, e));
            if (probe.data) {
                withMaterials = true;
                for (const auto& material : readMtl(directory + std::string(b, e)))
                    materials[material.first] = material.second;
            }
        }
    });
    // Vertices that follow the last face have no entry yet; convert needs either two values for
    // every vertex or an empty array.
    if (!texCoords.empty())
        mesh.texCoords.resize(mesh.points.size() / 3 * 2, 0.0f);
    if (!withMaterials)
        std::fill(mesh.colours.begin(), mesh.colours.end(), white);
    return true;
}

bool readOff(const MappedFile& file, FileMesh& mesh)
{
    long counts[2] = {-1, -1};
    int got = 0;
    bool header = true;
    long vertices = 0;
    long faces = 0;
    std::vector<unsigned> polygon;
    bool ok = true;
    forLines(file.data, file.data + file.size, [&](Line line) {
        // Cuts the line at a comment before any word is taken, so a line with only a comment
        // counts as blank and not as a vertex or face.
        const char* comment =
            static_cast<const char*>(std::memchr(line.at, '#', static_cast<std::size_t>(line.end - line.at)));
        if (comment)
            line.end = comment;
        const char* b;
        const char* e;
        if (!ok || !line.word(b, e))
            return;
        if (header) {
            // "[C]OFF" and the vertex and face counts, on its line or after it.
            if (got == 0 && e - b >= 3 && std::memcmp(e - 3, "OFF", 3) == 0) {
                if (!line.word(b, e))
                    return;
            }
            // The first count is already in b and e, hence do before while. For "OFF 8 12 0" this
            // stores 8 and 12 and never looks at the edge count. With "OFF" alone on its line the
            // counts are taken from the next line that has words.
            do {
                if (got < 2 && !integer(b, e, counts[got++]))
                    ok = false;
            } while (got < 2 && line.word(b, e));
            header = got < 2;
            if (!header)
                mesh.points.reserve(3 * static_cast<std::size_t>(counts[0]));
            return;
        }
        if (vertices < counts[0]) {
            // A coordinate that cannot be read stays NaN, and convert leaves that vertex out of
            // the bounding box.
            float p[3] = {NAN, NAN, NAN};
            // Puts back the first word, which the test for a blank line had already taken.
            line.at = b;
            line.number(p[0]) && line.number(p[1]) && line.number(p[2]);
            mesh.points.insert(mesh.points.end(), {p[0], p[1], p[2]});
            ++vertices;
            return;
        }
        if (faces >= counts[1])
            return;
        // Counted before the face is checked, so a face that is turned down still uses up one of
        // the announced number.
        ++faces;
        long count = 0;
        if (!integer(b, e, count) || count < 1)
            return;
        polygon.clear();
        for (long c = 0; c < count; ++c) {
            long index = -1;
            if (!line.word(b, e) || !integer(b, e, index) || index < 0 || index >= vertices)
                return;
            polygon.push_back(static_cast<unsigned>(index));
        }
        // A colour of three or four values: bytes, or fractions of one.
        float rgb[4];
        // Ends as 3 or 4 only for that many readable values. A fifth word, or one that is not a
        // number, takes it to 5 or more and the face stays white.
        int values = 0;
        bool fractions = false;
        while (values < 5 && line.word(b, e)) {
            if (values < 4) {
                fractions =
                    fractions || std::find_if(b, e, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) != e;
                if (std::from_chars(b, e, rgb[values]).ec != std::errc())
                    values = 5;
            }
            ++values;
        }
        std::uint32_t colour = white;
        if (values == 3 || values == 4) {
            colour = 0;
            for (int c = 0; c < 3; ++c) {
                // One value with a point or exponent makes all of them fractions: "0.5 0.5 0"
                // gives 127.5, rounded to 128, and so 0x808000. "1 0 0" has none and is read as
                // bytes, giving 0x010000.
                const float f = rgb[c] * (fractions ? 255.0f : 1.0f);
                colour = colour << 8 | static_cast<std::uint32_t>(std::min(255.0f, std::max(0.0f, std::round(f))));
            }
        }
        addPolygon(mesh, polygon.data(), polygon.size(), colour);
    });
    return ok && !header;
}

bool readPly(const MappedFile& file, FileMesh& mesh)
{
    // The header: elements with their properties (binary little-endian only).
    struct Property {
        std::string name;
        int bytes = 0;      // of a scalar, or of a list's items
        int countBytes = 0; // of a list's count; 0 for a scalar
        bool isFloat = false;
    };
    struct Element {
        std::string name;
        long count = 0;
        std::vector<Property> properties;
    };
    auto sizeOf = [](const std::string& type, bool& isFloat) {
        isFloat = type == "float" || type == "float32" || type == "double" || type == "float64";
        if (type == "char" || type == "uchar" || type == "int8" || type == "uint8")
            return 1;
        if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
            return 2;
        if (type == "double" || type == "float64")
            return 8;
        // Covers int, uint and float under both spellings, and any type name not listed above.
        return 4;
    };
    std::vector<Element> elements;
    const char* end = file.data + file.size;
    const char* at = file.data;
    bool binary = false;
    for (;;) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!stop)
            return false;
        Line line{at, stop};
        // When end_header breaks the loop, at is therefore on the first byte of the binary data.
        at = stop + 1;
        const char* b;
        const char* e;
        if (!line.word(b, e))
            continue;
        // Copied because b and e move on to later words while the tests below still need the
        // keyword.
        const std::string keyword(b, e);
        if (keyword == "end_header")
            break;
        if (keyword == "format" && line.word(b, e))
            binary = std::string(b, e) == "binary_little_endian";
        if (keyword == "element" && line.word(b, e)) {
            elements.push_back(Element{std::string(b, e), 0, {}});
            if (line.word(b, e))
                integer(b, e, elements.back().count);
        }
        if (keyword == "property" && !elements.empty() && line.word(b, e)) {
            Property property;
            bool isFloat = false;
            // "property list uchar int vertex_indices" gives countBytes 1 and bytes 4. A scalar
            // such as "property float x" goes straight to its type and keeps countBytes 0, which
            // is how the body loop tells the two apart.
            if (std::string(b, e) == "list") {
                line.word(b, e);
                property.countBytes = sizeOf(std::string(b, e), isFloat);
                line.word(b, e);
            }
            property.bytes = sizeOf(std::string(b, e), property.isFloat);
            if (line.word(b, e))
                property.name.assign(b, e);
            elements.back().properties.push_back(property);
        }
    }
    if (!binary) {
        std::cerr << "the limit reads binary little-endian PLY only\n";
        return false;
    }
    auto unsignedAt = [](const char* p, int bytes) {
        std::uint32_t value = 0;
        // Values in the body lie at any address, so they are copied and not read through a cast
        // pointer. A one- or two-byte value fills the low bytes of a little-endian word and the
        // others stay zero.
        std::memcpy(&value, p, static_cast<std::size_t>(bytes));
        return value;
    };
    std::vector<unsigned> polygon;
    for (const Element& element : elements) {
        const bool vertex = element.name == "vertex";
        const bool face = element.name == "face";
        if (vertex)
            mesh.points.reserve(3 * static_cast<std::size_t>(element.count));
        if (face) {
            mesh.corners.reserve(3 * static_cast<std::size_t>(element.count));
            mesh.colours.reserve(static_cast<std::size_t>(element.count));
        }
        // Every property of every element is stepped over by its size, including those not used,
        // because nothing in the body marks where the next value starts.
        for (long i = 0; i < element.count; ++i) {
            float p[3] = {0.0f, 0.0f, 0.0f};
            std::uint32_t rgb[3] = {255, 255, 255};
            polygon.clear();
            for (const Property& property : element.properties) {
                if (property.countBytes) {
                    if (end - at < property.countBytes)
                        return false;
                    const std::uint32_t count = unsignedAt(at, property.countBytes);
                    at += property.countBytes;
                    // The item count comes from the file, so the whole list is checked against the
                    // bytes left before any item is read.
                    if (static_cast<std::size_t>(end - at) < std::size_t(count) * property.bytes)
                        return false;
                    if (face && (property.name == "vertex_indices" || property.name == "vertex_index"))
                        for (std::uint32_t c = 0; c < count; ++c)
                            polygon.push_back(unsignedAt(at + c * property.bytes, property.bytes));
                    at += std::size_t(count) * property.bytes;
                    continue;
                }
                if (end - at < property.bytes)
                    return false;
                if (vertex && property.isFloat && property.bytes == 4 && property.name.size() == 1 &&
                    property.name[0] >= 'x' && property.name[0] <= 'z')
                    std::memcpy(&p[property.name[0] - 'x'], at, 4);
                if (face && property.bytes == 1) {
                    const unsigned char byte = static_cast<unsigned char>(*at);
                    if (property.name == "red")
                        rgb[0] = byte;
                    else if (property.name == "green")
                        rgb[1] = byte;
                    else if (property.name == "blue")
                        rgb[2] = byte;
                }
                at += property.bytes;
            }
            if (vertex)
                mesh.points.insert(mesh.points.end(), {p[0], p[1], p[2]});
            if (face) {
                // Faces are checked against the vertices read so far, which means the vertex
                // element has to come first in the file. One bad corner drops the whole face.
                const std::size_t vertices = mesh.points.size() / 3;
                bool valid = true;
                for (const unsigned corner : polygon)
                    valid = valid && corner < vertices;
                if (valid)
                    addPolygon(mesh, polygon.data(), polygon.size(), rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
            }
        }
    }
    return true;
}

bool readStl(const MappedFile& file, FileMesh& mesh)
{
    if (file.size < 84)
        return false;
    std::uint32_t count;
    std::memcpy(&count, file.data + 80, 4);
    // A binary file has an 80-byte header, a 4-byte count and 50 bytes a triangle, so two
    // triangles make exactly 184 bytes. A text file is told apart by failing this, not by its
    // first word.
    if (84 + 50 * std::size_t(count) != file.size) {
        std::cerr << "the limit reads binary STL only\n";
        return false;
    }
    // Equal corners (by their bits, -0 as 0) are one vertex.
    struct Slot {
        std::uint32_t key[3];
        unsigned vertex;
    };
    std::size_t capacity = 1024;
    while (capacity < 2 * std::size_t(count))
        capacity *= 2;
    // An empty slot is marked by its vertex number, since a key of three zeros is a real point,
    // the origin.
    std::vector<Slot> table(capacity, Slot{{0, 0, 0}, ~0u});
    const std::size_t mask = capacity - 1;
    // A closed triangle mesh has about half as many vertices as triangles.
    mesh.points.reserve(3 * std::size_t(count) / 2 + 3);
    mesh.corners.reserve(3 * std::size_t(count));
    mesh.colours.reserve(count);
    for (std::uint32_t t = 0; t < count; ++t) {
        // The last 12 bytes skipped are the triangle's stored normal; convert works out its own
        // from the points.
        const char* corner = file.data + 84 + 50 * std::size_t(t) + 12;
        unsigned triangle[3];
        for (int k = 0; k < 3; ++k, corner += 12) {
            std::uint32_t key[3];
            std::memcpy(key, corner, 12);
            for (std::uint32_t& bits : key)
                bits = bits == 0x80000000u ? 0u : bits;
            std::uint64_t h = (std::uint64_t(key[0]) | std::uint64_t(key[1]) << 32) * 0x9e3779b97f4a7c15ull;
            h ^= (std::uint64_t(key[2]) + 0x632be59bd9b4e019ull) * 0xc2b2ae3d27d4eb4full;
            // Only the low bits pick a slot, so the high ones are folded into them.
            h ^= h >> 31;
            std::size_t at = static_cast<std::size_t>(h) & mask;
            while (table[at].vertex != ~0u &&
                   (table[at].key[0] != key[0] || table[at].key[1] != key[1] || table[at].key[2] != key[2]))
                at = (at + 1) & mask;
            if (table[at].vertex == ~0u) {
                table[at] = Slot{{key[0], key[1], key[2]}, static_cast<unsigned>(mesh.points.size() / 3)};
                float p[3];
                // Taken from the file and not from key, so the stored point keeps the sign of a
                // -0.
                std::memcpy(p, corner, 12);
                mesh.points.insert(mesh.points.end(), {p[0], p[1], p[2]});
            }
            triangle[k] = table[at].vertex;
        }
        addPolygon(mesh, triangle, 3, white);
    }
    return true;
}

// The importer's conversion: face normals from the file's points, the unit
// box, crease-angle normals per corner (the faces around its vertex whose
// normal is within acos(0.6) of the face's), one index list per colour.
void convert(const FileMesh& mesh, Imported& out)
{
    const std::size_t vertexCount = mesh.points.size() / 3;
    const std::size_t faceCount = mesh.corners.size() / 3;
    const float* points = mesh.points.data();
    std::vector<float> faceNormals(3 * faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const float* p0 = points + 3 * mesh.corners[3 * f];
        const float* p1 = points + 3 * mesh.corners[3 * f + 1];
        const float* p2 = points + 3 * mesh.corners[3 * f + 2];
        // The normal is b x a, which points to the side where the corners run anticlockwise:
        // (0,0,0), (1,0,0), (0,1,0) gives a = (-1,0,0), b = (-1,1,0) and n = (0,0,1).
        const float a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
        const float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        float n[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length != 0.0f) {
            const float inverse = 1.0f / length;
            n[0] *= inverse;
            n[1] *= inverse;
            n[2] *= inverse;
        } else {
            // A face without area keeps a zero normal. Its dot product with any finite normal is
            // 0, so it adds nothing to its neighbours and its own corners end with zero normals.
            n[0] = n[1] = n[2] = 0.0f;
        }
        std::memcpy(&faceNormals[3 * f], n, sizeof n);
    }

    float minimum[3] = {1000000.0f, 1000000.0f, 1000000.0f};
    float maximum[3] = {-1000000.0f, -1000000.0f, -1000000.0f};
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const float* p = points + 3 * v;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            maximum[axis] = p[axis] > maximum[axis] ? p[axis] : maximum[axis];
            minimum[axis] = p[axis] < minimum[axis] ? p[axis] : minimum[axis];
        }
    }
    float centre[3];
    // Each end is halved before the sum, so large coordinates do not overflow in it.
    for (int axis = 0; axis < 3; ++axis)
        centre[axis] = minimum[axis] * 0.5f + maximum[axis] * 0.5f;
    const float extent = std::max(maximum[0] - minimum[0], std::max(maximum[1] - minimum[1], maximum[2] - minimum[2]));
    // The longest side becomes 1 and the proportions stay: a 2 x 4 x 1 box gets the scale 0.25 and
    // ends as 0.5 x 1 x 0.25.
    float scale = 1.0f / extent;
    // A single point has extent 0, and a mesh with no finite vertex a negative one; both keep
    // their size.
    if (!(extent > 0.0f && std::isfinite(scale) && scale > 0.0f))
        scale = 1.0f;

    // The faces around every vertex, ascending.
    std::vector<unsigned> first(vertexCount + 1, 0);
    // Counts go one place up so that the running sum turns them into start positions. Corners 0 1
    // 2 0 2 3 give 0 2 1 2 1 and then 0 2 3 5 6: the faces of vertex v lie from first[v] up to
    // first[v + 1].
    for (const unsigned v : mesh.corners)
        ++first[v + 1];
    for (std::size_t v = 0; v < vertexCount; ++v)
        first[v + 1] += first[v];
    std::vector<unsigned> around(mesh.corners.size());
    {
        // A copy to advance while filling, because first is needed unchanged below. Walking the
        // corners in order is what makes each vertex's faces ascend, and so fixes the order in
        // which the normals are added.
        std::vector<unsigned> next(first.begin(), first.end() - 1);
        for (std::size_t c = 0; c < mesh.corners.size(); ++c)
            around[next[mesh.corners[c]]++] = static_cast<unsigned>(c / 3);
    }

    const std::size_t corners = mesh.corners.size();
    out.positions.resize(3 * corners);
    out.normals.resize(3 * corners);
    out.texCoords.resize(2 * corners);
    const bool withTexCoords = !mesh.texCoords.empty();
    for (std::size_t c = 0; c < corners; ++c) {
        const unsigned v = mesh.corners[c];
        const float* n = &faceNormals[3 * (c / 3)];
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (unsigned i = first[v]; i < first[v + 1]; ++i) {
            const float* m = &faceNormals[3 * around[i]];
            // The face itself passes, as a unit normal gives 1 with itself. On a cube the
            // neighbours give 0 and the edges stay sharp; faces 45 degrees apart give about 0.71
            // and are smoothed. Each triangle counts the same, whatever its area.
            if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] > 0.6f) {
                sum[0] += m[0];
                sum[1] += m[1];
                sum[2] += m[2];
            }
        }
        const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        for (int axis = 0; axis < 3; ++axis) {
            out.positions[3 * c + axis] = (points[3 * v + axis] - centre[axis]) * scale;
            out.normals[3 * c + axis] = length > 0.0f ? sum[axis] / length : sum[axis];
        }
        out.texCoords[2 * c] = withTexCoords ? mesh.texCoords[2 * v] : 0.0f;
        out.texCoords[2 * c + 1] = withTexCoords ? mesh.texCoords[2 * v + 1] : 0.0f;
    }

    // Index lists by colour, each allocated once at its size.
    std::vector<std::size_t> counts;
    std::vector<std::uint32_t> groupOf(faceCount);
    std::uint32_t lastColour = 0;
    std::size_t lastGroup = ~std::size_t(0);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const std::uint32_t colour = mesh.colours[f];
        // The search runs only when the colour changes from one face to the next. Colours red,
        // red, blue, red give two groups with counts 9 and 3. counts runs parallel to out.groups,
        // so out must come in without groups.
        if (lastGroup == ~std::size_t(0) || colour != lastColour) {
            lastGroup = 0;
            while (lastGroup < out.groups.size() && out.groups[lastGroup].colour != colour)
                ++lastGroup;
            if (lastGroup == out.groups.size()) {
                out.groups.push_back(Imported::Group{colour, {}});
                counts.push_back(0);
            }
            lastColour = colour;
        }
        counts[lastGroup] += 3;
        groupOf[f] = static_cast<std::uint32_t>(lastGroup);
    }
    for (std::size_t g = 0; g < out.groups.size(); ++g)
        out.groups[g].indices.reserve(counts[g]);
    for (std::size_t f = 0; f < faceCount; ++f) {
        // The arrays have one entry per corner in face order, so face f owns entries 3f to 3f + 2
        // and no index is shared between triangles.
        const unsigned k = static_cast<unsigned>(3 * f);
        out.groups[groupOf[f]].indices.insert(out.groups[groupOf[f]].indices.end(), {k, k + 1, k + 2});
    }
}

} // namespace

// On failure it returns false with out untouched, since the readers fill only the local mesh. On
// success the buffers are appended in a fixed order: positions, normals, texture coordinates, then
// one index buffer per group. Nothing here deletes them.
bool import(const std::string& path, Imported& out)
{
    MappedFile file(path);
    if (!file.data) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    // The last three characters are compared in lower case, so "cube.OBJ" is read as OBJ.
    std::string extension = path.size() >= 3 ? path.substr(path.size() - 3) : path;
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FileMesh mesh;
    bool read = false;
    if (extension == "obj")
        read = readObj(file, path, mesh);
    else if (extension == "off")
        read = readOff(file, mesh);
    else if (extension == "ply")
        read = readPly(file, mesh);
    else if (extension == "stl")
        read = readStl(file, mesh);
    else
        std::cerr << "the limit reads OBJ, OFF, PLY and STL files\n";
    if (!read || mesh.corners.empty())
        return false;
    convert(mesh, out);
    out.buffers.push_back(uploadBuffer(GL_ARRAY_BUFFER, out.positions.size() * sizeof(float), out.positions.data()));
    out.buffers.push_back(uploadBuffer(GL_ARRAY_BUFFER, out.normals.size() * sizeof(float), out.normals.data()));
    out.buffers.push_back(uploadBuffer(GL_ARRAY_BUFFER, out.texCoords.size() * sizeof(float), out.texCoords.data()));
    for (const Imported::Group& group : out.groups)
        out.buffers.push_back(
            uploadBuffer(GL_ELEMENT_ARRAY_BUFFER, group.indices.size() * sizeof(unsigned), group.indices.data()));
    // Waits until GL has carried out the uploads, so a clock stopped after this call includes
    // them.
    glFinish();
    return true;
}

std::string digest(const Imported& imported)
{
    std::vector<DigestGroup> groups;
    for (const Imported::Group& group : imported.groups) {
        // Only points at the index list, which stays in imported. The narrowing casts below keep
        // the low byte: 0x112233 gives 0x11, 0x22 and 0x33.
        DigestGroup g;
        g.indices = group.indices.data();
        g.count = group.indices.size();
        g.colour[0] = static_cast<unsigned char>(group.colour >> 16);
        g.colour[1] = static_cast<unsigned char>(group.colour >> 8);
        g.colour[2] = static_cast<unsigned char>(group.colour);
        groups.push_back(g);
    }
    return importDigest(imported.positions.data(), imported.normals.data(), imported.texCoords.data(),
                        imported.positions.size() / 3, groups);
}

} // namespace Limit
} // namespace Bench
