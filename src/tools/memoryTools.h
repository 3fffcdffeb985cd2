#pragma once

#include <QtGlobal>

// Sizes the buffers of chunked file work from the machine's memory.
class MemoryTools
{
public:
    MemoryTools() = delete;

    static constexpr quint64 maxBufferSize = 250000000;
    static constexpr quint64 minBufferSize = 1024;
    static constexpr quint64 memoryCap = 4294967295ULL;

    // The larger of the available memory and half of the total, at most
    // memoryCap; 0 when the system does not say.
    static quint64 availableMemory();

    // The chunk size for a piece of work of request bytes: 45 % of the
    // memory estimate, at most maxBufferSize and at least the larger of
    // minimum and minBufferSize; the request itself when it is smaller.
    // A request of 0 (or a negative one converted to unsigned) means "as
    // much as suits". The memory figures are read afresh at every call.
    static qint64 bufferSize(quint64 request = 0, int minimum = 0);
};
