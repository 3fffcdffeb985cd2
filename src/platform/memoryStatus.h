#pragma once

#include <QtGlobal>

#include <optional>

// The machine's physical memory as the kernel reports it in /proc/meminfo
// (below SystemFacts::rootPath, so tests can hand in their own file).
namespace MemoryStatus {

struct Figures
{
    quint64 totalPhysical = 0;     // MemTotal
    quint64 availablePhysical = 0; // MemAvailable; 0 when the kernel does not say
};

// Nothing when the file cannot be read or names no total.
std::optional<Figures> physicalMemory();

} // namespace MemoryStatus
