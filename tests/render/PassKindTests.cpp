/*
 * Runs each kind of pass on a real GL context and compares the texels it leaves with values worked
 * out on the CPU or by another pass. A test writes its shaders, loads an XML description that
 * registers textures, programs and pipelines, fills the source textures, applies the passes and
 * reads the results back. The loader's captured output is compared too, since a bad declaration is
 * reported there and left out while the rest of the description still loads. Registries and the GL
 * context are shared state, so the fixture resets the registries around each test.
 */
#include <GL/glew.h>

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/DescriptionFile.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Kavren;

namespace {

// Programs and textures from description files written here, as the data
// folder gives them.
class PassKindTest : public ::testing::Test {
protected:
    // The context has to be current before GL objects are made. The shared vertex shader passes
    // positions through untransformed and hands on the first texture coordinate as uv.
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        workDir.write("shaders/quad.vert", "#version 430 compatibility\n"
                                           "out vec2 uv;\n"
                                           "void main() { uv = gl_MultiTexCoord0.st; gl_Position = gl_Vertex; }\n");
        viewer = std::make_unique<Kavren::Test::ViewerStandIn>();
    }
    // The viewer goes before the registries are emptied. workDir is a member, so its folder lasts
    // until after this has run.
    void TearDown() override
    {
        viewer.reset();
        Kavren::Test::resetRegistries();
    }

    // Shaders must be in workDir before this call, because programs are compiled during the load
    // and their compile errors end up in the returned output. Each call overwrites the previous
    // description.
    Kavren::Test::CapturedOutput load(const std::string& xml)
    {
        workDir.write("data/description.xml", xml);
        return Kavren::Test::loadDescriptionFile("data/description.xml");
    }

    // Reads one mip level as four floats per texel whatever the internal format, rows one after
    // another, so texel (x, y) starts at 4 * (y * width + x). The name must be registered. The
    // vector is sized from that level's own width and height, because glGetTexImage writes the
    // whole level without knowing how much room there is.
    static std::vector<float> level(const std::string& name, int level)
    {
        Texture* texture = TextureRegistry::instance().find(name);
        std::vector<float> texels(std::size_t(4) * texture->levelWidth(level) * texture->levelHeight(level));
        glBindTexture(GL_TEXTURE_2D, texture->id());
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }

    // Works only for a registered 2D texture, since the cast is unchecked, and texels must hold
    // four floats for each texel of its full size.
    static void fill(const std::string& name, const std::vector<float>& texels)
    {
        auto* texture = static_cast<Texture2D*>(TextureRegistry::instance().find(name));
        texture->updateRegion(0, 0, texture->width(), texture->height(), texels.data());
    }

    // Texels no formula would give twice.
    static std::vector<float> scattered(int width, int height)
    {
        // The fractional part of i * 0.618 is stretched to run from -1 up to 2: i = 0 gives -1, i
        // = 1 about 0.854, i = 2 about -0.292. The values are the same on every run, and the
        // negative ones make a clamped or unsigned texture show up.
        std::vector<float> texels(std::size_t(4) * width * height);
        for (std::size_t i = 0; i < texels.size(); ++i)
            texels[i] = std::fmod(static_cast<float>(i) * 0.61803398f, 1.0f) * 3.0f - 1.0f;
        return texels;
    }

    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Kavren::Test::ViewerStandIn> viewer;
};

// The same formula through a quad pass and a compute pass, over a texture
// whose size is no multiple of the work group: pixel for pixel equal.
TEST_F(PassKindTest, ComputePassWritesWhatTheSameQuadPassWrites)
{
    // Both shaders paste in this same text, so a difference in the results can come only from how
    // the two kinds of pass address, run or store it.
    const char* formula = "vec4 f(vec4 t) { return sqrt(abs(t)) * 0.5 + vec4(0.25, -0.5, t.x * t.y, 1.0); }\n";
    workDir.write("shaders/formula.frag", std::string("#version 430 compatibility\nuniform sampler2D source;\n") +
                                              formula +
                                              "void main() { gl_FragData[0] = f(texelFetch(source, "
                                              "ivec2(gl_FragCoord.xy), 0)); }\n");
    // The groups overshoot the image: 5 * 8 = 40 columns and 6 * 4 = 24 rows of invocations over
    // 37 x 23 texels. The early return keeps the extra ones from fetching outside the source.
    workDir.write("shaders/formula.comp", std::string("#version 430\nlayout(local_size_x = 8, local_size_y = 4) in;\n"
                                                      "uniform sampler2D source;\n"
                                                      "layout(rgba32f) uniform writeonly image2D result;\n") +
                                              formula +
                                              "void main() {\n"
                                              "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                                              "    if (any(greaterThanEqual(p, imageSize(result)))) return;\n"
                                              "    imageStore(result, p, f(texelFetch(source, p, 0)));\n"
                                              "}\n");
    // The float format matters here: the formula gives negative values, which a normalized format
    // would clamp. It also has to match the rgba32f layout of the compute shader's image.
    const auto output = load(R"(<Kavren>
  <textures>
    <texture2d name="source" width="37" height="23" internalFormat="GL_RGBA32F_ARB"/>
    <texture2d name="byQuad" width="37" height="23" internalFormat="GL_RGBA32F_ARB"/>
    <texture2d name="byCompute" width="37" height="23" internalFormat="GL_RGBA32F_ARB"/>
  </textures>
  <gpuprograms>
    <gpuprogram name="quadFormula">
      <shader vertex="shaders/quad.vert" fragment="shaders/formula.frag"/>
      <input><texture2d name="source"/></input>
      <output><texture2d name="byQuad"/></output>
    </gpuprogram>
    <gpuprogram name="computeFormula">
      <shader compute="shaders/formula.comp"/>
      <input><texture2d name="source"/></input>
      <image name="result" texture="byCompute" access="write"/>
    </gpuprogram>
  </gpuprograms>
  <compositor name="both">
    <pass passtype="drawquad" name="quadFormula"/>
    <pass passtype="compute" name="computeFormula"/>
  </compositor>
</Kavren>)");
    EXPECT_EQ(output.out, "");
    // The texture exists only after the load, and must hold its texels before either pass runs.
    fill("source", scattered(37, 23));
    GpuProgram* compute = GpuProgramRegistry::instance().find("computeFormula");
    ASSERT_TRUE(compute->getGLSLGpuProgram()->isLinked()) << output.err;
    // The local size comes from the shader's layout line; the group counts checked below are
    // derived from it.
    EXPECT_EQ(compute->getGLSLGpuProgram()->localSize()[0], 8);
    EXPECT_EQ(compute->getGLSLGpuProgram()->localSize()[1], 4);
    // A written image is an output like a render target.
    EXPECT_EQ(compute->getOutputs(), std::vector<std::string>{"byCompute"});

    Pipeline* pipeline = PipelineRegistry::instance().find("both");
    ASSERT_EQ(pipeline->effects().size(), 2u);
    // Effects follow the order of the passes in the compositor, so index 0 is the quad pass and
    // index 1 the compute pass.
    for (const Effect* effect : pipeline->effects())
        effect->passes().front()->apply();

    const auto* pass = dynamic_cast<const ComputePass*>(pipeline->effects()[1]->passes().front());
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->groups()[0], 5); // 37 / 8, rounded up
    EXPECT_EQ(pass->groups()[1], 6); // 23 / 4, rounded up
    const std::vector<float> quad = level("byQuad", 0);
    const std::vector<float> computed = level("byCompute", 0);
    ASSERT_EQ(quad.size(), computed.size());
    float largest = 0.0f;
    for (std::size_t i = 0; i < quad.size(); ++i)
        largest = std::max(largest, std::abs(quad[i] - computed[i]));
    // A small tolerance, since fragment and compute stages need not round the same expression
    // alike.
    EXPECT_LE(largest, 1e-6f);
    // Two textures that were never written would also be equal. The formula's red value is at
    // least 0.25, so a zero here means that the quad pass did not run.
    EXPECT_NE(quad[4 * 100], 0.0f);
    // A written image is recorded as written, like a render target.
    EXPECT_EQ(pass->written(), std::vector<std::string>{"byCompute"});
    EXPECT_EQ(pipeline->effects()[0]->passes().front()->written(), std::vector<std::string>{"byQuad"});
    // GL keeps an error flag until it is read, so one check at the end covers the calls before it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A pass renders at its outputs' size: a half-size target is covered by a
// viewport of half the pool's size, its texel (x, y) at fragment (x, y).
TEST_F(PassKindTest, HalfSizePassRendersOverAHalfSizeViewport)
{
    // Writes each fragment's own window position into its texel, which needs a float target
    // because the values go far beyond 1.
    workDir.write("shaders/coords.frag", "#version 430 compatibility\n"
                                         "void main() { gl_FragData[0] = vec4(gl_FragCoord.xy, 0.0, 1.0); }\n");
    // Sizes are fractions of the pool's 800 x 600: 1/2 gives 400 x 300 and 1/4 gives 200 x 150.
    // 2/3 is not of the form 1/N, so that texture is reported and keeps the full size.
    const auto output = load(R"(<Kavren>
  <textures>
    <texture2d name="half" size="1/2" internalFormat="GL_RGBA32F_ARB"/>
    <texture2d name="quarter" size="1/4"/>
    <texture2d name="badFraction" size="2/3"/>
  </textures>
  <gpuprograms>
    <gpuprogram name="coords">
      <shader vertex="shaders/quad.vert" fragment="shaders/coords.frag"/>
      <output><texture2d name="half"/></output>
    </gpuprogram>
  </gpuprograms>
</Kavren>)");
    EXPECT_EQ(output.out,
              "texture badFraction: size \"2/3\" is not a fraction 1/N of the pool's 800 x 600; it keeps 800 x 600\n");
    EXPECT_EQ(TextureRegistry::instance().find("quarter")->width(), 200);
    EXPECT_EQ(TextureRegistry::instance().find("quarter")->height(), 150);
    // Built straight from the program's name, without a pipeline; it takes its size from the
    // program's output.
    GpuProgramQuadPass pass("coords");
    pass.apply();
    EXPECT_EQ(pass.width(), 400);
    EXPECT_EQ(pass.height(), 300);
    const std::vector<float> texels = level("half", 0);
    // Fragment centres lie at half-integers, so texel (123, 45) holds (123.5, 45.5). The last
    // texel, (399, 299), is reached only if the viewport extends to the far corner.
    for (const auto& xy : {std::make_pair(0, 0), std::make_pair(399, 299), std::make_pair(123, 45)}) {
        const float* texel = &texels[4 * (std::size_t(xy.second) * 400 + xy.first)];
        EXPECT_FLOAT_EQ(texel[0], xy.first + 0.5f);
        EXPECT_FLOAT_EQ(texel[1], xy.second + 0.5f);
    }
    // The viewer's viewport is back.
    GLint viewport[4] = {0, 0, 0, 0};
    // The four values are x, y, width and height, so index 2 is the width; a viewport left at the
    // pass's size would show 400.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], Kavren::Test::ViewerStandIn::width);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// One pass, one viewport: outputs of two sizes are refused when the pipeline
// is read, with a message naming them; the other passes stay.
TEST_F(PassKindTest, PassWithOutputsOfMixedSizesIsRefusedAtLoad)
{
    workDir.write("shaders/fill.frag", Kavren::Test::constantFragmentShader(1, 0, 0, 1, 2));
    // Two of the four passes must go, for different reasons: "mixed" for its output sizes, and the
    // last one because it asks for a compute pass from a program that has only vertex and fragment
    // shaders.
    const auto output = load(R"(<Kavren>
  <textures>
    <texture2d name="full"/>
    <texture2d name="half" size="1/2"/>
    <texture2d name="chain" mipmap="1"/>
  </textures>
  <gpuprograms>
    <gpuprogram name="mixed">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <output><texture2d name="full"/><texture2d name="half"/></output>
    </gpuprogram>
    <gpuprogram name="levelled">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <output><texture2d name="chain" level="1"/><texture2d name="half"/></output>
    </gpuprogram>
    <gpuprogram name="same">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <output><texture2d name="full"/><texture2d name="chain"/></output>
    </gpuprogram>
  </gpuprograms>
  <compositor name="sizes">
    <pass passtype="drawquad" name="mixed"/>
    <pass passtype="drawquad" name="levelled"/>
    <pass passtype="drawquad" name="same"/>
    <pass passtype="compute" name="same"/>
  </compositor>
</Kavren>)");
    // Comparing the whole text also proves that "levelled" and the quad pass "same" are accepted
    // without a message.
    EXPECT_EQ(output.out, "pipeline \"sizes\": pass \"mixed\" writes outputs of different sizes (full 800 x 600, "
                          "half 400 x 300); the pass is left out\n"
                          "pipeline \"sizes\": pass \"same\" is a compute pass, but GPU program \"same\" has no "
                          "compute shader; the pass is left out\n");
    // Level 1 of an 800 x 600 chain is 400 x 300: the same size as "half".
    Pipeline* pipeline = PipelineRegistry::instance().find("sizes");
    ASSERT_EQ(pipeline->effects().size(), 2u);
    EXPECT_EQ(pipeline->effects()[0]->name(), "levelled");
    EXPECT_EQ(pipeline->effects()[1]->name(), "same");
}

// A mip-chain pass whose program keeps the smallest of the four texels
// above gives, level by level, the CPU's min-reduction of level 0.
TEST_F(PassKindTest, MipChainPassLevelsEqualACpuMinReduction)
{
    // The shader always reads lod 0, which GL counts from the texture's base level. The pass
    // therefore has to set the base level to the level above the one being written; that also
    // keeps it from sampling the level it renders to. Green records In_SourceLevel so that the
    // test can see which level was the source.
    workDir.write(
        "shaders/minimum.frag",
        "#version 430 compatibility\n"
        "uniform sampler2D above;\n"
        "uniform int In_SourceLevel;\n"
        "void main() {\n"
        "    ivec2 p = 2 * ivec2(gl_FragCoord.xy);\n"
        "    ivec2 last = textureSize(above, 0) - 1;\n"
        "    vec4 a = texelFetch(above, min(p, last), 0), b = texelFetch(above, min(p + ivec2(1, 0), last), 0);\n"
        "    vec4 c = texelFetch(above, min(p + ivec2(0, 1), last), 0), d = texelFetch(above, min(p + 1, last), 0);\n"
        "    gl_FragData[0] = vec4(min(min(a.x, b.x), min(c.x, d.x)), float(In_SourceLevel), 0.0, 1.0);\n"
        "}\n");
    // levels="5" counts level 0, so the pass writes levels 1 to 4. The 64 x 32 chain has further
    // levels below those, which lets the test check that the pass stops in time.
    const auto output = load(R"(<Kavren>
  <textures><texture2d name="pyramid" width="64" height="32" mipmap="1" internalFormat="GL_RGBA32F_ARB"/></textures>
  <gpuprograms>
    <gpuprogram name="minimum">
      <shader vertex="shaders/quad.vert" fragment="shaders/minimum.frag"/>
      <input><texture2d name="pyramid" bindingname="above"/></input>
      <output><texture2d name="pyramid"/></output>
    </gpuprogram>
  </gpuprograms>
  <compositor name="pyramid"><pass passtype="mipchain" name="minimum" levels="5"/></compositor>
</Kavren>)");
    EXPECT_EQ(output.out, "");
    const std::vector<float> base = scattered(64, 32);
    fill("pyramid", base);
    Pipeline* pipeline = PipelineRegistry::instance().find("pyramid");
    ASSERT_EQ(pipeline->effects().size(), 1u);
    pipeline->effects().front()->passes().front()->apply();

    // The reduction is followed in the red channel alone, so every fourth float of the base is
    // taken.
    std::vector<float> expected(64 * 32);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = base[4 * i];
    // w and h are the size of the level being read: 64 x 32 for k = 1, down to 8 x 4 for k = 4.
    int w = 64, h = 32;
    for (int k = 1; k < 5; ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        const int nw = w / 2, nh = h / 2;
        // Texel (x, y) takes the minimum of (2x, 2y) to (2x + 1, 2y + 1) in the level above. Every
        // source level here has even sides, so the shader's clamp to the last texel never changes
        // a coordinate.
        std::vector<float> next(std::size_t(nw) * nh);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                next[std::size_t(y) * nw + x] = std::min(
                    {expected[std::size_t(2 * y) * w + 2 * x], expected[std::size_t(2 * y) * w + 2 * x + 1],
                     expected[std::size_t(2 * y + 1) * w + 2 * x], expected[std::size_t(2 * y + 1) * w + 2 * x + 1]});
        const std::vector<float> got = level("pyramid", k);
        ASSERT_EQ(got.size(), 4 * next.size());
        for (std::size_t i = 0; i < next.size(); ++i) {
            // Exact equality holds because a minimum picks one of its inputs and rounds nothing.
            // ASSERT stops at the first wrong texel instead of reporting each one.
            ASSERT_EQ(got[4 * i], next[i]) << "texel " << i;
            ASSERT_EQ(got[4 * i + 1], float(k - 1));
        }
        // This level becomes the source of the next, and its size has to move along with it
        // because w is the row stride in the indexing above.
        expected.swap(next);
        w = nw, h = nh;
    }
    // Level 5 was not asked for: the mipmaps made from level 0 stay.
    const std::vector<float> untouched = level("pyramid", 5);
    // Had the pass gone on to level 5, green would hold its source level, 4. Averaged mipmaps
    // cannot reach that, as all base values are below 2.
    EXPECT_NE(untouched[1], 4.0f);
    // Level 0 stays as it was, and sampling sees every level again.
    EXPECT_EQ(level("pyramid", 0), base);
    // 0 and 1000 are GL's defaults. A narrower range left behind by the pass would hide levels
    // from whatever samples the texture next.
    GLint baseLevel = -1, maxLevel = -1;
    glBindTexture(GL_TEXTURE_2D, TextureRegistry::instance().find("pyramid")->id());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(baseLevel, 0);
    EXPECT_EQ(maxLevel, 1000);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Images load and store at the levels they name; bad declarations say why.
TEST_F(PassKindTest, ComputeImagesAtLevelsAndTheirLoadMessages)
{
    // Reads and writes the same texture, but at two different levels, so no invocation reads a
    // texel that another writes. The added 1 tells the result from a plain copy of level 0.
    workDir.write("shaders/halve.comp", "#version 430\nlayout(local_size_x = 4, local_size_y = 4) in;\n"
                                        "layout(rgba32f) uniform readonly image2D big;\n"
                                        "layout(rgba32f) uniform writeonly image2D small;\n"
                                        "void main() {\n"
                                        "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                                        "    imageStore(small, p, imageLoad(big, 2 * p) + vec4(1.0));\n"
                                        "}\n");
    // Two groups of four invocations each way make 8 x 8, exactly level 1 of the 16 x 16 chain.
    // That chain has 5 levels (16, 8, 4, 2, 1), numbered 0 to 4, so level 9 is refused. Images are
    // accepted inside input and output as well as directly under the program.
    const auto output = load(R"(<Kavren>
  <textures><texture2d name="chain" width="16" height="16" mipmap="1" internalFormat="GL_RGBA32F_ARB"/></textures>
  <gpuprograms>
    <gpuprogram name="halve">
      <shader compute="shaders/halve.comp"/>
      <input><image name="big" texture="chain" access="read" level="0"/></input>
      <output><image name="small" texture="chain" access="write" level="1"/></output>
      <image name="wrong" texture="chain" access="sometimes"/>
      <image name="deep" texture="chain" access="write" level="9"/>
      <image name="nothing" access="write"/>
    </gpuprogram>
  </gpuprograms>
  <compositor name="halve"><pass passtype="compute" name="halve" groups="2 2"/></compositor>
</Kavren>)");
    // Only the faulty images are dropped, each with its own message in the order of declaration;
    // the program still runs with the two good ones.
    EXPECT_EQ(output.out, "gpuprogram halve: image wrong: access \"sometimes\" is not read, write or readwrite; it is "
                          "left out\n"
                          "gpuprogram halve: image deep: texture chain has no level 9 (it has 5); it is left out\n"
                          "gpuprogram halve: an image needs a name and a texture; it is left out\n");
    const std::vector<float> base = scattered(16, 16);
    fill("chain", base);
    Pipeline* pipeline = PipelineRegistry::instance().find("halve");
    ASSERT_EQ(pipeline->effects().size(), 1u);
    pipeline->effects().front()->passes().front()->apply();
    // The row stride differs between the two: 8 texels in level 1 and 16 in the base, so small (3,
    // 2) is compared with base (6, 4).
    const std::vector<float> small = level("chain", 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(small[4 * (std::size_t(y) * 8 + x)], base[4 * (std::size_t(2 * y) * 16 + 2 * x)] + 1.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

// A compute program that does not compile fills its written images with
// magenta, as a quad pass does its outputs, and says why.
TEST_F(PassKindTest, ComputeProgramThatDoesNotCompileWritesMagentaAndSaysWhy)
{
    // The undeclared word is there to be found again in the compiler's log.
    workDir.write("shaders/broken.comp", "#version 430\nlayout(local_size_x = 8) in;\nvoid main() { nonsense; }\n");
    const auto output = load(R"(<Kavren>
  <textures><texture2d name="target" width="8" height="8" internalFormat="GL_RGBA32F_ARB"/></textures>
  <gpuprograms>
    <gpuprogram name="broken">
      <shader compute="shaders/broken.comp"/>
      <image name="result" texture="target" access="write"/>
    </gpuprogram>
  </gpuprograms>
  <compositor name="broken"><pass passtype="compute" name="broken"/></compositor>
</Kavren>)");
    // The log is in the load's own output, so the failure is reported before any pass is applied.
    EXPECT_NE(output.err.find("nonsense"), std::string::npos) << output.err;
    EXPECT_EQ(passProblem("broken"), "compute shader shaders/broken.comp did not compile");
    // The pipeline keeps the pass of a program that failed, and applying it has to work so that
    // the failure can be seen in the picture.
    PipelineRegistry::instance().find("broken")->effects().front()->passes().front()->apply();
    const std::vector<float> texels = level("target", 0);
    // Only the first texel is compared: red and blue at 1, green at 0, alpha at 1.
    EXPECT_EQ(std::vector<float>(texels.begin(), texels.begin() + 4), (std::vector<float>{1, 0, 1, 1}));
    // Error flags stay in the context until they are read, so any left here would fail a later
    // glGetError check made on the same context.
    while (glGetError() != GL_NO_ERROR) {
    }
}
