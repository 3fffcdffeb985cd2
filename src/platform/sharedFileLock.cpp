#include "platform/sharedFileLock.h"

#include "platform/fileDescriptor.h"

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

// QLockFile's own content: the process id, the program and the host, one a
// line.
struct Owner
{
    qint64 pid = 0;
    QByteArray program;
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
    owner.program = lines.value(1);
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

// Whether the process is running and is the program named, by the rules
// QLockFile judges its own lock files by: a process whose program cannot be
// read (another user's, seen by an ordinary user) counts as another program.
bool isRunning(qint64 pid, const QByteArray& program)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%lld/exe", static_cast<long long>(pid));
    char target[4096];
    const ssize_t got = ::readlink(link, target, sizeof target - 1);
    if (got <= 0)
        return false;
    QByteArray running(target, qsizetype(got));
    static const QByteArray deleted(" (deleted)");
    if (running.endsWith(deleted))
        running.chop(deleted.size());
    const QByteArray named = program.mid(program.lastIndexOf('/') + 1);
    return running.mid(running.lastIndexOf('/') + 1) == named;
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
    if (isThisHost(owner.host) && !isRunning(owner.pid, owner.program))
        return Verdict::Abandoned;
    // Any lock file older than the stale time is stale, as for QLockFile;
    // a live holder's kernel lock still keeps it from being taken over.
    const qint64 sinceModifiedMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.modified) / 1000000;
    return staleMs > 0 && std::abs(sinceModifiedMs) > staleMs ? Verdict::Abandoned : Verdict::Held;
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

enum class TakeOver { Done, Held, LookAgain, Refused };

// Takes the abandoned lock file seen as seen away, under QLockFile's removal
// lock so that no other remover works on it meanwhile. As QLockFile's own
// removal does, it first takes a kernel lock on the file without waiting:
// a holder that /proc/locks does not show here (one in another PID
// namespace) keeps its lock file. Held that way, the file is renamed to a
// private name, checked to be still the file seen, and removed. Refused with
// why when it cannot be done; errno-free.
TakeOver takeOver(const QString& lockPath, const Identity& seen, qint64 staleMs, QString& why)
{
    const QByteArray native = QFile::encodeName(lockPath);
    QLockFile removal(lockPath + QStringLiteral(".rmlock"));
    removal.setStaleLockTime(30000);
    if (!removal.tryLock(0)) {
        if (removal.error() == QLockFile::LockFailedError)
            return TakeOver::LookAgain; // another remover at work
        why = QStringLiteral("its folder takes no new file");
        return TakeOver::Refused;
    }
    Identity now;
    if (!identityOf(native, now) || !(now == seen) || judge(native, now, staleMs, nullptr) != Verdict::Abandoned)
        return TakeOver::LookAgain;
    // A file this user cannot open (mode 000, another user's of mode 0600)
    // is judged by /proc/locks alone.
    FileDescriptor held(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (held.get() >= 0) {
        struct stat facts = {};
        if (::fstat(held.get(), &facts) != 0 || facts.st_ino != seen.inode)
            return TakeOver::LookAgain;
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? TakeOver::Held : TakeOver::LookAgain;
    } else if (errno == ENOENT) {
        return TakeOver::LookAgain;
    }
    const QByteArray aside = native + ".stale-" + QByteArray::number(::getpid()) + '-'
                             + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    if (::rename(native.constData(), aside.constData()) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return TakeOver::LookAgain;
        why = QStringLiteral("it cannot be renamed: %1").arg(errnoText(error));
        return TakeOver::Refused;
    }
    Identity moved;
    const bool same = identityOf(aside, moved) && moved.sameFile(seen);
    // Our own kernel lock shows in /proc/locks: only without one is it asked.
    if (same && (held.get() >= 0 || kernelLockOn(moved) == KernelLock::Free)) {
        ::unlink(aside.constData());
        return TakeOver::Done;
    }
    // Not the file seen after all: back it goes, unless a new one is there.
    if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) != 0)
        qDebug().noquote() << "A lock file taken for abandoned could not go back:" << QFile::decodeName(aside);
    return TakeOver::LookAgain;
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
    // Why the lock file is not ours when the wait ends, beyond its being
    // held.
    QString reason;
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
            if (verdict == Verdict::Unjudged)
                reason = QStringLiteral("the lock file cannot be judged: %1").arg(unjudged);
            if (verdict == Verdict::Held)
                reason.clear();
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
                QString refused;
                const TakeOver outcome = takeOver(path, identity, staleMs, refused);
                if (outcome == TakeOver::Done)
                    continue;
                if (outcome == TakeOver::Refused)
                    reason = QStringLiteral("the abandoned lock file cannot be taken over: %1").arg(refused);
            }
        }

        // A suspect is looked at again even when a short wait is over, so
        // that it still clears an abandoned lock file; a long one ends on
        // time.
        const bool settling = suspect && suspectSince.elapsed() < minimumStaleGapMs && waitMs < 2 * minimumStaleGapMs;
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
            *why = reason.isEmpty() ? QStringLiteral("another process holds it") : reason;
            break;
        }
    }
    return false;
}
