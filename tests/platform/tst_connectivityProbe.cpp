/*
 * Tests ConnectivityProbe::fetch against loopback HTTPS servers run by TestSupport::HttpTestServer
 * and against TestProxy, a CONNECT proxy on its own thread, checking each Result's ok, status,
 * body, error and flags, how long the call took, what reached the server and, in some tests, how
 * far the peak resident size grew. initTestCase makes three TLS identities and trusts two of them
 * through the default SSL configuration. Some tests rerun themselves in a child process through
 * TestSupport::runTestInChild when isTestChild() is false. Because initTestCase returns early in a
 * child, those tests make and trust their own identity there. The anonymous-namespace helpers
 * build compressed bodies, raw HTTP answers and loopback URLs.
 */
#include "httpTestServer.h"
#include "residentMemory.h"
#include "silentResolver.h"
#include "testSupport.h"

#include "platform/connectivityProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <zlib.h>

#include <sched.h>
#include <unistd.h>

namespace {

using Identity = TestSupport::TlsIdentity;

// Loopback HTTPS servers on threads of their own: the probe blocks the test's
// thread.
using Server = TestSupport::HttpTestServer;

// The ways a server can keep the probe waiting.
enum class Slow { NoTls, Silent, Endless };

// An HTTP CONNECT proxy on loopback that sends every tunnel to one port,
// or answers every CONNECT in a way that never ends.
class TestProxy : public QThread
{
public:
    // Chosen once at construction. Tunnel, ForgedAnswer and LateJunk relay to targetPort. The two
    // refusals write one answer and close. Every other value goes to sendForEver.
    enum class Answer {
        Tunnel,
        EndlessHeaderLines, // "HTTP/1.1 200", then header lines for ever
        EndlessLine,        // "HTTP/1.1 200 ", then one line that never ends
        TrickledLines,      // header lines for ever, one every 20 ms
        ForgedAnswer,       // a tunnel, its 200 and a forged HTTP answer in one write
        LateJunk,           // a tunnel, and the forged answer 100 ms after its 200
        Refused407,         // 407 with a body, then close
        Refused502,         // 502 with a body, then close
    };

    // start() runs run() on the proxy thread, and acquire() blocks until run() has bound its
    // server and released ready, so port() is already valid when the constructor returns.
    explicit TestProxy(quint16 targetPort, Answer answer = Answer::Tunnel)
        : targetPort(targetPort)
        , answer(answer)
    {
        start();
        ready.acquire();
    }
    // The loops in run() and sendForEver check stopping between short waits of 10 to 50 ms, so
    // wait() returns soon after. The 100 ms sleep of LateJunk and the 2000 ms connect wait can add
    // to that.
    ~TestProxy() override
    {
        stopping = true;
        wait();
    }
    // Zero until run() stores the bound port; the constructor's wait on ready keeps callers from
    // seeing that zero.
    quint16 port() const { return listeningPort; }
    // 13 bytes, which matches the Content-Length: 13 of forgedAnswer and of both refusal bodies.
    // The hostile-proxy test checks that these bytes never appear in a probe's body.
    static QByteArray forged() { return "198.51.100.66"; }
    static QByteArray forgedAnswer()
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n" + forged();
    }
    // firstLine is written by the proxy thread and read by the test thread, so both sides take the
    // mutex.
    QByteArray connectLine() const
    {
        QMutexLocker locker(&mutex);
        return firstLine;
    }

protected:
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to the proxy thread. Port
        // 0 lets the system pick a free port.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // Stored before ready is released, so the constructor's caller reads the real port.
        listeningPort = server.serverPort();
        ready.release();
        while (!stopping) {
            // The 50 ms limit lets the loop notice stopping even when no client ever connects.
            if (!server.waitForNewConnection(50))
                continue;
            QTcpSocket* client = server.nextPendingConnection();
            QByteArray head;
            // Reads the request head one byte at a time until the blank line that ends it, a
            // disconnect or stopping. An incomplete head still gets an answer below.
            while (!stopping && !head.contains("\r\n\r\n") && client->state() == QAbstractSocket::ConnectedState) {
                if (client->bytesAvailable() == 0)
                    client->waitForReadyRead(50);
                head += client->read(1); // no further: what follows belongs to the tunnel
            }
            {
                QMutexLocker locker(&mutex);
                // Keeps only the request line, for example "CONNECT probe.test:8443 " followed by
                // the version, which the tests match against the URL's host and port.
                firstLine = head.left(head.indexOf("\r\n"));
            }
            // A refusal sends a status line with the 13-byte forged body and then closes, without
            // ever opening a tunnel. The tests expect an error that names the status and a body
            // without those bytes.
            if (answer == Answer::Refused407 || answer == Answer::Refused502) {
                client->write(answer == Answer::Refused407
                                  ? "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                    "realm=\"x\"\r\nContent-Length: 13\r\n\r\n" + forged()
                                  : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 13\r\n\r\n" + forged());
                // The write is flushed before disconnecting so that the refusal really reaches the
                // probe before the close.
                client->waitForBytesWritten(500);
                client->disconnectFromHost();
                if (client->state() != QAbstractSocket::UnconnectedState)
                    client->waitForDisconnected(500);
                delete client;
                continue;
            }
            // Only these three modes connect to the target. The endless modes never do, which is
            // why a target port of 1 is harmless for them.
            const bool tunnels = answer == Answer::Tunnel || answer == Answer::ForgedAnswer || answer == Answer::LateJunk;
            if (!tunnels) {
                // Returns only when the client leaves or the proxy stops, and the client socket is
                // deleted afterwards.
                sendForEver(client);
                delete client;
                continue;
            }
            QTcpSocket target;
            // Every tunnel goes to targetPort on loopback, whatever host and port the CONNECT line
            // named. This is how probe.test:8443 reaches the test server.
            target.connectToHost(QHostAddress::LocalHost, targetPort);
            // If the target cannot be reached within 2000 ms, the client is dropped without any
            // answer to its CONNECT.
            if (!target.waitForConnected(2000)) {
                delete client;
                continue;
            }
            const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
            // ForgedAnswer sends the fake HTTP answer in the same write as the 200, so it arrives
            // right where the probe should begin TLS with the server.
            client->write(answer == Answer::ForgedAnswer ? established + forgedAnswer() : established);
            // LateJunk flushes the 200 first and waits 100 ms before sending the forged answer, so
            // the junk lands after the probe may already have started its TLS handshake through
            // the tunnel.
            if (answer == Answer::LateJunk) {
                client->waitForBytesWritten(500);
                QThread::msleep(100);
                client->write(forgedAnswer());
            }
            // Relays in both directions in turn, with 10 ms waits on each side. The loop ends when
            // either side disconnects or the proxy stops.
            while (!stopping && client->state() == QAbstractSocket::ConnectedState
                   && target.state() == QAbstractSocket::ConnectedState) {
                // A wait for writing may have read already.
                if (client->bytesAvailable() > 0 || client->waitForReadyRead(10))
                    target.write(client->readAll());
                target.waitForBytesWritten(10);
                if (target.bytesAvailable() > 0 || target.waitForReadyRead(10))
                    client->write(target.readAll());
                client->waitForBytesWritten(10);
            }
            // Forwards whatever the target sent just before it closed, so the end of a server's
            // answer is not lost when the loop exits on the target's disconnect.
            client->write(target.readAll());
            client->waitForBytesWritten(500);
            delete client;
        }
    }

private:
    // Until the client goes or the proxy stops.
    void sendForEver(QTcpSocket* client)
    {
        // EndlessLine writes a status line with no CRLF and then only 'x' blocks, so the line
        // never ends. The other modes write a full status line and then header lines.
        const bool oneLine = answer == Answer::EndlessLine;
        client->write(oneLine ? "HTTP/1.1 200 " : "HTTP/1.1 200 Connection established\r\n");
        // One block is either 16 * 1024 = 16384 bytes of 'x' or the 45-byte padding line repeated
        // 256 times, which is 11520 bytes of header lines.
        const QByteArray block = oneLine ? QByteArray(16 * 1024, 'x')
                                         : QByteArray("X-Padding: 0123456789abcdef0123456789abcdef\r\n").repeated(256);
        const QByteArray trickle = "X-Padding: slow\r\n";
        while (!stopping && client->state() == QAbstractSocket::ConnectedState) {
            // TrickledLines writes one 17-byte header line about every 20 ms. Under the 2000 ms
            // limit used by the test, that comes to roughly a hundred lines.
            if (answer == Answer::TrickledLines) {
                client->write(trickle);
                client->waitForBytesWritten(20);
                QThread::msleep(20);
                continue;
            }
            // New blocks are queued only while fewer than four blocks are waiting to be written.
            // This keeps the proxy's own buffer small when the probe stops reading, for example
            // under 5 * 16384 bytes in EndlessLine mode.
            if (client->bytesToWrite() < 4 * block.size())
                client->write(block);
            client->waitForBytesWritten(10);
        }
    }

    // Set at construction and only read afterwards, so the proxy thread reads them without a lock.
    quint16 targetPort;
    Answer answer;
    // Released once by run() after listening; the constructor waits on it.
    QSemaphore ready;
    // Set by the destructor on the test thread and polled by the proxy thread.
    std::atomic<bool> stopping{false};
    // Written by the proxy thread and read through port() on the test thread.
    std::atomic<quint16> listeningPort{0};
    mutable QMutex mutex;
    QByteArray firstLine;
};

// Points all four proxy variables, lower and upper case, at the proxy and removes both no_proxy
// spellings, so no exclusion lets the probe skip the proxy. The change lasts for the rest of the
// process.
void useProxy(quint16 port)
{
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(port);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy"})
        qputenv(name, proxyUrl);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
}

// With zlib, windowBits 31 (15 + 16) gives a gzip wrapper and 15 gives a zlib wrapper, which the
// "deflate" row uses. The output is sized by deflateBound, so one Z_FINISH call finishes the
// stream. If deflateInit2 fails, the result is empty.
QByteArray gzipped(const QByteArray& data, int windowBits)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer down from the deflateBound estimate to the bytes actually produced.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Builds a whole 200 answer with an exact length. For an 11-byte body it writes "Content-Length:
// 11". The version argument allows the HTTP/1.0 gzip row.
QByteArray coded(const QByteArray& coding, const QByteArray& body, const QByteArray& version = "HTTP/1.1")
{
    return version + " 200 OK\r\nContent-Encoding: " + coding + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

QUrl loopbackUrl(quint16 port, const QString& path = QStringLiteral("/"))
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path));
}

} // namespace

class TestConnectivityProbe : public QObject
{
    Q_OBJECT

private:
    std::optional<Identity> trusted;   // the tests' trusted authority, valid for 127.0.0.1 and probe.test
    std::optional<Identity> untrusted; // the same names, trusted by nobody
    std::optional<Identity> otherName; // trusted, but for another name

private slots:
    void initTestCase()
    {
        if (TestSupport::isTestChild())
            return;
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1,DNS:probe.test");
        untrusted = TestSupport::makeTlsIdentity("untrusted", "IP:127.0.0.1,DNS:probe.test");
        otherName = TestSupport::makeTlsIdentity("othername", "DNS:elsewhere.test");
        if (!trusted || !untrusted || !otherName)
            QSKIP("openssl could not make the test certificates");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({trusted->certificate, otherName->certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // A good answer: its body, the request as it went out, and no event of
    // this thread handled while the probe ran.
    void answersAreRead()
    {
        const QByteArray body = "{\"ip\": \"203.0.113.7\"}";
        Server server(*trusted);
        server.setDefaultRoute(Server::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body));
        bool eventHandled = false;
        // Queues a call on this thread's event loop. It would run only if fetch processed events
        // while waiting, and that is what the check after fetch rules out.
        QMetaObject::invokeMethod(this, [&eventHandled]() { eventHandled = true; }, Qt::QueuedConnection);
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(loopbackUrl(server.port(), "/ip?format=json"), 5000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, body);
        QVERIFY2(!eventHandled, "the probe ran an event loop");
        const QByteArray request = server.heads().value(0);
        // The probe must send an HTTP/1.0 request line with the path and query unchanged, and a
        // Host header that includes the port.
        QVERIFY2(request.startsWith("GET /ip?format=json HTTP/1.0\r\n"), request.constData());
        QVERIFY2(request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"), request.constData());
        QVERIFY2(request.contains("\r\nUser-Agent: Quillarra Support\r\n"), request.constData());
        QTRY_VERIFY(eventHandled); // the event was there to be handled
    }

    // A server that keeps the connection open after a sized body: the probe
    // ends with the body, not with the timeout.
    void sizedBodyEndsTheAnswer()
    {
        Server server(*trusted);
        // The connection stays open after the 4-byte body, so only Content-Length can end the
        // read. The elapsed check of under 3000 ms against the 4000 ms limit shows it did.
        server.setDefaultRoute(Server::rawThenHold("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"));
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 4000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, QByteArray("abcd"));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // Each row gives a raw answer, the status the probe must report and its exact error. Status 0
    // stands for answers with no HTTP status line.
    void failedAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\noops!")
                                      << 500 << "The server answered with status 500";
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/\r\n\r\n") << 302
                                  << "The server answered with status 302";
        QTest::newRow("empty body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << 200
                                    << "The server's answer is empty";
        // Only 3 of the promised 10 bytes arrive before the server closes.
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << 200
                                   << "The answer was cut short";
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\nhello") << 0 << "The answer is not HTTP";
        // An empty answer: the server closes without sending anything.
        QTest::newRow("nothing") << QByteArray() << 0 << "The connection closed before an answer came";
    }

    void failedAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, error);
        Server server(*trusted);
        server.setDefaultRoute(Server::raw(answer));
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 5000);
        QVERIFY(!result.ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.error, error);
    }

    // Certificates are verified: one nobody trusts, or one for another name,
    // ends the probe before a request is sent.
    void certificatesAreVerified_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("untrusted") << "untrusted";
        QTest::newRow("other name") << "other name";
    }

    void certificatesAreVerified()
    {
        QFETCH(QString, which);
        // Picks the untrusted identity or the one for another name. Both must fail before any
        // request head reaches the server.
        Server server(which == "untrusted" ? *untrusted : *otherName);
        server.setDefaultRoute(Server::raw("HTTP/1.1 200 OK\r\n\r\nsecret"));
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 5000);
        QVERIFY(!result.ok);
        QVERIFY(result.body.isEmpty());
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        // The name is checked once the handshake is done: the server may see
        // a connection end, never a request.
        for (const QByteArray& head : server.heads())
            QVERIFY2(head.isEmpty(), head.constData());
    }

    // Servers that never finish: the probe gives up at its time limit, not
    // before and not much after.
    void slowServersAreBounded_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("no TLS handshake") << int(Slow::NoTls);
        QTest::newRow("no answer") << int(Slow::Silent);
        QTest::newRow("endless body") << int(Slow::Endless);
    }

    void slowServersAreBounded()
    {
        QFETCH(int, mode);
        // A server without TLS never completes the handshake.
        Server server(Slow(mode) == Slow::NoTls ? std::nullopt : trusted);
        server.setDefaultRoute(Slow(mode) == Slow::Endless ? Server::endless() : Server::silent());
        QElapsedTimer clock;
        clock.start();
        // The 1500 ms limit is checked from both sides below: at least 1300 ms, so the probe gave
        // up neither early nor at once, and under 2500 ms, so not much after.
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 1500);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!result.ok);
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        // An endless body may also end at the size limit, earlier.
        if (Slow(mode) != Slow::Endless)
            QVERIFY2(elapsed >= 1300, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
    }

    // A host that refuses the connection costs no HTTP library: the first
    // probe of a start without a server (its first load) loads none.
    void refusedConnectionsLoadNoHttpLibrary()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        // Looks for "libcurl" among the files mapped into this process, which shows whether the
        // library has been loaded yet.
        const auto curlLoaded = []() {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcurl");
        };
        // Listening and then closing gives a port that was free a moment ago, so a connection to
        // it is very likely refused.
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
        const quint16 closed = placeholder.serverPort();
        placeholder.close();
        const ConnectivityProbe::Result refused = ConnectivityProbe::fetch(loopbackUrl(closed), 3000);
        QVERIFY(!refused.ok);
        QCOMPARE(refused.error, QStringLiteral("Connection refused"));
        QVERIFY(!curlLoaded());
        // A real HTTPS fetch follows, and it must load libcurl. This shows the check above would
        // have noticed a load.
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1");
        QVERIFY(trusted);
        TestSupport::trustTlsIdentity(*trusted);
        Server server(*trusted);
        server.setDefaultRoute(Server::answer("203.0.113.7"));
        QVERIFY(ConnectivityProbe::fetch(loopbackUrl(server.port()), 3000).ok);
        QVERIFY(curlLoaded());
    }

    void refusedAndWrongUrls()
    {
        // The server closes when the inner scope ends, leaving closedPort without a listener.
        quint16 closedPort = 0;
        {
            QTcpServer placeholder;
            QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
            closedPort = placeholder.serverPort();
        }
        QVERIFY(!ConnectivityProbe::fetch(loopbackUrl(closedPort), 3000).ok);
        // Plain http, a file URL, https with no host and text that is not a URL: each must fail
        // with a reason, not just a missing body.
        for (const char* url : {"http://127.0.0.1/", "file:///etc/passwd", "https://", "not a url"}) {
            const ConnectivityProbe::Result result = ConnectivityProbe::fetch(QUrl(QString::fromLatin1(url)), 3000);
            QVERIFY2(!result.ok && !result.error.isEmpty(), url);
        }
    }

    // The system's proxy settings are used: with https_proxy set, the request
    // goes through a CONNECT tunnel of our own proxy on loopback.
    void systemProxyIsUsed()
    {
        // The parent reruns only this test in a child with a 60 s limit and passes on its exit
        // code and output. The proxy variables set below therefore stay in the child.
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code = TestSupport::runTestInChild("systemProxyIsUsed", QProcessEnvironment(), &output, 60000);
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        // In the child, initTestCase returned early, so this identity is made and trusted here.
        // Only its certificate becomes a trusted authority.
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1,DNS:probe.test");
        QVERIFY(trusted);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({trusted->certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
        Server server(*trusted);
        server.setDefaultRoute(Server::raw("HTTP/1.1 200 OK\r\n\r\nvia proxy"));
        // Every tunnel goes to the test server's port, so the fetch of probe.test:8443 succeeds
        // only through the proxy.
        TestProxy proxy(server.port());
        const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy"})
            qputenv(name, proxyUrl);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // A name nothing resolves: only the proxy can reach it.
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(QUrl(QStringLiteral("https://probe.test:8443/x")), 8000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, QByteArray("via proxy"));
        // The CONNECT line must carry the URL's host name and port, so the probe handed the name
        // to the proxy rather than resolving it itself.
        QVERIFY2(proxy.connectLine().startsWith("CONNECT probe.test:8443 "), proxy.connectLine().constData());
    }

    // A proxy whose answer to CONNECT never ends: the probe ends at its time
    // limit with the proxy's answer capped, as a server's head is.
    void endlessProxyAnswersAreBounded_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("endless header lines") << int(TestProxy::Answer::EndlessHeaderLines);
        QTest::newRow("one endless line") << int(TestProxy::Answer::EndlessLine);
        QTest::newRow("trickled header lines") << int(TestProxy::Answer::TrickledLines);
    }

    void endlessProxyAnswersAreBounded()
    {
        QS_RUN_IN_CHILD_WITH(30000, TestSupport::boundedMemoryEnvironment());
        QFETCH(int, answer);
        // The ceiling is set 1024 * 1024 above the peak in the units of peakResidentKiB, which is
        // far above the 32 * 1024 growth that the test accepts.
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        const TestSupport::MemoryCeiling ceiling(peakBefore + 1024 * 1024);
        // These answers never tunnel, so target port 1 is never connected to.
        TestProxy proxy(1, TestProxy::Answer(answer));
        const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy"})
            qputenv(name, proxyUrl);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(QUrl(QStringLiteral("https://probe.test:8443/x")), 2000);
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        QVERIFY(!result.ok);
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        QVERIFY2(proxy.connectLine().startsWith("CONNECT probe.test:8443 "), qPrintable(proxy.connectLine() + " / " + result.error));
        // The 2000 ms probe limit gets 1000 ms of slack here.
        QVERIFY2(elapsed < 3000, qPrintable(QStringLiteral("%1 ms: %2").arg(elapsed).arg(result.error)));
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        // Growth must stay under 32 * 1024, so the endless head was not gathered in memory.
        QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // A proxy has nothing to say between its answer to CONNECT and the
    // server's TLS: whatever it slips in there, or with a refusal, is never
    // taken as the server's answer.
    void hostileProxiesAreRefused_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("error"); // empty: any clear error
        QTest::newRow("forged answer with its 200") << int(TestProxy::Answer::ForgedAnswer) << QString();
        QTest::newRow("forged answer after its 200") << int(TestProxy::Answer::LateJunk) << QString();
        QTest::newRow("407 with a body") << int(TestProxy::Answer::Refused407)
                                         << QStringLiteral("The proxy requires authentication");
        QTest::newRow("502 with a body") << int(TestProxy::Answer::Refused502)
                                         << QStringLiteral("The proxy refused the connection (status 502)");
    }

    void hostileProxiesAreRefused()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, answer);
        QFETCH(QString, error);
        // This runs in its own child, so the identity is made and trusted again there.
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1,DNS:probe.test");
        QVERIFY(trusted);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({trusted->certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
        Server server(*trusted);
        server.setDefaultRoute(Server::answer("203.0.113.7"));
        // The proxy tunnels any CONNECT to the server, so even a forged answer arrives over a real
        // path.
        TestProxy proxy(server.port(), TestProxy::Answer(answer));
        useProxy(proxy.port());
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(QUrl(QStringLiteral("https://probe.test:8443/ip")), 5000);
        // Checked before ok, so a forged body that was taken shows up in the failure message.
        QVERIFY2(!result.body.contains(TestProxy::forged()), result.body.constData());
        QVERIFY2(!result.ok, qPrintable("taken: " + result.body));
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        if (!error.isEmpty())
            QCOMPARE(result.error, error);
        // Under 4000 ms against a 5000 ms limit: a refusal or forgery must end the probe, not just
        // time it out.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    // Every framing and coding a server may use is undone, or the answer
    // fails: its framing or compressed bytes are never the body.
    void framingsAndCodings_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body"); // empty: the probe fails
        // The chunk sizes below are hex. "b" is 11, the length of ip. In the next row, 5 + 6 = 11
        // bytes arrive in two chunks, with a chunk extension and a trailer to skip.
        const QByteArray ip = "203.0.113.7";
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        QTest::newRow("chunked") << chunked + "b\r\n203.0.113.7\r\n0\r\n\r\n" << ip;
        QTest::newRow("chunked, extension and trailer")
            << chunked + "5;x=y\r\n203.0\r\n6\r\n.113.7\r\n0\r\nX-Trailer: 1\r\n\r\n" << ip;
        // "zz" is not a hex size, so the framing is broken.
        QTest::newRow("chunked, malformed size") << chunked + "zz\r\n203.0.113.7\r\n0\r\n\r\n" << QByteArray();
        // The answer stops inside the first chunk, with no terminating zero-size chunk.
        QTest::newRow("chunked, cut") << chunked + "b\r\n203.0" << QByteArray();
        // Chunked framing in an HTTP/1.0 answer must not be accepted.
        QTest::newRow("chunked in HTTP/1.0")
            << QByteArray("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n203.0.113.7\r\n0\r\n\r\n")
            << QByteArray();
        QTest::newRow("gzip") << coded("gzip", gzipped(ip, 31)) << ip;
        QTest::newRow("gzip in HTTP/1.0") << coded("gzip", gzipped(ip, 31), "HTTP/1.0") << ip;
        QTest::newRow("deflate") << coded("deflate", gzipped(ip, 15)) << ip;
        // A fixed 15-byte body labelled br, which the probe must decode to ip.
        QTest::newRow("br") << coded("br", QByteArray("\x0b\x05\x80\x32\x30\x33\x2e\x30\x2e\x31\x31\x33\x2e\x37\x03", 15))
                            << ip;
        // The chunk size is the hex length of the gzip body, and that chunk must be unframed and
        // then decompressed.
        QTest::newRow("gzip, chunked")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n")
                   + QByteArray::number(gzipped(ip, 31).size(), 16) + "\r\n" + gzipped(ip, 31) + "\r\n0\r\n\r\n"
            << ip;
        // gzip given as a transfer coding with no length: the body ends when the connection closes
        // and must still be decompressed.
        QTest::newRow("gzip as a transfer coding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n") + gzipped(ip, 31)
            << ip;
        QTest::newRow("gzip, chunked as transfer codings")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
                   + QByteArray::number(gzipped(ip, 31).size(), 16) + "\r\n" + gzipped(ip, 31) + "\r\n0\r\n\r\n"
            << ip;
        QTest::newRow("unknown transfer coding")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: x-quillara\r\nConnection: close\r\n\r\n203.0.113.7")
            << QByteArray();
        // A body labelled gzip that cannot be decompressed must fail, not be passed on as raw
        // bytes.
        QTest::newRow("gzip, broken") << coded("gzip", "\x1f\x8b\x08\x00garbage-garbage") << QByteArray();
        QTest::newRow("unknown coding") << coded("x-quillara", ip) << QByteArray();
    }

    void framingsAndCodings()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        Server server(*trusted);
        server.setDefaultRoute(Server::raw(answer));
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 5000);
        // An empty expected body in a row means the probe must fail and give a reason.
        if (body.isEmpty()) {
            QVERIFY2(!result.ok, qPrintable("taken: " + result.body.toPercentEncoding()));
            QVERIFY2(!result.error.isEmpty(), "no reason given");
        } else {
            QVERIFY2(result.ok, qPrintable(result.error));
            QCOMPARE(result.body, body);
        }
    }

    // Bodies and heads that never end, plain, chunked or expanding: bounded
    // in time and memory.
    void endlessAnswersAreBounded_data()
    {
        QTest::addColumn<int>("kind");
        // The rows reuse Route::Kind values as markers. The gzip-bomb row uses Kind::Answer only
        // to be told apart, and the route built for it is a raw answer.
        QTest::newRow("endless head") << int(Server::Route::Kind::EndlessHead);
        QTest::newRow("endless chunks") << int(Server::Route::Kind::EndlessChunks);
        QTest::newRow("gzip bomb") << int(Server::Route::Kind::Answer);
    }

    void endlessAnswersAreBounded()
    {
        QS_RUN_IN_CHILD_WITH(30000, TestSupport::boundedMemoryEnvironment());
        QFETCH(int, kind);
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1,DNS:probe.test");
        QVERIFY(trusted);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({trusted->certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
        {
            // The libraries' first use (libcurl, TLS) is not the answer's cost.
            Server warmUp(*trusted);
            warmUp.setDefaultRoute(Server::answer("203.0.113.7"));
            QVERIFY(ConnectivityProbe::fetch(loopbackUrl(warmUp.port()), 3000).ok);
        }
        Server server(*trusted);
        // 64 << 20 = 67108864 bytes of '0' compress to a small gzip body. Inflating all of it
        // would far exceed the 16 * 1024 KiB growth allowed below.
        if (Server::Route::Kind(kind) == Server::Route::Kind::EndlessHead)
            server.setDefaultRoute(Server::endlessHead());
        else if (Server::Route::Kind(kind) == Server::Route::Kind::EndlessChunks)
            server.setDefaultRoute(Server::endlessChunks());
        else
            server.setDefaultRoute(Server::raw(coded("gzip", gzipped(QByteArray(64 << 20, '0'), 31))));
        // Measured after the 64 MiB input buffer for the gzip bomb has been built, so its cost is
        // not counted against the probe.
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 3000);
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        QVERIFY(!result.ok);
        // These answers must end on the size limit, reported by tooLarge, not on a timeout.
        QVERIFY2(result.tooLarge, qPrintable(result.error));
        QVERIFY2(elapsed < 2500, qPrintable(QStringLiteral("%1 ms: %2").arg(elapsed).arg(result.error)));
        QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // The end of the TLS session ends an answer without a length, though the
    // connection stays open.
    void closeNotifyEndsTheAnswer()
    {
        Server server(*trusted);
        // The answer has no length and the socket stays open after the TLS close, so only the
        // close can end the body in time. That means under 2000 ms against a 4000 ms limit.
        server.setDefaultRoute(Server::closeNotifyThenHold("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n203.0.113.7"));
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 4000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, QByteArray("203.0.113.7"));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // A resolver that never answers: each probe gives up at its limit, and
    // the lookups left running do not pile up, one thread per probe.
    void silentResolverLeavesNoThreads()
    {
        QS_RUN_WITH_SILENT_RESOLVER(60000, 60000);
        if (!ConnectivityProbe::hasNetwork())
            QSKIP("No network interface here: the probe would not look the name up");
        TestSupport::SilentResolver resolver;
        QString why;
        if (!resolver.start(TestSupport::Sandbox::root(), &why))
            QSKIP(qPrintable(why));
        // Counts the entries of /proc/self/task, which has one directory per thread of the
        // process.
        const auto threads = []() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        // Qt's own threads, started by a first probe that needs no lookup.
        ConnectivityProbe::fetch(loopbackUrl(1), 300);
        // Taken after the first probe, so the baseline already includes the threads that probe
        // started.
        const qsizetype before = threads();
        // Twenty probes of 300 ms each at a name the silent resolver never answers. Each must
        // report timedOut.
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer clock;
            clock.start();
            const ConnectivityProbe::Result result =
                ConnectivityProbe::fetch(QUrl(QStringLiteral("https://never-answered.test/ip")), 300);
            QVERIFY(!result.ok);
            QVERIFY2(result.timedOut, qPrintable(result.error));
            // Its 300 ms limit, with room for a loaded sanitizer build.
            QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        }
        const qsizetype after = threads();
        qDebug() << "threads before" << before << "after 20 probes" << after;
        // At most two extra threads after 20 probes: the lookups left running are not one thread
        // per probe.
        QVERIFY2(after <= before + 2, qPrintable(QStringLiteral("%1 threads before, %2 after").arg(before).arg(after)));
    }

    // Without any network the probe fails at once instead of waiting for a
    // lookup or a connection: a private network namespace has none.
    void withoutNetworkItFailsAtOnce()
    {
        // Creating a network namespace needs root, so the test is skipped otherwise. The work
        // happens in a child, so only the child loses its network.
        if (!TestSupport::isTestChild()) {
            if (::geteuid() != 0)
                QSKIP("needs root for a network namespace without interfaces");
            QString output;
            const int code =
                TestSupport::runTestInChild("withoutNetworkItFailsAtOnce", QProcessEnvironment(), &output, 30000);
            // 77 is the exit code the child uses below when unshare fails.
            if (code == 77)
                QSKIP("network namespaces are not available here");
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        // From here on this process sees only its new, empty network namespace, so hasNetwork()
        // must be false.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(77);
        QVERIFY(!ConnectivityProbe::hasNetwork());
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(QUrl(QStringLiteral("https://lookup.example.invalid/ip")));
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("No network connection"));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    }
};

QS_TEST_MAIN(TestConnectivityProbe)
#include "tst_connectivityProbe.moc"
