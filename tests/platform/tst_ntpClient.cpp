/*
 * Tests the NTP client in four layers, each feeding on the one before. Offline checks come first:
 * 64-bit timestamps become UTC date-times, the 48-byte request is laid out as expected, and single
 * datagrams are accepted or refused. Whole exchanges then run over loopback against an
 * NtpResponder whose behaviour each row picks. Timing and teardown tests show that floods,
 * refusals and a receiver that deletes or reuses the client neither stall the event loop nor end a
 * request wrongly. Host lookups and the environment-chosen server close the file; some of these
 * tests need a silent name server or a child process.
 */
#include "platform/hostLookup.h"
#include "platform/ntpClient.h"
#include "ntpResponder.h"
#include "silentResolver.h"
#include "testSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using TestSupport::NtpFields;
using TestSupport::NtpResponder;

namespace {

// The originate timestamp for the offline tests; fromDatagram only accepts answers that echo this
// value back.
const quint64 originate = 0x0123456789abcdefULL;

// A request as our client would send it, for building answers offline.
QByteArray sampleRequest()
{
    // The request serves as the template from which ntpAnswer builds answers, so they echo the
    // originate above.
    return NtpReply::requestPacket(originate);
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// replyReceived carries address, port and reply, so argument 2 is the reply.
NtpReply replyAt(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(2).value<NtpReply>();
}

} // namespace

class TestNtpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timestamps_data()
    {
        QTest::addColumn<quint64>("timestamp");
        QTest::addColumn<QDateTime>("expected");
        // The upper 32 bits hold whole seconds and the lower 32 bits a binary fraction; this row's
        // seconds land on 1970-01-01 00:00:00.
        QTest::newRow("unix epoch") << (quint64(2208988800ULL) << 32) << utc(1970, 1, 1, 0, 0, 0);
        // A fraction of 0x80000000 is 2^31 / 2^32 = 0.5 s, hence 500 ms.
        QTest::newRow("half a second") << ((quint64(2208988800ULL) << 32) | 0x80000000ULL)
                                       << utc(1970, 1, 1, 0, 0, 0, 500);
        QTest::newRow("2024") << (quint64(3913056000ULL) << 32) << utc(2024, 1, 1, 0, 0, 0);
        // 0xffffffff is the largest seconds value, so this is the last instant before the count
        // wraps.
        QTest::newRow("last second of the first era")
            << (quint64(0xffffffffULL) << 32) << utc(2036, 2, 7, 6, 28, 15);
        // Seconds with the top bit clear belong to the second era.
        QTest::newRow("second era starts") << quint64(0) << utc(2036, 2, 7, 6, 28, 16);
        // 126230400 s is 1461 days, so four years after the wrap at 2036-02-07 06:28:16 gives
        // 2040-02-07 06:28:16.
        QTest::newRow("second era, 2040") << (quint64(126230400ULL) << 32) << utc(2040, 2, 7, 6, 28, 16);
        // 0xffffffff / 2^32 s is 999.99... ms; the expected 999 shows the conversion truncates
        // rather than rounding up into the next second.
        QTest::newRow("almost a whole second") << ((quint64(3913056000ULL) << 32) | 0xffffffffULL)
                                               << utc(2024, 1, 1, 0, 0, 0, 999);
    }

    void timestamps()
    {
        QFETCH(quint64, timestamp);
        QFETCH(QDateTime, expected);
        const QDateTime time = NtpReply::timestampToDateTime(timestamp);
        QCOMPARE(time, expected);
        QCOMPARE(time.timeSpec(), Qt::UTC);
    }

    void requestPacket()
    {
        const QByteArray packet = NtpReply::requestPacket(originate);
        QCOMPARE(packet.size(), 48);
        // 0x23 is binary 00 100 011: two leap bits, three version bits, three mode bits.
        QCOMPARE(quint8(packet.at(0)), quint8(0x23)); // leap 0, version 4, client mode
        // The originate sits big-endian in the transmit-timestamp field, bytes 40 to 47.
        QCOMPARE(qFromBigEndian<quint64>(packet.constData() + 40), originate);
        QCOMPARE(packet.mid(1, 39), QByteArray(39, '\0'));
        // A request is no answer to itself.
        QVERIFY(NtpReply::fromDatagram(packet, originate).isNull());
    }

    // The checks on one datagram, whoever sent it.
    void parsing_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");

        const QDateTime time = utc(2024, 5, 6, 7, 8, 9, 250);
        // Builds an answer to sampleRequest with receive at time and transmit 3 ms later, after
        // change edits its fields, so each row differs from good only in what its lambda sets.
        auto packet = [&](auto change) {
            NtpFields fields;
            fields.receive = time;
            fields.transmit = time.addMSecs(3);
            change(fields);
            return TestSupport::ntpAnswer(sampleRequest(), fields);
        };
        auto same = [](NtpFields&) {};
        const QByteArray good = packet(same);

        QTest::newRow("version 4") << good << true;
        QTest::newRow("version 3") << packet([](NtpFields& f) { f.version = 3; }) << true;
        QTest::newRow("stratum 1") << packet([](NtpFields& f) { f.stratum = 1; }) << true;
        QTest::newRow("stratum 15") << packet([](NtpFields& f) { f.stratum = 15; }) << true;
        QTest::newRow("leap second ahead") << packet([](NtpFields& f) { f.leap = 1; }) << true;
        // Bytes beyond the 48-byte header do not make an answer invalid.
        QTest::newRow("with extension bytes") << good + QByteArray(20, '\x7f') << true;

        QTest::newRow("empty") << QByteArray() << false;
        // One byte short of the 48-byte header.
        QTest::newRow("47 bytes") << good.left(47) << false;
        QTest::newRow("version 2") << packet([](NtpFields& f) { f.version = 2; }) << false;
        QTest::newRow("version 5") << packet([](NtpFields& f) { f.version = 5; }) << false;
        QTest::newRow("client mode") << packet([](NtpFields& f) { f.mode = 3; }) << false;
        QTest::newRow("broadcast mode") << packet([](NtpFields& f) { f.mode = 5; }) << false;
        QTest::newRow("symmetric mode") << packet([](NtpFields& f) { f.mode = 1; }) << false;
        QTest::newRow("kiss of death (stratum 0)") << packet([](NtpFields& f) { f.stratum = 0; }) << false;
        QTest::newRow("stratum 16") << packet([](NtpFields& f) { f.stratum = 16; }) << false;
        QTest::newRow("stratum 255") << packet([](NtpFields& f) { f.stratum = 255; }) << false;
        QTest::newRow("unsynchronised") << packet([](NtpFields& f) { f.leap = 3; }) << false;
        // Flipping the top bit of the echoed originate makes it differ from the one sent.
        QTest::newRow("other originate") << packet([](NtpFields& f) { f.originateXor = 1ULL << 63; })
                                         << false;
        QTest::newRow("no transmit time") << packet([](NtpFields& f) { f.transmit = QDateTime(); })
                                          << false;
        QTest::newRow("no receive time") << packet([](NtpFields& f) { f.receive = QDateTime(); }) << false;
        // 0xff in the first byte means leap 3, version 7 and mode 7.
        QTest::newRow("all ones") << QByteArray(48, '\xff') << false;
        QTest::newRow("zeros") << QByteArray(48, '\0') << false;
    }

    void parsing()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, valid);
        const NtpReply reply = NtpReply::fromDatagram(datagram, originate);
        // Valid rows must yield the times packet put in: receive at 250 ms and transmit 3 ms
        // later, at 253 ms.
        QCOMPARE(!reply.isNull(), valid);
        if (valid) {
            QCOMPARE(reply.receiveTime(), utc(2024, 5, 6, 7, 8, 9, 250));
            QCOMPARE(reply.transmitTime(), utc(2024, 5, 6, 7, 8, 9, 253));
        } else {
            QVERIFY(!reply.receiveTime().isValid());
        }
    }

    // A zero originate is never one of ours, so a zeroed answer must not
    // match it.
    void zeroOriginateNeverMatches()
    {
        NtpFields fields;
        fields.receive = utc(2024, 1, 1, 0, 0, 0);
        fields.transmit = fields.receive;
        // An answer to an all-zero request echoes an originate of zero; even with originate 0
        // passed in, it must be refused.
        const QByteArray answer = TestSupport::ntpAnswer(QByteArray(48, '\0'), fields);
        QVERIFY(NtpReply::fromDatagram(answer, 0).isNull());
    }

    // Whole exchanges with a server of our own on loopback.
    void exchange_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("askAddress"); // empty: the responder's own
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("byTimeout");

        QTest::newRow("answers") << int(NtpResponder::Answer) << QString() << true << false;
        QTest::newRow("mapped address asked")
            << int(NtpResponder::Answer) << QStringLiteral("::ffff:127.0.0.1") << true << false;
        QTest::newRow("spoofed port first, then the peer")
            << int(NtpResponder::SpoofPortFirst) << QString() << true << false;
        QTest::newRow("spoofed host first, then the peer")
            << int(NtpResponder::SpoofHostFirst) << QString() << true << false;
        QTest::newRow("garbage") << int(NtpResponder::Garbage) << QString() << false << false;
        QTest::newRow("short packet") << int(NtpResponder::ShortPacket) << QString() << false << false;
        QTest::newRow("wrong originate") << int(NtpResponder::WrongOriginate) << QString() << false << false;
        QTest::newRow("request reflected") << int(NtpResponder::WrongMode) << QString() << false << false;
        QTest::newRow("unsynchronised") << int(NtpResponder::Unsynchronised) << QString() << false << false;
        // Only these two rows end by timeout, so only they get the short 300 ms limit.
        QTest::newRow("silent") << int(NtpResponder::Silent) << QString() << false << true;
        QTest::newRow("only a spoofed answer") << int(NtpResponder::SpoofOnly) << QString() << false << true;
    }

    void exchange()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, askAddress);
        QFETCH(bool, valid);
        QFETCH(bool, byTimeout);

        NtpResponder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = NtpResponder::Behaviour(behaviour);
        // An empty askAddress row asks the responder's own address.
        const QHostAddress asked = askAddress.isEmpty() ? responder.address() : QHostAddress(askAddress);

        NtpClient client;
        // Answers that end the request must not wait for the timeout, which
        // the test would not reach in time; the others need a short one.
        client.setReplyTimeout(byTimeout ? 300 : 600000);
        QSignalSpy spy(&client, &NtpClient::replyReceived);
        QVERIFY(client.sendRequest(asked, responder.port()));
        QVERIFY(client.isWaiting());

        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(!client.isWaiting());
        // One request only: spoofed or bad answers never make the client send again.
        QCOMPARE(responder.requests.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<QHostAddress>(), asked);
        QCOMPARE(spy.at(0).at(1).value<quint16>(), responder.port());
        const NtpReply reply = replyAt(spy, 0);
        QCOMPARE(!reply.isNull(), valid);
        if (valid) {
            // The peer's time, never the spoofer's.
            QCOMPARE(reply.receiveTime(), responder.serverTime);
            // Stratum 2 is what the responder puts in its answers.
            QCOMPARE(reply.stratum(), 2);
        }
    }

    // Every request carries a fresh random transmit timestamp and leaves
    // from a fresh port; an answer to an earlier request is no answer to the
    // current one, even when it reaches the current port.
    void answerToEarlierRequestDoesNotCount()
    {
        NtpResponder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = NtpResponder::Silent;
        NtpClient client;
        client.setReplyTimeout(200);
        QSignalSpy spy(&client, &NtpClient::replyReceived);

        QVERIFY(client.sendRequest(responder.address(), responder.port()));
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(replyAt(spy, 0).isNull());

        client.setReplyTimeout(600000);
        QVERIFY(client.sendRequest(responder.address(), responder.port()));
        QTRY_COMPARE(responder.requests.size(), 2);
        const QByteArray first = responder.requests.at(0);
        const QByteArray second = responder.requests.at(1);
        // Bytes 40 onwards hold the transmit timestamp, which differs between the two requests.
        QVERIFY(first.mid(40) != second.mid(40));
        QVERIFY(responder.requestPorts.at(0) != responder.requestPorts.at(1));

        NtpFields fields;
        fields.receive = responder.spoofTime;
        fields.transmit = responder.spoofTime;
        // Replays an answer to the first request from the responder's own address to the port of
        // the second request, so only the originate is wrong; as with the wrong-originate row,
        // this ends the request at once but with a null reply.
        responder.sendFromSelf(TestSupport::ntpAnswer(first, fields), responder.address(),
                               responder.requestPorts.at(1));
        QTRY_COMPARE(spy.count(), 2);
        QVERIFY(replyAt(spy, 1).isNull());
    }

    // Another local user floods the client's port with answers from other
    // loopback ports (the port is readable in /proc/net/udp) while a request
    // waits: none of them counts, the request still ends at its limit, and
    // the event loop keeps turning all along.
    void floodFromOtherPorts()
    {
        NtpResponder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = NtpResponder::Silent;
        NtpClient client;
        constexpr int limit = 1000;
        client.setReplyTimeout(limit);
        QSignalSpy spy(&client, &NtpClient::replyReceived);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(client.sendRequest(responder.address(), responder.port()));
        QTRY_COMPARE(responder.requests.size(), 1);
        // The source port of the client's request, which the flooders aim at.
        const quint16 clientPort = responder.requestPorts.first();
        NtpFields fields;
        fields.receive = responder.spoofTime;
        fields.transmit = responder.spoofTime;
        // The forged answer echoes the real request's originate, so only its source port betrays
        // it.
        const QByteArray forged = TestSupport::ntpAnswer(responder.requests.first(), fields);

        // Three senders of 64 datagrams a call, from four ports each.
        std::atomic<bool> stop{false};
        // Each flooder opens four UDP sockets on their own ports and sends batches of 64 copies
        // through sendmmsg until stop is set or 8 s pass.
        const auto flood = [&]() {
            int sockets[4];
            for (int& fd : sockets)
                fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(clientPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            iovec part{const_cast<char*>(forged.constData()), size_t(forged.size())};
            mmsghdr batch[64];
            for (mmsghdr& message : batch) {
                message = mmsghdr{};
                message.msg_hdr.msg_name = &to;
                message.msg_hdr.msg_namelen = sizeof to;
                message.msg_hdr.msg_iov = &part;
                message.msg_hdr.msg_iovlen = 1;
            }
            QElapsedTimer flooding;
            flooding.start();
            // The 8000 ms cap ends a flooder even if the test fails before stop is set.
            while (!stop && flooding.elapsed() < 8000) {
                for (const int fd : sockets)
                    ::sendmmsg(fd, batch, 64, 0);
            }
            for (const int fd : sockets)
                ::close(fd);
        };
        // Three threads with four sockets each flood from twelve source ports at once.
        std::thread flooders[3] = {std::thread(flood), std::thread(flood), std::thread(flood)};
        qint64 last = clock.elapsed();
        qint64 longestGap = 0;
        // A 20 ms ticker records the longest gap between ticks; a gap much longer than 20 ms means
        // the event loop was held up.
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, [&]() {
            const qint64 now = clock.elapsed();
            longestGap = qMax(longestGap, now - last);
            last = now;
        });
        ticker.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        const qint64 ended = clock.elapsed();
        // The flood keeps going for 300 ms after the request has ended, while the ticker keeps
        // measuring.
        QTest::qWait(300);
        stop = true;
        for (std::thread& flooder : flooders)
            flooder.join();
        QVERIFY(replyAt(spy, 0).isNull());
        // The request may end at most 700 ms after its 1000 ms limit, i.e. before 1700 ms.
        QVERIFY2(ended < limit + 700, qPrintable(QStringLiteral("ended after %1 ms").arg(ended)));
        QVERIFY2(longestGap < 250, qPrintable(QStringLiteral("the event loop stood for %1 ms").arg(longestGap)));
    }

    // Nothing listens at the server's port: the refusal that the connected
    // socket now hears neither ends the request early nor stops the reading
    // of a later answer; the request ends at its limit.
    void refusedPort()
    {
        // The probe binds a loopback port and releases it when destroyed at the end of the block,
        // leaving a port with nothing listening.
        quint16 closedPort = 0;
        {
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
            closedPort = probe.localPort();
        }
        NtpClient client;
        client.setReplyTimeout(400);
        QSignalSpy spy(&client, &NtpClient::replyReceived);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(client.sendRequest(QHostAddress(QHostAddress::LocalHost), closedPort));
        // After 200 ms, half the limit, the refusal must not have ended the request.
        QTest::qWait(200);
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(replyAt(spy, 0).isNull());
        // The request ends no earlier than its 400 ms limit.
        QVERIFY(clock.elapsed() >= 400);
    }

    void cannotSend_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("null address") << QHostAddress() << 123;
        QTest::newRow("port 0") << QHostAddress(QHostAddress::LocalHost) << 0;
        QTest::newRow("any address") << QHostAddress(QHostAddress::Any) << 123;
        QTest::newRow("any IPv4 address") << QHostAddress(QHostAddress::AnyIPv4) << 123;
        QTest::newRow("any IPv6 address") << QHostAddress(QHostAddress::AnyIPv6) << 123;
        // No single peer could answer these.
        QTest::newRow("broadcast") << QHostAddress(QHostAddress::Broadcast) << 123;
        QTest::newRow("multicast") << QHostAddress(QStringLiteral("224.0.1.1")) << 123;
    }

    void cannotSend()
    {
        QFETCH(QHostAddress, address);
        QFETCH(int, port);
        NtpClient client;
        QSignalSpy spy(&client, &NtpClient::replyReceived);
        // Each of these is refused at once: sendRequest returns false, nothing waits and no signal
        // follows.
        QVERIFY(!client.sendRequest(address, quint16(port)));
        QVERIFY(!client.isWaiting());
        QCOMPARE(spy.count(), 0);
    }

    // The section that asks deletes the client from its reply handler when a
    // new query starts; nothing may touch the client afterwards.
    void receiverMayDeleteClient_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("answer") << int(NtpResponder::Answer);
        QTest::newRow("garbage") << int(NtpResponder::Garbage);
        QTest::newRow("timeout") << int(NtpResponder::Silent);
    }

    void receiverMayDeleteClient()
    {
        QFETCH(int, behaviour);
        NtpResponder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = NtpResponder::Behaviour(behaviour);
        // QPointer becomes null when the client is deleted, which lets QTRY_VERIFY see the
        // deletion done in the handler.
        QPointer<NtpClient> client = new NtpClient;
        client->setReplyTimeout(200);
        int replies = 0;
        connect(client.data(), &NtpClient::replyReceived, this, [&](const QHostAddress&, quint16, const NtpReply&) {
            ++replies;
            delete client.data();
        });
        QVERIFY(client->sendRequest(responder.address(), responder.port()));
        QTRY_VERIFY(client.isNull());
        // Exactly one reply is delivered, even though the handler deleted the client during its
        // own signal.
        QCOMPARE(replies, 1);
    }

    // From the receiver, the next request goes out at once and is answered.
    void receiverMaySendAgain()
    {
        NtpResponder responder;
        QVERIFY(responder.isBound());
        // Garbage makes the first reply null; the handler then switches the responder to Answer
        // and sends the next request from inside the signal.
        responder.behaviour = NtpResponder::Garbage;
        NtpClient client;
        QList<bool> nulls;
        connect(&client, &NtpClient::replyReceived, this,
                [&](const QHostAddress&, quint16, const NtpReply& reply) {
                    nulls.append(reply.isNull());
                    if (nulls.size() == 1) {
                        responder.behaviour = NtpResponder::Answer;
                        QVERIFY(client.sendRequest(responder.address(), responder.port()));
                    }
                });
        QVERIFY(client.sendRequest(responder.address(), responder.port()));
        // First a null reply, then a valid one, in that order.
        QTRY_COMPARE(nulls, QList<bool>({true, false}));
    }

    // Literal addresses and empty names never reach a resolver; the answer
    // still comes later, as a real lookup's would.
    void lookupWithoutResolver_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QList<QHostAddress>>("addresses");
        QTest::newRow("IPv4 literal") << "127.0.0.1" << QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        QTest::newRow("IPv6 literal") << "::1" << QList<QHostAddress>{QHostAddress(QStringLiteral("::1"))};
        // Blanks around a literal are trimmed before it is parsed.
        QTest::newRow("blanks around") << " 127.0.0.2 " << QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.2"))};
        QTest::newRow("empty") << "" << QList<QHostAddress>{};
    }

    void lookupWithoutResolver()
    {
        QFETCH(QString, host);
        QFETCH(QList<QHostAddress>, addresses);
        QList<QHostInfo> results;
        QObject context;
        NtpClient::lookupHost(host, &context, [&results](const QHostInfo& info) { results.append(info); });
        // Even for a literal, the callback never runs inside lookupHost itself.
        QVERIFY(results.isEmpty());
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).addresses(), addresses);
        // The result is NoError exactly when addresses were found; an empty name gives an error
        // with no addresses.
        QCOMPARE(results.at(0).error() == QHostInfo::NoError, !addresses.isEmpty());

        // Nothing arrives for a receiver whose context has gone.
        bool called = false;
        auto* gone = new QObject;
        NtpClient::lookupHost(host, gone, [&called](const QHostInfo&) { called = true; });
        // gone is deleted before the event loop runs; the next lookup, bound to context, serves as
        // a marker: once it has arrived, a callback for gone would have arrived too.
        delete gone;
        NtpClient::lookupHost(host, &context, [&results](const QHostInfo& info) { results.append(info); });
        QTRY_COMPARE(results.size(), 2);
        QVERIFY(!called);
    }

    // A process that ends while a server's name is still being looked up
    // does not wait for the resolver: here a loopback name server of the
    // test that never answers, with glibc told to wait 20 s twice.
    void exitDuringLookup()
    {
        QS_RUN_WITH_SILENT_RESOLVER(30000, 5000);
        TestSupport::SilentResolver resolver;
        QString why;
        // The hosts-file text makes one test name resolve locally; if the resolver cannot be
        // started, the test is skipped with the reason.
        if (!resolver.start(TestSupport::Sandbox::root(), &why, "127.0.0.1 localhost\n127.0.0.9 time.quillara.hosts\n"))
            QSKIP(qPrintable(why));
        // A name the hosts file knows still comes back, to every caller.
        // Nothing for a receiver whose context has gone.
        QObject context;
        QList<QHostInfo> found;
        bool calledGone = false;
        auto* gone = new QObject;
        NtpClient::lookupHost(QStringLiteral("time.quillara.hosts"), gone, [&calledGone](const QHostInfo&) { calledGone = true; });
        NtpClient::lookupHost(QStringLiteral("time.quillara.hosts"), &context,
                              [&found](const QHostInfo& info) { found.append(info); });
        // gone is deleted after its lookup has started but before the answer comes.
        delete gone;
        NtpClient::lookupHost(QStringLiteral("time.quillara.hosts"), &context,
                              [&found](const QHostInfo& info) { found.append(info); });
        QTRY_COMPARE(found.size(), 2);
        // A further 50 ms gives a late callback to gone time to show up.
        QTest::qWait(50);
        QVERIFY(!calledGone);
        for (const QHostInfo& info : std::as_const(found)) {
            QCOMPARE(info.error(), QHostInfo::NoError);
            QCOMPARE(info.addresses(), QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.9"))});
        }

        bool answered = false;
        // A name missing from the hosts file goes to the silent name server and never gets an
        // answer.
        NtpClient::lookupHost(QStringLiteral("time.quillara.test"), &context,
                              [&answered](const QHostInfo&) { answered = true; });
        QTRY_VERIFY(resolver.hasQuery());
        QTest::qWait(200);
        // The test then returns with that lookup still pending, which is the exit case its heading
        // describes.
        QVERIFY(!answered);
    }

    // The client's lookups and the blocking callers' share one thread per
    // name and one limit: a name asked by both is looked up once, and while
    // the limit's names are all still running a further name gets an error
    // (later, from the event loop) instead of another thread.
    void lookupsShareThreadsAndLimit()
    {
        QS_RUN_WITH_SILENT_RESOLVER(30000, 30000);
        TestSupport::SilentResolver resolver;
        QString why;
        if (!resolver.start(TestSupport::Sandbox::root(), &why))
            QSKIP(qPrintable(why));
        QCOMPARE(HostLookup::running(), 0);
        QObject context;
        QList<QHostInfo> answers;
        const auto keep = [&answers](const QHostInfo& info) { answers.append(info); };
        NtpClient::lookupHost(QStringLiteral("time.quillara.test"), &context, keep);
        QTRY_VERIFY(resolver.hasQuery());
        QCOMPARE(HostLookup::running(), 1);
        // A blocking resolve of the same name joins the running lookup instead of starting a
        // thread, so running stays 1; it fails when its 50 ms deadline passes.
        QVERIFY(!HostLookup::resolve(QStringLiteral("time.quillara.test"), QDeadlineTimer(50)));
        QCOMPARE(HostLookup::running(), 1);
        // Further distinct names raise the count to maximumRunning; each call gives up after 10
        // ms, but its lookup keeps running.
        for (int i = 1; i < HostLookup::maximumRunning; ++i)
            QVERIFY(!HostLookup::resolve(QStringLiteral("name%1.quillara.test").arg(i), QDeadlineTimer(10)));
        QCOMPARE(HostLookup::running(), HostLookup::maximumRunning);

        // The shared name joins its running lookup and stays unanswered, while the new name finds
        // the limit reached.
        NtpClient::lookupHost(QStringLiteral("time.quillara.test"), &context, keep);
        NtpClient::lookupHost(QStringLiteral("other.quillara.test"), &context, keep);
        QVERIFY(answers.isEmpty());
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).hostName(), QStringLiteral("other.quillara.test"));
        QCOMPARE(answers.at(0).error(), QHostInfo::UnknownError);
        QVERIFY(answers.at(0).addresses().isEmpty());
        QVERIFY(!answers.at(0).errorString().isEmpty());
        QCOMPARE(HostLookup::running(), HostLookup::maximumRunning);
        QTest::qWait(100);
        // After another 100 ms only the error has arrived; the shared name's lookup is still
        // pending.
        QCOMPARE(answers.size(), 1);
    }

    void serverSeam_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<int>("expectedPort");
        QTest::newRow("both") << "127.0.0.1" << "12345" << "127.0.0.1" << 12345;
        QTest::newRow("host only") << "127.0.0.5" << "" << "127.0.0.5" << 123;
        QTest::newRow("port 0 ignored") << "127.0.0.1" << "0" << "127.0.0.1" << 123;
        QTest::newRow("port too large") << "127.0.0.1" << "70000" << "127.0.0.1" << 123;
        QTest::newRow("port not a number") << "127.0.0.1" << "ntp" << "127.0.0.1" << 123;
        // A host of blanks counts as none and gives the default host; the port rows show 123 is
        // used whenever the port is empty, zero, above 65535 or not a number.
        QTest::newRow("blank host") << "  " << "" << "pool.ntp.org" << 123;
    }

    // The environment is read once per process, so each row runs in a child.
    void serverSeam()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, expectedHost);
        QFETCH(int, expectedPort);
        // In the parent each row reruns itself in a child process with the two variables set; only
        // the child checks the values.
        if (!TestSupport::isTestChild()) {
            QProcessEnvironment env;
            env.insert(QStringLiteral("QS_NTP_HOST"), host);
            env.insert(QStringLiteral("QS_NTP_PORT"), port);
            QString output;
            const QString name = QStringLiteral("serverSeam:") + QString::fromLatin1(QTest::currentDataTag());
            // The child must exit 0 within 60 s and report this function as passed.
            QCOMPARE(TestSupport::runTestInChild(name, env, &output, 60000), 0);
            QVERIFY2(output.contains(QStringLiteral("PASS   : TestNtpClient::serverSeam(")), qPrintable(output));
            return;
        }
        QCOMPARE(NtpClient::serverHost(), expectedHost);
        QCOMPARE(int(NtpClient::serverPort()), expectedPort);
        // setServer replaces whatever the environment chose.
        NtpClient::setServer(QStringLiteral("127.0.0.9"), 4123);
        QCOMPARE(NtpClient::serverHost(), QStringLiteral("127.0.0.9"));
        QCOMPARE(int(NtpClient::serverPort()), 4123);
    }
};

QS_TEST_MAIN(TestNtpClient)
#include "tst_ntpClient.moc"
