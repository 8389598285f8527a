#pragma once

// Turns what a mesh file reader (scene/import/, one per format) read into
// a Mesh: an unshared triangle list with crease-angle normals, one sub-mesh
// per distinct colour and texture, its materials and textures registered by
// name.

#include "scene/import/ReaderChoice.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

typedef unsigned int GLenum;

namespace Kavren {

class Mesh;
class Texture;

class OpenMeshImporter {
public:
    OpenMeshImporter();
    ~OpenMeshImporter();
    OpenMeshImporter(const OpenMeshImporter&) = delete;
    OpenMeshImporter& operator=(const OpenMeshImporter&) = delete;

    // False (with a message) when no reader can read the file; the mesh then
    // stays empty. usage and type go on to Mesh::createBuffers.
    bool import(const std::string& path, Mesh* mesh, GLenum usage, GLenum type);

    // Which reader reads OBJ, STL and PLY files (scene/import/ReaderChoice.h).
    using Format = Import::MeshFormat;
    using Reader = Import::MeshReader;
    static void setReader(Format format, Reader reader);
    static Reader reader(Format format);

    // Faces the last import's file announced (or handed over) and those of
    // them it could not read or add. A node of a file read alone
    // (Mesh::fileNode) does not report them: the file's loader sums its
    // nodes' into one line (reportDroppedFaces).
    std::size_t announcedFaces() const { return facesAnnounced; }
    std::size_t droppedFaces() const { return facesDropped; }
    static void reportDroppedFaces(std::size_t dropped, std::size_t announced, const std::string& path);

    float creaseThreshold() const { return m_creaseThreshold; }
    const std::map<int, Texture*>& texturesByIndex() const { return m_texturesByIndex; }

private:
    void loadTextures(const std::string& path, bool withFileMaterials);
    void convertGeometry();
    // The same arrays from indexed triangles (IntermediateMesh::indexed).
    void convertIndexed();
    void buildSubMeshes();

    // The mesh an import reads into; released once the arrays and
    // sub-meshes are built.
    std::unique_ptr<Import::IntermediateMesh> triMesh;
    Mesh* mesh = nullptr;
    std::map<int, Texture*> m_texturesByIndex;
    // Mask images of alpha-tested materials (OBJ's "map_d"), by the same index.
    std::map<int, Texture*> maskTexturesByIndex;
    float m_creaseThreshold = 0.6f;
    std::size_t facesAnnounced = 0;
    std::size_t facesDropped = 0;
};

} // namespace Kavren
