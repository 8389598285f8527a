#pragma once

#include "platform/Files.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QFileSystemWatcher;
class QTimer;

namespace Kavren {

// Watches the shader, include and description files of the data folder and
// calls the reload when one of them changed, once the saving has settled
// (debounced). Editors that save by writing a new file and renaming it over
// the old one drop the watch on the old file; the folder's change brings the
// new file under watch, so later saves are seen too, as are files added later.
class FileWatch : public QObject {
    Q_OBJECT
public:
    explicit FileWatch(std::function<void()> reload, QObject* parent = nullptr);

    static constexpr int debounceMs = 200;

    // The folder is read when watching starts (dataFolder() by default).
    void setFolder(const QString& folder);
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }
    // Shader, include and description files are watched; nothing else.
    static bool isWatchedFile(const QString& relativePath);
    QStringList getWatchedFiles() const;
    int getReloadCount() const { return reloads; }

private:
    void somethingChanged();
    void settle();
    // Brings every relevant file and folder under watch; returns the files'
    // stamps by path (a file of unchanged size and time is not read again).
    std::map<QString, Platform::FileStamp> scan();

    std::function<void()> reload;
    QString folder;
    bool enabled = false;
    int reloads = 0;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* debounce = nullptr;
    std::map<QString, Platform::FileStamp> stamps;
};

} // namespace Kavren
