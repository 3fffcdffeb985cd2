#include "platform/ntpClient.h"

#include "platform/hostLookup.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>
#include <utility>

namespace {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
constexpr qint64 ntpToUnixSeconds = 2208988800LL;
constexpr qint64 eraSeconds = qint64(1) << 32;

// Offsets in the 48-byte header.
constexpr int originateOffset = 24;
constexpr int receiveOffset = 32;
constexpr int transmitOffset = 40;

constexpr int serverMode = 4;
constexpr int clientMode = 3;
constexpr int alarmLeapIndicator = 3;

constexpr int maxDatagramsPerTurn = 16;
// Larger answers (extension fields) are cut: only the header is read.
constexpr qint64 maxDatagramSize = 2048;

quint64 readTimestamp(const QByteArray& packet, int offset)
{
    return qFromBigEndian<quint64>(packet.constData() + offset);
}

struct ServerSetting
{
    QString host;
    quint16 port = 0;
};

QMutex serverMutex;

ServerSetting& serverSetting()
{
    static ServerSetting setting = []() {
        ServerSetting value{QString::fromLatin1(NtpClient::defaultServerHost),
                            NtpClient::defaultServerPort};
        const QString host = qEnvironmentVariable("QS_NTP_HOST").trimmed();
        if (!host.isEmpty())
            value.host = host;
        bool ok = false;
        const uint port = qEnvironmentVariable("QS_NTP_PORT").toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            value.port = quint16(port);
        return value;
    }();
    return setting;
}

// Host names are looked up by HostLookup, on threads that the process never
// waits for: Qt's lookup pool is waited for when the application ends, which
// kept a process whose window had gone alive until the resolver gave up (as
// long as its options say).

// Where an answer goes: a receiver, called on its context's thread. The
// context is forgotten, under the lock, when it is destroyed, so an answer is
// never posted to an object that is gone (one posted before is dropped with
// the object's other events).
struct Delivery
{
    QMutex mutex;
    QObject* context = nullptr;
    std::function<void(const QHostInfo&)> receiver;
    QMetaObject::Connection watch;
};

QHostInfo hostInfo(const QString& name, const HostLookup::Result& result)
{
    QHostInfo info;
    info.setHostName(name);
    info.setAddresses(result.addresses);
    if (result.error != HostLookup::Result::NoError) {
        info.setError(result.error == HostLookup::Result::NotFound ? QHostInfo::HostNotFound
                                                                   : QHostInfo::UnknownError);
        info.setErrorString(result.errorString);
    }
    return info;
}

void deliver(const std::shared_ptr<Delivery>& delivery, const QHostInfo& info)
{
    QMutexLocker lock(&delivery->mutex);
    if (!delivery->context)
        return;
    QMetaObject::invokeMethod(
        delivery->context,
        [delivery, info]() {
            QObject::disconnect(delivery->watch);
            delivery->receiver(info);
        },
        Qt::QueuedConnection);
}

} // namespace

bool NtpReply::isNull() const
{
    return !valid;
}

QDateTime NtpReply::receiveTime() const
{
    return received;
}

QDateTime NtpReply::transmitTime() const
{
    return transmitted;
}

int NtpReply::stratum() const
{
    return stratumValue;
}

int NtpReply::version() const
{
    return versionValue;
}

QDateTime NtpReply::timestampToDateTime(quint64 timestamp)
{
    const quint64 seconds = timestamp >> 32;
    const quint64 fraction = timestamp & 0xffffffffULL;
    qint64 unixSeconds = qint64(seconds) - ntpToUnixSeconds;
    if ((seconds & 0x80000000ULL) == 0)
        unixSeconds += eraSeconds;
    const qint64 milliseconds = unixSeconds * 1000 + qint64((fraction * 1000) >> 32);
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QByteArray NtpReply::requestPacket(quint64 transmit)
{
    QByteArray packet(packetSize, '\0');
    packet[0] = char((4 << 3) | clientMode);
    qToBigEndian<quint64>(transmit, packet.data() + transmitOffset);
    return packet;
}

NtpReply NtpReply::fromDatagram(const QByteArray& datagram, quint64 originate)
{
    NtpReply reply;
    if (datagram.size() < packetSize || originate == 0)
        return reply;
    const quint8 first = quint8(datagram.at(0));
    const int leap = first >> 6;
    const int version = (first >> 3) & 7;
    const int mode = first & 7;
    const int stratum = quint8(datagram.at(1));
    if (mode != serverMode || (version != 3 && version != 4) || leap == alarmLeapIndicator)
        return reply;
    if (stratum < 1 || stratum > 15)
        return reply;
    if (readTimestamp(datagram, originateOffset) != originate)
        return reply;
    const quint64 receive = readTimestamp(datagram, receiveOffset);
    const quint64 transmit = readTimestamp(datagram, transmitOffset);
    if (receive == 0 || transmit == 0)
        return reply;
    reply.valid = true;
    reply.received = timestampToDateTime(receive);
    reply.transmitted = timestampToDateTime(transmit);
    reply.stratumValue = stratum;
    reply.versionValue = version;
    return reply;
}

NtpClient::NtpClient(QObject* parent) : QObject(parent), timer(new QTimer(this))
{
    qRegisterMetaType<NtpReply>();
    timer->setSingleShot(true);
    timer->setInterval(defaultReplyTimeout);
    connect(timer, &QTimer::timeout, this, &NtpClient::timedOut);
}

NtpClient::~NtpClient() = default;

QString NtpClient::serverHost()
{
    QMutexLocker lock(&serverMutex);
    return serverSetting().host;
}

quint16 NtpClient::serverPort()
{
    QMutexLocker lock(&serverMutex);
    return serverSetting().port;
}

void NtpClient::setServer(const QString& host, quint16 port)
{
    QMutexLocker lock(&serverMutex);
    serverSetting() = ServerSetting{host, port};
}

void NtpClient::lookupHost(const QString& host, QObject* context,
                           std::function<void(const QHostInfo&)> receiver)
{
    const QString name = host.trimmed();
    QHostAddress literal;
    if (name.isEmpty() || literal.setAddress(name)) {
        QHostInfo info;
        info.setHostName(name);
        if (name.isEmpty()) {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("No host name given"));
        } else {
            info.setAddresses({literal});
        }
        QTimer::singleShot(0, context, [receiver, info]() { receiver(info); });
        return;
    }
    if (!context)
        return;
    auto delivery = std::make_shared<Delivery>();
    delivery->receiver = std::move(receiver);
    delivery->context = context;
    delivery->watch = QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr<Delivery>(delivery)]() {
        if (const std::shared_ptr<Delivery> held = weak.lock()) {
            QMutexLocker lock(&held->mutex);
            held->context = nullptr;
        }
    });
    // Called on the lookup's thread, or here when none could start.
    HostLookup::lookUp(name, [delivery, name](const HostLookup::Result& result) {
        deliver(delivery, hostInfo(name, result));
    });
}

void NtpClient::setReplyTimeout(int milliseconds)
{
    timer->setInterval(qMax(0, milliseconds));
}

int NtpClient::replyTimeout() const
{
    return timer->interval();
}

bool NtpClient::isWaiting() const
{
    return waiting;
}

bool NtpClient::sendRequest(const QHostAddress& address, quint16 port)
{
    waiting = false;
    timer->stop();
    dropSocket();
    if (address.isNull() || port == 0)
        return false;

    // A mapped IPv4 address goes out over IPv4, where a dual-stack host
    // would send it anyway.
    QHostAddress target = address;
    bool isMapped = false;
    const quint32 ipv4 = address.toIPv4Address(&isMapped);
    if (isMapped)
        target = QHostAddress(ipv4);
    const QAbstractSocket::NetworkLayerProtocol family = target.protocol();
    if (family != QAbstractSocket::IPv4Protocol && family != QAbstractSocket::IPv6Protocol)
        return false;
    // Only one peer can answer a request.
    if (target == QHostAddress(QHostAddress::AnyIPv4) || target == QHostAddress(QHostAddress::AnyIPv6)
        || target.isBroadcast() || target.isMulticast())
        return false;

    // Connected to the server: the kernel drops every datagram from any
    // other address or port, however many another user sends.
    auto* udp = new QUdpSocket(this);
    udp->connectToHost(target, port);
    if (udp->state() != QAbstractSocket::ConnectedState) {
        delete udp;
        return false;
    }
    quint64 stamp = 0;
    while (stamp == 0)
        stamp = QRandomGenerator::system()->generate64();
    const QByteArray packet = NtpReply::requestPacket(stamp);
    if (udp->write(packet) != packet.size()) {
        delete udp;
        return false;
    }
    connect(udp, &QUdpSocket::readyRead, this, &NtpClient::readDatagrams);
    socket = udp;
    peer = target;
    askedAddress = address;
    peerPort = port;
    originate = stamp;
    waiting = true;
    if (timer->interval() > 0)
        timer->start();
    return true;
}

void NtpClient::readDatagrams()
{
    // A bounded number a turn, so that the event loop (and the reply timeout)
    // go on whatever arrives.
    for (int count = 0; count < maxDatagramsPerTurn; ++count) {
        if (!socket)
            return;
        // With a size, the read re-arms the socket's notifier also when it
        // only fetches an error (a refused port).
        const QNetworkDatagram datagram = socket->receiveDatagram(maxDatagramSize);
        if (!datagram.isValid())
            return;
        if (!waiting || datagram.senderPort() != int(peerPort)
            || !datagram.senderAddress().isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        finishRequest(NtpReply::fromDatagram(datagram.data(), originate));
        return;
    }
    if (socket && socket->hasPendingDatagrams())
        QMetaObject::invokeMethod(this, &NtpClient::readDatagrams, Qt::QueuedConnection);
}

void NtpClient::timedOut()
{
    if (waiting)
        finishRequest(NtpReply());
}

void NtpClient::finishRequest(const NtpReply& reply)
{
    waiting = false;
    timer->stop();
    dropSocket();
    const QHostAddress address = askedAddress;
    const quint16 port = peerPort;
    // A receiver may send the next request or delete this client.
    Q_EMIT replyReceived(address, port, reply);
}

void NtpClient::dropSocket()
{
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->close();
    // Deleted later: this may run inside the socket's own readyRead, whose
    // receiver may delete this client. No longer its child, the socket
    // outlives that until its emission has returned; the application (where
    // there is one on this thread) takes it should no event loop run again.
    QCoreApplication* application = QCoreApplication::instance();
    socket->setParent(application && application->thread() == socket->thread() ? application : nullptr);
    socket->deleteLater();
    socket = nullptr;
}
