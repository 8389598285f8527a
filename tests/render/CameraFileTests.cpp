/*
 * Writes, reads and applies camera states through camera.ini in a scoped working directory. The
 * first test takes a state through the file and on into a QGLViewer camera. The second feeds the
 * reader malformed text and checks both the message and the caller's state. The third puts a
 * directory where the file should go and expects the write to fail without touching it.
 */
#include "render/CameraFile.h"

#include "support/TestFiles.h"

#include <QGLViewer/camera.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Kavren;

TEST(CameraFile, WrittenAndReadBackExactly)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    CameraState state;
    state.position[0] = 1.2345678;
    state.position[2] = -7.0;
    state.orientation[1] = 0.5;
    state.orientation[3] = 0.8660254;
    state.fieldOfView = 0.87654;
    std::string error;
    ASSERT_TRUE(writeCameraFile("camera.ini", state, error)) << error;
    CameraState read;
    ASSERT_TRUE(readCameraFile("camera.ini", read, error)) << error;
    // Every digit of every value, not the dock's five decimals.
    EXPECT_EQ(read.position[0], 1.2345678);
    EXPECT_EQ(read.position[2], -7.0);
    EXPECT_EQ(read.orientation[3], 0.8660254);
    EXPECT_EQ(read.fieldOfView, 0.87654);

    // Readable by others as any new file, not private as a temporary one.
    struct stat info;
    ASSERT_EQ(::stat("camera.ini", &info), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    qglviewer::Camera camera;
    applyCameraState(read, camera);
    EXPECT_EQ(camera.position().x, 1.2345678);
    // Compared at float precision, unlike the position, so the camera may hold the angle in single
    // precision.
    EXPECT_FLOAT_EQ(camera.fieldOfView(), 0.87654f);
}

TEST(CameraFile, AnythingButEightFiniteNumbersInRangeIsRefused)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    const std::string good = "[General]\nx=0\ny=0\nz=4\nw=0\ni=0\nj=0\nk=1\nfieldView=0.785398\n";
    const struct {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"trailing text", "[General]\nx=1.5abc\ny=0\nz=4\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n", "x is not a number"},
        {"missing key", "[General]\nx=0\ny=0\nz=4\nw=0\ni=0\nj=0\nk=1\n", "fieldView is missing"},
        {"infinite", "[General]\nx=0\ny=inf\nz=4\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n", "y is not a number"},
        {"empty value", "[General]\nx=0\ny=0\nz=\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n", "z is not a number"},
        {"out of range", "[General]\nx=0\ny=0\nz=4000\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n", "z=4000 is outside"},
        {"a mesh", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "x is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kavren::Test::writeFile("camera.ini", c.text);
        CameraState state;
        // A sentinel that no case's text contains. In the missing key case x=0 parses well before
        // fieldView is found absent, so a reader that stored values as it went would overwrite the
        // 42.
        state.position[0] = 42.0;
        std::string error;
        EXPECT_FALSE(readCameraFile("camera.ini", state, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // With a start position of 0, rfind can only match at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind("camera.ini: ", 0), 0u) << error;
        EXPECT_DOUBLE_EQ(state.position[0], 42.0); // untouched
    }
    std::string error;
    CameraState state;
    EXPECT_FALSE(readCameraFile("none.ini", state, error));
    EXPECT_EQ(error, "none.ini: no readable camera file");
    Kavren::Test::writeFile("camera.ini", good);
    EXPECT_TRUE(readCameraFile("camera.ini", state, error)) << error;
    EXPECT_DOUBLE_EQ(state.position[2], 4.0);
}

TEST(CameraFile, AFolderInTheFilesPlaceIsNotReplaced)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // Creating a file below camera.ini makes camera.ini itself a non-empty directory.
    Kavren::Test::writeFile("camera.ini/inside.txt", "kept");
    std::string error;
    EXPECT_FALSE(writeCameraFile("camera.ini", CameraState(), error));
    EXPECT_EQ(error, "cannot write camera.ini");
    EXPECT_EQ(Kavren::Test::readFile("camera.ini/inside.txt"), "kept");
}
