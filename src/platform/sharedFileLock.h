#pragma once

#include <QLockFile>
#include <QString>

// The lock file beside a file that other processes write too, taken as
// QSettings takes it (a QLockFile), so that a Qt program writing the same
// file waits for us and we wait for it.
//
// A lock file that nobody holds never stops us for long. A living QLockFile
// holder keeps a kernel lock (flock) on its lock file for as long as it holds
// it, which /proc/locks shows by device and inode without anyone opening the
// file. A lock file on which no process has a kernel lock and that names no
// living process of this host (where it can be read at all: a file of mode
// 000, or another user's of mode 0600, is judged by the kernel lock alone)
// is abandoned; seen so unchanged twice at least minimumStaleGapMs apart (a
// live locker takes its kernel lock right after creating the file) it is
// taken over, whoever owns it, as long as its folder lets us rename it. The
// takeover is made under QLockFile's own removal lock ("<lock>.rmlock"), so
// that two processes never both take over one lock file, and the file is
// told from a new one at the same inode by its times and size as well. The
// lock file is never locked by us except through our own QLockFile, so a
// live writer's QLockFile never finds its kernel lock taken.
//
// A QLockFile that finds the lock held shows itself by reading the lock file
// after each try. When one did while we held the lock, unlock() keeps our
// other lockers out until it is in (at most turnMs), so that the desktop
// application's writes are not starved by ours.
//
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
    // How long our lockers stand back for a QLockFile seen waiting: beyond
    // the first six of its tries, the last 3.2 s after the one before.
    static constexpr int turnMs = 3300;

    enum Failure { NoFailure, HeldByAnother, NotARegularFile, CannotBeCreated };

    // Tries for at most waitMs; false with a reason ("another process holds
    // it", "the lock file is not a regular file", ...).
    bool lock(int waitMs, QString* why);
    // Why the last lock() failed. CannotBeCreated: the folder takes no new
    // file or the volume has no room for one, so no other process can take
    // the lock there either.
    Failure failure() const { return lastFailure; }
    // Lets go; when a QLockFile was seen waiting meanwhile, returns once it
    // has the lock, at most turnMs later and not after the wait lock() was
    // given has passed since it was called.
    void unlock();
    bool isLocked() const;

    // The stale time QLockFile applies to a lock file that names a process
    // of another host.
    void setStaleLockTime(int milliseconds);

private:
    QString path;
    QLockFile file;
    int staleMs = 30000;
    bool watching = false; // opens of the lock file are seen while held
    qint64 lockStartedMs = 0;
    int waitLimitMs = 0;
    Failure lastFailure = NoFailure;
};
