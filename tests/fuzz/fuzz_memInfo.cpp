// /proc/meminfo as a container or an odd kernel may present it.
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
    return 0;
}
