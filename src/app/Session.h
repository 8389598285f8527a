#pragma once

// Sessions: one JSON file with what a restart would otherwise ask for again
// by hand: the scene and mesh files loaded (in order, and which is
// current), the current pipeline, the camera as exact numbers, the tuned
// values, sample patterns and wiring, and which docks and graph windows are
// open where.

#include <QJsonObject>
#include <QObject>
#include <QString>

class KavrenMainWindow;
class QAction;
class QByteArray;
class QMenu;

namespace Kavren {

// Writes the whole file or nothing: a temporary file in the same folder,
// flushed and checked, then renamed over the old one.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

class WorkbenchSessions : public QObject {
    Q_OBJECT
public:
    explicit WorkbenchSessions(KavrenMainWindow* window);

    // "save session", "open session" and "reopen last session on start".
    void addActions(QMenu* file);

    QJsonObject capture() const;
    // Loads what the session names (files that are already loaded are not
    // loaded again) and puts everything back; false when something named
    // could not be restored (the rest still is).
    bool apply(const QJsonObject& session);
    bool save(const QString& path) const;
    bool open(const QString& path);

    // Off by default: the described start stays the default. Kept in
    // "kavren-workbench.json" in the working folder.
    bool reopensLastSession() const;
    void setReopenLastSession(bool on);
    QAction* getReopenAction() const { return reopen; }
    // Where the session is kept between runs when reopening is on.
    static QString lastSessionPath();
    static QString stateFilePath();
    // The window is about to go: keeps the session for the next start.
    void leaving() const;
    // The menus were just built: opens the last session when asked to.
    void started();

private:
    KavrenMainWindow* window;
    QAction* reopen = nullptr;
};

} // namespace Kavren
