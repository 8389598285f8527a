#pragma once

// Two readers of one mesh format side by side: the calls each makes on
// OpenMesh's importer interface, and the meshes that imports through either
// of them give.

#include "math/Math.h"

#include <OpenMesh/Core/IO/Options.hh>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace OpenMesh {
namespace IO {
class BaseImporter;
} // namespace IO
} // namespace OpenMesh

namespace Kavren {
namespace Test {

// A reader at OpenMesh's importer interface, as OpenMesh's readers are.
using MeshReader =
    std::function<bool(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options)>;

// OpenMesh's own reader for the path's extension.
bool readWithOpenMesh(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options);

// What the workbench's import asks the readers for.
OpenMesh::IO::Options importOptions();

// One read: every call the reader made (floats to the bit), whether it
// read the file, what it says the file had, and what it printed.
struct ImporterCalls {
    bool ok = false;
    std::string log;
    unsigned options = 0;
    std::string out;
    std::string err;
};

ImporterCalls recordCalls(const std::string& path, const MeshReader& read,
                          OpenMesh::IO::Options options = importOptions());
void expectSameCalls(const ImporterCalls& ours, const ImporterCalls& theirs);

// Everything a Mesh::load leaves behind: the arrays, the sub-meshes with
// their materials, and what it printed.
struct ImportedMesh {
    std::string out;
    std::string err;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    std::vector<Vec2f> texCoords;
    struct Group {
        std::string name;
        std::vector<unsigned> indices;
        Vec4f diffuse;
        std::map<std::string, std::string> textures;
    };
    std::vector<Group> groups;
};

ImportedMesh importMesh(const std::string& path);
// The same to the last bit, and the same messages.
void expectSameImport(const ImportedMesh& ours, const ImportedMesh& theirs);

} // namespace Test
} // namespace Kavren
