#include "platform/directoryStream.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

bool DirectoryStream::next(Entry& entry)
{
    if (!stream)
        return false;
    for (;;) {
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
        if (entry.type == DT_UNKNOWN) {
            entry.type = typeAt(::dirfd(stream), entry.name);
            if (entry.type == DT_UNKNOWN && errno == ENOENT)
                continue; // gone since it was listed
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
    while (i < size && static_cast<unsigned char>(name[i]) < 0x80)
        ++i;
    if (i == size)
        return true;
    const QByteArray bytes = QByteArray::fromRawData(name, size);
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

bool DirectoryStream::roundTrips(const QByteArray& name)
{
    return roundTrips(name.constData(), name.size());
}

QString DirectoryStream::printableName(const QByteArray& name)
{
    if (roundTrips(name))
        return QFile::decodeName(name);
    QString text;
    qsizetype start = 0;
    while (start < name.size()) {
        // The longest valid run from here, then one byte shown as \xNN.
        qsizetype end = name.size();
        while (end > start && !roundTrips(name.constData() + start, end - start))
            --end;
        text += QFile::decodeName(name.mid(start, end - start));
        if (end < name.size()) {
            text += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(name.at(end))), 2, 16, QLatin1Char('0'));
            ++end;
        }
        start = end;
    }
    return text;
}
