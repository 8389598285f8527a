#include "scene/import/PlyReader.h"

#include "platform/Files.h"
#include "scene/import/DirectImporter.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/LittleEndian.h"
#include "scene/import/Tokens.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/Options.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace Kavren {

namespace {

using OpenMesh::FaceHandle;
using OpenMesh::Vec2f;
using OpenMesh::Vec3f;
using OpenMesh::Vec4uc;
using OpenMesh::VertexHandle;
using OpenMesh::IO::BaseImporter;
using OpenMesh::IO::Options;

// Where each value sits in a vertex record and after a face's index list,
// in bytes; -1 when the file has no such value.
struct PlyLayout {
    std::size_t vertices = 0;
    std::size_t faces = 0;
    std::size_t vertexBytes = 0;
    int x = -1, y = -1, z = -1;
    int nx = -1, ny = -1, nz = -1;
    int u = -1, v = -1;
    int red = -1, green = -1, blue = -1;
    std::size_t faceTailBytes = 0;
    int faceRed = -1, faceGreen = -1, faceBlue = -1;
    const unsigned char* body = nullptr;
    const unsigned char* end = nullptr;

    bool hasNormals() const { return nx >= 0; }
    bool hasTexCoords() const { return u >= 0; }
    bool hasColours() const { return red >= 0; }
    bool hasFaceColours() const { return faceRed >= 0; }
};

std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        if (at > begin)
            words.push_back(line.substr(begin, at - begin));
    }
    return words;
}

bool isFloat(std::string_view type) { return type == "float" || type == "float32"; }
bool isByte(std::string_view type) { return type == "uchar" || type == "uint8"; }
bool isIndex(std::string_view type) { return type == "int" || type == "int32" || type == "uint" || type == "uint32"; }

bool parseCount(std::string_view text, std::size_t& count)
{
    if (text.empty() || text.size() > 10)
        return false;
    count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// Sets a value's offset once; a name given twice is not the plain shape.
bool place(int& slot, std::size_t offset)
{
    if (slot >= 0)
        return false;
    slot = static_cast<int>(offset);
    return true;
}

// The header, line by line: only the shape named above is taken, so that
// every value this reader hands over is one OpenMesh's reader hands over.
bool parseLayout(std::string_view file, PlyLayout& layout)
{
    enum class Section { None, Vertex, Face, After };
    Section section = Section::None;
    bool sawFormat = false;
    bool sawList = false;
    std::size_t at = 0;
    int line = 0;
    while (true) {
        const std::size_t lineEnd = file.find('\n', at);
        if (lineEnd == std::string_view::npos)
            return false;
        const std::string_view text = file.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (text.find_first_of("\r\t") != std::string_view::npos)
            return false;
        const std::vector<std::string_view> words = wordsOf(text);
        if (line++ == 0) {
            if (text != "ply")
                return false;
            continue;
        }
        if (words.empty())
            return false;
        const std::string_view keyword = words[0];
        // OpenMesh's reader complains about "obj_info" lines: those files
        // are its own to read.
        if (keyword == "comment")
            continue;
        if (keyword == "format") {
            if (sawFormat || words.size() != 3 || words[1] != "binary_little_endian" || words[2] != "1.0")
                return false;
            sawFormat = true;
        } else if (keyword == "element") {
            if (words.size() != 3)
                return false;
            if (section == Section::None && words[1] == "vertex") {
                section = Section::Vertex;
                if (!parseCount(words[2], layout.vertices))
                    return false;
            } else if (section == Section::Vertex && words[1] == "face") {
                section = Section::Face;
                if (!parseCount(words[2], layout.faces))
                    return false;
            } else {
                return false;
            }
        } else if (keyword == "property" && section == Section::Vertex) {
            if (words.size() != 3)
                return false;
            const std::string_view type = words[1];
            const std::string_view name = words[2];
            const std::size_t offset = layout.vertexBytes;
            bool placed = false;
            if (isFloat(type)) {
                int* slots[] = {&layout.x,  &layout.y,  &layout.z, &layout.nx,
                                &layout.ny, &layout.nz, &layout.u, &layout.v};
                const char* names[] = {"x", "y", "z", "nx", "ny", "nz", "u", "v"};
                for (int i = 0; i < 8; ++i)
                    if (name == names[i])
                        placed = place(*slots[i], offset);
                layout.vertexBytes += 4;
            } else if (isByte(type)) {
                int* slots[] = {&layout.red, &layout.green, &layout.blue};
                const char* names[] = {"red", "green", "blue"};
                for (int i = 0; i < 3; ++i)
                    if (name == names[i])
                        placed = place(*slots[i], offset);
                layout.vertexBytes += 1;
            }
            if (!placed)
                return false;
        } else if (keyword == "property" && section == Section::Face) {
            if (!sawList) {
                if (words.size() != 5 || words[1] != "list" || !isByte(words[2]) || !isIndex(words[3]) ||
                    words[4] != "vertex_indices")
                    return false;
                sawList = true;
                continue;
            }
            if (words.size() != 3 || !isByte(words[1]))
                return false;
            bool placed = false;
            int* slots[] = {&layout.faceRed, &layout.faceGreen, &layout.faceBlue};
            const char* names[] = {"red", "green", "blue"};
            for (int i = 0; i < 3; ++i)
                if (words[2] == names[i])
                    placed = place(*slots[i], layout.faceTailBytes);
            layout.faceTailBytes += 1;
            if (!placed)
                return false;
        } else if (keyword == "end_header" && words.size() == 1) {
            break;
        } else {
            return false;
        }
    }
    // Each value comes whole or not at all, as OpenMesh's reader takes them.
    auto whole = [](std::initializer_list<int> slots) {
        int present = 0;
        for (const int slot : slots)
            present += slot >= 0 ? 1 : 0;
        return present == 0 || present == static_cast<int>(slots.size());
    };
    if (!sawFormat || section != Section::Face || !sawList || layout.x < 0 || layout.y < 0 || layout.z < 0 ||
        !whole({layout.nx, layout.ny, layout.nz}) || !whole({layout.u, layout.v}) ||
        !whole({layout.red, layout.green, layout.blue}) || !whole({layout.faceRed, layout.faceGreen, layout.faceBlue}))
        return false;
    layout.body = reinterpret_cast<const unsigned char*>(file.data()) + at;
    layout.end = reinterpret_cast<const unsigned char*>(file.data()) + file.size();
    return true;
}

// Whether the body holds every vertex and face the header announces: a
// shorter file is OpenMesh's reader's, which reads on as far as it goes.
bool bodyHoldsAll(const PlyLayout& layout)
{
    const std::size_t size = static_cast<std::size_t>(layout.end - layout.body);
    if (layout.vertexBytes != 0 && layout.vertices > size / layout.vertexBytes)
        return false;
    const unsigned char* at = layout.body + layout.vertices * layout.vertexBytes;
    for (std::size_t f = 0; f < layout.faces; ++f) {
        if (at >= layout.end)
            return false;
        const std::size_t bytes = 1 + 4 * std::size_t(*at) + layout.faceTailBytes;
        if (bytes > static_cast<std::size_t>(layout.end - at))
            return false;
        at += bytes;
    }
    return true;
}

// What OpenMesh's reader hands over for these options: the values the file
// has and the caller asked for.
bool needsOnlyWhatIsRead(const PlyLayout& layout, const Options& options)
{
    return !(layout.hasNormals() && options.vertex_has_normal()) &&
           !(layout.hasColours() && options.vertex_has_color());
}

// The plain shape, whole, and all these options need of it.
bool plainLayout(const Platform::MappedFile& file, const Options& options, PlyLayout& layout)
{
    return file.isOpen() && parseLayout(std::string_view(file.data(), file.size()), layout) && bodyHoldsAll(layout) &&
           needsOnlyWhatIsRead(layout, options);
}

} // namespace

bool isPlainBinaryPly(const std::string& path, const Options& options)
{
    PlyLayout layout;
    return plainLayout(Platform::MappedFile(path), options, layout);
}

bool readPlyFile(const std::string& path, BaseImporter& importer, Options& options)
{
    Platform::MappedFile file(path);
    PlyLayout layout;
    if (!plainLayout(file, options, layout))
        return false;
    const Options asked = options;
    const bool texCoords = layout.hasTexCoords() && asked.vertex_has_texcoord();
    const bool faceColours = layout.hasFaceColours() && asked.face_has_color();

    importer.reserve(static_cast<unsigned>(layout.vertices), static_cast<unsigned>(3 * layout.vertices),
                     static_cast<unsigned>(layout.faces));
    // OpenMesh's reader silences the mesh's complaints about faces it
    // cannot add, and counts them instead.
    OpenMesh::mostream& errors = ::omerr();
    const bool errorsShown = errors.is_enabled();
    if (errorsShown)
        errors.disable();

    const unsigned char* at = layout.body;
    for (std::size_t i = 0; i < layout.vertices; ++i, at += layout.vertexBytes) {
        const VertexHandle vertex = importer.add_vertex();
        importer.set_point(vertex, Vec3f(littleEndianFloat(at + layout.x), littleEndianFloat(at + layout.y),
                                         littleEndianFloat(at + layout.z)));
        if (texCoords)
            importer.set_texcoord(vertex, Vec2f(littleEndianFloat(at + layout.u), littleEndianFloat(at + layout.v)));
    }

    std::size_t refused = 0;
    BaseImporter::VHandles corners;
    for (std::size_t i = 0; i < layout.faces; ++i) {
        const std::size_t count = *at++;
        corners.resize(count);
        for (std::size_t c = 0; c < count; ++c, at += 4)
            corners[c] = VertexHandle(static_cast<std::int32_t>(littleEndian32(at)));
        const FaceHandle face = importer.add_face(corners);
        if (!face.is_valid())
            ++refused;
        if (faceColours)
            importer.set_color(face, Vec4uc(at[layout.faceRed], at[layout.faceGreen], at[layout.faceBlue], 255));
        at += layout.faceTailBytes;
    }

    if (errorsShown)
        errors.enable();
    if (refused != 0)
        errors << refused << "The reader encountered invalid faces, that could not be added.\n";

    options = Options(Options::Binary);
    if (texCoords)
        options += Options::VertexTexCoord;
    if (faceColours)
        options += Options::FaceColor;
    return true;
}

namespace Import {

namespace {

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
    if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" || type == "float32")
        return 4;
    if (type == "double" || type == "float64")
        return 8;
    return 0;
}

// The header as OpenMesh's PLY reader takes it in: after a first line that
// is "ply" or "PLY" (blanks trimmed), a stream of words split at any white
// space, where "comment" takes the rest of its line, and words it does not
// know (Blender's "Created by ..." line among them) are passed over. An
// element count or the format's version that is not a number, or a header
// that ends before "end_header", leaves that reader reading on forever.
class PlyHeaderWords {
public:
    explicit PlyHeaderWords(std::string_view text)
        : text(text)
    {
    }

    // The first line, trimmed.
    std::string_view firstLine()
    {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(0, end);
        at = std::min(end + 1, text.size());
        line_ = 2;
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isSpace(line.back()))
            line.remove_suffix(1);
        return line;
    }
    bool word(std::string_view& word)
    {
        skipSpace();
        const std::size_t begin = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        word = text.substr(begin, at - begin);
        return at > begin;
    }
    void restOfLine()
    {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        line_ += end == std::string_view::npos ? 0 : 1;
    }
    // An unsigned int as a stream reads it: the digits at the start of the
    // next word (what follows them is the next word).
    bool count(long long& value)
    {
        skipSpace();
        std::size_t k = at;
        if (k < text.size() && text[k] == '+')
            ++k;
        const std::size_t digits = k;
        value = 0;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9' && value <= 0xffffffffLL)
            value = 10 * value + (text[k++] - '0');
        if (k == digits || value > 0xffffffffLL)
            return false;
        at = k;
        return true;
    }
    // A float as a stream reads it, and only the plain forms of one, within
    // the float range.
    bool number()
    {
        skipSpace();
        std::size_t k = at;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        std::size_t digits = 0;
        for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
            ++digits;
        if (k < text.size() && text[k] == '.')
            for (++k; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
                ++digits;
        if (digits == 0)
            return false;
        if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
            ++k;
            if (k < text.size() && (text[k] == '+' || text[k] == '-'))
                ++k;
            if (k >= text.size() || text[k] < '0' || text[k] > '9')
                return false;
            while (k < text.size() && text[k] >= '0' && text[k] <= '9')
                ++k;
        }
        // A stream fails at a number beyond the float range (and the
        // reader then reads on forever), not at one too small for it.
        const std::string number(text.substr(at, k - at));
        if (std::isinf(std::strtof(number.c_str(), nullptr)))
            return false;
        at = k;
        return true;
    }
    std::size_t position() const { return at; }
    long getLine() const { return line_; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
    void skipSpace()
    {
        while (at < text.size() && isSpace(text[at])) {
            line_ += text[at] == '\n' ? 1 : 0;
            ++at;
        }
    }

    std::string_view text;
    std::size_t at = 0;
    long line_ = 1;
};

// Checks a PLY file against what OpenMesh's reader would do with it: its
// header must be one that reader gets through, no element may announce
// more than the file's size can hold (the reader reserves room for them
// before reading one), and every list count up to the last list must fit
// the bytes left (the reader makes room for a count before reading its
// items, so a face of four billion corners in a small file would take
// gigabytes, and a file that ends early would have it read counts that
// were never written). False, with a message naming the path, for a file
// that fails; true for everything else, also for files the reader refuses
// by itself.
bool plyFitsItsReader(const std::string& path)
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
        std::string name;
        long long count = 0;
        std::vector<PlyProperty> properties;
    };
    std::vector<Element> elements;
    std::size_t body = std::string::npos;
    std::size_t lastList = 0;
    PlyHeaderWords words(text);
    const std::string_view first = words.firstLine();
    if (first != "ply" && first != "PLY")
        return true;
    std::string_view keyword, format;
    words.word(keyword);
    words.word(format);
    const bool binary = format == "binary_little_endian" || format == "binary_big_endian";
    if (!binary && format != "ascii")
        return true;
    if (!words.number())
        return problem("header line " + std::to_string(words.getLine()) + " names no format version");
    while (true) {
        if (!words.word(keyword))
            return problem("the header never ends (no end_header)");
        const std::string where = "header line " + std::to_string(words.getLine());
        if (keyword == "end_header") {
            const std::size_t lineEnd = text.find('\n', words.position());
            body = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
            break;
        }
        if (keyword == "comment") {
            words.restOfLine();
        } else if (keyword == "element") {
            Element element;
            std::string_view name;
            if (!words.word(name) || !words.count(element.count))
                return problem(where + " declares an element without a count");
            element.name = std::string(name);
            elements.push_back(element);
        } else if (keyword == "property") {
            std::string_view type, second, name;
            PlyProperty property;
            bool complete = words.word(type);
            if (complete && type == "list") {
                std::string_view itemType;
                complete = words.word(second) && words.word(itemType) && words.word(name);
                property.countSize = plyTypeSize(std::string(second));
                property.size = plyTypeSize(std::string(itemType));
                lastList = elements.size();
            } else if (complete) {
                // The reader takes the type and the name in either order.
                complete = words.word(second);
                property.size = std::max(plyTypeSize(std::string(type)), plyTypeSize(std::string(second)));
            }
            if (!complete || elements.empty() || property.size == 0 || (type == "list" && property.countSize == 0))
                return problem(where + " declares a property that cannot be read");
            elements.back().properties.push_back(property);
        }
    }
    // Every element takes at least its scalars' bytes and its lists'
    // counts in binary, and a digit and a separator per value in text.
    const unsigned long long bodyBytes = text.size() - body;
    long long vertices = 0, faces = 0;
    bool fits = true;
    for (const Element& element : elements) {
        unsigned long long least = 0;
        for (const PlyProperty& property : element.properties)
            least +=
                binary ? static_cast<unsigned long long>(property.countSize ? property.countSize : property.size) : 2;
        const unsigned long long room = binary ? bodyBytes : bodyBytes + 1;
        const unsigned long long count = static_cast<unsigned long long>(element.count);
        fits = fits && (least == 0 ? count <= bodyBytes : count <= room / least);
        vertices = element.name == "vertex" ? element.count : vertices;
        faces = element.name == "face" ? element.count : faces;
    }
    if (!fits)
        return problem("header claims " + std::to_string(vertices) + " vertices and " + std::to_string(faces) +
                       " faces, more than the file can hold");
    // Without lists there is nothing to walk.
    if (lastList == 0)
        return true;

    const std::string_view formatName = format;
    const char* at = text.data() + body;
    const char* end = text.data() + text.size();
    const bool ascii = formatName == "ascii";
    const bool bigEndian = formatName == "binary_big_endian";
    Words cursor{at, end};
    // Line breaks separate words like blanks here.
    auto nextToken = [&](const char*& b, const char*& stop) {
        while (cursor.at < end && (*cursor.at == '\n' || isBlank(*cursor.at)))
            ++cursor.at;
        b = cursor.at;
        while (cursor.at < end && *cursor.at != '\n' && !isBlank(*cursor.at))
            ++cursor.at;
        stop = cursor.at;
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
                    if (items > static_cast<unsigned long long>(end - cursor.at) / 2)
                        return problem("a list of " + std::to_string(items) + " items, more than the file can hold");
                    for (unsigned long long k = 0; k < items; ++k)
                        if (!nextToken(b, stop))
                            return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                    continue;
                }
                if (property.countSize == 0) {
                    if (end - cursor.at < property.size)
                        return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                    cursor.at += property.size;
                    continue;
                }
                if (end - cursor.at < property.countSize)
                    return problem("ends inside element " + std::to_string(e) + " item " + std::to_string(i));
                for (int k = 0; k < property.countSize; ++k) {
                    const int shift = bigEndian ? 8 * (property.countSize - 1 - k) : 8 * k;
                    items |= static_cast<unsigned long long>(static_cast<unsigned char>(cursor.at[k])) << shift;
                }
                cursor.at += property.countSize;
                if (items * static_cast<unsigned long long>(property.size) >
                    static_cast<unsigned long long>(end - cursor.at))
                    return problem("a list of " + std::to_string(items) + " items, more than the file can hold");
                cursor.at += items * static_cast<unsigned long long>(property.size);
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

// OpenMesh's reader on the file's text (or on the file when the text is
// empty): for our reader's choice into indexed triangles where the file's
// shape allows, else into the halfedge mesh as OpenMesh's choice.
ReadResult readWithOpenMeshsPly(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path,
                                const std::string& text, MeshReader reader)
{
    if (reader == MeshReader::OpenMesh && text.empty())
        return readWithOpenMesh(mesh, into, path);
    const auto read = [&](auto& importer) {
        OpenMesh::IO::Options options = requestedOptions();
        bool ok = false;
        if (text.empty()) {
            ok = OpenMesh::IO::IOManager().read(path, importer, options);
        } else {
            std::istringstream in(text, std::ios::binary);
            ok = OpenMesh::IO::IOManager().read(in, "ply", importer, options);
        }
        return finish(ok, options, importer);
    };
    if (reader == MeshReader::Own)
        return readIndexedOrHalfedge(mesh, into, read);
    TrackingImporter importer(mesh, into);
    return read(importer);
}

// Plain binary PLY by our reader, which hands nothing over for a file of
// any other shape; those go to OpenMesh's reader, without the vertices'
// lists it would refuse.
} // namespace

ReadResult readPly(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader)
{
    if (!plyFitsItsReader(path))
        return ReadResult();
    if (reader == MeshReader::Own) {
        const ReadResult read = readThrough(readPlyFile, mesh, into, path);
        if (read.ok)
            return read;
    }
    return readWithOpenMeshsPly(mesh, into, path, plyWithoutVertexLists(path), reader);
}

} // namespace Import
} // namespace Kavren
