/*
 * Drives the main window the way a user would, through parameter rows, graph wiring, shader files
 * on disk, dialogs and keys, and judges the result mostly by comparing rendered pictures pixel by
 * pixel. The window, viewer, graph and scratch folder come from the base fixture, and most tests
 * first choose a pipeline and then take a baseline picture or value to hold the edit against.
 * Docks and programs are found by name in global registries, so a test that reloads the data
 * folder looks them up again afterwards. Dialog answers are global responders too: a test installs
 * its own and sets them back to null before it ends.
 */
#include "app/AnalysisTools.h"
#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/SamplesGenerator.h"
#include "graph/GraphItems.h"
#include "graph/QTImageMenu.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTCompareWidget.h"
#include "panels/QTGpuProgramWidget.h"
#include "platform/GLContext.h"
#include "scene/Scene.h"
#include "panels/Dialogs.h"
#include "gpu/GpuProgram.h"
#include "support/BundledWindow.h"
#include "support/OutputCapture.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using Kavren::Test::captureOutput;

namespace {

// Adds two helpers to the window fixture: one finds a float parameter row by program and name, the
// other brings pictures to one format for comparison.
class LiveEditTest : public Kavren::Test::BundledWindowFixture {
protected:
    // Null when the program has no dock, when no row has that name, or when the first row so named
    // is not a float row.
    Kavren::QTFloatGpuProgramParameterWidget* floatRow(const std::string& program, const std::string& name)
    {
        Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find(program);
        // Without a dock the loop runs over an empty vector, so the lookup falls through to the
        // null return.
        for (Kavren::QTBaseGpuProgramParameterWidget* row :
             dock ? dock->parameterWidgets() : std::vector<Kavren::QTBaseGpuProgramParameterWidget*>())
            if (row->name() == name)
                return dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(row);
        return nullptr;
    }
    // QImage equality also depends on the pixel format; in RGB32 the alpha is ignored, so two
    // pictures are equal exactly when their size and colours are.
    static QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }
};

// Makes one value edit and one wiring edit with the animation stopped, and expects each to reach
// the screen without further prompting.
TEST_F(LiveEditTest, EditsRepaintTheViewerAndRefreshTheComparisonWhileTheCompareDockHoldsTheAnimation)
{
    choose("AO: sphere SSAO");
    Kavren::QTCompareWidget* compare = window->tools()->compareDock();
    compare->fillSources();
    compare->setSources("pipeline: AO: sphere SSAO", "pipeline: Shading without AO");
    compare->show();
    ASSERT_TRUE(compare->compareChosen());
    // A running animation would repaint the viewer by itself, and the repaint checks below would
    // then prove nothing about the edit.
    ASSERT_FALSE(viewer->animationIsStarted());
    settle();
    const QImage before = rgb(shownPicture());
    const double rmseBefore = compare->rmse();

    // A value edit, as typing into the dock's box does.
    Kavren::QTFloatGpuProgramParameterWidget* intensity = floatRow("ssaoSphere", "intensity");
    ASSERT_NE(intensity, nullptr);
    // The spin box signals only a real change, so the value set here has to differ from the one
    // the pipeline starts with.
    intensity->editor()->setValue(5.0);
    settle();
    // Taken before frame() is called below, so that a picture drawn on request cannot pass for the
    // repaint the edit should have caused.
    const QImage afterValue = rgb(shownPicture());
    EXPECT_NE(afterValue, before) << "the viewer was not repainted after the edit";
    EXPECT_EQ(afterValue, rgb(frame())) << "the viewer shows something else than the edited pipeline draws";
    // Strictly greater: figures left over from before the edit would be equal and fail.
    EXPECT_GT(compare->rmse(), rmseBefore) << "the comparison kept its old figures";
    EXPECT_FALSE(viewer->animationIsStarted());

    // A wiring edit in the graph: the composite reads the raw occlusion.
    graph->passNode("composite")->connectInput("aoMap", "aoRaw");
    settle();
    const QImage afterWire = rgb(shownPicture());
    // Held against the picture after the value edit, not the first one, so only the new wire can
    // account for the difference.
    EXPECT_NE(afterWire, afterValue);
    EXPECT_EQ(afterWire, rgb(frame()));
    compare->hide();
}

// The bundled sphere SSAO shader with a syntax error on its second line.
void breakShader(const std::string& path) { std::ofstream(path, std::ios::app) << "\nvoid broken() { float x = ; }\n"; }

TEST_F(LiveEditTest, ABrokenShaderIsToldABoundedNumberOfTimesAndHatchesTheFinalImage)
{
    choose("AO: sphere SSAO");
    frame();
    // The frame before this one is thrown away; this second one is the reference for both the
    // hatched and the mended picture.
    const QImage clean = rgb(frame());
    const std::string shader = dir.path() + "/data/shaders/ssao_sphere.frag";
    const std::string original = Kavren::Test::readFile(shader);
    breakShader(shader);
    Kavren::Test::CapturedOutput reload = captureOutput([&] { window->reloadDataFolder(); });

    QImage broken;
    // Captured apart from the reload, so that output repeated per frame shows up: 200 bytes over
    // 50 frames leaves 4 bytes a frame, too few for a message each time.
    const Kavren::Test::CapturedOutput frames = captureOutput([&] {
        for (int i = 0; i < 50; ++i)
            broken = rgb(frame());
    });
    const QString out = QString::fromStdString(reload.out + frames.out);
    const QStringList glErrors = out.split('\n').filter("glError in file");
    EXPECT_LE(glErrors.size(), 3) << out.toStdString();
    EXPECT_LE(frames.out.size(), 200u) << "50 frames printed:\n" << frames.out;
    for (const QString& line : glErrors)
        EXPECT_TRUE(line.startsWith("glError in file src/")) << line.toStdString();

    // The final image is hatched where the hatch has its bands, and the
    // picture stays between them.
    const QImage hatch = GLWidget::brokenHatch(broken.width(), broken.height());
    // Sampling every seventh pixel both ways looks at about one in 49, so a count of 1000 stands
    // for some 49,000 pixels.
    int banded = 0, between = 0;
    for (int y = 40; y < broken.height(); y += 7)
        for (int x = 0; x < broken.width(); x += 7) {
            const QColor c = broken.pixelColor(x, y);
            // The hatch has the picture's size, so the same coordinates tell whether a pixel lies
            // in a band: there it must be strong in red and blue and weak in green.
            if (qAlpha(hatch.pixel(x, y)) > 0) {
                ++banded;
                EXPECT_GT(c.red(), 150) << x << "," << y;
                EXPECT_GT(c.blue(), 150) << x << "," << y;
                EXPECT_LT(c.green(), 110) << x << "," << y;
            } else if (c == clean.pixelColor(x, y)) {
                // A pixel between the bands that differs from the clean picture is not a failure
                // by itself; it is merely left out of the count.
                ++between;
            }
        }
    // Without these minimums an empty hatch would pass, since no colour check would ever run.
    EXPECT_GT(banded, 1000);
    EXPECT_GT(between, 1000);

    // The pass box tells the compiler's first message with its file and line.
    const Kavren::QTPassNode* node = graph->passNode("ssaoSphere");
    ASSERT_NE(node, nullptr);
    const QString tip = Kavren::QTPipelineGraphWidget::problemTip(*node);
    EXPECT_TRUE(tip.startsWith("fragment shader data/shaders/ssao_sphere.frag did not compile\n")) << tip.toStdString();
    const int lines = static_cast<int>(std::count(original.begin(), original.end(), '\n'));
    EXPECT_TRUE(tip.contains(QString("data/shaders/ssao_sphere.frag:%1: error").arg(lines + 2))) << tip.toStdString();

    // Mended, the hatch goes.
    Kavren::Test::writeFile(shader, original);
    captureOutput([&] { window->reloadDataFolder(); });
    frame();
    EXPECT_EQ(rgb(frame()), clean);

    // The same for the program every material draws with, and for the
    // final pass's.
    for (const char* other : {"drawmesh.frag", "output.frag"}) {
        SCOPED_TRACE(other);
        const std::string path = dir.path() + "/data/shaders/" + other;
        const std::string text = Kavren::Test::readFile(path);
        // Appending creates a file that does not exist, so a wrong name would go unnoticed without
        // this check.
        ASSERT_FALSE(text.empty());
        breakShader(path);
        const Kavren::Test::CapturedOutput loaded = captureOutput([&] { window->reloadDataFolder(); });
        const Kavren::Test::CapturedOutput drawn = captureOutput([&] {
            for (int i = 0; i < 50; ++i)
                frame();
        });
        EXPECT_LE(QString::fromStdString(loaded.out + drawn.out).split('\n').filter("glError").size(), 3)
            << loaded.out << drawn.out;
        EXPECT_LE(drawn.out.size(), 200u) << drawn.out;
        // Restored before the next round, whose reload then meets only one broken shader.
        Kavren::Test::writeFile(path, text);
    }
}

TEST_F(LiveEditTest, ThePatternRowShowsTheKindOfThePatternInUseAfterEveryReload)
{
    choose("AO: sphere SSAO");
    // Looks the row up afresh on each call, so no widget pointer is carried across a reload.
    auto patternRow = [] {
        Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere");
        for (Kavren::QTBaseGpuProgramParameterWidget* row : dock->parameterWidgets())
            if (auto* pattern = dynamic_cast<Kavren::QTSamplePatternGpuProgramParameterWidget*>(row))
                return pattern;
        // The cast gives this return the same type as the one in the loop, which the lambda's
        // deduced return type requires.
        return static_cast<Kavren::QTSamplePatternGpuProgramParameterWidget*>(nullptr);
    };
    ASSERT_NE(patternRow(), nullptr);
    EXPECT_EQ(patternRow()->samplingTypeEditor()->currentText(), "hammersley");
    patternRow()->samplingTypeEditor()->setCurrentText("jittered");
    captureOutput([&] { window->reloadDataFolder(); });
    // With the keep action not yet checked, the reload drops the tuned kind, and the row must
    // follow rather than go on showing "jittered".
    EXPECT_EQ(patternRow()->samplingTypeEditor()->currentText(), "hammersley");
    EXPECT_EQ(patternRow()->currentGenerator(), nullptr);

    // Kept through the reload, the tuned kind is the one shown and used.
    window->keepTunedValuesAction()->setChecked(true);
    // Chosen again because the reload above put the row back to "hammersley".
    patternRow()->samplingTypeEditor()->setCurrentText("jittered");
    captureOutput([&] { window->reloadDataFolder(); });
    EXPECT_EQ(patternRow()->samplingTypeEditor()->currentText(), "jittered");
    // Checks the generator itself and not just the label; a null generator fails here as well.
    EXPECT_NE(dynamic_cast<const Kavren::JitteredSamplesGenerator*>(patternRow()->currentGenerator()), nullptr);
}

// The graph window's "image" menu asks its file through the main window's
// dialogs (the graph cannot include them): the answer becomes a texture node.
TEST_F(LiveEditTest, TheGraphsImageMenuAsksThroughTheMainWindowsDialogs)
{
    choose("AO: sphere SSAO");
    const std::string image = dir.path() + "/grey.pfm";
    {
        // The inner block closes the stream, so the file is complete on disk before the menu loads
        // it.
        std::ofstream file(image, std::ios::binary);
        const float value = 0.5f;
        // A one-channel PFM of 1 by 1 pixels; the negative scale marks the float that follows as
        // little-endian.
        file << "Pf\n1 1\n-1.0\n";
        file.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    QString caption;
    // The responder refers to locals of this test, so it must be removed before they go out of
    // scope.
    Kavren::Dialogs::setOpenFileResponder([&](const QString& asked, const QString&, const QString&) {
        caption = asked;
        return QString::fromStdString(image);
    });
    graph->imageMenu()->loadImage();
    Kavren::Dialogs::setOpenFileResponder(nullptr);
    EXPECT_EQ(caption, "select file");
    ASSERT_NE(graph->textureNode(image), nullptr);
    EXPECT_FALSE(graph->textureNode(image)->isMissing());
}

TEST_F(LiveEditTest, EscAndQuitAskBeforeTunedValuesAreLostAndCancelKeepsTheWindow)
{
    choose("AO: sphere SSAO");
    QStringList asked;
    // Every question is recorded and answered with Cancel, so the window has to survive each way
    // of leaving.
    Kavren::Dialogs::setLeaveResponder([&](const QString&, const QString& text) {
        asked << text;
        return Kavren::Dialogs::LeaveChoice::Cancel;
    });
    // Nothing tuned: nothing to ask (leaving itself is tried in a child
    // process below).
    EXPECT_FALSE(window->hasUnsavedEdits());
    floatRow("ssaoSphere", "intensity")->editor()->setValue(2.5);
    EXPECT_TRUE(window->hasUnsavedEdits());
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(window->windowExit());
    EXPECT_FALSE(window->close());
    // One question each for Esc, windowExit() and close(). The assertion also keeps front() below
    // from being called on an empty list.
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(asked.front().contains("not saved"));
    EXPECT_TRUE(window->isVisible());

    // "Save" asks to write the declaring file; cancelled there, it stays.
    QString confirmation;
    Kavren::Dialogs::setLeaveResponder(
        [](const QString&, const QString&) { return Kavren::Dialogs::LeaveChoice::Save; });
    Kavren::Dialogs::setConfirmResponder([&](const QString&, const QString& text) {
        confirmation = text;
        return false;
    });
    // Refusing the write counts as not leaving, just as Cancel does.
    EXPECT_FALSE(window->windowExit());
    EXPECT_TRUE(confirmation.contains("programs.xml")) << confirmation.toStdString();

    // Saved or discarded, the process ends with status 0 (in a child run of
    // this test: death tests re-run the binary).
    Kavren::Dialogs::setConfirmResponder([](const QString&, const QString&) { return true; });
    // The exit happens in the child only, so this process keeps its window and its unsaved edit
    // for the checks that follow. The empty pattern accepts whatever the child prints to stderr.
    EXPECT_EXIT(QTest::keyClick(viewer, Qt::Key_Escape), ::testing::ExitedWithCode(0), "");
    Kavren::Dialogs::setLeaveResponder(
        [](const QString&, const QString&) { return Kavren::Dialogs::LeaveChoice::Discard; });
    EXPECT_EXIT(window->windowExit(), ::testing::ExitedWithCode(0), "");

    // Once saved, nothing is asked.
    Kavren::Dialogs::setConfirmResponder([](const QString&, const QString&) { return true; });
    // The edit is still pending here, since the children that saved or discarded it were separate
    // processes.
    EXPECT_TRUE(window->tools()->saveValues());
    EXPECT_FALSE(window->hasUnsavedEdits());
    Kavren::Dialogs::setLeaveResponder(nullptr);
    Kavren::Dialogs::setConfirmResponder(nullptr);
}

TEST_F(LiveEditTest, F5ReachesTheViewerFromTheFirstKeyPressAfterStart)
{
    // The fixture clicked "Start" and nothing else.
    EXPECT_EQ(window->focusWidget(), viewer);
    choose("Debug: albedo");
    // The pointer is only compared after the reload, never followed, because the program it names
    // may be gone by then.
    window->activateWindow();
    // A reload is seen by the GPU program it re-creates.
    const Kavren::GpuProgram* before = Kavren::GpuProgramRegistry::instance().find("debugAlbedo");
    // Sent to whichever widget has the focus, not straight to the viewer, so the test covers the
    // way the key takes.
    captureOutput([&] { QTest::keyClick(window->focusWidget(), Qt::Key_F5); });
    EXPECT_NE(Kavren::GpuProgramRegistry::instance().find("debugAlbedo"), before);
}

TEST_F(LiveEditTest, OnTheStaircaseTheOcclusionChangesThePicture)
{
    captureOutput([&] {
        // Declared before the loader, so the context outlives it and is still held when the loader
        // is destroyed.
        Kavren::Platform::ScopedGLContext context;
        Kavren::SceneFileLoader loader;
        loader.loadScene("data/scenes/staircase.xml");
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
    });
    choose("Shading without AO");
    frame();
    const QImage plain = rgb(frame());
    choose("AO: sphere SSAO");
    frame();
    const QImage occluded = rgb(frame());
    // Pixels the occlusion darkens visibly (by 8 levels or more), and lit
    // pixels at white.
    int darkened = 0, saturated = 0, changed = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor a = plain.pixelColor(x, y), b = occluded.pixelColor(x, y);
            // Each comparison adds 0 or 1. Red and green must both fall by at least 8: from 120 to
            // 112 counts, from 120 to 113 does not. Blue is not looked at.
            darkened += a.red() - b.red() >= 8 && a.green() - b.green() >= 8;
            // Counted in the picture without occlusion, where the lighting is not darkened by
            // anything the test adds.
            saturated += a.red() == 255 && a.green() == 255 && a.blue() == 255;
            // Counts a difference of even one level in one channel, hence the much higher
            // threshold than for darkened pixels.
            changed += a != b;
        }
    // (A white material saturated ten thousand pixels; the occlusion then
    // changed about 750 pixels, and only where it was strong.)
    EXPECT_GT(changed, 1100);
    EXPECT_GT(darkened, 50);
    EXPECT_EQ(saturated, 0) << "the lit material saturates";
}

} // namespace
