#pragma once

#include <QMainWindow>
#include <QPointer>
#include <string>
#include <vector>

// Pointers are all this header needs of these classes, so forward declarations keep their headers
// out of its users.
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class GLWidget;

namespace Kavren {
class AnalysisTools;
class Pipeline;
class QGLCameraWidget;
class QTLogWidget;
class QTPipelineGraphWidget;
class WorkbenchSessions;
} // namespace Kavren

// The pointers are null until setupUi runs. The widgets belong to the window through Qt's parent
// links, so this struct deletes nothing.
struct MainWindowUi {
    QWidget* centralWidget = nullptr;
    QMenuBar* menuBar = nullptr;
    QMenu* menuMenu = nullptr;
    QToolBar* mainToolBar = nullptr;
    QStatusBar* statusBar = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

class KavrenMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit KavrenMainWindow(QWidget* parent = nullptr);
    ~KavrenMainWindow() override;

    GLWidget* getViewer() const { return glWidget; }
    Kavren::QGLCameraWidget* getCameraEditor() const { return cameraWidget; }
    QMenu* getStartMenu() const { return ui.menuMenu; }
    QMenu* getPipelineSubmenu() const { return pipelineMenu; }
    // "camera from file": the current scene's file cameras when it opens.
    QMenu* getFileCameraSubmenu() const { return fileCameraMenu; }
    QActionGroup* getPipelineGroup() const { return pipelineActions; }
    Kavren::QTLogWidget* getLogDock() const { return logWidget; }
    QAction* getKeepTunedValuesAction() const { return keepTunedAction; }
    bool keepsTunedValues() const;
    // Timings, shown texture, auto-reload, saving and comparing.
    Kavren::AnalysisTools* getTools() const { return analysisTools; }
    // F5: reloads the data folder and updates shown docks and graph windows.
    bool reloadDataFolder();
    // Values, patterns or wires edited since they were last saved (or
    // dropped by a reload); leaving then asks.
    bool hasUnsavedEdits() const { return unsavedEdits; }
    void setUnsavedEdits(bool unsaved) { unsavedEdits = unsaved; }
    // Asks save / discard / cancel when there are unsaved edits; true when
    // the window may go.
    bool mayLeave();
    // The graph windows this window opened and that still exist.
    std::vector<Kavren::QTPipelineGraphWidget*> pipelineGraphs() const;
    // A new graph window of the registered pipeline (null when none is).
    Kavren::QTPipelineGraphWidget* openGraphWindow(const std::string& pipeline);
    // Makes the registered pipeline current as its menu entry does, without
    // a graph window; false when none is registered under the name.
    bool selectPipeline(const std::string& name);
    // "&addMesh" (mesh) or "&addScene" without the dialog; the file is
    // remembered for sessions when it loaded.
    bool addSceneFile(const std::string& path, bool mesh);
    struct LoadedFile {
        std::string path;
        bool mesh = false;
    };
    const std::vector<LoadedFile>& getSceneFiles() const { return loadedFiles; }
    // Sessions (File menu): the state file beside the working folder says
    // whether the last session opens again on "Start".
    Kavren::WorkbenchSessions* getSessions() const { return sessionTools; }

public slots:
    void setMenuBar();
    bool openMesh();
    bool openScene();
    bool cameraEdit();
    bool windowExit();
    bool showPipelineGraph();
    // A second graph window of the current pipeline.
    bool openAnotherPipelineGraph();
    void aboutme();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fillPipelineMenu();
    void fillFileCameraMenu();
    void addReferenceTargetMenu();
    bool askToLeave();
    void showErrorCount(int errors);
    void openPipelineGraph(const std::string& name, Kavren::Pipeline* pipeline);
    Kavren::QTPipelineGraphWidget* newPipelineGraph(const std::string& name, Kavren::Pipeline* pipeline);

    MainWindowUi ui;
    GLWidget* glWidget = nullptr;
    Kavren::QGLCameraWidget* cameraWidget = nullptr;
    QActionGroup* pipelineActions = nullptr;
    QMenu* renderingMenu = nullptr;
    QMenu* pipelineMenu = nullptr;
    QMenu* fileCameraMenu = nullptr;
    Kavren::QTLogWidget* logWidget = nullptr;
    QLabel* errorLabel = nullptr;
    QAction* keepTunedAction = nullptr;
    Kavren::AnalysisTools* analysisTools = nullptr;
    std::vector<QPointer<Kavren::QTPipelineGraphWidget>> graphWindows;
    std::vector<LoadedFile> loadedFiles;
    Kavren::WorkbenchSessions* sessionTools = nullptr;
    bool unsavedEdits = false;
    int editListener = 0;
};
