#include <GL/glew.h>

#include "scene/OpenMeshImporter.h"

#include "gpu/TextureRegistry.h"
#include "scene/MaterialRegistry.h"
#include "platform/Memory.h"
#include "platform/Files.h"
#include "gpu/Texture.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"
#include "platform/Numbers.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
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

// Sees what the readers hand over: which faces got a colour, and which faces
// the mesh refused.
class TrackingImporter : public OpenMesh::IO::ImporterT<TriMesh> {
public:
    using Base = OpenMesh::IO::ImporterT<TriMesh>;
    using Base::add_face;
    using Base::set_color;

    TrackingImporter(TriMesh& mesh, OpenMesh::FPropHandleT<bool> coloured)
        : Base(mesh)
        , target(mesh)
        , coloured(coloured)
    {
    }

    OpenMesh::FaceHandle add_face(const VHandles& corners) override
    {
        ++requested;
        const OpenMesh::FaceHandle face = Base::add_face(corners);
        if (!face.is_valid())
            ++dropped;
        return face;
    }
    OpenMesh::FaceHandle add_face(OpenMesh::HalfedgeHandle halfedge) override
    {
        ++requested;
        return Base::add_face(halfedge);
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3uc& c) override
    {
        Base::set_color(face, c);
        mark(face);
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4uc& c) override
    {
        Base::set_color(face, c);
        mark(face);
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec3f& c) override
    {
        Base::set_color(face, c);
        mark(face);
    }
    void set_color(OpenMesh::FaceHandle face, const OpenMesh::Vec4f& c) override
    {
        Base::set_color(face, c);
        mark(face);
    }

    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t colouredFaces = 0;

private:
    void mark(OpenMesh::FaceHandle face)
    {
        if (!face.is_valid() || face.idx() >= static_cast<int>(target.n_faces()))
            return;
        if (!target.property(coloured, face)) {
            target.property(coloured, face) = true;
            ++colouredFaces;
        }
    }

    TriMesh& target;
    OpenMesh::FPropHandleT<bool> coloured;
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

// What one read handed over.
struct ReadResult {
    bool ok = false;
    OpenMesh::IO::Options options;
    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t colouredFaces = 0;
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
    return result;
}

bool nextContentLine(std::istream& in, std::string& line)
{
    while (std::getline(in, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#')
            return true;
    }
    return false;
}

// The header of an ASCII OFF file: its keyword and the vertex and face counts.
bool readOffHeader(std::istream& in, std::string& keyword, long& vertexCount, long& faceCount)
{
    std::string line;
    if (!nextContentLine(in, line))
        return false;
    std::istringstream words(line);
    words >> keyword;
    if (keyword.size() < 3 || keyword.compare(keyword.size() - 3, 3, "OFF") != 0)
        return false;
    std::string rest;
    if (words >> rest) {
        if (rest == "BINARY")
            return false;
        // Counts on the keyword's own line.
        std::istringstream counts(line.substr(line.find(keyword) + keyword.size()));
        return static_cast<bool>(counts >> vertexCount >> faceCount);
    }
    if (!nextContentLine(in, line))
        return false;
    std::istringstream counts(line);
    return static_cast<bool>(counts >> vertexCount >> faceCount);
}

long announcedOffFaces(const std::string& path)
{
    std::ifstream in(path);
    std::string keyword;
    long vertexCount = 0;
    long faceCount = -1;
    return readOffHeader(in, keyword, vertexCount, faceCount) ? faceCount : -1;
}

// Counts a mesh header announces, for the formats whose readers reserve room
// for them before reading a single element.
struct AnnouncedCounts {
    long long vertices = 0;
    long long faces = 0;
    long long edges = 0;
};

std::uint32_t littleEndian32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}

AnnouncedCounts announcedCounts(const std::string& path, const std::string& extension)
{
    AnnouncedCounts counts;
    std::ifstream in(path, std::ios::binary);
    if (extension == "off") {
        std::string line;
        if (!nextContentLine(in, line))
            return counts;
        std::istringstream words(line);
        std::string keyword, rest;
        words >> keyword >> rest;
        if (rest == "BINARY") {
            // OpenMesh reads the binary counts in the machine's byte order.
            unsigned char b[8];
            if (in.read(reinterpret_cast<char*>(b), sizeof b)) {
                counts.vertices = static_cast<std::int32_t>(littleEndian32(b));
                counts.faces = static_cast<std::int32_t>(littleEndian32(b + 4));
            }
            return counts;
        }
        in.clear();
        in.seekg(0);
        std::string off;
        long vertices = 0, faces = 0;
        if (readOffHeader(in, off, vertices, faces)) {
            counts.vertices = vertices;
            counts.faces = faces;
        }
    } else if (extension == "ply") {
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

// OpenMesh reads face colours only after a "COFF" header; under a plain
// "OFF" header (as other programs write it) the colours shift the face list
// and faces are lost. This reads ASCII OFF line by line: the first three
// numbers of a vertex line are its point, the numbers after a face's corners
// its colour (three or four, bytes or fractions of one).
ReadResult readOffLines(TriMesh& mesh, OpenMesh::FPropHandleT<bool> coloured, const std::string& path)
{
    TrackingImporter importer(mesh, coloured);
    OpenMesh::IO::Options options;
    std::ifstream in(path);
    std::string keyword;
    long vertexCount = 0;
    long faceCount = 0;
    if (!readOffHeader(in, keyword, vertexCount, faceCount))
        return finish(false, options, importer);
    importer.prepare();
    std::string line;
    for (long i = 0; i < vertexCount && nextContentLine(in, line); ++i) {
        std::istringstream words(line);
        float x = 0.0f, y = 0.0f, z = 0.0f;
        words >> x >> y >> z;
        importer.add_vertex(OpenMesh::Vec3f(x, y, z));
    }
    OpenMesh::IO::BaseImporter::VHandles corners;
    for (long i = 0; i < faceCount && nextContentLine(in, line); ++i) {
        std::istringstream words(line);
        long count = 0;
        words >> count;
        corners.clear();
        long index = 0;
        for (long c = 0; c < count && words >> index; ++c)
            corners.push_back(OpenMesh::VertexHandle(static_cast<int>(index)));
        const OpenMesh::FaceHandle face = importer.add_face(corners);
        std::vector<std::string> values;
        std::string value;
        while (words >> value)
            values.push_back(value);
        if (!face.is_valid() || (values.size() != 3 && values.size() != 4))
            continue;
        bool fractions = false;
        for (const std::string& v : values)
            fractions = fractions || v.find_first_of(".eE") != std::string::npos;
        unsigned char rgb[3];
        for (int c = 0; c < 3; ++c) {
            float f = 0.0f;
            Platform::parseFloat(values[c].c_str(), f);
            f *= fractions ? 255.0f : 1.0f;
            rgb[c] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, std::round(f))));
        }
        importer.set_color(face, OpenMesh::Vec3uc(rgb[0], rgb[1], rgb[2]));
        options += OpenMesh::IO::Options::FaceColor;
    }
    importer.finish();
    return finish(true, options, importer);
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

ReadResult readWithOpenMesh(TriMesh& mesh, OpenMesh::FPropHandleT<bool> coloured, const std::string& path)
{
    TrackingImporter importer(mesh, coloured);
    OpenMesh::IO::Options options = requestedOptions();
    const bool ok = OpenMesh::IO::IOManager().read(path, importer, options);
    return finish(ok, options, importer);
}

ReadResult readPlyText(TriMesh& mesh, OpenMesh::FPropHandleT<bool> coloured, const std::string& text)
{
    TrackingImporter importer(mesh, coloured);
    OpenMesh::IO::Options options = requestedOptions();
    std::istringstream in(text, std::ios::binary);
    const bool ok = OpenMesh::IO::IOManager().read(in, "ply", importer, options);
    return finish(ok, options, importer);
}

} // namespace

struct OpenMeshImporter::IntermediateMesh : TriMesh {
    OpenMesh::FPropHandleT<bool> coloured;
    // What the file really had, as the reader reported it.
    bool hasTexCoords = false;
    bool hasFileMaterials = true;
};

OpenMeshImporter::OpenMeshImporter() = default;
OpenMeshImporter::~OpenMeshImporter() = default;

namespace {

std::unique_ptr<OpenMeshImporter::IntermediateMesh> makeIntermediateMesh()
{
    auto tm = std::make_unique<OpenMeshImporter::IntermediateMesh>();
    tm->request_vertex_normals();
    tm->request_vertex_texcoords2D();
    tm->request_halfedge_texcoords2D();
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
        !countsFitTheFile(path, extension, static_cast<long long>(info.st_size))) {
        triMesh.reset();
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    triMesh->hasFileMaterials = extension != "obj" || objHasOwnMaterials(path);

    ReadResult read;
    const std::string stripped = extension == "ply" ? plyWithoutVertexLists(path) : std::string();
    if (!stripped.empty())
        read = readPlyText(*triMesh, triMesh->coloured, stripped);
    else
        read = readWithOpenMesh(*triMesh, triMesh->coloured, path);
    if (!read.ok) {
        // Nothing was read: an empty frame of a long animation list should
        // not keep a whole intermediate mesh.
        triMesh.reset();
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    std::size_t announced = read.requested;
    if (extension == "off") {
        const long faces = announcedOffFaces(path);
        if (faces > 0 && static_cast<std::size_t>(faces) > read.requested - read.dropped) {
            announced = std::max(announced, static_cast<std::size_t>(faces));
            auto lines = makeIntermediateMesh();
            const ReadResult lineRead = readOffLines(*lines, lines->coloured, path);
            if (lineRead.ok && lineRead.requested - lineRead.dropped > read.requested - read.dropped) {
                triMesh = std::move(lines);
                read = lineRead;
            }
        }
    }
    IntermediateMesh& tm = *triMesh;
    tm.hasTexCoords = read.options.vertex_has_texcoord();

    std::cout << "Having vnormals" << std::endl;
    if (read.options.face_has_color())
        std::cout << "Having FACE COLORS" << std::endl;
    else
        std::cerr << "ERROR: Standard vertex property 'FACE_Colors' not available!\n";
    const std::size_t kept = read.requested - read.dropped;
    if (kept < announced)
        std::cerr << "Dropped " << announced - kept << " of " << announced << " faces of " << path
                  << ": they could not be read or added\n";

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

    std::cout << "Calculating vnormals" << std::endl;
    // Only face normals feed the crease-angle normals below; OpenMesh's vertex
    // normals would be computed and never read.
    tm.request_face_normals();
    tm.update_face_normals();

    loadTextures(path, tm.hasFileMaterials);

    const UnitBox box = tm.n_vertices() ? unitBoxOf(tm.points()[0].data(), tm.n_vertices()) : UnitBox();
    for (const OpenMesh::VertexHandle vertex : tm.vertices()) {
        const TriMesh::Point& p = tm.point(vertex);
        const Vec3f q = box.apply(Vec3f(p[0], p[1], p[2]));
        tm.set_point(vertex, TriMesh::Point(q.x, q.y, q.z));
    }

    mesh->releaseBuffers();
    // What the conversion, the sub-meshes and the GPU buffers are about to
    // allocate, made ready in one go: the three vertex arrays and their
    // copies in the driver, the indices twice (the vertex-face table of the
    // conversion is freed before the indices take its place).
    std::size_t corners = 0;
    for (const OpenMesh::FaceHandle face : tm.faces())
        corners += tm.valence(face);
    const std::size_t vertexBytes = 2 * sizeof(Vec3f) + sizeof(Vec2f);
    Platform::reserveHeap(corners * (2 * vertexBytes + 2 * sizeof(unsigned)) + tm.n_vertices() * sizeof(unsigned));
    convertGeometry();
    buildSubMeshes();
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
        const std::string imagePath = directory + entry.second;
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
    std::size_t corners = 0;
    for (const OpenMesh::FaceHandle face : tm.faces())
        corners += tm.valence(face);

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

    // Reserved, not resized: the arrays are written once.
    std::vector<Vec3f>& positions = mesh->positions;
    std::vector<Vec3f>& normals = mesh->normals;
    std::vector<Vec2f>& texCoords = mesh->texCoords;
    positions.clear();
    normals.clear();
    texCoords.clear();
    positions.reserve(corners);
    normals.reserve(corners);
    texCoords.reserve(corners);

    for (const OpenMesh::FaceHandle face : tm.faces()) {
        const TriMesh::Normal& faceNormal = faceNormals[face.idx()];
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
            positions.emplace_back(p[0], p[1], p[2]);
            normals.push_back(Vec3f(sum[0], sum[1], sum[2]).normalize());
            if (tm.hasTexCoords) {
                const TriMesh::TexCoord2D& t = tm.texcoord2D(vertex);
                texCoords.emplace_back(t[0], t[1]);
            } else {
                texCoords.emplace_back(0.0f, 0.0f);
            }
        }
    }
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
        colour = textureIndex == 0 ? tm.color(face) : OpenMesh::Vec3uc(255, 255, 255);
        // Faces whose texture did not load show "emptyMap" in white, like
        // untextured white faces.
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
        const unsigned int valence = tm.valence(face);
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
                if (textureIndex == 0)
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

        const unsigned int valence = tm.valence(face);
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
