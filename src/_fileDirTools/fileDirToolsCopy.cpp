#include "_fileDirTools/fileDirTools.h"

#include "_fileDirTools/fileDirToolsFoldersInternal.h"
#include "_fileDirTools/fileHandle.h"
#include "platform/fileServices.h"
#include "tools/threadTools.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSet>

#include <cerrno>
#include <memory>

namespace {

constexpr qint64 copyChunk = 0x400000;
constexpr int moveAttempts = 20;
constexpr int movePauseMs = 100;
constexpr int maxAttributePathLength = 259; // length + 1 must fit in 260
constexpr quint32 attributeHidden = 0x2;
constexpr quint32 attributeNormal = 0x80;
// Dirs, Files, Hidden, System, NoDot, NoDotDot.
constexpr QDir::Filters listFilters = QDir::Filters(0x6303);

void append(QString* errors, const QString& text)
{
    if (errors)
        errors->append(text);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(listFilters, QDir::NoSort);
}

bool isSymLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

using FileDirToolsInternal::existsAsEntry;



// The same file reached by two names (another spelling, a symbolic link, a
// hard link): its device and inode agree.
bool sameIdentity(const QString& a, const QString& b)
{
    const FileIdentity first = FileDirTools::fileIdentity(a);
    return !first.isNull() && first == FileDirTools::fileIdentity(b);
}

bool differOnlyInCase(const QString& a, const QString& b)
{
    return a != b && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Canonical form of a path that may not exist yet (its folder must).
QString canonicalTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : FileDirTools::joinPath(folder, info.fileName());
}

// A half-written copy must not pass for a whole one. Only a plain file is
// removed: a device or a pipe that was written to stays.
void removeIncomplete(const QString& destination)
{
    const QFileInfo info(destination);
    if (info.isFile() && !info.isSymLink())
        QFile::remove(destination);
}

// The chunked copy used when the system copy fails. Writes exactly what was
// read; a destination that could not be completed is removed again.
bool copyByHand(const QString& source, const QString& destination, QString* errors, bool preserveTimes,
                const QDateTime& birth, const QDateTime& modified)
{
    FileHandle input(source, FileDirTools::readFlags());
    if (input.isClosed()) {
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not open input file.")));
        return false;
    }
    const qint64 total = input.size();
    if (total < 0) {
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not measure input file.")));
        return false;
    }
    // Opening by name would truncate and fill whatever a link there points to.
    if (isSymLink(destination)) {
        errno = ELOOP;
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not create empty file.")));
        return false;
    }
    if (!FileDirTools::createEmptyFile(destination)) {
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not create empty file.")));
        return false;
    }
    FileHandle output(destination, FileDirTools::readWriteFlags());
    if (output.isClosed()) {
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not open output file.")));
        removeIncomplete(destination);
        return false;
    }
    QByteArray buffer(int(qMin(copyChunk, qMax<qint64>(total, 1))), '\0');
    for (qint64 left = total; left > 0;) {
        const qint64 chunk = qMin<qint64>(copyChunk, left);
        QString failure;
        if (!input.read(buffer.data(), chunk))
            failure = QStringLiteral("Failed to read %1 bytes from file.").arg(chunk);
        else if (!output.write(buffer.constData(), chunk))
            failure = QStringLiteral("Failed to write %1 bytes to file.").arg(chunk);
        if (!failure.isEmpty()) {
            append(errors, failure);
            output.close();
            removeIncomplete(destination);
            return false;
        }
        left -= chunk;
    }
    if (!output.close()) {
        append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not close output file.")));
        removeIncomplete(destination);
        return false;
    }
    if (preserveTimes)
        FileDirTools::setFileTimes(destination, &birth, &modified);
    return true;
}

} // namespace

bool FileDirToolsInternal::existsAsEntry(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool FileDirTools::copyFile(const QString& source, const QString& destination, QString* errors, bool preserveTimes)
{
    if (source == destination)
        return true;
    // Another name of the same file: copying would only destroy it. On a
    // folder that ignores letter case, a name in other case is a rename.
    const bool same = sameIdentity(source, destination);
    const bool caseRename = same && differOnlyInCase(source, destination);
    if (same && !caseRename)
        return true;

    QDateTime birth;
    QDateTime modified;
    if (preserveTimes) {
        const QFileInfo info(source);
        birth = info.fileTime(QFileDevice::FileBirthTime);
        modified = info.fileTime(QFileDevice::FileModificationTime);
    }
    if (QFileInfo::exists(destination))
        makeWritable(destination);

    if (caseRename) {
        bool renamed = QDir().rename(source, destination);
        if (renamed && preserveTimes)
            renamed = setFileTimes(destination, &birth, &modified);
        return renamed;
    }

    if (FileServices::copyFile(source, destination))
        return preserveTimes ? setFileTimes(destination, &birth, &modified) : true;

    qDebug().noquote() << appendLastErrorText(
        QStringLiteral("Failed to CopyFileEx \"%1\" to \"%2\"").arg(source, destination));
    return copyByHand(source, destination, errors, preserveTimes, birth, modified);
}

bool FileDirTools::copyRecursively(const QString& source, const QString& destination, QString* errors)
{
    const QFileInfo info(source);
    if (info.isSymLink())
        return FileServices::copySymlink(source, destination);
    if (!info.isDir())
        return copyFile(source, destination, errors, false);

    // A folder copied into itself would grow without end.
    const QString sourceCanonical = info.canonicalFilePath();
    const QString destinationCanonical = canonicalTarget(destination);
    if (!destinationCanonical.isEmpty()
        && (destinationCanonical == sourceCanonical || destinationCanonical.startsWith(sourceCanonical + QLatin1Char('/'))
            || sourceCanonical == QLatin1String("/"))) {
        qDebug().noquote() << QStringLiteral("Refusing to copy \"%1\" into itself as \"%2\"").arg(source, destination);
        append(errors, QStringLiteral("Cannot copy a folder into itself."));
        return false;
    }

    QDir parent(destination);
    if (!parent.cdUp())
        return false;
    if (!parent.mkpath(QFileInfo(destination).fileName()))
        return false;
    const QStringList entries = entriesOf(source);
    for (const QString& name : entries) {
        if (!copyRecursively(joinPath(source, name), joinPath(destination, name), errors))
            return false;
    }
    return true;
}

bool FileDirTools::moveFile(const QString& source, const QString& destination, QString* errors)
{
    // Two names of one file: a copy-and-remove fallback would delete it.
    if (source == destination || (sameIdentity(source, destination) && !differOnlyInCase(source, destination)))
        return existsAsEntry(source);
    if (QFileInfo::exists(destination))
        makeWritable(destination);
    // A folder never replaces another one, empty or not.
    const QFileInfo sourceInfo(source);
    const bool folder = sourceInfo.isDir() && !sourceInfo.isSymLink();
    for (int attempt = 1; attempt <= moveAttempts; ++attempt) {
        if (folder ? FileServices::renameNoReplace(source, destination) : FileServices::rename(source, destination)) {
            if (attempt > 1)
                qDebug().noquote() << QStringLiteral("FileDirTools::moveFile succeeded on MoveFileExW( %1, %2 ) after %3 attempts")
                                          .arg(source, destination)
                                          .arg(attempt);
            return true;
        }
        if (copyFile(source, destination, errors, false)) {
            if (!QDir().remove(source))
                qDebug().noquote() << QStringLiteral("Failed to remove %1").arg(source);
            if (attempt > 1)
                qDebug().noquote() << QStringLiteral("FileDirTools::moveFile succeeded on CopyFileExW( %1, %2 ) after %3 attempts")
                                          .arg(source, destination)
                                          .arg(attempt);
            return true;
        }
        ThreadTools::sleep(movePauseMs);
    }
    return false;
}

bool FileDirTools::moveDirectory(const QString& source, const QString& destination)
{
    if (FileServices::renameNoReplace(source, destination))
        return true;
    qDebug().noquote() << appendLastErrorText(
        QStringLiteral("Failed to MoveFileEx dir \"%1\" to \"%2\"").arg(source, destination));
    return false;
}

namespace {

bool finishViaTemporary(bool written, const QString& temporary, const QString& destination)
{
    if (written && FileDirTools::moveFile(temporary, destination, nullptr))
        return true;
    if (QFile::exists(temporary) && QFileInfo::exists(temporary)) {
        FileDirTools::makeWritable(temporary);
        QFile::remove(temporary);
    }
    return false;
}

} // namespace

bool FileDirTools::copyFileViaTemporary(const QString& source, const QString& destination)
{
    const QString temporary = destination + QStringLiteral(".tmp");
    return finishViaTemporary(copyFile(source, temporary, nullptr, false), temporary, destination);
}

bool FileDirTools::writeFileViaTemporary(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".tmp");
    return finishViaTemporary(writeBinaryFile(temporary, bytes), temporary, path);
}

bool FileDirTools::copyThenRemove(const QString& source, const QString& destination, QString* errors)
{
    if (!copyFile(source, destination, errors, false))
        return false;
    // When both name the same file the copy did nothing: keep it.
    if (sameIdentity(source, destination) && !differOnlyInCase(source, destination))
        return true;
    if (!QDir().remove(source))
        qDebug().noquote() << QStringLiteral("Failed to remove %1").arg(source);
    return true;
}

QList<int> FileDirTools::copyFiles(const QStringList& sources, const QStringList& destinations, QStringList* errors)
{
    QList<int> failed;
    for (int i = 0; i < sources.size(); ++i) {
        QString texts;
        if (!copyFile(sources.at(i), destinations.value(i), &texts, false)) {
            failed.append(i);
            if (errors)
                errors->append(texts);
        }
    }
    return failed;
}

// --- Folders, attributes, times, locks ---

bool FileDirTools::makePath(const QString& path)
{
    return QDir().mkpath(path);
}

QStringList FileDirTools::makePaths(const QStringList& paths)
{
    QStringList failed;
    const QSet<QString> unique(paths.cbegin(), paths.cend());
    for (const QString& path : unique) {
        if (!QDir().mkpath(path))
            failed.append(path);
    }
    return failed;
}

bool FileDirTools::makeWritable(const QString& path)
{
    return setFileAttributes(path, attributeNormal);
}

bool FileDirTools::setHidden(const QString& path)
{
    return setFileAttributes(path, attributeHidden);
}

bool FileDirTools::setFileAttributes(const QString& path, quint32 attributes)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.isEmpty() || native.size() > maxAttributePathLength)
        return false;
    return FileServices::setAttributes(native, attributes);
}

timespec FileDirTools::toFileTime(const QDateTime& time)
{
    const qint64 msecs = time.timeSpec() == Qt::LocalTime
                             ? time.toMSecsSinceEpoch()
                             : QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch();
    timespec result;
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    result.tv_sec = time_t(seconds);
    result.tv_nsec = long(rest * 1000000);
    return result;
}

bool FileDirTools::setFileTimes(const QString& path, const QDateTime* birth, const QDateTime* modified)
{
    const bool useBirth = birth && birth->isValid();
    const bool useModified = modified && modified->isValid();
    const timespec access = useBirth ? toFileTime(*birth) : timespec{};
    const timespec written = useModified ? toFileTime(*modified) : timespec{};
    return FileServices::setTimes(QDir::toNativeSeparators(path), useBirth ? &access : nullptr,
                                  useModified ? &written : nullptr);
}

bool FileDirTools::setFileDates(const QString& path, const QDate& birth, const QDate& modified)
{
    const QDateTime birthTime(birth, QTime(0, 0), Qt::LocalTime);
    const QDateTime modifiedTime(modified, QTime(0, 0), Qt::LocalTime);
    return setFileTimes(path, &birthTime, &modifiedTime);
}

QLockFile* FileDirTools::lockFile(const QString& path, int milliseconds)
{
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(milliseconds);
    if (!lock->tryLock(milliseconds))
        return nullptr;
    return lock.release();
}
