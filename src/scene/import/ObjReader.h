#pragma once

// Reads OBJ text (and the material files it names) into OpenMesh's importer
// interface. It hands over what OpenMesh's own OBJ reader hands over, call
// for call and in the same order, so a mesh read either way is the same to
// the last bit; but it walks the file in memory and reads numbers with
// fast_float instead of through string streams, where OpenMesh's reader
// spends most of its time. What it reads differently:
// - it starts every file without materials (OpenMesh's keeps those of the
//   file it read before and applies them when a file names none or names a
//   material file that is missing);
// - a face corner without its vertex ("f /1 2/2 3/3") refuses the file with
//   a message naming the line (OpenMesh's reader asserts there, or reads
//   before its corner list);
// - a polygon that comes back to a corner through a slit (a hole joined to
//   its outline) keeps the corner's second visit; OpenMesh's reader drops
//   every repeated corner, by work that grows with the square of the
//   corners, where ours stays linear.

#include "scene/import/ReaderChoice.h"

#include <cstddef>
#include <string>

namespace OpenMesh {
namespace IO {
class BaseImporter;
class Options;
} // namespace IO
} // namespace OpenMesh

namespace Kavren {

// The file is read in blocks of about this many bytes of whole lines, on
// worker threads; the importer is called from one thread at a time, in the
// file's order.
constexpr std::size_t objBlockBytes = 1 << 20;

// As OpenMesh's readers: options says what to read on the way in and what
// the file had on the way out. False when the file cannot be read.
bool readObjFile(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options,
                 std::size_t blockBytes = objBlockBytes);

namespace Import {

// The file into the intermediate mesh, by our reader or OpenMesh's; the
// mesh keeps its materials only when one of the material files it names
// exists (OpenMesh's reader would apply those of the file read before).
ReadResult readObj(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path, MeshReader reader);

} // namespace Import
} // namespace Kavren
