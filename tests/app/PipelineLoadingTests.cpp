/*
 * Checks how description files in the data folder become textures, programs, pipelines and docks,
 * and how a window uses them. The registries are reached through `instance()` and so are shared
 * between tests; the fixtures empty them before and after each test. The loader tests call
 * StartupLoader directly in a temporary working directory, while the window tests write a data
 * folder, show the window, and then work through the menu, key presses and a dock editor. Results
 * are read from the registries, from captured output or from the colour of a rendered pixel.
 */
#include <GL/glew.h>

#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "app/StartupLoader.h"
#include "gpu/GpuProgram.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <tuple>

using Kavren::Test::captureOutput;

namespace {

// Needs a current context: without one glGetString returns null, from which a string must not be
// built.
std::string glText(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }

std::string fillShader(float r, float g, float b) { return Kavren::Test::constantFragmentShader(r, g, b, 1.0f); }

// Textures, two programs and two pipelines, all read from one file.
void writeDataFolder(const Kavren::Test::ScopedWorkingDirectory& dir)
{
    dir.write("data/shaders/quad.vert", Kavren::Test::quadVertexShader());
    dir.write("data/shaders/fill.frag", "uniform float level;\n"
                                        "void main() { gl_FragData[0] = vec4(0.0, 0.0, level, 1.0); }\n");
    dir.write("data/shaders/show.frag", Kavren::Test::showFragmentShader());
    // The `fill` pass writes `level` into the blue channel of `colour`, so the value 1 gives full
    // blue. `alpha` names that texture as its output and `Zeta` names none. The capital in `Zeta`
    // makes byte order differ from alphabetical order.
    dir.write("data/all.xml", R"(<Kavren>
  <textures><texture2d name="colour"/></textures>
  <gpuprograms>
    <gpuprogram name="fill">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/fill.frag"/>
      <input><float name="level" value="1"/></input>
      <output><texture2d name="colour"/></output>
    </gpuprogram>
    <gpuprogram name="output">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/show.frag"/>
      <input><float name="unused" value="1"/></input>
    </gpuprogram>
  </gpuprograms>
  <compositor name="alpha"><pass passtype="drawquad" name="fill"/><output texture="colour"/></compositor>
  <compositor name="Zeta"><pass passtype="drawquad" name="fill"/></compositor>
</Kavren>
)");
}

// Keeps the registry's own iteration order, so comparing the result also checks that order.
template <class Registry>
std::vector<std::string> names(const Registry& registry)
{
    std::vector<std::string> result;
    for (const auto& entry : registry)
        result.push_back(entry.first);
    return result;
}

TEST(StartupLoaderTest, CapabilityReportPrintsTheDriverLines)
{
    Kavren::Test::makeContextCurrent();
    const auto output = captureOutput(&Kavren::StartupLoader::reportCapabilities);
    const std::string rule(60, '-');
    // The vendor, renderer and version strings come from the running driver, but the capability
    // lines are fixed text. The report therefore matches only where GL_NVX_gpu_memory_info is
    // absent.
    const std::string expected =
        rule + "\n" + "OpenGL vendor :" + glText(GL_VENDOR) + "\n" + "OpenGL renderer :" + glText(GL_RENDERER) + "\n" +
        "OpenGL version :" + glText(GL_VERSION) + "\n" + "Ready for OpenGL 2.0\n" +
        "OpenGLEW version :" + reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)) + "\n" +
        "Driver supports OpenGL Shading Language\n" +
        "Shading program version :" + glText(GL_SHADING_LANGUAGE_VERSION) + "\n" +
        "Driver supports Vertex Buffer Objects\n" + "GL_NVX_gpu_memory_info not supported\n\n" + rule + "\n";
    EXPECT_EQ(output.out, expected);
    EXPECT_NE(output.out.find("OpenGL renderer :llvmpipe"), std::string::npos);
    EXPECT_EQ(output.err, "");
}

TEST(StartupLoaderTest, ListingNamesEveryEntryWithItsKindAndKeepsOnlyXmlNames)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // The names probe the filter: `scene.XML` differs in case, `noDotxml` ends in the right
    // letters without a dot, and `a` and `ml` are shorter than the three-letter ending.
    // `sub/inner.xml` would show up if the listing went into subfolders.
    dir.write("data/scene.XML", "<Kavren/>");
    dir.write("data/lower.xml", "<Kavren/>");
    dir.write("data/noDotxml", "<Kavren/>");
    dir.write("data/notes.txt", "text");
    dir.write("data/a", "one character");
    dir.write("data/ml", "two characters");
    dir.write("data/sub/inner.xml", "<Kavren/>");
    // A named pipe is neither a regular file nor a directory; it is listed as `pipe:` and adds no
    // path.
    ASSERT_EQ(::mkfifo((dir.path() + "/data/pipe").c_str(), 0600), 0);

    std::vector<std::string> paths;
    bool opened = false;
    const auto output = captureOutput([&] { opened = Kavren::StartupLoader::listDataFolder(paths); });
    ASSERT_TRUE(opened);

    // The order of directory entries is not specified, so the paths, and later the lines, are
    // sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"./data/lower.xml", "./data/noDotxml", "./data/scene.XML"}));
    const std::string& text = output.out;
    // Without this check, a shorter text would make size() - 5 wrap round to a huge position.
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), "\n\n\n\n\n");
    std::vector<std::string> lines;
    // Only the five closing newlines are cut, so the last entry keeps its own. The loop relies on
    // that: it collects text up to each newline and would drop an unterminated tail.
    std::string listing = text.substr(0, text.size() - 5);
    for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(listing.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{". (dir)", ".. (dir)", "a", "lower.xml", "ml", "noDotxml", "notes.txt",
                                               "pipe:", "scene.XML", "sub (dir)"}));
}

TEST(StartupLoaderTest, MissingDataFolderIsReportedOnStandardErrorAndLoadsNothing)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::makeContextCurrent();
    std::unique_ptr<Kavren::StartupLoader> loader;
    // The constructor's output is captured separately and dropped, so the checks below see only
    // what loadDataFolder prints.
    captureOutput([&] { loader = std::make_unique<Kavren::StartupLoader>(); });
    bool loaded = true;
    const auto output = captureOutput([&] { loaded = loader->loadDataFolder(); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "No such file or directory\n");
}

// Gives each test its own temporary working directory and empty registries. The context is made
// current before each reset, so GL calls made while entries are dropped have one to act on. `dir`
// is a member, so the folder outlives TearDown.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    void TearDown() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    Kavren::Test::ScopedWorkingDirectory dir;
};

TEST_F(DataFolderTest, ThreePhasesLetEveryFileUseWhatAnyOtherDeclaresAndABadFileOnlyReportsItself)
{
    dir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
    dir.write("shaders/fill.frag", fillShader(1.0f, 0.0f, 0.0f));
    dir.write("shaders/show.frag", Kavren::Test::showFragmentShader());
    // The files are listed against their dependencies: this pipeline uses `fill` and `late`, which
    // come from the third and fourth files. Reading each file completely in turn would leave both
    // unknown at this point.
    dir.write("data/1pipelines.xml", R"(<Kavren><compositor name="main">
        <pass passtype="drawquad" name="fill"/><output texture="late"/></compositor></Kavren>)");
    dir.write("data/2bad.xml", "<Kavren><textures>");
    dir.write("data/3programs.xml", R"(<Kavren><gpuprograms>
        <gpuprogram name="fill"><shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
          <output><texture2d name="late"/></output></gpuprogram>
        <gpuprogram name="output"><shader vertex="shaders/quad.vert" fragment="shaders/show.frag"/></gpuprogram>
        </gpuprograms></Kavren>)");
    dir.write("data/4textures.xml", R"(<Kavren><textures><texture2d name="late"/></textures></Kavren>)");
    const std::vector<std::string> paths = {"./data/1pipelines.xml", "./data/2bad.xml", "./data/3programs.xml",
                                            "./data/4textures.xml"};

    const auto output = captureOutput([&] { Kavren::StartupLoader::loadDescriptionFiles(paths); });
    const std::string errorLines = output.out;
    // The constructor's check and the phase's own parse, in each of the three phases.
    size_t reports = 0;
    // Searching on from one past the last hit counts every report: two per phase over three phases
    // gives 6.
    for (size_t at = errorLines.find("erreur while loading\nerror #"); at != std::string::npos;
         at = errorLines.find("erreur while loading\nerror #", at + 1))
        ++reports;
    EXPECT_EQ(reports, 6u);

    EXPECT_NE(Kavren::TextureRegistry::instance().find("late"), nullptr);
    EXPECT_EQ(names(Kavren::GpuProgramRegistry::instance()), (std::vector<std::string>{"fill", "output"}));
    Kavren::Pipeline* main = Kavren::PipelineRegistry::instance().find("main");
    ASSERT_NE(main, nullptr);

    Kavren::Test::ViewerStandIn viewer;
    main->apply();
    // The red of fill.frag goes into `late`, the pipeline's output texture, and from there through
    // the `output` program to the viewer.
    EXPECT_EQ(viewer.pixel(10, 10), QColor(255, 0, 0, 255));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DataFolderTest, TearDownEmptiesTheRegistriesAndLeavesNoDanglingCurrentPipeline)
{
    writeDataFolder(dir);
    Kavren::StartupLoader* loader = nullptr;
    // The constructor alone loads the folder: both pipelines are registered right after it.
    captureOutput([&] { loader = new Kavren::StartupLoader(); });
    Kavren::PipelineRegistry::instance().setCurrent(Kavren::PipelineRegistry::instance().find("alpha"));
    ASSERT_EQ(Kavren::PipelineRegistry::instance().size(), 2u);
    ASSERT_NE(Kavren::PipelineRegistry::instance().current(), nullptr);

    // A current pipeline was set above on purpose: emptying the registry without clearing it could
    // leave a pointer to a destroyed object.
    loader->tearDown();
    delete loader;
    EXPECT_EQ(Kavren::PipelineRegistry::instance().size(), 0u);
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), nullptr);
    EXPECT_EQ(Kavren::GpuProgramRegistry::instance().size(), 0u);
    EXPECT_EQ(Kavren::TextureRegistry::instance().size(), 0u);
}

// A shown main window whose viewer loaded a data folder with two pipelines.
class PipelineWindowTest : public ::testing::Test {
protected:
    // The data folder has to be written before the window is shown, because the viewer loads it
    // then. The earlier reset makes sure that only these entries are present.
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        writeDataFolder(dir);
        window = Kavren::Test::showMainWindow();
        viewer = window->viewer();
    }
    // The window goes first, while its folder and the registry entries still exist. Destroying it
    // may change the current context, so the test's own is restored before the reset.
    void TearDown() override
    {
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }

    void clickStart()
    {
        QMenuBar* bar = window->menuBar();
        const QRect start = bar->actionGeometry(window->startMenu()->menuAction());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, start.center());
    }
    // Pixel (5, 5) lies away from the axes, so it shows the background, or the pipeline's colour
    // once one is current.
    QColor frameCorner() { return viewer->grabFramebuffer().pixelColor(5, 5); }

    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    // Borrowed from `window`; it must not be used once `window` is reset.
    GLWidget* viewer = nullptr;
};

TEST_F(PipelineWindowTest, SubmenuListsPipelinesInByteWiseOrderWithTheLastCheckedAndChoosingOneMakesItCurrent)
{
    clickStart();
    QMenu* submenu = window->pipelineSubmenu();
    ASSERT_NE(submenu, nullptr);
    const QList<QAction*> entries = submenu->actions();
    ASSERT_EQ(entries.size(), 2);
    // `Z` (0x5A) sorts before `a` (0x61) when bytes are compared.
    EXPECT_EQ(entries[0]->text(), "Zeta");
    EXPECT_EQ(entries[1]->text(), "alpha");
    EXPECT_TRUE(entries[0]->isCheckable());
    EXPECT_FALSE(entries[0]->isChecked());
    EXPECT_TRUE(entries[1]->isChecked());
    EXPECT_EQ(window->pipelineGroup()->checkedAction(), entries[1]);
    // The check mark on the last entry is only a preselection: no pipeline is current until an
    // entry is triggered.
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), nullptr);

    entries[0]->trigger();
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(entries[1]->isChecked());
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), Kavren::PipelineRegistry::instance().find("Zeta"));

    // Triggering a checked entry again must leave it chosen, not toggle it off.
    entries[1]->trigger();
    entries[1]->trigger();
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), Kavren::PipelineRegistry::instance().find("alpha"));

    // The chosen pipeline renders every frame: the quad pass's blue through
    // the final pass.
    EXPECT_EQ(frameCorner(), QColor(0, 0, 255));
}

TEST_F(PipelineWindowTest, WithNoPipelineWhenTheMenuWasBuiltThereIsNothingToShow)
{
    // The submenu is filled when the click builds the menus, so the registry has to be emptied
    // before it.
    Kavren::PipelineRegistry::instance().clear();
    clickStart();
    EXPECT_TRUE(window->pipelineSubmenu()->actions().isEmpty());
    EXPECT_FALSE(window->showPipelineGraph());
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), nullptr);
    // Before any pipeline, each frame is the cleared background and the axis.
    EXPECT_EQ(frameCorner(), QColor(Qt::white));
}

TEST_F(PipelineWindowTest, F5TwiceLeavesOneEntryPerName)
{
    // Names are compared rather than pointers, because a reload replaces the objects behind them.
    const auto before = std::make_tuple(
        names(Kavren::TextureRegistry::instance()), names(Kavren::GpuProgramRegistry::instance()),
        names(Kavren::PipelineRegistry::instance()), names(Kavren::GpuProgramWidgetRegistry::instance()));
    EXPECT_EQ(std::get<1>(before), (std::vector<std::string>{"fill", "output"}));
    EXPECT_EQ(std::get<2>(before), (std::vector<std::string>{"Zeta", "alpha"}));

    const auto output = captureOutput([&] {
        QTest::keyClick(viewer, Qt::Key_F5);
        QTest::keyClick(viewer, Qt::Key_F5);
    });
    EXPECT_NE(output.out.find("all.xml\n"), std::string::npos);

    const auto after = std::make_tuple(
        names(Kavren::TextureRegistry::instance()), names(Kavren::GpuProgramRegistry::instance()),
        names(Kavren::PipelineRegistry::instance()), names(Kavren::GpuProgramWidgetRegistry::instance()));
    EXPECT_EQ(after, before);
}

TEST_F(PipelineWindowTest, AfterF5WithAChangedShaderTheNextFrameUsesTheNewProgram)
{
    clickStart();
    window->pipelineSubmenu()->actions()[1]->trigger();
    Kavren::Pipeline* current = Kavren::PipelineRegistry::instance().current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(frameCorner(), QColor(0, 0, 255));

    // The viewer has already drawn with the blue shader, so only the reload can bring in the green
    // one from disk.
    dir.write("data/shaders/fill.frag", fillShader(0.0f, 1.0f, 0.0f));
    captureOutput([&] { QTest::keyClick(viewer, Qt::Key_F5); });

    // The current pipeline is the one replaced by the reload; it finds the
    // reloaded program by name.
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), current);
    // Two `alpha` pipelines exist after the reload: the registered one is new, while the old one
    // stays current and so has to remain alive.
    EXPECT_NE(Kavren::PipelineRegistry::instance().find("alpha"), current);
    EXPECT_EQ(frameCorner(), QColor(0, 255, 0));
}

TEST_F(PipelineWindowTest, DockEditsReachTheViewersProgramWhateverContextIsCurrent)
{
    clickStart();
    window->pipelineSubmenu()->actions()[1]->trigger();
    EXPECT_EQ(frameCorner(), QColor(0, 0, 255));

    Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find("fill");
    ASSERT_NE(dock, nullptr);
    // `level` is the only input of `fill`, so it is row 0. The cast gives null if that row is of
    // another kind.
    auto* level = dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(dock->parameterWidgets().at(0));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->editor()->text(), "1.000");

    // The program lives in the viewer's context; the edit must not land in
    // whatever context happens to be current.
    Kavren::Test::makeContextCurrent();
    level->editor()->setValue(0.5);
    // The edit must leave the caller's context current, although it writes to a program in the
    // viewer's.
    EXPECT_EQ(QOpenGLContext::currentContext(), Kavren::Test::context());
    const QColor corner = frameCorner();
    // 0.5 * 255 is 127.5, which is stored as 128.
    EXPECT_EQ(corner.blue(), 128) << corner.name().toStdString();
}

} // namespace
