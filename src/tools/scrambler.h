#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// A reversible byte scrambler that keeps short texts, date-times and the
// compressed string tables of the resources out of plain sight. It is no
// encryption. Stateless; any thread may call it.
class Scrambler
{
public:
    Scrambler() = delete;

    // Decoded blobs larger than this are refused, so that a hostile blob
    // cannot make us allocate without bound.
    static constexpr qsizetype maximumBlobSize = qsizetype(16) << 20;

    // Reverses the byte order and removes the key (empty: the default key).
    static QByteArray unscramble(const QByteArray& data, QString key = QString());
    // The inverse of unscramble with the same key.
    static QByteArray scramble(const QByteArray& data, const QString& key = QString());

    // A NUL-terminated scrambled string, unscrambled with the default key;
    // empty for a null pointer.
    static QByteArray decode(const char* scrambled);
    // What decode reads back as text: its scrambled bytes, or nothing when one
    // of them would be zero, since decode would stop at it.
    static std::optional<QByteArray> encode(const QByteArray& text);

    // A blob is the scrambled data compressed with bzip2, its first three
    // bytes stored replaced. Decoded in memory; empty on any failure (a
    // damaged, truncated or oversized stream), with a debug line.
    static QByteArray decodeBlob(const QByteArray& blob);
    // The blob that decodeBlob turns back into data; empty when data is
    // larger than maximumBlobSize or bzip2 fails.
    static QByteArray encodeBlob(const QByteArray& data);

    // The ISO date text scrambled with the date key, and back; an invalid
    // date-time when the text does not parse.
    static QByteArray encodeDateTime(const QDateTime& dateTime);
    static QDateTime decodeDateTime(const QByteArray& scrambled);

    // 16 characters each, fixed for the life of the program.
    static QString defaultKey();
    static QString dateKey();
};
