/*
 * Adds inspection entries to a rendering menu: a timings dock, a list of textures to show and a
 * switch for reloading on file changes. The constructor makes the dock and the watcher, and
 * addActions then builds the menu entries that drive them. A texture choice goes through
 * showTexture into a setting kept outside this class, and fillTextureMenu reads it back to place
 * the check mark.
 */
#include "app/GLWidget.h"

#include "app/InspectTools.h"

#include "app/FileWatch.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "panels/QTTimingsWidget.h"
#include "render/ShownTexture.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace Kavren {

InspectTools::InspectTools(KavrenMainWindow* mainWindow)
    : QObject(mainWindow)
    , window(mainWindow)
{
    timings = new QTTimingsWidget(mainWindow);
    mainWindow->addDockWidget(Qt::RightDockWidgetArea, timings);
    timings->hide();
    // A reload as F5 does it, with the rule for tuned values.
    watch = new FileWatch([this] { window->reloadDataFolder(); }, this);
}

void InspectTools::addActions(QMenu* rendering)
{
    showTimings = new QAction(tr("Timings"), window);
    rendering->addAction(showTimings);
    connect(showTimings, &QAction::triggered, timings, [this] {
        timings->show();
        timings->raise();
    });

    textureMenu = rendering->addMenu(tr("show texture"));
    connect(textureMenu, &QMenu::aboutToShow, this, &InspectTools::fillTextureMenu);
    fillTextureMenu();

    // Off by default: files change under the workbench only when asked.
    autoReload = new QAction(tr("auto-reload"), window);
    autoReload->setCheckable(true);
    autoReload->setChecked(false);
    rendering->addAction(autoReload);
    connect(autoReload, &QAction::toggled, watch, &FileWatch::setEnabled);
}

void InspectTools::fillTextureMenu()
{
    // Rebuilding on each opening lets textures created after startup, such as a computed
    // referenceAO, appear in the list.
    textureMenu->clear();
    auto* group = new QActionGroup(textureMenu);
    auto add = [&](const QString& text, const std::string& name) {
        QAction* action = textureMenu->addAction(text);
        action->setCheckable(true);
        // setChecked does not emit triggered, so restoring the mark does not call showTexture
        // again.
        action->setChecked(shownTexture() == name);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { showTexture(name); });
    };
    // The final output is stored as an empty name, so the loop below skips a registry entry with
    // that key.
    add(tr("final output (F3)"), std::string());
    textureMenu->addSeparator();
    for (const auto& entry : TextureRegistry::instance())
        if (!entry.first.empty())
            add(QString::fromStdString(entry.first), entry.first);
}

void InspectTools::showTexture(const std::string& name)
{
    // Storing the name draws nothing by itself; the viewer needs the update to repaint with it.
    setShownTexture(name);
    if (window->viewer())
        window->viewer()->update();
}

} // namespace Kavren
