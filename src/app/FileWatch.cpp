/*
 * Turns bursts of file-system events into one reload, and only when watched contents differ. While
 * enabled, events reach somethingChanged, which restarts a timer; when that runs out, settle calls
 * scan, which walks the folder again, renews the watches and returns fresh stamps to compare with
 * the stored ones. The reload runs if a watched file was added, removed or altered since the
 * previous scan.
 */
#include "app/FileWatch.h"

#include "platform/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>

namespace Kavren {

FileWatch::FileWatch(std::function<void()> reloadJob, QObject* parent)
    : QObject(parent)
    , reload(std::move(reloadJob))
{
    debounce = new QTimer(this);
    debounce->setSingleShot(true);
    debounce->setInterval(debounceMs);
    connect(debounce, &QTimer::timeout, this, &FileWatch::settle);
}

void FileWatch::setFolder(const QString& path) { folder = path; }

bool FileWatch::isWatchedFile(const QString& relativePath)
{
    // Lower-casing makes "BLUR.FRAG" count as a shader too.
    const QString suffix = QFileInfo(relativePath).suffix().toLower();
    // Description files are the XML files directly in the folder; scenes and
    // meshes in subfolders are not read by a reload.
    if (suffix == "xml")
        return !relativePath.contains('/');
    static const QStringList shaders = {"vert", "frag", "geom", "glsl", "vs", "fs",
                                        "gs",   "tesc", "tese", "comp", "inc"};
    return shaders.contains(suffix);
}

void FileWatch::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    if (on) {
        watcher = new QFileSystemWatcher(this);
        connect(watcher, &QFileSystemWatcher::fileChanged, this, &FileWatch::somethingChanged);
        connect(watcher, &QFileSystemWatcher::directoryChanged, this, &FileWatch::somethingChanged);
        // The watcher has to exist before this scan, which otherwise puts nothing under watch; the
        // result is the baseline for the first settle.
        stamps = scan();
    } else {
        // A countdown still running would otherwise outlive the watching.
        debounce->stop();
        delete watcher;
        watcher = nullptr;
        stamps.clear();
    }
}

QStringList FileWatch::getWatchedFiles() const { return watcher ? watcher->files() : QStringList(); }

std::map<QString, Platform::FileStamp> FileWatch::scan()
{
    const QString root = folder.isEmpty() ? QString::fromStdString(Platform::dataFolder()) : folder;
    const QDir base(root);
    std::map<QString, Platform::FileStamp> found;
    QStringList folders{base.absolutePath()};
    QStringList files;
    QDirIterator it(base.absolutePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            folders << path;
            continue;
        }
        if (!isWatchedFile(base.relativeFilePath(path)))
            continue;
        files << path;
        const auto earlier = stamps.find(path);
        const Platform::FileStamp stamp =
            Platform::fileStamp(path.toStdString(), earlier == stamps.end() ? nullptr : &earlier->second);
        if (stamp.exists)
            found[path] = stamp;
    }
    if (watcher) {
        // A renamed-over file is a new inode: watch it again under its name.
        const QStringList old = watcher->files() + watcher->directories();
        if (!old.isEmpty())
            watcher->removePaths(old);
        watcher->addPaths(folders);
        if (!files.isEmpty())
            watcher->addPaths(files);
    }
    return found;
}

void FileWatch::somethingChanged()
{
    // Starting a running timer begins its 200 ms anew: events at 0, 150 and 300 ms lead to a
    // single settle at about 500 ms.
    if (enabled)
        debounce->start();
}

void FileWatch::settle()
{
    if (!enabled)
        return;
    std::map<QString, Platform::FileStamp> now = scan();
    // Both maps are sorted by path, so equal sets line up pair by pair. The size test comes first
    // because std::equal is given no end for the second map.
    const bool same = now.size() == stamps.size() &&
                      std::equal(now.begin(), now.end(), stamps.begin(), [](const auto& a, const auto& b) {
                          return a.first == b.first && a.second.sameContents(b.second);
                      });
    // Stored even when nothing differs, so that the next scan compares against the current stamps,
    // and done before the reload runs.
    stamps.swap(now);
    if (same)
        return;
    ++reloads;
    if (reload)
        reload();
}

} // namespace Kavren
