/*
 * Provides byte-level file helpers: whole-file comparison, content tests, range copies and appends
 * between descriptors, truncation, in-place byte replacement, and big-endian integer reads and
 * writes. Range copies all go through copyRange, which checks the range against a regular input's
 * size, seeks the input, then moves chunks with readExactly and writeAll. The append functions
 * wrap it in appendKeepingOld, which cuts the destination back to its old end when a copy fails.
 * Changes by path go through openForChange. replaceByteRange first saves everything from the
 * offset on in a temporary file, so it can put the file back.
 */
#include "_fileDirTools/fileDirTools.h"

#include "_fileDirTools/fileHandle.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "tools/memoryTools.h"
#include "tools/temporaryPath.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Handed to MemoryTools::bufferSize together with the byte count, to size the buffers for
// comparing and copying.
constexpr qint64 minimumChunk = 4 * 1024 * 1024;
// A fixed 4 MiB buffer for hasNonAsciiBytes, whatever the file size.
constexpr qint64 asciiScanChunk = 0x400000;

// Reads until count bytes arrived; false at the end or on an error.
bool readExactly(int descriptor, char* buffer, qint64 count)
{
    return FileDescriptor::readFully(descriptor, buffer, count) == count;
}

// The bytes written, short only when a write failed.
qint64 writeAll(int descriptor, const char* data, qint64 count)
{
    // A write returning zero or less ends the loop, so a descriptor that accepts nothing cannot
    // spin forever; callers compare the result with count.
    qint64 total = 0;
    while (total < count) {
        const qint64 written = FileDescriptor::write(descriptor, data + total, count - total);
        if (written <= 0)
            break;
        total += written;
    }
    return total;
}

// The size of a regular file behind the descriptor; -1 for anything else.
qint64 regularSize(int descriptor)
{
    const std::optional<FileStatus> status = FileDescriptor::status(descriptor);
    // Pipes, directories and failed status calls all give -1. copyRange then skips its range
    // check, while truncateDescriptor refuses.
    return status && status->isRegular() ? status->size : -1;
}

bool setPosition(int descriptor, qint64 offset)
{
    return FileDirTools::seekDescriptor(descriptor, offset, SEEK_SET).has_value();
}

bool cutAt(int descriptor, qint64 length)
{
    return FileDescriptor::truncate(descriptor, length);
}

// Opens a file to be changed: never through a symbolic link, and ".." is
// taken by the path's text ("dir/link/.." names "dir"). The path is checked
// again once open, so that a link put there meanwhile is not written through.
bool openForChange(FileHandle& file, const QString& givenPath, int flags)
{
    // cleanPath resolves ".", ".." and doubled slashes by text alone. An empty result or the root
    // is never opened for change.
    const QString path = QDir::cleanPath(givenPath);
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    const auto refuse = [&path]() {
        qDebug().noquote() << QStringLiteral("Refusing to change \"%1\" through a symbolic link.").arg(path);
        return false;
    };
    // Checked before opening, so that open never follows a link already in place.
    if (QFileInfo(path).isSymLink())
        return refuse();
    if (!file.open(path, flags))
        return false;
    // The identity of what was opened must match the path's identity taken without following
    // links. If a link was swapped in between the check and the open, the keys differ. A null key
    // is refused as well.
    const FileKey opened = FileDescriptor::key(file.descriptor());
    if (opened.isNull() || opened != FileServices::key(path, FileServices::NoFollowLinks)) {
        file.close();
        return refuse();
    }
    return true;
}

// A zero-filled buffer, or null when the memory is not there.
std::unique_ptr<char[]> allocateChunk(qint64 size)
{
    // The trailing () zero-fills the array; size must be positive, since a negative size would
    // wrap in the size_t cast.
    return std::unique_ptr<char[]>(new (std::nothrow) char[size_t(size)]());
}

// Appends through an open descriptor positioned at its end; a copy that
// fails part of the way is cut off again, so the destination keeps its
// old bytes and nothing else.
bool appendKeepingOld(int in, int out, qint64 offset, qint64 length)
{
    // Records the old length and leaves out positioned at its end, so copyRange's writes append.
    const std::optional<qint64> end = FileDirTools::seekDescriptor(out, 0, SEEK_END);
    if (!end)
        return false;
    if (FileDirTools::copyRange(in, out, offset, length))
        return true;
    // errno is saved around the cut so that the caller sees the copy's error, not the truncate's.
    const int code = errno;
    cutAt(out, *end);
    errno = code;
    return false;
}

} // namespace

// --- Comparisons and tests ---

bool FileDirTools::filesIdentical(const QString& a, const QString& b)
{
    if (!QFileInfo::exists(a) || !QFileInfo::exists(b))
        return false;
    // Identical path strings count as identical without reading; missing files never do, even when
    // both paths are the same.
    if (a == b)
        return true;
    FileHandle first(a, readFlags());
    FileHandle second(b, readFlags());
    if (!first.isOpen() || !second.isOpen())
        return false;
    const qint64 size = first.size();
    // Different sizes fail before any byte is read.
    if (size < 0 || size != second.size())
        return false;
    const qint64 chunk = qint64(MemoryTools::bufferSize(quint64(size), int(minimumChunk)));
    if (chunk <= 0)
        return false;
    const std::unique_ptr<char[]> left = allocateChunk(chunk);
    const std::unique_ptr<char[]> right = allocateChunk(chunk);
    if (!left || !right)
        return false;
    // Both files are read in step. If chunk were 4 MiB, a 10 MiB pair would be compared as 4, 4
    // and 2 MiB, and the first differing chunk ends the loop.
    for (qint64 remaining = size; remaining > 0;) {
        const qint64 count = qMin(chunk, remaining);
        if (!first.read(left.get(), count) || !second.read(right.get(), count))
            return false;
        if (std::memcmp(left.get(), right.get(), size_t(count)) != 0)
            return false;
        remaining -= count;
    }
    return true;
}

bool FileDirTools::fileStartsWith(const QString& path, const QByteArray& bytes)
{
    FileHandle file(path, readFlags());
    if (!file.isOpen())
        return false;
    // A file that is too short simply does not start with them.
    if (file.size() < bytes.size())
        return false;
    // The head is as long as bytes, so the comparison covers all of them and nothing more.
    QByteArray head(bytes.size(), '\0');
    return file.read(head.data(), qint64(head.size())) && head == bytes;
}

bool FileDirTools::hasNonAsciiBytes(const QString& path)
{
    // Any failure to open, seek, allocate or read gives false, the same answer as an all-ASCII
    // file.
    const int descriptor = open(path, readFlags());
    if (descriptor < 0)
        return false;
    // The handle takes over the descriptor so that every return below closes it.
    FileHandle owner(descriptor, path, readFlags()); // closes it
    const std::optional<qint64> size = seekDescriptor(descriptor, 0, SEEK_END);
    if (!size || !seekDescriptor(descriptor, 0, SEEK_SET))
        return false;
    const std::unique_ptr<char[]> buffer = allocateChunk(asciiScanChunk);
    if (!buffer)
        return false;
    // Never beyond the size measured, even when the file grows meanwhile.
    for (qint64 remaining = *size; remaining > 0;) {
        // A read of zero before the measured size is reached, as when the file shrank, ends the
        // scan with false.
        const qint64 got = FileDescriptor::read(descriptor, buffer.get(), qMin(asciiScanChunk, remaining));
        if (got <= 0)
            return false;
        for (qint64 i = 0; i < got; ++i) {
            const uchar byte = uchar(buffer[size_t(i)]);
            // NUL counts here alongside bytes of 128 and up.
            if (byte == 0 || byte >= 128)
                return true;
        }
        remaining -= got;
    }
    return false;
}

bool FileDirTools::canReadFirstByte(const QString& path)
{
    const QFileInfo info(path);
    // A missing file reports size 0, so it is rejected here without an open.
    if (info.size() == 0 || !info.isReadable())
        return false;
    FileHandle file(path, readFlags());
    char byte = 0;
    return file.isOpen() && file.read(&byte, 1);
}

bool FileDirTools::isEmptyFile(const QString& path)
{
    // A missing file also reports size 0 and therefore counts as empty.
    return QFileInfo(path).size() < 1;
}

bool FileDirTools::isEmptyDescriptor(int descriptor)
{
    if (descriptor < 0)
        return true;
    // Leaves the descriptor positioned at its end.
    const std::optional<qint64> end = seekDescriptor(descriptor, 0, SEEK_END);
    return !end || *end < 1;
}

qint64 FileDirTools::statSize(const QString& path)
{
    if (path.isEmpty())
        return -1;
    // Follows links, so this is the size of the target.
    const std::optional<FileStatus> status = FileServices::status(path, FileServices::FollowLinks);
    return status ? status->size : -1;
}

// --- Range copies ---

bool FileDirTools::copyRange(int in, int out, qint64 offset, qint64 length)
{
    if (in < 0 || out < 0 || offset < 0 || length < 0)
        return false;
    // A range that the input does not hold is refused before anything is
    // written, instead of copying part of it.
    const qint64 inputSize = regularSize(in);
    // Written as a subtraction so that offset plus length cannot overflow. With size 100, offset
    // 90 and length 20, 20 is greater than 10, so the range is refused with EINVAL.
    if (inputSize >= 0 && (offset > inputSize || length > inputSize - offset)) {
        errno = EINVAL;
        return false;
    }
    const qint64 chunk = qint64(MemoryTools::bufferSize(quint64(length), int(minimumChunk)));
    if (chunk <= 0)
        return false;
    // Seeking comes before the zero-length return, so even an empty copy leaves the input at
    // offset.
    if (!setPosition(in, offset))
        return false;
    if (length == 0)
        return true;
    // The buffer is never larger than the bytes to move.
    const std::unique_ptr<char[]> buffer = allocateChunk(qMin(chunk, length));
    if (!buffer) {
        errno = ENOMEM;
        return false;
    }
    for (qint64 remaining = length; remaining > 0;) {
        const qint64 count = qMin(chunk, remaining);
        // A failure here leaves out holding the chunks already written; only appendKeepingOld cuts
        // them off again.
        if (!readExactly(in, buffer.get(), count) || writeAll(out, buffer.get(), count) != count)
            return false;
        remaining -= count;
    }
    return true;
}

bool FileDirTools::copyFromPosition(int in, int out, qint64 length)
{
    // Takes the input's current position as the offset, so the copy runs from there for length
    // bytes.
    const std::optional<qint64> position = in < 0 ? std::nullopt : seekDescriptor(in, 0, SEEK_CUR);
    return position && copyRange(in, out, *position, length);
}

bool FileDirTools::appendFile(const QString& source, const QString& destination)
{
    FileHandle in(source, readFlags());
    if (!in.isOpen())
        return false;
    // Measured once, so bytes appended to the source during the copy are not taken.
    const std::optional<qint64> size = seekDescriptor(in.descriptor(), 0, SEEK_END);
    if (!size || !seekDescriptor(in.descriptor(), 0, SEEK_SET))
        return false;
    FileHandle out(destination, writeFlags());
    return out.isOpen() && appendKeepingOld(in.descriptor(), out.descriptor(), 0, *size);
}

bool FileDirTools::appendFileRange(const QString& source, const QString& destination, qint64 offset, qint64 length)
{
    FileHandle in(source, readFlags());
    if (!in.isOpen())
        return false;
    FileHandle out(destination, writeFlags());
    // offset and length are checked against the source inside copyRange.
    return out.isOpen() && appendKeepingOld(in.descriptor(), out.descriptor(), offset, length);
}

bool FileDirTools::copyRangeToDescriptor(const QString& source, int out, qint64 offset, qint64 length)
{
    FileHandle in(source, readFlags());
    // Writes at out's current position; a failed copy is not undone.
    return in.isOpen() && copyRange(in.descriptor(), out, offset, length);
}

bool FileDirTools::appendRangeFromDescriptor(int in, const QString& destination, qint64 offset, qint64 length)
{
    if (in < 0)
        return false;
    FileHandle out(destination, writeFlags());
    // The caller's descriptor is moved to offset and past the copied bytes, and stays open.
    return out.isOpen() && appendKeepingOld(in, out.descriptor(), offset, length);
}

// --- Cutting and splicing ---

bool FileDirTools::truncateDescriptor(int descriptor, qint64 offset)
{
    if (descriptor < 0 || offset < 0)
        return false;
    // A cut never makes a file longer.
    const qint64 size = regularSize(descriptor);
    // Offsets beyond the end are refused, so a cut never makes a file longer; non-regular files
    // are refused.
    if (size < 0 || offset > size)
        return false;
    const std::optional<qint64> position = seekDescriptor(descriptor, 0, SEEK_CUR);
    if (!position)
        return false;
    // A position past the new end is pulled back to it, so a later write cannot leave a gap of
    // zeros.
    if (*position > offset && !setPosition(descriptor, offset))
        return false;
    return cutAt(descriptor, offset);
}

bool FileDirTools::truncateFile(const QString& path, qint64 offset)
{
    if (offset < 0)
        return false;
    FileHandle file;
    return openForChange(file, path, writeFlags()) && truncateDescriptor(file.descriptor(), offset);
}

bool FileDirTools::replaceByteRange(const QString& path, qint64 offset, qint64 length, const QByteArray& bytes)
{
    // A length below 1 is refused, so pure insertion is not possible here.
    if (offset < 0 || length < 1)
        return false;
    FileHandle file;
    if (!openForChange(file, path, readWriteFlags()))
        return false;
    const int descriptor = file.descriptor();
    const qint64 size = regularSize(descriptor);
    if (size < 0 || offset > size || length > size - offset)
        return false;
    // With size 100, offset 10, length 5 and 8 new bytes: tail is 85 and newSize is 103.
    const qint64 tail = size - offset - length;
    const qint64 newSize = size - length + qint64(bytes.size());
    // Dropping the end of the file needs only a cut.
    if (tail == 0 && bytes.isEmpty())
        return cutAt(descriptor, offset);

    // Everything from offset on is kept aside: the tail comes back from
    // there, and all of it puts the file back should anything fail. Nothing
    // has changed when this copy cannot be made.
    TemporaryPath saved(true);
    const int savedDescriptor = saved.createFile();
    if (savedDescriptor < 0) {
        qDebug().noquote() << appendLastErrorText(
            QStringLiteral("No temporary file for the bytes of \"%1\" could be created.").arg(path));
        return false;
    }
    FileHandle copy(savedDescriptor, saved.path(), readWriteFlags());
    // The copy holds size - offset bytes. The tail starts at position length within it, which is
    // position 5 in the example.
    if (!copyRange(descriptor, copy.descriptor(), offset, size - offset))
        return false;

    // Room for growth is taken first, so that a full disk fails before the
    // file changes; the rest is written over blocks the file already has.
    if (newSize > size) {
        if (!FileDescriptor::allocate(descriptor, size, newSize - size)) {
            const int code = errno;
            // Cut back to the old size in case the allocation extended the file part of the way.
            cutAt(descriptor, size);
            qDebug().noquote() << appendErrorText(QStringLiteral("No room to grow \"%1\".").arg(path), unsigned(code));
            return false;
        }
    }
    // In the example the 8 bytes land at 10 to 17, the 85-byte tail at 18 to 102, and the cut at
    // 103 changes nothing. When the new bytes are shorter, the cut drops the leftover end.
    const bool done = setPosition(descriptor, offset) && writeAll(descriptor, bytes.constData(), bytes.size()) == bytes.size()
                      && copyRange(copy.descriptor(), descriptor, length, tail) && cutAt(descriptor, newSize);
    if (done)
        return true;

    const QString failure = appendLastErrorText(QStringLiteral("Failed to replace bytes in \"%1\".").arg(path));
    // Restores by writing the whole saved span back at offset and cutting to the old size.
    const bool restored = setPosition(descriptor, offset) && copyRange(copy.descriptor(), descriptor, 0, size - offset)
                          && cutAt(descriptor, size);
    if (restored) {
        qDebug().noquote() << failure + QStringLiteral(" The file is as it was.");
    } else {
        // The temporary file is kept on disk, and its path is logged, when the original could not
        // be rebuilt.
        saved.setAutoDelete(false);
        qDebug().noquote() << failure
                                  + QStringLiteral(" Its bytes from offset %1 on are kept in \"%2\".")
                                        .arg(offset)
                                        .arg(saved.path());
    }
    return false;
}

bool FileDirTools::removeByteRange(const QString& path, qint64 offset, qint64 length)
{
    // With no bytes, a range reaching the end becomes a plain cut; otherwise the tail moves down
    // by length.
    return replaceByteRange(path, offset, length, QByteArray());
}

qint64 FileDirTools::writeBytes(const QByteArray& bytes, int descriptor)
{
    if (descriptor < 0)
        return -1;
    const qint64 written = writeAll(descriptor, bytes.constData(), bytes.size());
    // Only a total failure on non-empty input gives -1. A partial write returns its count, and
    // empty input returns 0.
    return written == 0 && !bytes.isEmpty() ? -1 : written;
}

// --- Big-endian values ---

namespace {

std::optional<quint8> readOneByte(int descriptor)
{
    unsigned char byte = 0;
    // The end of the file and a read error both give nullopt.
    if (FileDescriptor::read(descriptor, &byte, 1) != 1)
        return std::nullopt;
    return quint8(byte);
}

template <typename T>
std::optional<T> readBigEndian(int descriptor)
{
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const std::optional<quint8> byte = readOneByte(descriptor);
        if (!byte)
            return std::nullopt;
        // The first byte ends up most significant: 0x12 then 0x34 gives 0x1234. The T cast drops
        // bits that integer promotion shifted above T's width. Bytes read before a failure are not
        // put back.
        value = T(T(value << 8) | *byte);
    }
    return value;
}

template <typename T>
std::optional<T> readBigEndian(FILE* stream)
{
    // A null stream gives nullopt before any read.
    if (!stream)
        return std::nullopt;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const int byte = std::fgetc(stream);
        if (byte == EOF)
            return std::nullopt;
        value = T(T(value << 8) | T(byte));
    }
    return value;
}

template <typename T>
int writeBigEndian(T value, FILE* stream)
{
    if (!stream)
        return EOF;
    int result = EOF;
    // The shift starts at 24 for quint32 and 8 for quint16. The result is the last fputc's: the
    // low byte on success, or EOF at the first failure.
    for (int shift = int(sizeof(T) - 1) * 8; shift >= 0; shift -= 8) {
        result = std::fputc(int((value >> shift) & 0xFF), stream);
        if (result == EOF)
            break;
    }
    return result;
}

} // namespace

std::optional<qint8> FileDirTools::readInt8(int descriptor)
{
    const std::optional<quint8> byte = readOneByte(descriptor);
    // The unsigned byte is reinterpreted, so 0xFF gives -1.
    return byte ? std::optional<qint8>(qint8(*byte)) : std::nullopt;
}

std::optional<quint8> FileDirTools::readUInt8(int descriptor)
{
    return readOneByte(descriptor);
}

std::optional<quint16> FileDirTools::readUInt16BE(int descriptor)
{
    return readBigEndian<quint16>(descriptor);
}

std::optional<quint16> FileDirTools::readUInt16BE(FILE* stream)
{
    return readBigEndian<quint16>(stream);
}

std::optional<quint32> FileDirTools::readUInt32BE(int descriptor)
{
    return readBigEndian<quint32>(descriptor);
}

std::optional<quint32> FileDirTools::readUInt32BE(FILE* stream)
{
    return readBigEndian<quint32>(stream);
}

qint8 FileDirTools::int8At(const void* data)
{
    // Same reinterpretation as readInt8: 0x80 gives -128.
    return qint8(*static_cast<const uchar*>(data));
}

quint8 FileDirTools::uint8At(const void* data)
{
    return *static_cast<const uchar*>(data);
}

quint16 FileDirTools::uint16BEAt(const void* data)
{
    // Reads two bytes from any address, with the first as the high byte.
    return qFromBigEndian<quint16>(data);
}

quint32 FileDirTools::uint32BEAt(const void* data)
{
    return qFromBigEndian<quint32>(data);
}

int FileDirTools::writeByte(quint8 value, int descriptor)
{
    const unsigned char byte = value;
    // Returns write's count, 1 on success.
    return int(FileDescriptor::write(descriptor, &byte, 1));
}

int FileDirTools::writeUInt32BE(quint32 value, int descriptor)
{
    int result = -1;
    // Returns 1 only when all four bytes were written; otherwise it returns the failing write's
    // result, and the bytes before it stay written.
    for (int shift = 24; shift >= 0; shift -= 8) {
        result = writeByte(quint8((value >> shift) & 0xFF), descriptor);
        if (result != 1)
            break;
    }
    return result;
}

int FileDirTools::writeUInt32BE(quint32 value, FILE* stream)
{
    return writeBigEndian<quint32>(value, stream);
}

int FileDirTools::writeUInt16BE(quint16 value, FILE* stream)
{
    return writeBigEndian<quint16>(value, stream);
}

void FileDirTools::storeByte(quint8 value, void* data)
{
    *static_cast<uchar*>(data) = value;
}

void FileDirTools::storeUInt16BE(quint16 value, void* data)
{
    // Stores the high byte at data[0].
    qToBigEndian<quint16>(value, data);
}

void FileDirTools::storeUInt32BE(quint32 value, void* data)
{
    qToBigEndian<quint32>(value, data);
}

quint16 FileDirTools::byteSwap16(quint16 value)
{
    return qbswap(value);
}

quint32 FileDirTools::byteSwap32(quint32 value)
{
    return qbswap(value);
}

double FileDirTools::byteSwapDouble(double value)
{
    quint64 bits = 0;
    // memcpy moves the bits without type-punning through pointers. The eight bytes are reversed,
    // and the swapped bits may form any double, a NaN included.
    std::memcpy(&bits, &value, sizeof bits);
    bits = qbswap(bits);
    double swapped = 0;
    std::memcpy(&swapped, &bits, sizeof swapped);
    return swapped;
}
