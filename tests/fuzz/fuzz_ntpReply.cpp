// Reads a datagram as a time server's answer: what any host on the path can
// send. Checked both against the originate timestamp the datagram carries
// (so the deeper checks run) and against another one (never valid).
#include "platform/ntpClient.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const NtpReply& reply)
{
    if (reply.isNull()) {
        if (reply.receiveTime().isValid() || reply.transmitTime().isValid())
            std::abort();
        return;
    }
    // Two eras of 32-bit seconds span 1968 to 2104.
    const QDateTime earliest(QDate(1968, 1, 20), QTime(0, 0), Qt::UTC);
    const QDateTime latest(QDate(2104, 2, 27), QTime(0, 0), Qt::UTC);
    for (const QDateTime& time : {reply.receiveTime(), reply.transmitTime()}) {
        if (!time.isValid() || time.timeSpec() != Qt::UTC || time < earliest || time > latest)
            std::abort();
    }
    if (reply.stratum() < 1 || reply.stratum() > 15 || (reply.version() != 3 && reply.version() != 4))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    quint64 carried = 0;
    if (size >= 32)
        carried = qFromBigEndian<quint64>(data + 24);
    const NtpReply own = NtpReply::fromDatagram(datagram, carried);
    check(own);
    const NtpReply other = NtpReply::fromDatagram(datagram, carried ^ 0x8000000000000001ULL);
    check(other);
    if (!other.isNull())
        std::abort();
    if (!own.isNull() && size < 48)
        std::abort();
    return 0;
}
