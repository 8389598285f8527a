#pragma once

// A Wavefront OBJ reader of our own that keeps the file's material groups:
// one sub-mesh per "usemtl"/"g" group and one material per "newmtl".

#include <iosfwd>
#include <string>

namespace Kavren {

class Mesh;

class SubMeshObjReader {
public:
    bool read(const std::string& path, Mesh& mesh);
    // Registers the materials of an MTL stream; returns how many it defined.
    int readMaterials(std::istream& stream);

    const std::string& directory() const { return m_directory; }

private:
    bool parse(std::istream& stream, Mesh& mesh);

    std::string m_directory;
};

} // namespace Kavren
