#include "httpTestServer.h"
#include "residentMemory.h"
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
    enum class Answer {
        Tunnel,
        EndlessHeaderLines, // "HTTP/1.1 200", then header lines for ever
        EndlessLine,        // "HTTP/1.1 200 ", then one line that never ends
        TrickledLines,      // header lines for ever, one every 20 ms
    };

    explicit TestProxy(quint16 targetPort, Answer answer = Answer::Tunnel)
        : targetPort(targetPort)
        , answer(answer)
    {
        start();
        ready.acquire();
    }
    ~TestProxy() override
    {
        stopping = true;
        wait();
    }
    quint16 port() const { return listeningPort; }
    QByteArray connectLine() const
    {
        QMutexLocker locker(&mutex);
        return firstLine;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listeningPort = server.serverPort();
        ready.release();
        while (!stopping) {
            if (!server.waitForNewConnection(50))
                continue;
            QTcpSocket* client = server.nextPendingConnection();
            QByteArray head;
            while (!stopping && !head.contains("\r\n\r\n") && client->state() == QAbstractSocket::ConnectedState) {
                if (client->bytesAvailable() == 0)
                    client->waitForReadyRead(50);
                head += client->read(1); // no further: what follows belongs to the tunnel
            }
            {
                QMutexLocker locker(&mutex);
                firstLine = head.left(head.indexOf("\r\n"));
            }
            if (answer != Answer::Tunnel) {
                sendForEver(client);
                delete client;
                continue;
            }
            QTcpSocket target;
            target.connectToHost(QHostAddress::LocalHost, targetPort);
            if (!target.waitForConnected(2000)) {
                delete client;
                continue;
            }
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            while (!stopping && client->state() == QAbstractSocket::ConnectedState
                   && target.state() == QAbstractSocket::ConnectedState) {
                if (client->waitForReadyRead(10))
                    target.write(client->readAll());
                target.waitForBytesWritten(10);
                if (target.waitForReadyRead(10))
                    client->write(target.readAll());
                client->waitForBytesWritten(10);
            }
            client->write(target.readAll());
            client->waitForBytesWritten(500);
            delete client;
        }
    }

private:
    // Until the client goes or the proxy stops.
    void sendForEver(QTcpSocket* client)
    {
        const bool oneLine = answer == Answer::EndlessLine;
        client->write(oneLine ? "HTTP/1.1 200 " : "HTTP/1.1 200 Connection established\r\n");
        const QByteArray block = oneLine ? QByteArray(16 * 1024, 'x')
                                         : QByteArray("X-Padding: 0123456789abcdef0123456789abcdef\r\n").repeated(256);
        const QByteArray trickle = "X-Padding: slow\r\n";
        while (!stopping && client->state() == QAbstractSocket::ConnectedState) {
            if (answer == Answer::TrickledLines) {
                client->write(trickle);
                client->waitForBytesWritten(20);
                QThread::msleep(20);
                continue;
            }
            if (client->bytesToWrite() < 4 * block.size())
                client->write(block);
            client->waitForBytesWritten(10);
        }
    }

    quint16 targetPort;
    Answer answer;
    QSemaphore ready;
    std::atomic<bool> stopping{false};
    std::atomic<quint16> listeningPort{0};
    mutable QMutex mutex;
    QByteArray firstLine;
};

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
        QMetaObject::invokeMethod(this, [&eventHandled]() { eventHandled = true; }, Qt::QueuedConnection);
        const ConnectivityProbe::Result result =
            ConnectivityProbe::fetch(loopbackUrl(server.port(), "/ip?format=json"), 5000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.body, body);
        QVERIFY2(!eventHandled, "the probe ran an event loop");
        const QByteArray request = server.heads().value(0);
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
        server.setDefaultRoute(Server::rawThenHold("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"));
        QElapsedTimer clock;
        clock.start();
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 4000);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.body, QByteArray("abcd"));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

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
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << 200
                                   << "The answer was cut short";
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\nhello") << 0 << "The answer is not HTTP";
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
        Server server(which == "untrusted" ? *untrusted : *otherName);
        server.setDefaultRoute(Server::raw("HTTP/1.1 200 OK\r\n\r\nsecret"));
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 5000);
        QVERIFY(!result.ok);
        QVERIFY(result.body.isEmpty());
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        QCOMPARE(server.heads(), QList<QByteArray>());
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
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(loopbackUrl(server.port()), 1500);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!result.ok);
        QVERIFY2(!result.error.isEmpty(), "no reason given");
        // An endless body may also end at the size limit, earlier.
        if (Slow(mode) != Slow::Endless)
            QVERIFY2(elapsed >= 1300, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
    }

    void refusedAndWrongUrls()
    {
        quint16 closedPort = 0;
        {
            QTcpServer placeholder;
            QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
            closedPort = placeholder.serverPort();
        }
        QVERIFY(!ConnectivityProbe::fetch(loopbackUrl(closedPort), 3000).ok);
        for (const char* url : {"http://127.0.0.1/", "file:///etc/passwd", "https://", "not a url"}) {
            const ConnectivityProbe::Result result = ConnectivityProbe::fetch(QUrl(QString::fromLatin1(url)), 3000);
            QVERIFY2(!result.ok && !result.error.isEmpty(), url);
        }
    }

    // The system's proxy settings are used: with https_proxy set, the request
    // goes through a CONNECT tunnel of our own proxy on loopback.
    void systemProxyIsUsed()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code = TestSupport::runTestInChild("systemProxyIsUsed", QProcessEnvironment(), &output, 60000);
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        trusted = TestSupport::makeTlsIdentity("trusted", "IP:127.0.0.1,DNS:probe.test");
        QVERIFY(trusted);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({trusted->certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
        Server server(*trusted);
        server.setDefaultRoute(Server::raw("HTTP/1.1 200 OK\r\n\r\nvia proxy"));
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
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        const TestSupport::MemoryCeiling ceiling(peakBefore + 1024 * 1024);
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
        QVERIFY2(elapsed < 3000, qPrintable(QStringLiteral("%1 ms: %2").arg(elapsed).arg(result.error)));
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // Without any network the probe fails at once instead of waiting for a
    // lookup or a connection: a private network namespace has none.
    void withoutNetworkItFailsAtOnce()
    {
        if (!TestSupport::isTestChild()) {
            if (::geteuid() != 0)
                QSKIP("needs root for a network namespace without interfaces");
            QString output;
            const int code =
                TestSupport::runTestInChild("withoutNetworkItFailsAtOnce", QProcessEnvironment(), &output, 30000);
            if (code == 77)
                QSKIP("network namespaces are not available here");
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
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
