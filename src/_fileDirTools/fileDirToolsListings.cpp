// Folder listings read straight from the directory stream: one pass per
// folder, no file information object per entry.
#include "_fileDirTools/fileDirTools.h"

#include "platform/directoryStream.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QFile>

#include <functional>

namespace {

struct Entry
{
    QByteArray name; // as the file system holds it
    bool folder = false;
    bool hidden = false;
};

enum class Listing { Complete, Stopped, Failed };

// Calls visit for every entry but "." and ".."; visit returns false to stop.
// The folder named by the caller may be a link to a folder; folders found on
// the way are opened without following a link.
Listing listFolder(const QByteArray& native, bool followLink, const std::function<bool(const Entry&)>& visit)
{
    DirectoryStream stream(
        FileServices::openFolder(native, followLink ? FileServices::FollowLinks : FileServices::NoFollowLinks));
    if (!stream.isOpen())
        return Listing::Failed;
    DirectoryStream::Entry item;
    Entry entry;
    while (stream.next(item)) {
        entry.name = item.name;
        entry.folder = item.type == DT_DIR;
        entry.hidden = item.name.startsWith('.');
        if (!visit(entry))
            return Listing::Stopped;
    }
    return stream.error() == 0 ? Listing::Complete : Listing::Failed;
}

QByteArray withSlash(const QByteArray& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Names a QString cannot carry are left out of the lists; say which.
void reportLeftOut(const QString& folder, const QStringList& names)
{
    if (!names.isEmpty())
        qDebug().noquote() << QStringLiteral("Left out of the listing of %1 (names that are not valid UTF-8): %2")
                                  .arg(folder, DirectoryStream::nameList(names));
}

// The names of one folder's entries (folders with "/"), hidden ones left out.
QStringList namesOf(const QString& folder, bool foldersOnly)
{
    QStringList names;
    QStringList leftOut;
    if (folder.isEmpty())
        return names;
    listFolder(QFile::encodeName(folder), true, [&](const Entry& entry) {
        if (entry.hidden || (foldersOnly && !entry.folder))
            return true;
        if (!DirectoryStream::roundTrips(entry.name)) {
            leftOut.append(DirectoryStream::printableName(entry.name));
            return true;
        }
        const QString name = QString::fromUtf8(entry.name);
        names.append(entry.folder ? name + QLatin1Char('/') : name);
        return true;
    });
    reportLeftOut(folder, leftOut);
    return names;
}

// Depth-first over plain folders, last found first; a folder that cannot
// be listed ends the walk. A folder whose name cannot be carried is left
// out with everything below it.
void walkFolders(const QString& root, bool foldersOnly, QStringList& out)
{
    if (root.isEmpty())
        return;
    struct Pending
    {
        QString path;
        QByteArray native;
    };
    QList<Pending> stack{{withSlash(root), withSlash(QFile::encodeName(root))}};
    bool first = true;
    while (!stack.isEmpty()) {
        const Pending folder = stack.takeLast();
        QStringList leftOut;
        const Listing outcome = listFolder(folder.native, first, [&](const Entry& entry) {
            if (entry.hidden || (foldersOnly && !entry.folder))
                return true;
            if (!DirectoryStream::roundTrips(entry.name)) {
                leftOut.append(DirectoryStream::printableName(entry.name));
                return true;
            }
            const QString path = folder.path + QString::fromUtf8(entry.name);
            if (entry.folder) {
                out.append(path + QLatin1Char('/'));
                stack.append({path + QLatin1Char('/'), folder.native + entry.name + '/'});
            } else {
                out.append(path);
            }
            return true;
        });
        first = false;
        reportLeftOut(folder.path, leftOut);
        if (outcome == Listing::Failed)
            return;
    }
}

} // namespace

QString FileDirTools::relativePath(const QString& root, const QString& path)
{
    if (!path.startsWith(root))
        return QString();
    if (root.endsWith(QLatin1Char('/')))
        return path.mid(root.size());
    // "/a" is no folder of "/ab/c": the root must end where a component does.
    if (path.size() > root.size() && path.at(root.size()) != QLatin1Char('/'))
        return QString();
    return path.mid(root.size() + 1);
}

QStringList FileDirTools::relativePaths(const QString& root, const QStringList& paths)
{
    QStringList result;
    result.reserve(paths.size());
    for (const QString& path : paths)
        result.append(relativePath(root, path));
    return result;
}

std::pair<int, int> FileDirTools::countFiles(const QString& folder, int limit)
{
    if (folder.isEmpty())
        return {0, 0};
    int count = 0;
    int largest = 0;
    // By the bytes of the names, so that every file counts, whatever its name.
    QList<QByteArray> stack{QFile::encodeName(folder)};
    bool first = true;
    while (!stack.isEmpty()) {
        const QByteArray current = withSlash(stack.takeLast());
        int inFolder = 0;
        bool limitReached = false;
        const Listing outcome = listFolder(current, first, [&](const Entry& entry) {
            if (entry.hidden)
                return true;
            if (entry.folder) {
                stack.append(current + entry.name + '/');
                return true;
            }
            ++count;
            ++inFolder;
            if (count == limit) {
                limitReached = true;
                return false;
            }
            return true;
        });
        first = false;
        if (limitReached || outcome == Listing::Failed)
            return {count, largest};
        largest = qMax(largest, inFolder);
    }
    return {count, largest};
}

bool FileDirTools::hasMoreEntriesThan(const QString& folder, int count, bool includeHidden)
{
    int seen = 0;
    bool more = false;
    listFolder(QFile::encodeName(folder), true, [&](const Entry& entry) {
        if (entry.hidden && !includeHidden)
            return true;
        more = ++seen > count;
        return !more;
    });
    return more;
}

bool FileDirTools::hasSubfolder(const QString& folder, bool includeHidden)
{
    bool found = false;
    listFolder(QFile::encodeName(folder), true, [&](const Entry& entry) {
        if (entry.hidden && !includeHidden)
            return true;
        found = entry.folder;
        return !found;
    });
    return found;
}

bool FileDirTools::isFolderEmpty(const QString& folder, bool includeHidden)
{
    bool empty = true;
    listFolder(QFile::encodeName(folder), true, [&](const Entry& entry) {
        if (entry.hidden && !includeHidden)
            return true;
        empty = false;
        return false;
    });
    return empty;
}

QStringList FileDirTools::subfolderNames(const QString& folder)
{
    return namesOf(folder, true);
}

QStringList FileDirTools::entryNames(const QString& folder)
{
    return namesOf(folder, false);
}

void FileDirTools::listEntriesRecursive(const QString& folder, QStringList& out)
{
    walkFolders(folder, false, out);
}

void FileDirTools::listFoldersRecursive(const QString& folder, QStringList& out)
{
    walkFolders(folder, true, out);
}

QSet<QString> FileDirTools::fileNameSet(const QStringList& paths)
{
    QSet<QString> names;
    for (const QString& path : paths)
        names.insert(QFileInfo(path).fileName());
    return names;
}

QHash<QString, QString> FileDirTools::fileNameMap(const QStringList& paths)
{
    QHash<QString, QString> map;
    for (const QString& path : paths)
        map.insert(QFileInfo(path).fileName(), path);
    return map;
}
