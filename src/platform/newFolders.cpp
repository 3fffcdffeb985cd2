#include "platform/newFolders.h"

#include "platform/fileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t privateMode = 0700;

int openAt(int folder, const char* name, int flags)
{
    int descriptor;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A umask that takes bits from the owner leaves a folder made 0700 with
// less; the mode is set through the descriptor, never by a name that could
// meanwhile be a link.
bool makeModePrivate(int pathDescriptor, const struct stat& facts)
{
    if ((facts.st_mode & 07777) == privateMode)
        return true;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathDescriptor);
    return ::chmod(self.constData(), privateMode) == 0;
}

// The folder name inside parent that this call has just made: opened without
// following a link, this user's, and private. -1 with errno otherwise.
int openMadeFolder(int parent, const char* name)
{
    FileDescriptor path(openAt(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!path.isValid())
        return -1;
    struct stat facts;
    if (::fstat(path.get(), &facts) != 0)
        return -1;
    if (!S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid()) {
        // Another took the name after it was made: not ours to use.
        errno = EEXIST;
        return -1;
    }
    if (!makeModePrivate(path.get(), facts))
        return -1;
    return openAt(path.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

} // namespace

bool NewFolders::makePrivatePath(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.contains('\0')) {
        errno = native.isEmpty() ? ENOENT : EINVAL;
        return false;
    }
    FileDescriptor current(openAt(AT_FDCWD, native.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY));
    if (!current.isValid())
        return false;
    for (const QByteArray& component : native.split('/')) {
        if (component.isEmpty())
            continue;
        int next = openAt(current.get(), component.constData(), O_PATH | O_DIRECTORY);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), component.constData(), privateMode) == 0) {
                FileDescriptor made(openAt(current.get(), component.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
                struct stat facts;
                if (!made.isValid() || ::fstat(made.get(), &facts) != 0)
                    return false;
                if (facts.st_uid != ::geteuid()) {
                    errno = EEXIST; // another took the name after it was made
                    return false;
                }
                if (!makeModePrivate(made.get(), facts))
                    return false;
                next = made.release();
            } else if (errno == EEXIST) {
                // Made meanwhile by another: used as any folder found there.
                next = openAt(current.get(), component.constData(), O_PATH | O_DIRECTORY);
            }
        }
        if (next < 0)
            return false;
        current = FileDescriptor(next);
    }
    return true;
}

int NewFolders::makeFreshFolderAt(int parent, const QByteArray& name, QByteArray* madeName, int maxNames)
{
    if (name.isEmpty() || name.contains('\0') || name.contains('/')) {
        errno = name.isEmpty() ? ENOENT : EINVAL;
        return -1;
    }
    for (int number = 1; number <= maxNames; ++number) {
        const QByteArray candidate =
            number == 1 ? name : name + " (" + QByteArray::number(number) + ')';
        if (::mkdirat(parent, candidate.constData(), privateMode) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int descriptor = openMadeFolder(parent, candidate.constData());
        if (descriptor >= 0 && madeName)
            *madeName = candidate;
        return descriptor;
    }
    errno = EEXIST;
    return -1;
}

bool NewFolders::removeEmptyFolderAt(int parent, const QByteArray& name, int folder)
{
    struct stat atName;
    struct stat held;
    if (::fstatat(parent, name.constData(), &atName, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder, &held) != 0)
        return false;
    if (atName.st_dev != held.st_dev || atName.st_ino != held.st_ino) {
        errno = ESTALE;
        return false;
    }
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}
