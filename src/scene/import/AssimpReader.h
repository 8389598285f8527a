#pragma once

// Reads the formats assimp knows besides the five the workbench reads
// itself: glTF 2.0 (.gltf with its buffers, .glb), FBX, Collada, 3DS and
// the rest. Every node's meshes are placed by the node's world matrix (the
// unit box is then taken over the whole file once), every material gives
// its faces its base colour (glTF's baseColorFactor, or the diffuse colour)
// and its base colour or diffuse texture, from a file beside the model or
// embedded in it.

#include "scene/import/ReaderChoice.h"

#include <memory>
#include <string>
#include <vector>

struct aiNode;
struct aiScene;
namespace Assimp {
class Importer;
}

namespace Kavren {
namespace Import {

// A file parsed once, so each of its nodes can be read alone (one entity
// each) without parsing it again per node.
class AssimpFile {
public:
    explicit AssimpFile(const std::string& path);
    ~AssimpFile();
    AssimpFile(const AssimpFile&) = delete;
    AssimpFile& operator=(const AssimpFile&) = delete;

    // Null when assimp could not read the file (getError() says why).
    const aiScene* getScene() const { return parsed; }
    const std::string& getError() const { return message; }
    // The nodes that hold meshes, depth first.
    const std::vector<const aiNode*>& getMeshNodes() const { return nodes; }

private:
    std::unique_ptr<Assimp::Importer> importer;
    const aiScene* parsed = nullptr;
    std::string message;
    std::vector<const aiNode*> nodes;
};

// Whether assimp reads files with the path's extension (the text after the
// last dot, in any case).
bool assimpReads(const std::string& path);

// With into.node >= 0 only that node of into.assimpFile's getMeshNodes(), in
// its own coordinates (IntermediateMesh::placedByNode); the file's cameras
// go with node 0.
ReadResult readWithAssimp(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
