#include "app/KavrenMainWindow.h"
#include "support/BundledWindow.h"
#include "support/OutputCapture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>

using Kavren::Test::captureOutput;

namespace {

// Where the process's first window leaves its frame when a test asks a
// process of its own for one.
const char* const firstFrameVariable = "KAVREN_TEST_FIRST_WINDOW_FRAME";
const char* const pipeline = "AO only: sphere SSAO";

class WindowAfterWindowTest : public Kavren::Test::BundledWindowFixture,
                              public ::testing::WithParamInterface<const char*> {
protected:
    QImage sceneFrame(const std::string& scene)
    {
        EXPECT_TRUE(captureOutput([&] { window->addSceneFile("data/scenes/" + scene, false); }).err.empty());
        choose(pipeline);
        frame();
        return frame().convertToFormat(QImage::Format_RGB32);
    }

    // The frame of the first window of a process that drew nothing else.
    QImage freshProcessFrame()
    {
        const QString path = QString::fromStdString(dir.path() + "/fresh.png");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(firstFrameVariable, path);
        QProcess process;
        process.setProcessEnvironment(environment);
        // The same parameter: the test's name ends in its index.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test->name();
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromStdString(std::string("--gtest_filter=") + test->test_suite_name() +
                                              ".FirstWindowOfTheProcess" + name.substr(name.rfind('/')))});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                         << process.readAllStandardError().toStdString();
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }
};

// Asked by the test below in a process of its own; nothing to do otherwise.
TEST_P(WindowAfterWindowTest, FirstWindowOfTheProcess)
{
    const char* out = std::getenv(firstFrameVariable);
    if (!out)
        GTEST_SKIP() << "run by the window-after-window test in a process of its own";
    ASSERT_TRUE(sceneFrame(GetParam()).save(QString::fromLocal8Bit(out)));
}

// Framebuffers are not shared between contexts: the passes of a later
// window must not draw into names the earlier window's context made (a
// G-buffer without depth shows the staircase's column see-through).
TEST_P(WindowAfterWindowTest, ALaterWindowDrawsTheSceneAsAFreshProcessDoes)
{
    if (std::getenv(firstFrameVariable))
        GTEST_SKIP();
    choose(pipeline);
    frame();
    newMainWindow();
    const QImage later = sceneFrame(GetParam());
    const QImage fresh = freshProcessFrame();
    ASSERT_FALSE(fresh.isNull());
    EXPECT_EQ(later, fresh) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scenes, WindowAfterWindowTest, ::testing::Values("staircase.xml", "sponge.xml"));

} // namespace
