/*
 * Reads the settings file's bytes only after a look by name finds a regular file of at most
 * maximumSize bytes, and follows a path through its chain of symbolic links. read looks first,
 * then opens with its own regular-file open, reads at most one byte past the limit and has
 * StoredVariants screen the stored values. linkedFile walks the links one hop at a time, at most
 * 40.
 */
#include "services/settingsFile.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "services/storedVariants.h"

#include <QFile>

#include <cerrno>

namespace SettingsFile {

FileRead read(const QString& fileName, QByteArray& bytes, QString& why)
{
    bytes.clear();
    const std::optional<FileStatus> facts = FileServices::status(fileName, FileServices::FollowLinks);
    if (!facts) {
        const int error = errno;
        // Only ENOENT counts as Missing; any other failure of the look is Refused with errno's
        // text.
        if (error == ENOENT)
            return Missing;
        why = FileServices::errnoText(error);
        return Refused;
    }
    if (!facts->isRegular()) {
        why = QStringLiteral("is not a regular file");
        return Refused;
    }
    if (facts->size > maximumSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(maximumSize);
        return Refused;
    }
    // An empty file is Read with bytes left empty, without being opened.
    if (facts->size == 0)
        return Read;
    // The file can be swapped between the look by name and this open, so the open makes its own
    // regular-file check.
    FileDescriptor descriptor(FileServices::openRegularForReading(fileName, FileServices::FollowLinks));
    QFile file;
    if (!descriptor.isValid() || !file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = FileServices::errnoText(errno);
        return Refused;
    }
    // QFile now closes the descriptor (AutoCloseHandle); releasing it keeps FileDescriptor from
    // closing it a second time.
    descriptor.release();
    // One byte more than the limit is asked for, so that a file grown since the look is still
    // caught: maximumSize + 1 bytes read means too large.
    bytes = file.read(maximumSize + 1);
    if (bytes.size() > maximumSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(maximumSize);
        return Refused;
    }
    if (!StoredVariants::areSafe(bytes)) {
        why = QStringLiteral("holds a stored value that cannot be read safely");
        return Refused;
    }
    return Read;
}

QString linkedFile(const QString& path, bool& missing)
{
    QString current = path;
    missing = false;
    for (int hops = 0; hops < 40; ++hops) {
        const std::optional<FileStatus> facts = FileServices::status(current, FileServices::NoFollowLinks);
        // Any failed look, a link to nothing included, returns the path reached so far with
        // missing set.
        if (!facts) {
            missing = true;
            return current;
        }
        if (!facts->isSymbolicLink())
            return current;
        const std::optional<QByteArray> target = FileServices::readLink(QFile::encodeName(current));
        // A link whose target cannot be read, or is empty, gives an empty path.
        if (!target || target->isEmpty())
            return QString();
        const QString next = QFile::decodeName(*target);
        // Relative to the link's folder, as the system reads it: no ".."
        // is resolved by text.
        current = next.startsWith(QLatin1Char('/')) ? next
                                                    : current.left(current.lastIndexOf(QLatin1Char('/')) + 1) + next;
    }
    return QString();
}

} // namespace SettingsFile
