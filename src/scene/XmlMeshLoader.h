#pragma once

// Meshes described in XML: "submesh" elements with a material name, a
// triangle list and per-vertex positions, normals and texture coordinates.

#include <memory>
#include <string>
#include <vector>

typedef unsigned int GLenum;
class TiXmlDocument;
class TiXmlElement;

namespace Kavren {

class Mesh;

class XmlMeshLoader {
public:
    XmlMeshLoader();
    ~XmlMeshLoader();
    XmlMeshLoader(const XmlMeshLoader&) = delete;
    XmlMeshLoader& operator=(const XmlMeshLoader&) = delete;

    // False, with the parser's error on standard output, when the file does
    // not parse; the mesh then stays empty.
    bool load(const std::string& path, Mesh* mesh, GLenum usage, GLenum type);

    // The triangle list read last.
    const std::vector<unsigned int>& indices() const { return m_indices; }

private:
    void readSubMesh(const TiXmlElement* element, int number);
    // A count the file cannot hold is cut to what it holds, with a message.
    int boundedCount(int count, int present, const char* what) const;

    std::unique_ptr<TiXmlDocument> document;
    std::vector<unsigned int> m_indices;
    std::string fileName;
    Mesh* mesh = nullptr;
    long long fileSize = 0;
};

} // namespace Kavren
