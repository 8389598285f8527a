#include "Workbench.h"

#include "support/ImageCompare.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace Kavren {
namespace E2E {
namespace {

// Frames are compared at half size (see halfSize): the viewer shows an
// 800 x 600 render target stretched to 1024 x 768, so 512 x 384 keeps most of
// what was rendered, quarters the expected files, and averages away single
// pixels. The same Mesa build renders bit-identical frames run after run
// (these tests pass with no tolerance at all on the machine that made the
// expected images); the tolerance leaves room for llvmpipe's rounding on another CPU (other
// vector widths change the last bits of float results, which can move an
// edge pixel or tip a depth comparison of one occlusion sample), while a
// missing pass, a wrong binding, a wrong camera or a lost scene changes
// thousands of pixels by far more.
const int maxChannelDelta = 32;
const double maxMeanDelta = 0.5;
// A pipeline that jitters the camera shows every frame shifted by part of a
// pixel, and the viewer is grabbed at whatever frame it has reached (fewer
// of them under the sanitizers): an edge pixel then differs from the
// expected frame by up to its contrast. Only the mean, which a missing pass
// or a wrong binding still moves far beyond its limit, judges those.
const int maxChannelDeltaJittered = 255;
// The first frame of a pipeline compiles its programs (about a quarter of a
// second each on llvmpipe with a cold shader cache).
const int frameTimeoutMs = 30000;

const char* const courtyard = "data/scenes/courtyard.xml";

bool updating()
{
    const char* value = std::getenv("KAVREN_E2E_UPDATE");
    return value && std::string(value) == "1";
}

QString expectedPath(const std::string& name)
{
    return QStringLiteral(KAVREN_SOURCE_DIR "/tests/e2e/expected/") + QString::fromStdString(name) + ".png";
}

bool withinTolerance(const Difference& d, int worst = maxChannelDelta)
{
    return d.worst <= worst && d.mean <= maxMeanDelta;
}

// Waits until the viewer shows `expected` (at half size); the verdict on the
// last frame grabbed, whose picture is saved when it fails.
::testing::AssertionResult viewerShowsImage(Workbench& workbench, const QImage& expected, const std::string& name,
                                            QImage* shown = nullptr, int worst = maxChannelDelta)
{
    QImage frame;
    QElapsedTimer timer;
    timer.start();
    do {
        frame = halfSize(workbench.grabViewer());
        if (withinTolerance(difference(frame, expected), worst))
            break;
        pause(250);
    } while (timer.elapsed() < frameTimeoutMs && workbench.running());
    if (shown)
        *shown = frame;
    return Test::imagesMatch(frame, expected, worst, maxMeanDelta, "e2e-" + name);
}

// Compares the viewer with tests/e2e/expected/<name>.png. With
// KAVREN_E2E_UPDATE=1 the steady frame becomes the expected image instead.
::testing::AssertionResult viewerShows(Workbench& workbench, const std::string& name, QImage* shown = nullptr,
                                       int worst = maxChannelDelta)
{
    if (updating()) {
        const QImage frame = halfSize(workbench.steadyViewer());
        if (shown)
            *shown = frame;
        if (frame.isNull() || !frame.save(expectedPath(name)))
            return ::testing::AssertionFailure() << "could not write " << expectedPath(name).toStdString();
        return ::testing::AssertionSuccess();
    }
    const QImage expected(expectedPath(name));
    if (expected.isNull()) {
        const QImage frame = halfSize(workbench.steadyViewer());
        frame.save(QString::fromStdString(Test::outputDirectory() + "/e2e-" + name + "-actual.png"));
        return ::testing::AssertionFailure()
               << "no expected image " << expectedPath(name).toStdString() << " (KAVREN_E2E_UPDATE=1 writes it)";
    }
    return viewerShowsImage(workbench, expected, name, shown, worst);
}

// The lines of a log that report GL errors, compile logs or load failures.
std::string faults(const std::string& log)
{
    static const char* const markers[] = {"glError", "InfoLog:", "erreur while loading", "does not bind"};
    std::istringstream lines(log);
    std::string line;
    std::string found;
    while (std::getline(lines, line))
        for (const char* marker : markers)
            if (line.find(marker) != std::string::npos) {
                found += line + "\n";
                break;
            }
    return found;
}

int pipelineIndex(const std::vector<std::string>& names, const std::string& name)
{
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

// Start, the courtyard, and the camera that frames it.
::testing::AssertionResult setUpCourtyard(Workbench& workbench)
{
    if (workbench.start() && workbench.clickStart() && workbench.addScene(courtyard) && workbench.loadCameraFromFile())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << workbench.why() << "\nstdout:\n"
                                         << workbench.standardOutput() << "\nstderr:\n"
                                         << workbench.standardError();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

bool writeText(const QString& path, const std::string& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

std::string readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

// Started as `kavren >&-` or `kavren 2>&-`, the workbench once hung before
// its window appeared: the output tap's pipe took the closed descriptor.
TEST(Workbench, StartsAndShowsItsWindowWithStandardOutputOrErrorClosed)
{
    for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{2}}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed.front()) + " closed");
        Workbench workbench;
        // The start-up listing of the data folder then passes the 64 kB a
        // pipe holds: with the tap's pipe on the closed number, nobody read it.
        for (int i = 0; i < 4000; ++i)
            ASSERT_TRUE(
                writeText(workbench.path(QString("data/unused-file-number-%1.txt").arg(i, 5, 10, QChar('0'))), ""));
        workbench.closeAtStart(closed);
        // The main window with its viewer drawing frames.
        ASSERT_TRUE(workbench.start()) << workbench.why();
        EXPECT_TRUE(workbench.running());
    }
}

TEST(Workbench, EveryPipelineRendersTheCourtyardWithoutErrors)
{
    Workbench workbench;
    ASSERT_TRUE(setUpCourtyard(workbench));
    std::set<std::string> jittered;
    const std::vector<std::string> names = pipelineNames(workbench.path("data"), &jittered);
    ASSERT_FALSE(names.empty());

    std::vector<QImage> frames;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const size_t outSoFar = workbench.standardOutput().size();
        const size_t errSoFar = workbench.standardError().size();
        ASSERT_NE(workbench.choosePipeline(static_cast<int>(i)), 0u) << workbench.why();
        QImage shown;
        EXPECT_TRUE(viewerShows(workbench, slug(names[i]), &shown,
                                jittered.count(names[i]) ? maxChannelDeltaJittered : maxChannelDelta));
        frames.push_back(shown);
        // F9 flushes what the pipeline's frames printed so far.
        ASSERT_TRUE(workbench.sync());
        EXPECT_EQ(faults(workbench.standardOutput().substr(outSoFar)), "");
        EXPECT_EQ(faults(workbench.standardError().substr(errSoFar)), "");
    }
    // Each menu entry chose a pipeline of its own.
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_FALSE(withinTolerance(difference(frames[i], frames[j]))) << names[i] << " and " << names[j];

    ASSERT_TRUE(workbench.quit()) << workbench.why();
    EXPECT_EQ(workbench.exitCode(), 0);
    EXPECT_EQ(faults(workbench.standardOutput()), "");
    EXPECT_EQ(faults(workbench.standardError()), "");
}

TEST(Workbench, F5ReloadsAChangedShaderAndReportsACompileError)
{
    Workbench workbench;
    ASSERT_TRUE(setUpCourtyard(workbench));
    const std::vector<std::string> names = pipelineNames(workbench.path("data"));
    const int normals = pipelineIndex(names, "Debug: normals");
    ASSERT_GE(normals, 0);
    ASSERT_NE(workbench.choosePipeline(normals), 0u) << workbench.why();
    QImage before;
    ASSERT_TRUE(viewerShows(workbench, "debug-normals", &before));

    // A researcher's edit: the normal's x shown in blue and its z in red.
    const QString shader = workbench.path("data/shaders/debug_normals.frag");
    const std::string original = readText(shader);
    const std::string swapped = replaced(original, "normal.xyz * 0.5", "normal.zyx * 0.5");
    ASSERT_FALSE(swapped.empty()) << "debug_normals.frag no longer has the line this test edits";
    ASSERT_TRUE(writeText(shader, swapped));
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    if (!updating()) {
        EXPECT_TRUE(viewerShowsImage(workbench, before.rgbSwapped(), "debug-normals-swapped"));
    }

    // A syntax error: the log names the shader file and the line.
    const std::string mainLine = "void main()\n{\n";
    const size_t body = original.find(mainLine);
    ASSERT_NE(body, std::string::npos);
    const size_t brokenLine = static_cast<size_t>(std::count(original.begin(), original.begin() + body, '\n')) + 3;
    std::string broken = original;
    broken.insert(body + mainLine.size(), "    vec3 broken = ;\n");
    ASSERT_TRUE(writeText(shader, broken));
    const size_t errSoFar = workbench.standardError().size();
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    ASSERT_TRUE(workbench.sync());
    const std::string log = workbench.standardError().substr(errSoFar);
    EXPECT_NE(log.find(": Shader InfoLog:"), std::string::npos) << log;
    EXPECT_NE(log.find("<data/shaders/debug_normals.frag>:" + std::to_string(brokenLine) + "("), std::string::npos)
        << log;

    // Mended and reloaded, the view is back as it was.
    ASSERT_TRUE(writeText(shader, original));
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    if (!updating()) {
        EXPECT_TRUE(viewerShowsImage(workbench, before, "debug-normals-mended"));
    }

    ASSERT_TRUE(workbench.quit()) << workbench.why();
    EXPECT_EQ(workbench.exitCode(), 0);
}

// Boxes of the graph window, in window coordinates: the n-th pass (from 1) at
// (20 + 100 n, 20 + 150 n), 80 x 120; input k (from 0, by name) at
// (x - 10, y + 20 k), output k (from 1) at (x + 70, y + 120 - 20 k), each
// 20 x 10; the texture an output writes 60 pixels right of that output, 40 x 20.
QPoint passBox(int n) { return QPoint(20 + 100 * n, 20 + 150 * n); }
QPoint inputPortCentre(int n, int k) { return passBox(n) + QPoint(-10 + 10, 20 * k + 5); }
QPoint outputTextureCentre(int n, int k) { return passBox(n) + QPoint(70 + 60 + 20, 120 - 20 * k + 10); }

TEST(Workbench, RewiringAnInputInTheGraphWindowChangesTheFrame)
{
    Workbench workbench;
    ASSERT_TRUE(setUpCourtyard(workbench));
    const std::vector<std::string> names = pipelineNames(workbench.path("data"));
    const int aoOnly = pipelineIndex(names, "AO only: hemisphere SSAO");
    ASSERT_GE(aoOnly, 0);
    const WindowId graph = workbench.choosePipeline(aoOnly);
    ASSERT_NE(graph, 0u) << workbench.why();
    QImage blurred;
    ASSERT_TRUE(viewerShows(workbench, "ao-only-hemisphere-ssao", &blurred));

    // gbuffer, ssaoHemisphere, aoBlur, aoView: aoView's only input (aoMap,
    // the blurred occlusion) onto aoRaw, which ssaoHemisphere writes.
    ASSERT_TRUE(workbench.moveWindow(graph, QPoint(0, 0)));
    pause(300);
    ASSERT_TRUE(workbench.drag(graph, inputPortCentre(4, 0), outputTextureCentre(2, 1)));
    ASSERT_TRUE(workbench.moveWindow(graph, QPoint(1030, 0)));

    QImage raw;
    EXPECT_TRUE(viewerShows(workbench, "ao-only-hemisphere-ssao-aoraw", &raw));
    EXPECT_FALSE(withinTolerance(difference(raw, blurred)));

    ASSERT_TRUE(workbench.quit()) << workbench.why();
    EXPECT_EQ(workbench.exitCode(), 0);
    EXPECT_EQ(faults(workbench.standardOutput()), "");
    EXPECT_EQ(faults(workbench.standardError()), "");
}

// A researcher tunes the radius in the dock and presses F5: by default the
// frame and the dock start again from the file; with "keep tuned values on
// reload" both keep the tuned radius. A shader that stops compiling opens the
// log dock.
TEST(Workbench, F5AfterTuningFollowsTheReloadRuleAndABrokenShaderOpensTheLog)
{
    Workbench workbench;
    ASSERT_TRUE(setUpCourtyard(workbench));
    const std::vector<std::string> names = pipelineNames(workbench.path("data"));
    const int aoOnly = pipelineIndex(names, "AO only: hemisphere SSAO");
    ASSERT_GE(aoOnly, 0);
    const WindowId graph = workbench.choosePipeline(aoOnly);
    ASSERT_NE(graph, 0u) << workbench.why();
    const QImage original = halfSize(workbench.steadyViewer());

    // Double-clicks the ssaoHemisphere box and types a radius into the first
    // row of its dock; returns the tuned frame.
    auto tune = [&](const char* radius) {
        const std::vector<WindowId> before = workbench.visibleWindows();
        EXPECT_TRUE(workbench.doubleClick(graph, passBox(2) + QPoint(40, 60)));
        WindowId dock = workbench.newWindow("ssaoHemisphere", before, 5000);
        if (!dock) // already shown: the one on screen
            for (WindowId w : workbench.visibleWindows())
                if (workbench.windowName(w) == "ssaoHemisphere")
                    dock = w;
        EXPECT_NE(dock, 0u);
        const QRect geometry = workbench.windowGeometry(dock);
        EXPECT_TRUE(workbench.typeInto(dock, QPoint(geometry.width() * 3 / 4, 33), radius));
        pause(500);
        return halfSize(workbench.steadyViewer());
    };
    const QImage tuned = tune("0.5");
    ASSERT_FALSE(withinTolerance(difference(tuned, original))) << "typing into the dock changed nothing";

    // The described rule: F5 starts again from the file.
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    EXPECT_TRUE(viewerShowsImage(workbench, original, "reload-resets"));

    // The rule of the menu entry: the tuned radius stays.
    ASSERT_TRUE(workbench.chooseRenderingEntry(2)) << workbench.why();
    EXPECT_TRUE(withinTolerance(difference(tune("0.5"), tuned)));
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    ASSERT_TRUE(workbench.sync());
    EXPECT_TRUE(viewerShowsImage(workbench, tuned, "reload-keeps-tuned"));

    // A broken shader: its error opens the log dock under the viewer.
    const int heightBefore = workbench.windowGeometry(workbench.mainWindow()).height();
    const QString shader = workbench.path("data/shaders/ssao_hemisphere.frag");
    const std::string source = readText(shader);
    const size_t body = source.find("void main()");
    ASSERT_NE(body, std::string::npos);
    ASSERT_TRUE(writeText(shader, source.substr(0, body) + "void main() { vec3 broken = ; }\n"));
    ASSERT_TRUE(workbench.pressViewerKey("F5"));
    ASSERT_TRUE(workbench.sync());
    QElapsedTimer timer;
    timer.start();
    while (workbench.windowGeometry(workbench.mainWindow()).height() <= heightBefore && timer.elapsed() < 10000)
        pause(100);
    EXPECT_GT(workbench.windowGeometry(workbench.mainWindow()).height(), heightBefore) << "the log dock did not open";

    ASSERT_TRUE(writeText(shader, source));
    ASSERT_TRUE(workbench.quit()) << workbench.why();
    EXPECT_EQ(workbench.exitCode(), 0);
}

} // namespace
} // namespace E2E
} // namespace Kavren
