/*
 * Creates a memfd, writes the bytes in full and stamps it with a time no earlier object had,
 * keeping the descriptor only when every step worked. path() names that descriptor through
 * /proc/self/fd, and unopenableBecause() checks that name by opening it and comparing device and
 * inode with the held descriptor.
 */
#include "platform/memoryFile.h"

#include "platform/fileServices.h"

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MemoryFile::MemoryFile(const QByteArray& bytes)
{
    FileDescriptor made(::memfd_create("quillara-text", MFD_CLOEXEC));
    if (!made.isValid() || !FileDescriptor::writeFully(made.get(), bytes.constData(), bytes.size()))
        return;
    // Whole seconds from 2001 on, one a file: unlike any earlier one's.
    static std::atomic<qint64> serial{0};
    // The atomic counter keeps the times distinct across threads too: the first file gets
    // 978307200, the next 978307201, and so on.
    const timespec when{time_t(978307200 + serial.fetch_add(1)), 0};
    const timespec times[2] = {when, when};
    if (::futimens(made.get(), times) != 0)
        return;
    // Kept only after every step succeeded, so isValid() is false after any failure.
    descriptor = std::move(made);
}

QString MemoryFile::path() const
{
    return descriptor.isValid() ? QStringLiteral("/proc/self/fd/%1").arg(descriptor.get()) : QString();
}

QString MemoryFile::unopenableBecause() const
{
    if (!descriptor.isValid())
        return QStringLiteral("no file in memory");
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", descriptor.get());
    // Opening the name, rather than using the held descriptor, tests what a reader by name would
    // get.
    FileDescriptor opened(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened.isValid()) {
        const int error = errno;
        // Without /proc (a sandbox's, an empty folder mounted over it) the
        // name leads nowhere.
        if (error == ENOENT || error == ENOTDIR || ::access("/proc/self/fd", F_OK) != 0)
            return QStringLiteral("no /proc");
        return FileServices::errnoText(error);
    }
    struct stat ours = {};
    struct stat named = {};
    if (::fstat(descriptor.get(), &ours) != 0 || ::fstat(opened.get(), &named) != 0)
        return FileServices::errnoText(errno);
    if (ours.st_dev != named.st_dev || ours.st_ino != named.st_ino)
        return QStringLiteral("no /proc"); // something else mounted there
    return QString();
}
