/*
 * Derives chunk buffer sizes from an estimate of usable physical memory.
 */
#include "tools/memoryTools.h"

#include "platform/memoryStatus.h"

#include <algorithm>

quint64 MemoryTools::availableMemory()
{
    const std::optional<MemoryStatus::Figures> figures = MemoryStatus::physicalMemory();
    if (!figures)
        return 0;
    return std::min(std::max(figures->availablePhysical, figures->totalPhysical / 2), memoryCap);
}

qint64 MemoryTools::bufferSize(quint64 request, int minimum)
{
    // With the estimate capped at memoryCap, 45 % is about 1.93e9, so maxBufferSize wins. An
    // unknown figure (0) falls to the floor.
    const quint64 share = quint64(double(availableMemory()) * 0.45);
    quint64 limit = maxBufferSize;
    if (share < maxBufferSize) {
        const quint64 floor = minimum > int(minBufferSize) ? quint64(minimum) : minBufferSize;
        limit = std::max(share, floor);
    }
    // Every limit fits: at most maxBufferSize or an int minimum.
    return qint64(request != 0 && request < limit ? request : limit);
}
