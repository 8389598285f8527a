/*
 * Reads a Wavefront OBJ stream into a Mesh, along with the material libraries it names. One pass
 * over the lines gathers positions, texture coordinates, normals and, per sub-mesh, face indices;
 * mtllib lines fill the material and texture registries on the way. Only then are missing normals
 * computed, mixed faces cut into triangles, positions normalised and the buffers made, in that
 * order. The corner count of each accepted face links these stages, since the index lists are flat
 * and carry no face boundaries. Texture and material paths are joined to m_directory, which has to
 * be set before parsing starts.
 */
#include <GL/glew.h>

#include "scene/SubMeshObjReader.h"

#include "gpu/TextureRegistry.h"
#include "scene/MaterialRegistry.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "scene/PathUtils.h"
#include "scene/Material.h"
#include "scene/Mesh.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace Kavren {

namespace {

// OBJ indices count from 1; negative ones count back from the last element
// read so far. 0 names nothing; it resolves to -1.
long resolveIndex(long index, std::size_t countSoFar)
{
    if (index > 0)
        return index - 1;
    // With 8 elements read, -1 gives 7, the last one, while -9 gives -1, which callers treat as
    // unusable just like index 0.
    if (index < 0)
        return static_cast<long>(countSoFar) + index;
    return -1;
}

// Corner count of every face, per sub-mesh, to tell mixed faces apart.
using FaceSizes = std::map<SubMesh*, std::vector<unsigned int>>;

// Replaces all of the mesh's normals by averages of the adjoining faces' normals. It walks each
// sub-mesh's flat index list by the recorded face sizes, so it must run before
// triangulateMixedFaces rewrites that list.
void computeSmoothNormals(Mesh& mesh, FaceSizes& faceSizes)
{
    const std::size_t n = mesh.positions.size();
    mesh.normals.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
    for (auto& entry : mesh.subMeshes()) {
        SubMesh& subMesh = *entry.second;
        subMesh.faceNormals.clear();
        std::size_t first = 0;
        // A sub-mesh without faces gets an empty size list from operator[], so nothing is walked
        // for it.
        for (unsigned int corners : faceSizes[&subMesh]) {
            const unsigned int* face = subMesh.indices.data() + first;
            // Advanced before any continue below, so that a skipped face does not shift the start
            // of the next one.
            first += corners;
            bool inRange = true;
            // The parser accepts a positive index that lies past the vertices read so far, so the
            // upper bound can only be tested here, when all positions are known.
            for (unsigned int i = 0; i < corners; ++i)
                inRange = inRange && face[i] < n;
            if (!inRange) {
                // Dropped when the buffers are made; keeps one normal per face.
                subMesh.faceNormals.push_back(Vec3f(0.0f, 0.0f, 0.0f));
                continue;
            }
            const Vec3f& p0 = mesh.positions[face[0]];
            // The first three corners decide the normal, also for larger faces. Reading face[2]
            // relies on the parser having refused faces of fewer than three corners.
            const Vec3f normal = normalized(cross(mesh.positions[face[1]] - p0, mesh.positions[face[2]] - p0));
            subMesh.faceNormals.push_back(normal);
            // Coordinates near the float limit overflow the cross product;
            // such a normal would spoil the neighbours' normals too.
            if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
                continue;
            // Unit normals are summed, so a large face weighs no more than a small one at a shared
            // vertex.
            for (unsigned int i = 0; i < corners; ++i)
                mesh.normals[face[i]] += normal;
        }
    }
    for (Vec3f& normal : mesh.normals)
        normal.normalize();
}

// Faces all of three or all of four corners draw as they are; any other mix
// becomes triangle fans, which GL_TRIANGLES can draw.
void triangulateMixedFaces(SubMesh& subMesh, const std::vector<unsigned int>& sizes)
{
    bool uniform = true;
    for (unsigned int corners : sizes)
        uniform = uniform && corners == sizes.front();
    // Uniform faces of another size, such as all pentagons, go on to the fans too. The emptiness
    // test comes first because front() needs an element.
    if (sizes.empty() || (uniform && (sizes.front() == 3 || sizes.front() == 4))) {
        if (!sizes.empty())
            subMesh.cornersPerFace = static_cast<int>(sizes.front());
        return;
    }
    std::vector<unsigned int> triangles;
    std::size_t first = 0;
    for (unsigned int corners : sizes) {
        // Each fan turns around the face's first corner. Sizes {4, 3} over indices a b c d e f g
        // give (a, b, c), (a, c, d) and then, with first at 4, (e, f, g).
        for (unsigned int i = 1; i + 1 < corners; ++i) {
            triangles.push_back(subMesh.indices[first]);
            triangles.push_back(subMesh.indices[first + i]);
            triangles.push_back(subMesh.indices[first + i + 1]);
        }
        first += corners;
    }
    subMesh.indices = std::move(triangles);
    subMesh.cornersPerFace = 3;
}

} // namespace

bool SubMeshObjReader::read(const std::string& path, Mesh& mesh)
{
    // A folder opens and reads as nothing; a pipe would block until written.
    std::ifstream file;
    if (Platform::isRegularFile(path))
        file.open(path);
    if (!file.is_open() || !file.good()) {
        std::cerr << "[OBJReader] : cannot not open file " << path << std::endl;
        return false;
    }
    // Keeps the separator, as file names are appended directly: "models/box.obj" gives "models/"
    // and "box.obj" gives "./".
    const std::size_t separator = path.find_last_of("\\/");
    m_directory = separator == std::string::npos ? "./" : path.substr(0, separator + 1);
    return parse(file, mesh);
}

// Returns false on a malformed v, vt or vn line or a read error. The mesh then keeps what was read
// up to that point and no buffers are made for it here. Bad faces and absent material files only
// cost a message.
bool SubMeshObjReader::parse(std::istream& stream, Mesh& mesh)
{
    std::cout << "[OBJReader] : read file" << std::endl;
    mesh.positions.clear();
    mesh.normals.clear();
    mesh.texCoords.clear();
    MaterialRegistry& materials = MaterialRegistry::instance();

    std::string currentName;
    SubMesh* current = nullptr;
    // True from the start of a sub-mesh until its first f line. While it is true, further v, g and
    // usemtl lines belong to the current sub-mesh instead of starting another.
    bool open = false;
    FaceSizes faceSizes;
    auto startSubMesh = [&](const std::string& name) {
        current = mesh.createSubMesh(name);
        current->materialName = name;
        faceSizes[current].clear();
        open = true;
    };
    auto warnIfUndefined = [&](const std::string& name) {
        if (!materials.find(name))
            std::cout << "Warning! Material '" << name << "' not defined in material file." << std::endl;
    };

    std::string line;
    while (std::getline(stream, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "mtllib") {
            // Everything after the six letters of the keyword is the file name, so it may contain
            // spaces.
            const std::string path = m_directory + trimmed(line.substr(6));
            std::cout << "Load material file " << path << std::endl;
            std::ifstream materialFile;
            if (Platform::isRegularFile(path))
                materialFile.open(path);
            int count = 0;
            if (materialFile.is_open() && materialFile) {
                count = readMaterials(materialFile);
                if (count == 0)
                    std::cout << "  Warning! Could not read file properly!" << std::endl;
            } else {
                std::cout << "  Warning! Material file '" << path << "' not found!\n";
            }
            std::cout << "  " << count << " materials loaded." << std::endl;
        } else if (keyword == "usemtl" || keyword == "g") {
            std::string name;
            // Only the first word counts: "usemtl dark red" selects "dark". Without a word the
            // name is empty, which the face branch treats as having no material.
            words >> name;
            currentName = name;
            // "g box", "usemtl red" and then a face make one sub-mesh called "box" with material
            // "red". After that face, the next g or usemtl starts a new sub-mesh.
            if (open && keyword == "usemtl") {
                current->materialName = name;
            } else if (!open) {
                warnIfUndefined(name);
                startSubMesh(name);
            }
        } else if (keyword == "v") {
            if (!open)
                startSubMesh("noMaterialObject");
            Vec3f p;
            // Three numbers are required; whatever follows them on the line is ignored.
            if (!(words >> p.x >> p.y >> p.z)) {
                std::cout << " vertex error" << std::endl;
                return false;
            }
            mesh.positions.push_back(p);
        } else if (keyword == "vt") {
            Vec2f t;
            if (!(words >> t.x >> t.y)) {
                std::cout << "Only single 2D texture coordinate per vertex"
                          << "allowed!" << std::endl;
                return false;
            }
            mesh.texCoords.push_back(t);
        } else if (keyword == "vn") {
            Vec3f n;
            if (!(words >> n.x >> n.y >> n.z)) {
                std::cout << "normal vector error" << std::endl;
                return false;
            }
            mesh.normals.push_back(n);
        } else if (keyword == "f") {
            // A face before any vertex or group still needs a sub-mesh.
            if (!current)
                startSubMesh("noMaterialObject");
            std::vector<long> corners;
            std::vector<long> texCoordIndices;
            std::vector<long> normalIndices;
            std::string corner;
            bool valid = true;
            bool tooFar = false;
            while (words >> corner) {
                std::istringstream fields(corner);
                std::string field;
                // An empty field keeps its place: "7//3" gives vertex 7 and normal 3, with no
                // texture coordinate.
                for (int which = 0; which < 3 && std::getline(fields, field, '/'); ++which) {
                    if (field.empty())
                        continue;
                    // Text that is not a number yields 0, which resolves to -1 and so rejects the
                    // whole face when it stands in the vertex field.
                    const long index = std::strtol(field.c_str(), nullptr, 10);
                    if (which == 0) {
                        const long resolved = resolveIndex(index, mesh.positions.size());
                        valid = valid && resolved >= 0;
                        // Beyond 32 bits an index would wrap onto a real vertex.
                        tooFar = tooFar || resolved > static_cast<long>(UINT_MAX);
                        corners.push_back(resolved);
                    } else if (which == 1) {
                        // Stricter than for vertices: the coordinate must already have been read.
                        // A miss drops this entry, not the face.
                        const long resolved = resolveIndex(index, mesh.texCoords.size());
                        if (!mesh.texCoords.empty() && resolved >= 0 &&
                            resolved < static_cast<long>(mesh.texCoords.size()))
                            texCoordIndices.push_back(resolved);
                        else
                            std::cout << "Error setting Texture coordinates" << std::endl;
                    } else {
                        normalIndices.push_back(resolveIndex(index, mesh.normals.size()));
                    }
                }
            }
            if (!valid) {
                std::cout << "Face with vertex index 0 or before the first vertex ignored" << std::endl;
            } else if (tooFar) {
                std::cout << "Face with a vertex index beyond 32 bits ignored" << std::endl;
            } else if (corners.size() < 3) {
                std::cout << "Face with " << corners.size() << " corners ignored" << std::endl;
            } else {
                // Indices are gathered in local lists and copied only once the face is accepted,
                // so a rejected face leaves nothing behind.
                for (long index : corners)
                    current->indices.push_back(static_cast<unsigned int>(index));
                for (long index : texCoordIndices)
                    current->texCoordIndices.push_back(static_cast<unsigned int>(index));
                for (long index : normalIndices)
                    current->normalIndices.push_back(static_cast<unsigned int>(index));
                // Keeps the sum of a sub-mesh's sizes equal to its index count, which both later
                // walks depend on.
                faceSizes[current].push_back(static_cast<unsigned int>(corners.size()));
            }
            if (currentName.empty()) {
                materials.create("noMaterialObject");
                current->materialName = "noMaterialObject";
            } else if (!materials.find(currentName)) {
                materials.create(currentName);
                current->materialName = currentName;
            }
            // Later faces still go to the current sub-mesh; only the next v, g or usemtl line
            // starts another.
            open = false;
        }
    }
    if (stream.bad()) {
        std::cout << "  Warning! Could not read file properly!" << std::endl;
        return false;
    }

    const std::size_t n = mesh.positions.size();
    // Judged by count alone: a cube with 8 positions and 6 normals loses the file's normals and
    // gets smooth ones.
    if (mesh.normals.size() < n)
        computeSmoothNormals(mesh, faceSizes);
    if (mesh.texCoords.size() < n)
        mesh.texCoords.assign(n, Vec2f(0.0f, 0.0f));
    for (auto& entry : mesh.subMeshes())
        triangulateMixedFaces(*entry.second, faceSizes[entry.second.get()]);
    normalizeToUnitBox(mesh.positions);
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    return true;
}

// Creates a material for each newmtl and returns how many there were, or 0 after a read error.
// Materials created before such an error are not removed.
int SubMeshObjReader::readMaterials(std::istream& stream)
{
    TextureRegistry& textures = TextureRegistry::instance();
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // One white texel, registered first because every new material and every map that fails to
    // load refers to it by name.
    textures.createTexture2D("emptyMap", 1, 1, GL_RGBA, white, false);

    int count = 0;
    Material* material = nullptr;
    auto mapTexture = [&](const std::string& file, const char* binding) {
        // The one-component legacy format value 1 has no pixel format to go
        // with it, so GL would refuse the image; the importer's format shows it.
        std::string texture = "emptyMap";
        if (!file.empty() &&
            textures.createTexture2DFromFile(file, m_directory + withForwardSlashes(file), GL_RGBA16F_ARB, false))
            texture = file;
        material->setTexture(binding, texture);
    };
    std::string line;
    while (std::getline(stream, line)) {
        // A leading tab is accepted, as indented properties are common, but a line starting with
        // other white space is skipped.
        if (line.empty() || line[0] == '#' || (std::isspace(static_cast<unsigned char>(line[0])) && line[0] != '\t'))
            continue;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "newmtl") {
            std::string name;
            words >> name;
            material = MaterialRegistry::instance().create(name);
            material->setTexture("diffuseTexture", "emptyMap");
            material->setTexture("specularTexture", "emptyMap");
            ++count;
            continue;
        }
        // Properties before the first newmtl have no material to go to; mapTexture also relies on
        // this check.
        if (!material)
            continue;
        float r = 0.0f;
        float g = 0.0f;
        float b = 0.0f;
        if (keyword == "Kd") {
            // All three components must parse; "Kd 0.5" leaves the material unchanged.
            if (words >> r >> g >> b) {
                material->setDiffuse(r, g, b, 1.0f);
                material->setDiffuseIntensity(1.0f);
            }
        } else if (keyword == "Ka") {
            if (words >> r >> g >> b) {
                material->setAmbient(r, g, b, 1.0f);
                material->setAmbientIntensity(1.0f);
            }
        } else if (keyword == "Ks") {
            if (words >> r >> g >> b) {
                material->setSpecular(r, g, b, 1.0f);
                material->setSpecularIntensity(1.0f);
            }
        } else if (keyword == "Ns") {
            // Truncated towards zero; a value beyond int (1e30) has no int.
            if (words >> r)
                material->setShininess(static_cast<int>(std::clamp(r, -2147483520.0f, 2147483520.0f)));
        } else if (keyword == "map_Kd" || keyword == "map_Ks") {
            // The line is untrimmed here, so the keyword is searched for: in "\tmap_Kd wood.png"
            // it is at 1, the rest starts at 7, and trimming leaves "wood.png".
            const std::size_t start = line.find(keyword) + keyword.size();
            mapTexture(trimmed(line.substr(start)), keyword == "map_Kd" ? "diffuseTexture" : "specularTexture");
        }
    }
    if (stream.bad()) {
        std::cout << "  Warning! Could not read file properly!" << std::endl;
        return 0;
    }
    return count;
}

} // namespace Kavren
