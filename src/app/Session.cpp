/*
 * Turns the state of the workbench into one JSON object and back. capture() reads the main window,
 * the registries and the open graph windows; save() writes that object to a file, open() parses a
 * file and hands it to apply(). apply() restores in order of dependency: scene files before the
 * current scene, graph windows before the parameter docks that refer to them by number. A separate
 * small state file records whether leaving() should save the last session and started() should
 * open it.
 */
#include "app/GLWidget.h"

#include "app/Session.h"

#include "app/AnalysisTools.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "app/TunedState.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/QGLCameraWidget.h"
#include "panels/QTCompareWidget.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTLogWidget.h"
#include "panels/QTTextureViewer.h"
#include "panels/QTTimingsWidget.h"
#include "panels/Dialogs.h"
#include "platform/Files.h"
#include "platform/GLContext.h"
#include "render/Pipeline.h"
#include "scene/Scene.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <iostream>
#include <vector>

namespace Kavren {

// Reports a failure with its reason on standard error, so callers need to look only at the result.
bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    std::string error;
    if (!Platform::saveFileAtomically(path.toLocal8Bit().toStdString(), bytes.toStdString(), &error)) {
        std::cerr << "cannot write " << path.toLocal8Bit().constData() << ": " << error << std::endl;
        return false;
    }
    return true;
}

namespace {

// apply() compares this text exactly, so changing it would make it reject the sessions already
// saved.
const char* const sessionKind = "kavren session";
const int sessionVersion = 1;

QJsonArray rectangle(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

// Anything but an array of four gives a null rectangle, which callers recognise with isValid() and
// then leave the geometry as it is.
QRect rectangleOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// The area is 0, Qt::NoDockWidgetArea, when no owner is given. The const_cast is there because
// dockWidgetArea() takes a non-const pointer although it is only a query.
QJsonObject dockPlace(const QDockWidget* dock, const QMainWindow* owner)
{
    QJsonObject place;
    place["visible"] = dock->isVisible();
    place["floating"] = dock->isFloating();
    place["area"] = owner ? static_cast<int>(owner->dockWidgetArea(const_cast<QDockWidget*>(dock))) : 0;
    place["geometry"] = rectangle(dock->geometry());
    return place;
}

// Reverses dockPlace(). Absent keys fall back to the right-hand area, floating and visible, so an
// empty place still shows the dock. Without an owner the dock is not added to a window and its
// area is ignored.
void putDock(QDockWidget* dock, QMainWindow* owner, const QJsonObject& place)
{
    if (!dock)
        return;
    if (owner) {
        const auto area = static_cast<Qt::DockWidgetArea>(place["area"].toInt(Qt::RightDockWidgetArea));
        // addDockWidget() needs a real area, so a stored 0 becomes the right-hand side.
        owner->addDockWidget(area == Qt::NoDockWidgetArea ? Qt::RightDockWidgetArea : area, dock);
    }
    dock->setFloating(place["floating"].toBool(true));
    const QRect geometry = rectangleOf(place["geometry"]);
    // Geometry is set after setFloating(), and just for a floating dock: a docked one gets its
    // size from the main window's layout.
    if (dock->isFloating() && geometry.isValid())
        dock->setGeometry(geometry);
    dock->setVisible(place["visible"].toBool(true));
}

// Writes one object per program, with its inputs and its rows. The fields of a row depend on the
// kind of value, which is the first word of the row's key.
QJsonObject tunedToJson(const TunedState& tuned)
{
    QJsonObject programs;
    for (const auto& entry : tuned) {
        QJsonObject inputs;
        for (const auto& input : entry.second.inputs)
            if (!input.first.empty())
                inputs[QString::fromStdString(input.first)] = QString::fromStdString(input.second);
        QJsonObject rows;
        for (const auto& row : entry.second.rows) {
            const RowState& r = row.second;
            QJsonObject value;
            // A key such as "float radius" gives "float"; a key without a space is taken whole.
            // What is not a float, int or bool is written as a sample pattern.
            const std::string kind = row.first.substr(0, row.first.find(' '));
            if (kind == "float")
                value["value"] = static_cast<double>(r.real);
            else if (kind == "int")
                value["value"] = r.integer;
            else if (kind == "bool")
                value["value"] = r.flag;
            else {
                value["edited"] = r.edited;
                value["samplingType"] = r.samplingType;
                value["patternSize"] = r.patternSize;
                value["counts"] = QJsonArray{r.counts[0], r.counts[1], r.counts[2], r.counts[3]};
            }
            rows[QString::fromStdString(row.first)] = value;
        }
        QJsonObject program;
        program["inputs"] = inputs;
        program["rows"] = rows;
        programs[QString::fromStdString(entry.first)] = program;
    }
    return programs;
}

// Does not look at the kind of a row: it fills every field of RowState from whatever is there, and
// the fields that do not apply get their fallback values.
TunedState tunedFromJson(const QJsonObject& programs)
{
    TunedState tuned;
    for (auto it = programs.begin(); it != programs.end(); ++it) {
        ProgramState& state = tuned[it.key().toStdString()];
        const QJsonObject program = it.value().toObject();
        const QJsonObject inputs = program["inputs"].toObject();
        for (auto input = inputs.begin(); input != inputs.end(); ++input)
            state.inputs[input.key().toStdString()] = input.value().toString().toStdString();
        const QJsonObject rows = program["rows"].toObject();
        for (auto row = rows.begin(); row != rows.end(); ++row) {
            const QJsonObject value = row.value().toObject();
            RowState r;
            // Floats went out as doubles holding the float exactly.
            r.real = static_cast<float>(value["value"].toDouble());
            // The same JSON value is read three ways. For 0.5, real is 0.5, integer is 0 because
            // toInt() accepts whole numbers only, and flag is false; for true, just flag is set.
            r.integer = value["value"].toInt();
            r.flag = value["value"].toBool();
            r.edited = value["edited"].toBool();
            r.samplingType = value["samplingType"].toString();
            r.patternSize = value["patternSize"].toInt(1);
            const QJsonArray counts = value["counts"].toArray();
            // A shorter array leaves the remaining counts at RowState's own defaults, and entries
            // after the fourth are ignored.
            for (int i = 0; i < 4 && i < counts.size(); ++i)
                r.counts[i] = counts[i].toInt(1);
            state.rows[row.key().toStdString()] = r;
        }
    }
    return tuned;
}

} // namespace

WorkbenchSessions::WorkbenchSessions(KavrenMainWindow* mainWindow)
    : QObject(mainWindow)
    , window(mainWindow)
{
}

void WorkbenchSessions::addActions(QMenu* file)
{
    connect(file->addAction(tr("save session")), &QAction::triggered, this, [this] {
        const QString path = Dialogs::askSaveFileName(window, tr("save session"), "./session.kavren-session",
                                                      tr("Kavren session (*.kavren-session)"));
        // An empty path means that the dialog was cancelled.
        if (!path.isEmpty())
            save(path);
    });
    connect(file->addAction(tr("open session")), &QAction::triggered, this, [this] {
        const QString path =
            Dialogs::askOpenFileName(window, tr("open session"), "./", tr("Kavren session (*.kavren-session)"));
        if (!path.isEmpty())
            open(path);
    });
    reopen = file->addAction(tr("reopen last session on start"));
    reopen->setCheckable(true);
    // Set before the connection below is made, so that showing the stored choice does not write
    // the state file again.
    reopen->setChecked(reopensLastSession());
    connect(reopen, &QAction::toggled, this, [this](bool on) { setReopenLastSession(on); });
}

// Changes nothing in the workbench. The current scene and the pipeline are left out when there is
// none, and apply() then keeps whatever is current.
QJsonObject WorkbenchSessions::capture() const
{
    QJsonObject session;
    session["kind"] = sessionKind;
    session["version"] = sessionVersion;

    QJsonArray files;
    for (const KavrenMainWindow::LoadedFile& loaded : window->sceneFiles())
        files.append(QJsonObject{{"path", QString::fromStdString(loaded.path)}, {"mesh", loaded.mesh}});
    session["sceneFiles"] = files;
    if (const Scene* scene = SceneRegistry::instance().current())
        session["currentScene"] = QString::fromStdString(scene->name());
    if (const Pipeline* pipeline = PipelineRegistry::instance().current())
        session["pipeline"] = QString::fromStdString(pipeline->name());

    // Doubles as JSON numbers: Qt writes the shortest text that reads back
    // as the same double.
    const qglviewer::Camera* camera = window->viewer()->camera();
    // The orientation is stored in index order 0 to 3, the order in which apply() passes the
    // numbers to the Quaternion constructor.
    session["camera"] =
        QJsonObject{{"position", QJsonArray{camera->position().x, camera->position().y, camera->position().z}},
                    {"orientation", QJsonArray{camera->orientation()[0], camera->orientation()[1],
                                               camera->orientation()[2], camera->orientation()[3]}},
                    {"fieldOfView", camera->fieldOfView()}};

    session["programs"] = tunedToJson(snapshotTunedState());

    const std::vector<QTPipelineGraphWidget*> graphs = window->pipelineGraphs();
    QJsonArray graphWindows;
    // Hidden graph windows are written too, with their visibility, so that positions in this array
    // equal positions in graphs. The parameter docks below rely on that numbering.
    for (const QTPipelineGraphWidget* graph : graphs) {
        QJsonArray textureViewers;
        // Texture viewers that are closed or hidden are not recorded.
        for (const QTTextureViewer* viewer : graph->findChildren<QTTextureViewer*>())
            if (viewer->isVisible())
                textureViewers.append(QJsonObject{{"texture", QString::fromStdString(viewer->textureName())},
                                                  {"geometry", rectangle(viewer->geometry())}});
        graphWindows.append(QJsonObject{{"pipeline", QString::fromStdString(graph->pipelineName())},
                                        {"visible", graph->isVisible()},
                                        {"geometry", rectangle(graph->geometry())},
                                        {"arranged", graph->isArranged()},
                                        {"textureViewers", textureViewers}});
    }
    session["graphWindows"] = graphWindows;

    // Parameter docks, each in the window that holds it: "main" or the
    // number of a graph window above.
    QJsonArray parameterDocks;
    for (const auto& entry : GpuProgramWidgetRegistry::instance()) {
        const QTGpuProgramWidget* dock = entry.second;
        if (!dock || !dock->isVisible())
            continue;
        const auto* owner = qobject_cast<const QMainWindow*>(dock->parentWidget());
        QJsonObject place = dockPlace(dock, owner);
        place["program"] = QString::fromStdString(entry.first);
        QJsonValue where = "main";
        // A dock held by the second graph window gets the number 1; one held by the main window
        // keeps "main".
        for (std::size_t i = 0; i < graphs.size(); ++i)
            if (owner == graphs[i])
                where = static_cast<int>(i);
        // The dock sits in neither the main window nor a listed graph window, so there is no place
        // to name for it.
        if (owner != window && where == QJsonValue("main"))
            continue;
        place["window"] = where;
        parameterDocks.append(place);
    }
    session["parameterDocks"] = parameterDocks;

    QJsonObject docks;
    // Written without an owner, and restored the same way: apply() does not dock the camera editor
    // into a window either.
    docks["camera"] = dockPlace(window->cameraEditor(), nullptr);
    docks["log"] = dockPlace(window->logDock(), window);
    docks["timings"] = dockPlace(window->tools()->timingsDock(), window);
    // The key exists only if there is a compare widget, and apply() checks for it before touching
    // that dock.
    if (const QTCompareWidget* compare = window->findChild<QTCompareWidget*>())
        docks["compare"] = dockPlace(compare, window);
    session["docks"] = docks;
    session["mainWindow"] = rectangle(window->geometry());
    return session;
}

// Only a wrong kind stops it at once, before anything has changed. Later failures go through
// missing(), which prints the reason and turns the result to false while the remaining parts are
// still restored.
bool WorkbenchSessions::apply(const QJsonObject& session)
{
    if (session["kind"].toString() != sessionKind) {
        std::cerr << "not a Kavren session" << std::endl;
        return false;
    }
    bool complete = true;
    auto missing = [&complete](const std::string& what) {
        std::cerr << "session: " << what << std::endl;
        complete = false;
    };

    // Files are loaded again only when they are not loaded yet.
    for (const QJsonValue& value : session["sceneFiles"].toArray()) {
        const QJsonObject loaded = value.toObject();
        const std::string path = loaded["path"].toString().toStdString();
        bool known = false;
        // Paths are compared as text, so the same file spelled in two ways counts as two files.
        for (const KavrenMainWindow::LoadedFile& file : window->sceneFiles())
            known = known || file.path == path;
        if (!known && !window->addSceneFile(path, loaded["mesh"].toBool()))
            missing("cannot load " + path);
    }
    if (session.contains("currentScene")) {
        const std::string name = session["currentScene"].toString().toStdString();
        if (Scene* scene = SceneRegistry::instance().find(name))
            SceneRegistry::instance().setCurrent(scene);
        else
            missing("no scene " + name);
    }
    if (session.contains("pipeline") && !window->selectPipeline(session["pipeline"].toString().toStdString()))
        missing("no pipeline " + session["pipeline"].toString().toStdString());

    {
        // Restoring the programs' inputs and values may touch OpenGL objects, so the context is
        // current for this block.
        Platform::ScopedGLContext context;
        restoreTunedState(tunedFromJson(session["programs"].toObject()), false);
    }

    const QJsonObject camera = session["camera"].toObject();
    const QJsonArray position = camera["position"].toArray();
    const QJsonArray orientation = camera["orientation"].toArray();
    // Checked as a whole before anything is set, so an incomplete entry leaves the camera
    // untouched. A missing field of view reads as 0 and fails here.
    if (position.size() == 3 && orientation.size() == 4 && camera["fieldOfView"].toDouble() > 0.0) {
        qglviewer::Camera* c = window->viewer()->camera();
        c->setFieldOfView(camera["fieldOfView"].toDouble());
        c->setOrientation(qglviewer::Quaternion(orientation[0].toDouble(), orientation[1].toDouble(),
                                                orientation[2].toDouble(), orientation[3].toDouble()));
        c->setPosition(qglviewer::Vec(position[0].toDouble(), position[1].toDouble(), position[2].toDouble()));
    } else {
        missing("no camera");
    }

    // Graph windows: those already open for a pipeline are reused in order.
    std::vector<QTPipelineGraphWidget*> open = window->pipelineGraphs();
    std::vector<QTPipelineGraphWidget*> graphs;
    for (const QJsonValue& value : session["graphWindows"].toArray()) {
        const QJsonObject saved = value.toObject();
        const std::string pipeline = saved["pipeline"].toString().toStdString();
        QTPipelineGraphWidget* graph = nullptr;
        for (auto it = open.begin(); it != open.end() && !graph; ++it)
            if ((*it)->pipelineName() == pipeline) {
                graph = *it;
                open.erase(it);
                // erase() has made the iterator invalid, so the loop must end before it is
                // incremented.
                break;
            }
        if (!graph)
            graph = window->openGraphWindow(pipeline);
        // Added even when null, to keep the numbering of capture(): if window 0 cannot be opened,
        // a dock stored with window 1 still finds the right one.
        graphs.push_back(graph);
        if (!graph) {
            missing("no pipeline " + pipeline);
            continue;
        }
        // The tuned state restored above may have changed which textures the programs read, so the
        // wires of a reused window are brought up to date.
        graph->refreshBindings();
        const QRect geometry = rectangleOf(saved["geometry"]);
        if (geometry.isValid())
            graph->setGeometry(geometry);
        graph->setVisible(saved["visible"].toBool(true));
        graph->setArranged(saved["arranged"].toBool());
        for (const QJsonValue& shown : saved["textureViewers"].toArray()) {
            const QJsonObject viewer = shown.toObject();
            graph->viewTexture(viewer["texture"].toString().toStdString());
            const QRect at = rectangleOf(viewer["geometry"]);
            // The viewer is looked up by its texture name among the window's children, and is
            // moved only if a valid rectangle was saved.
            for (QTTextureViewer* dock : graph->findChildren<QTTextureViewer*>())
                if (dock->textureName() == viewer["texture"].toString().toStdString() && at.isValid())
                    dock->setGeometry(at);
        }
    }
    for (const QJsonValue& value : session["parameterDocks"].toArray()) {
        const QJsonObject place = value.toObject();
        const std::string program = place["program"].toString().toStdString();
        QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(program);
        QMainWindow* owner = window;
        // A number refers to the graph windows restored above, any other value to the main window.
        // An index out of range, or a window that could not be opened, gives null and is reported
        // below.
        if (place["window"].isDouble()) {
            const int index = place["window"].toInt();
            owner = index >= 0 && index < static_cast<int>(graphs.size()) ? graphs[static_cast<std::size_t>(index)]
                                                                          : nullptr;
        }
        if (!dock || !owner) {
            missing("no parameter dock " + program);
            continue;
        }
        putDock(dock, owner, place);
    }

    const QJsonObject docks = session["docks"].toObject();
    putDock(window->cameraEditor(), nullptr, docks["camera"].toObject());
    putDock(window->logDock(), window, docks["log"].toObject());
    putDock(window->tools()->timingsDock(), window, docks["timings"].toObject());
    // Without this check an empty place would make putDock() show a compare dock that the session
    // never had.
    if (docks.contains("compare"))
        putDock(window->tools()->compareDock(), window, docks["compare"].toObject());
    const QRect main = rectangleOf(session["mainWindow"]);
    if (main.isValid())
        window->setGeometry(main);
    window->viewer()->update();
    return complete;
}

bool WorkbenchSessions::save(const QString& path) const
{
    // The mark for unsaved edits stays when writing fails, so the user is still asked before the
    // values are lost.
    if (!writeFileAtomically(path, QJsonDocument(capture()).toJson()))
        return false;
    // The values are kept in the session: leaving need not ask for them.
    window->setUnsavedEdits(false);
    return true;
}

bool WorkbenchSessions::open(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "cannot read " << path.toLocal8Bit().constData() << std::endl;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Covers text that does not parse, an empty file, and valid JSON whose top level is not an
    // object.
    if (!document.isObject()) {
        std::cerr << path.toLocal8Bit().constData() << ": " << error.errorString().toLocal8Bit().constData()
                  << std::endl;
        return false;
    }
    return apply(document.object());
}

// Both paths are relative, so they depend on the folder the program is started in.
QString WorkbenchSessions::lastSessionPath() { return "./last.kavren-session"; }
QString WorkbenchSessions::stateFilePath() { return "./kavren-workbench.json"; }

// Reads the file on each call. A missing file, broken JSON or a value that is not a boolean counts
// as off.
bool WorkbenchSessions::reopensLastSession() const
{
    QFile file(stateFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QJsonDocument::fromJson(file.readAll()).object()["reopenLastSession"].toBool(false);
}

void WorkbenchSessions::setReopenLastSession(bool on)
{
    // setChecked() emits toggled, which calls this method again; that inner call finds the box
    // already matching and goes straight to the write, so the recursion ends there. reopen is null
    // until addActions() has run.
    if (reopen && reopen->isChecked() != on)
        reopen->setChecked(on);
    writeFileAtomically(stateFilePath(), QJsonDocument(QJsonObject{{"reopenLastSession", on}}).toJson());
}

// A successful save here also clears the window's mark for unsaved edits, as with a save from the
// menu.
void WorkbenchSessions::leaving() const
{
    if (reopensLastSession())
        save(lastSessionPath());
}

void WorkbenchSessions::started()
{
    // The file does not exist yet if the option was turned on but no session has been kept; the
    // check avoids an error message from open() in that case.
    if (reopensLastSession() && QFileInfo::exists(lastSessionPath()))
        open(lastSessionPath());
}

} // namespace Kavren
