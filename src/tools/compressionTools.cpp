#include "tools/compressionTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "tools/compressionToolsInternal.h"
#include "tools/fileTypeDetector.h"
#include "tools/memoryTools.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <memory>

using CompressionInternal::SiblingTemporaryFile;

namespace {

// The chunk of streamed work: 256 KiB, less when memory is short.
qint64 chunkSize()
{
    return qint64(MemoryTools::bufferSize(262144, 16384));
}

// Memory liblzma may take for one decoder. Every xz preset needs far less
// (preset 9: 65 MiB); a header asking for more is refused instead of being
// allowed to size an allocation.
constexpr quint64 xzMemoryLimit = 256ull * 1024 * 1024;

bool startsWith(const QByteArray& bytes, const QByteArray& prefix)
{
    return bytes.startsWith(prefix);
}

// An open source descriptor with its path, closed when done.
struct Source
{
    explicit Source(const QString& path)
        : handle(path, FileDirTools::readFlags())
    {
    }
    bool isOpen() const { return handle.isOpen(); }
    qint64 read(char* buffer, qint64 count)
    {
        return CompressionInternal::readSome(handle.descriptor(), buffer, count, handle.path());
    }
    FileHandle handle;
};

// The input of a decoder: a buffer refilled from the source.
struct InputWindow
{
    InputWindow(Source& source, qint64 size)
        : source(source), buffer(new char[size_t(size)]), size(size)
    {
    }
    // Fills the buffer when it is used up; false at the end or on an error
    // (error then set).
    bool refill(const char*& next, size_t& available)
    {
        if (available > 0)
            return true;
        const qint64 got = source.read(buffer.get(), size);
        if (got < 0)
            error = true;
        if (got <= 0)
            return false;
        next = buffer.get();
        available = size_t(got);
        return true;
    }
    // Makes at least want bytes available unless the source ends first
    // (fewer then); false on a read error.
    bool fillTo(const char*& next, size_t& available, size_t want)
    {
        if (available >= want)
            return true;
        if (available > 0 && next != buffer.get())
            std::memmove(buffer.get(), next, available);
        next = buffer.get();
        while (available < want) {
            const qint64 got = source.read(buffer.get() + available, size - qint64(available));
            if (got < 0) {
                error = true;
                return false;
            }
            if (got == 0)
                break;
            available += size_t(got);
        }
        return true;
    }
    Source& source;
    std::unique_ptr<char[]> buffer;
    qint64 size;
    bool error = false;
};

// What starts a further stream after a complete one. Bytes that begin so
// are a stream that must decode whole; any others are trailing data.
bool startsGzipMember(const char* bytes, size_t count)
{
    return count >= 2 && uchar(bytes[0]) == 0x1f && uchar(bytes[1]) == 0x8b;
}

bool startsBzip2Stream(const char* bytes, size_t count)
{
    return count >= 4 && std::memcmp(bytes, "BZh", 3) == 0 && bytes[3] >= '1' && bytes[3] <= '9';
}

constexpr size_t xzMagicSize = 6;

bool startsXzStream(const char* bytes, size_t count)
{
    return count >= xzMagicSize && std::memcmp(bytes, "\xFD" "7zXZ\x00", xzMagicSize) == 0;
}

void logTrailing(const QString& path)
{
    qDebug().noquote() << QStringLiteral("Ignored the bytes after the last compressed stream of \"%1\"").arg(path);
}

// Every member of a gzip file (BGZF blocks are members), as gzip -d reads it.
bool inflateGzip(Source& source, SiblingTemporaryFile& output, const QString& path)
{
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    std::unique_ptr<char[]> out(new char[size_t(n)]);
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // 32 + 15: a gzip or zlib header, 32 KiB window.
    if (inflateInit2(&stream, 32 + 15) != Z_OK) {
        qDebug().noquote() << QStringLiteral("Failed to start inflating \"%1\"").arg(path);
        return false;
    }
    const char* next = nullptr;
    size_t available = 0;
    bool inMember = true;
    bool outputFull = false;
    bool ok = false;
    for (;;) {
        if (!inMember) {
            if (!input.fillTo(next, available, 2))
                break;
            if (available == 0) {
                ok = true;
                break;
            }
            if (!startsGzipMember(next, available)) {
                logTrailing(path);
                ok = true;
                break;
            }
            inflateReset(&stream);
            inMember = true;
        }
        if (!outputFull && available == 0 && !input.refill(next, available)) {
            if (!input.error)
                qDebug().noquote()
                    << QStringLiteral("Failed to inflate \"%1\": the file ends inside a compressed stream").arg(path);
            break;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
        stream.avail_in = uInt(qMin<size_t>(available, 1u << 30));
        stream.next_out = reinterpret_cast<Bytef*>(out.get());
        stream.avail_out = uInt(n);
        const int code = inflate(&stream, Z_NO_FLUSH);
        const size_t used = size_t(reinterpret_cast<const char*>(stream.next_in) - next);
        next += used;
        available -= used;
        const qint64 produced = n - qint64(stream.avail_out);
        if (produced > 0 && !output.write(out.get(), produced))
            break;
        outputFull = stream.avail_out == 0;
        if (code == Z_STREAM_END) {
            inMember = false;
            outputFull = false;
            continue;
        }
        if (code != Z_OK && code != Z_BUF_ERROR) {
            qDebug().noquote() << QStringLiteral("Failed to inflate \"%1\": %2 (status=%3)")
                                      .arg(path, QString::fromLatin1(stream.msg ? stream.msg : "damaged data"))
                                      .arg(code);
            break;
        }
        if (used == 0 && produced == 0 && !outputFull && available > 0) {
            qDebug().noquote() << QStringLiteral("Failed to inflate \"%1\": no progress").arg(path);
            break;
        }
    }
    inflateEnd(&stream);
    return ok;
}

// Every stream of a bzip2 file, as bzip2 -d reads concatenated streams.
bool decompressBzip2(Source& source, SiblingTemporaryFile& output, const QString& path)
{
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    std::unique_ptr<char[]> out(new char[size_t(n)]);
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    bool started = false;
    bool inStream = false;
    bool outputFull = false;
    bool ok = false;
    const char* next = nullptr;
    size_t available = 0;
    for (;;) {
        if (!inStream) {
            // The first stream's magic was checked by the caller; its decoder
            // refuses a bad block size.
            if (started) {
                if (!input.fillTo(next, available, 4))
                    break;
                if (available == 0) {
                    ok = true;
                    break;
                }
                if (!startsBzip2Stream(next, available)) {
                    logTrailing(path);
                    ok = true;
                    break;
                }
                BZ2_bzDecompressEnd(&stream);
                started = false;
            }
            std::memset(&stream, 0, sizeof stream);
            const int init = BZ2_bzDecompressInit(&stream, 0, 0);
            if (init != BZ_OK) {
                qDebug().noquote() << QStringLiteral("Failed to start decompressing \"%1\" (status=%2)").arg(path).arg(init);
                break;
            }
            started = inStream = true;
        }
        if (!outputFull && available == 0 && !input.refill(next, available)) {
            if (!input.error)
                qDebug().noquote()
                    << QStringLiteral("Failed to decompress \"%1\": the file ends inside a compressed stream").arg(path);
            break;
        }
        stream.next_in = const_cast<char*>(next);
        stream.avail_in = uint(qMin<size_t>(available, 1u << 30));
        stream.next_out = out.get();
        stream.avail_out = uint(n);
        const int code = BZ2_bzDecompress(&stream);
        const size_t used = size_t(stream.next_in - next);
        next += used;
        available -= used;
        const qint64 produced = n - qint64(stream.avail_out);
        if (produced > 0 && !output.write(out.get(), produced))
            break;
        outputFull = stream.avail_out == 0;
        if (code == BZ_STREAM_END) {
            inStream = false;
            outputFull = false;
            continue;
        }
        if (code != BZ_OK) {
            qDebug().noquote()
                << QStringLiteral("Failed to decompress \"%1\": damaged bzip2 data (status=%2)").arg(path).arg(code);
            break;
        }
        if (used == 0 && produced == 0 && !outputFull && available > 0) {
            qDebug().noquote() << QStringLiteral("Failed to decompress \"%1\": no progress").arg(path);
            break;
        }
    }
    if (started)
        BZ2_bzDecompressEnd(&stream);
    return ok;
}
// Both named, and not one file: writing the result would destroy the input
// before it is read.
bool arePairable(const QString& sourcePath, const QString& destinationPath)
{
    if (sourcePath.isEmpty() || destinationPath.isEmpty())
        return false;
    if (CompressionInternal::sameFile(sourcePath, destinationPath)) {
        qDebug().noquote() << QStringLiteral("Refused to write \"%1\" onto itself").arg(sourcePath);
        return false;
    }
    return true;
}

// The coder step of compressFile over a zlib or libbz2 stream (their buffer
// fields share names): points the stream at the buffers, runs code(finish),
// which gives 1, 0 or -1 as a step does, and reports what was used and made.
template <typename Stream, typename Code>
auto streamStep(Stream& stream, Code code)
{
    return [&stream, code](const char* in, size_t inCount, char* out, qint64 outCount, bool finish, size_t* used,
                           qint64* produced) {
        using Count = decltype(stream.avail_in);
        const Count given = Count(qMin<size_t>(inCount, 1u << 30));
        stream.next_in = reinterpret_cast<decltype(stream.next_in)>(const_cast<char*>(in));
        stream.avail_in = given;
        stream.next_out = reinterpret_cast<decltype(stream.next_out)>(out);
        stream.avail_out = decltype(stream.avail_out)(outCount);
        const int result = code(finish);
        *used = given - stream.avail_in;
        *produced = outCount - qint64(stream.avail_out);
        return result;
    };
}

// Compresses the source into the destination with a coder step: step(in,
// inCount, out, outCount, finish, &used, &produced) returns -1 on an error,
// 1 at the end of the stream, 0 to go on.
template <typename Step>
bool compressFile(const QString& sourcePath, const QString& destinationPath, Step step)
{
    if (!arePairable(sourcePath, destinationPath))
        return false;
    Source source(sourcePath);
    if (!source.isOpen())
        return false;
    SiblingTemporaryFile output(destinationPath);
    if (!output.isOpen())
        return false;
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    std::unique_ptr<char[]> out(new char[size_t(n)]);
    const char* next = nullptr;
    size_t available = 0;
    bool finish = false;
    for (;;) {
        if (!finish && available == 0 && !input.refill(next, available)) {
            if (input.error)
                return false;
            finish = true;
        }
        size_t used = 0;
        qint64 produced = 0;
        const int state = step(next, available, out.get(), n, finish, &used, &produced);
        next += used;
        available -= used;
        if (produced > 0 && !output.write(out.get(), produced))
            return false;
        if (state < 0) {
            qDebug().noquote() << QStringLiteral("Failed to compress \"%1\"").arg(sourcePath);
            return false;
        }
        if (state > 0)
            return output.commit();
    }
}

void logLzma(const char* format, int code, std::initializer_list<std::pair<int, const char*>> texts)
{
    if (code == 0)
        return;
    QString text = QStringLiteral("Unknown error, possibly a bug");
    for (const auto& entry : texts) {
        if (entry.first == code)
            text = QString::fromLatin1(entry.second);
    }
    qDebug().noquote() << QString::fromLatin1(format).arg(text).arg(code);
}

// Memory the decoder's threads may share: a quarter of the machine's, as
// xz -T0 allows, but at most 1 GiB, which holds a block in work on each of
// eight cores at the usual presets. A header stating larger blocks makes the
// decoder fall back to one thread, never to allocate more.
quint64 threadMemoryLimit()
{
    const quint64 physical = lzma_physmem();
    if (physical == 0)
        return xzMemoryLimit;
    return qBound(quint64(1), physical / 4, 1024ull * 1024 * 1024);
}

// One liblzma coder; lzma_end when it goes. The decoder takes one stream at
// a time, so that what follows a stream can be judged on its own.
struct XzCoder
{
    XzCoder() { std::memset(&stream, 0, sizeof stream); }
    ~XzCoder() { lzma_end(&stream); }
    XzCoder(const XzCoder&) = delete;
    XzCoder& operator=(const XzCoder&) = delete;

    bool start(bool encode)
    {
        if (encode) {
            const lzma_ret code = lzma_easy_encoder(&stream, 6, LZMA_CHECK_CRC64);
            CompressionTools::logEncoderInitError(code);
            return code == LZMA_OK;
        }
        // A thread per core on the blocks of a stream that states their sizes
        // (as parallel encoders write them), one thread otherwise. No fail-fast:
        // damage is reported as the single-threaded decoder reports it, and
        // the stream ends only after its index and footer are checked.
        lzma_mt options;
        std::memset(&options, 0, sizeof options);
        options.threads = qMax(1u, lzma_cputhreads());
        options.memlimit_threading = threadMemoryLimit();
        options.memlimit_stop = qMax(options.memlimit_threading, xzMemoryLimit);
        lzma_ret code = lzma_stream_decoder_mt(&stream, &options);
        // The stop limit applies to one block's decoder alone: lowered again,
        // a header cannot ask for a dictionary beyond the single-thread limit
        // while the threads keep their shared one.
        if (code == LZMA_OK)
            code = lzma_memlimit_set(&stream, xzMemoryLimit);
        CompressionTools::logDecoderInitError(code);
        return code == LZMA_OK;
    }
    // A fresh decoder for the next stream of the same input.
    bool restartDecoder()
    {
        lzma_end(&stream);
        std::memset(&stream, 0, sizeof stream);
        return start(false);
    }
    lzma_stream stream;
};

void logCodeError(bool encode, int code)
{
    if (encode)
        CompressionTools::logEncodeError(code);
    else
        CompressionTools::logDecodeError(code);
}

// Skips the zero bytes that may pad between xz streams; their count is
// added to padding.
void skipPadding(const char*& next, size_t& available, qint64& padding)
{
    while (available > 0 && *next == 0) {
        ++next;
        --available;
        ++padding;
    }
}

bool xzBytes(bool encode, const QByteArray& input, QByteArray& output)
{
    output.clear();
    XzCoder coder;
    if (!coder.start(encode))
        return false;
    constexpr int window = 65536;
    char buffer[window];
    const char* next = input.constData();
    size_t available = size_t(input.size());
    QByteArray result;
    for (;;) {
        coder.stream.next_in = reinterpret_cast<const uint8_t*>(next);
        coder.stream.avail_in = available;
        coder.stream.next_out = reinterpret_cast<uint8_t*>(buffer);
        coder.stream.avail_out = window;
        const lzma_ret code = lzma_code(&coder.stream, LZMA_FINISH);
        next = reinterpret_cast<const char*>(coder.stream.next_in);
        available = coder.stream.avail_in;
        const qsizetype produced = window - qsizetype(coder.stream.avail_out);
        if (!encode && produced > CompressionTools::maxInMemorySize - result.size()) {
            qDebug().noquote() << QStringLiteral("Failed to %1 the data: the result would exceed the limit of %2 bytes "
                                                 "for data held in memory")
                                      .arg(encode ? QStringLiteral("compress") : QStringLiteral("decompress"))
                                      .arg(CompressionTools::maxInMemorySize);
            return false;
        }
        result.append(buffer, produced);
        if (code == LZMA_STREAM_END) {
            if (encode)
                break;
            qint64 padding = 0;
            skipPadding(next, available, padding);
            if (available == 0) {
                if (padding % 4 != 0)
                    qDebug().noquote() << QStringLiteral("Ignored the bytes after the last xz stream of the data");
                break;
            }
            if (!startsXzStream(next, available)) {
                qDebug().noquote() << QStringLiteral("Ignored the bytes after the last xz stream of the data");
                break;
            }
            if (!coder.restartDecoder())
                return false;
            continue;
        }
        if (code != LZMA_OK) {
            logCodeError(encode, code);
            return false;
        }
    }
    output = result;
    return true;
}

bool xzFile(bool encode, const QString& sourcePath, const QString& destinationPath)
{
    if (!arePairable(sourcePath, destinationPath))
        return false;
    Source source(sourcePath);
    if (!source.isOpen())
        return false;
    SiblingTemporaryFile output(destinationPath);
    if (!output.isOpen())
        return false;
    XzCoder coder;
    if (!coder.start(encode))
        return false;
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    std::unique_ptr<char[]> out(new char[size_t(n)]);
    const char* next = nullptr;
    size_t available = 0;
    lzma_action action = LZMA_RUN;
    bool betweenStreams = false;
    qint64 padding = 0;
    for (;;) {
        if (action == LZMA_RUN && available == 0 && !input.refill(next, available)) {
            if (input.error) {
                qDebug().noquote() << QStringLiteral("Read error!");
                return false;
            }
            // An empty source comes here at once and gives an empty stream.
            action = LZMA_FINISH;
        }
        if (betweenStreams) {
            skipPadding(next, available, padding);
            if (available == 0) {
                if (action == LZMA_RUN)
                    continue;
                if (padding % 4 != 0)
                    logTrailing(sourcePath);
                return output.commit();
            }
            if (!input.fillTo(next, available, xzMagicSize)) {
                qDebug().noquote() << QStringLiteral("Read error!");
                return false;
            }
            if (!startsXzStream(next, available)) {
                logTrailing(sourcePath);
                return output.commit();
            }
            if (!coder.restartDecoder())
                return false;
            betweenStreams = false;
            padding = 0;
        }
        coder.stream.next_in = reinterpret_cast<const uint8_t*>(next);
        coder.stream.avail_in = available;
        coder.stream.next_out = reinterpret_cast<uint8_t*>(out.get());
        coder.stream.avail_out = size_t(n);
        const lzma_ret code = lzma_code(&coder.stream, action);
        next = reinterpret_cast<const char*>(coder.stream.next_in);
        available = coder.stream.avail_in;
        const qint64 produced = n - qint64(coder.stream.avail_out);
        if (produced > 0 && !output.write(out.get(), produced)) {
            qDebug().noquote() << QStringLiteral("Write error!");
            return false;
        }
        if (code == LZMA_STREAM_END) {
            if (encode)
                return output.commit();
            betweenStreams = true;
            continue;
        }
        if (code != LZMA_OK) {
            logCodeError(encode, code);
            qDebug().noquote() << QStringLiteral("Failed to code \"%1\"").arg(sourcePath);
            return false;
        }
    }
}

} // namespace

QByteArray CompressionTools::bzip2Magic()
{
    return QByteArray("BZh", 3);
}

QByteArray CompressionTools::gzipMagic()
{
    return QByteArray("\x1F\x8B\x08", 3);
}

QByteArray CompressionTools::zipMagic()
{
    return QByteArray("\x50\x4B\x03\x04", 4);
}

QByteArray CompressionTools::makeBgzfHeader()
{
    return QByteArray("\x1F\x8B\x08\x04\x00\x00\x00\x00\x00\xFF\x06\x00\x42\x43\x02\x00", 16);
}

QByteArray CompressionTools::bgzfHeader()
{
    static const QByteArray header = makeBgzfHeader();
    return header;
}

int CompressionTools::bgzfHeaderSize()
{
    return 16;
}

bool CompressionTools::isCompressedFile(const QString& path, bool* openFailed)
{
    if (openFailed)
        *openFailed = false;
    Source source(path);
    if (!source.isOpen()) {
        if (openFailed)
            *openFailed = true;
        return false;
    }
    char head[16];
    qint64 got = 0;
    while (got < 16) {
        const qint64 more = source.read(head + got, 16 - got);
        if (more < 0) {
            if (openFailed)
                *openFailed = true;
            return false;
        }
        if (more == 0)
            break;
        got += more;
    }
    if (got < 3)
        return false;
    const QByteArray bytes(head, int(got));
    if (startsWith(bytes, bgzfHeader()))
        return false;
    return startsWith(bytes, bzip2Magic()) || startsWith(bytes, gzipMagic());
}

bool CompressionTools::decompressFile(const QString& source, const QString& destination)
{
    if (source.isEmpty() || destination.isEmpty())
        return false;
    if (CompressionInternal::sameFile(source, destination)) {
        qDebug().noquote() << QStringLiteral("Refused to decompress \"%1\" onto itself").arg(source);
        return false;
    }
    Source input(source);
    if (!input.isOpen())
        return false;
    char head[4];
    qint64 got = 0;
    while (got < 4) {
        const qint64 more = input.read(head + got, 4 - got);
        if (more < 0)
            return false;
        if (more == 0)
            break;
        got += more;
    }
    const QByteArray header(head, int(got));
    if (startsWith(header, zipMagic())) {
        input.handle.close();
        return CompressionInternal::extractSingleEntry(source, true, destination);
    }
    const bool bzip2 = startsWith(header, bzip2Magic());
    if (!bzip2 && !startsWith(header, gzipMagic())) {
        qDebug().noquote() << QStringLiteral("Not a bzip2, gzip or zip file: \"%1\"").arg(source);
        return false;
    }
    if (!input.handle.seekToBegin())
        return false;
    SiblingTemporaryFile output(destination);
    if (!output.isOpen())
        return false;
    const bool decoded = bzip2 ? decompressBzip2(input, output, source) : inflateGzip(input, output, source);
    return decoded && output.commit();
}

bool CompressionTools::gzipCompress(const QString& source, const QString& destination)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // 16 + 15: a gzip header and trailer, 32 KiB window.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const auto step = streamStep(stream, [&stream](bool finish) {
        const int code = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (code == Z_STREAM_END)
            return 1;
        return code == Z_OK || code == Z_BUF_ERROR ? 0 : -1;
    });
    const bool ok = compressFile(source, destination, step);
    deflateEnd(&stream);
    return ok;
}

bool CompressionTools::bzip2Compress(const QString& source, const QString& destination)
{
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        return false;
    const auto step = streamStep(stream, [&stream](bool finish) {
        const int code = BZ2_bzCompress(&stream, finish ? BZ_FINISH : BZ_RUN);
        if (code == BZ_STREAM_END)
            return 1;
        return code == BZ_RUN_OK || code == BZ_FINISH_OK ? 0 : -1;
    });
    const bool ok = compressFile(source, destination, step);
    BZ2_bzCompressEnd(&stream);
    return ok;
}

bool CompressionTools::xzCompress(const QByteArray& input, QByteArray& output)
{
    return xzBytes(true, input, output);
}

bool CompressionTools::xzCompress(const QString& source, const QString& destination)
{
    return xzFile(true, source, destination);
}

bool CompressionTools::xzDecompress(const QByteArray& input, QByteArray& output)
{
    return xzBytes(false, input, output);
}

bool CompressionTools::xzDecompress(const QString& source, const QString& destination)
{
    return xzFile(false, source, destination);
}

void CompressionTools::logEncoderInitError(int code)
{
    logLzma("Error initializing the encoder: %1 (error code %2)", code,
            {{3, "Specified integrity check is not supported"},
             {5, "Memory allocation failed"},
             {8, "Specified preset is not supported"}});
}

void CompressionTools::logDecoderInitError(int code)
{
    logLzma("Error initializing the decoder: %1 (error code %2)", code,
            {{5, "Memory allocation failed"}, {8, "Unsupported decompressor flags"}});
}

void CompressionTools::logEncodeError(int code)
{
    logLzma("Error compressing: %1 (error code %2)", code,
            {{5, "Memory allocation failed"}, {9, "File size limits exceeded"}});
}

void CompressionTools::logDecodeError(int code)
{
    logLzma("Error decompressing: %1 (error code %2)", code,
            {{5, "Memory allocation failed"},
             {6, "Memory usage limit reached"},
             {7, "The input is not in the .xz format"},
             {8, "Unsupported compression options"},
             {9, "Compressed file is corrupt"},
             {10, "Compressed file is truncated or otherwise corrupt"}});
}

bool CompressionTools::compress(QByteArray& data)
{
    QByteArray candidate;
    QByteArray back;
    if (xzCompress(data, candidate) && xzDecompress(candidate, back) && back == data) {
        data = candidate;
        return true;
    }
    if (zipData(data, candidate) && unzipData(candidate, back) && back == data) {
        data = candidate;
        return true;
    }
    return false;
}

bool CompressionTools::decompress(QByteArray& data)
{
    QByteArray content;
    bool ok = false;
    // Only the xz and zip rows: bytes of any other format are not ours to expand.
    static const FileSignatureTable table = FileTypeDetector::signaturesOfTypes({FileType::Xz, FileType::Zip});
    switch (FileTypeDetector::detect(data, table)) {
    case FileType::Xz:
        ok = xzDecompress(data, content);
        break;
    case FileType::Zip:
        ok = unzipData(data, content);
        break;
    default:
        break;
    }
    if (ok)
        data = content;
    return ok;
}

QByteArray CompressionTools::joinChunks(const QList<QByteArray>& chunks)
{
    qsizetype total = 0;
    for (const QByteArray& chunk : chunks)
        total += chunk.size();
    QByteArray joined;
    joined.reserve(total);
    for (const QByteArray& chunk : chunks)
        joined.append(chunk);
    return joined;
}
