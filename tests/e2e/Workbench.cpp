/*
 * Drives the built workbench from outside, as a user would: xdotool finds windows and sends keys
 * and clicks, and import takes pictures of them. The constructor copies the data folder, then
 * start() launches the process and locates the main window and the viewer rectangle, which later
 * calls depend on. Windows are told apart by title and by a list of those visible before an
 * action, so that list has to be taken first. sync() links input to results by waiting for a
 * report in the process's standard output file. Failures come back as false, 0 or a null image,
 * and many of them leave a message in the shared failure text.
 */
#include "Workbench.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace Kavren {
namespace E2E {

namespace {

// The size findViewer() looks for: the height must match exactly, while the main window may be
// wider than this.
const int viewerWidth = 1024;
const int viewerHeight = 768;
// Where windows go that would hide the viewer: right of the main window,
// partly off the screen.
const QPoint asidePosition(1030, 0);

// Stops at the first entry that cannot be made or copied and leaves what was copied so far.
// QFile::copy does not overwrite, so a file already present in the target makes the copy fail.
bool copyFolder(const QString& from, const QString& to)
{
    QDir source(from);
    if (!source.exists() || !QDir().mkpath(to))
        return false;
    // The iterator gives a folder before its contents, so the target folder exists by the time its
    // files are copied. Hidden entries are listed only because the filter asks for them.
    QDirIterator entries(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString file = entries.next();
        const QString target = to + "/" + source.relativeFilePath(file);
        if (entries.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(file, target)) {
            return false;
        }
    }
    return true;
}

// A file that cannot be opened reads as empty text, so a caller cannot tell it from an empty file.
std::string readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The searched text must not be
// empty, because the search moves on by its length.
size_t count(const std::string& text, const std::string& what)
{
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

} // namespace

// Runs a helper program to its end and tells whether it exited normally with code 0. The timeout
// applies to starting and to finishing separately, so a call can take about twice as long.
bool run(const QString& program, const QStringList& arguments, QString* output, int timeoutMs)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.start(program, arguments);
    if (!helper.waitForStarted(timeoutMs))
        return false;
    // A helper that hangs is killed and then given a second to be reaped before its QProcess is
    // destroyed.
    if (!helper.waitForFinished(timeoutMs)) {
        helper.kill();
        helper.waitForFinished(1000);
        return false;
    }
    // Filled before the exit code is judged, so output is also delivered when the helper reports
    // failure. It stays untouched when the helper did not start or ran out of time.
    if (output)
        *output = QString::fromLocal8Bit(helper.readAllStandardOutput());
    return helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

void pause(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

// Collects the names through a set, so they come back sorted and without duplicates even if two
// files define the same pipeline. A position in this list serves as the index for
// choosePipeline(). Subfolders are not searched, and jittered is added to without being cleared.
std::vector<std::string> pipelineNames(const QString& dataFolder, std::set<std::string>* jittered)
{
    std::set<std::string> names;
    const QStringList files = QDir(dataFolder).entryList(QDir::Files);
    for (const QString& name : files) {
        if (!name.toLower().endsWith("xml"))
            continue;
        QFile file(dataFolder + "/" + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        int depth = 0;
        bool underRoot = false;
        // atEnd() also turns true on a parse error, so a malformed file ends the loop and the
        // names read before the error are kept.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                ++depth;
                // The depth restricts the match to direct children of a Kavren root: a compositor
                // nested one level deeper, at depth 3, is passed over, and so is one under a
                // different root.
                if (depth == 1)
                    underRoot = xml.name() == QLatin1String("Kavren");
                else if (depth == 2 && underRoot && xml.name() == QLatin1String("compositor")) {
                    const std::string pipeline = xml.attributes().value("name").toString().toStdString();
                    names.insert(pipeline);
                    if (jittered && xml.attributes().value("jitter") == QLatin1String("true"))
                        jittered->insert(pipeline);
                }
            } else if (xml.isEndElement()) {
                --depth;
            }
        }
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// Turns a name into lower case words joined by single dashes: in "AO: hemisphere SSAO" the colon
// adds a dash and the space after it adds none, giving "ao-hemisphere-ssao". Leading and trailing
// separators leave no dash, and a name without letters or digits gives an empty string.
std::string slug(const std::string& name)
{
    std::string out;
    for (char c : name) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // bytes above 127.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

// A constructor has no result to return, so a failed copy is left in the failure text, and start()
// refuses to run when it finds one.
Workbench::Workbench()
{
    if (!directory.isValid() || !copyFolder(QStringLiteral(KAVREN_SOURCE_DIR "/data"), path("data")))
        failure = "could not copy data/ into a temporary folder";
}

// Ends a process that quit() did not, for instance after a test gave up early, and waits so that
// it is gone before the members are destroyed.
Workbench::~Workbench()
{
    if (running()) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// Returns false so that callers can record and leave in one expression, as in "return sync() ||
// fail(...)". A later message replaces an earlier one.
bool Workbench::fail(const std::string& message)
{
    failure = message;
    return false;
}

// The same for methods that return a window, where 0 stands for none.
WindowId Workbench::failWindow(const std::string& message)
{
    failure = message;
    return 0;
}

// A process that is still starting counts as running; before start() there is no process object at
// all.
bool Workbench::running() const { return process && process->state() != QProcess::NotRunning; }

namespace {

// Closes descriptors in the child after its channels are set up.
class ClosingProcess : public QProcess {
public:
    explicit ClosingProcess(std::vector<int> descriptors)
        : closed(std::move(descriptors))
    {
    }

protected:
    // Qt calls this in the child between fork and exec, so only simple system calls such as close
    // belong here. The parent's own descriptors stay open.
    void setupChildProcess() override
    {
        for (int fd : closed)
            ::close(fd);
    }

private:
    std::vector<int> closed;
};

} // namespace

bool Workbench::start()
{
    if (!failure.empty())
        return false;
    process = std::make_unique<ClosingProcess>(closed);
    process->setWorkingDirectory(folder());
    // Output goes to files instead of pipes, so sync() can read it again from the beginning while
    // the process is still writing.
    process->setStandardOutputFile(path("stdout.txt"));
    process->setStandardErrorFile(path("stderr.txt"));
    process->start(QStringLiteral(KAVREN_EXECUTABLE), QStringList());
    if (!process->waitForStarted(10000))
        return fail("kavren did not start");
    main = waitForWindow("Kavren", {});
    if (!main)
        return fail("no main window appeared");
    // The splash lies over the menu bar for a second and a half.
    QElapsedTimer timer;
    timer.start();
    // Compares the whole list: the loop ends only when the main window is the single visible
    // window of the process.
    while (visibleWindows() != std::vector<WindowId>{main}) {
        if (timer.elapsed() > 15000)
            return fail("the splash did not go away");
        pause(100);
    }
    // A window manager would activate the new window. Without one, a click on
    // "Start" in a window that never was active leaves the viewer without
    // keyboard focus for good (the popup that "Start" opens for a moment
    // takes the activation's focus hand-over with it).
    if (!focusMain())
        return fail("could not focus the main window");
    return findViewer();
}

// Before a pipeline is chosen the viewer is white but for the axis in its
// middle: its left column is the one white run of the viewer's height.
bool Workbench::findViewer()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        const QImage window = grabWindow(main);
        const QRgb white = qRgb(255, 255, 255);
        int runStart = -1;
        // Runs one row past the bottom, and that row counts as not white, so a run touching the
        // lower edge is closed too. In a window 800 rows high, a run from row 32 ends at y = 800
        // with the 768 rows wanted.
        for (int y = 0; y <= window.height() && !window.isNull(); ++y) {
            // The height test comes first and keeps pixel() from reading the row below the image.
            // The mask drops the alpha bits before comparing.
            const bool isWhite = y < window.height() && (window.pixel(2, y) & 0xffffff) == (white & 0xffffff);
            if (isWhite && runStart < 0)
                runStart = y;
            if (!isWhite && runStart >= 0) {
                // White stretches of another height are skipped and the search goes on below them.
                // The viewer is taken to start at the window's left edge.
                if (y - runStart == viewerHeight && window.width() >= viewerWidth) {
                    viewer = QRect(0, runStart, viewerWidth, viewerHeight);
                    return true;
                }
                runStart = -1;
            }
        }
        pause(200);
    }
    return fail("no white 1024 x 768 viewer found in the main window");
}

// The list is sorted, so two results can be compared directly, as start() and clickStart() do with
// a list holding just the main window. It is empty before the process exists and when the search
// finds nothing.
std::vector<WindowId> Workbench::visibleWindows()
{
    std::vector<WindowId> windows;
    if (!process)
        return windows;
    // Finding nothing is a failure to xdotool.
    QString found;
    run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(process->processId())}, &found);
    for (const QString& line : found.split('\n', Qt::SkipEmptyParts))
        windows.push_back(line.trimmed().toULong());
    std::sort(windows.begin(), windows.end());
    return windows;
}

QString Workbench::windowName(WindowId window)
{
    QString name;
    run("xdotool", {"getwindowname", QString::number(window)}, &name);
    return name.trimmed();
}

QRect Workbench::windowGeometry(WindowId window)
{
    QRect r;
    QString shell;
    run("xdotool", {"getwindowgeometry", "--shell", QString::number(window)}, &shell);
    // Each line reads KEY=value, and other keys are ignored. The move calls keep the size and the
    // set calls keep the corner, so the order of lines does not matter: X=10 and WIDTH=300 give a
    // left edge of 10 and a right edge of 309.
    for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
        const QString key = line.section('=', 0, 0);
        const int value = line.section('=', 1).toInt();
        if (key == "X")
            r.moveLeft(value);
        else if (key == "Y")
            r.moveTop(value);
        else if (key == "WIDTH")
            r.setWidth(value);
        else if (key == "HEIGHT")
            r.setHeight(value);
    }
    return r;
}

// Looks for an exact title among windows not in known. The ids are needed because titles repeat:
// the menus and submenus awaited below are all called "kavren". It looks at least once, even with
// a timeout of 0, and gives up early when the process ends.
WindowId Workbench::waitForWindow(const QString& name, const std::set<WindowId>& known, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        for (WindowId window : visibleWindows())
            if (!known.count(window) && windowName(window) == name)
                return window;
        pause(50);
    } while (timer.elapsed() < timeoutMs && running());
    return 0;
}

// The end of the process is not taken as success: the loop then stops and returns false.
bool Workbench::waitUntilGone(WindowId window, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && running()) {
        const std::vector<WindowId> windows = visibleWindows();
        if (std::find(windows.begin(), windows.end(), window) == windows.end())
            return true;
        pause(50);
    }
    return false;
}

bool Workbench::focusMain()
{
    // Without a window manager nobody hands out the focus: take it.
    return run("xdotool", {"windowfocus", "--sync", QString::number(main)});
}

bool Workbench::key(const QStringList& keys)
{
    QStringList arguments{"key", "--delay", "40"};
    arguments += keys;
    return run("xdotool", arguments);
}

bool Workbench::clickStart()
{
    if (!run("xdotool", {"mousemove", "--window", QString::number(main), "20", "10", "click", "1"}))
        return fail("xdotool could not click");
    // "Start" pops up its empty menu for a moment.
    QElapsedTimer timer;
    timer.start();
    // Running out of time is no failure at this point; the sync() that follows decides whether the
    // workbench still answers.
    while (visibleWindows() != std::vector<WindowId>{main} && timer.elapsed() < 5000)
        pause(50);
    return sync() || fail("the workbench did not answer after \"Start\"");
}

// Opens the menu and its submenu by keyboard and picks the entry at index, counted from 0: index 2
// sends Down, Down, Return. The graph window is moved aside so that it does not cover the viewer
// in later pictures.
WindowId Workbench::choosePipeline(int index)
{
    const std::vector<WindowId> before = visibleWindows();
    std::set<WindowId> known(before.begin(), before.end());
    if (!focusMain() || !key({"alt+r"}))
        return failWindow("could not open the Rendering menu");
    const WindowId rendering = waitForWindow("kavren", known);
    if (!rendering)
        return failWindow("the Rendering menu did not open");
    // Without this the wait for the submenu would return the Rendering menu again, as both have
    // the same title.
    known.insert(rendering);
    key({"Right"});
    const WindowId pipelines = waitForWindow("kavren", known);
    if (!pipelines)
        return failWindow("the PipelineGraph submenu did not open");
    known.insert(pipelines);
    QStringList keys;
    for (int i = 0; i < index; ++i)
        keys << "Down";
    keys << "Return";
    key(keys);
    // Chosen again, the pipeline's graph window comes back instead of a new one.
    const auto open = graphWindows.find(index);
    // A window that comes back may have been visible all along, so waiting for a new one could
    // time out. The map remembers it by index, which must therefore mean the same pipeline for as
    // long as the process runs.
    if (open != graphWindows.end()) {
        pause(300);
        if (!moveWindow(open->second, asidePosition))
            return failWindow("could not move the graph window");
        return open->second;
    }
    const WindowId graph = waitForWindow("Pipeline Graph", known);
    if (!graph)
        return failWindow("no graph window opened");
    if (!moveWindow(graph, asidePosition))
        return failWindow("could not move the graph window");
    graphWindows[index] = graph;
    return graph;
}

bool Workbench::addScene(const QString& relativePath)
{
    const std::vector<WindowId> before = visibleWindows();
    std::set<WindowId> known(before.begin(), before.end());
    if (!focusMain() || !key({"alt+f"}))
        return fail("could not open the File menu");
    const WindowId file = waitForWindow("kavren", known);
    if (!file)
        return fail("the File menu did not open");
    known.insert(file);
    key({"Down", "Return"});
    const WindowId dialog = waitForWindow("select file", known);
    if (!dialog)
        return fail("no file dialog opened");
    // The dialog needs the keyboard focus before the path is typed, and there is no window manager
    // to hand it over.
    run("xdotool", {"windowfocus", "--sync", QString::number(dialog)});
    run("xdotool", {"type", "--delay", "10", path(relativePath)});
    key({"Return"});
    // A closed dialog shows only that the name was accepted; the sync() after it waits until the
    // workbench answers again.
    if (!waitUntilGone(dialog))
        return fail("the file dialog stayed open");
    return sync() || fail("the workbench did not answer after loading the scene");
}

bool Workbench::loadCameraFromFile()
{
    const std::vector<WindowId> before = visibleWindows();
    std::set<WindowId> known(before.begin(), before.end());
    if (!focusMain() || !key({"alt+r"}))
        return fail("could not open the Rendering menu");
    const WindowId rendering = waitForWindow("kavren", known);
    if (!rendering)
        return fail("the Rendering menu did not open");
    known.insert(rendering);
    key({"Down", "Return"});
    const WindowId dock = waitForWindow("CameraEdit", known);
    if (!dock)
        return fail("the camera dock did not show");
    // Focus lands on the dock's first box (position x); the tab order then
    // runs through the seven other boxes, "Load From Current Camera" and
    // "saveCameraToFile" to "loadCameraFromFile".
    run("xdotool", {"windowfocus", "--sync", QString::number(dock)});
    QStringList keys;
    // Seven Tabs reach the last box, two more pass the two buttons, and the tenth lands on
    // "loadCameraFromFile", which the space bar then presses. A box or button added to the dock
    // changes this count.
    for (int i = 0; i < 10; ++i)
        keys << "Tab";
    keys << "space";
    key(keys);
    // This puts the dock at (1030, 830), below the place where graph windows go.
    if (!moveWindow(dock, asidePosition + QPoint(0, 830)))
        return fail("could not move the camera dock");
    return sync() || fail("the workbench did not answer after loading the camera");
}

bool Workbench::pressViewerKey(const char* name) { return focusMain() && key({QString::fromLatin1(name)}); }

// Counts entries from 0, starting at the one highlighted when the menu opens. It does not wait for
// what the entry brings up; callers can list the windows beforehand and then use newWindow().
bool Workbench::chooseRenderingEntry(int index)
{
    const std::vector<WindowId> before = visibleWindows();
    std::set<WindowId> known(before.begin(), before.end());
    if (!focusMain() || !key({"alt+r"}))
        return fail("could not open the Rendering menu");
    if (!waitForWindow("kavren", known))
        return fail("the Rendering menu did not open");
    QStringList keys;
    for (int i = 0; i < index; ++i)
        keys << "Down";
    keys << "Return";
    return key(keys) || fail("could not choose a Rendering entry");
}

// known must be listed before the action that opens the window, or the new window counts as an old
// one and the wait runs out.
WindowId Workbench::newWindow(const QString& name, const std::vector<WindowId>& known, int timeoutMs)
{
    return waitForWindow(name, std::set<WindowId>(known.begin(), known.end()), timeoutMs);
}

bool Workbench::typeInto(WindowId window, QPoint at, const QString& text)
{
    // The triple click puts the focus into the field, and ctrl+a selects its whole content so that
    // the typed text replaces it. The short sleeps give the window time to handle the pointer
    // before the next step.
    return run("xdotool", {"mousemove",
                           "--window",
                           QString::number(window),
                           QString::number(at.x()),
                           QString::number(at.y()),
                           "sleep",
                           "0.1",
                           "click",
                           "--repeat",
                           "3",
                           "--delay",
                           "60",
                           "1",
                           "sleep",
                           "0.1",
                           "key",
                           "ctrl+a",
                           "type",
                           "--delay",
                           "40",
                           text,
                           "key",
                           "Return"});
}

// Presses F9 and waits for one more "widget size:" report on standard output, which shows that the
// workbench is handling input again. Each press gets 3 seconds before the next, for about 30
// seconds in all, and a failing key press ends the wait at once.
bool Workbench::sync()
{
    const std::string report = "widget size:";
    // Counted before the key is sent; a report already printed by the time of a later count would
    // be missed.
    const size_t before = count(standardOutput(), report);
    // A key that arrives while a menu closes goes to the menu: ask again
    // when no answer comes.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && running()) {
        if (!pressViewerKey("F9"))
            return false;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 3000 && running()) {
            if (count(standardOutput(), report) > before)
                return true;
            pause(50);
        }
    }
    return false;
}

bool Workbench::drag(WindowId window, QPoint from, QPoint to)
{
    const QString id = QString::number(window);
    // Halfway along the line: from (10, 20) to (110, 60) it is (60, 40).
    const QPoint middle = (from + to) / 2;
    // Moves between press and release, as a hand makes them: the window
    // draws the loose wire end at the last move.
    return run("xdotool", {"mousemove",
                           "--window",
                           id,
                           QString::number(from.x()),
                           QString::number(from.y()),
                           "sleep",
                           "0.1",
                           "mousedown",
                           "1",
                           "sleep",
                           "0.1",
                           "mousemove",
                           "--window",
                           id,
                           QString::number(middle.x()),
                           QString::number(middle.y()),
                           "sleep",
                           "0.1",
                           "mousemove",
                           "--window",
                           id,
                           QString::number(to.x()),
                           QString::number(to.y()),
                           "sleep",
                           "0.1",
                           "mouseup",
                           "1"});
}

bool Workbench::doubleClick(WindowId window, QPoint at)
{
    // The clicks are 80 ms apart, close enough together to be taken as one double click.
    return run("xdotool", {"mousemove", "--window", QString::number(window), QString::number(at.x()),
                           QString::number(at.y()), "sleep", "0.1", "click", "--repeat", "2", "--delay", "80", "1"});
}

bool Workbench::moveWindow(WindowId window, QPoint topLeft)
{
    return run("xdotool", {"windowmove", "--sync", QString::number(window), QString::number(topLeft.x()),
                           QString::number(topLeft.y())});
}

// Grabs the viewer until the picture stops changing. When the time runs out it returns the last
// grab even though that one may still be changing, so a null result means a failed grab, not an
// unsteady one.
QImage Workbench::steadyViewer(int timeoutMs)
{
    // The menu choice has been handled, and so has a repaint after it.
    sync();
    pause(300);
    sync();
    QImage last;
    int same = 0;
    QElapsedTimer timer;
    timer.start();
    while (same < 3 && timer.elapsed() < timeoutMs) {
        const QImage frame = grabViewer();
        // Three matches in a row are needed, which means four equal grabs. A different or missing
        // picture sets the count back to 0.
        same = (!last.isNull() && frame == last) ? same + 1 : 0;
        last = frame;
        pause(300);
    }
    return last;
}

QImage Workbench::grabWindow(WindowId window)
{
    const QString file = path("grab.png");
    // The file name is reused, so without removing it a failed import would return the previous
    // picture. With no file the result is a null image.
    QFile::remove(file);
    run("import", {"-window", QString::number(window), "png:" + file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

QImage Workbench::grabScreen()
{
    const QString file = path("screen.png");
    QFile::remove(file);
    run("import", {"-window", "root", "png:" + file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

QImage Workbench::grabViewer()
{
    const QImage window = grabWindow(main);
    // copy() would fill the parts outside the window with blank pixels, so a window too small for
    // the viewer gives a null image instead. The rectangle comes from start().
    if (window.isNull() || !window.rect().contains(viewer))
        return QImage();
    return window.copy(viewer);
}

// Leaves through the menu and waits for the process to end. True means only that it ended; how it
// ended is kept in status.
bool Workbench::quit()
{
    const std::vector<WindowId> before = visibleWindows();
    std::set<WindowId> known(before.begin(), before.end());
    if (!focusMain() || !key({"alt+f"}))
        return fail("could not open the File menu");
    if (!waitForWindow("kavren", known))
        return fail("the File menu did not open");
    // "&quit" is the File menu's last entry.
    key({"Up", "Return"});
    // Tuned values not saved: the question, answered "Discard".
    if (!process->waitForFinished(3000)) {
        // The question does not always come, so its absence is no failure. The wait below then
        // allows a slow shutdown another 30 seconds.
        if (waitForWindow("quit", known, 5000))
            key({"alt+d"});
        if (!process->waitForFinished(30000))
            return fail("the workbench did not end after \"&quit\"");
    }
    // The exit code means nothing after a crash, so -1 stands for that case.
    status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    return true;
}

std::string Workbench::standardOutput() const { return readAll(directory.path() + "/stdout.txt"); }
std::string Workbench::standardError() const { return readAll(directory.path() + "/stderr.txt"); }

// Averages each block of 2 x 2 pixels into one. With an odd width or height the last column or row
// is dropped, so 5 x 5 becomes 2 x 2.
QImage halfSize(const QImage& input)
{
    // In this format a pixel is one 32-bit QRgb, which is what allows the scan lines to be read as
    // QRgb arrays.
    const QImage image = input.convertToFormat(QImage::Format_RGB32);
    QImage half(image.width() / 2, image.height() / 2, QImage::Format_RGB32);
    for (int y = 0; y < half.height(); ++y) {
        const QRgb* top = reinterpret_cast<const QRgb*>(image.constScanLine(2 * y));
        const QRgb* bottom = reinterpret_cast<const QRgb*>(image.constScanLine(2 * y + 1));
        QRgb* out = reinterpret_cast<QRgb*>(half.scanLine(y));
        for (int x = 0; x < half.width(); ++x) {
            const QRgb p[4] = {top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]};
            int r = 0, g = 0, b = 0;
            for (QRgb q : p) {
                r += qRed(q);
                g += qGreen(q);
                b += qBlue(q);
            }
            // Adding 2 rounds to the nearest value instead of down: channel values 0, 0, 1, 1 sum
            // to 2 and give 1, where plain division would give 0.
            out[x] = qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
        }
    }
    return half;
}

// Gives the largest difference of a single channel and the mean over all channels of all pixels.
// Images of different size, or two null ones, get the highest possible values, so they cannot pass
// as similar.
Difference difference(const QImage& a, const QImage& b)
{
    Difference d;
    if (a.size() != b.size() || a.isNull()) {
        d.worst = 255;
        d.mean = 255.0;
        return d;
    }
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double total = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const int channels[3] = {std::abs(qRed(p[column]) - qRed(q[column])),
                                     std::abs(qGreen(p[column]) - qGreen(q[column])),
                                     std::abs(qBlue(p[column]) - qBlue(q[column]))};
            for (int c : channels) {
                d.worst = std::max(d.worst, c);
                total += c;
            }
        }
    }
    // Three channels per pixel: in a 2 x 1 image with one channel off by 6, the mean is 6 / 6 =
    // 1.0 and the worst is 6. The 3.0 makes the product a double from the start.
    d.mean = total / (3.0 * x.width() * x.height());
    return d;
}

} // namespace E2E
} // namespace Kavren
