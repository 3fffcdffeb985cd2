#include "platform/memoryStatus.h"

#include "platform/systemFacts.h"

namespace MemoryStatus {

std::optional<Figures> physicalMemory()
{
    // One read for both figures, so that they describe the same moment.
    const std::optional<QByteArray> bytes =
        SystemFacts::readSystemFile(SystemFacts::systemPath(QStringLiteral("/proc/meminfo")), 64 * 1024);
    if (!bytes)
        return std::nullopt;
    const std::optional<quint64> total = SystemFacts::parseMemInfoValue(*bytes, "MemTotal");
    if (!total)
        return std::nullopt;
    Figures figures;
    figures.totalPhysical = *total;
    figures.availablePhysical = SystemFacts::parseMemInfoValue(*bytes, "MemAvailable").value_or(0);
    return figures;
}

} // namespace MemoryStatus
