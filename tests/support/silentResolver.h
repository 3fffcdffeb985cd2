#pragma once

// A name server on loopback that never answers, seen by this process alone:
// a private mount namespace whose resolv.conf names it (with glibc told to
// wait 20 s twice) and whose hosts file is the test's. Header only; needs
// root, so a test runs it in a child process of its own.

#include "testSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

class SilentResolver
{
public:
    // Sets it up for this process; false with the reason in why.
    bool start(const QString& folder, QString* why, const QByteArray& hosts = QByteArray("127.0.0.1 localhost\n"))
    {
        const auto fail = [why](const QString& what) {
            *why = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail(QStringLiteral("No private mount namespace"));
        const QString config = folder + QStringLiteral("/resolv.conf");
        const QString hostsFile = folder + QStringLiteral("/hosts");
        if (!write(config, "nameserver 127.0.0.77\noptions timeout:20 attempts:2\n") || !write(hostsFile, hosts))
            return fail(QStringLiteral("Cannot write the resolver's files"));
        if (::mount(QFile::encodeName(config).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0
            || ::mount(QFile::encodeName(hostsFile).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return fail(QStringLiteral("Cannot bind-mount the resolver's files"));
        // Held open until the process ends and never read: queries wait
        // (a closed port would refuse them at once).
        server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(0x7f00004d); // 127.0.0.77
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail(QStringLiteral("Cannot listen at 127.0.0.77:53"));
        return true;
    }

    // Whether a query has come.
    bool hasQuery() const
    {
        char query[512];
        return server >= 0 && ::recv(server, query, sizeof query, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

private:
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    }

    int server = -1;
};

} // namespace TestSupport

// Runs the current test again in a child process, which may set up a
// SilentResolver (that needs root: otherwise the test is skipped, saying
// why). The child is killed after timeoutMs and must have ended within endMs.
#define QS_RUN_WITH_SILENT_RESOLVER(timeoutMs, endMs)                                                    \
    do {                                                                                                 \
        if (!TestSupport::isTestChild()) {                                                               \
            if (!TestSupport::isRoot())                                                                  \
                QSKIP("A resolv.conf of the test's own needs root for a private mount namespace");       \
            QElapsedTimer childClock;                                                                    \
            childClock.start();                                                                          \
            const TestSupport::ChildRun childRun = TestSupport::runCurrentTestInChild(timeoutMs);        \
            const qint64 childTook = childClock.elapsed();                                               \
            if (childRun.skipped)                                                                        \
                QSKIP(qPrintable(childRun.output));                                                      \
            QVERIFY2(childRun.passed, qPrintable(childRun.output));                                      \
            QVERIFY2(childTook < (endMs),                                                                \
                     qPrintable(QStringLiteral("the child ended after %1 ms").arg(childTook)));          \
            return;                                                                                      \
        }                                                                                                \
    } while (false)
