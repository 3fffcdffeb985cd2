#include "platform/fileReplacement.h"

#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The name of the mark's attribute (struct Mark).
constexpr char markName[] = "user.quillara.replacement";
// Names kept for the temporaries of one destination: as many writers of one
// file at once, before the next has to wait.
constexpr int keptNames = 8;

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kept name number slot for a temporary of name: hidden beside it, or
// name + ".tmp" (".tmp.N") where the temporary is named after it.
QByteArray keptName(const QByteArray& name, int slot, bool suffixed)
{
    if (suffixed)
        return slot == 0 ? name + ".tmp" : name + ".tmp." + QByteArray::number(slot);
    quint32 hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ uchar(c)) * 16777619u;
    hash = (hash ^ quint32(slot)) * 16777619u;
    return FileServicesInternal::hiddenName(name, hash);
}

// FUSE file systems may drop the sticky bit a file is created with.
bool onFuse(int descriptor)
{
    constexpr long fuseMagic = 0x65735546;
    struct statfs volume;
    return ::fstatfs(descriptor, &volume) == 0 && long(volume.f_type) == fuseMagic;
}

// The mark of a temporary made here, in all its forms: the attribute naming
// the file's own inode, so that a copy of a marked file is not marked;
// where the file system keeps no attributes, the sticky bit, which nothing
// else sets on a regular file by accident; and only on FUSE, which drops
// that bit at creation, the state of one just created: empty, mode 0600
// and this user's, which loses nobody's data.
struct Mark
{
    static QByteArray value(const struct stat& info) { return QByteArray::number(qulonglong(info.st_ino)); }

    // The attribute on the open file. An owner without write permission may
    // not set it; with mayChangeMode it gets the permission for that moment.
    static bool putAttribute(int descriptor, bool mayChangeMode)
    {
        struct stat info;
        if (::fstat(descriptor, &info) != 0)
            return false;
        const QByteArray mark = value(info);
        const auto set = [&]() {
            return ::fsetxattr(descriptor, markName, mark.constData(), size_t(mark.size()), 0) == 0;
        };
        if (set())
            return true;
        if (!mayChangeMode || errno != EACCES || (info.st_mode & S_IWUSR) || info.st_uid != ::geteuid())
            return false;
        const bool ok = ::fchmod(descriptor, (info.st_mode & 07777) | S_IWUSR) == 0 && set();
        const int failure = errno;
        ::fchmod(descriptor, info.st_mode & 07777);
        errno = failure;
        return ok;
    }

    // The attribute, or where the file system keeps none, the sticky bit.
    static void put(int descriptor)
    {
        struct stat info;
        if (!putAttribute(descriptor, true) && (errno == ENOTSUP || errno == EOPNOTSUPP)
            && ::fstat(descriptor, &info) == 0 && !(info.st_mode & S_ISVTX))
            ::fchmod(descriptor, (info.st_mode & 07777) | S_ISVTX);
    }

    // Takes the attribute off, and with sticky the sticky bit; false with
    // errno only when the bit could not be cleared.
    static bool take(int descriptor, bool sticky)
    {
        const int saved = errno;
        ::fremovexattr(descriptor, markName);
        errno = saved;
        struct stat info;
        return !sticky || ::fstat(descriptor, &info) != 0 || !(info.st_mode & S_ISVTX)
            || FileDescriptor::setMode(descriptor, int(info.st_mode & 07777 & ~S_ISVTX));
    }

    // Whether the open file carries the mark in any of its forms (no
    // attribute at all: a file system without them, or a writer killed
    // before it set one).
    static bool isOn(int descriptor, const struct stat& info)
    {
        char found[32];
        const ssize_t length = ::fgetxattr(descriptor, markName, found, sizeof found);
        if (length >= 0)
            return QByteArray(found, int(length)) == value(info);
        if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
        if (info.st_mode & S_ISVTX)
            return true;
        return info.st_size == 0 && (info.st_mode & 07777) == 0600 && info.st_uid == ::geteuid() && onFuse(descriptor);
    }
};

// Takes a lock that tells a writer at work from one that was killed; false
// only when another holds it (a file system without locks takes none).
bool lockOrNoLocks(int descriptor)
{
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

enum class Abandoned { Removed, InUse, Other };

// Removes what a killed writer left at a kept name: a regular file with no
// other name that carries the mark and whose lock nobody holds (a writer
// at work holds it to the end). A name gone meanwhile counts as removed.
Abandoned removeAbandoned(int folder, const QByteArray& temporary)
{
    struct stat seen;
    if (::fstatat(folder, temporary.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Abandoned::Removed : Abandoned::Other;
    if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1)
        return Abandoned::Other;
    const int held = ::openat(folder, temporary.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (held < 0)
        return errno == ENOENT ? Abandoned::Removed : Abandoned::Other;
    struct stat opened;
    struct stat now;
    Abandoned result = Abandoned::Other;
    if (::fstat(held, &opened) == 0 && sameInode(opened, seen) && Mark::isOn(held, opened)) {
        if (::flock(held, LOCK_EX | LOCK_NB) != 0)
            result = errno == EWOULDBLOCK ? Abandoned::InUse : Abandoned::Other;
        else if (::fstatat(folder, temporary.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(now, opened)
                 || ::unlinkat(folder, temporary.constData(), 0) == 0 || errno == ENOENT)
            result = Abandoned::Removed;
    }
    ::close(held);
    return result;
}

// A name for a temporary of name that no one can foresee, for when every
// kept name holds what may not be reclaimed.
QByteArray unforeseeableName(const QByteArray& name, bool suffixed)
{
    const QByteArray hidden = FileServicesInternal::hiddenName(name, QRandomGenerator::system()->generate());
    return suffixed ? name + ".tmp." + hidden.right(6) : hidden;
}

// Removes the abandoned temporaries of name at names no one could foresee:
// those of writers killed while every kept name was taken. Looked for only
// then, so that a replacement lists the folder only when others fill it.
void removeAbandonedUnforeseen(int folder, const QByteArray& name, bool suffixed)
{
    const QByteArray sample = unforeseeableName(name, suffixed);
    const QByteArray prefix = sample.left(sample.size() - 6);
    // A stream of its own: the folder may be held with O_PATH.
    const int listed = DirectoryStream::openFolder(folder, ".");
    if (listed < 0)
        return;
    DirectoryStream stream(listed);
    if (!stream.isOpen())
        return;
    const auto isSuffix = [](const QByteArray& text) {
        return text.size() == 6 && std::all_of(text.cbegin(), text.cend(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    };
    QList<QByteArray> found;
    DirectoryStream::Entry entry;
    while (stream.next(entry)) {
        if (entry.type == DT_REG && entry.name.startsWith(prefix) && isSuffix(entry.name.mid(prefix.size())))
            found.append(entry.name);
    }
    for (const QByteArray& leftover : std::as_const(found))
        removeAbandoned(folder, leftover);
}

// Puts a temporary of name at one of the names kept for it: make(candidate)
// puts it there and fails with EEXIST when the name is taken. An abandoned
// temporary at a kept name is removed; so are those at the kept names above
// the one taken, so that every leftover goes with the next replacement.
// When every kept name holds a writer at work or anything that is not ours
// to remove, the temporary takes a name no one can foresee: what others put
// at names they can compute never blocks a replacement. Abandoned
// temporaries at such names go then.
bool claimKeptName(int folder, const QByteArray& name, bool suffixed, const std::function<bool(const QByteArray&)>& make,
                   QByteArray* claimed)
{
    for (int slot = 0; slot < keptNames; ++slot) {
        const QByteArray candidate = keptName(name, slot, suffixed);
        bool made = make(candidate);
        if (!made && errno != EEXIST)
            return false;
        if (!made && removeAbandoned(folder, candidate) == Abandoned::Removed) {
            made = make(candidate);
            if (!made && errno != EEXIST)
                return false;
        }
        if (made) {
            const int saved = errno;
            for (int rest = slot + 1; rest < keptNames; ++rest)
                removeAbandoned(folder, keptName(name, rest, suffixed));
            *claimed = candidate;
            errno = saved;
            return true;
        }
    }
    const int saved = errno;
    removeAbandonedUnforeseen(folder, name, suffixed);
    errno = saved;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = unforeseeableName(name, suffixed);
        if (make(candidate)) {
            *claimed = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A new temporary at candidate, created empty, mode 0600 and with the
// sticky bit as its first mark, then locked and given the attribute; -1 with
// errno, EEXIST also when another writer took it for abandoned in the moment
// before the lock.
int createMarked(int folder, const QByteArray& candidate)
{
    int descriptor;
    do {
        descriptor = ::openat(folder, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              mode_t(0600 | S_ISVTX));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return -1;
    struct stat own;
    struct stat there;
    if (!lockOrNoLocks(descriptor) || ::fstat(descriptor, &own) != 0
        || ::fstatat(folder, candidate.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(own, there)) {
        // The other writer removes it.
        ::close(descriptor);
        errno = EEXIST;
        return -1;
    }
    // Where the file system keeps no attributes, the sticky bit stays the mark
    // (set again where creation dropped it).
    Mark::put(descriptor);
    return descriptor;
}

// The ways of naming an unnamed file that this process found closed: a link
// by the descriptor itself needs CAP_DAC_READ_SEARCH on most kernels, and a
// link through /proc needs /proc. Learnt once, so that a refusal costs one
// failed call per process.
constexpr int emptyPathClosed = 1;
constexpr int procClosed = 2;
std::atomic<int> closedWays{0};

// An unnamed file in folder, mode less the umask; -1 with errno, EOPNOTSUPP
// where the file system or the kernel has none or where this process has no
// way to name one.
int createUnnamedAt(int folder, int mode)
{
    if (closedWays.load() == (emptyPathClosed | procClosed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int descriptor;
    do {
        descriptor = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
    } while (descriptor < 0 && errno == EINTR);
    // A kernel that predates O_TMPFILE takes it for O_DIRECTORY (EISDIR).
    if (descriptor < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        errno = EOPNOTSUPP;
    return descriptor;
}

// Gives the unnamed file the name in folder; false with errno, EEXIST when
// anything is there. unreachable says that this process has no way to name
// it (no /proc, no right to link by descriptor).
bool linkUnnamedAt(int descriptor, int folder, const QByteArray& name, bool* unreachable)
{
    *unreachable = false;
    const int closed = closedWays.load();
    bool emptyPathFailed = false;
    if (!(closed & emptyPathClosed)) {
        if (::linkat(descriptor, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT)
            return false;
        emptyPathFailed = true;
    }
    bool procFailed = false;
    if (!(closed & procClosed)) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
        if (::linkat(AT_FDCWD, path.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            if (emptyPathFailed)
                closedWays |= emptyPathClosed;
            return true;
        }
        if (errno != ENOENT)
            return false;
        procFailed = true;
    }
    // Every way failed for want of something: the folder went, or this
    // process cannot name the file at all.
    struct stat folderFacts;
    if (::fstat(folder, &folderFacts) != 0 || folderFacts.st_nlink == 0) {
        errno = ENOENT;
        return false;
    }
    closedWays |= (emptyPathFailed ? emptyPathClosed : 0) | (procFailed ? procClosed : 0);
    *unreachable = true;
    errno = EOPNOTSUPP;
    return false;
}

// The unnamed file's bytes, mode, owner and times in a new temporary at a
// kept name beside name, which then takes descriptor's number, its position
// and its lock. It is made on the way to its rename: its final mode is
// set at once, the attribute staying its mark.
bool copyToTemporary(int descriptor, int folder, const QByteArray& name, QByteArray* temporary)
{
    struct stat info;
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (::fstat(descriptor, &info) != 0 || position < 0)
        return false;
    int named = -1;
    if (!claimKeptName(
            folder, name, false,
            [&](const QByteArray& candidate) {
                named = createMarked(folder, candidate);
                return named >= 0;
            },
            temporary))
        return false;
    bool ok = true;
    for (qint64 done = 0; ok && done < qint64(info.st_size);) {
        const qint64 copied = FileDescriptor::copyRange(descriptor, done, named, qint64(info.st_size) - done);
        ok = copied > 0;
        done += qMax<qint64>(copied, 0);
    }
    if (ok && (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(named, info.st_uid, info.st_gid) != 0)
        ::fchown(named, uid_t(-1), info.st_gid);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ok = ok && ::fchmod(named, info.st_mode & 07777) == 0 && ::futimens(named, times) == 0
        && ::lseek(named, position, SEEK_SET) == position && ::dup3(named, descriptor, O_CLOEXEC) >= 0;
    const int failure = errno;
    ::close(named);
    if (!ok) {
        ::unlinkat(folder, temporary->constData(), 0);
        temporary->clear();
    }
    errno = failure;
    return ok;
}

// Whether the file system may report write errors only at close, as
// network and FUSE file systems that write back then do. The local ones
// named here report them at the write.
bool reportsAtClose(int descriptor)
{
    struct statfs volume;
    if (::fstatfs(descriptor, &volume) != 0)
        return true;
    switch (quint64(volume.f_type)) {
    case EXT4_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

// Whether the writes of descriptor reached the file system without a
// reported error: a close of a duplicate, as a file system that writes on
// close reports them, leaving descriptor open. A process without a
// descriptor to spare cannot tell, which is a failure too.
bool flushed(int descriptor)
{
    if (!reportsAtClose(descriptor))
        return true;
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return duplicate >= 0 && FileDescriptor::close(duplicate);
}

// A rename reaches the disk with the folder's own fsync. Without read
// permission on the folder the rename is in place but not known to be on the
// disk: that is said, and not taken as a failure.
bool syncFolder(int folder, const QString& destination)
{
    const int entries = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries < 0) {
        qDebug().noquote() << QStringLiteral("Could not open the folder of \"%1\" to sync the rename: %2")
                                  .arg(destination, FileServices::errnoText(errno));
        return true;
    }
    const bool ok = FileDescriptor::sync(entries) || errno == EINVAL;
    const int failure = errno;
    ::close(entries);
    errno = failure;
    return ok;
}

} // namespace

FileReplacement::FileReplacement(const QString& destination, int newFileMode, Options options)
    : destinationPath(destination)
    , newMode(newFileMode & 07777)
    , options(options)
{
}

FileReplacement::FileReplacement(int folderDescriptor, const QByteArray& entryName, const QString& destination,
                                 int newFileMode, Options options)
    : destinationPath(destination)
    , name(entryName)
    , newMode(newFileMode & 07777)
    , options(options)
    , givenFolder(folderDescriptor < 0                 ? -1
                  : (options & BorrowsFolder) ? folderDescriptor
                                              : ::fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0))
    , relative(true)
{
}

FileReplacement::~FileReplacement()
{
    discard();
    if (!(options & BorrowsFolder))
        FileDescriptor::closeKeepingErrno(givenFolder);
}

QString FileReplacement::temporaryPath()
{
    if (state == State::Closed || !giveName())
        return QString();
    if (relative)
        return QFile::decodeName("/proc/self/fd/" + QByteArray::number(folder) + '/' + temporaryName);
    return QFile::decodeName(nativeDestination.left(nativeDestination.size() - name.size()) + temporaryName);
}

bool FileReplacement::openFolder()
{
    if (relative) {
        if (givenFolder < 0) {
            errno = EBADF;
            return false;
        }
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0')) {
            errno = EINVAL;
            return false;
        }
        nativeDestination = name;
        folder = givenFolder; // held by the object already
        return true;
    }
    if (destinationPath.isEmpty()) {
        errno = EINVAL;
        return false;
    }
    if (!FileServicesInternal::nativeName(destinationPath, nativeDestination))
        return false;
    folder = FileServicesInternal::openParentOf(nativeDestination, &name);
    return folder >= 0;
}

bool FileReplacement::lookAtDestination(std::optional<FileStatus>* existing)
{
    // What is never replaced need not be looked at: whatever is there at
    // commit() stays. A link is replaced like a missing file, never looked
    // through; a folder, FIFO, socket or device is refused.
    if (options & NoReplace)
        return true;
    *existing = FileServices::statusAt(folder, name, FileServices::NoFollowLinks);
    if (!*existing)
        return errno == ENOENT;
    if ((*existing)->isFolder() || (*existing)->isSpecial() || (*existing)->kind == FileStatus::Other) {
        errno = (*existing)->isFolder() ? EISDIR : EINVAL;
        return false;
    }
    if (!(*existing)->isRegular())
        existing->reset();
    return true;
}

bool FileReplacement::takeOwnerAndMode(const std::optional<FileStatus>& existing, int mode)
{
    // Owner and group first: a change of owner clears the set-id bits, which
    // the mode then puts back. Only root may give the file away; anyone may
    // give it a group they belong to, and otherwise it keeps this process's.
    if (existing && (existing->owner != uint(::geteuid()) || existing->group != uint(::getegid()))) {
        if (!FileDescriptor::setOwner(descriptorValue, existing->owner, existing->group))
            FileDescriptor::setOwner(descriptorValue, uint(-1), existing->group);
    }
    // A named temporary is made 0600 and keeps its sticky bit, a mark, until
    // it has the destination's name.
    if (state == State::Named && mode < 0)
        mode = newMode & ~FileServices::currentUmask();
    return mode < 0 || setMode(mode);
}

bool FileReplacement::open()
{
    discard();
    std::optional<FileStatus> existing;
    if (!openFolder() || !lookAtDestination(&existing))
        return fail(errno, false);
    replacing = existing.has_value();
    // The replaced file's mode; a new file is created with newMode, which
    // the system takes the umask from, but set-id and sticky bits need the
    // mode set afterwards.
    int mode = -1;
    if (existing)
        mode = (options & StripSetId) ? existing->mode & 0777 : existing->mode;
    else if ((newMode & 07000) != 0)
        mode = newMode & ~FileServices::currentUmask();
    stickyWanted = (mode >= 0 ? mode : newMode) & S_ISVTX;
    if (!openTemporary(mode < 0 ? newMode : 0600) || !takeOwnerAndMode(existing, mode))
        return fail(errno, false);
    return true;
}

bool FileReplacement::openTemporary(int createMode)
{
    if (!(options & SuffixedTemporary)) {
        descriptorValue = createUnnamedAt(folder, createMode);
        if (descriptorValue >= 0) {
            state = State::Unnamed;
            return true;
        }
        if (errno != EOPNOTSUPP)
            return false;
    }
    int made = -1;
    if (!claimKeptName(
            folder, name, options & SuffixedTemporary,
            [&](const QByteArray& candidate) {
                made = createMarked(folder, candidate);
                return made >= 0;
            },
            &temporaryName))
        return false;
    descriptorValue = made;
    state = State::Named;
    return true;
}

bool FileReplacement::giveName()
{
    if (state == State::Named)
        return true;
    if (state != State::Unnamed) {
        errno = EBADF;
        return false;
    }
    // Locked and marked before it has a name, so that it never stands
    // anywhere as something the next writer could take.
    lockOrNoLocks(descriptorValue);
    Mark::put(descriptorValue);
    bool unreachable = false;
    const bool named = claimKeptName(
        folder, name, false,
        [&](const QByteArray& candidate) {
            return linkUnnamedAt(descriptorValue, folder, candidate, &unreachable);
        },
        &temporaryName);
    if (!named && (!unreachable || !copyToTemporary(descriptorValue, folder, name, &temporaryName)))
        return false;
    state = State::Named;
    return true;
}

bool FileReplacement::write(const char* data, qint64 count)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    return FileDescriptor::writeFully(descriptorValue, data, count);
}

bool FileReplacement::setModificationTime(const timespec& modification)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    return FileDescriptor::setTimes(descriptorValue, nullptr, &modification);
}

bool FileReplacement::setMode(int mode)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    stickyWanted = mode & S_ISVTX;
    // A named temporary keeps its sticky mark until it has the name.
    return FileDescriptor::setMode(descriptorValue, (mode & 07777) | (state == State::Named ? S_ISVTX : 0));
}

bool FileReplacement::finishContent(bool sync)
{
    // Content that takes an existing file's place is on the disk before it
    // does: a crash in between must not leave an empty file at its name.
    if ((sync || replacing) && !FileDescriptor::sync(descriptorValue))
        return false;
    return flushed(descriptorValue);
}

bool FileReplacement::putInPlace()
{
    const bool noReplace = options & NoReplace;
    if (state == State::Unnamed && (noReplace || !replacing)) {
        bool unreachable = false;
        if (linkUnnamedAt(descriptorValue, folder, name, &unreachable))
            return true;
        if (!unreachable && (errno != EEXIST || noReplace))
            return false;
    }
    // Something stands at the name: the new file takes it by a rename,
    // marked until it has the name.
    if (!giveName())
        return false;
    if (!noReplace)
        return ::renameat(folder, temporaryName.constData(), folder, name.constData()) == 0;
    return FileServicesInternal::renameNoReplaceAt(folder, temporaryName, folder, name);
}

void FileReplacement::afterPlaced()
{
    // In place: the name it had is gone, and so goes the mark, then the lock.
    // A file killed before this keeps the mark only at the destination's
    // name, where nothing takes it for a leftover.
    temporaryName.clear();
    if (state == State::Named) {
        if (!Mark::take(descriptorValue, !stickyWanted))
            qDebug().noquote() << QStringLiteral("Could not clear the sticky bit of \"%1\": %2")
                                      .arg(destinationPath, FileServices::errnoText(errno));
    }
    FileDescriptor::closeKeepingErrno(descriptorValue);
    descriptorValue = -1;
    state = State::Closed;
}

bool FileReplacement::fail(int failure, bool say)
{
    if (say)
        qDebug().noquote() << QStringLiteral("Failed to put \"%1\" in place: %2")
                                  .arg(destinationPath, FileServices::errnoText(failure));
    discard();
    errno = failure;
    return false;
}

bool FileReplacement::commit(bool sync)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    if (!finishContent(sync) || !putInPlace())
        return fail(errno);
    afterPlaced();
    if (sync && !syncFolder(folder, destinationPath))
        return fail(errno);
    discard();
    return true;
}

void FileReplacement::discard()
{
    const int saved = errno;
    // The name goes first, while the descriptor still holds its lock.
    if (state == State::Named && !temporaryName.isEmpty() && folder >= 0)
        ::unlinkat(folder, temporaryName.constData(), 0);
    temporaryName.clear();
    if (descriptorValue >= 0)
        ::close(descriptorValue);
    descriptorValue = -1;
    state = State::Closed;
    if (folder >= 0 && folder != givenFolder)
        ::close(folder);
    folder = -1;
    errno = saved;
}

QString FileReplacement::throughLink(const QString& path)
{
    const QFileInfo info(path);
    const QString resolved = info.isSymLink() ? info.canonicalFilePath() : QString();
    return resolved.isEmpty() ? path : resolved;
}

bool FileReplacement::replaceContents(const QString& destination, const QByteArray& bytes, bool sync, int newFileMode,
                                      Options options)
{
    FileReplacement replacement(destination, newFileMode, options);
    if (!replacement.open() || !replacement.write(bytes))
        return false;
    return replacement.commit(sync);
}

namespace {

enum class Placed { No, OverNothing, OldKeptAside, OverOld };

// Renames temporary over name. Where the file system exchanges names, the
// file that was there stays at the temporary's name, so that it can go back.
Placed exchangeInPlace(int folder, const QByteArray& temporary, const QByteArray& name)
{
    if (::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0) {
        // A plain rename never replaces a folder; neither does this.
        const std::optional<FileStatus> aside = FileServices::statusAt(folder, temporary, FileServices::NoFollowLinks);
        if (!aside || !aside->isFolder())
            return Placed::OldKeptAside;
        ::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE);
        errno = EISDIR;
        return Placed::No;
    }
    const bool nothingThere = errno == ENOENT;
    if (!nothingThere && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return Placed::No;
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        return Placed::No;
    return nothingThere ? Placed::OverNothing : Placed::OverOld;
}

// Undoes exchangeInPlace: afterwards the new file is at the temporary's name.
bool takeBack(int folder, const QByteArray& temporary, const QByteArray& name, Placed placed)
{
    if (placed == Placed::OldKeptAside)
        return ::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0;
    if (placed == Placed::OverNothing)
        return ::renameat(folder, name.constData(), folder, temporary.constData()) == 0;
    errno = ENOTSUP;
    return false;
}

// The regular file at name, opened, locked and marked before an exchange
// puts it at a temporary's name, so that a writer killed meanwhile leaves it
// as a leftover the next replacement takes, and no other writer takes it
// while it may still have to go back. -1 when there is none.
int holdReplaced(int folder, const QByteArray& name)
{
    const int held = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (held < 0 || ::fstat(held, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (held >= 0)
            ::close(held);
        return -1;
    }
    lockOrNoLocks(held);
    Mark::putAttribute(held, false);
    return held;
}

} // namespace

bool FileReplacement::commitBoth(FileReplacement& first, FileReplacement& second, bool sync)
{
    FileReplacement* const both[2] = {&first, &second};
    int replaced[2] = {-1, -1};
    // A replaced file that is back at its name, or left as the only copy of
    // the old one, is no leftover: it loses the mark.
    const auto letGo = [&]() {
        for (int& held : replaced) {
            if (held >= 0) {
                Mark::take(held, false);
                ::close(held);
            }
            held = -1;
        }
    };
    const auto fail = [&](const FileReplacement& culprit, int failure) {
        qDebug().noquote() << QStringLiteral("Failed to put \"%1\" in place: %2")
                                  .arg(culprit.destinationPath, FileServices::errnoText(failure));
        letGo();
        first.discard();
        second.discard();
        errno = failure;
        return false;
    };

    // Both complete on disk, and named beside their destinations, before
    // either name changes.
    for (FileReplacement* replacement : both) {
        if (replacement->descriptorValue < 0)
            return fail(*replacement, EBADF);
        if (!replacement->finishContent(sync) || !replacement->giveName())
            return fail(*replacement, errno);
    }
    for (int i = 0; i < 2; ++i)
        replaced[i] = holdReplaced(both[i]->folder, both[i]->name);

    const Placed placedFirst = exchangeInPlace(first.folder, first.temporaryName, first.name);
    if (placedFirst == Placed::No)
        return fail(first, errno);
    const Placed placedSecond = exchangeInPlace(second.folder, second.temporaryName, second.name);
    if (placedSecond == Placed::No) {
        const int failure = errno;
        if (!takeBack(first.folder, first.temporaryName, first.name, placedFirst)) {
            qDebug().noquote() << QStringLiteral("Failed to put the earlier \"%1\" back: %2")
                                      .arg(first.destinationPath, FileServices::errnoText(errno));
            // What sits at the temporary's name now is the only copy of the
            // old file: it stays.
            first.temporaryName.clear();
        }
        return fail(second, failure);
    }

    // What is left at a temporary's name is the replaced file, which goes
    // while it is still held; the new files lose their marks.
    bool ok = true;
    int failure = 0;
    const Placed placed[2] = {placedFirst, placedSecond};
    for (int i = 0; i < 2; ++i) {
        FileReplacement* const replacement = both[i];
        if (placed[i] == Placed::OldKeptAside)
            ::unlinkat(replacement->folder, replacement->temporaryName.constData(), 0);
        replacement->afterPlaced();
        if (sync && !syncFolder(replacement->folder, replacement->destinationPath) && ok) {
            ok = false;
            failure = errno;
            qDebug().noquote() << QStringLiteral("Failed to sync the folder of \"%1\": %2")
                                      .arg(replacement->destinationPath, FileServices::errnoText(failure));
        }
        replacement->discard();
    }
    letGo();
    errno = failure;
    return ok;
}
