#pragma once

#include <QLockFile>
#include <QString>

// The lock file beside a file that other processes write too, taken as
// QSettings takes it (a QLockFile), so that a Qt program writing the same
// file waits for us and we wait for it.
//
// A lock file that nobody holds never stops us. A living QLockFile holder
// keeps a kernel lock (flock) on the lock file for as long as it holds it;
// a holder killed between creating the file and writing its process id
// leaves an empty file that QLockFile itself would wait on for its whole
// stale time. So an empty or unreadable lock file that nobody has a kernel
// lock on, seen so twice at least minimumStaleGapMs apart (a live locker
// takes its kernel lock right after creating the file), is removed at once.
// A lock file that is not a regular file is refused, never read: a named
// pipe there would never answer.
class SharedFileLock
{
public:
    // lockPath is the lock file itself, e.g. "<file>.lock".
    explicit SharedFileLock(const QString& lockPath);
    ~SharedFileLock();
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    static constexpr int minimumStaleGapMs = 100;

    enum Failure { NoFailure, HeldByAnother, NotARegularFile, CannotBeCreated };

    // Tries for at most waitMs; false with a reason ("another process holds
    // it", "the lock file is not a regular file", ...).
    bool lock(int waitMs, QString* why);
    // Why the last lock() failed. CannotBeCreated: the folder takes no new
    // file or the volume has no room for one, so no other process can take
    // the lock there either.
    Failure failure() const { return lastFailure; }
    void unlock();
    bool isLocked() const;

    // The stale time QLockFile applies to a lock file that names a process.
    void setStaleLockTime(int milliseconds);

private:
    QString path;
    QLockFile file;
    Failure lastFailure = NoFailure;
};
