/*
 * Checks whether an https URL answers, with one deadline covering the proxy query, the name lookup
 * and the HTTP exchange. fetch() takes the system's first HTTP or SOCKS5 proxy for the URL unless
 * the host is loopback, resolves the proxy's or the host's name through HostLookup, then hands the
 * addresses to HttpClient::get with a body callback that keeps at most maxBody bytes. Each failure
 * becomes a Result holding an error text and, where it applies, the status, the timed-out or
 * too-large flag and the SSL errors.
 */
#include "platform/connectivityProbe.h"

#include "platform/hostLookup.h"
#include "platform/httpClient.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ConnectivityProbe {

namespace {

// Largest response head accepted; a longer one ends as HeadTooLarge.
constexpr qint64 maxHeaderSize = 64 * 1024;

// Runs work on a thread of its own and waits for it until the deadline. The
// proxy configuration (which may fetch a PAC script) has no timeout of its
// own; a thread that overruns is left to end by itself.
template <typename T>
std::optional<T> runBounded(std::function<T()> work, const QDeadlineTimer& deadline)
{
    // Held by a shared_ptr so the detached thread can still write into it after a caller that
    // timed out has returned.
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
    // An expired deadline gives a wait of zero, which still returns a value that is already there.
    const auto wait = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0));
    shared->finished.wait_for(lock, wait, [&shared]() { return shared->value.has_value(); });
    // Read under the lock; empty when the work had not finished in time.
    return shared->value;
}

bool isLoopbackName(const QString& host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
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
    // The flag follows from the text, so every caller passing timedOut() gets it set.
    result.timedOut = error == timedOut();
    return result;
}

Result tooLarge(const QString& error, int status = 0)
{
    Result result = failure(error, status);
    result.tooLarge = true;
    return result;
}

} // namespace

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
    // The limit is clamped to 0..maxBodySize; a negative timeout becomes a zero deadline that has
    // already expired.
    maxBody = qBound<qint64>(0, maxBody, maxBodySize);
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return failure(QStringLiteral("Not an https URL: %1").arg(url.toDisplayString()));
    const QString host = url.host();

    const bool local = isLoopbackName(host);
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!local) {
        const std::optional<QList<QNetworkProxy>> proxies = runBounded<QList<QNetworkProxy>>(
            [url]() { return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)); }, deadline);
        if (!proxies)
            return failure(QStringLiteral("The proxy settings could not be read in time"));
        // Takes the first HTTP or SOCKS5 entry; a NoProxy or DefaultProxy entry ahead of it means
        // going direct, and entries of other types are skipped.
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

    // Our own lookup, bounded, and shared with other callers while it runs.
    const std::optional<QList<QHostAddress>> addresses = HostLookup::resolve(lookupName, deadline);
    // A null result before the deadline is taken as the lookup refusing more work, not as a
    // timeout.
    if (!addresses && !deadline.hasExpired())
        return failure(QStringLiteral("Too many host lookups are still running"));
    if (!addresses)
        return failure(timedOut());
    if (addresses->isEmpty())
        return failure(QStringLiteral("Host %1 not found").arg(lookupName));

    QByteArray answer;
    HttpClient::Request request;
    request.url = url;
    request.deadline = deadline;
    request.maxHead = maxHeaderSize;
    request.addresses = *addresses;
    request.proxy = proxy;
    // HTTP/1.0: a server that keeps to it neither chunks nor keeps the
    // connection; one that does anyway is decoded.
    request.http10 = true;
    request.headers = {"User-Agent: Quillarra Support", "Accept: */*", "Cache-Control: no-store", "Connection: close"};
    request.body = [&answer, maxBody](const char* data, qint64 size) {
        // Returning false ends the transfer once the body would pass maxBody: with maxBody 100, 60
        // bytes held and 50 more arriving, that chunk is refused.
        if (answer.size() + size > maxBody)
            return false;
        answer.append(data, qsizetype(size));
        return true;
    };
    const HttpClient::Result exchange = HttpClient::get(request);

    Result result;
    result.status = exchange.status;
    result.reason = exchange.reason;
    switch (exchange.outcome) {
    case HttpClient::Result::Outcome::Complete:
        break;
    case HttpClient::Result::Outcome::Aborted: // only the body's limit stops it
        return tooLarge(QStringLiteral("The answer is too long"), exchange.status);
    case HttpClient::Result::Outcome::HeadTooLarge:
        // A status taken from a proxy's answer is dropped, so callers see 0 rather than the
        // proxy's code.
        return tooLarge(exchange.error, exchange.fromProxy ? 0 : exchange.status);
    case HttpClient::Result::Outcome::TimedOut:
        return failure(timedOut(), exchange.fromProxy ? 0 : exchange.status);
    case HttpClient::Result::Outcome::Failed:
        result = failure(exchange.error, exchange.fromProxy ? 0 : exchange.status);
        result.reason = exchange.fromProxy ? QString() : exchange.reason;
        result.sslErrors = exchange.sslErrors;
        return result;
    }
    result.body = answer;
    // A status outside 200..299 fails even with a body; an empty answer in that range, a 204 say,
    // fails as empty.
    if (result.status < 200 || result.status > 299)
        result.error = QStringLiteral("The server answered with status %1").arg(result.status);
    else if (result.body.isEmpty()) {
        result.error = QStringLiteral("The server's answer is empty");
        result.emptyBody = true;
    }
    else
        result.ok = true;
    return result;
}

bool isReachable(const QUrl& url, int timeoutMs)
{
    // Only ok counts, so a too-large or empty answer is unreachable too.
    return fetch(url, timeoutMs).ok;
}

} // namespace ConnectivityProbe
