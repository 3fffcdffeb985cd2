// Removing files and folders.
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileDirToolsFoldersInternal.h"

#include <QDir>
#include <QFile>

namespace {

using FileDirToolsInternal::existsAsEntry;

// Dirs, Files, Hidden, System, NoDot, NoDotDot.
constexpr QDir::Filters listFilters = QDir::Filters(0x6303);

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(listFilters, QDir::NoSort);
}

bool isSymLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// "link/" and "link/." name the folder that a link points to, yet what a
// removal may take is the link itself, never what lies behind it.
QString removalTarget(const QString& path)
{
    QString entry = path;
    for (;;) {
        if (entry.size() > 1 && entry.endsWith(QLatin1Char('/')))
            entry.chop(1);
        else if (entry.size() > 2 && entry.endsWith(QLatin1String("/.")))
            entry.chop(2);
        else
            break;
    }
    return entry != path && QFileInfo(entry).isSymLink() ? entry : path;
}

// Paths that a removal must never act on.
bool isUnsafeToRemove(const QString& path)
{
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (absolute == QLatin1String("/"))
        return true;
    return !info.isSymLink() && info.canonicalFilePath() == QLatin1String("/");
}

} // namespace

bool FileDirTools::removeFile(const QString& givenPath)
{
    const QString path = removalTarget(givenPath);
    if (path.isEmpty() || !existsAsEntry(path))
        return false;
    makeWritable(path);
    return QDir().remove(path);
}

bool FileDirTools::removeDirectory(const QString& givenPath)
{
    const QString path = removalTarget(givenPath);
    if (isUnsafeToRemove(path))
        return false;
    if (isSymLink(path))
        return QFile::remove(path); // the link, not the folder it points to
    return QDir(path).removeRecursively();
}

bool FileDirTools::removePath(const QString& givenPath)
{
    const QString path = removalTarget(givenPath);
    if (isUnsafeToRemove(path))
        return false;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return removeFile(path);
}

bool FileDirTools::removePaths(const QStringList& paths, QStringList& removed, QStringList& failed)
{
    for (const QString& given : paths) {
        const QString path = removalTarget(given);
        const QFileInfo info(path);
        bool ok = false;
        if (!isUnsafeToRemove(path))
            ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : removeFile(path);
        (ok ? removed : failed).append(given);
    }
    return failed.isEmpty();
}

bool FileDirTools::removeDirectoryContents(const QString& givenPath)
{
    const QString path = removalTarget(givenPath);
    if (isUnsafeToRemove(path))
        return false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return false; // its contents belong to the link's target
    if (!info.isDir())
        return !info.exists();
    bool all = true;
    const QStringList entries = entriesOf(path);
    for (const QString& name : entries) {
        const QString entry = QStringLiteral("%1/%2").arg(path, name);
        const QFileInfo entryInfo(entry);
        const bool ok = entryInfo.isDir() && !entryInfo.isSymLink() ? removeDirectoryTree(entry) : QDir().remove(entry);
        all = all && ok;
    }
    return all;
}

bool FileDirTools::removeDirectoryTree(const QString& givenPath)
{
    const QString path = removalTarget(givenPath);
    if (isUnsafeToRemove(path))
        return false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists())
        return true;
    if (!removeDirectoryContents(path))
        return false;
    QDir parent(path);
    if (!parent.cdUp())
        return false;
    return parent.rmdir(info.absoluteFilePath());
}
