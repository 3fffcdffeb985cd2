// Path facts: kinds, volumes, identity, times and sizes.
#include "_fileDirTools/fileDirTools.h"
#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/mountTable.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const QChar slash(QLatin1Char('/'));
const QChar backslash(QLatin1Char('\\'));

std::optional<FileStatus> statusOf(const QString& path)
{
    return FileServices::status(path, FileServices::FollowLinks);
}

// The last component of a native path and the folder that holds it
// ("." for a bare name); trailing slashes do not count.
std::pair<QByteArray, QByteArray> splitLast(QByteArray native)
{
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const qsizetype cut = native.lastIndexOf('/');
    if (cut < 0)
        return {QByteArrayLiteral("."), native};
    return {cut == 0 ? QByteArrayLiteral("/") : native.left(cut), native.mid(cut + 1)};
}

// The name in the other letter case: upper case when it is all lower case,
// else lower case. Empty when the name has no letters that change, as such
// a name cannot tell whether its folder tells letter case apart.
QByteArray flippedCase(const QByteArray& name)
{
    if (name.isEmpty() || name == "/" || !DirectoryStream::roundTrips(name))
        return QByteArray();
    const QString text = QString::fromUtf8(name);
    const QString flipped = text.isLower() ? text.toUpper() : text.toLower();
    return flipped == text ? QByteArray() : flipped.toUtf8();
}

// Whether the folder tells name from its flipped spelling: the flipped name
// missing, or naming another file, means it does. Nothing when the name
// cannot tell or does not exist.
std::optional<bool> caseAnswer(int folder, const QByteArray& name)
{
    const QByteArray flipped = flippedCase(name);
    if (flipped.isEmpty())
        return std::nullopt;
    const std::optional<FileStatus> own = FileServices::statusAt(folder, name, FileServices::NoFollowLinks);
    if (!own)
        return std::nullopt;
    const std::optional<FileStatus> other = FileServices::statusAt(folder, flipped, FileServices::NoFollowLinks);
    if (!other)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(true) : std::nullopt;
    return own->key != other->key;
}

std::optional<bool> caseAnswer(const QByteArray& folder, const QByteArray& name)
{
    const FileDescriptor descriptor(FileServices::openFolder(folder, FileServices::FollowLinks));
    if (!descriptor.isValid())
        return std::nullopt;
    return caseAnswer(descriptor.get(), name);
}

// Looks for an entry of the folder whose name has letters and asks about it;
// at most this many entries are read.
constexpr int caseProbeLimit = 10000;

std::optional<bool> caseAnswerFromEntries(const QByteArray& folder)
{
    DirectoryStream stream(FileServices::openFolder(folder, FileServices::FollowLinks));
    DirectoryStream::Entry entry;
    for (int read = 0; read < caseProbeLimit && stream.next(entry); ++read) {
        if (const std::optional<bool> answer = caseAnswer(stream.descriptor(), entry.name))
            return answer;
    }
    return std::nullopt;
}

// The target of a link joined to the folder that holds the link. "." goes;
// ".." takes back the component before it only when that is a folder and
// not a link, where the two spellings name the same folder.
QByteArray joinLinkTarget(const QByteArray& link, const QByteArray& text)
{
    const bool absolute = text.startsWith('/') || link.startsWith('/');
    QList<QByteArray> parts;
    if (!text.startsWith('/')) {
        for (const QByteArray& part : link.split('/')) {
            if (!part.isEmpty() && part != ".")
                parts.append(part);
        }
        if (!parts.isEmpty())
            parts.removeLast();
    }
    const auto isFolderEntry = [](const QByteArray& native) {
        const std::optional<FileStatus> info = FileServices::nativeStatus(native, FileServices::NoFollowLinks);
        return info && info->isFolder();
    };
    const auto joined = [&]() {
        const QByteArray body = parts.join('/');
        return absolute ? QByteArray("/") + body : (body.isEmpty() ? QByteArrayLiteral(".") : body);
    };
    for (const QByteArray& part : text.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty() && parts.last() != ".." && isFolderEntry(joined()))
                parts.removeLast();
            else if (!(absolute && parts.isEmpty()))
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    return joined();
}

QString pathFromNative(const QByteArray& native)
{
    if (!DirectoryStream::roundTrips(native))
        qDebug().noquote() << QStringLiteral("The path %1 is not valid UTF-8 and cannot be named exactly")
                                  .arg(DirectoryStream::printableName(native));
    return QFile::decodeName(native);
}

// The volume of a rooted path; a drive letter root ("C:/") names no volume here.
bool isRemoteRoot(const QString& path, const QString& root)
{
    if (root.isEmpty() || !root.startsWith(slash))
        return false;
    return MountTable::isRemotePath(QDir::cleanPath(FileDirTools::toForwardSlashes(path)));
}

} // namespace

// --- Kinds ---

bool FileDirTools::isDirectory(const QString& path)
{
    const std::optional<FileStatus> info = statusOf(path);
    return info && info->isFolder();
}

bool FileDirTools::isFilesystemDirectory(const QString& path)
{
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    std::error_code error;
    const bool directory = std::filesystem::is_directory(native, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        qDebug().noquote() << QStringLiteral("Failed to get the status of %1: %2 (errno=%3)")
                                  .arg(path, QString::fromLocal8Bit(error.message().c_str()))
                                  .arg(error.value());
        return false;
    }
    return directory;
}

void FileDirTools::splitFilesAndFolders(const QStringList& paths, QStringList& files, QStringList& folders)
{
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            folders.append(path);
        else
            files.append(path);
    }
}

// --- Times ---

QDateTime FileDirTools::birthTime(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileBirthTime).toUTC();
}

qint64 FileDirTools::lastWriteTime(const QString& path)
{
    const std::optional<FileStatus> info = statusOf(path);
    if (!info || info->isFolder()) // a folder does not open as a file
        return -1;
    // Never opened: a FIFO without a writer would block the open. A file
    // that could not be opened for reading gives no time, as before.
    if (!FileServices::isAccessible(path, FileServices::Readable, FileServices::EffectiveIds))
        return -1;
    // Whole seconds, cut toward zero like the microsecond arithmetic of file times.
    return info->modificationMicroseconds() / 1000000;
}

// --- Volumes ---

bool FileDirTools::isUncPath(const QString& path)
{
    if (path.size() < 5)
        return false;
    const QChar separator = path.at(0);
    if (!(separator == slash || separator == backslash) || path.at(1) != separator)
        return false;
    const qsizetype next = path.indexOf(separator, 2);
    return next >= 3 && next != path.size() - 1;
}

char FileDirTools::uncSeparator(const QString& path)
{
    if (path.size() <= 4)
        return 0;
    char separator = 0;
    if (path.startsWith(QLatin1String("//")))
        separator = '/';
    else if (path.startsWith(QLatin1String("\\\\")))
        separator = '\\';
    else
        return 0;
    const qsizetype next = path.indexOf(QLatin1Char(separator), 2);
    return next >= 3 ? separator : 0;
}

QString FileDirTools::driveRoot(const QString& path)
{
    const QString text = toForwardSlashes(path);
    const qsizetype first = text.indexOf(slash);
    if (first < 0)
        return QString();
    if (first == 0) {
        const qsizetype second = text.indexOf(slash, 1);
        if (second < 0)
            return text;
        if (second == 1) {
            const qsizetype third = text.indexOf(slash, 2);
            if (third < 0)
                return QString();
            const qsizetype fourth = text.indexOf(slash, third + 1);
            return (fourth < 0 ? text : text.left(fourth)) + slash;
        }
        return text.left(second);
    }
    if (first == 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter())
        return text.left(3);
    return QString();
}

bool FileDirTools::isNetworkPath(const QString& path)
{
    if (isUncPath(path))
        return true;
    const QString root = driveRoot(path);
    if (root.isEmpty())
        return true;
    return isRemoteRoot(path, root);
}

void FileDirTools::splitLocalAndNetwork(const QStringList& paths, QStringList& local, QStringList& network)
{
    for (const QString& path : paths) {
        if (isUncPath(path) || isRemoteRoot(path, driveRoot(path)))
            network.append(path);
        else
            local.append(path);
    }
}

QString FileDirTools::universalPath(const QString& path)
{
    const QString clean = QDir::cleanPath(toForwardSlashes(path));
    if (!clean.startsWith(slash) || isUncPath(clean))
        return path;
    const MountTable::Mount mount = MountTable::mountOf(clean, MountTable::mounts());
    if (mount.mountPoint.isEmpty() || !MountTable::isRemoteType(mount.fileSystemType))
        return path;
    const QString share = MountTable::shareName(mount);
    if (share.isEmpty())
        return path;
    const QString rest = mount.mountPoint == QLatin1String("/") ? clean.mid(1) : clean.mid(mount.mountPoint.size() + 1);
    return rest.isEmpty() ? share : share + slash + rest;
}

// --- Identity ---

FileIdentity FileDirTools::fileIdentity(const QString& path)
{
    return FileIdentity::fromKey(FileServices::key(path, FileServices::FollowLinks));
}

bool FileDirTools::isCaseSensitive(const QString& path)
{
    const FileIdentity identity = fileIdentity(path);
    if (identity.isNull())
        return false;
    const auto [folder, name] = splitLast(QFile::encodeName(path));
    // The name itself, when it has letters.
    if (const std::optional<bool> answer = caseAnswer(folder, name))
        return *answer;
    // Else another entry of the same folder that has letters.
    if (const std::optional<bool> answer = caseAnswerFromEntries(folder))
        return *answer;
    // Else the nearest folder on the way up whose name has letters; a mount
    // on the way may answer differently, but nothing nearer can tell.
    QByteArray up = QFile::encodeName(QFileInfo(QFile::decodeName(folder)).canonicalFilePath());
    while (up.size() > 1) {
        const auto [above, component] = splitLast(up);
        if (const std::optional<bool> answer = caseAnswer(above, component))
            return *answer;
        up = above;
    }
    // No name anywhere tells: the file systems of this platform tell case apart.
    return true;
}

bool FileDirTools::sameFile(const QString& a, const QString& b)
{
    const QString first = QFileInfo(a).canonicalFilePath();
    const QString second = QFileInfo(b).canonicalFilePath();
    // Two missing paths both have an empty canonical path but name no file.
    if (first.isEmpty() || second.isEmpty())
        return false;
    if (first == second)
        return true;
    if (first.compare(second, Qt::CaseInsensitive) != 0)
        return false;
    // Spellings that differ only in letter case name one file where the
    // folders ignore case; the identities say so, letters or not.
    const FileIdentity identity = fileIdentity(a);
    return !identity.isNull() && identity == fileIdentity(b);
}

bool FileDirTools::existsWithExactCase(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QDirIterator it(info.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() == name)
            return true;
    }
    return false;
}

bool FileDirTools::existsAndReadable(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isReadable();
}

// --- Sizes ---

qint64 FileDirTools::pathSize(const QString& path)
{
    const std::optional<FileStatus> info = statusOf(path);
    if (!info)
        return 0;
    if (info->isRegular())
        return info->size;
    if (!info->isFolder()) // a FIFO, socket or device holds nothing and is never opened
        return 0;
    // By the bytes of the names on folder descriptors, so that no entry is
    // missed for its name; links are not followed below the path; a folder
    // met twice (a bind mount) counts once.
    qint64 total = 0;
    QSet<FileKey> visited;
    std::vector<std::unique_ptr<DirectoryStream>> open;
    const auto enter = [&](int descriptor) {
        auto stream = std::make_unique<DirectoryStream>(descriptor);
        if (!stream->isOpen())
            return;
        const FileKey self = FileDescriptor::key(stream->descriptor());
        if (self.isNull() || visited.contains(self))
            return;
        visited.insert(self);
        open.push_back(std::move(stream));
    };
    enter(FileServices::openFolder(QFile::encodeName(path), FileServices::FollowLinks));
    DirectoryStream::Entry entry;
    while (!open.empty()) {
        DirectoryStream& folder = *open.back();
        if (!folder.next(entry)) {
            open.pop_back();
            continue;
        }
        if (entry.type == DT_REG) {
            const std::optional<FileStatus> file =
                FileServices::statusAt(folder.descriptor(), entry.name, FileServices::NoFollowLinks);
            if (file && file->isRegular())
                total += file->size;
        } else if (entry.type == DT_DIR) {
            const int child = DirectoryStream::openFolder(folder.descriptor(), entry.name);
            if (child >= 0)
                enter(child);
            else if (errno == EMFILE || errno == ENFILE)
                qDebug().noquote() << QStringLiteral("Size of %1 left out, too many open folders: %2 (errno=%3)")
                                          .arg(path, DirectoryStream::printableName(entry.name))
                                          .arg(errno);
        }
    }
    return total;
}

qint64 FileDirTools::totalSize(const QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths)
        total += pathSize(path);
    return total;
}

// --- Link chains ---

std::optional<bool> FileDirTools::resolveSymlinkChain(QString& path)
{
    QByteArray current = QFile::encodeName(path);
    std::optional<FileStatus> info = FileServices::status(path, FileServices::NoFollowLinks);
    if (!info || !info->isSymbolicLink())
        return std::nullopt;
    // Links are told apart by device and inode, so a loop is seen however its
    // path texts grow ("x -> l2/x" beside "l2 -> ."); the bound is the
    // kernel's own for one lookup.
    constexpr int maxLinks = 40;
    QSet<FileKey> seen;
    for (int followed = 0;; ++followed) {
        seen.insert(info->key);
        const QByteArray text = FileServices::readLink(current).value_or(QByteArray());
        if (text.isEmpty() || followed == maxLinks) {
            path = pathFromNative(current);
            return false;
        }
        const QByteArray target = joinLinkTarget(current, text);
        const std::optional<FileStatus> next = FileServices::nativeStatus(target, FileServices::NoFollowLinks);
        if (!next) {
            if (errno == ELOOP || errno == ENAMETOOLONG) {
                path = pathFromNative(current);
                return false;
            }
            path = pathFromNative(target); // the chain ends at a missing file
            return true;
        }
        if (seen.contains(next->key)) {
            path = pathFromNative(current);
            return false;
        }
        if (!next->isSymbolicLink()) {
            path = pathFromNative(target);
            return true;
        }
        current = target;
        info = next;
    }
}
