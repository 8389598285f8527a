/*
 * Checks that values, textures and outputs given to a GpuProgram end up where GL should hold them,
 * by reading uniforms, texture bindings and the current program back from GL. The fixture writes a
 * shader file, has the registry build "gpuTest" from it and keeps the linked program's GL name in
 * `handle`, from which the reading helpers take their values. A test that loads shaders again or
 * attaches another program must refresh `handle` before it reads, and `program` too when the
 * registry has made a new entry. Every GL call here works on the one current context, so whatever
 * a test leaves bound would be seen by the next.
 */
#include <GL/glew.h>

#include "gpu/GpuProgram.h"

#include "app/Registries.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using Kavren::GpuProgram;
using Kavren::GpuProgramRegistry;
using Kavren::Test::captureOutput;

namespace {

// Every uniform feeds the output so the compiler keeps it active.
const char* const allUniforms =
    "#version 150\n"
    "uniform int anInt;\n"
    "uniform float aFloat;\n"
    "uniform bool aBool;\n"
    "uniform vec2 aVec2;\n"
    "uniform vec3 aVec3;\n"
    "uniform vec4 aVec4;\n"
    "uniform mat4 aMatrix;\n"
    "uniform vec4 vectors[3];\n"
    "uniform mat4 matrices[2];\n"
    "uniform sampler2D normalMap;\n"
    "uniform sampler2D depthMap;\n"
    "uniform sampler2D a;\n"
    "uniform sampler2D b;\n"
    "out vec4 c;\n"
    "void main()\n"
    "{\n"
    "    c = vec4(float(anInt) + aFloat + (aBool ? 1.0 : 0.0)) + aVec2.xyxy + aVec3.xyzx + aVec4\n"
    "        + aMatrix[1] + vectors[0] + vectors[1] + vectors[2] + matrices[0][2] + matrices[1][3]\n"
    "        + texture(normalMap, vec2(0.5)) + texture(depthMap, vec2(0.5))\n"
    "        + texture(a, vec2(0.5)) + texture(b, vec2(0.5));\n"
    "}\n";

class GpuProgramTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so the tests may use `program` and `handle`
    // without checking them again.
    void SetUp() override
    {
        dir.write("shaders/all.frag", allUniforms);
        // The shader file has to be written before this call, which names it by the same relative
        // path.
        captureOutput([&] { GpuProgramRegistry::instance().create("gpuTest", "", "shaders/all.frag", ""); });
        // create() returns the GLSLGpuProgram, so the GpuProgram that owns the parameters is
        // looked up by name.
        program = GpuProgramRegistry::instance().find("gpuTest");
        ASSERT_NE(program, nullptr);
        handle = program->getGLSLGpuProgram()->shader()->program();
        // Starting from 0 makes a query that fails count as not linked.
        GLint linked = 0;
        glGetProgramiv(handle, GL_LINK_STATUS, &linked);
        ASSERT_EQ(linked, GL_TRUE);
    }
    // Destroying the registered programs leaves `program` and `handle` stale, so nothing may use
    // them afterwards. The current program and the active unit belong to the context rather than
    // to the fixture, and are put back to their defaults for the next test.
    void TearDown() override
    {
        GpuProgramRegistry::instance().destroyAll();
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
    }

    // Reads a float, vector or matrix uniform of `handle`. GL writes as many floats as the uniform
    // has components, whatever `count` says, so `count` must be at least that: 4 for a vec4, 16
    // for a mat4. An array is read one element at a time; "vectors[2]" names the third, and the
    // bare array name means the first.
    std::vector<float> floats(const char* uniform, int count)
    {
        // The values start at zero, so an unknown name, whose location is -1, reads as zeros.
        std::vector<float> values(static_cast<std::size_t>(count));
        glGetUniformfv(handle, glGetUniformLocation(handle, uniform), values.data());
        return values;
    }
    // Reads an int, bool or sampler uniform; for a sampler the result is its texture unit. The odd
    // start value remains if the query fails, so a failure cannot pass for an expected 0 or 1.
    int integer(const char* uniform)
    {
        GLint value = -99;
        glGetUniformiv(handle, glGetUniformLocation(handle, uniform), &value);
        return value;
    }
    // Leaves `unit` as the active one, so a test that checks the active unit must do so before
    // calling this.
    static GLuint boundOnUnit(int unit)
    {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return static_cast<GLuint>(bound);
    }
    // Returns 0 when no program is current; -1 would mean that the query itself wrote nothing.
    static GLint currentProgram()
    {
        GLint current = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        return current;
    }

    // Lives as long as the test, so shader files can be added or loaded again at any point in it.
    Kavren::Test::ScopedWorkingDirectory dir;
    // Owned by the registry. Creating "gpuTest" again replaces the entry, after which this must be
    // looked up anew.
    GpuProgram* program = nullptr;
    // GL name of the program the helpers read. It changes with every new link.
    GLuint handle = 0;
};

// Sixteen different values in storage order: counting(10) holds 10 to 25. Because no two are
// equal, a transposed or shifted upload shows up in the comparison.
Matrix4 counting(float start)
{
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m[i] = start + static_cast<float>(i);
    return m;
}

// Storage order is also the order in which glGetUniformfv returns a matrix, so the two lists
// compare directly.
std::vector<float> elements(const Matrix4& m) { return std::vector<float>(m.data(), m.data() + 16); }

} // namespace

TEST_F(GpuProgramTest, ValuesOfEveryTypeReachTheProgramAndNoProgramStaysCurrent)
{
    const auto output = captureOutput([&] {
        // Made current on purpose: the first setParameter must end with no program current, not
        // with this one restored.
        glUseProgram(handle);
        program->setParameter("anInt", -7);
        EXPECT_EQ(currentProgram(), 0);
        program->setParameter("aFloat", 0.25f);
        program->setParameter("aBool", true);
        program->setParameter("aVec2", Vec2f(1.0f, 2.0f));
        program->setParameter("aVec3", Vec3f(3.0f, 4.0f, 5.0f));
        program->setParameter("aVec4", Vec4f(6.0f, 7.0f, 8.0f, 9.0f));
        program->setParameter("aMatrix", counting(10.0f));
        program->setParameter("vectors",
                              std::vector<Vec4f>{Vec4f(1, 2, 3, 4), Vec4f(5, 6, 7, 8), Vec4f(9, 10, 11, 12)});
        program->setParameter("matrices", std::vector<Matrix4>{counting(100.0f), counting(200.0f)});
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(currentProgram(), 0);

    EXPECT_EQ(integer("anInt"), -7);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.25f});
    EXPECT_EQ(integer("aBool"), 1);
    EXPECT_EQ(floats("aVec2", 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(floats("aVec3", 3), (std::vector<float>{3, 4, 5}));
    EXPECT_EQ(floats("aVec4", 4), (std::vector<float>{6, 7, 8, 9}));
    // Column after column, untransposed.
    EXPECT_EQ(floats("aMatrix", 16), elements(counting(10.0f)));
    // The last elements are read, since an upload of the first element alone would leave these at
    // zero. matrices[1] must hold 200 to 215.
    EXPECT_EQ(floats("vectors[2]", 4), (std::vector<float>{9, 10, 11, 12}));
    EXPECT_EQ(floats("matrices[1]", 16), elements(counting(200.0f)));

    // The uniform holds 1 at this point, so reading 0 proves that false was uploaded and is not
    // just the value a fresh link starts with.
    program->setParameter("aBool", false);
    EXPECT_EQ(integer("aBool"), 0);
    // An empty list uploads nothing.
    program->setParameter("vectors", std::vector<Vec4f>{});
    EXPECT_EQ(floats("vectors[0]", 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(GpuProgramTest, SettingANameAgainReplacesItsParameter)
{
    program->setParameter("aFloat", 1.0f);
    program->setParameter("aFloat", 2.0f);
    // The cast succeeds only for the exact value type, so it tells which type is stored under the
    // name.
    auto* parameter = dynamic_cast<Kavren::GLSLGpuProgramParameter<float>*>(program->getParameter("aFloat"));
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->getValue(), 2.0f);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{2.0f});

    // A different type under the same name replaces it as well.
    program->setParameter("aFloat", 3);
    // The uniform itself is a GLSL float, so only the type of the stored parameter is checked
    // here, not what GL holds.
    EXPECT_NE(dynamic_cast<Kavren::GLSLGpuProgramParameter<int>*>(program->getParameter("aFloat")), nullptr);
    // Asked twice because the first lookup must not add an empty entry that the second would then
    // find.
    EXPECT_EQ(program->getParameter("absent"), nullptr);
    EXPECT_EQ(program->getParameter("absent"), nullptr);
}

TEST_F(GpuProgramTest, ANewValueOfTheSameTypeUpdatesTheStoredParameter)
{
    program->setParameter("aVec4", Vec4f(1.0f, 2.0f, 3.0f, 4.0f));
    // Kept to compare addresses: a new value of the same type must go into the existing object, so
    // a pointer obtained earlier still refers to the parameter in use.
    Kavren::BaseGLSLGpuProgramParameter* first = program->getParameter("aVec4");
    program->setParameter("aVec4", Vec4f(5.0f, 6.0f, 7.0f, 8.0f));
    EXPECT_EQ(program->getParameter("aVec4"), first);
    EXPECT_EQ(floats("aVec4", 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(currentProgram(), 0);
}

// The same name string set again and again (as the frame loop does) and a
// string of another name at the same address must each reach their own
// uniform.
TEST_F(GpuProgramTest, NameStringsUsedAgainStillFindTheirOwnParameter)
{
    std::string name = "aFloat";
    // One string object serves the whole test, so its address stays the same while its text
    // changes.
    for (float value : {1.0f, 2.0f, 3.0f})
        program->setParameter(name, value);
    name = "anInt";
    // A lookup that went by the string's address alone would take this for "aFloat" and send the 9
    // there.
    program->setParameter(name, 9);
    name.assign("aFloat");
    program->setParameter(name, 4.0f);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{4.0f});
    EXPECT_EQ(integer("anInt"), 9);
    auto* stored = dynamic_cast<Kavren::GLSLGpuProgramParameter<int>*>(program->getParameter("anInt"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getValue(), 9);
}

// Locations are remembered per link: after the shaders are loaded again,
// or the parameters move to another program, values go where the new link
// put their uniform and nowhere else.
TEST_F(GpuProgramTest, ValuesFollowTheirUniformIntoANewLink)
{
    // The six-element array is meant to shift aVec3 and aFloat away from their locations in
    // all.frag. Using first[5] keeps the whole array active, so a value sent to an old location
    // can land in it and be noticed.
    dir.write("shaders/moved.frag", "#version 150\n"
                                    "uniform vec4 first[6];\n"
                                    "uniform vec3 aVec3;\n"
                                    "uniform float aFloat;\n"
                                    "out vec4 c;\n"
                                    "void main() { c = first[0] + first[5] + aVec3.xyzx + vec4(aFloat); }\n");
    program->setParameter("aVec3", Vec3f(1.0f, 2.0f, 3.0f));
    program->setParameter("aFloat", 0.5f);

    Kavren::GLSLGpuProgram* glsl = program->getGLSLGpuProgram();
    captureOutput([&] { glsl->loadShaders("", "shaders/moved.frag", ""); });
    // The same GLSLGpuProgram now holds a newly linked program, so the old GL name no longer
    // serves for reading.
    handle = glsl->shader()->program();
    program->setParameter("aVec3", Vec3f(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(floats("aVec3", 3), (std::vector<float>{4, 5, 6}));
    // Uniforms are zero after a link, so any other value here would be a stray upload.
    EXPECT_EQ(floats("first", 4), (std::vector<float>{0, 0, 0, 0}));

    auto* other = new Kavren::GLSLGpuProgram("other");
    captureOutput([&] { other->loadShaders("", "shaders/all.frag", ""); });
    // Attaching uploads the stored values without another setParameter: aFloat was last set to 0.5
    // before the first reload and still has to arrive in this program.
    program->setGLSLGpuProgram(other);
    handle = other->shader()->program();
    EXPECT_EQ(floats("aVec3", 3), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.5f});
    program->setParameter("aFloat", 0.75f);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.75f});
    EXPECT_EQ(currentProgram(), 0);
}

// A program that did not link is never made current nor asked for its
// uniforms: a broken pass would report an error on every frame. The value
// waits in the GpuProgram for the next program that links.
TEST_F(GpuProgramTest, ProgramThatDidNotLinkTakesNoUploadAndReportsNothing)
{
    // The call to an undeclared function fails to compile, so the program cannot link.
    dir.write("shaders/broken.frag", "#version 150\nuniform float aFloat;\nvoid main() { undefined(); }\n");
    auto* broken = new Kavren::GLSLGpuProgram("broken");
    captureOutput([&] { broken->loadShaders("", "shaders/broken.frag", ""); });
    GpuProgram holder;
    holder.setGLSLGpuProgram(broken);
    const auto output = captureOutput([&] {
        // Repeated as a frame loop would do it; a message per upload would show up fifty times in
        // the captured output.
        for (int frame = 0; frame < 50; ++frame)
            holder.setParameter("aFloat", 1.0f);
        holder.bind();
        holder.unbind();
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(currentProgram(), 0);
    // The value must be stored even though no upload was possible.
    auto* parameter = dynamic_cast<Kavren::GLSLGpuProgramParameter<float>*>(holder.getParameter("aFloat"));
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->getValue(), 1.0f);
}

TEST_F(GpuProgramTest, UnusedNamesAreKeptAndNeverReported)
{
    // No uniform has this name. GL ignores uploads to location -1, and the value is stored all the
    // same.
    const auto output = captureOutput([&] { program->setParameter("misspelt", 4.0f); });
    EXPECT_EQ(output.out, "");
    auto* parameter = dynamic_cast<Kavren::GLSLGpuProgramParameter<float>*>(program->getParameter("misspelt"));
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->getValue(), 4.0f);
}

TEST_F(GpuProgramTest, ParameterWithoutProgramSaysItDoesNotBind)
{
    Kavren::GLSLGpuProgramParameter<float> parameter("loose");
    const auto output = captureOutput([&] { parameter.upload(); });
    // The whole line is compared. The end-to-end tests search the workbench's logs for "does not
    // bind", so a change of wording here has to be made there too.
    EXPECT_EQ(output.out, "GLSLGpuProgramParameter <loose> does not bind\n");
}

TEST_F(GpuProgramTest, AttachingAProgramUploadsTheRememberedValues)
{
    GpuProgram detached;
    const auto output = captureOutput([&] {
        // No program is attached yet, and in contrast to a lone parameter's upload() this must
        // print nothing.
        detached.setParameter("aFloat", 5.5f);
        detached.setParameter("aVec2", Vec2f(-1.0f, -2.0f));
    });
    EXPECT_EQ(output.out, "");
    auto* glsl = new Kavren::GLSLGpuProgram("detached");
    captureOutput([&] { glsl->loadShaders("", "shaders/all.frag", ""); });
    detached.setGLSLGpuProgram(glsl);
    // This program is not the fixture's, so the uniforms are read directly instead of through the
    // helpers.
    const GLuint other = glsl->shader()->program();
    float value = 0.0f;
    glGetUniformfv(other, glGetUniformLocation(other, "aFloat"), &value);
    EXPECT_EQ(value, 5.5f);
    float pair[2] = {};
    glGetUniformfv(other, glGetUniformLocation(other, "aVec2"), pair);
    EXPECT_EQ(pair[1], -2.0f);
    EXPECT_EQ(currentProgram(), 0);
}

TEST_F(GpuProgramTest, InputTexturesTakeUnitsInBindingNameOrder)
{
    auto& textures = Kavren::TextureRegistry::instance();
    Kavren::Texture* normal = textures.createTexture2D("gpuTest.normal", 2, 2, GL_RGBA32F_ARB, nullptr, false);
    Kavren::Texture* depth = textures.createTexture2D("gpuTest.depth", 2, 2, GL_RGBA32F_ARB, nullptr, false);
    // Bound in the reverse of name order: "depthMap" sorts before "normalMap", so depth must get
    // unit 0 and normal unit 1 although normal was set first.
    program->setInputTexture("normalMap", "gpuTest.normal");
    program->setInputTexture("depthMap", "gpuTest.depth");

    program->bind();
    EXPECT_EQ(currentProgram(), static_cast<GLint>(handle));
    GLint active = 0;
    // Read before boundOnUnit, which changes the active unit.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(integer("depthMap"), 0);
    EXPECT_EQ(integer("normalMap"), 1);
    EXPECT_EQ(boundOnUnit(0), depth->id());
    EXPECT_EQ(boundOnUnit(1), normal->id());

    program->unbind();
    EXPECT_EQ(currentProgram(), 0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Unit 1 was also the active one before unbind(), since the last boundOnUnit call selected it.
    EXPECT_EQ(active, GL_TEXTURE1);
    EXPECT_EQ(boundOnUnit(0), 0u);
    EXPECT_EQ(boundOnUnit(1), 0u);

    // Rewiring a binding keeps its rank.
    program->setInputTexture("depthMap", "gpuTest.normal");
    program->bind();
    // depthMap keeps unit 0 and now shows the normal texture, which normalMap still has on unit 1.
    // Two bindings may share one texture, so the count stays at 2.
    EXPECT_EQ(boundOnUnit(0), normal->id());
    program->unbind();
    EXPECT_EQ(program->getInputTextures().size(), 2u);
}

TEST_F(GpuProgramTest, MissingTextureStillTakesItsUnit)
{
    Kavren::Texture* second =
        Kavren::TextureRegistry::instance().createTexture2D("gpuTest.b", 2, 2, GL_RGBA32F_ARB, nullptr, false);
    program->setInputTexture("b", "gpuTest.b");
    // "a" sorts first and so takes unit 0, though its texture is not registered. Skipping it would
    // move b to unit 0, while integer("b") must be 1.
    program->setInputTexture("a", "gpuTest.notRegistered");
    const auto output = captureOutput([&] { program->bind(); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(integer("b"), 1);
    EXPECT_EQ(boundOnUnit(0), 0u);
    EXPECT_EQ(boundOnUnit(1), second->id());
    program->unbind();
}

TEST_F(GpuProgramTest, OutputsKeepTheirOrderAndRepeats)
{
    program->addOutput("colour");
    program->addOutput("depth");
    // The repeat must stay as a third entry; neither merging nor sorting is allowed.
    program->addOutput("colour");
    EXPECT_EQ(program->getOutputs(), (std::vector<std::string>{"colour", "depth", "colour"}));
}

TEST_F(GpuProgramTest, RegistryReplacesProgramsAndIteratesByName)
{
    auto& registry = GpuProgramRegistry::instance();
    // Kept because creating the name again deletes this program; from here on the test goes
    // through the registry instead of `program`.
    const GLuint first = handle;
    Kavren::GLSLGpuProgram* second = nullptr;
    captureOutput([&] { second = registry.create("gpuTest", "", "shaders/all.frag", ""); });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(registry.find("gpuTest")->getGLSLGpuProgram(), second);
    // GL may hand out a deleted name again, so a replacement built only after the old program was
    // deleted could get the same number.
    EXPECT_NE(second->shader()->program(), first);
    // GL keeps a deleted program alive while it is current, so this also needs the old one not to
    // be in use.
    EXPECT_FALSE(glIsProgram(first));
    EXPECT_EQ(second->fragmentFile(), "shaders/all.frag");
    EXPECT_EQ(second->vertexFile(), "");

    captureOutput([&] {
        registry.create("Zeta", "", "shaders/all.frag", "");
        registry.create("alpha", "", "shaders/all.frag", "");
    });
    std::vector<std::string> names;
    for (const auto& entry : registry)
        names.push_back(entry.first);
    // The order is byte-wise, so the capital Z comes before both lower-case names.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "gpuTest"}));
    EXPECT_EQ(registry.find("absent"), nullptr);
    EXPECT_EQ(registry.find(""), nullptr);

    // Read before destroyAll(), after which the entry can no longer be found.
    const GLuint zeta = registry.find("Zeta")->getGLSLGpuProgram()->shader()->program();
    registry.destroyAll();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(glIsProgram(zeta));
}

// EXPECT_EXIT runs its block in a child process. std::exit there runs the destructors of static
// objects while a program and a texture are still registered, and the child must end with status 0
// rather than crash.
TEST(RegistryExitTest, ProgramsAndTexturesStillRegisteredAtExitAreReleasedCleanly)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // Written by the parent, so the file is in place before the child process starts.
    dir.write("shaders/all.frag", allUniforms);
    EXPECT_EXIT(
        {
            GpuProgramRegistry::instance().create("exitTest", "", "shaders/all.frag", "");
            Kavren::TextureRegistry::instance().createTexture2D("exitTest", 4, 4, GL_RGBA16F_ARB, nullptr, true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// An upload the program already holds is skipped: written behind the
// parameter's back, the program keeps the other value until a new one comes.
TEST_F(GpuProgramTest, UploadsOfAValueTheProgramHoldsAreSkipped)
{
    program->setParameter("aFloat", 0.5f);
    // Writes straight into the GL program without making it current, so the GpuProgram cannot know
    // that its uniform now holds 9.
    glProgramUniform1f(handle, glGetUniformLocation(handle, "aFloat"), 9.0f);
    program->setParameter("aFloat", 0.5f);
    // The 9 survives because 0.5 equals the last value uploaded, so the second setParameter sent
    // nothing.
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{9.0f});
    program->setParameter("aFloat", 0.25f);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.25f});
    EXPECT_EQ(currentProgram(), 0);
}

// Each step sets values and says what the program must hold afterwards.
TEST_F(GpuProgramTest, SkippedUploadsNeverLeaveAStaleValue)
{
    const Matrix4 first = counting(1.0f);
    const Matrix4 second = counting(100.0f);
    // One program, two users with their own values (two passes, two
    // sub-meshes' world matrices), frame after frame.
    for (int frame = 0; frame < 3; ++frame) {
        program->setParameter("aMatrix", first);
        EXPECT_EQ(floats("aMatrix", 16), elements(first)) << frame;
        // Skipping must compare with what this uniform last received. In the next frame `first`
        // differs from `second` again and has to be uploaded.
        program->setParameter("aMatrix", second);
        EXPECT_EQ(floats("aMatrix", 16), elements(second)) << frame;
    }
    // Changed, then changed back.
    for (float value : {0.5f, 0.75f, 0.5f}) {
        // The last 0.5 was uploaded before, but 0.75 came in between, so it must be sent again.
        program->setParameter("aFloat", value);
        EXPECT_EQ(floats("aFloat", 1), std::vector<float>{value});
    }
    // The same bits through another call are another value.
    program->setParameter("anInt", 1);
    program->setParameter("aBool", true);
    EXPECT_EQ(integer("aBool"), 1);

    // A sampler's unit written by binding textures is not what was uploaded.
    program->setParameter("normalMap", 5);
    EXPECT_EQ(integer("normalMap"), 5);
    captureOutput([&] {
        Kavren::TextureRegistry::instance().createTexture2D("normals", 1, 1, GL_RGBA, nullptr, false);
        program->setInputTexture("normalMap", "normals");
        // normalMap is the only input texture, so binding writes unit 0 into the sampler over the
        // 5.
        program->bind();
        program->unbind();
    });
    EXPECT_EQ(integer("normalMap"), 0);
    // The same 5 as the last setParameter, yet it must be uploaded, because bind() has changed the
    // uniform since.
    program->setParameter("normalMap", 5);
    EXPECT_EQ(integer("normalMap"), 5);

    // An array written whole after one of its elements: the element's own
    // value is uploaded again.
    const Vec4f single(7.0f, 7.0f, 7.0f, 7.0f);
    // "vectors[1]" is a parameter of its own, but its uniform is part of "vectors". The whole
    // array then writes 2s into that element, so setting the 7s again must not be skipped as
    // unchanged.
    program->setParameter("vectors[1]", single);
    program->setParameter("vectors", std::vector<Vec4f>{Vec4f(1, 1, 1, 1), Vec4f(2, 2, 2, 2), Vec4f(3, 3, 3, 3)});
    program->setParameter("vectors[1]", single);
    EXPECT_EQ(floats("vectors[1]", 4), (std::vector<float>{7, 7, 7, 7}));
    // Still 3s: uploading one element leaves its neighbours alone.
    EXPECT_EQ(floats("vectors[2]", 4), (std::vector<float>{3, 3, 3, 3}));

    // The shaders loaded again: a new link holds none of the old values.
    Kavren::GLSLGpuProgram* glsl = program->getGLSLGpuProgram();
    captureOutput([&] { glsl->loadShaders("", "shaders/all.frag", ""); });
    handle = glsl->shader()->program();
    // Both values equal the last ones set before the reload, so skipping them would leave the new
    // link's zeros in place.
    program->setParameter("aFloat", 0.5f);
    program->setParameter("aMatrix", second);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.5f});
    EXPECT_EQ(floats("aMatrix", 16), elements(second));

    // A reload: the registry makes the program again under its name and the
    // loader sets the kept values again.
    captureOutput([&] { GpuProgramRegistry::instance().create("gpuTest", "", "shaders/all.frag", ""); });
    // The registry has replaced its entry, so both the GpuProgram and its GL name are fetched
    // again.
    program = GpuProgramRegistry::instance().find("gpuTest");
    handle = program->getGLSLGpuProgram()->shader()->program();
    program->setParameter("aFloat", 0.5f);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{0.5f});
    EXPECT_EQ(currentProgram(), 0);
}

// The frame loop's batch: a program current before it is current no more,
// and the uploads inside land.
TEST_F(GpuProgramTest, UploadBatchLeavesNoProgramCurrent)
{
    glUseProgram(handle);
    {
        // The batch lasts until the end of this block, and the uniforms are read only after it has
        // been destroyed.
        const Kavren::UniformUploadBatch batch;
        EXPECT_EQ(currentProgram(), 0);
        program->setParameter("aFloat", 1.5f);
        program->setParameter("aVec3", Vec3f(1.0f, 2.0f, 3.0f));
        // Repeats the value set two calls earlier; whether it is sent or skipped, 1.5 must be what
        // remains.
        program->setParameter("aFloat", 1.5f);
    }
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(floats("aFloat", 1), std::vector<float>{1.5f});
    EXPECT_EQ(floats("aVec3", 3), (std::vector<float>{1, 2, 3}));
}

} // namespace
