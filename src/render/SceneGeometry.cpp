/*
 * Collects the triangles of the meshes a scene last showed into one TriangleSoup.
 * gatherSceneTriangles walks the shown frames twice, first to count triangles and reserve room,
 * then to add them sub-mesh by sub-mesh through addSubMesh. That function takes one of three
 * routes: masked triangles with texture coordinates, a parallel fill for big triangle lists, or a
 * plain loop that also splits quads. The map of masks already read lives for one gathering and is
 * passed down to maskOf, so sub-meshes with equal mask settings share one mask.
 */
#include "render/SceneGeometry.h"

#include "gpu/ImageFiles.h"
#include "scene/Material.h"
#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>

namespace Kavren {

namespace {

// The point is taken with w = 1, so column 3 adds the translation. Row 3 is never read and nothing
// is divided by w, so m has to be affine.
void transform(const Matrix4& m, const Vec3f& p, float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
}

// The mask an alpha-tested material's triangles read, read back once per
// gathering; noMask when the material is opaque or its texture cannot be
// read (the triangles then block as the G-buffer would not show them).
std::uint32_t maskOf(const Material& material, TriangleSoup& soup, std::map<std::string, std::uint32_t>& read)
{
    if (!material.isMasked())
        return TriangleSoup::noMask;
    const std::string texture = material.getTexture("maskTexture");
    // The scale and cut-off belong to the key because they are stored in the mask: one texture
    // used with cut-offs 0.3 and 0.5 gives two masks.
    const std::string key =
        texture + '\n' + std::to_string(material.alphaScale()) + '\n' + std::to_string(material.alphaCutoff());
    const auto known = read.find(key);
    if (known != read.end())
        return known->second;
    TexelImage image;
    std::string error;
    std::uint32_t index = TriangleSoup::noMask;
    if (readTexture2D(texture, image, error)) {
        AlphaMaskImage mask;
        mask.width = image.width;
        mask.height = image.height;
        mask.rgba = std::move(image.rgba);
        mask.scale = material.alphaScale();
        mask.cutoff = material.alphaCutoff();
        index = static_cast<std::uint32_t>(soup.masks.size());
        soup.masks.push_back(std::move(mask));
    } else {
        std::cerr << "reference AO: the mask of material " << material.name() << ": " << error << std::endl;
    }
    // A failed read is stored too, as noMask, so the same texture is neither read nor reported
    // again for the next sub-mesh.
    read.emplace(key, index);
    return index;
}

void addSubMesh(const SubMesh& subMesh, const Mesh& mesh, const Matrix4& space, TriangleSoup& soup,
                std::map<std::string, std::uint32_t>& masks)
{
    // Drawing skips these: a missing material, or a mesh whose buffers were
    // never made (nothing loaded).
    const Material* material = MaterialRegistry::instance().find(subMesh.materialName);
    if (!material || !subMesh.indexBuffer() || !mesh.positionBuffer())
        return;
    const std::uint32_t mask = maskOf(*material, soup, masks);
    // One index reads both the position and the texture coordinate, so the two arrays must be
    // equally long before the coordinates can be used.
    if (mask != TriangleSoup::noMask && subMesh.cornersPerFace != 4 && mesh.texCoords.size() == mesh.positions.size()) {
        const std::vector<unsigned int>& indices = subMesh.indices;
        const Matrix4 m = space * subMesh.worldMatrix();
        float p[3][3];
        for (std::size_t first = 0; first + 3 <= indices.size(); first += 3) {
            if (indices[first] >= mesh.positions.size() || indices[first + 1] >= mesh.positions.size() ||
                indices[first + 2] >= mesh.positions.size())
                continue;
            for (std::size_t k = 0; k < 3; ++k)
                transform(m, mesh.positions[indices[first + k]], p[k]);
            soup.addMaskedTriangle(p[0], p[1], p[2], mesh.texCoords[indices[first]].data(),
                                   mesh.texCoords[indices[first + 1]].data(), mesh.texCoords[indices[first + 2]].data(),
                                   mask);
        }
        return;
    }
    const Matrix4 m = space * subMesh.worldMatrix();
    const std::vector<unsigned int>& indices = subMesh.indices;
    const std::size_t corners = subMesh.cornersPerFace == 4 ? 4 : 3;
    // Triangles in range, with no masked one before them (whose texture
    // coordinates every later triangle must extend), each on its own: all
    // cores on a big sub-mesh, into the places addTriangle would give them.
    const std::size_t triangles = corners == 3 ? indices.size() / 3 : 0;
    // A quad list has triangles = 0 and so takes the loop below. One bad index sends the whole
    // list there too, as this path cannot leave out a single face.
    if (triangles >= 65536 && soup.maskOf.empty() &&
        std::all_of(indices.begin(), indices.begin() + 3 * triangles,
                    [&](unsigned int index) { return index < mesh.positions.size(); })) {
        // With 10 vertices already in the soup, positions holds 30 floats and firstVertex is 10:
        // corner k = 4 then writes floats 42 to 44 and the index 14.
        const std::size_t firstVertex = soup.positions.size() / 3;
        soup.positions.resize(soup.positions.size() + 9 * triangles);
        soup.indices.resize(soup.indices.size() + 3 * triangles);
        // Both pointers are taken after the resizes, which may move the arrays.
        float* positions = soup.positions.data() + 3 * firstVertex;
        std::uint32_t* added = soup.indices.data() + soup.indices.size() - 3 * triangles;
        // The range counts corners, not triangles, and may cut a triangle in two; each corner
        // writes only its own three floats and one index, so the tasks need no lock.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 3 * triangles, 65536),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  transform(m, mesh.positions[indices[k]], positions + 3 * k);
                                  added[k] = static_cast<std::uint32_t>(firstVertex + k);
                              }
                          });
        return;
    }
    float p[4][3];
    for (std::size_t first = 0; first + corners <= indices.size(); first += corners) {
        bool inRange = true;
        for (std::size_t k = 0; k < corners; ++k) {
            if (indices[first + k] >= mesh.positions.size()) {
                inRange = false;
                break;
            }
            transform(m, mesh.positions[indices[first + k]], p[k]);
        }
        if (!inRange)
            continue;
        soup.addTriangle(p[0], p[1], p[2]);
        // GL splits a quad along the same diagonal.
        if (corners == 4)
            soup.addTriangle(p[0], p[2], p[3]);
    }
}

// Every entity's frame drawn last.
template <class Visit>
void forEachShownMesh(const Scene& scene, Visit visit)
{
    for (const auto& entry : scene.entities()) {
        const Entity* entity = entry.second;
        const int count = entity ? entity->frameCount() : 0;
        if (count == 0)
            continue;
        // currentFrame is one ahead of what was drawn: with 5 frames, 0 gives frame 4 and 3 gives
        // frame 2. Adding count first keeps the value from going below zero.
        if (const Mesh* mesh = entity->frames()[(entity->currentFrame() + count - 1) % count])
            visit(*mesh);
    }
}

} // namespace

TriangleSoup gatherSceneTriangles(const Scene& scene, const Matrix4& space)
{
    TriangleSoup soup;
    std::map<std::string, std::uint32_t> masks;
    // The soup's arrays made once at their size: a research scene's millions
    // of triangles would otherwise be copied at every doubling.
    std::size_t triangles = 0;
    // Quads give two triangles for four indices, hence the half: 8 indices make 4. Skipped
    // sub-meshes and faces are counted too, so the figure is an upper bound that only serves to
    // reserve.
    forEachShownMesh(scene, [&](const Mesh& mesh) {
        for (const auto& subMesh : mesh.subMeshes())
            triangles += subMesh.second->cornersPerFace == 4 ? subMesh.second->indices.size() / 2
                                                             : subMesh.second->indices.size() / 3;
    });
    soup.positions.reserve(9 * triangles);
    soup.indices.reserve(3 * triangles);
    forEachShownMesh(scene, [&](const Mesh& mesh) {
        for (const auto& subMesh : mesh.subMeshes())
            addSubMesh(*subMesh.second, mesh, space, soup, masks);
    });
    return soup;
}

} // namespace Kavren
