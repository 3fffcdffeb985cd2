#include "platform/lockTurns.h"

#include <QFile>
#include <QMutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace LockTurns {

namespace {

// How often the file name was opened in the watched folder since the last
// call.
int opensIn(int watch, const QByteArray& name)
{
    int opens = 0;
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            return opens;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) && event->len > 0 && name == event->name)
                ++opens;
            if (event->mask & IN_Q_OVERFLOW)
                ++opens;
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
}

// One watch of folders for the whole process: closing an inotify
// descriptor waits for the kernel to let go of its watches, some
// milliseconds each time. Only a holder of a lock reads it.
struct OpenWatch
{
    QMutex mutex;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
};

OpenWatch& openWatch()
{
    static OpenWatch watch;
    return watch;
}

QByteArray folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : QFile::encodeName(path.left(slash));
}

QByteArray nameOf(const QString& path)
{
    return QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

} // namespace

qint64 monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool watchOpens(const QString& lockPath)
{
    OpenWatch& opens = openWatch();
    QMutexLocker locker(&opens.mutex);
    const bool watching =
        opens.fd >= 0 && ::inotify_add_watch(opens.fd, folderOf(lockPath).constData(), IN_OPEN | IN_ONLYDIR) >= 0;
    if (watching)
        opensIn(opens.fd, nameOf(lockPath));
    return watching;
}

int opensOf(const QString& lockPath)
{
    OpenWatch& opens = openWatch();
    QMutexLocker locker(&opens.mutex);
    return opensIn(opens.fd, nameOf(lockPath));
}

Gate::Gate(const QString& lockPath)
    : fd(::open(folderOf(lockPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

Gate::~Gate()
{
    if (fd >= 0)
        ::close(fd); // drops the flock too
}

bool Gate::shut()
{
    return fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void Gate::open()
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

} // namespace LockTurns
