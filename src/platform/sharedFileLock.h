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
// file (unless the holder lives in another PID namespace). A lock file on
// which /proc/locks shows no kernel lock, or where /proc/locks cannot be read
// (a /proc of processes only, or none), is judged as QLockFile judges it:
// stale when it names no process id, or this machine in another boot, or a
// process of this host that is not running or runs another program than the
// one named (where the file can be read at all: a file of mode 000, or
// another user's of mode 0600, is judged by /proc/locks alone, and not at all
// without it), or when it is older than the stale time. Seen so
// unchanged twice at least minimumStaleGapMs apart (a live locker takes its
// kernel lock right after creating the file) it is taken over, whoever owns
// it, as long as its folder lets us rename it. The takeover is made under
// QLockFile's own removal lock ("<lock>.rmlock"), so that two processes never
// both take over one lock file, and, as QLockFile's removal does, only once a
// kernel lock on it was had without waiting: a holder /proc/locks does not
// show keeps its lock. The file is told from a new one at the same inode by
// its times and size as well. A look takes no kernel lock, so a live writer's
// QLockFile never finds its kernel lock taken by one.
//
// A QLockFile that finds the lock held shows itself by reading the lock file
// after each try. When one did while we held the lock, unlock() keeps our
// other lockers out until it is in (at most turnMs), so that the desktop
// application's writes are not starved by ours.
//
// A lock file that is not a regular file is refused, never read: a named
// pipe there would never answer.
//
// The judging and taking over of lock files is lockFileJudgement.h's, the
// turns (the folder's flock and the watch of opens) lockTurns.h's; this class
// is the try loop.
class SharedFileLock
{
public:
    // lockPath is the lock file itself, e.g. "<file>.lock".
    explicit SharedFileLock(const QString& lockPath);
    ~SharedFileLock();
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    static constexpr int minimumStaleGapMs = 100;
    // How long our lockers stand back for a QLockFile seen waiting. Its
    // tries come at 0, 0.1, 0.3, 0.7, 1.5, 3.1 s and then every 6.4 s: a
    // turn covers the next try of a waiter that has tried at most six times;
    // one that tried more often may find the turn over (a longer turn would
    // make our own writes wait beyond their 5 s).
    static constexpr int turnMs = 3300;

    enum Failure { NoFailure, HeldByAnother, NotARegularFile, CannotBeCreated };

    // Tries for at most waitMs (a wait shorter than two stale gaps may
    // run on to one); false with a reason ("another process holds it", "the
    // lock file is not a regular file", "the abandoned lock file cannot be
    // taken over: ...", ...). Prints nothing.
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
    enum class Try { Locked, LookAgain, Failed };
    // One try at making the lock file, where none is there.
    Try tryToCreate();

    QString path;
    QLockFile file;
    int staleMs = 30000;
    bool watching = false; // opens of the lock file are seen while held
    qint64 lockStartedMs = 0;
    int waitLimitMs = 0;
    Failure lastFailure = NoFailure;
    int createError = 0; // errno of the last failed creation of the lock file
};
