#include "_fileDirTools/fileDirTools.h"

#include "_fileDirTools/fileDirToolsFoldersInternal.h"
#include "_fileDirTools/fileHandle.h"
#include "_fileDirTools/pathRefusal.h"
#include "_fileDirTools/textFileWriting.h"
#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/inPlaceFileWriter.h"
#include "platform/fileServices.h"
#include "tools/threadTools.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSet>

#include "platform/directoryStream.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr qint64 copyChunk = 0x400000;
constexpr int moveAttempts = 20;
constexpr int movePauseMs = 100;
constexpr int maxAttributePathLength = 259; // length + 1 must fit in 260
constexpr quint32 attributeHidden = 0x2;
constexpr quint32 attributeNormal = 0x80;

void append(QString* errors, const QString& text)
{
    if (errors)
        errors->append(text);
}

using FileDirToolsInternal::existsAsEntry;

bool differOnlyInCase(const QString& a, const QString& b)
{
    return a != b && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The chunked copy used when the system copy fails. It writes where the
// system copy would (a FileReplacement that keeps the identity of the file
// there): mostly new content beside the destination that takes its place
// only when every byte arrived, so a failure leaves an existing destination
// as it was. With retryOpens the source opens through the opening layer's
// retries, else once.
bool copyByHand(const QString& source, const QString& destination, QString* errors, bool preserveTimes,
                const QDateTime& birth, const QDateTime& modified, bool retryOpens, int* failure)
{
    const auto fail = [&](const QString& text) {
        *failure = errno;
        append(errors, text);
        return false;
    };
    FileHandle input;
    if (retryOpens) {
        input.open(source, FileDirTools::readFlags());
    } else {
        const int descriptor = FileServices::openDescriptor(source, FileDirTools::readFlags());
        if (descriptor >= 0)
            input.adopt(descriptor, source, FileDirTools::readFlags());
    }
    if (input.isClosed())
        return fail(FileDirTools::appendLastErrorText(QStringLiteral("Could not open input file.")));
    const qint64 total = input.size();
    if (total < 0)
        return fail(FileDirTools::appendLastErrorText(QStringLiteral("Could not measure input file.")));

    FileReplacement copy(destination, 0666);
    InPlaceFileWriter inPlace(destination);
    if (!inPlace.openForCopy(copy, total))
        return fail(FileDirTools::appendLastErrorText(QStringLiteral("Could not create empty file.")));
    const int output = inPlace.isOpen() ? inPlace.descriptor() : copy.descriptor();
    const auto write = [&](const char* data, qint64 count) {
        if (FileDescriptor::writeFully(output, data, count))
            return true;
        const int code = errno;
        qDebug().noquote() << QStringLiteral("Failed to write %1 bytes to \"%2\". %3 (errno=%4)")
                                  .arg(count)
                                  .arg(destination, FileServices::errnoText(code))
                                  .arg(code);
        errno = code;
        return false;
    };

    QByteArray buffer(int(qMin(copyChunk, qMax<qint64>(total, 1))), '\0');
    for (qint64 left = total; left > 0;) {
        const qint64 chunk = qMin<qint64>(copyChunk, left);
        QString text;
        if (!input.read(buffer.data(), chunk))
            text = QStringLiteral("Failed to read %1 bytes from file.").arg(chunk);
        else if (!write(buffer.constData(), chunk))
            text = QStringLiteral("Failed to write %1 bytes to file.").arg(chunk);
        if (!text.isEmpty()) {
            copy.discard();
            inPlace.discard();
            return fail(text);
        }
        left -= chunk;
    }
    const bool writesInPlace = inPlace.isOpen();
    if (writesInPlace ? !inPlace.commit() : !copy.commit())
        return fail(FileDirTools::appendLastErrorText(writesInPlace ? QStringLiteral("Could not close output file.")
                                                                    : QStringLiteral("Could not move the copy into place.")));
    if (preserveTimes)
        FileDirTools::setFileTimes(destination, &birth, &modified);
    return true;
}

QString notRegularText(const QString& path)
{
    return QStringLiteral("Cannot copy \"%1\" because it is not a regular file.").arg(path);
}

// A FIFO, socket or device at the destination of a copy or move is left as
// it is, its mode too: said, and refused with EINVAL.
bool refusesSpecialDestination(const QString& destination, QString* errors)
{
    const std::optional<FileStatus> there = FileServices::status(destination, FileServices::NoFollowLinks);
    if (!there || (!there->isSpecial() && there->kind != FileStatus::Other))
        return false;
    FileDirToolsInternal::sayNotRegular(destination);
    errno = EINVAL;
    append(errors, FileDirTools::appendLastErrorText(QStringLiteral("Could not create empty file.")));
    return true;
}

// An existing destination made writable for a copy or a move over it; one
// that is not replaced after all gets its mode back.
class WritableForNow
{
public:
    explicit WritableForNow(const QString& path)
        : path(path)
        , before(FileServices::status(path, FileServices::NoFollowLinks))
    {
        if (before && FileDirTools::makeWritable(path))
            made = FileServices::status(path, FileServices::NoFollowLinks);
    }

    // Where the same file is still there with the mode given it, it gets its
    // own back; errno stays as it was.
    void restore()
    {
        if (!made || made->mode == before->mode)
            return;
        const int kept = errno;
        const std::optional<FileStatus> now = FileServices::status(path, FileServices::NoFollowLinks);
        if (now && now->key == before->key && now->mode == made->mode)
            FileServices::setMode(path, before->mode);
        errno = kept;
    }

private:
    QString path;
    std::optional<FileStatus> before;
    std::optional<FileStatus> made;
};

// copyFile with the choice of retried opens; failure receives the errno of
// what went wrong last.
bool copyOneFile(const QString& source, const QString& destination, QString* errors, bool preserveTimes,
                 bool retryOpens, int* failure)
{
    if (FileDirToolsInternal::refusesNul(source, errors) || FileDirToolsInternal::refusesNul(destination, errors)) {
        *failure = EINVAL;
        return false;
    }
    if (source == destination)
        return true;
    // Another name of the same file: copying would only destroy it. On a
    // folder that ignores letter case, a name in other case is a rename.
    const bool same = FileServices::sameFile(source, destination);
    const bool caseRename = same && differOnlyInCase(source, destination);
    if (same && !caseRename)
        return true;

    // A FIFO, socket or device is refused before anything opens it: reading
    // one could wait or read for ever.
    const std::optional<FileStatus> info = FileServices::status(source, FileServices::FollowLinks);
    if (info && !info->isRegular() && !info->isFolder()) {
        const QString text = notRegularText(source);
        qDebug().noquote() << text;
        append(errors, text);
        *failure = EINVAL;
        return false;
    }

    if (refusesSpecialDestination(destination, errors)) {
        *failure = EINVAL;
        return false;
    }
    QDateTime birth;
    QDateTime modified;
    if (preserveTimes) {
        const QFileInfo sourceInfo(source);
        birth = sourceInfo.fileTime(QFileDevice::FileBirthTime);
        modified = sourceInfo.fileTime(QFileDevice::FileModificationTime);
    }
    WritableForNow writable(destination);

    if (caseRename) {
        bool renamed = QDir().rename(source, destination);
        if (renamed && preserveTimes)
            renamed = FileDirTools::setFileTimes(destination, &birth, &modified);
        *failure = renamed ? 0 : errno;
        return renamed;
    }

    if (FileServices::copyFile(source, destination))
        return preserveTimes ? FileDirTools::setFileTimes(destination, &birth, &modified) : true;

    qDebug().noquote() << FileDirTools::appendLastErrorText(
        QStringLiteral("Failed to CopyFileEx \"%1\" to \"%2\"").arg(source, destination));
    if (copyByHand(source, destination, errors, preserveTimes, birth, modified, retryOpens, failure))
        return true;
    writable.restore();
    return false;
}

// Failures of a move that no retry within two seconds can mend.
bool isHopelessMove(const QString& source, int renameFailure, int copyFailure)
{
    if (!FileServices::entryExists(source) && errno == ENOENT)
        return true;
    switch (renameFailure) {
    case EISDIR:
    case ENOTDIR:
    case EINVAL:
    case EEXIST:
    case ENOTEMPTY:
    case ELOOP:
    case ENAMETOOLONG:
        return true;
    default:
        break;
    }
    switch (copyFailure) {
    case EISDIR:
    case EINVAL:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
        return true;
    default:
        return false;
    }
}

// --- Tree copy on folder descriptors, by the bytes of the names ---

class TreeCopy
{
public:
    TreeCopy(QString* errors, FileKey destination)
        : errors(errors)
        , destinationTop(destination)
    {
    }

    // Copies the entries of the open folder source into the open folder
    // destination; takes both descriptors.
    bool copyFolder(int sourceDescriptor, int destinationDescriptor, const QByteArray& sourcePath,
                    const QByteArray& destinationPath)
    {
        DirectoryStream stream(sourceDescriptor);
        const int into = destinationDescriptor;
        const bool ok = copyEntries(stream, into, sourcePath, destinationPath);
        FileDescriptor::close(into);
        return ok;
    }

private:
    bool report(const QString& text)
    {
        qDebug().noquote() << text;
        append(errors, text);
        return false;
    }

    bool reportErrno(const QString& text, int code)
    {
        return report(FileDirTools::appendErrorText(text, unsigned(code)));
    }

    static QString shown(const QByteArray& path) { return QFile::decodeName(path); }

    bool copyEntries(DirectoryStream& stream, int into, const QByteArray& sourcePath, const QByteArray& destinationPath)
    {
        if (!stream.isOpen())
            return reportErrno(QStringLiteral("Could not open folder \"%1\".").arg(shown(sourcePath)), stream.error());
        const int from = stream.descriptor();
        const FileKey self = FileDescriptor::key(from);
        if (self.isNull())
            return reportErrno(QStringLiteral("Could not open folder \"%1\".").arg(shown(sourcePath)), errno);
        // A bind mount or a folder that holds the destination would lead
        // back into what is being copied.
        if (self == destinationTop || std::find(ancestors.cbegin(), ancestors.cend(), self) != ancestors.cend())
            return report(QStringLiteral("Cannot copy a folder into itself."));
        ancestors.push_back(self);

        DirectoryStream::Entry entry;
        while (stream.next(entry)) {
            const QByteArray sourceEntry = sourcePath + '/' + entry.name;
            const QByteArray destinationEntry = destinationPath + '/' + entry.name;
            bool ok = true;
            switch (entry.type) {
            case DT_REG:
                if (!FileServices::copyFileAt(from, entry.name, into)) {
                    const int code = errno;
                    ok = code == EINVAL && DirectoryStream::typeAt(from, entry.name) != DT_REG
                             ? report(notRegularText(shown(sourceEntry)))
                             : reportErrno(QStringLiteral("Could not copy \"%1\" to \"%2\".")
                                               .arg(shown(sourceEntry), shown(destinationEntry)),
                                           code);
                }
                break;
            case DT_LNK:
                if (!FileServices::copySymlinkAt(from, entry.name, into))
                    ok = reportErrno(QStringLiteral("Could not copy the link \"%1\" to \"%2\".")
                                         .arg(shown(sourceEntry), shown(destinationEntry)),
                                     errno);
                break;
            case DT_DIR: {
                const int child = DirectoryStream::openFolder(from, entry.name);
                if (child < 0) {
                    ok = reportErrno(QStringLiteral("Could not open folder \"%1\".").arg(shown(sourceEntry)), errno);
                    break;
                }
                const int made = FileServices::makeFolderAt(into, entry.name);
                if (made < 0) {
                    const int code = errno;
                    FileDescriptor::close(child);
                    ok = reportErrno(QStringLiteral("Could not create folder \"%1\".").arg(shown(destinationEntry)), code);
                    break;
                }
                DirectoryStream inner(child);
                ok = copyEntries(inner, made, sourceEntry, destinationEntry);
                FileDescriptor::close(made);
                break;
            }
            default:
                // A FIFO, socket or device: reading it could wait for ever,
                // and leaving it out silently would make an incomplete copy.
                ok = report(notRegularText(shown(sourceEntry)));
                break;
            }
            if (!ok) {
                ancestors.pop_back();
                return false;
            }
        }
        ancestors.pop_back();
        if (stream.error() != 0)
            return reportErrno(QStringLiteral("Could not list folder \"%1\".").arg(shown(sourcePath)), stream.error());
        return true;
    }

    QString* errors;
    FileKey destinationTop;
    std::vector<FileKey> ancestors;
};

} // namespace

bool FileDirToolsInternal::existsAsEntry(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool FileDirTools::copyFile(const QString& source, const QString& destination, QString* errors, bool preserveTimes)
{
    int failure = 0;
    return copyOneFile(source, destination, errors, preserveTimes, true, &failure);
}

bool FileDirTools::copyRecursively(const QString& source, const QString& destination, QString* errors)
{
    if (FileDirToolsInternal::refusesNul(source, errors) || FileDirToolsInternal::refusesNul(destination, errors))
        return false;
    const QByteArray sourceName = QFile::encodeName(source);
    // The source named is taken for what it leads to: a link to a folder
    // copies the folder's tree, anything else is a file copy (of the bytes a
    // link leads to). Links inside the tree stay links.
    const std::optional<FileStatus> info = FileServices::status(source, FileServices::FollowLinks);
    if (!info || !info->isFolder())
        return copyFile(source, destination, errors, false);

    // A folder copied into itself would grow without end: the destination
    // and its parents are compared with the source by identity, so another
    // path to the same folder (a link, a bind mount) is seen too.
    if (FileServices::liesWithinFolder(destination, source)) {
        qDebug().noquote() << QStringLiteral("Refusing to copy \"%1\" into itself as \"%2\"").arg(source, destination);
        append(errors, QStringLiteral("Cannot copy a folder into itself."));
        return false;
    }

    // The destination's parent must exist; the destination folder is made
    // there (an existing one is copied into).
    QDir parent(destination);
    if (!parent.cdUp())
        return false;
    const QByteArray destinationName = QFile::encodeName(destination);
    if (!FileServices::makeFolder(destinationName) && errno != EEXIST) {
        append(errors, appendLastErrorText(QStringLiteral("Could not create folder \"%1\".").arg(destination)));
        return false;
    }
    const int into = FileServices::openFolder(destinationName, FileServices::FollowLinks);
    if (into < 0) {
        append(errors, appendLastErrorText(QStringLiteral("Could not create folder \"%1\".").arg(destination)));
        return false;
    }
    const FileKey top = FileDescriptor::key(into);
    // Opened through a link that names it (the check above followed it too).
    const int from = top.isNull() ? -1 : FileServices::openFolder(sourceName, FileServices::FollowLinks);
    if (from < 0) {
        FileDescriptor::closeKeepingErrno(into);
        append(errors, appendLastErrorText(QStringLiteral("Could not open folder \"%1\".").arg(source)));
        return false;
    }
    TreeCopy copy(errors, top);
    return copy.copyFolder(from, into, sourceName, destinationName);
}

bool FileDirTools::moveFile(const QString& source, const QString& destination, QString* errors)
{
    if (FileDirToolsInternal::refusesNul(source, errors) || FileDirToolsInternal::refusesNul(destination, errors))
        return false;
    // Two names of one file: a copy-and-remove fallback would delete it.
    if (source == destination
        || (FileServices::sameFile(source, destination) && !differOnlyInCase(source, destination)))
        return existsAsEntry(source);
    if (refusesSpecialDestination(destination, errors))
        return false;
    WritableForNow writable(destination);
    const auto fail = [&writable]() {
        writable.restore();
        return false;
    };
    // A folder never replaces another one, empty or not.
    const QFileInfo sourceInfo(source);
    const bool folder = sourceInfo.isDir() && !sourceInfo.isSymLink();
    const bool link = sourceInfo.isSymLink();
    for (int attempt = 1; attempt <= moveAttempts; ++attempt) {
        if (folder ? FileServices::renameNoReplace(source, destination) : FileServices::rename(source, destination)) {
            if (attempt > 1)
                qDebug().noquote() << QStringLiteral("FileDirTools::moveFile succeeded on MoveFileExW( %1, %2 ) after %3 attempts")
                                          .arg(source, destination)
                                          .arg(attempt);
            return true;
        }
        const int renameFailure = errno;
        // The copy opens once: the attempts here are the retries, and the
        // opening layer's own would multiply them.
        int copyFailure = 0;
        const bool copied = link ? FileServices::copySymlink(source, destination)
                                 : copyOneFile(source, destination, errors, false, false, &copyFailure);
        if (copied) {
            if (!QDir().remove(source))
                qDebug().noquote() << QStringLiteral("Failed to remove %1").arg(source);
            if (attempt > 1)
                qDebug().noquote() << QStringLiteral("FileDirTools::moveFile succeeded on CopyFileExW( %1, %2 ) after %3 attempts")
                                          .arg(source, destination)
                                          .arg(attempt);
            return true;
        }
        if (link)
            copyFailure = errno;
        if (isHopelessMove(source, renameFailure, copyFailure))
            return fail();
        ThreadTools::sleep(movePauseMs);
    }
    return fail();
}

bool FileDirTools::moveDirectory(const QString& source, const QString& destination)
{
    if (FileDirToolsInternal::refusesNul(source) || FileDirToolsInternal::refusesNul(destination))
        return false;
    if (FileServices::renameNoReplace(source, destination))
        return true;
    sayKeepingErrno(appendLastErrorText(QStringLiteral("Failed to MoveFileEx dir \"%1\" to \"%2\"").arg(source, destination)));
    return false;
}

namespace {

// The safe replace's temporary is the destination with ".tmp" appended
// (".tmp.1" and on while anything but a leftover of an earlier replacement
// holds that name), renamed over the destination once complete. A
// destination that is no regular file or link is refused before anything
// is written, with the line the other writers give.
bool openViaTemporary(FileReplacement& replacement)
{
    if (replacement.open())
        return true;
    const int failure = errno;
    const std::optional<FileStatus> there =
        failure == EINVAL ? FileServices::status(replacement.destination(), FileServices::NoFollowLinks) : std::nullopt;
    if (there && there->isSpecial())
        FileDirToolsInternal::sayNotRegular(replacement.destination());
    else
        qDebug().noquote() << FileDirTools::appendErrorText(
            QStringLiteral("Could not create a temporary file for \"%1\"").arg(replacement.destination()), unsigned(failure));
    errno = failure;
    return false;
}

} // namespace

bool FileDirTools::copyFileViaTemporary(const QString& source, const QString& destination)
{
    if (FileDirToolsInternal::refusesNul(source) || FileDirToolsInternal::refusesNul(destination))
        return false;
    FileReplacement replacement(destination, 0666, FileReplacement::SuffixedTemporary);
    if (!openViaTemporary(replacement))
        return false;
    if (!FileServices::copyFileInto(source, replacement)) {
        const int failure = errno;
        const std::optional<FileStatus> info = FileServices::status(source, FileServices::FollowLinks);
        qDebug().noquote() << (info && !info->isRegular() && !info->isFolder()
                                   ? notRegularText(source)
                                   : appendErrorText(QStringLiteral("Failed to copy \"%1\" to \"%2\"").arg(source, destination),
                                                     unsigned(failure)));
        return false;
    }
    return replacement.commit();
}

bool FileDirTools::writeFileViaTemporary(const QString& path, const QByteArray& bytes)
{
    if (FileDirToolsInternal::refusesNul(path))
        return false;
    FileReplacement replacement(path, 0666, FileReplacement::SuffixedTemporary);
    if (!openViaTemporary(replacement))
        return false;
    // Written through the descriptor that created it: whatever appears at
    // the name meanwhile gets none of the bytes.
    return FileDirToolsInternal::writeBytesTo(replacement.descriptor(), replacement.temporaryPath(), bytes)
        && replacement.commit();
}

bool FileDirTools::copyThenRemove(const QString& source, const QString& destination, QString* errors)
{
    if (!copyFile(source, destination, errors, false))
        return false;
    // When both name the same file the copy did nothing: keep it.
    if (FileServices::sameFile(source, destination) && !differOnlyInCase(source, destination))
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
