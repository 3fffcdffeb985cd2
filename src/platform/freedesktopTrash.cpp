/*
 * Moves files into a per-user trash on their own file system, lists a trash folder's items and
 * puts them back. moveToTrash picks the home trash when it shares the item's device, else the
 * volume's .Trash/<uid> or .Trash-<uid>, and putInto writes a .trashinfo file with the original
 * path and date before renaming the item into files/. Each trash folder is opened and judged once
 * as a HeldTrash, and later work goes through its descriptors with the *at calls. itemsOf turns
 * info files into Items carrying device and inode identities, which restore checks before renaming
 * an item back.
 */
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
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FreedesktopTrash {

namespace {

// itemsOf skips any info file larger than this before reading a byte of it, so one listing reads
// at most this much per file.
constexpr qint64 maxInfoFileSize = 64 * 1024;
// Room for ".NNNNNN" and ".trashinfo" inside a 255-byte file name.
constexpr int maxBaseNameBytes = 255 - 7 - 10;
// The highest number putInto appends. ".999999" is the seven bytes reserved above, so base, number
// and suffix fit one file name: 238 + 7 + 10 = 255.
constexpr int maxNameNumber = 999999;
// An info file's name is its item's name in files/ plus this suffix. itemsOf strips it to find the
// item, and restore removes the info file by its full name.
const QByteArray infoSuffix = QByteArrayLiteral(".trashinfo");

// Turns a Qt path into the bytes the system calls take, in Qt's local file name encoding.
// fromNative is its inverse and serves only log lines and returned paths.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString fromNative(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

// Every failure in this file is reported here as a debug line as well as through the error code.
// noquote keeps paths free of added quotes and escapes.
void log(const QString& text)
{
    qDebug().noquote() << text;
}

// A null error pointer ignores the cause. holdTrashOfVolume passes one for its first attempt, so
// that only the fallback's cause reaches its caller.
void setError(int* error, int code)
{
    if (error)
        *error = code;
}

// True only when the bytes survive a UTF-8 round trip. Invalid sequences decode to replacement
// characters whose encoding differs from the input, so a lone 0xFF byte fails.
bool isUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    // Takes ownership of fd. -1 means holding nothing, which isValid reports as false.
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // A move leaves the source at -1, so only one object ever closes a given descriptor.
    Descriptor(Descriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    // Closes whatever this object held before it takes over the other's descriptor.
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    int get() const { return fd; }
    bool isValid() const { return fd >= 0; }
    // Gives up ownership without closing, as itemsOf does when it hands info/ to a
    // DirectoryStream.
    int release() { return std::exchange(fd, -1); }

private:
    void reset()
    {
        if (fd >= 0) {
            // errno is saved and restored around close, so a caller that reads errno after a
            // descriptor goes out of scope still sees the cause of the failed call.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = -1;
        }
    }

    int fd;
};

// Splits at the last slash. "a" gives "." and name "a", "/a" gives "/" and "a", and "/x/y" gives
// "/x" and "y". A trailing slash leaves the name empty, so "/x/" gives "/x" and "". name must not
// be null.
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

// Avoids a doubled slash when folder is "/" or ends in one, so "/" and "a" give "/a".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The device of the path, or of its nearest ancestor that can be examined.
dev_t deviceOfNearest(QString path)
{
    struct stat info;
    // Climbs one component at a time until stat succeeds. For a "/data/u/Trash" not made yet, it
    // returns the device of "/data/u" or higher, which is where the trash would be made. It
    // returns dev_t(-1) for an empty path or when even "/" fails.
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
    // Any cause other than a missing path, such as a permission error, stops at once with errno as
    // stat left it.
    if (errno != ENOENT)
        return false;
    QString name;
    const QString parent = lastComponentParent(path, &name);
    // Parents are made first, recursively. "/" and "." are their own parents, which ends the
    // recursion.
    if (parent != path && !makeFolders(parent, mode))
        return false;
    // EEXIST is accepted because another process may make the folder between stat and mkdir. The
    // stat that follows still requires a folder, and the comma expression turns anything else into
    // ENOTDIR. The mode applies only to folders made here, narrowed by the umask.
    if (::mkdir(native(path).constData(), mode) == 0 || errno == EEXIST)
        return ::stat(native(path).constData(), &info) == 0 && (S_ISDIR(info.st_mode) || (errno = ENOTDIR, false));
    return false;
}

// File system types whose contents are not user files. The match is exact, so an empty or unknown
// type counts as an ordinary file system.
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
    // mountOf gets the whole mount table. Its answer is used only when the mount point's own
    // device matches, so a stale table falls through to the walk below.
    const MountTable::Mount mount = MountTable::mountOf(folder, MountTable::mounts());
    struct stat info;
    if (!mount.mountPoint.isEmpty() && ::stat(native(mount.mountPoint).constData(), &info) == 0
        && info.st_dev == device) {
        if (fileSystemType)
            *fileSystemType = mount.fileSystemType;
        return mount.mountPoint;
    }
    QString top = folder;
    // Climbs while the parent is still on device. For "/media/usb/docs" the walk stops at
    // "/media/usb" when "/media" reports another device. The type is cleared, so
    // isPseudoFileSystem lets such a volume through.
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

// The effective user id in decimal, as used in ".Trash-<uid>" and ".Trash/<uid>" and compared by
// topDirOfTrash.
QString uidText()
{
    return QString::number(::geteuid());
}

// A trash folder held open from the moment it was judged, with its files/
// and info/: every write, listing and restore goes through these, so that
// whatever is renamed or exchanged at its path afterwards changes nothing.
struct HeldTrash
{
    QString path;   // as named, for item paths and debug lines
    QString topDir; // the volume's top folder; empty for the home trash
    // The trash folder itself. files and info are opened below this descriptor, not by path.
    Descriptor folder;
    Descriptor files;
    Descriptor info;
    // The device and inode of folder as fstat saw them when it was judged. putInto compares items
    // against them, and itemsOf copies them into each Item for restore's check.
    dev_t device = 0;
    ino_t inode = 0;
};

// Shared is $topdir/.Trash/<uid> below a shared sticky folder. Own is $topdir/.Trash-<uid>
// directly in the top folder.
enum class VolumeTrash { Shared, Own };

// A trash folder (or its files/ or info/) held open: this user's (not asked
// of the home trash, whose place is the user's own) and open to nobody else;
// one of the user's own that others may enter is made 0700 first.
bool judgeHeldFolder(int fd, const QString& path, bool mustOwn, struct stat* status, int* error)
{
    struct stat info;
    // fstat on the held descriptor, so the checks apply to the very folder later used, whatever
    // its path names by then.
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        log(QStringLiteral("Cannot examine the trash folder %1: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    // A folder of another user is refused only when mustOwn is set. Otherwise it is accepted with
    // no permission check at all.
    if (info.st_uid != ::geteuid()) {
        if (mustOwn) {
            log(QStringLiteral("Refusing the trash folder %1: it is owned by another user").arg(path));
            setError(error, EPERM);
            return false;
        }
    } else if ((info.st_mode & 077) != 0) {
        // Any group or other bit triggers this: mode 0755 gives 0755 & 077 = 055, so the folder is
        // made 0700 before it is used.
        if (::fchmod(fd, 0700) != 0) {
            const int code = errno;
            log(QStringLiteral("Refusing the trash folder %1: others may enter it and it cannot be made private: %2")
                    .arg(path, FileServices::errnoText(code)));
            setError(error, code);
            return false;
        }
        log(QStringLiteral("Made the trash folder %1 private: others could enter it").arg(path));
        // Keeps the file type bits and replaces all permission, set-id and sticky bits with 0700,
        // so *status matches what fchmod set without another fstat.
        info.st_mode = (info.st_mode & ~mode_t(07777)) | 0700;
    }
    if (status)
        *status = info;
    return true;
}

// The folder name below parent, never through a link, made (0700) first when
// asked; -1 with the cause in error and a debug line (none for a missing
// folder that was only to be looked at).
int openFolderBelow(int parent, const QByteArray& name, const QString& path, bool make, int* error)
{
    // EEXIST is accepted because the folder may already be there. The openat below then decides
    // whether it can be used.
    if (make && ::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST) {
        const int code = errno;
        log(QStringLiteral("Cannot make the trash folder %1: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return -1;
    }
    // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder at name fail to open, so only a
    // real folder below parent is ever held.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // The error code is set in every case. The debug line is left out only when an absent
        // folder was merely being looked at.
        if (make || code != ENOENT)
            log(QStringLiteral("Cannot open the trash folder %1: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
    }
    return fd;
}

bool holdSubfolders(HeldTrash& trash, bool make, int* error)
{
    // A volume trash's files/ and info/ must belong to this user. The home trash's are judged
    // without that demand, just as its folder is.
    const bool mustOwn = !trash.topDir.isEmpty();
    const QString filesPath = joined(trash.path, QStringLiteral("files"));
    // files/ is opened and judged before info/ is touched. On failure, trash keeps whatever was
    // opened and the caller drops it.
    trash.files = Descriptor(openFolderBelow(trash.folder.get(), QByteArrayLiteral("files"), filesPath, make, error));
    if (!trash.files.isValid() || !judgeHeldFolder(trash.files.get(), filesPath, mustOwn, nullptr, error))
        return false;
    const QString infoPath = joined(trash.path, QStringLiteral("info"));
    trash.info = Descriptor(openFolderBelow(trash.folder.get(), QByteArrayLiteral("info"), infoPath, make, error));
    return trash.info.isValid() && judgeHeldFolder(trash.info.get(), infoPath, mustOwn, nullptr, error);
}

// The home trash, made when asked, with files/ and info/.
std::optional<HeldTrash> holdHomeTrash(bool make, int* error)
{
    HeldTrash trash;
    // Empty when Qt gives no writable data location.
    trash.path = homeTrashPath();
    if (trash.path.isEmpty()) {
        log(QStringLiteral("Cannot find the home trash folder: no data folder"));
        setError(error, ENOENT);
        return std::nullopt;
    }
    if (make) {
        QString name;
        // The trash path's parent is the data location. It and any missing ancestors are made
        // 0700, then the trash folder itself.
        const QString dataHome = lastComponentParent(trash.path, &name);
        if (!makeFolders(dataHome, 0700)) {
            const int code = errno;
            log(QStringLiteral("Cannot make the trash folder %1: %2").arg(dataHome, FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        if (::mkdir(native(trash.path).constData(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            log(QStringLiteral("Cannot make the trash folder %1: %2").arg(trash.path, FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
    }
    // The user's own place: a link there is the user's choice.
    trash.folder = Descriptor(::open(native(trash.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!trash.folder.isValid()) {
        const int code = errno;
        if (make || code != ENOENT)
            log(QStringLiteral("Cannot open the trash folder %1: %2").arg(trash.path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    struct stat status;
    // With mustOwn false, the home trash is accepted even when another user owns it. It is only
    // made 0700 when this user owns it and others may enter it.
    if (!judgeHeldFolder(trash.folder.get(), trash.path, false, &status, error))
        return std::nullopt;
    // Recorded before files/ and info/ are held, so this is the identity of the folder that was
    // just judged.
    trash.device = status.st_dev;
    trash.inode = status.st_ino;
    if (!holdSubfolders(trash, make, error))
        return std::nullopt;
    return trash;
}

// The top folder of a volume, open; when device is given it must be the
// device of the items that go there.
Descriptor openTopDir(const QString& topDir, dev_t device, int* error)
{
    // Opened by path, following links. Only the device check below ties the folder reached to the
    // item's volume.
    Descriptor top(::open(native(topDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.isValid()) {
        const int code = errno;
        log(QStringLiteral("Cannot open the volume's top folder %1: %2").arg(topDir, FileServices::errnoText(code)));
        setError(error, code);
        return top;
    }
    struct stat status;
    // dev_t(-1) skips the check, as holdNamedTrash asks because it knows no device. A device
    // mismatch gives EXDEV and an invalid Descriptor.
    if (device != dev_t(-1) && (::fstat(top.get(), &status) != 0 || status.st_dev != device)) {
        log(QStringLiteral("Cannot use the volume's top folder %1: it changed").arg(topDir));
        setError(error, EXDEV);
        return Descriptor();
    }
    return top;
}

// $topdir/.Trash/$uid, when .Trash is a sticky folder (not a link) of root or
// of this user: the owner of .Trash may rename anything in it, so another
// user's is never used; or $topdir/.Trash-$uid. Judged and held, files/ and
// info/ included.
std::optional<HeldTrash> holdVolumeTrash(int topFd, const QString& topDir, VolumeTrash kind, bool make,
                                         bool logRefusals, int* error)
{
    HeldTrash trash;
    trash.topDir = topDir;
    // The uid's decimal digits as bytes, used for both naming schemes.
    const QByteArray uid = uidText().toLatin1();
    if (kind == VolumeTrash::Shared) {
        const QString sharedPath = joined(topDir, QStringLiteral(".Trash"));
        struct stat link;
        // fstatat without following links only supplies the wording of a refusal below. A missing
        // .Trash ends here with fstatat's cause (ENOENT) and no debug line, so callers fall back
        // to Own quietly.
        if (::fstatat(topFd, ".Trash", &link, AT_SYMLINK_NOFOLLOW) != 0) {
            setError(error, errno);
            return std::nullopt;
        }
        // The folder actually used is opened without following a link and judged by fstat on that
        // descriptor. The refusal text names a link, a non-folder or the error, in that order.
        Descriptor shared(::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        QString refusal;
        if (!shared.isValid() || ::fstat(shared.get(), &status) != 0)
            refusal = S_ISLNK(link.st_mode) ? QStringLiteral("a symbolic link")
                      : !S_ISDIR(link.st_mode) ? QStringLiteral("no folder")
                                               : FileServices::errnoText(errno);
        else if (!(status.st_mode & S_ISVTX))
            refusal = QStringLiteral("not sticky");
        else if (status.st_uid != 0 && status.st_uid != ::geteuid())
            refusal = QStringLiteral("owned by another user");
        // Every refusal reports EPERM, whatever its cause. logRefusals is false when only listing
        // or holding by name, so those stay silent about an unusable .Trash.
        if (!refusal.isEmpty()) {
            if (logRefusals)
                log(QStringLiteral("Ignoring %1: it is %2").arg(sharedPath, refusal));
            setError(error, EPERM);
            return std::nullopt;
        }
        trash.path = joined(sharedPath, QString::fromLatin1(uid));
        // The per-user folder is opened below the held .Trash descriptor, so it is the one inside
        // the .Trash just checked, whatever is at that path afterwards.
        trash.folder = Descriptor(openFolderBelow(shared.get(), uid, trash.path, make, error));
    } else {
        trash.path = joined(topDir, QStringLiteral(".Trash-") + QString::fromLatin1(uid));
        trash.folder = Descriptor(openFolderBelow(topFd, ".Trash-" + uid, trash.path, make, error));
    }
    struct stat status;
    // Both kinds must belong to this user. files/ and info/ are left for the caller to hold, since
    // trashFoldersFor wants only the folder.
    if (!trash.folder.isValid() || !judgeHeldFolder(trash.folder.get(), trash.path, true, &status, error))
        return std::nullopt;
    trash.device = status.st_dev;
    trash.inode = status.st_ino;
    return trash;
}

// The trash folder that items of the volume go to, made when missing, with
// files/ and info/.
std::optional<HeldTrash> holdTrashOfVolume(const QString& topDir, dev_t device, int* error)
{
    const Descriptor top = openTopDir(topDir, device, error);
    if (!top.isValid())
        return std::nullopt;
    // The shared .Trash is tried first with its error discarded. If it or its subfolders fail, the
    // user's own .Trash-<uid> is made and used, and only that attempt's cause reaches error.
    std::optional<HeldTrash> shared = holdVolumeTrash(top.get(), topDir, VolumeTrash::Shared, true, true, nullptr);
    if (shared && holdSubfolders(*shared, true, nullptr))
        return shared;
    std::optional<HeldTrash> own = holdVolumeTrash(top.get(), topDir, VolumeTrash::Own, true, true, error);
    if (own && !holdSubfolders(*own, true, error))
        return std::nullopt;
    return own;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop continues from done until everything
        // is written, retrying after EINTR.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return would make the loop spin forever, so it becomes EIO.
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
    // end indexes the first byte dropped. While that byte is a continuation byte (10xxxxxx) the
    // cut moves back, so a split character is dropped whole. A three-byte character at bytes 237
    // to 239 gives end 237, keeping 237 bytes.
    qsizetype end = maxBaseNameBytes;
    while (end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

// Splits on every slash, so "a//b", a leading or trailing slash, "." or ".." anywhere gives true,
// while "a/b" gives false. An empty input splits into one empty part and is also bad.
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
        // For the home trash, Path must be absolute, and "/" alone is refused.
        if (!path.startsWith('/') || path.size() < 2 || hasBadComponent(path.mid(1)))
            return std::nullopt;
        absolute = path;
    } else {
        const QByteArray top = native(topDir);
        QByteArray relative;
        // For a volume trash, an absolute Path counts only if it lies strictly below the top
        // folder, and a relative one is taken from the top folder. With topDir "/media/usb", both
        // "docs/a" and "/media/usb/docs/a" give "/media/usb/docs/a", while "/etc/x" gives nothing.
        if (path.startsWith('/')) {
            // With topDir "/" the prefix stays "/", so any absolute path other than "/" is
            // accepted.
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
    // The bytes must be UTF-8, because the result is built with fromUtf8 and would otherwise name
    // a different file.
    if (!isUtf8(absolute))
        return std::nullopt;
    return QString::fromUtf8(absolute);
}

// The volume's top folder of a trash folder (and which of the volume's
// trash folders it is), empty for the home trash; nothing for a folder that
// is no trash folder.
std::optional<QString> topDirOfTrash(const QString& trashFolder, VolumeTrash* kind = nullptr)
{
    // An exact string comparison, so the home trash must be named by the very path homeTrashPath
    // gives.
    if (trashFolder == homeTrashPath())
        return QString();
    QString name;
    const QString parent = lastComponentParent(trashFolder, &name);
    // "/media/usb/.Trash-1000" gives "/media/usb" and Own, provided 1000 is this process's
    // effective uid.
    if (name == QStringLiteral(".Trash-") + uidText()) {
        if (kind)
            *kind = VolumeTrash::Own;
        return parent;
    }
    QString sharedName;
    const QString top = lastComponentParent(parent, &sharedName);
    // "/media/usb/.Trash/1000" gives "/media/usb" and Shared. A trash named for another uid
    // matches neither form and gives nothing.
    if (name == uidText() && sharedName == QLatin1String(".Trash")) {
        if (kind)
            *kind = VolumeTrash::Shared;
        return top;
    }
    return std::nullopt;
}

// A listed trash folder, named by its path, judged again and held; nothing
// is made.
std::optional<HeldTrash> holdNamedTrash(const QString& trashFolder, int* error)
{
    // Overwritten by topDirOfTrash for any volume trash. The home trash path ignores it.
    VolumeTrash kind = VolumeTrash::Own;
    const std::optional<QString> topDir = topDirOfTrash(trashFolder, &kind);
    if (!topDir) {
        // EINVAL when the path has none of the three trash forms.
        setError(error, EINVAL);
        return std::nullopt;
    }
    if (topDir->isEmpty())
        return holdHomeTrash(false, error);
    // No device is known here, so the top folder is opened unchecked. holdVolumeTrash then looks
    // for the kind the path names, making nothing and logging no refusals.
    const Descriptor top = openTopDir(*topDir, dev_t(-1), error);
    if (!top.isValid())
        return std::nullopt;
    std::optional<HeldTrash> trash = holdVolumeTrash(top.get(), *topDir, kind, false, false, error);
    if (trash && !holdSubfolders(*trash, false, error))
        return std::nullopt;
    return trash;
}

} // namespace

// --- Info files ---

QByteArray encodePath(const QByteArray& path)
{
    // Percent-encodes every byte except letters, digits, '-', '.', '_', '~' and '/'. "/a b%"
    // becomes "/a%20b%25", and decodePath reverses it.
    return path.toPercentEncoding(QByteArrayLiteral("/"));
}

std::optional<QByteArray> decodePath(const QByteArray& encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    // Accepts hex digits in either case, so "%2f" and "%2F" both give '/'.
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
        // A '%' needs two more bytes. "%4" or a trailing '%' makes the whole Path invalid; it is
        // not passed through.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hex(encoded.at(i + 1));
        const int low = hex(encoded.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        // Any byte value can result, including '\0', which parseTrashInfo refuses afterwards.
        out.append(char(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<TrashInfo> parseTrashInfo(const QByteArray& bytes)
{
    // A line may end in "\r\n"; the '\r' is dropped. Blank lines and lines starting with '#' are
    // skipped wherever they appear.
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
            // A second "[Trash Info]" header makes the file invalid.
            if (line == "[Trash Info]") {
                if (seenGroup)
                    return std::nullopt;
                seenGroup = inGroup = true;
            } else {
                // Nothing but comments may come before the group.
                if (!seenGroup)
                    return std::nullopt;
                // Any later group ends [Trash Info], and its keys are ignored.
                inGroup = false;
            }
            continue;
        }
        // A key line before the group header makes the file invalid.
        if (!seenGroup)
            return std::nullopt;
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        // Lines without '=', or starting with one, are ignored.
        if (equals <= 0)
            continue;
        // Only the key is trimmed. The value is used exactly as written.
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (key == "Path") {
            // A repeated Path or DeletionDate makes the whole file invalid; neither copy wins.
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
    // A Path that decodes to nothing or contains a NUL byte is refused, since the system calls
    // would take only the bytes before the NUL.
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
    // The date is written without a zone, to whole seconds. The path is percent-encoded, so a
    // newline or '=' in a name stays inside its line.
    return QByteArrayLiteral("[Trash Info]\nPath=") + encodePath(path) + QByteArrayLiteral("\nDeletionDate=")
        + deletionDate.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

// --- Paths ---

QString originalPathOf(const QString& path)
{
    QString trimmed = path;
    // Trailing slashes are stripped first, so "docs/" names "docs" rather than an empty last
    // component. "" and "/" give an empty result.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty() || trimmed == QLatin1String("/"))
        return QString();
    QString name;
    const QString parent = lastComponentParent(trimmed, &name);
    // Only the parent is made canonical, so a symbolic link named last stays itself: the link is
    // trashed, not its target. A parent that does not exist gives an empty result. "." and ".."
    // pass through here and are refused by moveToTrash.
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty() || name.isEmpty())
        return QString();
    return joined(canonicalParent, name);
}

QString homeTrashPath()
{
    // Qt's writable generic data location, with "Trash" below it.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return joined(data, QStringLiteral("Trash"));
}

QStringList trashFoldersFor(const QStringList& paths)
{
    QStringList folders;
    const QString home = homeTrashPath();
    // The home trash comes first, and only when it exists as a folder, links followed.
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
        // Each path's parent decides its volume. Paths whose parent cannot be examined are
        // skipped.
        if (::stat(native(parent).constData(), &info) != 0)
            continue;
        QString type;
        const QString top = topDirOf(parent, info.st_dev, &type);
        // Each volume is looked at once, however many paths lie on it. Pseudo file systems the
        // mount table names are never searched.
        if (top.isEmpty() || isPseudoFileSystem(type) || tops.contains(top))
            continue;
        tops.insert(top);
        // The top folder must still be on the parent's device. On failure the volume is skipped,
        // and since it is already in tops, it is not tried again for later paths.
        const Descriptor topFd = openTopDir(top, info.st_dev, nullptr);
        if (!topFd.isValid())
            continue;
        for (const VolumeTrash kind : {VolumeTrash::Shared, VolumeTrash::Own}) {
            // Only the folder itself is asked for: its files/ or info/ may
            // still be missing.
            const std::optional<HeldTrash> trash = holdVolumeTrash(topFd.get(), top, kind, false, false, nullptr);
            // A volume may contribute both kinds. A volume trash whose path equals the home
            // trash's is not listed twice.
            if (trash && trash->path != home)
                folders.append(trash->path);
        }
    }
    return folders;
}

QList<Item> itemsOf(const QString& trashFolder)
{
    QList<Item> items;
    // Checked first, so a folder of none of the trash forms gives an empty list before any system
    // call.
    const std::optional<QString> topDir = topDirOfTrash(trashFolder);
    if (!topDir)
        return items;
    std::optional<HeldTrash> trash = holdNamedTrash(trashFolder, nullptr);
    if (!trash)
        return items;
    const Descriptor& files = trash->files;
    // release leaves trash->info at -1, so the held trash no longer closes info/. files/ stays
    // owned by trash.
    DirectoryStream info(trash->info.release());
    if (!info.isOpen())
        return items;

    DirectoryStream::Entry entry;
    while (info.next(entry)) {
        // Only entries reported as regular files, named with something before ".trashinfo", are
        // read.
        if (entry.type != DT_REG || !entry.name.endsWith(infoSuffix) || entry.name.size() == infoSuffix.size())
            continue;
        const QByteArray name = entry.name.chopped(infoSuffix.size());
        // The item's name must be UTF-8, so it can become the QString paths below and turn back
        // into the same bytes.
        if (!isUtf8(name) || name == "." || name == "..")
            continue;
        // O_NOFOLLOW refuses a link at the entry's name, and O_NONBLOCK keeps the open from
        // waiting on a FIFO. fstat then demands a regular file no larger than maxInfoFileSize.
        Descriptor file(::openat(info.descriptor(), entry.name.constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_size > maxInfoFileSize)
            continue;
        QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        // Reads up to the size fstat reported. An error or early end stops the loop, and truncate
        // keeps only what arrived for parseTrashInfo to judge.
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
        // An info file whose item is missing from files/ is skipped. A link item is examined as
        // the link itself.
        if (::fstatat(files.get(), name.constData(), &itemStatus, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Item item;
        // Paths are built from the trash folder as named. restore splits them back into the trash
        // folder and the two names.
        item.trashedPath = joined(joined(trashFolder, QStringLiteral("files")), QString::fromUtf8(name));
        item.infoPath = joined(joined(trashFolder, QStringLiteral("info")), QString::fromUtf8(entry.name));
        item.originalPath = *original;
        item.deletionDate = parsed->deletionDate;
        item.isFolder = S_ISDIR(itemStatus.st_mode);
        item.isSymLink = S_ISLNK(itemStatus.st_mode);
        // These identities let restore refuse the item once the trash folder or the item itself
        // has been replaced since this listing.
        item.trashDevice = quint64(trash->device);
        item.trashInode = quint64(trash->inode);
        item.itemInode = quint64(itemStatus.st_ino);
        items.append(item);
    }
    // Items without a valid date come first, then the oldest, with ties ordered by trashed path.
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

namespace {

// Moves the item into a held trash folder: its info file first, made
// exclusively under a free name, then the item by one rename that never
// replaces anything. The item's path inside files/, or nothing with the
// cause in error.
std::optional<QString> putInto(HeldTrash& trash, const QString& path, const QString& original,
                               const struct stat& item, int* error)
{
    QString name;
    // Only the last name is wanted; it becomes the base of the trashed name.
    lastComponentParent(original, &name);
    // Never the trash into itself, nor a folder that holds the trash.
    QString folderName;
    // The trash's parent is made canonical to compare with original, whose parent is canonical
    // too. An original equal to the trash, above it or inside it is refused with EINVAL.
    const QString trashParent = QFileInfo(lastComponentParent(trash.path, &folderName)).canonicalFilePath();
    const QString trashCanonical = trashParent.isEmpty() ? QString() : joined(trashParent, folderName);
    if (!trashCanonical.isEmpty()
        && (original == trashCanonical || trashCanonical.startsWith(original + QLatin1Char('/'))
            || original.startsWith(trashCanonical + QLatin1Char('/')))) {
        log(QStringLiteral("Cannot put %1 into the trash: it is the trash folder %2 or holds it").arg(path, trash.path));
        setError(error, EINVAL);
        return std::nullopt;
    }
    // The same check by identity, for a folder that reaches the trash by another path.
    if (S_ISDIR(item.st_mode) && item.st_dev == trash.device && item.st_ino == trash.inode) {
        log(QStringLiteral("Cannot put %1 into the trash: it is the trash folder %2").arg(path, trash.path));
        setError(error, EINVAL);
        return std::nullopt;
    }
    struct stat filesStatus;
    // Compared with files/ itself, since the item is renamed into it. The EXDEV set here is what
    // lets moveToTrash try the volume's own trash instead.
    if (::fstat(trash.files.get(), &filesStatus) != 0 || filesStatus.st_dev != item.st_dev) {
        log(QStringLiteral("Cannot put %1 into the trash folder %2: %3").arg(path, trash.path, FileServices::errnoText(EXDEV)));
        setError(error, EXDEV);
        return std::nullopt;
    }

    const QByteArray originalBytes = native(original);
    QByteArray recorded = originalBytes;
    // The home trash records the absolute path; a volume trash records it relative to its top
    // folder. topDir "/media/usb" with original "/media/usb/docs/a" records "docs/a", and topDir
    // "/" drops only the leading slash.
    if (!trash.topDir.isEmpty())
        recorded = trash.topDir == QLatin1String("/") ? originalBytes.mid(1)
                                                      : originalBytes.mid(native(trash.topDir).size() + 1);
    const QByteArray content = formatTrashInfo(recorded, QDateTime::currentDateTime());
    // The name is cut so that ".<number>.trashinfo" still fits in one 255-byte file name.
    const QByteArray base = shortenedName(native(name));
    const QString infoFolder = joined(trash.path, QStringLiteral("info"));

    // Candidates run base, base.2, base.3 and so on up to base.999999. The first whose info file
    // can be made exclusively and whose rename succeeds is used.
    for (int number = 1; number <= maxNameNumber; ++number) {
        const QByteArray candidate = number == 1 ? base : base + '.' + QByteArray::number(number);
        const QByteArray infoName = candidate + infoSuffix;
        // O_CREAT with O_EXCL claims the name: any existing entry there, even a link, fails with
        // EEXIST, and the next number is tried.
        const int infoFd = ::openat(trash.info.get(), infoName.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (infoFd < 0) {
            if (errno == EEXIST)
                continue;
            const int code = errno;
            log(QStringLiteral("Cannot make the trash info file %1: %2")
                    .arg(joined(infoFolder, fromNative(infoName)), FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        // The info file is written and synced before the item moves. An interruption in between
        // leaves an info file without an item, which itemsOf skips.
        bool written = writeAll(infoFd, content) && ::fsync(infoFd) == 0;
        // errno is taken before close can overwrite it. A close that fails after a good write
        // supplies its own code.
        int code = errno;
        if (::close(infoFd) != 0 && written) {
            written = false;
            code = errno;
        }
        // A partly written info file is removed, so no unreadable entry stays behind.
        if (!written) {
            ::unlinkat(trash.info.get(), infoName.constData(), 0);
            log(QStringLiteral("Cannot write the trash info file %1: %2")
                    .arg(joined(infoFolder, fromNative(infoName)), FileServices::errnoText(code)));
            setError(error, code);
            return std::nullopt;
        }
        // The item is named by its absolute path and moved below the held files/ descriptor
        // without replacing anything there.
        if (FileServicesInternal::renameNoReplaceAt(AT_FDCWD, originalBytes, trash.files.get(), candidate))
            return joined(joined(trash.path, QStringLiteral("files")), fromNative(candidate));
        // The info file just made is removed before the cause is weighed, so a failed attempt
        // leaves nothing behind.
        code = errno;
        ::unlinkat(trash.info.get(), infoName.constData(), 0);
        // A leftover of another client under that name: take the next one.
        if (code == EEXIST || code == ENOTEMPTY)
            continue;
        log(QStringLiteral("Cannot move %1 into the trash folder %2: %3").arg(path, trash.path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    // Every name up to maxNameNumber was taken.
    log(QStringLiteral("Cannot put %1 into the trash folder %2: no free name").arg(path, trash.path));
    setError(error, EEXIST);
    return std::nullopt;
}

} // namespace

std::optional<QString> moveToTrash(const QString& path, int* error)
{
    const QString original = originalPathOf(path);
    QString name;
    const QString parent = lastComponentParent(original, &name);
    // name is checked after originalPathOf, which passes "." and ".." through as last components.
    if (original.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        // ENOENT when a path was given but its parent does not exist, as for "/gone/x" with no
        // "/gone". EINVAL for an empty path, "/", "." or "..".
        const int code = original.isEmpty() && !path.isEmpty() && path != QLatin1String("/") ? ENOENT : EINVAL;
        log(QStringLiteral("Cannot put %1 into the trash: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    struct stat item;
    struct stat folder;
    // lstat examines a link as itself. The parent is already canonical.
    if (::lstat(native(original).constData(), &item) != 0 || ::stat(native(parent).constData(), &folder) != 0) {
        const int code = errno;
        log(QStringLiteral("Cannot put %1 into the trash: %2").arg(path, FileServices::errnoText(code)));
        setError(error, code);
        return std::nullopt;
    }
    // A bind mount of a folder shows its parent's device: the mount table
    // tells it.
    if (item.st_dev != folder.st_dev || MountTable::mountOf(original, MountTable::mounts()).mountPoint == original) {
        log(QStringLiteral("Cannot put %1 into the trash: it is a mount point").arg(path));
        setError(error, EBUSY);
        return std::nullopt;
    }

    // The home trash on the home trash's own device, else the volume's.
    const QString home = homeTrashPath();
    // The home trash is chosen when it, or its nearest existing ancestor, is on the item's device,
    // so it can be made there.
    if (!home.isEmpty() && deviceOfNearest(home) == item.st_dev) {
        // code starts at 0 and no success path sets it, so a successful move reports 0 through
        // error.
        int code = 0;
        std::optional<HeldTrash> trash = holdHomeTrash(true, &code);
        std::optional<QString> trashed;
        if (trash)
            trashed = putInto(*trash, path, original, item, &code);
        // Only EXDEV from the home trash falls through to the volume trash. Success and every
        // other failure are final.
        if (trashed || code != EXDEV) {
            setError(error, code);
            return trashed;
        }
        // Another mount of the home trash's file system: no rename crosses
        // it, so the trash of that mount's own top folder serves.
        log(QStringLiteral("Putting %1 into the trash of its own mount instead").arg(path));
    }
    QString type;
    // parent is canonical, as topDirOf requires, and the top folder is matched against the
    // parent's device.
    const QString topDir = topDirOf(parent, folder.st_dev, &type);
    // The listing never visits these: what went there could not come back.
    if (isPseudoFileSystem(type)) {
        log(QStringLiteral("Cannot put %1 into the trash: it lies on a %2 file system").arg(path, type));
        setError(error, EPERM);
        return std::nullopt;
    }
    // The volume's trash is made when missing. An item whose top folder cannot be opened, or has
    // changed device, fails here.
    std::optional<HeldTrash> trash = holdTrashOfVolume(topDir, folder.st_dev, error);
    if (!trash)
        return std::nullopt;
    return putInto(*trash, path, original, item, error);
}

bool restore(const Item& item, const QString& destination, int* error)
{
    // The item and its info file by name inside the trash folder held anew,
    // which must still be the one listed.
    QString name;
    // Splits "<trash>/files/<name>" and "<trash>/info/<infoName>". Both must name the same trash
    // folder, or the item is refused with EINVAL before anything is opened.
    const QString filesFolder = lastComponentParent(item.trashedPath, &name);
    QString infoName;
    const QString infoFolder = lastComponentParent(item.infoPath, &infoName);
    QString filesName;
    QString infoFolderName;
    const QString trashFolder = lastComponentParent(filesFolder, &filesName);
    if (filesName != QLatin1String("files") || lastComponentParent(infoFolder, &infoFolderName) != trashFolder
        || infoFolderName != QLatin1String("info") || name.isEmpty() || infoName.isEmpty()) {
        log(QStringLiteral("Cannot restore %1: it is no trash item").arg(item.trashedPath));
        setError(error, EINVAL);
        return false;
    }
    int code = 0;
    // Held anew by name without making anything. A path of no trash form fails here too.
    std::optional<HeldTrash> trash = holdNamedTrash(trashFolder, &code);
    if (!trash) {
        log(QStringLiteral("Cannot restore %1: the trash folder cannot be used: %2")
                .arg(item.trashedPath, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    const QByteArray itemName = native(name);
    struct stat itemStatus;
    // The item is looked up below the held files/ without following a link.
    if (::fstatat(trash->files.get(), itemName.constData(), &itemStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        code = errno;
        log(QStringLiteral("Cannot restore %1: %2").arg(item.trashedPath, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    // A zero identity skips its check. Otherwise a trash folder or item with another device or
    // inode than at listing time gives ESTALE.
    if ((item.trashInode != 0 && (quint64(trash->device) != item.trashDevice || quint64(trash->inode) != item.trashInode))
        || (item.itemInode != 0 && quint64(itemStatus.st_ino) != item.itemInode)) {
        log(QStringLiteral("Cannot restore %1: it is no longer the item listed").arg(item.trashedPath));
        setError(error, ESTALE);
        return false;
    }

    QString destinationName;
    const QString parent = lastComponentParent(destination, &destinationName);
    // Missing parents of the destination are made 0755.
    if (!makeFolders(parent, 0755)) {
        code = errno;
        log(QStringLiteral("Cannot make the folder %1 to restore %2: %3").arg(parent, item.trashedPath, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    // Nothing is replaced: an existing destination fails with EEXIST, and the item stays in the
    // trash with its info file.
    if (!FileServicesInternal::renameNoReplaceAt(trash->files.get(), itemName, AT_FDCWD, native(destination))) {
        code = errno;
        log(QStringLiteral("Cannot restore %1 as %2: %3").arg(item.trashedPath, destination, FileServices::errnoText(code)));
        setError(error, code);
        return false;
    }
    // The item is already back, so a failure here is only logged and restore still returns true.
    // The info file is found by name below the held info/.
    if (::unlinkat(trash->info.get(), native(infoName).constData(), 0) != 0)
        log(QStringLiteral("Cannot remove the trash info file %1: %2").arg(item.infoPath, FileServices::errnoText(errno)));
    return true;
}

} // namespace FreedesktopTrash
