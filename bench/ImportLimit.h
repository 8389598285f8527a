#pragma once

// The limit of an import: what the workbench's import hands on (positions,
// crease-angle normals and texture coordinates per face corner, one index
// list per face colour, the GPU buffers), computed by a plain
// single-thread program straight from the file, into fresh memory, with no
// half-edge mesh in between. Reads OBJ (with its material file's diffuse
// colours), ASCII OFF, binary little-endian PLY and binary STL; polygons
// become fans.

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Bench {
namespace Limit {

struct Imported {
    std::vector<float> positions; // 3 a corner, in the unit box
    std::vector<float> normals;   // 3 a corner
    std::vector<float> texCoords; // 2 a corner
    struct Group {
        std::uint32_t colour = 0; // 0xRRGGBB
        std::vector<unsigned> indices;
    };
    std::vector<Group> groups; // in the order their first face comes
    std::vector<GLuint> buffers;
};

// The whole job; false (with a message on stderr) when the file is not one
// the limit reads.
bool import(const std::string& path, Imported& out);

// The digest line of bench/ImportDigest.h.
std::string digest(const Imported& imported);

} // namespace Limit
} // namespace Bench
