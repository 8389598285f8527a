#pragma once

// Reads the formats assimp knows besides the five the workbench reads
// itself: glTF 2.0 (.gltf with its buffers, .glb), FBX, Collada, 3DS and
// the rest. Every node's meshes are placed by the node's world matrix (the
// unit box is then taken over the whole file once), every material gives
// its faces its base colour (glTF's baseColorFactor, or the diffuse colour)
// and its base colour or diffuse texture, from a file beside the model or
// embedded in it.

#include "scene/import/ReaderChoice.h"

#include <string>

namespace Kavren {
namespace Import {

// Whether assimp reads files with the path's extension (the text after the
// last dot, in any case).
bool assimpReads(const std::string& path);

ReadResult readWithAssimp(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
