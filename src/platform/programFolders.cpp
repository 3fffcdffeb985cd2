/*
 * Resolves the folders programs are installed in and looks a relative path up in each of them. One
 * process-wide override, guarded by its mutex, replaces the default list (just /opt) until it is
 * reset with std::nullopt. findPrograms copies the list through paths() once per call, so a
 * concurrent change of the override takes effect on the next call.
 */
#include "platform/programFolders.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Override
{
    QMutex mutex;
    std::optional<QStringList> folders;
};

Override& pathsOverride()
{
    static Override instance;
    return instance;
}

} // namespace

namespace ProgramFolders {

QStringList paths()
{
    Override& o = pathsOverride();
    QMutexLocker locker(&o.mutex);
    if (o.folders)
        return *o.folders;
    return QStringList{QStringLiteral("/opt")};
}

void setPathsOverride(std::optional<QStringList> folders)
{
    Override& o = pathsOverride();
    QMutexLocker locker(&o.mutex);
    o.folders = std::move(folders);
}

QStringList findPrograms(const QString& relativePath)
{
    QStringList found;
    if (relativePath.isEmpty())
        return found;
    for (const QString& folder : paths()) {
        if (folder.isEmpty())
            continue;
        // Example: folder "/opt" and relativePath "app/bin/run" give "/opt/app/bin/run"; an empty
        // folder entry is skipped rather than yielding "/app/bin/run".
        const QString path = folder + QLatin1Char('/') + relativePath;
        // A folder, FIFO or device of that name is no program; stat only.
        if (QFileInfo(path).isFile())
            found.append(path);
    }
    return found;
}

} // namespace ProgramFolders
