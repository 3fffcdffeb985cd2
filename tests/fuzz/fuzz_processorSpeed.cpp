// The processor speed of the registry stand-in from /proc/cpuinfo text, as
// any kernel and architecture writes it: the first "cpu MHz" line with a
// number in range gives the speed, rounded; anything else gives nothing.
#include "platform/registry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<quint32> speed = Registry::parseCpuInfoMhz(text);
    if (speed && (*speed == 0 || !(text.startsWith("cpu MHz") || text.contains("\ncpu MHz"))))
        std::abort();

    // Other lines in front change nothing, and neither do CR LF line ends.
    if (Registry::parseCpuInfoMhz("processor\t: 0\nmodel name\t: x\n" + text) != speed)
        std::abort();
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    if (Registry::parseCpuInfoMhz(crlf) != speed)
        std::abort();
    // The first good line wins: one more at the end counts only when none came before.
    const std::optional<quint32> extended = Registry::parseCpuInfoMhz(text + "\ncpu MHz\t\t: 1234.567\n");
    if (extended != (speed ? speed : std::optional<quint32>(1235)))
        std::abort();
    return 0;
}
