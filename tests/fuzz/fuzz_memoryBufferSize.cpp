// A /proc/meminfo of any shape must still give a chunk size between the
// floor and the ceiling, and a memory estimate within the cap.
#include "platform/systemFacts.h"
#include "tools/memoryTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the fake root and its proc folder are made only once per process.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/meminfo-XXXXXX"));
    static const bool ready = root.isValid() && QDir().mkpath(root.path() + QStringLiteral("/proc"));
    if (!ready)
        std::abort();
    // Points SystemFacts at the fake root, so availableMemory reads the fuzzed meminfo written
    // below.
    SystemFacts::setRootPath(root.path());
    QFile file(root.path() + QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    const quint64 estimate = MemoryTools::availableMemory();
    // Whatever meminfo holds, the estimate never exceeds memoryCap.
    if (estimate > MemoryTools::memoryCap) {
        std::fprintf(stderr, "estimate %llu over the cap\n", static_cast<unsigned long long>(estimate));
        std::abort();
    }
    // Tries an empty request, a single byte, and quint64(-1), which wraps to the largest possible
    // request.
    for (const quint64 request : {quint64(0), quint64(1), quint64(-1)}) {
        const qint64 chunk = MemoryTools::bufferSize(request, 0);
        // A request of 1 may get a chunk of 1. Every other request must get at least
        // minBufferSize, and every request at most maxBufferSize.
        const qint64 lowest = request == 1 ? 1 : qint64(MemoryTools::minBufferSize);
        if (chunk < lowest || chunk > qint64(MemoryTools::maxBufferSize)) {
            std::fprintf(stderr, "chunk %lld for request %llu\n", static_cast<long long>(chunk),
                         static_cast<unsigned long long>(request));
            std::abort();
        }
    }
    return 0;
}
