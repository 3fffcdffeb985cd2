#include "platform/inPlaceFileWriter.h"

#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Whether replacing the file would change what it is: a new file would get
// this process's owner and lose the other links.
bool replacingChanges(const FileStatus& existing)
{
    return existing.owner != uint(::geteuid()) || existing.linkCount > 1;
}

// Whether a replacement's refusal says the folder takes no new file at all:
// no permission, or no inode or inode quota left (a file that has its inode
// can still be written).
bool takesNoNewFile(int code)
{
    return code == EACCES || code == EPERM || code == ENOSPC || code == EDQUOT;
}

// Room for size bytes, or where the file system sets none aside, the free
// space compared with what the file lacks.
bool reserve(int descriptor, const struct stat& now, qint64 size)
{
    int reserved;
    do {
        reserved = ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    } while (reserved != 0 && errno == EINTR);
    if (reserved == 0 || (errno != EOPNOTSUPP && errno != ENOSYS))
        return reserved == 0;
    struct statvfs volume;
    const qint64 needed = size - qint64(now.st_blocks) * 512;
    if (::fstatvfs(descriptor, &volume) == 0 && needed > 0 && qint64(volume.f_bavail) * qint64(volume.f_frsize) < needed) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

} // namespace

InPlaceFileWriter::InPlaceFileWriter(const QString& destination)
    : destinationPath(destination)
{
}

InPlaceFileWriter::InPlaceFileWriter(int folderDescriptor, const QByteArray& entryName, const QString& destination)
    : destinationPath(destination)
    , name(entryName)
    , folder(folderDescriptor >= 0 ? ::fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0) : -1)
    , folderGiven(true)
{
}

InPlaceFileWriter::~InPlaceFileWriter()
{
    discard();
    FileDescriptor::closeKeepingErrno(folder);
}

bool InPlaceFileWriter::openFolder()
{
    if (folder >= 0)
        return true;
    if (folderGiven) {
        errno = EBADF;
        return false;
    }
    QByteArray native;
    if (!FileServicesInternal::nonEmptyNativeName(destinationPath, native))
        return false;
    folder = FileServicesInternal::openParentOf(native, &name);
    return folder >= 0;
}

bool InPlaceFileWriter::open(qint64 expectedSize)
{
    discard();
    if (!openFolder())
        return false;
    const std::optional<FileStatus> existing = FileServices::statusAt(folder, name, FileServices::NoFollowLinks);
    if (!existing)
        return false;
    if (!existing->isRegular()) {
        errno = existing->isFolder() ? EISDIR : existing->isSymbolicLink() ? ELOOP : EINVAL;
        return false;
    }
    int descriptor;
    do {
        descriptor = ::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    struct stat now;
    if (::fstat(descriptor, &now) != 0 || !S_ISREG(now.st_mode) || FileServicesInternal::keyOf(now) != existing->key
        || ::fcntl(descriptor, F_SETFL, 0) != 0) {
        FileDescriptor::closeKeepingErrno(descriptor);
        errno = EAGAIN; // replaced meanwhile
        return false;
    }
    if (expectedSize > 0 && !reserve(descriptor, now, expectedSize)) {
        FileDescriptor::closeKeepingErrno(descriptor);
        return false;
    }
    descriptorValue = descriptor;
    return true;
}

bool InPlaceFileWriter::openForCopy(FileReplacement& replacement, qint64 expectedSize)
{
    discard();
    if (!openFolder())
        return false;
    const std::optional<FileStatus> existing = FileServices::statusAt(folder, name, FileServices::NoFollowLinks);
    const bool regular = existing && existing->isRegular();
    if (regular && replacingChanges(*existing))
        return open(expectedSize);
    if (replacement.open())
        return true;
    const int refusal = errno;
    if (!regular || !takesNoNewFile(refusal)) {
        errno = refusal;
        return false;
    }
    // No new file here, but the file itself may still be written.
    if (open(expectedSize))
        return true;
    if (errno == EACCES || errno == EPERM)
        errno = refusal;
    return false;
}

bool InPlaceFileWriter::write(const char* data, qint64 count)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    return FileDescriptor::writeFully(descriptorValue, data, count);
}

bool InPlaceFileWriter::commit(bool sync)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    const std::optional<qint64> end = FileDescriptor::position(descriptorValue);
    bool ok = end && FileDescriptor::truncate(descriptorValue, *end);
    // The owner alone may set times: another user's file keeps its own.
    if (ok && timesGiven)
        ok = ::futimens(descriptorValue, times) == 0 || errno == EPERM;
    ok = ok && (!sync || FileDescriptor::sync(descriptorValue));
    const int failure = errno;
    const bool closed = FileDescriptor::close(descriptorValue);
    descriptorValue = -1;
    if (!ok)
        errno = failure;
    return ok && closed;
}

void InPlaceFileWriter::setTimesAtCommit(const timespec& access, const timespec& modification)
{
    times[0] = access;
    times[1] = modification;
    timesGiven = true;
}

void InPlaceFileWriter::discard()
{
    timesGiven = false;
    FileDescriptor::closeKeepingErrno(descriptorValue);
    descriptorValue = -1;
}
