#pragma once

#include "app/baseApplication.h"
#include "tools/temporaryPath.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <vector>

class QAuthenticator;
class QHttpMultiPart;
class QNetworkAccessManager;

// The process-wide front end for HTTP requests: one shared
// QNetworkAccessManager, the system proxy applied before each request,
// stored credentials answering authentication challenges, and the hand-off
// of a file as an unsent e-mail message to the mail program.
//
// Certificates are always verified: a reply whose certificate does not
// verify fails, nothing here ignores SSL errors.
//
// Everything runs on the thread that owns the instance (the application's
// thread). A request operation called from any other thread sends nothing
// and returns null, with a debug line.
class NetworkTools : public GlobalResource
{
    Q_OBJECT

public:
    using MailOpener = std::function<bool(const QUrl&)>;

    ~NetworkTools() override;

    // Made on the first call, on the application's thread; null after the
    // application deleted it at shutdown.
    static NetworkTools* instance();

    // The shared manager, a child of the instance; null once deleted.
    QNetworkAccessManager* networkAccessManager();

    QNetworkReply* get(const QNetworkRequest& request);
    QNetworkReply* get(const QUrl& url);
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& data);
    // The multipart becomes a child of the reply; null for a null multipart.
    QNetworkReply* post(const QNetworkRequest& request, QHttpMultiPart* multiPart);
    QNetworkReply* put(const QNetworkRequest& request, const QByteArray& data);
    QNetworkReply* patch(const QNetworkRequest& request, const QByteArray& data);
    QNetworkReply* deleteResource(const QNetworkRequest& request);
    QNetworkReply* deleteResource(const QNetworkRequest& request, const QByteArray& data);

    // Sets the shared manager's proxy for the URL from the system's proxy
    // configuration, unless the settings turn that off (then the manager
    // keeps the proxy it has).
    void applySystemProxy(const QUrl& url);
    void setCredentials(const QUrl& url, const QString& user, const QString& password);

    static QNetworkAccessManager* createNetworkAccessManager(QObject* parent);
    // "useSystemProxyConfiguration" of the group "common"; true when absent.
    static bool useSystemProxyConfiguration();
    static void disableDefaultAuth(QObject* reply);
    // "Error Code: <code> (<name>)".
    static QString errorString(int code);
    // Blanks become "_" in keys and "+" in values.
    static QUrlQuery toUrlQuery(const QList<QPair<QString, QString>>& items);
    static void addQueryItemIfNotEmpty(QUrlQuery& query, const QString& key, const QString& value);

    // Writes the file as the attachment of an unsent message (a temporary
    // .eml file) and hands that to the mail program. The message file is
    // kept by the instance until it is destroyed at shutdown, so the mail
    // program can open it whenever it gets to it. False when the file cannot
    // be read or is too large, the message cannot be written, there is no
    // instance any more or nothing takes the message (DesktopOpener).
    // Larger files are refused: no mail program sends them, and the message
    // would be held in memory whole.
    static constexpr qint64 maximumAttachmentSize = 256 * 1024 * 1024;
    static bool emailFileAsDraft(const QString& path);
    // The MIME message emailFileAsDraft writes for a file of that name and
    // content.
    static QByteArray draftMessage(const QString& fileName, const QByteArray& content);
    // Replaces what opens the message (DesktopOpener::openUrl by default);
    // an empty function restores the default.
    static void setMailOpener(MailOpener opener);

Q_SIGNALS:
    void signalAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator,
                                      const QString& defaultUsername, const QString& defaultPassword);

private Q_SLOTS:
    void slotProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);

private:
    NetworkTools();
    // The shared manager when the caller may use it: on the instance's
    // thread; logs and yields null otherwise.
    QNetworkAccessManager* managerForRequest(const char* operation);
    void keepDraft(TemporaryPath&& path);

    QHash<QUrl, QPair<QString, QString>> credentials;
    // Message files handed to the mail program, removed with the instance.
    QMutex draftsMutex;
    std::vector<TemporaryPath> drafts;
};
