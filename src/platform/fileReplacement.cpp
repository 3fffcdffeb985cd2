#include "platform/fileReplacement.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/fileServicesInternal.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileReplacement::FileReplacement(const QString& destination, int newFileMode)
    : destinationPath(destination)
    , newMode(newFileMode & 07777)
{
}

FileReplacement::~FileReplacement()
{
    discard();
}

QString FileReplacement::temporaryPath() const
{
    if (temporaryName.isEmpty())
        return QString();
    return QFile::decodeName(nativeDestination.left(nativeDestination.size() - name.size()) + temporaryName);
}

bool FileReplacement::open()
{
    discard();
    if (destinationPath.isEmpty()) {
        errno = EINVAL;
        return false;
    }
    if (!FileServicesInternal::nativeName(destinationPath, nativeDestination))
        return false;
    folder = FileServicesInternal::openParentOf(nativeDestination, &name);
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
    descriptorValue = FileServicesInternal::createTemporaryAt(folder, name, mode < 0 && !existing ? newMode : 0600,
                                                              &temporaryName);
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

bool FileReplacement::commit(bool sync, bool noReplace)
{
    if (descriptorValue < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = !sync || FileDescriptor::sync(descriptorValue);
    int failure = errno;
    if (!FileDescriptor::close(descriptorValue) && ok) {
        ok = false;
        failure = errno;
    }
    descriptorValue = -1;
    bool linked = false;
    if (ok && !noReplace) {
        ok = ::renameat(folder, temporaryName.constData(), folder, name.constData()) == 0;
    } else if (ok) {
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
    }
    if (ok && sync) {
        // The rename itself reaches the disk with the folder's own fsync.
        const int entries = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (entries >= 0) {
            if (!FileDescriptor::sync(entries) && errno != EINVAL) {
                ok = false;
                failure = errno;
            }
            ::close(entries);
        }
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
    if (descriptorValue >= 0)
        ::close(descriptorValue);
    descriptorValue = -1;
    if (!temporaryName.isEmpty() && folder >= 0)
        ::unlinkat(folder, temporaryName.constData(), 0);
    temporaryName.clear();
    if (folder >= 0)
        ::close(folder);
    folder = -1;
    errno = saved;
}

bool FileReplacement::replaceContents(const QString& destination, const QByteArray& bytes, bool sync, int newFileMode)
{
    FileReplacement replacement(destination, newFileMode);
    if (!replacement.open() || !replacement.write(bytes))
        return false;
    return replacement.commit(sync);
}
