/*
 * Turns an XML mesh file into sub-meshes of a Mesh the caller supplies. load parses the document,
 * hands the "submesh" elements in document order to readSubMesh, then computes the unit box and
 * creates the buffers from the finished mesh. Vertices of all sub-meshes share the mesh's
 * position, normal and texture coordinate arrays, so a sub-mesh's indices are shifted to where its
 * own vertices begin. Counts declared in the file pass through boundedCount before they size an
 * array, which needs the fileName and fileSize that load sets first.
 */
#include <GL/glew.h>

#include "scene/XmlMeshLoader.h"

#include "scene/MaterialRegistry.h"
#include "platform/XmlGuard.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "platform/Numbers.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace Kavren {

// Defined here and not in the header, where TiXmlDocument is only forward declared: the unique_ptr
// needs the complete type to destroy it.
XmlMeshLoader::XmlMeshLoader() = default;
XmlMeshLoader::~XmlMeshLoader() = default;

namespace {

// Only the exact text "true" counts; a missing attribute, "True" or "1" gives false.
bool isTrue(const TiXmlElement* element, const char* attribute)
{
    const char* value = element->Attribute(attribute);
    return value && std::strcmp(value, "true") == 0;
}

Vec3f readXyz(const TiXmlElement* element)
{
    Vec3f v;
    Platform::queryFloatAttribute(element, "x", &v.x);
    Platform::queryFloatAttribute(element, "y", &v.y);
    Platform::queryFloatAttribute(element, "z", &v.z);
    return v;
}

} // namespace

bool XmlMeshLoader::load(const std::string& path, Mesh* target, GLenum usage, GLenum type)
{
    mesh = target;
    fileName = path;
    document = std::make_unique<TiXmlDocument>();
    if (!loadXmlDocument(*document, path)) {
        reportXmlLoadError(*document);
        return false;
    }
    struct stat info;
    // When stat fails the size is 0, and boundedCount then accepts no more than the elements that
    // are present.
    fileSize = ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    // Runs on across all "mesh" and "submeshes" elements, so no two sub-meshes of a file get the
    // same number.
    int number = 0;
    for (const TiXmlElement* meshElement = document->FirstChildElement("mesh"); meshElement;
         meshElement = meshElement->NextSiblingElement("mesh"))
        for (const TiXmlElement* list = meshElement->FirstChildElement("submeshes"); list;
             list = list->NextSiblingElement("submeshes"))
            for (const TiXmlElement* subMesh = list->FirstChildElement("submesh"); subMesh;
                 subMesh = subMesh->NextSiblingElement("submesh"))
                readSubMesh(subMesh, number++);

    // Has to wait until the loop is done: the box spans the positions of all sub-meshes together.
    mesh->unitBox = normalizeToUnitBox(mesh->positions);
    mesh->createBuffers(usage, type);
    return true;
}

void XmlMeshLoader::readSubMesh(const TiXmlElement* element, int number)
{
    const char* materialAttribute = element->Attribute("material");
    const std::string materialName = materialAttribute ? materialAttribute : "";
    MaterialRegistry::instance().create(materialName);

    // A sub-mesh with geometry of its own indexes that geometry, which goes
    // after the vertices earlier sub-meshes brought; without geometry its
    // indices refer to the vertices from the start.
    bool hasGeometry = false;
    for (const TiXmlElement* geometry = element->FirstChildElement("geometry"); geometry && !hasGeometry;
         geometry = geometry->NextSiblingElement("geometry")) {
        int count = 0;
        hasGeometry = geometry->QueryIntAttribute("vertexcount", &count) == TIXML_SUCCESS;
    }
    // Taken before the resize below, while the array still ends with the earlier sub-meshes'
    // vertices. With 8 vertices there already, index 2 of this sub-mesh becomes 10.
    const std::size_t base = hasGeometry ? mesh->positions.size() : 0;

    std::vector<unsigned int> triangles;
    for (const TiXmlElement* faces = element->FirstChildElement("faces"); faces;
         faces = faces->NextSiblingElement("faces")) {
        int count = 0;
        if (faces->QueryIntAttribute("count", &count) != TIXML_SUCCESS)
            continue;
        int present = 0;
        for (const TiXmlElement* face = faces->FirstChildElement("face"); face; face = face->NextSiblingElement("face"))
            ++present;
        count = boundedCount(count, present, "faces count");
        // Replaced for each "faces" element and filled without the base, so indices() returns the
        // last list as the file numbers it. A count of 5 with 3 faces present, in a file of more
        // than 5 bytes, gives 15 entries, the last 6 of them zero.
        m_indices.assign(3 * static_cast<std::size_t>(std::max(count, 0)), 0u);
        int k = 0;
        for (const TiXmlElement* face = faces->FirstChildElement("face"); face && k < count;
             face = face->NextSiblingElement("face"), ++k) {
            // A corner whose attribute is missing keeps index 0.
            int v[3] = {0, 0, 0};
            face->QueryIntAttribute("v1", &v[0]);
            face->QueryIntAttribute("v2", &v[1]);
            face->QueryIntAttribute("v3", &v[2]);
            for (int i = 0; i < 3; ++i)
                m_indices[3 * k + i] = static_cast<unsigned int>(v[i]);
        }
        for (unsigned int index : m_indices)
            // A negative index stays out of range and is dropped, not wrapped.
            triangles.push_back(static_cast<int>(index) < 0 ? index : index + static_cast<unsigned int>(base));
    }

    for (const TiXmlElement* geometry = element->FirstChildElement("geometry"); geometry;
         geometry = geometry->NextSiblingElement("geometry")) {
        int count = 0;
        if (geometry->QueryIntAttribute("vertexcount", &count) != TIXML_SUCCESS)
            continue;
        int present = 0;
        for (const TiXmlElement* block = geometry->FirstChildElement("vertexbuffer"); block;
             block = block->NextSiblingElement("vertexbuffer")) {
            int vertices = 0;
            for (const TiXmlElement* v = block->FirstChildElement("vertex"); v; v = v->NextSiblingElement("vertex"))
                ++vertices;
            // The largest block counts, not the sum, since separate blocks can describe the same
            // vertices: 4 positions in one and 4 texture coordinates in another make 4 vertices.
            present = std::max(present, vertices);
        }
        count = boundedCount(count, present, "geometry vertexcount");
        const std::size_t n = base + static_cast<std::size_t>(std::max(count, 0));
        // The three arrays are kept at one length, so an index is valid in all of them or in none.
        mesh->positions.resize(n);
        mesh->normals.resize(n);
        mesh->texCoords.resize(n);
        for (const TiXmlElement* block = geometry->FirstChildElement("vertexbuffer"); block;
             block = block->NextSiblingElement("vertexbuffer")) {
            int dimensions = 0;
            int sets = 0;
            const char* child = nullptr;
            if (isTrue(block, "positions"))
                child = "position";
            else if (isTrue(block, "normals"))
                child = "normal";
            else if (block->QueryIntAttribute("texture_coord_dimensions_0", &dimensions) == TIXML_SUCCESS &&
                     block->QueryIntAttribute("texture_coords", &sets) == TIXML_SUCCESS)
                child = "texcoord";
            else
                continue;
            // Each block starts again at the base, so its values land on the same vertices as
            // those of the other blocks. Values beyond n are ignored.
            std::size_t next = base;
            for (const TiXmlElement* vertex = block->FirstChildElement("vertex"); vertex;
                 vertex = vertex->NextSiblingElement("vertex"))
                for (const TiXmlElement* value = vertex->FirstChildElement(child); value && next < n;
                     value = value->NextSiblingElement(child), ++next) {
                    // The first letter is enough to tell "position", "normal" and "texcoord"
                    // apart.
                    if (child[0] == 'p') {
                        mesh->positions[next] = readXyz(value);
                    } else if (child[0] == 'n') {
                        mesh->normals[next] = readXyz(value);
                    } else {
                        Vec2f uv;
                        Platform::queryFloatAttribute(value, "u", &uv.x);
                        Platform::queryFloatAttribute(value, "v", &uv.y);
                        mesh->texCoords[next] = uv;
                    }
                }
        }
    }

    std::string name = materialName;
    // Sub-meshes may share a material but need separate names: if "wood" is taken, sub-mesh number
    // 3 becomes "wood_3", while its materialName stays "wood".
    if (mesh->findSubMesh(name))
        name += "_" + std::to_string(number);
    SubMesh* subMesh = mesh->createSubMesh(name);
    subMesh->materialName = materialName;
    subMesh->indices = std::move(triangles);
}

// Every face and vertex takes bytes of the file, so a count beyond the file's
// size cannot be honest; honouring it would allocate gigabytes from a few
// bytes. Such a count is cut to the elements the file really has. Counts the
// file could hold keep their meaning: missing elements stay zero.
int XmlMeshLoader::boundedCount(int count, int present, const char* what) const
{
    if (count < 0) {
        std::cout << fileName << ": " << what << "=\"" << count << "\" is negative; none read" << std::endl;
        return 0;
    }
    // In a file of 2000 bytes with 10 elements, a count of 1500 is kept and one of 5000000 is cut
    // to 10. The second test keeps a count that the elements themselves bear out even when the
    // file size is unknown.
    if (count <= fileSize || count <= present)
        return count;
    std::cout << fileName << ": " << what << "=\"" << count << "\" is more than the file can hold; " << present
              << " read" << std::endl;
    return present;
}

} // namespace Kavren
