/*
 * Reads one narrow shape of binary little-endian PLY straight from the mapped file into an
 * OpenMesh importer, and declines anything else by returning false. The header is turned into byte
 * offsets, the body is measured against them, and the caller's options are compared with what can
 * be delivered; each check relies on the one before it. One entry point only answers whether a
 * file would be taken, the other repeats the checks and then walks the body. The layout points
 * into the mapping, so the mapped file has to stay open while the body is read.
 */
#include "scene/PlyFileReader.h"

#include "platform/Files.h"
#include "scene/LittleEndian.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/Options.hh>
#include <OpenMesh/Core/IO/importer/BaseImporter.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include <cstdint>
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
    // While the header is parsed this is the offset of the next property; afterwards it is the
    // distance from one vertex record to the next.
    std::size_t vertexBytes = 0;
    int x = -1, y = -1, z = -1;
    int nx = -1, ny = -1, nz = -1;
    int u = -1, v = -1;
    int red = -1, green = -1, blue = -1;
    std::size_t faceTailBytes = 0;
    // Counted from the end of the face's index list, not from the start of the face, because the
    // list varies in length.
    int faceRed = -1, faceGreen = -1, faceBlue = -1;
    // Borrowed from the mapped file: first byte after the header, and one past the last byte of
    // the file.
    const unsigned char* body = nullptr;
    const unsigned char* end = nullptr;

    // Testing one offset of a group is enough, because parseLayout refuses a header that has only
    // part of a group.
    bool hasNormals() const { return nx >= 0; }
    bool hasTexCoords() const { return u >= 0; }
    bool hasColours() const { return red >= 0; }
    bool hasFaceColours() const { return faceRed >= 0; }
};

// The words are views into the line, so they last no longer than the text behind it. Runs of
// spaces yield no empty words.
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
    // At most ten digits keeps the value at or below 9,999,999,999, which a 64-bit size_t holds.
    // On false, count may already be overwritten.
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
        // The header ran out without an end_header line.
        if (lineEnd == std::string_view::npos)
            return false;
        const std::string_view text = file.substr(at, lineEnd - at);
        at = lineEnd + 1;
        // Only bare line feeds and spaces are taken, so a header with Windows line ends is
        // declined here.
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
            // A second format line is declined as well as ASCII and big-endian files.
            if (sawFormat || words.size() != 3 || words[1] != "binary_little_endian" || words[2] != "1.0")
                return false;
            sawFormat = true;
        } else if (keyword == "element") {
            if (words.size() != 3)
                return false;
            // The section moves only from None to Vertex to Face, so vertices come first, each
            // element appears once, and other elements are declined.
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
            // Taken before vertexBytes grows. Floats x, y, z followed by uchar red, green, blue
            // get offsets 0, 4, 8, 12, 13, 14 and a record of 15 bytes.
            const std::size_t offset = layout.vertexBytes;
            bool placed = false;
            if (isFloat(type)) {
                int* slots[] = {&layout.x, &layout.y, &layout.z, &layout.nx, &layout.ny, &layout.nz, &layout.u, &layout.v};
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
            // Still false for a type other than float or byte, an unknown name, or a name given
            // twice; each of them declines the file.
            if (!placed)
                return false;
        } else if (keyword == "property" && section == Section::Face) {
            // The index list has to be the first face property, with a one-byte count and
            // four-byte indices. bodyHoldsAll and readPlyFile step through faces on that basis,
            // and the colour bytes can then be counted from the list's end.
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
        // With nx and ny but no nz, present is 2 of 3 and the group fails; 0 or 3 passes.
        int present = 0;
        for (const int slot : slots)
            present += slot >= 0 ? 1 : 0;
        return present == 0 || present == static_cast<int>(slots.size());
    };
    if (!sawFormat || section != Section::Face || !sawList || layout.x < 0 || layout.y < 0 || layout.z < 0 ||
        !whole({layout.nx, layout.ny, layout.nz}) || !whole({layout.u, layout.v}) ||
        !whole({layout.red, layout.green, layout.blue}) || !whole({layout.faceRed, layout.faceGreen, layout.faceBlue}))
        return false;
    // at has already moved past the line feed of end_header, so it marks the first body byte; with
    // an empty body it equals the file size.
    layout.body = reinterpret_cast<const unsigned char*>(file.data()) + at;
    layout.end = reinterpret_cast<const unsigned char*>(file.data()) + file.size();
    return true;
}

// Whether the body holds every vertex and face the header announces: a
// shorter file is OpenMesh's reader's, which reads on as far as it goes.
bool bodyHoldsAll(const PlyLayout& layout)
{
    const std::size_t size = static_cast<std::size_t>(layout.end - layout.body);
    // Dividing avoids the overflow that multiplying two header values could cause. With 100 bytes
    // and 12-byte records, 100 / 12 is 8, so 8 vertices pass and 9 fail.
    if (layout.vertexBytes != 0 && layout.vertices > size / layout.vertexBytes)
        return false;
    const unsigned char* at = layout.body + layout.vertices * layout.vertexBytes;
    // Faces differ in length, so their total is known only by stepping from count byte to count
    // byte.
    for (std::size_t f = 0; f < layout.faces; ++f) {
        if (at >= layout.end)
            return false;
        // A triangle with three colour bytes takes 1 + 12 + 3 = 16 bytes.
        const std::size_t bytes = 1 + 4 * std::size_t(*at) + layout.faceTailBytes;
        // Compared with the bytes that remain, so at never moves beyond the end.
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
    // Vertex normals and colours get offsets, but readPlyFile does not copy them; a file that has
    // them is taken only when the caller did not ask for them.
    return !(layout.hasNormals() && options.vertex_has_normal()) && !(layout.hasColours() && options.vertex_has_color());
}

// The plain shape, whole, and all these options need of it.
bool plainLayout(const Platform::MappedFile& file, const Options& options, PlyLayout& layout)
{
    // The order matters: parsing needs an open file, and the body check needs the offsets and
    // pointers that parsing sets.
    return file.isOpen() && parseLayout(std::string_view(file.data(), file.size()), layout) && bodyHoldsAll(layout) &&
           needsOnlyWhatIsRead(layout, options);
}

} // namespace

bool isPlainBinaryPly(const std::string& path, const Options& options)
{
    PlyLayout layout;
    // The temporary mapping lasts until plainLayout returns. The layout's pointers must not be
    // used after that, so only the answer leaves.
    return plainLayout(Platform::MappedFile(path), options, layout);
}

// On false nothing has been added to the importer and options is unchanged, so another reader can
// start from the same state.
bool readPlyFile(const std::string& path, BaseImporter& importer, Options& options)
{
    Platform::MappedFile file(path);
    PlyLayout layout;
    if (!plainLayout(file, options, layout))
        return false;
    // options carries the request in and the result out; this copy keeps the request apart from
    // the answer written at the end.
    const Options asked = options;
    const bool texCoords = layout.hasTexCoords() && asked.vertex_has_texcoord();
    const bool faceColours = layout.hasFaceColours() && asked.face_has_color();

    // A closed triangle mesh has about three edges per vertex; the figure only reserves room.
    importer.reserve(static_cast<unsigned>(layout.vertices), static_cast<unsigned>(3 * layout.vertices),
                     static_cast<unsigned>(layout.faces));
    // OpenMesh's reader silences the mesh's complaints about faces it
    // cannot add, and counts them instead.
    OpenMesh::mostream& errors = ::omerr();
    // Remembered so that a stream that was already disabled stays disabled afterwards.
    const bool errorsShown = errors.is_enabled();
    if (errorsShown)
        errors.disable();

    const unsigned char* at = layout.body;
    for (std::size_t i = 0; i < layout.vertices; ++i, at += layout.vertexBytes) {
        // Vertices are added in file order because the faces below turn the file's indices
        // directly into vertex handles.
        const VertexHandle vertex = importer.add_vertex();
        importer.set_point(vertex, Vec3f(littleEndianFloat(at + layout.x), littleEndianFloat(at + layout.y), littleEndianFloat(at + layout.z)));
        if (texCoords)
            importer.set_texcoord(vertex, Vec2f(littleEndianFloat(at + layout.u), littleEndianFloat(at + layout.v)));
    }

    std::size_t refused = 0;
    BaseImporter::VHandles corners;
    for (std::size_t i = 0; i < layout.faces; ++i) {
        // The count byte is read and stepped over; after the corner loop, at stands on the face's
        // tail, where the face colour offsets apply.
        const std::size_t count = *at++;
        corners.resize(count);
        for (std::size_t c = 0; c < count; ++c, at += 4)
            corners[c] = VertexHandle(static_cast<std::int32_t>(littleEndian32(at)));
        const FaceHandle face = importer.add_face(corners);
        // A refused face is counted and reading goes on; at advances all the same, so the next
        // face starts at its own count byte.
        if (!face.is_valid())
            ++refused;
        // The accepted shape has no alpha value, so each colour is given 255.
        if (faceColours)
            importer.set_color(face, Vec4uc(at[layout.faceRed], at[layout.faceGreen], at[layout.faceBlue], 255));
        // Skipped even when the colours were not asked for, since the bytes are in the file either
        // way.
        at += layout.faceTailBytes;
    }

    // Enabled again before the tally is written, or the tally would be swallowed too.
    if (errorsShown)
        errors.enable();
    if (refused != 0)
        errors << refused << "The reader encountered invalid faces, that could not be added.\n";

    // From here options says what was read: texture coordinates or face colours that were asked
    // for but are not in the file come back unset.
    options = Options(Options::Binary);
    if (texCoords)
        options += Options::VertexTexCoord;
    if (faceColours)
        options += Options::FaceColor;
    return true;
}

} // namespace Kavren
