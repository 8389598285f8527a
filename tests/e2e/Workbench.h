#pragma once

// Drives the real kavren executable as a user would: X input through
// xdotool, pictures through ImageMagick's import, all on the X display of
// $DISPLAY. Each Workbench runs in a temporary working folder holding a copy
// of the repository's data/ folder.

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kavren {
namespace E2E {

using WindowId = unsigned long;

// Runs a helper program: true when it ended in time with status 0. Its
// standard output goes to `output` if given.
bool run(const QString& program, const QStringList& arguments, QString* output = nullptr, int timeoutMs = 10000);
void pause(int milliseconds);

// Pipeline names of every description file of a data folder, in byte-wise
// order: the order of the "&PipelineGraph" menu. Those that jitter the camera
// every frame go to `jittered` as well when it is given.
std::vector<std::string> pipelineNames(const QString& dataFolder, std::set<std::string>* jittered = nullptr);
// A file-name form of a pipeline name: "AO: sphere SSAO" -> "ao-sphere-ssao".
std::string slug(const std::string& name);

class Workbench {
public:
    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Starts the workbench and waits until its splash has gone and the
    // viewer shows its first frames; false (with why()) otherwise.
    bool start();
    // The next start() closes these descriptors in the workbench's process
    // before it runs (as `kavren >&-` does for 1).
    void closeAtStart(const std::vector<int>& descriptors) { closed = descriptors; }
    const std::string& why() const { return failure; }

    QString folder() const { return directory.path(); }
    QString path(const QString& relative) const { return directory.path() + "/" + relative; }

    // "Start" in the menu bar, by mouse.
    bool clickStart();
    // "&Rendering" > "&PipelineGraph" > the entry at `index`, by keyboard.
    // Moves the graph window the choice opens (or brings back, when the
    // pipeline was chosen before) aside, so the viewer stays in sight, and
    // returns it (0 on failure).
    WindowId choosePipeline(int index);
    // "&File" > "&addScene", typing the path into the file dialog.
    bool addScene(const QString& relativePath);
    // "&Rendering" > "&CameraEdit", then the dock's "loadCameraFromFile".
    bool loadCameraFromFile();
    // A key to the viewer, e.g. "F5".
    bool pressViewerKey(const char* key);
    // "&Rendering" > the entry at `index` (0 is "&PipelineGraph"), by keyboard.
    bool chooseRenderingEntry(int index);
    // A window named `name` that is not among `known`, once it shows (0 after
    // the timeout).
    WindowId newWindow(const QString& name, const std::vector<WindowId>& known, int timeoutMs = 15000);
    // Clicks into a text field of a window at `at`, replaces its text and
    // presses Return.
    bool typeInto(WindowId window, QPoint at, const QString& text);
    // Presses F9 and waits until its report appears: everything sent to the
    // workbench before has been handled.
    bool sync();

    // A left-button drag in a window, in the window's own coordinates.
    bool drag(WindowId window, QPoint from, QPoint to);
    bool doubleClick(WindowId window, QPoint at);
    bool moveWindow(WindowId window, QPoint topLeft);

    // The 1024 x 768 viewer as it is on screen.
    QImage grabViewer();
    // The viewer once three grabs in a row are the same.
    QImage steadyViewer(int timeoutMs = 30000);
    QImage grabWindow(WindowId window);
    QImage grabScreen();
    WindowId mainWindow() const { return main; }
    QRect viewerRect() const { return viewer; }
    std::vector<WindowId> visibleWindows();
    QString windowName(WindowId window);
    QRect windowGeometry(WindowId window);

    // "&File" > "&quit" (tuned values not saved: "Discard"); true once the
    // process has ended. exitCode() then holds its status.
    bool quit();
    int exitCode() const { return status; }
    bool running() const;

    std::string standardOutput() const;
    std::string standardError() const;

private:
    bool focusMain();
    bool key(const QStringList& keys);
    WindowId waitForWindow(const QString& name, const std::set<WindowId>& known, int timeoutMs = 15000);
    bool waitUntilGone(WindowId window, int timeoutMs = 15000);
    bool findViewer();
    bool fail(const std::string& message);
    WindowId failWindow(const std::string& message);

    QTemporaryDir directory;
    std::map<int, WindowId> graphWindows; // by menu index
    std::unique_ptr<QProcess> process;
    std::vector<int> closed;
    WindowId main = 0;
    QRect viewer;
    int status = -1;
    std::string failure;
};

// The viewer picture at half size, each pixel the mean of a 2 x 2 block.
QImage halfSize(const QImage& image);

struct Difference {
    int worst = 0;
    double mean = 0.0;
};
Difference difference(const QImage& a, const QImage& b);

} // namespace E2E
} // namespace Kavren
