#pragma once

#include "platform/fileStatus.h"

#include <QtGlobal>

#include <optional>

// An open descriptor and the calls made on one. The object owns its
// descriptor and closes it when it goes (keeping errno); the static functions
// work on any descriptor the caller holds. Every call is retried after an
// interrupting signal (EINTR); a failure returns -1 or false with errno set to
// the real reason, never overwritten by a cleanup step.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor);
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool isValid() const { return fd >= 0; }
    int get() const { return fd; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes now; false with errno when the close reported an error (a
    // delayed write failure, for example). The object is empty afterwards.
    bool close();

    // Closes a descriptor the caller holds; -1 is ignored (true). errno tells
    // why a close failed.
    static bool close(int descriptor);
    // Closes and keeps errno as it was: for cleanup after another failure.
    static void closeKeepingErrno(int descriptor);

    // One read(2): the bytes read (0 at the end), -1 with errno.
    static qint64 read(int descriptor, void* buffer, qint64 count);
    // Reads until count bytes or the end: the bytes read (short only at the
    // end), -1 with errno (EINVAL for a negative count).
    static qint64 readFully(int descriptor, void* buffer, qint64 count);
    // One pread(2) at offset; the file position is left alone.
    static qint64 readAt(int descriptor, void* buffer, qint64 count, qint64 offset);
    // Reads at offset until count bytes or the end, as readFully; the file
    // position is left alone.
    static qint64 readFullyAt(int descriptor, void* buffer, qint64 count, qint64 offset);
    // One write(2): the bytes written, -1 with errno.
    static qint64 write(int descriptor, const void* data, qint64 count);
    // Writes all count bytes (short writes are continued); false with errno
    // (ENOSPC on a full disk, EINVAL for a negative count) when not all
    // could be written.
    static bool writeFully(int descriptor, const void* data, qint64 count);
    // Writes all count bytes at offset with pwrite(2); the file position is
    // left alone.
    static bool writeFullyAt(int descriptor, const void* data, qint64 count, qint64 offset);
    // lseek(2): origin is SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2); the new
    // position, nothing with errno.
    static std::optional<qint64> seek(int descriptor, qint64 offset, int origin);
    // The current position; nothing with errno (ESPIPE for a pipe).
    static std::optional<qint64> position(int descriptor);
    // fsync(2): the data and the file's status are on the disk.
    static bool sync(int descriptor);
    // ftruncate(2): the file ends at size (cut, or grown with zeros).
    static bool truncate(int descriptor, qint64 size);
    // posix_fallocate(3): room for size bytes from offset is set aside (the
    // file grows to cover it), so later writes in that range cannot fail for
    // space. False with errno only when the room is not there (ENOSPC,
    // EDQUOT, EFBIG); any other refusal (a file or file system that cannot
    // set room aside) counts as success: the writes themselves will tell.
    static bool allocate(int descriptor, qint64 offset, qint64 size);
    // Up to count bytes from offset of one descriptor to the current position
    // of another, in the kernel where it can (copy_file_range), by reading
    // and writing otherwise (a pipe, another file system, a destination
    // opened for appending); the source's position is left alone. The number
    // copied (less at the source's end), -1 with errno.
    static qint64 copyRange(int from, qint64 offset, int to, qint64 count);
    // fchmod(2) with the permission, set-id and sticky bits (07777).
    static bool setMode(int descriptor, int mode);
    // fchown(2); -1 (as uint) leaves that id as it is.
    static bool setOwner(int descriptor, uint owner, uint group);
    // futimens(2); a null pointer leaves that time as it is.
    static bool setTimes(int descriptor, const timespec* access, const timespec* modification);
    // fstat(2) in the library's terms; nothing with errno.
    static std::optional<FileStatus> status(int descriptor);
    // Device and inode of the open file; null with errno on failure.
    static FileKey key(int descriptor);
    // Whether both descriptors are open on one file (same device and inode).
    static bool sameFile(int first, int second);

private:
    int fd = -1;
};
