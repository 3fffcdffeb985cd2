#pragma once

#include <QString>

// Descriptors for files that are about to be written, opened so that a
// symbolic link put at the name is never followed, and the identity test
// that tells whether two descriptors are the same file. Failures return -1
// (or false) with errno set for the caller's message.
// Deprecated: use FileServices::createNewFile, FileServices::
// openOrCreateForWriting and FileDescriptor::sameFile; these forward there.
class LinkSafeFile
{
public:
    LinkSafeFile() = delete;

    // A new, empty file opened for reading and writing (O_CREAT | O_EXCL |
    // O_NOFOLLOW): anything already at the name, a link included, fails
    // with EEXIST and is left as it is. The mode is reduced by the umask.
    static int createNew(const QString& path, int mode = 0600);
    // Opens for writing, creating the file when missing, without emptying
    // it (O_CREAT | O_NOFOLLOW): a link at the name fails with ELOOP, a
    // folder with EISDIR, a FIFO without a reader with ENXIO (never waits).
    static int openForWriting(const QString& path, int mode = 0666);
    // Whether both descriptors name one file (same device and inode).
    static bool sameFile(int first, int second);
};
