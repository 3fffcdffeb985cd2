#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

// One HTTP GET with libcurl, made with blocking calls on the caller's thread
// (no event loop). Every part of the answer is bounded: the heads (the
// proxy's and the server's, 1xx ones included) together by maxHead bytes,
// the body by what the body function takes, the whole exchange by the
// deadline. Chunked and compressed bodies (gzip, deflate, br, zstd) are
// decoded; an unknown coding, a malformed chunk or a Transfer-Encoding in an
// HTTP/1.0 answer fails. Certificates are verified against the authorities
// of QSslConfiguration::defaultConfiguration() when it names some, else
// against the system's. Redirections are not followed.
namespace HttpClient {

struct Request
{
    QUrl url;                   // http or https, as schemes allows
    QStringList schemes{QStringLiteral("https")};
    QDeadlineTimer deadline;
    qint64 maxHead = 64 * 1024;
    // Where the host to connect to (the proxy's, when there is one) is:
    // the client does no lookup of its own. Empty for an address literal.
    QList<QHostAddress> addresses;
    // NoProxy, HttpProxy (a CONNECT tunnel for https) or Socks5Proxy.
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    bool http10 = false;         // the request line says HTTP/1.0
    QList<QByteArray> headers;   // extra header lines, without line ends
    QString user;                // answers the server's challenges
    QString password;
    // Takes each piece of the decoded body; false stops the transfer (the
    // result is then aborted).
    std::function<bool(const char* data, qint64 size)> body;
    // Called when the answer's head has come whole (not a proxy's, not a
    // 1xx one): its status, reason phrase and Location as sent; false stops
    // the transfer.
    std::function<bool(int status, const QString& reason, const QByteArray& location)> head;
    // Whole bytes of the body received so far, and the declared length or
    // -1; false stops the transfer.
    std::function<bool(qint64 received, qint64 total)> progress;
    // Set from any thread to stop the transfer; then call the function
    // given to waker (while it is set) for it to stop at once.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the caller's thread with a function that any thread may call
    // to wake the transfer, once it can be woken, and with an empty function
    // before get() returns.
    std::function<void(const std::function<void()>& wake)> waker;
};

struct Result
{
    enum class Outcome {
        Complete,     // a whole answer came, whatever its status
        Failed,       // see error
        TimedOut,     // the deadline passed
        HeadTooLarge, // the heads passed maxHead
        Aborted,      // the body or progress function, or cancel, stopped it
    };
    // What kind of failure, when it failed.
    enum class Failure {
        Other,
        Refused,  // the host (or proxy) refused the connection
        Tls,      // no TLS session, or a certificate refused
        Protocol, // the answer broke HTTP's framing or its coding
        Closed,   // the connection closed before the answer was whole
    };
    Outcome outcome = Outcome::Failed;
    Failure failure = Failure::Other;
    int status = 0;        // HTTP status of the last answer, 0 when none came
    QString reason;        // its reason phrase
    QUrl location;         // a redirection's target, resolved against the URL
    QString error;         // why it failed, empty when complete
    QList<QSslError> sslErrors; // why the certificate was refused
    int proxyStatus = 0;   // the proxy's answer to CONNECT, 0 when none
    bool fromProxy = false; // the failure lies with the proxy
    bool certificateError = false;
};

Result get(const Request& request);

// What the client reads of the head lines a peer sends (status lines,
// header lines, blank lines), one complete line at a time as libcurl hands
// them over: outside data, so it is its own small parser.
struct HeadReader
{
    int status = 0;           // of the head being read; 0 when its line has no code
    QString reason;
    QByteArray location;      // its Location, as sent
    bool http10 = false;      // its status line says HTTP/1.0
    bool transferCoded = false; // it names a Transfer-Encoding

    // True when the line ends a head (a blank line).
    bool read(const QByteArray& line);
};

} // namespace HttpClient
