/*
 * Collects a scene's triangles, transformed into the space the caller asks for, as input for the
 * ray tracer. One mesh frame is taken per entity, and each of its submeshes adds its faces to a
 * shared soup.
 */
#include "render/SceneGeometry.h"

#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"

namespace Kavren {

namespace {

// Treats p as a point with w = 1 and leaves out the matrix's bottom row, so it suits affine
// matrices, not projections.
void transform(const Matrix4& m, const Vec3f& p, float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
}

void addSubMesh(const SubMesh& subMesh, const Mesh& mesh, const Matrix4& space, TriangleSoup& soup)
{
    // Drawing skips these: a missing material, or a mesh whose buffers were
    // never made (nothing loaded).
    if (!MaterialRegistry::instance().find(subMesh.materialName) || !subMesh.getIndexBuffer() ||
        !mesh.getPositionBuffer())
        return;
    // The world matrix applies first, then the change from world to the requested space.
    const Matrix4 m = space * subMesh.getWorldMatrix();
    const std::vector<unsigned int>& indices = subMesh.indices;
    const std::size_t corners = subMesh.cornersPerFace == 4 ? 4 : 3;
    float p[4][3];
    // An incomplete face at the end is dropped: 8 indices of triangles give 2 faces.
    for (std::size_t first = 0; first + corners <= indices.size(); first += corners) {
        bool inRange = true;
        for (std::size_t k = 0; k < corners; ++k) {
            if (indices[first + k] >= mesh.positions.size()) {
                inRange = false;
                break;
            }
            transform(m, mesh.positions[indices[first + k]], p[k]);
        }
        // One bad index drops the whole face, since p would hold corners left over from an earlier
        // one.
        if (!inRange)
            continue;
        soup.addTriangle(p[0], p[1], p[2]);
        // GL splits a quad along the same diagonal.
        if (corners == 4)
            soup.addTriangle(p[0], p[2], p[3]);
    }
}

} // namespace

TriangleSoup gatherSceneTriangles(const Scene& scene, const Matrix4& space)
{
    TriangleSoup soup;
    for (const auto& entry : scene.getEntities()) {
        const Entity* entity = entry.second;
        const int count = entity ? entity->getFrameCount() : 0;
        if (count == 0)
            continue;
        // Picks the frame before the current one, wrapping round: of 5 frames, current 3 gives 2
        // and current 0 gives 4. The modulo relies on the zero count having been skipped above.
        const Mesh* mesh = entity->getFrames()[(entity->getCurrentFrame() + count - 1) % count];
        if (!mesh)
            continue;
        for (const auto& subMesh : mesh->getSubMeshes())
            addSubMesh(*subMesh.second, *mesh, space, soup);
    }
    return soup;
}

} // namespace Kavren
