// /proc/meminfo and the memory block files of /sys as a container or an odd
// kernel may present them.
#include "platform/systemFacts.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* key : {"MemTotal", "MemAvailable", ""}) {
        const std::optional<quint64> value = SystemFacts::parseMemInfoValue(bytes, key);
        // A value needs a line naming the key.
        if (value && !bytes.contains(QByteArray(key) + ""))
            std::abort();
    }
    // The memory-hotplug folder's block size and block state files.
    if (const std::optional<quint64> blockSize = SystemFacts::parseMemoryBlockSize(bytes)) {
        if (*blockSize == 0)
            std::abort();
    }
    const qsizetype half = bytes.size() / 2;
    if (SystemFacts::parseMemoryBlockOnline(bytes.left(half), bytes.mid(half))
        && !bytes.contains('1') && !bytes.contains("online"))
        std::abort();
    return 0;
}
