#include "platform/lockFileJudgement.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LockFileJudgement {

namespace {

qint64 nanoseconds(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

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

namespace {

// QLockFile's own content: the process id, the program and the host, one a
// line, then (from Qt 5.10 on) the machine's id and the boot's.
struct Owner
{
    qint64 pid = 0;
    QByteArray program;
    QByteArray host;
    QByteArray machine;
    QByteArray boot;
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
    owner.machine = lines.value(3);
    owner.boot = lines.value(4);
    return owner;
}

// As QLockFile tells: by the host name, unless the file names a machine id
// and this machine has one.
bool isThisHost(const Owner& owner)
{
    bool same = owner.host.isEmpty();
    if (!same) {
        char name[256] = {};
        same = ::gethostname(name, sizeof name - 1) != 0 || owner.host == QByteArray(name);
    }
    if (!owner.machine.isEmpty()) {
        const QByteArray ours = QSysInfo::machineUniqueId();
        if (!ours.isEmpty())
            same = owner.machine == ours;
    }
    return same;
}

// A lock file of an earlier boot of this machine is stale whatever process
// it names, as for QLockFile (which finds no boot id of its own without
// /proc, and then takes every file that names one for stale).
bool isOfAnotherBoot(const Owner& owner)
{
    return !owner.boot.isEmpty() && owner.boot != QSysInfo::bootUniqueId();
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
    // A program that cannot be read counts as another one, but where /proc
    // is not the whole process file system (none, or one of processes
    // only): QLockFile does not look there, and a living process counts as
    // the one named.
    if (got <= 0)
        return ::access("/proc/version", F_OK) != 0;
    QByteArray running(target, qsizetype(got));
    static const QByteArray deleted(" (deleted)");
    if (running.endsWith(deleted))
        running.chop(deleted.size());
    const QByteArray named = program.mid(program.lastIndexOf('/') + 1);
    return running.mid(running.lastIndexOf('/') + 1) == named;
}

} // namespace

// Whether the lock file at path, as identity describes it, is held by
// anyone. Its content is read only where no kernel lock is on it, without
// taking one; an unreadable file is judged by the kernel lock alone.
Verdict judge(const QByteArray& path, const Identity& identity, qint64 staleMs, QString* why)
{
    // Without /proc/locks (a sandbox's /proc of processes only, or none) the
    // file is judged by its content alone, as QLockFile judges it: its
    // takeover still needs a kernel lock on it had without waiting, which no
    // living holder lets anyone have.
    const KernelLock kernel = kernelLockOn(identity);
    if (kernel == KernelLock::Held)
        return Verdict::Held;
    // A file this young may be a locker's between its creation and its
    // kernel lock: it is left unread (a read would look like a QLockFile
    // waiting) and looked at again.
    const qint64 ageMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.changed) / 1000000;
    if (ageMs >= 0 && ageMs < 50)
        return Verdict::Held;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return Verdict::Held; // gone: look again
        if (kernel == KernelLock::Free)
            return Verdict::Abandoned;
        // Neither /proc/locks nor a kernel lock of our own can tell.
        if (why)
            *why = QStringLiteral("/proc/locks cannot be read and the lock file cannot be opened");
        return Verdict::Unjudged;
    }
    char bytes[512];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (got <= 0)
        return Verdict::Abandoned;
    const Owner owner = ownerNamedIn(QByteArray(bytes, qsizetype(got)));
    if (!owner.named)
        return Verdict::Abandoned;
    if (isThisHost(owner) && (isOfAnotherBoot(owner) || !isRunning(owner.pid, owner.program)))
        return Verdict::Abandoned;
    // Any lock file older than the stale time is stale, as for QLockFile;
    // a live holder's kernel lock still keeps it from being taken over.
    const qint64 sinceModifiedMs = (QDateTime::currentMSecsSinceEpoch() * 1000000 - identity.modified) / 1000000;
    return staleMs > 0 && std::abs(sinceModifiedMs) > staleMs ? Verdict::Abandoned : Verdict::Held;
}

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
    } else if (errno == ENOENT || kernelLockOn(now) != KernelLock::Free) {
        return TakeOver::LookAgain;
    }
    const QByteArray aside = native + ".stale-" + QByteArray::number(::getpid()) + '-'
                             + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    if (::rename(native.constData(), aside.constData()) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return TakeOver::LookAgain;
        why = QStringLiteral("it cannot be renamed: %1").arg(FileServices::errnoText(error));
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

} // namespace LockFileJudgement
