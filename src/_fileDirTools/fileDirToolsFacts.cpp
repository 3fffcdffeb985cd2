// Path facts: kinds, volumes, identity, times and sizes.
#include "_fileDirTools/fileDirTools.h"
#include "platform/directoryStream.h"
#include "platform/mountTable.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QChar slash(QLatin1Char('/'));
const QChar backslash(QLatin1Char('\\'));

// Dirs, Files, NoSymLinks, Hidden, System, NoDot, NoDotDot
constexpr int sizeListingFilters = 0x630B;

bool statPath(const QString& path, struct stat& info)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &info) == 0;
}

using Identity = std::pair<quint64, quint64>; // device, inode

Identity identityOf(const struct stat& info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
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
    struct stat own;
    if (::fstatat(folder, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    struct stat other;
    if (::fstatat(folder, flipped.constData(), &other, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(true) : std::nullopt;
    return identityOf(own) != identityOf(other);
}

std::optional<bool> caseAnswer(const QByteArray& folder, const QByteArray& name)
{
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    const std::optional<bool> answer = caseAnswer(descriptor, name);
    ::close(descriptor);
    return answer;
}

// Looks for an entry of the folder whose name has letters and asks about it;
// at most this many entries are read.
constexpr int caseProbeLimit = 10000;

std::optional<bool> caseAnswerFromEntries(const QByteArray& folder)
{
    DirectoryStream stream(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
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
    const auto joined = [&]() {
        const QByteArray body = parts.join('/');
        return absolute ? QByteArray("/") + body : (body.isEmpty() ? QByteArrayLiteral(".") : body);
    };
    for (const QByteArray& part : text.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            struct stat info;
            if (!parts.isEmpty() && parts.last() != ".." && ::lstat(joined().constData(), &info) == 0
                && S_ISDIR(info.st_mode))
                parts.removeLast();
            else if (!(absolute && parts.isEmpty()))
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    return joined();
}

QByteArray readLink(const QByteArray& path)
{
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
        if (length < 0)
            return QByteArray();
        if (length < buffer.size()) {
            buffer.truncate(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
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
    struct stat info;
    return statPath(path, info) && S_ISDIR(info.st_mode);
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
    struct stat info;
    if (!statPath(path, info) || S_ISDIR(info.st_mode)) // a folder does not open as a file
        return -1;
    // Never opened: a FIFO without a writer would block the open. A file
    // that could not be opened for reading gives no time, as before.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK, AT_EACCESS) != 0)
        return -1;
    // Whole seconds, cut toward zero like the microsecond arithmetic of file times.
    const qint64 micros = qint64(info.st_mtim.tv_sec) * 1000000 + qint64(info.st_mtim.tv_nsec) / 1000;
    return micros / 1000000;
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
    FileIdentity identity;
    struct stat info;
    if (!statPath(path, info))
        return identity;
    const quint64 index = quint64(info.st_ino);
    const quint64 device = quint64(info.st_dev);
    identity.indexHigh = quint32(index >> 32);
    identity.indexLow = quint32(index & 0xFFFFFFFFu);
    identity.volumeSerial = quint32((device ^ (device >> 32)) & 0xFFFFFFFFu);
    return identity;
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
    struct stat info;
    if (!statPath(path, info))
        return 0;
    if (S_ISREG(info.st_mode))
        return info.st_size;
    if (!S_ISDIR(info.st_mode)) // a FIFO, socket or device holds nothing and is never opened
        return 0;
    // By the bytes of the names on folder descriptors, so that no entry is
    // missed for its name; links are not followed below the path; a folder
    // met twice (a bind mount) counts once.
    qint64 total = 0;
    QSet<Identity> visited;
    std::vector<std::unique_ptr<DirectoryStream>> open;
    const auto enter = [&](int descriptor) {
        auto stream = std::make_unique<DirectoryStream>(descriptor);
        struct stat self;
        if (!stream->isOpen() || ::fstat(stream->descriptor(), &self) != 0 || visited.contains(identityOf(self)))
            return;
        visited.insert(identityOf(self));
        open.push_back(std::move(stream));
    };
    enter(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    DirectoryStream::Entry entry;
    while (!open.empty()) {
        DirectoryStream& folder = *open.back();
        if (!folder.next(entry)) {
            open.pop_back();
            continue;
        }
        if (entry.type == DT_REG) {
            struct stat file;
            if (::fstatat(folder.descriptor(), entry.name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(file.st_mode))
                total += file.st_size;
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
    struct stat info;
    if (current.isEmpty() || ::lstat(current.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    // Links are told apart by device and inode, so a loop is seen however its
    // path texts grow ("x -> l2/x" beside "l2 -> ."); the bound is the
    // kernel's own for one lookup.
    constexpr int maxLinks = 40;
    QSet<Identity> seen;
    for (int followed = 0;; ++followed) {
        seen.insert(identityOf(info));
        const QByteArray text = readLink(current);
        if (text.isEmpty() || followed == maxLinks) {
            path = pathFromNative(current);
            return false;
        }
        const QByteArray target = joinLinkTarget(current, text);
        struct stat next;
        if (::lstat(target.constData(), &next) != 0) {
            if (errno == ELOOP || errno == ENAMETOOLONG) {
                path = pathFromNative(current);
                return false;
            }
            path = pathFromNative(target); // the chain ends at a missing file
            return true;
        }
        if (seen.contains(identityOf(next))) {
            path = pathFromNative(current);
            return false;
        }
        if (!S_ISLNK(next.st_mode)) {
            path = pathFromNative(target);
            return true;
        }
        current = target;
        info = next;
    }
}
