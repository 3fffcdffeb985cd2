// The heads of an answer to the bounded HTTP client (the probe's and the
// transfers'): whatever a server, a proxy or a captive portal sends, one
// line at a time as libcurl hands the lines over. A status comes out only
// from an "HTTP/" line with a three-digit code, a Location and a transfer
// coding only from their own header lines, and only a blank line ends a head.
#include "platform/httpClient.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    HttpClient::HeadReader reader;
    bool sawStatusLine = false;
    bool sawLocation = false;
    bool sawCoding = false;
    qsizetype start = 0;
    while (start < input.size()) {
        qsizetype end = input.indexOf('\n', start);
        end = end < 0 ? input.size() : end + 1;
        const QByteArray line = input.mid(start, end - start);
        start = end;
        const QByteArray lower = line.trimmed().toLower();
        if (lower.startsWith("http/")) {
            sawStatusLine = true;
            sawLocation = false;
            sawCoding = false;
        }
        sawLocation = sawLocation || lower.startsWith("location");
        sawCoding = sawCoding || lower.startsWith("transfer-encoding");
        const bool ended = reader.read(line);
        if (ended != lower.isEmpty())
            std::abort();
        if (reader.status != 0 && (!sawStatusLine || reader.status < 100 || reader.status > 999))
            std::abort();
        if (!reader.location.isEmpty() && !sawLocation)
            std::abort();
        if (reader.transferCoded && !sawCoding)
            std::abort();
    }
    return 0;
}
