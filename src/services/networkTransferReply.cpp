/*
 * Runs a GET through HttpClient on a detached std::thread and presents it as a QNetworkReply on
 * the thread that made it. The client's callbacks for head, body and progress write into Shared
 * under its mutex. post queues a single takeNews call on the reply's thread, which sets the status
 * attributes, moves body bytes into pending and emits metaDataChanged, downloadProgress, readyRead
 * and, at the end, sslErrors, errorOccurred and finished. The body is buffered in steps: the body
 * callback waits while Shared's buffer is full, and readData asks for more once pending is empty.
 * abort and the destructor stop the thread through stop(); the destructor waits for it only
 * briefly.
 */
#include "services/networkTransferReply.h"

#include "platform/hostLookup.h"
#include "platform/httpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// What the client thread and the reply share; the client thread may outlive
// the reply, so it holds its own reference.
struct NetworkTransferReply::Shared
{
    // The mutex guards every field below except cancel, which is atomic so that the lookup and the
    // client can poll it without the lock.
    std::mutex mutex;
    // The body callback waits on this while the buffer is full; takeNews and stop notify it.
    std::condition_variable space;
    // The destructor waits on this for clientDone.
    std::condition_variable threadEnded;
    std::atomic<bool> cancel{false};
    std::function<void()> wake; // wakes the client's wait, while it runs
    bool clientDone = false;
    // Cleared by the destructor. After that, post queues nothing and the body callback gives up.
    NetworkTransferReply* owner = nullptr; // null once the reply is gone
    // At most one takeNews is queued at a time. For example, three body chunks that arrive before
    // the reply's thread runs are all handled by one call.
    bool newsPosted = false;

    QByteArray buffer; // body bytes the reply has not taken yet
    qint64 received = 0;
    // -1 while the total length is unknown.
    qint64 total = -1;
    bool headKnown = false;
    int status = 0;
    QString reason;
    QByteArray location;
    // Set together with the outcome fields, once, at the very end of runClient.
    bool ended = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QList<QSslError> sslErrors;

    // With the mutex held: stops the client thread's waits at once.
    void stop()
    {
        // wake is whatever the client registered through request.waker, so a wait inside the
        // client also ends, along with a host lookup that is still pending.
        cancel = true;
        space.notify_all();
        if (wake)
            wake();
        HostLookup::wakeWaiting();
    }

    // With the mutex held: asks the reply's thread to look, once until it has.
    void post()
    {
        if (newsPosted || !owner)
            return;
        newsPosted = true;
        NetworkTransferReply* target = owner;
        // A queued functor call is dropped by Qt if its context object is deleted first, so a
        // reply destroyed in the meantime is never called.
        QMetaObject::invokeMethod(target, [target]() { target->takeNews(); }, Qt::QueuedConnection);
    }
};

namespace {

bool isRedirection(int status)
{
    // 300 and 304 are not in this list, so they do not set a redirection target.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// Qt's codes for HTTP statuses from 400, as its manager gives them.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    // Statuses without their own case fall into the default: 429 gives UnknownContentError, and
    // 502 gives UnknownServerError.
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

} // namespace

NetworkTransferReply::NetworkTransferReply(const QUrl& url, const QNetworkProxy& proxy, const QString& user,
                                           const QString& password, QObject* parent)
    : QNetworkReply(parent)
    , shared(std::make_shared<Shared>())
{
    setUrl(url);
    setOperation(QNetworkAccessManager::GetOperation);
    setRequest(QNetworkRequest(url));
    // Unbuffered keeps QIODevice from filling a buffer of its own, so every read goes through
    // readData and pending.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    shared->owner = this;
    // The thread captures its own copy of the shared pointer, so Shared stays alive for as long as
    // the thread needs it, even after the reply is gone.
    std::thread([shared = shared, url, proxy, user, password]() { runClient(shared, url, proxy, user, password); })
        .detach();
}

NetworkTransferReply::~NetworkTransferReply()
{
    // owner is cleared under the lock before stopping, so the client can neither queue news to
    // this object nor append further body data.
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->owner = nullptr;
    shared->stop();
    // Woken, the client ends within moments; it is not left running into
    // the program's exit unless it overruns this.
    shared->threadEnded.wait_for(lock, std::chrono::milliseconds(500), [this]() { return shared->clientDone; });
}

void NetworkTransferReply::abort()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // The thread is stopped even when the reply has already finished.
        shared->stop();
    }
    if (isFinished())
        return;
    // An abort discards the bytes that were not read yet, and the reply ends with
    // OperationCanceledError.
    pending.clear();
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    setFinished(true);
    Q_EMIT errorOccurred(OperationCanceledError);
    Q_EMIT finished();
}

qint64 NetworkTransferReply::bytesAvailable() const
{
    // Bytes already moved into pending count, plus whatever QIODevice holds itself.
    return pending.size() + QNetworkReply::bytesAvailable();
}

bool NetworkTransferReply::isSequential() const
{
    // The body is a stream: it cannot seek, and its size is not known in advance.
    return true;
}

qint64 NetworkTransferReply::readData(char* data, qint64 maxSize)
{
    // Example: with 10 bytes pending and maxSize 4, four are copied and six stay behind.
    const qint64 count = qMin<qint64>(maxSize, pending.size());
    if (count > 0) {
        memcpy(data, pending.constData(), size_t(count));
        pending.remove(0, qsizetype(count));
    }
    if (pending.isEmpty()) {
        // More may wait on the other side.
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Once pending is empty, a takeNews is posted if the client has more bytes waiting,
        // because takeNews may have left them while pending was full.
        if (!shared->buffer.isEmpty())
            shared->post();
    }
    // -1 signals the end only when the reply has finished and nothing is left to read.
    if (count == 0 && isFinished())
        return -1;
    return count;
}

void NetworkTransferReply::takeNews()
{
    bool headNow = false;
    bool newData = false;
    bool ended = false;
    qint64 received = 0;
    qint64 total = -1;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->newsPosted = false;
        // The status, reason phrase and redirection target are set once, the first time the head
        // is known.
        if (shared->headKnown && !headShown) {
            headShown = true;
            headNow = true;
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, shared->status);
            setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, shared->reason.toLatin1());
            // The Location is stored as it came, even when relative; NetworkTransfer resolves it.
            if (isRedirection(shared->status) && !shared->location.isEmpty())
                setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(shared->location));
        }
        // While pending already holds a full buffer, the bytes stay in Shared and the client keeps
        // waiting; readData posts again once pending empties.
        if (!shared->buffer.isEmpty() && pending.size() < bufferSize) {
            pending += shared->buffer;
            shared->buffer.clear();
            shared->space.notify_all();
            newData = true;
        }
        received = shared->received;
        total = shared->total;
        // The end only once everything before it has been handed over.
        ended = shared->ended && shared->buffer.isEmpty();
    }
    // An abort may have finished the reply while this call was queued.
    if (isFinished())
        return;
    // A slot on any of the signals below may delete this reply, so each step checks self before
    // going on.
    const QPointer<NetworkTransferReply> self(this);
    if (headNow)
        Q_EMIT metaDataChanged();
    // Progress is announced only when the received count has changed since the last announcement.
    if (self && !isFinished() && received != announcedReceived) {
        announcedReceived = received;
        Q_EMIT downloadProgress(received, total);
    }
    if (self && !isFinished() && newData)
        Q_EMIT readyRead();
    if (!self || isFinished() || !ended)
        return;
    QNetworkReply::NetworkError error = NoError;
    QString text;
    QList<QSslError> sslErrors;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        error = shared->error;
        text = shared->errorText;
        sslErrors = shared->sslErrors;
    }
    // sslErrors comes before errorOccurred and finished, so NetworkTransfer has recorded the
    // certificate reasons before slotFinished reads them.
    if (!sslErrors.isEmpty()) {
        Q_EMIT this->sslErrors(sslErrors);
        if (!self || isFinished())
            return;
    }
    if (error != NoError) {
        setError(error, text);
        setFinished(true);
        Q_EMIT errorOccurred(error);
        if (!self)
            return;
    } else {
        setFinished(true);
    }
    Q_EMIT finished();
}

void NetworkTransferReply::runClient(const std::shared_ptr<Shared>& shared, const QUrl& url, const QNetworkProxy& proxy,
                                     const QString& user, const QString& password)
{
    // Only HTTP and SOCKS5 proxies are used. In that case the proxy's host is looked up; otherwise
    // the server's host is.
    const bool viaProxy = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy;
    const QString host = viaProxy ? proxy.hostName() : url.host();
    // The lookup has no deadline. It ends when cancel is set, and it yields no value when
    // cancelled or when it was refused.
    const std::optional<QList<QHostAddress>> addresses =
        HostLookup::resolve(host, QDeadlineTimer(QDeadlineTimer::Forever), &shared->cancel);

    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString text;
    QList<QSslError> sslErrors;
    if (!addresses) {
        error = shared->cancel ? QNetworkReply::OperationCanceledError
                               : (viaProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError);
        text = shared->cancel ? QStringLiteral("Operation canceled")
                              : QStringLiteral("Host %1 could not be looked up (too many lookups are running)").arg(host);
    } else if (addresses->isEmpty()) {
        error = viaProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError;
        text = QStringLiteral("Host %1 not found").arg(host);
    } else {
        HttpClient::Request request;
        request.url = url;
        request.schemes = {QStringLiteral("http"), QStringLiteral("https")};
        request.deadline = QDeadlineTimer(QDeadlineTimer::Forever); // the caller's timer cancels
        request.maxHead = NetworkTransferReply::maxHead;
        request.addresses = *addresses;
        request.proxy = proxy;
        request.user = user;
        request.password = password;
        request.cancel = &shared->cancel;
        // The client registers its wake function here. If cancel is already set when the function
        // is registered, it is called at once, so a stop that came earlier is not missed.
        request.waker = [&shared](const std::function<void()>& wake) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->wake = wake;
            if (wake && shared->cancel)
                wake();
        };
        // A post is made here so the head can be shown before any body bytes arrive.
        request.head = [&shared](int status, const QString& reason, const QByteArray& location) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->headKnown = true;
            shared->status = status;
            shared->reason = reason;
            shared->location = location;
            shared->post();
            return true;
        };
        // Once the reply is cancelled or gone, this appends nothing and returns false.
        request.body = [&shared](const char* data, qint64 size) {
            std::unique_lock<std::mutex> lock(shared->mutex);
            // The reply takes a buffer at a time: wait while one is full.
            shared->space.wait(lock, [&shared]() {
                return shared->buffer.size() < NetworkTransferReply::bufferSize || shared->cancel || !shared->owner;
            });
            if (shared->cancel || !shared->owner)
                return false;
            shared->buffer.append(data, qsizetype(size));
            shared->post();
            return true;
        };
        // Progress is not posted by itself; takeNews picks it up with the next head, body or end
        // news.
        request.progress = [&shared](qint64 received, qint64 total) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->received = received;
            shared->total = total;
            return true;
        };
        // The callbacks above capture shared by reference; they are used only during this call.
        const HttpClient::Result result = HttpClient::get(request);
        using Outcome = HttpClient::Result::Outcome;
        using Failure = HttpClient::Result::Failure;
        text = result.error;
        switch (result.outcome) {
        case Outcome::Complete:
            // A complete answer with an error status still delivers its body. For example, a 404
            // becomes ContentNotFoundError with "server replied: Not Found".
            if (result.status >= 400) {
                error = errorOfStatus(result.status);
                text = QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                           .arg(url.toString(), result.reason);
            }
            break;
        case Outcome::Aborted:
            error = QNetworkReply::OperationCanceledError;
            text = QStringLiteral("Operation canceled");
            break;
        case Outcome::TimedOut:
            error = QNetworkReply::TimeoutError;
            break;
        case Outcome::HeadTooLarge:
            error = result.fromProxy ? QNetworkReply::UnknownProxyError : QNetworkReply::ProtocolFailure;
            break;
        case Outcome::Failed:
            if (result.fromProxy) {
                // A proxy answering 407 counts as a proxy authentication failure, whatever the
                // kind of failure reported.
                error = result.proxyStatus == 407 ? QNetworkReply::ProxyAuthenticationRequiredError
                    : result.failure == Failure::Refused ? QNetworkReply::ProxyConnectionRefusedError
                                                         : QNetworkReply::UnknownProxyError;
            } else {
                switch (result.failure) {
                case Failure::Refused: error = QNetworkReply::ConnectionRefusedError; break;
                case Failure::Tls: error = QNetworkReply::SslHandshakeFailedError; break;
                case Failure::Protocol: error = QNetworkReply::ProtocolFailure; break;
                case Failure::Closed: error = QNetworkReply::RemoteHostClosedError; break;
                case Failure::Other: error = QNetworkReply::UnknownNetworkError; break;
                }
            }
            // The certificate reasons travel both in the text and as the list that takeNews emits
            // through sslErrors.
            if (result.certificateError)
                text = QStringLiteral("SSL handshake failed: ") + result.error;
            sslErrors = result.sslErrors;
            break;
        }
    }
    // The outcome is stored and ended is set under a single lock. clientDone comes last, so the
    // destructor's wait ends only after the outcome has been stored.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->error = error;
    shared->errorText = text;
    shared->sslErrors = sslErrors;
    shared->ended = true;
    shared->post();
    shared->clientDone = true;
    shared->threadEnded.notify_all();
}
