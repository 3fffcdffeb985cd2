#include "platform/sharedFileLock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class LockFileState { Missing, NotRegular, InUse, Abandoned };

// Whether a QLockFile holder would have written this: its process id on the
// first line. Such a file is left to QLockFile's own rules (a holder that
// died is seen by its process id).
bool namesAProcess(const char* bytes, qsizetype size)
{
    qsizetype digits = 0;
    bool nonZero = false;
    while (digits < size && bytes[digits] >= '0' && bytes[digits] <= '9') {
        nonZero = nonZero || bytes[digits] != '0';
        ++digits;
    }
    return digits > 0 && digits <= 19 && nonZero && digits < size && bytes[digits] == '\n';
}

// One look at the lock file. Abandoned: a regular file that names no
// process and that nobody has a kernel lock on. With kept, the descriptor
// of an abandoned file stays open with our kernel lock on it.
LockFileState look(const QByteArray& path, struct stat& facts, int* kept = nullptr)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return LockFileState::Missing;
        return errno == ELOOP ? LockFileState::NotRegular : LockFileState::InUse;
    }
    LockFileState state = LockFileState::InUse;
    if (::fstat(fd, &facts) != 0) {
        state = LockFileState::InUse;
    } else if (!S_ISREG(facts.st_mode)) {
        state = LockFileState::NotRegular;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char bytes[32];
        const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
        if (got >= 0 && !namesAProcess(bytes, got))
            state = LockFileState::Abandoned;
    }
    if (state == LockFileState::Abandoned && kept) {
        *kept = fd;
        return state;
    }
    ::close(fd); // also drops a kernel lock taken above
    return state;
}

// Removes the lock file when it is still the abandoned one seen before: it
// is checked again with our kernel lock held, so that a locker that has
// taken its own meanwhile keeps its file.
bool removeAbandoned(const QByteArray& path, dev_t device, ino_t inode)
{
    struct stat facts = {};
    int fd = -1;
    if (look(path, facts, &fd) != LockFileState::Abandoned)
        return false;
    bool removed = false;
    struct stat now = {};
    if (facts.st_dev == device && facts.st_ino == inode && ::lstat(path.constData(), &now) == 0
        && now.st_dev == device && now.st_ino == inode)
        removed = ::unlink(path.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

SharedFileLock::SharedFileLock(const QString& lockPath)
    : path(lockPath)
    , file(lockPath)
{
    file.setStaleLockTime(30000);
}

SharedFileLock::~SharedFileLock() = default;

void SharedFileLock::setStaleLockTime(int milliseconds)
{
    file.setStaleLockTime(milliseconds);
}

bool SharedFileLock::isLocked() const
{
    return file.isLocked();
}

void SharedFileLock::unlock()
{
    file.unlock();
}

bool SharedFileLock::lock(int waitMs, QString* why)
{
    const QByteArray native = QFile::encodeName(path);
    QDeadlineTimer deadline(std::max(0, waitMs));
    int pause = 1;
    // An abandoned lock file seen before, and since when.
    bool suspect = false;
    dev_t suspectDevice = 0;
    ino_t suspectInode = 0;
    QElapsedTimer suspectSince;
    lastFailure = NoFailure;
    while (true) {
        struct stat facts = {};
        if (::lstat(native.constData(), &facts) == 0 && !S_ISREG(facts.st_mode)) {
            lastFailure = NotARegularFile;
            if (why)
                *why = QStringLiteral("the lock file is not a regular file");
            return false;
        }
        if (file.tryLock(0))
            return true;
        if (file.error() != QLockFile::LockFailedError)
            break;
        const LockFileState state = look(native, facts);
        if (state == LockFileState::NotRegular) {
            lastFailure = NotARegularFile;
            if (why)
                *why = QStringLiteral("the lock file is not a regular file");
            return false;
        }
        if (state != LockFileState::Abandoned) {
            suspect = false;
        } else if (!suspect || facts.st_dev != suspectDevice || facts.st_ino != suspectInode) {
            suspect = true;
            suspectDevice = facts.st_dev;
            suspectInode = facts.st_ino;
            suspectSince.start();
        } else if (suspectSince.elapsed() >= minimumStaleGapMs) {
            // Two looks far enough apart: no locker is still about to take
            // its kernel lock on this one.
            suspect = false;
            if (removeAbandoned(native, suspectDevice, suspectInode))
                continue;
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
    lastFailure = file.error() == QLockFile::LockFailedError ? HeldByAnother : CannotBeCreated;
    if (why) {
        switch (file.error()) {
        case QLockFile::LockFailedError:
            *why = QStringLiteral("another process holds it");
            break;
        case QLockFile::PermissionError:
            *why = QStringLiteral("the lock file cannot be created");
            break;
        default:
            *why = QStringLiteral("the lock file cannot be used");
            break;
        }
    }
    return false;
}
