#pragma once

// An HTTP server on loopback for tests, plain or over TLS, that answers by
// the request's path from a table of routes. It runs on a thread of its own
// and serves each connection on another, so a stalled answer keeps no other
// request waiting. One request per connection ("Connection: close").
// Header only.

#include "tlsIdentity.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

class HttpTestServer : public QThread
{
public:
    struct Route
    {
        enum class Kind {
            Answer,  // the bytes, then close
            Stall,   // the bytes, then silence until the client goes
            Large,   // a 200 head with a Content-Length, then that many bytes
            Endless, // a 200 head without a length, then bytes for ever
            Flood,   // the same as fast as the client takes them
            EndlessHead, // a 200 status line, then header lines for ever
            CloseNotifyThenHold, // the bytes, then TLS close_notify, the connection held open
            EndlessChunks, // a chunked 200 answer whose chunks never end
        };
        Kind kind = Kind::Answer;
        QByteArray bytes;
        qint64 size = 0;
        int delayMs = 0; // silence before the answer starts
    };

    // A whole response; extraHeaders are complete lines ending in "\r\n".
    static Route answer(const QByteArray& body, int status = 200, const QByteArray& reason = "OK",
                        const QByteArray& extraHeaders = QByteArray())
    {
        return {Route::Kind::Answer,
                "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: text/plain\r\n"
                    + extraHeaders + "Connection: close\r\nContent-Length: " + QByteArray::number(body.size())
                    + "\r\n\r\n" + body,
                0};
    }
    static Route redirect(const QByteArray& location, int status = 302)
    {
        return answer(QByteArray(), status, "Found", "Location: " + location + "\r\n");
    }
    // The head promises declaredLength bytes; sent is all that comes.
    static Route stall(const QByteArray& sent = QByteArray(), qint64 declaredLength = 1000)
    {
        return {Route::Kind::Stall,
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                    + QByteArray::number(declaredLength) + "\r\n\r\n" + sent,
                0};
    }
    // The head promises declaredLength bytes; the connection closes after sent.
    static Route truncated(const QByteArray& sent, qint64 declaredLength)
    {
        return {Route::Kind::Answer,
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(declaredLength) + "\r\n\r\n" + sent,
                0};
    }
    static Route large(qint64 size) { return {Route::Kind::Large, QByteArray(), size}; }
    static Route endless() { return {Route::Kind::Endless, QByteArray(), 0}; }
    // For tests of memory bounds: a body, or a head, that never ends, sent
    // without pacing.
    static Route flood() { return {Route::Kind::Flood, QByteArray(), 0}; }
    static Route endlessHead() { return {Route::Kind::EndlessHead, QByteArray(), 0}; }
    // Bytes exactly as given (a whole response, or not), then close.
    static Route raw(const QByteArray& bytes) { return {Route::Kind::Answer, bytes, 0}; }
    // Bytes exactly as given, then the connection is held open.
    static Route rawThenHold(const QByteArray& bytes) { return {Route::Kind::Stall, bytes, 0}; }
    // The same answer after delayMs of silence: a slow but working server.
    static Route delayed(Route route, int delayMs)
    {
        route.delayMs = delayMs;
        return route;
    }
    // Reads the request and never answers.
    static Route silent() { return {Route::Kind::Stall, QByteArray(), 0}; }
    // Over TLS: the bytes, then the end of the TLS session (close_notify)
    // without closing the connection, until the client closes it.
    static Route closeNotifyThenHold(const QByteArray& bytes) { return {Route::Kind::CloseNotifyThenHold, bytes, 0}; }
    static Route endlessChunks() { return {Route::Kind::EndlessChunks, QByteArray(), 0}; }

    // Plain HTTP without an identity, HTTPS with one.
    explicit HttpTestServer(std::optional<TlsIdentity> identity = std::nullopt)
        : identity(std::move(identity))
    {
        start();
        ready.acquire();
    }
    ~HttpTestServer() override
    {
        stopping = true;
        wait();
    }

    quint16 port() const { return listeningPort; }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(identity ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port())
            .arg(path);
    }
    // Paths are matched without their query; other paths get the default
    // route, a 404 unless set.
    void setRoute(const QByteArray& path, const Route& route)
    {
        QMutexLocker locker(&mutex);
        routes.insert(path, route);
    }
    void setDefaultRoute(const Route& route)
    {
        QMutexLocker locker(&mutex);
        defaultRoute = route;
    }
    // Request lines ("GET /path HTTP/1.1") of every request read.
    QList<QByteArray> requests() const
    {
        QMutexLocker locker(&mutex);
        return received;
    }
    // Whole requests (head and body), in order.
    QList<QByteArray> heads() const
    {
        QMutexLocker locker(&mutex);
        return receivedHeads;
    }
    void clearRequests()
    {
        QMutexLocker locker(&mutex);
        received.clear();
        receivedHeads.clear();
    }

protected:
    void run() override
    {
        Listener server;
        server.listen(QHostAddress::LocalHost, 0);
        listeningPort = server.serverPort();
        ready.release();
        std::vector<std::thread> workers;
        while (!stopping) {
            if (!server.waitForNewConnection(50))
                continue;
            while (!server.handles.isEmpty()) {
                const qintptr handle = server.handles.takeFirst();
                workers.emplace_back([this, handle]() {
                    std::unique_ptr<QTcpSocket> socket(identity ? new QSslSocket : new QTcpSocket);
                    if (socket->setSocketDescriptor(handle))
                        serve(socket.get());
                    socket->abort();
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

    bool connected(QTcpSocket* socket) const
    {
        return !stopping && socket->state() == QAbstractSocket::ConnectedState;
    }

    // Writes while the client is there; false once it has gone.
    bool send(QTcpSocket* socket, const QByteArray& bytes)
    {
        socket->write(bytes);
        while (connected(socket) && socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(50);
        return connected(socket);
    }

    void serve(QTcpSocket* socket)
    {
        if (identity) {
            auto* tls = static_cast<QSslSocket*>(socket);
            tls->setLocalCertificate(identity->certificate);
            tls->setPrivateKey(identity->key);
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->startServerEncryption();
            if (!tls->waitForEncrypted(5000))
                return;
        }
        QByteArray head;
        while (connected(socket) && !head.contains("\r\n\r\n")) {
            socket->waitForReadyRead(50);
            head += socket->readAll();
        }
        // The body as far as the head announces it.
        const qsizetype headEnd = head.indexOf("\r\n\r\n") + 4;
        qint64 bodyLength = 0;
        for (const QByteArray& field : head.left(headEnd).split('\n')) {
            if (field.toLower().startsWith("content-length:"))
                bodyLength = field.mid(15).trimmed().toLongLong();
        }
        while (connected(socket) && head.size() - headEnd < bodyLength) {
            socket->waitForReadyRead(50);
            head += socket->readAll();
        }
        const QByteArray line = head.left(head.indexOf("\r\n"));
        QByteArray path = line.split(' ').value(1);
        if (path.contains('?'))
            path = path.left(path.indexOf('?'));
        Route route;
        {
            QMutexLocker locker(&mutex);
            received.append(line);
            receivedHeads.append(head);
            route = routes.value(path, defaultRoute);
        }
        for (QDeadlineTimer wait(route.delayMs); connected(socket) && !wait.hasExpired();)
            QThread::msleep(10);
        switch (route.kind) {
        case Route::Kind::Answer:
            send(socket, route.bytes);
            break;
        case Route::Kind::Stall:
            send(socket, route.bytes);
            while (connected(socket)) {
                socket->waitForReadyRead(50);
                socket->readAll();
            }
            return;
        case Route::Kind::Large: {
            if (!send(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: "
                              "close\r\nContent-Length: "
                                  + QByteArray::number(route.size) + "\r\n\r\n"))
                return;
            const QByteArray block(64 * 1024, 'x');
            qint64 left = route.size;
            while (left > 0 && send(socket, block.left(int(qMin<qint64>(left, block.size())))))
                left -= qMin<qint64>(left, block.size());
            break;
        }
        case Route::Kind::Endless: {
            if (!send(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"))
                return;
            // Paced, about 16 MB/s: a sender at full speed on loopback can
            // keep a slow (sanitised) client's network thread so busy that
            // it does not get to a later request within the tests' limits.
            const QByteArray block(16 * 1024, '1');
            while (send(socket, block))
                QThread::msleep(1);
            return;
        }
        case Route::Kind::Flood:
        case Route::Kind::EndlessHead: {
            const bool head = route.kind == Route::Kind::EndlessHead;
            if (!send(socket, head ? QByteArray("HTTP/1.1 200 OK\r\n")
                                   : QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n")))
                return;
            const QByteArray block = head ? QByteArray("X-Padding: 0123456789abcdef0123456789abcdef\r\n").repeated(1024)
                                          : QByteArray(64 * 1024, '1');
            while (send(socket, block)) {
            }
            return;
        }
        case Route::Kind::CloseNotifyThenHold: {
            send(socket, route.bytes);
            // Qt closes only its own descriptor: this copy keeps the
            // connection after the TLS session has ended.
            const int kept = ::dup(int(socket->socketDescriptor()));
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(1000);
            char byte = 0;
            while (kept >= 0 && !stopping) {
                pollfd wait{kept, POLLIN, 0};
                if (::poll(&wait, 1, 50) > 0 && ::recv(kept, &byte, 1, 0) <= 0)
                    break; // the client closed
            }
            if (kept >= 0)
                ::close(kept);
            return;
        }
        case Route::Kind::EndlessChunks: {
            if (!send(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"))
                return;
            const QByteArray chunk = "4000\r\n" + QByteArray(0x4000, '1') + "\r\n";
            while (send(socket, chunk))
                QThread::msleep(1);
            return;
        }
        }
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    }

    std::optional<TlsIdentity> identity;
    QSemaphore ready;
    std::atomic<bool> stopping{false};
    std::atomic<quint16> listeningPort{0};
    mutable QMutex mutex;
    QHash<QByteArray, Route> routes;
    Route defaultRoute = answer("not found", 404, "Not Found");
    QList<QByteArray> received;
    QList<QByteArray> receivedHeads;
};

} // namespace TestSupport
