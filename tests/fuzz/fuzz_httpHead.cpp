// The head of an answer to the connectivity probe: whatever a server, a
// proxy or a captive portal sends before the blank line. A status comes out
// only from an "HTTP/1.x" line with a three-digit code, and a body length
// only as a declared non-negative number.
#include "platform/connectivityProbe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    qint64 contentLength = -7;
    const int status = ConnectivityProbe::parseHead(head, &contentLength);
    if (status == -1)
        return 0;
    if (status < 100 || status > 999 || contentLength < -1)
        std::abort();
    if (!head.trimmed().startsWith("HTTP/1."))
        std::abort();
    if (contentLength >= 0 && !head.toLower().contains("content-length"))
        std::abort();
    return 0;
}
