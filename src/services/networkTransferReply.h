#pragma once

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

// One GET of a NetworkTransfer, made with the platform's bounded HTTP client
// (HttpClient) on a thread of its own and shown as a QNetworkReply on the
// thread that made it. Qt 6.4's manager reads an answer's head whole, of
// any length, before it shows any of it; here the heads (the proxy's
// included) may be at most maxHead bytes, and the decoded body comes
// through at most two buffers of bufferSize bytes, the client waiting while
// they are full, so a head or a body that never ends costs time, not memory.
//
// Redirections are not followed: a redirection's Location is given as
// RedirectionTargetAttribute. HTTP statuses from 400 and network failures
// become Qt's error codes and texts; a certificate that does not verify
// emits sslErrors, then fails.
class NetworkTransferReply : public QNetworkReply
{
    Q_OBJECT

public:
    static constexpr qint64 maxHead = 128 * 1024;
    static constexpr qint64 bufferSize = 256 * 1024;

    // Starts at once; the proxy is used as given (NoProxy, HttpProxy or
    // Socks5Proxy); the user and password answer the server's challenge.
    NetworkTransferReply(const QUrl& url, const QNetworkProxy& proxy, const QString& user, const QString& password,
                         QObject* parent);
    ~NetworkTransferReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    struct Shared;
    // On this object's thread: what the client thread has for it.
    void takeNews();
    // On the client thread, to the end of the exchange.
    static void runClient(const std::shared_ptr<Shared>& shared, const QUrl& url, const QNetworkProxy& proxy,
                          const QString& user, const QString& password);

    std::shared_ptr<Shared> shared;
    QByteArray pending; // body bytes taken from the client thread, not read yet
    bool headShown = false;
    qint64 announcedReceived = -1;
};
