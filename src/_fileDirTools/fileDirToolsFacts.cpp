// Path facts: kinds, volumes, identity, times and sizes.
#include "_fileDirTools/fileDirTools.h"
#include "platform/mountTable.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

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
    if (path.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    const bool ok = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!ok || S_ISDIR(info.st_mode)) // a folder does not open as a file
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
    const QString name = pathSection(path, -1);
    const QString flipped = name.isLower() ? name.toUpper() : name.toLower();
    return fileIdentity(parentPath(path, 1) + slash + flipped) != identity;
}

bool FileDirTools::sameFile(const QString& a, const QString& b)
{
    const QString first = QFileInfo(a).canonicalFilePath();
    const QString second = QFileInfo(b).canonicalFilePath();
    // Two missing paths both have an empty canonical path but name no file.
    if (first.isEmpty() || second.isEmpty())
        return false;
    const Qt::CaseSensitivity sensitivity = isCaseSensitive(a) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return first.compare(second, sensitivity) == 0;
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
    const QFileInfo info(path);
    if (info.isFile())
        return info.size();
    qint64 total = 0;
    const QStringList names = QDir(path).entryList(QDir::Filters(sizeListingFilters), QDir::NoSort);
    for (const QString& name : names)
        total += pathSize(QStringLiteral("%1/%2").arg(path, name));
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
    if (!QFileInfo(path).isSymLink())
        return std::nullopt;
    QStringList seen;
    do {
        seen.append(path);
        const QString target = QFileInfo(path).symLinkTarget();
        if (seen.contains(target))
            return false;
        path = target;
    } while (QFileInfo(path).isSymLink());
    return true;
}
