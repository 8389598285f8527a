#pragma once

// What a mesh file holds as the importer sees it, without a scene: for
// kavren-render --info and anything else that lists models.

#include "math/Math.h"

#include <string>
#include <utility>
#include <vector>

namespace Kavren {

struct MeshInfo {
    std::string path;
    long long vertices = 0; // as the file gives them, shared by faces
    long long triangles = 0;
    // Each sub-mesh by what a user knows it by (SubMesh::label, else its
    // name), with its triangles.
    std::vector<std::pair<std::string, long long>> subMeshes;
    // An OBJ file's material names and texture files, as its MTL files
    // give them.
    std::vector<std::string> materials;
    std::vector<std::string> textures;
    // The imported (unit-box) bounds and those of the file's own coordinates.
    Vec3f low, high, fileLow, fileHigh;
    // What the importer printed on either stream, one entry a line.
    std::vector<std::string> messages;
};

// Needs a GL context (the importer makes buffer objects). False when the
// file holds no geometry.
bool describeMeshFile(const std::string& path, MeshInfo& info);

} // namespace Kavren
