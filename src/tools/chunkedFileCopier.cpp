/*
 * Copies bytes into a file, or reads a file out, in chunks of a fixed size; each copier owns one
 * FileHandle, opened for reading or writing at construction. For writing, startWriting empties the
 * file just before the first bytes arrive, after copyFrom has checked that the source is not the
 * same file. copyFrom uses a descriptor range copy for seekable files that have a descriptor and a
 * read-write loop otherwise. readRange streams a file's tail to a callback, and copyBetween moves
 * a count of bytes between two handles that are already open.
 */
#include "tools/chunkedFileCopier.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "tools/memoryTools.h"

#include <QDebug>
#include <QFileDevice>
#include <QIODevice>

#include <cerrno>
#include <new>

// bufferSize is checked only later, by usable().
ChunkedFileCopier::ChunkedFileCopier(const QString& path, int bufferSize, bool write)
    : chunkSize(bufferSize), handle(std::make_unique<FileHandle>())
{
    if (!write) {
        handle->open(path, FileDirTools::readFlags());
        return;
    }
    // Never through a link, not even one put there after a look; the file
    // is emptied only at the first write, once the source is known not to
    // be this very file.
    const int descriptor = FileServices::openOrCreateForWriting(path);
    if (descriptor < 0) {
        // errno is read at once, before logging can change it.
        const int code = errno;
        if (code == ELOOP)
            qDebug().noquote() << QStringLiteral("Refusing to write \"%1\" through a symbolic link.").arg(path);
        else
            handle->log(QStringLiteral("FileHandle failed to open \"%1\". %2 (errno=%3)")
                            .arg(path, FileServices::errnoText(code))
                            .arg(code));
        // The open failed, but the path is still recorded so that later messages can name the
        // file.
        handle->setPath(path);
        return;
    }
    handle->adopt(descriptor, path, FileDirTools::writeFlags());
    // Truncation waits for startWriting, so a refused copy, or one that fails before its first
    // write, leaves the old content in place.
    emptyBeforeWriting = true;
}

ChunkedFileCopier::~ChunkedFileCopier() = default;

bool ChunkedFileCopier::isOpen() const
{
    // False when the open failed, in either mode.
    return handle && handle->isOpen();
}

bool ChunkedFileCopier::usable() const
{
    if (!isOpen())
        return false;
    // Rechecked on every use; with a zero size the copy loops below would never advance.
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
    auto* file = qobject_cast<QFileDevice*>(device);
    // Compares descriptors, so a second path to the same file is caught too; copying a file onto
    // itself would empty the source in startWriting.
    if (file && FileDescriptor::sameFile(file->handle(), handle->descriptor())) {
        qDebug().noquote() << QStringLiteral("Refusing to copy \"%1\" onto itself.").arg(handle->path());
        return false;
    }
    // Measured once: a sequential device reports what it has available.
    qint64 remaining = device->isSequential() ? device->size() : device->size() - device->pos();
    // An empty source still empties the target, so the result matches a copy of nothing.
    if (remaining <= 0)
        return startWriting();
    // A file on disk goes from descriptor to descriptor, in the kernel where
    // the file system can; the device's position then moves past it.
    if (file && !device->isSequential() && file->handle() >= 0) {
        if (!startWriting())
            return false;
        const qint64 start = device->pos();
        const qint64 copied = FileServices::copyRange(file->handle(), start, handle->descriptor(), remaining);
        if (copied < 0) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to copy %1 bytes into \"%2\".").arg(remaining).arg(handle->path()));
            return false;
        }
        // A short copy counts as failure, and the target then holds only part of the bytes.
        if (copied != remaining) {
            qDebug().noquote() << QStringLiteral("The device gave %1 of %2 bytes for \"%3\".")
                                      .arg(copied)
                                      .arg(remaining)
                                      .arg(handle->path());
            return false;
        }
        // Returns false if the seek fails, even though the bytes were copied.
        return device->seek(start + copied);
    }
    // Sized to the smaller of chunkSize and the source, so a small source never allocates a full
    // chunk; nothrow turns an allocation failure into false.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(qMin<qint64>(chunkSize, remaining))]);
    if (!buffer)
        return false;
    // Example: with chunkSize 4096 and 10,000 bytes, the loop reads 4096, 4096 and 1808 bytes.
    while (remaining > 0) {
        const qint64 count = qMin<qint64>(chunkSize, remaining);
        const qint64 got = device->read(buffer.get(), count);
        // Each read must fill its count; a short read stops the copy and leaves any bytes already
        // written.
        if (got != count) {
            qDebug().noquote() << QStringLiteral("The device gave %1 of %2 bytes for \"%3\".")
                                      .arg(qMax<qint64>(got, 0))
                                      .arg(count)
                                      .arg(handle->path());
            return false;
        }
        // startWriting acts only before the first write, so the target is emptied only once the
        // first chunk has been read.
        if (!startWriting() || !handle->write(buffer.get(), count))
            return false;
        remaining -= count;
    }
    return true;
}

bool ChunkedFileCopier::startWriting()
{
    if (!emptyBeforeWriting)
        return true;
    const std::optional<FileStatus> status = FileDescriptor::status(handle->descriptor());
    if (!status) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to examine \"%1\".").arg(handle->path()));
        return false;
    }
    // An empty file is not cut: ext4 takes a cut followed by writes for a
    // file being replaced and flushes it all to disk on close. Anything but
    // a regular file (a device, a pipe) has nothing to cut.
    if (status->isRegular() && status->size > 0 && !FileDescriptor::truncate(handle->descriptor(), 0)) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to empty \"%1\".").arg(handle->path()));
        return false;
    }
    // Cleared only on success, so a failed examination or cut is tried again at the next write.
    emptyBeforeWriting = false;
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
    // An offset equal to size is allowed and reads nothing.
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
        // The buffer is reused for the next chunk, so the consumer must copy whatever it keeps.
        consumer(buffer.get(), count);
        remaining -= count;
    }
    return true;
}

bool ChunkedFileCopier::copyBetween(FileHandle& source, FileHandle& target, qint64 count)
{
    // Works from both handles' current positions; no seek is done.
    if (source.isClosed() || target.isClosed())
        return false;
    if (count < 0) {
        qDebug().noquote() << QStringLiteral("Invalid byte count %1 to copy from \"%2\".").arg(count).arg(source.path());
        return false;
    }
    if (count == 0)
        return true;
    // MemoryTools picks the chunk size for this count; a non-positive result fails before any byte
    // moves.
    const qint64 chunk = qint64(MemoryTools::bufferSize(quint64(count), 0));
    if (chunk <= 0)
        return false;
    // The trailing () value-initialises the array, so the buffer starts zeroed.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(chunk)]());
    if (!buffer)
        return false;
    while (count > 0) {
        const qint64 step = qMin(chunk, count);
        // A failure on either side stops the copy, and the target may then hold part of the bytes.
        if (!source.read(static_cast<void*>(buffer.get()), step) || !target.write(static_cast<const void*>(buffer.get()), step))
            return false;
        count -= step;
    }
    return true;
}
