#pragma once

// Reads binary STL into OpenMesh's importer interface. It hands over what
// OpenMesh's own binary STL reader hands over, call for call and in the same
// order (equal corners merged into one vertex, degenerate triangles left
// out, face normals when asked for), so a mesh read either way is the same
// to the last bit; but it reads the file in memory and merges corners in a
// hash table instead of a tree, where OpenMesh's reader spends its time.
// What it reads differently, where OpenMesh's reader would go on with
// values it never read: a file that ends before its announced triangles
// gives the whole triangles it holds (with a message), and one too short
// for the count is refused (with a message).

#include "scene/import/ReaderChoice.h"

#include <string>

namespace OpenMesh {
namespace IO {
class BaseImporter;
class Options;
} // namespace IO
} // namespace OpenMesh

namespace Kavren {

// OpenMesh's test for an ".stl" file: binary when the triangle count after
// the 80-byte header accounts for the file's size exactly, text otherwise.
bool isBinaryStl(const std::string& path);

// As OpenMesh's readers: options says what to read on the way in and what
// the file had on the way out (Binary added, as OpenMesh's reader does).
// False when the file cannot be read.
bool readStlFile(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options);

namespace Import {

// Binary STL by our reader (when chosen), text STL by OpenMesh's.
ReadResult readStl(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader);

} // namespace Import
} // namespace Kavren
