/*
 * Answers the path of a well-known folder, first from a per-process table of overrides and
 * otherwise from QStandardPaths. The table is keyed by the folder's enum value and guarded by its
 * own mutex, so setPathOverride and path may run on different threads. An override, even an empty
 * one, wins over the system's answer until std::nullopt removes it.
 */
#include "platform/shellFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

struct Overrides
{
    QMutex mutex;
    QHash<int, QString> paths;
};

Overrides& overrides()
{
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static Overrides instance;
    return instance;
}

} // namespace

namespace ShellFolders {

void setPathOverride(Folder folder, std::optional<QString> path)
{
    Overrides& o = overrides();
    QMutexLocker locker(&o.mutex);
    if (path)
        o.paths.insert(int(folder), *path);
    else
        o.paths.remove(int(folder));
}

QString path(Folder folder)
{
    {
        Overrides& o = overrides();
        QMutexLocker locker(&o.mutex);
        const auto it = o.paths.constFind(int(folder));
        if (it != o.paths.constEnd())
            return *it;
    }
    switch (folder) {
    case Folder::RoamingAppData:
    case Folder::LocalAppData:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case Folder::Documents:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case Folder::CommonAppData: {
        // The first entry is the user's own folder; the system ones follow.
        const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        // With fewer than two entries there is no system folder, so the answer is empty.
        return all.size() > 1 ? all.at(1) : QString();
    }
    case Folder::Desktop: {
        // user-dirs.dirs names it, or ~/Desktop; either may be missing.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
            return desktop;
        return QDir::homePath();
    }
    }
    return QString();
}

QString userProfilePath()
{
    // An unset HOME gives an empty array, so the answer is empty.
    return QString::fromUtf8(qgetenv("HOME"));
}

} // namespace ShellFolders
