/*
 * Performs one HTTP or HTTPS GET with libcurl, which is loaded with dlopen on first use and
 * reached only through CurlLibrary's function pointers. get checks the scheme against the
 * request's allowed list and makes the TCP connection itself with connectFirst, to the target or
 * to the proxy. Only then does it hand the connected socket to libcurl through the open-socket
 * callback, pinning the host to that address with CURLOPT_RESOLVE. The transfer runs in perform's
 * multi-handle loop, so a cancel or the caller's waker can break its polling, while onHeader,
 * onBody and onProgress share one Exchange that records why a transfer stopped. Finally get maps
 * libcurl's code and those flags onto Result's outcome, failure kind and text.
 */
#include "platform/httpClient.h"

#include <QDebug>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HttpClient {

namespace {

// libcurl, loaded on the first request rather than with the program: it
// brings a dozen libraries whose start-up (TLS, Kerberos, LDAP) would
// otherwise come before the window shows.
struct CurlLibrary
{
    // Each pointer is resolved by dlsym under the name of the matching libcurl function; any may
    // stay null when loading fails, so ready must be checked before use.
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    // True only when every symbol resolved and curl_global_init succeeded.
    bool ready = false;
};

template <typename Function>
bool resolveSymbol(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const CurlLibrary& curlLibrary()
{
    // Once per process, from whichever thread comes first; curl_global_init
    // runs here, before any handle.
    static const CurlLibrary library = []() {
        CurlLibrary loaded;
        // RTLD_LOCAL keeps libcurl's symbols out of the global namespace, so later libraries do
        // not bind to them; everything is reached through dlsym.
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qDebug().noquote() << QStringLiteral("HttpClient: libcurl.so.4 could not be loaded: %1")
                                      .arg(QString::fromLocal8Bit(::dlerror()));
            return loaded;
        }
        // The && chain stops at the first missing symbol, leaving later pointers null and ready
        // false.
        const bool all = resolveSymbol(handle, "curl_global_init", loaded.global_init)
            && resolveSymbol(handle, "curl_easy_init", loaded.easy_init)
            && resolveSymbol(handle, "curl_easy_setopt", loaded.easy_setopt)
            && resolveSymbol(handle, "curl_easy_getinfo", loaded.easy_getinfo)
            && resolveSymbol(handle, "curl_easy_cleanup", loaded.easy_cleanup)
            && resolveSymbol(handle, "curl_easy_strerror", loaded.easy_strerror)
            && resolveSymbol(handle, "curl_slist_append", loaded.slist_append)
            && resolveSymbol(handle, "curl_slist_free_all", loaded.slist_free_all)
            && resolveSymbol(handle, "curl_multi_init", loaded.multi_init)
            && resolveSymbol(handle, "curl_multi_add_handle", loaded.multi_add_handle)
            && resolveSymbol(handle, "curl_multi_remove_handle", loaded.multi_remove_handle)
            && resolveSymbol(handle, "curl_multi_perform", loaded.multi_perform)
            && resolveSymbol(handle, "curl_multi_info_read", loaded.multi_info_read)
            && resolveSymbol(handle, "curl_multi_poll", loaded.multi_poll)
            && resolveSymbol(handle, "curl_multi_wakeup", loaded.multi_wakeup)
            && resolveSymbol(handle, "curl_multi_cleanup", loaded.multi_cleanup);
        if (!all) {
            qDebug() << "HttpClient: libcurl.so.4 lacks a function this program uses (7.87 or later is needed).";
            return loaded;
        }
        // The static keeps a failed global init for the rest of the process; nothing retries it.
        loaded.ready = loaded.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return loaded;
    }();
    return library;
}

// Deleters for unique_ptr; they call through curlLibrary, so they only belong on handles made
// after it loaded.
struct Easy
{
    void operator()(CURL* handle) const { curlLibrary().easy_cleanup(handle); }
};
struct Multi
{
    void operator()(CURLM* handle) const { curlLibrary().multi_cleanup(handle); }
};
struct Lines
{
    void operator()(curl_slist* list) const { curlLibrary().slist_free_all(list); }
};

// What the callbacks see of one transfer.
struct Exchange
{
    explicit Exchange(const Request& request) : request(request) {}

    // A reference: the Exchange must not outlive the request, which holds because both live only
    // within get.
    const Request& request;
    bool tunnel = false;       // the first head is the proxy's answer to CONNECT
    // Summed over every header line of every head, interim and proxy heads included, and compared
    // with request.maxHead.
    qint64 headBytes = 0;
    // Counts completed heads; with a tunnel, zero means the proxy's CONNECT answer is still being
    // read.
    int headsEnded = 0;
    bool headTooLarge = false;
    bool badFraming = false;
    bool stopped = false;      // by the body or progress function, or cancel
    HeadReader head; // of the head being read
    qint64 received = 0;
    CURL* handle = nullptr;
    // Set from connectFirst and handed to libcurl once by onOpenSocket, which resets it to -1 so
    // the guard in get does not close it again.
    int socket = -1; // connected by us, until libcurl takes it

    bool inProxyHead() const { return tunnel && headsEnded == 0; }
    bool cancelled() const { return request.cancel && request.cancel->load(); }
};

// libcurl calls this once per header line, including the empty line ending each head; returning
// fewer bytes than given makes libcurl abort with a write error, and get explains that error from
// the flags set here.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const size_t length = size * count;
    exchange->headBytes += qint64(length);
    // With maxHead 8192, the line that brings headBytes to 8193 stops the transfer, whichever head
    // it belongs to.
    if (exchange->headBytes > exchange->request.maxHead) {
        exchange->headTooLarge = true;
        return 0;
    }
    if (exchange->cancelled()) {
        exchange->stopped = true;
        return 0;
    }
    // read returns true only on the empty line, so the checks below run once per finished head.
    if (exchange->head.read(QByteArray(data, qsizetype(length)))) {
        // HTTP/1.0 knows no transfer codings: such an answer's framing is
        // unknown, and its body would be taken with the chunks' framing.
        const HeadReader& head = exchange->head;
        const bool proxyHead = exchange->inProxyHead();
        if (!proxyHead && head.http10 && head.transferCoded) {
            exchange->badFraming = true;
            return 0;
        }
        ++exchange->headsEnded;
        // Interim 1xx heads and the proxy's head are not passed to the caller; a head callback
        // that returns false stops the transfer before any body arrives.
        if (!proxyHead && head.status >= 200 && exchange->request.head
            && !exchange->request.head(head.status, head.reason, head.location)) {
            exchange->stopped = true;
            return 0;
        }
    }
    return length;
}

// Receives decoded body bytes; the body callback sees them before they are counted, so a refused
// chunk is not added to received.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (exchange->cancelled()) {
        exchange->stopped = true;
        return 0;
    }
    if (exchange->request.body && !exchange->request.body(data, qint64(length))) {
        exchange->stopped = true;
        return 0;
    }
    exchange->received += qint64(length);
    if (exchange->request.progress) {
        curl_off_t total = -1;
        // An unknown length comes back negative and is passed to progress as -1.
        curlLibrary().easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (!exchange->request.progress(exchange->received, total < 0 ? -1 : qint64(total))) {
            exchange->stopped = true;
            return 0;
        }
    }
    return length;
}

// libcurl calls this regularly even while no data flows, so a cancel is noticed during a stall;
// the nonzero return aborts with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->cancelled()) {
        exchange->stopped = true;
        return 1;
    }
    return 0;
}

// OpenSSL's verification results as Qt names them.
QSslError::SslError sslErrorOf(long result)
{
    switch (result) {
    case 2: return QSslError::UnableToGetIssuerCertificate;
    case 7: return QSslError::CertificateSignatureFailed;
    case 9: return QSslError::CertificateNotYetValid;
    case 10: return QSslError::CertificateExpired;
    case 18: return QSslError::SelfSignedCertificate;
    case 19: return QSslError::SelfSignedCertificateInChain;
    case 20: return QSslError::UnableToGetLocalIssuerCertificate;
    case 21: return QSslError::UnableToVerifyFirstCertificate;
    case 23: return QSslError::CertificateRevoked;
    case 24: return QSslError::InvalidCaCertificate;
    case 25: return QSslError::PathLengthExceeded;
    case 26: return QSslError::InvalidPurpose;
    case 27: return QSslError::CertificateUntrusted;
    case 28: return QSslError::CertificateRejected;
    case 62: return QSslError::HostNameMismatch;
    // Any result not listed becomes UnspecifiedError.
    default: return QSslError::UnspecifiedError;
    }
}

// "host:port:address,address" for CURLOPT_RESOLVE.
QByteArray resolveEntry(const QString& host, int port, const QList<QHostAddress>& addresses)
{
    // For host example.org, port 443 and the address ::1 this yields "example.org:443:[::1]"; IPv6
    // addresses are bracketed so their colons do not split the entry.
    QByteArray entry = QUrl::toAce(host) + ':' + QByteArray::number(port) + ':';
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QHostAddress& address = addresses.at(i);
        const QString text = address.toString();
        entry += (i ? "," : "")
            + (address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + text.toLatin1() + ']' : text.toLatin1());
    }
    return entry;
}

QByteArray proxyUrl(const QNetworkProxy& proxy)
{
    const QString host = proxy.hostName();
    // An IPv6 literal is bracketed and any other host goes through toAce; the socks5h scheme has
    // the proxy resolve the target's name instead of libcurl.
    const QByteArray name = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    const QByteArray scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
    return scheme + name + ':' + QByteArray::number(proxy.port());
}

// libcurl's socket is the one already connected.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr*)
{
    // Gives up the pre-connected socket only once; any later call gets CURL_SOCKET_BAD, so libcurl
    // cannot open a connection of its own.
    auto* exchange = static_cast<Exchange*>(user);
    const int socket = exchange->socket;
    exchange->socket = -1;
    return socket >= 0 ? socket : CURL_SOCKET_BAD;
}

int onSocketOptions(void*, curl_socket_t, curlsocktype)
{
    // Tells libcurl the socket is already connected, so it does not connect it again.
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// Fills a zeroed sockaddr for the address's family; false for anything neither IPv4 nor IPv6,
// which connectFirst then skips.
bool toSocketAddress(const QHostAddress& address, quint16 port, sockaddr_storage* storage, socklen_t* length)
{
    *storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof(bytes.c));
        // The scope id is read as a number; a scope that is not numeric gives 0.
        in6->sin6_scope_id = address.scopeId().toUInt();
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// The TCP connection, made before libcurl is loaded or asked: a host that
// refuses or does not answer costs no HTTP library. The addresses are tried
// in order until the deadline; -1 with *failure and *error set when none
// connects.
int connectFirst(const QList<QHostAddress>& addresses, quint16 port, const Request& request,
                 QHostAddress* connected, Result::Failure* failure, QString* error)
{
    *failure = Result::Failure::Other;
    *error = QStringLiteral("No address to connect to");
    // The defaults set above stand when the list is empty or no address yields a socket.
    for (const QHostAddress& address : addresses) {
        sockaddr_storage storage;
        socklen_t length = 0;
        if (!toSocketAddress(address, port, &storage, &length))
            continue;
        const int socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // The socket is non-blocking, so connect normally returns EINPROGRESS and the loop below
        // completes it; an immediate success or error skips the loop.
        int code = ::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : errno;
        // In slices, to see the cancel flag and the deadline.
        while (code == EINPROGRESS) {
            if (request.deadline.hasExpired() || (request.cancel && request.cancel->load())) {
                code = ETIMEDOUT;
                break;
            }
            // Each poll waits between 1 and 50 ms: with 120 ms left it waits 50, with 3 ms left it
            // waits 3.
            const qint64 left = request.deadline.isForever() ? 50 : request.deadline.remainingTime();
            pollfd wait{socket, POLLOUT, 0};
            if (::poll(&wait, 1, int(qBound(qint64(1), left, qint64(50)))) > 0) {
                socklen_t size = sizeof(code);
                // Once the socket is writable, SO_ERROR gives the connect's outcome; 0 ends the
                // loop as connected, and any other error ends it as failed.
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                    code = errno;
            }
        }
        if (code == 0) {
            *connected = address;
            return socket;
        }
        ::close(socket);
        // Only a timeout caused by the deadline or the cancel flag ends the whole attempt with -2;
        // an ETIMEDOUT from the kernel on one address moves on to the next.
        if (code == ETIMEDOUT && (request.deadline.hasExpired() || (request.cancel && request.cancel->load()))) {
            *failure = Result::Failure::Other;
            *error = QStringLiteral("The connection timed out");
            return -2;
        }
        *failure = code == ECONNREFUSED ? Result::Failure::Refused : Result::Failure::Other;
        *error = code == ECONNREFUSED ? QStringLiteral("Connection refused")
                                      : QStringLiteral("Could not connect to %1: %2")
                                            .arg(address.toString(), QString::fromLocal8Bit(std::strerror(code)));
    }
    // -1 carries the last address's failure, as each attempt overwrites failure and error.
    return -1;
}

int findQtTlsBackend(struct dl_phdr_info* info, size_t, void*)
{
    // dl_iterate_phdr stops and returns this nonzero value at the first loaded object whose path
    // contains a plugins/tls folder.
    return info->dlpi_name && std::strstr(info->dlpi_name, "/plugins/tls/") ? 1 : 0;
}

// Whether Qt's TLS backend (a plugin) is loaded. Authorities can only have
// been set in Qt's default configuration with it; without it, asking for
// that configuration would load and start it (some milliseconds, on the
// first load's path to the window) to learn that none were set.
bool qtTlsInUse()
{
    return ::dl_iterate_phdr(findQtTlsBackend, nullptr) != 0;
}

QString failureText(CURLcode code, const char* buffer)
{
    const QString text = QString::fromLocal8Bit(buffer);
    // libcurl's detailed error buffer is preferred; when it is empty, the generic text for the
    // code is used.
    return text.isEmpty() ? QString::fromLatin1(curlLibrary().easy_strerror(code)) : text;
}

// curl_easy_perform, in a loop of our own so that a cancel from another
// thread wakes it at once rather than at libcurl's next progress call.
CURLcode perform(CURL* curl, const Request& request, Exchange& exchange)
{
    // One multi handle per transfer, holding only this easy handle; failure to create or add it is
    // reported as CURLE_OUT_OF_MEMORY.
    std::unique_ptr<CURLM, Multi> multi(curlLibrary().multi_init());
    if (!multi || curlLibrary().multi_add_handle(multi.get(), curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLM* waking = multi.get();
    // The waker receives a function that interrupts multi_poll from another thread, and an empty
    // function once the loop ends, so it is not called after the multi handle is destroyed.
    if (request.waker)
        request.waker([waking]() { curlLibrary().multi_wakeup(waking); });
    CURLcode code = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curlLibrary().multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        // Drains every pending message; only this handle's DONE ends the loop, with its result.
        while (CURLMsg* message = curlLibrary().multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                code = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        // Checked every round, so a cancel that arrives with a wakeup ends the transfer without
        // waiting for a libcurl callback.
        if (exchange.cancelled()) {
            exchange.stopped = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits at most a second for socket activity or a wakeup, so without a waker a cancel is
        // still seen within about a second.
        if (curlLibrary().multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    if (request.waker)
        request.waker(std::function<void()>());
    // Removed before the multi handle's deleter runs; the easy handle stays owned by get.
    curlLibrary().multi_remove_handle(multi.get(), curl);
    return code;
}

} // namespace

// Fed one raw header line at a time; returns true only on the empty line that ends a head. A
// status line resets every field, so after interim or proxy heads only the last head remains. For
// example, "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found", while a code that is
// not three digits, or is below 100, gives 0.
bool HeadReader::read(const QByteArray& text)
{
    const QByteArray line = text.trimmed();
    if (line.isEmpty())
        return true;
    if (line.startsWith("HTTP/")) {
        // A new head: nothing of the last one carries over.
        *this = HeadReader();
        http10 = line.startsWith("HTTP/1.0 ");
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        // With no second space, as in "HTTP/1.1 200", the code runs to the end of the line and the
        // reason stays empty.
        const QByteArray code = first < 0 ? QByteArray() : line.mid(first + 1, second < 0 ? -1 : second - first - 1);
        bool ok = false;
        const int number = code.size() == 3 ? code.toInt(&ok) : 0;
        status = ok && number >= 100 ? number : 0;
        reason = second < 0 ? QString() : QString::fromLatin1(line.mid(second + 1));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines without a colon, or with nothing before it, are ignored.
    if (colon <= 0)
        return false;
    const QByteArray name = line.left(colon).trimmed();
    // Only whether Transfer-Encoding appears is kept, not its value; a repeated Location keeps the
    // last one.
    if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
        transferCoded = true;
    else if (name.compare("location", Qt::CaseInsensitive) == 0)
        location = line.mid(colon + 1).trimmed();
    return false;
}

Result get(const Request& request)
{
    Result result;
    // Only HTTP and SOCKS5 proxies are used; any other proxy type means a direct connection.
    const bool viaProxy = request.proxy.type() == QNetworkProxy::HttpProxy
        || request.proxy.type() == QNetworkProxy::Socks5Proxy;
    const bool https = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString connectHost = viaProxy ? request.proxy.hostName() : request.url.host();
    // url.port falls back to 443 or 80 by scheme when the URL names no port.
    const quint16 connectPort = viaProxy ? request.proxy.port() : quint16(request.url.port(https ? 443 : 80));
    // Checked before any connection is made; the same list also limits libcurl's protocols and
    // redirects below.
    if (!request.schemes.contains(request.url.scheme().toLower())) {
        result.error = QStringLiteral("Not an address this request may ask: %1").arg(request.url.toDisplayString());
        return result;
    }
    // A literal host, target or proxy, is connected to directly and request.addresses is ignored;
    // otherwise the caller must supply the resolved addresses.
    const QHostAddress literal(connectHost);
    const QList<QHostAddress> addresses = literal.isNull() ? request.addresses : QList<QHostAddress>{literal};
    QHostAddress connectedAddress;
    Result::Failure failure = Result::Failure::Other;
    const int socket = connectFirst(addresses, connectPort, request, &connectedAddress, &failure, &result.error);
    // connectFirst's -2 means the deadline or cancel ended it; a set cancel flag counts as Aborted
    // first, and any other failure is Failed.
    if (socket < 0) {
        const bool cancelled = request.cancel && request.cancel->load();
        result.outcome = cancelled ? Result::Outcome::Aborted
            : socket == -2         ? Result::Outcome::TimedOut
                                   : Result::Outcome::Failed;
        result.failure = failure;
        result.fromProxy = viaProxy;
        return result;
    }
    // libcurl is loaded only now, after a connection succeeded; until the socket is handed over it
    // is closed here by hand.
    if (!curlLibrary().ready) {
        ::close(socket);
        result.error = QStringLiteral("The HTTP library could not be started");
        return result;
    }
    std::unique_ptr<CURL, Easy> handle(curlLibrary().easy_init());
    if (!handle) {
        ::close(socket);
        result.error = QStringLiteral("The HTTP library could not be started");
        return result;
    }
    CURL* curl = handle.get();
    Exchange exchange(request);
    exchange.handle = curl;
    exchange.socket = socket;
    // Closed whatever happens, unless libcurl took it (and closes it).
    struct SocketGuard
    {
        Exchange& exchange;
        ~SocketGuard()
        {
            if (exchange.socket >= 0)
                ::close(exchange.socket);
        }
    } socketGuard{exchange};
    curlLibrary().easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curlLibrary().easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &exchange);
    curlLibrary().easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
    // HTTPS through an HTTP proxy makes libcurl send CONNECT first, and that answer is the first
    // head onHeader sees.
    exchange.tunnel = request.proxy.type() == QNetworkProxy::HttpProxy
        && request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toEncoded();
    const QByteArray schemes = request.schemes.join(QLatin1Char(',')).toLatin1();
    curlLibrary().easy_setopt(curl, CURLOPT_URL, url.constData());
    curlLibrary().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes.constData());
    curlLibrary().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, schemes.constData());
    // Redirects are not followed; the target is reported in result.location for the caller to
    // judge.
    curlLibrary().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curlLibrary().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Nothing is left for the resolver to do, and cleanup must never wait.
    curlLibrary().easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curlLibrary().easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curlLibrary().easy_setopt(curl, CURLOPT_HTTP_VERSION, request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curlLibrary().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every coding libcurl decodes
    curlLibrary().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // With peer verification on, 2 also requires the certificate to match the host name; a failed
    // chain or a name mismatch ends with CURLE_PEER_FAILED_VERIFICATION.
    curlLibrary().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curlLibrary().easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curlLibrary().easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curlLibrary().easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curlLibrary().easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curlLibrary().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curlLibrary().easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    // Progress calls must be enabled for onProgress to see cancels.
    curlLibrary().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // The remaining deadline becomes both the total and the connect limit, clamped to between 1 ms
    // and one day; 30000 ms left sets both to 30000, and a forever deadline sets 0, libcurl's no
    // limit.
    const long remaining = long(qBound<qint64>(1, request.deadline.remainingTime(), qint64(24 * 3600 * 1000)));
    curlLibrary().easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.deadline.isForever() ? 0L : remaining);
    curlLibrary().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.deadline.isForever() ? 0L : remaining);

    // The caller's authorities when it named some (as QSslSocket takes
    // them), else the system's.
    const QList<QSslCertificate> authorities =
        qtTlsInUse() ? QSslConfiguration::defaultConfiguration().caCertificates() : QList<QSslCertificate>();
    // All authorities are concatenated as PEM; when there are none, the CA options stay untouched
    // and libcurl uses its own default.
    QByteArray pem;
    for (const QSslCertificate& certificate : authorities)
        pem += certificate.toPem();
    if (!pem.isEmpty()) {
        // CURL_BLOB_COPY makes libcurl copy the bytes, so the blob and pem may end before the
        // transfer does.
        curl_blob blob{pem.data(), size_t(pem.size()), CURL_BLOB_COPY};
        // Clearing the file and the folder leaves the blob as the only source of authorities.
        curlLibrary().easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curlLibrary().easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curlLibrary().easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    // The proxy is the caller's choice; libcurl's own reading of the
    // environment is not asked.
    QByteArray proxy;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    if (request.proxy.type() == QNetworkProxy::HttpProxy || request.proxy.type() == QNetworkProxy::Socks5Proxy) {
        proxy = proxyUrl(request.proxy);
        proxyUser = request.proxy.user().toUtf8();
        proxyPassword = request.proxy.password().toUtf8();
    }
    // An empty proxy string turns proxies off, including any libcurl would take from the
    // environment, and an empty NOPROXY exempts no host.
    curlLibrary().easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    curlLibrary().easy_setopt(curl, CURLOPT_NOPROXY, "");
    // Basic authentication only, and only when a user name is set; a password without a user is
    // not sent.
    if (!proxyUser.isEmpty()) {
        curlLibrary().easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        curlLibrary().easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curlLibrary().easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
    }

    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    // Either a user or a password turns on authentication; CURLAUTH_ANY lets libcurl pick among
    // the methods the server offers.
    if (!user.isEmpty() || !password.isEmpty()) {
        curlLibrary().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
        curlLibrary().easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curlLibrary().easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }

    // The host connected to, at the address connected: libcurl looks
    // nothing up (an address literal needs no entry).
    std::unique_ptr<curl_slist, Lines> resolved;
    // Pins connectHost:connectPort to the connected address; through a proxy that is the proxy's
    // name, so libcurl's connection is the socket already open.
    if (literal.isNull()) {
        resolved.reset(
            curlLibrary().slist_append(nullptr, resolveEntry(connectHost, connectPort, {connectedAddress}).constData()));
        curlLibrary().easy_setopt(curl, CURLOPT_RESOLVE, resolved.get());
    }

    std::unique_ptr<curl_slist, Lines> headers;
    // slist_append returns the list's head, or null on failure; on success ownership moves to the
    // returned head (the same list when it was not empty), and on failure the line is skipped and
    // the list kept.
    for (const QByteArray& line : request.headers) {
        curl_slist* longer = curlLibrary().slist_append(headers.get(), line.constData());
        if (longer) {
            headers.release();
            headers.reset(longer);
        }
    }
    curlLibrary().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = perform(curl, request, exchange);

    // Status, proxy status and redirect target are read whatever the outcome, so a failed result
    // can still carry them.
    long status = 0;
    long proxyStatus = 0;
    char* location = nullptr;
    curlLibrary().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curlLibrary().easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (curlLibrary().easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        result.location = QUrl::fromEncoded(QByteArray(location));
    result.status = int(status);
    result.proxyStatus = int(proxyStatus);
    // The reason belongs to the last head read, since the reader resets at each status line.
    result.reason = exchange.head.reason;

    // The cases that return give a complete answer; the others set at most a failure kind and fall
    // through to the proxy check and generic text after the switch.
    switch (code) {
    case CURLE_OK:
        result.outcome = Result::Outcome::Complete;
        return result;
    // Callback stops arrive as write errors or aborts; the Exchange flags tell the causes apart,
    // checked in this order.
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        if (exchange.headTooLarge) {
            result.outcome = Result::Outcome::HeadTooLarge;
            result.fromProxy = exchange.inProxyHead();
            result.error = result.fromProxy ? QStringLiteral("The proxy's answer is too long")
                                            : QStringLiteral("The answer's header is too long");
        } else if (exchange.badFraming) {
            result.failure = Result::Failure::Protocol;
            result.error = QStringLiteral("The answer's framing is not valid (a transfer coding in HTTP/1.0)");
        } else if (exchange.stopped) {
            result.outcome = Result::Outcome::Aborted;
            result.error = QStringLiteral("Stopped");
        } else {
            result.error = failureText(code, errorBuffer);
        }
        return result;
    case CURLE_OPERATION_TIMEDOUT:
        result.outcome = Result::Outcome::TimedOut;
        result.error = QStringLiteral("The connection timed out");
        return result;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verified = 0;
        curlLibrary().easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verified);
        // libcurl checks the name itself, after OpenSSL found the chain good.
        result.sslErrors.append(QSslError(verified == 0 ? QSslError::HostNameMismatch : sslErrorOf(verified)));
        result.certificateError = true;
        result.failure = Result::Failure::Tls;
        QStringList texts;
        for (const QSslError& error : result.sslErrors)
            texts.append(error.errorString());
        result.error = texts.join(QStringLiteral("; "));
        return result;
    }
    case CURLE_GOT_NOTHING:
        result.failure = Result::Failure::Closed;
        result.error = QStringLiteral("The connection closed before an answer came");
        return result;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        result.failure = Result::Failure::Protocol;
        // With neither a status nor a proxy status, nothing resembling HTTP came back.
        result.error = status == 0 && proxyStatus == 0 ? QStringLiteral("The answer is not HTTP")
                                                        : failureText(code, errorBuffer);
        result.fromProxy = exchange.inProxyHead();
        return result;
    case CURLE_PARTIAL_FILE:
        result.failure = Result::Failure::Closed;
        result.error = QStringLiteral("The answer was cut short");
        return result;
    case CURLE_BAD_CONTENT_ENCODING:
        result.failure = Result::Failure::Protocol;
        result.error = QStringLiteral("The answer's content coding is not supported or broken: %1")
                           .arg(failureText(code, errorBuffer));
        return result;
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curlLibrary().easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        if (osError == ECONNREFUSED) {
            result.failure = Result::Failure::Refused;
            // With a proxy configured, the refused connection was the proxy's.
            result.fromProxy = !proxy.isEmpty();
            result.error = QStringLiteral("Connection refused");
            return result;
        }
        break;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
        result.failure = Result::Failure::Tls;
        break;
    case CURLE_RECV_ERROR:
        // A receive error is classed as the server's only when there is no tunnel, or when the
        // proxy answered CONNECT with 2xx.
        if (!exchange.tunnel || (proxyStatus >= 200 && proxyStatus <= 299)) {
            long osError = 0;
            curlLibrary().easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
            // A reset, or a malformed chunk among others.
            result.failure = osError != 0 ? Result::Failure::Closed : Result::Failure::Protocol;
        }
        break;
    default:
        break;
    }
    // A tunnel whose CONNECT got no 2xx is the proxy's failure, for example a 407 answer, or a
    // receive error before any proxy status.
    if (exchange.tunnel && (proxyStatus < 200 || proxyStatus > 299) && (code == CURLE_RECV_ERROR || proxyStatus > 0)) {
        result.fromProxy = true;
        if (proxyStatus == 407)
            result.error = QStringLiteral("The proxy requires authentication");
        else if (proxyStatus > 0)
            result.error = QStringLiteral("The proxy refused the connection (status %1)").arg(proxyStatus);
        else
            result.error = failureText(code, errorBuffer);
        return result;
    }
    // Otherwise only libcurl's proxy error codes mark the failure as the proxy's.
    result.fromProxy = code == CURLE_PROXY || code == CURLE_COULDNT_RESOLVE_PROXY;
    result.error = failureText(code, errorBuffer);
    return result;
}

} // namespace HttpClient
