#include "platform/connectivityProbe.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace ConnectivityProbe {

namespace {

constexpr qint64 maxHeaderSize = 64 * 1024;

// Runs work on a thread of its own and waits for it until the deadline. The
// resolver and the proxy configuration (which may fetch a PAC script) have
// no timeout of their own; a thread that overruns is left to end by itself.
template <typename T>
std::optional<T> runBounded(std::function<T()> work, const QDeadlineTimer& deadline)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<T> value;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() {
        T value = work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->value = std::move(value);
        shared->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    const auto wait = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0));
    shared->finished.wait_for(lock, wait, [&shared]() { return shared->value.has_value(); });
    return shared->value;
}

QList<QHostAddress> resolve(const QString& host)
{
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses.append(literal);
        return addresses;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* list = nullptr;
    if (::getaddrinfo(QUrl::toAce(host).constData(), nullptr, &hints, &list) != 0)
        return addresses;
    for (struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

bool isLoopbackName(const QString& host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

int waitTime(const QDeadlineTimer& deadline)
{
    return int(qBound<qint64>(qint64(0), deadline.remainingTime(), qint64(24 * 3600 * 1000)));
}

QString timedOut()
{
    return QStringLiteral("The connection timed out");
}

Result failure(const QString& error, int status = 0)
{
    Result result;
    result.error = error;
    result.status = status;
    result.timedOut = error == timedOut();
    return result;
}

Result tooLarge(const QString& error, int status = 0)
{
    Result result = failure(error, status);
    result.tooLarge = true;
    return result;
}

// The reason phrase of a head's status line ("Not Found").
QString reasonOf(const QByteArray& head)
{
    const QByteArray line = head.left(head.indexOf('\n')).trimmed();
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    return second < 0 ? QString() : QString::fromLatin1(line.mid(second + 1));
}

// "host:port" as a request names it: an IPv6 address in brackets, a name in
// its ASCII form.
QByteArray authority(const QString& host, quint16 port)
{
    const QByteArray name = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    return name + ':' + QByteArray::number(port);
}

// Reads a head up to its blank line and not a byte further (what follows
// belongs to the tunnel), at most maxHeaderSize bytes and until the
// deadline. Empty with *error set when it does not come whole.
QByteArray readHead(QAbstractSocket& socket, const QDeadlineTimer& deadline, QString* error)
{
    QByteArray head;
    while (true) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitTime(deadline))) {
            *error = deadline.hasExpired() ? timedOut() : QStringLiteral("The proxy closed the connection");
            return QByteArray();
        }
        const QByteArray seen = socket.peek(maxHeaderSize + 4 - head.size());
        const qsizetype searchFrom = qMax<qsizetype>(0, head.size() - 3);
        const qsizetype end = (head + seen).indexOf("\r\n\r\n", searchFrom);
        if (end >= 0) {
            head += socket.read(end + 4 - head.size());
            return head;
        }
        head += socket.read(seen.size());
        if (head.size() > maxHeaderSize) {
            *error = QStringLiteral("The proxy's answer is too long");
            return QByteArray();
        }
        if (deadline.hasExpired()) {
            *error = timedOut();
            return QByteArray();
        }
    }
}

// A tunnel through an HTTP proxy, asked for with our own CONNECT: Qt's
// reads the proxy's answer without a size limit and past the deadline.
// Empty when the tunnel stands, else why not.
QString openTunnel(QSslSocket& socket, const QNetworkProxy& proxy, const QHostAddress& proxyAddress,
                   const QString& host, quint16 port, const QDeadlineTimer& deadline)
{
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    socket.connectToHost(proxyAddress, proxy.port());
    if (!socket.waitForConnected(waitTime(deadline)))
        return deadline.hasExpired() ? timedOut() : socket.errorString();
    const QByteArray target = authority(host, port);
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy.user().isEmpty())
        request += "Proxy-Authorization: Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64()
            + "\r\n";
    request += "\r\n";
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(waitTime(deadline)))
            return deadline.hasExpired() ? timedOut() : socket.errorString();
    }
    QString error;
    const QByteArray head = readHead(socket, deadline, &error);
    if (head.isEmpty())
        return error;
    qint64 ignored = -1;
    const int status = parseHead(head.left(head.size() - 4), &ignored);
    if (status < 0)
        return QStringLiteral("The proxy's answer is not HTTP");
    if (status == 407)
        return QStringLiteral("The proxy requires authentication");
    if (status < 200 || status > 299)
        return QStringLiteral("The proxy refused the connection (status %1)").arg(status);
    return QString();
}

} // namespace

int parseHead(const QByteArray& head, qint64* contentLength)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return -1;
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/1."))
        return -1;
    bool ok = false;
    const int code = status.at(1).toInt(&ok);
    if (!ok || code < 100 || code > 999)
        return -1;
    *contentLength = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
            *contentLength = ok && length >= 0 ? length : -1;
        }
    }
    return code;
}

bool hasNetwork()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

Result fetch(const QUrl& url, int timeoutMs, qint64 maxBody)
{
    maxBody = qBound<qint64>(0, maxBody, maxBodySize);
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return failure(QStringLiteral("Not an https URL: %1").arg(url.toDisplayString()));
    if (!QSslSocket::supportsSsl())
        return failure(QStringLiteral("TLS is not available"));
    const QString host = url.host();
    const quint16 port = quint16(url.port(443));

    const bool local = isLoopbackName(host);
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!local) {
        const std::optional<QList<QNetworkProxy>> proxies = runBounded<QList<QNetworkProxy>>(
            [url]() { return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)); }, deadline);
        if (!proxies)
            return failure(QStringLiteral("The proxy settings could not be read in time"));
        for (const QNetworkProxy& candidate : *proxies) {
            if (candidate.type() == QNetworkProxy::HttpProxy || candidate.type() == QNetworkProxy::Socks5Proxy) {
                proxy = candidate;
                break;
            }
            if (candidate.type() == QNetworkProxy::NoProxy || candidate.type() == QNetworkProxy::DefaultProxy)
                break;
        }
    }

    // Nothing to wait for when no interface could carry the request.
    const QString lookupName = proxy.type() == QNetworkProxy::NoProxy ? host : proxy.hostName();
    if (!isLoopbackName(lookupName) && !hasNetwork())
        return failure(QStringLiteral("No network connection"));

    // Our own lookup, bounded: the socket's would block without a limit.
    const std::optional<QList<QHostAddress>> addresses =
        runBounded<QList<QHostAddress>>([lookupName]() { return resolve(lookupName); }, deadline);
    if (!addresses)
        return failure(timedOut());
    if (addresses->isEmpty())
        return failure(QStringLiteral("Host %1 not found").arg(lookupName));

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QString lastError;
    QList<QSslError> lastSslErrors;
    bool encrypted = false;
    for (const QHostAddress& address : *addresses) {
        if (deadline.hasExpired())
            break;
        socket.abort();
        if (proxy.type() == QNetworkProxy::NoProxy) {
            socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            socket.connectToHostEncrypted(address.toString(), port, host);
        } else if (proxy.type() == QNetworkProxy::HttpProxy) {
            const QString tunnelError = openTunnel(socket, proxy, address, host, port, deadline);
            if (!tunnelError.isEmpty()) {
                lastError = tunnelError;
                continue;
            }
            socket.setPeerVerifyName(host);
            socket.startClientEncryption();
        } else {
            QNetworkProxy resolved = proxy;
            resolved.setHostName(address.toString());
            socket.setProxy(resolved);
            socket.connectToHostEncrypted(host, port);
        }
        if (socket.waitForEncrypted(waitTime(deadline))) {
            encrypted = true;
            break;
        }
        QStringList texts;
        lastSslErrors = socket.sslHandshakeErrors();
        for (const QSslError& error : lastSslErrors)
            texts.append(error.errorString());
        lastError = texts.isEmpty() ? socket.errorString() : texts.join(QStringLiteral("; "));
    }
    if (!encrypted) {
        socket.abort();
        Result result = failure(deadline.hasExpired() ? timedOut() : lastError);
        result.sslErrors = lastSslErrors;
        return result;
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray hostHeader = authority(host, port);
    if (port == 443)
        hostHeader.chop(4);
    // HTTP/1.0: the answer is never chunked and ends when the server closes.
    const QByteArray request = "GET " + target + " HTTP/1.0\r\nHost: " + hostHeader
        + "\r\nUser-Agent: Quillarra Support\r\nAccept: */*\r\nCache-Control: no-store\r\n"
          "Connection: close\r\n\r\n";
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(waitTime(deadline))) {
            const QString error = deadline.hasExpired() ? timedOut() : socket.errorString();
            socket.abort();
            return failure(error);
        }
    }

    QByteArray answer;
    qsizetype headEnd = -1;
    qint64 contentLength = -1;
    int status = 0;
    bool complete = false;
    while (!complete) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitTime(deadline))) {
            if (socket.state() != QAbstractSocket::ConnectedState
                || socket.error() == QAbstractSocket::RemoteHostClosedError) {
                complete = true; // the server closed: the answer is whole
                answer += socket.readAll();
                break;
            }
            const QString error = deadline.hasExpired() ? timedOut() : socket.errorString();
            socket.abort();
            return failure(error, status);
        }
        answer += socket.readAll();
        if (headEnd < 0) {
            headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd < 0 && answer.size() > maxHeaderSize) {
                socket.abort();
                return tooLarge(QStringLiteral("The answer's header is too long"));
            }
            if (headEnd >= 0) {
                status = parseHead(answer.left(headEnd), &contentLength);
                if (status < 0) {
                    socket.abort();
                    return failure(QStringLiteral("The answer is not HTTP"));
                }
            }
        }
        if (headEnd >= 0) {
            const qint64 bodySize = answer.size() - (headEnd + 4);
            if (bodySize > maxBody) {
                socket.abort();
                return tooLarge(QStringLiteral("The answer is too long"), status);
            }
            if (contentLength >= 0 && bodySize >= contentLength)
                complete = true;
        }
        if (deadline.hasExpired() && !complete) {
            socket.abort();
            return failure(timedOut(), status);
        }
    }
    socket.abort();

    if (headEnd < 0) {
        headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return failure(QStringLiteral("The connection closed before an answer came"));
        status = parseHead(answer.left(headEnd), &contentLength);
        if (status < 0)
            return failure(QStringLiteral("The answer is not HTTP"));
    }
    Result result;
    result.status = status;
    result.reason = reasonOf(answer.left(headEnd));
    result.body = answer.mid(headEnd + 4);
    if (contentLength >= 0) {
        if (result.body.size() < contentLength) {
            result.error = QStringLiteral("The answer was cut short");
            return result;
        }
        result.body.truncate(contentLength);
    }
    if (result.body.size() > maxBody)
        return tooLarge(QStringLiteral("The answer is too long"), status);
    if (status < 200 || status > 299)
        result.error = QStringLiteral("The server answered with status %1").arg(status);
    else if (result.body.isEmpty())
        result.error = QStringLiteral("The server's answer is empty");
    else
        result.ok = true;
    return result;
}

bool isReachable(const QUrl& url, int timeoutMs)
{
    return fetch(url, timeoutMs).ok;
}

} // namespace ConnectivityProbe
