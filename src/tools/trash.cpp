/*
 * Moves paths to the trash through FreedesktopTrash, records where each one went and puts them
 * back. moveToTrash first shapes the request with pathsToTrash. moveListToRecycleBin then moves
 * each path and compares trash listings taken before and after to find each path's new trashed
 * name. That map from source to trashed path is the state callers keep; restoreFromRecycleBin and
 * moveItemsBack take it and remove every entry they put back.
 */
#include "tools/trash.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/freedesktopTrash.h"
#include "tools/threadTools.h"

#include <QChar>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <cerrno>

namespace {

constexpr int maxNativePath = 258; // a 260-character buffer less two closing NULs
// A pause follows every failed attempt, the last one included, so a path that never moves costs
// about a second of pauses.
constexpr int binAttempts = 10;
constexpr int binPauseMs = 100;
constexpr int maxTimeStampCounter = 999;

// Empty, or nothing but separators: the root of everything.
bool isEmptyOrRoot(const QString& path)
{
    // "", "/" and "\\/" count as root; "/a" does not.
    for (const QChar c : path) {
        if (c != QLatin1Char('/') && c != QLatin1Char('\\'))
            return false;
    }
    return true;
}

// Taken by anything, a dangling symbolic link included.
bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    // exists follows links, so only isSymLink catches a link that points to nothing.
    return info.exists() || info.isSymLink();
}

QString withoutTrailingSlashes(QString path)
{
    // "/a/b//" becomes "/a/b", while "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The key under which the listing shows the item that path names: where it
// lies with its folder's links resolved, "/" kept for folders.
QString listingKey(const QString& path)
{
    const QString bare = withoutTrailingSlashes(path);
    QString key = FreedesktopTrash::originalPathOf(bare);
    if (key.isEmpty())
        key = withoutTrailingSlashes(QDir::cleanPath(QFileInfo(bare).absoluteFilePath()));
    // Folder requests keep their trailing slash so that they match folder items in
    // recycleBinItems, whose key is the original path with "/" added.
    if (path.endsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    return key;
}

} // namespace

bool Trash::moveToTrash(const QStringList& paths, QHash<QString, QString>& movedItems, QStringList& failed)
{
    const bool moved = moveListToRecycleBin(pathsToTrash(paths), movedItems, failed);
    // Never dropped without a word: the root or an empty path is refused.
    QStringList refused;
    // Checked against the caller's list, because pathsToTrash dropped these paths. Each refused
    // path is reported once.
    for (const QString& path : paths) {
        if (isEmptyOrRoot(path) && !refused.contains(path)) {
            qDebug().noquote() << QStringLiteral("Failed to put into Recycle Bin: %1 (status=%2)")
                                      .arg(QDir::toNativeSeparators(path))
                                      .arg(EINVAL);
            refused.append(path);
        }
    }
    // Appended after the move, because moveListToRecycleBin clears failed first.
    failed.append(refused);
    return moved && refused.isEmpty();
}

QStringList Trash::pathsToTrash(const QStringList& paths)
{
    QStringList given;
    for (const QString& path : paths) {
        if (!isEmptyOrRoot(path))
            given.append(path);
    }
    QStringList files;
    QStringList found;
    FileDirTools::splitFilesAndFolders(given, files, found);

    QStringList folders;
    for (QString folder : std::as_const(found)) {
        // A folder gets the separator it already uses: "/" if it has any, otherwise "\\" if it has
        // one. A bare name stays as it is, and duplicates are dropped.
        if (folder.contains(QLatin1Char('/'))) {
            if (!folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
        } else if (folder.contains(QLatin1Char('\\')) && !folder.endsWith(QLatin1Char('\\'))) {
            folder += QLatin1Char('\\');
        }
        if (!folders.contains(folder))
            folders.append(folder);
    }
    FileDirTools::removePathsInside(folders, files, false);
    FileDirTools::stripTrailingSeparators(folders);
    FileDirTools::ensureTrailingSlashes(folders);
    // Files come before folders in the returned list, so they are moved first.
    return files + folders;
}

bool Trash::moveListToRecycleBin(const QStringList& paths, QHash<QString, QString>& movedItems,
                                 QStringList& failed)
{
    const QSet<QString> all(paths.cbegin(), paths.cend());
    // The listing is taken before any move, so that trashed names already there can be told apart
    // from the ones this call adds.
    const QHash<QString, QStringList> before = recycleBinItems(all);

    failed.clear();
    QStringList moved;
    for (const QString& path : paths) {
        if (moveToRecycleBin(path))
            moved.append(path);
        else
            failed.append(path);
    }

    const QHash<QString, QStringList> after = recycleBinItems(QSet<QString>(moved.cbegin(), moved.cend()));
    movedItems.clear();
    for (const QString& path : std::as_const(moved)) {
        const auto now = after.constFind(path);
        // A moved path with no matching item in the listing gets no entry in movedItems, yet it is
        // not in failed either.
        if (now == after.cend() || now->isEmpty())
            continue;
        const auto earlier = before.constFind(path);
        if (earlier == before.cend()) {
            // Nothing matched before, so the last listed item is taken.
            movedItems.insert(path, now->last());
            continue;
        }
        // The newest item that was not there before.
        for (auto it = now->crbegin(); it != now->crend(); ++it) {
            if (!earlier->contains(*it)) {
                movedItems.insert(path, *it);
                break;
            }
        }
    }
    return failed.isEmpty();
}

bool Trash::moveToRecycleBin(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    // Compares the same as native.size() > maxNativePath: 258 characters pass, and 259 are refused
    // without an attempt.
    if (native.size() + 2 > maxNativePath + 2) {
        qDebug().noquote() << QStringLiteral("Max path %1 exceeded to put into Recycle Bin: %2").arg(maxNativePath).arg(native);
        return false;
    }
    for (int attempt = 1; attempt <= binAttempts; ++attempt) {
        int error = 0;
        if (FreedesktopTrash::moveToTrash(native, &error))
            return true;
        qDebug().noquote() << QStringLiteral("Failed to put into Recycle Bin: %1 (status=%2)").arg(native).arg(error);
        ThreadTools::sleep(binPauseMs);
    }
    return false;
}

QHash<QString, QStringList> Trash::recycleBinItems(const QSet<QString>& sourcePaths)
{
    QHash<QString, QStringList> listing;
    if (sourcePaths.isEmpty())
        return listing;
    QHash<QString, QStringList> requestsByKey;
    for (const QString& path : sourcePaths)
        requestsByKey[listingKey(path)].append(path);

    const QStringList requested(sourcePaths.cbegin(), sourcePaths.cend());
    const QStringList folders = FreedesktopTrash::trashFoldersFor(requested);
    for (const QString& folder : folders) {
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(folder);
        for (const FreedesktopTrash::Item& item : items) {
            QStringList keys{item.isFolder ? item.originalPath + QLatin1Char('/') : item.originalPath};
            // A link to a folder was asked for as a folder.
            if (item.isSymLink)
                keys.append(item.originalPath + QLatin1Char('/'));
            for (const QString& key : std::as_const(keys)) {
                const auto requests = requestsByKey.constFind(key);
                if (requests == requestsByKey.cend())
                    continue;
                // Items are appended in listing order, which moveListToRecycleBin relies on when
                // it takes the last one.
                for (const QString& request : *requests)
                    listing[request].append(item.trashedPath);
            }
        }
    }
    return listing;
}

QStringList Trash::restoreFromTrash(QHash<QString, QString>& movedItems)
{
    return restoreFromRecycleBin(movedItems);
}

QStringList Trash::restoreFromRecycleBin(QHash<QString, QString>& movedItems)
{
    QHash<QString, QString> sourceOfItem;
    QStringList folders;
    for (auto it = movedItems.cbegin(); it != movedItems.cend(); ++it) {
        // The map runs from trashed path back to source, so that listed items can be matched to
        // the caller's entries.
        sourceOfItem.insert(it.value(), it.key());
        // An item's name is <trash folder>/files/<name>.
        const QString files = FileDirTools::parentPath(it.value(), 1);
        // An item that is not under a files folder names no trash folder, so it is never restored
        // and stays in movedItems.
        if (QFileInfo(files).fileName() != QLatin1String("files"))
            continue;
        const QString folder = FileDirTools::parentPath(files, 1);
        if (!folders.contains(folder))
            folders.append(folder);
    }

    for (const QString& folder : std::as_const(folders)) {
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(folder);
        for (const FreedesktopTrash::Item& item : items) {
            const auto source = sourceOfItem.constFind(item.trashedPath);
            if (source == sourceOfItem.cend())
                continue;
            QString destination = item.originalPath;
            // A taken original path is replaced by FileDirTools::uniqueFilePath's choice. If that
            // is taken too, the item is skipped and stays in the map.
            if (isTaken(destination)) {
                destination = FileDirTools::uniqueFilePath(destination);
                if (isTaken(destination)) {
                    qDebug().noquote() << QStringLiteral("Cannot restore %1: no free name beside %2")
                                              .arg(item.trashedPath, item.originalPath);
                    continue;
                }
            }
            // Only a successful restore removes the entry, so the returned keys are the sources
            // that were not put back.
            if (FreedesktopTrash::restore(item, destination))
                movedItems.remove(*source);
        }
    }
    return movedItems.keys();
}

QStringList Trash::moveItemsBack(QHash<QString, QString>& currentLocations)
{
    QStringList failed;
    // The keys are copied first because entries are removed while looping.
    const QStringList sources = currentLocations.keys();
    for (const QString& source : sources) {
        const QString current = currentLocations.value(source);
        // Trailing slashes are stripped before uniqueFilePath, so a folder source "dir/" is
        // handled like "dir".
        const QString target = FileDirTools::uniqueFilePath(withoutTrailingSlashes(source));
        bool moved = false;
        if (isTaken(target))
            qDebug().noquote() << QStringLiteral("Cannot move %1 back: no free name beside %2").arg(current, source);
        else if (QFileInfo(current).isDir())
            moved = FileDirTools::moveDirectory(current, target);
        else
            moved = FileDirTools::moveFile(current, target, nullptr);
        if (moved)
            currentLocations.remove(source);
        else
            failed.append(source);
    }
    return failed;
}

QString Trash::timeStampedName(const QString& path, int counter)
{
    const QString suffix = FileDirTools::lastSuffix(path);
    QString name = suffix.isEmpty() ? path : FileDirTools::pathWithoutSuffix(path);
    // With AP in the format, hh is the 12-hour hour: 14:05:09 gives " 02.05.09", then a narrow
    // no-break space and the afternoon marker.
    name += QTime::currentTime().toString(QStringLiteral(" hh.mm.ss%1AP").arg(QChar(0x202F)));
    // Counter 1 adds nothing, and counter 3 adds " (2)".
    if (counter > 1)
        name += QStringLiteral(" (%1)").arg(counter - 1);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

QString Trash::freeTimeStampedName(const QString& path)
{
    if (!isTaken(path))
        return path;
    QString candidate;
    // Only odd counters from 1 to 999 are used. That gives 500 candidates, numbered 2, 4, … 998
    // after the first, and each one reads the clock again.
    for (int counter = 1; counter <= maxTimeStampCounter; counter += 2) {
        candidate = timeStampedName(path, counter);
        if (!isTaken(candidate))
            return candidate;
    }
    // If every candidate is taken, the last one is returned even though it is taken.
    return candidate;
}

QString Trash::recycleBinName()
{
    // Translated through tr, so the name follows the application's language.
    return tr("Recycle Bin");
}
