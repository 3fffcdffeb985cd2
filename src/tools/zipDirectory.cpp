#include "tools/zipDirectory.h"

#include "platform/fileServices.h"

#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

namespace ZipDirectory {

namespace {

// The Unix file type bits of the mode that Unix zip tools keep in the high
// half of an entry's external attributes.
constexpr uLong unixTypeMask = 0170000;
constexpr uLong unixSymbolicLink = 0120000;

constexpr qint64 endRecordSize = 22;
constexpr qint64 recordSize = 46;
constexpr qint64 localSize = 30;

// Code page 437, the zip format's charset for names without the UTF-8 flag:
// the upper half (the lower half is ASCII).
constexpr char16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

QString fromCp437(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text += uchar(c) < 0x80 ? QChar(uchar(c)) : QChar(cp437High[uchar(c) - 0x80]);
    return text;
}

// The systems whose entries carry MS-DOS attributes and whose separator "\"
// is: MS-DOS and FAT, OS/2 HPFS, NTFS (10, and 11 as Info-ZIP numbers it),
// VFAT. A "\" in a name made elsewhere is part of the name.
bool dosHost(uLong host)
{
    return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

// A stored name as text. Names flagged as UTF-8 must be UTF-8 (valid says
// whether it is); Unix zip tools write the names of this system's files
// unflagged, in UTF-8; every other unflagged name is code page 437.
QString decodeName(const QByteArray& raw, uLong flag, uLong host, bool* utf8, bool* valid)
{
    const bool flagged = flag & (1 << 11);
    *utf8 = false;
    *valid = true;
    if (flagged || host == 3 || host == 19) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString name = decoder(raw);
        *utf8 = !decoder.hasError();
        if (*utf8)
            return name;
        if (flagged) {
            *valid = false;
            return name;
        }
    }
    return fromCp437(raw);
}

// Sets name, path, folder and the checks from the raw name, or from the
// Unicode Path field's name where the entry has one that is current.
void interpretName(ZipEntry& entry, const QByteArray& unicodeName)
{
    const uLong host = entry.info.version >> 8;
    bool utf8 = false;
    if (!unicodeName.isNull()) {
        entry.name = QString::fromUtf8(unicodeName);
        utf8 = true;
    } else {
        entry.name = decodeName(entry.raw, entry.info.flag, host, &utf8, &entry.nameValid);
    }
    const QByteArray& stored = unicodeName.isNull() ? entry.raw : unicodeName;
    const bool backslash = dosHost(host);
    if (backslash)
        entry.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QByteArray native = utf8 && !backslash ? stored : entry.name.toUtf8();
    const qsizetype length = native.size();
    // "C:" as first component is a drive on the systems these archives
    // often come from; an absolute name or ".." leads outside.
    entry.inside = !native.startsWith('/') && !native.contains('\0')
        && !(entry.name.size() >= 2 && entry.name.at(1) == QLatin1Char(':') && entry.name.at(0).isLetter());
    // The components without empty and "." ones; most names have none.
    bool plain = length > 0 && !native.endsWith('/');
    qsizetype start = 0;
    for (qsizetype i = 0; i <= length && plain; ++i) {
        if (i < length && native.at(i) != '/')
            continue;
        const qsizetype size = i - start;
        if (size == 0 || (size == 1 && native.at(start) == '.') || (size == 2 && native.at(start) == '.' && native.at(start + 1) == '.'))
            plain = false;
        start = i + 1;
    }
    if (plain) {
        entry.path = native;
    } else {
        const QByteArray last = native.mid(native.lastIndexOf('/') + 1);
        entry.folder = last.isEmpty() || last == ".";
        QByteArray joined;
        for (const QByteArray& part : native.split('/')) {
            if (part.isEmpty() || part == ".")
                continue;
            if (part == "..")
                entry.inside = false;
            if (!joined.isEmpty())
                joined += '/';
            joined += part;
        }
        entry.path = joined;
    }
    entry.split = entry.path.lastIndexOf('/');
}

// Calls take(id, data, length) for each field of a record's extra data; a
// field cut short by the end of the data gives what is there.
template <typename Take>
void forEachField(const char* extra, qint64 size, Take&& take)
{
    for (qint64 at = 0; at + 4 <= size;) {
        const qint64 end = qMin<qint64>(at + 4 + qint64(littleEndian(extra + at + 2, 2)), size);
        take(littleEndian(extra + at, 2), extra + at + 4, end - at - 4);
        at = end;
    }
}

// The name a Unicode Path field (0x7075) of the extra data gives the stored
// name: null when it has none that applies, that is one whose CRC is that of
// the stored name and whose name is UTF-8. present tells whether it has a
// field of that kind at all.
QByteArray unicodePath(const char* extra, qint64 size, const QByteArray& stored, bool* present)
{
    QByteArray name;
    *present = false;
    forEachField(extra, size, [&](quint64 id, const char* data, qint64 length) {
        if (id != 0x7075 || *present)
            return;
        *present = true;
        if (length < 5 || data[0] != 1)
            return;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(stored.constData()), uInt(stored.size()));
        const QByteArray utf8(data + 5, qsizetype(length - 5));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        decoder(utf8);
        if (crc == littleEndian(data + 1, 4) && !decoder.hasError() && !utf8.isEmpty())
            name = utf8;
    });
    return name;
}

// The modification time that the time fields of one header's extra data
// give, as unzip takes them: the last extended timestamp (0x5455), which
// outranks the old Info-ZIP Unix field (0x5855: access, then modification
// time), and a field cut short by the end of the data is none. Both hold
// 32 bits; a value of 2^31 or more reads as a time after 2038 only where the
// header's DOS time is after 2038-01-18 too, otherwise the field gives none.
struct FieldTime
{
    qint64 seconds = 0;
    quint16 field = 0; // 0: none
};

FieldTime headerTime(const char* extra, qint64 size, quint32 dos)
{
    constexpr quint32 dos2038 = 0x74320000; // 2038-01-18 00:00
    FieldTime time;
    bool extended = false;
    const auto take = [&](quint64 value, quint16 field) {
        time = (value & 0x80000000u) && dos < dos2038 ? FieldTime() : FieldTime{qint64(value), field};
    };
    for (qint64 at = 0; at + 4 <= size;) {
        const quint64 id = littleEndian(extra + at, 2);
        const qint64 length = qint64(littleEndian(extra + at + 2, 2));
        if (length > size - at - 4)
            break;
        const char* data = extra + at + 4;
        if (id == 0x5455) {
            extended = true;
            time = FieldTime();
            if (length >= 5 && (uchar(data[0]) & 1))
                take(littleEndian(data + 1, 4), 0x5455);
        } else if (id == 0x5855 && !extended && length >= 8) {
            take(littleEndian(data + 4, 4), 0x5855);
        }
        at += 4 + length;
    }
    return time;
}

// The zip64 values of a directory record's extra data: each one whose
// 32-bit field is all ones, in this order.
void readExtraFields(ZipEntry& entry, const char* extra, qint64 size)
{
    unz_file_info64& info = entry.info;
    bool zip64 = false;
    forEachField(extra, size, [&](quint64 id, const char* data, qint64 length) {
        if (id != 0x0001 || zip64)
            return;
        zip64 = true;
        qint64 value = 0;
        const auto take = [&](quint64& field) {
            if (field == 0xFFFFFFFFu && value + 8 <= length) {
                field = littleEndian(data + value, 8);
                value += 8;
            }
        };
        quint64 uncompressed = info.uncompressed_size;
        quint64 compressed = info.compressed_size;
        take(uncompressed);
        take(compressed);
        take(entry.localHeader);
        info.uncompressed_size = uncompressed;
        info.compressed_size = compressed;
    });
}

} // namespace

quint64 littleEndian(const char* bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes[i]);
    return value;
}

QString readLayout(int descriptor, qint64 size, Layout& layout)
{
    layout.size = size;
    const qint64 tail = qMin<qint64>(size, 0xFFFF + endRecordSize);
    QByteArray bytes(tail, '\0');
    if (FileDescriptor::readAt(descriptor, bytes.data(), tail, size - tail) != tail)
        return QString(); // the system's error
    // A signature with no room for a record after it is no record (trailing
    // bytes may hold one). A comment may hold a record too: of the records
    // whose comment ends the file, the last is the one, as every other
    // reader takes it (an archive stored as the last entry has its comment
    // reach the end as well), but not an empty one that is the whole
    // comment of one with entries; failing those, the last record.
    const QByteArray signature("PK\x05\x06", 4);
    qsizetype first = -1;
    qsizetype last = -1;
    qsizetype ending = -1;
    bool signatures = false;
    for (qsizetype found = bytes.lastIndexOf(signature); found >= 0;
         found = found > 0 ? bytes.lastIndexOf(signature, found - 1) : -1) {
        signatures = true;
        if (found + endRecordSize > tail)
            continue;
        first = found;
        if (last < 0)
            last = found;
        if (found + endRecordSize + qint64(littleEndian(bytes.constData() + found + 20, 2)) != tail)
            continue;
        const bool withEntries = littleEndian(bytes.constData() + found + 10, 2) != 0;
        if (ending < 0) {
            ending = found;
            if (withEntries)
                break;
            continue;
        }
        if (withEntries && found + endRecordSize == ending)
            ending = found;
        break;
    }
    if (last < 0)
        return signatures ? QStringLiteral("its end record is cut short") : QStringLiteral("its end record is missing");
    qsizetype at = ending;
    const bool exact = at >= 0;
    if (!exact)
        at = last;
    const char* end = bytes.constData() + at;
    if (at + endRecordSize + qint64(littleEndian(end + 20, 2)) > tail)
        return QStringLiteral("its end record is cut short");
    qint64 recordAt = size - tail + at;
    layout.endRecord = recordAt;
    quint64 disk = littleEndian(end + 4, 2);
    quint64 directoryDisk = littleEndian(end + 6, 2);
    quint64 onDisk = littleEndian(end + 8, 2);
    quint64 entries = littleEndian(end + 10, 2);
    quint64 directorySize = littleEndian(end + 12, 4);
    quint64 directoryOffset = littleEndian(end + 16, 4);
    // The zip64 end record that a locator just before names.
    char locator[20];
    char record[56];
    if (recordAt >= 20 && FileDescriptor::readAt(descriptor, locator, 20, recordAt - 20) == 20
        && std::memcmp(locator, "PK\x06\x07", 4) == 0) {
        const quint64 before = quint64(recordAt - 20);
        const auto recordAtPlace = [&](quint64 place) {
            return before >= 56 && place <= before - 56 && FileDescriptor::readAt(descriptor, record, 56, qint64(place)) == 56
                && std::memcmp(record, "PK\x06\x06", 4) == 0;
        };
        // Not where the locator says: bytes before the archive moved it, to
        // just before the locator where writers put it (where unzip looks).
        quint64 zip64At = littleEndian(locator + 8, 8);
        bool found = recordAtPlace(zip64At);
        if (!found && before >= 56) {
            zip64At = before - 56;
            found = recordAtPlace(zip64At);
        }
        if (found) {
            recordAt = qint64(zip64At);
            disk = littleEndian(record + 16, 4);
            directoryDisk = littleEndian(record + 20, 4);
            onDisk = littleEndian(record + 24, 8);
            entries = littleEndian(record + 32, 8);
            directorySize = littleEndian(record + 40, 8);
            directoryOffset = littleEndian(record + 48, 8);
        }
    }
    // Nothing read from a record that only may be the one is no success.
    if (!exact && entries == 0 && first < last)
        return QStringLiteral("its end record is ambiguous: the last counts no entries and no comment ends the file");
    if (disk != 0 || directoryDisk != 0 || onDisk != entries)
        return QStringLiteral("it spans several disks, which is not supported");
    if (directorySize > quint64(recordAt) || directoryOffset > quint64(recordAt) - directorySize)
        return QStringLiteral("its end record places the central directory (%1 bytes at %2) outside the file")
            .arg(directorySize)
            .arg(directoryOffset);
    // No record is shorter than 46 bytes.
    if (entries > directorySize / recordSize || (entries == 0 && directorySize != 0))
        return QStringLiteral("its end record counts %1 entries in a central directory of %2 bytes")
            .arg(entries)
            .arg(directorySize);
    layout.entries = entries;
    layout.directorySize = qint64(directorySize);
    layout.shift = recordAt - qint64(directorySize + directoryOffset);
    layout.directoryStart = qint64(directoryOffset) + layout.shift;
    return QString();
}

namespace {

// The records of the central directory; the reason when they do not agree
// with the end record or with themselves.
QString readRecords(const QByteArray& bytes, const Layout& layout, QList<ZipEntry>& entries)
{
    entries.reserve(qsizetype(layout.entries));
    const qint64 size = bytes.size();
    qint64 at = 0;
    quint64 count = 0;
    // Past the count the end record gives, only to say how many there are.
    while (at + recordSize <= size && std::memcmp(bytes.constData() + at, "PK\x01\x02", 4) == 0) {
        const char* header = bytes.constData() + at;
        const qint64 variable = qint64(littleEndian(header + 28, 2) + littleEndian(header + 30, 2) + littleEndian(header + 32, 2));
        if (at + recordSize + variable > size)
            break;
        if (count < layout.entries) {
            ZipEntry entry;
            unz_file_info64& info = entry.info;
            info.version = uLong(littleEndian(header + 4, 2));
            info.version_needed = uLong(littleEndian(header + 6, 2));
            info.flag = uLong(littleEndian(header + 8, 2));
            info.compression_method = uLong(littleEndian(header + 10, 2));
            info.dosDate = uLong(littleEndian(header + 12, 4));
            info.crc = uLong(littleEndian(header + 16, 4));
            info.compressed_size = littleEndian(header + 20, 4);
            info.uncompressed_size = littleEndian(header + 24, 4);
            info.size_filename = uLong(littleEndian(header + 28, 2));
            info.size_file_extra = uLong(littleEndian(header + 30, 2));
            info.size_file_comment = uLong(littleEndian(header + 32, 2));
            info.disk_num_start = uLong(littleEndian(header + 34, 2));
            info.internal_fa = uLong(littleEndian(header + 36, 2));
            info.external_fa = uLong(littleEndian(header + 38, 4));
            entry.localHeader = littleEndian(header + 42, 4);
            entry.record = quint64(layout.directoryStart - layout.shift + at);
            entry.raw = QByteArray(header + recordSize, qsizetype(info.size_filename));
            const char* extra = header + recordSize + info.size_filename;
            readExtraFields(entry, extra, qint64(info.size_file_extra));
            const FieldTime time = headerTime(extra, qint64(info.size_file_extra), quint32(info.dosDate));
            entry.modificationTime = time.field ? time.seconds : fromDosDateTime(quint32(info.dosDate));
            entry.timeField = time.field;
            bool field = false;
            interpretName(entry, unicodePath(extra, qint64(info.size_file_extra), entry.raw, &field));
            entries.append(std::move(entry));
        }
        ++count;
        at += recordSize + variable;
    }
    if (count == layout.entries && at == size)
        return QString();
    if (count < layout.entries)
        return QStringLiteral("it ends after %1 of the %2 entries its end record counts")
            .arg(count)
            .arg(layout.entries);
    return QStringLiteral("its end record counts %1 entries in %2 bytes, but it holds %3 in %4")
        .arg(layout.entries)
        .arg(size)
        .arg(count)
        .arg(QString::number(at) + (at < size ? QStringLiteral(" and more") : QString()));
}

// Exactly count bytes at offset.
bool readExactly(int descriptor, char* into, qint64 count, qint64 offset)
{
    return FileDescriptor::readFullyAt(descriptor, into, count, offset) == count;
}

// The size of the count directory records that follow each other from
// start, before limit; -1 when they are not there.
qint64 recordRun(int descriptor, qint64 start, quint64 count, qint64 limit)
{
    qint64 at = start;
    char header[recordSize];
    for (quint64 i = 0; i < count; ++i) {
        if (at < 0 || at + recordSize > limit || !readExactly(descriptor, header, recordSize, at)
            || std::memcmp(header, "PK\x01\x02", 4) != 0)
            return -1;
        at += recordSize + qint64(littleEndian(header + 28, 2) + littleEndian(header + 30, 2) + littleEndian(header + 32, 2));
    }
    return at <= limit ? at - start : -1;
}

// That the end record places the directory wrongly: where its entries
// take size bytes at start instead.
QString wrongPlace(const Layout& layout, qint64 size, qint64 start)
{
    return QStringLiteral("its end record states a wrong size or offset for its central directory: %1 bytes at %2, "
                          "where its %3 entries take %4 bytes at %5")
        .arg(layout.directorySize)
        .arg(layout.directoryStart - layout.shift)
        .arg(layout.entries)
        .arg(size)
        .arg(start);
}

// Where no record starts where the end record places the directory: the
// directory whole elsewhere, at the offset as stated from the file's start
// or ending just before a zip64 end record and its locator, means that the
// end record states its size or offset wrongly. Empty when it is not found.
QString misplacedDirectory(int descriptor, const Layout& layout)
{
    const qint64 statedOffset = layout.directoryStart - layout.shift;
    const qint64 end = layout.directoryStart + layout.directorySize;
    for (const qint64 start : {statedOffset, end - 76 - layout.directorySize}) {
        const qint64 size = start == layout.directoryStart ? -1 : recordRun(descriptor, start, layout.entries, end);
        if (size >= 0)
            return wrongPlace(layout, size, start);
    }
    return QString();
}

} // namespace

bool readDirectory(int descriptor, const Layout& layout, QList<ZipEntry>& entries, QString* damage)
{
    QByteArray bytes(qsizetype(layout.directorySize), '\0');
    if (!readExactly(descriptor, bytes.data(), bytes.size(), layout.directoryStart))
        return false;
    *damage = readRecords(bytes, layout, entries);
    return true;
}

time_t fromDosDateTime(quint32 dos)
{
    tm local = {};
    local.tm_year = int((dos >> 25) & 0x7f) + 80;
    local.tm_mon = int((dos >> 21) & 0x0f) - 1;
    local.tm_mday = int((dos >> 16) & 0x1f);
    local.tm_hour = int((dos >> 11) & 0x1f);
    local.tm_min = int((dos >> 5) & 0x3f);
    local.tm_sec = int(dos & 0x1f) * 2;
    // As mktime would, without its look at the zone file for every entry:
    // the fields read as UTC, less the zone's offset at that moment (taken
    // twice, for a time just across a change of offset).
    const time_t asUtc = timegm(&local);
    tm zone = {};
    time_t result = asUtc;
    for (int pass = 0; pass < 2; ++pass) {
        if (!localtime_r(&result, &zone))
            return asUtc;
        result = asUtc - zone.tm_gmtoff;
    }
    return result;
}

quint32 toDosDateTime(time_t seconds)
{
    tm local;
    if (!localtime_r(&seconds, &local) || local.tm_year < 80)
        return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00
    const quint32 date = quint32(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const quint32 time = quint32((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return (date << 16) | time;
}

bool isLinkEntry(const unz_file_info64& info)
{
    return (info.version >> 8) == unixHost && ((info.external_fa >> 16) & unixTypeMask) == unixSymbolicLink;
}

int storedMode(const unz_file_info64& info, bool folder)
{
    const uLong host = info.version >> 8;
    const uLong mode = info.external_fa >> 16;
    if (host == unixHost && mode != 0)
        return int(mode & 0777);
    // The read-only attribute of MS-DOS/FAT, OS/2 HPFS, NTFS and VFAT on a
    // file (not a folder, by its name or attribute 0x10): no write bits, as
    // unzip gives it. On those systems it never keeps anyone out of a folder.
    if (dosHost(host) && !folder && (info.external_fa & 0x01) && !(info.external_fa & 0x10))
        return 0444;
    // Other systems, and writers that mark entries as made on Unix but
    // store no mode at all.
    return -1;
}

QString unsupportedReason(const unz_file_info64& info)
{
    if (info.flag & 1)
        return QStringLiteral("it is encrypted, which is not supported");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return QStringLiteral("its compression method %1 is not supported").arg(info.compression_method);
    return QString();
}

std::shared_ptr<ArchiveFile> ArchiveFile::open(const QString& path, QString* reason)
{
    reason->clear();
    std::shared_ptr<ArchiveFile> archive(new ArchiveFile);
    archive->file = FileDescriptor(FileServices::openRegularForReading(path, FileServices::FollowLinks));
    const std::optional<FileStatus> facts = archive->file.isValid() ? FileDescriptor::status(archive->file.get()) : std::nullopt;
    if (!facts)
        return nullptr;
    if (facts->size < endRecordSize) {
        *reason = QStringLiteral("its end record is missing");
        return nullptr;
    }
    *reason = readLayout(archive->file.get(), facts->size, archive->where);
    if (archive->where.endRecord < 0 || !reason->isEmpty())
        return nullptr;
    if (!readDirectory(archive->file.get(), archive->where, archive->directory, &archive->damage))
        return nullptr;
    if (archive->directory.isEmpty() && archive->where.entries > 0) {
        *reason = misplacedDirectory(archive->file.get(), archive->where);
        if (!reason->isEmpty())
            return nullptr;
    }
    return archive;
}

bool ArchiveFile::read(char* into, qint64 count, qint64 offset) const
{
    if (offset < 0 || count < 0)
        return false;
    const auto covered = [&]() { return windowAt >= 0 && offset >= windowAt && offset + count <= windowAt + windowLength; };
    // Local headers and small entries follow each other: read through a
    // window rather than with a call for each.
    if (count < windowSize && !covered()) {
        if (!window)
            window.reset(new char[windowSize]);
        windowAt = -1;
        const qint64 start = offset - offset % 4096;
        const qint64 got = FileDescriptor::readFullyAt(file.get(), window.get(), windowSize, start);
        if (got < 0)
            return false;
        windowAt = start;
        windowLength = got;
    }
    if (count < windowSize && covered()) {
        std::memcpy(into, window.get() + (offset - windowAt), size_t(count));
        return true;
    }
    return readExactly(file.get(), into, count, offset);
}

const ZipEntry* ArchiveFile::entryAtRecord(quint64 record)
{
    if (byRecord.isEmpty()) {
        for (qsizetype i = 0; i < directory.size(); ++i)
            byRecord.insert(directory.at(i).record, int(i));
    }
    const int index = byRecord.value(record, -1);
    return index >= 0 ? &directory.at(index) : nullptr;
}

QString ArchiveFile::checkLocalHeaders()
{
    if (localsChecked)
        return localDamage;
    localsChecked = true;
    // Each entry's bytes: from its local header to the end of its data.
    struct Extent
    {
        qint64 start;
        qint64 end;
        int entry;
    };
    std::vector<Extent> extents;
    extents.reserve(size_t(directory.size()));
    const auto damaged = [this](const ZipEntry& entry, const QString& why) {
        localDamage = QStringLiteral("the entry \"%1\" is damaged: %2").arg(entry.name, why);
        return localDamage;
    };
    const qint64 limit = where.directoryStart;
    // Said after overlaps: entries of a zip bomb often name their shared
    // header differently.
    QString disagreement;
    char stack[localSize + 512];
    for (qsizetype i = 0; i < directory.size(); ++i) {
        ZipEntry& entry = directory[i];
        const unz_file_info64& info = entry.info;
        const qint64 at = entry.localHeader > quint64(limit - where.shift) ? -1 : qint64(entry.localHeader) + where.shift;
        const qint64 readable = qMin<qint64>(sizeof stack, limit - at);
        if (at < 0 || readable < localSize || !read(stack, readable, at) || std::memcmp(stack, "PK\x03\x04", 4) != 0) {
            // Bytes before the archive that the end record alone counts:
            // its offset is wrong, the headers are where the records say.
            if (i == 0 && where.shift > 0 && limit >= localSize && entry.localHeader <= quint64(limit - localSize)
                && read(stack, localSize, qint64(entry.localHeader)) && std::memcmp(stack, "PK\x03\x04", 4) == 0) {
                localDamage = wrongPlace(where, where.directorySize, where.directoryStart);
                return localDamage;
            }
            return damaged(entry, QStringLiteral("its local header is missing"));
        }
        const uLong flag = uLong(littleEndian(stack + 6, 2));
        const uLong method = uLong(littleEndian(stack + 8, 2));
        const quint64 crc = littleEndian(stack + 14, 4);
        const quint64 compressed = littleEndian(stack + 18, 4);
        const quint64 uncompressed = littleEndian(stack + 22, 4);
        const qint64 nameSize = qint64(littleEndian(stack + 26, 2));
        const qint64 extraSize = qint64(littleEndian(stack + 28, 2));
        // Sizes and CRC come after the data when bit 3 is set; all ones
        // stands for a zip64 size.
        const bool stated = (flag & 8) == 0;
        if (method != info.compression_method || (stated && crc != info.crc)
            || (stated && compressed != 0xFFFFFFFFu && compressed != info.compressed_size)
            || (stated && uncompressed != 0xFFFFFFFFu && uncompressed != info.uncompressed_size))
            return damaged(entry, QStringLiteral("its local header does not match its directory record"));
        const qint64 start = at + localSize + nameSize + extraSize;
        if (start > limit || info.compressed_size > quint64(limit - start))
            return damaged(entry, QStringLiteral("its data runs into the central directory or beyond the archive"));
        // The name and the extra data after the header.
        const char* variable = stack + localSize;
        QByteArray longer;
        if (localSize + nameSize + extraSize > readable) {
            longer.resize(qsizetype(nameSize + extraSize));
            if (!read(longer.data(), nameSize + extraSize, at + localSize))
                return damaged(entry, QStringLiteral("its local header is missing"));
            variable = longer.constData();
        }
        const QByteArray localName(variable, qsizetype(nameSize));
        bool localField = false;
        const QByteArray localUnicode = unicodePath(variable + nameSize, extraSize, localName, &localField);
        // Each name as its own header's flags have it; where the local
        // header has a Unicode Path field too, each name as its header
        // gives it, through its field where that applies.
        const uLong host = info.version >> 8;
        bool utf8 = false;
        bool valid = true;
        QString local;
        bool differs = false;
        if (localName != entry.raw || ((flag ^ info.flag) & (1 << 11))) {
            local = decodeName(localName, flag, host, &utf8, &valid);
            differs = local != decodeName(entry.raw, info.flag, host, &utf8, &valid);
        }
        if (!differs && localField) {
            local = localUnicode.isNull() ? decodeName(localName, flag, host, &utf8, &valid) : QString::fromUtf8(localUnicode);
            if (dosHost(host))
                local.replace(QLatin1Char('\\'), QLatin1Char('/'));
            differs = local != entry.name;
        }
        if (differs && disagreement.isEmpty())
            disagreement = QStringLiteral("the entry \"%1\" is named \"%2\" in its local header").arg(entry.name, local);
        // A time is never a reason to refuse: the entry takes the local
        // header's time field where it is sound, else its record's, else the
        // local header's DOS time, as unzip and bsdtar do.
        const quint32 localDos = quint32(littleEndian(stack + 10, 4));
        const FieldTime time = headerTime(variable + nameSize, extraSize, localDos);
        if (time.field) {
            entry.modificationTime = time.seconds;
            entry.timeField = time.field;
        } else if (entry.timeField == 0 && localDos != entry.info.dosDate) {
            entry.modificationTime = fromDosDateTime(localDos);
        }
        entry.dataOffset = start;
        extents.push_back({at, start + qint64(info.compressed_size), int(i)});
    }
    // No two entries share a byte: an archive whose entries overlap would
    // write the same data many times over.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].start < extents[i - 1].end) {
            localDamage = QStringLiteral("the entries \"%1\" and \"%2\" overlap (possible zip bomb)")
                              .arg(directory.at(extents[i - 1].entry).name, directory.at(extents[i].entry).name);
            return localDamage;
        }
    }
    localDamage = disagreement;
    return localDamage;
}

qint64 ArchiveReader::dataStart(const ZipEntry& entry, QString* damage) const
{
    if (entry.dataOffset >= 0)
        return entry.dataOffset;
    const ZipEntry* checked = archive ? archive->entryAtRecord(entry.record) : nullptr;
    if (checked && checked->dataOffset >= 0)
        return checked->dataOffset;
    *damage = QStringLiteral("its local header was not checked");
    return -1;
}

} // namespace ZipDirectory
