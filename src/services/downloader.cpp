/*
 * Blocking downloads built on NetworkTransfer. download chooses the thread, and downloadHere runs
 * one transfer under a local event loop and a timer. It then turns the transfer's result file into
 * the returned bytes, or moves it to the destination. A call from a thread other than the network
 * manager's posts the work to that thread and waits on a semaphore.
 */
#include "services/downloader.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/networkTools.h"
#include "tools/temporaryPath.h"

#include <QDebug>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

Downloader::~Downloader() = default;

QByteArray Downloader::download(const QUrl& url, bool quiet, int timeoutSeconds)
{
    return download(url, QString(), quiet, timeoutSeconds);
}

QByteArray Downloader::download(const QUrl& url, const QString& destinationPath, bool quiet, int timeoutSeconds,
                                qint64 maximumBytes)
{
    // Seconds become milliseconds in 64 bits and are held to at most INT_MAX minus the grace, so
    // that timeoutMs + handOverGraceMs cannot overflow; a negative timeout becomes 0. For 30 s:
    // 30000 ms for the transfer, 35000 ms waited on another thread.
    const int timeoutMs = int(std::clamp<qint64>(qint64(timeoutSeconds) * 1000, 0, INT_MAX - handOverGraceMs));
    NetworkTools* tools = NetworkTools::instance();
    if (!tools) {
        qDebug().noquote() << QStringLiteral("Downloader: not fetching \"%1\": the network layer is gone.")
                                  .arg(url.toDisplayString());
        return QByteArray();
    }
    if (QThread::currentThread() == tools->thread())
        return downloadHere(url, destinationPath, quiet, timeoutMs, maximumBytes);

    // The manager is not ours to touch: its thread runs the download.
    struct HandOver
    {
        QSemaphore done;
        QByteArray result;
        std::atomic<bool> abandoned{false};
    };
    // Shared, so that after the caller stops waiting, the posted lambda still has live state to
    // write into and release; abandoned then makes a late run skip the download.
    auto handOver = std::make_shared<HandOver>();
    const bool posted = QMetaObject::invokeMethod(
        tools,
        [handOver, url, destinationPath, quiet, timeoutMs, maximumBytes]() {
            if (!handOver->abandoned)
                handOver->result = downloadHere(url, destinationPath, quiet, timeoutMs, maximumBytes);
            handOver->done.release();
        },
        Qt::QueuedConnection);
    // When invokeMethod refuses, nothing runs and the result is empty without a debug line.
    if (!posted)
        return QByteArray();
    if (!handOver->done.tryAcquire(1, timeoutMs + handOverGraceMs)) {
        handOver->abandoned = true;
        qDebug().noquote() << QStringLiteral("Downloader: \"%1\" was not fetched in time: the thread of the network "
                                             "manager did not run it.")
                                  .arg(url.toDisplayString());
        return QByteArray();
    }
    return handOver->result;
}

QByteArray Downloader::downloadHere(const QUrl& url, const QString& destinationPath, bool quiet, int timeoutMs,
                                    qint64 maximumBytes)
{
    Downloader transfer;
    transfer.setMaximumSize(maximumBytes);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool completed = false;
    bool succeeded = false;
    bool timedOut = false;
    // completed covers a transfer that ends inside start() itself: the loop is then never entered,
    // since a quit() before exec() would not end it.
    connect(&transfer, &NetworkTransfer::signalComplete, &loop, [&](bool success, QNetworkReply::NetworkError) {
        completed = true;
        succeeded = success;
        loop.quit();
    });
    // The timer does not quit the loop itself: it cancels the transfer, and only signalComplete
    // quits the loop; timedOut picks the message logged below.
    connect(&timer, &QTimer::timeout, &transfer, [&]() {
        timedOut = true;
        transfer.slotCancel();
    });
    timer.start(timeoutMs);
    transfer.start(url, QString(), QString(), quiet);
    if (!completed)
        loop.exec();
    timer.stop();
    if (!succeeded) {
        const QString reason = timedOut ? QStringLiteral("no whole answer within %1 ms.").arg(timeoutMs)
                                        : transfer.errorText();
        qDebug().noquote() << QStringLiteral("Downloader: \"%1\" failed: %2").arg(url.toDisplayString(), reason);
        return QByteArray();
    }

    // Whatever happens below, the taken file does not outlive this call.
    const TemporaryPath taken(transfer.takeResultPath(), true);
    // Without a destination the temporary file is read back into the result.
    if (destinationPath.isEmpty())
        return FileDirTools::readFile(taken.path());
    QString errors;
    // A failed move only logs; either way the result is empty, and the temporary file is removed
    // when taken goes out of scope.
    if (!FileDirTools::moveFile(taken.path(), destinationPath, &errors))
        qDebug().noquote() << QStringLiteral("Downloader: cannot move the answer of \"%1\" to \"%2\": %3")
                                  .arg(url.toDisplayString(), destinationPath, errors);
    return QByteArray();
}
