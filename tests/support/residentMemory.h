#pragma once

// Resident memory of the test process, for tests that show an operation's
// memory stays bounded whatever a peer sends. Such a test runs in a child
// (runCurrentTestInChild with boundedMemoryEnvironment) and compares the
// child's peak resident size (VmHWM) before and after the operation. A
// watchdog ends the child at once when it passes a hard ceiling, so a fault
// fails the test instead of taking the machine's memory. Header only.

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace TestSupport {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when unread.
inline qint64 processStatusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline qint64 peakResidentKiB()
{
    return processStatusKiB("VmHWM");
}

// The sanitizer build keeps freed memory in quarantine (256 MB by default),
// which would count as the operation's own; the child keeps only a little.
inline QProcessEnvironment boundedMemoryEnvironment()
{
    QProcessEnvironment extra;
    QByteArray options = qgetenv("ASAN_OPTIONS");
    if (!options.isEmpty())
        options += ':';
    options += "quarantine_size_mb=8:thread_local_quarantine_size_kb=256";
    extra.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLatin1(options));
    return extra;
}

// Ends the process with exit code 3 once its resident size passes
// ceilingKiB, checked every few milliseconds from a thread of its own.
class MemoryCeiling
{
public:
    explicit MemoryCeiling(qint64 ceilingKiB)
        : watcher([this, ceilingKiB]() {
            while (!stopping) {
                const qint64 resident = processStatusKiB("VmRSS");
                if (resident > ceilingKiB) {
                    std::fprintf(stderr, "MemoryCeiling: %lld KiB resident, over the ceiling of %lld KiB\n",
                                 static_cast<long long>(resident), static_cast<long long>(ceilingKiB));
                    std::fflush(stderr);
                    ::_exit(3);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~MemoryCeiling()
    {
        stopping = true;
        watcher.join();
    }
    MemoryCeiling(const MemoryCeiling&) = delete;
    MemoryCeiling& operator=(const MemoryCeiling&) = delete;

private:
    std::atomic<bool> stopping{false};
    std::thread watcher;
};

} // namespace TestSupport
