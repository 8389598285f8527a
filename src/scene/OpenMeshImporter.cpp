#include <GL/glew.h>

#include "scene/OpenMeshImporter.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <QImage>
#include <QString>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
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

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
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
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string directory = directoryOf(path);
    for (std::size_t at = text.find("mtllib"); at != std::string::npos; at = text.find("mtllib", at + 6)) {
        if (!startsLine(text, at) || at + 6 >= text.size() || (text[at + 6] != ' ' && text[at + 6] != '\t'))
            continue;
        const std::size_t end = text.find_first_of("\r\n", at);
        const std::string name = trimmed(text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
        if (!name.empty() && std::ifstream(directory + name))
            return true;
    }
    return false;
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

bool OpenMeshImporter::import(const std::string& path, Mesh* target, GLenum usage, GLenum type)
{
    mesh = target;
    triMesh = std::make_unique<IntermediateMesh>();
    IntermediateMesh& tm = *triMesh;
    tm.request_vertex_normals();
    tm.request_vertex_texcoords2D();
    tm.request_halfedge_texcoords2D();
    tm.request_face_texture_index();
    tm.request_face_colors();
    tm.add_property(tm.coloured);

    if (!tm.has_vertex_normals()) {
        std::cerr << "ERROR: Standard vertex property 'Normals' not available!\n";
        return true;
    }

    std::string extension = extensionOf(path);
    const bool isObj = toLowerCase(extension) == "obj";
    tm.hasFileMaterials = !isObj || objHasOwnMaterials(path);

    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord |
                                    OpenMesh::IO::Options::FaceColor;
    TrackingImporter reader(tm, tm.coloured);
    if (!OpenMesh::IO::IOManager().read(path, reader, options)) {
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    tm.hasTexCoords = options.vertex_has_texcoord();

    std::cout << "Having vnormals" << std::endl;
    if (options.face_has_color())
        std::cout << "Having FACE COLORS" << std::endl;
    else
        std::cerr << "ERROR: Standard vertex property 'FACE_Colors' not available!\n";
    if (reader.dropped > 0)
        std::cerr << "Dropped " << reader.dropped << " of " << reader.requested << " faces of " << path
                  << ": the mesh refused them\n";

    // Every face ends up with a defined colour of its own file (or none).
    // Readers that hand colours over face by face leave the faces they did
    // not colour untouched; the OM reader fills the whole property at once.
    const bool trustAll = options.face_has_color() && reader.colouredFaces == 0;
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
        const QImage image(QString::fromStdString(directory + entry.second));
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
    mesh->positions.resize(corners);
    mesh->normals.resize(corners);
    mesh->texCoords.resize(corners);

    Vec3f* position = mesh->positions.data();
    Vec3f* normal = mesh->normals.data();
    Vec2f* texCoord = mesh->texCoords.data();
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        const TriMesh::Normal& faceNormal = tm.normal(face);
        for (const OpenMesh::VertexHandle vertex : tm.fv_range(face)) {
            // Faces meeting at more than acos(creaseThreshold) keep a crease.
            TriMesh::Normal sum(0.0f, 0.0f, 0.0f);
            for (const OpenMesh::FaceHandle around : tm.vf_range(vertex)) {
                const TriMesh::Normal& n = tm.normal(around);
                if (OpenMesh::dot(faceNormal, n) > creaseThreshold)
                    sum += n;
            }
            const TriMesh::Point& p = tm.point(vertex);
            *position++ = Vec3f(p[0], p[1], p[2]);
            *normal++ = Vec3f(sum[0], sum[1], sum[2]).normalize();
            if (tm.hasTexCoords) {
                const TriMesh::TexCoord2D& t = tm.texcoord2D(vertex);
                *texCoord++ = Vec2f(t[0], t[1]);
            } else {
                *texCoord++ = Vec2f(0.0f, 0.0f);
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
    std::unordered_map<std::uint64_t, SubMesh*> groups;
    std::uint64_t lastKey = ~std::uint64_t(0);
    SubMesh* lastGroup = nullptr;
    int lastTextureIndex = 0;
    Texture* lastTexture = texturesByIndex.count(0) ? texturesByIndex[0] : nullptr;

    unsigned int k = 0;
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        const int textureIndex = tm.texture_index(face);
        if (textureIndex != lastTextureIndex) {
            const auto it = texturesByIndex.find(textureIndex);
            lastTexture = it == texturesByIndex.end() ? nullptr : it->second;
            lastTextureIndex = textureIndex;
        }
        Texture* texture = lastTexture;
        const OpenMesh::Vec3uc colour = textureIndex == 0 ? tm.color(face) : OpenMesh::Vec3uc(255, 255, 255);
        // Faces whose texture did not load show "emptyMap" in white, like
        // untextured white faces.
        const std::uint64_t slot = (textureIndex != 0 && texture) ? static_cast<std::uint32_t>(textureIndex) : 0u;
        const std::uint64_t key = (slot << 24) | (std::uint64_t(colour[0]) << 16) | (std::uint64_t(colour[1]) << 8) |
                                  std::uint64_t(colour[2]);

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
