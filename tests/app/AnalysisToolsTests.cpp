/*
 * Drives the main window through its menus, docks and file watching, and checks what it draws,
 * shows and writes to disk. Each fixture works in a scratch directory with a fresh window, and
 * empties the registries before and after, because programs, textures and pipelines live in
 * singletons shared by the whole process. Tests choose a pipeline, grab frames and compare them as
 * images, or read saved files back as text. Dialogs are answered by responders that a test sets
 * and then removes. The include of glew.h comes first because it refuses to follow another GL
 * header.
 */
#include <GL/glew.h>

#include "app/FileWatch.h"
#include "app/GLWidget.h"
#include "app/AnalysisTools.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "graph/GraphItems.h"
#include "graph/QTPipelineGraphWidget.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTCompareWidget.h"
#include "panels/QTTextureViewer.h"
#include "panels/Dialogs.h"
#include "platform/Files.h"
#include "panels/QTTimingsWidget.h"
#include "platform/GLContext.h"
#include "render/ImageMetrics.h"
#include "render/PassTimings.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "render/ShownTexture.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utime.h>

using Kavren::Test::captureOutput;

namespace {

// The bundled data folder, a scene and the main window with its menus built.
class BundledWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        // The timings are shared by the whole process, so samples of an earlier test would
        // otherwise count in the medians here.
        Kavren::PassTimings::instance().clear();
        // Tests overwrite, delete and relink files in this folder, so they get a copy and the
        // source tree stays untouched.
        Kavren::Test::copyFolder(KAVREN_SOURCE_DIR "/data", dir.path() + "/data");
        window = Kavren::Test::showMainWindow();
        viewer = window->getViewer();
        QMenuBar* bar = window->menuBar();
        // Clicks the start entry at its centre, so the menu opens by the same path as for a user.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(window->getStartMenu()->menuAction()).center());
        // Loading needs a current GL context, which the scoped object holds until the lambda ends.
        // The relative path leads into the copied folder, as the working directory is the scratch
        // one.
        captureOutput([&] {
            Kavren::Platform::ScopedGLContext context;
            Kavren::SceneFileLoader loader;
            loader.loadScene("data/scenes/knot.xml");
            Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        });
    }
    void TearDown() override
    {
        // The shown texture is a process-wide setting; left in place, it would change what the
        // next test's viewer draws.
        Kavren::setShownTexture(std::string());
        delete graph;
        window.reset();
        // GL objects can be freed only while a context is current, so one is made current again
        // after the window is gone and before the registries are emptied.
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }

    // Chooses the pipeline as the menu does and keeps its graph window.
    void choose(const std::string& name)
    {
        // Remembers the windows already open, so that the graph window this choice opens can be
        // told from an older one.
        const QWidgetList before = QApplication::topLevelWidgets();
        for (QAction* action : window->getPipelineSubmenu()->actions())
            if (action->text().toStdString() == name)
                action->trigger();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = dynamic_cast<Kavren::QTPipelineGraphWidget*>(w); g && !before.contains(w))
                graph = g;
        // A failed ASSERT returns from this helper only, not from the test that called it, so the
        // caller carries on with graph as it stands.
        ASSERT_NE(graph, nullptr) << name;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(graph));
    }
    // Each call draws one frame; the timings test relies on this when it expects 8 samples from 8
    // calls.
    QImage frame() { return viewer->grabFramebuffer(); }

    // Declared first and so destroyed last: the scratch directory outlives the window that works
    // in it.
    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
    Kavren::QTPipelineGraphWidget* graph = nullptr;
};

TEST_F(BundledWindowTest, TimingsArePlausibleAndShownOnTheGraphAndInTheDock)
{
    choose("AO: hemisphere SSAO");
    Kavren::QTTimingsWidget* dock = window->getTools()->getTimingsDock();
    window->getTools()->getTimingsAction()->trigger();
    ASSERT_TRUE(dock->isVisible());
    // Eight frames put eight samples into each pass's window, the count checked further down.
    for (int i = 0; i < 8; ++i)
        frame();

    const Kavren::PassTimings& timings = Kavren::PassTimings::instance();
    const std::vector<Kavren::PassTiming> passes = timings.passes();
    // Passes come in drawing order with the final output last, so index 1 below is the hemisphere
    // pass, both here and in the dock's table.
    const std::vector<std::string> expected = {"gbuffer", "ssaoHemisphere", "aoBlur", "composite", "final output"};
    ASSERT_EQ(passes.size(), expected.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(passes[i].name, expected[i]);
        EXPECT_GT(passes[i].medianMs, 0.0) << passes[i].name;
    }
    EXPECT_GT(timings.frameMedian(), 0.0);
    // The passes are parts of the frame, so their sum cannot exceed it. This is checked for the
    // medians and then for the last frame alone.
    EXPECT_LE(timings.stagesMedian(), timings.frameMedian());
    double lastSum = 0.0;
    for (const auto& stage : timings.getLastFrameStages())
        lastSum += stage.second;
    EXPECT_LE(lastSum, timings.getLastFrameMs());
    // llvmpipe's timer queries stamp only part of a pass, so the dock never
    // shows them and none is issued.
    EXPECT_FALSE(timings.getGpuQueries());
    EXPECT_EQ(timings.getQueriedFrames(), 0);
    // A negative GPU time stands for "not measured", so it cannot be mistaken for a very fast
    // pass.
    EXPECT_LT(passes[1].gpuMs, 0.0);

    // Each pass box carries its median after its name.
    graph->repaint();
    const Kavren::QTPassNode* node = graph->passNode("ssaoHemisphere");
    ASSERT_NE(node, nullptr);
    char caption[32];
    // Built with one decimal and a leading space, so a median of 2.34 must read " 2.3 ms" on the
    // node.
    std::snprintf(caption, sizeof caption, " %.1f ms", timings.passMedian("ssaoHemisphere"));
    EXPECT_EQ(node->getCaption(), caption);
    // The graph calls this node "output" while the timings call the stage "final output", so a
    // caption here shows that the two names were matched.
    EXPECT_FALSE(graph->passNode("output")->getCaption().empty());

    dock->refresh();
    QTableWidget* table = dock->getTable();
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->item(1, 0)->text(), "ssaoHemisphere");
    EXPECT_TRUE(table->item(1, 2)->text().endsWith(" %"));
    // Each median with its 95 % interval over the window, which holds it.
    const Kavren::Summary hemisphere = timings.passes()[1].cpu;
    EXPECT_EQ(hemisphere.count, 8u);
    EXPECT_LE(hemisphere.ci95Low, hemisphere.median);
    EXPECT_GE(hemisphere.ci95High, hemisphere.median);
    // Gives text such as "0.42 [0.40, 0.45]": the median first, then the two ends of the interval,
    // each with two decimals.
    EXPECT_EQ(table->item(1, 1)->text(), QString("%1 [%2, %3]")
                                             .arg(hemisphere.median, 0, 'f', 2)
                                             .arg(hemisphere.ci95Low, 0, 'f', 2)
                                             .arg(hemisphere.ci95High, 0, 'f', 2));
    EXPECT_NE(dock->getTotalLabel()->text().indexOf(Kavren::QTTimingsWidget::withInterval(timings.frameSummary())), -1);
    EXPECT_TRUE(dock->getTotalLabel()->text().startsWith("AO: hemisphere SSAO: passes"));
    // llvmpipe: the GPU column is hidden and the dock says why.
    EXPECT_TRUE(table->isColumnHidden(3));
    EXPECT_TRUE(dock->getGpuNote()->text().startsWith("GPU time is partial"));
    dock->hide();
    // Hiding the dock must not switch the GPU queries on either.
    EXPECT_FALSE(timings.getGpuQueries());
}

TEST_F(BundledWindowTest, TheViewerShowsAnyTextureAndF3GoesBack)
{
    choose("AO: sphere SSAO");
    // The first frame after the choice is drawn and dropped; the second one is the reference.
    frame();
    const QImage final = frame();
    QMenu* menu = window->getTools()->getShowTextureMenu();
    // The menu is not really opened here, so the signal an opening would send is sent by hand
    // before its actions are read.
    emit menu->aboutToShow();
    QAction* normals = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "gbufferNormal")
            normals = action;
    ASSERT_NE(normals, nullptr);
    normals->trigger();
    EXPECT_EQ(Kavren::shownTexture(), "gbufferNormal");
    const QImage shown = frame();
    EXPECT_NE(shown, final);
    // The normals texture's blue (z towards the camera) dominates at the knot.
    QTest::keyClick(viewer, Qt::Key_F3);
    EXPECT_EQ(Kavren::shownTexture(), "");
    // Going back must restore the picture pixel for pixel, not just clear the name of the shown
    // texture.
    EXPECT_EQ(frame(), final);
}

TEST_F(BundledWindowTest, ViewingATextureNeverChangesThePicture)
{
    choose("AO: sphere SSAO");
    frame();
    const QImage before = frame();
    for (const char* name : {"aoRaw", "gbufferPosition", "finalImage"})
        graph->viewTexture(name);
    // The viewers opened by viewTexture are children of the graph window, which is how they are
    // found here. Each is refreshed and switched to depth, so that a GL state or texture setting
    // it left changed would show in the next frame.
    for (Kavren::QTTextureViewer* textureViewer : graph->findChildren<Kavren::QTTextureViewer*>()) {
        EXPECT_TRUE(textureViewer->refresh());
        textureViewer->setChannel(Kavren::ViewerChannel::Depth);
    }
    EXPECT_EQ(frame(), before);
}

// The tuned state of "AO only: sphere SSAO": radius and intensity changed
// in the dock, the view rewired to the occlusion before the blur.
void tuneSphereSsao(Kavren::QTPipelineGraphWidget* graph)
{
    // The dock is looked up by program name, so the pipeline has to be chosen before this function
    // is called.
    Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere");
    ASSERT_NE(dock, nullptr);
    // Counts the parameters that were set. If one of the two names is missing, the function stops
    // here instead of going on with a half-tuned frame.
    int changed = 0;
    for (Kavren::QTBaseGpuProgramParameterWidget* row : dock->getParameterWidgets())
        if (auto* f = dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(row)) {
            if (row->getName() == "radius")
                f->getEditor()->setValue(0.37), ++changed;
            if (row->getName() == "intensity")
                f->getEditor()->setValue(1.73), ++changed;
        }
    ASSERT_EQ(changed, 2);
    const Kavren::GpuProgram* view = Kavren::GpuProgramRegistry::instance().find("aoView");
    ASSERT_NE(view, nullptr);
    // With exactly one input, begin() below is sure to be the one meant, whatever its name in the
    // shader.
    ASSERT_EQ(view->getInputTextures().size(), 1u);
    graph->passNode("aoView")->connectInput(view->getInputTextures().begin()->first, "aoRaw");
}

TEST_F(BundledWindowTest, ASavedDataFolderRendersTheTunedFrameBitForBit)
{
    choose("AO only: sphere SSAO");
    frame();
    const QImage untuned = frame();
    tuneSphereSsao(graph);
    // If tuning changed nothing in the picture, the comparisons of saved and original frames below
    // would prove nothing.
    ASSERT_NE(frame(), untuned);

    const std::string saved = dir.path() + "/saved";
    QDir().mkpath(QString::fromStdString(saved));
    // The lambda refers to the local variable saved, so it has to be removed again before that
    // goes out of scope.
    Kavren::Dialogs::setDirectoryResponder(
        [&](const QString&, const QString&) { return QString::fromStdString(saved); });
    EXPECT_TRUE(window->getTools()->saveDataFolderAs());
    Kavren::Dialogs::setDirectoryResponder(nullptr);

    // Untouched files are copies; the declaring file keeps every comment.
    for (const char* file : {"textures.xml", "pipelines.xml", "shaders/ssao_sphere.frag", "meshes/knot.ply"})
        EXPECT_EQ(Kavren::Test::readFile(saved + "/" + file), Kavren::Test::readFile(dir.path() + "/data/" + file))
            << file;
    const std::string before = Kavren::Test::readFile(dir.path() + "/data/programs.xml");
    const std::string after = Kavren::Test::readFile(saved + "/programs.xml");
    auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Equal counts show that saving neither dropped nor doubled a comment or an element; the space
    // after a tag name keeps longer names out of the count.
    for (const char* token : {"<!--", "<gpuprogram ", "<float ", "<samplepattern ", "<output>"})
        EXPECT_EQ(count(after, token), count(before, token)) << token;
    // The value is written as it was typed: 0.37 is not exact as a float, and printing all its
    // digits would give something like 0.370000005.
    EXPECT_NE(after.find("name=\"radius\" value=\"0.37\""), std::string::npos);

    // A window over the copy, as --data opens it, and one over the original
    // folder tuned by hand, each the same way from a fresh start, render
    // the same frame bit for bit.
    auto freshFrame = [this](const std::string& folder, bool tune) {
        delete graph;
        // Set to null at once: if choose fails below, TearDown would otherwise delete the same
        // window a second time.
        graph = nullptr;
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        // Set before the window is made, so that all it loads comes from this folder.
        Kavren::Platform::setDataFolder(folder);
        window = Kavren::Test::showMainWindow();
        viewer = window->getViewer();
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(window->getStartMenu()->menuAction()).center());
        captureOutput([&] {
            Kavren::Platform::ScopedGLContext context;
            Kavren::SceneFileLoader loader;
            // SetUp opens the scene by its plain path; here it goes through resolveDataPath, so
            // that the scene too is taken from the folder under test.
            loader.loadScene(Kavren::Platform::resolveDataPath("data/scenes/knot.xml"));
            Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        });
        choose("AO only: sphere SSAO");
        if (tune)
            tuneSphereSsao(graph);
        frame();
        const QImage shown = frame();
        // The data folder is a process-wide setting, so it goes back to the default before the
        // next call or the next test.
        Kavren::Platform::setDataFolder("./data/");
        return shown;
    };
    const QImage fromCopy = freshFrame(saved, false);
    const QImage tunedByHand = freshFrame("./data/", true);
    // The control: the same folder without tuning. It is drawn after the hand-tuned window, so it
    // also shows that tuning alone wrote nothing into the files.
    const QImage original = freshFrame("./data/", false);
    EXPECT_EQ(fromCopy, tunedByHand);
    EXPECT_NE(fromCopy, original);
}

TEST_F(BundledWindowTest, SaveValuesWritesTheDeclaringFilesAfterAConfirmationListingThem)
{
    choose("AO only: sphere SSAO");
    tuneSphereSsao(graph);
    const std::string programs = dir.path() + "/data/programs.xml";
    const std::string original = Kavren::Test::readFile(programs);
    QString asked;
    // The first answer is no, which lets the test read the question and check that nothing was
    // written.
    Kavren::Dialogs::setConfirmResponder([&](const QString&, const QString& text) {
        asked = text;
        return false;
    });
    EXPECT_FALSE(window->getTools()->saveValues());
    // The tuned values and the rewired input are all declared in programs.xml, so pipelines.xml
    // must not be listed.
    EXPECT_TRUE(asked.contains("programs.xml"));
    EXPECT_FALSE(asked.contains("pipelines.xml"));
    EXPECT_EQ(Kavren::Test::readFile(programs), original) << "cancelled, yet written";

    Kavren::Dialogs::setConfirmResponder([&](const QString&, const QString&) { return true; });
    EXPECT_TRUE(window->getTools()->saveValues());
    Kavren::Dialogs::setConfirmResponder(nullptr);
    const std::string written = Kavren::Test::readFile(programs);
    EXPECT_NE(written.find("name=\"intensity\" value=\"1.73\""), std::string::npos);
    // No copy is put beside the original.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path() + "/data")).entryList({"*.xml"}).size(), 3);
}

TEST_F(BundledWindowTest, SaveValuesAsksBeforeWritingIntoAFileEditedOnDiskAndTellsOfADeletedOne)
{
    choose("AO only: sphere SSAO");
    tuneSphereSsao(graph);
    const std::string programs = dir.path() + "/data/programs.xml";
    // Someone edits the file in an editor after the workbench loaded it.
    const std::string edited = Kavren::Test::readFile(programs) + "<!-- edited on disk -->\n";
    // Written after the pipeline was loaded and tuned, so the bytes on disk no longer match those
    // the values came from.
    Kavren::Test::writeFile(programs, edited);
    std::vector<QString> asked;
    Kavren::Dialogs::setConfirmResponder([&](const QString&, const QString& text) {
        asked.push_back(text);
        return asked.size() == 1; // yes to saving, no to overwriting the edit
    });
    window->getTools()->saveValues();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].contains("Changed on disk since they were loaded"));
    EXPECT_TRUE(asked[1].contains("programs.xml"));
    EXPECT_EQ(Kavren::Test::readFile(programs), edited);

    // Yes to both: the values go into the edited text, which stays.
    asked.clear();
    Kavren::Dialogs::setConfirmResponder([&](const QString&, const QString& text) {
        asked.push_back(text);
        return true;
    });
    EXPECT_TRUE(window->getTools()->saveValues());
    // The save refused before did not count as having seen the edit, so both questions come again.
    EXPECT_EQ(asked.size(), 2u);
    const std::string written = Kavren::Test::readFile(programs);
    EXPECT_NE(written.find("<!-- edited on disk -->"), std::string::npos);
    EXPECT_NE(written.find("name=\"intensity\" value=\"1.73\""), std::string::npos);
    EXPECT_EQ(window->statusBar()->currentMessage(), "values saved into 1 file");
    // Our own save is no edit on disk: the next save asks once.
    asked.clear();
    EXPECT_TRUE(window->getTools()->saveValues());
    EXPECT_EQ(asked.size(), 1u);

    ASSERT_EQ(::unlink(programs.c_str()), 0);
    // Starts as true, so the false expected below must come from the call itself.
    bool saved = true;
    const auto output = captureOutput([&] { saved = window->getTools()->saveValues(); });
    Kavren::Dialogs::setConfirmResponder(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_NE(output.err.find("save values: ./data/programs.xml was deleted since it was loaded"), std::string::npos)
        << output.err;
    // The save must not bring the deleted file back.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(programs)));
}

TEST_F(BundledWindowTest, SaveValuesOnAFullDiskSaysSoInTheWindowAndLeavesTheFileAsItWas)
{
    // 65536 bytes, small enough to fill at once; without the right to mount it, the test is
    // skipped and does not fail.
    Kavren::Test::ScopedSmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    choose("AO only: sphere SSAO");
    tuneSphereSsao(graph);
    // The declaring file lives on the small disk, reached by a link.
    const std::string programs = dir.path() + "/data/programs.xml";
    // Read before the unlink below, since this text is both what goes onto the small disk and what
    // must still be there at the end.
    const std::string original = Kavren::Test::readFile(programs);
    const std::string onDisk = disk.path() + "/programs.xml";
    Kavren::Test::writeFile(onDisk, original);
    ASSERT_EQ(::unlink(programs.c_str()), 0);
    ASSERT_EQ(::symlink(onDisk.c_str(), programs.c_str()), 0);
    // Filled last, after the original is in place, so the first write to run out of space is the
    // one made by the save.
    disk.fill();

    Kavren::Dialogs::setConfirmResponder([](const QString&, const QString&) { return true; });
    bool saved = true;
    const auto output = captureOutput([&] { saved = window->getTools()->saveValues(); });
    Kavren::Dialogs::setConfirmResponder(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "save values failed for 1 of 1 files; they are as they were (see the Log)");
    EXPECT_NE(output.err.find("Could not write ./data/programs.xml"), std::string::npos) << output.err;
    EXPECT_EQ(Kavren::Test::readFile(onDisk), original);
    // A temporary file left over from the failed save would show up here as a third name.
    EXPECT_EQ(Kavren::Test::pathsUnder(disk.path()), (std::vector<std::string>{"filler", "programs.xml"}));
}

TEST_F(BundledWindowTest, TwoPipelinesAreComparedOnTheSameFrameWithTheAnimationPaused)
{
    choose("AO: sphere SSAO");
    Kavren::Pipeline* current = Kavren::PipelineRegistry::instance().current();
    viewer->startAnimation();
    Kavren::QTCompareWidget* dock = window->getTools()->compareDock();
    dock->show();
    // A pipeline against itself must give exactly zero error. With the animation running, two
    // frames from different moments would already differ, so this also proves the pause.
    ASSERT_TRUE(dock->compare("pipeline: Debug: albedo", "pipeline: Debug: albedo"));
    EXPECT_EQ(dock->getRmse(), 0.0);
    EXPECT_DOUBLE_EQ(dock->getSsim(), 1.0);
    EXPECT_FALSE(viewer->animationIsStarted());
    ASSERT_TRUE(dock->compare("pipeline: Debug: albedo", "pipeline: Debug: normals"));
    EXPECT_GT(dock->getRmse(), 0.01);
    EXPECT_LT(dock->getSsim(), 1.0);
    EXPECT_NE(dock->getFigures()->text().indexOf(" dB   (R channel over all "), -1);
    // Comparing draws other pipelines, but must leave the user's own choice as the current one.
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), current);
    dock->setWipe(0.25);
    const QImage wiped = dock->composed();
    EXPECT_EQ(wiped.size(), QSize(1024, 768));
    dock->hide();
    // The animation was running before the comparison paused it, so hiding the dock starts it
    // again.
    EXPECT_TRUE(viewer->animationIsStarted());
    viewer->stopAnimation();
}

// The dock's figures are kavren-render's for the same pair: the first
// channel over the geometry the G-buffer marks (the same calls on the same
// texels), every pixel only when chosen; one texture is compared as two
// pipelines leave it, and a pipeline that does not write it is refused.
TEST_F(BundledWindowTest, TheDocksFiguresAreThoseOfKavrenRenderForTheSamePair)
{
    choose("AO only: hemisphere SSAO");
    frame();
    Kavren::QTCompareWidget* dock = window->getTools()->compareDock();
    dock->fillSources();
    ASSERT_TRUE(dock->compare("texture: aoRaw", "texture: aoBlurred")) << dock->getFigures()->text().toStdString();

    // Reads a whole texture back as four floats per texel: 800 by 600 gives 1,920,000 values.
    auto texels = [](const std::string& name) {
        Kavren::Platform::ScopedGLContext context;
        Kavren::Texture* texture = Kavren::TextureRegistry::instance().find(name);
        std::vector<float> out(std::size_t(4) * texture->getWidth() * texture->getHeight());
        texture->readBack(out.data());
        return out;
    };
    // Worked out from the same textures after the dock has compared them, with no frame asked for
    // in between, so both sides measure the same texels.
    const std::vector<unsigned char> mask = Kavren::geometryMask(texels("gbufferPosition"));
    const std::vector<float> raw = Kavren::channelOf(texels("aoRaw"), 0);
    const std::vector<float> blurred = Kavren::channelOf(texels("aoBlurred"), 0);
    const Kavren::ImageMetrics expected = Kavren::compareImages(raw.data(), blurred.data(), mask.data(), 800, 600);
    // The mask has to cover something, yet not the whole picture; otherwise the figures over the
    // geometry and those over all pixels could not be told apart.
    ASSERT_GT(expected.pixels, 1000u);
    ASSERT_LT(expected.pixels, 800u * 600u);
    EXPECT_TRUE(dock->getGeometryOnly());
    EXPECT_EQ(dock->getPixels(), expected.pixels);
    EXPECT_NEAR(dock->getRmse(), expected.rmse, 1e-9);
    EXPECT_NEAR(dock->getPsnr(), expected.psnr, 1e-7);
    EXPECT_NEAR(dock->getSsim(), expected.ssim, 1e-9);
    EXPECT_NEAR(dock->getFlip(), expected.flip, 1e-7);
    // The two textures must really differ: with no error at all, the checks above would agree
    // trivially.
    EXPECT_GT(expected.rmse, 0.001);

    dock->setAllPixels(true);
    ASSERT_TRUE(dock->compare("texture: aoRaw", "texture: aoBlurred"));
    EXPECT_FALSE(dock->getGeometryOnly());
    EXPECT_EQ(dock->getPixels(), 800u * 600u);
    // A null mask means that all 800 * 600 = 480000 pixels count.
    EXPECT_NEAR(dock->getRmse(), Kavren::compareImages(raw.data(), blurred.data(), nullptr, 800, 600).rmse, 1e-9);
    EXPECT_NE(dock->getFigures()->text().indexOf("over all 480000 pixels"), -1);
    dock->setAllPixels(false);

    // From here on, comparing two pipelines means comparing what each of them leaves in aoBlurred,
    // not their final pictures.
    dock->setPipelineTexture("aoBlurred");
    ASSERT_TRUE(dock->compare("pipeline: AO only: sphere SSAO", "pipeline: AO only: hemisphere SSAO"))
        << dock->getFigures()->text().toStdString();
    EXPECT_GT(dock->getRmse(), 0.001);
    // Both pipelines draw the same scene from the same view, so the geometry covers as many pixels
    // as before.
    EXPECT_EQ(dock->getPixels(), expected.pixels);
    // The texture still exists with content from the earlier runs; comparing that would give
    // figures that say nothing about this pipeline, so the dock must refuse.
    EXPECT_FALSE(dock->compare("pipeline: Debug: normals", "pipeline: AO only: hemisphere SSAO"));
    EXPECT_EQ(dock->getFigures()->text(),
              "no pass of pipeline \"Debug: normals\" wrote aoBlurred in the measured frame.");
    dock->hide();
}

// A data folder of one quad pass whose shader writes (0, 0, level).
void writeFillFolder(const Kavren::Test::ScopedWorkingDirectory& dir, const char* level)
{
    dir.write("data/shaders/quad.vert", Kavren::Test::quadVertexShader());
    // The level is pasted into the shader as text, so it has to be written as a GLSL float such as
    // "1.0".
    dir.write("data/shaders/fill.frag",
              std::string("void main() { gl_FragData[0] = vec4(0.0, 0.0, ") + level + ", 1.0); }\n");
    dir.write("data/shaders/show.frag", Kavren::Test::showFragmentShader());
    dir.write("data/all.xml", R"(<Kavren>
  <textures><texture2d name="colour"/></textures>
  <gpuprograms>
    <gpuprogram name="fill">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/fill.frag"/>
      <output><texture2d name="colour"/></output>
    </gpuprogram>
    <gpuprogram name="output">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/show.frag"/>
    </gpuprogram>
  </gpuprograms>
  <compositor name="main"><pass passtype="drawquad" name="fill"/><output texture="colour"/></compositor>
</Kavren>
)");
}

// A window over a folder whose one shader fills the picture with a single blue level, so one
// pixel's blue tells which version of the shader is in use.
class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        // The folder is written before the window is shown, as this is the data the window works
        // on.
        writeFillFolder(dir, "1.0");
        window = Kavren::Test::showMainWindow();
        viewer = window->getViewer();
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(window->getStartMenu()->menuAction()).center());
        // Set directly in the registry and not through the menu, so these tests have no graph
        // window to delete.
        Kavren::PipelineRegistry::instance().setCurrent(Kavren::PipelineRegistry::instance().find("main"));
    }
    void TearDown() override
    {
        // Watching stops before the window and the scratch files go away.
        window->getTools()->getAutoReloadAction()->setChecked(false);
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    // Each call draws a new frame. The shader gives all its pixels the same colour, so a single
    // one is enough.
    int blue() { return viewer->grabFramebuffer().pixelColor(500, 500).blue(); }
    // Waits (pumping events) until the picture's blue is `value`.
    bool waitForBlue(int value, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            // Kept outside the lambda, which returns nothing itself. The capture also takes in
            // what a reload prints while events are pumped.
            bool reached = false;
            captureOutput([&] {
                QTest::qWait(50);
                // The match is exact, so callers pass the rounded level: 0.5 * 255 = 127.5 shows
                // as 128, and 0.25 * 255 = 63.75 as 64.
                reached = blue() == value;
            });
            if (reached)
                return true;
        }
        return false;
    }
    // What editors that save safely do: write a new file, rename it over.
    void renameSave(const std::string& relative, const std::string& content)
    {
        // The temporary lies in the same folder as its target, so the rename stays on one file
        // system and swaps the file in a single step.
        const std::string temporary = relative + ".tmp~";
        dir.write(temporary, content);
        const QString target = QString::fromStdString(dir.path() + "/" + relative);
        // Afterwards another file bears the old name, which a watch tied to the old file itself
        // would not follow.
        ASSERT_EQ(std::rename((dir.path() + "/" + temporary).c_str(), target.toLocal8Bit().constData()), 0);
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
};

TEST_F(FileWatchTest, OffByDefaultSoSavingChangesNothing)
{
    EXPECT_FALSE(window->getTools()->getAutoReloadAction()->isChecked());
    EXPECT_EQ(blue(), 255);
    renameSave("data/shaders/fill.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.0, 0.5, 1.0); }\n");
    // Passing means waiting out the whole time, so it is 800 ms here and not the default 5
    // seconds.
    EXPECT_FALSE(waitForBlue(128, 800));
}

TEST_F(FileWatchTest, ARenameSaveReloadsAndLaterSavesAndNewFilesAreWatchedToo)
{
    window->getTools()->getAutoReloadAction()->setChecked(true);
    EXPECT_EQ(blue(), 255);
    renameSave("data/shaders/fill.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.0, 0.5, 1.0); }\n");
    EXPECT_TRUE(waitForBlue(128));
    // The renamed-over file is watched again: a second save is seen too.
    renameSave("data/shaders/fill.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.0, 0.25, 1.0); }\n");
    EXPECT_TRUE(waitForBlue(64));

    // A description file added later, then a shader it names saved in place.
    dir.write("data/shaders/other.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.0, 0.75, 1.0); }\n");
    // Declares "fill" a second time, now with other.frag, and this must win over the one in
    // all.xml: 0.75 * 255 = 191.25 shows as 191. The shader is written first, so that it is there
    // when the reload looks for it.
    dir.write("data/later.xml", R"(<Kavren><gpuprograms>
    <gpuprogram name="fill">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/other.frag"/>
      <output><texture2d name="colour"/></output>
    </gpuprogram></gpuprograms></Kavren>
)");
    EXPECT_TRUE(waitForBlue(191));
    // Only later.xml names this shader, so seeing the change proves that files found by a reload
    // are watched as well. It is written in place this time, without a rename.
    dir.write("data/shaders/other.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.0, 1.0, 1.0); }\n");
    EXPECT_TRUE(waitForBlue(255));
}

TEST_F(FileWatchTest, AHugeWatchedFileIsComparedWithoutHoldingItAndATouchReloadsNothing)
{
    // 96 MB of an unused include: held whole, it would show in the resident size.
    const std::string huge = dir.path() + "/data/shaders/unused.glsl";
    {
        std::FILE* out = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string block(1 << 20, '/');
        // Written in blocks of 1 MiB, so the test itself does not hold the 96 MB whose absence it
        // measures.
        for (int i = 0; i < 96; ++i)
            std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    Kavren::FileWatch* watch = window->getTools()->getFileWatch();
    // Measured before watching is switched on, because a first reading of the files would already
    // show in the resident size.
    const long before = Kavren::Test::residentKilobytes();
    window->getTools()->getAutoReloadAction()->setChecked(true);
    // The limit is 32 MiB, a third of the file, which leaves room for ordinary growth but not for
    // a copy of the content.
    EXPECT_LT(Kavren::Test::residentKilobytes() - before, 32 * 1024);

    // A new time and the same bytes: no reload.
    ASSERT_EQ(::utime(huge.c_str(), nullptr), 0);
    // Waits three times the debounce period, long enough for a reload to have started if the touch
    // had caused one.
    captureOutput([&] { QTest::qWait(3 * Kavren::FileWatch::debounceMs); });
    EXPECT_EQ(watch->getReloadCount(), 0);
    // One byte changed in place, the size and maybe the time the same: seen.
    {
        // "r+b" opens the file for writing without emptying it, so the size stays the same.
        std::FILE* out = std::fopen(huge.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        // 50 MiB in, about the middle, where a comparison of just the beginning or the end would
        // miss the change.
        std::fseek(out, 50 << 20, SEEK_SET);
        std::fputc('*', out);
        std::fclose(out);
    }
    QElapsedTimer clock;
    clock.start();
    while (watch->getReloadCount() == 0 && clock.elapsed() < 5000)
        captureOutput([&] { QTest::qWait(50); });
    // One changed byte gives one reload, not several.
    EXPECT_EQ(watch->getReloadCount(), 1);
    // Comparing the file again must not have held it in memory either.
    EXPECT_LT(Kavren::Test::residentKilobytes() - before, 32 * 1024);
}

TEST(FileWatchKinds, ShaderIncludeAndDescriptionFilesOnly)
{
    // The answer comes from the name alone; no such files are created here.
    EXPECT_TRUE(Kavren::FileWatch::isWatchedFile("programs.xml"));
    EXPECT_TRUE(Kavren::FileWatch::isWatchedFile("shaders/ssao.frag"));
    EXPECT_TRUE(Kavren::FileWatch::isWatchedFile("shaders/lib/camera.glsl"));
    EXPECT_TRUE(Kavren::FileWatch::isWatchedFile("shaders/drawmesh.vert"));
    // A scene is XML too, so the extension does not decide by itself: the folder counts as well.
    EXPECT_FALSE(Kavren::FileWatch::isWatchedFile("scenes/knot.xml"));
    EXPECT_FALSE(Kavren::FileWatch::isWatchedFile("camera.ini"));
    EXPECT_FALSE(Kavren::FileWatch::isWatchedFile("aohalton16_pattern8.pgm"));
}

} // namespace
