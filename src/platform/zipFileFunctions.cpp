/*
 * Gives minizip file functions that keep each open archive in a ZipStream: one descriptor, four
 * cached read blocks and one buffer of gathered writes, all addressed by offsets relative to an
 * origin. The fill functions install the callbacks, and the opaque pointer chooses how an archive
 * is opened: by path, through a caller's descriptor, or as a read-only view. Each open callback
 * leaves its new stream in a thread-local slot. registerZipArchive, called on the same thread
 * after minizip returns its handle, moves the stream into a mutex-guarded registry keyed by that
 * handle, so the read, size, path and attachment helpers can reach it. closeArchive takes it out
 * of the registry, flushes it and frees it.
 */
#include "platform/zipFileFunctions.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QHash>
#include <QString>

#include <minizip/ioapi.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <mutex>

// A null or empty path, or a null mode, fails here with EINVAL; everything else, including how the
// mode string is read, is left to FileServices::openStream.
FILE* fopenUtf8(const char* path, const char* mode)
{
    if (!path || !mode || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    return FileServices::openStream(QString::fromUtf8(path), QString::fromUtf8(mode));
}

namespace {

// An archive is one descriptor. minizip reads a few bytes at a time and seeks
// back and forth between the directory at the end and the entries, and
// writes headers field by field: reads go through a few blocks kept in
// memory, writes are gathered and written where they belong in one call.
struct ZipStream
{
    // One cached window of the file. An offset of -1 marks it empty or invalidated. The length
    // falls short of blockSize only at the end of the file. The smallest lastUse picks the block
    // to refill, and the bytes are allocated on first fill and then reused.
    struct Block
    {
        qint64 offset = -1;
        qint64 length = 0;
        quint64 lastUse = 0;
        std::unique_ptr<char[]> bytes;
    };
    // Also the threshold for bypassing the cache: a read remainder or a write of at least this
    // many bytes skips the blocks and the pending buffer.
    static constexpr qint64 blockSize = 64 * 1024;

    // Either a duplicate of the caller's descriptor or one opened here; closed only in
    // closeArchive.
    FileDescriptor descriptor;
    QString path;
    // Length seen from origin: taken from the file's status on open, or end minus start for a
    // view, and grown by writes. SEEK_END measures from here.
    qint64 size = 0;
    // Current offset relative to origin, moved by readArchive, writeArchive and seekArchive; a
    // seek may put it past size.
    qint64 position = 0;
    // Where offset 0 lies in the file (a view leaves out what is before).
    qint64 origin = 0;
    // Set on any failed read or write and never cleared; archiveError reports it.
    bool failed = false;
    // Running counter that stamps lastUse, so a larger stamp means more recently used.
    quint64 uses = 0;
    std::array<Block, 4> blocks;
    // Written bytes not yet on the file: they belong at pendingOffset.
    QByteArray pending;
    // Offset of pending's first byte. Pending always holds one contiguous run ending at
    // pendingOffset + pending.size().
    qint64 pendingOffset = 0;
    // Dropped together with the stream in closeArchive, which is how attached data ends when
    // minizip closes the archive.
    std::shared_ptr<void> attachment;

    // Writes the gathered bytes in one positioned call. On failure the buffer is cleared anyway
    // and failed is set, so a later flush finds nothing pending and returns true.
    bool flush()
    {
        if (pending.isEmpty())
            return true;
        if (!FileDescriptor::writeFullyAt(descriptor.get(), pending.constData(), pending.size(), pendingOffset)) {
            failed = true;
            pending.clear();
            return false;
        }
        pending.clear();
        return true;
    }

    // Up to count bytes at offset, short only at the end of the file.
    qint64 readAt(char* into, qint64 count, qint64 offset)
    {
        // Pending writes reach the file first, so reading bytes just written returns them and not
        // the older contents.
        if (!flush())
            return -1;
        qint64 done = 0;
        while (done < count) {
            // Origin is added only here; every caller passes offsets relative to the archive's
            // start.
            const qint64 got = FileDescriptor::readAt(descriptor.get(), into + done, count - done, origin + offset + done);
            if (got < 0) {
                failed = true;
                return -1;
            }
            // A read of 0 bytes is the end of the file, so the count returned is short and no
            // error is set.
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    // The block holding the byte at offset, read when no block holds it;
    // null on a read error.
    Block* blockAt(qint64 offset)
    {
        // Looks for a block holding the offset while keeping track of the least recently used one.
        // Blocks never filled have lastUse 0, so they are used before any filled block is
        // replaced.
        Block* oldest = &blocks[0];
        for (Block& block : blocks) {
            if (block.offset >= 0 && offset >= block.offset && offset < block.offset + block.length) {
                block.lastUse = ++uses;
                return &block;
            }
            if (block.lastUse < oldest->lastUse)
                oldest = &block;
        }
        if (!oldest->bytes)
            oldest->bytes.reset(new char[blockSize]);
        // The start is aligned down to a block boundary. For example, offset 70000 gives start
        // 65536, and the block covers 65536 to 131071, or less at the end of the file.
        const qint64 start = offset - offset % blockSize;
        // Marked empty before the read, so a failed read leaves no block claiming bytes it does
        // not hold.
        oldest->offset = -1;
        const qint64 got = readAt(oldest->bytes.get(), blockSize, start);
        if (got < 0)
            return nullptr;
        oldest->offset = start;
        oldest->length = got;
        oldest->lastUse = ++uses;
        return oldest;
    }

    // Up to count bytes at offset, through the blocks for small pieces.
    qint64 read(char* into, qint64 count, qint64 offset)
    {
        qint64 done = 0;
        while (done < count) {
            const qint64 left = count - done;
            // The whole remainder is read directly once it reaches blockSize. For example, 1000
            // bytes at 65000 come as 536 bytes from the first block and 464 from the next, while
            // 70000 bytes go straight to the file.
            if (left >= blockSize) {
                // Entry data in large pieces goes straight to the caller.
                const qint64 got = readAt(into + done, left, offset + done);
                if (got < 0)
                    return done > 0 ? done : -1;
                done += got;
                break;
            }
            const Block* block = blockAt(offset + done);
            if (!block)
                return done > 0 ? done : -1;
            const qint64 available = block->offset + block->length - (offset + done);
            // Happens when the block was filled short at the end of the file, or the offset lies
            // past the end.
            if (available <= 0)
                break; // the end of the file
            const qint64 step = qMin(left, available);
            std::memcpy(into + done, block->bytes.get() + (offset + done - block->offset), size_t(step));
            done += step;
        }
        return done;
    }

    // Writes use position without origin. Only openArchiveView sets origin, and it accepts read
    // mode only.
    qint64 write(const char* data, qint64 count)
    {
        // Blocks that the write covers no longer hold the file's bytes.
        for (Block& block : blocks) {
            // Any block the write overlaps is dropped. For example, a block at 65536 of length
            // 65536 overlaps a 10-byte write at 131070 because 131070 < 131072 and 131080 > 65536.
            if (block.offset >= 0 && position < block.offset + block.length && position + count > block.offset)
                block.offset = -1;
        }
        // A write that does not continue the pending run flushes that run first, so pending stays
        // contiguous. Returning 0 tells minizip nothing was written.
        if (!pending.isEmpty() && pendingOffset + pending.size() != position && !flush())
            return 0;
        // Large writes bypass the buffer only when nothing is pending; otherwise they are
        // appended, so bytes reach the file in the order written.
        if (pending.isEmpty() && count >= blockSize) {
            // Compressed data in large pieces goes straight to the file.
            if (!FileDescriptor::writeFullyAt(descriptor.get(), data, count, position)) {
                failed = true;
                return 0;
            }
            position += count;
            size = qMax(size, position);
            return count;
        }
        if (pending.isEmpty())
            pendingOffset = position;
        pending.append(data, qsizetype(count));
        position += count;
        size = qMax(size, position);
        // Flushed once the run reaches blockSize, which keeps the buffer near one block.
        if (pending.size() >= blockSize && !flush())
            return 0;
        return count;
    }
};

// Guards the registry and, through it, each stream's attachment.
std::mutex registryLock;
// Maps a minizip handle to its stream. A function-local static, built on first use.
QHash<const void*, ZipStream*>& registry()
{
    static QHash<const void*, ZipStream*> archives;
    return archives;
}
// Handed from an open callback to registerZipArchive on the same thread. Cleared by registration,
// or by closeArchive when that stream closes first.
thread_local ZipStream* lastOpened = nullptr;

// Null for a handle never registered or already closed.
ZipStream* registered(const void* handle)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    return registry().value(handle, nullptr);
}

// A null opaque decodes to -1 and means open by path. Read-only mode opens a regular file and
// follows links, EXISTING opens read-write, and CREATE creates and truncates. With none of these,
// the descriptor stays invalid and the open fails.
voidpf ZCALLBACK openArchive(voidpf opaque, const void* filename, int mode)
{
    // Returns null without setting errno.
    if (!filename)
        return nullptr;
    const QString path = QString::fromUtf8(static_cast<const char*>(filename));
    if (path.isEmpty()) {
        errno = ENOENT;
        return nullptr;
    }
    auto stream = std::make_unique<ZipStream>();
    // A descriptor the caller holds: its own duplicate.
    const intptr_t given = reinterpret_cast<intptr_t>(opaque) - 1;
    // The descriptor is duplicated, so closing the stream leaves the caller's own open. For
    // example, descriptor 5 arrives as opaque 6 and decodes back to 5.
    if (given >= 0)
        stream->descriptor = FileDescriptor(::fcntl(int(given), F_DUPFD_CLOEXEC, 0));
    else if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        stream->descriptor = FileDescriptor(FileServices::openRegularForReading(path, FileServices::FollowLinks));
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        stream->descriptor = FileDescriptor(FileServices::openFileForWriting(path, FileServices::ReadWrite));
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        stream->descriptor = FileDescriptor(
            FileServices::openFileForWriting(path, FileServices::ReadWrite | FileServices::Create | FileServices::Truncate));
    // The file's status supplies size; any failed open or status ends here with null, and
    // make_unique frees the stream.
    const std::optional<FileStatus> facts =
        stream->descriptor.isValid() ? FileDescriptor::status(stream->descriptor.get()) : std::nullopt;
    if (!facts)
        return nullptr;
    stream->size = facts->size;
    stream->path = path;
    // Remembered for registerZipArchive before ownership passes to minizip through the raw
    // pointer.
    lastOpened = stream.get();
    return stream.release();
}

// The caller's descriptor, duplicated, with the file's start and end where
// it says.
voidpf ZCALLBACK openArchiveView(voidpf opaque, const void* filename, int mode)
{
    // Only read mode is accepted, and filename is kept only as the path label. For example, start
    // 1000 and end 51000 give size 50000, and minizip's offset 0 reads byte 1000 of the file.
    const auto* view = static_cast<const ZipReadView*>(opaque);
    if (!filename || !view || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        errno = EINVAL;
        return nullptr;
    }
    auto stream = std::make_unique<ZipStream>();
    stream->descriptor = FileDescriptor(::fcntl(view->descriptor, F_DUPFD_CLOEXEC, 0));
    if (!stream->descriptor.isValid())
        return nullptr;
    stream->origin = view->start;
    stream->size = view->end - view->start;
    stream->path = QString::fromUtf8(static_cast<const char*>(filename));
    lastOpened = stream.get();
    return stream.release();
}

// End of file and errors both return 0; archiveError tells them apart, because only an error sets
// failed.
uLong ZCALLBACK readArchive(voidpf, voidpf opaque, void* buffer, uLong size)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    const qint64 got = stream->read(static_cast<char*>(buffer), qint64(size), stream->position);
    if (got <= 0)
        return 0;
    stream->position += got;
    return uLong(got);
}

// Returns the full count or 0, never a partial count.
uLong ZCALLBACK writeArchive(voidpf, voidpf opaque, const void* buffer, uLong size)
{
    return uLong(static_cast<ZipStream*>(opaque)->write(static_cast<const char*>(buffer), qint64(size)));
}

ZPOS64_T ZCALLBACK tellArchive(voidpf, voidpf opaque)
{
    return ZPOS64_T(static_cast<ZipStream*>(opaque)->position);
}

// For example, SEEK_END with (ZPOS64_T)-22 becomes -22 here; with size 1000 the target is 978. An
// overflow or a negative target returns -1 and leaves position alone.
long ZCALLBACK seekArchive(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = stream->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // minizip passes backward steps from the end as huge unsigned values; an
    // offset read from a hostile archive may be anything: no overflow.
    qint64 target;
    if (__builtin_add_overflow(base, qint64(offset), &target) || target < 0)
        return -1;
    stream->position = target;
    return 0;
}

// Every registry entry pointing at this stream is removed under the lock before the stream is
// freed, so no lookup can return it afterwards.
int ZCALLBACK closeArchive(voidpf, voidpf opaque)
{
    std::unique_ptr<ZipStream> stream(static_cast<ZipStream*>(opaque));
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        for (auto it = registry().begin(); it != registry().end();) {
            if (it.value() == stream.get())
                it = registry().erase(it);
            else
                ++it;
        }
    }
    if (lastOpened == stream.get())
        lastOpened = nullptr;
    // Flushed before the descriptor closes; -1 if either the flush or the close failed.
    const bool written = stream->flush();
    return stream->descriptor.close() && written ? 0 : -1;
}

// Reports the sticky failed flag.
int ZCALLBACK archiveError(voidpf, voidpf opaque)
{
    return static_cast<ZipStream*>(opaque)->failed ? 1 : 0;
}

} // namespace

// A null opaque makes openArchive open by path.
void fillZipFileFunctions(zlib_filefunc64_def_s* functions)
{
    functions->zopen64_file = openArchive;
    functions->zread_file = readArchive;
    functions->zwrite_file = writeArchive;
    functions->ztell64_file = tellArchive;
    functions->zseek64_file = seekArchive;
    functions->zclose_file = closeArchive;
    functions->zerror_file = archiveError;
    functions->opaque = nullptr;
}

// Descriptor 0 is stored as 1, so a null opaque still means no descriptor.
void fillZipFileFunctions(zlib_filefunc64_def_s* functions, int descriptor)
{
    fillZipFileFunctions(functions);
    // Kept in minizip's opaque pointer, one above, so that null stays "none".
    functions->opaque = reinterpret_cast<voidpf>(intptr_t(descriptor) + 1);
}

// The view is only read in openArchiveView; the const_cast only fits minizip's non-const opaque.
void fillZipFileFunctions(zlib_filefunc64_def_s* functions, const ZipReadView* view)
{
    fillZipFileFunctions(functions);
    functions->zopen64_file = openArchiveView;
    functions->opaque = const_cast<ZipReadView*>(view);
}

// Ignored for a null handle or when this thread has nothing pending; lastOpened is cleared
// afterwards, so a repeated call does nothing.
void registerZipArchive(const void* handle)
{
    if (!handle || !lastOpened)
        return;
    const std::lock_guard<std::mutex> lock(registryLock);
    registry().insert(handle, lastOpened);
    lastOpened = nullptr;
}

// Reads at the given offset and leaves minizip's position alone, but shares the same blocks and
// pending writes.
qint64 readZipArchive(const void* handle, char* into, qint64 count, qint64 offset)
{
    ZipStream* stream = registered(handle);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    return stream->read(into, count, offset);
}

qint64 zipArchiveSize(const void* handle)
{
    const ZipStream* stream = registered(handle);
    return stream ? stream->size : -1;
}

QString zipArchivePath(const void* handle)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    const ZipStream* stream = registry().value(handle, nullptr);
    return stream ? stream->path : QString();
}

// Does nothing for an unknown handle.
void attachToZipArchive(const void* handle, std::shared_ptr<void> data)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    if (ZipStream* stream = registry().value(handle, nullptr))
        stream->attachment = std::move(data);
}

// Returns a shared copy, so the data stays alive for the caller even after the archive closes.
std::shared_ptr<void> zipArchiveAttachment(const void* handle)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    const ZipStream* stream = registry().value(handle, nullptr);
    return stream ? stream->attachment : nullptr;
}
