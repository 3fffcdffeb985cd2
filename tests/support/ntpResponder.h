#pragma once

// A time server on loopback for tests: it answers, stays silent, spoofs its
// source, echoes the wrong originate timestamp or sends garbage, as told.
// Header only, so that only the tests that include it carry it.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

namespace TestSupport {

// Fields of a server packet; the defaults make a valid answer.
struct NtpFields
{
    int leap = 0;
    int version = 4;
    int mode = 4;
    int stratum = 2;
    QDateTime receive;  // invalid: zero timestamp
    QDateTime transmit; // invalid: zero timestamp
    quint64 originateXor = 0;
};

// Timestamp of an instant, exact to the millisecond when read back by
// truncating the fraction.
inline quint64 ntpTimestamp(const QDateTime& time)
{
    if (!time.isValid())
        return 0;
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 seconds = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const qint64 millis = ms - seconds * 1000;
    const quint64 ntpSeconds = quint64(seconds + 2208988800LL) & 0xffffffffULL;
    const quint64 fraction = ((quint64(millis) << 32) + 999) / 1000;
    return (ntpSeconds << 32) | fraction;
}

// A server packet answering request (whose transmit timestamp it echoes).
inline QByteArray ntpAnswer(const QByteArray& request, const NtpFields& fields)
{
    QByteArray packet(48, '\0');
    packet[0] = char(((fields.leap & 3) << 6) | ((fields.version & 7) << 3) | (fields.mode & 7));
    packet[1] = char(fields.stratum);
    packet[2] = 6;            // poll
    packet[3] = char(-20);    // precision
    packet.replace(12, 4, "LOCL");
    quint64 originate = 0;
    if (request.size() >= 48)
        originate = qFromBigEndian<quint64>(request.constData() + 40);
    qToBigEndian<quint64>(originate ^ fields.originateXor, packet.data() + 24);
    qToBigEndian<quint64>(ntpTimestamp(fields.receive), packet.data() + 32);
    qToBigEndian<quint64>(ntpTimestamp(fields.transmit), packet.data() + 40);
    return packet;
}

class NtpResponder
{
public:
    enum Behaviour {
        Answer,         // a valid answer
        Silent,         // nothing
        Garbage,        // text that is no time packet
        ShortPacket,    // the first 47 bytes of a valid answer
        WrongOriginate, // a valid answer echoing another timestamp
        WrongMode,      // the request sent back (client mode)
        Unsynchronised, // leap indicator 3
        SpoofPortFirst, // a valid answer from another port, then the real one
        SpoofHostFirst, // a valid answer from 127.0.0.2, then the real one
        SpoofOnly,      // only the answer from another port
    };

    // The time in every answer, and the one that spoofed answers carry.
    QDateTime serverTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    QDateTime spoofTime = QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    Behaviour behaviour = Answer;
    QList<QByteArray> requests;
    QList<quint16> requestPorts; // the client port of each request

    explicit NtpResponder(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.1")))
        : socket(std::make_unique<QUdpSocket>())
    {
        bound = socket->bind(address, 0);
        QObject::connect(socket.get(), &QUdpSocket::readyRead, [this]() { readRequests(); });
    }

    bool isBound() const { return bound; }
    quint16 port() const { return socket->localPort(); }
    QHostAddress address() const { return socket->localAddress(); }

    // Sends bytes to a client from this responder's address and port.
    void sendFromSelf(const QByteArray& bytes, const QHostAddress& to, quint16 port)
    {
        socket->writeDatagram(bytes, to, port);
    }

private:
    void readRequests()
    {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            if (!datagram.isValid())
                break;
            requests.append(datagram.data());
            requestPorts.append(quint16(datagram.senderPort()));
            respond(datagram);
        }
    }

    QByteArray validAnswer(const QByteArray& request, const QDateTime& time) const
    {
        NtpFields fields;
        fields.receive = time;
        fields.transmit = time.addMSecs(1);
        return ntpAnswer(request, fields);
    }

    void sendFrom(const QHostAddress& from, quint16 fromPort, const QByteArray& bytes,
                  const QNetworkDatagram& request)
    {
        QUdpSocket other;
        if (!other.bind(from, fromPort))
            qFatal("NtpResponder: cannot bind %s:%u", qPrintable(from.toString()), fromPort);
        other.writeDatagram(bytes, request.senderAddress(), quint16(request.senderPort()));
    }

    void respond(const QNetworkDatagram& request)
    {
        const QByteArray data = request.data();
        const QHostAddress client = request.senderAddress();
        const quint16 clientPort = quint16(request.senderPort());
        NtpFields fields;
        fields.receive = serverTime;
        fields.transmit = serverTime.addMSecs(1);
        switch (behaviour) {
        case Answer:
            sendFromSelf(validAnswer(data, serverTime), client, clientPort);
            break;
        case Silent:
            break;
        case Garbage:
            sendFromSelf(QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n").leftJustified(64, 'x'),
                         client, clientPort);
            break;
        case ShortPacket:
            sendFromSelf(validAnswer(data, serverTime).left(47), client, clientPort);
            break;
        case WrongOriginate:
            fields.originateXor = 1;
            sendFromSelf(ntpAnswer(data, fields), client, clientPort);
            break;
        case WrongMode:
            sendFromSelf(data, client, clientPort);
            break;
        case Unsynchronised:
            fields.leap = 3;
            sendFromSelf(ntpAnswer(data, fields), client, clientPort);
            break;
        case SpoofPortFirst:
            sendFrom(address(), 0, validAnswer(data, spoofTime), request);
            sendFromSelf(validAnswer(data, serverTime), client, clientPort);
            break;
        case SpoofHostFirst:
            sendFrom(QHostAddress(QStringLiteral("127.0.0.2")), port(), validAnswer(data, spoofTime), request);
            sendFromSelf(validAnswer(data, serverTime), client, clientPort);
            break;
        case SpoofOnly:
            sendFrom(address(), 0, validAnswer(data, spoofTime), request);
            break;
        }
    }

    std::unique_ptr<QUdpSocket> socket;
    bool bound = false;
};

} // namespace TestSupport
