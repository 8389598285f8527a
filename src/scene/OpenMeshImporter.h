#pragma once

// Reads every non-XML mesh file through OpenMesh's readers (OBJ with MTL,
// OFF, PLY, STL, OM) and turns it into a Mesh: an unshared triangle list
// with crease-angle normals, one sub-mesh per distinct colour and texture,
// its materials and textures registered by name.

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

    // OBJ text, binary STL and plain binary PLY are read by the workbench's
    // own readers; OpenMesh's stay one switch away (also
    // KAVREN_OBJ_READER=openmesh, KAVREN_STL_READER=openmesh or
    // KAVREN_PLY_READER=openmesh in the environment) to compare the two or
    // to fall back on.
    enum class Format { Obj, Stl, Ply };
    enum class Reader { Own, OpenMesh };
    static void setReader(Format format, Reader reader);
    static Reader reader(Format format);

    float getCreaseThreshold() const { return creaseThreshold; }
    const std::map<int, Texture*>& getTexturesByIndex() const { return texturesByIndex; }

    // The OpenMesh triangle mesh an import reads into; released once the
    // arrays and sub-meshes are built.
    struct IntermediateMesh;

private:
    void loadTextures(const std::string& path, bool withFileMaterials);
    void convertGeometry();
    void buildSubMeshes();

    std::unique_ptr<IntermediateMesh> triMesh;
    Mesh* mesh = nullptr;
    std::map<int, Texture*> texturesByIndex;
    float creaseThreshold = 0.6f;
};

} // namespace Kavren
