/*
 * Reads and writes files through a raw descriptor. FileHandle keeps the path and open flags beside
 * the descriptor so ensureOpen can reopen it, and it caches the file size until a write or a
 * reopen. Its reads and writes report failures with qDebug and return false. Its string readers
 * pass chunks through ChunkDecoder, so a UTF-8 character split between chunks still decodes whole.
 * The line reader and the zero-terminated reader read ahead and then seek back over the bytes past
 * the end they found. FileStream wraps a C stdio stream opened by a mode string, and
 * createEmptyFile uses it to create or truncate a file.
 */
#include "_fileDirTools/fileHandle.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// UTF-8 of a byte stream that arrives in chunks. A character split between
// two chunks is carried over and decoded whole, and each piece is decoded by
// itself: a piece always begins where a character does, so the result is
// that of decoding the stream in one go. A byte order mark is dropped only
// at the very start of the file, never where a chunk happens to begin.
// (Qt's stateful decoder is not used: it loses the byte after a sequence
// that it carried over and then finds broken.)
class ChunkDecoder
{
public:
    // A mark may be dropped only when decoding begins at file offset 0.
    explicit ChunkDecoder(bool atStartOfFile)
        : markAllowed(atStartOfFile)
    {
    }

    QString feed(const char* data, qint64 count)
    {
        // New bytes join the unfinished tail of the last chunk. Only the prefix that ends with a
        // whole character is decoded; the rest stays in carry.
        carry.append(data, qsizetype(count));
        const qsizetype complete = completeLength(carry);
        qsizetype from = 0;
        // The check waits for a complete character, so a mark split between chunks is still seen
        // whole. Example: EF BB gives a complete length of 0 and nothing is decided. Then BF
        // arrives, carry is EF BB BF with a complete length of 3, and from becomes 3. After the
        // first complete character, any later mark is text.
        if (markAllowed && complete > 0) {
            if (carry.startsWith("\xEF\xBB\xBF"))
                from = 3;
            markAllowed = false;
        }
        const QString text = decoder(QByteArrayView(carry.constData() + from, complete - from));
        carry.remove(0, complete);
        return text;
    }

    // Whatever is left is an unfinished character (never a whole mark); it
    // decodes as replacement characters, as it would in one piece.
    QString finish()
    {
        const QString text = decoder(carry);
        carry.clear();
        return text;
    }

private:
    // The length of the bytes that end with a complete character; an
    // unfinished one at the end stays for the next chunk.
    static qsizetype completeLength(const QByteArray& bytes)
    {
        const qsizetype size = bytes.size();
        // At most four bytes from the end are looked at. Continuation bytes are skipped until a
        // lead byte shows how long its character is. When fewer bytes follow it than it needs, the
        // cut falls just before it. Example: 'A' E2 82 has E2 at back 2, which needs 3, so 1 is
        // returned and E2 82 wait for the next chunk. Four trailing continuation bytes end the
        // loop, and everything is decoded.
        for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
            const uchar byte = uchar(bytes.at(size - back));
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: look further back
            int needed = 1;
            if ((byte & 0xE0) == 0xC0)
                needed = 2;
            else if ((byte & 0xF0) == 0xE0)
                needed = 3;
            else if ((byte & 0xF8) == 0xF0)
                needed = 4;
            return back < needed ? size - back : size;
        }
        return size;
    }

    // Each piece is decoded without state. ConvertInitialBom keeps a leading U+FEFF of a piece as
    // a character, so only the check in feed drops a mark.
    QStringDecoder decoder{QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom};
    QByteArray carry;
    bool markAllowed;
};

int resolvedFlags(int flags)
{
    // -1 stands for the default read flags.
    return flags == -1 ? FileDirTools::readFlags() : flags;
}

// Reads until count bytes arrived, the end came or an error happened; the
// number of bytes read, also those before an error, for the message. error
// receives errno of the read that failed, 0 when the file ended first.
qint64 readCounting(int descriptor, char* buffer, qint64 count, int& error)
{
    error = 0;
    qint64 total = 0;
    while (total < count) {
        const qint64 got = FileDescriptor::read(descriptor, buffer + total, count - total);
        if (got < 0) {
            // errno is taken right after the failed read, before anything else can change it.
            error = errno;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Why a read came up short: the system's reason, or the end of the file.
QString shortReadReason(int error)
{
    if (error == 0)
        return QStringLiteral("End of file reached (short read)");
    return QStringLiteral("%1 (errno=%2)").arg(FileServices::errnoText(error)).arg(error);
}

} // namespace

// --- FileHandle ---

FileHandle::FileHandle(const QString& path, int flags, bool createFirst)
{
    // With createFirst the file is created or truncated first. When that fails, nothing is opened
    // and the handle stays closed.
    if (!createFirst || FileDirTools::createEmptyFile(path))
        open(path, flags);
}

FileHandle::FileHandle(int descriptor, const QString& path, int flags)
{
    // The handle takes over the descriptor and closes it in its destructor.
    adopt(descriptor, path, flags);
}

FileHandle::FileHandle() = default;

FileHandle::~FileHandle()
{
    close();
}

QSharedPointer<FileHandle> FileHandle::openShared(const QString& path)
{
    // Gives a null pointer rather than a closed handle; a handle that failed to open is deleted
    // with the local pointer.
    QSharedPointer<FileHandle> handle(new FileHandle(path, FileDirTools::readFlags()));
    return handle->isOpen() ? handle : QSharedPointer<FileHandle>();
}

QSharedPointer<FileHandle> FileHandle::openSharedReadWrite(const QString& path)
{
    QSharedPointer<FileHandle> handle(new FileHandle(path, FileDirTools::readWriteFlags()));
    return handle->isOpen() ? handle : QSharedPointer<FileHandle>();
}

bool FileHandle::open(const QString& path, int flags)
{
    // The old descriptor is closed first. A failed open leaves the handle closed but keeps the
    // earlier path and flags, so ensureOpen would reopen the old file.
    close();
    flags = resolvedFlags(flags);
    const int descriptor = FileDirTools::open(path, flags);
    if (descriptor < 0) {
        logErrno(QStringLiteral("FileHandle failed to open \"%1\".").arg(path), errno);
        return false;
    }
    descriptorValue = descriptor;
    openFlags = flags;
    filePath = path;
    // -1 marks the size as unknown, so the next size() measures it.
    cachedSize = -1;
    return true;
}

bool FileHandle::close()
{
    if (isClosed())
        return true;
    const bool closed = FileDescriptor::close(descriptorValue);
    const int code = errno;
    // Linux releases the descriptor even when close reports an error; closing
    // it again could hit a descriptor that was handed out since.
    descriptorValue = -1;
    if (!closed) {
        logErrno(QStringLiteral("Failed to close \"%1\".").arg(filePath), code);
        return false;
    }
    return true;
}

qint64 FileHandle::pos()
{
    // A seek by 0 from the current position gives the position without moving the cursor.
    const std::optional<qint64> position = FileDirTools::seekDescriptor(descriptorValue, 0, SEEK_CUR);
    return position ? *position : -1;
}

bool FileHandle::read(void* buffer, qint64 count)
{
    if (!isValid())
        return false;
    int error = 0;
    const qint64 got = count > 0 ? readCounting(descriptorValue, static_cast<char*>(buffer), count, error) : 0;
    // Success means exactly count bytes. A count of 0 or less reads nothing and succeeds. After a
    // short read the cursor has still moved past the bytes that were read.
    if (got == qMax<qint64>(count, 0))
        return true;
    log(QStringLiteral("Failed to read %1 bytes from \"%2\". Read only %3. %4")
            .arg(count)
            .arg(filePath)
            .arg(got)
            .arg(shortReadReason(error)));
    return false;
}

bool FileHandle::read(char* buffer, qint64 count)
{
    if (!isValid())
        return false;
    int error = 0;
    const qint64 got = count > 0 ? readCounting(descriptorValue, buffer, count, error) : 0;
    if (got == qMax<qint64>(count, 0))
        return true;
    // Same as the void* overload, except that the message leaves out how many bytes were read.
    log(QStringLiteral("Failed to read %1 bytes from \"%2\". %3").arg(count).arg(filePath, shortReadReason(error)));
    return false;
}

bool FileHandle::seekToBegin()
{
    return isValid() && FileDirTools::seekDescriptor(descriptorValue, 0, SEEK_SET).has_value();
}

bool FileHandle::seekToEnd()
{
    return isValid() && FileDirTools::seekDescriptor(descriptorValue, 0, SEEK_END).has_value();
}

bool FileHandle::seek(qint64 offset, bool relative)
{
    if (!isValid())
        return false;
    if (FileDirTools::seekDescriptor(descriptorValue, offset, relative ? SEEK_CUR : SEEK_SET))
        return true;
    log(QStringLiteral("Illegal file cursor seek with %1 for \"%2\"").arg(offset).arg(filePath));
    return false;
}

bool FileHandle::write(const void* data, qint64 count)
{
    return write(static_cast<const char*>(data), count);
}

bool FileHandle::write(const char* data, qint64 count)
{
    if (!isValid())
        return false;
    // A count of 0 or less succeeds without a system call. Any write may have grown the file, so
    // the cached size is dropped.
    if (count <= 0 || FileDescriptor::writeFully(descriptorValue, data, count)) {
        cachedSize = -1;
        return true;
    }
    logErrno(QStringLiteral("Failed to write %1 bytes to \"%2\".").arg(count).arg(filePath), errno);
    return false;
}

bool FileHandle::isValid() const
{
    if (isOpen())
        return true;
    // Every operation on a handle that is not open goes through here, so each one leaves a
    // message.
    log(QStringLiteral("Invalid file handle for \"%1\"").arg(filePath));
    return false;
}

qint64 FileHandle::size()
{
    // A cached size is returned without touching the descriptor. On a closed handle, whatever is
    // cached is returned, possibly -1.
    if (isClosed() || cachedSize >= 0)
        return cachedSize;
    const std::optional<qint64> cursor = FileDirTools::seekDescriptor(descriptorValue, 0, SEEK_CUR);
    // Measures by seeking to the end and back. Example: cursor 10 and end 100 cache 100 and put
    // the cursor back at 10. When the restore fails, the size stays cached but -1 is returned.
    const std::optional<qint64> end =
        cursor ? FileDirTools::seekDescriptor(descriptorValue, 0, SEEK_END) : std::nullopt;
    if (!end) {
        logErrno(QStringLiteral("Failed to measure the size of \"%1\".").arg(filePath), errno);
        return -1;
    }
    cachedSize = *end;
    if (!FileDirTools::seekDescriptor(descriptorValue, *cursor, SEEK_SET)) {
        logErrno(QStringLiteral("Failed to restore the file cursor of \"%1\".").arg(filePath), errno);
        return -1;
    }
    return cachedSize;
}

bool FileHandle::atEnd()
{
    const qint64 position = pos();
    const qint64 length = size();
    // An unknown position or size counts as the end, so read loops stop.
    return position < 0 || length < 0 || position >= length;
}

bool FileHandle::isEmpty()
{
    return isClosed() || size() <= 0;
}

bool FileHandle::ensureOpen()
{
    if (isOpen())
        return true;
    // Reopens only when a path and flags are known. After setPath, this opens the new path with
    // the earlier flags.
    if (!filePath.isEmpty() && openFlags != -1)
        return open(filePath, openFlags);
    return false;
}

void FileHandle::setPath(const QString& path)
{
    // Closing first means the descriptor never belongs to another path than filePath.
    close();
    filePath = path;
}

void FileHandle::adopt(int descriptor, const QString& path, int flags)
{
    close();
    descriptorValue = descriptor;
    filePath = path;
    // -1 becomes the default read flags, so ensureOpen can later reopen an adopted descriptor.
    openFlags = resolvedFlags(flags);
    cachedSize = -1;
}

qint64 FileHandle::remaining()
{
    const qint64 length = size();
    // The position is asked for only when the size is known. A cursor past the end gives 0, not a
    // negative count.
    const qint64 position = length < 0 ? -1 : pos();
    if (length < 0 || position < 0)
        return -1;
    return qMax<qint64>(length - position, 0);
}

bool FileHandle::readString(QString& text, qint64 length, int bufferSize)
{
    if (!isValid())
        return false;
    if (bufferSize <= 0) {
        log(QStringLiteral("Invalid buffer length %1.").arg(bufferSize));
        return false;
    }
    // Two modes: a given length reads exactly that many bytes, and -1 reads up to a zero byte or
    // the end of the file. A mark is dropped only when reading starts at offset 0.
    ChunkDecoder decoder(pos() == 0);
    if (length != -1) {
        text.clear();
        // A length of 0, or a negative length other than -1, gives empty text and success without
        // reading.
        if (length <= 0)
            return true;
        // Room for what the file can still give, never more than it holds.
        const qint64 left = remaining();
        // A length taken from a file could be huge. Example: length 1,000,000 with 200 bytes left
        // reserves 200. With the size unknown, bufferSize is reserved.
        text.reserve(qsizetype(qMin(length, left >= 0 ? left : qint64(bufferSize))));
        const qint64 chunkSize = qMin<qint64>(bufferSize, length);
        std::unique_ptr<char[]> buffer(new char[size_t(chunkSize)]);
        for (qint64 done = 0; done < length;) {
            const qint64 chunk = qMin(chunkSize, length - done);
            // On a failed read the text keeps all that was decoded so far.
            if (!read(buffer.get(), chunk)) {
                text += decoder.finish();
                return false;
            }
            text += decoder.feed(buffer.get(), chunk);
            done += chunk;
        }
        text += decoder.finish();
        return true;
    }

    qint64 left = remaining();
    if (left < 0)
        return false;
    // One byte more than a chunk holds, for the zero that keeps strlen inside the buffer.
    std::unique_ptr<char[]> buffer(new char[size_t(bufferSize) + 1]);
    while (left > 0) {
        const qint64 chunk = qMin<qint64>(bufferSize, left);
        if (!read(buffer.get(), chunk)) {
            text += decoder.finish();
            return false;
        }
        buffer[size_t(chunk)] = '\0';
        // strlen gives the offset of the first zero byte; an offset equal to chunk means the chunk
        // has none.
        const qint64 zero = qint64(std::strlen(buffer.get()));
        if (zero < chunk) {
            text += decoder.feed(buffer.get(), zero);
            text += decoder.finish();
            // Leave the cursor just after the zero byte.
            return seek(-(chunk - zero - 1), true);
        }
        text += decoder.feed(buffer.get(), chunk);
        left -= chunk;
    }
    text += decoder.finish();
    return true;
}

bool FileHandle::readLengthPrefixedString(QString& text, int prefixWidth)
{
    if (!isValid())
        return false;
    qint64 length = 0;
    // The prefix is 1, 2 or 4 bytes, big-endian. Example: 00 05 with width 2 gives length 5.
    if (prefixWidth == 1) {
        unsigned char byte = 0;
        if (!read(static_cast<void*>(&byte), 1))
            return false;
        length = byte;
    } else if (prefixWidth == 2 || prefixWidth == 4) {
        uchar bytes[4] = {0, 0, 0, 0};
        if (!read(reinterpret_cast<char*>(bytes), prefixWidth))
            return false;
        length = prefixWidth == 2 ? qint64(qFromBigEndian<quint16>(bytes)) : qint64(qFromBigEndian<quint32>(bytes));
    } else {
        log(QStringLiteral("Invalid pascal string prefix word length %1 requested.").arg(prefixWidth));
        return false;
    }
    // The length comes from the file: it must fit in what the file still holds.
    const qint64 left = remaining();
    // With the size unknown the check is skipped. A length of 0 passes on to readString, which
    // returns empty text.
    if (left >= 0 && length > left) {
        log(QStringLiteral("String length %1 exceeds the %2 bytes left in \"%3\"").arg(length).arg(left).arg(filePath));
        return false;
    }
    return readString(text, length, defaultBufferSize);
}

// Returns the bytes consumed, line end included, or -1 on failure. A line ends at \n, \r or \r\n,
// and the line end is not put into text. Bytes read past the line end are given back by a seek.
int FileHandle::readLine(QString& text, qint64 maximumLength, int bufferSize)
{
    text.clear();
    if (!isValid())
        return -1;
    if (bufferSize <= 0) {
        log(QStringLiteral("Invalid buffer length %1.").arg(bufferSize));
        return -1;
    }
    // A stream without a size can still be read up to the maximum length.
    const qint64 left = remaining();
    qint64 toScan = left;
    // A positive maximumLength caps the scan. With no size and no maximum, toScan stays -1 and the
    // call fails.
    if (maximumLength > 0 && (left < 0 || maximumLength < left))
        toScan = maximumLength;
    if (toScan < 0)
        return -1;

    ChunkDecoder decoder(pos() == 0);
    // At least one byte is allocated, even when there is nothing to scan. With toScan 0 the loop
    // is skipped and 0 is returned.
    std::unique_ptr<char[]> buffer(new char[size_t(qMin<qint64>(bufferSize, qMax<qint64>(toScan, 1)))]);
    qint64 consumed = 0;
    while (toScan > 0) {
        const qint64 chunk = qMin<qint64>(bufferSize, toScan);
        if (!read(buffer.get(), chunk)) {
            text += decoder.finish();
            return -1;
        }
        toScan -= chunk;
        qint64 end = 0;
        while (end < chunk && buffer[size_t(end)] != '\n' && buffer[size_t(end)] != '\r')
            ++end;
        // No line end in this chunk: it all goes to text and scanning goes on.
        if (end == chunk) {
            text += decoder.feed(buffer.get(), chunk);
            consumed += chunk;
            continue;
        }
        text += decoder.feed(buffer.get(), end);
        text += decoder.finish();
        qint64 lineEnd = 1;
        // Example: chunk "ab\r\ncdefgh" of 10 gives end 2 and lineEnd 2. readBeyond is 6, consumed
        // is 4, and the cursor goes back 6.
        qint64 readBeyond = chunk - end - 1;
        if (buffer[size_t(end)] == '\r') {
            if (end + 1 < chunk) {
                if (buffer[size_t(end) + 1] == '\n') {
                    lineEnd = 2;
                    --readBeyond;
                }
            } else if (toScan > 0) {
                char next = 0;
                if (read(&next, 1)) {
                    if (next == '\n')
                        lineEnd = 2;
                    else
                        readBeyond = 1; // not part of the line end: give it back
                }
            }
        }
        consumed += end + lineEnd;
        if (readBeyond > 0 && !seek(-readBeyond, true)) {
            log(QStringLiteral("Unable to seek back to the end of the line in \"%1\"").arg(filePath));
            return -1;
        }
        // Counts beyond the int range are clamped to its maximum.
        return int(qMin<qint64>(consumed, std::numeric_limits<int>::max()));
    }
    // The scan limit or the end came first without a line end; all scanned bytes are consumed.
    text += decoder.finish();
    return int(qMin<qint64>(consumed, std::numeric_limits<int>::max()));
}

QString FileHandle::readLine(qint64 maximumLength)
{
    QString text;
    readLine(text, maximumLength, defaultBufferSize);
    return text;
}

QString FileHandle::readLine(qint64 maximumLength, int bufferSize)
{
    QString text;
    readLine(text, maximumLength, bufferSize);
    return text;
}

QString FileHandle::readCString()
{
    QString text;
    unsigned char byte = 0;
    // Each byte becomes one Latin-1 character, with no UTF-8 decoding. Reading stops at a zero
    // byte or at any failed read, which is logged.
    while (read(static_cast<void*>(&byte), 1) && byte != 0)
        text += QChar(QLatin1Char(char(byte)));
    return text;
}

bool FileHandle::readByte(char& byte)
{
    return read(&byte, 1);
}

bool FileHandle::readInt32BigEndian(qint32& number)
{
    char bytes[4];
    if (!read(bytes, 4))
        return false;
    // The four bytes are read as a big-endian signed integer.
    number = qFromBigEndian<qint32>(bytes);
    return true;
}

bool FileHandle::write(const QByteArray& bytes)
{
    return write(bytes.constData(), qint64(bytes.size()));
}

bool FileHandle::writeByte(char byte)
{
    return write(&byte, 1);
}

bool FileHandle::writeByte(unsigned char byte)
{
    return writeByte(char(byte));
}

bool FileHandle::writeInt32BigEndian(qint32 number)
{
    char bytes[4];
    // The most significant byte goes first, matching readInt32BigEndian.
    qToBigEndian<qint32>(number, bytes);
    return write(bytes, 4);
}

void FileHandle::log(const QString& text) const
{
    qDebug().noquote() << text;
}

void FileHandle::logErrno(const QString& text, int code) const
{
    // The message gets the system text for the code and the code itself.
    log(QStringLiteral("%1 %2 (errno=%3)").arg(text, FileServices::errnoText(code)).arg(code));
}

// --- FileStream ---

FileStream::FileStream(const QString& path, const QString& mode)
    : filePath(path)
{
    // A failed open leaves stream null; callers check isOpen.
    openStream(mode);
}

FileStream::FileStream() = default;

FileStream::~FileStream()
{
    close();
}

QSharedPointer<FileStream> FileStream::openShared(const QString& path)
{
    QSharedPointer<FileStream> stream(new FileStream(path, QStringLiteral("rb")));
    return stream->isOpen() ? stream : QSharedPointer<FileStream>();
}

void FileStream::openStream(const QString& mode)
{
    // Only a failed open is logged here; the handle then stays closed.
    stream = FileDirTools::fopen(filePath, mode);
    if (!stream)
        log(QStringLiteral("Failed to open file stream: %1").arg(filePath));
}

bool FileStream::close()
{
    // Unlike FileHandle::close, nothing to close counts as failure.
    if (!stream)
        return false;
    // errno is read right after fclose, before logging can change it.
    const int result = std::fclose(stream);
    const int code = errno;
    // fclose releases the stream even when it fails.
    stream = nullptr;
    if (result != 0) {
        log(QStringLiteral("Failed to close \"%1\". %2 (errno=%3)").arg(filePath, FileServices::errnoText(code)).arg(code));
        return false;
    }
    return true;
}

bool FileStream::reopen(const QString& path, const QString& mode)
{
    if (stream)
        close();
    filePath = path;
    openStream(mode);
    // The earlier stream is closed even when the new path fails to open.
    return stream != nullptr;
}

bool FileStream::atEnd() const
{
    // feof turns true only after a read has met the end, not when the cursor merely stands there.
    return stream && std::feof(stream);
}

void FileStream::log(const QString& text) const
{
    qDebug().noquote() << text;
}

// --- FileDirTools operations of this unit ---

bool FileDirTools::createEmptyFile(const QString& path)
{
    // "wb" creates or truncates the file. Success needs the close to succeed as well.
    FileStream stream(path, QStringLiteral("wb"));
    return stream.isOpen() && stream.close();
}

bool FileDirTools::createEmptyTextFile(const QString& path)
{
    // Same as createEmptyFile, but the stream is opened in text mode.
    FileStream stream(path, QStringLiteral("w"));
    return stream.isOpen() && stream.close();
}

std::optional<qint64> FileDirTools::seekDescriptor(int descriptor, qint64 offset, int origin)
{
    return FileServices::seek(descriptor, offset, origin);
}
