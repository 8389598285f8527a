#pragma once

// A drawable model: vertex arrays shared by named sub-meshes, each with its
// own index list, material name and world transform. The arrays live on the
// GPU once a loader has finished; the GPU copy holds each distinct corner
// once (see createBuffers).

#include "math/Math.h"
#include "scene/FileCamera.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef unsigned int GLenum;

namespace Kavren {

class Mesh;
class VertexBufferObject;
class IndexBufferObject;
class XmlMeshLoader;
class OpenMeshImporter;
namespace Import {
class AssimpFile;
}

class SubMesh {
public:
    SubMesh(const std::string& name, Mesh* mesh);
    ~SubMesh();
    SubMesh(const SubMesh&) = delete;
    SubMesh& operator=(const SubMesh&) = delete;

    // Each setter recomputes the world matrix (needs a current GL context).
    void setTranslation(const Vec3f& translation);
    void setScale(const Vec3f& scale);
    // Angle in degrees, then the axis.
    void setRotation(const Vec4f& rotation);
    // A placement of any shape (a model file's node matrix), this frame's
    // and the previous one's alike; the setters above replace it.
    void setWorldMatrix(const Matrix4& world)
    {
        m_worldMatrix = world;
        m_previousWorldMatrix = world;
    }

    // From `indices`, or from the GPU copy's own list for them.
    void createIndexBuffer(GLenum usage);
    void createIndexBuffer(GLenum usage, const std::vector<unsigned int>& gpuIndices);
    void draw();

    const std::string& name() const { return m_name; }
    Mesh* mesh() const { return m_mesh; }
    const Vec3f& translation() const { return m_translation; }
    const Vec3f& scale() const { return m_scale; }
    const Vec4f& rotation() const { return m_rotation; }
    const Matrix4& worldMatrix() const { return m_worldMatrix; }
    // The world matrix the last frame drew with, for the G-buffer's motion.
    const Matrix4& previousWorldMatrix() const { return m_previousWorldMatrix; }
    // At the end of a frame: this frame's matrix becomes the previous one.
    void keepWorldMatrixAsPrevious() { m_previousWorldMatrix = m_worldMatrix; }
    IndexBufferObject* indexBuffer() const { return m_indexBuffer.get(); }

    std::string materialName;
    // What a user knows the sub-mesh by where its name is the importer's
    // own: the file's names of the materials its faces use (", " between
    // several that share a colour and texture), else "material K" (K from 1
    // in the order the sub-meshes' first faces come in the file). Empty
    // where the name is the file's (XML meshes).
    std::string label;
    std::vector<unsigned int> indices;
    // 4 draws quads; everything else triangles.
    int cornersPerFace = 3;
    // Filled by the sub-mesh OBJ reader only.
    std::vector<unsigned int> normalIndices;
    std::vector<unsigned int> texCoordIndices;
    std::vector<Vec3f> faceNormals;

private:
    void updateWorldMatrix();
    void drawIndices();

    std::string m_name;
    Mesh* m_mesh;
    std::unique_ptr<IndexBufferObject> m_indexBuffer;
    Vec3f m_translation{0.0f, 0.0f, 0.0f};
    Vec3f m_scale{1.0f, 1.0f, 1.0f};
    Vec4f m_rotation{0.0f, 1.0f, 1.0f, 1.0f};
    Matrix4 m_worldMatrix;
    Matrix4 m_previousWorldMatrix;
};

// Centring on the origin with the largest extent scaled to 1. The per-axis
// scan starts from 1e6 / -1e6. Points that all coincide (zero extent) keep
// scale 1 and so collapse onto the origin instead of turning into NaN.
struct UnitBox {
    Vec3f centre;
    float scale = 1.0f;
    Vec3f apply(const Vec3f& p) const { return (p - centre) * scale; }
};
class Mesh {
public:
    explicit Mesh(const std::string& name);
    virtual ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // "xml" files (by their last three characters, any case) go to the XML
    // loader, all others to the OpenMesh importer. True whatever the loader
    // reports: the loaders print their own messages.
    virtual bool load(const std::string& path);

    // A sub-mesh already stored under the name is discarded.
    SubMesh* createSubMesh(const std::string& name);
    SubMesh* findSubMesh(const std::string& name) const;
    // The GPU copy of the arrays. Shared: corners whose position, normal and
    // texture coordinate are equal to the bit become one vertex, and each
    // sub-mesh's index buffer names those (the importers' arrays hold one
    // entry per face corner, so the vertex stage ran once per corner of
    // every face around a vertex). Unshared: the arrays as they are.
    // `positions`, `normals`, `texCoords` and `indices` stay as they were.
    enum class Corners { Shared, Unshared };
    void createBuffers(GLenum usage, GLenum type, Corners sharing = Corners::Shared);
    // Vertices in the GPU copy; 0 without buffers.
    int gpuVertexCount() const;
    void releaseBuffers();
    // Sets the program of every registered material the sub-meshes name.
    void setGpuProgramName(const std::string& name);
    // Every sub-mesh in ascending byte-wise name order.
    void draw();

    const std::string& name() const { return m_name; }
    const std::map<std::string, std::unique_ptr<SubMesh>>& subMeshes() const { return m_subMeshes; }
    VertexBufferObject* positionBuffer() const { return m_positionBuffer.get(); }
    VertexBufferObject* normalBuffer() const { return m_normalBuffer.get(); }
    VertexBufferObject* texCoordBuffer() const { return m_texCoordBuffer.get(); }
    XmlMeshLoader* xmlLoader() const { return m_xmlLoader.get(); }
    OpenMeshImporter* importer() const { return m_importer.get(); }

    std::vector<Vec3f> positions;
    // Vertices as the file gave them (positions hold one per corner); 0 when
    // the reader does not count them.
    std::size_t fileVertexCount = 0;
    std::vector<Vec3f> normals;
    std::vector<Vec2f> texCoords;
    // The centring and scaling the loader applied: positions in the file are
    // positions / unitBox.scale + unitBox.centre.
    UnitBox unitBox;
    // The cameras the file holds, moved and scaled with it into the unit box.
    std::vector<FileCamera> cameras;
    // Set before load: one node of a file assimp has parsed (its meshes in
    // the node's own coordinates, every sub-mesh placed by the node's world
    // matrix within the whole file's unit box; the cameras, with node 0,
    // are placed already). -1: the whole file, placed into the arrays.
    int fileNode = -1;
    const Import::AssimpFile* assimpFile = nullptr;

private:
    // Drops, with a message, faces whose indices pass the vertex arrays.
    void dropFacesOutOfRange();

    std::unique_ptr<VertexBufferObject> m_positionBuffer;
    std::unique_ptr<VertexBufferObject> m_normalBuffer;
    std::unique_ptr<VertexBufferObject> m_texCoordBuffer;
    std::string m_name;
    std::map<std::string, std::unique_ptr<SubMesh>> m_subMeshes;
    std::unique_ptr<XmlMeshLoader> m_xmlLoader;
    std::unique_ptr<OpenMeshImporter> m_importer;
};

UnitBox unitBoxOf(const float* xyz, std::size_t pointCount);
// Returns the box it applied.
UnitBox normalizeToUnitBox(std::vector<Vec3f>& positions);

} // namespace Kavren
