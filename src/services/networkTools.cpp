/*
 * Gives the program one NetworkTools object, living in the application's thread, with one shared
 * QNetworkAccessManager made on first use. Each request method first checks, through
 * managerForRequest, that the manager still exists and that the caller is in its thread. It then
 * sets the system proxy for the URL and forwards the call. Authentication challenges are answered
 * from credentials stored per URL, or passed on through signalAuthenticationRequired.
 * emailFileAsDraft reads a file, writes it as a MIME draft into a private temporary folder that
 * the instance keeps, and hands its URL to the mail opener.
 */
#include "services/networkTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "services/baseSettings.h"
#include "services/desktopOpener.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPointer>
#include <QThread>

#include <cerrno>

namespace {

// The same boundary separates the parts of every draft and is named in its Content-Type header.
const char mailBoundary[] = "QuillaraMailerBoundary";

// One process-wide opener, guarded by its mutex, so that setMailOpener and openWithSystem may run
// on different threads.
struct OpenerSlot
{
    QMutex mutex;
    NetworkTools::MailOpener opener;
};

OpenerSlot& openerSlot()
{
    static OpenerSlot slot;
    return slot;
}

bool openWithSystem(const QUrl& url)
{
    NetworkTools::MailOpener opener;
    {
        QMutexLocker locker(&openerSlot().mutex);
        // The opener is copied under the lock and called after it is released. A slow opener then
        // holds no lock, and one that calls setMailOpener does not lock the non-recursive mutex a
        // second time.
        opener = openerSlot().opener;
    }
    // With no opener set, or one that tests false, the URL goes to the desktop's default handler.
    return opener ? opener(url) : DesktopOpener::openUrl(url);
}

// Printable ASCII without the characters a quoted-string must escape, and
// nothing a mail program could take for an encoded word: such a name can
// stand between quotes as it is.
bool isPlainHeaderText(const QString& text)
{
    // "=?" starts an encoded word, so a name holding it is itself encoded rather than left for a
    // mail program to decode.
    if (text.contains(QLatin1String("=?")))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // For example, "report.pdf" passes, while "Übersicht.pdf" fails on Ü, which lies above
        // 0x7e.
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

// name="..." of a Content-Type: an RFC 2047 encoded word unless plain.
QByteArray contentTypeName(const QString& name)
{
    if (isPlainHeaderText(name))
        return "name=\"" + name.toLatin1() + '"';
    // For example, "Ü.txt" becomes name="=?UTF-8?B?w5wudHh0?=".
    return "name=\"=?UTF-8?B?" + name.toUtf8().toBase64() + "?=\"";
}

// filename of a Content-Disposition: RFC 2231 extended notation unless plain.
QByteArray dispositionFileName(const QString& name)
{
    if (isPlainHeaderText(name))
        return "filename=\"" + name.toLatin1() + '"';
    // For example, "Ü.txt" becomes filename*=UTF-8''%C3%9C.txt. The period is unreserved and stays
    // as it is.
    return "filename*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

} // namespace

NetworkTools::NetworkTools() = default;

NetworkTools::~NetworkTools() = default;

NetworkTools* NetworkTools::instance()
{
    static QPointer<NetworkTools> pointer = []() {
        auto* tools = new NetworkTools;
        // The instance and its manager belong to the application's thread,
        // whichever thread asked first.
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object, the instance stays in the thread that asked first.
        if (app && tools->thread() != app->thread())
            tools->moveToThread(app->thread());
        // Once registered, it is deleted by the application. The QPointer then yields null, which
        // callers such as emailFileAsDraft check.
        registerGlobalResource(tools);
        return QPointer<NetworkTools>(tools);
    }();
    return pointer.data();
}

QNetworkAccessManager* NetworkTools::networkAccessManager()
{
    // A function-local static, so the manager is made once for the process, for the instance that
    // calls first; every later call returns that same manager.
    static QPointer<QNetworkAccessManager> manager = [this]() {
        // In the instance's own thread the manager can get its parent at once, and
        // createNetworkAccessManager connects its authentication signals.
        if (QThread::currentThread() == thread())
            return QPointer<QNetworkAccessManager>(createNetworkAccessManager(this));
        // Made elsewhere, it joins the instance's thread before it gets its
        // parent and its connections.
        auto* made = createNetworkAccessManager(nullptr);
        // A QObject can only be given a parent that lives in its own thread, so the move must come
        // before setParent.
        made->moveToThread(thread());
        made->setParent(this);
        connect(made, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &NetworkTools::slotProxyAuthenticationRequired);
        connect(made, &QNetworkAccessManager::authenticationRequired, this,
                &NetworkTools::slotAuthenticationRequired);
        return QPointer<QNetworkAccessManager>(made);
    }();
    return manager.data();
}

QNetworkAccessManager* NetworkTools::createNetworkAccessManager(QObject* parent)
{
    auto* manager = new QNetworkAccessManager(parent);
    // Only a NetworkTools parent gets the authentication signals connected. A manager made with
    // any other parent, or none, has no connections from here.
    if (auto* tools = qobject_cast<NetworkTools*>(parent)) {
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, tools,
                &NetworkTools::slotProxyAuthenticationRequired);
        connect(manager, &QNetworkAccessManager::authenticationRequired, tools,
                &NetworkTools::slotAuthenticationRequired);
    }
    return manager;
}

// QNetworkAccessManager is used only from the thread it lives in, so any other caller gets null
// and a log line instead of a reply.
QNetworkAccessManager* NetworkTools::managerForRequest(const char* operation)
{
    QNetworkAccessManager* manager = networkAccessManager();
    if (!manager) {
        qDebug().noquote() << QStringLiteral("NetworkTools::%1: the network access manager is gone; nothing sent.")
                                  .arg(QLatin1String(operation));
        return nullptr;
    }
    if (QThread::currentThread() != manager->thread()) {
        qDebug().noquote() << QStringLiteral("NetworkTools::%1: called from a thread that does not own the network "
                                             "access manager; nothing sent.")
                                  .arg(QLatin1String(operation));
        return nullptr;
    }
    return manager;
}

QNetworkReply* NetworkTools::get(const QNetworkRequest& request)
{
    QNetworkAccessManager* manager = managerForRequest("get");
    if (!manager)
        return nullptr;
    // The proxy is chosen for this URL and set on the shared manager just before the request. It
    // stays there until the next request changes it.
    applySystemProxy(request.url());
    return manager->get(request);
}

QNetworkReply* NetworkTools::get(const QUrl& url)
{
    return get(QNetworkRequest(url));
}

QNetworkReply* NetworkTools::post(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkAccessManager* manager = managerForRequest("post");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    return manager->post(request, data);
}

QNetworkReply* NetworkTools::post(const QNetworkRequest& request, QHttpMultiPart* multiPart)
{
    // A null multipart returns null before the manager is touched.
    if (!multiPart)
        return nullptr;
    QNetworkAccessManager* manager = managerForRequest("post");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    QNetworkReply* reply = manager->post(request, multiPart);
    // Parented to the reply, the multipart is deleted with it. If no reply was made, the multipart
    // stays with the caller.
    if (reply)
        multiPart->setParent(reply);
    return reply;
}

QNetworkReply* NetworkTools::put(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkAccessManager* manager = managerForRequest("put");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    return manager->put(request, data);
}

QNetworkReply* NetworkTools::patch(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkAccessManager* manager = managerForRequest("patch");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    // QNetworkAccessManager has no dedicated PATCH method, so it goes through sendCustomRequest,
    // as a DELETE with a body does below.
    return manager->sendCustomRequest(request, QByteArrayLiteral("PATCH"), data);
}

QNetworkReply* NetworkTools::deleteResource(const QNetworkRequest& request)
{
    QNetworkAccessManager* manager = managerForRequest("deleteResource");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    return manager->deleteResource(request);
}

QNetworkReply* NetworkTools::deleteResource(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkAccessManager* manager = managerForRequest("deleteResource");
    if (!manager)
        return nullptr;
    applySystemProxy(request.url());
    return manager->sendCustomRequest(request, QByteArrayLiteral("DELETE"), data);
}

void NetworkTools::applySystemProxy(const QUrl& url)
{
    QNetworkAccessManager* manager = networkAccessManager();
    if (!manager)
        return;
    // With the setting off, the manager keeps whatever proxy it had.
    if (!useSystemProxyConfiguration())
        return;
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url, QNetworkProxyQuery::UrlRequest));
    // The first proxy the system offers is used. An empty answer sets a default-constructed
    // QNetworkProxy.
    manager->setProxy(proxies.isEmpty() ? QNetworkProxy() : proxies.first());
}

void NetworkTools::setCredentials(const QUrl& url, const QString& user, const QString& password)
{
    // Keyed by the whole URL. A second call for the same URL replaces the pair, and lookups need
    // the reply's URL to match exactly.
    credentials.insert(url, qMakePair(user, password));
}

bool NetworkTools::useSystemProxyConfiguration()
{
    BaseSettings settings;
    settings.beginGroup(QStringLiteral("common"));
    // An unset entry counts as true.
    return settings.boolValue(QStringLiteral("useSystemProxyConfiguration"), true);
}

void NetworkTools::disableDefaultAuth(QObject* reply)
{
    // slotAuthenticationRequired ignores challenges on a reply marked this way, neither filling in
    // credentials nor emitting the signal.
    if (reply)
        reply->setProperty("disableDefaultAuth", true);
}

void NetworkTools::slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    Q_UNUSED(proxy)
    Q_EMIT signalAuthenticationRequired(nullptr, authenticator, QString(), QString());
}

void NetworkTools::slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (!reply || !authenticator)
        return;
    if (reply->property("disableDefaultAuth").toBool())
        return;
    const auto found = credentials.constFind(reply->url());
    if (found == credentials.constEnd()) {
        // No credentials stored for this URL: the caller answers with empty hints.
        Q_EMIT signalAuthenticationRequired(reply, authenticator, QString(), QString());
        return;
    }
    const QString& user = found->first;
    const QString& password = found->second;
    // The same credentials challenged again were refused: ask the caller.
    if (authenticator->user() == user && authenticator->password() == password) {
        Q_EMIT signalAuthenticationRequired(reply, authenticator, user, password);
        return;
    }
    // Otherwise the stored pair answers the challenge without involving the caller.
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

QString NetworkTools::errorString(int code)
{
    // Codes not listed keep this name. Only the template is translated, so code 3 gives "Error
    // Code: 3 (Host Not Found)" with the name in English.
    const char* name = "Unknown Error";
    switch (code) {
    case 0: name = "NoError"; break;
    case 1: name = "Connection Refused"; break;
    case 2: name = "Remote Host Closed"; break;
    case 3: name = "Host Not Found"; break;
    case 4: name = "Timeout"; break;
    case 5: name = "Operation Canceled"; break;
    case 6: name = "SSL Handshake Failed"; break;
    case 7: name = "Temporary Network Failure"; break;
    case 99: name = "Unknown Network Error"; break;
    case 101: name = "Proxy Connection Refused"; break;
    case 102: name = "Proxy Connection Closed"; break;
    case 103: name = "Proxy Not Found"; break;
    case 104: name = "Proxy Timeout"; break;
    case 105: name = "Proxy Authentication Required"; break;
    case 199: name = "Unknown Proxy Error"; break;
    case 201: name = "Content Access Denied"; break;
    case 202: name = "Content Operation Not Permitted"; break;
    case 203: name = "Content Not Found"; break;
    case 204: name = "Authentication Required"; break;
    case 205: name = "Content ReSend Error"; break;
    case 299: name = "Unknown Content Error"; break;
    case 301: name = "Protocol Unknown"; break;
    case 302: name = "Protocol Invalid Operation"; break;
    case 399: name = "Protocol Failure"; break;
    default: break;
    }
    return QCoreApplication::translate("NetworkTools", "Error Code: %1 (%2)")
        .arg(code)
        .arg(QLatin1String(name));
}

QUrlQuery NetworkTools::toUrlQuery(const QList<QPair<QString, QString>>& items)
{
    QUrlQuery query;
    for (const QPair<QString, QString>& item : items) {
        QString key = item.first;
        QString value = item.second;
        // For example, ("first name", "Jo Ann") is added as key first_name with value Jo+Ann.
        key.replace(QLatin1Char(' '), QLatin1Char('_'));
        value.replace(QLatin1Char(' '), QLatin1Char('+'));
        query.addQueryItem(key, value);
    }
    return query;
}

void NetworkTools::addQueryItemIfNotEmpty(QUrlQuery& query, const QString& key, const QString& value)
{
    if (!value.isEmpty())
        query.addQueryItem(key, value);
}

// Builds three blocks: the headers that mark the message as an unsent draft, a text part holding
// the placeholder "body", and the file as a base64 attachment. The parts are joined by CRLF
// separators.
QByteArray NetworkTools::draftMessage(const QString& fileName, const QByteArray& content)
{
    const QByteArray boundary(mailBoundary);
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    const QByteArray closing = "\r\n--" + boundary + "--\r\n";
    // Application name and version go in as Latin-1 bytes.
    const QByteArray application = QCoreApplication::applicationName().toLatin1();
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();

    QByteArray message;
    message += "X-Mailer: " + application + ' ' + version + "\r\n";
    message += "X-Unsent: 1\r\n";
    message += "X-Mozilla-Draft-Info: internal/draft; vcard=0; receipt=0; DSN=0; uuencode=0\r\n";
    message += "Mime-Version: 1.0 (" + application + ' ' + version + ")\r\n";
    message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    message += separator;
    message += "Content-Transfer-Encoding: quoted-printable\r\n";
    message += "Content-Type: text/plain; charset=iso-8859-1\r\n";
    message += "\r\n";
    message += "body\r\n";
    message += separator;
    message += "Content-Type: application/octet-stream; " + contentTypeName(fileName) + "\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "Content-Disposition: inline; " + dispositionFileName(fileName) + "\r\n";
    message += "\r\n";
    // toBase64 inserts no line breaks, so the attachment is one long line.
    message += content.toBase64();
    message += "\r\n";
    message += closing;
    return message;
}

bool NetworkTools::emailFileAsDraft(const QString& path)
{
    NetworkTools* tools = instance();
    if (!tools) {
        qDebug() << "NetworkTools::emailFileAsDraft: the program is shutting down; no message for" << path;
        return false;
    }
    // Only a regular file: a FIFO or a device would block the read or never end.
    const QFileInfo info(path);
    // isFile is false for a missing path, a folder, a FIFO or a device.
    if (path.isEmpty() || !info.isFile()) {
        qDebug() << "NetworkTools::emailFileAsDraft: not a readable file:" << path;
        return false;
    }
    // Opened without waiting and checked again, so a FIFO put in the file's
    // place after the check above cannot block the read either.
    const int handle = FileDirTools::open(path, FileDirTools::readFlags());
    if (handle < 0) {
        qDebug() << "NetworkTools::emailFileAsDraft: cannot open" << path;
        return false;
    }
    QFile source;
    // If QFile could not take the handle, it is closed here. Once opened with AutoCloseHandle,
    // QFile closes it.
    if (!source.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        FileDescriptor::close(handle);
        qDebug() << "NetworkTools::emailFileAsDraft: cannot open" << path << source.errorString();
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (source.size() > maximumAttachmentSize) {
        qDebug() << "NetworkTools::emailFileAsDraft: too large to attach:" << path << source.size() << "bytes";
        return false;
    }
    const QByteArray content = source.readAll();
    const bool readWell = source.error() == QFileDevice::NoError;
    source.close();
    if (!readWell) {
        qDebug() << "NetworkTools::emailFileAsDraft: cannot read" << path;
        return false;
    }

    // The message carries the file's content: it goes into a folder of its
    // own that only this user may enter, readable by this user only.
    TemporaryPath draftFolder(true);
    // Mode 0700 lets only this user enter the folder.
    if (!FileServices::makeFolder(QFile::encodeName(draftFolder.path()), 0700)) {
        qDebug() << "NetworkTools::emailFileAsDraft: cannot create" << draftFolder.path()
                 << FileServices::errnoText(errno);
        return false;
    }
    const QString draftPath =
        draftFolder.path() + QLatin1Char('/') + TemporaryPath::nextUniqueName() + QStringLiteral(".eml");
    const QByteArray message = draftMessage(info.fileName(), content);
    FileDescriptor target(FileServices::createNewFile(draftPath, 0600));
    // The && chain stops at the first failure. The result of close counts too, since a write error
    // may only show there.
    const bool written = target.isValid() && FileDescriptor::writeFully(target.get(), message.constData(), message.size())
        && target.close();
    if (!written) {
        qDebug() << "NetworkTools::emailFileAsDraft: cannot write" << draftPath << FileServices::errnoText(errno);
        return false; // the folder goes with what was written
    }
    const QUrl url = QUrl::fromLocalFile(draftPath);
    // Moved into the instance's drafts, the folder outlives this call while the mail program reads
    // the file. The URL is built before the move.
    tools->keepDraft(std::move(draftFolder));
    return openWithSystem(url);
}

void NetworkTools::keepDraft(TemporaryPath&& path)
{
    // emailFileAsDraft is static and may run in any thread, so the list is guarded by its own
    // mutex.
    QMutexLocker locker(&draftsMutex);
    drafts.push_back(std::move(path));
}

void NetworkTools::setMailOpener(MailOpener opener)
{
    QMutexLocker locker(&openerSlot().mutex);
    // Takes effect for every later openWithSystem. An opener that tests false brings back the
    // desktop default.
    openerSlot().opener = std::move(opener);
}
