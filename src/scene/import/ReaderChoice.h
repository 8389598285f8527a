#pragma once

// Which reader reads a mesh file, decided in one place: by its last three
// characters, lower-cased (OBJ, OFF, PLY, STL, OM), else by the extension
// after its last dot when assimp reads that (glTF, FBX, Collada, 3DS ...),
// after checking that it is a regular file.

#include <string>

namespace Kavren {
namespace Import {

struct IntermediateMesh;
struct ReadExtras;
struct ReadResult;

// OBJ text, binary STL and plain binary PLY are read by the workbench's own
// readers; OpenMesh's stay one switch away (also KAVREN_OBJ_READER=openmesh,
// KAVREN_STL_READER=openmesh or KAVREN_PLY_READER=openmesh in the
// environment) to compare the two or to fall back on.
enum class MeshFormat { Obj, Stl, Ply };
enum class MeshReader { Own, OpenMesh };
void setReaderFor(MeshFormat format, MeshReader reader);
MeshReader readerFor(MeshFormat format);

// Whether readMeshFile hands the file to assimp: a regular file of a kind
// the workbench has no reader of its own for.
bool readByAssimp(const std::string& path);

// The file into the intermediate mesh by the reader for its kind. Not ok
// (after the reader's own message, if any) when no reader could read it.
ReadResult readMeshFile(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
