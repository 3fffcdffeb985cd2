#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Host name lookups that nobody has to wait for to the end. getaddrinfo has
// no timeout of its own, so each lookup runs on a detached thread of its own,
// which the process never waits for and which is left to end by itself when
// its callers have given up or gone. Callers asking for a name whose lookup
// still runs share it, so a resolver that never answers costs one thread per
// name, not one per call; at most maximumRunning names are looked up at once.
namespace HostLookup {

constexpr int maximumRunning = 8;

// How a lookup ended.
struct Result
{
    enum Error { NoError, NotFound, OtherError };

    QList<QHostAddress> addresses; // empty unless NoError
    Error error = NoError;
    QString errorString;
};

using Receiver = std::function<void(const Result&)>;

// Looks the name up without waiting. The receiver is called once: on the
// lookup's thread when the name's lookup ends, or at once on this thread for
// an address literal (which is its own address) and when no lookup can start
// (not a valid name, too many lookups still running, no thread).
void lookUp(const QString& host, Receiver receiver);

// The addresses of the name (an address literal is its own), empty when it
// has none or the lookup failed; nothing when the deadline passed first or
// no lookup could start.
// A cancel flag, when given, ends the wait soon after it is set.
std::optional<QList<QHostAddress>> resolve(const QString& host, const QDeadlineTimer& deadline,
                                           const std::atomic<bool>* cancel = nullptr);

// Wakes every waiting caller, for one whose cancel flag was set.
void wakeWaiting();

// Lookups whose thread has not ended yet.
int running();

} // namespace HostLookup
