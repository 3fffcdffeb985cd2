#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class QUdpSocket;

// One answer of a time server: valid, or null when it carries no usable time.
class NtpReply
{
public:
    NtpReply() = default;

    bool isNull() const;
    // When the server received our request, by the server's clock (UTC).
    QDateTime receiveTime() const;
    // When the server sent its answer, by the server's clock (UTC).
    QDateTime transmitTime() const;
    int stratum() const;
    int version() const;

    // The request's size and the smallest answer read.
    static constexpr int packetSize = 48;

    // An answer to the request whose transmit timestamp was originate. A
    // datagram that is short, is not a server's answer (mode 4) of version 3
    // or 4, comes from an unsynchronised server (leap indicator 3, stratum
    // outside 1 to 15), does not echo originate, or lacks the server's
    // receive or transmit time gives a null reply. Bytes after the header
    // (extension fields, authenticator) are ignored.
    static NtpReply fromDatagram(const QByteArray& datagram, quint64 originate);

    // A request packet (client mode, version 4) whose transmit timestamp is
    // the given value.
    static QByteArray requestPacket(quint64 transmit);

    // Seconds since 1900 in the high 32 bits, the fraction in the low ones.
    // Seconds with the top bit clear count from 2036, when the first era ends.
    static QDateTime timestampToDateTime(quint64 timestamp);

private:
    bool valid = false;
    QDateTime received;
    QDateTime transmitted;
    int stratumValue = 0;
    int versionValue = 0;
};

Q_DECLARE_METATYPE(NtpReply)

// A simple network time client over UDP. One request is outstanding at a
// time, and it ends with exactly one replyReceived: the answer, a null reply
// when the asked peer sent something that is no valid answer to it, or a
// null reply when nothing came within the reply timeout. The socket is
// connected to the server, so datagrams from any other address or port are
// dropped by the system, and at most a few datagrams are read per turn of the
// event loop. Each request goes out from a fresh socket, so late answers to
// an earlier one never arrive.
class NtpClient : public QObject
{
    Q_OBJECT

public:
    explicit NtpClient(QObject* parent = nullptr);
    ~NtpClient() override;

    // True when the request left; abandons any request still outstanding.
    bool sendRequest(const QHostAddress& address, quint16 port);
    bool isWaiting() const;

    // Milliseconds to wait for a valid answer; 0 waits for ever.
    void setReplyTimeout(int milliseconds);
    int replyTimeout() const;
    static constexpr int defaultReplyTimeout = 10000;

    // The public server pool that the program asks, and its port. Both can
    // be replaced for a run: by setServer, or once per process from the
    // environment variables QS_NTP_HOST and QS_NTP_PORT.
    static QString serverHost();
    static quint16 serverPort();
    static void setServer(const QString& host, quint16 port);
    static constexpr char defaultServerHost[] = "pool.ntp.org";
    static constexpr quint16 defaultServerPort = 123;

    // Resolves a server host name for the receiver, always later from the
    // event loop and never after context is gone. An address literal gives
    // itself and an empty name an error at once, without asking any resolver
    // (Qt would make a reverse lookup of a literal). A name is looked up by
    // HostLookup, on a detached thread that the process does not wait for
    // when it ends, whatever the resolver's time-outs; one lookup per name
    // runs at a time, and a name that finds no free lookup gets an error.
    static void lookupHost(const QString& host, QObject* context,
                           std::function<void(const QHostInfo&)> receiver);

Q_SIGNALS:
    void replyReceived(const QHostAddress& address, quint16 port, const NtpReply& reply);

private:
    void readDatagrams();
    void timedOut();
    void finishRequest(const NtpReply& reply);
    void dropSocket();

    QPointer<QUdpSocket> socket;
    QTimer* timer = nullptr;
    QHostAddress peer;         // where the request went
    QHostAddress askedAddress; // as the caller gave it
    quint16 peerPort = 0;
    quint64 originate = 0;
    bool waiting = false;
};
