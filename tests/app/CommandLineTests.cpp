/*
 * Starts the built program as a child process and checks its exit status and both output streams
 * for help, version, malformed arguments and a start without a display. A single helper runs each
 * case in a fresh process, on a copy of the test's own environment, and hands back what the
 * process left when it ended.
 */
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The real program, as a user starts it.
struct ProcessRun {
    int status;
    std::string out;
    std::string err;
};

ProcessRun runWorkbench(const QStringList& arguments, bool withDisplay = true)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!withDisplay) {
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        // An offscreen platform chosen here would let the program start without a display.
        environment.remove("QT_QPA_PLATFORM");
    }
    process.setProcessEnvironment(environment);
    process.start(KAVREN_EXECUTABLE, arguments);
    process.waitForFinished(20000);
    // A crash has no exit code, so it becomes -1, which matches none of the expected 0, 1 and 2.
    return ProcessRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TEST(CommandLineTest, HelpVersionBadUsageAndNoDisplayEndWithTheirStatus)
{
    const ProcessRun help = runWorkbench({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--data DIR"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const ProcessRun version = runWorkbench({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kavren ", 0), 0u) << version.out;

    for (const QStringList& bad : {QStringList{"--frobnicate"}, QStringList{"--data"}, QStringList{"stray"},
                                   QStringList{"--data", "/no/such/folder"}, QStringList{"-platform"}}) {
        const ProcessRun run = runWorkbench(bad, false);
        EXPECT_EQ(run.status, 2) << bad.join(' ').toStdString();
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }

    const ProcessRun headless = runWorkbench({}, false);
    EXPECT_EQ(headless.status, 1);
    EXPECT_NE(headless.err.find("xvfb-run"), std::string::npos) << headless.err;
    // One newline in all: the message is a single line.
    EXPECT_EQ(std::count(headless.err.begin(), headless.err.end(), '\n'), 1);
}

} // namespace
