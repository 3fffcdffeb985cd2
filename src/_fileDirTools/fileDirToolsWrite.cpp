/*
 * Writes whole text or binary files. Both paths open through openFileForWriting, which creates or
 * truncates the file through the platform file services and hands the descriptor to a QFile that
 * then owns it. Text is streamed as UTF-8 with an optional byte order mark; binary data goes out
 * unbuffered. Each step reports its failure with a qDebug message and returns false, and the file
 * is closed whether writing worked or not. writeBytesTo writes straight to a raw descriptor and
 * leaves errno as the failed write set it.
 */
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/pathRefusal.h"
#include "_fileDirTools/textFileWriting.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <optional>

// The first failure found is the one reported. A stream error is taken before close, since close
// can change the file's error state. A failure that only shows when close flushes the remaining
// bytes is caught after it. The file is closed in every case.
bool FileDirToolsInternal::writeUtf8AndClose(QFile& file, const QString& path, const QString& text,
                                             bool byteOrderMark)
{
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(byteOrderMark);
    stream << text;
    stream.flush();
    QString failure;
    if (stream.status() != QTextStream::Ok)
        failure = file.errorString();
    file.close();
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (!failure.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to write text file: %1. %2").arg(path, failure);
        return false;
    }
    return true;
}

namespace {

void sayShortWrite(qint64 written, qint64 total, const QString& path)
{
    // A failed QFile::write returns -1; qMax shows it as 0 bytes written.
    qDebug().noquote() << QStringLiteral("Write failed. Only %1 out of %2 bytes were written to %3")
                              .arg(qMax<qint64>(written, 0))
                              .arg(total)
                              .arg(path);
}

} // namespace

void FileDirToolsInternal::sayNotRegular(const QString& path)
{
    FileDirTools::sayKeepingErrno(QStringLiteral("Failed to open \"%1\" because it is not a regular file.").arg(path));
}

bool FileDirToolsInternal::writeBytesTo(int descriptor, const QString& path, const QByteArray& bytes)
{
    qint64 written = 0;
    // A write may take fewer bytes than asked, so each call goes on from where the last one
    // stopped. Example: 10 bytes, the first call takes 6, the second 4, written is 10 and the
    // result is true. A result of 0 or less ends the loop, so it never spins on a descriptor that
    // takes nothing.
    while (written < bytes.size()) {
        const qint64 step = FileDescriptor::write(descriptor, bytes.constData() + written, bytes.size() - written);
        if (step <= 0)
            break;
        written += step;
    }
    if (written == bytes.size())
        return true;
    // errno is saved before the message and put back after it, so a caller that sees false can
    // still read the reason of the failed write.
    const int failure = errno;
    sayShortWrite(written, bytes.size(), path);
    errno = failure;
    return false;
}

bool FileDirToolsInternal::writeBytesAndClose(QFile& file, const QString& path, const QByteArray& bytes)
{
    // An empty array is not written at all and counts as 0 bytes, which matches its size, so the
    // result is an empty file.
    const qint64 written = bytes.isEmpty() ? 0 : file.write(bytes);
    if (written != bytes.size()) {
        sayShortWrite(written, bytes.size(), path);
        // Closed before returning false as well, so the descriptor does not stay open after a
        // short write.
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        qDebug().noquote() << QStringLiteral("Failed to write binary file: %1. %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool FileDirToolsInternal::openFileForWriting(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    // A path holding a NUL character is refused before any system call sees it.
    if (refusesNul(path))
        return false;
    const int descriptor =
        FileServices::openFileForWriting(path, FileServices::WriteOnly | FileServices::Create | FileServices::Truncate);
    if (descriptor < 0) {
        // A FIFO would keep the writer waiting for a reader, a device takes
        // bytes that never become a file.
        const std::optional<FileStatus> info =
            errno == EINVAL ? FileServices::status(path, FileServices::FollowLinks) : std::nullopt;
        if (info && !info->isRegular() && !info->isFolder())
            sayNotRegular(path);
        return false;
    }
    // AutoCloseHandle gives the descriptor to the QFile, which closes it on close. When the QFile
    // refuses it, the descriptor is closed here instead.
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        FileDescriptor::close(descriptor);
        return false;
    }
    return true;
}

namespace {

// Opens, streams and closes a text file; the flag chooses whether a UTF-8 byte order mark goes
// first.
bool writeText(const QString& path, const QString& text, bool byteOrderMark)
{
    QFile file;
    if (!FileDirToolsInternal::openFileForWriting(file, path, QIODevice::WriteOnly)) {
        FileDirTools::sayKeepingErrno(QStringLiteral("Failed to open writable text file: %1").arg(path));
        return false;
    }
    return FileDirToolsInternal::writeUtf8AndClose(file, path, text, byteOrderMark);
}

} // namespace

bool FileDirTools::writeTextFile(const QString& path, const QString& text)
{
    return writeText(path, text, false);
}

bool FileDirTools::writeTextFileWithBom(const QString& path, const QString& text)
{
    return writeText(path, text, true);
}

bool FileDirTools::writeBinaryFile(const QString& path, const QByteArray& bytes)
{
    QFile file;
    // Unbuffered, so that the count returned is what reached the file.
    if (!FileDirToolsInternal::openFileForWriting(file, path, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        FileDirTools::sayKeepingErrno(QStringLiteral("Failed to open writable binary file: %1").arg(path));
        return false;
    }
    return FileDirToolsInternal::writeBytesAndClose(file, path, bytes);
}
