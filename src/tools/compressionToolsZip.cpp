// The zip archive operations of CompressionTools, over minizip.
#include "tools/compressionTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/zipFileFunctions.h"
#include "tools/compressionToolsInternal.h"
#include "tools/temporaryPath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include <sys/resource.h>


namespace {


constexpr int copyBlock = 65536;

// The Unix file type bits of the mode that Unix zip tools keep in the high
// half of an entry's external attributes.
constexpr uLong unixTypeMask = 0170000;
constexpr uLong unixRegularFile = 0100000;
constexpr uLong unixSymbolicLink = 0120000;
constexpr uLong unixHost = 3;

quint64 littleEndian(const char* bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes[i]);
    return value;
}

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

// The last end-of-central-directory record of a file, the one minizip
// takes. A record cut short would otherwise read as an archive of no entries.
struct EndRecord
{
    bool read = false; // the file's end could be read
    bool found = false;
    bool whole = false;
    qint64 offset = -1;
    quint64 entries = 0;
};

EndRecord endRecordOf(const QString& zipPath)
{
    EndRecord record;
    const FileDescriptor file(FileServices::openRegularForReading(zipPath, FileServices::FollowLinks));
    const std::optional<FileStatus> facts = file.isValid() ? FileDescriptor::status(file.get()) : std::nullopt;
    if (!facts)
        return record;
    constexpr qint64 recordSize = 22;
    const qint64 size = facts->size;
    const qint64 tail = qMin<qint64>(size, 0xFFFF + recordSize);
    QByteArray bytes(tail, '\0');
    if (FileDescriptor::readAt(file.get(), bytes.data(), tail, size - tail) == tail) {
        record.read = true;
        const qsizetype at = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
        if (at >= 0) {
            record.found = true;
            record.offset = size - tail + at;
            if (at + recordSize <= tail) {
                const qint64 commentSize = qint64(uchar(bytes.at(at + 20))) | (qint64(uchar(bytes.at(at + 21))) << 8);
                record.whole = at + recordSize + commentSize <= tail;
                record.entries = quint64(uchar(bytes.at(at + 10))) | (quint64(uchar(bytes.at(at + 11))) << 8);
            }
        }
    }
    return record;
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

// One entry as its directory record states it (zip64 fields applied).
struct ZipEntry
{
    QByteArray raw;   // the name as stored
    QString name;     // as text, with "/" as separator
    QByteArray path;  // below the destination: native components joined by "/"
    qsizetype split = -1; // where the last component of path starts, -1: none
    bool nameValid = true; // a name flagged as UTF-8 is UTF-8
    bool inside = true;    // the name stays inside the destination
    bool folder = false;
    unz_file_info64 info = {};
    quint64 localHeader = 0;

    QByteArray fileName() const { return path.mid(split + 1); }
    QByteArrayView parent() const { return QByteArrayView(path).first(qMax<qsizetype>(split, 0)); }
};

// The systems whose separator "\" is (MS-DOS and FAT, OS/2 HPFS, NTFS, VFAT):
// a "\" in a name made elsewhere is part of the name.
bool backslashSeparates(uLong host)
{
    return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

// Sets name, path, folder and the checks from the raw name. Names flagged as
// UTF-8 must be UTF-8; Unix zip tools write the names of this system's
// files unflagged, in UTF-8; every other unflagged name is code page 437.
void interpretName(ZipEntry& entry)
{
    const bool flagged = entry.info.flag & (1 << 11);
    const uLong host = entry.info.version >> 8;
    bool utf8 = false;
    if (flagged || host == 3 || host == 19) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        entry.name = decoder(entry.raw);
        utf8 = !decoder.hasError();
        if (!utf8 && flagged)
            entry.nameValid = false;
        else if (!utf8)
            entry.name = fromCp437(entry.raw);
    } else {
        entry.name = fromCp437(entry.raw);
    }
    const bool backslash = backslashSeparates(host);
    if (backslash)
        entry.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QByteArray native = utf8 && !backslash ? entry.raw : entry.name.toUtf8();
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

// A symbolic link stored by a Unix zip: mode bits in the high half of the
// external attributes.
bool isLinkEntry(const unz_file_info64& info)
{
    return (info.version >> 8) == unixHost && ((info.external_fa >> 16) & unixTypeMask) == unixSymbolicLink;
}

// The permissions an entry made on Unix stores (owner, group and others;
// set-id and sticky bits are never taken); -1 for an entry from another
// system, or from a writer that marks entries as made on Unix but stores no
// mode at all.
int storedMode(const unz_file_info64& info)
{
    const uLong mode = info.external_fa >> 16;
    if ((info.version >> 8) != unixHost || mode == 0)
        return -1;
    return int(mode & 0777);
}

// Why an entry cannot be extracted here; empty when it can.
QString unsupportedReason(const unz_file_info64& info)
{
    if (info.flag & 1)
        return QStringLiteral("it is encrypted, which is not supported");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return QStringLiteral("its compression method %1 is not supported").arg(info.compression_method);
    return QString();
}

// An archive's records read straight from its file, where minizip keeps the
// 32-bit placeholders of zip64 sizes and offsets in its own record of an
// entry and would read such an entry wrongly. minizip walks the directory;
// the records themselves, and the entries' data, are read here.
class ArchiveReader
{
public:
    explicit ArchiveReader(unzFile archive)
        : handle(archive)
    {
        size = zipArchiveSize(archive);
        if (size < 22)
            return;
        // The same record minizip took: the last end record, and the zip64
        // one its locator names.
        const qint64 tail = qMin<qint64>(size, 0xFFFF + 22);
        QByteArray bytes(tail, '\0');
        if (!read(bytes.data(), tail, size - tail))
            return;
        const qsizetype at = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
        if (at < 0 || at + 22 > tail)
            return;
        const char* end = bytes.constData() + at;
        qint64 recordAt = size - tail + at;
        quint64 directorySize = littleEndian(end + 12, 4);
        quint64 directoryOffset = littleEndian(end + 16, 4);
        char locator[20];
        char record[56];
        if (recordAt >= 20 && read(locator, 20, recordAt - 20) && std::memcmp(locator, "PK\x06\x07", 4) == 0) {
            const quint64 zip64At = littleEndian(locator + 8, 8);
            if (zip64At < quint64(size) && read(record, 56, qint64(zip64At)) && std::memcmp(record, "PK\x06\x06", 4) == 0) {
                recordAt = qint64(zip64At);
                directorySize = littleEndian(record + 40, 8);
                directoryOffset = littleEndian(record + 48, 8);
            }
        }
        if (directorySize > quint64(recordAt) || directoryOffset > quint64(recordAt) - directorySize)
            return;
        shift = recordAt - qint64(directorySize + directoryOffset);
        usable = true;
    }

    bool isUsable() const { return usable; }
    qint64 archiveSize() const { return size; }

    // Exactly count bytes at offset.
    bool read(char* into, qint64 count, qint64 offset) const
    {
        return offset >= 0 && readZipArchive(handle, into, count, offset) == count;
    }

    // The current entry's directory record.
    int currentEntry(ZipEntry& entry) const
    {
        const ZPOS64_T position = unzGetOffset64(handle);
        char header[46];
        if (!usable || position == 0 || !read(header, sizeof header, qint64(position) + shift)
            || std::memcmp(header, "PK\x01\x02", 4) != 0)
            return UNZ_BADZIPFILE;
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
        const qint64 variable = qint64(info.size_filename + info.size_file_extra);
        char stack[1024];
        QByteArray heap;
        char* names = stack;
        if (variable > qint64(sizeof stack)) {
            heap.resize(variable);
            names = heap.data();
        }
        if (!read(names, variable, qint64(position) + shift + 46))
            return UNZ_BADZIPFILE;
        entry.raw = QByteArray(names, qsizetype(info.size_filename));
        // The zip64 extra field holds, in this order, each value whose
        // 32-bit field is all ones.
        const char* extra = names + info.size_filename;
        for (qint64 at = 0; at + 4 <= qint64(info.size_file_extra);) {
            const qint64 length = qint64(littleEndian(extra + at + 2, 2));
            const qint64 end = qMin<qint64>(at + 4 + length, qint64(info.size_file_extra));
            if (littleEndian(extra + at, 2) == 0x0001) {
                qint64 value = at + 4;
                const auto take = [&](quint64& field) {
                    if (field == 0xFFFFFFFFu && value + 8 <= end) {
                        field = littleEndian(extra + value, 8);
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
                break;
            }
            at = end;
        }
        interpretName(entry);
        return UNZ_OK;
    }

    // Where the current entry's data starts, after its local header, which
    // must agree with its directory record; empty with the reason otherwise.
    qint64 dataStart(const ZipEntry& entry, QString* damage) const
    {
        char header[30];
        const qint64 at = qint64(entry.localHeader) + shift;
        if (entry.localHeader >= quint64(size) || !read(header, sizeof header, at)
            || std::memcmp(header, "PK\x03\x04", 4) != 0) {
            *damage = QStringLiteral("its local header is missing");
            return -1;
        }
        const uLong flag = uLong(littleEndian(header + 6, 2));
        const uLong method = uLong(littleEndian(header + 8, 2));
        const quint64 crc = littleEndian(header + 14, 4);
        const quint64 compressed = littleEndian(header + 18, 4);
        const quint64 uncompressed = littleEndian(header + 22, 4);
        // Sizes and CRC come after the data when bit 3 is set; all ones
        // stands for a zip64 size.
        const bool stated = (flag & 8) == 0;
        if (method != entry.info.compression_method || (stated && crc != entry.info.crc)
            || (stated && compressed != 0xFFFFFFFFu && compressed != entry.info.compressed_size)
            || (stated && uncompressed != 0xFFFFFFFFu && uncompressed != entry.info.uncompressed_size)) {
            *damage = QStringLiteral("its local header does not match its directory record");
            return -1;
        }
        const qint64 start = at + 30 + qint64(littleEndian(header + 26, 2)) + qint64(littleEndian(header + 28, 2));
        if (entry.info.compressed_size > quint64(size) || start > size - qint64(entry.info.compressed_size)) {
            *damage = QStringLiteral("the archive ends within it");
            return -1;
        }
        return start;
    }

private:
    unzFile handle;
    qint64 size = -1;
    qint64 shift = 0;
    bool usable = false;
};

// The entries of an archive in its order, and the first reason it cannot be
// extracted. The walk ends where minizip finds no further entry, whatever
// count the archive claims.
struct ArchivePlan
{
    QList<ZipEntry> entries;
    QString refusal;
    int status = UNZ_OK;
};

ArchivePlan readEntries(unzFile archive)
{
    ArchivePlan plan;
    const ArchiveReader reader(archive);
    unz_global_info64 global;
    if (!archive || unzGetGlobalInfo64(archive, &global) != UNZ_OK || !reader.isUsable()) {
        plan.refusal = QStringLiteral("its directory cannot be read");
        plan.status = UNZ_BADZIPFILE;
        return plan;
    }
    int walked = unzGoToFirstFile(archive);
    for (; walked == UNZ_OK; walked = unzGoToNextFile(archive)) {
        ZipEntry entry;
        if (reader.currentEntry(entry) != UNZ_OK) {
            walked = UNZ_BADZIPFILE;
            break;
        }
        plan.entries.append(std::move(entry));
    }
    // Only an archive that claims no entries may have none.
    if (walked != UNZ_END_OF_LIST_OF_FILE && !(plan.entries.isEmpty() && global.number_entry == 0)) {
        plan.refusal = QStringLiteral("its directory is damaged (status=%1)").arg(walked);
        plan.status = walked == UNZ_OK ? UNZ_BADZIPFILE : walked;
    }
    return plan;
}

// Refuses the archive, before anything is made, when an entry cannot be
// extracted as asked: a name that leads outside, a link, an encrypted or
// otherwise compressed entry, two entries for one file, or one name that
// would be both a file and a folder. flat takes the short names alone.
void checkEntries(ArchivePlan& plan, const QString& destination, bool flat)
{
    QHash<QByteArray, QString> files; // path -> the entry's name
    QSet<QByteArray> folders;
    const auto refuse = [&plan](const QString& reason, int status = UNZ_BADZIPFILE) {
        plan.refusal = reason;
        plan.status = status;
    };
    for (ZipEntry& entry : plan.entries) {
        if (!plan.refusal.isEmpty())
            return;
        if (!entry.nameValid) {
            refuse(QStringLiteral("the entry \"%1\" is marked as UTF-8 but is not").arg(entry.name));
            continue;
        }
        if (!entry.inside || isLinkEntry(entry.info)) {
            refuse(QStringLiteral("the entry \"%1\" would be written outside \"%2\"").arg(entry.name, destination));
            continue;
        }
        if (entry.folder && flat) {
            entry.path.clear(); // nothing to make
            entry.split = -1;
            continue;
        }
        if (!entry.folder) {
            const QString unsupported = unsupportedReason(entry.info);
            if (!unsupported.isEmpty()) {
                refuse(QStringLiteral("the entry \"%1\" cannot be extracted: %2").arg(entry.name, unsupported),
                       (entry.info.flag & 1) ? UNZ_PARAMERROR : UNZ_BADZIPFILE);
                continue;
            }
        }
        if (flat && entry.split >= 0) {
            entry.path = entry.fileName();
            entry.split = -1;
        }
        if (entry.path.isEmpty())
            continue; // the destination itself
        const auto taken = files.constFind(entry.path);
        if (taken != files.constEnd()) {
            refuse(QStringLiteral("the entries \"%1\" and \"%2\" name the same file").arg(taken.value(), entry.name));
            continue;
        }
        if (!entry.folder && folders.contains(entry.path)) {
            refuse(QStringLiteral("\"%1\" is named as a file and as a folder").arg(QString::fromUtf8(entry.path)));
            continue;
        }
        // The folders on the way, the deepest first: where one is known,
        // those above it are too.
        qsizetype end = entry.folder ? entry.path.size() : entry.split;
        while (end > 0) {
            const QByteArray folder = entry.path.left(end);
            if (files.contains(folder)) {
                refuse(QStringLiteral("\"%1\" is named as a file and as a folder").arg(QString::fromUtf8(folder)));
                break;
            }
            if (folders.contains(folder))
                break;
            folders.insert(folder);
            end = folder.lastIndexOf('/');
        }
        if (!entry.folder)
            files.insert(entry.path, entry.name);
    }
}

} // namespace

void (*CompressionInternal::afterFolderMade)(const QByteArray& name) = nullptr;

namespace {

// The descriptors an extraction keeps open at most: a quarter of the
// process's limit, so that the caller's own files and the entry being
// written always find one.
int heldFolderLimit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return int(qBound<rlim_t>(4, limit.rlim_cur / 4, 1024));
}

bool outOfDescriptors(int code)
{
    return code == EMFILE || code == ENFILE;
}

// A refusal of the file system itself, for every file alike.
bool unsupportedHere(int code)
{
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP;
}

// An entry's modification time as the archive states it.
timespec entryTime(const ZipEntry& entry)
{
    return {fromDosDateTime(quint32(entry.info.dosDate)), 0};
}

// The entry's data from start in the archive into sink, a callable that
// takes each piece and says whether it was written: stored data as it is,
// deflated data inflated. Size, CRC and the end of the deflate stream are
// checked. UNZ_OK for whole data; UNZ_ERRNO when the sink refused a piece;
// otherwise damage says what is wrong.
template <typename Sink>
int copyEntryData(const ArchiveReader& reader, const unz_file_info64& info, qint64 start, Sink&& sink, QString* damage)
{
    const qint64 stated = qint64(info.uncompressed_size);
    const bool stored = info.compression_method == 0;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (!stored && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        *damage = QStringLiteral("cannot be inflated: out of memory");
        return UNZ_INTERNALERROR;
    }
    // Kept for the thread's next entry: one allocation per entry of a
    // large archive costs more than the entry's own work.
    thread_local const std::unique_ptr<char[]> input(new char[copyBlock]);
    thread_local const std::unique_ptr<char[]> buffer(new char[copyBlock]);
    uLong crc = crc32(0, nullptr, 0);
    qint64 written = 0;
    bool ended = stored;
    bool sinkFailed = false;
    // Takes what came out: more than stated is damage, the rest is written.
    const auto take = [&](const char* bytes, qint64 count) {
        if (count > stated - written) {
            *damage = QStringLiteral("it holds more than its stated %1 bytes").arg(stated);
            return false;
        }
        if (count > 0 && !sink(bytes, count)) {
            sinkFailed = true;
            return false;
        }
        written += count;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), size_t(count));
        return true;
    };
    qint64 offset = start;
    qint64 left = qint64(info.compressed_size);
    while (left > 0 && damage->isEmpty() && !sinkFailed && !(ended && !stored)) {
        const qint64 step = qMin<qint64>(left, copyBlock);
        if (!reader.read(input.get(), step, offset)) {
            *damage = QStringLiteral("its data cannot be read");
            break;
        }
        offset += step;
        left -= step;
        if (stored) {
            take(input.get(), step);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(input.get());
        stream.avail_in = uInt(step);
        // Until the input is used up and the inflater holds nothing back.
        while (!ended && damage->isEmpty() && !sinkFailed) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.get());
            stream.avail_out = copyBlock;
            const int code = inflate(&stream, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                *damage = QString::fromLatin1(stream.msg ? stream.msg : "damaged data");
                break;
            }
            if (!take(buffer.get(), copyBlock - qint64(stream.avail_out)))
                break;
            ended = code == Z_STREAM_END;
            if (code == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out != 0))
                break;
        }
    }
    if (!stored)
        inflateEnd(&stream);
    if (sinkFailed)
        return UNZ_ERRNO;
    if (damage->isEmpty() && !ended)
        *damage = QStringLiteral("the compressed data ends early");
    if (damage->isEmpty() && written != stated)
        *damage = QStringLiteral("%1 of its stated %2 bytes").arg(written).arg(stated);
    if (damage->isEmpty() && crc != info.crc)
        *damage = QStringLiteral("CRC %1 where %2 is stated").arg(QString::number(crc, 16), QString::number(info.crc, 16));
    return damage->isEmpty() ? UNZ_OK : UNZ_BADZIPFILE;
}

// One extraction into one folder. It holds a descriptor of that folder and
// of every folder it makes or passes below it, each opened from its
// parent's descriptor without following a link, and makes, writes and sets
// modes and times through them: only the part of the top folder's path
// that exists is looked up by path, so a folder swapped for a link meanwhile
// leads nowhere. Each entry's content takes its name only once its size,
// CRC and end are checked.
class Extraction
{
public:
    // label names the archive in messages (its path, or "the zip data").
    explicit Extraction(const QString& label)
        : source(label)
        , openLimit(heldFolderLimit())
    {
    }
    ~Extraction()
    {
        for (Folder& folder : folders)
            FileDescriptor::closeKeepingErrno(folder.descriptor);
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // The top folder. The part of its path that exists is looked up once,
    // as the caller named it (links and all); with makeMissing the folders
    // missing below it are made and opened from their parent's descriptor,
    // never through a link, like every folder below the top.
    bool openTop(const QString& path, bool makeMissing = false)
    {
        top = path;
        QByteArray existing = QFile::encodeName(path);
        QList<QByteArray> missing; // the deepest last
        int descriptor = FileServices::openFolder(existing, FileServices::FollowLinks);
        while (descriptor < 0 && errno == ENOENT && makeMissing) {
            const qsizetype slash = existing.lastIndexOf('/');
            const QByteArray name = existing.mid(slash + 1);
            if (name.isEmpty() || name == "." || name == "..")
                break;
            missing.prepend(name);
            existing = slash > 0 ? existing.left(slash) : QByteArray(slash == 0 ? "/" : ".");
            descriptor = FileServices::openFolder(existing, FileServices::FollowLinks);
        }
        if (descriptor < 0) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\" into \"%2\":").arg(source, path));
            return false;
        }
        FileDescriptor opened(descriptor);
        bool made = false;
        for (const QByteArray& name : std::as_const(missing)) {
            if (!existing.endsWith('/'))
                existing += '/';
            existing += name;
            const int next = makeAndOpen(opened.get(), name, [&existing]() { return QFile::decodeName(existing); }, &made, -1);
            if (next < 0)
                return false;
            opened = FileDescriptor(next);
        }
        const std::optional<FileStatus> facts = FileDescriptor::status(opened.get());
        if (!facts) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\" into \"%2\":").arg(source, path));
            return false;
        }
        folders.push_back({-1, QByteArray(), facts->key, opened.release(), 0, -1, std::nullopt, made});
        return true;
    }

    // An entry below the top folder, by its path there.
    int extractEntry(const ArchiveReader& reader, const ZipEntry& entry)
    {
        if (entry.folder) {
            const int folder = folderAt(entry.path);
            if (folder < 0)
                return UNZ_ERRNO;
            // Only a folder made here: one that was there keeps its mode
            // and time.
            Folder& stored = folders[size_t(folder)];
            if (folder > 0 && stored.made) {
                stored.mode = storedMode(entry.info);
                stored.time = entryTime(entry);
            }
            return UNZ_OK;
        }
        const int folder = folderAt(entry.parent());
        if (folder < 0)
            return UNZ_ERRNO;
        return writeEntry(reader, entry, folder, entry.fileName(), top + QLatin1Char('/') + QString::fromUtf8(entry.path),
                          -1);
    }

    // An entry's content as the file name in the top folder; more than
    // limit bytes (negative: no limit) are refused.
    int extractEntryAs(const ArchiveReader& reader, const ZipEntry& entry, const QByteArray& name, const QString& shown,
                       qint64 limit)
    {
        return writeEntry(reader, entry, 0, name, shown, limit);
    }

    // The stored times and modes of the folders this extraction made, given
    // once everything is written (writing a folder's content changes its
    // time, and a folder without write permission would refuse it), the
    // deepest first. False when any could not be given.
    bool finishFolders()
    {
        // A folder comes after its parent in the list.
        std::vector<int> depths(folders.size(), 0);
        QList<std::pair<int, int>> order; // depth, index
        for (size_t i = 1; i < folders.size(); ++i) {
            depths[i] = depths[size_t(folders[i].parent)] + 1;
            if (folders[i].mode >= 0 || folders[i].time)
                order.append({depths[i], int(i)});
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const int umask = FileServices::currentUmask();
        bool done = true;
        for (const auto& step : order) {
            const int index = step.second;
            const Folder& folder = folders[size_t(index)];
            const int descriptor = reopen(index);
            if (descriptor < 0) {
                done = false; // said by reopen
                continue;
            }
            // A file system without modes or times (FAT) refuses them all:
            // said, but no failure.
            if (folder.time && !FileDescriptor::setTimes(descriptor, nullptr, &*folder.time)) {
                done = done && unsupportedHere(errno);
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to set the time of \"%1\":").arg(shownPath(index)));
            }
            if (folder.mode >= 0 && !FileDescriptor::setMode(descriptor, folder.mode & ~umask)) {
                done = done && unsupportedHere(errno);
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to set the permissions of \"%1\":").arg(shownPath(index)));
            }
        }
        return done;
    }

private:
    struct Folder
    {
        int parent;
        QByteArray name;
        FileKey key;
        int descriptor;
        quint64 lastUse;
        int mode;                     // stored mode to give it at the end, -1: none
        std::optional<timespec> time; // stored time to give it at the end
        bool made;                    // made by this extraction
        bool replaced = false;        // found replaced when opened again
    };

    QString shownPath(int index) const
    {
        QList<const QByteArray*> names; // the deepest first
        for (; index > 0; index = folders[size_t(index)].parent)
            names.append(&folders[size_t(index)].name);
        QByteArray path;
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            path += '/' + **it;
        return top + QString::fromUtf8(path);
    }

    void refused(const QString& what, const QString& reason) const
    {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": \"%2\" %3").arg(source, what, reason);
    }

    // Closes the least recently used quarter of the held folders (one at
    // least), never the top nor keep, which the caller is using; whether
    // any was closed.
    bool closeLeastUsed(int keep)
    {
        std::vector<std::pair<quint64, int>> candidates; // last use, index
        candidates.reserve(held.size());
        for (int index : held) {
            if (index != keep)
                candidates.push_back({folders[size_t(index)].lastUse, index});
        }
        if (candidates.empty())
            return false;
        const size_t count = qBound<size_t>(1, held.size() / 4, candidates.size());
        std::nth_element(candidates.begin(), candidates.begin() + qsizetype(count) - 1, candidates.end());
        for (size_t i = 0; i < count; ++i) {
            Folder& folder = folders[size_t(candidates[i].second)];
            FileDescriptor::closeKeepingErrno(folder.descriptor);
            folder.descriptor = -1;
        }
        held.erase(std::remove_if(held.begin(), held.end(), [this](int index) { return folders[size_t(index)].descriptor < 0; }),
                   held.end());
        return true;
    }

    // The folder of that name in the parent's descriptor, opened, never
    // through a link; when the process is out of descriptors, some held
    // ones (never keep) are closed and the open is tried again.
    int openIn(int parentDescriptor, const QByteArray& name, int keep)
    {
        if (int(held.size()) >= openLimit)
            closeLeastUsed(keep);
        int descriptor = FileServices::openFolderAt(parentDescriptor, name);
        while (descriptor < 0 && outOfDescriptors(errno) && closeLeastUsed(keep))
            descriptor = FileServices::openFolderAt(parentDescriptor, name);
        return descriptor;
    }

    // The folder's descriptor, opened again from its parent's, and so on up
    // to one still held, when it was closed: each must still be the folder
    // this extraction saw there.
    int reopen(int index)
    {
        if (folders[size_t(index)].descriptor < 0) {
            QVarLengthArray<int, 32> closed; // index, its parent, ..., the deepest first
            for (int at = index; folders[size_t(at)].descriptor < 0; at = folders[size_t(at)].parent)
                closed.append(at);
            for (auto it = closed.crbegin(); it != closed.crend(); ++it) {
                Folder& folder = folders[size_t(*it)];
                if (folder.replaced) {
                    errno = ESTALE;
                    return -1; // said when it was found
                }
                const int descriptor = openIn(folders[size_t(folder.parent)].descriptor, folder.name, folder.parent);
                const std::optional<FileStatus> facts = descriptor >= 0 ? FileDescriptor::status(descriptor) : std::nullopt;
                if (!facts || facts->key != folder.key) {
                    const bool replaced = facts || errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
                    FileDescriptor::closeKeepingErrno(descriptor);
                    folder.replaced = replaced;
                    if (replaced)
                        refused(shownPath(*it), QStringLiteral("was replaced during the extraction"));
                    else
                        qDebug().noquote() << FileDirTools::appendLastErrorText(
                            QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shownPath(*it)));
                    return -1;
                }
                folder.descriptor = descriptor;
                keepHeld(*it);
            }
        }
        folders[size_t(index)].lastUse = ++uses;
        return folders[size_t(index)].descriptor;
    }

    void keepHeld(int index)
    {
        folders[size_t(index)].lastUse = ++uses;
        held.push_back(index);
    }

    // The folder at the path below the top, made where missing; its index.
    int folderAt(QByteArrayView path)
    {
        if (path.isEmpty())
            return reopen(0) < 0 ? -1 : 0;
        // Entries of one folder mostly follow each other.
        if (last >= 0 && path == QByteArrayView(lastPath))
            return reopen(last) < 0 ? -1 : last;
        const QByteArray key = path.toByteArray();
        int index = known.value(key, -1);
        if (index < 0) {
            // The deepest folder on the way that is known (the top at
            // worst), and the missing ones below it made from there.
            QVarLengthArray<qsizetype, 32> ends; // of the missing folders' paths, the deepest first
            qsizetype end = key.size();
            index = 0;
            while (end > 0) {
                const int found = known.value(QByteArray::fromRawData(key.constData(), end), -1);
                if (found >= 0) {
                    index = found;
                    break;
                }
                ends.append(end);
                end = key.lastIndexOf('/', end - 1);
            }
            for (auto it = ends.crbegin(); it != ends.crend(); ++it) {
                const qsizetype slash = key.lastIndexOf('/', *it - 1);
                index = makeFolder(index, key.mid(slash + 1, *it - slash - 1));
                if (index < 0)
                    return -1;
                known.insert(key.left(*it), index);
            }
        }
        last = index;
        lastPath = key;
        return reopen(index) < 0 ? -1 : index;
    }

    // A folder of that name in the parent's descriptor, made when missing,
    // and opened: the one there when it is a folder, never a link or
    // anything else. made tells whether this call made it. -1 when it
    // cannot be had, said in a message.
    template <typename Shown>
    int makeAndOpen(int parentDescriptor, const QByteArray& name, Shown&& shown, bool* made, int keep)
    {
        *made = FileServices::createFolderAt(parentDescriptor, name, 0777);
        if (!*made && errno != EEXIST) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be made:").arg(source, shown()));
            return -1;
        }
        if (*made && CompressionInternal::afterFolderMade)
            CompressionInternal::afterFolderMade(name);
        const int descriptor = openIn(parentDescriptor, name, keep);
        if (descriptor < 0) {
            if (errno == ELOOP || errno == ENOTDIR || (*made && errno == ENOENT))
                refused(shown(), *made ? QStringLiteral("was replaced during the extraction") : QStringLiteral("is not a folder"));
            else
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shown()));
        }
        return descriptor;
    }

    // A folder of that name in the parent: made, or the one there.
    int makeFolder(int parent, const QByteArray& name)
    {
        const int parentDescriptor = reopen(parent);
        if (parentDescriptor < 0)
            return -1;
        const auto shown = [&]() { return shownPath(parent) + QLatin1Char('/') + QString::fromUtf8(name); };
        bool made = false;
        const int descriptor = makeAndOpen(parentDescriptor, name, shown, &made, parent);
        if (descriptor < 0)
            return -1;
        const std::optional<FileStatus> facts = FileDescriptor::status(descriptor);
        if (!facts) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shown()));
            FileDescriptor::closeKeepingErrno(descriptor);
            return -1;
        }
        folders.push_back({parent, name, facts->key, descriptor, 0, -1, std::nullopt, made});
        keepHeld(int(folders.size() - 1));
        return int(folders.size() - 1);
    }

    // The entry's content into the named file of the folder, through a
    // replacement that takes the name only once the content is checked. In
    // a folder this extraction made every name is new: whatever appears
    // there meanwhile fails the entry. Elsewhere a file or link that stood
    // at the name is replaced (a link never followed); a file keeps its
    // mode.
    int writeEntry(const ArchiveReader& reader, const ZipEntry& entry, int folder, const QByteArray& name,
                   const QString& shown, qint64 limit)
    {
        const unz_file_info64& info = entry.info;
        const qint64 stated = qint64(info.uncompressed_size);
        if (stated < 0 || (limit >= 0 && stated > limit)) {
            refused(entry.name, QStringLiteral("holds %1 bytes, more than the limit of %2 bytes for data held in memory")
                                    .arg(quint64(info.uncompressed_size))
                                    .arg(limit));
            return UNZ_BADZIPFILE;
        }
        QString damage;
        const qint64 start = reader.dataStart(entry, &damage);
        if (start < 0) {
            refused(entry.name, QStringLiteral("is damaged: %1").arg(damage));
            return UNZ_BADZIPFILE;
        }
        const int descriptor = folders[size_t(folder)].descriptor;
        const bool newName = folders[size_t(folder)].made;
        const std::optional<FileStatus> before =
            newName ? std::nullopt : FileServices::statusAt(descriptor, name, FileServices::NoFollowLinks);
        const int mode = storedMode(info);
        // The replacement holds descriptors of its own: when the process has
        // none to spare, some held folders are closed and it is made again.
        std::optional<FileReplacement> replacement;
        bool opened = false;
        do {
            errno = 0;
            replacement.emplace(descriptor, name, shown, mode >= 0 ? mode : 0666);
            opened = !outOfDescriptors(errno) && replacement->open();
        } while (!opened && outOfDescriptors(errno) && closeLeastUsed(folder));
        FileReplacement& output = *replacement;
        if (!opened) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be written:").arg(source, shown));
            return UNZ_ERRNO;
        }
        // Set-id bits of a replaced file are not passed on to content that is new.
        if (output.replacesFile()) {
            const std::optional<FileStatus> facts = FileDescriptor::status(output.descriptor());
            if (facts && (facts->mode & 07000) != 0)
                FileDescriptor::setMode(output.descriptor(), facts->mode & 0777);
        }
        const int status = copyEntryData(
            reader, info, start, [&output](const char* bytes, qint64 count) { return output.write(bytes, count); }, &damage);
        if (status == UNZ_ERRNO) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be written:").arg(source, shown));
            return UNZ_ERRNO;
        }
        if (status != UNZ_OK) {
            refused(entry.name, status == UNZ_BADZIPFILE ? QStringLiteral("is damaged: %1").arg(damage) : damage);
            return status;
        }
        output.setModificationTime(entryTime(entry));
        const bool replaceable = !newName && (output.replacesFile() || (before && before->isSymbolicLink()));
        // FileReplacement says why a commit failed.
        return output.commit(false, !replaceable) ? UNZ_OK : UNZ_ERRNO;
    }

    QString source;
    QString top;
    std::vector<Folder> folders; // the top first
    std::vector<int> held;       // the folders below the top whose descriptors are open
    QHash<QByteArray, int> known; // path below the top -> folder
    int last = -1;
    QByteArray lastPath;
    const int openLimit;
    quint64 uses = 0;
};

// The archive's path for messages.
QString archiveLabel(unzFile archive)
{
    const QString path = zipArchivePath(archive);
    return path.isEmpty() ? QStringLiteral("the zip archive") : path;
}

QString absoluteBase(const QString& destinationFolder)
{
    return QFileInfo(destinationFolder.isEmpty() ? QDir::currentPath() : destinationFolder).absoluteFilePath();
}

// Every entry of the plan into the folder, which exists unless
// makeDestination. Folder modes and times are given at the end when
// withFolderModes.
int extractPlan(unzFile archive, const ArchivePlan& plan, const QString& label, const QString& destination,
                bool withFolderModes, bool makeDestination = false)
{
    Extraction extraction(label);
    if (!extraction.openTop(destination, makeDestination))
        return UNZ_ERRNO;
    const ArchiveReader reader(archive);
    for (const ZipEntry& entry : plan.entries) {
        const int status = extraction.extractEntry(reader, entry);
        if (status != UNZ_OK)
            return status;
    }
    // A folder left without its stored mode may be open to others.
    if (withFolderModes && !extraction.finishFolders())
        return UNZ_ERRNO;
    return UNZ_OK;
}

// openZip with messages that name label.
unzFile openArchive(const QString& zipPath, const QString& label);

} // namespace

bool CompressionInternal::extractSingleEntry(const QString& zipPath, bool skipMacOsFolder, const QString& destination,
                                             qint64 limit, const QString& label)
{
    const QString shown = label.isEmpty() ? zipPath : label;
    if (CompressionInternal::sameFile(zipPath, destination)) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\" onto itself").arg(shown);
        return false;
    }
    unzFile archive = openArchive(zipPath, shown);
    if (!archive)
        return false;
    ArchivePlan plan = readEntries(archive);
    QList<ZipEntry> files;
    for (const ZipEntry& entry : std::as_const(plan.entries)) {
        if (!entry.folder && !(skipMacOsFolder && entry.name.startsWith(QLatin1String("__MACOSX/"))))
            files.append(entry);
    }
    if (plan.refusal.isEmpty() && files.size() != 1)
        plan.refusal = QStringLiteral("it holds %1 files, not one").arg(files.size());
    if (plan.refusal.isEmpty()) {
        const QString unsupported = unsupportedReason(files.first().info);
        if (isLinkEntry(files.first().info))
            plan.refusal = QStringLiteral("its entry \"%1\" is a link").arg(files.first().name);
        else if (!unsupported.isEmpty())
            plan.refusal = QStringLiteral("the entry \"%1\" cannot be extracted: %2").arg(files.first().name, unsupported);
    }
    bool ok = false;
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(shown, plan.refusal);
    } else {
        const QFileInfo target(destination);
        Extraction extraction(shown);
        ok = extraction.openTop(target.absolutePath())
            && extraction.extractEntryAs(ArchiveReader(archive), files.first(), QFile::encodeName(target.fileName()),
                                         destination, limit)
                == UNZ_OK;
    }
    unzClose(archive);
    return ok;
}

namespace {



bool readAllAt(int descriptor, char* buffer, qint64 count, qint64 offset)
{
    while (count > 0) {
        const qint64 got = FileDescriptor::readAt(descriptor, buffer, count, offset);
        if (got <= 0)
            return false;
        buffer += got;
        count -= got;
        offset += got;
    }
    return true;
}

// minizip records an entry that needs zip64 sizes or offsets as made by
// MS-DOS (host 0), whatever it was asked, and readers then ignore the
// entry's permissions. Our archive (no comment, every entry made on Unix
// otherwise) has those entries set back to Unix in its central directory.
bool restoreUnixHost(int descriptor)
{
    const std::optional<FileStatus> facts = FileDescriptor::status(descriptor);
    constexpr qint64 endSize = 22;
    constexpr qint64 locatorSize = 20;
    char end[locatorSize + endSize];
    if (!facts || facts->size < qint64(sizeof end)
        || !readAllAt(descriptor, end, sizeof end, facts->size - qint64(sizeof end))
        || std::memcmp(end + locatorSize, "PK\x05\x06", 4) != 0)
        return false;
    quint64 directorySize = littleEndian(end + locatorSize + 12, 4);
    quint64 directoryOffset = littleEndian(end + locatorSize + 16, 4);
    // The zip64 end record only when the short one could not hold a value.
    const bool saturated = directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu
        || littleEndian(end + locatorSize + 10, 2) == 0xFFFFu;
    if (saturated) {
        if (std::memcmp(end, "PK\x06\x07", 4) != 0)
            return false;
        char record[56];
        if (!readAllAt(descriptor, record, sizeof record, qint64(littleEndian(end + 8, 8)))
            || std::memcmp(record, "PK\x06\x06", 4) != 0)
            return false;
        directorySize = littleEndian(record + 40, 8);
        directoryOffset = littleEndian(record + 48, 8);
    }
    if (directoryOffset + directorySize > quint64(facts->size))
        return false;
    QByteArray directory(qsizetype(directorySize), '\0');
    if (!readAllAt(descriptor, directory.data(), directory.size(), qint64(directoryOffset)))
        return false;
    constexpr qsizetype headerSize = 46;
    for (qsizetype at = 0; at + headerSize <= directory.size();) {
        const char* header = directory.constData() + at;
        if (std::memcmp(header, "PK\x01\x02", 4) != 0)
            return false;
        if (uchar(header[5]) == 0) {
            const char madeBy[2] = {header[4], char(unixHost)};
            if (!FileDescriptor::writeFullyAt(descriptor, madeBy, 2, qint64(directoryOffset) + at + 4))
                return false;
        }
        at += headerSize + qsizetype(littleEndian(header + 28, 2) + littleEndian(header + 30, 2) + littleEndian(header + 32, 2));
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray& output)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    output = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool CompressionTools::isSafeEntryName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(QLatin1Char('/')))
        return false;
    // "C:" as first component is a drive on the platform these archives
    // often come from.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    return !name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool CompressionTools::zipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath archive(true);
    return zip(file.path(), archive.path()) && readWholeFile(archive.path(), output);
}


bool CompressionTools::unzipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath content(true);
    return CompressionInternal::extractSingleEntry(file.path(), false, content.path(), maxInMemorySize,
                                                   QStringLiteral("the zip data"))
        && readWholeFile(content.path(), output);
}

bool CompressionTools::unzipSingleFile(const QString& zipPath, const QString& destination)
{
    return CompressionInternal::extractSingleEntry(zipPath, false, destination);
}

bool CompressionTools::zip(const QString& source, QString zipPath)
{
    if (source.isEmpty())
        return false;
    if (zipPath.isEmpty())
        zipPath = QStringLiteral("%1.zip").arg(source);
    if (CompressionInternal::sameFile(source, zipPath)) {
        qDebug().noquote() << QStringLiteral("Refused to zip \"%1\" onto itself").arg(source);
        return false;
    }
    const QFileInfo info(source);
    const QDir baseFolder(info.dir().absolutePath());
    const QStringList files = info.isDir() && !info.isSymLink() ? filesInFolder(source) : QStringList{source};
    if (files.isEmpty())
        return false;
    return zip(files, baseFolder, zipPath);
}

bool CompressionTools::zip(const QStringList& files, const QDir& baseFolder, const QString& zipPath)
{
    if (files.isEmpty() || zipPath.isEmpty())
        return false;
    // Written beside its place, through the new file's descriptor, and put in
    // place only when complete.
    FileReplacement output(zipPath);
    if (!output.open()) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to create the zip file \"%1\":").arg(zipPath));
        return false;
    }
    // Set-id bits of a replaced file are not passed on to content that is new.
    if (output.replacesFile()) {
        const std::optional<FileStatus> facts = FileDescriptor::status(output.descriptor());
        if (facts && (facts->mode & 07000) != 0)
            FileDescriptor::setMode(output.descriptor(), facts->mode & 0777);
    }
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions, output.descriptor());
    const QByteArray shownPath = zipPath.toUtf8();
    zipFile archive = zipOpen2_64(shownPath.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive) {
        qDebug().noquote() << QStringLiteral("Failed to create the zip file \"%1\"").arg(zipPath);
        return false;
    }
    std::unique_ptr<char[]> buffer;
    int status = ZIP_OK;
    bool anyLarge = false;
    for (const QString& file : files) {
        const QByteArray nativeFile = file.toUtf8();
        const QString relative =
            baseFolder.path().isEmpty() ? QFileInfo(file).fileName() : baseFolder.relativeFilePath(file);
        const QByteArray entryName = relative.toUtf8();
        // Only "/" separates here: "\" and ":" are legal in this system's
        // file names and are stored as they are.
        if (relative.isEmpty() || QDir::isAbsolutePath(relative)
            || relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            qDebug().noquote() << QStringLiteral("Failed to zip \"%1\": it is not inside \"%2\"").arg(file, baseFolder.path());
            status = ZIP_PARAMERROR;
            break;
        }
        zip_fileinfo entryInfo = {};
        quint32 dosTime = 0;
        fileDosTime(nativeFile.constData(), &dosTime);
        entryInfo.dosDate = dosTime;
        const FileDescriptor source(FileServices::openRegularForReading(file, FileServices::FollowLinks));
        if (!source.isValid()) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to zip \"%1\":").arg(file));
            status = ZIP_ERRNO;
            break;
        }
        const std::optional<FileStatus> facts = FileDescriptor::status(source.get());
        const int large = facts && facts->size >= 0xFFFFFFFFLL ? 1 : 0;
        anyLarge = anyLarge || large;
        // Made on Unix, with the file's permissions: readers then take the
        // names as this system's and give the files their modes back.
        entryInfo.external_fa = (unixRegularFile | uLong(facts ? facts->mode & 0777 : 0644)) << 16;
        const uLong madeBy = (3 << 8) | 20;
        // Names beyond ASCII are marked as UTF-8 (flag bit 11), or other zip
        // readers take them for code page 437.
        bool ascii = true;
        for (char c : entryName)
            ascii = ascii && uchar(c) < 0x80;
        status = zipOpenNewFileInZip4_64(archive, entryName.constData(), &entryInfo, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                         nullptr, 0, madeBy, ascii ? 0 : (1 << 11), large);
        if (status != ZIP_OK) {
            if (status > 0)
                status = zipCloseFileInZip(archive);
            break;
        }
        // Taken after the first entry's compressor: lying above it in the
        // heap, it keeps the compressor's memory, freed with every entry,
        // from going back to the system and being faulted in anew for the
        // next one.
        if (!buffer)
            buffer.reset(new char[copyBlock]);
        for (;;) {
            const qint64 got = FileDescriptor::readFully(source.get(), buffer.get(), copyBlock);
            if (got < 0) {
                qDebug().noquote() << QStringLiteral("Failed to read \"%1\" while zipping").arg(file);
                status = ZIP_ERRNO;
                break;
            }
            if (got > 0) {
                status = zipWriteInFileInZip(archive, buffer.get(), unsigned(got));
                if (status < 0)
                    break;
            }
            if (got < copyBlock)
                break;
        }
        if (status != ZIP_OK)
            break;
        status = zipCloseFileInZip(archive);
        if (status != ZIP_OK)
            break;
    }
    const int closing = zipClose(archive, nullptr);
    if (status == ZIP_OK && closing != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to finish the zip file \"%1\" (status=%2)").arg(zipPath).arg(closing);
        status = closing;
    }
    if (status != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to write the zip file \"%1\" (status=%2)").arg(zipPath).arg(status);
        return false;
    }
    // Entries of 4 GiB and more, and those beyond 4 GiB into the archive.
    const std::optional<FileStatus> written = FileDescriptor::status(output.descriptor());
    if ((anyLarge || !written || written->size >= 0xFFFFFFFFLL) && !restoreUnixHost(output.descriptor())) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to finish the zip file \"%1\":").arg(zipPath));
        return false;
    }
    return output.commit();
}

bool CompressionTools::unzip(const QString& zipPath, QString destination)
{
    destination = QFileInfo(destination.isEmpty() ? QFileInfo(zipPath).absolutePath() : destination).absoluteFilePath();
    // An archive of nothing but a whole end record that lists no entries is
    // empty; minizip does not look for the record at the file's start.
    const EndRecord record = endRecordOf(zipPath);
    ArchivePlan plan;
    unzFile archive = nullptr;
    if (!(record.whole && record.offset == 0 && record.entries == 0)) {
        archive = openZip(zipPath);
        if (!archive)
            return false;
        // Every entry is checked before anything is made: an archive that
        // cannot be extracted whole leaves nothing behind, not even the
        // destination folder.
        plan = readEntries(archive);
        if (plan.refusal.isEmpty())
            checkEntries(plan, destination, false);
        if (!plan.refusal.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(zipPath, plan.refusal);
            unzClose(archive);
            return false;
        }
    }
    // The destination's missing folders are made like those below it.
    const bool ok = archive ? extractPlan(archive, plan, zipPath, destination, true, true) == UNZ_OK
                            : Extraction(zipPath).openTop(destination, true);
    if (archive)
        unzClose(archive);
    return ok;
}

QStringList CompressionTools::zipEntries(const QString& zipPath, bool skipMacOsFolder)
{
    if (zipPath.isEmpty())
        return {};
    unzFile archive = openZip(zipPath);
    if (!archive)
        return {};
    QStringList names = entryNames(archive);
    unzClose(archive);
    if (skipMacOsFolder) {
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& name) { return name.startsWith(QLatin1String("__MACOSX/")); }),
                    names.end());
    }
    return names;
}

namespace {

unzFile openArchive(const QString& zipPath, const QString& label)
{
    if (zipPath.isEmpty())
        return nullptr;
    // Without a whole end record minizip may still take a zip64 locator
    // for the end and read an archive that was cut.
    const EndRecord record = endRecordOf(zipPath);
    if (!record.read) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to open the zip file \"%1\":").arg(label));
        return nullptr;
    }
    if (!record.whole) {
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\": its end record is %2")
                                  .arg(label, record.found ? QStringLiteral("cut short") : QStringLiteral("missing"));
        return nullptr;
    }
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions);
    const QByteArray path = zipPath.toUtf8();
    unzFile archive = unzOpen2_64(path.constData(), &functions);
    if (archive)
        registerZipArchive(archive);
    else
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\"").arg(label);
    return archive;
}

} // namespace

unzFile CompressionTools::openZip(const QString& zipPath)
{
    return openArchive(zipPath, zipPath);
}

QStringList CompressionTools::entryNames(unzFile archive)
{
    QStringList names;
    const ArchivePlan plan = readEntries(archive);
    for (const ZipEntry& entry : plan.entries) {
        if (!entry.folder)
            names.append(entry.name);
    }
    return names;
}

int CompressionTools::extractEntries(unzFile archive, int withoutPath, const char* password,
                                     const QString& destinationFolder)
{
    unz_global_info64 global;
    const int status = unzGetGlobalInfo64(archive, &global);
    if (status != UNZ_OK)
        return status;
    const QString label = archiveLabel(archive);
    if (password) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": encrypted zip entries are not supported").arg(label);
        return UNZ_PARAMERROR;
    }
    const QString destination = absoluteBase(destinationFolder);
    ArchivePlan plan = readEntries(archive);
    if (plan.refusal.isEmpty())
        checkEntries(plan, destination, withoutPath != 0);
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(label, plan.refusal);
        return plan.status;
    }
    return extractPlan(archive, plan, label, destination, true);
}

int CompressionTools::extractCurrentEntry(unzFile archive, int* withoutPath, const char* password,
                                          const QString& destinationFolder)
{
    const QString label = archiveLabel(archive);
    if (password) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": encrypted zip entries are not supported").arg(label);
        return UNZ_PARAMERROR;
    }
    const ArchiveReader reader(archive);
    ArchivePlan plan;
    ZipEntry entry;
    const int status = reader.isUsable() ? reader.currentEntry(entry) : UNZ_BADZIPFILE;
    if (status != UNZ_OK) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": its directory is damaged").arg(label);
        return status;
    }
    plan.entries.append(entry);
    const QString destination = absoluteBase(destinationFolder);
    checkEntries(plan, destination, withoutPath && *withoutPath);
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(label, plan.refusal);
        return plan.status;
    }
    // A folder keeps the default mode here: the caller's later entries may
    // need to write into it.
    return extractPlan(archive, plan, label, destination, false);
}


QStringList CompressionTools::filesInFolder(const QString& root, QString folder)
{
    if (folder.isEmpty())
        folder = root;
    QStringList files;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            files += filesInFolder(root, entry.absoluteFilePath());
        else
            files.append(entry.absoluteFilePath());
    }
    return files;
}

bool CompressionTools::setCurrentDirectory(const QString& path)
{
    return !path.isEmpty() && QDir::setCurrent(path);
}

bool CompressionTools::setCurrentDirectory(const char* utf8Path)
{
    return utf8Path && setCurrentDirectory(QString::fromUtf8(utf8Path));
}

bool CompressionTools::fileDosTime(const char* utf8Path, quint32* dosDateTime)
{
    if (dosDateTime)
        *dosDateTime = 0;
    const std::optional<FileStatus> facts =
        utf8Path ? FileServices::status(QString::fromUtf8(utf8Path), FileServices::FollowLinks) : std::nullopt;
    if (!facts)
        return false;
    if (dosDateTime)
        *dosDateTime = toDosDateTime(time_t(facts->modificationSeconds()));
    return true;
}

bool CompressionTools::setFileDosTime(const char* utf8Path, quint32 dosDateTime)
{
    if (!utf8Path)
        return false;
    const timespec modification = {fromDosDateTime(dosDateTime), 0};
    return FileServices::setTimes(QString::fromUtf8(utf8Path), nullptr, &modification, FileServices::FollowLinks);
}

bool CompressionTools::isLargeFile(const char* utf8Path)
{
    const std::optional<FileStatus> facts =
        utf8Path ? FileServices::status(QString::fromUtf8(utf8Path), FileServices::FollowLinks) : std::nullopt;
    return facts && facts->isRegular() && facts->size >= 0xFFFFFFFFLL;
}

int CompressionTools::makeDirectory(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
        return 0;
    QByteArray path = QFile::encodeName(QString::fromUtf8(utf8Path));
    if (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (FileServices::makeFolder(path, 0777))
        return 1;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        if (!FileServices::makeFolder(path.left(i), 0777) && errno == ENOENT)
            return 0;
    }
    return 1;
}

int CompressionTools::createDirectory(const char* utf8Path)
{
    if (!utf8Path)
        return -1;
    return FileServices::makeFolder(QFile::encodeName(QString::fromUtf8(utf8Path)), 0777) ? 0 : -1;
}
