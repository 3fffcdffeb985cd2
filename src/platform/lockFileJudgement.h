#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How a lock file beside a shared file is judged, apart from any waiting:
// whether someone holds it (/proc/locks, then QLockFile's own rules of
// staleness), and taking an abandoned one over. See sharedFileLock.h.
namespace LockFileJudgement {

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

// The facts of the name itself (a link is not followed); false with errno.
bool identityOf(const QByteArray& path, Identity& identity);

enum class KernelLock { Held, Free, Unknown };

// Whether any process has a lock (flock, POSIX or open file description
// lock, granted or waited for) on the file, from /proc/locks: the file itself
// is never opened, so a writer about to lock it never finds it taken.
KernelLock kernelLockOn(const Identity& identity);

enum class Verdict { Held, Abandoned, Unjudged };

// Whether the lock file at path, as identity describes it, is held by
// anyone. Its content is read only where /proc/locks shows no kernel lock on
// it, or cannot be read, without taking one; an unreadable file is judged by
// the kernel lock alone. Unjudged with why when neither /proc/locks nor the
// file can be read.
Verdict judge(const QByteArray& path, const Identity& identity, qint64 staleMs, QString* why);

enum class TakeOver { Done, Held, LookAgain, Refused };

// Takes the abandoned lock file seen as seen away, under QLockFile's removal
// lock so that no other remover works on it meanwhile. As QLockFile's own
// removal does, it first takes a kernel lock on the file without waiting:
// a holder that /proc/locks does not show here (one in another PID
// namespace) keeps its lock file (Held). Refused with why when it cannot be
// done; errno-free.
TakeOver takeOver(const QString& lockPath, const Identity& seen, qint64 staleMs, QString& why);

} // namespace LockFileJudgement
