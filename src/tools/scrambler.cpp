/*
 * Scrambles bytes by reversing their order and XORing each with the complement of a key byte, and
 * packs whole blobs as bzip2 streams. Short texts and date-times go through scramble and
 * unscramble alone. Blobs are scrambled first and then compressed, and decodeBlob reverses this by
 * restoring the stream magic, decompressing under a size cap and unscrambling. The only state is
 * the two keys, each built once on first use.
 */
#include "tools/scrambler.h"

#include <QDebug>

#include <bzlib.h>

#include <climits>
#include <cstring>

namespace {

// The keys are kept in a stored form and built at run time, so that neither
// stands in the binary as it is used.
QString keyFromStoredForm(const char (&stored)[17])
{
    QString key;
    for (int i = 0; i < 16; ++i) {
        // Each stored byte is moved into the 95 printable ASCII codes with a shift of 13 plus 5
        // per position, so the same stored byte gives different characters at different positions.
        const int printable = (uchar(stored[i]) - 0x20 + 13 + 5 * i) % 95;
        key.append(QChar(0x20 + printable));
    }
    return key;
}

QByteArray keyBytes(const QString& key)
{
    // An empty key falls back to the default key, so the modulo in scramble and unscramble never
    // divides by zero.
    return (key.isEmpty() ? Scrambler::defaultKey() : key).toLatin1();
}

// Output grows in steps of this size; the cap bounds the total.
constexpr qsizetype outputStep = 64 * 1024;

// Every bzip2 stream of the input in turn; nullopt when one is damaged or
// truncated, when something else follows them, or when the output would
// pass the cap.
std::optional<QByteArray> bunzip(const QByteArray& input)
{
    QByteArray output;
    qsizetype consumed = 0;
    // Streams are read one after another, each starting where the last one ended; an empty input
    // yields an empty output.
    while (consumed < input.size()) {
        bz_stream stream;
        std::memset(&stream, 0, sizeof stream);
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return std::nullopt;
        stream.next_in = const_cast<char*>(input.constData() + consumed);
        stream.avail_in = unsigned(input.size() - consumed);
        int status = BZ_OK;
        for (;;) {
            // At the cap the stream is abandoned. BZ_MEM_ERROR marks this case so that the generic
            // debug line below is not printed as well.
            if (output.size() >= Scrambler::maximumBlobSize) {
                qDebug().noquote() << QStringLiteral("Scrambled data decodes to more than %1 bytes; refused.")
                                          .arg(Scrambler::maximumBlobSize);
                status = BZ_MEM_ERROR;
                break;
            }
            const qsizetype before = output.size();
            // Grows by 64 KiB per round but never past the cap: with 1000 bytes of room left, the
            // step is 1000.
            const qsizetype step = qMin(outputStep, Scrambler::maximumBlobSize - before);
            output.resize(before + step);
            stream.next_out = output.data() + before;
            stream.avail_out = unsigned(step);
            status = BZ2_bzDecompress(&stream);
            // Shrinks back to what bzip2 actually wrote, so output is exactly as long as the data
            // decoded so far.
            output.resize(before + step - qsizetype(stream.avail_out));
            if (status != BZ_OK)
                break;
            // All input taken and room left over: the stream ends early.
            if (stream.avail_in == 0 && stream.avail_out > 0) {
                status = BZ_UNEXPECTED_EOF;
                break;
            }
        }
        BZ2_bzDecompressEnd(&stream);
        if (status != BZ_STREAM_END) {
            if (status != BZ_MEM_ERROR)
                qDebug().noquote() << QStringLiteral("Scrambled data does not decode (bzip2 status %1).").arg(status);
            return std::nullopt;
        }
        // avail_in now counts what follows the finished stream. A following stream is decoded
        // next, and anything that is not a bzip2 stream makes that round fail.
        consumed = input.size() - qsizetype(stream.avail_in);
    }
    return output;
}

} // namespace

QString Scrambler::defaultKey()
{
    // The static is initialised only once, even when first calls come from several threads at the
    // same time.
    static const QString key = keyFromStoredForm("r4P#kz9Lq!Tm2vWx");
    return key;
}

QString Scrambler::dateKey()
{
    static const QString key = keyFromStoredForm("H8e$Jt1oYc6@bNs3");
    return key;
}

QByteArray Scrambler::unscramble(const QByteArray& data, QString key)
{
    const QByteArray k = keyBytes(key);
    const qsizetype n = data.size();
    QByteArray result(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        result[i] = char(data.at(n - 1 - i) ^ ~k.at(i % k.size()));
    return result;
}

QByteArray Scrambler::scramble(const QByteArray& data, const QString& key)
{
    const QByteArray k = keyBytes(key);
    const qsizetype n = data.size();
    QByteArray result(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        result[n - 1 - i] = char(data.at(i) ^ ~k.at(i % k.size()));
    return result;
}

QByteArray Scrambler::decode(const char* scrambled)
{
    if (!scrambled)
        return QByteArray();
    // QByteArray reads only up to the first zero byte, which is why encode refuses results that
    // would contain one.
    return unscramble(QByteArray(scrambled));
}

std::optional<QByteArray> Scrambler::encode(const QByteArray& text)
{
    const QByteArray scrambled = scramble(text);
    if (scrambled.contains('\0')) {
        qDebug().noquote() << QStringLiteral("Cannot scramble \"%1\" as a C string: it would hold a zero byte.")
                                  .arg(QString::fromUtf8(text));
        return std::nullopt;
    }
    return scrambled;
}

QByteArray Scrambler::decodeBlob(const QByteArray& blob)
{
    if (blob.size() > maximumBlobSize) {
        qDebug().noquote() << QStringLiteral("Scrambled data of %1 bytes is too large; refused.").arg(blob.size());
        return QByteArray();
    }
    QByteArray stream = blob;
    // A blob shorter than three bytes is padded so that the magic fits; bunzip then finds the
    // stream truncated.
    if (stream.size() < 3)
        stream.resize(3);
    // The stored first three bytes are overwritten rather than unscrambled, because every bzip2
    // stream starts with the same three bytes.
    std::memcpy(stream.data(), "BZh", 3);
    const std::optional<QByteArray> plain = bunzip(stream);
    // Unscrambled with the default key after decompression, in the reverse order of encodeBlob.
    return plain ? unscramble(*plain) : QByteArray();
}

QByteArray Scrambler::encodeBlob(const QByteArray& data)
{
    if (data.size() > maximumBlobSize)
        return QByteArray();
    QByteArray source = scramble(data);
    // bzip2's documented bound for the compressed size.
    unsigned int length = unsigned(source.size() + source.size() / 100 + 600);
    QByteArray compressed(qsizetype(length), Qt::Uninitialized);
    // Block size 9 (the largest), no verbosity and the default work factor; on success, length
    // holds the number of bytes written.
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &length, source.data(), unsigned(source.size()), 9, 0, 0) != BZ_OK)
        return QByteArray();
    compressed.resize(qsizetype(length));
    // Hide the stream's magic; the decoder puts it back.
    compressed.replace(0, 3, scramble(compressed.left(3)));
    return compressed;
}

QByteArray Scrambler::encodeDateTime(const QDateTime& dateTime)
{
    // Uses the date key, so decodeDateTime reads back only values scrambled here and not texts
    // scrambled with the default key.
    return scramble(dateTime.toString(Qt::ISODate).toLatin1(), dateKey());
}

QDateTime Scrambler::decodeDateTime(const QByteArray& scrambled)
{
    return QDateTime::fromString(QString::fromUtf8(unscramble(scrambled, dateKey())), Qt::ISODate);
}
