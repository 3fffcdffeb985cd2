#include "platform/linkSafeFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openRetrying(const QString& path, int flags, int mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    int descriptor;
    do
        descriptor = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

} // namespace

int LinkSafeFile::createNew(const QString& path, int mode)
{
    return openRetrying(path, O_RDWR | O_CREAT | O_EXCL, mode);
}

int LinkSafeFile::openForWriting(const QString& path, int mode)
{
    // O_NONBLOCK only for the open itself: a FIFO without a reader fails
    // instead of blocking; writes block as usual afterwards.
    const int descriptor = openRetrying(path, O_WRONLY | O_CREAT | O_NONBLOCK, mode);
    if (descriptor < 0)
        return -1;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(descriptor);
        errno = code;
        return -1;
    }
    return descriptor;
}

bool LinkSafeFile::sameFile(int first, int second)
{
    struct stat a;
    struct stat b;
    return first >= 0 && second >= 0 && ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}
