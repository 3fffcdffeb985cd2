#include "platform/memoryFile.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>

MemoryFile::MemoryFile(const QByteArray& bytes)
{
    FileDescriptor made(::memfd_create("quillara-text", MFD_CLOEXEC));
    if (!made.isValid() || !FileDescriptor::writeFully(made.get(), bytes.constData(), bytes.size()))
        return;
    // Whole seconds from 2001 on, one a file: unlike any earlier one's.
    static std::atomic<qint64> serial{0};
    const timespec when{time_t(978307200 + serial.fetch_add(1)), 0};
    const timespec times[2] = {when, when};
    if (::futimens(made.get(), times) != 0)
        return;
    descriptor = std::move(made);
}

QString MemoryFile::path() const
{
    return descriptor.isValid() ? QStringLiteral("/proc/self/fd/%1").arg(descriptor.get()) : QString();
}
