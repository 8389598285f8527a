#include <GL/glew.h>

#include "scene/OpenMeshImporter.h"

#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Notices.h"
#include "platform/Numbers.h"
#include "scene/Material.h"
#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"
#include "scene/import/IntermediateMesh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sys/stat.h>
#include <unordered_map>

namespace Kavren {

namespace {

off_t fileSize(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

} // namespace

OpenMeshImporter::OpenMeshImporter() = default;
OpenMeshImporter::~OpenMeshImporter() = default;

void OpenMeshImporter::setReader(Format format, Reader reader) { Import::setReaderFor(format, reader); }

OpenMeshImporter::Reader OpenMeshImporter::reader(Format format) { return Import::readerFor(format); }

bool OpenMeshImporter::import(const std::string& path, Mesh* target, GLenum usage, GLenum type)
{
    mesh = target;
    facesAnnounced = 0;
    facesDropped = 0;
    triMesh = Import::makeIntermediateMesh();
    if (!triMesh->has_vertex_normals()) {
        std::cerr << "ERROR: Standard vertex property 'Normals' not available!\n";
        return true;
    }

    const off_t size = fileSize(path);
    Platform::HeapReservation reservation;
    // A face takes more than 8 bytes of its file in every format read here
    // and about 120 of the conversion: sixteen times the file's size is what
    // an honest file needs, and bounds what a small one announcing a huge
    // mesh can take.
    const Import::ReadExtras into{triMesh->coloured, &reservation,
                                  16 * static_cast<std::size_t>(std::max<off_t>(size, 0)), mesh->assimpFile,
                                  mesh->fileNode};
    const Import::ReadResult read = Import::readMeshFile(*triMesh, into, path);
    if (!read.ok) {
        // Nothing was read: an empty frame of a long animation list should
        // not keep a whole intermediate mesh.
        triMesh.reset();
        std::cout << "Couldn't load mesh: " << path << std::endl;
        return false;
    }
    const std::size_t announced = std::max(read.requested, read.announced);
    Import::IntermediateMesh& tm = *triMesh;
    tm.hasTexCoords = read.options.vertex_has_texcoord();
    mesh->fileVertexCount = read.fileVertices;

    Platform::notice(std::cout) << "Having vnormals" << std::endl;
    if (read.options.face_has_color())
        Platform::notice(std::cout) << "Having FACE COLORS" << std::endl;
    else // a file without face colours is no error, whatever the line says
        Platform::notice(std::cerr) << "ERROR: Standard vertex property 'FACE_Colors' not available!\n";
    const std::size_t kept = read.requested - read.dropped;
    facesAnnounced = announced;
    facesDropped = kept < announced ? announced - kept : 0;
    if (mesh->fileNode < 0)
        reportDroppedFaces(facesDropped, facesAnnounced, path);
    // A point cloud reads without fault and draws nothing: the viewer would
    // stay empty without a word.
    if (announced == 0)
        std::cerr << "Warning: " << path << " has no faces, only "
                  << (tm.isIndexed ? tm.indexed.points.size() : tm.n_vertices()) << " vertices: nothing to draw\n";
    if (read.separated != 0)
        std::cerr << path << ": " << read.separated
                  << " faces meet others at a complex edge or vertex; drawn with their own copies of their corners\n";
    if (read.split != 0)
        std::cerr << path << ": " << read.split << " faces share a vertex with " << Import::largestValence
                  << " others or more; drawn with copies of that vertex\n";

    // Every face ends up with a defined colour of its own file (or none).
    // Readers that hand colours over face by face leave the faces they did
    // not colour untouched (the STL reader even claims colours for faces
    // whose attribute holds none); only the OM reader fills the whole
    // property at once.
    const bool trustAll = read.allColoured;
    for (const OpenMesh::FaceHandle face : tm.faces()) {
        if (!tm.hasFileMaterials) {
            tm.set_color(face, Import::defaultFaceColour);
            tm.set_texture_index(face, 0);
        } else if (!trustAll && !tm.property(tm.coloured, face)) {
            tm.set_color(face, Import::defaultFaceColour);
        }
    }

    Platform::notice(std::cout) << "Calculating vnormals" << std::endl;
    // Only face normals feed the crease-angle normals below; OpenMesh's vertex
    // normals would be computed and never read.
    if (tm.isIndexed) {
        // The same normals OpenMesh computes for a triangle, from the same
        // corners in the same order.
        Import::IndexedTriangles& indexed = tm.indexed;
        // (The triangle mesh's own overload hides the one taking points.)
        const Import::TriMesh::PolyMesh& polygons = tm;
        indexed.faceNormals.resize(indexed.corners.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, indexed.corners.size(), 16384),
                          [&](const tbb::blocked_range<std::size_t>& faces) {
                              for (std::size_t f = faces.begin(); f != faces.end(); ++f) {
                                  const std::array<unsigned, 3>& c = indexed.corners[f];
                                  const Vec3f& p0 = indexed.points[c[0]];
                                  const Vec3f& p1 = indexed.points[c[1]];
                                  const Vec3f& p2 = indexed.points[c[2]];
                                  indexed.faceNormals[f] =
                                      polygons.calc_face_normal(Import::TriMesh::Point(p0.x, p0.y, p0.z),
                                                                Import::TriMesh::Point(p1.x, p1.y, p1.z),
                                                                Import::TriMesh::Point(p2.x, p2.y, p2.z));
                              }
                          });
    } else {
        tm.request_face_normals();
        // OpenMesh's update_face_normals, face by face on all cores: each
        // face's normal depends on its own corners only.
        tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(tm.n_faces()), 16384),
                          [&](const tbb::blocked_range<int>& faces) {
                              for (int f = faces.begin(); f != faces.end(); ++f) {
                                  const OpenMesh::FaceHandle face(f);
                                  tm.set_normal(face, tm.calc_face_normal(face));
                              }
                          });
    }

    loadTextures(path, tm.hasFileMaterials);

    UnitBox box;
    if (tm.placedByNode) {
        box.centre = tm.fileCentre;
        box.scale = tm.fileScale;
    } else if (tm.isIndexed) {
        if (!tm.indexed.points.empty())
            box = unitBoxOf(&tm.indexed.points[0].x, tm.indexed.points.size());
    } else if (tm.n_vertices()) {
        box = unitBoxOf(tm.points()[0].data(), tm.n_vertices());
    }
    mesh->unitBox = box;
    mesh->cameras = tm.cameras;
    for (FileCamera& camera : mesh->cameras)
        camera.position = box.apply(camera.position);
    // A node's vertices stay its own: its sub-meshes carry the placement.
    Matrix4 placement = Matrix4::identity();
    if (tm.placedByNode) {
        Matrix4 unit = Matrix4::identity();
        for (int axis = 0; axis < 3; ++axis) {
            unit.at(axis, axis) = box.scale;
            unit.at(axis, 3) = -box.centre[axis] * box.scale;
        }
        placement = unit * tm.nodeWorld;
    } else if (tm.isIndexed) {
        std::vector<Vec3f>& points = tm.indexed.points;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), 65536),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t v = range.begin(); v != range.end(); ++v)
                                  points[v] = box.apply(points[v]);
                          });
    } else {
        for (const OpenMesh::VertexHandle vertex : tm.vertices()) {
            const Import::TriMesh::Point& p = tm.point(vertex);
            const Vec3f q = box.apply(Vec3f(p[0], p[1], p[2]));
            tm.set_point(vertex, Import::TriMesh::Point(q.x, q.y, q.z));
        }
    }

    mesh->releaseBuffers();
    // Faces are triangles (the importer adds polygons as fans) except where
    // the OM reader loads a file's polygons as they are.
    std::size_t corners = 3 * (tm.isIndexed ? tm.indexed.corners.size() : tm.n_faces());
    if (read.polygons) {
        corners = 0;
        for (const OpenMesh::FaceHandle face : tm.faces())
            corners += tm.valence(face);
    }
    tm.onlyTriangles = tm.isIndexed || corners == 3 * tm.n_faces();
    // What the conversion and the sub-meshes are about to allocate, made
    // ready in one go (most of it while the file was read, where the reader
    // said how big the mesh is). The driver's copy of the buffers takes the
    // memory the intermediate mesh leaves (released below) instead of fresh
    // memory.
    reservation.release();
    Platform::reserveHeap(Import::conversionBytes(tm.isIndexed ? tm.indexed.points.size() : tm.n_vertices(), corners));
    if (tm.isIndexed)
        convertIndexed();
    else
        convertGeometry();
    buildSubMeshes();
    if (tm.placedByNode)
        for (const auto& entry : mesh->getSubMeshes())
            entry.second->setWorldMatrix(placement);
    // Before the GPU buffers: the driver's copy can take the memory it held.
    triMesh.reset();
    mesh->createBuffers(usage, type);
    return true;
}

void OpenMeshImporter::reportDroppedFaces(std::size_t dropped, std::size_t announced, const std::string& path)
{
    if (dropped != 0)
        std::cerr << "Dropped " << dropped << " of " << announced << " faces of " << path
                  << ": they could not be read or added\n";
}

void OpenMeshImporter::loadTextures(const std::string& path, bool withFileMaterials)
{
    TextureRegistry& textures = TextureRegistry::instance();
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    texturesByIndex.clear();
    texturesByIndex[0] = textures.createTexture2D("emptyMap", 1, 1, GL_RGBA, white, false);

    if (!withFileMaterials)
        return;
    // Each node of a file read alone keeps textures of its own.
    const std::string owner = mesh->fileNode >= 0 ? path + "#" + std::to_string(mesh->fileNode) : path;
    int loaded = 0;
    for (const auto& entry : triMesh->embeddedImages) {
        const Import::EmbeddedImage& embedded = entry.second;
        const QImage image =
            embedded.height == 0
                ? QImage::fromData(embedded.bytes.data(), static_cast<int>(embedded.bytes.size()))
                : QImage(embedded.bytes.data(), embedded.width, embedded.height, QImage::Format_ARGB32).copy();
        FloatImage texels;
        if (image.isNull() || !readQImage(image, texels) || texels.texels.empty())
            continue;
        Texture2D* texture =
            textures.createTexture2D(owner + "*" + std::to_string(entry.first) + std::to_string(loaded), texels.width,
                                     texels.height, GL_RGBA16F_ARB, &texels.texels[0].x, false);
        if (!texture)
            continue;
        texturesByIndex[entry.first] = texture;
        ++loaded;
    }
    const std::string directory = Platform::directoryOf(path);
    // Masks of their own: the image's alpha, or its grey level when it has
    // no alpha (as OBJ's "map_d" images are drawn).
    maskTexturesByIndex.clear();
    for (const auto& entry : triMesh->maskImages) {
        const std::string imagePath = directory + withForwardSlashes(entry.second);
        if (!Platform::isRegularFile(imagePath))
            continue;
        QImage image(QString::fromStdString(imagePath));
        if (image.isNull())
            continue;
        if (!image.hasAlphaChannel()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    row[x] = qRgba(255, 255, 255, qGray(row[x]));
            }
        }
        FloatImage texels;
        if (!readQImage(image, texels) || texels.texels.empty())
            continue;
        Texture2D* texture =
            textures.createTexture2D(owner + entry.second + " mask" + std::to_string(loaded), texels.width,
                                     texels.height, GL_RGBA16F_ARB, &texels.texels[0].x, false);
        if (!texture)
            continue;
        maskTexturesByIndex[entry.first] = texture;
        ++loaded;
    }
    OpenMesh::MPropHandleT<std::map<int, std::string>> mapping;
    if (!triMesh->get_property_handle(mapping, "TextureMapping"))
        return;
    for (const auto& entry : triMesh->property(mapping)) {
        // Qt would wait on a pipe named like an image for a writer.
        const std::string imagePath = directory + withForwardSlashes(entry.second);
        if (!Platform::isRegularFile(imagePath))
            continue;
        const QImage image(QString::fromStdString(imagePath));
        FloatImage texels;
        if (image.isNull() || !readQImage(image, texels) || texels.texels.empty())
            continue;
        Texture2D* texture = textures.createTexture2D(owner + entry.second + std::to_string(loaded), texels.width,
                                                      texels.height, GL_RGBA16F_ARB, &texels.texels[0].x, false);
        if (!texture)
            continue;
        texturesByIndex[entry.first] = texture;
        ++loaded;
    }
}

void OpenMeshImporter::convertGeometry()
{
    const Import::IntermediateMesh& tm = *triMesh;
    // Where each face's corners go: three a face, or (for the OM reader's
    // polygons) after the corners of the faces before it.
    const std::size_t faceCount = tm.n_faces();
    std::size_t corners = 3 * faceCount;
    std::vector<std::size_t> firstCorner;
    if (!tm.onlyTriangles) {
        firstCorner.resize(faceCount);
        corners = 0;
        for (const OpenMesh::FaceHandle face : tm.faces()) {
            firstCorner[static_cast<std::size_t>(face.idx())] = corners;
            corners += tm.valence(face);
        }
    }

    // The faces around every vertex, in the order the vertex-face circulator
    // visits them (so the sums below add up in the same order): gathered
    // once per vertex instead of circulated again at each of its corners.
    std::vector<unsigned> firstFace(tm.n_vertices() + 1, 0);
    std::vector<int> facesAround;
    facesAround.reserve(corners);
    for (const OpenMesh::VertexHandle vertex : tm.vertices()) {
        firstFace[static_cast<std::size_t>(vertex.idx())] = static_cast<unsigned>(facesAround.size());
        for (const OpenMesh::FaceHandle around : tm.vf_range(vertex))
            facesAround.push_back(around.idx());
    }
    firstFace[tm.n_vertices()] = static_cast<unsigned>(facesAround.size());
    const Import::TriMesh::Normal* faceNormals = tm.n_faces() ? &tm.normal(OpenMesh::FaceHandle(0)) : nullptr;

    std::vector<Vec3f>& positions = mesh->positions;
    std::vector<Vec3f>& normals = mesh->normals;
    std::vector<Vec2f>& texCoords = mesh->texCoords;
    positions.assign(corners, Vec3f());
    normals.assign(corners, Vec3f());
    texCoords.assign(corners, Vec2f());

    // Every corner is computed from the intermediate mesh alone, so the
    // faces are converted on all cores; each writes its own corners.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faceCount, 8192),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t f = range.begin(); f != range.end(); ++f) {
                              const OpenMesh::FaceHandle face(static_cast<int>(f));
                              const Import::TriMesh::Normal& faceNormal = faceNormals[f];
                              std::size_t k = tm.onlyTriangles ? 3 * f : firstCorner[f];
                              for (const OpenMesh::VertexHandle vertex : tm.fv_range(face)) {
                                  // Faces meeting at more than acos(creaseThreshold) keep a crease.
                                  Import::TriMesh::Normal sum(0.0f, 0.0f, 0.0f);
                                  const std::size_t v = static_cast<std::size_t>(vertex.idx());
                                  for (unsigned i = firstFace[v]; i < firstFace[v + 1]; ++i) {
                                      const Import::TriMesh::Normal& n = faceNormals[facesAround[i]];
                                      if (OpenMesh::dot(faceNormal, n) > creaseThreshold)
                                          sum += n;
                                  }
                                  const Import::TriMesh::Point& p = tm.point(vertex);
                                  positions[k] = Vec3f(p[0], p[1], p[2]);
                                  normals[k] = Vec3f(sum[0], sum[1], sum[2]).normalize();
                                  if (tm.hasTexCoords) {
                                      const Import::TriMesh::TexCoord2D& t = tm.texcoord2D(vertex);
                                      texCoords[k] = Vec2f(t[0], t[1]);
                                  }
                                  ++k;
                              }
                          }
                      });
}

namespace {

// The faces of the halfedge mesh, and the indexed triangles, as the
// sub-meshes see them.
struct HalfedgeFaces {
    const Import::IntermediateMesh& tm;
    std::size_t count() const { return tm.n_faces(); }
    int textureIndex(std::size_t f) const { return tm.texture_index(OpenMesh::FaceHandle(static_cast<int>(f))); }
    const OpenMesh::Vec3uc& colour(std::size_t f) const { return tm.color(OpenMesh::FaceHandle(static_cast<int>(f))); }
    unsigned valence(std::size_t f) const
    {
        return tm.onlyTriangles ? 3 : tm.valence(OpenMesh::FaceHandle(static_cast<int>(f)));
    }
};

struct IndexedFaces {
    const Import::IndexedTriangles& triangles;
    std::size_t count() const { return triangles.corners.size(); }
    int textureIndex(std::size_t f) const { return triangles.textureIndices[f]; }
    const OpenMesh::Vec3uc& colour(std::size_t f) const { return triangles.colours[f]; }
    unsigned valence(std::size_t) const { return 3; }
};

template <class Faces>
void buildGroups(const Faces& faces, const Import::IntermediateMesh& tm, Mesh* mesh,
                 const std::map<int, Texture*>& texturesByIndex, const std::map<int, Texture*>& maskTexturesByIndex)
{
    // One sub-mesh per distinct (diffuse colour, diffuse texture), named
    // after the mesh and the number of sub-meshes when the group first
    // appears, as a per-face search would name it. The material is created
    // once per group and never removed again: materials are shared by name
    // with other meshes of the same path and with other frames of an
    // animation, and removing one would take it away from their sub-meshes.
    // An earlier material under the same name is replaced, so meshes sharing
    // names draw with what the last load registered.
    MaterialRegistry& materials = MaterialRegistry::instance();
    int lastTextureIndex = 0;
    Texture* lastTexture = texturesByIndex.count(0) ? texturesByIndex.at(0) : nullptr;
    // The group a face belongs to: its texture, or else its colour.
    auto groupOf = [&](std::size_t face, Texture*& texture, int& textureIndex, OpenMesh::Vec3uc& colour) {
        textureIndex = faces.textureIndex(face);
        if (textureIndex != lastTextureIndex) {
            const auto it = texturesByIndex.find(textureIndex);
            lastTexture = it == texturesByIndex.end() ? nullptr : it->second;
            lastTextureIndex = textureIndex;
        }
        texture = lastTexture;
        // A face whose texture did not load shows its material's own colour,
        // like a face whose material has no texture.
        if (textureIndex == 0 || !texture) {
            colour = faces.colour(face);
        } else {
            const auto factor = tm.textureFactors.find(textureIndex);
            colour = factor == tm.textureFactors.end() ? OpenMesh::Vec3uc(255, 255, 255) : factor->second;
        }
        const std::uint64_t slot = (textureIndex != 0 && texture) ? static_cast<std::uint32_t>(textureIndex) : 0u;
        return (slot << 24) | (std::uint64_t(colour[0]) << 16) | (std::uint64_t(colour[1]) << 8) |
               std::uint64_t(colour[2]);
    };
    Texture* texture = nullptr;
    int textureIndex = 0;
    OpenMesh::Vec3uc colour;

    // Indices per group first, so each list is allocated once at its size.
    std::unordered_map<std::uint64_t, std::size_t> indexCounts;
    std::uint64_t lastKey = ~std::uint64_t(0);
    std::size_t* lastCount = nullptr;
    for (std::size_t face = 0; face < faces.count(); ++face) {
        const std::uint64_t key = groupOf(face, texture, textureIndex, colour);
        if (key != lastKey) {
            lastCount = &indexCounts[key];
            lastKey = key;
        }
        const unsigned int valence = faces.valence(face);
        *lastCount += valence >= 3 ? 3 * (valence - 2) : 0;
    }

    std::unordered_map<std::uint64_t, SubMesh*> groups;
    lastKey = ~std::uint64_t(0);
    SubMesh* lastGroup = nullptr;
    unsigned int k = 0;
    // The file's material names of each group's faces, where the reader
    // gave them, each once in the order the faces come.
    OpenMesh::MPropHandleT<Import::MaterialRuns> runsHandle;
    const Import::MaterialRuns* runs =
        tm.get_property_handle(runsHandle, Import::materialRunsProperty) ? &tm.property(runsHandle) : nullptr;
    std::size_t run = 0;
    std::unordered_map<SubMesh*, std::vector<std::string>> fileNames;
    const SubMesh* lastNamed = nullptr;
    std::size_t lastRun = ~std::size_t(0);
    for (std::size_t face = 0; face < faces.count(); ++face) {
        const std::uint64_t key = groupOf(face, texture, textureIndex, colour);
        SubMesh* group = lastGroup;
        if (key != lastKey) {
            auto found = groups.find(key);
            if (found == groups.end()) {
                std::string name = "Material" + mesh->getName() + (texture ? fileNameOf(texture->getName()) : "") +
                                   std::to_string(mesh->getSubMeshes().size());
                // The number keeps names apart except when a texture's name
                // itself ends in digits; never let such a name swallow a group.
                while (mesh->findSubMesh(name))
                    name += "_";
                Material* material = materials.create(name);
                if (texture)
                    material->setTexture("diffuseTexture", texture->getName());
                const auto mask = tm.alphaMasks.find(textureIndex);
                if (texture && mask != tm.alphaMasks.end()) {
                    const auto own = maskTexturesByIndex.find(textureIndex);
                    const bool hasOwn = own != maskTexturesByIndex.end();
                    // A mask image named but not loaded masks nothing.
                    if (hasOwn || tm.maskImages.count(textureIndex) == 0) {
                        material->setTexture("maskTexture", (hasOwn ? own->second : texture)->getName());
                        material->setAlphaMask(mask->second.first, mask->second.second);
                    }
                }
                // A texture's factor, where the file gives one, tints it.
                if (textureIndex == 0 || !texture || colour != OpenMesh::Vec3uc(255, 255, 255))
                    material->setDiffuse(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
                group = mesh->createSubMesh(name);
                group->materialName = name;
                group->label = "material " + std::to_string(mesh->getSubMeshes().size());
                group->indices.reserve(indexCounts[key]);
                found = groups.emplace(key, group).first;
            }
            group = found->second;
            lastKey = key;
            lastGroup = group;
        }
        if (runs && !runs->empty()) {
            const std::size_t f = face;
            while (run + 1 < runs->size() && (*runs)[run + 1].first <= f)
                ++run;
            if ((*runs)[run].first <= f && (group != lastNamed || run != lastRun)) {
                std::vector<std::string>& names = fileNames[group];
                const std::string& material = (*runs)[run].second;
                if (!material.empty() && std::find(names.begin(), names.end(), material) == names.end())
                    names.push_back(material);
                lastNamed = group;
                lastRun = run;
            }
        }

        const unsigned int valence = faces.valence(face);
        // Polygons (OM files keep them) become fans of triangles.
        for (unsigned int i = 1; i + 1 < valence; ++i) {
            group->indices.push_back(k);
            group->indices.push_back(k + i);
            group->indices.push_back(k + i + 1);
        }
        k += valence;
    }
    for (const auto& entry : fileNames) {
        std::string label;
        for (const std::string& name : entry.second)
            label += (label.empty() ? "" : ", ") + name;
        if (!label.empty())
            entry.first->label = label;
    }
}

} // namespace

void OpenMeshImporter::convertIndexed()
{
    const Import::IndexedTriangles& tm = triMesh->indexed;
    const bool withTexCoords = triMesh->hasTexCoords;
    const std::size_t faceCount = tm.corners.size();
    const std::size_t vertexCount = tm.points.size();
    // The faces around every vertex. The readers at a DirectImporter hand
    // them over in the order OpenMesh's circulator visits them, so the sums
    // below are the halfedge path's to the last bit; for assimp's meshes
    // they are a counting sort of the corners, ascending (the same faces,
    // the last bits of a sum may differ).
    std::vector<unsigned> firstFace = std::move(triMesh->indexed.firstFace);
    std::vector<unsigned> facesAround = std::move(triMesh->indexed.facesAround);
    if (firstFace.size() != vertexCount + 1) {
        firstFace.assign(vertexCount + 1, 0);
        for (const std::array<unsigned, 3>& face : tm.corners)
            for (const unsigned v : face)
                ++firstFace[v + 1];
        for (std::size_t v = 0; v < vertexCount; ++v)
            firstFace[v + 1] += firstFace[v];
        facesAround.assign(3 * faceCount, 0);
        std::vector<unsigned> next(firstFace.begin(), firstFace.end() - 1);
        for (std::size_t f = 0; f < faceCount; ++f)
            for (const unsigned v : tm.corners[f])
                facesAround[next[v]++] = static_cast<unsigned>(f);
    }
    const std::vector<Import::TriMesh::Normal>& faceNormals = tm.faceNormals;

    std::vector<Vec3f>& positions = mesh->positions;
    std::vector<Vec3f>& normals = mesh->normals;
    std::vector<Vec2f>& texCoords = mesh->texCoords;
    positions.assign(3 * faceCount, Vec3f());
    normals.assign(3 * faceCount, Vec3f());
    texCoords.assign(3 * faceCount, Vec2f());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faceCount, 8192),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t f = range.begin(); f != range.end(); ++f) {
                              const Import::TriMesh::Normal& faceNormal = faceNormals[f];
                              std::size_t k = 3 * f;
                              for (const unsigned v : tm.corners[f]) {
                                  // Faces meeting at more than acos(creaseThreshold) keep a crease.
                                  Import::TriMesh::Normal sum(0.0f, 0.0f, 0.0f);
                                  for (unsigned i = firstFace[v]; i < firstFace[v + 1]; ++i) {
                                      const Import::TriMesh::Normal& n = faceNormals[facesAround[i]];
                                      if (OpenMesh::dot(faceNormal, n) > creaseThreshold)
                                          sum += n;
                                  }
                                  positions[k] = tm.points[v];
                                  normals[k] = Vec3f(sum[0], sum[1], sum[2]).normalize();
                                  if (withTexCoords)
                                      texCoords[k] = tm.texCoords[v];
                                  ++k;
                              }
                          }
                      });
}

void OpenMeshImporter::buildSubMeshes()
{
    const Import::IntermediateMesh& tm = *triMesh;
    if (tm.isIndexed)
        buildGroups(IndexedFaces{tm.indexed}, tm, mesh, texturesByIndex, maskTexturesByIndex);
    else
        buildGroups(HalfedgeFaces{tm}, tm, mesh, texturesByIndex, maskTexturesByIndex);
}

} // namespace Kavren
