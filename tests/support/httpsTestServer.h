#pragma once

// An HTTPS server on loopback for tests, on a thread of its own so that a
// blocking client on the test's thread can reach it too. Each connection gets
// one answer, chosen by the server's current mode. Header only, so that only
// the tests that include it carry it.

#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>
#include <optional>

namespace TestSupport {

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// A throwaway self-signed certificate for the given subject alternative
// names (127.0.0.1 unless said), made with openssl into the sandbox.
inline std::optional<TlsIdentity> makeTlsIdentity(const QString& name,
                                                  const QString& altNames = QStringLiteral("IP:127.0.0.1"))
{
    const QString folder = Sandbox::root() + QStringLiteral("/certs");
    QDir().mkpath(folder);
    const QString keyPath = folder + '/' + name + ".key";
    const QString certPath = folder + '/' + name + ".pem";
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=" + name, "-addext",
                   "subjectAltName=" + altNames});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TlsIdentity identity{QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Ec)};
    if (identity.certificate.isNull() || identity.key.isNull())
        return std::nullopt;
    return identity;
}

// Makes every client of this process that uses the default configuration
// trust the identity's certificate.
inline void trustTlsIdentity(const TlsIdentity& identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(identity.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

class HttpsTestServer : public QThread
{
public:
    enum class Mode {
        Answer,   // the answer bytes, then close
        Silent,   // reads the request, never answers
        Endless,  // a 200 head, then body bytes for ever
        Redirect, // a redirect to itself, every time
    };

    explicit HttpsTestServer(const TlsIdentity& identity)
        : identity(identity)
    {
        start();
        ready.acquire();
    }
    ~HttpsTestServer() override
    {
        stopping = true;
        wait();
    }

    quint16 port() const { return listeningPort; }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    // A whole HTTP response for a body.
    static QByteArray response(const QByteArray& body, int status = 200, const QByteArray& reason = "OK")
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
               + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    void setMode(Mode mode, const QByteArray& answer = QByteArray())
    {
        QMutexLocker locker(&mutex);
        currentMode = mode;
        currentAnswer = answer;
    }
    // Request lines ("GET /path HTTP/1.1") of every request read.
    QList<QByteArray> requests() const
    {
        QMutexLocker locker(&mutex);
        return received;
    }

protected:
    void run() override
    {
        Listener server;
        server.listen(QHostAddress::LocalHost, 0);
        listeningPort = server.serverPort();
        ready.release();
        // Each connection on a thread of its own, so that a client held by a
        // silent or endless answer does not keep the next one waiting.
        std::vector<std::thread> workers;
        while (!stopping) {
            if (!server.waitForNewConnection(50))
                continue;
            while (!server.handles.isEmpty()) {
                const qintptr handle = server.handles.takeFirst();
                workers.emplace_back([this, handle]() {
                    QSslSocket socket;
                    if (socket.setSocketDescriptor(handle))
                        serve(&socket);
                    socket.abort();
                });
            }
        }
        for (std::thread& worker : workers)
            worker.join();
    }

private:
    class Listener : public QTcpServer
    {
    public:
        QList<qintptr> handles;

    protected:
        void incomingConnection(qintptr handle) override { handles.append(handle); }
    };

    bool connected(QSslSocket* socket) const
    {
        return !stopping && socket->state() == QAbstractSocket::ConnectedState;
    }

    void serve(QSslSocket* socket)
    {
        socket->setLocalCertificate(identity.certificate);
        socket->setPrivateKey(identity.key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
        if (!socket->waitForEncrypted(5000))
            return;
        QByteArray head;
        while (connected(socket) && !head.contains("\r\n\r\n")) {
            socket->waitForReadyRead(50);
            head += socket->readAll();
        }
        Mode mode;
        QByteArray answer;
        {
            QMutexLocker locker(&mutex);
            received.append(head.left(head.indexOf("\r\n")));
            mode = currentMode;
            answer = currentAnswer;
        }
        switch (mode) {
        case Mode::Silent:
            while (connected(socket)) {
                socket->waitForReadyRead(50);
                socket->readAll();
            }
            return;
        case Mode::Endless: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
            const QByteArray block(16 * 1024, '1');
            while (connected(socket)) {
                if (socket->bytesToWrite() < 256 * 1024)
                    socket->write(block);
                socket->waitForBytesWritten(50);
            }
            return;
        }
        case Mode::Redirect:
            answer = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            break;
        case Mode::Answer:
            break;
        }
        socket->write(answer);
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(2000)) {
        }
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    }

    TlsIdentity identity;
    QSemaphore ready;
    std::atomic<bool> stopping{false};
    std::atomic<quint16> listeningPort{0};
    mutable QMutex mutex;
    Mode currentMode = Mode::Answer;
    QByteArray currentAnswer;
    QList<QByteArray> received;
};

} // namespace TestSupport
