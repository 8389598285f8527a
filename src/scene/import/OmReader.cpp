#include "scene/import/OmReader.h"

#include "scene/import/IntermediateMesh.h"
#include "scene/import/LittleEndian.h"

#include <fstream>
#include <iostream>

namespace Kavren {
namespace Import {

ReadResult readOm(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path)
{
    // Every vertex, face and edge takes at least a byte of the file, so a
    // header that announces more than the file has bytes cannot be honest;
    // OpenMesh's reader would reserve memory for what it announces (tens of
    // gigabytes from a few bytes).
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    in.seekg(0);
    unsigned char b[16];
    if (in.read(reinterpret_cast<char*>(b), sizeof b) && b[0] == 'O' && b[1] == 'M') {
        const long long vertices = littleEndian32(b + 4);
        const long long faces = littleEndian32(b + 8);
        const long long edges = littleEndian32(b + 12);
        if (vertices > size || faces > size || edges > size) {
            std::cout << path << ": header claims " << vertices << " vertices and " << faces
                      << " faces, more than the file can hold" << std::endl;
            return ReadResult();
        }
    }
    ReadResult result = readWithOpenMesh(mesh, into, path);
    // The OM reader fills the whole colour property at once, and keeps a
    // file's polygons as they are.
    result.allColoured = result.options.face_has_color() && result.colouredFaces == 0;
    result.polygons = true;
    return result;
}

} // namespace Import
} // namespace Kavren
