#include "tools/chunkedFileCopier.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "platform/fileServices.h"
#include "tools/memoryTools.h"

#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>

#include <new>
#include <sys/stat.h>
#include <unistd.h>

ChunkedFileCopier::ChunkedFileCopier(const QString& path, int bufferSize, bool write)
    : chunkSize(bufferSize), handle(std::make_unique<FileHandle>())
{
    if (!write) {
        handle->open(path, FileDirTools::readFlags());
        return;
    }
    // Emptied only once it is open and known to be no link, so that nothing
    // is cut through a link, not even one put there meanwhile.
    const auto refuseLink = [this, &path]() {
        qDebug().noquote() << QStringLiteral("Refusing to write \"%1\" through a symbolic link.").arg(path);
        handle->setPath(path);
    };
    if (QFileInfo(path).isSymLink()) {
        refuseLink();
        return;
    }
    if (!handle->open(path, FileDirTools::writeFlags() | FileServices::Create))
        return;
    struct stat opened;
    struct stat named;
    if (::fstat(handle->descriptor(), &opened) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0
        || S_ISLNK(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        refuseLink();
        return;
    }
    // An empty file is not cut: ext4 takes a cut followed by writes for a
    // file being replaced and flushes it all to disk on close.
    if (S_ISREG(opened.st_mode) && opened.st_size > 0 && ::ftruncate(handle->descriptor(), 0) != 0) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to empty \"%1\".").arg(path));
        handle->setPath(path);
    }
}

ChunkedFileCopier::~ChunkedFileCopier() = default;

bool ChunkedFileCopier::isOpen() const
{
    return handle && handle->isOpen();
}

bool ChunkedFileCopier::usable() const
{
    if (!isOpen())
        return false;
    if (chunkSize < 1) {
        qDebug().noquote() << QStringLiteral("Invalid buffer length %1.").arg(chunkSize);
        return false;
    }
    return true;
}

bool ChunkedFileCopier::copyFrom(QIODevice* device)
{
    if (!usable() || !device)
        return false;
    if (!device->isReadable()) {
        qDebug().noquote() << QStringLiteral("Cannot copy into \"%1\" from a device that is not open for reading.")
                                  .arg(handle->path());
        return false;
    }
    // Measured once: a sequential device reports what it has available.
    qint64 remaining = device->isSequential() ? device->size() : device->size() - device->pos();
    if (remaining <= 0)
        return true;
    // A file on disk goes from descriptor to descriptor, in the kernel where
    // the file system can; the device's position then moves past it.
    auto* file = qobject_cast<QFileDevice*>(device);
    if (file && !device->isSequential() && file->handle() >= 0) {
        const qint64 start = device->pos();
        const qint64 copied = FileServices::copyRange(file->handle(), start, handle->descriptor(), remaining);
        if (copied != remaining) {
            qDebug().noquote() << QStringLiteral("The device gave %1 of %2 bytes for \"%3\".")
                                      .arg(qMax<qint64>(copied, 0))
                                      .arg(remaining)
                                      .arg(handle->path());
            return false;
        }
        return device->seek(start + copied);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(qMin<qint64>(chunkSize, remaining))]);
    if (!buffer)
        return false;
    while (remaining > 0) {
        const qint64 count = qMin<qint64>(chunkSize, remaining);
        const qint64 got = device->read(buffer.get(), count);
        if (got != count) {
            qDebug().noquote() << QStringLiteral("The device gave %1 of %2 bytes for \"%3\".")
                                      .arg(qMax<qint64>(got, 0))
                                      .arg(count)
                                      .arg(handle->path());
            return false;
        }
        if (!handle->write(buffer.get(), count))
            return false;
        remaining -= count;
    }
    return true;
}

bool ChunkedFileCopier::readRange(qint64 offset, Consumer consumer)
{
    if (!usable())
        return false;
    if (!consumer) {
        qDebug().noquote() << QStringLiteral("No consumer for the bytes of \"%1\".").arg(handle->path());
        return false;
    }
    const qint64 size = handle->size();
    if (offset < 0 || size < 0 || offset > size) {
        qDebug().noquote()
            << QStringLiteral("Offset %1 lies outside \"%2\" (%3 bytes).").arg(offset).arg(handle->path()).arg(size);
        return false;
    }
    // Always from the offset, whatever the handle's position was.
    if (!handle->seek(offset))
        return false;
    qint64 remaining = size - offset;
    if (remaining == 0)
        return true;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(qMin<qint64>(chunkSize, remaining))]);
    if (!buffer)
        return false;
    while (remaining > 0) {
        const qint64 count = qMin<qint64>(chunkSize, remaining);
        if (!handle->read(buffer.get(), count))
            return false;
        consumer(buffer.get(), count);
        remaining -= count;
    }
    return true;
}

bool ChunkedFileCopier::copyBetween(FileHandle& source, FileHandle& target, qint64 count)
{
    if (source.isClosed() || target.isClosed())
        return false;
    if (count < 0) {
        qDebug().noquote() << QStringLiteral("Invalid byte count %1 to copy from \"%2\".").arg(count).arg(source.path());
        return false;
    }
    if (count == 0)
        return true;
    const qint64 chunk = qint64(MemoryTools::bufferSize(quint64(count), 0));
    if (chunk <= 0)
        return false;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(chunk)]());
    if (!buffer)
        return false;
    while (count > 0) {
        const qint64 step = qMin(chunk, count);
        if (!source.read(static_cast<void*>(buffer.get()), step) || !target.write(static_cast<const void*>(buffer.get()), step))
            return false;
        count -= step;
    }
    return true;
}
