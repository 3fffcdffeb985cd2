#pragma once

#include "services/networkTransfer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// A transfer for blocking use.
class Downloader : public NetworkTransfer
{
public:
    using NetworkTransfer::NetworkTransfer;
    ~Downloader() override;

    // Fetches the URL and waits at most timeoutSeconds for the whole body,
    // running a local event loop meanwhile. Without a destination the result
    // is the body; with one the body is moved there and the result is empty.
    // Any failure (HTTP or network error, certificate, redirect limits,
    // cancel, time limit, a body over maximumBytes when that is above zero,
    // a file that cannot be stored) gives an empty result and a debug line,
    // leaves no temporary file behind and leaves the destination as it was.
    // The body is written to the transfer's result file as it arrives and
    // the limit is checked as it arrives, so the memory a download takes is
    // bounded by its buffers, whatever the body's size (the result itself
    // aside, when no destination is given).
    //
    // The transfer always runs on the thread that owns the shared network
    // manager. Called from another thread, the download is handed to that
    // thread and the caller waits for it at most timeoutSeconds plus a grace
    // of handOverGraceMs; when that thread does not run it in time (it is
    // busy or blocked, perhaps waiting for the caller), the result is empty.
    static QByteArray download(const QUrl& url, const QString& destinationPath, bool quiet, int timeoutSeconds,
                               qint64 maximumBytes = 0);
    static QByteArray download(const QUrl& url, bool quiet, int timeoutSeconds);

    static constexpr int handOverGraceMs = 5000;

private:
    static QByteArray downloadHere(const QUrl& url, const QString& destinationPath, bool quiet, int timeoutMs,
                                   qint64 maximumBytes);
};
