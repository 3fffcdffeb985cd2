#pragma once

#include "app/baseApplication.h"
#include "platform/ntpClient.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QPointer>

#include <atomic>

class QTimer;

// Keeps the network date-time fresh for as long as the program runs: looks up
// the time server pool, asks one of its addresses and hands every valid
// answer to DateState, then asks again after 30 minutes or, once an answer
// came, after 6 hours. A request that stays unanswered ends as a null reply
// after the client's reply timeout, so a lost datagram only delays the next
// attempt.
class NetworkTimeChecker : public GlobalResource
{
    Q_OBJECT

public:
    // The process-wide checker, created on first use; null once the
    // application has deleted it.
    static NetworkTimeChecker* instance();

    // Instances made here belong to their creator and are not registered.
    NetworkTimeChecker();
    ~NetworkTimeChecker() override;

    // Begins the cycle; acts only on the first call.
    void start();
    bool isStarted() const;

    static constexpr int untilFirstReplyInterval = 1800000;
    static constexpr int afterReplyInterval = 21600000;

    // The waits between attempts, before and after the first valid reply,
    // and how long a request may go unanswered (for tests).
    void setIntervals(int untilFirstReplyMs, int afterReplyMs);
    void setReplyTimeout(int milliseconds);
    // The wait that the timer uses now.
    int interval() const;
    bool isTimerActive() const;
    QList<QHostAddress> knownHosts() const;

public Q_SLOTS:
    void slotFetchHostsOrTime();
    void slotHostsReceived(const QHostInfo& hostInfo);
    void slotDateAndTimeReceived(const QHostAddress& address, quint16 port, const NtpReply& reply);

private:
    void rotateHosts();

    NtpClient client;
    QPointer<QTimer> timer;
    QList<QHostAddress> hosts;
    std::atomic<bool> started{false};
    bool answered = false;
    int untilFirstReply = untilFirstReplyInterval;
    int afterReply = afterReplyInterval;
};
