#include "platform/sharedFileLock.h"

#include "platform/fileServices.h"
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What tells one lock file from another at the same name: a file made after
// an old one was removed may get its inode number, but not its times.
struct Identity
{
    quint32 deviceMajor = 0;
    quint32 deviceMinor = 0;
    quint64 inode = 0;
    quint64 size = 0;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;
    qint64 born = 0; // 0 where the file system keeps no birth time
    bool regular = false;

    bool sameFile(const Identity& other) const
    {
        return deviceMajor == other.deviceMajor && deviceMinor == other.deviceMinor && inode == other.inode
               && size == other.size && modified == other.modified && born == other.born;
    }
    bool operator==(const Identity& other) const { return sameFile(other) && changed == other.changed; }
};

qint64 nanoseconds(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The facts of the name itself (a link is not followed); false with errno.
bool identityOf(const QByteArray& path, Identity& identity)
{
    struct statx facts = {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0)
        return false;
    identity.deviceMajor = facts.stx_dev_major;
    identity.deviceMinor = facts.stx_dev_minor;
    identity.inode = facts.stx_ino;
    identity.size = facts.stx_size;
    identity.modified = nanoseconds(facts.stx_mtime);
    identity.changed = nanoseconds(facts.stx_ctime);
    identity.born = (facts.stx_mask & STATX_BTIME) ? nanoseconds(facts.stx_btime) : 0;
    identity.regular = S_ISREG(facts.stx_mode);
    return true;
}

enum class KernelLock { Held, Free, Unknown };

// Whether any process has a lock (flock, POSIX or open file description
// lock, granted or waited for) on the file, from /proc/locks: the file itself
// is never opened, so a writer about to lock it never finds it taken.
KernelLock kernelLockOn(const Identity& identity)
{
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return KernelLock::Unknown;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", identity.deviceMajor, identity.deviceMinor,
                  static_cast<unsigned long long>(identity.inode));
    KernelLock result = KernelLock::Free;
    char line[512];
    while (std::fgets(line, sizeof line, locks)) {
        if (std::strstr(line, wanted)) {
            result = KernelLock::Held;
            break;
        }
    }
    std::fclose(locks);
    return result;
}

// QLockFile's own content: the process id, the application and the host,
// one a line.
struct Owner
{
    qint64 pid = 0;
    QByteArray host;
    bool named = false;
};

Owner ownerNamedIn(const QByteArray& bytes)
{
    Owner owner;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 2)
        return owner;
    bool ok = false;
    owner.pid = lines.at(0).toLongLong(&ok);
    owner.named = ok && owner.pid > 0 && lines.at(0).size() <= 19;
    owner.host = lines.value(2);
    return owner;
}

bool isThisHost(const QByteArray& host)
{
    if (host.isEmpty())
        return true;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return true;
    return host == QByteArray(name);
}

bool isRunning(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

enum class Verdict { Held, Abandoned, Unjudged };

// Whether the lock file at path, as identity describes it, is held by
// anyone. Its content is read only where no kernel lock is on it, without
// taking one; an unreadable file is judged by the kernel lock alone.
Verdict judge(const QByteArray& path, const Identity& identity, qint64 staleMs, QString* why)
{
    switch (kernelLockOn(identity)) {
    case KernelLock::Held:
        return Verdict::Held;
    case KernelLock::Unknown:
        if (why)
            *why = QStringLiteral("/proc/locks cannot be read");
        return Verdict::Unjudged;
    case KernelLock::Free:
        break;
    }
    // A file this young may be a locker's between its creation and its
    // kernel lock: it is left unread (a read would look like a QLockFile
    // waiting) and looked at again.
    const qint64 ageMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.changed) / 1000000;
    if (ageMs >= 0 && ageMs < 50)
        return Verdict::Held;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Verdict::Held : Verdict::Abandoned; // gone: look again
    char bytes[512];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (got <= 0)
        return Verdict::Abandoned;
    const Owner owner = ownerNamedIn(QByteArray(bytes, qsizetype(got)));
    if (!owner.named)
        return Verdict::Abandoned;
    if (isThisHost(owner.host))
        return isRunning(owner.pid) ? Verdict::Held : Verdict::Abandoned;
    // Another host's locker shows in no table here: its age decides, as
    // for QLockFile.
    const qint64 sinceModifiedMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.modified) / 1000000;
    return sinceModifiedMs > staleMs ? Verdict::Abandoned : Verdict::Held;
}

// Takes the abandoned lock file seen as seen away, under QLockFile's removal
// lock so that no other remover works on it meanwhile: it is renamed to a
// private name, checked to be still the file seen, and removed. False with
// why when it cannot be done; errno-free.
bool takeOver(const QString& lockPath, const Identity& seen, qint64 staleMs, QString& why)
{
    const QByteArray native = QFile::encodeName(lockPath);
    QLockFile removal(lockPath + QStringLiteral(".rmlock"));
    removal.setStaleLockTime(30000);
    if (!removal.tryLock(0)) {
        if (removal.error() == QLockFile::LockFailedError)
            return false; // another remover at work: look again
        why = QStringLiteral("its folder takes no new file");
        return false;
    }
    Identity now;
    if (!identityOf(native, now) || !(now == seen) || judge(native, now, staleMs, nullptr) != Verdict::Abandoned)
        return false;
    const QByteArray aside = native + ".stale-" + QByteArray::number(::getpid()) + '-'
                             + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    if (::rename(native.constData(), aside.constData()) != 0) {
        const int error = errno;
        if (error != ENOENT)
            why = QStringLiteral("it cannot be renamed: %1").arg(FileServices::errnoText(error));
        return false;
    }
    Identity moved;
    if (identityOf(aside, moved) && moved.sameFile(seen) && kernelLockOn(moved) == KernelLock::Free) {
        ::unlink(aside.constData());
        return true;
    }
    // Not the file seen after all: back it goes, unless a new one is there.
    if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) != 0)
        qDebug().noquote() << "A lock file taken for abandoned could not go back:" << QFile::decodeName(aside);
    return false;
}

qint64 monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How often the file name was opened in the watched folder since the last
// call.
int opensOf(int watch, const QByteArray& name)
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

// The lock file's folder, flocked by our lockers (QLockFile never locks a
// folder): exclusively for the moment of one try, so that two of ours never
// race to create the lock file (the loser's QLockFile would read the
// winner's file, as a waiting QLockFile does), and for a whole turn while
// one of ours lets a waiting QLockFile in.
class Gate
{
public:
    explicit Gate(const QString& lockPath)
        : fd(::open(folderOf(lockPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Gate()
    {
        if (fd >= 0)
            ::close(fd); // drops the flock too
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // False while another of ours tries or gives a turn. Without a folder
    // to lock, ours simply race as QLockFiles do.
    bool shut() { return fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
    void open()
    {
        if (fd >= 0)
            ::flock(fd, LOCK_UN);
    }

private:
    int fd = -1;
};

} // namespace

SharedFileLock::SharedFileLock(const QString& lockPath)
    : path(lockPath)
    , file(lockPath)
{
    file.setStaleLockTime(staleMs);
}

SharedFileLock::~SharedFileLock()
{
    unlock();
}

void SharedFileLock::setStaleLockTime(int milliseconds)
{
    staleMs = milliseconds;
    file.setStaleLockTime(milliseconds);
}

bool SharedFileLock::isLocked() const
{
    return file.isLocked();
}

void SharedFileLock::unlock()
{
    if (!file.isLocked()) {
        watching = false;
        return;
    }
    // A QLockFile that found the lock held read the file: it sleeps now,
    // 100 ms after its first try, then twice as long each time. Our other
    // lockers are kept out until it is in, so that its next try finds the
    // lock free.
    // Our own QLockFile opened it once, to create it.
    bool waiting = false;
    if (watching) {
        OpenWatch& opens = openWatch();
        QMutexLocker locker(&opens.mutex);
        waiting = opensOf(opens.fd, nameOf(path)) > 1;
    }
    watching = false;
    if (!waiting) {
        file.unlock();
        return;
    }
    const QByteArray native = QFile::encodeName(path);
    Identity ours;
    identityOf(native, ours);
    Gate gate(path);
    bool shut = false;
    for (int tries = 0; tries < 50 && !(shut = gate.shut()); ++tries)
        QThread::usleep(200);
    file.unlock();
    if (!shut)
        return;
    // Not beyond the wait the caller allowed for the whole write.
    const qint64 until = std::min(monotonicMs() + turnMs, lockStartedMs + std::max(waitLimitMs, 0));
    while (monotonicMs() < until) {
        Identity now;
        if (identityOf(native, now) && !(now == ours) && kernelLockOn(now) == KernelLock::Held)
            break;
        QThread::msleep(2);
    }
    gate.open();
}

bool SharedFileLock::lock(int waitMs, QString* why)
{
    if (file.isLocked())
        return true;
    lockStartedMs = monotonicMs();
    waitLimitMs = waitMs;
    const QByteArray native = QFile::encodeName(path);
    QDeadlineTimer deadline(std::max(0, waitMs));
    int pause = 1;
    lastFailure = NoFailure;
    // An abandoned lock file seen before, and since when.
    bool suspect = false;
    Identity suspectIdentity;
    QElapsedTimer suspectSince;
    QString cannotTakeOver;
    bool toldWhy = false;
    Gate gate(path);

    while (true) {
        Identity identity;
        bool present = identityOf(native, identity);
        if (present && !identity.regular) {
            lastFailure = NotARegularFile;
            if (why)
                *why = QStringLiteral("the lock file is not a regular file");
            return false;
        }

        if (!present) {
            // Only a lock file that is not there is tried for: QLockFile's
            // own stale handling, which locks a file it takes for stale,
            // then never meets one.
            if (gate.shut()) {
                // Every open of the lock file from its creation on is seen:
                // one is our QLockFile's, any other someone else's.
                OpenWatch& opens = openWatch();
                {
                    QMutexLocker locker(&opens.mutex);
                    watching = opens.fd >= 0
                               && ::inotify_add_watch(opens.fd, folderOf(path).constData(), IN_OPEN | IN_ONLYDIR) >= 0;
                    if (watching)
                        opensOf(opens.fd, nameOf(path));
                }
                present = identityOf(native, identity);
                const bool locked = !present && file.tryLock(0);
                if (!locked)
                    watching = false;
                gate.open();
                if (locked)
                    return true;
                if (!present && file.error() != QLockFile::LockFailedError)
                    break;
            }
        } else {
            QString unjudged;
            const Verdict verdict = judge(native, identity, staleMs, &unjudged);
            if (verdict == Verdict::Unjudged && !toldWhy) {
                toldWhy = true;
                qDebug().noquote() << QStringLiteral("Lock file %1 cannot be judged: %2").arg(path, unjudged);
            }
            if (verdict != Verdict::Abandoned) {
                suspect = false;
            } else if (!suspect || !(identity == suspectIdentity)) {
                suspect = true;
                suspectIdentity = identity;
                suspectSince.start();
            } else if (suspectSince.elapsed() >= minimumStaleGapMs) {
                // Two looks far enough apart: no locker is still about to
                // take its kernel lock on this one.
                suspect = false;
                if (takeOver(path, identity, staleMs, cannotTakeOver))
                    continue;
                if (!cannotTakeOver.isEmpty() && !toldWhy) {
                    toldWhy = true;
                    qDebug().noquote()
                        << QStringLiteral("Abandoned lock file %1 cannot be taken over: %2").arg(path, cannotTakeOver);
                }
            }
        }

        // A suspect is looked at again even when the wait is over, so that a
        // short wait still clears an abandoned lock file.
        const bool settling = suspect && suspectSince.elapsed() < minimumStaleGapMs;
        if (deadline.hasExpired() && !settling)
            break;
        qint64 sleepMs = pause;
        if (!settling)
            sleepMs = std::min<qint64>(sleepMs, std::max<qint64>(1, deadline.remainingTime()));
        QThread::msleep(static_cast<unsigned long>(sleepMs));
        pause = std::min(pause * 2, 20);
    }
    const bool created = file.error() != QLockFile::PermissionError && file.error() != QLockFile::UnknownError;
    lastFailure = created ? HeldByAnother : CannotBeCreated;
    if (why) {
        switch (file.error()) {
        case QLockFile::PermissionError:
            *why = QStringLiteral("the lock file cannot be created");
            break;
        case QLockFile::UnknownError:
            *why = QStringLiteral("the lock file cannot be used");
            break;
        default:
            *why = QStringLiteral("another process holds it");
            break;
        }
    }
    return false;
}
