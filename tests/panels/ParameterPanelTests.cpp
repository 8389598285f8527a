/*
 * Tests the dock rows that edit the parameters of GPU programs. loadPanel writes a description
 * file, loads the program, builds the docks and returns the one filed under the program's name. An
 * edit travels from the editor to the program of that name, which stores it as a typed parameter
 * and hands it to GL, so the tests check both sides through stored and uniformValue. Sample
 * pattern rows also regenerate samples and texture and can write a picture of them. Programs,
 * docks and textures live in shared registries, which the fixture resets before and after a test.
 */
#include <GL/glew.h>

#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"

#include "app/ParameterDocks.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/SamplesGenerator.h"
#include "gpu/Texture.h"
#include "render/DescriptionFile.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <cmath>
#include <gtest/gtest.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Each uniform is used in main, because the linker may drop one that is not, and
// glGetUniformLocation would then give -1. The colour that results has no meaning.
const char* panelShader = R"(uniform float gain;
uniform bool flag;
uniform int count;
uniform int SamplesNumber;
uniform int PatternSize;
uniform vec4 PatternSamples[4];
uniform sampler2D SamplesTexture;
void main()
{
    gl_FragColor = vec4(gain, flag ? 1.0 : 0.0, float(count + SamplesNumber + PatternSize), 1.0)
                 + PatternSamples[0] + texture2D(SamplesTexture, vec2(0.0));
}
)";

// The value GL holds for a uniform of the program, read with glGetUniformfv.
float uniformValue(GpuProgram* program, const char* name)
{
    // The GL id is read from GL_CURRENT_PROGRAM while the program is bound. Querying a uniform
    // needs just the id, so the program is unbound at once and no binding leaks into the test.
    program->bind();
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    program->unbind();
    const GLint location = glGetUniformLocation(id, name);
    EXPECT_NE(location, -1) << name;
    // Room for the largest uniform read here (a vec4 array element).
    float value[16] = {NAN};
    // GL converts int and bool uniforms to float here, so true reads as 1. For a vec4 it writes
    // four floats and the first is returned. With location -1 it writes nothing, and the NaN that
    // comes back equals no expected value.
    glGetUniformfv(id, location, value);
    return value[0];
}

template <class T>
T stored(GpuProgram* program, const std::string& name)
{
    // The cast succeeds only for the matching type: asking for int where a float is stored gives
    // null, a failed expectation and a default value, and the test goes on instead of crashing.
    const auto* parameter = dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name));
    EXPECT_NE(parameter, nullptr) << name;
    return parameter ? parameter->getValue() : T();
}

std::vector<std::string> pgmFiles(const std::string& folder)
{
    // entryList gives an empty list for a folder that does not exist, so callers may name folders
    // that were never made.
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList({"*.pgm"}, QDir::Files))
        names.push_back(name.toStdString());
    return names;
}

class ParameterPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        workDir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
        workDir.write("shaders/panel.frag", panelShader);
    }
    void TearDown() override { Kavren::Test::resetRegistries(); }

    // A second call with the same name overwrites the file and replaces program and dock, which is
    // how the tests imitate a reload. The result is null if no dock was built. Messages are
    // dropped, so a test that needs them has to load by itself.
    QTGpuProgramWidget* loadPanel(const std::string& inputSection, const std::string& name = "panel")
    {
        workDir.write("data/" + name + ".xml", "<Kavren><gpuprograms><gpuprogram name=\"" + name +
                                                   "\"><shader vertex=\"shaders/quad.vert\" "
                                                   "fragment=\"shaders/panel.frag\"/><input>" +
                                                   inputSection + "</input></gpuprogram></gpuprograms></Kavren>");
        captureOutput([&] {
            DescriptionFile("./data/" + name + ".xml").loadGpuPrograms();
            buildParameterDocks();
        });
        return GpuProgramWidgetRegistry::instance().find(name);
    }
    static GpuProgram* program(const std::string& name = "panel") { return GpuProgramRegistry::instance().find(name); }

    Kavren::Test::ScopedWorkingDirectory workDir;
};

TEST_F(ParameterPanelTest, RowsRunFloatsThenBooleansThenIntegersThenPatternsShowingTheDeclaredValues)
{
    // Declared as int, bool, pattern, float, the rows must come out as float, bool, int, pattern:
    // the kind decides, not the place in the file.
    QTGpuProgramWidget* dock = loadPanel(R"(<int name="count" value="3"/><bool name="flag" value="1"/>
        <samplepattern name="p" patternsize="1" x="1" y="1" z="1" w="1"/><float name="gain" value="0.5"/>)");
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), "panel");
    EXPECT_EQ(dock->gpuProgramName(), "panel");
    EXPECT_EQ(dock->parent(), nullptr);
    EXPECT_FALSE(dock->isVisible());
    ASSERT_EQ(dock->parameterWidgetCount(), 4);
    const auto& rows = dock->parameterWidgets();
    auto* grid = qobject_cast<QGridLayout*>(dock->widget()->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(grid->itemAtPosition(i, 0), nullptr);
        EXPECT_EQ(grid->itemAtPosition(i, 0)->widget(), rows[i]);
    }

    auto* gain = dynamic_cast<QTFloatGpuProgramParameterWidget*>(rows[0]);
    auto* flag = dynamic_cast<QTBoolGpuProgramParameterWidget*>(rows[1]);
    auto* count = dynamic_cast<QTIntGpuProgramParameterWidget*>(rows[2]);
    auto* pattern = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(rows[3]);
    ASSERT_TRUE(gain && flag && count && pattern);
    EXPECT_EQ(gain->nameLabel()->text(), "gain");
    EXPECT_EQ(gain->editor()->text(), "0.500");
    EXPECT_EQ(gain->editor()->decimals(), 3);
    EXPECT_EQ(gain->editor()->singleStep(), 0.01);
    EXPECT_EQ(gain->editor()->maximum(), 5000.0);
    EXPECT_EQ(flag->nameLabel()->text(), "flag");
    EXPECT_TRUE(flag->editor()->isChecked());
    EXPECT_EQ(flag->editor()->text(), "");
    EXPECT_EQ(count->editor()->value(), 3);
    EXPECT_EQ(count->editor()->maximum(), 99);
    EXPECT_EQ(pattern->name(), "p");
    EXPECT_EQ(pattern->programName(), "panel");
    // The loader generates Hammersley sets: the row says so.
    EXPECT_EQ(pattern->samplingTypeEditor()->currentText(), "hammersley");
    EXPECT_EQ(pattern->samplingTypeEditor()->count(), 5);
    EXPECT_EQ(pattern->outputPatternButton()->text(), "OutputPattern");
    // No generator exists until a control is changed: showing the declared values must not
    // regenerate the pattern.
    EXPECT_EQ(pattern->currentGenerator(), nullptr);
}

TEST_F(ParameterPanelTest, EditsReachTheUniformAtOnce)
{
    QTGpuProgramWidget* dock =
        loadPanel(R"(<float name="gain" value="0.5"/><bool name="flag" value="1"/><int name="count" value="3"/>)");
    ASSERT_NE(dock, nullptr);
    auto* gain = dynamic_cast<QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    auto* flag = dynamic_cast<QTBoolGpuProgramParameterWidget*>(dock->parameterWidgets()[1]);
    auto* count = dynamic_cast<QTIntGpuProgramParameterWidget*>(dock->parameterWidgets()[2]);
    EXPECT_FLOAT_EQ(uniformValue(program(), "gain"), 0.5f);
    EXPECT_EQ(uniformValue(program(), "flag"), 1.0f);
    EXPECT_EQ(uniformValue(program(), "count"), 3.0f);

    // One step is 0.01, so 0.500 becomes 0.510, and the change has to reach both the stored
    // parameter and GL without a further call.
    gain->editor()->stepUp();
    EXPECT_EQ(gain->editor()->text(), "0.510");
    EXPECT_FLOAT_EQ(stored<float>(program(), "gain"), 0.51f);
    EXPECT_FLOAT_EQ(uniformValue(program(), "gain"), 0.51f);

    flag->editor()->click();
    EXPECT_FALSE(stored<bool>(program(), "flag"));
    EXPECT_EQ(uniformValue(program(), "flag"), 0.0f);
    flag->editor()->click();
    EXPECT_TRUE(stored<bool>(program(), "flag"));
    EXPECT_EQ(uniformValue(program(), "flag"), 1.0f);

    count->editor()->setValue(42);
    EXPECT_EQ(stored<int>(program(), "count"), 42);
    EXPECT_EQ(uniformValue(program(), "count"), 42.0f);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(ParameterPanelTest, OutOfRangeValuesShowClampedWhileTheUniformKeepsTheDeclaredValue)
{
    // Both values lie outside their editors: -2.5 shows as 0 and 250 as 99. Filling an editor must
    // not send the clamped number back, so program and GL keep what the file declared.
    QTGpuProgramWidget* dock = loadPanel(R"(<float name="gain" value="-2.5"/><int name="count" value="250"/>)");
    ASSERT_NE(dock, nullptr);
    auto* gain = dynamic_cast<QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    auto* count = dynamic_cast<QTIntGpuProgramParameterWidget*>(dock->parameterWidgets()[1]);
    EXPECT_EQ(gain->editor()->text(), "0.000");
    EXPECT_EQ(count->editor()->value(), 99);
    EXPECT_EQ(stored<float>(program(), "gain"), -2.5f);
    EXPECT_EQ(uniformValue(program(), "gain"), -2.5f);
    EXPECT_EQ(stored<int>(program(), "count"), 250);
    EXPECT_EQ(uniformValue(program(), "count"), 250.0f);

    // Until the user changes the editor.
    count->editor()->stepDown();
    EXPECT_EQ(uniformValue(program(), "count"), 98.0f);
}

TEST_F(ParameterPanelTest, RowsFollowTheProgramOfTheirNameAndIgnoreEditsWithoutOne)
{
    QTGpuProgramWidget* oldDock = loadPanel(R"(<float name="gain" value="0.5"/>)");
    ASSERT_NE(oldDock, nullptr);
    // A reload makes a new program (and dock) under the same name; the old
    // dock, still shown in a window, edits the new program.
    QMainWindow window;
    // The window becomes the dock's parent, which keeps the dock alive through the second load and
    // deletes it at the end of the test.
    window.addDockWidget(Qt::RightDockWidgetArea, oldDock);
    QTGpuProgramWidget* newDock = loadPanel(R"(<float name="gain" value="0.25"/>)");
    EXPECT_NE(newDock, oldDock);
    EXPECT_EQ(oldDock->parentWidget(), &window);
    auto* oldGain = dynamic_cast<QTFloatGpuProgramParameterWidget*>(oldDock->parameterWidgets()[0]);
    // The edit has to find its program by name at this moment; a pointer remembered from the first
    // load would lead to the program that was replaced.
    oldGain->editor()->setValue(2.0);
    EXPECT_FLOAT_EQ(uniformValue(program(), "gain"), 2.0f);

    // No program is called nobody. The editor has to keep working by itself, and looking for the
    // program must not file an empty one under that name.
    QTIntGpuProgramParameterWidget orphan("count", "nobody");
    orphan.setValue(5);
    orphan.connectToProgram();
    EXPECT_EQ(orphan.editor()->value(), 5);
    orphan.editor()->setValue(6);
    EXPECT_EQ(GpuProgramRegistry::instance().find("nobody"), nullptr);
}

TEST_F(ParameterPanelTest, AReplacedDockIsDestroyedUnlessAWindowHoldsIt)
{
    // QPointer turns null when its object is deleted, so the test can ask about a dock that may be
    // gone. It asks straight after the second loadPanel, which therefore must not put the deletion
    // off.
    QPointer<QTGpuProgramWidget> unshown = loadPanel(R"(<float name="gain" value="0.5"/>)");
    ASSERT_FALSE(unshown.isNull());
    loadPanel(R"(<float name="gain" value="0.25"/>)");
    // Nothing could show the replaced dock any more: reloads must not pile
    // such docks up.
    EXPECT_TRUE(unshown.isNull());

    QPointer<QTGpuProgramWidget> docked = GpuProgramWidgetRegistry::instance().find("panel");
    {
        QMainWindow window;
        window.addDockWidget(Qt::RightDockWidgetArea, docked);
        loadPanel(R"(<float name="gain" value="1"/>)");
        EXPECT_FALSE(docked.isNull());
        EXPECT_NE(GpuProgramWidgetRegistry::instance().find("panel"), docked.data());
    }
    // Gone with its window, and never left behind in the registry.
    EXPECT_TRUE(docked.isNull());
    EXPECT_NE(GpuProgramWidgetRegistry::instance().find("panel"), nullptr);
}

TEST_F(ParameterPanelTest, ChangingAPatternControlRegeneratesWithTheChosenKind)
{
    QTGpuProgramWidget* dock =
        loadPanel(R"(<samplepattern name="q" bindingname="SamplesTexture" patternsize="1" x="1" y="1" z="1" w="1"/>)");
    ASSERT_NE(dock, nullptr);
    auto* row = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->patternSizeEditor()->value(), 1);
    EXPECT_EQ(row->countEditor(0)->maximum(), 1500);
    EXPECT_EQ(row->patternSizeEditor()->maximum(), 5000);

    // Index 0 is the regular kind and index 3 Halton, as the casts confirm. With x set to 2 and y,
    // z, w at 1 the set has 2 * 1 * 1 * 1 = 2 samples.
    row->samplingTypeEditor()->setCurrentIndex(0);
    row->countEditor(0)->setValue(2);
    auto* regular = dynamic_cast<RegularSamplesGenerator*>(row->currentGenerator());
    ASSERT_NE(regular, nullptr);
    const std::vector<Vec4f> samples = regular->getSamples();
    // Two regular samples over -1 to 1 are the centres of two cells of width 1: -0.5 and 0.5.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FLOAT_EQ(samples[0].x, -0.5f);
    EXPECT_FLOAT_EQ(samples[1].x, 0.5f);
    EXPECT_EQ(stored<int>(program(), "SamplesNumber"), 2);
    EXPECT_EQ(stored<int>(program(), "PatternSize"), 1);
    EXPECT_EQ(stored<std::vector<Vec4f>>(program(), "PatternSamples").size(), 2u);
    EXPECT_EQ(uniformValue(program(), "SamplesNumber"), 2.0f);
    // The bare name of a uniform array means its element 0, so this reads the x of the first
    // sample.
    EXPECT_FLOAT_EQ(uniformValue(program(), "PatternSamples"), -0.5f);
    // The fresh texture replaced the loaded one under the same name, which
    // the loaded binding still reads; the new generator files it under "".
    Texture* texture = TextureRegistry::instance().find("SamplesTextureq");
    ASSERT_NE(texture, nullptr);
    std::vector<Vec4f> texels(200 * 200);
    texture->readBack(&texels.front().x);
    EXPECT_FLOAT_EQ(texels[0].x, -0.5f);
    EXPECT_FLOAT_EQ(texels[1].x, 0.5f);
    EXPECT_EQ(program()->getInputTextures().at("SamplesTexture"), "SamplesTextureq");
    EXPECT_EQ(program()->getInputTextures().at(""), "SamplesTextureq");

    row->samplingTypeEditor()->setCurrentIndex(3);
    auto* halton = dynamic_cast<HaltonSamplesGenerator*>(row->currentGenerator());
    ASSERT_NE(halton, nullptr);
    EXPECT_EQ(halton->sampleCount(), 2);
    EXPECT_EQ(halton->getSamples().size(), 2u);

    // Pattern size n makes n * n patterns of the chosen count, here 2 * 2 * 2 = 8 samples, while
    // the generator's sampleCount stays the count of one pattern.
    row->patternSizeEditor()->setValue(2);
    EXPECT_EQ(row->currentGenerator()->getSamples().size(), 8u);
    EXPECT_EQ(stored<int>(program(), "PatternSize"), 2);
    EXPECT_EQ(uniformValue(program(), "PatternSize"), 2.0f);
}

TEST_F(ParameterPanelTest, OutputPatternWritesThePictureNamedByTheControlsOnlyAfterAChange)
{
    QTGpuProgramWidget* dock = loadPanel(R"(<samplepattern name="p" patternsize="1" x="1" y="1" z="1" w="1"/>)");
    ASSERT_NE(dock, nullptr);
    auto* row = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    const std::string data = workDir.path() + "/data";

    // Before a change there is no generator, so the button has nothing to draw and writes no file.
    row->outputPatternButton()->click();
    EXPECT_TRUE(pgmFiles(data).empty());

    {
        // The blocker holds back the signal of the kind, so nothing is regenerated until the
        // pattern size changes, and that one step has to pick up the new kind too.
        const QSignalBlocker quiet(row->samplingTypeEditor());
        row->samplingTypeEditor()->setCurrentIndex(0);
    }
    row->patternSizeEditor()->setValue(2);
    // The name joins pattern name, kind, sample count and pattern size: p, regular, 1 * 1 * 1 * 1
    // = 1 and 2.
    EXPECT_EQ(row->patternFileName(), "./data/pregular1_pattern2.pgm");
    row->outputPatternButton()->click();
    EXPECT_EQ(pgmFiles(data), std::vector<std::string>{"pregular1_pattern2.pgm"});
    const std::string image = Kavren::Test::readFile(data + "/pregular1_pattern2.pgm");
    // These 16 characters are the header of a text PGM, 3 + 8 + 4 characters for format, size and
    // largest value, followed by the first digit of the first pixel.
    EXPECT_EQ(image.substr(0, 16), "P2\n200 200\n255\n1");

    // Kind and counts of the moment name the file.
    row->samplingTypeEditor()->setCurrentIndex(3);
    row->countEditor(0)->setValue(4);
    row->countEditor(1)->setValue(4);
    row->patternSizeEditor()->setValue(8);
    EXPECT_EQ(row->patternFileName(), "./data/phalton16_pattern8.pgm");
}

TEST_F(ParameterPanelTest, EditingOnlyACountKeepsTheLoadedKindOfPattern)
{
    QTGpuProgramWidget* dock = loadPanel(R"(<samplepattern name="s" patternsize="4" x="16" y="1" z="1" w="1"/>)");
    ASSERT_NE(dock, nullptr);
    auto* row = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->samplingTypeEditor()->currentText(), "hammersley");
    EXPECT_EQ(row->currentGenerator(), nullptr) << "showing the loaded kind regenerated the pattern";
    // This is the first edit, so the generator is made here and must take its kind from the one
    // shown. Its sample count is 8 * 1 * 1 * 1 = 8; the pattern size of 4 does not enter it.
    row->countEditor(0)->setValue(8);
    auto* hammersley = dynamic_cast<HammersleySamplesGenerator*>(row->currentGenerator());
    ASSERT_NE(hammersley, nullptr) << "x alone made a set of another kind";
    EXPECT_EQ(hammersley->sampleCount(), 8);
}

TEST_F(ParameterPanelTest, FloatsWithARangeGetASliderLinearOrLogarithmic)
{
    QTGpuProgramWidget* dock = loadPanel(R"(<float name="gain" value="0.5"/>)"
                                         R"(<float name="count" value="2" min="0" max="4"/>)"
                                         R"(<float name="flag" value="0.01" min="0.001" max="10" scale="log"/>)");
    ASSERT_NE(dock, nullptr);
    auto* plain = dynamic_cast<QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    auto* linear = dynamic_cast<QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets()[1]);
    auto* logarithmic = dynamic_cast<QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets()[2]);
    ASSERT_TRUE(plain && linear && logarithmic);
    // Rows without a range keep the described box and no slider.
    EXPECT_EQ(plain->slider(), nullptr);
    EXPECT_EQ(plain->editor()->maximum(), 5000.0);

    ASSERT_NE(linear->slider(), nullptr);
    EXPECT_EQ(linear->editor()->minimum(), 0.0);
    EXPECT_EQ(linear->editor()->maximum(), 4.0);
    EXPECT_EQ(linear->slider()->value(), QTFloatGpuProgramParameterWidget::sliderSteps / 2);
    // Beside the box, in the row's grid.
    auto* grid = qobject_cast<QGridLayout*>(linear->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 2)->widget(), linear->slider());

    ASSERT_NE(logarithmic->slider(), nullptr);
    EXPECT_TRUE(logarithmic->isLogarithmic());
    EXPECT_EQ(logarithmic->editor()->decimals(), 5);
    // 0.01 is a third of the way from 0.001 to 10 on a log scale.
    EXPECT_NEAR(logarithmic->slider()->value(), QTFloatGpuProgramParameterWidget::sliderSteps / 4, 1);
    // The range covers four decades in 1000 steps, so 250 steps are one decade: position 250 gives
    // 0.001 * 10 = 0.01 and position 500 gives 0.001 * 100 = 0.1. The tolerance scales with the
    // value to suit both ends.
    const struct {
        int position;
        double value;
    } cases[] = {{0, 0.001}, {250, 0.01}, {500, 0.1}, {750, 1.0}, {1000, 10.0}};
    for (const auto& c : cases) {
        logarithmic->slider()->setValue(c.position);
        EXPECT_NEAR(logarithmic->editor()->value(), c.value, c.value * 1e-3) << c.position;
        EXPECT_NEAR(stored<float>(program(), "flag"), c.value, c.value * 1e-3) << c.position;
    }
    // The box moves the slider.
    linear->editor()->setValue(3.0);
    EXPECT_EQ(linear->slider()->value(), 750);
    EXPECT_FLOAT_EQ(stored<float>(program(), "count"), 3.0f);
}

TEST_F(ParameterPanelTest, RangesThatCannotMakeTheSliderAskedForAreTold)
{
    // The box keeps the declared range where there is one.
    const struct {
        const char* attributes;
        const char* why;
        double maximum;
        bool slider; // linear
    } cases[] = {
        {R"(min="1")", "needs both min and max as numbers; no slider", 5000.0, false},
        {R"(min="2" max="1")", "needs min below max; no slider", 5000.0, false},
        {R"(min="0" max="1" scale="log")", "on a log scale needs min above 0; the slider is linear", 1.0, true},
        {R"(min="0" max="1" scale="cubic")", "has a scale other than \"log\" or \"linear\"; the slider is linear", 1.0,
         true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::string out;
        // Written and loaded here because loadPanel would swallow the message. A round replaces
        // the program and dock named panel, so the row is fetched anew after the load.
        workDir.write("data/panel.xml", std::string("<Kavren><gpuprograms><gpuprogram name=\"panel\"><shader "
                                                    "vertex=\"shaders/quad.vert\" fragment=\"shaders/panel.frag\"/>"
                                                    "<input><float name=\"gain\" value=\"0.5\" ") +
                                            c.attributes + "/></input></gpuprogram></gpuprograms></Kavren>");
        out = captureOutput([&] {
                  DescriptionFile("./data/panel.xml").loadGpuPrograms();
                  buildParameterDocks();
              }).out;
        EXPECT_NE(out.find(std::string("float gain of GPU program panel: its range ") + c.why), std::string::npos)
            << out;
        auto* row = dynamic_cast<QTFloatGpuProgramParameterWidget*>(
            GpuProgramWidgetRegistry::instance().find("panel")->parameterWidgets()[0]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->slider() != nullptr, c.slider);
        EXPECT_FALSE(row->isLogarithmic());
        EXPECT_EQ(row->editor()->maximum(), c.maximum);
    }
}

TEST_F(ParameterPanelTest, PatternNamesThatLeadOutOfTheDataFolderWriteNothing)
{
    loadPanel("");
    // Two dots are refused even in the middle of a name, where they could not lead out of a
    // folder.
    for (const std::string name : {"../escape", "sub/dir", "back\\slash", "dots..name", ".."}) {
        QTSamplePatternGpuProgramParameterWidget row(name, "panel");
        row.setPatternValues(1, 1, 1, 1, 1);
        // The change makes a generator, so the click has a picture to write and the name alone can
        // stop it.
        row.patternSizeEditor()->setValue(2);
        ASSERT_NE(row.currentGenerator(), nullptr) << name;
        EXPECT_EQ(row.patternFileName(), "") << name;
        const auto output = captureOutput([&] { row.outputPatternButton()->click(); });
        EXPECT_EQ(output.out, "pattern name \"" + name + "\" is not a plain file name: no pattern image written\n");
        // Seen from ./data, ../escape would land in the working directory and sub/dir in data/sub,
        // so those folders are searched as well as data itself.
        EXPECT_TRUE(pgmFiles(workDir.path()).empty()) << name;
        EXPECT_TRUE(pgmFiles(workDir.path() + "/data").empty()) << name;
        EXPECT_TRUE(pgmFiles(workDir.path() + "/data/sub").empty()) << name;
    }
}

} // namespace

// 1500 a side multiplies past the int range: the count is bounded as the
// description loader bounds it, never negative, in the uniform and in the
// pattern file name alike, and the generator refuses it with its message.
TEST_F(ParameterPanelTest, PatternCountsBeyondTheIntRangeAreBoundedLikeTheLoader)
{
    QTGpuProgramWidget* dock = loadPanel(R"(<samplepattern name="big" patternsize="1" x="1" y="1" z="1" w="1"/>)");
    ASSERT_NE(dock, nullptr);
    auto* row = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(dock->parameterWidgets()[0]);
    ASSERT_NE(row, nullptr);
    const auto output = Kavren::Test::captureOutput([&] {
        row->samplingTypeEditor()->setCurrentIndex(0);
        // 1500 * 1500 = 2 250 000 still fits an int; the third factor makes 3 375 000 000, above 2
        // 147 483 647, so the count stops at that limit.
        for (int i = 0; i < 3; ++i)
            row->countEditor(i)->setValue(1500);
    });
    EXPECT_NE(output.out.find("too many samples to generate"), std::string::npos) << output.out;
    EXPECT_EQ(stored<int>(program(), "SamplesNumber"), 2147483647);
    EXPECT_EQ(row->patternFileName(), "./data/bigregular2147483647_pattern1.pgm");
}
