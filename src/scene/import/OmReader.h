#pragma once

// Reads OpenMesh's own binary format through OpenMesh's reader, once the
// counts its header announces fit the file.

#include "scene/import/ReaderChoice.h"

#include <string>

namespace Kavren {
namespace Import {

ReadResult readOm(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path);

} // namespace Import
} // namespace Kavren
