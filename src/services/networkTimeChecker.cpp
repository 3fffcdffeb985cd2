/*
 * Keeps DateState's time fresh through one single-shot timer. Each firing either looks up the
 * server's addresses or sends one request to the first known address. The lookup result, the
 * reply, or a failed send ends by restarting the timer. The hosts list, the answered flag and the
 * two waits are the state these steps share. A valid reply switches the timer to the longer wait
 * for good.
 */
#include "services/networkTimeChecker.h"

#include "services/dateState.h"

#include <QTimer>

NetworkTimeChecker* NetworkTimeChecker::instance()
{
    // The lambda runs only on the first call. The QPointer turns null when the registered checker
    // is deleted, so later calls get null rather than a dangling pointer.
    static QPointer<NetworkTimeChecker> pointer = []() {
        auto* checker = new NetworkTimeChecker;
        registerGlobalResource(checker);
        return QPointer<NetworkTimeChecker>(checker);
    }();
    return pointer.data();
}

NetworkTimeChecker::NetworkTimeChecker() : timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setInterval(untilFirstReply);
    connect(timer, &QTimer::timeout, this, &NetworkTimeChecker::slotFetchHostsOrTime);
    connect(&client, &NtpClient::replyReceived, this, &NetworkTimeChecker::slotDateAndTimeReceived);
}

NetworkTimeChecker::~NetworkTimeChecker() = default;

void NetworkTimeChecker::start()
{
    // exchange returns the old value, so only the first caller, from whatever thread, sees false
    // and starts the cycle.
    if (started.exchange(true))
        return;
    slotFetchHostsOrTime();
}

bool NetworkTimeChecker::isStarted() const
{
    return started.load();
}

void NetworkTimeChecker::setIntervals(int untilFirstReplyMs, int afterReplyMs)
{
    untilFirstReply = untilFirstReplyMs;
    afterReply = afterReplyMs;
    if (timer)
        timer->setInterval(answered ? afterReply : untilFirstReply);
}

void NetworkTimeChecker::setReplyTimeout(int milliseconds)
{
    client.setReplyTimeout(milliseconds);
}

int NetworkTimeChecker::interval() const
{
    return timer ? timer->interval() : 0;
}

bool NetworkTimeChecker::isTimerActive() const
{
    return timer && timer->isActive();
}

QList<QHostAddress> NetworkTimeChecker::knownHosts() const
{
    return hosts;
}

void NetworkTimeChecker::slotFetchHostsOrTime()
{
    // slotHostsReceived gets the lookup's result and either continues here or waits a full
    // interval.
    if (hosts.isEmpty()) {
        NtpClient::lookupHost(NtpClient::serverHost(), this,
                              [this](const QHostInfo& info) { slotHostsReceived(info); });
        return;
    }
    // The reply, or the null reply of the client's timeout, restarts the timer.
    if (client.sendRequest(hosts.constFirst(), NtpClient::serverPort()))
        return;
    // A request that could not be sent brings no reply to restart the timer, so it is restarted
    // here with another address first.
    rotateHosts();
    if (timer)
        timer->start();
}

void NetworkTimeChecker::slotHostsReceived(const QHostInfo& hostInfo)
{
    hosts = hostInfo.addresses();
    if (!hosts.isEmpty()) {
        slotFetchHostsOrTime();
        return;
    }
    if (timer)
        timer->start();
}

void NetworkTimeChecker::slotDateAndTimeReceived(const QHostAddress& address, quint16 port,
                                                 const NtpReply& reply)
{
    Q_UNUSED(port)
    if (!reply.isNull()) {
        if (DateState* state = DateState::instance())
            state->setDateTime(reply.receiveTime());
        answered = true;
        if (timer)
            timer->setInterval(afterReply);
    } else if (!hosts.isEmpty() && hosts.constFirst() == address) {
        // A server that gave no time is asked last next time.
        rotateHosts();
    }
    if (timer)
        timer->start();
}

void NetworkTimeChecker::rotateHosts()
{
    // With one address or none there is nothing to rotate.
    if (hosts.size() > 1)
        hosts.append(hosts.takeFirst());
}
