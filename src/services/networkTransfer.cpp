/*
 * Runs one GET whose body is streamed into a temporary result file. start resets the run, checks
 * the address and hands it to startRequest, which builds a NetworkTransferReply on the shared
 * manager's thread; attachReply wires that reply's signals here. Each readyRead moves the bytes
 * into the file through storeAvailable. slotFinished then either fails the run, follows a
 * redirection through followRedirect and startRequest with a new reply, or keeps the file. Every
 * path ends in complete or fail, which clear running and emit signalComplete. dropReply detaches
 * the old reply first, so a replaced reply can no longer reach these slots.
 */
#include "services/networkTransfer.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/networkTools.h"
#include "services/networkTransferReply.h"
#include "tools/chunkedFileCopier.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QThread>

namespace {

// Buffer size for each ChunkedFileCopier that writes the result file; 0x400000 bytes is 4 MiB.
constexpr int copyBufferSize = 0x400000;
// What Qt may hold of a body before it is written out.
constexpr qint64 replyBufferSize = 256 * 1024;

// The scheme is compared in lower case, so "HTTPS" passes, while ftp, file or an empty scheme
// fail.
bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Progress counts are ints: the low 32 bits, so counts past 2 GiB wrap.
int low32(qlonglong value)
{
    // For example, 3 GiB (3221225472) keeps its low 32 bits and arrives as -1073741824.
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

} // namespace

NetworkTransfer::NetworkTransfer(QObject* parent)
    : QObject(parent)
    , resultFile(true)
{
}

// running is cleared before anything else, and no signal is emitted here. The result file is
// removed even after a success, unless takeResultPath has already handed it over.
NetworkTransfer::~NetworkTransfer()
{
    running = false;
    dropReply();
    closeResultFile(false);
}

void NetworkTransfer::start(const QString& url, const QString& user, const QString& password, bool quiet)
{
    // TolerantMode lets QUrl repair common mistakes in typed addresses, such as stray spaces,
    // instead of rejecting them.
    start(QUrl(url, QUrl::TolerantMode), user, password, quiet);
}

void NetworkTransfer::start(const QUrl& url, const QString& user, const QString& password, bool quietFlag)
{
    // The quiet flag is read by fail, so it has to be set before any of the early failures below.
    quiet = quietFlag;
    // A transfer started again forgets its running reply without a signal.
    dropReply();
    running = false;
    redirects = 0;
    visited.clear();
    sslErrorText.clear();
    lastError.clear();
    // A body of an earlier run is not this run's answer.
    closeResultFile(false);

    if (url.path(QUrl::FullyDecoded).isEmpty()) {
        lastError = QStringLiteral("The address has no path.");
        qDebug().noquote() << QStringLiteral("NetworkTransfer: not fetching \"%1\": %2").arg(url.toDisplayString(), lastError);
        Q_EMIT signalComplete(false, QNetworkReply::NoError);
        return;
    }
    // url and running are set before the scheme check, so fail logs this address and emits its
    // single signalComplete.
    this->url = url;
    running = true;
    if (!url.isValid() || !isWebScheme(url)) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only http and https addresses are fetched."), true);
        return;
    }
    // The credentials are stored with NetworkTools under this exact URL, for its authentication
    // slots to answer challenges.
    if (!user.isEmpty() || !password.isEmpty()) {
        if (NetworkTools* tools = NetworkTools::instance())
            tools->setCredentials(url, user, password);
    }
    // They answer the challenges of this address, not of a redirection's.
    credentialsUrl = url.adjusted(QUrl::RemoveFragment);
    // They are kept here too, because startRequest passes them straight to the reply, which
    // authenticates on its own.
    this->user = user;
    this->password = password;
    // The first address counts as visited, so a redirection that leads back to it is refused as a
    // loop.
    visited.insert(url.adjusted(QUrl::RemoveFragment));
    startRequest(url);
}

void NetworkTransfer::startRequest(const QUrl& target)
{
    // When there is no instance, no manager, or the call comes from a thread other than the
    // manager's, nothing is made and the run fails without a message box.
    QNetworkReply* made = nullptr;
    NetworkTools* tools = NetworkTools::instance();
    QNetworkAccessManager* manager = tools ? tools->networkAccessManager() : nullptr;
    if (manager && QThread::currentThread() == manager->thread()) {
        // The manager's proxy for the address, as its own requests get it.
        tools->applySystemProxy(target);
        QNetworkProxy proxy = manager->proxy();
        // When the system factory offers no proxy, value(0) gives a default-constructed proxy.
        // NetworkTransferReply connects directly for any proxy that is neither HTTP nor SOCKS5.
        if (proxy.type() == QNetworkProxy::DefaultProxy)
            proxy = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(target)).value(0);
        // Qt's manager shows no head before it is whole, of any length: the
        // bounded client makes the request, its reply a child of the
        // manager, which takes it along at shutdown.
        const bool asked = target.adjusted(QUrl::RemoveFragment) == credentialsUrl;
        // The credentials go only to the address they were given for; a redirection to another URL
        // gets empty ones.
        made = new NetworkTransferReply(target, proxy, asked ? user : QString(), asked ? password : QString(), manager);
    }
    if (!made) {
        // url and running are set so that fail names the address and still ends this run with its
        // one signalComplete.
        url = target;
        running = true;
        fail(QNetworkReply::UnknownNetworkError,
             QStringLiteral("The network layer is not available (the program is shutting down)."), false);
        return;
    }
    attachReply(made);
}

void NetworkTransfer::attachReply(QNetworkReply* newReply)
{
    // A null reply changes nothing: the previous state stays as it is.
    if (!newReply)
        return;
    // reply clears itself when the object is deleted; activeReply keeps the raw address, so
    // replyDestroyed can still recognise it.
    reply = newReply;
    activeReply = newReply;
    running = true;
    // The transfer's URL follows the reply, so the https-to-http check in followRedirect compares
    // against the last hop.
    url = newReply->url();
    connect(newReply, &QNetworkReply::downloadProgress, this, &NetworkTransfer::slotTransferProgress);
    connect(newReply, &QNetworkReply::errorOccurred, this, &NetworkTransfer::slotError);
    connect(newReply, &QNetworkReply::sslErrors, this, &NetworkTransfer::slotSslErrors);
    connect(newReply, &QNetworkReply::finished, this, &NetworkTransfer::slotFinished);
    // Stored as it comes, so the body is never held whole.
    newReply->setReadBufferSize(replyBufferSize);
    // Data from any reply other than the current one is ignored.
    connect(newReply, &QIODevice::readyRead, this, [this, newReply]() {
        if (newReply == reply.data())
            storeAvailable(newReply);
    });
    // The manager takes its replies with it at shutdown.
    connect(newReply, &QObject::destroyed, this, &NetworkTransfer::replyDestroyed);
}

void NetworkTransfer::dropReply()
{
    // Both pointers are cleared first, so nothing below can see the old reply as current.
    QNetworkReply* old = reply.data();
    reply = nullptr;
    activeReply = nullptr;
    if (!old)
        return;
    // Disconnecting before abort keeps the finished and errorOccurred signals that abort emits
    // from reaching slotFinished and ending the run a second time.
    disconnect(old, nullptr, this, nullptr);
    if (old->isRunning())
        old->abort();
    // deleteLater is used because this can run inside one of that reply's own signals.
    old->deleteLater();
}

bool NetworkTransfer::storeAvailable(QNetworkReply* from)
{
    // The body of a redirection is not the answer.
    if (from->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        // The bytes are skipped so the reply's read buffer does not stay full while the
        // redirection finishes.
        from->skip(from->bytesAvailable());
        return true;
    }
    const qint64 available = from->bytesAvailable();
    // The check counts bytes before they are written. With a limit of 1000, 900 bytes stored and
    // 200 more available, 1100 is over and the run fails before any of those 200 bytes is written.
    if (sizeLimit > 0 && stored + available > sizeLimit) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("The answer is larger than %1 bytes.").arg(sizeLimit),
             true);
        return false;
    }
    // The copier and its file are created on the first data, or on finishing, so that even an
    // empty body leaves a file.
    if (!sink)
        sink = std::make_unique<ChunkedFileCopier>(resultFile.path(), copyBufferSize, true);
    if (!sink->copyFrom(from)) {
        closeResultFile(false);
        lastError = QStringLiteral("The answer could not be stored in \"%1\".").arg(resultFile.path());
        qDebug().noquote() << QStringLiteral("NetworkTransfer: \"%1\" failed: %2").arg(url.toDisplayString(), lastError);
        dropReply();
        // This failure shows no box, and it reports NoError as its code: errorText alone says what
        // went wrong.
        complete(false, QNetworkReply::NoError);
        return false;
    }
    stored += available;
    return true;
}

void NetworkTransfer::closeResultFile(bool keep)
{
    // The copier is released before the file is removed, so the file is closed by then. stored
    // goes back to zero for the next body.
    sink.reset();
    stored = 0;
    // Nothing half-written stays behind.
    if (!keep)
        resultFile.remove();
}

void NetworkTransfer::complete(bool success, QNetworkReply::NetworkError code)
{
    running = false;
    Q_EMIT signalComplete(success, code);
}

void NetworkTransfer::fail(QNetworkReply::NetworkError code, const QString& text, bool showBox)
{
    lastError = text;
    closeResultFile(false);
    qDebug().noquote() << QStringLiteral("NetworkTransfer: \"%1\" failed: %2 %3")
                              .arg(url.toDisplayString(), text, NetworkTools::errorString(code));
    dropReply();
    running = false;
    // The box appears only in a widget application; in a core-only program the failure is just
    // logged and signalled.
    if (showBox && !quiet && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The modal box runs its own event loop, in which this object may be deleted; if that
        // happens, no signal follows.
        QPointer<NetworkTransfer> self(this);
        QMessageBox::information(nullptr, QStringLiteral("Error Encountered"),
                                 QStringLiteral("Transfer failed, please try again later.") + QLatin1Char('\n')
                                     + NetworkTools::errorString(code),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        if (!self)
            return;
    }
    complete(false, code);
}

void NetworkTransfer::slotFinished()
{
    // A finished signal from anything but the current reply, such as a dropped one, is ignored.
    auto* finishedReply = qobject_cast<QNetworkReply*>(sender());
    if (!finishedReply || finishedReply != reply.data())
        return;

    const QNetworkReply::NetworkError error = finishedReply->error();
    if (error != QNetworkReply::NoError) {
        QString text = finishedReply->errorString();
        // Certificate reasons gathered by slotSslErrors are added to the error text unless that
        // text already contains them.
        if (!sslErrorText.isEmpty() && !text.contains(sslErrorText))
            text += QStringLiteral(" (") + sslErrorText + QLatin1Char(')');
        fail(error, text, true);
        return;
    }

    const QVariant target = finishedReply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid()) {
        // A relative Location header is resolved against the address that answered.
        followRedirect(finishedReply->url().resolved(target.toUrl()));
        return;
    }

    // The rest of the body, and the file even for an empty one.
    if (!storeAvailable(finishedReply))
        return;
    // The file is kept only here, after the last bytes have been stored.
    closeResultFile(true);
    dropReply();
    complete(true, error);
}

void NetworkTransfer::followRedirect(const QUrl& target)
{
    // The redirection's reply and its skipped body are let go before the checks, so every failure
    // below starts from a clean state.
    dropReply();
    closeResultFile(false);
    if (!target.isValid() || !isWebScheme(target)) {
        fail(QNetworkReply::ProtocolUnknownError,
             QStringLiteral("Redirected to \"%1\", which is not an http or https address.").arg(target.toDisplayString()),
             true);
        return;
    }
    // An answer asked for over https must not come back in the clear.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        fail(QNetworkReply::InsecureRedirectError,
             QStringLiteral("Refused the redirect from https to the unencrypted address \"%1\".")
                 .arg(target.toDisplayString()),
             true);
        return;
    }
    // redirects counts the hops followed: the 10th is allowed, the 11th fails.
    if (++redirects > maximumRedirects) {
        fail(QNetworkReply::TooManyRedirectsError,
             QStringLiteral("Too many redirects (more than %1).").arg(maximumRedirects), true);
        return;
    }
    // Visited addresses are compared without their fragment, so "/a#x" and "/a" count as the same
    // address.
    const QUrl key = target.adjusted(QUrl::RemoveFragment);
    if (visited.contains(key)) {
        fail(QNetworkReply::TooManyRedirectsError,
             QStringLiteral("Redirect loop: \"%1\" was asked before.").arg(target.toDisplayString()), true);
        return;
    }
    visited.insert(key);
    startRequest(target);
}

void NetworkTransfer::replyDestroyed(QObject* object)
{
    // This reacts only to the deletion of the current reply during a run, such as the manager
    // taking its children along at shutdown.
    if (!running || object != activeReply)
        return;
    reply = nullptr;
    activeReply = nullptr;
    closeResultFile(false);
    lastError = QStringLiteral("The request was deleted before it finished (the program is shutting down).");
    qDebug().noquote() << QStringLiteral("NetworkTransfer: \"%1\" failed: %2").arg(url.toDisplayString(), lastError);
    complete(false, QNetworkReply::OperationCanceledError);
}

void NetworkTransfer::slotCancel()
{
    // After the run has ended this does nothing, so a run never gets a second signalComplete.
    if (!running)
        return;
    lastError = QStringLiteral("Cancelled.");
    dropReply();
    closeResultFile(false);
    complete(false, QNetworkReply::OperationCanceledError);
}

void NetworkTransfer::slotTransferProgress(qlonglong bytesTransferred, qlonglong bytesTotal)
{
    // Progress from any reply but the current one, such as a dropped one, is ignored.
    if (sender() != reply.data())
        return;
    // A total announced by the server that is over the limit fails the run before that much data
    // has arrived; -1 for an unknown total never trips it.
    if (sizeLimit > 0 && (bytesTransferred > sizeLimit || bytesTotal > sizeLimit)) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("The answer is larger than %1 bytes.").arg(sizeLimit),
             true);
        return;
    }
    // An unknown total stays -1 instead of being cut to 32 bits.
    Q_EMIT signalProgress(low32(bytesTransferred), bytesTotal < 0 ? -1 : low32(bytesTotal));
}

void NetworkTransfer::slotError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code) // the outcome is decided when the reply finishes
}

void NetworkTransfer::slotSslErrors(const QList<QSslError>& errors)
{
    // Never ignored: the reply fails, and the reasons go with its error.
    QStringList texts;
    for (const QSslError& error : errors)
        texts.append(error.errorString());
    // Only the reasons are recorded here; whether the run failed is decided in slotFinished.
    sslErrorText = texts.join(QStringLiteral("; "));
    qDebug().noquote() << QStringLiteral("NetworkTransfer: certificate of \"%1\" not accepted: %2")
                              .arg(url.toDisplayString(), sslErrorText);
}

QString NetworkTransfer::takeResultPath()
{
    const QString path = resultFile.path();
    // Auto-delete is turned off so that replacing the object does not remove the file that the
    // caller now owns.
    resultFile.setAutoDelete(false);
    resultFile = TemporaryPath(true);
    return path;
}

QByteArray NetworkTransfer::readResult()
{
    return FileDirTools::readFile(resultFile.path());
}

void NetworkTransfer::reset()
{
    // The old result file is removed before a fresh path takes its place.
    closeResultFile(false);
    resultFile = TemporaryPath(true);
    // url is cleared before slotCancel, which emits signalComplete only when a run is still going
    // on.
    url.clear();
    slotCancel();
}

void NetworkTransfer::setMaximumSize(qint64 bytes)
{
    sizeLimit = bytes;
}

qint64 NetworkTransfer::maximumSize() const
{
    return sizeLimit;
}

QString NetworkTransfer::errorText() const
{
    return lastError;
}

bool NetworkTransfer::isQuiet() const
{
    return quiet;
}

QUrl NetworkTransfer::currentUrl() const
{
    return url;
}
