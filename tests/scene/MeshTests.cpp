/*
 * Checks the scene classes against a live GL context by reading back GL state, buffer contents and
 * rendered pixels. A typical draw test fills a mesh with addQuad, links a material and program to
 * the sub-mesh with use, uploads with createBuffers, draws into a RenderTarget and compares
 * pixels. GL state and the texture, material and program registries are shared by the whole
 * process, so the drawing fixture resets GL before and after each test. Geometry has to be in the
 * mesh before createBuffers, while textures and transforms may still change between two draws.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "scene/BufferObject.h"
#include "scene/Light.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// The world matrix is the only transform, with no view or projection, so mesh positions are clip
// space coordinates once it is applied. The normal goes through unrotated, so the colour shows
// exactly what the mesh stores.
const char* const vertexWithNormal = R"(#version 120
attribute vec3 In_Vertex;
attribute vec3 In_Normal;
attribute vec2 In_TextureCoord;
uniform mat4 In_WorldMatrix;
varying vec3 normal;
varying vec2 uv;
void main()
{
    normal = In_Normal;
    uv = In_TextureCoord;
    gl_Position = In_WorldMatrix * vec4(In_Vertex, 1.0);
}
)";

// Shows the normal as colour, scaled by the diffuse texture.
const char* const fragmentNormalTimesTexture = R"(#version 120
uniform sampler2D diffuseTexture;
varying vec3 normal;
varying vec2 uv;
void main()
{
    gl_FragColor = vec4(abs(normal), 1.0) * texture2D(diffuseTexture, uv);
}
)";

// Declares neither normal nor texture coordinate, although addQuad fills both arrays, so a draw
// has to cope with a program that lacks those attributes.
const char* const vertexWithoutNormal = R"(#version 120
attribute vec3 In_Vertex;
uniform mat4 In_WorldMatrix;
void main()
{
    gl_Position = In_WorldMatrix * vec4(In_Vertex, 1.0);
}
)";

// The colour belongs to the program, not to the material: tests set it with setParameter on the
// program found in the registry.
const char* const fragmentConstant = R"(#version 120
uniform vec4 colour;
void main()
{
    gl_FragColor = colour;
}
)";

// A quad over the x range [x0, x1] of clip space, normal (0, 0, 1) (or the
// given one), as one sub-mesh.
SubMesh* addQuad(Mesh& mesh, const std::string& name, float x0, float x1, const Vec3f& normal = Vec3f(0, 0, 1))
{
    // Indices count from the start of the mesh's arrays, not of the sub-mesh. A second quad starts
    // at base 4 and gets the indices 4, 5, 6, 4, 6, 7.
    const unsigned base = static_cast<unsigned>(mesh.positions.size());
    // Counter-clockwise seen from +z, over the full height of clip space. With z at 0 for every
    // corner, two overlapping quads lie at the same depth.
    const Vec3f corners[4] = {{x0, -1, 0}, {x1, -1, 0}, {x1, 1, 0}, {x0, 1, 0}};
    const Vec2f uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        mesh.positions.push_back(corners[i]);
        mesh.normals.push_back(normal);
        mesh.texCoords.push_back(uvs[i]);
    }
    // The mesh keeps the sub-mesh; the caller only borrows the pointer and must not use it after
    // the mesh is gone.
    SubMesh* subMesh = mesh.createSubMesh(name);
    // Both triangles use the diagonal from base to base + 2, so four vertices serve six indices.
    subMesh->indices = {base, base + 1, base + 2, base, base + 2, base + 3};
    return subMesh;
}

// Alpha is left out of the comparison. A quad drawn black and a cleared background both pass as
// (0, 0, 0), so tests that must tell them apart read alpha themselves. The default tolerance is
// about five steps of an 8-bit channel, 5 / 255 = 0.0196.
void expectPixel(const Kavren::Test::RenderTarget& target, int x, int y, float r, float g, float b,
                 float tolerance = 0.02f)
{
    float rgba[4];
    target.pixel(x, y, rgba);
    EXPECT_NEAR(rgba[0], r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(rgba[1], g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(rgba[2], b, tolerance) << "at " << x << "," << y;
}

// Nothing a draw could leave behind for the next one.
void expectNothingBound()
{
    // Starts at -1 so that a first query which writes nothing cannot pass for an unbound program.
    GLint value = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0) << "program";
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0) << "array buffer";
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0) << "element buffer";
    // The number of attributes depends on the GL implementation, so it is asked for and each one
    // is checked, whichever locations the linker gave a program.
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    for (int i = 0; i < attributes; ++i) {
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        EXPECT_EQ(value, 0) << "attribute " << i;
    }
    // These client arrays belong to fixed-function drawing, which a sub-mesh without a registered
    // program uses. One left on would feed stale pointers to the next draw.
    for (GLenum state : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
        EXPECT_FALSE(glIsEnabled(state));
    // The binding query answers for the active unit only, so each unit has to be made active
    // first. Unit 0 is selected again afterwards, as GL has it by default.
    for (int unit = 0; unit < 4; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(value, 0) << "texture unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
}

// Gives each draw test the same two textures and two programs. Tests choose among them by name,
// and a name that is not registered here is how they reach the fixed-function path.
class MeshDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::resetGLState();
        const float red[4] = {1, 0, 0, 1};
        const float white[4] = {1, 1, 1, 1};
        // A single texel of one colour keeps the expected pixel easy to work out: the normal
        // shader multiplies by (1, 0, 0) here and by (1, 1, 1) for the white one.
        TextureRegistry::instance().createTexture2D("test.red", 1, 1, GL_RGBA, red, false);
        // A new material names emptyMap as its diffuseTexture, so a test that sets no texture
        // samples this white texel and sees the plain normal.
        TextureRegistry::instance().createTexture2D("emptyMap", 1, 1, GL_RGBA, white, false);
        Kavren::Test::registerProgram(dir.path(), "test.normals", vertexWithNormal, fragmentNormalTimesTexture);
        Kavren::Test::registerProgram(dir.path(), "test.flat", vertexWithoutNormal, fragmentConstant);
    }
    void TearDown() override { Kavren::Test::resetGLState(); }

    // A material of its own for one sub-mesh, drawn with the program.
    Material* use(SubMesh* subMesh, const std::string& program)
    {
        // The sub-mesh holds only a name, and drawing finds the material through the registry.
        // Sub-meshes of one test therefore need different names, or they would ask for the same
        // material.
        subMesh->materialName = "test." + subMesh->name();
        Material* material = MaterialRegistry::instance().create(subMesh->materialName);
        material->setGpuProgramName(program);
        return material;
    }

    // As a member it exists before SetUp and outlasts TearDown, so the path given to
    // registerProgram stays valid through the whole test.
    Kavren::Test::ScopedWorkingDirectory dir;
};

} // namespace

// Covers the byte arithmetic and the binding left by the constructors. Six floats of 4 bytes give
// 24, and both buffers are queried through their target without a bind call, so construction has
// to leave them bound.
TEST(BufferObjectTest, SizesFollowTheElementType)
{
    EXPECT_EQ(sizeOfElement(GL_SHORT), 2);
    EXPECT_EQ(sizeOfElement(GL_UNSIGNED_INT), 4);
    EXPECT_EQ(sizeOfElement(GL_FLOAT), 4);
    // Types without a supported size give 0 rather than their real one, GL_DOUBLE among them, so a
    // buffer of such elements would count no bytes.
    EXPECT_EQ(sizeOfElement(GL_DOUBLE), 0);
    EXPECT_EQ(sizeOfElement(GL_UNSIGNED_BYTE), 0);

    const float data[6] = {1, 2, 3, 4, 5, 6};
    VertexBufferObject vertices(6, GL_STATIC_DRAW, GL_FLOAT, data);
    EXPECT_EQ(vertices.byteSize(), 24);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), vertices.id());
    float back[6] = {};
    // Reads through the array buffer binding, so it must come before unbind. The last float
    // arriving intact shows that all 24 bytes were uploaded.
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    EXPECT_EQ(back[5], 6.0f);
    vertices.unbind();

    // No elements and a null pointer are valid input: a buffer object still exists and GL reports
    // its size as 0.
    IndexBufferObject empty(0, GL_STATIC_DRAW, GL_UNSIGNED_INT, nullptr);
    GLint size = -1;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 0);
    empty.unbind();
}

TEST(PathUtilsTest, HelpersWorkOnBothSeparators)
{
    EXPECT_EQ(fileNameOf("a/b\\c.obj"), "c.obj");
    EXPECT_EQ(fileNameOf("plain.obj"), "plain.obj");
    // The extension is simply the last three characters, wherever the dot is: "walk.anim" gives
    // "nim", and a name shorter than that comes back whole.
    EXPECT_EQ(extensionOf("walk.anim"), "nim");
    EXPECT_EQ(extensionOf("ab"), "ab");
    // The last two bytes are a capital E with acute accent in UTF-8. They have to come through
    // unchanged, since only ASCII letters are lowered and touching single bytes would break the
    // character.
    std::string text = "MiXeD.OBJ\xc3\x89";
    EXPECT_EQ(toLowerCase(text), "mixed.obj\xc3\x89");
}

TEST(MaterialTest, DefaultsAndEffectiveColoursReachGL)
{
    Kavren::Test::resetGLState();
    Material material("test.defaults");
    EXPECT_EQ(material.ambient(), Vec4f(0.1f, 0.1f, 0.1f, 1));
    EXPECT_EQ(material.diffuse(), Vec4f(1, 1, 1, 1));
    EXPECT_EQ(material.specular(), Vec4f(1, 1, 1, 1));
    EXPECT_EQ(material.shininess(), 64);
    EXPECT_EQ(material.gpuProgramName(), "drawmesh");
    EXPECT_EQ(material.textures(), (std::map<std::string, std::string>{{"diffuseTexture", "emptyMap"}}));

    // The intensity scales all four components, alpha included, so white becomes 0.5 throughout.
    // GL already holds the scaled value although apply was never called: the setters write to GL
    // at once.
    material.setDiffuseIntensity(0.5f);
    EXPECT_EQ(material.effectiveDiffuse(), Vec4f(0.5f, 0.5f, 0.5f, 0.5f));
    float value[4];
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, value);
    EXPECT_EQ(Vec4f(value[0], value[1], value[2], value[3]), Vec4f(0.5f, 0.5f, 0.5f, 0.5f));
    material.setShininess(12);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, value);
    EXPECT_EQ(value[0], 12.0f);
}

// A material may name its program before that program exists. setTexture then has nobody to tell,
// so the material keeps the name and hands it over in apply; until then the new program's texture
// map is empty.
TEST(MaterialTest, TexturesReachAProgramRegisteredLater)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    Material material("test.late");
    material.setGpuProgramName("test.later");
    material.setTexture("diffuseTexture", "test.red");
    Kavren::Test::registerProgram(dir.path(), "test.later", vertexWithNormal, fragmentNormalTimesTexture);
    GpuProgram* program = GpuProgramRegistry::instance().find("test.later");
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->getInputTextures().empty());
    material.apply();
    material.unapply();
    EXPECT_EQ(program->getInputTextures(), (std::map<std::string, std::string>{{"diffuseTexture", "test.red"}}));
}

TEST(LightTest, EnablesLightingAndIssuesEffectiveColours)
{
    Kavren::Test::resetGLState();
    // Switched off first, so that finding it enabled below can only be the constructor's doing.
    glDisable(GL_LIGHT3);
    Light light(GL_LIGHT3);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT3));
    light.setDiffuse(1, 0.5f, 0.25f, 1);
    // Scales (1, 0.5, 0.25, 1) to (0.5, 0.25, 0.125, 0.5), values a float holds exactly, which
    // allows the comparison without a tolerance.
    light.setDiffuseIntensity(0.5f);
    float value[4];
    glGetLightfv(GL_LIGHT3, GL_DIFFUSE, value);
    EXPECT_EQ(Vec4f(value[0], value[1], value[2], value[3]), Vec4f(0.5f, 0.25f, 0.125f, 0.5f));
    // The position is taken through the modelview matrix of the moment.
    glTranslatef(0, 2, 0);
    // With w at 1 this is a point, so the translation by 2 in y applies and GL stores (1, 2, 1,
    // 1). A direction with w at 0 would have stayed as it was.
    light.setPosition(Vec4f(1, 0, 1, 1));
    glGetLightfv(GL_LIGHT3, GL_POSITION, value);
    EXPECT_EQ(Vec4f(value[0], value[1], value[2], value[3]), Vec4f(1, 2, 1, 1));
    glDisable(GL_LIGHT3);
    Kavren::Test::resetGLState();
}

// Written as a product the matrix is rotation * scale * translation, so the translation itself is
// scaled and rotated. Column 3 holds the place where the origin lands, which is why three entries
// are enough to pin down the order.
TEST(SubMeshTest, WorldMatrixTranslatesThenScalesThenRotates)
{
    Kavren::Test::resetGLState();
    Mesh mesh("test.world");
    SubMesh* subMesh = mesh.createSubMesh("part");
    EXPECT_EQ(subMesh->worldMatrix(), Matrix4::identity());
    subMesh->setTranslation(Vec3f(1, 0, 0));
    subMesh->setScale(Vec3f(2, 2, 2));
    subMesh->setRotation(Vec4f(90, 0, 0, 1));
    // (0,0,0) -> translated (1,0,0) -> scaled (2,0,0) -> rotated (0,2,0).
    const Matrix4& m = subMesh->worldMatrix();
    EXPECT_NEAR(m.at(0, 3), 0.0f, 1e-6f);
    EXPECT_NEAR(m.at(1, 3), 2.0f, 1e-6f);
    EXPECT_NEAR(m.at(2, 3), 0.0f, 1e-6f);
    GLfloat current[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, current);
    EXPECT_EQ(current[12], 0.0f) << "the modelview matrix is left as it was";
}

TEST_F(MeshDrawTest, ProgramWritesTheExpectedPixels)
{
    Mesh mesh("test.mesh");
    // Pixel column 4 of 16 has its centre at x = -1 + 2 * 4.5 / 16 = -0.44, inside this quad, and
    // column 12 lies at 0.56, outside it.
    SubMesh* left = addQuad(mesh, "left", -1, 0, Vec3f(0, 1, 0));
    Material* material = use(left, "test.normals");
    material->setTexture("diffuseTexture", "test.red");
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(16, 16);
    mesh.draw();
    // Normal (0, 1, 0) times the red texture is black on the left half.
    expectPixel(target, 4, 8, 0, 0, 0);
    // Black times red cannot be told from the background by colour. The shader writes alpha 1
    // where the quad is and the cleared target has alpha 0, so alpha decides.
    float rgba[4];
    target.pixel(4, 8, rgba);
    EXPECT_NEAR(rgba[3], 1.0f, 0.01f) << "the left half is drawn";
    expectPixel(target, 12, 8, 0, 0, 0);
    target.pixel(12, 8, rgba);
    EXPECT_NEAR(rgba[3], 0.0f, 0.01f) << "the right half is not";

    // Needs no new createBuffers: the world matrix reaches the shader as a uniform, and the range
    // [-1, 0] becomes [0, 1] at draw time.
    left->setTranslation(Vec3f(1, 0, 0));
    material->setTexture("diffuseTexture", "emptyMap");
    // Without clearing, the first quad would stay in the left half and the check for alpha 0 there
    // would fail.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mesh.draw();
    // The world matrix moved the quad right; the white texture shows the normal.
    expectPixel(target, 12, 8, 0, 1, 0);
    target.pixel(4, 8, rgba);
    EXPECT_NEAR(rgba[3], 0.0f, 0.01f);
    expectNothingBound();
}

TEST_F(MeshDrawTest, ProgramWithoutNormalAttributeStillDraws)
{
    Mesh mesh("test.mesh");
    SubMesh* quad = addQuad(mesh, "all", -1, 1);
    use(quad, "test.flat");
    // Set on the program itself, which has to be registered by now; SetUp did that.
    GpuProgramRegistry::instance().find("test.flat")->setParameter("colour", Vec4f(0, 0, 1, 1));
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(16, 16);
    mesh.draw();
    expectPixel(target, 8, 8, 0, 0, 1);
    expectNothingBound();
}

TEST_F(MeshDrawTest, SubMeshesWithDifferentProgramsLeaveNothingBoundBetweenThem)
{
    Mesh mesh("test.mesh");
    SubMesh* first = addQuad(mesh, "a", -1, 0, Vec3f(1, 0, 0));
    SubMesh* second = addQuad(mesh, "b", 0, 1);
    use(first, "test.normals")->setTexture("diffuseTexture", "emptyMap");
    use(second, "test.flat");
    GpuProgramRegistry::instance().find("test.flat")->setParameter("colour", Vec4f(0, 0, 1, 1));
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(16, 16);
    // Drawn one at a time rather than through mesh.draw, so the state can be checked between the
    // two, where a leftover texture or attribute of the first would reach the second.
    first->draw();
    expectNothingBound();
    second->draw();
    expectNothingBound();
    expectPixel(target, 4, 8, 1, 0, 0);
    expectPixel(target, 12, 8, 0, 0, 1);
}

TEST_F(MeshDrawTest, SubMeshesDrawInByteWiseNameOrder)
{
    // Both cover the whole target at one depth; the one drawn last shows.
    Mesh mesh("test.mesh");
    // The capital Z is byte 90 and the small a is 97, so "Zebra" is drawn first and "apple" covers
    // it in green. An order that ignored case would leave the target red.
    SubMesh* upper = addQuad(mesh, "Zebra", -1, 1, Vec3f(1, 0, 0));
    SubMesh* lower = addQuad(mesh, "apple", -1, 1, Vec3f(0, 1, 0));
    use(upper, "test.normals");
    use(lower, "test.normals");
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(8, 8);
    mesh.draw();
    expectPixel(target, 4, 4, 0, 1, 0);
}

TEST_F(MeshDrawTest, FixedFunctionDrawShowsTheMaterialNotTheCurrentColour)
{
    Mesh mesh("test.mesh");
    SubMesh* quad = addQuad(mesh, "all", -1, 1);
    // No program of this name is registered, which sends the draw down the fixed-function path.
    Material* material = use(quad, "test.unregistered");
    material->setDiffuse(1, 0, 0, 1);
    material->setAmbient(0, 0, 0, 1);
    material->setSpecular(0, 0, 0, 1);
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(8, 8);
    Light light(GL_LIGHT0);
    light.setDiffuse(1, 1, 1, 1);
    // With w at 0 this is a direction along +z, parallel to the quad's normal, so the diffuse term
    // is 1 * 1 and the pixel shows the full diffuse colour. Ambient and specular are black and add
    // nothing.
    light.setPosition(Vec4f(0, 0, 1, 0));
    const float noAmbient[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, noAmbient);
    // As libQGLViewer leaves it: colour tracking on, some colour current.
    glEnable(GL_COLOR_MATERIAL);
    // While tracking is on, GL takes the tracked material colours from the current colour, so the
    // quad would turn green unless the draw switches tracking off for its own duration.
    glColor3f(0, 1, 0);
    mesh.draw();
    expectPixel(target, 4, 4, 1, 0, 0);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL)) << "colour tracking is restored";
    expectNothingBound();
    // These are GL's initial values. The light model is global state, so the change made for this
    // test is taken back here.
    const float defaultAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, defaultAmbient);
}

TEST_F(MeshDrawTest, SubMeshWithoutRegisteredMaterialDrawsNothing)
{
    Mesh mesh("test.mesh");
    SubMesh* quad = addQuad(mesh, "all", -1, 1);
    quad->materialName = "test.nowhere";
    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
    Kavren::Test::RenderTarget target(8, 8);
    mesh.draw();
    float rgba[4];
    target.pixel(4, 4, rgba);
    // Exactly 0 is the cleared alpha, so nothing was written: a missing material skips the
    // sub-mesh instead of falling back to a default look.
    EXPECT_EQ(rgba[3], 0.0f);
}

TEST_F(MeshDrawTest, IndicesPastTheVerticesAreDroppedWithAMessage)
{
    Mesh mesh("test.broken");
    SubMesh* quad = addQuad(mesh, "all", -1, 1);
    // Adds the faces (0, 1, 4) and (2, 3, 0). Index 4 is not below the vertex count of 4, so that
    // whole face goes while the valid one behind it stays: 12 indices become 9.
    quad->indices.insert(quad->indices.end(), {0, 1, 4, 2, 3, 0});
    use(quad, "test.flat");
    const auto output = captureOutput([&] { mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT); });
    EXPECT_EQ(output.out, "test.broken: sub-mesh all drops 1 faces whose vertex indices are not below the vertex "
                          "count 4\n");
    // createBuffers corrects the sub-mesh's own index list, not just the uploaded copy, so both
    // agree afterwards.
    EXPECT_EQ(quad->indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3, 2, 3, 0}));
    EXPECT_EQ(quad->indexBuffer()->count(), 9);
}

TEST_F(MeshDrawTest, SetGpuProgramNameChangesTheRegisteredMaterials)
{
    Mesh mesh("test.mesh");
    Material* material = use(addQuad(mesh, "a", -1, 1), "test.flat");
    // Its material is not in the registry. The mesh must pass over such a name and not create a
    // material for it.
    mesh.createSubMesh("b")->materialName = "test.unknown";
    mesh.setGpuProgramName("test.normals");
    EXPECT_EQ(material->gpuProgramName(), "test.normals");
    EXPECT_EQ(MaterialRegistry::instance().find("test.unknown"), nullptr);
}

namespace {

// What the GPU copy holds, read back: each index buffer entry's corner.
struct GpuCorners {
    // Flat component lists: vertex v starts at 3 * v in positions and normals, and at 2 * v in
    // texCoords.
    std::vector<float> positions, normals, texCoords;
    std::vector<unsigned> indices;
};

// Expects a buffer of floats whose count is in single components, not vertices, since count sizes
// the vector that byteSize then fills. The array buffer binding is 0 afterwards.
std::vector<float> readBack(const BufferObject& buffer)
{
    std::vector<float> values(static_cast<std::size_t>(buffer.count()));
    buffer.bind();
    // An empty vector may return a null data pointer, and there is nothing to copy, so the read is
    // skipped.
    if (!values.empty())
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, buffer.byteSize(), values.data());
    buffer.unbind();
    return values;
}

GpuCorners gpuCorners(const Mesh& mesh, const SubMesh& subMesh)
{
    GpuCorners corners{
        readBack(*mesh.positionBuffer()), readBack(*mesh.normalBuffer()), readBack(*mesh.texCoordBuffer()), {}};
    const IndexBufferObject& indices = *subMesh.indexBuffer();
    corners.indices.resize(static_cast<std::size_t>(indices.count()));
    // The copy target serves for reading the indices without disturbing the element buffer
    // binding.
    glBindBuffer(GL_COPY_READ_BUFFER, indices.id());
    if (!corners.indices.empty())
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, indices.byteSize(), corners.indices.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return corners;
}

// Two triangles of unshared corners, the second's first corner a copy of
// the first's, changed as the case says.
TEST_F(MeshDrawTest, GpuCopySharesCornersEqualToTheBitAndNamesTheSameValues)
{
    // Corners 0 and 3 agree in all values, so six corners need five vertices. Corners 2 and 4
    // share position and texture coordinate but not the normal, so they stay apart. Each change
    // makes corner 3 differ from corner 0, which gives six.
    const struct {
        const char* change;
        int vertices;
    } cases[] = {{"none", 5}, {"position", 6}, {"normal", 6}, {"texture coordinate", 6}, {"negative zero", 6}};
    for (const auto& c : cases) {
        Mesh mesh("test.mesh");
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
        mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
        mesh.texCoords = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 1}};
        const std::string change = c.change;
        if (change == "position")
            mesh.positions[3].z = 1e-7f;
        if (change == "normal")
            mesh.normals[3].y = 1e-7f;
        if (change == "texture coordinate")
            mesh.texCoords[3].y = 0.5f;
        // Negative zero equals zero under ==, yet its bits differ. Sharing goes by bits, so the
        // corner keeps a vertex of its own.
        if (change == "negative zero")
            mesh.positions[3].x = -0.0f;
        SubMesh* subMesh = mesh.createSubMesh("all");
        subMesh->indices = {0, 1, 2, 3, 4, 5};
        // A copy taken before the upload, to prove afterwards that createBuffers left the
        // positions alone.
        const auto positions = mesh.positions;
        mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT);
        EXPECT_EQ(mesh.gpuVertexCount(), c.vertices) << c.change;
        // The described arrays stay what the loader made.
        EXPECT_EQ(mesh.positions.size(), 6u);
        EXPECT_EQ(std::memcmp(mesh.positions.data(), positions.data(), 6 * sizeof(Vec3f)), 0);
        EXPECT_EQ(subMesh->indices, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
        const GpuCorners gpu = gpuCorners(mesh, *subMesh);
        ASSERT_EQ(gpu.indices.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            // The GPU copy may number its vertices differently from the mesh, so corner i is
            // followed through its index and only the values found there are compared.
            const unsigned v = gpu.indices[i];
            ASSERT_LT(v, static_cast<unsigned>(c.vertices));
            // Compares raw bytes, 12 for three floats and 8 for two, because == would not notice a
            // lost negative zero.
            EXPECT_EQ(std::memcmp(&gpu.positions[3 * v], mesh.positions[i].data(), 12), 0) << c.change << " " << i;
            EXPECT_EQ(std::memcmp(&gpu.normals[3 * v], mesh.normals[i].data(), 12), 0) << c.change << " " << i;
            EXPECT_EQ(std::memcmp(&gpu.texCoords[2 * v], mesh.texCoords[i].data(), 8), 0) << c.change << " " << i;
        }

        // Rebuilds the buffers from the same arrays without merging, so all six corners are
        // uploaded and the indices match the sub-mesh's own.
        mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT, Mesh::Corners::Unshared);
        EXPECT_EQ(mesh.gpuVertexCount(), 6) << c.change;
        EXPECT_EQ(gpuCorners(mesh, *subMesh).indices, subMesh->indices);
    }
}

// Normal, texture coordinate and depth of every pixel, as floats.
const char* const fragmentCornerValues = R"(#version 120
varying vec3 normal;
varying vec2 uv;
void main()
{
    gl_FragColor = vec4(normal * 0.5 + 0.5, uv.x * 0.25 + uv.y * 0.5 + gl_FragCoord.z * 0.25);
}
)";

std::vector<float> drawnPixels(Mesh& mesh, int size)
{
    // A float target keeps small differences that rounding to 8 bits would hide.
    Kavren::Test::RenderTarget target(size, size, Kavren::Test::RenderTarget::Floats);
    // The mesh can cover a pixel more than once, so the depth test has to pick the nearest
    // surface.
    glEnable(GL_DEPTH_TEST);
    mesh.draw();
    glDisable(GL_DEPTH_TEST);
    return target.pixels();
}

TEST_F(MeshDrawTest, SharedCornersDrawTheSamePixelsAsUnsharedOnes)
{
    Kavren::Test::registerProgram(dir.path(), "test.corners", vertexWithNormal, fragmentCornerValues);
    Mesh mesh("knot");
    // Loading also creates the buffers, with shared corners, so the first draw below needs no
    // createBuffers. The output is captured to keep it out of the test log.
    captureOutput([&] { mesh.load(std::string(KAVREN_SOURCE_DIR) + "/data/meshes/knot.ply"); });
    ASSERT_FALSE(mesh.subMeshes().empty());
    std::size_t corners = 0;
    for (const auto& entry : mesh.subMeshes()) {
        use(entry.second.get(), "test.corners");
        entry.second->setRotation(Vec4f(35, 1, 1, 0));
        corners += entry.second->indices.size();
    }
    // Has to be drawn before the buffers are rebuilt unshared, since both pictures come from the
    // same mesh object.
    const std::vector<float> shared = drawnPixels(mesh, 192);
    // The importer's arrays hold every corner of every face.
    EXPECT_EQ(mesh.positions.size(), corners);
    EXPECT_LT(mesh.gpuVertexCount(), static_cast<int>(corners) / 3);

    mesh.createBuffers(GL_STATIC_DRAW, GL_FLOAT, Mesh::Corners::Unshared);
    EXPECT_EQ(mesh.gpuVertexCount(), static_cast<int>(corners));
    const std::vector<float> unshared = drawnPixels(mesh, 192);
    std::size_t covered = 0;
    // Steps through the alpha values, one in every four floats. The shader puts texture coordinate
    // and depth into alpha, so drawn pixels differ from the cleared 0. At least 1844 of the 36864
    // pixels must be covered, or two empty pictures could pass as equal.
    for (std::size_t i = 3; i < shared.size(); i += 4)
        covered += shared[i] != 0.0f;
    EXPECT_GT(covered, std::size_t(192 * 192 / 20)) << "the knot covers part of the target";
    EXPECT_TRUE(shared == unshared) << "shared corners changed the picture";
}

} // namespace
