/*
 * Loads small XML documents with DescriptionFile and compares the textures, GPU programs and
 * pipelines that end up in the registries, and the text printed on the way, with what the
 * documents declare. The registries are singletons shared by the tests, so the fixture empties
 * them before and after each one. Most tests go through load(), which runs the texture, program
 * and pipeline phases in that order; the others call single phases to look at their return values
 * and output separately.
 */
#include <GL/glew.h>

#include "render/DescriptionFile.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "panels/QTGpuProgramWidget.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QImage>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <vector>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// The cast succeeds only if the loader created the parameter with exactly type T, so this checks
// the type as well as the value. On a missing or differently typed parameter it records a failure
// and returns T(), which lets the test go on without a null dereference.
template <class T>
T parameterValue(GpuProgram* program, const std::string& name)
{
    const auto* parameter = dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name));
    EXPECT_NE(parameter, nullptr) << name;
    return parameter ? parameter->getValue() : T();
}

// The report TinyXML's own error number, text, row and column make for a file.
std::string loadErrorReport(const std::string& path)
{
    // A second, independent parse of the same path, so the expected numbers come from the linked
    // TinyXML and not from constants written here.
    TiXmlDocument document(path);
    document.LoadFile();
    return "erreur while loading\nerror #" + std::to_string(document.ErrorId()) + " : " + document.ErrorDesc() + "\n" +
           path + ":" + std::to_string(document.ErrorRow()) + ":" + std::to_string(document.ErrorCol()) + ": " +
           document.ErrorDesc() + "\n";
}

// Provides a current GL context, empty registries and a working directory holding the two shaders
// that the documents refer to by relative path.
class DescriptionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        workDir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
        workDir.write("shaders/fill.frag", Kavren::Test::constantFragmentShader(1, 1, 1, 1));
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the registries are
    // emptied while the working directory still exists.
    void TearDown() override { Kavren::Test::resetRegistries(); }

    // Loads one file through all three phases, as the folder loader does.
    Kavren::Test::CapturedOutput load(const std::string& path)
    {
        // The constructor belongs inside the capture because it already reports a file that does
        // not parse. The DescriptionFile is gone when the lambda returns, so what the tests look
        // up afterwards has to live in the registries.
        return captureOutput([&] {
            DescriptionFile file(path);
            EXPECT_TRUE(file.loadTextures());
            EXPECT_TRUE(file.loadGpuPrograms());
            EXPECT_TRUE(file.loadPipelines());
        });
    }
    static TextureRegistry& textures() { return TextureRegistry::instance(); }
    static GpuProgramRegistry& programs() { return GpuProgramRegistry::instance(); }
    static PipelineRegistry& pipelines() { return PipelineRegistry::instance(); }

    Kavren::Test::ScopedWorkingDirectory workDir;
};

TEST_F(DescriptionFileTest, TextureElementsAttributesAndDefaults)
{
    // The 3 x 2 size differs from the 5 x 5 the document asks for and from the 2 x 1 PFM, so the
    // size alone tells which source a texture came from.
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // Creates the images directory, which QImage::save would not do by itself.
    workDir.write("images/readme.txt", "");
    ASSERT_TRUE(picture.save(QString::fromStdString(workDir.path() + "/images/a.png")));
    // A 2 x 1 three-channel PFM, little-endian (negative scale).
    std::string pfm = "PF\n2 1\n-1.0\n";
    // Two RGB texels, (0.5, 0.25, 1) and black. They are appended in the host's byte order, so the
    // header's negative scale is right only on a little-endian machine.
    const float values[6] = {0.5f, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f};
    pfm.append(reinterpret_cast<const char*>(values), sizeof values);
    workDir.write("images/b.PFM", pfm);
    // The name "order" is declared as a 2D texture first, then as a cube and an array. The 2D one
    // can only survive if 2D textures are created last, so the lookup further down reveals the
    // order of creation. The file sky.png is not among those written above, yet the cube is
    // expected to be registered.
    workDir.write("data/textures.xml", R"(<?xml version="1.0"?>
<Kavren>
  <textures>
    <texture2d name="order"/>
    <texture2d name="plain"/>
    <texture2d name="sized" w="64" h="32" mipmap="1" internalFormat="GL_RGBA32F_ARB"/>
    <texture2d name="emptyFormat" w="8" h="8" internalFormat=""/>
    <texture2d name="badFormat" w="8" h="8" internalFormat="gl_rgba16f_arb"/>
    <texture2d name="picture" w="5" h="5" mipmap="1"><img source="missing.png"/><img source="images/a.png"/></texture2d>
    <texture2d name="lastWins"><img source="images/a.png"/><img source="images/b.PFM"/></texture2d>
    <texture2d name="unreadable"><img source="missing.png"/></texture2d>
    <texturecube name="order"/>
    <texturearray name="layers"/>
    <texturearray name="layered" w="16" h="8" l="3" mipmap="1" internalFormat="GL_RGBA32F_ARB"/>
    <texturecube name="sky" source="sky.png" mipmap="1"/>
    <texturearray name="order"/>
  </textures>
  <textures><texture2d name="secondGroup" w="2" h="2"/></textures>
  <gpuprograms><textures><texture2d name="nested"/></textures></gpuprograms>
</Kavren>
)");

    const auto output = load("./data/textures.xml");
    // The unknown name reports itself, and so does format 0 when the texture
    // is created with it.
    EXPECT_EQ(output.out, "Unknow internal Format gl_rgba16f_arb\ninternal Format Unknow Format0\n");
    // Each glGetError call clears one flag, hence the loop. Errors left by creating a texture with
    // format 0 would otherwise surface at the next check made in this context.
    while (glGetError() != GL_NO_ERROR) {
    }

    auto* plain = dynamic_cast<Texture2D*>(textures().find("plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width(), 800);
    EXPECT_EQ(plain->height(), 600);
    EXPECT_EQ(plain->internalFormat(), GLenum(GL_RGBA16F_ARB));
    EXPECT_FALSE(plain->hasMipmap());

    Texture* sized = textures().find("sized");
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->width(), 64);
    EXPECT_EQ(sized->height(), 32);
    EXPECT_TRUE(sized->hasMipmap());
    EXPECT_EQ(sized->internalFormat(), GLenum(GL_RGBA32F_ARB));
    ASSERT_NE(textures().find("emptyFormat"), nullptr);
    EXPECT_EQ(textures().find("emptyFormat")->internalFormat(), GLenum(GL_RGBA16F_ARB));
    ASSERT_NE(textures().find("badFormat"), nullptr);
    // An unknown format name does not drop the texture: it is registered with format 0, whereas
    // the empty string above falls back to the default.
    EXPECT_EQ(textures().find("badFormat")->internalFormat(), 0u);

    // Images ignore the element's own size, mipmap and format.
    Texture* fromImage = textures().find("picture");
    // Its first image, missing.png, cannot be read; the second still gives the texture its
    // content.
    ASSERT_NE(fromImage, nullptr);
    EXPECT_EQ(fromImage->width(), 3);
    EXPECT_EQ(fromImage->height(), 2);
    EXPECT_FALSE(fromImage->hasMipmap());
    EXPECT_EQ(fromImage->internalFormat(), GLenum(GL_RGBA16F_ARB));
    Texture* lastWins = textures().find("lastWins");
    ASSERT_NE(lastWins, nullptr);
    EXPECT_EQ(lastWins->width(), 2);
    EXPECT_EQ(lastWins->height(), 1);
    std::vector<Vec4f> texels(2);
    // The read-back delivers four floats per texel even though the PFM has three channels, so the
    // buffer needs one Vec4f for each of the two texels.
    lastWins->readBack(&texels.front().x);
    EXPECT_FLOAT_EQ(texels[0].x, 0.5f);
    EXPECT_FLOAT_EQ(texels[0].y, 0.25f);
    // With no readable image, nothing is registered, not even a texture of the default size.
    EXPECT_EQ(textures().find("unreadable"), nullptr);

    auto* layers = dynamic_cast<TextureArray*>(textures().find("layers"));
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->width(), 800);
    EXPECT_EQ(layers->height(), 600);
    EXPECT_EQ(layers->depth(), 1);
    EXPECT_FALSE(layers->hasMipmap());
    EXPECT_EQ(layers->internalFormat(), GLenum(GL_RGBA16F_ARB));
    Texture* layered = textures().find("layered");
    ASSERT_NE(layered, nullptr);
    EXPECT_EQ(layered->depth(), 3);
    EXPECT_EQ(layered->width(), 16);
    EXPECT_TRUE(layered->hasMipmap());
    EXPECT_NE(dynamic_cast<TextureCube*>(textures().find("sky")), nullptr);

    // Arrays, then cubes, then 2D textures, whatever the document order.
    EXPECT_NE(dynamic_cast<Texture2D*>(textures().find("order")), nullptr);

    EXPECT_NE(textures().find("secondGroup"), nullptr);
    // A textures group counts only directly below the root: the second such group is read, the one
    // inside gpuprograms is not.
    EXPECT_EQ(textures().find("nested"), nullptr);
}

TEST_F(DescriptionFileTest, GpuProgramElementsAttributesAndDefaults)
{
    // In a texture input, name is the texture to look up and bindingname the name it is bound
    // under; a missing or empty bindingname falls back to name. Sample patterns prefix their name
    // with SamplesTexture to form the texture name and bind it as plain SamplesTexture unless told
    // otherwise.
    workDir.write("data/programs.xml", R"(<Kavren>
  <gpuprograms>
    <gpuprogram name="shade">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <input>
        <int name="count" value="7"/>
        <texturecube name="sky"/>
        <float name="gain" value="0.5"/>
        <texture2d name="colour"/>
        <texture2d name="depth" bindingname="depthMap"/>
        <texture2d name="plain" bindingname=""/>
        <texturearray name="layers" bindingname="layerMap"/>
        <bool name="flag" value="2"/>
        <float name="broken" value="abc"/>
        <bool name="off"/>
        <int name="zero"/>
        <samplepattern name="ao" patternsize="2" x="2" y="2" z="1" w="1"/>
        <samplepattern name="noise" bindingname="noiseMap" patternsize="1" x="3" y="1" z="1" w="1"/>
      </input>
      <output><texture2d name="result"/><texture2d name="second"/><texture2d name="result"/></output>
    </gpuprogram>
    <gpuprogram name="bare"/>
  </gpuprograms>
</Kavren>
)");

    load("./data/programs.xml");

    GpuProgram* shade = programs().find("shade");
    ASSERT_NE(shade, nullptr);
    ASSERT_NE(shade->getGLSLGpuProgram(), nullptr);
    EXPECT_EQ(shade->getGLSLGpuProgram()->vertexFile(), "shaders/quad.vert");
    EXPECT_EQ(shade->getGLSLGpuProgram()->fragmentFile(), "shaders/fill.frag");
    EXPECT_EQ(shade->getGLSLGpuProgram()->geometryFile(), "");

    // Keys are the binding names and values the texture names, so "depthMap" leads to the texture
    // "depth".
    const std::map<std::string, std::string> inputs = {{"colour", "colour"},
                                                       {"depthMap", "depth"},
                                                       {"plain", "plain"},
                                                       {"layerMap", "layers"},
                                                       {"sky", "sky"},
                                                       {"SamplesTexture", "SamplesTextureao"},
                                                       {"noiseMap", "SamplesTexturenoise"}};
    EXPECT_EQ(shade->getInputTextures(), inputs);

    EXPECT_EQ(parameterValue<int>(shade, "count"), 7);
    EXPECT_EQ(parameterValue<float>(shade, "gain"), 0.5f);
    EXPECT_EQ(parameterValue<bool>(shade, "flag"), true);
    // Text that is no number does not drop the parameter; it is created with the value 0.
    EXPECT_EQ(parameterValue<float>(shade, "broken"), 0.0f);
    EXPECT_EQ(parameterValue<bool>(shade, "off"), false);
    EXPECT_EQ(parameterValue<int>(shade, "zero"), 0);
    // The last pattern read sets the pattern uniforms.
    EXPECT_EQ(parameterValue<int>(shade, "SamplesNumber"), 3);
    // The second pattern, noise, has 3 x 1 x 1 x 1 = 3 samples and a pattern size of 1. The first,
    // ao, would have left 4 and 2.
    EXPECT_EQ(parameterValue<int>(shade, "PatternSize"), 1);
    // Outputs keep their document order, and the repeated "result" is not merged.
    EXPECT_EQ(shade->getOutputs(), (std::vector<std::string>{"result", "second", "result"}));

    // The pattern's samples were uploaded: 4 per cell, 2 x 2 cells.
    Texture* samples = textures().find("SamplesTextureao");
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->width(), 200);
    EXPECT_EQ(samples->height(), 200);
    std::vector<Vec4f> texels(200 * 200);
    samples->readBack(&texels.front().x);
    int nonZero = 0;
    // 4 samples for each of 4 cells make 16 texels, read from the start of the first row of the
    // 200 x 200 texture.
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(texels[i][c], -1.0f);
            EXPECT_LT(texels[i][c], 1.0f);
        }
        nonZero += texels[i].x != 0.0f || texels[i].y != 0.0f;
    }
    // An all-zero texture would pass the range checks above, so more than half of the 16 texels
    // must have a non-zero x or y.
    EXPECT_GT(nonZero, 8);

    // The dock's rows, as the workbench will build them.
    EXPECT_TRUE(shade->hasInputSection());
    // The input section has 13 elements, five of them textures; the six scalars and two patterns
    // account for the 8.
    EXPECT_EQ(shade->declaredParameters().size(), 8u);

    GpuProgram* bare = programs().find("bare");
    // A program element without shader, input or output is still registered.
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->getInputTextures().empty());
    EXPECT_TRUE(bare->getOutputs().empty());
    EXPECT_FALSE(bare->hasInputSection());
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(DescriptionFileTest, LaterDeclarationOfAProgramWins)
{
    // The two declarations share only the name and the shaders. Were they merged, both parameters
    // and both outputs would show up below.
    workDir.write("data/first.xml", R"(<Kavren><gpuprograms><gpuprogram name="dup">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <input><float name="a" value="1"/></input><output><texture2d name="x"/></output>
    </gpuprogram></gpuprograms></Kavren>)");
    workDir.write("data/second.xml", R"(<Kavren><gpuprograms><gpuprogram name="dup">
      <shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
      <input><float name="b" value="2"/></input><output><texture2d name="y"/></output>
    </gpuprogram></gpuprograms></Kavren>)");
    load("./data/first.xml");
    load("./data/second.xml");

    // Looked up after both loads, so the test holds whether the first program object is replaced
    // or refilled.
    GpuProgram* dup = programs().find("dup");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->getParameter("a"), nullptr);
    EXPECT_EQ(parameterValue<float>(dup, "b"), 2.0f);
    EXPECT_EQ(dup->getOutputs(), std::vector<std::string>{"y"});
    EXPECT_EQ(programs().size(), 1u);
    ASSERT_EQ(dup->declaredParameters().size(), 1u);
    EXPECT_EQ(dup->declaredParameters()[0].name, "b");
}

TEST_F(DescriptionFileTest, PipelineElementsAndWhatIsSkipped)
{
    workDir.write("shaders/show.frag", Kavren::Test::showFragmentShader());
    // Mixes valid elements with ones to be skipped: an unknown or missing passtype, a pass or
    // compositor without a usable name, a compositor nested in textures or below the top-level
    // element "other". One below a top-level "postprocessing" does count. The texture shown at the
    // end is set to "colour" by main and then to "final" by post, which comes later in the
    // document.
    workDir.write("data/pipelines.xml", R"(<Kavren>
  <gpuprograms>
    <gpuprogram name="output"><shader vertex="shaders/quad.vert" fragment="shaders/show.frag"/></gpuprogram>
  </gpuprograms>
  <compositor name="main">
    <pass passtype="DrawQuad" name="fill"/>
    <pass passtype="blur" name="ignored"/>
    <pass name="untyped"/>
    <pass passtype="drawquad"/>
    <pass passtype="DRAWSCENE" name="geometry"/>
    <output/>
    <output texture="colour"/>
  </compositor>
  <compositor><pass passtype="drawquad" name="nameless"/></compositor>
  <compositor name=""><pass passtype="drawquad" name="emptyName"/></compositor>
  <compositor name="twice"><pass passtype="drawquad" name="a"/></compositor>
  <compositor name="twice"><pass passtype="drawquad" name="b"/></compositor>
  <compositor name="noOutput"><pass passtype="drawquad" name="fill"/></compositor>
  <textures><compositor name="nested"/></textures>
</Kavren>
<postprocessing><compositor name="post"><output texture="final"/></compositor></postprocessing>
<other><compositor name="elsewhere"/></other>
)");

    // Skipped elements are passed over silently, while both declarations of "twice" are checked
    // although only the second survives.
    const auto output = load("./data/pipelines.xml");
    // Passes whose program does not exist are named once per load.
    EXPECT_EQ(output.out, "pipeline \"main\": pass \"fill\" uses GPU program \"fill\", which does not exist\n"
                          "pipeline \"main\": pass \"geometry\" uses GPU program \"geometry\", which does not exist\n"
                          "pipeline \"twice\": pass \"a\" uses GPU program \"a\", which does not exist\n"
                          "pipeline \"twice\": pass \"b\" uses GPU program \"b\", which does not exist\n"
                          "pipeline \"noOutput\": pass \"fill\" uses GPU program \"fill\", which does not exist\n");

    std::vector<std::string> names;
    for (const auto& entry : pipelines())
        names.push_back(entry.first);
    // The registry iterates in sorted order, not in document order, where "twice" comes before
    // "noOutput" and "post".
    EXPECT_EQ(names, (std::vector<std::string>{"main", "noOutput", "post", "twice"}));

    Pipeline* main = pipelines().find("main");
    ASSERT_NE(main, nullptr);
    // Of the five pass elements, "fill" and "geometry" remain. Each becomes an effect named after
    // its pass and holding the pass object, even though their programs do not exist. The differing
    // capitals in DrawQuad and DRAWSCENE do not matter.
    ASSERT_EQ(main->effects().size(), 2u);
    EXPECT_EQ(main->effects()[0]->name(), "fill");
    ASSERT_EQ(main->effects()[0]->passes().size(), 1u);
    EXPECT_NE(dynamic_cast<GpuProgramQuadPass*>(main->effects()[0]->passes()[0]), nullptr);
    EXPECT_EQ(main->effects()[1]->name(), "geometry");
    auto* scenePass = dynamic_cast<GpuProgramVertexPass*>(main->effects()[1]->passes()[0]);
    ASSERT_NE(scenePass, nullptr);
    // The document gives no size, so 800 x 600 is the default.
    EXPECT_EQ(scenePass->width(), 800);
    EXPECT_EQ(scenePass->height(), 600);

    ASSERT_NE(pipelines().find("twice"), nullptr);
    ASSERT_EQ(pipelines().find("twice")->effects().size(), 1u);
    // One effect named "b" means that the second "twice" replaced the first; appending would have
    // given two.
    EXPECT_EQ(pipelines().find("twice")->effects()[0]->name(), "b");
    EXPECT_EQ(pipelines().find("noOutput")->effects().size(), 1u);

    // The last "output" read, over the whole load, is what every final pass shows.
    EXPECT_EQ(programs().find("output")->getInputTextures().at("output"), "final");
}

TEST_F(DescriptionFileTest, DocumentWithAnotherRootLoadsNothingAndReportsNothing)
{
    // The content would be valid below a Kavren root, and the word Kavren does occur, but only in
    // a comment. The checks inside load() still expect true from each phase: a foreign root is not
    // a failure.
    workDir.write("data/foreign.xml", R"(<Other>
  <textures><texture2d name="t"/></textures>
  <gpuprograms><gpuprogram name="p"/></gpuprograms>
  <compositor name="c"/>
</Other>
<!-- Kavren -->
)");
    const auto output = load("./data/foreign.xml");
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(textures().size(), 0u);
    EXPECT_EQ(programs().size(), 0u);
    EXPECT_EQ(pipelines().size(), 0u);
}

TEST_F(DescriptionFileTest, FileThatDoesNotParseIsReportedByTheCheckAndByEveryPhase)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unclosed.xml", "<Kavren><textures><texture2d name=\"t\"/></Kavren>"},
        {"empty.xml", ""},
        {"garbage.xml", "not xml at all <<<"},
    };
    for (const auto& c : cases) {
        workDir.write("data/" + c.first, c.second);
        const std::string path = "./data/" + c.first;
        // Computed before the DescriptionFile exists, from a parse of its own, and then used for
        // the constructor and the three phases alike.
        const std::string report = loadErrorReport(path);
        ASSERT_NE(report.find("error #"), std::string::npos);
        // TinyXML uses error 0 for no error. If a case did parse, the comparisons below would be
        // made against a meaningless report.
        EXPECT_EQ(report.find("error #0 "), std::string::npos) << c.first;

        // Held by pointer so that the constructor's output can be captured on its own while the
        // object lives on for the phases.
        std::unique_ptr<DescriptionFile> file;
        EXPECT_EQ(captureOutput([&] { file = std::make_unique<DescriptionFile>(path); }).out, report) << c.first;
        // Starts as true, so the first EXPECT_FALSE depends on the phase really returning false.
        bool loaded = true;
        EXPECT_EQ(captureOutput([&] { loaded = file->loadTextures(); }).out, report);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(captureOutput([&] { loaded = file->loadGpuPrograms(); }).out, report);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(captureOutput([&] { loaded = file->loadPipelines(); }).out, report);
        EXPECT_FALSE(loaded);
    }
    // The texture element in unclosed.xml is complete and comes before the error, yet it must not
    // be registered: a file that fails to parse contributes nothing.
    EXPECT_EQ(textures().size(), 0u);

    // A missing file is a parse failure too.
    const auto missing = captureOutput([] { DescriptionFile("./data/none.xml").loadPipelines(); });
    // The report appears twice, once from the constructor and once from loadPipelines().
    EXPECT_EQ(missing.out, loadErrorReport("./data/none.xml") + loadErrorReport("./data/none.xml"));
}

TEST_F(DescriptionFileTest, FileWithOnlyPipelinesPassesTheOtherPhasesWithoutEffect)
{
    workDir.write("data/only.xml",
                  R"(<Kavren><compositor name="solo"><pass passtype="drawquad" name="fill"/></compositor></Kavren>)");
    DescriptionFile file("./data/only.xml");
    // Finding no element of its own kind is a success for a phase; false is what a file that does
    // not parse returns.
    EXPECT_TRUE(file.loadTextures());
    EXPECT_TRUE(file.loadGpuPrograms());
    EXPECT_EQ(textures().size(), 0u);
    EXPECT_EQ(programs().size(), 0u);
    // Checked before loadPipelines() runs, to show that the earlier phases do not register
    // pipelines ahead of time.
    EXPECT_EQ(pipelines().size(), 0u);
    EXPECT_TRUE(file.loadPipelines());
    // The program "fill" does not exist here, which does not keep the pipeline from being
    // registered.
    EXPECT_NE(pipelines().find("solo"), nullptr);
    EXPECT_EQ(file.path(), "./data/only.xml");
}

} // namespace
