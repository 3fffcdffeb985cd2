#pragma once

#include <QByteArray>

#include <zlib.h>

// Helpers of the tests that build zip archives by hand.
namespace ZipFixtures {

// Raw deflate of the data, as zip entries hold it; a low level for entries
// that hold much.
inline QByteArray rawDeflate(const QByteArray& data, int level = 6)
{
    QByteArray deflated(qsizetype(compressBound(uLong(data.size()))) + 64, '\0');
    z_stream stream = {};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return deflated;
}

// Little-endian fields, as zip records hold them.
inline QByteArray le16(quint64 value)
{
    return QByteArray(1, char(value & 0xff)) + char((value >> 8) & 0xff);
}
inline QByteArray le32(quint64 value)
{
    return le16(value & 0xffff) + le16((value >> 16) & 0xffff);
}

// An archive laid out by hand, every record as given: entries no writer
// would make (overlapping, misnamed, miscounted) are written this way.
struct RawEntry
{
    RawEntry(const QByteArray& name = QByteArray(), const QByteArray& localName = QByteArray(),
             const QByteArray& data = QByteArray())
        : name(name), localName(localName), data(data)
    {
    }

    QByteArray name;        // in the directory record
    QByteArray localName;   // in the local header; null: the same
    QByteArray data;        // stored as it is (method 0)
    quint32 crc = 0;        // 0: the data's
    quint32 size = 0xffffffff; // uncompressed size; all ones: the data's
    int host = 3;
    quint32 external = 0;
    int flag = 0;
    int localFlag = -1;     // -1: flag
    QByteArray extra;       // the directory record's extra field
    QByteArray localExtra;  // the local header's
    qint64 localAt = -1;    // the local header's offset in the record; -1: where it was written
    bool writeLocal = true; // false: only a directory record (localAt names another's header)
    int method = 0;         // the data is given as the method has it
    quint32 compressedExtra = 0; // stated beyond the data's size
    quint64 zip64Size = 0;  // non-zero: the uncompressed size, as a zip64 field
    quint32 dosTime = 0;
    qint64 localDosTime = -1; // -1: dosTime
};

inline QByteArray localHeader(const RawEntry& entry, quint32 crc, quint32 size)
{
    const QByteArray name = entry.localName.isNull() ? entry.name : entry.localName;
    return QByteArray("PK\x03\x04", 4) + le16(20) + le16(quint64(entry.localFlag >= 0 ? entry.localFlag : entry.flag))
        + le16(quint64(entry.method)) + le32(quint64(entry.localDosTime >= 0 ? entry.localDosTime : entry.dosTime)) + le32(crc)
        + le32(quint64(entry.data.size()) + entry.compressedExtra) + le32(entry.zip64Size ? 0xffffffff : size)
        + le16(quint64(name.size())) + le16(quint64(entry.localExtra.size())) + name + entry.localExtra;
}

struct RawLayout
{
    QByteArray prefix;      // bytes before the first entry
    qint64 countShift = 0;  // added to the end record's entry counts
    QByteArray comment;
    qint64 commentSizeShift = 0;   // added to the comment's stated size
    qint64 directorySizeShift = 0; // added to the directory's stated size
    qint64 directoryOffsetShift = 0; // added to the directory's stated offset
    bool zip64 = false;            // a zip64 end record and its locator before the end record
};

inline QByteArray rawZip(const QList<RawEntry>& entries, const RawLayout& layout = RawLayout())
{
    QByteArray bytes = layout.prefix;
    QList<qint64> offsets;
    for (const RawEntry& entry : entries) {
        const quint32 crc = entry.crc ? entry.crc : quint32(crc32(0, reinterpret_cast<const Bytef*>(entry.data.constData()), uInt(entry.data.size())));
        const quint32 size = entry.size != 0xffffffff ? entry.size : quint32(entry.data.size());
        offsets.append(entry.localAt >= 0 ? entry.localAt : bytes.size() - layout.prefix.size());
        if (entry.writeLocal)
            bytes += localHeader(entry, crc, size) + entry.data;
    }
    const qint64 directory = bytes.size() - layout.prefix.size();
    QByteArray records;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RawEntry& entry = entries.at(i);
        const quint32 crc = entry.crc ? entry.crc : quint32(crc32(0, reinterpret_cast<const Bytef*>(entry.data.constData()), uInt(entry.data.size())));
        const quint32 size = entry.size != 0xffffffff ? entry.size : quint32(entry.data.size());
        const QByteArray extra = entry.zip64Size
            ? entry.extra + le16(1) + le16(8) + le32(entry.zip64Size & 0xffffffff) + le32(entry.zip64Size >> 32)
            : entry.extra;
        records += QByteArray("PK\x01\x02", 4) + le16(quint64(entry.host << 8) | 20) + le16(20) + le16(quint64(entry.flag))
            + le16(quint64(entry.method)) + le32(entry.dosTime) + le32(crc)
            + le32(quint64(entry.data.size()) + entry.compressedExtra) + le32(entry.zip64Size ? 0xffffffff : size)
            + le16(quint64(entry.name.size())) + le16(quint64(extra.size())) + le16(0) + le16(0) + le16(0)
            + le32(entry.external) + le32(quint64(offsets.at(i))) + entry.name + extra;
    }
    const quint64 count = quint64(entries.size() + layout.countShift);
    const quint64 size = quint64(records.size() + layout.directorySizeShift);
    // Its offsets, as writers give them, from the archive's start.
    const QByteArray zip64 = !layout.zip64 ? QByteArray()
        : QByteArray("PK\x06\x06", 4) + le32(44) + le32(0) + le16(45) + le16(45) + le32(0) + le32(0) + le32(count) + le32(0)
            + le32(count) + le32(0) + le32(size) + le32(0) + le32(quint64(directory)) + le32(0) + QByteArray("PK\x06\x07", 4)
            + le32(0) + le32(quint64(directory + records.size())) + le32(0) + le32(1);
    return bytes + records + zip64 + QByteArray("PK\x05\x06", 4) + le16(0) + le16(0) + le16(count) + le16(count)
        + le32(size) + le32(quint64(directory + layout.directoryOffsetShift))
        + le16(quint64(layout.comment.size() + layout.commentSizeShift))
        + layout.comment;
}

// An archive of nothing but an end record with the fields given.
inline QByteArray endRecordOnly(quint64 entries, quint64 directorySize, quint64 directoryOffset)
{
    return QByteArray("PK\x05\x06", 4) + le16(0) + le16(0) + le16(entries) + le16(entries) + le32(directorySize)
        + le32(directoryOffset) + le16(0);
}

} // namespace ZipFixtures
