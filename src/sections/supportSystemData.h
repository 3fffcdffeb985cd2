#pragma once

#include "app/supportData.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class NtpReply;
namespace ConnectivityProbe {
struct Result;
}

// The System section: the machine and its user, the connectivity probe, the
// disks and shares, and two network queries (the external IP address over
// HTTPS and a live time-server answer) that run on the main thread's event
// loop. Loads run on the loader's worker thread or on the main thread; a
// recursive mutex guards the collected facts and the text.
class SupportSystemData : public QObject, public SupportData
{
    Q_OBJECT

public:
    enum QueryState : int { Idle = 0, Fetching = 1, Finished = 2, Failed = 3 };

    SupportSystemData();
    ~SupportSystemData() override;

    QStringList errors() const override;
    QString name() const override;
    int type() const override;
    // "retryExternalIp" and "retryLiveNtp" restart their query and reload.
    void handleLink(const QString& link) override;
    void load() override;
    // Starts each network query that has not started yet.
    void mainThreadWork() override;
    bool needsMainThreadWork() const override;

    // The section's text inside "<pre>", read under the mutex.
    QString preText();
    // The report text of the benchmark runs; shown from the next load on.
    void setBenchmarkResult(const QString& text);
    void setSslErrors(const QStringList& errors);

    void collect();
    // Rebuilds the text from what is stored; call with the mutex held or
    // from the thread that owns the section.
    void buildText();

    void startExternalIpQuery();
    void startLiveNtpQuery();
    void updateNetworkTime();

    QueryState externalIpState() const;
    QueryState liveNtpState() const;

    // Where the external IP address is asked (the connectivity probe fetches
    // the same address). Tests point it elsewhere; an empty URL restores the
    // default, which QS_EXTERNAL_IP_URL can replace for a run.
    static QUrl externalIpUrl();
    static void setExternalIpUrl(const QUrl& url);
    static constexpr char defaultExternalIpUrl[] = "https://ip.korvanta.com/";
    // How long either query waits for its answer in all.
    static int queryTimeout();
    static void setQueryTimeout(int milliseconds);
    static constexpr int defaultQueryTimeout = 8000;

    // How long the connectivity probe may take: on the loader's thread a
    // slow connection gets its time; on the main thread the window waits,
    // so the bound is short. A load that directly follows one that ran the
    // probe (within probeReuseMs of its end) takes that result instead.
    static constexpr int loaderProbeTimeout = 5000;
    static constexpr int mainThreadProbeTimeout = 2000;
    static constexpr int probeReuseMs = 2000;
    // "No answer within %1 seconds." for a query that ran into its limit.
    static QString timeLimitText(int milliseconds);

    // The listing text with every "(Space|Size) : <digits>" number replaced
    // by its size phrase.
    static QString rewriteSizes(const QString& listing);
    // Outside text made safe for the label: HTML escaped, control characters
    // other than line breaks and tabs shown as U+FFFD.
    static QString safeText(const QString& text);
    // The process-wide disk and share listing; forgetting it lets the next
    // load list again (for tests).
    static QString fileSystemsText();
    static void resetFileSystems();

Q_SIGNALS:
    void signalExternalIpFinished();
    void signalLiveNtpFinished();
    void signalNetworkTimeChanged();
    void signalSslErrors(const QList<QSslError>& errors);

private:
    void externalIpAnswered(int requestId, const QUrl& url, const ConnectivityProbe::Result& result);
    void liveNtpHostFound(const QHostInfo& hostInfo, int number);
    void liveNtpTimeout(int number);
    void liveNtpReplyReceived(const QHostAddress& address, quint16 port, const NtpReply& reply);

    struct Private;
    std::unique_ptr<Private> d;
};
