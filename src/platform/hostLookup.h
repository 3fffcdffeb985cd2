#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// Host name lookups that a caller waits for only until its deadline.
// getaddrinfo has no timeout of its own, so each lookup runs on a thread of
// its own, which is left to end by itself when the caller gives up. Callers
// asking for a name whose lookup still runs wait for that one, so a resolver
// that never answers costs one thread per name, not one per call; at most
// maximumRunning names are looked up at once.
namespace HostLookup {

constexpr int maximumRunning = 8;

// The addresses of the name (an address literal is its own), empty when it
// has none or the lookup failed; nothing when the deadline passed first or
// too many lookups are still running.
// A cancel flag, when given, ends the wait soon after it is set.
std::optional<QList<QHostAddress>> resolve(const QString& host, const QDeadlineTimer& deadline,
                                           const std::atomic<bool>* cancel = nullptr);

// Wakes every waiting caller, for one whose cancel flag was set.
void wakeWaiting();

// Lookups whose thread has not ended yet.
int running();

} // namespace HostLookup
