#pragma once

#include "testSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

// A bindfs mount of backing onto folder: a FUSE file system without
// unnamed files (with options, say "--xattr-none", without extended
// attributes too). Empty when it is up, else why not.
inline QString mountBindfs(const QString& backing, const QString& folder, const QStringList& options = {})
{
    if (!isRoot())
        return QStringLiteral("mounting FUSE needs root here");
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty())
        return QStringLiteral("bindfs is not installed");
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fuse);
    QProcess process;
    process.start(bindfs, options + QStringList{backing, folder});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("bindfs failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return QString();
}

inline void unmountBindfs(const QString& folder)
{
    if (QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), folder}) != 0)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
}

} // namespace TestSupport
