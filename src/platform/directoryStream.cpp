/*
 * Lists one folder's entries through a POSIX directory stream opened from a descriptor, and turns
 * raw file system names into text. A DirectoryStream owns its descriptor from construction on.
 * fdopendir takes it over, and when that fails the constructor closes it and restores errno. next
 * skips "." and "..", fills in a missing type with fstatat, and records errno in lastError so that
 * error() can tell the end of the listing from a failure. roundTrips and printableName check
 * whether a name's bytes survive QString decoding; when they do not, every byte that starts no
 * well-formed UTF-8 sequence is shown as \xNN.
 */
#include "platform/directoryStream.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps the file-type bits of a stat mode to the matching dirent DT_ constant, so fstatat results
// read like readdir's; any other kind gives DT_UNKNOWN.
unsigned char typeOfMode(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return DT_REG;
    case S_IFDIR:
        return DT_DIR;
    case S_IFLNK:
        return DT_LNK;
    case S_IFIFO:
        return DT_FIFO;
    case S_IFSOCK:
        return DT_SOCK;
    case S_IFCHR:
        return DT_CHR;
    case S_IFBLK:
        return DT_BLK;
    default:
        return DT_UNKNOWN;
    }
}

} // namespace

DirectoryStream::DirectoryStream(int folderDescriptor)
{
    if (folderDescriptor < 0) {
        lastError = EBADF;
        return;
    }
    stream = ::fdopendir(folderDescriptor);
    if (!stream) {
        lastError = errno;
        ::close(folderDescriptor);
        // close may change errno; restoring it leaves the fdopendir failure visible to the caller
        // as well as in lastError.
        errno = lastError;
    }
}

DirectoryStream::~DirectoryStream()
{
    if (stream)
        ::closedir(stream);
}

int DirectoryStream::openFolder(int parentDescriptor, const QByteArray& name)
{
    int descriptor;
    // Retries only while a signal interrupts the call; any other failure returns -1 with errno
    // set.
    do {
        descriptor = ::openat(parentDescriptor, name.constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

unsigned char DirectoryStream::typeAt(int folderDescriptor, const QByteArray& name)
{
    struct stat info;
    if (::fstatat(folderDescriptor, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return typeOfMode(info.st_mode);
}

int DirectoryStream::descriptor() const
{
    return stream ? ::dirfd(stream) : -1;
}

void DirectoryStream::rewind()
{
    if (stream)
        ::rewinddir(stream);
    // Clears a recorded error so that the next listing starts without one.
    lastError = 0;
}

bool DirectoryStream::next(Entry& entry)
{
    if (!stream)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error; zeroing errno first is what tells
        // them apart, 0 meaning the end.
        errno = 0;
        const dirent* item = ::readdir(stream);
        if (!item) {
            lastError = errno;
            return false;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        entry.name = QByteArray(name, int(std::strlen(name)));
        entry.inode = item->d_ino;
        entry.type = item->d_type;
        // Some file systems report no type in the stream; fstatat on the name fills it in, so a
        // returned Entry never carries DT_UNKNOWN.
        if (entry.type == DT_UNKNOWN) {
            entry.type = typeAt(::dirfd(stream), entry.name);
            if (entry.type == DT_UNKNOWN && errno == ENOENT)
                continue; // gone since it was listed
            // Any other stat failure ends the listing; EIO is recorded when errno is zero, so
            // error() still reports a failure.
            if (entry.type == DT_UNKNOWN) {
                lastError = errno ? errno : EIO;
                return false;
            }
        }
        return true;
    }
}

bool DirectoryStream::roundTrips(const char* name, qsizetype size)
{
    qsizetype i = 0;
    // Pure ASCII decodes and re-encodes unchanged, so this scan returns early without any
    // conversion.
    while (i < size && static_cast<unsigned char>(name[i]) < 0x80)
        ++i;
    if (i == size)
        return true;
    // fromRawData wraps the bytes without copying them; comparing the re-encoded text with them
    // catches any name that decoding would alter.
    const QByteArray bytes = QByteArray::fromRawData(name, size);
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

bool DirectoryStream::roundTrips(const QByteArray& name)
{
    return roundTrips(name.constData(), name.size());
}

namespace {

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
int sequenceLength(const unsigned char* p, qsizetype left)
{
    // The lead byte fixes the length and its payload bits: 110xxxxx for two bytes, 1110xxxx for
    // three, 11110xxx for four. A continuation byte, or 0xF8 and up, is rejected.
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int length;
    uint code;
    uint least;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
        least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name counts as invalid, so nothing past the buffer is
    // read.
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // least rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so the result is 0.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString DirectoryStream::printableName(const QByteArray& name)
{
    // A name that round-trips needs no escaping.
    if (roundTrips(name))
        return QFile::decodeName(name);
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.constData());
    QString text;
    qsizetype runStart = 0;
    qsizetype i = 0;
    // Valid sequences pile up in a run that starts at runStart; each invalid byte flushes that run
    // decoded and then adds itself as \xNN. For example, the bytes 'a', 0xFF, 'b' give "a\xffb".
    while (i < name.size()) {
        const int length = sequenceLength(bytes + i, name.size() - i);
        if (length > 0) {
            i += length;
            continue;
        }
        text += QFile::decodeName(name.mid(runStart, i - runStart));
        text += QStringLiteral("\\x%1").arg(uint(bytes[i]), 2, 16, QLatin1Char('0'));
        runStart = ++i;
    }
    text += QFile::decodeName(name.mid(runStart));
    return text;
}

QString DirectoryStream::nameList(const QStringList& names)
{
    // With 25 names, the first 20 are joined and " and 5 more" follows.
    constexpr int shown = 20;
    QString text = names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}
