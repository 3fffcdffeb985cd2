#pragma once

#include "platform/fileStatus.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Lists files and folders below a root folder, to a bounded depth, never
// opening the same folder twice in one walk. Folders are told apart by device
// and inode, so no link or bind mount leads into one a second time. Entries
// whose names a QString path cannot carry (not valid UTF-8) are left out with
// a debug line naming the folder and the names.
class DirectoryWalker
{
public:
    enum Kind { Files = 1, Folders = 2 };
    // Device and inode of each folder opened.
    using VisitedFolders = QSet<FileKey>;

    DirectoryWalker(const QString& root, bool includeHidden, const QString& nameFilter, int kinds);

    // Walks the root (the root is depth 1) and keeps the list in result().
    const QStringList& entries();

    DirectoryWalker& setMaxDepth(int depth);
    DirectoryWalker& setFilters(QDir::Filters filters);
    DirectoryWalker& setNameFilters(const QStringList& nameFilters);
    DirectoryWalker& setKinds(int kinds); // adds Files to the filters for Files
    void setFollowSymlinks(bool follow);
    void setFullPaths(bool full);

    QString root() const { return rootPath; }
    const QStringList& result() const { return found; }

    // Absolute path of each path keyed by its part below the root.
    QHash<QString, QString> relativePathMap(const QStringList& paths) const;

    // One folder of the walk and everything below it.
    QStringList walk(const QString& folder, VisitedFolders& visited, int depth);

private:
    struct Pass;
    // Lists the open folder (takes the descriptor) and appends to out.
    void walkFolder(int descriptor, const QString& folder, Pass& pass, int depth, QStringList& out) const;

    bool skipDotNames;
    QDir::Filters filters;
    bool followSymlinks = false;
    bool fullPaths = true;
    QStringList nameFilters;
    int maxDepth = 50;
    QString rootPath;
    QStringList found;
    int kinds;
};
