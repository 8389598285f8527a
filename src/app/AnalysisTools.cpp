/*
 * Creates the analysis docks, adds their menu entries and carries out what those entries ask for.
 * The compare and pixel history docks are built on first use and then kept, so their pointers stay
 * null until asked for. Edits reach a visible compare dock through a listener that merges bursts
 * into one comparison. Each picture is made by switching the global current pipeline and shown
 * texture for one frame, then putting both back. Both ways of saving start from the same snapshot
 * of the current pipeline's programs, taken from stored values, input bindings and dock rows.
 */
#include "app/GLWidget.h"

#include "app/AnalysisTools.h"

#include "app/FileWatch.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTCompareWidget.h"
#include "panels/QTPixelHistoryWidget.h"
#include "panels/QTTimingsWidget.h"
#include "panels/Dialogs.h"
#include "platform/Edits.h"
#include "platform/Files.h"
#include "platform/GLContext.h"
#include "render/DataFolder.h"
#include "render/DescriptionWriter.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/ShownTexture.h"

#include <QSpinBox>
#include <QStatusBar>
#include <algorithm>
#include <iostream>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTimer>

namespace Kavren {

// Being a QObject child of the main window, this object is deleted with it. The edit listener can
// call back as soon as it is registered; refreshComparison then returns at once, since no compare
// dock exists yet.
AnalysisTools::AnalysisTools(KavrenMainWindow* mainWindow)
    : QObject(mainWindow)
    , window(mainWindow)
{
    timings = new QTTimingsWidget(mainWindow);
    mainWindow->addDockWidget(Qt::RightDockWidgetArea, timings);
    timings->hide();
    // A reload as F5 does it, with the rule for tuned values.
    watch = new FileWatch([this] { window->reloadDataFolder(); }, this);
    editListener = Platform::listenToEdits([this] { refreshComparison(); });
}

// The listener's callback holds this, and it is not a Qt connection that ends with the object, so
// it has to be removed by the id kept from registration.
AnalysisTools::~AnalysisTools() { Platform::stopListening(editListener); }

// Once per turn of the event loop however many edits arrive: a slider drag
// sends many, and each comparison renders two frames.
void AnalysisTools::refreshComparison()
{
    // The first edit sets the flag and queues the timer; later ones stop here until it fires. Ten
    // edits within one turn of the event loop thus cost one comparison.
    if (!compareWidget || !compareWidget->isVisible() || comparisonPending)
        return;
    comparisonPending = true;
    // Passing this as context cancels the call if the object is destroyed first. The flag is
    // cleared before comparing so that an edit arriving meanwhile can queue another round, and
    // visibility is tested again because the dock may have been closed while the timer waited.
    QTimer::singleShot(0, this, [this] {
        comparisonPending = false;
        if (compareWidget && compareWidget->isVisible())
            compareWidget->compareChosen();
    });
}

// Creates the actions that the getters hand out; those getters return null before this has run.
void AnalysisTools::addActions(QMenu* rendering)
{
    showTimings = new QAction(tr("Timings"), window);
    rendering->addAction(showTimings);
    connect(showTimings, &QAction::triggered, timings, [this] {
        timings->show();
        timings->raise();
    });

    textureMenu = rendering->addMenu(tr("show texture"));
    // The entries are rebuilt at each opening, so they follow the texture registry and the texture
    // shown at that moment. The direct call below fills the menu before it is first opened.
    connect(textureMenu, &QMenu::aboutToShow, this, &AnalysisTools::fillTextureMenu);
    fillTextureMenu();

    // Off by default: files change under the workbench only when asked.
    autoReload = new QAction(tr("auto-reload"), window);
    autoReload->setCheckable(true);
    autoReload->setChecked(false);
    rendering->addAction(autoReload);
    connect(autoReload, &QAction::toggled, watch, &FileWatch::setEnabled);

    QAction* save = new QAction(tr("save values"), window);
    rendering->addAction(save);
    connect(save, &QAction::triggered, this, [this] { saveValues(); });
    QAction* saveAs = new QAction(tr("save data folder as"), window);
    rendering->addAction(saveAs);
    connect(saveAs, &QAction::triggered, this, [this] { saveDataFolderAs(); });
    QAction* compare = new QAction(tr("compare"), window);
    rendering->addAction(compare);
    connect(compare, &QAction::triggered, this, [this] {
        // Must be read before compareDock(), which creates the widget and would make this false
        // every time. On later uses the sources chosen in the dock are kept.
        const bool first = !compareWidget;
        QTCompareWidget* dock = compareDock();
        dock->fillSources();
        // The first time: the current pipeline against the next one.
        const Pipeline* current = PipelineRegistry::instance().current();
        if (first && current) {
            // Takes the first name met that sorts after the current one and wraps to the
            // registry's first entry if there is none. With a, b and c registered in that order, b
            // is compared with c, and c with a; a lone pipeline is compared with itself.
            std::string next;
            for (const auto& entry : PipelineRegistry::instance())
                if (entry.first > current->name() && next.empty())
                    next = entry.first;
            if (next.empty() && PipelineRegistry::instance().begin() != PipelineRegistry::instance().end())
                next = PipelineRegistry::instance().begin()->first;
            dock->setSources("pipeline: " + QString::fromStdString(current->name()),
                             "pipeline: " + QString::fromStdString(next));
        }
        // Shown before comparing, because rendering may stop the animation and only a later hiding
        // of the dock starts it again.
        dock->show();
        dock->raise();
        dock->compareChosen();
    });
}

QTPixelHistoryWidget* AnalysisTools::pixelHistoryDock()
{
    // Later calls return the same dock. A new one is left hidden, so callers show it themselves.
    if (pixelHistory)
        return pixelHistory;
    pixelHistory = new QTPixelHistoryWidget(window);
    window->addDockWidget(Qt::RightDockWidgetArea, pixelHistory);
    pixelHistory->setFloating(true);
    pixelHistory->hide();
    return pixelHistory;
}

void AnalysisTools::pinViewerPixel(const QPoint& at)
{
    GLWidget* viewer = window->viewer();
    QTPixelHistoryWidget* dock = pixelHistoryDock();
    dock->pinViewerPixel(at.x(), at.y(), viewer->width(), viewer->height());
    dock->show();
    dock->raise();
}

QTCompareWidget* AnalysisTools::compareDock()
{
    if (compareWidget)
        return compareWidget;
    compareWidget = new QTCompareWidget(window);
    window->addDockWidget(Qt::RightDockWidgetArea, compareWidget);
    compareWidget->setFloating(true);
    compareWidget->hide();
    // Restarts the animation only if the renderer below stopped it; one that was already paused
    // stays paused. Clearing the flag afterwards keeps a later hide from starting it again.
    connect(compareWidget, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible && resumeAnimation && window->viewer())
            window->viewer()->startAnimation();
        if (!visible)
            resumeAnimation = false;
    });
    // Both pipelines render the same scene from the same camera: the
    // animation waits while the dock is shown and the current pipeline is
    // put back after each picture.
    compareWidget->setPipelineRenderer([this](const std::string& name) {
        GLWidget* viewer = window->viewer();
        Pipeline* pipeline = PipelineRegistry::instance().find(name);
        // An unknown pipeline name gives a null image and leaves the animation and the current
        // pipeline untouched.
        if (!viewer || !pipeline)
            return QImage();
        // For the second picture of a pair the animation is already stopped, so this is skipped
        // and resumeAnimation keeps the true set by the first.
        if (viewer->animationIsStarted()) {
            viewer->stopAnimation();
            resumeAnimation = true;
        }
        Pipeline* current = PipelineRegistry::instance().current();
        const std::string shown = shownTexture();
        // An empty name selects the final output, so the pictures compare what the pipelines
        // produce and not the texture being inspected. grabFramebuffer renders before it returns,
        // which is why both settings can be restored right after it.
        setShownTexture(std::string());
        PipelineRegistry::instance().setCurrent(pipeline);
        const QImage picture = viewer->grabFramebuffer();
        PipelineRegistry::instance().setCurrent(current);
        setShownTexture(shown);
        // The grab drew the other pipeline's frame; this schedules a repaint with the restored
        // settings.
        viewer->update();
        return picture;
    });
    return compareWidget;
}

namespace {

// What the current pipeline's programs hold now, for the names their files
// declare; sample patterns as their dock rows show them.
ValuesByProgram currentValues()
{
    ValuesByProgram all;
    const Pipeline* pipeline = PipelineRegistry::instance().current();
    if (!pipeline)
        return all;
    for (const Effect* effect : pipeline->effects())
        for (const BasePass* pass : effect ? effect->passes() : std::vector<BasePass*>())
            if (const GpuProgram* program = pass ? GpuProgramRegistry::instance().find(pass->name()) : nullptr) {
                // Creates the entry even if no value is found below, so a program without stored
                // values still counts when saveValues looks for files declaring it. Passes of the
                // same name share one entry.
                ProgramValues& values = all[pass->name()];
                for (const auto& declared : program->declarations()) {
                    const std::string& key = declared.first;
                    // Keys are a type and a name split at the first space: "float gain" gives kind
                    // "float" and name "gain". Without a space the whole key is the kind and the
                    // name is empty.
                    const std::size_t space = key.find(' ');
                    const std::string kind = key.substr(0, space);
                    const std::string name = space == std::string::npos ? std::string() : key.substr(space + 1);
                    // Indexing creates the slot that storedValue fills; when it returns false the
                    // slot is erased, so no default value is mistaken for a stored one and written
                    // to a file.
                    if (kind == "float")
                        storedValue(program, name, values.floats[name]) || values.floats.erase(name);
                    else if (kind == "bool")
                        storedValue(program, name, values.bools[name]) || values.bools.erase(name);
                    else if (kind == "int")
                        storedValue(program, name, values.ints[name]) || values.ints.erase(name);
                }
                values.inputs = program->getInputTextures();
                values.inputs.erase(std::string());
                // Patterns are read from the editors of the program's dock, so a program without a
                // dock contributes none.
                if (const QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(pass->name()))
                    for (QTBaseGpuProgramParameterWidget* row : dock->parameterWidgets())
                        if (auto* pattern = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(row)) {
                            PatternValues& p = values.patterns[row->name()];
                            p.patternSize = pattern->patternSizeEditor()->value();
                            for (int i = 0; i < 4; ++i)
                                p.counts[i] = pattern->countEditor(i)->value();
                        }
            }
    return all;
}

} // namespace

// Returns true only if at least one file was written, none failed and no declaring file had been
// deleted. The snapshot is taken before the questions are asked, so the answers apply to the
// values held when saving began.
bool AnalysisTools::saveValues()
{
    const ValuesByProgram values = currentValues();
    const std::string folder = Platform::dataFolder();
    std::vector<std::string> files = filesDeclaring(folder, values);
    // Files that declared the programs at load and were deleted or edited
    // on disk since: their state would otherwise be lost without a word.
    std::vector<std::string> deleted, changed;
    for (const auto& loaded : loadedDescriptions()) {
        const bool declares = std::any_of(loaded.second.programs.begin(), loaded.second.programs.end(),
                                          [&](const std::string& name) { return values.count(name) > 0; });
        if (!declares)
            continue;
        const Platform::FileStamp now = Platform::fileStamp(loaded.first);
        // A missing file is tested first, as there are no contents to compare. Deleted files are
        // only reported, while changed ones lead to a second question.
        if (!now.exists)
            deleted.push_back(loaded.first);
        else if (!now.sameContents(loaded.second.stamp))
            changed.push_back(loaded.first);
    }
    auto listed = [](const std::vector<std::string>& paths) {
        QString list;
        for (const std::string& path : paths)
            list += "\n  " + QString::fromStdString(path);
        return list;
    };
    for (const std::string& file : deleted)
        std::cerr << "save values: " << file << " was deleted since it was loaded; its programs' values are not saved"
                  << std::endl;
    if (files.empty()) {
        window->statusBar()->showMessage(tr("save values: no file declares the pipeline's programs"));
        return false;
    }
    QString question =
        tr("Write the current values and input bindings of the pipeline's programs into:") + listed(files);
    if (!deleted.empty())
        question += "\n\n" + tr("Deleted since they were loaded (not saved):") + listed(deleted);
    if (!Dialogs::askConfirmation(window, tr("save values"), question))
        return false;
    if (!changed.empty() &&
        !Dialogs::askConfirmation(window, tr("save values"),
                                  tr("Changed on disk since they were loaded:") + listed(changed) + "\n\n" +
                                      tr("Write the tuned values into them anyway? (No leaves them as they are "
                                         "on disk.)"))) {
        // Declining drops only the changed files: with a, b and c listed and b changed, a and c
        // are still written.
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const std::string& f) {
                                       return std::find(changed.begin(), changed.end(), f) != changed.end();
                                   }),
                    files.end());
    }
    // Auto-reload would see our own writes as an edit.
    const bool watching = watch->isEnabled();
    watch->setEnabled(false);
    std::vector<std::string> failed;
    // A failure does not stop the loop; the remaining files are still tried and the failures are
    // counted for the message.
    for (const std::string& file : files) {
        if (writeValues(file, file, values))
            noteDescriptionWritten(file);
        else
            failed.push_back(file);
    }
    watch->setEnabled(watching);
    if (!failed.empty())
        window->statusBar()->showMessage(
            tr("save values failed for %1 of %2 files; they are as they were (see the Log)")
                .arg(failed.size())
                .arg(files.size()));
    else
        window->statusBar()->showMessage(files.size() == 1 ? tr("values saved into 1 file")
                                                           : tr("values saved into %1 files").arg(files.size()));
    // The test for an empty list matters when every file had changed and the user declined:
    // nothing failed, yet nothing was saved. Unless all three conditions hold, the window's
    // unsaved mark is left as it is.
    const bool saved = failed.empty() && deleted.empty() && !files.empty();
    if (saved)
        window->setUnsavedEdits(false);
    return saved;
}

bool AnalysisTools::saveDataFolderAs()
{
    const QString target = Dialogs::askExistingDirectory(window, tr("save data folder as"), "./");
    // A cancelled dialog gives an empty path and ends here without a status message.
    if (target.isEmpty())
        return false;
    const bool saved = saveFolderAs(Platform::dataFolder(), target.toLocal8Bit().toStdString(), currentValues());
    window->statusBar()->showMessage(
        saved ? tr("data folder saved as %1").arg(target)
              : tr("save data folder as %1 failed; nothing was written (see the Log)").arg(target));
    if (saved)
        window->setUnsavedEdits(false);
    return saved;
}

void AnalysisTools::fillTextureMenu()
{
    textureMenu->clear();
    auto* group = new QActionGroup(textureMenu);
    auto add = [&](const QString& text, const std::string& name) {
        QAction* action = textureMenu->addAction(text);
        action->setCheckable(true);
        // The connection below listens to triggered, which setChecked does not emit, so filling
        // the menu never changes the shown texture. If that texture is no longer registered, no
        // entry is checked.
        action->setChecked(shownTexture() == name);
        group->addAction(action);
        // The name is captured by value because the action outlives the registry loop that
        // supplied it.
        connect(action, &QAction::triggered, this, [this, name] { showTexture(name); });
    };
    add(tr("final output (F3)"), std::string());
    textureMenu->addSeparator();
    for (const auto& entry : TextureRegistry::instance())
        if (!entry.first.empty())
            add(QString::fromStdString(entry.first), entry.first);
}

void AnalysisTools::showTexture(const std::string& name)
{
    // The choice is stored even without a viewer; with one, update() only schedules the repaint,
    // so the picture changes once control returns to the event loop.
    setShownTexture(name);
    if (window->viewer())
        window->viewer()->update();
}

} // namespace Kavren
