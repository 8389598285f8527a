#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/ReferenceAOController.h"

#include "app/Registries.h"
#include "app/AnalysisTools.h"
#include "app/Reload.h"
#include "app/Version.h"
#include "panels/QTLogWidget.h"
#include "panels/QTTextureViewer.h"
#include "platform/OutputTap.h"
#include "platform/Dialogs.h"
#include "platform/GLContext.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/QGLCameraWidget.h"
#include "panels/QTGpuProgramWidget.h"
#include "render/Pipeline.h"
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
#include <cstdlib>
#include <exception>
#include <iostream>

void MainWindowUi::setupUi(QMainWindow* window)
{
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
    setWindowTitle("Kavren");
    glWidget = new GLWidget(this);
    cameraWidget = new Kavren::QGLCameraWidget("CameraEdit", glWidget);
    setCentralWidget(glWidget);
    ui.menuMenu->setTitle("Start");
    connect(ui.menuMenu->menuAction(), &QAction::triggered, this, &KavrenMainWindow::setMenuBar);
    // Qt 5 pops an empty menu up instead of triggering its action when its
    // title is clicked; the popup announces itself, so build from there too.
    connect(ui.menuMenu, &QMenu::aboutToShow, this, [this] {
        QTimer::singleShot(0, ui.menuMenu, &QMenu::hide);
        setMenuBar();
    });

    Kavren::QTPipelineGraphWidget::setTextureViewerMaker([](const std::string& texture, QWidget* parent) -> QDockWidget* {
        return new Kavren::QTTextureViewer(texture, parent);
    });
    Kavren::QTPipelineGraphWidget::setDockFinder([](const std::string& program) -> QDockWidget* {
        return Kavren::GpuProgramWidgetRegistry::instance().find(program);
    });

    logWidget = new Kavren::QTLogWidget(this);
    addDockWidget(Qt::BottomDockWidgetArea, logWidget);
    logWidget->hide();
    errorLabel = new QLabel(this);
    errorLabel->setObjectName("errorCount");
    statusBar()->addPermanentWidget(errorLabel);
    showErrorCount(0);
    analysisTools = new Kavren::AnalysisTools(this);
    connect(logWidget, &Kavren::QTLogWidget::errorAdded, this, [this](int errors) {
        showErrorCount(errors);
        logWidget->show();
    });
    // Lines arrive on the tap's thread; the dock lives on this one.
    QPointer<Kavren::QTLogWidget> dock = logWidget;
    Kavren::Platform::OutputTap::setSink([dock](Kavren::Platform::OutputTap::Stream stream, const std::string& line) {
        const std::string text = line;
        QMetaObject::invokeMethod(qApp, [dock, stream, text] {
            if (dock)
                dock->addLine(stream, text);
        }, Qt::QueuedConnection);
    });
}

void KavrenMainWindow::showErrorCount(int errors)
{
    errorLabel->setText(errors == 1 ? tr("1 error") : tr("%1 errors").arg(errors));
}

bool KavrenMainWindow::keepsTunedValues() const { return keepTunedAction && keepTunedAction->isChecked(); }

bool KavrenMainWindow::reloadDataFolder()
{
    if (!glWidget->loader())
        return false;
    return Kavren::reloadDataFolder(*glWidget->loader(), keepsTunedValues());
}

// F5 is the viewer's key: once the window is active the viewer listens,
// without a click into it first.
void KavrenMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && glWidget &&
        !(QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()) &&
          QApplication::focusWidget() != glWidget))
        glWidget->setFocus(Qt::ActiveWindowFocusReason);
}

void KavrenMainWindow::setMenuBar()
{
    if (!ui.menuMenu->menuAction()->isEnabled())
        return;
    QMenuBar* bar = menuBar();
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
    addEntry(file, "&quit", &KavrenMainWindow::windowExit);

    renderingMenu = bar->addMenu(tr("&Rendering"));
    pipelineMenu = renderingMenu->addMenu(tr("&PipelineGraph"));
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
    connect(renderingMenu->addAction(tr("compute reference AO")), &QAction::triggered, glWidget->referenceAO(),
            &Kavren::ReferenceAOController::compute);

    ui.menuMenu->menuAction()->setEnabled(false);
}

void KavrenMainWindow::fillPipelineMenu()
{
    pipelineMenu->clear();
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
    const std::string name = checked->text().toStdString();
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance()[name];
    Kavren::PipelineRegistry::instance().setCurrent(pipeline);
    openPipelineGraph(name, pipeline);
    return true;
}

// Every choice opens another graph window of the pipeline; earlier ones stay.
void KavrenMainWindow::openPipelineGraph(const std::string& name, Kavren::Pipeline* pipeline)
{
    auto* graph = new Kavren::QTPipelineGraphWidget(name, this);
    graph->setAttribute(Qt::WA_DeleteOnClose, false);
    graph->setPipeline(pipeline);
    graph->show();
}

bool KavrenMainWindow::openMesh()
{
    const QString path = Kavren::Platform::askOpenFileName(this, "select file", "./", "Mesh(*.*)");
    // A cancelled dialog changes nothing (rather than showing an empty scene).
    if (path.isEmpty())
        return false;
    try {
        Kavren::SceneFileLoader loader;
        {
            // Materials, buffers and textures are made with the viewer's context.
            Kavren::Platform::ScopedGLContext context;
            loader.loadMesh(path.toLocal8Bit().toStdString());
        }
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
    } catch (const std::exception& exception) {
        std::cerr << exception.what() << std::flush;
        return false;
    }
    return true;
}

bool KavrenMainWindow::openScene()
{
    const QString path = Kavren::Platform::askOpenFileName(nullptr, "select file", "./", "Scene(*.xml)");
    if (path.isEmpty())
        return false;
    try {
        Kavren::SceneFileLoader loader;
        bool loaded = false;
        {
            Kavren::Platform::ScopedGLContext context;
            loaded = loader.loadScene(path.toLocal8Bit().toStdString());
        }
        // A file that did not parse made no scene: keep showing the current one.
        if (!loader.lastScene())
            return false;
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        return loaded;
    } catch (const std::exception& exception) {
        std::cerr << exception.what() << std::flush;
        return false;
    }
    return true;
}

bool KavrenMainWindow::cameraEdit()
{
    cameraWidget->show();
    return true;
}

bool KavrenMainWindow::windowExit()
{
    std::exit(0);
    return true;
}

void KavrenMainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    std::exit(0);
}

void KavrenMainWindow::aboutme()
{
    auto* text = new QTextEdit();
    text->setWindowTitle("About Kavren");
    text->setText(QString("Kavren %1: a real-time rendering workbench for multi-pass GPU techniques.")
                      .arg(QString::fromLatin1(kavrenVersion)));
    text->append("                                                   ");
    text->append("Documentation: README.md in the source folder; kavren --help lists the command line.");
    text->append("                                                   ");
    text->append("Made by the Kavren developers.");
    text->append("                                                   ");
    text->append("This Demo is Node Based Graph interface, you can load mesh from Xml file (in the data folder), or .obj .off etc.");
    text->append("                                                   ");
    text->append("Choose one pipeline graph in Rendering > PipelineGraph, for example horizon-based ambient occlusion "
                 "(Bavoil, Sainz and Dimitrov, \"Image-Space Horizon-Based Ambient Occlusion\", SIGGRAPH 2008).");
    text->append("Faults and questions: the project's issue tracker.");
    text->show();
}
