// Takes the README's screenshots from the workbench as built, driving it as
// the end-to-end tests do: e2e_screenshots <output folder> (scripts/screenshots
// runs it on a virtual display).

#include "Workbench.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstdio>

using namespace Kavren::E2E;

namespace {

int index(const std::vector<std::string>& names, const std::string& name)
{
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

bool save(const QImage& image, const QString& folder, const char* name)
{
    const QString file = folder + "/" + name;
    if (image.isNull() || !image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e_screenshots <output folder>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);

    Workbench workbench;
    if (!workbench.start() || !workbench.clickStart() || !workbench.addScene("data/scenes/courtyard.xml") ||
        !workbench.loadCameraFromFile()) {
        std::fprintf(stderr, "%s\n", workbench.why().c_str());
        return 1;
    }
    const std::vector<std::string> names = pipelineNames(workbench.path("data"));
    auto choose = [&](const std::string& name) {
        const int at = index(names, name);
        const WindowId graph = at < 0 ? 0 : workbench.choosePipeline(at);
        if (!graph)
            std::fprintf(stderr, "could not choose \"%s\": %s\n", name.c_str(), workbench.why().c_str());
        return graph;
    };

    bool ok = choose("AO: horizon-based AO") && !workbench.steadyViewer().isNull() &&
              save(workbench.grabWindow(workbench.mainWindow()), folder, "workbench-horizon-based-ao.png");
    ok = ok && choose("AO only: hemisphere SSAO") &&
         save(workbench.steadyViewer(), folder, "ao-only-hemisphere-ssao.png");
    ok = ok && choose("Debug: normals") && save(workbench.steadyViewer(), folder, "debug-normals.png");

    // The graph window of a four-pass pipeline, with the parameter dock of
    // its occlusion pass (the second box, at (220, 320)) open beside it.
    const WindowId graph = ok ? choose("AO: hemisphere SSAO") : 0;
    ok = graph && workbench.moveWindow(graph, QPoint(0, 0));
    if (ok) {
        pause(500);
        workbench.doubleClick(graph, QPoint(260, 380));
        pause(1000);
        workbench.sync();
        const QRect graphRect = workbench.windowGeometry(graph);
        QImage picture;
        for (WindowId window : workbench.visibleWindows()) {
            if (workbench.windowName(window) != "ssaoHemisphere")
                continue;
            // Without a window manager the floating dock opens at (0, 0),
            // over the graph: put it where a desktop would, beside it.
            const QPoint beside(graphRect.right() + 11, graphRect.top());
            workbench.moveWindow(window, beside);
            pause(500);
            picture = workbench.grabWindow(graph);
            const QImage dock = workbench.grabWindow(window);
            QImage both(graphRect.width() + 10 + dock.width(), std::max(graphRect.height(), dock.height()),
                        QImage::Format_RGB32);
            both.fill(Qt::white);
            QPainter painter(&both);
            painter.drawImage(0, 0, picture);
            painter.drawImage(graphRect.width() + 10, 0, dock);
            painter.end();
            picture = both;
        }
        ok = save(picture.isNull() ? workbench.grabWindow(graph) : picture, folder, "graph-window.png");
    }
    // Pass timings on the boxes of a graph window (the medians come in after
    // a few frames), then the texture viewer of the position texture, opened by a
    // double click on its box (beside gbuffer's third output, (250, 230)),
    // with the probe under the cursor. The same graph window: choosing the
    // pipeline again would only bring it back.
    const WindowId timed = ok ? graph : 0;
    ok = timed && workbench.moveWindow(timed, QPoint(0, 0));
    if (ok) {
        pause(4000);
        ok = save(workbench.grabWindow(timed), folder, "graph-timings.png");
        const std::vector<WindowId> before = workbench.visibleWindows();
        workbench.doubleClick(timed, QPoint(270, 240));
        pause(1500);
        WindowId textureViewer = 0;
        for (WindowId window : workbench.visibleWindows())
            if (std::find(before.begin(), before.end(), window) == before.end() &&
                workbench.windowName(window).startsWith("gbufferPosition"))
                textureViewer = window;
        ok = ok && textureViewer && workbench.moveWindow(textureViewer, QPoint(820, 0));
        if (ok) {
            pause(500);
            run("xdotool", {"mousemove", "--window", QString::number(textureViewer), "240", "300"});
            pause(800);
            ok = save(workbench.grabWindow(textureViewer), folder, "texture-viewer.png");
        }
        // The same window arranged: "arrange" is the menu bar's second entry.
        // The texture viewer goes below, out of the picture.
        ok = ok && workbench.moveWindow(textureViewer, QPoint(0, 860));
        ok = ok && run("xdotool", {"mousemove", "--window", QString::number(timed), "90", "10", "click", "1"});
        pause(1500);
        ok = ok && save(workbench.grabWindow(timed), folder, "graph-arranged.png");
    }
    // The A/B dock, opened with the current pipeline (horizon-based AO)
    // against the next one in the menu (sphere SSAO), wipe in the middle.
    ok = ok && choose("AO: horizon-based AO") && !workbench.steadyViewer().isNull();
    if (ok) {
        const std::vector<WindowId> before = workbench.visibleWindows();
        QStringList keys{"alt+r"};
        for (int i = 0; i < 9; ++i)
            keys << "Down";
        keys << "Return";
        run("xdotool", QStringList{"search", "--name", "^Kavren$", "windowactivate", "--sync"});
        workbench.pressViewerKey("F9");
        for (const QString& k : keys) {
            run("xdotool", {"key", k});
            pause(200);
        }
        pause(4000);
        WindowId compare = 0;
        for (WindowId window : workbench.visibleWindows())
            if (std::find(before.begin(), before.end(), window) == before.end() &&
                workbench.windowName(window) == "Compare")
                compare = window;
        ok = compare && workbench.moveWindow(compare, QPoint(0, 0));
        if (ok) {
            pause(800);
            ok = save(workbench.grabWindow(compare), folder, "compare-wipe.png");
        }
        // The same pair as a signed error map: "A - B map" is the mode box's
        // fourth entry (the box at (60, 166)), scale 4 for -0.25 to +0.25.
        if (ok) {
            run("xdotool", {"mousemove", "--window", QString::number(compare), "60", "166", "click", "1"});
            pause(500);
            run("xdotool", {"key", "Down", "Down", "Down", "Return"});
            pause(300);
            ok = workbench.typeInto(compare, QPoint(255, 166), "4");
            run("xdotool", {"mousemove", "--window", QString::number(compare), "262", "197", "click", "1"});
            pause(4000);
            ok = ok && save(workbench.grabWindow(compare), folder, "compare-error-map.png");
        }
    }
    // The pixel history of a pixel on the red sphere (Shift + click in the
    // viewer) through the four passes of hemisphere SSAO.
    ok = ok && choose("AO: hemisphere SSAO") && !workbench.steadyViewer().isNull();
    if (ok) {
        const std::vector<WindowId> before = workbench.visibleWindows();
        const QRect viewer = workbench.viewerRect();
        const QPoint sphere(viewer.x() + viewer.width() * 44 / 100, viewer.y() + viewer.height() * 55 / 100);
        run("xdotool", {"mousemove", "--window", QString::number(workbench.mainWindow()), QString::number(sphere.x()),
                        QString::number(sphere.y()), "keydown", "shift", "click", "1", "keyup", "shift"});
        // Pinning shows the dock ("&Rendering" > "pixel history" would too).
        const WindowId history = workbench.newWindow("pixel history", before);
        ok = history && workbench.moveWindow(history, QPoint(0, 0));
        // Tall and wide enough for every pass's rows and all four channels.
        ok = ok && run("xdotool", {"windowsize", QString::number(history), "1020", "600"});
        if (ok) {
            pause(1500);
            ok = save(workbench.grabWindow(history), folder, "pixel-history.png");
        } else {
            std::fprintf(stderr, "no pixel history dock: %s\n", workbench.why().c_str());
        }
    }
    workbench.quit();
    return ok ? 0 : 1;
}
