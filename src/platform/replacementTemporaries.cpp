#include "platform/replacementTemporaries.h"

#include "platform/directoryStream.h"
#include "platform/fileServicesInternal.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ReplacementTemporaries {

namespace {

using FileServicesInternal::sameInode;

constexpr char markName[] = "user.quillara.replacement";

// The attribute's value: the file's own inode and the destination's name.
QByteArray markValue(const struct stat& info, const QByteArray& destination)
{
    return QByteArray::number(qulonglong(info.st_ino)) + '/' + destination;
}

// name cut so that suffix fits after it within NAME_MAX bytes, never inside
// a UTF-8 character.
QByteArray withSuffix(const QByteArray& name, const QByteArray& suffix)
{
    return FileServicesInternal::cutName(name, NAME_MAX - int(suffix.size())) + suffix;
}

bool onFuse(int descriptor)
{
    constexpr long fuseMagic = 0x65735546;
    struct statfs volume;
    return ::fstatfs(descriptor, &volume) == 0 && long(volume.f_type) == fuseMagic;
}

bool keepsNoAttributes(int code)
{
    return code == ENOTSUP || code == EOPNOTSUPP;
}

// Whether the open file carries the mark for destination. Where the file
// system keeps attributes, only the attribute counts; where it keeps none,
// at a hidden name, the sticky bit or the state of a temporary just made.
bool isMarked(int descriptor, const struct stat& info, const QByteArray& destination, Naming naming)
{
    const QByteArray expected = markValue(info, destination);
    QByteArray found(int(expected.size()) + 1, '\0');
    const ssize_t length = ::fgetxattr(descriptor, markName, found.data(), size_t(found.size()));
    if (length >= 0)
        return found.left(int(length)) == expected;
    if (!keepsNoAttributes(errno) || naming != Naming::Hidden)
        return false;
    if (info.st_mode & S_ISVTX)
        return true;
    return info.st_size == 0 && (info.st_mode & 07777) == 0600 && info.st_uid == ::geteuid() && onFuse(descriptor);
}

// Whether a temporary of destination may belong to owner: this user's, or
// the destination's owner's, whom a privileged writer gives its temporary.
bool mayBeOurs(int folder, const QByteArray& destination, uid_t owner)
{
    if (owner == ::geteuid())
        return true;
    struct stat there;
    return ::fstatat(folder, destination.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_uid == owner;
}

enum class Abandoned { Removed, InUse, Other };

// Removes what a killed writer of destination left at temporary: a regular
// file with no other name, carrying the mark, whose lock nobody holds (a
// writer at work holds it to the end). A name gone meanwhile counts as
// removed.
Abandoned removeAbandoned(int folder, const QByteArray& temporary, const QByteArray& destination, Naming naming)
{
    struct stat seen;
    if (::fstatat(folder, temporary.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Abandoned::Removed : Abandoned::Other;
    if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 || !mayBeOurs(folder, destination, seen.st_uid))
        return Abandoned::Other;
    const int held = ::openat(folder, temporary.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (held < 0)
        return errno == ENOENT ? Abandoned::Removed : Abandoned::Other;
    struct stat opened;
    struct stat now;
    Abandoned result = Abandoned::Other;
    if (::fstat(held, &opened) == 0 && sameInode(opened, seen) && isMarked(held, opened, destination, naming)) {
        if (::flock(held, LOCK_EX | LOCK_NB) != 0)
            result = errno == EWOULDBLOCK ? Abandoned::InUse : Abandoned::Other;
        else if (::fstatat(folder, temporary.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(now, opened)
                 || ::unlinkat(folder, temporary.constData(), 0) == 0 || errno == ENOENT)
            result = Abandoned::Removed;
    }
    ::close(held);
    return result;
}

// The random part of a name no one can foresee.
constexpr int randomLength = 6;

// A name for a temporary of name that no one can foresee, for when every
// kept name holds what may not be reclaimed.
QByteArray unforeseeableName(const QByteArray& name, Naming naming)
{
    const QByteArray hidden = FileServicesInternal::hiddenName(name, QRandomGenerator::system()->generate());
    if (naming == Naming::Hidden)
        return hidden;
    return withSuffix(name, ".tmp." + hidden.right(randomLength));
}

// Removes the abandoned temporaries of name at names no one could foresee:
// those of writers killed while every kept name was taken. Looked for only
// then, so that a replacement lists the folder only when others fill it.
void removeAbandonedUnforeseen(int folder, const QByteArray& name, Naming naming)
{
    const QByteArray sample = unforeseeableName(name, naming);
    const QByteArray prefix = sample.left(sample.size() - randomLength);
    // A stream of its own: the folder may be held with O_PATH.
    const int listed = DirectoryStream::openFolder(folder, ".");
    if (listed < 0)
        return;
    DirectoryStream stream(listed);
    if (!stream.isOpen())
        return;
    const auto isRandom = [](const QByteArray& text) {
        return text.size() == randomLength && std::all_of(text.cbegin(), text.cend(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    };
    QList<QByteArray> found;
    DirectoryStream::Entry entry;
    while (stream.next(entry)) {
        if (entry.type == DT_REG && entry.name.startsWith(prefix) && isRandom(entry.name.mid(prefix.size())))
            found.append(entry.name);
    }
    for (const QByteArray& leftover : std::as_const(found))
        removeAbandoned(folder, leftover, name, naming);
}

} // namespace

QByteArray keptName(const QByteArray& name, int slot, Naming naming)
{
    if (naming == Naming::Suffixed)
        return withSuffix(name, slot == 0 ? QByteArray(".tmp") : ".tmp." + QByteArray::number(slot));
    quint32 hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ uchar(c)) * 16777619u;
    hash = (hash ^ quint32(slot)) * 16777619u;
    return FileServicesInternal::hiddenName(name, hash);
}

Mark putMark(int descriptor, const QByteArray& destination)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
        return Mark::None;
    const QByteArray value = markValue(info, destination);
    if (::fsetxattr(descriptor, markName, value.constData(), size_t(value.size()), 0) == 0)
        return Mark::Attribute;
    return keepsNoAttributes(errno) ? Mark::StickyBit : Mark::None;
}

bool takeMark(int descriptor)
{
    return ::fremovexattr(descriptor, markName) == 0 || errno == ENODATA;
}

bool lockOrNoLocks(int descriptor)
{
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

int createMarked(int folder, const QByteArray& candidate, const QByteArray& destination, Mark* mark)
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
    *mark = putMark(descriptor, destination);
    // Where the file system keeps no attributes, the sticky bit is the mark:
    // set again where creation dropped it.
    if (*mark == Mark::StickyBit && !(own.st_mode & S_ISVTX))
        ::fchmod(descriptor, (own.st_mode & 07777) | S_ISVTX);
    return descriptor;
}

bool claimName(int folder, const QByteArray& name, Naming naming, const std::function<bool(const QByteArray&)>& make,
               QByteArray* claimed)
{
    for (int slot = 0; slot < keptNames; ++slot) {
        const QByteArray candidate = keptName(name, slot, naming);
        bool made = make(candidate);
        if (!made && errno != EEXIST)
            return false;
        if (!made && removeAbandoned(folder, candidate, name, naming) == Abandoned::Removed) {
            made = make(candidate);
            if (!made && errno != EEXIST)
                return false;
        }
        if (made) {
            const int saved = errno;
            for (int rest = slot + 1; rest < keptNames; ++rest)
                removeAbandoned(folder, keptName(name, rest, naming), name, naming);
            *claimed = candidate;
            errno = saved;
            return true;
        }
    }
    const int saved = errno;
    removeAbandonedUnforeseen(folder, name, naming);
    errno = saved;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = unforeseeableName(name, naming);
        if (make(candidate)) {
            *claimed = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace ReplacementTemporaries
