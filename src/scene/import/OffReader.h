#pragma once

// Reads OFF files, ASCII as geomview and CGAL write them and binary as
// OpenMesh and geomview do; binary files with colours or normals go to
// OpenMesh's reader once their counts fit the file.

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
namespace Import {

// ASCII files are read in blocks of about this many bytes of whole lines,
// on worker threads; the importer is called from one thread, in the file's
// order, with what a read in one piece would give it.
constexpr std::size_t offBlockBytes = 1 << 20;

// An ASCII OFF file at OpenMesh's importer interface, as OpenMesh's readers
// are: options says what the file had. False for binary files and files
// whose header does not read.
bool readOffFile(const std::string& path, OpenMesh::IO::BaseImporter& importer, OpenMesh::IO::Options& options,
                 std::size_t blockBytes = offBlockBytes);

struct ReadExtras;
struct ReadResult;
struct IntermediateMesh;

ReadResult readOff(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
