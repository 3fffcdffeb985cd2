#include "platform/zipFileFunctions.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QString>

#include <minizip/ioapi.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

FILE* fopenUtf8(const char* path, const char* mode)
{
    if (!path || !mode || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    return FileServices::openStream(QString::fromUtf8(path), QString::fromUtf8(mode));
}

namespace {

// An archive opened for writing is a stdio stream. One opened for reading is
// read with pread through a few blocks kept in memory: minizip reads a few
// bytes at a time and seeks back and forth between the directory at the end
// and the entries, which through stdio costs a seek and a read each time.
struct ZipStream
{
    struct Block
    {
        qint64 offset = -1;
        qint64 length = 0;
        quint64 lastUse = 0;
        std::unique_ptr<char[]> bytes;
    };
    static constexpr qint64 blockSize = 64 * 1024;

    FILE* file = nullptr;
    FileDescriptor descriptor;
    qint64 size = 0;
    qint64 position = 0;
    bool failed = false;
    quint64 uses = 0;
    std::array<Block, 4> blocks;

    // Up to count bytes at offset, short only at the end of the file.
    qint64 readAt(char* into, qint64 count, qint64 offset)
    {
        qint64 done = 0;
        while (done < count) {
            const qint64 got = FileDescriptor::readAt(descriptor.get(), into + done, count - done, offset + done);
            if (got < 0) {
                failed = true;
                return -1;
            }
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
        const qint64 start = offset - offset % blockSize;
        oldest->offset = -1;
        const qint64 got = readAt(oldest->bytes.get(), blockSize, start);
        if (got < 0)
            return nullptr;
        oldest->offset = start;
        oldest->length = got;
        oldest->lastUse = ++uses;
        return oldest;
    }

    qint64 read(char* into, qint64 count)
    {
        qint64 done = 0;
        while (done < count) {
            const qint64 left = count - done;
            if (left >= blockSize) {
                // Entry data in large pieces goes straight to the caller.
                const qint64 got = readAt(into + done, left, position);
                if (got < 0)
                    break;
                done += got;
                position += got;
                break;
            }
            const Block* block = blockAt(position);
            if (!block)
                break;
            const qint64 available = block->offset + block->length - position;
            if (available <= 0)
                break; // the end of the file
            const qint64 step = qMin(left, available);
            std::memcpy(into + done, block->bytes.get() + (position - block->offset), size_t(step));
            done += step;
            position += step;
        }
        return done;
    }
};

voidpf ZCALLBACK openArchive(voidpf, const void* filename, int mode)
{
    if (!filename)
        return nullptr;
    const char* path = static_cast<const char*>(filename);
    auto stream = std::make_unique<ZipStream>();
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        if (!*path) {
            errno = ENOENT;
            return nullptr;
        }
        stream->descriptor =
            FileDescriptor(FileServices::openRegularForReading(QString::fromUtf8(path), FileServices::FollowLinks));
        const std::optional<FileStatus> facts =
            stream->descriptor.isValid() ? FileDescriptor::status(stream->descriptor.get()) : std::nullopt;
        if (!facts)
            return nullptr;
        stream->size = facts->size;
        return stream.release();
    }
    const char* streamMode = nullptr;
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        streamMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        streamMode = "wb";
    if (!streamMode)
        return nullptr;
    stream->file = fopenUtf8(path, streamMode);
    return stream->file ? stream.release() : nullptr;
}

uLong ZCALLBACK readArchive(voidpf, voidpf opaque, void* buffer, uLong size)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    if (stream->file)
        return uLong(std::fread(buffer, 1, size, stream->file));
    return uLong(stream->read(static_cast<char*>(buffer), qint64(size)));
}

uLong ZCALLBACK writeArchive(voidpf, voidpf opaque, const void* buffer, uLong size)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    if (!stream->file) {
        errno = EBADF;
        return 0;
    }
    return uLong(std::fwrite(buffer, 1, size, stream->file));
}

ZPOS64_T ZCALLBACK tellArchive(voidpf, voidpf opaque)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    if (stream->file)
        return ZPOS64_T(::ftello(stream->file));
    return ZPOS64_T(stream->position);
}

long ZCALLBACK seekArchive(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (stream->file)
        return ::fseeko(stream->file, off_t(offset), whence) == 0 ? 0 : -1;
    // minizip passes backward steps from the end as huge unsigned values.
    const qint64 base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? stream->position : stream->size);
    // An offset read from a hostile archive may be anything: no overflow.
    qint64 target;
    if (__builtin_add_overflow(base, qint64(offset), &target) || target < 0)
        return -1;
    stream->position = target;
    return 0;
}

int ZCALLBACK closeArchive(voidpf, voidpf opaque)
{
    std::unique_ptr<ZipStream> stream(static_cast<ZipStream*>(opaque));
    if (stream->file)
        return std::fclose(stream->file) == 0 ? 0 : -1;
    return stream->descriptor.close() ? 0 : -1;
}

int ZCALLBACK archiveError(voidpf, voidpf opaque)
{
    auto* stream = static_cast<ZipStream*>(opaque);
    if (stream->file)
        return std::ferror(stream->file);
    return stream->failed ? 1 : 0;
}

} // namespace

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
