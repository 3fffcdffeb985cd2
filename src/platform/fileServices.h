#pragma once

#include "platform/fileStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <ctime>
#include <optional>

class FileReplacement;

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

    // Whether a symbolic link at the final name is followed. Links on the way
    // to the final name are always followed.
    enum LinkPolicy { FollowLinks, NoFollowLinks };
    // What access(2) asks for; combine with |.
    enum Access { Exists = 0, Executable = 1, Writable = 2, Readable = 4 };
    // Whose rights an access check uses.
    enum AccessIds { RealIds, EffectiveIds };

    // --- Status and identity ---

    // The file's status (stat / lstat); nothing with errno (ENOENT when
    // missing, ELOOP ...).
    static std::optional<FileStatus> status(const QString& path, LinkPolicy links);
    // The same by the bytes of the path, which need not be valid UTF-8 (a
    // link's target, say); empty ENOENT, a NUL inside EINVAL.
    static std::optional<FileStatus> nativeStatus(const QByteArray& nativePath, LinkPolicy links);
    // The same for the entry name inside an open folder (fstatat), by the
    // bytes of the name.
    static std::optional<FileStatus> statusAt(int folder, const QByteArray& name, LinkPolicy links);
    // Device and inode of what path names; null with errno when it cannot be
    // read.
    static FileKey key(const QString& path, LinkPolicy links);
    // Whether both paths exist and name one file (same device and inode), so
    // that two spellings, a hard link or a link followed are seen through.
    static bool sameFile(const QString& first, const QString& second, LinkPolicy links = FollowLinks);
    // Whether anything is at the name, a dangling link included.
    static bool entryExists(const QString& path);
    // The target text of a symbolic link (the link itself, never followed);
    // nothing with errno (EINVAL when it is no link).
    static std::optional<QByteArray> readLink(const QByteArray& path);
    static std::optional<QByteArray> readLinkAt(int folder, const QByteArray& name);
    // access(2) / faccessat(2) with the real or the effective ids. False with
    // errno when the access is not granted or the name cannot be reached.
    static bool isAccessible(const QString& path, int access, AccessIds ids = EffectiveIds);
    static bool isAccessibleAt(int folder, const QByteArray& name, int access, AccessIds ids = RealIds);

    // --- Opening without surprises ---
    // Every descriptor here is close-on-exec, and no open waits: a FIFO
    // without a writer or reader never blocks the call.

    // An existing regular file opened for reading. A FIFO, socket or device
    // is refused (EINVAL), a folder too (EISDIR), and with NoFollowLinks a
    // symbolic link at the final name (ELOOP). Reads block as usual after.
    static int openRegularForReading(const QString& path, LinkPolicy links = NoFollowLinks);
    // An existing regular file opened for writing in place: not created, not
    // emptied, a link at the final name refused (ELOOP), anything but a
    // regular file refused (EINVAL, EISDIR), missing ENOENT.
    static int openRegularForWriting(const QString& path);
    // A new, empty file opened for reading and writing (O_CREAT | O_EXCL |
    // O_NOFOLLOW): anything already at the name, a link included (dangling
    // or not), fails with EEXIST and is left as it is. Mode less the umask.
    static int createNewFile(const QString& path, int mode = 0600);
    // Opens for writing, creating the file when missing, without emptying
    // it: a link at the final name fails with ELOOP, a folder with EISDIR, a
    // FIFO without a reader with ENXIO.
    static int openOrCreateForWriting(const QString& path, int mode = 0666);
    // A folder opened for reading its entries (O_DIRECTORY); anything but a
    // folder fails with ENOTDIR, with NoFollowLinks a link at the final name
    // too (even one to a folder). By the bytes of the path: names need not be
    // valid UTF-8.
    static int openFolder(const QByteArray& nativePath, LinkPolicy links);

    // --- Names ---

    // Removes the file or link at the name (a link itself, never its
    // target); refuses an empty path (ENOENT) and a folder (EISDIR).
    static bool removeFile(const QString& path);
    // The same for an entry of an open folder.
    static bool removeFileAt(int folder, const QByteArray& name);
    // mkdir(2): one new folder, mode less the umask; EEXIST when anything is
    // at the name (a link included, never followed).
    static bool makeFolder(const QByteArray& nativePath, int mode = 0777);
    // The process's file mode creation mask, read without changing it; the
    // private 077 when it cannot be read at all.
    static int currentUmask();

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
    // Same as FileDescriptor::seek (kept for the file library's callers).
    static std::optional<qint64> seek(int descriptor, qint64 offset, int origin);

    // Copies a regular file's bytes, mode and access and modification times
    // into a FileReplacement of the destination (a symbolic link there is
    // replaced, never written through), so a failed or killed copy leaves an
    // existing one as it was and nothing behind that the next replacement
    // does not reclaim.
    // An existing file that a replacement would change (owned by another
    // user, or with other hard links), or a writable one in a folder that
    // takes no new file, is written in place instead: it keeps its owner,
    // mode and links, and room for the copy is set aside before its first
    // byte changes, so a full disk still leaves it as it was; it gets the
    // source's times too. Killed or failing after its first byte, such a
    // copy leaves the file holding part of each, as cp leaves every copy.
    // A folder takes no new file without write permission or without a free
    // inode (or inode quota) for the temporary.
    // Anything but a regular file as source is refused (EINVAL).
    static bool copyFile(const QString& source, const QString& destination);
    // The bytes and access and modification times of the regular file
    // source (a link to one is followed) into the open replacement, from its
    // start; a file it replaces keeps its mode, a new one takes the source's.
    // Anything but a regular file is refused (EINVAL), a folder with EISDIR.
    static bool copyFileInto(const QString& source, FileReplacement& replacement);
    // Up to count bytes from the offset of one descriptor to the current
    // position of another, in the kernel where it can; the source's own
    // position is left alone. The number copied (less at the source's end),
    // -1 with errno on failure. Same as FileDescriptor::copyRange.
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
    // mkdirat(2): one new folder of that name below folder, mode less the
    // umask; EEXIST when anything is at the name (a link never followed).
    static bool createFolderAt(int folder, const QByteArray& name, int mode = 0777);
    // The folder of that name below folder, opened (O_DIRECTORY, O_NOFOLLOW):
    // a link there fails with ELOOP, anything but a folder with ENOTDIR.
    static int openFolderAt(int folder, const QByteArray& name);
    // Whether path, or the nearest existing folder on its way, is the folder
    // or lies inside it, judged by device and inode along the physical
    // parents (a bind mount or link is seen through). False when folder does
    // not exist.
    static bool liesWithinFolder(const QString& path, const QString& folder);
    // Makes a symbolic link at the destination with the source link's target
    // (the link itself, never what it points to), replacing a file or link
    // there, never anything else (EINVAL, EISDIR).
    static bool copySymlink(const QString& source, const QString& destination);
    // rename(2): replaces an existing file or link, never a FIFO, socket or
    // device (EINVAL) or a folder (EISDIR); EXDEV across file systems.
    static bool rename(const QString& source, const QString& destination);
    // Never replaces anything: renameat2 with RENAME_NOREPLACE, or, where the
    // file system lacks it, link+unlink for files and an existence test plus
    // rename for folders.
    static bool renameNoReplace(const QString& source, const QString& destination);

    // Read-only (bit 1) clears every write permission, anything else gives the
    // owner write permission. "Hidden" is a leading dot in the name and is not
    // an attribute here. Symbolic links, FIFOs, sockets and devices are left
    // alone (true).
    static bool setAttributes(const QString& path, quint32 attributes);
    // The permission, set-id and sticky bits (07777) of the regular file or
    // folder at path; a link is never followed, anything else is refused
    // (EINVAL).
    static bool setMode(const QString& path, int mode);
    // Times of the path itself (with NoFollowLinks a symbolic link is not
    // followed); a null pointer leaves that time as it is.
    static bool setTimes(const QString& path, const timespec* access, const timespec* modification,
                         LinkPolicy links = NoFollowLinks);
};
