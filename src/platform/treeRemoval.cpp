#include "platform/treeRemoval.h"

#include "platform/directoryStream.h"
#include "platform/fileServicesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace TreeRemoval {
namespace {

// Far deeper than any path can name; a tree deeper still is left standing
// and reported rather than risking the stack and the descriptor limit.
constexpr int maxDepth = 4096;

// A folder that keeps filling up while it is emptied is given up after this
// many listings.
constexpr int maxPasses = 4;

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    QByteArray path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    path += '/';
    path += name;
    return path;
}

// Another file system mounted on this folder (or a bind mount of one of this
// file system's folders): emptying it would reach beyond the tree.
bool isMountRoot(int descriptor, const struct stat& own, dev_t parentDevice)
{
    struct statx extra;
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &extra) == 0
        && (extra.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (extra.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return own.st_dev != parentDevice;
}

class Remover
{
public:
    Outcome outcome;

    void fail(const QByteArray& path, int error)
    {
        if (outcome.failures++ == 0) {
            outcome.firstFailure = path;
            outcome.firstError = error ? error : EIO;
        }
    }

    // name inside the open folder, of the type the listing gave.
    void removeEntry(int folder, const QByteArray& folderPath, const QByteArray& name, unsigned char type,
                     dev_t folderDevice, int depth)
    {
        if (type != DT_DIR) {
            if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
                return;
            if (errno != EISDIR) {
                fail(joined(folderPath, name), errno);
                return;
            }
            // A folder after all: the listing was out of date.
        }
        struct stat seen;
        if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(joined(folderPath, name), errno);
            return;
        }
        if (!S_ISDIR(seen.st_mode)) {
            if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT)
                fail(joined(folderPath, name), errno);
            return;
        }
        removeFolder(folder, name, joined(folderPath, name), seen, false, false, folderDevice, depth + 1);
    }

    // Opens name inside parent as the folder that seen describes, empties it
    // and, unless keep is set, removes it. Only the top folder of a removal
    // may be a mount point (emptying a mounted volume is a fair request).
    void removeFolder(int parent, const QByteArray& name, const QByteArray& path, const struct stat& seen, bool top,
                      bool keep, dev_t parentDevice, int depth)
    {
        if (depth > maxDepth) {
            fail(path, ENAMETOOLONG);
            return;
        }
        const int descriptor = DirectoryStream::openFolder(parent, name);
        if (descriptor < 0) {
            const int error = errno;
            if (error == ENOENT)
                return;
            // A folder that may not be read can still go when it is empty.
            struct stat now;
            if (error == EACCES && !keep && ::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
                && FileServicesInternal::sameInode(now, seen) && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0)
                return;
            fail(path, error);
            return;
        }
        DirectoryStream stream(descriptor);
        if (!stream.isOpen()) {
            fail(path, stream.error());
            return;
        }
        struct stat opened;
        if (::fstat(descriptor, &opened) != 0) {
            fail(path, errno);
            return;
        }
        if (!FileServicesInternal::sameInode(opened, seen)) {
            fail(path, ESTALE); // replaced since it was looked at
            return;
        }
        if (!top && isMountRoot(descriptor, opened, parentDevice)) {
            fail(path, EBUSY);
            return;
        }
        if (!emptyFolder(stream, path, opened.st_dev, depth) || keep)
            return;
        // Gone already (another remover at work) is as good as removed.
        struct stat now;
        if (::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(path, errno);
            return;
        }
        if (!FileServicesInternal::sameInode(now, opened)) {
            fail(path, ESTALE);
            return;
        }
        if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail(path, errno);
    }

    // True when the folder was seen empty after its entries were removed.
    bool emptyFolder(DirectoryStream& stream, const QByteArray& path, dev_t device, int depth)
    {
        const qint64 failuresBefore = outcome.failures;
        for (int pass = 0; pass < maxPasses; ++pass) {
            bool sawEntries = false;
            DirectoryStream::Entry entry;
            while (stream.next(entry)) {
                sawEntries = true;
                removeEntry(stream.descriptor(), path, entry.name, entry.type, device, depth);
            }
            if (stream.error() != 0) {
                fail(path, stream.error());
                return false;
            }
            if (outcome.failures != failuresBefore)
                return false;
            if (!sawEntries)
                return true;
            // Some file systems do not list every entry once while entries
            // are removed: list again until nothing is left.
            stream.rewind();
        }
        fail(path, ENOTEMPTY);
        return false;
    }
};

} // namespace

Target::Target(const QByteArray& cleanAbsolutePath)
    : path(cleanAbsolutePath)
{
    entryKind = Refused;
    lastError = EPERM;
    const int slash = path.lastIndexOf('/');
    // A NUL would end the path early and name something else.
    if (!path.startsWith('/') || slash < 0 || path.size() < 2 || path.contains('\0'))
        return;
    name = path.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return;
    const QByteArray parentPath = slash == 0 ? QByteArray("/") : path.left(slash);
    // Links in the folders above are the user's way to the entry and are
    // followed; the entry itself never is.
    do {
        parent = ::open(parentPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (parent < 0 && errno == EINTR);
    if (parent < 0 || ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        lastError = errno;
        entryKind = errno == ENOENT || errno == ENOTDIR ? Missing : Unreachable;
        return;
    }
    lastError = 0;
    if (!S_ISDIR(info.st_mode)) {
        entryKind = Other;
        return;
    }
    // The root folder under another name (a bind mount of it, say).
    struct stat root;
    if (::stat("/", &root) != 0 || FileServicesInternal::sameInode(root, info)) {
        lastError = EPERM;
        entryKind = Refused;
        return;
    }
    entryKind = Folder;
}

Target::~Target()
{
    if (parent >= 0)
        ::close(parent);
}

Outcome Target::remove()
{
    return removeEntry(false);
}

Outcome Target::removeContents()
{
    return removeEntry(true);
}

Outcome Target::removeEntry(bool contentsOnly)
{
    Remover remover;
    switch (entryKind) {
    case Missing:
        break;
    case Refused:
    case Unreachable:
        remover.fail(path, lastError);
        break;
    case Other:
        // Only a folder has contents; anything else is removed whole or not at all.
        if (contentsOnly)
            remover.fail(path, ENOTDIR);
        else if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            remover.fail(path, errno);
        break;
    case Folder:
        remover.removeFolder(parent, name, path, info, true, contentsOnly, info.st_dev, 0);
        break;
    }
    return remover.outcome;
}

} // namespace TreeRemoval
