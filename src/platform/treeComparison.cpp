/*
 * Decides whether two paths hold the same tree: entries of the same kind, symbolic links with the
 * same target text, regular files with equal bytes, and folders with the same set of names whose
 * entries match in turn. Every step works on a folder descriptor and a name relative to it, with
 * links never followed, so a link anywhere is compared as a link. Only the kind and the size come
 * from stat, so permissions, owners and times play no part. Any failing call, any other kind of
 * entry, or a depth past maxDepth makes the answer false.
 */
#include "platform/treeComparison.h"

#include "platform/directoryStream.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the recursion so that a very deep tree gives false instead of exhausting the stack.
constexpr int maxDepth = 4096;

// Closes its descriptor when it leaves scope, so every return path below releases what it opened;
// a negative value is held and never closed.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Fills the buffer unless end of file comes first, so a short count means the end was reached;
// interrupted reads are retried.
bool readAll(int fd, char* buffer, size_t size, ssize_t& got)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += size_t(n);
    }
    got = ssize_t(done);
    return true;
}

// Compares the two files 64 KiB at a time; they match only when every chunk is equal and both
// reach their end at the same read.
bool sameFileBytes(int a, int b)
{
    constexpr size_t chunk = 1 << 16;
    std::unique_ptr<char[]> first(new char[chunk]);
    std::unique_ptr<char[]> second(new char[chunk]);
    for (;;) {
        ssize_t gotA = 0;
        ssize_t gotB = 0;
        if (!readAll(a, first.get(), chunk, gotA) || !readAll(b, second.get(), chunk, gotB) || gotA != gotB)
            return false;
        if (gotA == 0)
            return true;
        if (std::memcmp(first.get(), second.get(), size_t(gotA)) != 0)
            return false;
    }
}

QByteArray linkTarget(int folder, const QByteArray& name)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
    // A target that fills the 4096-byte buffer may be cut off, so it is treated like a failure and
    // returned empty.
    if (n < 0 || n >= target.size())
        return QByteArray();
    target.truncate(n);
    return target;
}

bool sameEntry(int folderA, const QByteArray& nameA, int folderB, const QByteArray& nameB, int depth);

bool sameFolders(int a, int b, int depth)
{
    if (depth > maxDepth)
        return false;
    // The streams own copies of the descriptors; like every descriptor here
    // they stay out of programs started meanwhile.
    const int copyOfA = ::fcntl(a, F_DUPFD_CLOEXEC, 0);
    const int copyOfB = ::fcntl(b, F_DUPFD_CLOEXEC, 0);
    DirectoryStream streamA(copyOfA);
    DirectoryStream streamB(copyOfB);
    if (!streamA.isOpen() || !streamB.isOpen())
        return false;
    // Names are gathered into sets, so the order in which each folder lists them does not matter.
    QSet<QByteArray> namesA;
    QSet<QByteArray> namesB;
    DirectoryStream::Entry entry;
    while (streamA.next(entry))
        namesA.insert(entry.name);
    if (streamA.error() != 0)
        return false;
    while (streamB.next(entry))
        namesB.insert(entry.name);
    // A read error or any name present on one side only ends the comparison before a single entry
    // is looked at.
    if (streamB.error() != 0 || namesA != namesB)
        return false;
    for (const QByteArray& name : std::as_const(namesA)) {
        // Entries are compared by the same name on both sides, one level deeper.
        if (!sameEntry(a, name, b, name, depth + 1))
            return false;
    }
    return true;
}

bool sameEntry(int folderA, const QByteArray& nameA, int folderB, const QByteArray& nameB, int depth)
{
    struct stat infoA;
    struct stat infoB;
    // lstat-like calls on both sides; entries of different kinds never match.
    if (::fstatat(folderA, nameA.constData(), &infoA, AT_SYMLINK_NOFOLLOW) != 0
        || ::fstatat(folderB, nameB.constData(), &infoB, AT_SYMLINK_NOFOLLOW) != 0
        || (infoA.st_mode & S_IFMT) != (infoB.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(infoA.st_mode)) {
        const QByteArray target = linkTarget(folderA, nameA);
        // An unreadable or over-long target is empty and so never matches, even against another
        // such link.
        return !target.isEmpty() && target == linkTarget(folderB, nameB);
    }
    if (S_ISDIR(infoA.st_mode)) {
        Descriptor a(DirectoryStream::openFolder(folderA, nameA));
        Descriptor b(DirectoryStream::openFolder(folderB, nameB));
        return a.get() >= 0 && b.get() >= 0 && sameFolders(a.get(), b.get(), depth);
    }
    // FIFOs, devices and sockets answer false even when both sides have the same kind; differing
    // sizes answer false without reading.
    if (!S_ISREG(infoA.st_mode) || infoA.st_size != infoB.st_size)
        return false;
    // O_NOFOLLOW fails the open if the name became a link after fstatat; O_NONBLOCK keeps a
    // swapped-in FIFO from stalling the open.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Descriptor a(::openat(folderA, nameA.constData(), flags));
    Descriptor b(::openat(folderB, nameB.constData(), flags));
    return a.get() >= 0 && b.get() >= 0 && sameFileBytes(a.get(), b.get());
}

} // namespace

bool TreeComparison::sameContent(const QString& source, const QString& copy)
{
    // Compared from the folders that hold them, so that both top entries are
    // looked at without following a link.
    const QByteArray a = QFile::encodeName(source);
    const QByteArray b = QFile::encodeName(copy);
    const auto split = [](const QByteArray& path, QByteArray& folder, QByteArray& name) {
        const qsizetype slash = path.lastIndexOf('/');
        // "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b"; a path
        // ending in '/' has an empty name.
        folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
        name = path.mid(slash + 1);
    };
    QByteArray folderA, nameA, folderB, nameB;
    split(a, folderA, nameA);
    split(b, folderB, nameB);
    // An empty, "." or ".." name has no entry in its parent to compare, so the answer is false.
    if (nameA.isEmpty() || nameB.isEmpty() || nameA == "." || nameA == ".." || nameB == "." || nameB == "..")
        return false;
    // Opening the parents does follow links in the folder part of each path; only the named
    // entries and what lies below them are looked at without following.
    Descriptor parentA(::open(folderA.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor parentB(::open(folderB.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentA.get() < 0 || parentB.get() < 0)
        return false;
    return sameEntry(parentA.get(), nameA, parentB.get(), nameB, 0);
}
