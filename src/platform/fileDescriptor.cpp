/*
 * Wraps POSIX descriptor calls: a move-only owner that closes its descriptor when destroyed, and
 * static helpers that retry on EINTR and continue short transfers. The full reads share one loop,
 * readUntilFull, fed a lambda around read or pread. copyRange uses copy_file_range and falls back
 * to readAt and writeFully. status turns fstat into a FileStatus through statusFrom, and key and
 * sameFile compare the device and inode pair that keyOf takes from it. Negative counts and offsets
 * are refused with EINVAL before any system call.
 */
#include "platform/fileDescriptor.h"

#include "platform/fileServicesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Maps the S_IFMT type bits to one FileStatus kind, with anything unlisted becoming Other, then
// copies the other stat fields. mode keeps only the low 07777 bits (permissions, set-id, sticky),
// so the type never leaks into it: st_mode 0100644 gives 0644.
FileStatus FileServicesInternal::statusFrom(const struct stat& info)
{
    FileStatus status;
    switch (info.st_mode & S_IFMT) {
    case S_IFREG:
        status.kind = FileStatus::Regular;
        break;
    case S_IFDIR:
        status.kind = FileStatus::Folder;
        break;
    case S_IFLNK:
        status.kind = FileStatus::SymbolicLink;
        break;
    case S_IFIFO:
        status.kind = FileStatus::Fifo;
        break;
    case S_IFSOCK:
        status.kind = FileStatus::Socket;
        break;
    case S_IFCHR:
        status.kind = FileStatus::CharacterDevice;
        break;
    case S_IFBLK:
        status.kind = FileStatus::BlockDevice;
        break;
    default:
        status.kind = FileStatus::Other;
        break;
    }
    status.key = keyOf(info);
    status.size = qint64(info.st_size);
    status.mode = int(info.st_mode & 07777);
    status.linkCount = quint64(info.st_nlink);
    status.owner = uint(info.st_uid);
    status.group = uint(info.st_gid);
    status.accessTime = info.st_atim;
    status.modificationTime = info.st_mtim;
    status.changeTime = info.st_ctim;
    return status;
}

FileKey FileServicesInternal::keyOf(const struct stat& info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

bool FileServicesInternal::sameInode(const struct stat& first, const struct stat& second)
{
    return keyOf(first) == keyOf(second);
}

// Every negative number is stored as -1, so isValid and the destructor see a single empty value.
FileDescriptor::FileDescriptor(int descriptor)
    : fd(descriptor < 0 ? -1 : descriptor)
{
}

FileDescriptor::~FileDescriptor()
{
    closeKeepingErrno(fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd(other.release())
{
}

// The self-check matters: without it the object would close its own descriptor and then take the
// same, now closed, number back.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        closeKeepingErrno(fd);
        fd = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    const int descriptor = fd;
    fd = -1;
    return descriptor;
}

// The descriptor is released before the close, so the object is empty even when close reports an
// error.
bool FileDescriptor::close()
{
    return close(release());
}

bool FileDescriptor::close(int descriptor)
{
    // Never retried: on Linux the descriptor is gone even when close reports
    // EINTR, and a retry could close a descriptor another thread just got.
    return descriptor < 0 || ::close(descriptor) == 0;
}

// errno is put back so that a caller reporting an earlier failure still sees that failure's reason
// rather than the close's.
void FileDescriptor::closeKeepingErrno(int descriptor)
{
    if (descriptor < 0)
        return;
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
}

qint64 FileDescriptor::read(int descriptor, void* buffer, qint64 count)
{
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t got;
    do {
        got = ::read(descriptor, buffer, size_t(count));
    } while (got < 0 && errno == EINTR);
    return qint64(got);
}

namespace {

// Reads until count bytes or the end, one readSome(into, left, done) after
// another: the bytes read (short only at the end), -1 with errno.
template <typename ReadSome>
qint64 readUntilFull(void* buffer, qint64 count, ReadSome readSome)
{
    char* into = static_cast<char*>(buffer);
    qint64 done = 0;
    // done grows by each chunk, and a zero from readSome marks the end and stops with a short
    // count: asking 10 bytes of a 6-byte file gives 6. The done argument lets a positioned reader
    // compute its next offset.
    while (done < count) {
        const qint64 got = readSome(into + done, count - done, done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

qint64 FileDescriptor::readFully(int descriptor, void* buffer, qint64 count)
{
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return readUntilFull(buffer, count, [descriptor](char* into, qint64 left, qint64) {
        return read(descriptor, into, left);
    });
}

qint64 FileDescriptor::readFullyAt(int descriptor, void* buffer, qint64 count, qint64 offset)
{
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // Each chunk is read at offset + done, so the file position is never used: asking 8 bytes at
    // offset 100, where a first pread gives 5, makes the second read 3 bytes at 105.
    return readUntilFull(buffer, count, [descriptor, offset](char* into, qint64 left, qint64 done) {
        return readAt(descriptor, into, left, offset + done);
    });
}

qint64 FileDescriptor::readAt(int descriptor, void* buffer, qint64 count, qint64 offset)
{
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t got;
    do {
        got = ::pread(descriptor, buffer, size_t(count), off_t(offset));
    } while (got < 0 && errno == EINTR);
    return qint64(got);
}

qint64 FileDescriptor::write(int descriptor, const void* data, qint64 count)
{
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t written;
    do {
        written = ::write(descriptor, data, size_t(count));
    } while (written < 0 && errno == EINTR);
    return qint64(written);
}

bool FileDescriptor::writeFully(int descriptor, const void* data, qint64 count)
{
    if (count < 0) {
        errno = EINVAL;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const qint64 written = write(descriptor, bytes, count);
        if (written < 0)
            return false;
        // A write that takes no bytes would loop forever, so it ends the call with EIO.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool FileDescriptor::writeFullyAt(int descriptor, const void* data, qint64 count, qint64 offset)
{
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // The data pointer, count and offset all move by what was written, so a short pwrite continues
    // right after its bytes.
    while (count > 0) {
        ssize_t written;
        do {
            written = ::pwrite(descriptor, bytes, size_t(count), off_t(offset));
        } while (written < 0 && errno == EINTR);
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        count -= written;
        offset += written;
    }
    return true;
}

std::optional<qint64> FileDescriptor::seek(int descriptor, qint64 offset, int origin)
{
    const off_t position = ::lseek(descriptor, off_t(offset), origin);
    if (position < 0)
        return std::nullopt;
    return qint64(position);
}

std::optional<qint64> FileDescriptor::position(int descriptor)
{
    return seek(descriptor, 0, SEEK_CUR);
}

bool FileDescriptor::sync(int descriptor)
{
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FileDescriptor::truncate(int descriptor, qint64 size)
{
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    int result;
    do {
        result = ::ftruncate(descriptor, off_t(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FileDescriptor::allocate(int descriptor, qint64 offset, qint64 size)
{
    // With nothing to set aside, this succeeds without a call.
    if (size <= 0)
        return true;
    // posix_fallocate returns its error instead of setting errno, so the code is compared directly
    // and copied into errno only for the three shortages of room.
    int code;
    do {
        code = ::posix_fallocate(descriptor, off_t(offset), off_t(size));
    } while (code == EINTR);
    if (code == ENOSPC || code == EDQUOT || code == EFBIG) {
        errno = code;
        return false;
    }
    return true;
}

qint64 FileDescriptor::copyRange(int from, qint64 offset, int to, qint64 count)
{
    if (offset < 0 || count < 0) {
        errno = EINVAL;
        return -1;
    }
    // at is the source offset: copy_file_range advances it itself, and the fallback advances it by
    // hand. The destination gets a null offset, so both paths write at its file position and move
    // it.
    loff_t at = offset;
    qint64 done = 0;
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    constexpr qint64 bufferSize = qint64(1) << 20;
    while (done < count) {
        // Each round asks the kernel for at most 1 GiB. The fallback reads at most 1 MiB of that
        // per round, into a buffer made only when first needed.
        const qint64 step = qMin<qint64>(count - done, qint64(1) << 30);
        if (inKernel) {
            const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, size_t(step), 0);
            if (copied > 0) {
                done += copied;
                continue;
            }
            if (copied == 0)
                break;
            if (errno == EINTR)
                continue;
            // EBADF: a destination opened for appending, which the kernel
            // copy refuses but a plain write serves.
            if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                              || errno == EPERM || errno == ETXTBSY || errno == EBADF)) {
                // Switching to reading and writing is allowed only before anything was copied; an
                // error after the kernel copy has made progress returns -1.
                inKernel = false;
                continue;
            }
            return -1;
        }
        if (!buffer)
            buffer.reset(new char[bufferSize]);
        // The fallback reads with pread at the source offset, leaving the source's position alone,
        // and writes with writeFully at the destination's position.
        const qint64 got = readAt(from, buffer.get(), qMin(step, bufferSize), at);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (!writeFully(to, buffer.get(), got))
            return -1;
        at += got;
        done += got;
    }
    return done;
}

bool FileDescriptor::setMode(int descriptor, int mode)
{
    return ::fchmod(descriptor, mode_t(mode & 07777)) == 0;
}

bool FileDescriptor::setOwner(int descriptor, uint owner, uint group)
{
    return ::fchown(descriptor, uid_t(owner), gid_t(group)) == 0;
}

bool FileDescriptor::setTimes(int descriptor, const timespec* access, const timespec* modification)
{
    timespec times[2];
    FileServicesInternal::fillTimes(times, access, modification);
    return ::futimens(descriptor, times) == 0;
}

std::optional<FileStatus> FileDescriptor::status(int descriptor)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
        return std::nullopt;
    return FileServicesInternal::statusFrom(info);
}

// A failed fstat gives a default FileKey, and fstat's errno is left in place.
FileKey FileDescriptor::key(int descriptor)
{
    const std::optional<FileStatus> facts = status(descriptor);
    return facts ? facts->key : FileKey();
}

// Negative descriptors are refused with EBADF before any fstat. Two descriptors match only when
// both fstats succeed and their device and inode agree.
bool FileDescriptor::sameFile(int first, int second)
{
    if (first < 0 || second < 0) {
        errno = EBADF;
        return false;
    }
    const std::optional<FileStatus> a = status(first);
    const std::optional<FileStatus> b = status(second);
    return a && b && a->key == b->key;
}
