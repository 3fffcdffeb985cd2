// /proc/cpuinfo and /sys/devices/system/cpu/online as any kernel writes them.
#include "platform/systemFacts.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The count may be neither negative nor larger than the possible number of lines. For example,
    // "a\nb" allows at most 2.
    const int processors = SystemFacts::parseCpuInfoProcessorCount(bytes);
    if (processors < 0 || processors > bytes.count('\n') + 1)
        std::abort();
    // A failed or empty range must not yield a negative count.
    if (SystemFacts::parseCpuRangeCount(bytes) < 0)
        std::abort();
    return 0;
}
