#include "platform/hostLookup.h"

#include <QDebug>
#include <QHash>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace HostLookup {

namespace {

struct Lookup
{
    bool done = false;
    QList<QHostAddress> addresses;
};

// The lookups whose thread runs, by ASCII name; one mutex and one condition
// for all, as they are few.
struct Table
{
    std::mutex mutex;
    std::condition_variable finished;
    QHash<QByteArray, std::shared_ptr<Lookup>> running;
};

Table& table()
{
    static Table* const instance = new Table; // never destroyed: lookup threads may outlive main()
    return *instance;
}

QList<QHostAddress> lookUp(const QByteArray& name)
{
    QList<QHostAddress> addresses;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* list = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0)
        return addresses;
    for (struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

} // namespace

std::optional<QList<QHostAddress>> resolve(const QString& host, const QDeadlineTimer& deadline,
                                           const std::atomic<bool>* cancel)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return QList<QHostAddress>{literal};
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty())
        return QList<QHostAddress>();

    Table& shared = table();
    std::unique_lock<std::mutex> lock(shared.mutex);
    std::shared_ptr<Lookup> lookup = shared.running.value(name);
    if (!lookup) {
        if (shared.running.size() >= maximumRunning) {
            qDebug().noquote() << QStringLiteral("HostLookup: not looking up %1: %2 lookups are still running.")
                                      .arg(host)
                                      .arg(shared.running.size());
            return std::nullopt;
        }
        lookup = std::make_shared<Lookup>();
        shared.running.insert(name, lookup);
        std::thread([name, lookup]() {
            QList<QHostAddress> addresses = lookUp(name);
            Table& shared = table();
            std::lock_guard<std::mutex> guard(shared.mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            shared.running.remove(name);
            shared.finished.notify_all();
        }).detach();
    }
    const auto ready = [&lookup, cancel]() { return lookup->done || (cancel && cancel->load()); };
    if (deadline.isForever())
        shared.finished.wait(lock, ready);
    else
        shared.finished.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), ready);
    if (!lookup->done)
        return std::nullopt;
    return lookup->addresses;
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
