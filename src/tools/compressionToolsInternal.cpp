#include "tools/compressionToolsInternal.h"

#include "_fileDirTools/fileDirTools.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CompressionInternal {

namespace {

// Read from /proc: setting umask to learn it would race with other threads
// that create files.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

} // namespace

SiblingTemporaryFile::SiblingTemporaryFile(const QString& destination)
    : destinationPath(destination)
{
    if (destination.isEmpty())
        return;
    temporaryName = QFile::encodeName(destination) + ".part-XXXXXX";
    descriptor = ::mkostemp(temporaryName.data(), O_CLOEXEC);
    if (descriptor < 0) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to create a file beside \"%1\":").arg(destination));
        temporaryName.clear();
        return;
    }
    // mkostemp makes the file private. A file that is replaced keeps who may
    // read it (a private file must not come back readable by all); a new one
    // gets the mode a new file would get.
    struct stat existing;
    if (::lstat(QFile::encodeName(destination).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Set-id bits are not passed on to content that is new.
        if (::fchown(descriptor, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(descriptor, uid_t(-1), existing.st_gid);
        ::fchmod(descriptor, existing.st_mode & 0777);
    } else {
        ::fchmod(descriptor, 0666 & ~currentUmask());
    }
}

SiblingTemporaryFile::~SiblingTemporaryFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!committed && !temporaryName.isEmpty())
        ::unlink(temporaryName.constData());
}

QString SiblingTemporaryFile::temporaryPath() const
{
    return QFile::decodeName(temporaryName);
}

bool SiblingTemporaryFile::write(const char* data, qint64 count)
{
    if (descriptor < 0)
        return false;
    while (count > 0) {
        const ssize_t done = ::write(descriptor, data, size_t(count));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to write \"%1\":").arg(destinationPath));
            return false;
        }
        data += done;
        count -= done;
        written += done;
    }
    return true;
}

bool SiblingTemporaryFile::truncate(qint64 count)
{
    if (descriptor < 0 || count < 0 || count > written)
        return false;
    if (::ftruncate(descriptor, off_t(count)) != 0 || ::lseek(descriptor, off_t(count), SEEK_SET) < 0) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to write \"%1\":").arg(destinationPath));
        return false;
    }
    written = count;
    return true;
}

bool SiblingTemporaryFile::setModificationTime(qint64 seconds)
{
    if (descriptor < 0)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::futimens(descriptor, times) == 0;
}

bool SiblingTemporaryFile::commit()
{
    if (descriptor < 0)
        return false;
    const int closing = ::close(descriptor);
    descriptor = -1;
    if (closing != 0) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to write \"%1\":").arg(destinationPath));
        return false;
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(destinationPath).constData()) != 0) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to put \"%1\" in place:").arg(destinationPath));
        return false;
    }
    committed = true;
    return true;
}

qint64 readSome(int descriptor, char* buffer, qint64 count, const QString& path)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, size_t(count));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to read \"%1\":").arg(path));
            return -1;
        }
    }
}

bool sameFile(const QString& a, const QString& b)
{
    if (a == b || QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath())
        return true;
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace CompressionInternal
