#include "platform/sharedFileLock.h"

#include "platform/fileServices.h"
#include "platform/lockFileJudgement.h"
#include "platform/lockTurns.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

using namespace LockFileJudgement;
using LockTurns::Gate;
using LockTurns::monotonicMs;

namespace {

// A lock file that is there, looked at again and again: abandoned once seen
// so twice, unchanged, at least minimumStaleGapMs apart (no locker is still
// about to take its kernel lock on it then), and taken over.
class Suspect
{
public:
    // True when the lock file was taken away; reason says why it is not
    // ours beyond its being held.
    bool look(const QString& path, const Identity& identity, qint64 staleMs, QString& reason)
    {
        QString unjudged;
        const Verdict verdict = judge(QFile::encodeName(path), identity, staleMs, &unjudged);
        if (verdict == Verdict::Unjudged)
            reason = QStringLiteral("the lock file cannot be judged: %1").arg(unjudged);
        if (verdict == Verdict::Held)
            reason.clear();
        if (verdict != Verdict::Abandoned) {
            seen = false;
        } else if (!seen || !(identity == seenAs)) {
            seen = true;
            seenAs = identity;
            since.start();
        } else if (since.elapsed() >= SharedFileLock::minimumStaleGapMs) {
            seen = false;
            QString refused;
            const TakeOver outcome = takeOver(path, identity, staleMs, refused);
            if (outcome == TakeOver::Done)
                return true;
            if (outcome == TakeOver::Refused)
                reason = QStringLiteral("the abandoned lock file cannot be taken over: %1").arg(refused);
        }
        return false;
    }

    // Seen abandoned once, and not yet long enough ago to be taken over.
    bool settling() const { return seen && since.elapsed() < SharedFileLock::minimumStaleGapMs; }

private:
    bool seen = false;
    Identity seenAs;
    QElapsedTimer since;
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
    const bool waiting = watching && LockTurns::opensOf(path) > 1;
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
        // Without /proc/locks, a new lock file is taken for the waiter's.
        if (identityOf(native, now) && !(now == ours) && kernelLockOn(now) != KernelLock::Free)
            break;
        QThread::msleep(2);
    }
    gate.open();
}

SharedFileLock::Try SharedFileLock::tryToCreate()
{
    // Only a lock file that is not there is tried for: QLockFile's own stale
    // handling, which locks a file it takes for stale, then never meets one.
    Gate gate(path);
    if (!gate.shut())
        return Try::LookAgain;
    // Every open of the lock file from its creation on is seen: one is our
    // QLockFile's, any other someone else's.
    watching = LockTurns::watchOpens(path);
    Identity identity;
    const bool present = identityOf(QFile::encodeName(path), identity);
    const bool locked = !present && file.tryLock(0);
    createError = locked || present ? 0 : errno;
    if (!locked)
        watching = false;
    gate.open();
    if (locked)
        return Try::Locked;
    return !present && file.error() != QLockFile::LockFailedError ? Try::Failed : Try::LookAgain;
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
    Suspect suspect;
    // Why the lock file is not ours when the wait ends, beyond its being
    // held.
    QString reason;

    while (true) {
        Identity identity;
        if (!identityOf(native, identity)) {
            const Try tried = tryToCreate();
            if (tried == Try::Locked)
                return true;
            if (tried == Try::Failed)
                break;
        } else if (!identity.regular) {
            lastFailure = NotARegularFile;
            if (why)
                *why = QStringLiteral("the lock file is not a regular file");
            return false;
        } else if (suspect.look(path, identity, staleMs, reason)) {
            continue;
        }

        // A suspect is looked at again even when a short wait is over, so
        // that it still clears an abandoned lock file; a long one ends on
        // time.
        const bool settling = suspect.settling() && waitMs < 2 * minimumStaleGapMs;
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
            // Such as no descriptor left to make it with, or a full volume.
            *why = createError ? QStringLiteral("the lock file cannot be used: %1").arg(FileServices::errnoText(createError))
                               : QStringLiteral("the lock file cannot be used");
            break;
        default:
            *why = reason.isEmpty() ? QStringLiteral("another process holds it") : reason;
            break;
        }
    }
    return false;
}
