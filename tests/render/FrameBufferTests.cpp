#include <GL/glew.h>

#include "render/FrameBufferObject.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Shares the context and the registries between tests, so each test starts and ends with the
// registries reset.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
    }
    // Undoes SetUp in reverse, while the context is still current to delete GL objects.
    void TearDown() override
    {
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    // Zero-filled, so texels no pass wrote are known.
    Texture2D* target(const std::string& name, bool mipmap = false)
    {
        // 800 * 600 * 4 is 1,920,000 floats, nearly 8 MB, so the block is built once and reused
        // for each texture.
        static const std::vector<float> zeros(800 * 600 * 4, 0.0f);
        Texture2D* texture =
            TextureRegistry::instance().createTexture2D(name, 800, 600, GL_RGBA32F_ARB, zeros.data(), mipmap);
        // Creation with mipmaps asks for them before the image exists, which
        // GL refuses; only the framebuffer's own steps are checked here.
        while (glGetError() != GL_NO_ERROR) {
        }
        return texture;
    }
    // Clears whatever draw buffers are set to a colour.
    static void clearTo(float r, float g, float b, float a)
    {
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Reads a whole mipmap level back and returns the texel at half its length: for 800 x 600 that
    // is index 240000, the first texel of row 300. A level that does not exist reports size 0 and
    // gives -1 in each channel, which no clear here produces.
    static Vec4f texel(Texture* texture, int level = 0)
    {
        int w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, texture->id());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        std::vector<Vec4f> texels(static_cast<size_t>(w) * h);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
        // Leaves no texture bound on the active unit, so a readback cannot affect later checks.
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels.empty() ? Vec4f(-1, -1, -1, -1) : texels[texels.size() / 2];
    }

    // A pointer, because the fixture's members are constructed before SetUp makes the context
    // current.
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
};

TEST_F(FrameBufferTest, PoolSharesOneFramebufferPerSizeAndReportsMissingFeaturesOnce)
{
    // Declared outside the lambda so that the pool outlives the capture and is used again below.
    std::unique_ptr<FrameBufferPool> pool;
    const auto created = captureOutput([&] { pool = std::make_unique<FrameBufferPool>(); });
    // llvmpipe has multisampling, sRGB, float and packed float framebuffers,
    // but neither coverage multisampling nor float depth buffers.
    EXPECT_EQ(created.out, "Warning: No support for coverage multisampling\n"
                           "Warning: No support for floating point depth buffers\n");

    // Feature warnings belong to the pool's construction. Fetching framebuffers, new or shared,
    // must print nothing.
    const auto used = captureOutput([&] {
        FrameBufferObject* a = pool->get(800, 600);
        EXPECT_EQ(pool->get(800, 600), a);
        EXPECT_EQ(pool->size(), 1u);
        FrameBufferObject* b = pool->get(640, 480);
        EXPECT_NE(b, a);
        EXPECT_EQ(pool->size(), 2u);
        EXPECT_EQ(b->width(), 640);
        EXPECT_EQ(b->name(), "");
    });
    EXPECT_EQ(used.out, "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Creating framebuffers leaves the frame's framebuffer bound.
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
}

TEST_F(FrameBufferTest, PoolReleasesItsFramebuffersOrForgetsThoseOfAnotherContext)
{
    std::unique_ptr<FrameBufferPool> pool;
    captureOutput([&] { pool = std::make_unique<FrameBufferPool>(); });
    const unsigned released = pool->get(800, 600)->framebuffer();
    // GL says yes only for a name that has been bound at least once, so this also shows that the
    // framebuffer was really created.
    ASSERT_TRUE(glIsFramebuffer(released));
    pool->release();
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_FALSE(glIsFramebuffer(released));

    // Names of another context mean nothing (or something else) in the
    // current one: forgotten, not deleted, and fresh ones made.
    FrameBufferObject* earlier = pool->get(800, 600);
    const unsigned forgotten = earlier->framebuffer();
    // The names are copied out first, because earlier must not be used once the pool has dropped
    // its framebuffers.
    const unsigned renderbuffers[] = {earlier->colorBuffer(0), earlier->depthBuffer()};
    pool->contextChanged();
    EXPECT_EQ(pool->size(), 0u);
    EXPECT_TRUE(glIsFramebuffer(forgotten));
    EXPECT_TRUE(glIsRenderbuffer(renderbuffers[1]));
    FrameBufferObject* fresh = pool->get(800, 600);
    // GL does not hand out a name still in use, so an equal name would mean that the old
    // framebuffer had been deleted.
    EXPECT_NE(fresh->framebuffer(), forgotten);
    pool.reset();
    EXPECT_TRUE(glIsFramebuffer(forgotten));
    // The pool no longer owns these objects, even in its destructor, so the test deletes them
    // itself.
    glDeleteFramebuffers(1, &forgotten);
    glDeleteRenderbuffers(2, renderbuffers);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, ResizeMakesColourAndDepthBuffersOfTheSize)
{
    // Without a given size, a framebuffer starts at 800 x 600; the resize below must replace that.
    FrameBufferObject fbo("");
    EXPECT_GT(fbo.maxColorAttachments(), 0);
    EXPECT_EQ(fbo.width(), 800);
    EXPECT_EQ(fbo.height(), 600);
    EXPECT_TRUE(fbo.resize(32, 16));
    ASSERT_NE(fbo.colorBuffer(0), 0u);
    ASSERT_NE(fbo.depthBuffer(), 0u);

    GLint w = 0, h = 0, format = 0;
    // The size is asked of GL, not of the object, so it shows the storage really allocated.
    glBindRenderbuffer(GL_RENDERBUFFER, fbo.colorBuffer(0));
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(format, GL_RGBA32F_ARB);

    fbo.bind();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    fbo.unbind();
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));

    // Kept before the release, to ask GL afterwards whether that very framebuffer is gone.
    const unsigned framebuffer = fbo.framebuffer();
    fbo.release();
    EXPECT_EQ(fbo.colorBuffer(0), 0u);
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, AttachedOutputsReceiveRenderingAndRegenerateTheirMipmaps)
{
    // Only this texture has mipmaps, so one pass covers an output that needs them rebuilt and one
    // that does not.
    Texture2D* a = target("a", true);
    Texture2D* b = target("b");
    FrameBufferObject* fbo = FrameBufferPool::instance().get(800, 600);
    const std::vector<std::string> outputs = {"a", "b"};

    fbo->attachOutputs(outputs);
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(fbo->framebuffer()));
    GLint drawBuffer0 = 0, drawBuffer1 = 0, unit1 = 0, active = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer0);
    glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer1);
    // Read before the test switches units itself; otherwise it would see its own choice instead of
    // what attachOutputs left.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // An output's texture is also bound to the unit of its position: b is second, so it is
    // expected on unit 1. Unit 0 is selected again afterwards.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit1);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(drawBuffer0, GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(drawBuffer1, GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(unit1, GLint(b->id()));
    glViewport(0, 0, 800, 600);
    clearTo(0.25f, 0.5f, 0.75f, 1.0f);
    // Detaching binds the viewer's framebuffer again and rebuilds the mipmaps, so the readings
    // below must come after it.
    fbo->detachOutputs(outputs);

    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    const Vec4f base = texel(a);
    EXPECT_FLOAT_EQ(base.x, 0.25f);
    EXPECT_FLOAT_EQ(texel(b).z, 0.75f);
    // The first mipmap level was rebuilt from the fresh base level.
    const Vec4f level1 = texel(a, 1);
    EXPECT_FLOAT_EQ(level1.y, 0.5f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, UnknownOutputNamesGetNoDrawBufferAndTheOthersStillRender)
{
    Texture2D* b = target("b");
    FrameBufferObject* fbo = FrameBufferPool::instance().get(800, 600);
    // The unknown name comes first on purpose of the positions: b must stay at attachment 1 and
    // not move up to 0, or a shader's second output would land in the wrong place.
    const std::vector<std::string> outputs = {"missing", "b"};

    fbo->attachOutputs(outputs);
    // GL_NONE is 0, so starting from -1 shows that the queries really answered.
    GLint drawBuffer0 = -1, drawBuffer1 = -1;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer0);
    glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer1);
    EXPECT_EQ(drawBuffer0, GL_NONE);
    EXPECT_EQ(drawBuffer1, GL_COLOR_ATTACHMENT1);
    glViewport(0, 0, 800, 600);
    clearTo(1.0f, 0.0f, 0.0f, 1.0f);
    fbo->detachOutputs(outputs);

    EXPECT_FLOAT_EQ(texel(b).x, 1.0f);
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // With nothing to draw into, nothing is drawn.
    const std::vector<std::string> none = {"missing"};
    fbo->attachOutputs(none);
    GLint drawBuffer = -1;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    EXPECT_EQ(drawBuffer, GL_NONE);
    clearTo(0.0f, 1.0f, 0.0f, 1.0f);
    fbo->detachOutputs(none);
    // The first pass left b red, with green at 0. Had the second clear reached it, green would be
    // 1.
    EXPECT_FLOAT_EQ(texel(b).y, 0.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, MoreOutputsThanFitAttachWhatFitsAndSaySoOnce)
{
    FrameBufferObject* fbo = FrameBufferPool::instance().get(800, 600);
    // The number of outputs that can be attached at once, bounded by the table as well as by the
    // driver.
    const int capacity = fbo->outputCapacity();
    ASSERT_GT(capacity, 0);
    ASSERT_LE(capacity, FrameBufferObject::drawBufferTableSize);

    // Beyond both the driver's limit and the nine-entry table.
    const int count = FrameBufferObject::drawBufferTableSize + 2;
    std::vector<std::string> outputs;
    std::vector<Texture2D*> textures;
    for (int i = 0; i < count; ++i) {
        // Adding 10 gives names of equal length, out10 to out20 for the eleven textures.
        outputs.push_back("out" + std::to_string(10 + i));
        textures.push_back(target(outputs.back()));
    }

    // One complete pass, run twice with the same outputs: the first must warn, the second must
    // stay silent.
    auto pass = [&] {
        fbo->attachOutputs(outputs);
        glViewport(0, 0, 800, 600);
        clearTo(0.0f, 0.0f, 1.0f, 1.0f);
        fbo->detachOutputs(outputs);
    };
    const auto first = captureOutput(pass);
    EXPECT_EQ(first.out, "Warning: " + std::to_string(count) + " outputs given, only " + std::to_string(capacity) +
                             " can be attached; the others get no rendering\n");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const auto second = captureOutput(pass);
    EXPECT_EQ(second.out, "");

    // The first outputs in the list are the ones kept. With a capacity of 8, for example, out10 to
    // out17 turn blue and out18 to out20 keep their zeros.
    for (int i = 0; i < count; ++i)
        EXPECT_FLOAT_EQ(texel(textures[i]).z, i < capacity ? 1.0f : 0.0f) << outputs[i];
    EXPECT_EQ(Kavren::Test::boundFramebuffer(), GLint(viewer->id()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
