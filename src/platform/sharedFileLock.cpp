#include "platform/sharedFileLock.h"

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
    const qint64 ageMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.modified) / 1000000;
    return ageMs > staleMs ? Verdict::Abandoned : Verdict::Held;
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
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
            why = QStringLiteral("it cannot be renamed: %1").arg(errnoText(error));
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

// When this process last saw another process wait for a lock it held, by
// lock file: its next lock of that file stands back first.
struct WaiterSeen
{
    QMutex mutex;
    QString path;
    qint64 at = 0;
};

WaiterSeen& waiterSeen()
{
    static WaiterSeen seen;
    return seen;
}

qint64 monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether someone opened the watched lock file since the last call.
bool drainOpens(int watch)
{
    bool opened = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            return opened;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            opened = opened || (event->mask & IN_OPEN);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
}

// The lock file's folder, flocked by our lockers: shared for a moment around
// each try, exclusive while one of them gives a waiting QLockFile its turn.
// QLockFile never locks a folder.
class Gate
{
public:
    explicit Gate(const QString& lockPath)
    {
        const qsizetype slash = lockPath.lastIndexOf(QLatin1Char('/'));
        const QByteArray folder = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : QFile::encodeName(lockPath.left(slash));
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Gate() { close(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // False while another locker of ours gives a turn.
    bool enter() { return fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0; }
    void leave()
    {
        if (fd >= 0 && !closed)
            ::flock(fd, LOCK_UN);
    }
    bool shut()
    {
        if (fd >= 0 && !closed && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            closed = true;
        return closed || fd < 0;
    }
    void open()
    {
        if (closed)
            ::flock(fd, LOCK_UN);
        closed = false;
    }
    void close()
    {
        open();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
    bool closed = false;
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
    if (watch >= 0) {
        if (drainOpens(watch)) {
            WaiterSeen& seen = waiterSeen();
            QMutexLocker locker(&seen.mutex);
            seen.path = path;
            seen.at = monotonicMs();
        }
        ::close(watch);
        watch = -1;
    }
    file.unlock();
}

bool SharedFileLock::lock(int waitMs, QString* why)
{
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

    // A QLockFile seen waiting, and the lock file it waited on.
    qint64 turnUntil = 0;
    Identity turnFrom;
    {
        WaiterSeen& seen = waiterSeen();
        QMutexLocker locker(&seen.mutex);
        if (seen.path == path && monotonicMs() - seen.at < turnMs) {
            turnUntil = seen.at + turnMs;
            identityOf(native, turnFrom);
        }
    }
    Gate gate(path);
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watched = -1;

    const auto finish = [&](bool locked) {
        gate.close();
        if (locked) {
            // Our own QLockFile has done with the file: from here on an open
            // is someone else's.
            if (opens >= 0) {
                ::inotify_add_watch(opens, native.constData(), IN_OPEN | IN_DONT_FOLLOW);
                drainOpens(opens);
                watch = opens;
            }
        } else if (opens >= 0) {
            ::close(opens);
        }
        return locked;
    };

    while (true) {
        Identity identity;
        const bool present = identityOf(native, identity);
        if (present && !identity.regular) {
            lastFailure = NotARegularFile;
            if (why)
                *why = QStringLiteral("the lock file is not a regular file");
            return finish(false);
        }

        if (turnUntil > 0) {
            // Standing back for a waiting QLockFile: until it has the lock
            // (a new lock file that a kernel lock holds) or its turn is over.
            const bool itsIn = present && !(identity == turnFrom) && kernelLockOn(identity) == KernelLock::Held;
            if (itsIn || monotonicMs() >= turnUntil) {
                turnUntil = 0;
                gate.open();
            } else {
                gate.shut();
            }
        }

        if (turnUntil == 0 && !present && gate.enter()) {
            // Only a lock file that is not there is tried for: QLockFile's
            // own stale handling, which locks a file it takes for stale,
            // then never meets one.
            const bool locked = file.tryLock(0);
            gate.leave();
            if (locked)
                return finish(true);
            if (file.error() != QLockFile::LockFailedError)
                break;
        } else if (turnUntil == 0 && present) {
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
            // A QLockFile that finds the file held reads it: while it is
            // held, nobody of ours opens it.
            if (opens >= 0 && verdict == Verdict::Held) {
                const int added = ::inotify_add_watch(opens, native.constData(), IN_OPEN | IN_DONT_FOLLOW);
                if (added >= 0 && added == watched && drainOpens(opens)
                    && kernelLockOn(identity) == KernelLock::Held) {
                    turnUntil = monotonicMs() + turnMs;
                    turnFrom = identity;
                    gate.shut();
                } else if (added != watched) {
                    drainOpens(opens);
                }
                watched = added;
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
    return finish(false);
}
