/*
 * Puts broken camera files, and things that are no files, at data/camera.ini and checks what the
 * camera dock prints and which camera it leaves behind. The fixture supplies a scoped working
 * directory with a data folder, a bare viewer and a dock on that viewer, with no main window. One
 * path serves all cases, so whatever stood there has to be removed before the next thing is
 * placed.
 */
#include "panels/QGLCameraWidget.h"

#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QGLViewer/camera.h>
#include <QGLViewer/qglviewer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

// Camera files written by other tools or people: what is no file, numbers
// that are not finite or out of range, text that is no settings file. The
// camera restored from them stays usable; nothing blocks on a pipe.

namespace {

// Members are destroyed in reverse order: the dock goes first, because it was given a pointer to
// the viewer, and the working directory last.
class HostileCameraFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing a file creates the data folder, which mkfifo and symlink need, since they do not
        // make parent folders.
        dir.write("data/readme.txt", "");
        dock = std::make_unique<QGLCameraWidget>("CameraEdit", &viewer);
    }

    bool cameraFinite()
    {
        const qglviewer::Camera* camera = viewer.camera();
        bool finite = std::isfinite(camera->fieldOfView()) && camera->fieldOfView() > 0.0;
        for (int i = 0; i < 3; ++i)
            finite = finite && std::isfinite(camera->position()[i]);
        for (int i = 0; i < 4; ++i)
            finite = finite && std::isfinite(camera->orientation()[i]);
        return finite;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    QGLViewer viewer;
    std::unique_ptr<QGLCameraWidget> dock;
};

} // namespace

TEST_F(HostileCameraFileTest, RestoringRefusesWhatIsNoCameraFileAndLeavesTheCamera)
{
    const std::string path = dir.path() + "/data/camera.ini";
    // The text in why has to match the start of the message after the file name, so a case may
    // give just its beginning. In "out of range", x=1e39 is a finite double and is still refused,
    // because positions have limits of their own.
    const struct {
        const char* name;
        std::function<void()> place;
        const char* why; // what the message says after the file's name
    } cases[] = {
        {"missing", [] {}, "no readable camera file"},
        {"folder", [&] { dir.write("data/camera.ini/inside.txt", "a folder"); }, "no readable camera file"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "no readable camera file"},
        {"dangling link", [&] { ASSERT_EQ(::symlink("no-such-file", path.c_str()), 0); }, "no readable camera file"},
        {"empty", [&] { dir.write("data/camera.ini", ""); }, "x is missing"},
        {"binary", [&] { dir.write("data/camera.ini", std::string("\0\xff[\x01=\n\x80x=\xfe", 11)); }, "x"},
        {"not finite",
         [&] {
             dir.write("data/camera.ini", "[General]\nx=nan\ny=inf\nz=-inf\nw=nan\ni=0\nj=0\nk=0\nfieldView=inf\n");
         },
         "x is not a number"},
        {"trailing text",
         [&] { dir.write("data/camera.ini", "[General]\nx=1.5abc\ny=0\nz=3\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n"); },
         "x is not a number"},
        {"out of range",
         [&] { dir.write("data/camera.ini", "[General]\nx=1e39\ny=1e30\nz=-1e30\nw=1e30\nfieldView=-5\n"); },
         "x=1e39 is outside -1000"},
        {"garbled", [&] { dir.write("data/camera.ini", "[General\nx==1\n=2\ny=3\n\xff=\x80"); },
         "not a camera file (INI)"},
    };
    viewer.camera()->setPosition(qglviewer::Vec(1.0, 2.0, 3.0));
    dock->loadFromCamera();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        // unlink removes a file, a pipe or a link, without following the link, but not a folder;
        // removeRecursively takes care of that case.
        QDir(QString::fromStdString(path)).removeRecursively();
        c.place();
        const auto output = captureOutput([&] { dock->loadStateCamera(); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err.rfind("loadCameraFromFile: ./data/camera.ini: " + std::string(c.why), 0), 0u)
            << output.err;
        EXPECT_DOUBLE_EQ(dock->positionBox(0)->value(), 1.0);
        EXPECT_DOUBLE_EQ(dock->positionBox(2)->value(), 3.0);
        EXPECT_FLOAT_EQ(viewer.camera()->position()[1], 2.0f);
        EXPECT_TRUE(cameraFinite());
    }
}

TEST_F(HostileCameraFileTest, SavingOntoWhatIsNoFileSaysSoWithoutBlocking)
{
    const std::string path = dir.path() + "/data/camera.ini";
    // Opening a pipe for writing normally blocks until a reader appears, so a save that simply
    // opened the path would hang the test here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    auto output = captureOutput([&] { dock->saveStateCamera(); });
    EXPECT_EQ(output.err, "cannot write ./data/camera.ini\n");

    ::unlink(path.c_str());
    dir.write("data/camera.ini/inside.txt", "a folder");
    output = captureOutput([&] { dock->saveStateCamera(); });
    EXPECT_EQ(output.err, "cannot write ./data/camera.ini\n");

    // A camera file of the usual kind is written and read back as ever.
    QDir(QString::fromStdString(path)).removeRecursively();
    viewer.camera()->setPosition(qglviewer::Vec(1, 2, 3));
    output = captureOutput([&] {
        dock->saveStateCamera();
        viewer.camera()->setPosition(qglviewer::Vec(0, 0, 0));
        dock->loadStateCamera();
    });
    // The empty error text covers both the save and the load. The position was zeroed between
    // them, so z = 3 can come only from the file.
    EXPECT_EQ(output.err, "");
    EXPECT_FLOAT_EQ(viewer.camera()->position()[2], 3.0f);
}
