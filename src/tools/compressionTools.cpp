#include "tools/compressionTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "tools/compressionToolsInternal.h"
#include "tools/fileTypeDetector.h"
#include "tools/memoryTools.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>

using CompressionInternal::SiblingTemporaryFile;

namespace {

// The chunk of streamed work: 256 KiB, less when memory is short.
qint64 chunkSize()
{
    return qint64(MemoryTools::bufferSize(262144, 16384));
}

// Memory liblzma may take for one xz decoder of the file form: a 256 MiB
// dictionary and the decoder's own state beside it (well under 1 MiB). Every
// xz preset needs far less (preset 9: 65 MiB); a header asking for more (the
// next dictionary LZMA2 can state is 384 MiB) is refused.
constexpr quint64 xzMemoryLimit = 257ull * 1024 * 1024;

// What the xz decoders of the in-memory forms may take, threads included:
// their result (up to maxInMemorySize) is held beside them, and the two
// together stay under 400 MiB. Still more than any preset needs.
constexpr quint64 xzInMemoryDecoderLimit = 96ull * 1024 * 1024;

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
        want = qMin(want, size_t(size));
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

// The input's end inside the magic of a further stream: the count bytes
// left, fewer than the magic's size, are its first ones. That is a stream cut
// in its first bytes (gzip -d, bzip2 -d and xz -d say so), not trailing data.
bool endsInMagic(const char* bytes, size_t count, const char* magic, size_t magicSize)
{
    return count > 0 && count < magicSize && std::memcmp(bytes, magic, count) == 0;
}

// What starts a further stream after a complete one, shown every byte up to
// the magic's size that the input has. Bytes that begin so are a stream that
// must decode whole (a cut magic fails as a cut stream); any others are
// trailing data.
bool startsGzipMember(const char* bytes, size_t count)
{
    if (count < 2)
        return endsInMagic(bytes, count, "\x1f\x8b", 2);
    return uchar(bytes[0]) == 0x1f && uchar(bytes[1]) == 0x8b;
}

// "BZh" and a block size of 1 to 9.
bool startsBzip2Stream(const char* bytes, size_t count)
{
    if (count < 4)
        return endsInMagic(bytes, count, "BZh", 4);
    return std::memcmp(bytes, "BZh", 3) == 0 && bytes[3] >= '1' && bytes[3] <= '9';
}

constexpr size_t xzMagicSize = 6;

bool startsXzStream(const char* bytes, size_t count)
{
    static const char magic[] = "\xFD" "7zXZ\x00";
    if (count < xzMagicSize)
        return endsInMagic(bytes, count, magic, xzMagicSize);
    return std::memcmp(bytes, magic, xzMagicSize) == 0;
}

// name: the file's path in quotes, or "the data".
void logTrailingOf(const QString& name)
{
    qDebug().noquote() << QStringLiteral("Ignored the bytes after the last compressed stream of %1").arg(name);
}

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void logTrailing(const QString& path)
{
    logTrailingOf(quoted(path));
}

// The coder step of compressFile and decodeStreams over a zlib or libbz2
// stream (their buffer fields share names): points the stream at the
// buffers, runs code(finish), which gives 1, 0 or -1 as a step does, and
// reports what was used and made.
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

// What decodeStreams needs of a codec: zlib's inflater for gzip members
// (BGZF blocks are members), libbz2's decoder for bzip2 streams. start()
// readies it for the next stream and gives 0 or the library's status;
// decode() gives 1 at the end of a stream, 0 to go on, -1 on damage.
struct GzipCodec
{
    static constexpr size_t magicSize = 2;
    static bool startsStream(const char* bytes, size_t count) { return startsGzipMember(bytes, count); }
    GzipCodec() { std::memset(&stream, 0, sizeof stream); }
    ~GzipCodec()
    {
        if (started)
            inflateEnd(&stream);
    }
    GzipCodec(const GzipCodec&) = delete;
    GzipCodec& operator=(const GzipCodec&) = delete;
    int start()
    {
        if (started)
            return inflateReset(&stream);
        // 32 + 15: a gzip or zlib header, 32 KiB window.
        status = inflateInit2(&stream, 32 + 15);
        started = status == Z_OK;
        return status;
    }
    int decode()
    {
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            return 1;
        return status == Z_OK || status == Z_BUF_ERROR ? 0 : -1;
    }
    QString damage() const
    {
        return QStringLiteral("%1 (status=%2)")
            .arg(QString::fromLatin1(stream.msg ? stream.msg : "damaged data"))
            .arg(status);
    }
    z_stream stream;
    bool started = false;
    int status = Z_OK;
};

struct Bzip2Codec
{
    static constexpr size_t magicSize = 4;
    static bool startsStream(const char* bytes, size_t count) { return startsBzip2Stream(bytes, count); }
    Bzip2Codec() { std::memset(&stream, 0, sizeof stream); }
    ~Bzip2Codec()
    {
        if (started)
            BZ2_bzDecompressEnd(&stream);
    }
    Bzip2Codec(const Bzip2Codec&) = delete;
    Bzip2Codec& operator=(const Bzip2Codec&) = delete;
    // libbz2 has no reset: a decoder per stream.
    int start()
    {
        if (started)
            BZ2_bzDecompressEnd(&stream);
        std::memset(&stream, 0, sizeof stream);
        status = BZ2_bzDecompressInit(&stream, 0, 0);
        started = status == BZ_OK;
        return status;
    }
    int decode()
    {
        status = BZ2_bzDecompress(&stream);
        if (status == BZ_STREAM_END)
            return 1;
        return status == BZ_OK ? 0 : -1;
    }
    QString damage() const { return QStringLiteral("damaged bzip2 data (status=%1)").arg(status); }
    bz_stream stream;
    bool started = false;
    int status = BZ_OK;
};

// Every stream of a gzip or bzip2 file, as gzip -d and bzip2 -d read
// concatenated streams. The first stream's magic was checked by the caller;
// a later one must start with it (or the input ends inside it, a cut
// stream), else what follows is trailing data.
template <typename Codec>
bool decodeStreams(Source& source, SiblingTemporaryFile& output, const QString& path)
{
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    std::unique_ptr<char[]> out(new char[size_t(n)]);
    Codec codec;
    const auto step = streamStep(codec.stream, [&codec](bool) { return codec.decode(); });
    const char* next = nullptr;
    size_t available = 0;
    bool first = true;
    bool inStream = false;
    bool outputFull = false;
    for (;;) {
        if (!inStream) {
            if (!first) {
                if (!input.fillTo(next, available, Codec::magicSize))
                    return false;
                if (available == 0)
                    return true;
                if (!Codec::startsStream(next, available)) {
                    logTrailing(path);
                    return true;
                }
            }
            first = false;
            const int status = codec.start();
            if (status != 0) {
                qDebug().noquote()
                    << QStringLiteral("Failed to start decompressing \"%1\" (status=%2)").arg(path).arg(status);
                return false;
            }
            inStream = true;
        }
        if (!outputFull && available == 0 && !input.refill(next, available)) {
            if (!input.error)
                qDebug().noquote() << QStringLiteral("Failed to decompress \"%1\": the file ends inside a compressed "
                                                     "stream")
                                          .arg(path);
            return false;
        }
        size_t used = 0;
        qint64 produced = 0;
        const int state = step(next, available, out.get(), n, false, &used, &produced);
        next += used;
        available -= used;
        if (produced > 0 && !output.write(out.get(), produced))
            return false;
        // A full window may hold back more output that needs no more input.
        outputFull = produced == n;
        if (state > 0) {
            inStream = false;
            outputFull = false;
            continue;
        }
        if (state < 0) {
            qDebug().noquote() << QStringLiteral("Failed to decompress \"%1\": %2").arg(path, codec.damage());
            return false;
        }
        if (used == 0 && produced == 0 && !outputFull && available > 0) {
            qDebug().noquote() << QStringLiteral("Failed to decompress \"%1\": no progress").arg(path);
            return false;
        }
    }
}

// Both named, and not one file: writing the result would destroy the input
// before it is read.
bool arePairable(const QString& sourcePath, const QString& destinationPath)
{
    if (sourcePath.isEmpty() || destinationPath.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to code \"%1\" into \"%2\": a path is empty")
                                  .arg(sourcePath, destinationPath);
        return false;
    }
    if (CompressionInternal::sameFile(sourcePath, destinationPath)) {
        qDebug().noquote() << QStringLiteral("Refused to write \"%1\" onto itself").arg(sourcePath);
        return false;
    }
    return true;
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

QString lzmaText(int code, std::initializer_list<std::pair<int, const char*>> texts)
{
    for (const auto& entry : texts) {
        if (entry.first == code)
            return QString::fromLatin1(entry.second);
    }
    return QStringLiteral("Unknown error, possibly a bug");
}

QString encodeErrorText(int code)
{
    return lzmaText(code, {{5, "Memory allocation failed"}, {9, "File size limits exceeded"}});
}

QString decodeErrorText(int code)
{
    return lzmaText(code, {{5, "Memory allocation failed"},
                           {6, "Memory usage limit reached"},
                           {7, "The input is not in the .xz format"},
                           {8, "Unsupported compression options"},
                           {9, "Compressed file is corrupt"},
                           {10, "Compressed file is truncated or otherwise corrupt"}});
}

void logLzma(const char* format, int code, const QString& text)
{
    if (code != 0)
        qDebug().noquote() << QString::fromLatin1(format).arg(text).arg(code);
}

// Memory the decoder's threads of the file form may share: a quarter of the
// machine's, as xz -T0 allows, but at most 1 GiB, which holds a block in
// work on each of eight cores at the usual presets.
quint64 threadMemoryLimit()
{
    const quint64 physical = lzma_physmem();
    if (physical == 0)
        return xzMemoryLimit;
    return qBound(quint64(1), physical / 4, 1024ull * 1024 * 1024);
}

// What an xz header can make the decoders allocate. A block's dictionary
// size sizes its decoder: at most `decoder` bytes, else the stream is
// refused. The sizes a block states size the input and output buffers of
// the thread that decodes it: the threads together take at most `threads`
// bytes; a block that would pass that waits for others to finish, and one
// that passes it alone is decoded on one thread straight into our output.
// The in-memory forms' result grows only with what was decoded, never past
// maxInMemorySize.
struct XzLimits
{
    quint64 decoder;
    quint64 threads;
};

// Whether a thread per core can gain on the xz stream that starts at bytes,
// as far as the count bytes shown tell: its first block states its sizes
// (as parallel encoders write them) and a second block follows it, or it
// runs beyond the bytes shown. A stream of one block is decoded by one
// thread whatever the decoder.
bool worthThreads(const uchar* bytes, size_t count)
{
    // The stream header: magic, flags (the type of check), CRC32.
    constexpr size_t streamHeaderSize = 12;
    if (count <= streamHeaderSize || bytes[streamHeaderSize] == 0) // no block: the index
        return false;
    const quint32 checkSize = lzma_check_size(lzma_check(bytes[7] & 0x0f));
    const size_t at = streamHeaderSize;
    const size_t headerSize = (size_t(bytes[at]) + 1) * 4;
    if (checkSize > 64 || count - at < headerSize)
        return false;
    // Block flags: 0x40 compressed size stated, 0x80 uncompressed size stated.
    if ((bytes[at + 1] & 0xc0) != 0xc0)
        return false;
    size_t position = at + 2;
    lzma_vli compressed = 0;
    if (lzma_vli_decode(&compressed, nullptr, bytes, &position, at + headerSize - 4) != LZMA_OK || compressed == 0)
        return false;
    if (compressed >= count)
        return true;
    // The block's header, its data padded to four bytes, its check.
    const size_t end = at + headerSize + ((size_t(compressed) + 3) & ~size_t(3)) + checkSize;
    return end >= count || bytes[end] != 0;
}

// The decoders of one xz input, which takes its streams one at a time so
// that what follows a stream can be judged on its own. A stream worth it
// gets a decoder with a thread per core, set up for it; any other goes to
// one single-threaded decoder kept for the whole input, as starting threads
// for each of many small streams costs more than decoding them. No
// fail-fast: damage is reported as the single-threaded decoder reports it,
// and a stream ends only after its index and footer are checked.
class XzDecoders
{
public:
    explicit XzDecoders(const XzLimits& limits)
        : limits(limits)
    {
        std::memset(&single, 0, sizeof single);
        std::memset(&threaded, 0, sizeof threaded);
    }
    ~XzDecoders()
    {
        lzma_end(&single);
        lzma_end(&threaded);
    }
    XzDecoders(const XzDecoders&) = delete;
    XzDecoders& operator=(const XzDecoders&) = delete;

    // Readies a decoder for the stream whose first count bytes are shown.
    bool start(const char* bytes, size_t count)
    {
        lzma_ret code = LZMA_OK;
        if (worthThreads(reinterpret_cast<const uchar*>(bytes), count)) {
            lzma_mt options;
            std::memset(&options, 0, sizeof options);
            options.threads = qMax(1u, lzma_cputhreads());
            options.memlimit_threading = limits.threads;
            options.memlimit_stop = qMax(limits.threads, limits.decoder);
            code = lzma_stream_decoder_mt(&threaded, &options);
            // The stop limit applies to one block's decoder alone: lowered
            // again, a header cannot ask for a dictionary beyond the
            // single decoder's limit while the threads keep their shared one.
            if (code == LZMA_OK)
                code = lzma_memlimit_set(&threaded, limits.decoder);
            current = &threaded;
        } else {
            // Started again, the decoder keeps its buffers when it can.
            code = lzma_stream_decoder(&single, limits.decoder, 0);
            current = &single;
        }
        CompressionTools::logDecoderInitError(code);
        return code == LZMA_OK;
    }
    lzma_stream& stream() { return *current; }

private:
    XzLimits limits;
    lzma_stream single;
    lzma_stream threaded;
    lzma_stream* current = &single;
};

// The input of the xz coders in the byte forms: the whole array, at once.
struct BytesInput
{
    explicit BytesInput(const QByteArray& bytes)
        : bytes(bytes)
    {
    }
    bool refill(const char*& next, size_t& available)
    {
        if (available > 0)
            return true;
        if (given)
            return false;
        given = true;
        next = bytes.constData();
        available = size_t(bytes.size());
        return available > 0;
    }
    bool fillTo(const char*& next, size_t& available, size_t)
    {
        refill(next, available);
        return true;
    }
    const QByteArray& bytes;
    bool given = false;
    bool error = false;
};

// Where the xz coders of the file forms put their output: a window written
// out when full and at the end (so that many small streams are written in
// large pieces).
class FileSink
{
public:
    FileSink(SiblingTemporaryFile& file, qint64 size)
        : file(file), buffer(new char[size_t(size)]), size(size)
    {
    }
    // The space to code into, count bytes of it.
    char* room(size_t& count)
    {
        if (filled == size && !flush())
            return nullptr;
        count = size_t(size - filled);
        return buffer.get() + filled;
    }
    bool take(size_t produced)
    {
        filled += qint64(produced);
        return true;
    }
    bool flush()
    {
        // The file's write has named the cause; this line says the xz file
        // form stopped on it, as the format's other read and write failures do.
        if (filled > 0 && !file.write(buffer.get(), filled)) {
            qDebug().noquote() << QStringLiteral("Write error!");
            return false;
        }
        filled = 0;
        return true;
    }

private:
    SiblingTemporaryFile& file;
    std::unique_ptr<char[]> buffer;
    qint64 size;
    qint64 filled = 0;
};

// ... and of the byte forms: an array that the coder writes into directly.
// It grows by doubling, but a limited one (the decoders') never past its
// limit and one byte, which tells more than the limit from exactly it.
class ArraySink
{
public:
    explicit ArraySink(qint64 limit = -1)
        : limit(limit)
    {
    }
    char* room(size_t& count)
    {
        if (filled == result.size()) {
            const qint64 ceiling = limit < 0 ? qint64(std::numeric_limits<qsizetype>::max() / 2) : limit + 1;
            const qsizetype grown = qsizetype(qMin(ceiling, qMax<qint64>(2 * filled, 65536)));
            // Reserved first: resize alone would round the capacity up.
            result.reserve(grown);
            result.resize(grown);
        }
        count = size_t(result.size() - filled);
        return result.data() + filled;
    }
    bool take(size_t produced)
    {
        filled += qsizetype(produced);
        if (limit < 0 || filled <= limit)
            return true;
        qDebug().noquote() << QStringLiteral("Failed to decompress the data: the result would exceed the limit of %1 "
                                             "bytes for data held in memory")
                                  .arg(limit);
        return false;
    }
    QByteArray finish()
    {
        result.resize(filled);
        result.squeeze();
        return std::move(result);
    }

private:
    QByteArray result;
    qsizetype filled = 0;
    qint64 limit;
};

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

// name: the file's path in quotes, or "the data".
template <typename Input, typename Sink>
bool encodeXz(Input& input, Sink& sink, const QString& name)
{
    lzma_stream stream;
    std::memset(&stream, 0, sizeof stream);
    const lzma_ret init = lzma_easy_encoder(&stream, 6, LZMA_CHECK_CRC64);
    CompressionTools::logEncoderInitError(init);
    if (init != LZMA_OK)
        return false;
    const auto end = qScopeGuard([&stream] { lzma_end(&stream); });
    const char* next = nullptr;
    size_t available = 0;
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (action == LZMA_RUN && available == 0 && !input.refill(next, available)) {
            if (input.error) {
                qDebug().noquote() << QStringLiteral("Read error!");
                return false;
            }
            // An empty source comes here at once and gives an empty stream.
            action = LZMA_FINISH;
        }
        size_t room = 0;
        char* out = sink.room(room);
        if (!out)
            return false;
        stream.next_in = reinterpret_cast<const uint8_t*>(next);
        stream.avail_in = available;
        stream.next_out = reinterpret_cast<uint8_t*>(out);
        stream.avail_out = room;
        const lzma_ret code = lzma_code(&stream, action);
        next = reinterpret_cast<const char*>(stream.next_in);
        available = stream.avail_in;
        if (!sink.take(room - stream.avail_out))
            return false;
        if (code == LZMA_STREAM_END)
            return true;
        if (code != LZMA_OK) {
            CompressionTools::logEncodeError(code);
            qDebug().noquote() << QStringLiteral("Failed to compress %1: %2").arg(name, encodeErrorText(code));
            return false;
        }
    }
}

// Every stream of an xz input, as xz -d reads concatenated streams: zero
// bytes may pad between and after them in fours; a further stream must be
// whole and sound; any other bytes after the last stream fail the input, as
// they fail xz -d.
// name: the file's path in quotes, or "the data".
template <typename Input, typename Sink>
bool decodeXz(Input& input, Sink& sink, const XzLimits& limits, const QString& name)
{
    // What a stream's start shows to choose its decoder, when the input has it.
    constexpr size_t lookAhead = 65536;
    const auto readFailed = [] {
        qDebug().noquote() << QStringLiteral("Read error!");
        return false;
    };
    XzDecoders decoders(limits);
    const char* next = nullptr;
    size_t available = 0;
    if (!input.fillTo(next, available, lookAhead))
        return readFailed();
    if (!decoders.start(next, available))
        return false;
    lzma_action action = LZMA_RUN;
    bool inStream = true;
    qint64 padding = 0;
    for (;;) {
        if (!inStream) {
            skipPadding(next, available, padding);
            if (available == 0) {
                if (input.refill(next, available))
                    continue;
                if (input.error)
                    return readFailed();
                // Padding at the end is the last stream's, in fours.
                if (padding % 4 == 0)
                    return true;
                qDebug().noquote() << QStringLiteral("Failed to decompress %1: %2 zero bytes after its last xz "
                                                     "stream, not a multiple of four")
                                          .arg(name)
                                          .arg(padding);
                return false;
            }
            if (!input.fillTo(next, available, lookAhead))
                return readFailed();
            if (!startsXzStream(next, available)) {
                qDebug().noquote()
                    << QStringLiteral("Failed to decompress %1: data after its last xz stream is no xz stream").arg(name);
                return false;
            }
            if (padding % 4 != 0) {
                qDebug().noquote() << QStringLiteral("Failed to decompress %1: %2 zero bytes before a further xz "
                                                     "stream, not a multiple of four")
                                          .arg(name)
                                          .arg(padding);
                return false;
            }
            if (!decoders.start(next, available))
                return false;
            inStream = true;
            padding = 0;
            action = LZMA_RUN;
        }
        if (action == LZMA_RUN && available == 0 && !input.refill(next, available)) {
            if (input.error)
                return readFailed();
            action = LZMA_FINISH;
        }
        size_t room = 0;
        char* out = sink.room(room);
        if (!out)
            return false;
        lzma_stream& stream = decoders.stream();
        stream.next_in = reinterpret_cast<const uint8_t*>(next);
        stream.avail_in = available;
        stream.next_out = reinterpret_cast<uint8_t*>(out);
        stream.avail_out = room;
        const lzma_ret code = lzma_code(&stream, action);
        next = reinterpret_cast<const char*>(stream.next_in);
        available = stream.avail_in;
        if (!sink.take(room - stream.avail_out))
            return false;
        if (code == LZMA_STREAM_END) {
            inStream = false;
            continue;
        }
        if (code != LZMA_OK) {
            CompressionTools::logDecodeError(code);
            qDebug().noquote() << QStringLiteral("Failed to decompress %1: %2").arg(name, decodeErrorText(code));
            return false;
        }
    }
}

bool xzBytes(bool encode, const QByteArray& input, QByteArray& output)
{
    output.clear();
    BytesInput bytes(input);
    const QString name = QStringLiteral("the data");
    if (encode) {
        ArraySink sink;
        if (!encodeXz(bytes, sink, name))
            return false;
        output = sink.finish();
        return true;
    }
    ArraySink sink(CompressionTools::maxInMemorySize);
    if (!decodeXz(bytes, sink, XzLimits{xzInMemoryDecoderLimit, xzInMemoryDecoderLimit}, name))
        return false;
    output = sink.finish();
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
    const qint64 n = chunkSize();
    InputWindow input(source, n);
    FileSink sink(output, n);
    const bool coded = encode ? encodeXz(input, sink, quoted(sourcePath))
                              : decodeXz(input, sink, XzLimits{xzMemoryLimit, threadMemoryLimit()}, quoted(sourcePath));
    return coded && sink.flush() && output.commit();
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
    if (!arePairable(source, destination))
        return false;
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
    const bool decoded = bzip2 ? decodeStreams<Bzip2Codec>(input, output, source)
                               : decodeStreams<GzipCodec>(input, output, source);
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
            lzmaText(code, {{3, "Specified integrity check is not supported"},
                            {5, "Memory allocation failed"},
                            {8, "Specified preset is not supported"}}));
}

void CompressionTools::logDecoderInitError(int code)
{
    logLzma("Error initializing the decoder: %1 (error code %2)", code,
            lzmaText(code, {{5, "Memory allocation failed"}, {8, "Unsupported decompressor flags"}}));
}

void CompressionTools::logEncodeError(int code)
{
    logLzma("Error compressing: %1 (error code %2)", code, encodeErrorText(code));
}

void CompressionTools::logDecodeError(int code)
{
    logLzma("Error decompressing: %1 (error code %2)", code, decodeErrorText(code));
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
        qDebug().noquote() << QStringLiteral("Failed to decompress the data: %1 bytes that start as neither xz nor zip "
                                             "data")
                                  .arg(data.size());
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
