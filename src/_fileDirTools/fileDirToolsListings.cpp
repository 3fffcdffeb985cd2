// Folder listings read straight from the directory stream: one pass per
// folder, no file information object per entry.
#include "_fileDirTools/fileDirTools.h"

#include <QFile>

#include <cerrno>
#include <functional>

#include <dirent.h>
#include <sys/stat.h>

namespace {

struct Entry
{
    QString name;
    bool folder = false;
    bool hidden = false;
};

enum class Listing { Complete, Stopped, Failed };

// Calls visit for every entry but "." and ".."; visit returns false to stop.
Listing listFolder(const QString& folder, const std::function<bool(const Entry&)>& visit)
{
    if (folder.isEmpty())
        return Listing::Failed;
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return Listing::Failed;
    Listing outcome = Listing::Complete;
    while (true) {
        errno = 0;
        const struct dirent* item = ::readdir(dir);
        if (!item) {
            if (errno != 0)
                outcome = Listing::Failed;
            break;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        entry.hidden = name[0] == '.';
        if (item->d_type == DT_DIR) {
            entry.folder = true;
        } else if (item->d_type == DT_UNKNOWN) {
            // Some file systems do not say; ask without following links.
            struct stat info;
            const QByteArray path = native + '/' + QByteArray(name);
            entry.folder = ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!visit(entry)) {
            outcome = Listing::Stopped;
            break;
        }
    }
    ::closedir(dir);
    return outcome;
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Depth-first over plain folders, last found first; a folder that cannot
// be listed ends the walk.
void walkFolders(const QString& root, bool foldersOnly, QStringList& out)
{
    if (root.isEmpty())
        return;
    QStringList stack{withSlash(root)};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        const Listing outcome = listFolder(folder, [&](const Entry& entry) {
            if (entry.hidden)
                return true;
            if (entry.folder) {
                const QString path = folder + entry.name + QLatin1Char('/');
                out.append(path);
                stack.append(path);
            } else if (!foldersOnly) {
                out.append(folder + entry.name);
            }
            return true;
        });
        if (outcome == Listing::Failed)
            return;
    }
}

} // namespace

QString FileDirTools::relativePath(const QString& root, const QString& path)
{
    if (!path.startsWith(root))
        return QString();
    return path.mid(root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1));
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
    QStringList stack{folder};
    while (!stack.isEmpty()) {
        const QString current = withSlash(stack.takeLast());
        int inFolder = 0;
        bool limitReached = false;
        const Listing outcome = listFolder(current, [&](const Entry& entry) {
            if (entry.hidden)
                return true;
            if (entry.folder) {
                stack.append(current + entry.name + QLatin1Char('/'));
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
    listFolder(folder, [&](const Entry& entry) {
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
    listFolder(folder, [&](const Entry& entry) {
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
    listFolder(folder, [&](const Entry& entry) {
        if (entry.hidden && !includeHidden)
            return true;
        empty = false;
        return false;
    });
    return empty;
}

QStringList FileDirTools::subfolderNames(const QString& folder)
{
    QStringList names;
    listFolder(folder, [&](const Entry& entry) {
        if (!entry.hidden && entry.folder)
            names.append(entry.name + QLatin1Char('/'));
        return true;
    });
    return names;
}

QStringList FileDirTools::entryNames(const QString& folder)
{
    QStringList names;
    listFolder(folder, [&](const Entry& entry) {
        if (!entry.hidden)
            names.append(entry.folder ? entry.name + QLatin1Char('/') : entry.name);
        return true;
    });
    return names;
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
