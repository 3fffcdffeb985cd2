#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

// Runs work as an unprivileged user and hands back the bytes it produced.
// As root the work runs in a forked child that has dropped to uid and gid
// 65534 and reports through a pipe; as any other user it runs in this
// process, which has no privileges to drop. Empty, with the reason in why,
// only when that cannot be arranged; the caller should then QSKIP. A child
// that dropped its privileges and then died or failed is no reason to skip:
// its bytes come back with a last line naming the failure, so that the
// caller's comparison fails.
inline std::optional<QByteArray> runUnprivilegedBytes(const std::function<QByteArray()>& work,
                                                      QString* why = nullptr)
{
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (::geteuid() != 0)
        return work();
    int fds[2];
    if (::pipe(fds) != 0)
        return fail(QStringLiteral("pipe failed"));
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(QStringLiteral("fork failed"));
    }
    if (child == 0) {
        ::close(fds[0]);
        const unsigned int nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::geteuid() == 0)
            ::_exit(3);
        const QByteArray out = work();
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, qsizetype(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return fail(QStringLiteral("the child could not drop to uid 65534"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\n<the unprivileged child failed (wait status " + QByteArray::number(status) + ")>";
    return out;
}

// The same for work that reports lines.
inline bool runUnprivileged(const std::function<QStringList()>& work, QStringList& lines, QString& why)
{
    const std::optional<QByteArray> out =
        runUnprivilegedBytes([&work]() { return work().join(QLatin1Char('\n')).toUtf8(); }, &why);
    if (!out)
        return false;
    lines = QString::fromUtf8(*out).split(QLatin1Char('\n'));
    return true;
}

} // namespace TestSupport
