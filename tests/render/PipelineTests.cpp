#include <GL/glew.h>

#include "render/Pipeline.h"

#include "render/PassTimer.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/Pass.h"
#include "render/RenderTestSupport.h"
#include "scene/Scene.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Kavren;

namespace {

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 1)
{
    // The channel that differs most decides, so one channel beyond the tolerance is enough to
    // fail. The default of 1 leaves room for rounding to 8 bits: 0.25 * 255 is 63.75, which may be
    // read back as 63 or 64.
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                         << expected.name(QColor::HexArgb).toStdString();
}

// Helpers for tests that draw. Textures and programs are tied together by name alone, so a test
// must spell a name the same way in target or filled, in program and in the passes it adds.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context must be current before the rest of the set-up, because the viewer and the
        // registered textures and programs work with GL objects.
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        // Written before any call to program(), which names this file as the vertex shader of
        // whatever it creates.
        workDir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
    }
    void TearDown() override
    {
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    // Writes the fragment source to a file named after the program, registers the program from it,
    // then looks it up by name to declare the textures it renders into. Without outputs nothing is
    // declared, as for the "output" program, which draws to the viewer's framebuffer.
    GpuProgram* program(const std::string& name, const std::string& fragment,
                        const std::vector<std::string>& outputs = {})
    {
        workDir.write("shaders/" + name + ".frag", fragment);
        GpuProgramRegistry::instance().create(name, "shaders/quad.vert", "shaders/" + name + ".frag", "");
        GpuProgram* p = GpuProgramRegistry::instance().find(name);
        for (const std::string& output : outputs)
            p->addOutput(output);
        return p;
    }
    // The final pass's program, showing whatever its "output" binding names.
    GpuProgram* outputProgram() { return program("output", Kavren::Test::showFragmentShader()); }

    // A render target with no initial texels, so a test may rely only on what a pass puts into it.
    static Texture2D* target(const std::string& name)
    {
        return TextureRegistry::instance().createTexture2D(name, 800, 600, GL_RGBA16F_ARB, nullptr, false);
    }
    static Texture2D* filled(const std::string& name, float r, float g, float b)
    {
        // Sixteen texels for the 4 x 4 texture below: the two must change together, or the upload
        // would read past the end of the vector.
        const std::vector<Vec4f> texels(16, Vec4f(r, g, b, 1.0f));
        return TextureRegistry::instance().createTexture2D(name, 4, 4, GL_RGBA16F_ARB, texels.front().data(), false);
    }
    // Reads only the centre pixel, which is enough where the whole view is expected to have one
    // colour.
    QColor shown() const
    {
        return viewer->pixel(Kavren::Test::ViewerStandIn::width / 2, Kavren::Test::ViewerStandIn::height / 2);
    }

    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
};

TEST_F(PipelineTest, TwoPassPipelineShowsWhatItsQuadPassRendered)
{
    target("colour");
    program("fill", Kavren::Test::constantFragmentShader(0.25f, 0.5f, 0.75f, 1.0f), {"colour"});
    outputProgram();
    Pipeline pipeline("twoPass");
    pipeline.addPass(createPass<GpuProgramQuadPass>("fill"));
    // The choice is stored as an input binding of the registered "output" program, so
    // outputProgram() has to come before this call; without that program setOutput does nothing.
    pipeline.setOutput("colour");

    pipeline.apply();

    // The colour times 255 is 63.75, 127.5 and 191.25, hence 64, 128 and 191. The centre and two
    // opposite corners are read, so a quad that left part of the view uncovered would be noticed.
    EXPECT_TRUE(near(shown(), QColor(64, 128, 191, 255)));
    EXPECT_TRUE(near(viewer->pixel(0, 0), QColor(64, 128, 191, 255)));
    EXPECT_TRUE(near(viewer->pixel(63, 47), QColor(64, 128, 191, 255)));
    // The frame's framebuffer, viewport and program are as the viewer left them.
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The fill pass renders into an 800 x 600 target, so a viewport left at that size would show
    // here.
    EXPECT_EQ(viewport[2], Kavren::Test::ViewerStandIn::width);
    EXPECT_EQ(viewport[3], Kavren::Test::ViewerStandIn::height);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // GL keeps an error flag until it is read, so this one check at the end covers the calls made
    // before it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, PipelineWithNoPassesStillDrawsTheFinalPass)
{
    filled("preset", 1.0f, 0.0f, 1.0f);
    outputProgram();
    Pipeline pipeline("empty");
    pipeline.setOutput("preset");
    EXPECT_TRUE(pipeline.effects().empty());

    pipeline.apply();

    EXPECT_TRUE(near(shown(), QColor(255, 0, 255, 255)));
    // The final pass leaves the clear colour (0, 0, 0, 0), as quad passes do.
    GLfloat clear[4] = {1, 1, 1, 1};
    // The array starts as ones, so a query that wrote nothing would fail the check instead of
    // passing it.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0] + clear[1] + clear[2] + clear[3], 0.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, RewiringTheOutputChangesWhatIsShown)
{
    filled("red", 1.0f, 0.0f, 0.0f);
    filled("green", 0.0f, 1.0f, 0.0f);
    GpuProgram* output = outputProgram();
    Pipeline pipeline("rewired");

    pipeline.setOutput("red");
    pipeline.apply();
    EXPECT_TRUE(near(shown(), QColor(255, 0, 0, 255)));
    // Shows where the choice is kept: in the program's input bindings, under the name "output".
    EXPECT_EQ(output->getInputTextures().at("output"), "red");

    viewer->beginFrame();
    pipeline.setOutput("green");
    pipeline.apply();
    EXPECT_TRUE(near(shown(), QColor(0, 255, 0, 255)));

    // One "output" program serves every pipeline: another pipeline's choice
    // is what all of them show.
    Pipeline other("other");
    other.setOutput("red");
    viewer->beginFrame();
    pipeline.apply();
    EXPECT_TRUE(near(shown(), QColor(255, 0, 0, 255)));
}

TEST_F(PipelineTest, SetOutputWithoutAnOutputProgramDoesNothing)
{
    Pipeline pipeline("noOutputProgram");
    pipeline.setOutput("anything");
    // Confirms that setOutput did not register a program of that name itself.
    EXPECT_EQ(GpuProgramRegistry::instance().find("output"), nullptr);
    // The final pass then draws a quad with no program: the frame goes on.
    pipeline.apply();
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, PassesReadTexturesEarlierPassesRendered)
{
    target("first");
    target("second");
    program("fill", Kavren::Test::constantFragmentShader(0.0f, 0.8f, 0.4f, 1.0f), {"first"});
    GpuProgram* copy = program("copy", Kavren::Test::copyFragmentShader(), {"second"});
    // The copy program reads through its "source" input what the fill pass has just rendered, so
    // the fill pass must be added first.
    copy->setInputTexture("source", "first");
    copy->setParameter("gain", 0.5f);
    outputProgram();
    Pipeline pipeline("chain");
    pipeline.addPass(createPass<GpuProgramQuadPass>("fill"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("copy"));
    pipeline.setOutput("second");

    pipeline.apply();

    // The fill writes (0, 0.8, 0.4, 1) and the gain of 0.5 halves all four channels to (0, 0.4,
    // 0.2, 0.5), which is 0, 102, 51 and 127.5 in 8 bits. The halved alpha shows that the copy
    // pass ran and that the fill's texture was not shown directly.
    EXPECT_TRUE(near(shown(), QColor(0, 102, 51, 128)));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, PassesWithUnknownProgramsOrOutputsRenderNothingAndTheFrameGoesOn)
{
    target("colour");
    filled("untouched", 0.0f, 0.0f, 1.0f);
    program("fill", Kavren::Test::constantFragmentShader(1.0f, 1.0f, 0.0f, 1.0f), {"colour"});
    program("stray", Kavren::Test::constantFragmentShader(1.0f, 0.0f, 0.0f, 1.0f), {"noSuchTexture"});
    outputProgram();
    Pipeline pipeline("faulty");
    // Two passes name programs that are not registered, one of each pass type, and the third has a
    // program whose output texture does not exist. They stand before the fill pass, so if one of
    // them ended the frame, yellow would never be drawn.
    pipeline.addPass(createPass<GpuProgramQuadPass>("ghost"));
    pipeline.addPass(createPass<GpuProgramVertexPass>("ghostScene"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("stray"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("fill"));
    pipeline.setOutput("colour");

    pipeline.apply();
    EXPECT_TRUE(near(shown(), QColor(255, 255, 0, 255)));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The passes that could not render touched no texture.
    viewer->beginFrame();
    pipeline.setOutput("untouched");
    pipeline.apply();
    EXPECT_TRUE(near(shown(), QColor(0, 0, 255, 255)));
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, SceneDrawingPassWithoutASceneLeavesItsOutputsUntouched)
{
    // The registry must have no current scene here, otherwise the pass would draw and the test
    // would prove nothing.
    ASSERT_EQ(SceneRegistry::instance().current(), nullptr);
    // Cyan differs both from the red the shader would paint and from a cleared target, so seeing
    // it again proves that the pass neither drew nor cleared.
    filled("gbuffer", 0.0f, 1.0f, 1.0f);
    program("geometry", Kavren::Test::constantFragmentShader(1.0f, 0.0f, 0.0f, 1.0f), {"gbuffer"});
    outputProgram();
    Pipeline pipeline("scene");
    pipeline.addPass(createPass<GpuProgramVertexPass>("geometry"));
    pipeline.setOutput("gbuffer");

    pipeline.apply();

    EXPECT_TRUE(near(shown(), QColor(0, 255, 255, 255)));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, SceneDrawingPassDrawsTheCurrentSceneIntoItsOutputs)
{
    // An empty scene still clears the targets it is drawn into.
    static const std::vector<Vec4f> red(800 * 600, Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    // Starts out red so that the transparent black expected below can come only from the pass
    // clearing the target.
    TextureRegistry::instance().createTexture2D("gbuffer", 800, 600, GL_RGBA16F_ARB, red.front().data(), false);
    program("geometry", Kavren::Test::constantFragmentShader(1.0f, 0.0f, 0.0f, 1.0f), {"gbuffer"});
    outputProgram();
    Scene* scene = SceneRegistry::instance().create("emptyScene");
    // A scene-drawing pass takes the scene that is current when apply runs; creating one is not
    // enough.
    SceneRegistry::instance().setCurrent(scene);
    Pipeline pipeline("scene");
    pipeline.addPass(createPass<GpuProgramVertexPass>("geometry"));
    pipeline.setOutput("gbuffer");

    pipeline.apply();
    SceneRegistry::instance().setCurrent(nullptr);

    EXPECT_TRUE(near(shown(), QColor(0, 0, 0, 0)));
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PipelineTest, EveryEffectAndTheFinalPassAreTimedInOrder)
{
    target("colour");
    program("fill", Kavren::Test::constantFragmentShader(1.0f, 1.0f, 1.0f, 1.0f), {"colour"});
    outputProgram();
    Pipeline pipeline("timed");
    pipeline.addPass(createPass<GpuProgramQuadPass>("fill"));
    // No program is registered as "ghost": its pass draws nothing but still takes a number in the
    // timer.
    pipeline.addPass(createPass<GpuProgramQuadPass>("ghost"));

    // Each added pass sits in an effect of its own that carries the pass's name.
    ASSERT_EQ(pipeline.effects().size(), 2u);
    EXPECT_EQ(pipeline.effects()[0]->getName(), "fill");
    ASSERT_EQ(pipeline.effects()[0]->getPasses().size(), 1u);
    EXPECT_EQ(pipeline.effects()[0]->getPasses()[0]->getName(), "fill");
    EXPECT_EQ(pipeline.finalPass()->getName(), "output");
    EXPECT_EQ(pipeline.name(), "timed");

    const PassTimer& timer = PassTimer::instance();
    // The timer is shared and keeps counting across tests, so the expected numbers are relative to
    // this one.
    const int before = timer.getStartCount();
    pipeline.apply();
    // Two effects and the final pass make three starts, numbered before, before + 1 and before +
    // 2. The final pass is called "output" but timed under "final output".
    EXPECT_EQ(timer.getStartCount(), before + 3);
    EXPECT_EQ(timer.getStartOrders().at("fill"), before);
    EXPECT_EQ(timer.getStartOrders().at("ghost"), before + 1);
    EXPECT_EQ(timer.getStartOrders().at("final output"), before + 2);
    EXPECT_GE(timer.getDurations().at("fill"), 0.0);
    EXPECT_GE(timer.getEndStamps().at("final output"), timer.getStartStamps().at("final output"));
}

TEST_F(PipelineTest, ScreenQuadCoversTheViewportWithTextureCoordinatesAcrossIt)
{
    // A shader that shows its texture coordinates.
    GpuProgram* p = program("coordinates", "void main() { gl_FragColor = vec4(gl_TexCoord[0].st, 0.0, 1.0); }\n");
    // With this projection and the shift by 5, a quad drawn through the caller's matrices would
    // land outside the view, which spans only 0 to 2. The quad has to cover the viewport whatever
    // the matrices hold.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 2, 0, 2, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(5.0f, 0.0f, 0.0f);
    p->bind();
    drawScreenQuad();
    p->unbind();

    // Coordinates are sampled at pixel centres: 0.5 / 64 and 0.5 / 48 times 255 give about 2 and
    // 3, and 63.5 / 64 and 47.5 / 48 give about 253 and 252. Distinct values per axis also reveal
    // swapped or flipped coordinates.
    EXPECT_TRUE(near(viewer->pixel(0, 0), QColor(2, 3, 0, 255), 2));
    EXPECT_TRUE(near(viewer->pixel(63, 47), QColor(253, 252, 0, 255), 2));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLfloat modelView[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    // Element 12 is the x translation of a column-major matrix, so 5 means the caller's model-view
    // matrix survived the draw.
    EXPECT_EQ(modelView[12], 5.0f);
    // The matrices belong to the context and would carry over to later drawing in it, so both go
    // back to identity.
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

TEST(PipelineRegistryTest, CreateReplaceAndClear)
{
    Kavren::Test::makeContextCurrent();
    PipelineRegistry& registry = PipelineRegistry::instance();
    // Other code in the process may have left entries in the shared registry, and the sizes below
    // count from zero.
    registry.clear();
    EXPECT_EQ(registry.create(""), nullptr);
    EXPECT_EQ(registry.size(), 0u);

    Pipeline* first = registry.create("same");
    Pipeline* second = registry.create("same");
    EXPECT_NE(first, second);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.find("same"), second);
    // The replaced pipeline stays usable through a pointer kept earlier.
    first->addPass(createPass<GpuProgramQuadPass>("kept"));
    EXPECT_EQ(first->name(), "same");
    EXPECT_EQ(first->effects().size(), 1u);

    // Clearing destroys the registered pipelines; a current one among them
    // must not be left dangling.
    registry.setCurrent(second);
    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(registry.current(), nullptr);

    // A replaced pipeline is not registered, so clearing leaves it (and the
    // current pointer to it) alone.
    registry.setCurrent(first);
    // Gives clear a registered pipeline to destroy that is not the current one.
    registry.create("other");
    registry.clear();
    EXPECT_EQ(registry.current(), first);
    EXPECT_EQ(first->effects().size(), 1u);
    // As clear leaves an unregistered current pipeline in place, it has to be unset by hand or
    // later tests would start with it.
    registry.setCurrent(nullptr);

    // The inserting lookup enters an absent name with no pipeline.
    EXPECT_EQ(registry["absent"], nullptr);
    EXPECT_EQ(registry.size(), 1u);
    // Removes the entry without a pipeline, which a loop over the registry would otherwise meet as
    // a null pointer.
    registry.clear();
}

TEST(PipelineRegistryTest, IteratesInByteWiseNameOrder)
{
    PipelineRegistry& registry = PipelineRegistry::instance();
    registry.clear();
    registry.create("beta");
    registry.create("Zulu");
    registry.create("alpha");
    std::vector<std::string> names;
    for (const auto& entry : registry)
        names.push_back(entry.first);
    // Upper-case letters have smaller byte values than lower-case ones ('Z' is 90, 'a' is 97), so
    // "Zulu" comes first although a dictionary would put it last.
    EXPECT_EQ(names, (std::vector<std::string>{"Zulu", "alpha", "beta"}));
    registry.clear();
}

} // namespace

// What a metric may read: the textures the pipeline's passes drew into in its
// last frame, not those of an earlier pipeline nor of a pass that could not
// draw (no program, a program that did not link, no scene).
TEST_F(PipelineTest, WrittenTexturesAreThoseItsPassesDrewInTheLastFrame)
{
    target("colour");
    target("other");
    target("broken");
    target("gbuffer");
    program("fill", Kavren::Test::constantFragmentShader(1.0f, 1.0f, 0.0f, 1.0f), {"colour"});
    program("paint", Kavren::Test::constantFragmentShader(1.0f, 0.0f, 0.0f, 1.0f), {"other"});
    // The undeclared name keeps the shader from compiling, yet the program is registered and its
    // output can be declared, so the pass fails only when it comes to draw.
    program("faulty", "void main() { gl_FragColor = undeclared; }\n", {"broken"});
    program("geometry", Kavren::Test::constantFragmentShader(1.0f, 0.0f, 0.0f, 1.0f), {"gbuffer"});
    outputProgram();
    Pipeline first("first");
    first.addPass(createPass<GpuProgramQuadPass>("paint"));
    first.setOutput("other");
    first.apply();
    EXPECT_EQ(first.getWrittenTextures(), (std::vector<std::string>{"other"}));

    Pipeline pipeline("second");
    pipeline.addPass(createPass<GpuProgramQuadPass>("ghost"));
    pipeline.addPass(createPass<GpuProgramVertexPass>("geometry"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("faulty"));
    pipeline.addPass(createPass<GpuProgramQuadPass>("fill"));
    pipeline.setOutput("colour");
    pipeline.apply();
    // Four passes were added, but the first has no program, the second no scene and the third no
    // linked program, so only the fill pass counts.
    EXPECT_EQ(pipeline.getWrittenTextures(), (std::vector<std::string>{"colour"}));
    EXPECT_TRUE(pipeline.wrote("colour"));
    EXPECT_FALSE(pipeline.wrote("other"));
    EXPECT_FALSE(pipeline.wrote("broken"));
    EXPECT_FALSE(pipeline.wrote("gbuffer"));

    Scene* scene = SceneRegistry::instance().create("emptyScene");
    SceneRegistry::instance().setCurrent(scene);
    pipeline.apply();
    SceneRegistry::instance().setCurrent(nullptr);
    // With a scene current the geometry pass counts too, and the names follow the order of the
    // passes. The list is made anew for each frame: "colour" appears once although two frames
    // wrote it.
    EXPECT_EQ(pipeline.getWrittenTextures(), (std::vector<std::string>{"gbuffer", "colour"}));

    // What a metric refuses: another pipeline's output, or one whose pass
    // failed; a texture no program writes (a picture, the reference) is read.
    EXPECT_EQ(unwrittenTexture(&pipeline, "colour"), "");
    EXPECT_EQ(unwrittenTexture(&pipeline, "other"), "no pass of pipeline \"second\" wrote other in the measured frame");
    EXPECT_NE(unwrittenTexture(&pipeline, "broken"), "");
    // Without a pipeline, a texture that some program writes is refused, since no frame can vouch
    // for it.
    EXPECT_NE(unwrittenTexture(nullptr, "colour"), "");
    filled("picture", 1.0f, 0.0f, 0.0f);
    // No program declares "picture" as an output, so it is accepted although no pass wrote it.
    EXPECT_EQ(unwrittenTexture(&pipeline, "picture"), "");
}

// The reference's radius follows the technique's uniform when it names one;
// a name that is no float uniform keeps the element's radius and says so.
TEST_F(PipelineTest, TheReferenceRadiusFollowsTheNamedUniform)
{
    GpuProgram* technique = program("technique", Kavren::Test::constantFragmentShader(1.0f, 1.0f, 1.0f, 1.0f));
    technique->setParameter("radius", 0.3f);
    // Set as an integer, to serve below as a uniform of the wrong type.
    technique->setParameter("count", 4);
    ReferenceSource source;
    source.radius = 0.12f;
    std::string note;
    // As long as follows is not set, the source's own radius is used and there is nothing to note.
    EXPECT_EQ(referenceRadius(source, note), 0.12f);
    EXPECT_TRUE(note.empty());
    // The program's name stands before the dot and the uniform's after it.
    source.follows = "technique.radius";
    EXPECT_EQ(referenceRadius(source, note), 0.3f);
    EXPECT_TRUE(note.empty());
    technique->setParameter("radius", 0.24f);
    // The uniform is read at each call, so a changed value takes effect at once.
    EXPECT_EQ(referenceRadius(source, note), 0.24f);
    // An integer uniform, an unknown uniform, an unknown program and a name without a dot: each
    // falls back to 0.12 and is quoted in the note.
    for (const char* name : {"technique.count", "technique.nothing", "nothing.radius", "radius"}) {
        source.follows = name;
        EXPECT_EQ(referenceRadius(source, note), 0.12f) << name;
        EXPECT_NE(note.find(name), std::string::npos) << note;
    }

    Pipeline pipeline("compared");
    pipeline.addPass(createPass<GpuProgramQuadPass>("technique"));
    // The radius of the pass's program is compared with the one given: 0.24 matches and yields no
    // note, while 0.12 yields one that states both values.
    EXPECT_TRUE(radiusMismatches(pipeline, 0.24f).empty());
    const std::vector<std::string> notes = radiusMismatches(pipeline, 0.12f);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "technique.radius = 0.24, the reference's radius 0.12");
}
