#include <GL/glew.h>

#include "scene/Mesh.h"

#include "gpu/GpuProgramRegistry.h"
#include "scene/MaterialRegistry.h"
#include "gpu/GpuProgram.h"
#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/OpenMeshImporter.h"
#include "scene/PathUtils.h"
#include "scene/XmlMeshLoader.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Kavren {

UnitBox unitBoxOf(const float* xyz, std::size_t pointCount)
{
    Vec3f minimum(1000000.0f);
    Vec3f maximum(-1000000.0f);
    // A point that is not finite would make the box, and with it every
    // other point, NaN; it is left out (faces using it are dropped when the
    // buffers are made).
    for (std::size_t i = 0; i < pointCount; ++i) {
        const float* p = xyz + 3 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            const float v = p[axis];
            if (v > maximum[axis])
                maximum[axis] = v;
            if (v < minimum[axis])
                minimum[axis] = v;
        }
    }
    UnitBox box;
    // Halved first: coordinates near the float limit must not overflow into
    // an infinite centre (halving is exact, so the centre is the same).
    box.centre = minimum * 0.5f + maximum * 0.5f;
    const float extent = std::max(maximum.x - minimum.x, std::max(maximum.y - minimum.y, maximum.z - minimum.z));
    float scale = 1.0f / extent;
    if (std::isinf(extent)) {
        double wide = 0.0;
        for (int axis = 0; axis < 3; ++axis)
            wide = std::max(wide, static_cast<double>(maximum[axis]) - static_cast<double>(minimum[axis]));
        scale = static_cast<float>(1.0 / wide);
    }
    if (extent > 0.0f && std::isfinite(scale) && scale > 0.0f)
        box.scale = scale;
    return box;
}

UnitBox normalizeToUnitBox(std::vector<Vec3f>& positions)
{
    if (positions.empty())
        return UnitBox();
    const UnitBox box = unitBoxOf(positions.front().data(), positions.size());
    for (Vec3f& p : positions)
        p = box.apply(p);
    return box;
}

SubMesh::SubMesh(const std::string& name, Mesh* mesh)
    : name(name)
    , mesh(mesh)
    , worldMatrix(Matrix4::identity())
{
    updateWorldMatrix();
    previousWorldMatrix = worldMatrix;
}

SubMesh::~SubMesh() = default;

void SubMesh::setTranslation(const Vec3f& t)
{
    translation = t;
    updateWorldMatrix();
}

void SubMesh::setScale(const Vec3f& s)
{
    scale = s;
    updateWorldMatrix();
}

void SubMesh::setRotation(const Vec4f& r)
{
    rotation = r;
    updateWorldMatrix();
}

void SubMesh::updateWorldMatrix()
{
    glPushMatrix();
    glLoadIdentity();
    glRotatef(rotation.x, rotation.y, rotation.z, rotation.w);
    glScalef(scale.x, scale.y, scale.z);
    glTranslatef(translation.x, translation.y, translation.z);
    glGetFloatv(GL_MODELVIEW_MATRIX, worldMatrix.data());
    glPopMatrix();
}

void SubMesh::createIndexBuffer(GLenum usage)
{
    indexBuffer = std::make_unique<IndexBufferObject>(static_cast<int>(indices.size()), usage, GL_UNSIGNED_INT,
                                                      indices.empty() ? nullptr : indices.data());
}

void SubMesh::draw()
{
    Material* material = MaterialRegistry::instance().find(materialName);
    if (!material)
        return;
    GpuProgram* program = GpuProgramRegistry::instance().find(material->getGpuProgramName());
    if (program) {
        static const std::string worldName("In_WorldMatrix");
        static const std::string previousWorldName("In_PreviousWorldMatrix");
        program->setParameter(worldName, worldMatrix);
        program->setParameter(previousWorldName, previousWorldMatrix);
    }

    glPushMatrix();
    glMultMatrixf(worldMatrix.data());

    GLSLGpuProgram* glsl = program ? program->getGLSLGpuProgram() : nullptr;
    VertexBufferObject* positionBuffer = mesh->getPositionBuffer();
    VertexBufferObject* normalBuffer = mesh->getNormalBuffer();
    VertexBufferObject* texCoordBuffer = mesh->getTexCoordBuffer();
    material->apply();
    if (!indexBuffer || !positionBuffer || !normalBuffer || !texCoordBuffer) {
        // Not loaded (or loading failed): nothing to feed the draw with.
    } else if (glsl && glsl->getName() != "glsl") {
        struct Attribute {
            const char* name;
            int components;
            VertexBufferObject* buffer;
            int location;
        } attributes[] = {{"In_TextureCoord", 2, texCoordBuffer, -1},
                          {"In_Normal", 3, normalBuffer, -1},
                          {"In_Vertex", 3, positionBuffer, -1}};
        for (Attribute& a : attributes) {
            a.location = glsl->getAttributeLocation(a.name);
            if (a.location == -1)
                continue;
            a.buffer->bind();
            glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray(a.location);
        }
        drawIndices();
        for (Attribute& a : attributes) {
            if (a.location == -1)
                continue;
            glDisableVertexAttribArray(a.location);
            a.buffer->unbind();
        }
    } else {
        texCoordBuffer->bind();
        glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
        normalBuffer->bind();
        glNormalPointer(GL_FLOAT, 0, nullptr);
        positionBuffer->bind();
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        drawIndices();
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        texCoordBuffer->unbind();
        normalBuffer->unbind();
        positionBuffer->unbind();
    }
    material->unapply();

    glPopMatrix();
}

void SubMesh::drawIndices()
{
    indexBuffer->bind();
    glDrawElements(cornersPerFace == 4 ? GL_QUADS : GL_TRIANGLES, indexBuffer->getCount(), indexBuffer->getType(),
                   nullptr);
    indexBuffer->unbind();
}

Mesh::Mesh(const std::string& name)
    : name(name)
    , xmlLoader(std::make_unique<XmlMeshLoader>())
    , importer(std::make_unique<OpenMeshImporter>())
{
}

Mesh::~Mesh()
{
    xmlLoader.reset();
    importer.reset();
    releaseBuffers();
    subMeshes.clear();
}

bool Mesh::load(const std::string& path)
{
    std::string extension = extensionOf(path);
    if (toLowerCase(extension) == "xml")
        xmlLoader->load(path, this, GL_STATIC_DRAW, GL_FLOAT);
    else
        importer->import(path, this, GL_STATIC_DRAW, GL_FLOAT);
    return true;
}

SubMesh* Mesh::createSubMesh(const std::string& subMeshName)
{
    auto& slot = subMeshes[subMeshName];
    slot = std::make_unique<SubMesh>(subMeshName, this);
    return slot.get();
}

SubMesh* Mesh::findSubMesh(const std::string& subMeshName) const
{
    const auto it = subMeshes.find(subMeshName);
    return it == subMeshes.end() ? nullptr : it->second.get();
}

void Mesh::createBuffers(GLenum usage, GLenum type)
{
    dropFacesOutOfRange();
    positionBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(3 * positions.size()), usage, type,
                                                          positions.empty() ? nullptr : positions.data());
    normalBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(3 * normals.size()), usage, type,
                                                        normals.empty() ? nullptr : normals.data());
    texCoordBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(2 * texCoords.size()), usage, type,
                                                          texCoords.empty() ? nullptr : texCoords.data());
    for (auto& entry : subMeshes)
        entry.second->createIndexBuffer(usage);
}

void Mesh::dropFacesOutOfRange()
{
    // Every array the draw reads must hold the vertex, so the smallest counts.
    const std::size_t vertexCount = std::min(positions.size(), std::min(normals.size(), texCoords.size()));
    auto finite = [&](unsigned int index) {
        const Vec3f& p = positions[index];
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    for (auto& entry : subMeshes) {
        SubMesh& subMesh = *entry.second;
        std::vector<unsigned int>& indices = subMesh.indices;
        const std::size_t corners = subMesh.cornersPerFace == 4 ? 4 : 3;
        std::size_t kept = 0;
        std::size_t outOfRange = 0;
        std::size_t notFinite = 0;
        for (std::size_t first = 0; first < indices.size(); first += corners) {
            bool inRange = first + corners <= indices.size();
            for (std::size_t i = first; inRange && i < first + corners; ++i)
                inRange = indices[i] < vertexCount;
            if (!inRange) {
                ++outOfRange;
                continue;
            }
            // NaN or infinite corners draw nothing sensible and may stretch
            // a face across the whole view.
            bool allFinite = true;
            for (std::size_t i = first; allFinite && i < first + corners; ++i)
                allFinite = finite(indices[i]);
            if (!allFinite) {
                ++notFinite;
                continue;
            }
            std::copy(indices.begin() + first, indices.begin() + first + corners, indices.begin() + kept);
            kept += corners;
        }
        if (outOfRange == 0 && notFinite == 0)
            continue;
        indices.resize(kept);
        if (outOfRange != 0)
            std::cout << name << ": sub-mesh " << entry.first << " drops " << outOfRange
                      << " faces whose vertex indices are not below the vertex count " << vertexCount << std::endl;
        if (notFinite != 0)
            std::cout << name << ": sub-mesh " << entry.first << " drops " << notFinite
                      << " faces whose vertices are not finite numbers" << std::endl;
    }
}

void Mesh::releaseBuffers()
{
    positionBuffer.reset();
    normalBuffer.reset();
    texCoordBuffer.reset();
}

void Mesh::setGpuProgramName(const std::string& programName)
{
    for (auto& entry : subMeshes)
        if (Material* material = MaterialRegistry::instance().find(entry.second->materialName))
            material->setGpuProgramName(programName);
}

void Mesh::draw()
{
    for (auto& entry : subMeshes)
        entry.second->draw();
}

} // namespace Kavren
