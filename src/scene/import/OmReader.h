#pragma once

// Reads OpenMesh's own binary format through OpenMesh's reader, once the
// counts its header announces fit the file.

#include <string>

namespace Kavren {
namespace Import {

struct IntermediateMesh;
struct ReadInto;
struct ReadResult;

ReadResult readOm(IntermediateMesh& mesh, const ReadInto& into, const std::string& path);

} // namespace Import
} // namespace Kavren
