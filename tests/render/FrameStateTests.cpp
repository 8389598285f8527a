#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/DescriptionFile.h"
#include "render/FrameRenderer.h"
#include "render/FrameState.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Kavren;

namespace {

// The camera at (x, 0, distance) looking down -z.
Matrix4 cameraAt(float x, float distance)
{
    Matrix4 view = Matrix4::identity();
    view[12] = -x;
    view[14] = -distance;
    return view;
}

void loadCamera(const Matrix4& view)
{
    const Matrix4 projection = Kavren::Test::viewerProjection();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view.data());
}

class FrameStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        workDir.write("shaders/quad.vert", "#version 430 compatibility\n"
                                           "void main() { gl_Position = gl_Vertex; }\n");
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
    }
    void TearDown() override
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    static Kavren::Test::CapturedOutput load(const std::string& path)
    {
        return Kavren::Test::loadDescriptionFile(path);
    }

    static Vec4f texel(const std::string& name, int x = 0, int y = 0)
    {
        Texture* texture = TextureRegistry::instance().find(name);
        std::vector<Vec4f> texels(std::size_t(texture->width()) * texture->height());
        texture->readBack(&texels.front().x);
        return texels[std::size_t(y) * texture->width() + x];
    }

    static void frame() { FrameRenderer::renderFrame(Vec3f(0.0f, 0.0f, -1.0f)); }

    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
};

const char* const counting = R"(<Kavren>
  <textures><texture2d name="count" width="4" height="4" history="true" internalFormat="GL_RGBA32F_ARB"/></textures>
  <gpuprograms>
    <gpuprogram name="addOne">
      <shader vertex="shaders/quad.vert" fragment="shaders/addOne.frag"/>
      <input><texture2d name="count.previous" bindingname="before"/></input>
      <output><texture2d name="count"/></output>
    </gpuprogram>
  </gpuprograms>
  <compositor name="counting"><pass passtype="drawquad" name="addOne"/></compositor>
  <compositor name="other"/>
</Kavren>)";

// A pass adding 1 to its previous value reads N after N frames; a reload,
// a camera jump and a change of pipeline each start it again from 1, with
// In_HistoryValid false for that frame. Small camera moves keep it.
TEST_F(FrameStateTest, HistoryCountsFramesAndIsClearedOnReloadJumpAndPipelineChange)
{
    workDir.write("shaders/addOne.frag",
                  "#version 430 compatibility\n"
                  "uniform sampler2D before;\n"
                  "uniform bool In_HistoryValid;\n"
                  "void main() {\n"
                  "    vec4 last = texelFetch(before, ivec2(gl_FragCoord.xy), 0);\n"
                  "    gl_FragData[0] = vec4(last.x + 1.0, In_HistoryValid ? 1.0 : 0.0, 0.0, 1.0);\n"
                  "}\n");
    workDir.write("data/counting.xml", counting);
    EXPECT_EQ(load("data/counting.xml").out, "");
    ASSERT_NE(TextureRegistry::instance().find("count.previous"), nullptr);
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("counting"));
    Matrix4 view = cameraAt(0.0f, 3.0f);
    loadCamera(view);

    auto counted = [] { return texel("count.previous", 2, 1); };
    for (int n = 1; n <= 6; ++n) {
        frame();
        // After the swap, what this frame wrote is last frame's.
        EXPECT_EQ(counted().x, float(n));
        EXPECT_EQ(counted().y, n == 1 ? 0.0f : 1.0f);
    }
    // The pipeline's record of the frame names the texture its pass drew
    // into, not the history copy it read.
    EXPECT_EQ(PipelineRegistry::instance().find("counting")->writtenTextures(), std::vector<std::string>{"count"});

    // A small step of the camera is no jump.
    loadCamera(cameraAt(0.1f, 3.0f));
    frame();
    EXPECT_EQ(counted().x, 7.0f);

    // A jump: a metre aside.
    loadCamera(cameraAt(1.1f, 3.0f));
    frame();
    EXPECT_EQ(counted().x, 1.0f);
    EXPECT_EQ(counted().y, 0.0f);
    frame();
    EXPECT_EQ(counted().x, 2.0f);

    // A reload makes the textures (and the pipelines) anew.
    EXPECT_EQ(load("data/counting.xml").out, "");
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("counting"));
    frame();
    EXPECT_EQ(counted().x, 1.0f);
    frame();
    frame();
    EXPECT_EQ(counted().x, 3.0f);

    // A reload after a tear-down: the new pipeline and textures may well get
    // the memory and the GL names of the deleted ones, and are still new.
    PipelineRegistry::instance().setCurrent(nullptr);
    PipelineRegistry::instance().clear();
    TextureRegistry::instance().clear();
    EXPECT_EQ(load("data/counting.xml").out, "");
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("counting"));
    frame();
    EXPECT_EQ(counted().x, 1.0f);
    frame();

    // Only the textures re-created under the same names (a reload keeping
    // the pipelines, a resize): the history starts again too.
    TextureRegistry::instance().createHistoryTexture2D("count", 8, 8, GL_RGBA32F_ARB, false);
    frame();
    EXPECT_EQ(counted().x, 1.0f);

    // Another pipeline in between.
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("other"));
    frame();
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("counting"));
    frame();
    EXPECT_EQ(counted().x, 1.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A pipeline made where a deleted one lived (the allocator hands the same
// memory straight back) is another pipeline: its frames count from 0 and its
// first frame has no history.
TEST_F(FrameStateTest, APipelineInTheMemoryOfADeletedOneStartsAfresh)
{
    const Matrix4 view = cameraAt(0.0f, 3.0f);
    FrameState& state = FrameState::instance();
    auto* first = new Pipeline("first");
    for (int f = 0; f < 3; ++f) {
        state.beginFrame(first, view, Kavren::Test::viewerProjection());
        state.endFrame();
    }
    state.beginFrame(first, view, Kavren::Test::viewerProjection());
    EXPECT_EQ(state.frameIndex(), 3);
    EXPECT_TRUE(state.historyValid());
    state.endFrame();
    const void* address = first;
    delete first;
    auto* second = new Pipeline("second");
    state.beginFrame(second, view, Kavren::Test::viewerProjection());
    EXPECT_EQ(state.frameIndex(), 0) << (address == second ? "same memory" : "other memory");
    EXPECT_FALSE(state.historyValid());
    state.endFrame();
    delete second;
}

// In_FrameIndex counts from 0 when a pipeline becomes current; In_Jitter
// walks the Halton(2, 3) sequence (8 frames) minus one half, and the
// projection the programs get is shifted by it; without jitter it is zero.
TEST_F(FrameStateTest, FrameIndexAndJitterFollowTheHaltonSequence)
{
    workDir.write("shaders/frame.frag", "#version 430 compatibility\n"
                                        "uniform int In_FrameIndex;\n"
                                        "uniform vec2 In_Jitter;\n"
                                        "uniform mat4 In_ProjectionMatrix;\n"
                                        "void main() { gl_FragData[0] = vec4(float(In_FrameIndex), In_Jitter, "
                                        "In_ProjectionMatrix[2][0]); }\n");
    workDir.write("data/frame.xml", R"(<Kavren>
  <textures><texture2d name="frame" width="1" height="1" internalFormat="GL_RGBA32F_ARB"/></textures>
  <gpuprograms>
    <gpuprogram name="frame">
      <shader vertex="shaders/quad.vert" fragment="shaders/frame.frag"/>
      <output><texture2d name="frame"/></output>
    </gpuprogram>
  </gpuprograms>
  <compositor name="jittered" jitter="true"><pass passtype="drawquad" name="frame"/></compositor>
  <compositor name="steady"><pass passtype="drawquad" name="frame"/></compositor>
  <compositor name="wrong" jitter="sometimes"/>
</Kavren>)");
    EXPECT_EQ(load("data/frame.xml").out,
              "pipeline \"wrong\": jitter \"sometimes\" is not true, false, 8 or 16; the pipeline does not jitter\n");
    EXPECT_EQ(PipelineRegistry::instance().find("jittered")->jitterSamples(), 8);
    EXPECT_EQ(PipelineRegistry::instance().find("wrong")->jitterSamples(), 0);
    loadCamera(cameraAt(0.0f, 3.0f));

    const float halton2[8] = {1 / 2.f, 1 / 4.f, 3 / 4.f, 1 / 8.f, 5 / 8.f, 3 / 8.f, 7 / 8.f, 1 / 16.f};
    const float halton3[8] = {1 / 3.f, 2 / 3.f, 1 / 9.f, 4 / 9.f, 7 / 9.f, 2 / 9.f, 5 / 9.f, 8 / 9.f};
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("jittered"));
    for (int f = 0; f < 10; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        frame();
        const Vec4f got = texel("frame");
        EXPECT_EQ(got.x, float(f));
        EXPECT_FLOAT_EQ(got.y, halton2[f % 8] - 0.5f);
        EXPECT_FLOAT_EQ(got.z, halton3[f % 8] - 0.5f);
        // x shifted by 2 jitter / 800 in normalised device coordinates.
        EXPECT_NEAR(got.w, -2.0f * got.y / 800.0f, 1e-7f);
    }
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("steady"));
    for (int f = 0; f < 3; ++f) {
        frame();
        const Vec4f got = texel("frame");
        EXPECT_EQ(got.x, float(f));
        EXPECT_EQ(got.y, 0.0f);
        EXPECT_EQ(got.z, 0.0f);
        EXPECT_EQ(got.w, 0.0f);
    }
}

// The G-buffer's motion target against the analytic motion of a square
// facing the camera at distance d: moving it (or the camera) by t along x
// moves its picture by P00 t / d in normalised device coordinates, half of
// that in texture coordinates. Jitter moves the picture, not the motion.
TEST_F(FrameStateTest, MotionTargetOfAMovingEntityAndAMovingCamera)
{
    Kavren::Test::loadBundledPrograms(workDir.path());
    workDir.write("data/meshes/square.xml", Kavren::Test::squareMeshXml("squareStone"));
    workDir.write("data/motion.xml", R"(<Kavren>
  <compositor name="motion" jitter="true"><pass passtype="drawscene" name="gbuffer"/></compositor>
</Kavren>)");
    EXPECT_EQ(load("data/motion.xml").out, "");
    SceneFileLoader loader;
    Kavren::Test::captureOutput([&] { loader.loadMesh("data/meshes/square.xml"); });
    Scene* scene = loader.lastScene();
    ASSERT_NE(scene, nullptr);
    SceneRegistry::instance().setCurrent(scene);
    SubMesh* square = scene->entities().begin()->second->frames().front()->subMeshes().begin()->second.get();
    PipelineRegistry::instance().setCurrent(PipelineRegistry::instance().find("motion"));

    const float distance = 2.0f;
    const float p00 = Kavren::Test::viewerProjection()[0];
    struct Case {
        const char* what;
        float entityStep;
        float cameraStep;
    };
    const Case cases[] = {{"entity", 0.05f, 0.0f}, {"camera", 0.0f, 0.04f}, {"both", 0.03f, -0.02f}};
    float entityX = 0.0f, cameraX = 0.0f;
    loadCamera(cameraAt(cameraX, distance));
    frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        entityX += c.entityStep;
        cameraX += c.cameraStep;
        square->setTranslation(Vec3f(entityX, 0.0f, 0.0f));
        loadCamera(cameraAt(cameraX, distance));
        frame();
        const float expected = 0.5f * p00 * (c.entityStep - c.cameraStep) / distance;
        for (const auto& xy : {std::make_pair(400, 300), std::make_pair(350, 260), std::make_pair(450, 330)}) {
            const Vec4f motion = texel("gbufferMotion", xy.first, xy.second);
            EXPECT_NEAR(motion.x, expected, 1e-5f);
            EXPECT_NEAR(motion.y, 0.0f, 1e-5f);
            EXPECT_EQ(motion.w, 1.0f);
        }
    }
    // Standing still: no motion, whatever the jitter does.
    frame();
    EXPECT_NEAR(texel("gbufferMotion", 400, 300).x, 0.0f, 1e-6f);
    EXPECT_NE(FrameState::instance().jitter().x, 0.0f);
    // The background has none either.
    EXPECT_EQ(texel("gbufferMotion", 2, 2).w, 0.0f);

    SceneRegistry::instance().setCurrent(nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
