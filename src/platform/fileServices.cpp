#include "platform/fileServices.h"

#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/inPlaceFileWriter.h"
#include "platform/fileServicesInternal.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using FileServicesInternal::fillTimes;
using FileServicesInternal::nativeName;
using FileServicesInternal::nonEmptyNativeName;
using FileServicesInternal::openParentOf;

// With regularOnly anything but a regular file is refused (EINVAL), also a
// FIFO that has no reader yet.
int openWithoutWaiting(int folder, const char* name, int flags, bool regularOnly)
{
    int descriptor;
    do {
        descriptor = ::openat(folder, name, flags | O_NONBLOCK | O_NOCTTY, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // A write-only open of a FIFO without a reader, or of a device
        // without a driver.
        if (regularOnly && errno == ENXIO)
            errno = EINVAL;
        return -1;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        FileDescriptor::closeKeepingErrno(descriptor);
        return -1;
    }
    if (S_ISDIR(info.st_mode) || (regularOnly && !S_ISREG(info.st_mode))) {
        ::close(descriptor);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Blocking again as asked (F_SETFL takes only these status flags).
    if (!(flags & O_NONBLOCK) && ::fcntl(descriptor, F_SETFL, flags & (O_APPEND | O_DIRECT | O_NOATIME)) != 0) {
        FileDescriptor::closeKeepingErrno(descriptor);
        return -1;
    }
    return descriptor;
}

// Copies everything from one descriptor to the other; false with errno.
bool readWriteBytes(int from, int to)
{
    constexpr size_t chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        if (!FileDescriptor::writeFully(to, buffer.get(), qint64(got)))
            return false;
    }
}

// In the kernel where it can (no copy through user space, a reflink where
// the file system offers one); read and write where it cannot. Both
// descriptors stand at offset 0 of a regular file.
bool copyBytes(int from, int to, off_t size)
{
    if (size <= 0)
        return readWriteBytes(from, to); // a size of 0 may still hide content (procfs)
    // The size seen when the copy began is what is copied; a file that
    // shrinks meanwhile ends early.
    bool first = true;
    for (off_t left = size; left > 0;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t(qMin<off_t>(left, off_t(1) << 30)), 0);
        if (copied > 0) {
            first = false;
            left -= copied;
            continue;
        }
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM
                      || errno == ETXTBSY))
            return readWriteBytes(from, to);
        return false;
    }
    return true;
}

// Bytes and times of an open regular file into the new content of to, and
// with takeMode its mode, which to sets once it is in place.
bool fillNew(int from, const struct stat& info, FileReplacement& to, bool takeMode)
{
    bool ok = copyBytes(from, to.descriptor(), info.st_size);
    if (ok && takeMode)
        ok = to.setMode(int(info.st_mode & 07777));
    if (ok) {
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ok = ::futimens(to.descriptor(), times) == 0;
    }
    return ok;
}

// Whether a rename may put something at the name: nothing there, a file or
// a link, never a device, a pipe or a folder (EINVAL, EISDIR).
bool takesReplacement(int folder, const QByteArray& name, struct stat& existing)
{
    if (::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

// Bytes and times of an open regular file into the file itself, which keeps
// its owner, mode and hard links. The times are set once commit() has cut
// the file, which would set them again.
bool fillInPlace(int from, const struct stat& info, InPlaceFileWriter& to)
{
    if (!copyBytes(from, to.descriptor(), info.st_size))
        return false;
    to.setTimesAtCommit(info.st_atim, info.st_mtim);
    return true;
}

// Copies the open regular file from into the entry name of folder, as a
// replacement that keeps the identity of a file there (shown names it in
// messages). Never writes through a link or into anything but a regular
// file.
bool copyIntoEntry(int from, const struct stat& info, int folder, const QByteArray& name, const QString& shown)
{
    struct stat target;
    if (::fstatat(folder, name.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0
        && FileServicesInternal::sameInode(target, info))
        return true; // the very file: copying would only destroy it
    FileReplacement output(folder, name, shown, 0600);
    InPlaceFileWriter inPlace(folder, name, shown);
    if (!inPlace.openForCopy(output, qint64(info.st_size)))
        return false;
    if (inPlace.isOpen())
        return fillInPlace(from, info, inPlace) && inPlace.commit();
    if (!fillNew(from, info, output, true)) {
        output.discard();
        return false;
    }
    return output.commit();
}

// A symbolic link named name in folder with the target of the link source
// (in sourceFolder), replacing a file or link there, never anything else:
// made at a hidden random name (which always fits) and renamed into place.
bool linkLikeAt(int sourceFolder, const QByteArray& source, int folder, const QByteArray& name)
{
    QByteArray target(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlinkat(sourceFolder, source.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return false;
    if (length >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.truncate(length);
    if (::symlinkat(target.constData(), folder, name.constData()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat existing;
    if (!takesReplacement(folder, name, existing))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = FileServicesInternal::hiddenName(name, QRandomGenerator::global()->generate());
        if (::symlinkat(target.constData(), folder, temporary.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::renameat(folder, temporary.constData(), folder, name.constData()) == 0)
            return true;
        const int failure = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        errno = failure;
        return false;
    }
    return false;
}

// An entry name for the *at() calls: empty is ENOENT, and a NUL inside is
// EINVAL (the kernel would take the text before it).
bool isUsableName(const QByteArray& name)
{
    if (name.isEmpty() || name.contains('\0')) {
        errno = name.isEmpty() ? ENOENT : EINVAL;
        return false;
    }
    return true;
}

int accessFlags(int runtimeFlags)
{
    switch (runtimeFlags & FileServices::AccessMask) {
    case FileServices::WriteOnly:
        return O_WRONLY;
    case FileServices::ReadWrite:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

int posixFlags(int runtimeFlags)
{
    int flags = O_CLOEXEC | accessFlags(runtimeFlags);
    if (runtimeFlags & FileServices::Append)
        flags |= O_APPEND;
    if (runtimeFlags & FileServices::Create)
        flags |= O_CREAT;
    if (runtimeFlags & FileServices::Truncate)
        flags |= O_TRUNC;
    if (runtimeFlags & FileServices::Exclusive)
        flags |= O_EXCL;
    return flags;
}

// The mask as a forked child reads it (umask(2) there changes only the
// child's); -1 when no child could tell. The child calls only functions that
// are safe after fork in a threaded process.
int umaskOfChild()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const mode_t mask = ::umask(0);
        const unsigned char bytes[2] = {uchar((mask >> 8) & 0xff), uchar(mask & 0xff)};
        ::_exit(::write(ends[1], bytes, sizeof bytes) == ssize_t(sizeof bytes) ? 0 : 1);
    }
    ::close(ends[1]);
    unsigned char bytes[2];
    ssize_t got = -1;
    if (child > 0) {
        do {
            got = ::read(ends[0], bytes, sizeof bytes);
        } while (got < 0 && errno == EINTR);
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(ends[0]);
    if (got != ssize_t(sizeof bytes))
        return -1;
    return ((int(bytes[0]) << 8) | int(bytes[1])) & 0777;
}

} // namespace

bool FileServicesInternal::nativeName(const QString& path, QByteArray& name)
{
    if (path.contains(QChar(0))) {
        errno = EINVAL;
        return false;
    }
    name = QFile::encodeName(path);
    return true;
}

bool FileServicesInternal::nonEmptyNativeName(const QString& path, QByteArray& name)
{
    if (!nativeName(path, name))
        return false;
    if (name.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

void FileServicesInternal::fillTimes(timespec times[2], const timespec* access, const timespec* modification)
{
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (access)
        times[0] = *access;
    if (modification)
        times[1] = *modification;
}

QByteArray FileServicesInternal::hiddenName(QByteArray name, quint32 salt)
{
    // Room for the dot and the suffix within the longest name allowed.
    name = cutName(name, 200);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, 'x');
    for (char& c : suffix) {
        c = letters[salt % 62];
        salt /= 62;
    }
    return '.' + name + '.' + suffix;
}

QByteArray FileServicesInternal::cutName(QByteArray name, int size)
{
    if (name.size() <= size)
        return name;
    // Back over at most three continuation bytes, the most a character has.
    int cut = qMax(size, 0);
    for (int back = 0; back < 3 && cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80; ++back)
        --cut;
    if ((uchar(name.at(cut)) & 0xC0) == 0x80)
        cut = qMax(size, 0); // not UTF-8: bytes are fine
    name.truncate(cut);
    return name;
}

int FileServicesInternal::openParentOf(const QByteArray& path, QByteArray* name)
{
    const int slash = path.lastIndexOf('/');
    *name = path.mid(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    if (name->isEmpty() || *name == "." || *name == "..") {
        errno = EISDIR;
        return -1;
    }
    int descriptor;
    do {
        descriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

QString FileServices::errnoText(int code)
{
    char buffer[256];
    buffer[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
#else
    const char* text = ::strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "";
#endif
    return QString::fromLocal8Bit(text).trimmed();
}

bool FileServices::isKnownErrno(int code)
{
#if defined(__GLIBC__)
    return ::strerrordesc_np(code) != nullptr;
#else
    return code >= 0 && code < 4096;
#endif
}

int FileServices::openDescriptor(const QString& path, int runtimeFlags)
{
    QByteArray name;
    if (!nativeName(path, name))
        return -1;
    return openWithoutWaiting(AT_FDCWD, name.constData(), posixFlags(runtimeFlags),
                              (runtimeFlags & AccessMask) != WriteOnly);
}

int FileServices::openFileForWriting(const QString& path, int runtimeFlags)
{
    QByteArray name;
    if (!nativeName(path, name))
        return -1;
    return openWithoutWaiting(AT_FDCWD, name.constData(), posixFlags(runtimeFlags), true);
}

FILE* FileServices::openStream(const QString& path, const QString& mode)
{
    // fopen would wait on a FIFO: open the descriptor the same way as
    // openDescriptor, then put the stream on it.
    const QByteArray cMode = mode.toLatin1();
    const bool plus = cMode.contains('+');
    int flags = O_CLOEXEC;
    QByteArray streamMode;
    switch (cMode.isEmpty() ? '\0' : cMode.at(0)) {
    case 'r':
        flags |= plus ? O_RDWR : O_RDONLY;
        streamMode = "r";
        break;
    case 'w':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        streamMode = "w";
        break;
    case 'a':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        streamMode = "a";
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    if (cMode.contains('x'))
        flags |= O_EXCL;
    if (plus)
        streamMode += '+';
    QByteArray name;
    if (!nativeName(path, name))
        return nullptr;
    const int descriptor = openWithoutWaiting(AT_FDCWD, name.constData(), flags, (flags & O_ACCMODE) != O_WRONLY);
    if (descriptor < 0)
        return nullptr;
    FILE* stream = ::fdopen(descriptor, streamMode.constData());
    if (!stream)
        FileDescriptor::closeKeepingErrno(descriptor);
    return stream;
}

std::optional<qint64> FileServices::seek(int descriptor, qint64 offset, int origin)
{
    return FileDescriptor::seek(descriptor, offset, origin);
}

bool FileServices::copyFile(const QString& source, const QString& destination)
{
    QByteArray sourceName;
    QByteArray destinationName;
    if (!nativeName(source, sourceName) || !nativeName(destination, destinationName))
        return false;
    const int from = openWithoutWaiting(AT_FDCWD, sourceName.constData(), O_RDONLY | O_CLOEXEC, true);
    if (from < 0)
        return false;
    struct stat info;
    if (::fstat(from, &info) != 0) {
        FileDescriptor::closeKeepingErrno(from);
        return false;
    }
    // The temporary file lives beside the destination, so the final rename
    // stays on one file system and replaces the destination in one step.
    QByteArray name;
    const int folder = openParentOf(destinationName, &name);
    if (folder < 0) {
        FileDescriptor::closeKeepingErrno(from);
        return false;
    }
    const bool ok = copyIntoEntry(from, info, folder, name, destination);
    FileDescriptor::closeKeepingErrno(folder);
    FileDescriptor::closeKeepingErrno(from);
    return ok;
}

bool FileServices::copyFileInto(const QString& source, FileReplacement& replacement)
{
    QByteArray sourceName;
    if (!nonEmptyNativeName(source, sourceName))
        return false;
    const int from = openWithoutWaiting(AT_FDCWD, sourceName.constData(), O_RDONLY | O_CLOEXEC, true);
    if (from < 0)
        return false;
    struct stat info;
    const bool ok = ::fstat(from, &info) == 0 && fillNew(from, info, replacement, !replacement.replacesFile());
    FileDescriptor::closeKeepingErrno(from);
    return ok;
}

qint64 FileServices::copyRange(int from, qint64 offset, int to, qint64 count)
{
    return FileDescriptor::copyRange(from, offset, to, count);
}

bool FileServices::copyFileAt(int sourceFolder, const QByteArray& name, int destinationFolder)
{
    if (!isUsableName(name))
        return false;
    const int from = openWithoutWaiting(sourceFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, true);
    if (from < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(from, &info) == 0;
    if (ok)
        ok = copyIntoEntry(from, info, destinationFolder, name, QFile::decodeName(name));
    FileDescriptor::closeKeepingErrno(from);
    return ok;
}

bool FileServices::copySymlinkAt(int sourceFolder, const QByteArray& name, int destinationFolder)
{
    return isUsableName(name) && linkLikeAt(sourceFolder, name, destinationFolder, name);
}

int FileServices::makeFolderAt(int folder, const QByteArray& name)
{
    if (!isUsableName(name))
        return -1;
    if (::mkdirat(folder, name.constData(), 0777) != 0 && errno != EEXIST)
        return -1;
    int descriptor;
    do {
        descriptor = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool FileServices::createFolderAt(int folder, const QByteArray& name, int mode)
{
    if (!isUsableName(name))
        return false;
    return ::mkdirat(folder, name.constData(), mode_t(mode & 07777)) == 0;
}

int FileServices::openFolderAt(int folder, const QByteArray& name)
{
    if (!isUsableName(name))
        return -1;
    int descriptor;
    do {
        descriptor = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool FileServices::liesWithinFolder(const QString& path, const QString& folder)
{
    QByteArray folderName;
    QByteArray way;
    if (!nativeName(folder, folderName) || !nativeName(path, way))
        return false;
    struct stat target;
    if (::stat(folderName.constData(), &target) != 0 || !S_ISDIR(target.st_mode))
        return false;
    // The nearest existing folder on the way to path, as the kernel would
    // resolve it when creating there.
    int current = -1;
    while (current < 0) {
        do {
            current = ::open(way.isEmpty() ? "." : way.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        } while (current < 0 && errno == EINTR);
        if (current >= 0 || way.isEmpty() || way == "/")
            break;
        while (way.size() > 1 && way.endsWith('/'))
            way.chop(1);
        const int slash = way.lastIndexOf('/');
        way = slash < 0 ? QByteArray() : (slash == 0 ? QByteArray("/") : way.left(slash));
    }
    if (current < 0)
        return false;
    // Up through the physical parents to the root, where ".." is itself.
    bool within = false;
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat here;
        if (::fstat(current, &here) != 0)
            break;
        if (FileServicesInternal::sameInode(here, target)) {
            within = true;
            break;
        }
        const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            break;
        struct stat above;
        const bool top = ::fstat(parent, &above) == 0 && FileServicesInternal::sameInode(above, here);
        ::close(current);
        current = parent;
        if (top)
            break;
    }
    ::close(current);
    return within;
}

bool FileServices::copySymlink(const QString& source, const QString& destination)
{
    QByteArray from;
    QByteArray to;
    if (!nativeName(source, from) || !nativeName(destination, to))
        return false;
    QByteArray name;
    const int folder = openParentOf(to, &name);
    if (folder < 0)
        return false;
    const bool ok = linkLikeAt(AT_FDCWD, from, folder, name);
    FileDescriptor::closeKeepingErrno(folder);
    return ok;
}

bool FileServices::rename(const QString& source, const QString& destination)
{
    QByteArray from;
    QByteArray to;
    if (!nativeName(source, from) || !nativeName(destination, to))
        return false;
    struct stat existing;
    if (!takesReplacement(AT_FDCWD, to, existing))
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

bool FileServices::renameNoReplace(const QString& source, const QString& destination)
{
    QByteArray from;
    QByteArray to;
    return nativeName(source, from) && nativeName(destination, to)
        && FileServicesInternal::renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool FileServicesInternal::renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    // The file system cannot rename without replacing.
    struct stat info;
    if (::fstatat(fromFolder, from.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        // A hard link fails when the name is taken; then drop the old name.
        if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) == 0) {
            ::unlinkat(fromFolder, from.constData(), 0);
            return true;
        }
        if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP))
            return false;
    }
    struct stat existing;
    if (::fstatat(toFolder, to.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0;
}

bool FileServices::setAttributes(const QString& path, quint32 attributes)
{
    QByteArray name;
    if (!nativeName(path, name))
        return false;
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return false;
    // A link, FIFO, socket or device has no attributes of its own to set.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return true;
    const mode_t mode = (attributes & 1u) ? (info.st_mode & ~mode_t(0222)) : (info.st_mode | S_IWUSR);
    if ((mode & 07777) == (info.st_mode & 07777))
        return true;
    return ::chmod(name.constData(), mode & 07777) == 0;
}

bool FileServices::setMode(const QString& path, int mode)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return false;
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return ::fchmodat(AT_FDCWD, name.constData(), mode_t(mode & 07777), 0) == 0;
}

bool FileServices::setTimes(const QString& path, const timespec* access, const timespec* modification,
                            LinkPolicy links)
{
    QByteArray name;
    if (!nativeName(path, name))
        return false;
    timespec times[2];
    fillTimes(times, access, modification);
    if (!access && !modification) {
        // utimensat may skip the path entirely when both times are omitted.
        struct stat info;
        return (links == FollowLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) == 0;
    }
    return ::utimensat(AT_FDCWD, name.constData(), times, links == FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// --- Status and identity ---

std::optional<FileStatus> FileServices::status(const QString& path, LinkPolicy links)
{
    QByteArray name;
    if (!nativeName(path, name))
        return std::nullopt;
    return nativeStatus(name, links);
}

std::optional<FileStatus> FileServices::nativeStatus(const QByteArray& nativePath, LinkPolicy links)
{
    if (nativePath.isEmpty() || nativePath.contains('\0')) {
        errno = nativePath.isEmpty() ? ENOENT : EINVAL;
        return std::nullopt;
    }
    struct stat info;
    if ((links == FollowLinks ? ::stat(nativePath.constData(), &info) : ::lstat(nativePath.constData(), &info)) != 0)
        return std::nullopt;
    return FileServicesInternal::statusFrom(info);
}

std::optional<FileStatus> FileServices::statusAt(int folder, const QByteArray& name, LinkPolicy links)
{
    if (!isUsableName(name))
        return std::nullopt;
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, links == FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileServicesInternal::statusFrom(info);
}

FileKey FileServices::key(const QString& path, LinkPolicy links)
{
    const std::optional<FileStatus> facts = status(path, links);
    return facts ? facts->key : FileKey();
}

bool FileServices::sameFile(const QString& first, const QString& second, LinkPolicy links)
{
    const std::optional<FileStatus> a = status(first, links);
    if (!a)
        return false;
    const std::optional<FileStatus> b = status(second, links);
    return b && a->key == b->key;
}

bool FileServices::entryExists(const QString& path)
{
    return status(path, NoFollowLinks).has_value();
}

std::optional<QByteArray> FileServices::readLink(const QByteArray& path)
{
    return readLinkAt(AT_FDCWD, path);
}

std::optional<QByteArray> FileServices::readLinkAt(int folder, const QByteArray& name)
{
    if (!isUsableName(name))
        return std::nullopt;
    // A link's target may be longer than PATH_MAX on some file systems: grow
    // until the answer fits.
    QByteArray target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return std::nullopt;
        if (length < target.size()) {
            target.truncate(length);
            return target;
        }
        if (target.size() >= (1 << 20)) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(target.size() * 4);
    }
}

bool FileServices::isAccessible(const QString& path, int access, AccessIds ids)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return false;
    return ::faccessat(AT_FDCWD, name.constData(), access & 7, ids == EffectiveIds ? AT_EACCESS : 0) == 0;
}

bool FileServices::isAccessibleAt(int folder, const QByteArray& name, int access, AccessIds ids)
{
    if (!isUsableName(name))
        return false;
    return ::faccessat(folder, name.constData(), access & 7, ids == EffectiveIds ? AT_EACCESS : 0) == 0;
}

// --- Opening without surprises ---

int FileServices::openRegularForReading(const QString& path, LinkPolicy links)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return -1;
    return openWithoutWaiting(AT_FDCWD, name.constData(),
                              O_RDONLY | O_CLOEXEC | (links == NoFollowLinks ? O_NOFOLLOW : 0), true);
}

int FileServices::openRegularForWriting(const QString& path)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return -1;
    return openWithoutWaiting(AT_FDCWD, name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW, true);
}

int FileServices::createNewFile(const QString& path, int mode)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return -1;
    int descriptor;
    do {
        descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int FileServices::openOrCreateForWriting(const QString& path, int mode)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return -1;
    // O_NONBLOCK only for the open itself: a FIFO without a reader fails
    // instead of blocking; writes block as usual afterwards.
    int descriptor;
    do {
        descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return -1;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        FileDescriptor::closeKeepingErrno(descriptor);
        return -1;
    }
    return descriptor;
}

int FileServices::openFolder(const QByteArray& nativePath, LinkPolicy links)
{
    if (nativePath.isEmpty() || nativePath.contains('\0')) {
        errno = nativePath.isEmpty() ? ENOENT : EINVAL;
        return -1;
    }
    if (links == NoFollowLinks)
        return DirectoryStream::openFolder(AT_FDCWD, nativePath);
    int descriptor;
    do {
        descriptor = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// --- Names ---

bool FileServices::removeFile(const QString& path)
{
    QByteArray name;
    if (!nonEmptyNativeName(path, name))
        return false;
    return ::unlink(name.constData()) == 0;
}

bool FileServices::removeFileAt(int folder, const QByteArray& name)
{
    if (!isUsableName(name))
        return false;
    return ::unlinkat(folder, name.constData(), 0) == 0;
}

bool FileServices::makeFolder(const QByteArray& nativePath, int mode)
{
    if (nativePath.isEmpty() || nativePath.contains('\0')) {
        errno = nativePath.isEmpty() ? ENOENT : EINVAL;
        return false;
    }
    return ::mkdir(nativePath.constData(), mode_t(mode)) == 0;
}

int FileServices::currentUmask()
{
    // umask(2) can only be read by setting it, which would race with other
    // threads that create files; the kernel reports it in the status file.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return int(mask & 0777);
            }
        }
    }
    // Without /proc (or a kernel that does not say): a forked child has the
    // same mask and may set its own copy to read it. Should even that fail,
    // files are made private rather than readable by all.
    const int inherited = umaskOfChild();
    return inherited >= 0 ? inherited : 077;
}
