/*
 * Builds the workbench's main window around the GL viewer and connects its docks, menus, dialogs
 * and registries. The constructor makes the widgets and the log plumbing; the full menu bar comes
 * later, on the first use of the start menu, so the submenus and the pipeline group are null until
 * then. Menu entries and public methods act on the same pipeline and scene registries, whose
 * current entry they set. The unsaved-edits flag is raised by the edit listener, dropped by a
 * reload that keeps nothing, and read before leaving. Both ways out pass through mayLeave() before
 * they end the process.
 */
#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/ReferenceAOController.h"

#include "app/Registries.h"
#include "app/AnalysisTools.h"
#include "app/Reload.h"
#include "app/Session.h"
#include "app/Version.h"
#include "panels/QTLogWidget.h"
#include "panels/QTPixelHistoryWidget.h"
#include "panels/QTTextureViewer.h"
#include "platform/OutputTap.h"
#include "panels/Dialogs.h"
#include "platform/Edits.h"
#include "platform/GLContext.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/QGLCameraWidget.h"
#include "panels/QTGpuProgramWidget.h"
#include "render/Pipeline.h"
#include "render/CameraFile.h"
#include "scene/Scene.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

namespace {
// Lines waiting for the log dock while the GUI thread is busy.
constexpr std::size_t queuedLogLines = 2000;
// Rows of text the log dock opens with.
constexpr int logDockRows = 14;
} // namespace

void MainWindowUi::setupUi(QMainWindow* window)
{
    // A name set by the caller before this stays.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("KavrenMainWindowClass"));
    window->resize(782, 563);
    window->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    window->setCentralWidget(centralWidget);
    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 782, 21));
    menuMenu = new QMenu(menuBar);
    menuMenu->setObjectName(QStringLiteral("menuMenu"));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);
    menuBar->addAction(menuMenu->menuAction());
    retranslateUi(window);
    // Runs last, because it finds children by their object names, which must all be set by then.
    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(QApplication::translate("KavrenMainWindowClass", "KavrenMainWindow", nullptr));
    menuMenu->setTitle(QApplication::translate("KavrenMainWindowClass", "Menu", nullptr));
}

KavrenMainWindow::KavrenMainWindow(QWidget* container)
    : QMainWindow(container)
{
    ui.setupUi(this);
    // This title, and the menu title below, replace the ones setupUi() has just set; another
    // retranslateUi() call would bring the old texts back.
    setWindowTitle("Kavren");
    glWidget = new GLWidget(this);
    cameraWidget = new Kavren::QGLCameraWidget("CameraEdit", glWidget);
    // QMainWindow deletes the central widget it replaces, so the placeholder that ui.centralWidget
    // points to must not be used after this line.
    setCentralWidget(glWidget);
    ui.menuMenu->setTitle("Start");
    // Two routes lead to setMenuBar(), this one and the popup below. Both may fire, since
    // setMenuBar() builds only while the menu's action is enabled.
    connect(ui.menuMenu->menuAction(), &QAction::triggered, this, &KavrenMainWindow::setMenuBar);
    // Qt 5 pops an empty menu up instead of triggering its action when its
    // title is clicked; the popup announces itself, so build from there too.
    connect(ui.menuMenu, &QMenu::aboutToShow, this, [this] {
        // aboutToShow comes before the popup is on screen, so the hide waits for the next turn of
        // the event loop; called directly it would have nothing to hide yet.
        QTimer::singleShot(0, ui.menuMenu, &QMenu::hide);
        setMenuBar();
    });

    Kavren::QTPipelineGraphWidget::setTextureViewerMaker(
        [this](const std::string& texture, QWidget* parent) -> QDockWidget* {
            auto* viewer = new Kavren::QTTextureViewer(texture, parent);
            // The viewer's parent is the caller's choice, so a viewer may outlive this window. The
            // guarded pointer then turns a pinned texel into a no-op.
            QPointer<KavrenMainWindow> main = this;
            connect(viewer, &Kavren::QTTextureViewer::texelPinned, viewer,
                    [main](const std::string& name, int x, int y, int width, int height) {
                        if (!main)
                            return;
                        Kavren::QTPixelHistoryWidget* dock = main->getTools()->pixelHistoryDock();
                        dock->pinTexel(name, x, y, width, height);
                        dock->show();
                        dock->raise();
                    });
            return viewer;
        });
    Kavren::QTPipelineGraphWidget::setDockFinder([](const std::string& program) -> QDockWidget* {
        return Kavren::GpuProgramWidgetRegistry::instance().find(program);
    });
    Kavren::QTPipelineGraphWidget::setFileChooser(&Kavren::Dialogs::askOpenFileName);

    logWidget = new Kavren::QTLogWidget(this);
    addDockWidget(Qt::BottomDockWidgetArea, logWidget);
    logWidget->hide();
    // The label has to exist before the first showErrorCount(), which writes to it unchecked.
    errorLabel = new QLabel(this);
    errorLabel->setObjectName("errorCount");
    statusBar()->addPermanentWidget(errorLabel);
    showErrorCount(0);
    analysisTools = new Kavren::AnalysisTools(this);
    sessionTools = new Kavren::WorkbenchSessions(this);
    // Each added error updates the count, but only a hidden dock is opened and sized, so a dock
    // the user already has open keeps its height.
    connect(logWidget, &Kavren::QTLogWidget::errorAdded, this, [this](int errors) {
        showErrorCount(errors);
        if (logWidget->isVisible())
            return;
        logWidget->show();
        // Tall enough to read a compile log, not two rows: the viewer keeps
        // its size, so the window grows when the dock cannot.
        const int wanted = logDockRows * logWidget->fontMetrics().height();
        if (!logWidget->isFloating())
            resizeDocks({logWidget}, {wanted}, Qt::Vertical);
        // The height the dock really got is known only after the layout has run, so the check is
        // put off to the event loop. With a font 16 pixels high, wanted is 14 * 16 = 224; if the
        // dock ended at 150, the window grows by 74. Floating docks and maximized or full-screen
        // windows are left as they are.
        QTimer::singleShot(0, this, [this, wanted] {
            const int missing = wanted - logWidget->height();
            if (!logWidget->isFloating() && missing > 0 && !isMaximized() && !isFullScreen())
                resize(width(), height() + missing);
        });
    });
    // Lines arrive on the tap's thread; the dock lives on this one. They
    // wait in a bounded queue, taken all at once by one posted call, so a
    // flood while this thread is busy costs neither memory nor the tap's time.
    QPointer<Kavren::QTLogWidget> dock = logWidget;
    // The callback captures this window, and the returned id is what the destructor needs to end
    // the listening.
    editListener = Kavren::Platform::listenToEdits([this] { unsavedEdits = true; });
    // Shared by the sink and by each posted call, so the queue lives until the last of them is
    // gone, even if the window goes first.
    auto queue = std::make_shared<Kavren::Platform::LineQueue>(queuedLogLines);
    Kavren::Platform::OutputTap::setSink(
        [dock, queue](Kavren::Platform::OutputTap::Stream stream, const std::string& line) {
            // Only a push that returns true posts a call; the other lines are picked up by a call
            // that takes the whole queue. The call is posted to qApp rather than to the dock, so
            // the dock pointer is tested on the GUI thread, where widgets are destroyed, and not
            // on the tap's thread.
            if (queue->push(stream, line))
                QMetaObject::invokeMethod(
                    qApp,
                    [dock, queue] {
                        for (const Kavren::Platform::LineQueue::Line& taken : queue->take())
                            if (dock)
                                dock->addLine(taken.first, taken.second);
                    },
                    Qt::QueuedConnection);
        });
}

// The listener writes to a member of this window, so it must be stopped before the window is gone.
KavrenMainWindow::~KavrenMainWindow() { Kavren::Platform::stopListening(editListener); }

void KavrenMainWindow::showErrorCount(int errors)
{
    // Only exactly one takes the singular; zero reads "0 errors".
    errorLabel->setText(errors == 1 ? tr("1 error") : tr("%1 errors").arg(errors));
}

// Before the menus are built there is no action yet, and the answer is false, the same as the
// entry's unchecked default.
bool KavrenMainWindow::keepsTunedValues() const { return keepTunedAction && keepTunedAction->isChecked(); }

bool KavrenMainWindow::reloadDataFolder()
{
    // Without a loader nothing is touched, neither the log nor the unsaved flag.
    if (!glWidget->getLoader())
        return false;
    // The error count is the current load's.
    logWidget->startLoad();
    showErrorCount(0);
    // Read once, so the reload and the unsaved flag below follow the same choice.
    const bool keep = keepsTunedValues();
    const bool loaded = Kavren::reloadDataFolder(*glWidget->getLoader(), keep);
    // Values that are kept are still unsaved, so the flag stays up. Otherwise it drops whether or
    // not the load succeeded; the comparison refresh and the repaint follow in either case too.
    if (!keep)
        unsavedEdits = false;
    analysisTools->refreshComparison();
    glWidget->update();
    return loaded;
}

// F5 is the viewer's key: once the window is active the viewer listens,
// without a click into it first.
void KavrenMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The viewer takes the focus unless another widget inside this window holds it. Someone typing
    // into a docked field, switching away and coming back therefore goes on in that field; with no
    // focus widget at all the viewer gets the keys.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && glWidget &&
        !(QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()) &&
          QApplication::focusWidget() != glWidget))
        glWidget->setFocus(Qt::ActiveWindowFocusReason);
}

// Builds the whole menu bar once. The start menu's action doubles as the state: enabled means not
// built yet, and it is disabled at the end, so later calls return at once instead of adding every
// menu again.
void KavrenMainWindow::setMenuBar()
{
    if (!ui.menuMenu->menuAction()->isEnabled())
        return;
    QMenuBar* bar = menuBar();
    // The slot's type is left open because the slots differ in return type, void or bool; the
    // connection ignores what they return.
    auto addEntry = [this](QMenu* menu, const char* text, auto slot) {
        auto* action = new QAction(tr(text), this);
        menu->addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QMenu* about = bar->addMenu(tr("&About"));
    addEntry(about, "&read--Me", &KavrenMainWindow::aboutme);

    QMenu* file = bar->addMenu(tr("&File"));
    addEntry(file, "&addMesh", &KavrenMainWindow::openMesh);
    addEntry(file, "&addScene", &KavrenMainWindow::openScene);
    sessionTools->addActions(file);
    addEntry(file, "&quit", &KavrenMainWindow::windowExit);

    renderingMenu = bar->addMenu(tr("&Rendering"));
    pipelineMenu = renderingMenu->addMenu(tr("&PipelineGraph"));
    // Lists the pipelines registered at this moment; one registered later is not in the menu until
    // it is filled again.
    fillPipelineMenu();
    addEntry(renderingMenu, "&CameraEdit", &KavrenMainWindow::cameraEdit);
    // Off by default: a reload starts every value again from its file.
    keepTunedAction = new QAction(tr("keep tuned values on reload"), this);
    keepTunedAction->setCheckable(true);
    keepTunedAction->setChecked(false);
    renderingMenu->addAction(keepTunedAction);
    QAction* showLog = new QAction(tr("Log"), this);
    renderingMenu->addAction(showLog);
    connect(showLog, &QAction::triggered, logWidget, &QWidget::show);
    analysisTools->addActions(renderingMenu);
    connect(renderingMenu->addAction(tr("compute reference AO")), &QAction::triggered, glWidget->getReferenceAO(),
            &Kavren::ReferenceAOController::compute);
    addReferenceTargetMenu();
    addEntry(renderingMenu, "open another graph window", &KavrenMainWindow::openAnotherPipelineGraph);
    connect(renderingMenu->addAction(tr("pixel history")), &QAction::triggered, this, [this] {
        Kavren::QTPixelHistoryWidget* dock = analysisTools->pixelHistoryDock();
        dock->show();
        dock->raise();
    });
    // The current scene's then: filled each time the submenu opens.
    fileCameraMenu = renderingMenu->addMenu(tr("camera from file"));
    // Filled on opening, because the current scene can change after the menu bar is built.
    connect(fileCameraMenu, &QMenu::aboutToShow, this, &KavrenMainWindow::fillFileCameraMenu);

    ui.menuMenu->menuAction()->setEnabled(false);
    // Keys go to the viewer from the first press on (F5 among them), with or
    // without a window manager to activate the window.
    glWidget->setFocus(Qt::OtherFocusReason);
    // Comes last, when the menus, the pipeline group and the keep-tuned action exist for whatever
    // the sessions do on start.
    sessionTools->started();
}

void KavrenMainWindow::fillFileCameraMenu()
{
    // Also deletes the entries of the last opening, which the menu owns, and their connections
    // with them.
    fileCameraMenu->clear();
    const Kavren::Scene* scene = Kavren::SceneRegistry::instance().current();
    const std::vector<Kavren::FileCamera> cameras = scene ? scene->fileCameras() : std::vector<Kavren::FileCamera>();
    // A disabled entry explains the empty list. No current scene and a scene without cameras look
    // the same here.
    if (cameras.empty())
        fileCameraMenu->addAction(tr("no camera in the scene's files"))->setEnabled(false);
    for (std::size_t n = 0; n < cameras.size(); ++n) {
        // Copied into the entry's handler, since the vector ends with this method while the entry
        // can be chosen long after. The number in front, as in "0: name", tells cameras of the
        // same name apart.
        const Kavren::FileCamera camera = cameras[n];
        connect(fileCameraMenu->addAction(QString::number(n) + ": " + QString::fromStdString(camera.name)),
                &QAction::triggered, this, [this, camera] {
                    Kavren::applyFileCamera(camera, *glWidget->camera());
                    glWidget->update();
                });
    }
}

// The RMS error the progressive reference stops at; "none" keeps the
// pipeline's ray count. 0.004 is the comparison's target.
void KavrenMainWindow::addReferenceTargetMenu()
{
    Kavren::ReferenceAOController* reference = glWidget->getReferenceAO();
    QMenu* menu = renderingMenu->addMenu(tr("reference error target"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    // Zero stands for no target and gets the "none" label; the others read like "RMS error 0.004".
    for (const double target : {0.0, 0.01, 0.004, 0.002}) {
        QAction* action =
            menu->addAction(target > 0.0 ? QString("RMS error %1").arg(target) : tr("none (the pipeline's rays)"));
        action->setCheckable(true);
        // Compared exactly, so a current target that is not one of these four leaves every entry
        // unchecked.
        action->setChecked(target == reference->getTargetError());
        group->addAction(action);
        connect(action, &QAction::triggered, reference, [reference, target] { reference->setTargetError(target); });
    }
    connect(reference, &Kavren::ReferenceAOController::progressed, this,
            [this](const QString& status) { statusBar()->showMessage(status); });
}

void KavrenMainWindow::fillPipelineMenu()
{
    pipelineMenu->clear();
    // Null on the first call, which delete accepts. The old group goes before a new one takes its
    // place, so the member doesn't point to a deleted group afterwards.
    delete pipelineActions;
    pipelineActions = new QActionGroup(pipelineMenu);
    pipelineActions->setExclusive(true);
    // The group is exclusive: checking each entry in turn leaves the last one
    // checked.
    for (const auto& entry : Kavren::PipelineRegistry::instance()) {
        auto* action = new QAction(QString::fromStdString(entry.first), this);
        action->setCheckable(true);
        pipelineActions->addAction(action);
        pipelineMenu->addAction(action);
        connect(action, &QAction::triggered, this, &KavrenMainWindow::showPipelineGraph);
        // Checking from code emits toggled but not triggered, so filling the menu opens no graph
        // window and changes no current pipeline.
        action->setChecked(true);
    }
}

bool KavrenMainWindow::showPipelineGraph()
{
    // With no checked entry (no pipeline was registered when the menu was
    // built) there is nothing to show: the current pipeline stays as it is.
    QAction* checked = pipelineActions ? pipelineActions->checkedAction() : nullptr;
    if (!checked)
        return false;
    // The entry's text is the registry key it was made from, so it must not be translated or
    // decorated. selectPipeline() compares the same text.
    const std::string name = checked->text().toStdString();
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance()[name];
    Kavren::PipelineRegistry::instance().setCurrent(pipeline);
    openPipelineGraph(name, pipeline);
    return true;
}

// Choosing a pipeline again brings its graph window back rather than piling
// up another; "open another graph window" makes a second one on purpose.
void KavrenMainWindow::openPipelineGraph(const std::string& name, Kavren::Pipeline* pipeline)
{
    for (const QPointer<Kavren::QTPipelineGraphWidget>& open : graphWindows)
        if (open && open->getPipelineName() == name) {
            // Closing a graph window only hides it, because newPipelineGraph() turns
            // delete-on-close off; show() therefore brings back the same window.
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
    newPipelineGraph(name, pipeline);
}

// Makes another window even if one for this pipeline is already open, and doesn't set the
// registry's current pipeline. An unknown name gives null.
Kavren::QTPipelineGraphWidget* KavrenMainWindow::openGraphWindow(const std::string& name)
{
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance().find(name);
    return pipeline ? newPipelineGraph(name, pipeline) : nullptr;
}

Kavren::QTPipelineGraphWidget* KavrenMainWindow::newPipelineGraph(const std::string& name, Kavren::Pipeline* pipeline)
{
    auto* graph = new Kavren::QTPipelineGraphWidget(name, this);
    graph->setAttribute(Qt::WA_DeleteOnClose, false);
    graph->setPipeline(pipeline);
    graph->show();
    // Drops the entries whose windows have been deleted, which the guarded pointers turned to
    // null: {A, null, B} becomes {A, B} before the new one is added.
    graphWindows.erase(std::remove(graphWindows.begin(), graphWindows.end(), nullptr), graphWindows.end());
    graphWindows.emplace_back(graph);
    return graph;
}

// Closed windows are included, as they are hidden but still exist.
std::vector<Kavren::QTPipelineGraphWidget*> KavrenMainWindow::pipelineGraphs() const
{
    std::vector<Kavren::QTPipelineGraphWidget*> open;
    for (const QPointer<Kavren::QTPipelineGraphWidget>& graph : graphWindows)
        if (graph)
            open.push_back(graph.data());
    return open;
}

bool KavrenMainWindow::openAnotherPipelineGraph()
{
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance().current();
    if (!pipeline)
        return false;
    newPipelineGraph(pipeline->name(), pipeline);
    return true;
}

bool KavrenMainWindow::openMesh()
{
    const QString path = Kavren::Dialogs::askOpenFileName(this, "select file", "./", "Mesh(*.*)");
    // A cancelled dialog changes nothing (rather than showing an empty scene).
    if (path.isEmpty())
        return false;
    // The path goes on in the system's local 8-bit encoding, not in the UTF-8 that toStdString()
    // would give.
    return addSceneFile(path.toLocal8Bit().toStdString(), true);
}

bool KavrenMainWindow::openScene()
{
    const QString path = Kavren::Dialogs::askOpenFileName(nullptr, "select file", "./", "Scene(*.xml)");
    if (path.isEmpty())
        return false;
    return addSceneFile(path.toLocal8Bit().toStdString(), false);
}

// Loads a file, makes its scene current and remembers the path. A mesh counts as loaded unless
// loading throws. A scene file has three outcomes: no scene made, so false and no change; a scene
// made with loadScene() true, so true; a scene made with loadScene() false, which is still shown
// and remembered while the caller gets false.
bool KavrenMainWindow::addSceneFile(const std::string& path, bool mesh)
{
    try {
        // Declared outside the context's block, because lastScene() is read after the context has
        // been released.
        Kavren::SceneFileLoader loader;
        bool loaded = false;
        {
            // Materials, buffers and textures are made with the viewer's context.
            Kavren::Platform::ScopedGLContext context;
            if (mesh)
                loader.loadMesh(path);
            else
                loaded = loader.loadScene(path);
        }
        if (mesh) {
            Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
            loadedFiles.push_back(LoadedFile{path, true});
            return true;
        }
        // A file that did not parse made no scene: keep showing the current one.
        if (!loader.lastScene())
            return false;
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        loadedFiles.push_back(LoadedFile{path, false});
        return loaded;
    } catch (const std::exception& exception) {
        // A load that throws never reaches setCurrent(), so the shown scene and the remembered
        // files stay as they were.
        std::cerr << exception.what() << std::flush;
        return false;
    }
}

bool KavrenMainWindow::selectPipeline(const std::string& name)
{
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance().find(name);
    if (!pipeline)
        return false;
    Kavren::PipelineRegistry::instance().setCurrent(pipeline);
    // The group is null until the menus are built. Checking the entry from code doesn't trigger
    // it, so no graph window opens.
    if (pipelineActions)
        for (QAction* action : pipelineActions->actions())
            if (action->text().toStdString() == name)
                action->setChecked(true);
    glWidget->update();
    return true;
}

bool KavrenMainWindow::cameraEdit()
{
    cameraWidget->show();
    return true;
}

bool KavrenMainWindow::windowExit()
{
    if (!mayLeave())
        return false;
    // Ends the process from here without unwinding the stack, so anything that must be saved has
    // to be done within mayLeave().
    std::exit(0);
    return true;
}

void KavrenMainWindow::closeEvent(QCloseEvent* event)
{
    if (!mayLeave()) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    event->accept();
    // Ends the process even while graph windows or the about text are still open.
    std::exit(0);
}

// Tuned values exist only in the programs until they are saved: leaving
// asks first.
bool KavrenMainWindow::mayLeave()
{
    if (!askToLeave())
        return false;
    // Reached only once leaving is settled, so a cancelled dialog doesn't tell the sessions. Call
    // mayLeave() only where true is followed by leaving.
    sessionTools->leaving();
    return true;
}

bool KavrenMainWindow::askToLeave()
{
    // Nothing unsaved means no dialog.
    if (!unsavedEdits)
        return true;
    switch (Kavren::Dialogs::askSaveDiscardCancel(
        this, tr("quit"), tr("Tuned values are not saved. Save them into their files first?"))) {
    case Kavren::Dialogs::LeaveChoice::Discard:
        return true;
    case Kavren::Dialogs::LeaveChoice::Save:
        // If saving reports false, the window stays and the edits are not lost.
        return analysisTools->saveValues();
    case Kavren::Dialogs::LeaveChoice::Cancel:
        break;
    }
    return false;
}

void KavrenMainWindow::aboutme()
{
    // Without a parent the text opens as a window of its own.
    auto* text = new QTextEdit();
    text->setWindowTitle("About Kavren");
    text->setText(QString("Kavren %1: a real-time rendering workbench for multi-pass GPU techniques.")
                      .arg(QString::fromLatin1(kavrenVersion)));
    // append() starts a new paragraph, so the strings of spaces act as blank lines. setText() has
    // to come first, as it replaces the whole content.
    text->append("                                                   ");
    text->append("Documentation: README.md in the source folder; kavren --help lists the command line.");
    text->append("                                                   ");
    text->append("Made by the Kavren developers.");
    text->append("                                                   ");
    text->append("This Demo is Node Based Graph interface, you can load mesh from Xml file (in the data folder), or "
                 ".obj .off etc.");
    text->append("                                                   ");
    text->append("Choose one pipeline graph in Rendering > PipelineGraph, for example horizon-based ambient occlusion "
                 "(Bavoil, Sainz and Dimitrov, \"Image-Space Horizon-Based Ambient Occlusion\", SIGGRAPH 2008).");
    text->append("Faults and questions: the project's issue tracker.");
    text->show();
}
