#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Turns among the writers of a shared file, apart from judging lock files:
// the flock our lockers take on the lock file's folder (QLockFile never
// locks a folder), and the watch that sees a waiting QLockFile read the lock
// file. See sharedFileLock.h.
namespace LockTurns {

qint64 monotonicMs();

// Starts counting the opens of the lock file at lockPath; false where the
// folder cannot be watched.
bool watchOpens(const QString& lockPath);
// How often the lock file was opened since the last call (or watchOpens()).
int opensOf(const QString& lockPath);

// The lock file's folder, flocked by our lockers: exclusively for the
// moment of one try, so that two of ours never race to create the lock file
// (the loser's QLockFile would read the winner's file, as a waiting
// QLockFile does), and for a whole turn while one of ours lets a waiting
// QLockFile in.
class Gate
{
public:
    explicit Gate(const QString& lockPath);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // False while another of ours tries or gives a turn. Without a folder
    // to lock, ours simply race as QLockFiles do.
    bool shut();
    void open();

private:
    int fd = -1;
};

} // namespace LockTurns
