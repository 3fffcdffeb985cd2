#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Moves files and folders to the Recycle Bin (here the freedesktop.org Trash)
// and learns which bin item each path became, so that they can be put back.
// Nothing is ever deleted for good: what cannot be trashed stays where it is.
class Trash
{
    Q_DECLARE_TR_FUNCTIONS(Trash)

public:
    Trash() = delete;

    // Normalises the paths (pathsToTrash) and moves them. movedItems maps each
    // moved path to its bin item name; failed lists the paths that stayed.
    static bool moveToTrash(const QStringList& paths, QHash<QString, QString>& movedItems, QStringList& failed);
    // Files first, then folders with one trailing "/"; nothing inside a listed
    // folder, no folder twice.
    static QStringList pathsToTrash(const QStringList& paths);
    static bool moveListToRecycleBin(const QStringList& paths, QHash<QString, QString>& movedItems,
                                     QStringList& failed);
    // 10 attempts, 100 ms apart.
    static bool moveToRecycleBin(const QString& path);
    // Source path (folders with a trailing "/") to the bin item names that
    // came from it, oldest first; only the requested source paths.
    static QHash<QString, QStringList> recycleBinItems(const QSet<QString>& sourcePaths);
    // Both return the source paths not restored and drop the restored ones
    // from the map. A restored item never replaces anything: when its place is
    // taken it comes back under a free name.
    static QStringList restoreFromTrash(QHash<QString, QString>& movedItems);
    static QStringList restoreFromRecycleBin(QHash<QString, QString>& movedItems);
    // Moves items from where they are now (map value) back to their source
    // path (key), under a free name when it is taken.
    static QStringList moveItemsBack(QHash<QString, QString>& currentLocations);
    // "name hh.mm.ss<U+202F>AP (n).ext".
    static QString timeStampedName(const QString& path, int counter);
    static QString freeTimeStampedName(const QString& path);
    static QString recycleBinName();
};
