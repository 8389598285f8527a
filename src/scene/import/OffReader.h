#pragma once

// Reads OFF files, ASCII as geomview and CGAL write them and binary as
// OpenMesh and geomview do; binary files with colours or normals go to
// OpenMesh's reader once their counts fit the file.

#include "scene/import/ReaderChoice.h"

#include <string>

namespace Kavren {
namespace Import {

struct ReadExtras;
struct ReadResult;
struct IntermediateMesh;

ReadResult readOff(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
