#include "scene/import/AssimpReader.h"

#include "scene/Mesh.h"
#include "platform/Numbers.h"
#include "scene/PathUtils.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/Polygons.h"

#include <assimp/GltfMaterial.h>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <unordered_map>

namespace Kavren {
namespace Import {

namespace {

EmbeddedImage embeddedImage(const aiTexture& texture)
{
    EmbeddedImage image;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(texture.pcData);
    if (texture.mHeight == 0) {
        image.bytes.assign(data, data + texture.mWidth);
    } else {
        image.width = static_cast<int>(texture.mWidth);
        image.height = static_cast<int>(texture.mHeight);
        image.bytes.assign(data, data + 4 * std::size_t(texture.mWidth) * texture.mHeight);
    }
    return image;
}

unsigned char colourByte(float value)
{
    if (!std::isfinite(value))
        return 255;
    return static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, value)) * 255.0f));
}

struct MaterialFaces {
    OpenMesh::Vec3uc colour{255, 255, 255};
    // The face texture index (0: none).
    int texture = 0;
    // An alpha-tested material without a texture is all hole or not at all.
    bool hole = false;
};

// glTF's alphaMode MASK, with its alphaCutoff (0.5 unless given).
bool alphaTested(const aiMaterial& material, float& cutoff)
{
    aiString mode;
    if (material.Get(AI_MATKEY_GLTF_ALPHAMODE, mode) != AI_SUCCESS || std::string(mode.C_Str()) != "MASK")
        return false;
    cutoff = 0.5f;
    material.Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff);
    return std::isfinite(cutoff);
}

// Each material's colour and texture; file textures go into the mapping the
// conversion loads them from, embedded ones straight into the mesh.
std::vector<MaterialFaces> readMaterials(const aiScene& scene, IntermediateMesh& mesh)
{
    std::vector<MaterialFaces> materials(scene.mNumMaterials);
    std::map<int, std::string> mapping;
    for (unsigned m = 0; m < scene.mNumMaterials; ++m) {
        const aiMaterial& material = *scene.mMaterials[m];
        aiColor4D colour(1.0f, 1.0f, 1.0f, 1.0f);
        if (material.Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
            material.Get(AI_MATKEY_COLOR_DIFFUSE, colour);
        materials[m].colour = OpenMesh::Vec3uc(colourByte(colour.r), colourByte(colour.g), colourByte(colour.b));
        float cutoff = 0.0f;
        const bool masked = alphaTested(material, cutoff);
        aiString file;
        if (material.GetTexture(aiTextureType_BASE_COLOR, 0, &file) != AI_SUCCESS &&
            material.GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS) {
            materials[m].hole = masked && colour.a < cutoff;
            continue;
        }
        const int slot = static_cast<int>(m) + 1;
        materials[m].texture = slot;
        if (materials[m].colour != OpenMesh::Vec3uc(255, 255, 255))
            mesh.textureFactors[slot] = materials[m].colour;
        if (masked && cutoff > 0.0f)
            mesh.alphaMasks[slot] = std::make_pair(colour.a, cutoff);
        if (const aiTexture* embedded = scene.GetEmbeddedTexture(file.C_Str())) {
            mesh.embeddedImages[slot] = embeddedImage(*embedded);
        } else {
            mapping[slot] = file.C_Str();
        }
    }
    if (!mapping.empty()) {
        OpenMesh::MPropHandleT<std::map<int, std::string>> handle;
        mesh.add_property(handle, "TextureMapping");
        mesh.property(handle) = mapping;
    }
    return materials;
}

// assimp's RAW reader (5.2) leaves null entries among a node's children:
// every walk of the node tree passes over them.
void collectMeshNodes(const aiNode& node, std::vector<const aiNode*>& nodes)
{
    if (node.mNumMeshes > 0)
        nodes.push_back(&node);
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (node.mChildren[i])
            collectMeshNodes(*node.mChildren[i], nodes);
}

aiMatrix4x4 worldOf(const aiNode* node)
{
    aiMatrix4x4 world;
    for (; node; node = node->mParent)
        world = node->mTransformation * world;
    return world;
}

// The file's faces as the halfedge importer takes them (TrackingImporter::
// add_face: corners repeated in a row dropped, polygons by
// triangulatePolygon, a vertex around which largestValence faces lie already
// replaced by a copy), straight into indexed triangles: assimp has them
// indexed already. Unlike the halfedge mesh nothing refuses a face at a
// complex edge, so such faces keep the vertices the file gives them.
struct Placing {
    Placing(const aiScene& scene, IndexedTriangles& out, const std::vector<MaterialFaces>& materials)
        : scene(scene)
        , out(out)
        , materials(materials)
    {
    }

    const aiScene& scene;
    IndexedTriangles& out;
    const std::vector<MaterialFaces>& materials;
    bool texCoords = false;
    // Faces of three corners or more the file has, those handed on (with
    // the ones whose corners are not in their mesh), those that gave no
    // triangle, and those given a copy of a crowded vertex.
    std::size_t faces = 0;
    std::size_t requested = 0;
    std::size_t dropped = 0;
    std::size_t split = 0;
    std::size_t fileVertices = 0;
    std::vector<unsigned> facesAt;
    std::unordered_map<unsigned, unsigned> copies;
    std::vector<unsigned> ring;
    std::vector<Vec3f> cornerPoints;
    std::vector<Triangle> triangles;

    // Vertices and faces of the node's meshes (and its children's, when
    // deep), before any is placed.
    void count(const aiNode& node, std::size_t& vertexCount, std::size_t& faceCount, bool deep) const
    {
        for (unsigned i = 0; i < node.mNumMeshes; ++i)
            if (node.mMeshes[i] < scene.mNumMeshes) {
                vertexCount += scene.mMeshes[node.mMeshes[i]]->mNumVertices;
                faceCount += scene.mMeshes[node.mMeshes[i]]->mNumFaces;
            }
        if (deep)
            for (unsigned i = 0; i < node.mNumChildren; ++i)
                if (node.mChildren[i])
                    count(*node.mChildren[i], vertexCount, faceCount, true);
    }

    void node(const aiNode& node, const aiMatrix4x4& parent, bool deep)
    {
        const aiMatrix4x4 world = parent * node.mTransformation;
        for (unsigned i = 0; i < node.mNumMeshes; ++i)
            if (node.mMeshes[i] < scene.mNumMeshes)
                meshAt(*scene.mMeshes[node.mMeshes[i]], deep ? world : aiMatrix4x4());
        if (deep)
            for (unsigned i = 0; i < node.mNumChildren; ++i)
                if (node.mChildren[i])
                    this->node(*node.mChildren[i], world, true);
    }

    void meshAt(const aiMesh& part, const aiMatrix4x4& world)
    {
        const std::size_t first = out.points.size();
        const bool uv = part.HasTextureCoords(0);
        out.points.resize(first + part.mNumVertices);
        out.texCoords.resize(first + part.mNumVertices, Vec2f(0.0f, 0.0f));
        facesAt.resize(out.points.size(), 0);
        // Each vertex on its own: all cores where a mesh is big.
        tbb::parallel_for(
            tbb::blocked_range<unsigned>(0, part.mNumVertices, 65536), [&](const tbb::blocked_range<unsigned>& range) {
                for (unsigned v = range.begin(); v != range.end(); ++v) {
                    const aiVector3D p = world * part.mVertices[v];
                    out.points[first + v] = Vec3f(p.x, p.y, p.z);
                    if (uv)
                        out.texCoords[first + v] = Vec2f(part.mTextureCoords[0][v].x, part.mTextureCoords[0][v].y);
                }
            });
        fileVertices += part.mNumVertices;
        texCoords = texCoords || uv;
        const MaterialFaces look =
            part.mMaterialIndex < materials.size() ? materials[part.mMaterialIndex] : MaterialFaces();
        if (look.hole)
            return;
        for (unsigned f = 0; f < part.mNumFaces; ++f) {
            const aiFace& face = part.mFaces[f];
            // Points and lines cover nothing.
            if (face.mNumIndices < 3)
                continue;
            ++faces;
            bool valid = true;
            for (unsigned c = 0; c < face.mNumIndices; ++c)
                valid = valid && face.mIndices[c] < part.mNumVertices;
            if (!valid) {
                ++requested;
                ++dropped;
                continue;
            }
            ++requested;
            addFace(face, static_cast<unsigned>(first), look);
        }
    }

    void addFace(const aiFace& face, unsigned first, const MaterialFaces& look)
    {
        ring.clear();
        for (unsigned c = 0; c < face.mNumIndices; ++c) {
            const unsigned corner = first + face.mIndices[c];
            if (ring.empty() || ring.back() != corner)
                ring.push_back(corner);
        }
        while (ring.size() > 1 && ring.front() == ring.back())
            ring.pop_back();
        ringTriangles(
            ring, [&](unsigned corner) { return out.points[corner]; }, cornerPoints, triangles);
        const std::size_t before = out.corners.size();
        bool crowded = false;
        for (const Triangle& t : triangles) {
            std::array<unsigned, 3> triangle = {ring[t[0]], ring[t[1]], ring[t[2]]};
            // A polygon that comes back to a corner can have degenerate
            // triangles in its fan; they cover nothing.
            if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2])
                continue;
            for (unsigned& corner : triangle)
                crowded = moveOffCrowdedVertex(corner) || crowded;
            for (const unsigned corner : triangle)
                ++facesAt[corner];
            out.corners.push_back(triangle);
            out.colours.push_back(look.colour);
            out.textureIndices.push_back(look.texture);
        }
        if (out.corners.size() == before)
            ++dropped;
        split += crowded ? 1 : 0;
    }

    // Replaces a vertex around which largestValence faces lie already by its
    // current copy (a new one when that is full too): the crease normals
    // compare every face around a corner. True when it did.
    bool moveOffCrowdedVertex(unsigned& vertex)
    {
        if (facesAt[vertex] < largestValence)
            return false;
        auto found = copies.find(vertex);
        if (found == copies.end() || facesAt[found->second] >= largestValence) {
            const unsigned copy = static_cast<unsigned>(out.points.size());
            const Vec3f point = out.points[vertex];
            const Vec2f t = out.texCoords[vertex];
            out.points.push_back(point);
            out.texCoords.push_back(t);
            facesAt.push_back(0);
            found = copies.insert_or_assign(vertex, copy).first;
        }
        vertex = found->second;
        return true;
    }
};

Vec3f vec(const aiVector3D& v) { return Vec3f(v.x, v.y, v.z); }

const aiNode* findNode(const aiNode& node, const aiString& name)
{
    if (node.mName == name)
        return &node;
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (const aiNode* found = node.mChildren[i] ? findNode(*node.mChildren[i], name) : nullptr)
            return found;
    return nullptr;
}

// Each camera where its node's world matrix puts it, with the vertical
// field of view the viewer uses. assimp 5.2 gives the whole horizontal
// angle from Collada and FBX; from glTF it gives yfov times the aspect
// ratio, and the node's translation once more as the camera's own position
// (which glTF does not have).
std::vector<FileCamera> readCameras(const aiScene& scene, bool gltf)
{
    std::vector<FileCamera> cameras;
    for (unsigned c = 0; c < scene.mNumCameras; ++c) {
        const aiCamera& source = *scene.mCameras[c];
        aiMatrix4x4 world;
        for (const aiNode* node = findNode(*scene.mRootNode, source.mName); node; node = node->mParent)
            world = node->mTransformation * world;
        aiMatrix3x3 turn(world);
        aiVector3D direction = turn * source.mLookAt;
        aiVector3D up = turn * source.mUp;
        FileCamera camera;
        camera.name = source.mName.C_Str();
        camera.position = vec(world * (gltf ? aiVector3D() : source.mPosition));
        if (direction.Length() > 0.0f && std::isfinite(direction.Length()))
            camera.direction = vec(direction.Normalize());
        if (up.Length() > 0.0f && std::isfinite(up.Length()))
            camera.up = vec(up.Normalize());
        const float aspect = source.mAspect > 0.0f ? source.mAspect : 1.0f;
        const float vertical =
            gltf ? source.mHorizontalFOV / aspect : 2.0f * std::atan(std::tan(0.5f * source.mHorizontalFOV) / aspect);
        // An orthographic camera has no angle: the viewer keeps its own.
        const bool orthographic = source.mOrthographicWidth > 0.0f;
        camera.fieldOfView = !orthographic && std::isfinite(vertical) && vertical > 0.0f ? vertical : 0.0f;
        cameras.push_back(camera);
    }
    return cameras;
}

// The unit box of every node's vertices where their world matrices put
// them: the one box all nodes of the file share.
UnitBox placedBox(const aiScene& scene, const std::vector<const aiNode*>& nodes)
{
    std::vector<float> points;
    for (const aiNode* node : nodes) {
        const aiMatrix4x4 world = worldOf(node);
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            if (node->mMeshes[i] >= scene.mNumMeshes)
                continue;
            const aiMesh& part = *scene.mMeshes[node->mMeshes[i]];
            for (unsigned v = 0; v < part.mNumVertices; ++v) {
                const aiVector3D p = world * part.mVertices[v];
                points.insert(points.end(), {p.x, p.y, p.z});
            }
        }
    }
    return points.empty() ? UnitBox() : unitBoxOf(points.data(), points.size() / 3);
}

Matrix4 matrixOf(const aiMatrix4x4& source)
{
    Matrix4 matrix;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c)
            matrix.at(static_cast<int>(r), static_cast<int>(c)) = source[r][c];
    return matrix;
}

} // namespace

AssimpFile::AssimpFile(const std::string& path)
    : importer(std::make_unique<Assimp::Importer>())
{
    // The file's own vertices: joining identical ones would turn the
    // triangles that cover nothing (models have thousands) into faces with
    // a repeated corner, which are dropped.
    // Some of assimp's readers (Collada's camera optics) read numbers with
    // the C library, which follows the process's locale.
    {
        const Platform::ClassicNumbersOnThisThread classic;
        parsed = importer->ReadFile(path, 0);
    }
    if (!parsed || !parsed->mRootNode) {
        parsed = nullptr;
        message = importer->GetErrorString();
        return;
    }
    collectMeshNodes(*parsed->mRootNode, nodes);
}

AssimpFile::~AssimpFile() = default;

bool assimpReads(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot);
    toLowerCase(extension);
    return Assimp::Importer().IsExtensionSupported(extension.c_str());
}

ReadResult readWithAssimp(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path)
{
    std::unique_ptr<AssimpFile> own;
    const AssimpFile* file = into.assimpFile;
    if (!file) {
        own = std::make_unique<AssimpFile>(path);
        file = own.get();
    }
    const aiScene* scene = file->getScene();
    if (!scene) {
        std::cout << path << ": " << file->getError() << std::endl;
        return ReadResult();
    }
    const aiNode* alone = nullptr;
    if (into.node >= 0) {
        if (static_cast<std::size_t>(into.node) >= file->getMeshNodes().size()) {
            std::cout << path << ": no node " << into.node << " with meshes" << std::endl;
            return ReadResult();
        }
        alone = file->getMeshNodes()[static_cast<std::size_t>(into.node)];
        const UnitBox box = placedBox(*scene, file->getMeshNodes());
        mesh.placedByNode = true;
        mesh.nodeWorld = matrixOf(worldOf(alone));
        mesh.fileCentre = box.centre;
        mesh.fileScale = box.scale;
    }
    const std::vector<MaterialFaces> materials = readMaterials(*scene, mesh);
    std::string extension = std::filesystem::path(path).extension().string();
    toLowerCase(extension);
    if (into.node <= 0)
        mesh.cameras = readCameras(*scene, extension == ".gltf" || extension == ".glb");
    mesh.isIndexed = true;
    IndexedTriangles& out = mesh.indexed;
    Placing placing(*scene, out, materials);
    // The arrays made ready at their size (copies of crowded vertices and
    // polygons' extra triangles aside).
    std::size_t vertices = 0, faces = 0;
    placing.count(alone ? *alone : *scene->mRootNode, vertices, faces, !alone);
    out.points.reserve(vertices);
    out.texCoords.reserve(vertices);
    out.corners.reserve(faces);
    out.colours.reserve(faces);
    out.textureIndices.reserve(faces);
    placing.node(alone ? *alone : *scene->mRootNode, aiMatrix4x4(), !alone);
    OpenMesh::IO::Options options = OpenMesh::IO::Options::FaceColor;
    if (placing.texCoords)
        options += OpenMesh::IO::Options::VertexTexCoord;
    ReadResult result;
    result.ok = true;
    result.options = options;
    result.requested = placing.requested;
    result.dropped = placing.dropped;
    // Every face gets its material's colour.
    result.colouredFaces = out.corners.size();
    result.split = placing.split;
    result.fileVertices = placing.fileVertices;
    result.announced = placing.faces;
    return result;
}

} // namespace Import
} // namespace Kavren
