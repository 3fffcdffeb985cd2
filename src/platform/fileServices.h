#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <ctime>
#include <optional>

// The C run time's file services as the file library expects them, on POSIX:
// descriptors and streams that refuse folders, copies that keep mode and
// times, renames with and without replacing, attributes and file times.
// Failures leave errno set for the caller's message. A path that holds a NUL
// character is refused everywhere (EINVAL): the system would take the text
// before the NUL for the whole path.
class FileServices
{
public:
    FileServices() = delete;

    // The C run time's open flags as the file library passes them.
    enum RuntimeFlag {
        ReadOnly = 0x0000,
        WriteOnly = 0x0001,
        ReadWrite = 0x0002,
        AccessMask = 0x0003,
        Append = 0x0008,
        Create = 0x0100,
        Truncate = 0x0200,
        Exclusive = 0x0400,
        Binary = 0x8000,
    };

    // The C library's message for errno (strerror), "Unknown error N" for a
    // code it does not know.
    static QString errnoText(int code);
    // Whether the C library has a message of its own for the code.
    static bool isKnownErrno(int code);

    // A close-on-exec descriptor; -1 with errno (EISDIR for a folder). The
    // open never waits: a request that reads refuses anything but a regular
    // file (EINVAL for a FIFO, socket or device), and a FIFO without a reader
    // fails a write request with ENXIO.
    static int openDescriptor(const QString& path, int runtimeFlags);
    // The same for a write where a file is expected: never waits, and
    // anything but a regular file (a FIFO with or without a reader, a
    // socket, a device) is refused with EINVAL.
    static int openFileForWriting(const QString& path, int runtimeFlags);
    // A close-on-exec stream for a C mode string ("rb", "w", ...); null with
    // errno (EISDIR for a folder), with the same refusals as openDescriptor.
    static FILE* openStream(const QString& path, const QString& mode);
    static std::optional<qint64> seek(int descriptor, qint64 offset, int origin);

    // Copies a regular file's bytes, mode and access and modification times
    // through a temporary file beside the destination that is renamed over it
    // (a symbolic link at the destination is replaced, never written through).
    // A new destination is created directly; an existing one is replaced
    // only by the final rename, so a failed copy leaves it as it was.
    // An existing file that a replacement would change (owned by another
    // user, or with other hard links), or a writable one in a folder that
    // takes no new file, is written in place instead: it keeps its owner,
    // mode and links, and room for the copy is set aside before its first
    // byte changes, so a full disk still leaves it as it was.
    // Anything but a regular file as source is refused (EINVAL).
    static bool copyFile(const QString& source, const QString& destination);
    // Up to count bytes from the offset of one descriptor to the current
    // position of another, in the kernel where it can; the source's own
    // position is left alone. The number copied (less at the source's end),
    // -1 with errno on failure.
    static qint64 copyRange(int from, qint64 offset, int to, qint64 count);

    // The same between entries of open folders, by the bytes of the names
    // (which need not be valid UTF-8); a link is never followed on either
    // side. An existing destination that is the source itself is left alone.
    static bool copyFileAt(int sourceFolder, const QByteArray& name, int destinationFolder);
    // The link itself, under the same name, replacing a file or link there.
    static bool copySymlinkAt(int sourceFolder, const QByteArray& name, int destinationFolder);
    // A folder of that name below folder (made when missing, an existing
    // folder is used, a link never), opened; -1 with errno.
    static int makeFolderAt(int folder, const QByteArray& name);
    // Where a copy of size bytes to destination writes, as copyFile chooses:
    // a new empty file beside it (same folder, a hidden name derived from
    // destination's, created exclusively with the mode less the umask), whose
    // path goes to temporary and which the caller renames over destination
    // once complete; or an existing regular file itself, opened for writing
    // in place at offset 0 with the room set aside (temporary left empty; the
    // caller truncates it to what it wrote). -1 with errno (EISDIR, EINVAL
    // for a folder or anything but a file or link there).
    static int openCopyTarget(const QString& destination, qint64 size, int mode, QString* temporary);
    // Whether path, or the nearest existing folder on its way, is the folder
    // or lies inside it, judged by device and inode along the physical
    // parents (a bind mount or link is seen through). False when folder does
    // not exist.
    static bool liesWithinFolder(const QString& path, const QString& folder);
    // Makes a symbolic link at the destination with the source link's target
    // (the link itself, never what it points to), replacing a file there.
    static bool copySymlink(const QString& source, const QString& destination);
    // rename(2): replaces an existing file; EXDEV across file systems.
    static bool rename(const QString& source, const QString& destination);
    // Never replaces anything: renameat2 with RENAME_NOREPLACE, or, where the
    // file system lacks it, link+unlink for files and an existence test plus
    // rename for folders.
    static bool renameNoReplace(const QString& source, const QString& destination);

    // Read-only (bit 1) clears every write permission, anything else gives the
    // owner write permission. "Hidden" is a leading dot in the name and is not
    // an attribute here. Symbolic links are left alone (true).
    static bool setAttributes(const QString& path, quint32 attributes);
    // Times of the path itself (a symbolic link is not followed); a null
    // pointer leaves that time as it is.
    static bool setTimes(const QString& path, const timespec* access, const timespec* modification);
};
