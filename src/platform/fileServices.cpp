#include "platform/fileServices.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativeName(const QString& path)
{
    return QFile::encodeName(path);
}

int posixFlags(int runtimeFlags)
{
    int flags = O_CLOEXEC;
    switch (runtimeFlags & FileServices::AccessMask) {
    case FileServices::WriteOnly:
        flags |= O_WRONLY;
        break;
    case FileServices::ReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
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

bool isFolderDescriptor(int descriptor)
{
    struct stat info;
    return ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
}

void closeKeepingErrno(int descriptor)
{
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
}

bool writeAll(int descriptor, const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(descriptor, data, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        count -= size_t(written);
    }
    return true;
}

// Copies everything from one descriptor to the other; false with errno.
bool copyBytes(int from, int to)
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
        if (!writeAll(to, buffer.get(), size_t(got)))
            return false;
    }
}

} // namespace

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
    const QByteArray name = nativeName(path);
    int descriptor;
    do {
        descriptor = ::open(name.constData(), posixFlags(runtimeFlags), 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 && isFolderDescriptor(descriptor)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

FILE* FileServices::openStream(const QString& path, const QString& mode)
{
    const QByteArray name = nativeName(path);
    const QByteArray cMode = mode.toLatin1() + 'e';
    FILE* stream = ::fopen(name.constData(), cMode.constData());
    if (stream && isFolderDescriptor(::fileno(stream))) {
        ::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

std::optional<qint64> FileServices::seek(int descriptor, qint64 offset, int origin)
{
    const off_t position = ::lseek(descriptor, off_t(offset), origin);
    if (position < 0)
        return std::nullopt;
    return qint64(position);
}

bool FileServices::copyFile(const QString& source, const QString& destination)
{
    const int from = ::open(nativeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat info;
    if (::fstat(from, &info) != 0) {
        closeKeepingErrno(from);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(from);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    // Replacing a device, a pipe or a folder with a copy is never meant.
    struct stat target;
    if (::lstat(nativeName(destination).constData(), &target) == 0 && !S_ISREG(target.st_mode)
        && !S_ISLNK(target.st_mode)) {
        ::close(from);
        errno = S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    // The temporary file lives beside the destination, so the final rename
    // stays on one file system and replaces the destination in one step.
    const int slash = destination.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : destination.left(slash));
    const QString name = destination.mid(slash + 1);
    QByteArray temporary = nativeName(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    const int to = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (to < 0) {
        closeKeepingErrno(from);
        return false;
    }

    bool ok = copyBytes(from, to);
    if (ok)
        ok = ::fchmod(to, info.st_mode & 07777) == 0;
    if (ok) {
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ok = ::futimens(to, times) == 0;
    }
    const int saved = errno;
    closeKeepingErrno(from);
    if (::close(to) != 0 && ok)
        ok = false;
    else
        errno = saved;
    if (ok)
        ok = ::rename(temporary.constData(), nativeName(destination).constData()) == 0;
    if (!ok) {
        const int failure = errno;
        ::unlink(temporary.constData());
        errno = failure;
    }
    return ok;
}

bool FileServices::copySymlink(const QString& source, const QString& destination)
{
    const QByteArray from = nativeName(source);
    QByteArray target(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        return false;
    if (length >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.truncate(length);
    // Made under a free temporary name and renamed into place.
    const QByteArray to = nativeName(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = to + ".link" + QByteArray::number(::getpid()) + '_' + QByteArray::number(attempt);
        if (::symlink(target.constData(), temporary.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::rename(temporary.constData(), to.constData()) == 0)
            return true;
        const int failure = errno;
        ::unlink(temporary.constData());
        errno = failure;
        return false;
    }
    return false;
}

bool FileServices::rename(const QString& source, const QString& destination)
{
    return ::rename(nativeName(source).constData(), nativeName(destination).constData()) == 0;
}

bool FileServices::renameNoReplace(const QString& source, const QString& destination)
{
    const QByteArray from = nativeName(source);
    const QByteArray to = nativeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    // The file system cannot rename without replacing.
    struct stat info;
    if (::lstat(from.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        // A hard link fails when the name is taken; then drop the old name.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return true;
        }
        if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP))
            return false;
    }
    struct stat existing;
    if (::lstat(to.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

bool FileServices::setAttributes(const QString& path, quint32 attributes)
{
    const QByteArray name = nativeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode))
        return true;
    const mode_t mode = (attributes & 1u) ? (info.st_mode & ~mode_t(0222)) : (info.st_mode | S_IWUSR);
    if ((mode & 07777) == (info.st_mode & 07777))
        return true;
    return ::chmod(name.constData(), mode & 07777) == 0;
}

bool FileServices::setTimes(const QString& path, const timespec* access, const timespec* modification)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (access)
        times[0] = *access;
    if (modification)
        times[1] = *modification;
    if (!access && !modification) {
        // utimensat may skip the path entirely when both times are omitted.
        struct stat info;
        return ::lstat(nativeName(path).constData(), &info) == 0;
    }
    return ::utimensat(AT_FDCWD, nativeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
