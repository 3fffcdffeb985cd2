/*
 * Helpers shared by the stream and zip code: a sibling temporary file that wraps a FileReplacement
 * and counts the bytes written, a descriptor read that logs failures, and a test of whether two
 * paths name one file. The replacement is opened in the constructor, and write,
 * setModificationTime and commit each return false once that open failed.
 */
#include "tools/compressionToolsInternal.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QFileInfo>

namespace CompressionInternal {

SiblingTemporaryFile::SiblingTemporaryFile(const QString& destination, int newFileMode)
    : replacement(destination, newFileMode, FileReplacement::StripSetId)
{
    // An empty destination leaves the replacement unopened and unlogged, so every later call
    // simply returns false.
    if (destination.isEmpty())
        return;
    if (!replacement.open()) {
        FileDirTools::sayKeepingErrno(
            FileDirTools::appendLastErrorText(QStringLiteral("Failed to create a file beside \"%1\":").arg(destination)));
    }
}

bool SiblingTemporaryFile::write(const char* data, qint64 count)
{
    if (!replacement.isOpen())
        return false;
    if (!replacement.write(data, count)) {
        FileDirTools::sayKeepingErrno(
            FileDirTools::appendLastErrorText(QStringLiteral("Failed to write \"%1\":").arg(replacement.destination())));
        return false;
    }
    // The count grows only after a whole write succeeded, so size() never includes a failed piece.
    written += count;
    return true;
}

bool SiblingTemporaryFile::setModificationTime(qint64 seconds)
{
    return replacement.isOpen() && replacement.setModificationTime(timespec{time_t(seconds), 0});
}

bool SiblingTemporaryFile::commit()
{
    // The replacement logs why it could not put the file in place.
    return replacement.isOpen() && replacement.commit();
}

qint64 readSome(int descriptor, char* buffer, qint64 count, const QString& path)
{
    const qint64 got = FileDescriptor::read(descriptor, buffer, count);
    if (got < 0)
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to read \"%1\":").arg(path));
    return got;
}

bool sameFile(const QString& a, const QString& b)
{
    // The text and absolute-path comparisons run first; the identity check, which follows links,
    // catches different paths to one file.
    return a == b || QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath()
        || FileServices::sameFile(a, b, FileServices::FollowLinks);
}

} // namespace CompressionInternal
