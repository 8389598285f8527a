#pragma once

// Reads binary little-endian PLY of the shape most tools write (a vertex
// element of float coordinates, with float normals and texture coordinates
// and byte colours if it likes, then a face element of int index lists with
// a byte count, with byte colours if it likes) into OpenMesh's importer
// interface. It hands over what OpenMesh's own PLY reader hands over, call
// for call and in the same order, so a mesh read either way is the same to
// the last bit; but it reads the mapped file directly instead of value by
// value through a stream, where OpenMesh's reader spends a third of its time.
// Every other PLY file stays with OpenMesh's reader.

#include "scene/import/ReaderChoice.h"

#include <string>

namespace OpenMesh {
namespace IO {
class BaseImporter;
class Options;
} // namespace IO
} // namespace OpenMesh

namespace Kavren {

// Whether the file has that shape, and holds the vertices and faces its
// header announces; and whether reading it for these options needs nothing
// but what this reader hands over (vertex normals and colours, when the
// file has them, are OpenMesh's reader's to read).
bool isPlainBinaryPly(const std::string& path, const OpenMesh::IO::Options& options);

// As OpenMesh's readers: options says what to read on the way in and what
// the file had on the way out (Binary added, as OpenMesh's reader does).
// False, with nothing handed over, when the file is not of the shape above
// (or the options ask for what only OpenMesh's reader reads): the caller
// can then give it to OpenMesh's reader.
bool readPlyFile(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options);

namespace Import {

// The file into the intermediate mesh once it fits what OpenMesh's reader
// can read (its header, its counts against the file's size): plain binary
// by our reader (when chosen), the rest by OpenMesh's, without the lists on
// vertices that reader would refuse the whole file for.
ReadResult readPly(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader);

} // namespace Import
} // namespace Kavren
