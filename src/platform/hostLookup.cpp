/*
 * Runs getaddrinfo for each distinct ASCII host name on a detached thread and shares the outcome
 * with every caller who asks for that name while it runs. lookUp and resolve both answer an
 * address literal at once, convert the host with QUrl::toAce, and then, under the table's single
 * mutex, call join to find the name's running Lookup or start a new one. When the thread ends, it
 * stores the Result, marks the Lookup done, removes the name from the table and wakes all waiters
 * in one locked step; only after unlocking does it call the receivers it collected. resolve waits
 * on the shared condition until the lookup is done, the deadline passes or its cancel flag is set.
 * wakeWaiting lets whoever sets that flag rouse it.
 */
#include "platform/hostLookup.h"

#include <QDebug>
#include <QHash>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

namespace HostLookup {

namespace {

// One name's lookup, shared through shared_ptr by the table, the thread's Start and any waiting
// resolve, so it outlives its removal from the table; its fields are only touched with the table's
// mutex held.
struct Lookup
{
    bool done = false;
    Result result;
    // Callbacks added by lookUp while the thread runs; the thread swaps them out under the lock,
    // so each is called exactly once and none can be added afterwards.
    std::vector<Receiver> receivers;
};

// The lookups whose thread runs, by ASCII name; one mutex and one condition
// for all, as they are few.
struct Table
{
    std::mutex mutex;
    std::condition_variable finished;
    // Only names whose thread has not finished; a finished name is removed, so the next request
    // for it starts a fresh lookup instead of reusing an old answer.
    QHash<QByteArray, std::shared_ptr<Lookup>> running;
};

Table& table()
{
    static Table* const instance = new Table; // never destroyed: lookup threads may outlive main()
    return *instance;
}

// getaddrinfo's answer, each address once (it gives one per protocol when
// the hints name no socket type; the addresses are the same for any).
Result query(const QByteArray& name)
{
    Result result;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families the machine has no address for; a resolver that
    // rejects the flag with EAI_BADFLAGS is asked again without it.
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* list = nullptr;
    int code = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (code == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        code = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    }
    // EAI_NONAME, EAI_FAIL and, where it exists, EAI_NODATA count as the name not existing; every
    // other code is OtherError.
    if (code != 0) {
        const bool notFound = code == EAI_NONAME || code == EAI_FAIL
#ifdef EAI_NODATA
                              || code == EAI_NODATA
#endif
            ;
        result.error = notFound ? Result::NotFound : Result::OtherError;
        result.errorString = QString::fromLocal8Bit(::gai_strerror(code));
        return result;
    }
    // Only IPv4 and IPv6 entries are kept, in getaddrinfo's order, each once.
    for (const struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        const QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !result.addresses.contains(address))
            result.addresses.append(address);
    }
    ::freeaddrinfo(list);
    // A successful answer with no usable address is still NotFound, so addresses is empty only
    // together with an error.
    if (result.addresses.isEmpty()) {
        result.error = Result::NotFound;
        result.errorString = QStringLiteral("Host not found");
    }
    return result;
}

// The thread's argument; the thread takes ownership through unique_ptr, and join deletes it itself
// only when the thread never started.
struct Start
{
    QByteArray name;
    std::shared_ptr<Lookup> lookup;
};

void* lookupThread(void* argument)
{
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    const Result result = query(start->name);
    std::vector<Receiver> receivers;
    {
        Table& shared = table();
        std::lock_guard<std::mutex> guard(shared.mutex);
        // Result, done flag, removal from the table and notification happen under one lock, so a
        // woken resolve sees done and a later lookUp for the name starts anew rather than
        // appending here.
        start->lookup->result = result;
        start->lookup->done = true;
        receivers.swap(start->lookup->receivers);
        shared.running.remove(start->name);
        shared.finished.notify_all();
    }
    // Receivers run on this thread without the lock, so one may call lookUp or resolve again
    // without deadlock.
    for (const Receiver& receiver : receivers)
        receiver(result);
    return nullptr;
}

// With the table's mutex held: the running lookup of the name, or a new one
// whose thread has started; null, with the reason, when none can start.
std::shared_ptr<Lookup> join(Table& shared, const QByteArray& name, const QString& host, QString* why)
{
    std::shared_ptr<Lookup> lookup = shared.running.value(name);
    if (lookup)
        return lookup;
    // The limit counts names, not callers: with maximumRunning names in flight a new name fails at
    // once, while a caller for one of them still joins it.
    if (shared.running.size() >= maximumRunning) {
        *why = QStringLiteral("%1 lookups are still running").arg(shared.running.size());
    } else {
        lookup = std::make_shared<Lookup>();
        auto* start = new Start{name, lookup};
        bool started = false;
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) == 0) {
            pthread_t thread;
            // Detached so nothing has to join it; if attribute setup or creation fails the thread
            // never ran, so Start is freed here and the name never enters the table.
            started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0
                      && ::pthread_create(&thread, &attributes, lookupThread, start) == 0;
            ::pthread_attr_destroy(&attributes);
        }
        if (started) {
            // The thread removes this entry by taking the mutex join's caller holds, so the
            // removal cannot come before the insertion.
            shared.running.insert(name, lookup);
            return lookup;
        }
        delete start;
        *why = QStringLiteral("cannot start a thread");
    }
    qDebug().noquote() << QStringLiteral("HostLookup: not looking up %1: %2.").arg(host, *why);
    return nullptr;
}

} // namespace

void lookUp(const QString& host, Receiver receiver)
{
    Result result;
    QHostAddress literal;
    // An address literal needs no lookup; its receiver is called here on the caller's thread.
    if (literal.setAddress(host)) {
        result.addresses.append(literal);
        receiver(result);
        return;
    }
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty()) {
        result.error = Result::NotFound;
        result.errorString = QStringLiteral("Not a valid host name");
        receiver(result);
        return;
    }
    Table& shared = table();
    std::unique_lock<std::mutex> lock(shared.mutex);
    QString why;
    const std::shared_ptr<Lookup> lookup = join(shared, name, host, &why);
    if (lookup) {
        // Appended under the same lock the thread takes before swapping receivers out, so the
        // receiver cannot be missed.
        lookup->receivers.push_back(std::move(receiver));
        return;
    }
    // Unlocked before the call, since the receiver may use this namespace again.
    lock.unlock();
    result.error = Result::OtherError;
    result.errorString = QStringLiteral("Cannot look up %1: %2").arg(host, why);
    receiver(result);
}

std::optional<QList<QHostAddress>> resolve(const QString& host, const QDeadlineTimer& deadline,
                                           const std::atomic<bool>* cancel)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return QList<QHostAddress>{literal};
    const QByteArray name = QUrl::toAce(host);
    // An invalid name gives an empty list rather than nothing, the same as a name with no
    // addresses.
    if (name.isEmpty())
        return QList<QHostAddress>();

    Table& shared = table();
    std::unique_lock<std::mutex> lock(shared.mutex);
    QString why;
    const std::shared_ptr<Lookup> lookup = join(shared, name, host, &why);
    if (!lookup)
        return std::nullopt;
    // The predicate covers spurious wakeups; a cancel flag is only seen when something notifies
    // the condition, which is what wakeWaiting is for.
    const auto ready = [&lookup, cancel]() { return lookup->done || (cancel && cancel->load()); };
    if (deadline.isForever())
        shared.finished.wait(lock, ready);
    else
        shared.finished.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), ready);
    // Checked again because the wait may have ended by deadline or cancel; a finished but failed
    // lookup returns its empty addresses.
    if (!lookup->done)
        return std::nullopt;
    return lookup->result.addresses;
}

void wakeWaiting()
{
    Table& shared = table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.finished.notify_all();
}

int running()
{
    Table& shared = table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return int(shared.running.size());
}

} // namespace HostLookup
