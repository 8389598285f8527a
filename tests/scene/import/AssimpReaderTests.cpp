#include <GL/glew.h>

#include "scene/SceneTestSupport.h"

#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Numbers.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>

// Formats read through assimp: glTF 2.0 (text with its buffers, binary with
// embedded textures), FBX, 3DS, on the samples Debian ships
// (assimp-testmodels, glmark2-data) and on files written here.

using namespace Kavren;

namespace {

std::string sample(const std::string& path)
{
    EXPECT_TRUE(std::ifstream(path)) << path << " (scripts/install-deps --test installs it)";
    return path;
}

// The JSON chunk of a .glb file, and its binary chunk.
bool glbChunks(const std::string& bytes, QJsonObject& json, std::string& binary)
{
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0)
        return false;
    auto word = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return static_cast<std::size_t>(value);
    };
    const std::size_t jsonBytes = word(12);
    json = QJsonDocument::fromJson(QByteArray(bytes.data() + 20, static_cast<int>(jsonBytes))).object();
    const std::size_t binaryAt = 20 + jsonBytes;
    if (binaryAt + 8 <= bytes.size())
        binary = bytes.substr(binaryAt + 8, word(binaryAt));
    return !json.isEmpty();
}

// Triangles a .glb file draws: every triangle primitive of the mesh of
// every node reachable from its scene, once per node, less those whose
// index list repeats a corner (they cover nothing, and the importer says it
// dropped them).
std::size_t glbTriangles(const QJsonObject& json, const std::string& binary)
{
    const QJsonArray nodes = json["nodes"].toArray();
    const QJsonArray meshes = json["meshes"].toArray();
    const QJsonArray accessors = json["accessors"].toArray();
    const QJsonArray views = json["bufferViews"].toArray();
    auto coveringTriangles = [&](const QJsonObject& accessor) {
        const std::size_t count = static_cast<std::size_t>(accessor["count"].toInt());
        const QJsonObject view = views[accessor["bufferView"].toInt()].toObject();
        const int type = accessor["componentType"].toInt();
        const std::size_t size = type == 5121 ? 1 : type == 5123 ? 2 : 4;
        const std::size_t stride = static_cast<std::size_t>(view["byteStride"].toInt(static_cast<int>(size)));
        const std::size_t at = static_cast<std::size_t>(view["byteOffset"].toInt() + accessor["byteOffset"].toInt());
        auto index = [&](std::size_t i) {
            std::uint32_t value = 0;
            std::memcpy(&value, binary.data() + at + i * stride, size);
            return value;
        };
        std::size_t triangles = 0;
        for (std::size_t t = 0; t + 2 < count; t += 3) {
            const std::uint32_t a = index(t), b = index(t + 1), c = index(t + 2);
            triangles += (a != b && b != c && a != c) ? 1 : 0;
        }
        return triangles;
    };
    std::size_t triangles = 0;
    std::vector<int> pending;
    for (const QJsonValue& node : json["scenes"].toArray()[json["scene"].toInt()].toObject()["nodes"].toArray())
        pending.push_back(node.toInt());
    while (!pending.empty()) {
        const QJsonObject node = nodes[pending.back()].toObject();
        pending.pop_back();
        for (const QJsonValue& child : node["children"].toArray())
            pending.push_back(child.toInt());
        if (!node.contains("mesh"))
            continue;
        for (const QJsonValue& primitive : meshes[node["mesh"].toInt()].toObject()["primitives"].toArray()) {
            const QJsonObject p = primitive.toObject();
            if (p["mode"].toInt(4) != 4)
                continue;
            if (p.contains("indices"))
                triangles += coveringTriangles(accessors[p["indices"].toInt()].toObject());
            else
                triangles +=
                    static_cast<std::size_t>(
                        accessors[p["attributes"].toObject()["POSITION"].toInt()].toObject()["count"].toInt()) /
                    3;
        }
    }
    return triangles;
}

// Triangles assimp itself reads from the file, polygons fanned.
std::size_t assimpTriangles(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    std::size_t triangles = 0;
    std::vector<std::pair<const aiNode*, int>> pending;
    if (scene && scene->mRootNode)
        pending.emplace_back(scene->mRootNode, 0);
    while (!pending.empty()) {
        const aiNode* node = pending.back().first;
        pending.pop_back();
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            if (node->mChildren[i])
                pending.emplace_back(node->mChildren[i], 0);
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                triangles += mesh->mFaces[f].mNumIndices == 3 ? 1 : 0;
        }
    }
    return triangles;
}

std::string base64(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<int>(bytes.size())).toBase64().toStdString();
}

// A unit box's 8 corners and 12 triangles as glTF buffers.
std::string boxBuffer()
{
    const float corners[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                 {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    const std::uint16_t indices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    return std::string(reinterpret_cast<const char*>(corners), sizeof corners) +
           std::string(reinterpret_cast<const char*>(indices), sizeof indices);
}

// Two unit boxes with texture coordinates, the second at (3, 0, 0), each
// with its own of the two materials given (JSON objects), both textured by
// the one image named.
std::string texturedBoxesGltf(const std::string& image, const std::string& first, const std::string& second)
{
    return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1]}],
  "nodes": [{"mesh": 0}, {"mesh": 1, "translation": [3, 0, 0]}],
  "images": [{"uri": ")" +
           image + R"("}],
  "textures": [{"source": 0}],
  "materials": [)" +
           first + ", " + second + R"(],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 2}, "indices": 1, "material": 0}]},
             {"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 2}, "indices": 1, "material": 1}]}],
  "buffers": [{"byteLength": 232, "uri": "data:application/octet-stream;base64,)" +
           base64(boxBuffer() + std::string(64, '\0')) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                  {"buffer": 0, "byteOffset": 96, "byteLength": 72},
                  {"buffer": 0, "byteOffset": 168, "byteLength": 64}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                 "min": [-0.5, -0.5, -0.5], "max": [0.5, 0.5, 0.5]},
                {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"},
                {"bufferView": 2, "componentType": 5126, "count": 8, "type": "VEC2"}]
})";
}

// A vertex where its sub-mesh's world matrix puts it.
Vec3f placed(const SubMesh& subMesh, const Vec3f& p)
{
    const Matrix4& m = subMesh.worldMatrix();
    Vec3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
    return q;
}

// A glTF of the two scene nodes 0 and 1 over boxBuffer()'s box, with the
// nodes, materials and meshes given (JSON members, each with its comma).
std::string boxesGltf(const std::string& nodesAndMeshes)
{
    return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1]}],)" +
           nodesAndMeshes + R"(
  "buffers": [{"byteLength": 168, "uri": "data:application/octet-stream;base64,)" +
           base64(boxBuffer()) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                  {"buffer": 0, "byteOffset": 96, "byteLength": 72}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                 "min": [-0.5, -0.5, -0.5], "max": [0.5, 0.5, 0.5]},
                {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}]
})";
}

class AssimpReaderTest : public ::testing::Test {
protected:
    void SetUp() override { Kavren::Test::makeContextCurrent(); }

    Kavren::Test::ScopedWorkingDirectory dir;
};

} // namespace

TEST_F(AssimpReaderTest, DebianSamplesGiveTheirTriangles)
{
    struct Case {
        std::string path;
        std::size_t triangles;
    };
    std::vector<Case> cases;
    for (const std::string glb : {"/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                                  "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"}) {
        QJsonObject json;
        std::string binary;
        ASSERT_TRUE(glbChunks(Kavren::Test::readFile(sample(glb)), json, binary)) << glb;
        cases.push_back({glb, glbTriangles(json, binary)});
    }
    // Binary FBX and 3DS: assimp is the peer that counts.
    for (const std::string path : {"/usr/share/assimp/models/FBX/spider.fbx", "/usr/share/assimp/models/FBX/box.fbx",
                                   "/usr/share/glmark2/models/horse.3ds"})
        cases.push_back({sample(path), assimpTriangles(path)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_GT(c.triangles, 0u);
        Mesh mesh("sample");
        const auto output = Kavren::Test::captureOutput([&] { mesh.load(c.path); });
        EXPECT_EQ(Kavren::Test::triangleCount(mesh), c.triangles) << output.out << output.err;
        // The file's unit box, once over all its nodes.
        float largest = 0.0f;
        for (const Vec3f& p : mesh.positions)
            for (int axis = 0; axis < 3; ++axis)
                largest = std::max(largest, std::fabs(p[axis]));
        EXPECT_NEAR(largest, 0.5f, 1e-4f);

        // As the scene the file makes: the same triangles over its nodes'
        // entities, placed into the same unit box.
        SceneFileLoader loader;
        Kavren::Test::captureOutput([&] { loader.loadMesh(c.path); });
        ASSERT_NE(loader.lastScene(), nullptr);
        std::size_t triangles = 0;
        float placedLargest = 0.0f;
        for (const auto& entity : loader.lastScene()->entities()) {
            const Mesh& part = *entity.second->frames().at(0);
            triangles += Kavren::Test::triangleCount(part);
            for (const auto& subMesh : part.subMeshes())
                for (unsigned index : subMesh.second->indices)
                    for (int axis = 0; axis < 3; ++axis)
                        placedLargest =
                            std::max(placedLargest, std::fabs(placed(*subMesh.second, part.positions[index])[axis]));
        }
        EXPECT_EQ(triangles, c.triangles);
        EXPECT_NEAR(placedLargest, 0.5f, 1e-4f);
    }
    SceneRegistry::instance().clear();
}

// A file's nodes become entities of the scene it makes, each keeping its
// own vertices and placed by its node's matrix within the one unit box of
// the whole file.
TEST_F(AssimpReaderTest, GltfNodesBecomeEntitiesPlacedByTheirMatrices)
{
    // The second box scaled by 2 along x, turned a quarter about z (so it
    // spans 1 along x and 2 along y) and moved to x = 3: the file spans
    // x in [-0.5, 3.5], y in [-1, 1], z in [-0.5, 0.5]; the unit box
    // scales by 1/4 about (1.5, 0, 0).
    const std::string gltf = boxesGltf(R"(
  "nodes": [{"mesh": 0},
            {"mesh": 0, "translation": [3, 0, 0], "rotation": [0, 0, 0.70710678, 0.70710678], "scale": [2, 1, 1]}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],)");
    dir.write("boxes.gltf", gltf);
    SceneFileLoader loader;
    const auto output = Kavren::Test::captureOutput([&] { EXPECT_TRUE(loader.loadMesh("boxes.gltf")); });
    ASSERT_NE(loader.lastScene(), nullptr) << output.out << output.err;
    const auto& entities = loader.lastScene()->entities();
    ASSERT_EQ(entities.size(), 2u) << output.out << output.err;
    struct Box {
        std::string entity;
        Vec3f lowest, highest;
    };
    const Box expected[] = {{"boxes.gltf#0", Vec3f(-0.5f, -0.125f, -0.125f), Vec3f(-0.25f, 0.125f, 0.125f)},
                            {"boxes.gltf#1", Vec3f(0.25f, -0.25f, -0.125f), Vec3f(0.5f, 0.25f, 0.125f)}};
    for (const Box& box : expected) {
        SCOPED_TRACE(box.entity);
        ASSERT_EQ(entities.count(box.entity), 1u);
        const Mesh& mesh = *entities.at(box.entity)->frames().at(0);
        EXPECT_EQ(Kavren::Test::triangleCount(mesh), 12u);
        // The node's own box, unscaled: the placement is the entity's.
        for (const Vec3f& p : mesh.positions)
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(std::fabs(p[axis]), 0.5f, 1e-6f);
        Vec3f lowest(1e9f), highest(-1e9f);
        for (const auto& subMesh : mesh.subMeshes())
            for (unsigned index : subMesh.second->indices) {
                const Vec3f p = placed(*subMesh.second, mesh.positions[index]);
                for (int axis = 0; axis < 3; ++axis) {
                    lowest[axis] = std::min(lowest[axis], p[axis]);
                    highest[axis] = std::max(highest[axis], p[axis]);
                }
            }
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(lowest[axis], box.lowest[axis], 1e-6f) << axis;
            EXPECT_NEAR(highest[axis], box.highest[axis], 1e-6f) << axis;
        }
    }
    SceneRegistry::instance().clear();
}

// Two nodes placing one box each, apart along x, each with a material of
// its own colour: each box where its node put it, in its colour.
TEST_F(AssimpReaderTest, GltfNodesAreWhereTheirMatricesPutThemInTheirColours)
{
    const std::string gltf = boxesGltf(R"(
  "nodes": [{"mesh": 0, "translation": [-2, 0, 0]},
            {"mesh": 1, "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1]}],
  "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}},
                {"pbrMetallicRoughness": {"baseColorFactor": [0, 1, 0, 1]}}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]},
             {"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 1}]}],)");
    ASSERT_EQ(boxBuffer().size(), 168u);
    dir.write("boxes.gltf", gltf);
    Mesh mesh("boxes");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load("boxes.gltf"); });
    ASSERT_EQ(Kavren::Test::triangleCount(mesh), 24u) << output.out << output.err;
    ASSERT_EQ(mesh.subMeshes().size(), 2u);
    // The boxes span x from -2.5 to 2.5: scaled by 1/5, their centres are
    // at -0.4 and 0.4.
    int seen = 0;
    for (const auto& entry : mesh.subMeshes()) {
        const Material* material = Kavren::Test::materialOf(*entry.second);
        ASSERT_NE(material, nullptr);
        const Vec4f diffuse = material->diffuse();
        double x = 0.0;
        for (unsigned index : entry.second->indices)
            x += mesh.positions[index].x;
        x /= static_cast<double>(entry.second->indices.size());
        EXPECT_EQ(entry.second->indices.size(), 36u);
        if (diffuse.x == 1.0f && diffuse.y == 0.0f && diffuse.z == 0.0f) {
            EXPECT_NEAR(x, -0.4, 1e-5);
            seen |= 1;
        } else if (diffuse.x == 0.0f && diffuse.y == 1.0f && diffuse.z == 0.0f) {
            EXPECT_NEAR(x, 0.4, 1e-5);
            seen |= 2;
        }
    }
    EXPECT_EQ(seen, 3);
}

// A .glb's texture lives in its binary chunk: it is loaded from memory.
TEST_F(AssimpReaderTest, GlbEmbeddedTextureIsLoadedFromMemory)
{
    const std::string path = sample("/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    QJsonObject json;
    std::string binary;
    ASSERT_TRUE(glbChunks(Kavren::Test::readFile(path), json, binary));
    const QJsonObject view =
        json["bufferViews"].toArray()[json["images"].toArray()[0].toObject()["bufferView"].toInt()].toObject();
    const QImage image = QImage::fromData(
        reinterpret_cast<const unsigned char*>(binary.data()) + view["byteOffset"].toInt(), view["byteLength"].toInt());
    ASSERT_FALSE(image.isNull());

    Mesh mesh("glb");
    Kavren::Test::captureOutput([&] { mesh.load(path); });
    ASSERT_EQ(mesh.subMeshes().size(), 1u);
    const Material* material = Kavren::Test::materialOf(*mesh.subMeshes().begin()->second);
    ASSERT_NE(material, nullptr);
    const auto texture = material->textures().find("diffuseTexture");
    ASSERT_NE(texture, material->textures().end());
    const Texture* loaded = TextureRegistry::instance().find(texture->second);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->width(), image.width());
    EXPECT_EQ(loaded->height(), image.height());
}

// glTF's alphaMode MASK with alphaCutoff: the material is alpha-tested with
// its base colour texture as the mask, and the factor's alpha as its own.
TEST_F(AssimpReaderTest, GltfMaskedMaterialIsAlphaTested)
{
    QImage leaf(2, 1, QImage::Format_ARGB32);
    leaf.setPixel(0, 0, qRgba(0, 255, 0, 0));
    leaf.setPixel(1, 0, qRgba(0, 255, 0, 255));
    ASSERT_TRUE(leaf.save(QString::fromStdString(dir.path() + "/leaf.png")));
    const std::string gltf = texturedBoxesGltf(
        "leaf.png",
        R"({"alphaMode": "MASK", "alphaCutoff": 0.25,
            "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 0.8], "baseColorTexture": {"index": 0}}})",
        R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "baseColorTexture": {"index": 0}}})");
    dir.write("leaves.gltf", gltf);
    Mesh mesh("leaves");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load("leaves.gltf"); });
    ASSERT_EQ(mesh.subMeshes().size(), 2u) << output.out << output.err;
    int masked = 0;
    for (const auto& entry : mesh.subMeshes()) {
        const Material* material = Kavren::Test::materialOf(*entry.second);
        ASSERT_NE(material, nullptr);
        EXPECT_NE(material->getTexture("diffuseTexture"), "emptyMap");
        if (!material->isMasked())
            continue;
        ++masked;
        EXPECT_EQ(material->alphaCutoff(), 0.25f);
        EXPECT_NEAR(material->alphaScale(), 0.8f, 1e-6f);
        EXPECT_EQ(material->getTexture("maskTexture"), material->getTexture("diffuseTexture"));
    }
    EXPECT_EQ(masked, 1);
}

// glTF's base colour is the factor times the texture: a textured material
// keeps its factor as the colour the texture is multiplied with.
TEST_F(AssimpReaderTest, GltfBaseColourFactorTintsTheBaseColourTexture)
{
    QImage white(1, 1, QImage::Format_ARGB32);
    white.setPixel(0, 0, qRgba(255, 255, 255, 255));
    ASSERT_TRUE(white.save(QString::fromStdString(dir.path() + "/white.png")));
    const std::string gltf = texturedBoxesGltf(
        "white.png",
        R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0, 1], "baseColorTexture": {"index": 0}}})",
        R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}})");
    dir.write("tinted.gltf", gltf);
    Mesh mesh("tinted");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load("tinted.gltf"); });
    ASSERT_EQ(mesh.subMeshes().size(), 2u) << output.out << output.err;
    std::vector<Vec4f> colours;
    for (const auto& entry : mesh.subMeshes()) {
        const Material* material = Kavren::Test::materialOf(*entry.second);
        ASSERT_NE(material, nullptr);
        EXPECT_NE(material->getTexture("diffuseTexture"), "emptyMap");
        colours.push_back(material->diffuse());
    }
    std::sort(colours.begin(), colours.end(), [](const Vec4f& a, const Vec4f& b) { return a.y < b.y; });
    EXPECT_EQ(colours[0], Vec4f(1.0f, 128.0f / 255.0f, 0.0f, 1.0f));
    EXPECT_EQ(colours[1], Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
}

// The camera where its node puts it, moved into the unit box with the
// boxes, looking along the node's -Z with glTF's vertical field of view.
TEST_F(AssimpReaderTest, GltfCamerasArePlacedByTheirNodesInTheUnitBox)
{
    dir.write("boxes.gltf", Kavren::Test::twoBoxesAndACameraGltf("front", "1.5, 0, 10", 0.6));
    Mesh mesh("boxes");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load("boxes.gltf"); });
    ASSERT_EQ(mesh.cameras.size(), 1u) << output.out << output.err;
    const FileCamera& camera = mesh.cameras.front();
    EXPECT_EQ(camera.name, "front");
    // The boxes span x -0.5 … 3.5: centre (1.5, 0, 0), largest extent 4.
    EXPECT_NEAR(camera.position.x, 0.0f, 1e-6f);
    EXPECT_NEAR(camera.position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(camera.position.z, 2.5f, 1e-6f);
    EXPECT_NEAR(camera.direction.z, -1.0f, 1e-6f);
    EXPECT_NEAR(camera.up.y, 1.0f, 1e-6f);
    EXPECT_NEAR(camera.fieldOfView, 0.6f, 1e-5f);
}

// Collada (Debian's assimp sample): each camera where its node's matrix
// puts it, looking down the node's -Z, with the vertical angle of the
// file's horizontal one and aspect ratio. assimp turns a Z-up file Y-up
// ((x, y, z) becomes (x, z, -y)), and positions move into the unit box with
// the geometry. (assimp 5.2 reads an orthographic camera's xmag as an
// angle: its angle is not checked.)
TEST_F(AssimpReaderTest, ColladaCamerasComeWithTheirNodesAndAngles)
{
    const std::string path = sample("/usr/share/assimp/models/Collada/cameras.dae");
    QDomDocument document;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(document.setContent(&file));
    std::map<QString, QDomElement> optics;
    const QDomNodeList cameras = document.elementsByTagName("camera");
    for (int i = 0; i < cameras.size(); ++i)
        optics[cameras.at(i).toElement().attribute("id")] = cameras.at(i).toElement();
    const bool zUp = document.elementsByTagName("up_axis").at(0).toElement().text() == "Z_UP";
    const auto yUp = [&](float x, float y, float z) { return zUp ? Vec3f(x, z, -y) : Vec3f(x, y, z); };
    Mesh mesh("cameras");
    const auto output = Kavren::Test::captureOutput([&] { mesh.load(path); });
    ASSERT_FALSE(mesh.cameras.empty()) << output.out << output.err;
    int checked = 0;
    const QDomNodeList nodes = document.elementsByTagName("node");
    for (const FileCamera& camera : mesh.cameras) {
        for (int i = 0; i < nodes.size(); ++i) {
            const QDomElement node = nodes.at(i).toElement();
            if (node.attribute("name").toStdString() != camera.name)
                continue;
            // Row after row; the camera looks down the third column, negated.
            const QStringList m = node.firstChildElement("matrix").text().split(' ', Qt::SkipEmptyParts);
            ASSERT_EQ(m.size(), 16);
            const Vec3f position = mesh.unitBox.apply(yUp(m[3].toFloat(), m[7].toFloat(), m[11].toFloat()));
            const Vec3f direction = yUp(-m[2].toFloat(), -m[6].toFloat(), -m[10].toFloat());
            EXPECT_NEAR(camera.position.x, position.x, 1e-5f);
            EXPECT_NEAR(camera.position.y, position.y, 1e-5f);
            EXPECT_NEAR(camera.position.z, position.z, 1e-5f);
            EXPECT_NEAR(camera.direction.x, direction.x, 1e-5f);
            EXPECT_NEAR(camera.direction.y, direction.y, 1e-5f);
            EXPECT_NEAR(camera.direction.z, direction.z, 1e-5f);
            const QDomElement lens = optics[node.firstChildElement("instance_camera").attribute("url").mid(1)];
            const QDomElement xfov = lens.elementsByTagName("xfov").at(0).toElement();
            if (!xfov.isNull()) {
                const double aspect = lens.elementsByTagName("aspect_ratio").at(0).toElement().text().toDouble();
                const double horizontal = xfov.text().toDouble() * M_PI / 180.0;
                EXPECT_NEAR(camera.fieldOfView, 2.0 * std::atan(std::tan(horizontal / 2.0) / aspect), 1e-5)
                    << camera.name;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, static_cast<int>(mesh.cameras.size()));
}

// Faces that cover nothing (a corner named twice) are dropped; a file of
// several nodes, read node by node into its entities, says so in one line
// for the whole file, as the whole file read at once does.
TEST_F(AssimpReaderTest, DroppedFacesAreToldOnceForTheWholeFile)
{
    const std::uint16_t degenerate[6] = {0, 0, 1, 2, 3, 3};
    const std::string buffer = boxBuffer() + std::string(reinterpret_cast<const char*>(degenerate), sizeof degenerate);
    dir.write("two.gltf", R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1]}],
  "nodes": [{"mesh": 0}, {"mesh": 0, "translation": [3, 0, 0]}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
  "buffers": [{"byteLength": 180, "uri": "data:application/octet-stream;base64,)" +
                              base64(buffer) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                  {"buffer": 0, "byteOffset": 96, "byteLength": 84}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                 "min": [-0.5, -0.5, -0.5], "max": [0.5, 0.5, 0.5]},
                {"bufferView": 1, "componentType": 5123, "count": 42, "type": "SCALAR"}]
})");
    const std::string line = "Dropped 4 of 28 faces of two.gltf: they could not be read or added\n";
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };

    SceneFileLoader loader;
    const auto byNodes = Kavren::Test::captureOutput([&] { EXPECT_TRUE(loader.loadMesh("two.gltf")); });
    ASSERT_NE(loader.lastScene(), nullptr);
    EXPECT_EQ(loader.lastScene()->entities().size(), 2u);
    for (const auto& entity : loader.lastScene()->entities())
        EXPECT_EQ(Kavren::Test::triangleCount(*entity.second->frames().at(0)), 12u) << entity.first;
    EXPECT_EQ(count(byNodes.err, "Dropped "), 1u) << byNodes.err;
    EXPECT_EQ(count(byNodes.err, line), 1u) << byNodes.err;

    Mesh whole("two.gltf");
    const auto atOnce = Kavren::Test::captureOutput([&] { whole.load("two.gltf"); });
    EXPECT_EQ(Kavren::Test::triangleCount(whole), 24u);
    EXPECT_EQ(count(atOnce.err, "Dropped "), 1u) << atOnce.err;
    EXPECT_EQ(count(atOnce.err, line), 1u) << atOnce.err;
    SceneRegistry::instance().clear();
}

// A fan of 2 100 triangles around one vertex: the faces after the 1 024th
// there get copies of it, as the workbench's own readers give them, so glTF
// and OFF files of the same fan load into the same arrays.
TEST_F(AssimpReaderTest, CrowdedVertexIsCopiedAsTheOwnReadersCopyIt)
{
    const int triangles = 2100;
    std::vector<float> points = {0.0f, 0.0f, 0.0f};
    std::string off = "OFF\n" + std::to_string(triangles + 2) + " " + std::to_string(triangles) + " 0\n0 0 0\n";
    for (int i = 0; i <= triangles; ++i) {
        const double angle = 3.0 * M_PI * i / triangles; // around one and a half times: a spiral staircase
        const float p[3] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                            static_cast<float>(0.0001 * i)};
        points.insert(points.end(), p, p + 3);
        // In the "C" locale whatever the test runs under: OFF files hold '.'.
        off += Platform::numberText(p[0], 9) + " " + Platform::numberText(p[1], 9) + " " +
               Platform::numberText(p[2], 9) + "\n";
    }
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < triangles; ++i) {
        indices.insert(indices.end(), {0u, std::uint32_t(i + 1), std::uint32_t(i + 2)});
        off += "3 0 " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    }
    dir.write("fan.off", off);
    const std::string buffer = std::string(reinterpret_cast<const char*>(points.data()), points.size() * 4) +
                               std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    dir.write("fan.gltf", R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0]}],
  "nodes": [{"mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
  "buffers": [{"byteLength": )" +
                              std::to_string(buffer.size()) + R"(, "uri": "data:application/octet-stream;base64,)" +
                              base64(buffer) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": )" +
                              std::to_string(points.size() * 4) + R"(},
                  {"buffer": 0, "byteOffset": )" +
                              std::to_string(points.size() * 4) + R"(, "byteLength": )" +
                              std::to_string(indices.size() * 4) + R"(}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": )" +
                              std::to_string(points.size() / 3) + R"(, "type": "VEC3",
                 "min": [-1, -1, 0], "max": [1, 1, 1]},
                {"bufferView": 1, "componentType": 5125, "count": )" +
                              std::to_string(indices.size()) + R"(, "type": "SCALAR"}]
})");
    Mesh fromOff("fan"), fromGltf("fan");
    const auto offOutput = Kavren::Test::captureOutput([&] { fromOff.load("fan.off"); });
    const auto gltfOutput = Kavren::Test::captureOutput([&] { fromGltf.load("fan.gltf"); });
    ASSERT_EQ(Kavren::Test::triangleCount(fromGltf), static_cast<std::size_t>(triangles)) << gltfOutput.err;
    ASSERT_EQ(Kavren::Test::triangleCount(fromOff), static_cast<std::size_t>(triangles)) << offOutput.err;
    const std::string split = ": 1076 faces share a vertex with 1024 others or more; drawn with copies of that vertex";
    EXPECT_NE(offOutput.err.find("fan.off" + split), std::string::npos) << offOutput.err;
    EXPECT_NE(gltfOutput.err.find("fan.gltf" + split), std::string::npos) << gltfOutput.err;
    ASSERT_EQ(fromGltf.positions.size(), fromOff.positions.size());
    ASSERT_EQ(fromGltf.normals.size(), fromOff.normals.size());
    EXPECT_EQ(std::memcmp(fromGltf.positions.data(), fromOff.positions.data(), fromOff.positions.size() * 12), 0);
    // The copies cut the centre's sums into those of their own faces: a
    // normal averaged over all 2 100 faces would lean otherwise.
    for (std::size_t k = 0; k < fromOff.normals.size(); ++k)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(fromGltf.normals[k][axis], fromOff.normals[k][axis], 1e-6f) << "corner " << k;
}

// assimp's RAW reader (5.2) leaves a null entry among the root's children
// (where the node of the file's first object belongs): the file loads the
// triangles its other nodes name, whole and node by node, as the scene
// graph walked past the null entry gives them.
TEST_F(AssimpReaderTest, NullChildrenInTheSceneGraphArePassedOver)
{
    const std::string path = sample("/usr/share/assimp/models/RAW/WithColor.raw");
    const std::size_t expected = assimpTriangles(path);
    ASSERT_GT(expected, 0u);
    Mesh whole("raw");
    const auto output = Kavren::Test::captureOutput([&] { whole.load(path); });
    EXPECT_EQ(Kavren::Test::triangleCount(whole), expected) << output.out << output.err;
    SceneFileLoader loader;
    Kavren::Test::captureOutput([&] { EXPECT_TRUE(loader.loadMesh(path)); });
    ASSERT_NE(loader.lastScene(), nullptr);
    std::size_t triangles = 0;
    for (const auto& entity : loader.lastScene()->entities())
        triangles += Kavren::Test::triangleCount(*entity.second->frames().at(0));
    EXPECT_EQ(triangles, expected);
    SceneRegistry::instance().clear();
}
