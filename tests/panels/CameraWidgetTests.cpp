/*
 * Drives the camera dock of a real main window: its boxes, the camera file in ./data and the
 * recorder that turns the camera once round and writes one PNG per step. The tests move the
 * viewer's camera directly, call the dock's slots and then compare camera, boxes, files and
 * captured output. A test that records must first install a directory responder, which answers in
 * place of the folder dialog; the current scene, if set, names the images. Recording blocks its
 * caller, so tests that interrupt it do so from a timer.
 */
#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "panels/QGLCameraWidget.h"
#include "panels/Dialogs.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QDoubleSpinBox>
#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QImageReader>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

class CameraWidgetTest : public Kavren::Test::MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        dock = window->cameraEditor();
        ASSERT_NE(dock, nullptr);
    }
    void TearDown() override
    {
        // Dialogs keeps the responder beyond the test body, and several tests install lambdas that
        // refer to their own locals. Those locals are gone by now, so the lambda has to go too.
        Dialogs::setDirectoryResponder(nullptr);
        SceneRegistry::instance().setCurrent(nullptr);
        MainWindowFixture::TearDown();
    }
    qglviewer::Camera* camera() { return viewer->camera(); }

    QGLCameraWidget* dock = nullptr;
};

} // namespace

TEST_F(CameraWidgetTest, CameraEditShowsTheDockFilledFromTheCamera)
{
    EXPECT_EQ(dock->windowTitle(), "CameraEdit");
    EXPECT_TRUE(window->cameraEdit());
    EXPECT_TRUE(dock->isVisible());
    dock->loadFromCamera();
    EXPECT_DOUBLE_EQ(dock->positionBox(2)->value(), 5.0);
    EXPECT_EQ(dock->fps()->value(), 25);
    EXPECT_EQ(dock->videoLength()->value(), 10);
    EXPECT_DOUBLE_EQ(dock->axisBox(1)->value(), 1.0);
    // Out-of-range positions clamp.
    dock->positionBox(0)->setValue(5000.0);
    EXPECT_DOUBLE_EQ(dock->positionBox(0)->value(), 1000.0);
}

TEST_F(CameraWidgetTest, EachCameraRowIsLabelledBesideTheBoxItEdits)
{
    // The camera rows are a grid, the first item of the dock's layout, with labels in column 0 and
    // boxes in column 1. Comparing pointers shows that the box beside "i:" is orientationBox(1)
    // itself and not a neighbour holding an equal value.
    auto* grid = qobject_cast<QGridLayout*>(dock->widget()->layout()->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    const struct {
        const char* label;
        QDoubleSpinBox* box;
    } rows[] = {
        {"x:", dock->positionBox(0)},    {"y:", dock->positionBox(1)},
        {"z:", dock->positionBox(2)},    {"w:", dock->orientationBox(0)},
        {"i:", dock->orientationBox(1)}, {"j:", dock->orientationBox(2)},
        {"k:", dock->orientationBox(3)}, {"Field of View:", dock->fieldOfView()},
    };
    for (int row = 0; row < 8; ++row) {
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_NE(label, nullptr) << row;
        EXPECT_EQ(label->text(), rows[row].label) << row;
        EXPECT_EQ(grid->itemAtPosition(row, 1)->widget(), rows[row].box) << row;
    }
}

TEST_F(CameraWidgetTest, SaveAndRestoreRoundTripThroughTheCameraFileExactly)
{
    camera()->setPosition(qglviewer::Vec(1.234567, -2.5, 7.0));
    camera()->setOrientation(qglviewer::Quaternion(qglviewer::Vec(0, 1, 0), 0.3));
    camera()->setFieldOfView(0.87654);
    const qglviewer::Vec position = camera()->position();
    const qglviewer::Quaternion orientation = camera()->orientation();
    const QImage saved = viewer->grabFramebuffer();
    dock->saveStateCamera();

    // Every digit a double needs, not the boxes' five decimals.
    QSettings file("./data/camera.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("x").toDouble(), position.x);
    EXPECT_EQ(file.value("fieldView").toDouble(), camera()->fieldOfView());
    // The file's w, i, j, k are the quaternion's components 0 to 3, and libQGLViewer puts the
    // scalar part last, so w holds the x part and k the cosine. For 0.3 radians about y, the y
    // part is sin(0.3 / 2) = sin(0.15) and lands under i.
    EXPECT_EQ(file.value("w").toDouble(), orientation[0]);
    EXPECT_EQ(file.value("i").toDouble(), orientation[1]);
    EXPECT_EQ(file.value("k").toDouble(), orientation[3]);
    EXPECT_NEAR(file.value("i").toDouble(), std::sin(0.15), 1e-12);

    // Moves the camera away so that the load has something to restore; otherwise the checks on
    // position and field of view would pass without the file being read.
    camera()->setPosition(qglviewer::Vec(9, 9, 9));
    camera()->setFieldOfView(0.5);
    dock->loadStateCamera();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(camera()->position()[i], position[i]) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(camera()->orientation()[i], orientation[i]) << i;
    EXPECT_FLOAT_EQ(camera()->fieldOfView(), 0.87654f);
    // The boxes show the restored camera, rounded.
    EXPECT_DOUBLE_EQ(dock->positionBox(0)->value(), 1.23457);
    EXPECT_EQ(viewer->grabFramebuffer(), saved);
}

TEST_F(CameraWidgetTest, FileFromAnotherToolWithWOneIsAHalfTurnAboutX)
{
    // w=1 with the rest at 0 gives the quaternion (1, 0, 0, 0): the scalar part is 0, so the angle
    // is 2 * acos(0) = pi about x, which takes the up vector (0, 1, 0) to (0, -1, 0). Read as the
    // scalar part, w=1 would mean no rotation.
    Kavren::Test::writeFile("data/camera.ini", "[General]\nx=0\ny=0\nz=4\nw=1\ni=0\nj=0\nk=0\nfieldView=0.785398\n");
    dock->loadStateCamera();
    const qglviewer::Quaternion q = camera()->orientation();
    EXPECT_DOUBLE_EQ(q[0], 1.0);
    EXPECT_DOUBLE_EQ(q[3], 0.0);
    const qglviewer::Vec up = camera()->upVector();
    EXPECT_NEAR(up.y, -1.0, 1e-6);
}

TEST_F(CameraWidgetTest, UnreadableNumbersLeaveTheCameraAsItWas)
{
    const double fov = camera()->fieldOfView();
    const qglviewer::Vec before = camera()->position();
    // z=3 is a valid number among bad ones, and the camera must keep its old z as well: a file is
    // applied whole or not at all. 1e999 is well formed but too large for a double.
    Kavren::Test::writeFile("data/camera.ini",
                            "[General]\nx=abc\ny=inf\nz=3\nw=nan\ni=-inf\nj=zero\nk=\nfieldView=1e999\n");
    const auto output = captureOutput([&] { dock->loadStateCamera(); });
    EXPECT_NE(output.err.find("camera.ini: x is not a number"), std::string::npos) << output.err;
    const qglviewer::Vec p = camera()->position();
    EXPECT_DOUBLE_EQ(p.x, before.x);
    EXPECT_DOUBLE_EQ(p.z, before.z);
    EXPECT_DOUBLE_EQ(camera()->fieldOfView(), fov);
    const QImage frame = viewer->grabFramebuffer();
    EXPECT_EQ(frame.size(), QSize(1024, 768));
}

TEST_F(CameraWidgetTest, OrbitWritesNumberedPngsNamedAfterTheSceneFile)
{
    // The scene is named by its whole path; the images take just the last part, bunny.obj.
    Scene* scene = SceneRegistry::instance().create("data/meshes/bunny.obj");
    SceneRegistry::instance().setCurrent(scene);
    QDir().mkpath("shots");
    const QString shots = QDir("shots").absolutePath();
    Dialogs::setDirectoryResponder([&](const QString& caption, const QString& start) {
        EXPECT_EQ(caption, "Choose dir for screens");
        EXPECT_EQ(start, "./savedata");
        return shots;
    });
    // 2 frames per second for 2 seconds make 4 images, numbered 0 to 3, so one full turn is 360 /
    // 4 = 90 degrees per image.
    dock->fps()->setValue(2);
    dock->videoLength()->setValue(2);
    const qglviewer::Vec start = camera()->position();

    const auto output = captureOutput([&] { dock->applyVideoScreenShot(); });
    EXPECT_EQ(output.out, "screen shot animation\n");

    const QStringList files = QDir(shots).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"bunny.obj_00000.png", "bunny.obj_00001.png", "bunny.obj_00002.png",
                                  "bunny.obj_00003.png"}));
    for (const QString& f : files) {
        QImageReader reader(shots + "/" + f);
        EXPECT_EQ(reader.format(), "png");
        EXPECT_EQ(reader.size(), QSize(1024, 768));
    }
    // One full turn about the world y axis brings the camera back.
    EXPECT_NEAR(camera()->position().x, start.x, 1e-4);
    EXPECT_NEAR(camera()->position().z, start.z, 1e-4);
}

TEST_F(CameraWidgetTest, UnwritableDirectoryIsReportedWithoutImages)
{
    Dialogs::setDirectoryResponder([](const QString&, const QString&) { return QString("/nonexistent/shots"); });
    const auto output = captureOutput([&] { dock->applyVideoScreenShot(); });
    // The line "screen shot animation", which a recording prints, is absent here: the folder is
    // tested before the orbit is announced.
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "cannot write orbit images into /nonexistent/shots\n");
    EXPECT_EQ(dock->imagesWritten(), 0);
}

TEST_F(CameraWidgetTest, CancellingAnOrbitKeepsTheImagesWritten)
{
    QDir().mkpath("shots");
    const QString shots = QDir("shots").absolutePath();
    Dialogs::setDirectoryResponder([&](const QString&, const QString&) { return shots; });
    dock->fps()->setValue(10);
    dock->videoLength()->setValue(10);
    // applyVideoScreenShot does not return until the orbit ends, so the cancel has to come from
    // inside it. The timer fires while the recording lets Qt process events, finds the progress
    // dialog among the top-level widgets and cancels it once 3 of the 10 * 10 = 100 steps are
    // done.
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(w))
                if (progress->value() >= 3)
                    progress->cancel();
    });
    canceller.start(1);
    captureOutput([&] { dock->applyVideoScreenShot(); });
    canceller.stop();
    // Files on disk and the dock's own count must agree: a cancelled orbit neither deletes what it
    // wrote nor counts an image it did not write.
    const int written = QDir(shots).entryList(QDir::Files).size();
    EXPECT_GE(written, 3);
    EXPECT_LT(written, 100);
    EXPECT_EQ(written, dock->imagesWritten());
}

// While an orbit records, nothing else moves the camera or starts a second
// recording: the panel's controls are off, the progress dialog blocks the
// whole application, and the slots themselves refuse. Afterwards (here after
// a cancel) the camera is exactly where it started.
TEST_F(CameraWidgetTest, OrbitOwnsTheCameraUntilItEnds)
{
    QDir().mkpath("shots");
    const QString shots = QDir("shots").absolutePath();
    int asked = 0;
    Dialogs::setDirectoryResponder([&](const QString&, const QString&) {
        ++asked;
        return shots;
    });
    // Saved before the camera is moved, so the file differs from the start of the orbit and a load
    // that was not refused would show.
    dock->saveStateCamera();
    camera()->setPosition(qglviewer::Vec(0.5, 1.5, 4.0));
    camera()->setOrientation(qglviewer::Quaternion(qglviewer::Vec(1, 0, 0), 0.2));
    const qglviewer::Vec startPosition = camera()->position();
    const qglviewer::Quaternion startOrientation = camera()->orientation();
    dock->fps()->setValue(10);
    dock->videoLength()->setValue(10);

    QPushButton* loadButton = nullptr;
    QPushButton* recordButton = nullptr;
    for (QPushButton* button : dock->findChildren<QPushButton*>()) {
        if (button->text() == "loadCameraFromFile")
            loadButton = button;
        if (button->text() == "videoshot")
            recordButton = button;
    }
    ASSERT_NE(loadButton, nullptr);
    ASSERT_NE(recordButton, nullptr);

    bool checked = false;
    QTimer intruder;
    QObject::connect(&intruder, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(w);
            if (!progress || progress->value() < 3 || checked)
                continue;
            // Set before the slots are called: they could process events and let the timer fire
            // again, and this body must run once.
            checked = true;
            EXPECT_EQ(progress->windowModality(), Qt::ApplicationModal);
            EXPECT_FALSE(loadButton->isEnabled());
            EXPECT_FALSE(recordButton->isEnabled());
            EXPECT_FALSE(dock->positionBox(0)->isEnabled());
            // Reached anyway (a click that slipped through, a shortcut):
            // refused.
            const qglviewer::Vec during = camera()->position();
            dock->loadStateCamera();
            // The orbit about y starts at x = 0.5, z = 4, so x stays within sqrt(0.25 + 16), about
            // 4.03, and -7 cannot be mistaken for a position on it.
            dock->positionBox(0)->setValue(-7.0);
            dock->updateCamera();
            EXPECT_EQ(camera()->position().x, during.x);
            dock->applyVideoScreenShot();
            progress->cancel();
        }
    });
    intruder.start(1);
    captureOutput([&] { dock->applyVideoScreenShot(); });
    intruder.stop();
    EXPECT_TRUE(checked);
    EXPECT_EQ(asked, 1) << "a second recording was started inside the first";
    EXPECT_EQ(QDir(shots).entryList(QDir::Files).size(), dock->imagesWritten());
    EXPECT_LT(dock->imagesWritten(), 100);

    // Exact equality after a turn broken off part way: the start has to be put back from a copy,
    // as turning back could leave rounding errors.
    EXPECT_EQ(camera()->position().x, startPosition.x);
    EXPECT_EQ(camera()->position().y, startPosition.y);
    EXPECT_EQ(camera()->position().z, startPosition.z);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(camera()->orientation()[i], startOrientation[i]);
    EXPECT_TRUE(loadButton->isEnabled());
    EXPECT_TRUE(recordButton->isEnabled());
}

// Scene and folder names are used as they are, "%1" and all; the default
// folder the dialog starts in exists.
TEST_F(CameraWidgetTest, OrbitFileNamesUseTheNamesLiterally)
{
    // QString::arg replaces the lowest numbered marker in a string, so a name pasted into a
    // pattern ahead of the image number would lose its %1 to that number.
    Scene* scene = SceneRegistry::instance().create("%1 %2%3 %9");
    SceneRegistry::instance().setCurrent(scene);
    ASSERT_FALSE(QDir("savedata").exists());
    QDir().mkpath("shots %2/%1");
    const QString shots = QDir("shots %2/%1").absolutePath();
    bool defaultExisted = false;
    Dialogs::setDirectoryResponder([&](const QString&, const QString& start) {
        // Looked up at the moment the dialog would open: the folder, asserted missing above, has
        // to be made before the question is asked, not after the answer.
        defaultExisted = QFileInfo(start).isDir();
        return shots;
    });
    dock->fps()->setValue(1);
    dock->videoLength()->setValue(2);
    captureOutput([&] { dock->applyVideoScreenShot(); });
    EXPECT_TRUE(defaultExisted);
    EXPECT_EQ(QDir(shots).entryList(QDir::Files, QDir::Name),
              (QStringList{"%1 %2%3 %9_00000.png", "%1 %2%3 %9_00001.png"}));
}
