#pragma once

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

// Whether this machine reaches a web service: one HTTPS GET made with
// blocking calls (HttpClient, over libcurl), so that it runs on any thread
// and spins no event loop. It goes through the system's proxy settings,
// verifies the server's certificate against the system's trusted
// authorities (or those of QSslConfiguration::defaultConfiguration()), and
// gives up when the whole exchange, the host lookup included, has not
// finished in time. The answer's head and an HTTP proxy's answer to the
// tunnel request may be at most 64 KiB together; the body, decoded from
// its chunks and content coding, at most maxBodySize. Nothing a proxy sends
// is taken as the server's. Without any network interface up it fails at
// once.
namespace ConnectivityProbe {

constexpr int defaultTimeoutMs = 10000;

struct Result
{
    bool ok = false;    // a 2xx answer with a body arrived in time
    int status = 0;     // HTTP status, 0 when none was read
    QString reason;     // the reason phrase of the status line
    QByteArray body;    // at most the size asked for
    QString error;      // why it failed, empty when ok
    QList<QSslError> sslErrors; // why the server's certificate was refused
    bool timedOut = false;      // the time limit ended it
    bool tooLarge = false;      // the head or the body passed its limit
    bool emptyBody = false;     // a whole 2xx answer without a body
};

constexpr qint64 maxBodySize = 1024 * 1024;

// https URLs only; anything else fails without a connection. A body longer
// than maxBody (at most maxBodySize) fails as too large.
Result fetch(const QUrl& url, int timeoutMs = defaultTimeoutMs, qint64 maxBody = maxBodySize);

// fetch(url).ok
bool isReachable(const QUrl& url, int timeoutMs = defaultTimeoutMs);

// True when some interface other than loopback is up and running.
bool hasNetwork();

} // namespace ConnectivityProbe
