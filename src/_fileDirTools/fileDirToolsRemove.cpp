// Removing files and folders.
#include "_fileDirTools/fileDirTools.h"

#include "platform/treeRemoval.h"

#include <QDebug>
#include <QDir>
#include <QFile>

using TreeRemoval::Outcome;
using TreeRemoval::Target;

namespace {

// The path with "." and ".." resolved by its text, against the current
// folder when relative. "s/d/link/.." is "s/d", never the parent of the
// link's target; "link/" and "link/." are the link itself.
QByteArray lexicalPath(const QString& path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    return QFile::encodeName(QDir::cleanPath(absolute));
}

bool reported(const Outcome& outcome)
{
    if (outcome.complete())
        return true;
    QString line = FileDirTools::appendErrorText(
        QStringLiteral("Failed to remove \"%1\"").arg(QFile::decodeName(outcome.firstFailure)),
        unsigned(outcome.firstError));
    if (outcome.failures > 1)
        line += QStringLiteral(" and %1 more entries").arg(outcome.failures - 1);
    qDebug().noquote() << line;
    return false;
}

// An entry that is not a folder (a link to a folder included).
bool removeEntry(Target& target)
{
    return target.kind() == Target::Other && reported(target.remove());
}

// A folder with everything inside it, or any other entry.
bool removeAnything(const QString& path)
{
    if (path.isEmpty())
        return false;
    Target target(lexicalPath(path));
    if (target.kind() == Target::Folder)
        return reported(target.remove());
    return removeEntry(target);
}

// A folder with everything inside it, a link to a folder as a link; true
// when there is nothing to remove.
bool removeFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    Target target(lexicalPath(path));
    switch (target.kind()) {
    case Target::Missing:
        return true;
    case Target::Folder:
        return reported(target.remove());
    case Target::Other:
        return target.isSymLink() && removeEntry(target);
    default:
        return false;
    }
}

} // namespace

bool FileDirTools::removeFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    Target target(lexicalPath(path));
    return removeEntry(target);
}

bool FileDirTools::removeDirectory(const QString& path)
{
    return removeFolder(path);
}

bool FileDirTools::removePath(const QString& path)
{
    return removeAnything(path);
}

bool FileDirTools::removePaths(const QStringList& paths, QStringList& removed, QStringList& failed)
{
    for (const QString& path : paths)
        (removeAnything(path) ? removed : failed).append(path);
    return failed.isEmpty();
}

bool FileDirTools::removeDirectoryContents(const QString& path)
{
    if (path.isEmpty())
        return false;
    Target target(lexicalPath(path));
    switch (target.kind()) {
    case Target::Missing:
        return true;
    case Target::Folder:
        return reported(target.removeContents());
    default:
        return false; // the contents of a link belong to its target
    }
}

bool FileDirTools::removeDirectoryTree(const QString& path)
{
    return removeFolder(path);
}
