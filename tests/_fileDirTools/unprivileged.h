#pragma once

#include "testSupport.h"

#include <QByteArray>

#include <functional>
#include <grp.h>
#include <optional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a check as an unprivileged user and hands back the text it produced.
// As root the check runs in a forked child that drops to nobody (65534);
// otherwise in this process, which is unprivileged already. Empty optional
// when no unprivileged process could be made.
inline std::optional<QByteArray> runUnprivileged(const std::function<QByteArray()>& check)
{
    if (!TestSupport::isRoot())
        return check();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() == 0)
            ::_exit(3);
        const QByteArray out = check();
        const char* data = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeEnds[1], data, size_t(left));
            if (n <= 0)
                ::_exit(4);
            data += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}
