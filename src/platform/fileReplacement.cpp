#include "platform/fileReplacement.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileReplacement::FileReplacement(const QString& destination, int newFileMode)
    : destinationPath(destination)
    , newMode(newFileMode & 07777)
{
}

FileReplacement::FileReplacement(int folderDescriptor, const QByteArray& entryName, const QString& destination,
                                 int newFileMode)
    : destinationPath(destination)
    , name(entryName)
    , newMode(newFileMode & 07777)
    , givenFolder(folderDescriptor >= 0 ? ::fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0) : -1)
    , relative(true)
{
}

FileReplacement::~FileReplacement()
{
    discard();
    FileDescriptor::closeKeepingErrno(givenFolder);
}

QString FileReplacement::temporaryPath() const
{
    if (descriptorValue < 0)
        return QString();
    if (temporaryName.isEmpty()
        && !FileServicesInternal::nameUnnamedAt(descriptorValue, folder, name, true, &temporaryName))
        return QString();
    return QFile::decodeName(nativeDestination.left(nativeDestination.size() - name.size()) + temporaryName);
}

bool FileReplacement::open()
{
    discard();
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
        folder = ::fcntl(givenFolder, F_DUPFD_CLOEXEC, 0);
    } else {
        if (destinationPath.isEmpty()) {
            errno = EINVAL;
            return false;
        }
        if (!FileServicesInternal::nativeName(destinationPath, nativeDestination))
            return false;
        folder = FileServicesInternal::openParentOf(nativeDestination, &name);
    }
    if (folder < 0)
        return false;

    // What is there now decides the new file's mode and owner; a link is
    // replaced like a missing file, never looked through.
    int mode = -1;
    std::optional<FileStatus> existing = FileServices::statusAt(folder, name, FileServices::NoFollowLinks);
    if (existing) {
        if (existing->isFolder() || existing->isSpecial() || existing->kind == FileStatus::Other) {
            const int refusal = existing->isFolder() ? EISDIR : EINVAL;
            discard();
            errno = refusal;
            return false;
        }
        if (existing->isRegular())
            mode = existing->mode;
        else
            existing.reset();
    } else if (errno != ENOENT) {
        const int failure = errno;
        discard();
        errno = failure;
        return false;
    }

    // A new file is created with its mode, which the system takes the umask
    // from; set-id and sticky bits need the mode set afterwards.
    if (!existing && (newMode & 07000) != 0)
        mode = newMode & ~FileServices::currentUmask();
    replacing = existing.has_value();
    const int createMode = mode < 0 && !existing ? newMode : 0600;
    descriptorValue = FileServicesInternal::createUnnamedAt(folder, createMode);
    unnamed = descriptorValue >= 0;
    if (descriptorValue < 0 && errno == EOPNOTSUPP)
        descriptorValue = FileServicesInternal::createTemporaryAt(folder, name, createMode, &temporaryName);
    if (descriptorValue < 0) {
        const int failure = errno;
        temporaryName.clear();
        discard();
        errno = failure;
        return false;
    }
    // Owner and group first: a change of owner clears the set-id bits, which
    // the mode then puts back. Only root may give the file away; anyone may
    // give it a group they belong to, and otherwise it keeps this process's.
    if (existing && (existing->owner != uint(::geteuid()) || existing->group != uint(::getegid()))) {
        if (!FileDescriptor::setOwner(descriptorValue, existing->owner, existing->group))
            FileDescriptor::setOwner(descriptorValue, uint(-1), existing->group);
    }
    if (mode >= 0 && !FileDescriptor::setMode(descriptorValue, mode)) {
        const int failure = errno;
        discard();
        errno = failure;
        return false;
    }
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

namespace {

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

bool FileReplacement::commit(bool sync, bool noReplace)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = !sync || FileDescriptor::sync(descriptorValue);
    int failure = errno;
    // An unnamed file lives only while it is open: its writes are checked by
    // closing a duplicate, and it closes once it has its name.
    if (unnamed) {
        if (ok && !FileServicesInternal::flushed(descriptorValue)) {
            ok = false;
            failure = errno;
        }
    } else {
        if (!FileDescriptor::close(descriptorValue) && ok) {
            ok = false;
            failure = errno;
        }
        descriptorValue = -1;
    }
    bool placed = false;
    if (ok && temporaryName.isEmpty()) {
        if (noReplace) {
            bool unreachable = false;
            placed = FileServicesInternal::linkUnnamedAt(descriptorValue, folder, name, &unreachable);
            // No way to link it here: its bytes go to a temporary beside it.
            ok = placed || (unreachable && FileServicesInternal::nameUnnamedAt(descriptorValue, folder, name, false,
                                                                                &temporaryName));
        } else {
            ok = placed = FileServicesInternal::putUnnamedInPlace(descriptorValue, folder, name, replacing);
        }
    }
    bool linked = false;
    if (ok && !placed && !noReplace) {
        ok = ::renameat(folder, temporaryName.constData(), folder, name.constData()) == 0;
    } else if (ok && !placed) {
        ok = ::renameat2(folder, temporaryName.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // No renaming without replacing on this file system: a hard link
            // fails when the name is taken.
            linked = ::linkat(folder, temporaryName.constData(), folder, name.constData(), 0) == 0;
            ok = linked;
            if (!ok && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)) {
                if (FileServices::statusAt(folder, name, FileServices::NoFollowLinks))
                    errno = EEXIST;
                else
                    ok = ::renameat(folder, temporaryName.constData(), folder, name.constData()) == 0;
            }
        }
    }
    if (!ok)
        failure = errno;
    if (ok) {
        if (linked)
            ::unlinkat(folder, temporaryName.constData(), 0);
        temporaryName.clear();
        // In place, so its lock goes at once (its writes were checked).
        if (descriptorValue >= 0)
            FileDescriptor::closeKeepingErrno(descriptorValue);
        descriptorValue = -1;
    }
    if (ok && sync && !syncFolder(folder, destinationPath)) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        qDebug().noquote() << QStringLiteral("Failed to put \"%1\" in place: %2")
                                  .arg(destinationPath, FileServices::errnoText(failure));
    discard();
    errno = failure;
    return ok;
}

void FileReplacement::discard()
{
    const int saved = errno;
    // The name goes first, while the descriptor still holds its lock.
    if (!temporaryName.isEmpty() && folder >= 0)
        ::unlinkat(folder, temporaryName.constData(), 0);
    temporaryName.clear();
    if (descriptorValue >= 0)
        ::close(descriptorValue);
    descriptorValue = -1;
    unnamed = false;
    if (folder >= 0)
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

bool FileReplacement::replaceContents(const QString& destination, const QByteArray& bytes, bool sync, int newFileMode)
{
    FileReplacement replacement(destination, newFileMode);
    if (!replacement.open() || !replacement.write(bytes))
        return false;
    return replacement.commit(sync);
}

namespace {

enum class Placed { No, OverNothing, OldKeptAside, OverOld };

// Renames temporary over name. Where the file system exchanges names, the
// file that was there stays at the temporary's name, so that it can go back.
Placed putInPlace(int folder, const QByteArray& temporary, const QByteArray& name)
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

// Undoes putInPlace: afterwards the new file is at the temporary's name.
bool takeBack(int folder, const QByteArray& temporary, const QByteArray& name, Placed placed)
{
    if (placed == Placed::OldKeptAside)
        return ::renameat2(folder, temporary.constData(), folder, name.constData(), RENAME_EXCHANGE) == 0;
    if (placed == Placed::OverNothing)
        return ::renameat(folder, name.constData(), folder, temporary.constData()) == 0;
    errno = ENOTSUP;
    return false;
}

} // namespace

bool FileReplacement::commitBoth(FileReplacement& first, FileReplacement& second, bool sync)
{
    FileReplacement* const both[2] = {&first, &second};
    const auto fail = [&](const FileReplacement& culprit, int failure) {
        qDebug().noquote() << QStringLiteral("Failed to put \"%1\" in place: %2")
                                  .arg(culprit.destinationPath, FileServices::errnoText(failure));
        first.discard();
        second.discard();
        errno = failure;
        return false;
    };

    // Both complete on disk, and named beside their destinations, before
    // either name changes. The names given here are not the reclaimable
    // ones: an exchange leaves the old file at one, unlocked, where another
    // writer could take it for abandoned.
    for (FileReplacement* replacement : both) {
        if (replacement->descriptorValue < 0)
            return fail(*replacement, EBADF);
        bool ok = !sync || FileDescriptor::sync(replacement->descriptorValue);
        int failure = errno;
        if (replacement->unnamed) {
            if (ok && !FileServicesInternal::flushed(replacement->descriptorValue)) {
                ok = false;
                failure = errno;
            }
            if (ok && replacement->temporaryName.isEmpty()
                && !FileServicesInternal::nameUnnamedAt(replacement->descriptorValue, replacement->folder,
                                                        replacement->name, false, &replacement->temporaryName)) {
                ok = false;
                failure = errno;
            }
        } else {
            if (!FileDescriptor::close(replacement->descriptorValue) && ok) {
                ok = false;
                failure = errno;
            }
            replacement->descriptorValue = -1;
        }
        if (!ok)
            return fail(*replacement, failure);
    }

    const Placed placedFirst = putInPlace(first.folder, first.temporaryName, first.name);
    if (placedFirst == Placed::No)
        return fail(first, errno);
    const Placed placedSecond = putInPlace(second.folder, second.temporaryName, second.name);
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

    // What is left at a temporary's name is the replaced file.
    for (const auto& [replacement, placed] : {std::pair{&first, placedFirst}, std::pair{&second, placedSecond}}) {
        if (placed != Placed::OldKeptAside)
            replacement->temporaryName.clear();
    }
    bool ok = true;
    int failure = 0;
    for (FileReplacement* replacement : both) {
        if (sync && !syncFolder(replacement->folder, replacement->destinationPath) && ok) {
            ok = false;
            failure = errno;
            qDebug().noquote() << QStringLiteral("Failed to sync the folder of \"%1\": %2")
                                      .arg(replacement->destinationPath, FileServices::errnoText(failure));
        }
        replacement->discard();
    }
    errno = failure;
    return ok;
}
