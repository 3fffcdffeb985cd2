#include "platform/fileReplacement.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"
#include "platform/replacementTemporaries.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Temporaries = ReplacementTemporaries;

namespace {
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
// and its lock; *mark says how the new one is marked.
bool copyToTemporary(int descriptor, int folder, const QByteArray& name, Temporaries::Naming naming,
                     QByteArray* temporary, Temporaries::Mark* mark)
{
    struct stat info;
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (::fstat(descriptor, &info) != 0 || position < 0)
        return false;
    int named = -1;
    if (!Temporaries::claimName(
            folder, name, naming,
            [&](const QByteArray& candidate) {
                named = Temporaries::createMarked(folder, candidate, name, mark);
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
    const mode_t sticky = *mark == Temporaries::Mark::StickyBit ? S_ISVTX : 0;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ok = ok && ::fchmod(named, (info.st_mode & 07777) | sticky) == 0 && ::futimens(named, times) == 0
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

// A rename reaches the disk with the folder's own fsync. Where the folder
// cannot be opened for that (no read permission), the file system of file,
// the new file, is synced whole instead: what was asked is done either way.
bool syncFolder(int folder, int file, const QString& destination)
{
    const int entries = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries < 0) {
        qDebug().noquote() << QStringLiteral("Could not open the folder of \"%1\" to sync the rename (%2): syncing its "
                                             "file system")
                                  .arg(destination, FileServices::errnoText(errno));
        return ::syncfs(file) == 0;
    }
    const bool ok = FileDescriptor::sync(entries) || errno == EINVAL;
    const int failure = errno;
    ::close(entries);
    errno = failure;
    return ok;
}

// Whether a rename may still put a file at name: nothing there, a file or
// a link. A folder, FIFO, socket or device put there since the replacement
// opened is refused (EISDIR, EINVAL) and left alone.
bool stillReplaceable(int folder, const QByteArray& name)
{
    struct stat there;
    if (::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode))
        return true;
    errno = S_ISDIR(there.st_mode) ? EISDIR : EINVAL;
    return false;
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
    // A named temporary is made 0600: it takes the mode it will have, as far
    // as its mark allows.
    if (state == State::Named && mode < 0)
        mode = finalMode >= 0 ? finalMode : newMode & ~FileServices::currentUmask();
    return mode < 0 || setMode(mode);
}

bool FileReplacement::open()
{
    discard();
    std::optional<FileStatus> existing;
    if (!openFolder() || !lookAtDestination(&existing))
        return fail(errno, false);
    replacing = existing.has_value();
    // The replaced file's mode, never its sticky bit: a replacement killed
    // while that bit marked its temporary leaves a mode the next one mends.
    // A new file is created with newMode, which the system takes the umask
    // from, but set-id and sticky bits need the mode set afterwards.
    int mode = -1;
    if (existing)
        mode = existing->mode & ((options & StripSetId) ? 0777 : 07777 & ~S_ISVTX);
    else if ((newMode & 07000) != 0)
        mode = newMode & ~FileServices::currentUmask();
    finalMode = mode;
    if (!openTemporary(mode < 0 ? newMode : 0600) || !takeOwnerAndMode(existing, mode))
        return fail(errno, false);
    return true;
}

bool FileReplacement::openTemporary(int createMode)
{
    descriptorValue = createUnnamedAt(folder, createMode);
    if (descriptorValue >= 0) {
        state = State::Unnamed;
        // The safe replace's temporary has its name from the start, marked
        // before it has any.
        return !(options & SuffixedTemporary) || giveName();
    }
    if (errno != EOPNOTSUPP)
        return false;
    int made = -1;
    if (!Temporaries::claimName(
            folder, name, naming(),
            [&](const QByteArray& candidate) {
                made = Temporaries::createMarked(folder, candidate, name, &mark);
                return made >= 0;
            },
            &temporaryName))
        return false;
    descriptorValue = made;
    state = State::Named;
    return true;
}

ReplacementTemporaries::Naming FileReplacement::naming() const
{
    return (options & SuffixedTemporary) ? Temporaries::Naming::Suffixed : Temporaries::Naming::Hidden;
}

int FileReplacement::markedMode() const
{
    // Writable by its owner, who may then always take the mark off.
    return (finalMode & 07777 & ~S_ISVTX) | S_IWUSR | (mark == Temporaries::Mark::StickyBit ? S_ISVTX : 0);
}

bool FileReplacement::giveName()
{
    if (state == State::Named)
        return true;
    if (state != State::Unnamed) {
        errno = EBADF;
        return false;
    }
    if (finalMode < 0) {
        const std::optional<FileStatus> facts = FileDescriptor::status(descriptorValue);
        if (!facts)
            return false;
        finalMode = facts->mode;
    }
    // Locked and marked before it has a name, so that it never stands
    // anywhere as something the next writer could take, and writable by its
    // owner while marked.
    Temporaries::lockOrNoLocks(descriptorValue);
    mark = Temporaries::Mark::None;
    if (markedMode() != finalMode && !FileDescriptor::setMode(descriptorValue, markedMode()))
        return false;
    mark = Temporaries::putMark(descriptorValue, name);
    if (mark == Temporaries::Mark::StickyBit && !FileDescriptor::setMode(descriptorValue, markedMode()))
        return false;
    bool unreachable = false;
    const bool named = Temporaries::claimName(
        folder, name, naming(),
        [&](const QByteArray& candidate) {
            return linkUnnamedAt(descriptorValue, folder, candidate, &unreachable);
        },
        &temporaryName);
    if (!named && (!unreachable || !copyToTemporary(descriptorValue, folder, name, naming(), &temporaryName, &mark)))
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
    finalMode = mode & 07777;
    // A named temporary takes it once it has the name.
    return FileDescriptor::setMode(descriptorValue, state == State::Named ? markedMode() : finalMode);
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
    if (noReplace)
        return FileServicesInternal::renameNoReplaceAt(folder, temporaryName, folder, name);
    // Looked at again right before the rename: what was put there since
    // open() may be no file.
    return stillReplaceable(folder, name) && ::renameat(folder, temporaryName.constData(), folder, name.constData()) == 0;
}

void FileReplacement::afterPlaced()
{
    // In place: the name it had is gone, and so goes the mark, then the
    // mode is narrowed to the final one. A file killed before this keeps the
    // mark only at the destination's name, where nothing takes it for a
    // leftover, and at worst a mode the next replacement mends.
    temporaryName.clear();
    if (state != State::Named)
        return;
    if (mark == Temporaries::Mark::Attribute && !Temporaries::takeMark(descriptorValue))
        qDebug().noquote() << QStringLiteral("Could not take the mark off \"%1\": %2")
                                  .arg(destinationPath, FileServices::errnoText(errno));
    if (markedMode() != finalMode && !FileDescriptor::setMode(descriptorValue, finalMode))
        qDebug().noquote() << QStringLiteral("Could not set the mode of \"%1\": %2")
                                  .arg(destinationPath, FileServices::errnoText(errno));
    mark = Temporaries::Mark::None;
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
    if (sync && !syncFolder(folder, descriptorValue, destinationPath))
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
    mark = Temporaries::Mark::None;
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
// file that was there stays at the temporary's name, so that it can go back;
// a folder, FIFO, socket or device found there goes back at once (EISDIR,
// EINVAL). With noReplace nothing there is replaced (EEXIST).
Placed exchangeInPlace(int folder, const QByteArray& temporary, const QByteArray& name, bool noReplace)
{
    if (noReplace)
        return FileServicesInternal::renameNoReplaceAt(folder, temporary, folder, name) ? Placed::OverNothing : Placed::No;
    if (::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0) {
        if (stillReplaceable(folder, temporary))
            return Placed::OldKeptAside;
        const int refusal = errno;
        ::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE);
        errno = refusal;
        return Placed::No;
    }
    const bool nothingThere = errno == ENOENT;
    if (!nothingThere && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return Placed::No;
    if (!stillReplaceable(folder, name) || ::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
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

// The regular file at name, opened, locked and marked for name before an
// exchange puts it at a temporary's name, so that a writer killed meanwhile
// leaves it as a leftover the next replacement takes, and no other writer
// takes it while it may still have to go back. -1 when there is none.
int holdReplaced(int folder, const QByteArray& name)
{
    const int held = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (held < 0 || ::fstat(held, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (held >= 0)
            ::close(held);
        return -1;
    }
    Temporaries::lockOrNoLocks(held);
    Temporaries::putMark(held, name);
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
                Temporaries::takeMark(held);
                ::close(held);
            }
            held = -1;
        }
    };
    const auto fail = [&](FileReplacement& culprit, int failure) {
        letGo();
        (&culprit == &first ? second : first).discard();
        return culprit.fail(failure);
    };

    // Both complete on disk, and named beside their destinations, before
    // either name changes. What is never replaced is refused while both
    // names are as they were.
    for (FileReplacement* replacement : both) {
        if (replacement->descriptorValue < 0)
            return fail(*replacement, EBADF);
        if (!replacement->finishContent(sync) || !replacement->giveName())
            return fail(*replacement, errno);
        if ((replacement->options & NoReplace)
            && FileServices::statusAt(replacement->folder, replacement->name, FileServices::NoFollowLinks))
            return fail(*replacement, EEXIST);
    }
    for (int i = 0; i < 2; ++i) {
        if (!(both[i]->options & NoReplace))
            replaced[i] = holdReplaced(both[i]->folder, both[i]->name);
    }

    const Placed placedFirst = exchangeInPlace(first.folder, first.temporaryName, first.name, first.options & NoReplace);
    if (placedFirst == Placed::No)
        return fail(first, errno);
    const Placed placedSecond =
        exchangeInPlace(second.folder, second.temporaryName, second.name, second.options & NoReplace);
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
        if (sync && !syncFolder(replacement->folder, replacement->descriptorValue, replacement->destinationPath) && ok) {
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
