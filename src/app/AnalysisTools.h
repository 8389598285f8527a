#pragma once

#include <QObject>
#include <QPoint>
#include <string>

class KavrenMainWindow;
class QAction;
class QMenu;

namespace Kavren {

class FileWatch;
class QTCompareWidget;
class QTPixelHistoryWidget;
class QTTimingsWidget;

// The main window's tools for looking into a pipeline: the Timings dock,
// showing any texture in the viewer, auto-reload, saving tuned values and
// comparing pictures. Owned by the main window.
class AnalysisTools : public QObject {
    Q_OBJECT
public:
    explicit AnalysisTools(KavrenMainWindow* window);
    ~AnalysisTools() override;

    // Adds the tools' entries to the Rendering menu.
    void addActions(QMenu* rendering);

    QTTimingsWidget* getTimingsDock() const { return timings; }
    // "pixel history": made on first use.
    QTPixelHistoryWidget* pixelHistoryDock();
    // Shift + click in the viewer: pins that pixel and shows the dock.
    void pinViewerPixel(const QPoint& at);
    QAction* getTimingsAction() const { return showTimings; }
    QAction* getAutoReloadAction() const { return autoReload; }
    QMenu* getShowTextureMenu() const { return textureMenu; }
    FileWatch* getFileWatch() const { return watch; }
    // Shows the texture in the viewer in place of the final output (empty:
    // the final output again).
    void showTexture(const std::string& name);

    // "save values": the current pipeline's programs' values and bindings
    // into the files that declare them, after a confirmation listing them.
    bool saveValues();
    // "save data folder as": a complete copy with those values.
    bool saveDataFolderAs();
    // "compare": the A/B dock; the animation is paused while it is shown.
    QTCompareWidget* compareDock();
    // The compare dock, when shown, reads its sources again (soon, once):
    // after edits and reloads.
    void refreshComparison();

private:
    void fillTextureMenu();

    KavrenMainWindow* window;
    QTTimingsWidget* timings = nullptr;
    FileWatch* watch = nullptr;
    QAction* showTimings = nullptr;
    QAction* autoReload = nullptr;
    QMenu* textureMenu = nullptr;
    QTCompareWidget* compareWidget = nullptr;
    QTPixelHistoryWidget* pixelHistory = nullptr;
    bool resumeAnimation = false;
    bool comparisonPending = false;
    int editListener = 0;
};

} // namespace Kavren
