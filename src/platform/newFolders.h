#pragma once

#include <QByteArray>
#include <QString>

// Folders this process makes for itself: private ones for its own data, and
// fresh ones it writes into without anyone else's link or folder standing in
// their place. Failures return false or -1 with errno.
namespace NewFolders {

// Makes path and every missing folder above it with mode 0700, whatever the
// umask (folders made for a user are private, as the XDG base directory rules
// say). Folders already there, and links on the way to them, are used as they
// are and keep their modes. False with errno when path is no folder at the end.
bool makePrivatePath(const QString& path);

// A folder this call made inside the open folder parent, opened without
// following a link (O_DIRECTORY, O_NOFOLLOW) and checked to be this user's.
// Its name is name or, where anything already has that name (a link,
// dangling or not, a file, a FIFO, a folder), the first free one of
// "name (2)", "name (3)" ... up to "name (maxNames)". Made with mode 0700, so
// that nobody else can put anything into it while it is filled; the caller
// sets its final mode. The descriptor, with *madeName set; -1 with errno
// (EEXIST when every name was taken).
int makeFreshFolderAt(int parent, const QByteArray& name, QByteArray* madeName, int maxNames = 100);

// Removes the empty folder name inside parent, only while it is still the
// folder held open as folder (same device and inode). False with errno.
bool removeEmptyFolderAt(int parent, const QByteArray& name, int folder);

} // namespace NewFolders
