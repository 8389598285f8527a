/*
 * Normalises, uploads and draws meshes, and hands loading to one of two loaders. Mesh owns the
 * sub-meshes; createBuffers first drops bad faces, then uploads the arrays either as they are or
 * with equal corners welded by SharedCorners, which also yields a remapped index list per sub-mesh
 * for the GPU only. SubMesh::draw finds its material and program by name, sets the matrices,
 * applies the material, feeds the mesh's vertex buffers and its own index buffer, and unapplies
 * the material. Matrices, buffers and drawing call GL directly, so a context must be current.
 */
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
#include <cstdint>
#include <cstring>
#include <iostream>

namespace Kavren {

// Finds the bounds of the finite points, then a centre and one scale for all axes, so proportions
// are kept: extents of 4, 2 and 1 give the scale 0.25. The points are read as packed triples of
// floats.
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
    // Finite bounds can still be too far apart for a float: -3e38 and 3e38 differ by 6e38, past
    // the limit of about 3.4e38. In double the width fits, and the scale of about 1.7e-39 is still
    // a positive float.
    if (std::isinf(extent)) {
        double wide = 0.0;
        for (int axis = 0; axis < 3; ++axis)
            wide = std::max(wide, static_cast<double>(maximum[axis]) - static_cast<double>(minimum[axis]));
        scale = static_cast<float>(1.0 / wide);
    }
    // A single point has extent 0, and with no finite point the starting bounds leave it at
    // -2000000; in both cases the box keeps its default scale.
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
    : m_name(name)
    , m_mesh(mesh)
    , m_worldMatrix(Matrix4::identity())
{
    updateWorldMatrix();
    // Starts equal to the world matrix, so a sub-mesh that was never moved shows no motion. The
    // setters below change only m_worldMatrix.
    m_previousWorldMatrix = m_worldMatrix;
}

SubMesh::~SubMesh() = default;

void SubMesh::setTranslation(const Vec3f& t)
{
    m_translation = t;
    updateWorldMatrix();
}

void SubMesh::setScale(const Vec3f& s)
{
    m_scale = s;
    updateWorldMatrix();
}

void SubMesh::setRotation(const Vec4f& r)
{
    m_rotation = r;
    updateWorldMatrix();
}

// Lets GL's matrix stack multiply the transform. A vertex meets the calls in reverse: translation,
// then scale, then rotation, so a translation of 1 under a scale of 2 moves it by 2. m_rotation
// holds the angle in degrees in x and the axis in y, z and w. Modelview must be the current matrix
// mode, as the result is read back from there.
void SubMesh::updateWorldMatrix()
{
    glPushMatrix();
    glLoadIdentity();
    glRotatef(m_rotation.x, m_rotation.y, m_rotation.z, m_rotation.w);
    glScalef(m_scale.x, m_scale.y, m_scale.z);
    glTranslatef(m_translation.x, m_translation.y, m_translation.z);
    glGetFloatv(GL_MODELVIEW_MATRIX, m_worldMatrix.data());
    glPopMatrix();
}

void SubMesh::createIndexBuffer(GLenum usage) { createIndexBuffer(usage, indices); }

// Takes its own list because welded vertices have other numbers than the CPU arrays. The member
// indices is left alone and keeps naming positions, normals and texCoords.
void SubMesh::createIndexBuffer(GLenum usage, const std::vector<unsigned int>& gpuIndices)
{
    m_indexBuffer = std::make_unique<IndexBufferObject>(static_cast<int>(gpuIndices.size()), usage, GL_UNSIGNED_INT,
                                                        gpuIndices.empty() ? nullptr : gpuIndices.data());
}

void SubMesh::draw()
{
    Material* material = MaterialRegistry::instance().find(materialName);
    if (!material)
        return;
    GpuProgram* program = GpuProgramRegistry::instance().find(material->gpuProgramName());
    if (program) {
        static const std::string worldName("In_WorldMatrix");
        static const std::string previousWorldName("In_PreviousWorldMatrix");
        program->setParameter(worldName, m_worldMatrix);
        program->setParameter(previousWorldName, m_previousWorldMatrix);
    }

    glPushMatrix();
    glMultMatrixf(m_worldMatrix.data());

    GLSLGpuProgram* glsl = program ? program->getGLSLGpuProgram() : nullptr;
    VertexBufferObject* positionBuffer = m_mesh->positionBuffer();
    VertexBufferObject* normalBuffer = m_mesh->normalBuffer();
    VertexBufferObject* texCoordBuffer = m_mesh->texCoordBuffer();
    // Applied even when the buffers are missing, so that the unapply at the end has its partner in
    // every case.
    material->apply();
    if (!m_indexBuffer || !positionBuffer || !normalBuffer || !texCoordBuffer) {
        // Not loaded (or loading failed): nothing to feed the draw with.
    } else if (glsl && glsl->name() != "glsl") {
        // One table drives both setup and cleanup; location remembers which arrays were enabled,
        // so just those are disabled.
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
            // glVertexAttribPointer records the buffer bound at the call, and nullptr is then an
            // offset of 0 into it, so each buffer is bound right before.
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
    m_indexBuffer->bind();
    glDrawElements(cornersPerFace == 4 ? GL_QUADS : GL_TRIANGLES, m_indexBuffer->count(), m_indexBuffer->type(),
                   nullptr);
    m_indexBuffer->unbind();
}

Mesh::Mesh(const std::string& name)
    : m_name(name)
    , m_xmlLoader(std::make_unique<XmlMeshLoader>())
    , m_importer(std::make_unique<OpenMeshImporter>())
{
}

// Destroying the vertex and index buffers calls GL, so a mesh must go while its context is still
// current.
Mesh::~Mesh()
{
    m_xmlLoader.reset();
    m_importer.reset();
    releaseBuffers();
    m_subMeshes.clear();
}

bool Mesh::load(const std::string& path)
{
    std::string extension = extensionOf(path);
    // The extension is compared in lower case, so XML in capitals goes to the XML loader too;
    // everything else goes to the importer.
    if (toLowerCase(extension) == "xml")
        m_xmlLoader->load(path, this, GL_STATIC_DRAW, GL_FLOAT);
    else
        m_importer->import(path, this, GL_STATIC_DRAW, GL_FLOAT);
    return true;
}

SubMesh* Mesh::createSubMesh(const std::string& subMeshName)
{
    auto& slot = m_subMeshes[subMeshName];
    // A name already in use gets a fresh sub-mesh and the old one is destroyed, so pointers to it
    // become invalid.
    slot = std::make_unique<SubMesh>(subMeshName, this);
    return slot.get();
}

SubMesh* Mesh::findSubMesh(const std::string& subMeshName) const
{
    const auto it = m_subMeshes.find(subMeshName);
    return it == m_subMeshes.end() ? nullptr : it->second.get();
}

namespace {

// The GPU copy with every distinct corner once, in the order the index
// lists first name them (so neighbouring faces share nearby vertices).
// Corners are compared by their bits: equal bits give the vertex stage
// equal inputs, and so the same pixels as the unshared arrays.
class SharedCorners {
public:
    // Lists naming no more corners than the arrays hold (the importers'
    // one entry per corner) name each entry about once: nothing to gain
    // from remembering what an entry became.
    SharedCorners(const std::vector<Vec3f>& positions, const std::vector<Vec3f>& normals,
                  const std::vector<Vec2f>& texCoords, std::size_t vertexCount, std::size_t corners)
        : positions(positions)
        , normals(normals)
        , texCoords(texCoords)
        , vertexOf(corners > vertexCount ? vertexCount : 0, none)
    {
        // Sized for what the corners will likely weld into, so that the
        // table is not rebuilt at every doubling: each entry once, or,
        // for one entry per corner, the six corners around a vertex of a
        // closed triangle mesh.
        const std::size_t expected = corners > vertexCount ? vertexCount : corners / 6;
        // A power of two, so that hash & (size - 1) picks a slot: 6000 corners over 6000 entries
        // expect 1000 vertices, and doubling from 1024 until 2000 fits gives 2048.
        std::size_t size = 1024;
        while (size < 2 * expected)
            size *= 2;
        slots.resize(size);
        keys.reserve(expected);
    }

    // Remembers for each entry which vertex it became, if that table is kept. index must be below
    // the vertexCount given at construction, which dropFacesOutOfRange ensures beforehand.
    unsigned int vertex(unsigned int index)
    {
        if (vertexOf.empty())
            return find(index);
        unsigned int& known = vertexOf[index];
        if (known == none)
            known = find(index);
        return known;
    }

    // vertex() of every index in turn. Where every entry is named about
    // once, the keys and their hashes are made a few corners ahead and
    // their table slots fetched meanwhile: the table is bigger than the
    // caches, and a corner's lookup would otherwise wait on memory.
    void vertices(const std::vector<unsigned int>& indices, std::vector<unsigned int>& out)
    {
        if (!vertexOf.empty()) {
            for (std::size_t i = 0; i < indices.size(); ++i)
                out[i] = vertex(indices[i]);
            return;
        }
        constexpr std::size_t ahead = 16;
        Key aheadKeys[ahead];
        std::uint64_t aheadHashes[ahead];
        auto prepare = [&](std::size_t i) {
            Key& key = aheadKeys[i % ahead];
            key = keyOf(indices[i]);
            aheadHashes[i % ahead] = hash(key);
            // Only a hint: if grow moves the table before the lookup, the fetch was wasted but the
            // result is the same.
            __builtin_prefetch(&slots[aheadHashes[i % ahead] & (slots.size() - 1)]);
        };
        for (std::size_t i = 0; i < std::min(ahead, indices.size()); ++i)
            prepare(i);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Copied out first, since preparing corner i + 16 writes to the same place of the
            // ring.
            const Key key = aheadKeys[i % ahead];
            const std::uint64_t h = aheadHashes[i % ahead];
            if (i + ahead < indices.size())
                prepare(i + ahead);
            out[i] = find(key, h);
        }
    }

    // The three arrays of the distinct corners.
    void split(std::vector<Vec3f>& p, std::vector<Vec3f>& n, std::vector<Vec2f>& t) const
    {
        p.resize(keys.size());
        n.resize(keys.size());
        t.resize(keys.size());
        for (std::size_t v = 0; v < keys.size(); ++v) {
            // Undoes keyOf: words 0 to 2 are the position, 3 to 5 the normal and 6 to 7 the
            // texture coordinate, 32 bytes in all.
            std::memcpy(&p[v].x, keys[v].words, 12);
            std::memcpy(&n[v].x, keys[v].words + 3, 12);
            std::memcpy(&t[v].x, keys[v].words + 6, 8);
        }
    }

private:
    static constexpr unsigned int none = ~0u;

    // Position, normal and texture coordinate together: one read compares.
    struct Key {
        std::uint32_t words[8];
        bool operator==(const Key& other) const { return std::memcmp(words, other.words, sizeof words) == 0; }
    };
    struct Slot {
        unsigned int vertex = none;
        std::uint32_t tag = 0; // the hash's high half: most mismatches end here
    };

    static std::uint64_t hash(const Key& key)
    {
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t w : key.words)
            h = (h ^ w) * 0xff51afd7ed558ccdull;
        // The slot comes from the low bits, so higher bits are folded into them.
        return h ^ (h >> 29);
    }

    Key keyOf(unsigned int index) const
    {
        Key key;
        std::memcpy(key.words, positions[index].data(), 12);
        std::memcpy(key.words + 3, normals[index].data(), 12);
        std::memcpy(key.words + 6, texCoords[index].data(), 8);
        return key;
    }

    unsigned int find(unsigned int index)
    {
        const Key key = keyOf(index);
        return find(key, hash(key));
    }

    // Returns the vertex with this key, or adds one. Probing starts at the hash's low bits and
    // steps to the next slot, wrapping at the end; it stops at the first free slot, and since at
    // least half of the table is free there is one to reach.
    unsigned int find(const Key& key, std::uint64_t h)
    {
        const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = h & mask;
        while (slots[slot].vertex != none) {
            if (slots[slot].tag == tag && keys[slots[slot].vertex] == key)
                return slots[slot].vertex;
            slot = (slot + 1) & mask;
        }
        const unsigned int added = static_cast<unsigned int>(keys.size());
        keys.push_back(key);
        slots[slot] = Slot{added, tag};
        // At most half full, so that probes stay short.
        if (2 * keys.size() > slots.size())
            grow();
        return added;
    }

    // Doubles the table and puts every key in again: with 1024 slots the 513th key triggers it.
    // The keys are already distinct, so no comparison is needed, and their numbers stay, which
    // keeps the indices already handed out valid.
    void grow()
    {
        std::vector<Slot>(2 * slots.size()).swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (unsigned int v = 0; v < keys.size(); ++v) {
            const std::uint64_t h = hash(keys[v]);
            std::size_t slot = h & mask;
            while (slots[slot].vertex != none)
                slot = (slot + 1) & mask;
            slots[slot] = Slot{v, static_cast<std::uint32_t>(h >> 32)};
        }
    }

    // References only: the mesh's arrays must outlive this object and not change while it is in
    // use.
    const std::vector<Vec3f>& positions;
    const std::vector<Vec3f>& normals;
    const std::vector<Vec2f>& texCoords;
    std::vector<unsigned int> vertexOf; // by index into the arrays, where kept
    std::vector<Key> keys;              // by vertex of the GPU copy
    std::vector<Slot> slots;            // open addressing
};

} // namespace

void Mesh::createBuffers(GLenum usage, GLenum type, Corners sharing)
{
    // After this each index is below the smallest array's size, which SharedCorners relies on, as
    // it reads the arrays unchecked.
    dropFacesOutOfRange();
    auto upload = [&](const std::vector<Vec3f>& p, const std::vector<Vec3f>& n, const std::vector<Vec2f>& t) {
        // BufferObject counts scalars, hence 3 or 2 for each vertex: 100 positions give a count of
        // 300, and 1200 bytes with GL_FLOAT.
        m_positionBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(3 * p.size()), usage, type,
                                                                p.empty() ? nullptr : p.data());
        m_normalBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(3 * n.size()), usage, type,
                                                              n.empty() ? nullptr : n.data());
        m_texCoordBuffer = std::make_unique<VertexBufferObject>(static_cast<int>(2 * t.size()), usage, type,
                                                                t.empty() ? nullptr : t.data());
    };
    if (sharing == Corners::Unshared) {
        upload(positions, normals, texCoords);
        for (auto& entry : m_subMeshes)
            entry.second->createIndexBuffer(usage);
        return;
    }
    const std::size_t vertexCount = std::min(positions.size(), std::min(normals.size(), texCoords.size()));
    std::size_t corners = 0;
    for (const auto& entry : m_subMeshes)
        corners += entry.second->indices.size();
    // One table for all sub-meshes, so a corner that two of them share is stored once.
    SharedCorners shared(positions, normals, texCoords, vertexCount, corners);
    // Every sub-mesh's list first: the vertex arrays are complete before
    // the index buffers are made.
    std::vector<std::vector<unsigned int>> lists;
    lists.reserve(m_subMeshes.size());
    for (auto& entry : m_subMeshes) {
        const std::vector<unsigned int>& indices = entry.second->indices;
        lists.emplace_back(indices.size());
        std::vector<unsigned int>& list = lists.back();
        shared.vertices(indices, list);
    }
    std::vector<Vec3f> sharedPositions;
    std::vector<Vec3f> sharedNormals;
    std::vector<Vec2f> sharedTexCoords;
    shared.split(sharedPositions, sharedNormals, sharedTexCoords);
    upload(sharedPositions, sharedNormals, sharedTexCoords);
    // The sub-meshes are walked in the same order as above, so list i belongs to the sub-mesh met
    // i-th.
    std::size_t i = 0;
    for (auto& entry : m_subMeshes)
        entry.second->createIndexBuffer(usage, lists[i++]);
}

// Vertices in the GPU copy, which after welding can differ from positions.size(); 0 before the
// buffers are made or after their release.
int Mesh::gpuVertexCount() const { return m_positionBuffer ? m_positionBuffer->count() / 3 : 0; }

// Compacts each index list in place, keeping whole faces in their order. With three triangles of
// which the second is bad, indices 6 to 8 move to 3 to 5 and the list shrinks from 9 to 6.
void Mesh::dropFacesOutOfRange()
{
    // Every array the draw reads must hold the vertex, so the smallest counts.
    const std::size_t vertexCount = std::min(positions.size(), std::min(normals.size(), texCoords.size()));
    auto finite = [&](unsigned int index) {
        const Vec3f& p = positions[index];
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    for (auto& entry : m_subMeshes) {
        SubMesh& subMesh = *entry.second;
        std::vector<unsigned int>& indices = subMesh.indices;
        const std::size_t corners = subMesh.cornersPerFace == 4 ? 4 : 3;
        std::size_t kept = 0;
        std::size_t outOfRange = 0;
        std::size_t notFinite = 0;
        for (std::size_t first = 0; first < indices.size(); first += corners) {
            // A cut-off face at the end counts as out of range: with 7 indices, the triangle
            // starting at 6 would need 9.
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
            // Runs only on indices already known to be in range, since finite reads positions with
            // them.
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
            std::cout << m_name << ": sub-mesh " << entry.first << " drops " << outOfRange
                      << " faces whose vertex indices are not below the vertex count " << vertexCount << std::endl;
        if (notFinite != 0)
            std::cout << m_name << ": sub-mesh " << entry.first << " drops " << notFinite
                      << " faces whose vertices are not finite numbers" << std::endl;
    }
}

// Frees the vertex buffers only; the sub-meshes keep their index buffers, and their draw then
// skips the GL draw call. The CPU arrays stay.
void Mesh::releaseBuffers()
{
    m_positionBuffer.reset();
    m_normalBuffer.reset();
    m_texCoordBuffer.reset();
}

// The name is stored in the registered material, so other meshes naming the same material change
// with it.
void Mesh::setGpuProgramName(const std::string& programName)
{
    for (auto& entry : m_subMeshes)
        if (Material* material = MaterialRegistry::instance().find(entry.second->materialName))
            material->setGpuProgramName(programName);
}

void Mesh::draw()
{
    for (auto& entry : m_subMeshes)
        entry.second->draw();
}

} // namespace Kavren
