#include "platform/freedesktopTrash.h"

#include "platform/directoryStream.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"
#include "platform/mountTable.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FreedesktopTrash {

namespace {

constexpr qint64 maxInfoFileSize = 64 * 1024;
// Room for ".NNNNNN" and ".trashinfo" inside a 255-byte file name.
constexpr int maxBaseNameBytes = 255 - 7 - 10;
constexpr int maxNameNumber = 999999;
const QByteArray infoSuffix = QByteArrayLiteral(".trashinfo");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString fromNative(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

void log(const QString& text)
{
    qDebug().noquote() << text;
}

void setError(int* error, int code)
{
    if (error)
        *error = code;
}

bool isUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }

private:
    int fd;
};

QString lastComponentParent(const QString& path, QString* name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        *name = path;
        return QStringLiteral(".");
    }
    *name = path.mid(slash + 1);
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The device of the path, or of its nearest ancestor that can be examined.
dev_t deviceOfNearest(QString path)
{
    struct stat info;
    while (!path.isEmpty()) {
        if (::stat(native(path).constData(), &info) == 0)
            return info.st_dev;
        if (path == QLatin1String("/"))
            break;
        QString name;
        path = lastComponentParent(path, &name);
    }
    return dev_t(-1);
}

// mkdir -p with the given mode for every folder it makes.
bool makeFolders(const QString& path, mode_t mode)
{
    struct stat info;
    if (::stat(native(path).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    QString name;
    const QString parent = lastComponentParent(path, &name);
    if (parent != path && !makeFolders(parent, mode))
        return false;
    if (::mkdir(native(path).constData(), mode) == 0 || errno == EEXIST)
        return ::stat(native(path).constData(), &info) == 0 && (S_ISDIR(info.st_mode) || (errno = ENOTDIR, false));
    return false;
}

bool isPseudoFileSystem(const QString& type)
{
    static const QSet<QString> pseudo{
        QStringLiteral("proc"),     QStringLiteral("sysfs"),      QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),  QStringLiteral("devtmpfs"),   QStringLiteral("devpts"),
        QStringLiteral("securityfs"), QStringLiteral("debugfs"),  QStringLiteral("tracefs"),
        QStringLiteral("pstore"),   QStringLiteral("bpf"),        QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"), QStringLiteral("configfs"),  QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("autofs"),  QStringLiteral("efivarfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),     QStringLiteral("squashfs"),
        QStringLiteral("selinuxfs"), QStringLiteral("ramfs")};
    return pseudo.contains(type);
}

// The top folder of the volume that holds folder (which must be canonical
// and exist): its mount point, checked against the device; without a usable
// mount table, the last ancestor on the same device.
QString topDirOf(const QString& folder, dev_t device, QString* fileSystemType)
{
    const MountTable::Mount mount = MountTable::mountOf(folder, MountTable::mounts());
    struct stat info;
    if (!mount.mountPoint.isEmpty() && ::stat(native(mount.mountPoint).constData(), &info) == 0
        && info.st_dev == device) {
        if (fileSystemType)
            *fileSystemType = mount.fileSystemType;
        return mount.mountPoint;
    }
    QString top = folder;
    while (top != QLatin1String("/")) {
        QString name;
        const QString parent = lastComponentParent(top, &name);
        if (::stat(native(parent).constData(), &info) != 0 || info.st_dev != device)
            break;
        top = parent;
    }
    if (fileSystemType)
        fileSystemType->clear();
    return top;
}

QString uidText()
{
    return QString::number(::geteuid());
}

// A trash folder of a volume that this user may use: a real folder (not a
// link) owned by the user.
bool isOwnTrashFolder(const QString& path, bool logRefusal)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        return true;
    if (logRefusal)
        log(QStringLiteral("Refusing the trash folder %1: it is %2")
                .arg(path, S_ISLNK(info.st_mode)  ? QStringLiteral("a symbolic link")
                           : !S_ISDIR(info.st_mode) ? QStringLiteral("no folder")
                                                    : QStringLiteral("owned by another user")));
    return false;
}

// $topdir/.Trash when an administrator made it for everyone: a sticky
// folder, not a link.
bool hasSharedTrash(const QString& topDir)
{
    struct stat info;
    const QString shared = joined(topDir, QStringLiteral(".Trash"));
    if (::lstat(native(shared).constData(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX))
        return true;
    log(QStringLiteral("Ignoring %1: it is %2")
            .arg(shared, S_ISLNK(info.st_mode) ? QStringLiteral("a symbolic link")
                         : !S_ISDIR(info.st_mode) ? QStringLiteral("no folder")
                                                  : QStringLiteral("not sticky")));
    return false;
}

// The folder the volume's items go to, made when missing; empty (with errno
// and a debug line) when none can be used.
QString volumeTrashFor(const QString& topDir, int* error)
{
    if (hasSharedTrash(topDir)) {
        const QString own = joined(joined(topDir, QStringLiteral(".Trash")), uidText());
        if ((::mkdir(native(own).constData(), 0700) == 0 || errno == EEXIST) && isOwnTrashFolder(own, true))
            return own;
    }
    const QString own = joined(topDir, QStringLiteral(".Trash-") + uidText());
    if (::mkdir(native(own).constData(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        log(QStringLiteral("Cannot make the trash folder %1: %2").arg(own, FileServices::errnoText(code)));
        setError(error, code);
        return QString();
    }
    if (!isOwnTrashFolder(own, true)) {
        setError(error, EPERM);
        return QString();
    }
    return own;
}

// files/ or info/ inside an open trash folder, made when missing, never
// through a link.
int openSubfolder(int trashFd, const QString& trashFolder, const char* name)
{
    if (::mkdirat(trashFd, name, 0700) != 0 && errno != EEXIST) {
        log(QStringLiteral("Cannot make the trash folder %1: %2")
                .arg(joined(trashFolder, QString::fromLatin1(name)), FileServices::errnoText(errno)));
        return -1;
    }
    const int fd = ::openat(trashFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        log(QStringLiteral("Cannot open the trash folder %1: %2")
                .arg(joined(trashFolder, QString::fromLatin1(name)), FileServices::errnoText(errno)));
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// The name's bytes cut at a UTF-8 character boundary so that a number and
// the info suffix still fit into one file name.
QByteArray shortenedName(const QByteArray& name)
{
    if (name.size() <= maxBaseNameBytes)
        return name;
    qsizetype end = maxBaseNameBytes;
    while (end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

bool hasBadComponent(const QByteArray& relative)
{
    const QList<QByteArray> parts = relative.split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return true;
    }
    return false;
}

// The absolute original path of an info file's Path, or nothing when it
// leaves the volume or is no usable text.
std::optional<QString> resolveOriginal(const QByteArray& path, const QString& topDir)
{
    QByteArray absolute;
    if (topDir.isEmpty()) {
        if (!path.startsWith('/') || path.size() < 2 || hasBadComponent(path.mid(1)))
            return std::nullopt;
        absolute = path;
    } else {
        const QByteArray top = native(topDir);
        QByteArray relative;
        if (path.startsWith('/')) {
            const QByteArray prefix = top.endsWith('/') ? top : top + '/';
            if (!path.startsWith(prefix) || path.size() == prefix.size())
                return std::nullopt;
            relative = path.mid(prefix.size());
        } else {
            relative = path;
        }
        if (hasBadComponent(relative))
            return std::nullopt;
        absolute = top.endsWith('/') ? top + relative : top + '/' + relative;
    }
    if (!isUtf8(absolute))
        return std::nullopt;
    return QString::fromUtf8(absolute);
}

// The volume's top folder of a trash folder, empty for the home trash;
// nothing for a folder that is no trash folder.
std::optional<QString> topDirOfTrash(const QString& trashFolder)
{
    if (trashFolder == homeTrashPath())
        return QString();
    QString name;
    const QString parent = lastComponentParent(trashFolder, &name);
    if (name == QStringLiteral(".Trash-") + uidText())
        return parent;
    QString sharedName;
    const QString top = lastComponentParent(parent, &sharedName);
    if (name == uidText() && sharedName == QLatin1String(".Trash"))
        return top;
    return std::nullopt;
}

} // namespace

// --- Info files ---

QByteArray encodePath(const QByteArray& path)
{
    return path.toPercentEncoding(QByteArrayLiteral("/"));
}

std::optional<QByteArray> decodePath(const QByteArray& encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '%') {
            out.append(c);
            continue;
        }
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hex(encoded.at(i + 1));
        const int low = hex(encoded.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        out.append(char(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<TrashInfo> parseTrashInfo(const QByteArray& bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    bool inGroup = false;
    bool seenGroup = false;
    std::optional<QByteArray> path;
    std::optional<QByteArray> date;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (line == "[Trash Info]") {
                if (seenGroup)
                    return std::nullopt;
                seenGroup = inGroup = true;
            } else {
                // Nothing but comments may come before the group.
                if (!seenGroup)
                    return std::nullopt;
                inGroup = false;
            }
            continue;
        }
        if (!seenGroup)
            return std::nullopt;
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (key == "Path") {
            if (path)
                return std::nullopt;
            path = value;
        } else if (key == "DeletionDate") {
            if (date)
                return std::nullopt;
            date = value;
        }
    }
    if (!path)
        return std::nullopt;
    const std::optional<QByteArray> decoded = decodePath(*path);
    if (!decoded || decoded->isEmpty() || decoded->contains('\0'))
        return std::nullopt;
    TrashInfo info;
    info.path = *decoded;
    if (date)
        info.deletionDate = QDateTime::fromString(QString::fromLatin1(*date), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return info;
}

QByteArray formatTrashInfo(const QByteArray& path, const QDateTime& deletionDate)
{
    return QByteArrayLiteral("[Trash Info]\nPath=") + encodePath(path) + QByteArrayLiteral("\nDeletionDate=")
        + deletionDate.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

// --- Paths ---

QString originalPathOf(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty() || trimmed == QLatin1String("/"))
        return QString();
    QString name;
    const QString parent = lastComponentParent(trimmed, &name);
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty() || name.isEmpty())
        return QString();
    return joined(canonicalParent, name);
}

QString homeTrashPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return joined(data, QStringLiteral("Trash"));
}

QStringList trashFoldersFor(const QStringList& paths)
{
    QStringList folders;
    const QString home = homeTrashPath();
    if (!home.isEmpty() && QFileInfo(home).isDir())
        folders.append(home);
    QSet<QString> tops;
    for (const QString& path : paths) {
        const QString original = originalPathOf(path);
        if (original.isEmpty())
            continue;
        QString name;
        const QString parent = lastComponentParent(original, &name);
        struct stat info;
        if (::stat(native(parent).constData(), &info) != 0)
            continue;
        QString type;
        const QString top = topDirOf(parent, info.st_dev, &type);
        if (top.isEmpty() || isPseudoFileSystem(type) || tops.contains(top))
            continue;
        tops.insert(top);
        struct stat shared;
        const QString sharedOwn = joined(joined(top, QStringLiteral(".Trash")), uidText());
        const QString sharedFolder = joined(top, QStringLiteral(".Trash"));
        if (::lstat(native(sharedFolder).constData(), &shared) == 0 && S_ISDIR(shared.st_mode)
            && (shared.st_mode & S_ISVTX) && isOwnTrashFolder(sharedOwn, false) && sharedOwn != home)
            folders.append(sharedOwn);
        const QString own = joined(top, QStringLiteral(".Trash-") + uidText());
        if (isOwnTrashFolder(own, false) && own != home)
            folders.append(own);
    }
    return folders;
}

QList<Item> itemsOf(const QString& trashFolder)
{
    QList<Item> items;
    const std::optional<QString> topDir = topDirOfTrash(trashFolder);
    if (!topDir)
        return items;
    const bool home = topDir->isEmpty();
    const int trashFd = ::open(native(trashFolder).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (home ? 0 : O_NOFOLLOW));
    if (trashFd < 0)
        return items;
    Descriptor trash(trashFd);
    // A volume's trash folder that someone else made is not this user's.
    struct stat trashStatus;
    if (!home && (::fstat(trash.get(), &trashStatus) != 0 || trashStatus.st_uid != ::geteuid()))
        return items;
    Descriptor files(DirectoryStream::openFolder(trash.get(), QByteArrayLiteral("files")));
    if (!files.isValid())
        return items;
    DirectoryStream info(DirectoryStream::openFolder(trash.get(), QByteArrayLiteral("info")));
    if (!info.isOpen())
        return items;

    DirectoryStream::Entry entry;
    while (info.next(entry)) {
        if (entry.type != DT_REG || !entry.name.endsWith(infoSuffix) || entry.name.size() == infoSuffix.size())
            continue;
        const QByteArray name = entry.name.chopped(infoSuffix.size());
        if (!isUtf8(name) || name == "." || name == "..")
            continue;
        Descriptor file(::openat(info.descriptor(), entry.name.constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_size > maxInfoFileSize)
            continue;
        QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        const std::optional<TrashInfo> parsed = parseTrashInfo(bytes);
        if (!parsed)
            continue;
        const std::optional<QString> original = resolveOriginal(parsed->path, *topDir);
        if (!original)
            continue;
        struct stat itemStatus;
        if (::fstatat(files.get(), name.constData(), &itemStatus, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Item item;
        item.trashedPath = joined(joined(trashFolder, QStringLiteral("files")), QString::fromUtf8(name));
        item.infoPath = joined(joined(trashFolder, QStringLiteral("info")), QString::fromUtf8(entry.name));
        item.originalPath = *original;
        item.deletionDate = parsed->deletionDate;
        item.isFolder = S_ISDIR(itemStatus.st_mode);
        item.isSymLink = S_ISLNK(itemStatus.st_mode);
        items.append(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.deletionDate.isValid() != b.deletionDate.isValid())
            return !a.deletionDate.isValid();
        if (a.deletionDate != b.deletionDate)
            return a.deletionDate < b.deletionDate;
        return a.trashedPath < b.trashedPath;
    });
    return items;
}

// --- Moving ---

std::optional<QString> moveToTrash(const QString& path, int* error)
{
    const QString original = originalPathOf(path);
    QString name;
    const QString parent = lastComponentParent(original, &name);
    if (original.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        const int code = original.isEmpty() && !path.isEmpty() && path != QLatin1String("/") ? ENOENT : EINVAL;
        log(QStringLiteral("Cannot put %1 into the trash: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    const QByteArray originalBytes = native(original);
    struct stat item;
    struct stat folder;
    if (::lstat(originalBytes.constData(), &item) != 0 || ::stat(native(parent).constData(), &folder) != 0) {
        const int code = errno;
        log(QStringLiteral("Cannot put %1 into the trash: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    if (item.st_dev != folder.st_dev) {
        log(QStringLiteral("Cannot put %1 into the trash: it is a mount point").arg(path));
        setError(error, EBUSY);
        return std::nullopt;
    }

    // The trash of the item's volume: the home trash on the home trash's own
    // device, else the volume's.
    QString trashFolder;
    QString topDir;
    const QString home = homeTrashPath();
    QString trashName;
    const QString dataHome = home.isEmpty() ? QString() : lastComponentParent(home, &trashName);
    if (!home.isEmpty() && deviceOfNearest(home) == item.st_dev) {
        if (!makeFolders(dataHome, 0700)) {
            const int code = errno;
            log(QStringLiteral("Cannot make the trash folder %1: %2").arg(dataHome, FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        trashFolder = home;
    } else {
        QString type;
        topDir = topDirOf(parent, folder.st_dev, &type);
        // The listing never visits these: what went there could not come back.
        if (isPseudoFileSystem(type)) {
            log(QStringLiteral("Cannot put %1 into the trash: it lies on a %2 file system").arg(path, type));
            setError(error, EPERM);
            return std::nullopt;
        }
        trashFolder = volumeTrashFor(topDir, error);
        if (trashFolder.isEmpty())
            return std::nullopt;
    }

    // Never the trash into itself, nor a folder that holds the trash.
    QString folderName;
    const QString trashParent = QFileInfo(lastComponentParent(trashFolder, &folderName)).canonicalFilePath();
    const QString trashCanonical = trashParent.isEmpty() ? QString() : joined(trashParent, folderName);
    if (!trashCanonical.isEmpty()
        && (original == trashCanonical || trashCanonical.startsWith(original + QLatin1Char('/'))
            || original.startsWith(trashCanonical + QLatin1Char('/')))) {
        log(QStringLiteral("Cannot put %1 into the trash: it is the trash folder %2 or holds it")
                .arg(path, trashFolder));
        setError(error, EINVAL);
        return std::nullopt;
    }

    if (topDir.isEmpty() && ::mkdir(native(trashFolder).constData(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        log(QStringLiteral("Cannot make the trash folder %1: %2").arg(trashFolder, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    Descriptor trash(::open(native(trashFolder).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (topDir.isEmpty() ? 0 : O_NOFOLLOW)));
    if (!trash.isValid()) {
        const int code = errno;
        log(QStringLiteral("Cannot open the trash folder %1: %2").arg(trashFolder, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    Descriptor files(openSubfolder(trash.get(), trashFolder, "files"));
    const int filesError = errno;
    if (!files.isValid()) {
        setError(error, filesError);
        return std::nullopt;
    }
    Descriptor info(openSubfolder(trash.get(), trashFolder, "info"));
    const int infoError = errno;
    if (!info.isValid()) {
        setError(error, infoError);
        return std::nullopt;
    }
    struct stat filesStatus;
    if (::fstat(files.get(), &filesStatus) != 0 || filesStatus.st_dev != item.st_dev) {
        log(QStringLiteral("Cannot put %1 into the trash folder %2: %3").arg(path, trashFolder, FileServices::errnoText(EXDEV)));
        setError(error, EXDEV);
        return std::nullopt;
    }

    QByteArray recorded = originalBytes;
    if (!topDir.isEmpty())
        recorded = topDir == QLatin1String("/") ? originalBytes.mid(1) : originalBytes.mid(native(topDir).size() + 1);
    const QByteArray content = formatTrashInfo(recorded, QDateTime::currentDateTime());
    const QByteArray base = shortenedName(native(name));

    for (int number = 1; number <= maxNameNumber; ++number) {
        const QByteArray candidate = number == 1 ? base : base + '.' + QByteArray::number(number);
        const QByteArray infoName = candidate + infoSuffix;
        const int infoFd =
            ::openat(info.get(), infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (infoFd < 0) {
            if (errno == EEXIST)
                continue;
            const int code = errno;
            log(QStringLiteral("Cannot make the trash info file %1: %2")
                    .arg(joined(joined(trashFolder, QStringLiteral("info")), fromNative(infoName)), FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        bool written = writeAll(infoFd, content) && ::fsync(infoFd) == 0;
        int code = errno;
        if (::close(infoFd) != 0 && written) {
            written = false;
            code = errno;
        }
        if (!written) {
            ::unlinkat(info.get(), infoName.constData(), 0);
            log(QStringLiteral("Cannot write the trash info file %1: %2")
                    .arg(joined(joined(trashFolder, QStringLiteral("info")), fromNative(infoName)), FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        if (FileServicesInternal::renameNoReplaceAt(AT_FDCWD, originalBytes, files.get(), candidate)) {
            return joined(joined(trashFolder, QStringLiteral("files")), fromNative(candidate));
        }
        code = errno;
        ::unlinkat(info.get(), infoName.constData(), 0);
        // A leftover of another client under that name: take the next one.
        if (code == EEXIST || code == ENOTEMPTY)
            continue;
        log(QStringLiteral("Cannot move %1 into the trash folder %2: %3").arg(path, trashFolder, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    log(QStringLiteral("Cannot put %1 into the trash folder %2: no free name").arg(path, trashFolder));
    setError(error, EEXIST);
    return std::nullopt;
}

bool restore(const Item& item, const QString& destination, int* error)
{
    const QByteArray to = native(destination);
    QString name;
    const QString parent = lastComponentParent(destination, &name);
    if (!makeFolders(parent, 0755)) {
        const int code = errno;
        log(QStringLiteral("Cannot make the folder %1 to restore %2: %3").arg(parent, item.trashedPath, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    if (!FileServicesInternal::renameNoReplaceAt(AT_FDCWD, native(item.trashedPath), AT_FDCWD, to)) {
        const int code = errno;
        log(QStringLiteral("Cannot restore %1 as %2: %3").arg(item.trashedPath, destination, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    if (::unlink(native(item.infoPath).constData()) != 0)
        log(QStringLiteral("Cannot remove the trash info file %1: %2").arg(item.infoPath, FileServices::errnoText(errno)));
    return true;
}

} // namespace FreedesktopTrash
