/*
 * Checks that a workbench session survives saving and reopening, down to the pixels of the
 * rendered frame. tune() sets up values, wiring, a view and windows, and both tests compare images
 * drawn before and after that state is restored. The first test goes through a named file and
 * upsets the state before opening it; the second goes through mayLeave() and restart(), where a
 * checked action decides whether the state comes back. Where two images must match, one frame is
 * drawn and dropped before the one that counts.
 */
#include "app/AnalysisTools.h"
#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "app/Session.h"
#include "gpu/GpuProgram.h"
#include "graph/GraphItems.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTTextureViewer.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "scene/Scene.h"
#include "support/BundledWindow.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <QGLViewer/camera.h>

using Kavren::Test::captureOutput;

namespace {

class SessionTest : public Kavren::Test::BundledWindowFixture {
protected:
    // A new process as far as the workbench knows: no windows, empty
    // registries, a new main window after its "Start".
    void restart() { newMainWindow(); }

    // Values, a pattern, wiring, the camera, a dock and a texture viewer in
    // the graph window, arranged.
    void tune()
    {
        // A failed ASSERT in this helper returns from tune() only; the calling test goes on with a
        // half-built state.
        ASSERT_TRUE(captureOutput([&] { window->addSceneFile("data/scenes/staircase.xml", false); }).err.empty());
        choose("AO only: sphere SSAO");
        Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere");
        ASSERT_NE(dock, nullptr);
        // Rows are picked by editor type: the cast gives null for other rows, so the order of the
        // rows does not matter. The float row must also carry the right name, while a sample
        // pattern row is taken whatever its name.
        for (Kavren::QTBaseGpuProgramParameterWidget* row : dock->parameterWidgets()) {
            if (auto* f = dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(row); f && row->name() == "radius")
                f->editor()->setValue(0.3);
            if (auto* p = dynamic_cast<Kavren::QTSamplePatternGpuProgramParameterWidget*>(row)) {
                p->samplingTypeEditor()->setCurrentText("jittered");
                p->countEditor(0)->setValue(12);
            }
        }
        // The dock joins the graph window first and floats afterwards, so it keeps that window as
        // its parent. The first test checks both the parent and the top left corner (900, 100)
        // after restoring.
        graph->addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->setFloating(true);
        dock->setGeometry(QRect(900, 100, 300, 400));
        dock->show();
        graph->passNode("aoView")->connectInput(
            Kavren::GpuProgramRegistry::instance().find("aoView")->getInputTextures().begin()->first, "aoRaw");
        graph->viewTexture("gbufferNormal");
        graph->setArranged(true);
        qglviewer::Camera* camera = viewer->camera();
        // Numbers such as 1/3 have no exact short decimal form, so a session that rounded them
        // would move the camera slightly and could fail the exact comparisons.
        camera->setPosition(qglviewer::Vec(1.0 / 3.0, 0.7071067811865476, 3.14159));
        camera->setOrientation(qglviewer::Quaternion(qglviewer::Vec(0.2, 1.0, 0.1), 0.123456789));
        camera->setFieldOfView(0.7);
    }
    std::string sessionFile() const { return dir.path() + "/tuned.kavren-session"; }
};

TEST_F(SessionTest, ASessionRestoresTheSameFrameBitForBitAndTheWindowsWhereTheyWere)
{
    restart();
    tune();
    frame();
    const QImage tuned = frame();
    const qglviewer::Vec position = viewer->camera()->position();
    ASSERT_TRUE(window->sessions()->save(QString::fromStdString(sessionFile())));
    EXPECT_FALSE(window->hasUnsavedEdits());

    // The file, read with a JSON reader.
    QFile file(QString::fromStdString(sessionFile()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(session["pipeline"].toString(), "AO only: sphere SSAO");
    EXPECT_EQ(session["sceneFiles"].toArray().size(), 1);
    // Compared without a tolerance: the double must come back from the JSON text with the same
    // bits.
    EXPECT_EQ(session["camera"].toObject()["position"].toArray()[0].toDouble(), position.x);
    const QJsonObject ssao = session["programs"].toObject()["ssaoSphere"].toObject()["rows"].toObject();
    // The editor is given 0.3, but the expected value is the nearest float widened to a double,
    // about 0.300000012, so a comparison with plain 0.3 would fail.
    EXPECT_EQ(ssao["float radius"].toObject()["value"].toDouble(), static_cast<double>(0.3f));
    EXPECT_EQ(ssao["samplepattern sphereSamples"].toObject()["samplingType"].toString(), "jittered");
    ASSERT_EQ(session["graphWindows"].toArray().size(), 1);
    EXPECT_TRUE(session["graphWindows"].toArray()[0].toObject()["arranged"].toBool());

    // Everything lost: the folder reloaded from its files, another pipeline,
    // another view, the graph window and the dock closed.
    captureOutput([&] { window->reloadDataFolder(); });
    window->selectPipeline("Debug: normals");
    viewer->camera()->setPosition(qglviewer::Vec(0, 0, 5));
    viewer->camera()->setOrientation(qglviewer::Quaternion());
    Kavren::QTPipelineGraphWidget* graphWindow = window->pipelineGraphs().front();
    graphWindow->setArranged(false);
    graphWindow->hide();
    Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere")->hide();
    // Makes sure that the upset state really looks different; otherwise the equality after opening
    // would prove nothing.
    ASSERT_NE(frame(), tuned);

    EXPECT_TRUE(captureOutput([&] {
                    EXPECT_TRUE(window->sessions()->open(QString::fromStdString(sessionFile())));
                }).err.empty());
    frame();
    EXPECT_EQ(frame(), tuned) << "the restored frame differs";
    EXPECT_EQ(window->sceneFiles().size(), 1u) << "a loaded file was loaded again";

    ASSERT_EQ(window->pipelineGraphs().size(), 1u);
    Kavren::QTPipelineGraphWidget* restored = window->pipelineGraphs().front();
    EXPECT_EQ(restored->pipelineName(), "AO only: sphere SSAO");
    EXPECT_TRUE(restored->isVisible());
    EXPECT_TRUE(restored->isArranged());
    // begin() is the same input that tune() rewired, as both take the first one of the pass.
    EXPECT_EQ(restored->passNode("aoView")->inputs().begin()->second->textureName(), "aoRaw");
    Kavren::QTGpuProgramWidget* dock = Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere");
    EXPECT_EQ(dock->parentWidget(), restored);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->geometry().topLeft(), QPoint(900, 100));
    const auto viewers = restored->findChildren<Kavren::QTTextureViewer*>();
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers.front()->textureName(), "gbufferNormal");
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current()->name(), "AO only: sphere SSAO");
}

TEST_F(SessionTest, TheLastSessionOpensAgainOnStartOnlyWhenAsked)
{
    // Off by default: a start as described.
    EXPECT_FALSE(window->sessions()->reopensLastSession());
    restart();
    tune();
    frame();
    const QImage tuned = frame();
    // With the flag cleared, mayLeave() has no unsaved edits to ask about, and a question would
    // hold up the test.
    window->setUnsavedEdits(false);
    EXPECT_TRUE(window->mayLeave());
    restart();
    // With reopening off, leaving and starting again must bring back neither a graph window nor a
    // current pipeline, although a tuned state existed just before.
    EXPECT_TRUE(window->pipelineGraphs().empty());
    EXPECT_EQ(Kavren::PipelineRegistry::instance().current(), nullptr);

    tune();
    window->sessions()->reopenAction()->setChecked(true);
    EXPECT_TRUE(window->sessions()->reopensLastSession());
    frame();
    // Leaving keeps the session (here nothing unsaved is asked about).
    window->setUnsavedEdits(false);
    EXPECT_TRUE(window->mayLeave());
    restart();
    // The choice itself has to outlast the restart too, not just the session it governs.
    EXPECT_TRUE(window->sessions()->reopenAction()->isChecked());
    frame();
    // The image dates from the first tune() of this test, while the restored session comes from
    // the second. The match therefore also relies on tune() giving the same picture each time it
    // runs.
    EXPECT_EQ(frame(), tuned);
    EXPECT_EQ(window->pipelineGraphs().size(), 1u);
}

} // namespace
