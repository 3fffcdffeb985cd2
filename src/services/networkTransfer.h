#pragma once

#include "tools/temporaryPath.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

class ChunkedFileCopier;

// One HTTP or HTTPS GET through the shared network front end (its proxy
// and its thread; the request itself made by NetworkTransferReply, whose
// heads are bounded), its body stored in a temporary file. Chunked and
// compressed bodies are decoded. Redirections are followed here: a relative
// target is resolved against the address asked, at most maximumRedirects
// are followed, a loop, a target that is not http or https, or one that
// leads from https to plain http fails.
// Certificates are verified; one that does not verify fails the transfer.
//
// Every start ends in exactly one signalComplete, unless it is replaced by
// another start. The body goes into the result file as it arrives, through a
// bounded read buffer, and the size limit is checked as it arrives; a failure
// leaves no result file, and errorText() says why. Unless quiet, a failure
// also shows a message box.
//
// Lives on the thread of the shared network manager, like its replies.
class NetworkTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr int maximumRedirects = 10;

    explicit NetworkTransfer(QObject* parent = nullptr);
    ~NetworkTransfer() override;

    void start(const QUrl& url, const QString& user, const QString& password, bool quiet);
    void start(const QString& url, const QString& user, const QString& password, bool quiet);

    // Attaches a GET of the URL from the front end; completes with failure
    // when the front end is gone.
    virtual void startRequest(const QUrl& url);
    void attachReply(QNetworkReply* reply);

    // The result file's path; the caller owns that file from now on and the
    // transfer gets a fresh result path.
    QString takeResultPath();
    // The whole result file; empty when it cannot be read.
    QByteArray readResult();
    // A fresh result path (the old file removed), no URL, and a running
    // transfer cancelled.
    void reset();

    // A body larger than this many bytes fails the transfer as soon as it
    // is seen; zero or less means no limit (the start value).
    void setMaximumSize(qint64 bytes);
    qint64 maximumSize() const;

    // Why the last transfer failed; empty after a success.
    QString errorText() const;
    bool isQuiet() const;
    QUrl currentUrl() const;

Q_SIGNALS:
    void signalProgress(int bytesTransferred, int bytesTotal);
    void signalComplete(bool success, QNetworkReply::NetworkError errorCode);
    void signalReturnFocus();

public Q_SLOTS:
    void slotCancel();

private Q_SLOTS:
    void slotTransferProgress(qlonglong bytesTransferred, qlonglong bytesTotal);
    void slotError(QNetworkReply::NetworkError code);
    void slotSslErrors(const QList<QSslError>& errors);
    void slotFinished();

private:
    // Detaches the current reply (aborted and released when still running).
    void dropReply();
    void complete(bool success, QNetworkReply::NetworkError code);
    void fail(QNetworkReply::NetworkError code, const QString& text, bool showBox);
    // Moves what the reply holds into the result file; false when the
    // transfer failed on the way (over the limit, or not stored).
    bool storeAvailable(QNetworkReply* from);
    void closeResultFile(bool keep);
    void followRedirect(const QUrl& target);
    void replyDestroyed(QObject* object);

    QPointer<QNetworkReply> reply;
    bool quiet = false;
    QUrl url;
    TemporaryPath resultFile;

    // The reply that counts, for identity checks even after it is gone.
    QObject* activeReply = nullptr;
    bool running = false;
    int redirects = 0;
    QSet<QUrl> visited;
    QString sslErrorText;
    QString lastError;
    qint64 sizeLimit = 0;
    QUrl credentialsUrl;
    QString user;
    QString password;
    std::unique_ptr<ChunkedFileCopier> sink; // the result file while a body comes in
    qint64 stored = 0;
};
