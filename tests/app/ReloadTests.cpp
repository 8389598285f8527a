/*
 * Runs the main window on a small data folder and checks what a press of F5 keeps, replaces and
 * reports. The fixture opens the pipeline's graph window and puts the parameter dock of its quad
 * pass in it; the tests then tune values or rewrite the folder, reload, and compare the rendered
 * pixels with what the dock, the graph and the log show. The window, the graph and the registries
 * share state, so they are built and taken down in a fixed order. Widget pointers taken before a
 * reload may be stale after it.
 */
#include <GL/glew.h>

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "graph/GraphItems.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTLogWidget.h"
#include "platform/OutputTap.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Kavren::Test::captureOutput;

namespace {

// One pipeline whose quad pass writes (0, 0, level) and declares an input
// binding that the graph can rewire; the fill shader is given by the test.
void writeDataFolder(const Kavren::Test::ScopedWorkingDirectory& dir, const char* level = "1",
                     const char* fill = "uniform float level;\n"
                                        "void main() { gl_FragData[0] = vec4(0.0, 0.0, level, 1.0); }\n")
{
    dir.write("data/shaders/quad.vert", Kavren::Test::quadVertexShader());
    // The default shader shows only level, in blue, and never samples source. Rewiring that input
    // therefore leaves the picture alone and has to be checked through the binding itself.
    dir.write("data/shaders/fill.frag", fill);
    dir.write("data/shaders/show.frag", Kavren::Test::showFragmentShader());
    // The level text is spliced into the value attribute, so a test can change the declaration in
    // the file without touching anything else.
    dir.write("data/all.xml", std::string(R"(<Kavren>
  <textures><texture2d name="colour"/><texture2d name="other"/></textures>
  <gpuprograms>
    <gpuprogram name="fill">
      <shader vertex="data/shaders/quad.vert" fragment="data/shaders/fill.frag"/>
      <input><texture2d name="other" bindingname="source"/><float name="level" value=")") +
                                  level + R"("/></input>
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

class ReloadTest : public ::testing::Test {
protected:
    // The folder is written before the window is shown, because the pipeline picked from the
    // submenu and the dock looked up by name both come from it.
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        writeDataFolder(dir);
        window = Kavren::Test::showMainWindow();
        viewer = window->viewer();
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(window->startMenu()->menuAction()).center());
        // Taken before the trigger, since the new graph window is recognised by its absence from
        // this list.
        const QWidgetList before = QApplication::topLevelWidgets();
        window->pipelineSubmenu()->actions().at(0)->trigger();
        // The graph window this choice opened (earlier tests' stay open).
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* g = dynamic_cast<Kavren::QTPipelineGraphWidget*>(w); g && !before.contains(w))
                graph = g;
        // A fatal failure here skips the test body but not TearDown, which copes because deleting
        // a null graph does nothing.
        ASSERT_NE(graph, nullptr);
        // What a double click on the pass box does.
        dock = Kavren::GpuProgramWidgetRegistry::instance().find("fill");
        ASSERT_NE(dock, nullptr);
        graph->addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->show();
    }
    void TearDown() override
    {
        // The graph is the parent of the docked parameter widget, so this deletes that too. The
        // test context is made current again once the window is gone, before the registries are
        // reset.
        delete graph;
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }

    // Radius set to 0.5 in the dock, the input rewired in the graph.
    void tune()
    {
        levelRow(dock)->editor()->setValue(0.5);
        graph->passNode("fill")->connectInput("source", "colour");
        // Level 0.5 gives 0.5 * 255 = 127.5, read back as 128.
        EXPECT_EQ(blue(), 128);
    }
    void reload()
    {
        captureOutput([&] { QTest::keyClick(viewer, Qt::Key_F5); });
    }

    static Kavren::QTFloatGpuProgramParameterWidget* levelRow(Kavren::QTGpuProgramWidget* d)
    {
        // Relies on the first row being the float parameter; for another kind the cast yields
        // null, which the callers do not check.
        return dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(d->parameterWidgets().at(0));
    }
    // The grab draws a new frame, so the value reflects the state at the time of the call.
    int blue() { return viewer->grabFramebuffer().pixelColor(500, 500).blue(); }
    // Here dock serves only as an address to compare with, as the old widget may be gone. Before a
    // second reload a test must set it to the current dock, or the comparison proves nothing about
    // that reload.
    Kavren::QTGpuProgramWidget* shownDock()
    {
        Kavren::QTGpuProgramWidget* d = Kavren::GpuProgramWidgetRegistry::instance().find("fill");
        EXPECT_NE(d, dock) << "the dock shown before the reload was not replaced";
        EXPECT_EQ(d->parentWidget(), graph) << "the new dock is not where the old one was";
        EXPECT_TRUE(d->isVisible());
        return d;
    }
    // What the graph draws, while bound() is what the program really uses; the tests check both so
    // that the two cannot drift apart unnoticed.
    std::string wire() { return graph->passNode("fill")->input("source")->textureName(); }
    std::string bound() { return Kavren::GpuProgramRegistry::instance().find("fill")->getInputTextures().at("source"); }

    // Declared first and so destroyed last, after the window that works in this folder.
    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
    Kavren::QTPipelineGraphWidget* graph = nullptr;
    Kavren::QTGpuProgramWidget* dock = nullptr;
};

TEST_F(ReloadTest, ByDefaultF5StartsFromTheFileAndTheDockAndWiresSaySo)
{
    tune();
    reload();
    EXPECT_EQ(blue(), 255);
    EXPECT_EQ(levelRow(shownDock())->editor()->text(), "1.000");
    EXPECT_EQ(bound(), "other");
    EXPECT_EQ(wire(), "other");
}

TEST_F(ReloadTest, KeptTunedValuesSurviveF5UnlessTheirDeclarationChanged)
{
    window->keepTunedValuesAction()->setChecked(true);
    tune();
    reload();
    EXPECT_EQ(blue(), 128);
    EXPECT_EQ(levelRow(shownDock())->editor()->text(), "0.500");
    EXPECT_EQ(bound(), "colour");
    EXPECT_EQ(wire(), "colour");

    // The file's new declaration wins over the tuned value; the untouched
    // input binding keeps its rewiring.
    dock = Kavren::GpuProgramWidgetRegistry::instance().find("fill");
    writeDataFolder(dir, "0.25");
    reload();
    // 0.25 * 255 = 63.75, read back as 64.
    EXPECT_EQ(blue(), 64);
    EXPECT_EQ(levelRow(shownDock())->editor()->text(), "0.250");
    EXPECT_EQ(wire(), "colour");
}

TEST_F(ReloadTest, ACompileErrorOpensTheLogTallWithItSelectedAndTheCountIsTheLoadsDistinctErrors)
{
    // The lines reach the dock through the tap, as in the application.
    ASSERT_TRUE(Kavren::Platform::OutputTap::install());
    Kavren::QTLogWidget* log = window->logDock();
    // Hidden first, so that finding it visible later shows that the error opened it.
    log->hide();
    QLabel* count = window->findChild<QLabel*>("errorCount");
    ASSERT_NE(count, nullptr);
    auto settle = [&](int frames) {
        // Each grab runs the broken pass again; the flush and the wait then let the printed lines
        // travel through the tap and the event loop to the dock.
        for (int i = 0; i < frames; ++i)
            viewer->grabFramebuffer();
        Kavren::Platform::OutputTap::flush();
        QTest::qWait(20);
    };
    writeDataFolder(dir, "1", "void main() { gl_FragData[0] = vec4(0.0, 0.0, ; }\n");
    // The key is pressed directly, as reload() would run it inside captureOutput, while this test
    // needs the lines to reach the log.
    QTest::keyClick(viewer, Qt::Key_F5);
    settle(20);
    ASSERT_TRUE(log->isVisible());
    // The window grows when the X server has moved it.
    for (int i = 0; i < 100 && log->view()->height() < 8 * log->fontMetrics().height(); ++i)
        QTest::qWait(20);
    EXPECT_GE(log->view()->height(), 8 * log->fontMetrics().height());
    ASSERT_NE(log->view()->currentItem(), nullptr);
    const QString selected = log->view()->currentItem()->text(2);
    EXPECT_TRUE(selected.contains("fill.frag") && selected.contains("error")) << selected.toStdString();
    EXPECT_EQ(log->entries().front().severity, Kavren::LogSeverity::Error);
    // How many errors one bad line yields depends on the driver's compiler, so the number is
    // remembered and compared instead of being fixed.
    const int errors = log->errorCount();
    EXPECT_GT(errors, 0);
    EXPECT_EQ(count->text(), errors == 1 ? QString("1 error") : QString("%1 errors").arg(errors));

    // Fifty frames more of the same fault add no error.
    settle(50);
    EXPECT_EQ(log->errorCount(), errors);
    // Mended, the count starts again; broken again, the same count.
    writeDataFolder(dir);
    QTest::keyClick(viewer, Qt::Key_F5);
    settle(5);
    EXPECT_EQ(log->errorCount(), 0);
    EXPECT_EQ(count->text(), "0 errors");
    writeDataFolder(dir, "1", "void main() { gl_FragData[0] = vec4(0.0, 0.0, ; }\n");
    QTest::keyClick(viewer, Qt::Key_F5);
    settle(20);
    EXPECT_EQ(log->errorCount(), errors);
}

TEST_F(ReloadTest, ABrokenPassIsNamedOverThePictureMarkedInTheGraphAndItsOutputsAreMagenta)
{
    EXPECT_EQ(graph->passNode("fill")->problem(), "");
    // The fill pass gives every pixel the same colour, so this one can stand for the pixel at (2,
    // 2) that is compared after the mending.
    const QColor clean = viewer->grabFramebuffer().pixelColor(5, 5);
    writeDataFolder(dir, "1", "void main() { gl_FragData[0] = vec4(0.0, 0.0, ; }\n");
    reload();
    const QImage frame = viewer->grabFramebuffer();
    // The pass's output shows magenta, not what the last good program drew.
    EXPECT_EQ(frame.pixelColor(500, 500), QColor(255, 0, 255));
    // The notice band over the top of the picture.
    EXPECT_EQ(frame.pixelColor(2, 2), GLWidget::noticeColor());
    // Without this, the band check could pass on a picture that already had the notice's colour.
    EXPECT_NE(clean, GLWidget::noticeColor());
    EXPECT_EQ(graph->passNode("fill")->problem(), "fragment shader data/shaders/fill.frag did not compile");
    EXPECT_EQ(Kavren::passProblem("missing"), "GPU program \"missing\" does not exist");

    // Mended, the notice and the mark go.
    writeDataFolder(dir);
    reload();
    EXPECT_EQ(viewer->grabFramebuffer().pixelColor(2, 2), clean);
    EXPECT_EQ(graph->passNode("fill")->problem(), "");
}

} // namespace
