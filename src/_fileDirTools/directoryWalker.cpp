#include "_fileDirTools/directoryWalker.h"

#include <QFileInfo>

namespace {

// Dirs, Drives, System, NoDot, NoDotDot
constexpr int baseFilters = 0x6205;

} // namespace

DirectoryWalker::DirectoryWalker(const QString& root, bool includeHidden, const QString& nameFilter, int kinds)
    : skipDotNames(!includeHidden)
    , filters(QDir::Filters(baseFilters))
    , nameFilters(QStringList{nameFilter})
    , rootPath(root)
    , kinds(kinds)
{
    if (kinds & Files)
        filters |= QDir::Files;
    if (includeHidden)
        filters |= QDir::Hidden;
}

const QStringList& DirectoryWalker::entries()
{
    if (rootPath.isEmpty())
        return found;
    QSet<QString> visited;
    found = walk(rootPath, visited, 1);
    return found;
}

DirectoryWalker& DirectoryWalker::setMaxDepth(int depth)
{
    maxDepth = depth;
    return *this;
}

DirectoryWalker& DirectoryWalker::setFilters(QDir::Filters newFilters)
{
    filters = newFilters;
    return *this;
}

DirectoryWalker& DirectoryWalker::setNameFilters(const QStringList& newNameFilters)
{
    nameFilters = newNameFilters;
    return *this;
}

DirectoryWalker& DirectoryWalker::setKinds(int newKinds)
{
    kinds = newKinds;
    if (kinds & Files)
        filters |= QDir::Files;
    return *this;
}

void DirectoryWalker::setFollowSymlinks(bool follow)
{
    followSymlinks = follow;
}

void DirectoryWalker::setFullPaths(bool full)
{
    fullPaths = full;
}

QStringList DirectoryWalker::walk(const QString& folder, QSet<QString>& visited, int depth)
{
    if (depth > maxDepth)
        return {};
    const QDir dir(folder);
    const QString absolute = dir.absolutePath();
    if (visited.contains(absolute) || !dir.exists())
        return {};
    visited.insert(absolute);

    QStringList collected;
    const QStringList names = dir.entryList(nameFilters, filters, QDir::NoSort);
    for (const QString& name : names) {
        const QString fullPath = absolute + QLatin1Char('/') + name;
        if (skipDotNames && name.startsWith(QLatin1Char('.')))
            continue;
        const QString value = fullPaths ? fullPath : name;
        const QFileInfo info(fullPath);
        if (!info.isSymLink()) {
            if (info.isDir()) {
                if (kinds & Folders)
                    collected.append(value);
                collected += walk(fullPath, visited, depth + 1);
            } else if (kinds & Files) {
                collected.append(value);
            }
        } else if (!followSymlinks) {
            if (kinds & Files)
                collected.append(value);
        } else {
            const QString target = info.symLinkTarget();
            if (skipDotNames && target.startsWith(QLatin1Char('.')))
                continue;
            const QFileInfo targetInfo(target);
            if (targetInfo.isDir()) {
                if (kinds & Folders)
                    collected.append(value);
                collected += walk(target, visited, depth + 1);
            } else if (targetInfo.isFile() && (kinds & Files)) {
                collected.append(value);
            }
        }
    }
    return collected;
}

QHash<QString, QString> DirectoryWalker::relativePathMap(const QStringList& paths) const
{
    QString rootAbsolute = QDir(rootPath).absolutePath();
    if (!rootAbsolute.endsWith(QLatin1Char('/')))
        rootAbsolute += QLatin1Char('/');
    QHash<QString, QString> map;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        QString absolute = QFileInfo(path).absoluteFilePath();
        if (path.endsWith(QLatin1Char('/')) && !absolute.endsWith(QLatin1Char('/')))
            absolute += QLatin1Char('/');
        const QString key = absolute.startsWith(rootAbsolute) ? absolute.mid(rootAbsolute.size()) : QString();
        map.insert(key, absolute);
    }
    return map;
}
