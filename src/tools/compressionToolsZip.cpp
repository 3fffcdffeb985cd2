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

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

using CompressionInternal::SiblingTemporaryFile;

namespace {

constexpr int copyBlock = 65536;

// The Unix file type bits of the mode that Unix zip tools keep in the high
// half of an entry's external attributes.
constexpr uLong unixTypeMask = 0170000;
constexpr uLong unixRegularFile = 0100000;
constexpr uLong unixSymbolicLink = 0120000;
constexpr uLong unixHost = 3;

// The whole name of the current entry (names may be up to 64 KiB long).
int currentEntry(unzFile archive, QByteArray& name, unz_file_info64& info)
{
    // Most names fit the first try; each try reads the entry's record again.
    char first[512];
    int status = unzGetCurrentFileInfo64(archive, &info, first, sizeof first, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK)
        return status;
    const bool marked = info.uncompressed_size == 0xFFFFFFFFu || info.compressed_size == 0xFFFFFFFFu;
    if (info.size_filename < sizeof first && !marked) {
        name = QByteArray(first, qsizetype(info.size_filename));
        return UNZ_OK;
    }
    name.resize(qsizetype(info.size_filename) + 1);
    // The extra field only when a size needs it.
    QByteArray extra(marked ? qsizetype(info.size_file_extra) + 1 : 0, '\0');
    status = unzGetCurrentFileInfo64(archive, &info, name.data(), uLong(name.size()), marked ? extra.data() : nullptr,
                                     uLong(extra.size()), nullptr, 0);
    if (status != UNZ_OK)
        return status;
    name.resize(qsizetype(info.size_filename));
    if (marked)
        extra.resize(qsizetype(info.size_file_extra));
    // minizip leaves the 32-bit marker in place of the zip64 sizes of the
    // archives that zip -fz writes: read them from the zip64 extra field.
    const auto field = [&extra](qsizetype at, int bytes) {
        quint64 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | uchar(extra.at(at + i));
        return value;
    };
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const qsizetype length = qsizetype(field(at + 2, 2));
        if (field(at, 2) == 0x0001) {
            qsizetype value = at + 4;
            const qsizetype end = qMin(value + length, extra.size());
            if (info.uncompressed_size == 0xFFFFFFFFu && value + 8 <= end) {
                info.uncompressed_size = field(value, 8);
                value += 8;
            }
            if (info.compressed_size == 0xFFFFFFFFu && value + 8 <= end)
                info.compressed_size = field(value, 8);
            break;
        }
        at += 4 + length;
    }
    return UNZ_OK;
}

QString shortName(const QString& name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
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

// An entry's name as this system names files, "\" taken as "/". Names
// flagged as UTF-8 must be UTF-8 (valid false otherwise). Unix zip tools
// write the names of this system's files unflagged, in UTF-8; every other
// unflagged name is code page 437, as the format defines.
QString entryNameText(const QByteArray& raw, const unz_file_info64& info, bool* valid)
{
    *valid = true;
    const bool flagged = info.flag & (1 << 11);
    const uLong host = info.version >> 8;
    QString text;
    if (flagged || host == 3 || host == 19) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(raw);
        if (utf8.hasError()) {
            if (flagged) {
                *valid = false;
                return QString::fromUtf8(raw);
            }
            text = fromCp437(raw);
        }
    } else {
        text = fromCp437(raw);
    }
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// One entry as listed in the archive's directory.
struct ZipEntry
{
    QString name;
    bool nameValid = true;
    unz_file_info64 info = {};
    unz64_file_pos position = {};
    bool isFolder() const { return shortName(name).isEmpty(); }
};

int readCurrentEntry(unzFile archive, ZipEntry& entry)
{
    QByteArray raw;
    int status = currentEntry(archive, raw, entry.info);
    if (status == UNZ_OK)
        status = unzGetFilePos64(archive, &entry.position);
    if (status == UNZ_OK)
        entry.name = entryNameText(raw, entry.info, &entry.nameValid);
    return status;
}

// The entries in archive order; the walk ends where minizip finds no
// further entry, whatever count the archive claims.
QList<ZipEntry> archiveEntries(unzFile archive)
{
    QList<ZipEntry> entries;
    unz_global_info64 global;
    if (!archive || unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return entries;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        ZipEntry entry;
        if (readCurrentEntry(archive, entry) != UNZ_OK)
            break;
        entries.append(entry);
    }
    return entries;
}

// The path below the destination that an entry names: its components
// without empty and "." ones.
QString targetKey(const QString& name)
{
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts.join(QLatin1Char('/'));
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

// What one extraction knows of the folders below its destination: those
// seen to be folders (so each is looked at once, not once per entry) and
// those it made itself.
struct FolderCache
{
    QSet<QString> checked;
    QSet<QString> made;
};

// Makes each folder of the relative path below the base, refusing to pass
// through a link or anything but a folder, so nothing lands outside.
bool makeFoldersBelow(const QString& base, const QStringList& folders, QString& made, FolderCache* cache = nullptr)
{
    made = base;
    for (const QString& folder : folders) {
        made += QLatin1Char('/') + folder;
        if (cache && cache->checked.contains(made))
            continue;
        std::optional<FileStatus> facts = FileServices::status(made, FileServices::NoFollowLinks);
        if (!facts) {
            if (FileServices::makeFolder(QFile::encodeName(made), 0777)) {
                if (cache)
                    cache->made.insert(made);
            } else if (errno != EEXIST) {
                qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to create \"%1\":").arg(made));
                return false;
            } else {
                // Made by someone else meanwhile: it must still be a folder.
                facts = FileServices::status(made, FileServices::NoFollowLinks);
            }
        }
        if (facts && !facts->isFolder()) {
            qDebug().noquote() << QStringLiteral("Failed to extract into \"%1\": it is not a folder").arg(made);
            return false;
        }
        if (cache)
            cache->checked.insert(made);
    }
    return true;
}

// The stored permissions of the folders an extraction made, given once
// everything is written (a folder without write permission would refuse its
// own content otherwise), the deepest first.
void applyFolderModes(QList<QPair<QString, int>> folders)
{
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    const int umask = FileServices::currentUmask();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const FileDescriptor folder(FileServices::openFolder(QFile::encodeName(it->first), FileServices::NoFollowLinks));
        if (!folder.isValid() || !FileDescriptor::setMode(folder.get(), it->second & ~umask))
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to set the permissions of \"%1\":").arg(it->first));
    }
}

// Where an entry's content goes. A file new at its name is created there
// directly (exclusively, never through a link), as a new copy is, and
// removed again when the entry fails; an existing one is replaced through a
// file beside it, so that a failure leaves it as it was.
class EntryOutput
{
public:
    EntryOutput(const QString& target, int newFileMode, bool createDirectly)
        : path(target)
    {
        if (createDirectly) {
            created = FileDescriptor(FileServices::createNewFile(target, newFileMode));
            if (created.isValid())
                return;
            if (errno != EEXIST) {
                qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to create \"%1\":").arg(target));
                return;
            }
        }
        replacement.emplace(target, newFileMode);
    }
    EntryOutput(const EntryOutput&) = delete;
    EntryOutput& operator=(const EntryOutput&) = delete;
    ~EntryOutput()
    {
        if (created.isValid()) {
            const FileKey own = FileDescriptor::key(created.get());
            created.close();
            removeOwn(own);
        }
    }

    bool isOpen() const { return created.isValid() || (replacement && replacement->isOpen()); }
    qint64 size() const { return replacement ? replacement->size() : written; }
    bool write(const char* data, qint64 count)
    {
        if (replacement)
            return replacement->write(data, count);
        if (!FileDescriptor::writeFully(created.get(), data, count)) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to write \"%1\":").arg(path));
            return false;
        }
        written += count;
        return true;
    }
    void setModificationTime(qint64 seconds)
    {
        if (replacement) {
            replacement->setModificationTime(seconds);
            return;
        }
        const timespec modification = {time_t(seconds), 0};
        FileDescriptor::setTimes(created.get(), nullptr, &modification);
    }
    bool commit()
    {
        if (replacement)
            return replacement->commit();
        const FileKey own = FileDescriptor::key(created.get());
        if (created.close())
            return true;
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to write \"%1\":").arg(path));
        removeOwn(own);
        return false;
    }

private:
    // Only the file made here: another extraction may have put its own
    // complete file at the name meanwhile.
    void removeOwn(const FileKey& own) const
    {
        if (!own.isNull() && FileServices::key(path, FileServices::NoFollowLinks) == own)
            FileServices::removeFile(path);
    }

    QString path;
    FileDescriptor created;
    qint64 written = 0;
    std::optional<SiblingTemporaryFile> replacement;
};

// Writes the open entry's content to the file, through a file beside it.
// The entry is read raw and inflated here: minizip stops at the stated size
// and checks the CRC only when that size came out, so a stream that ends
// early or holds more would pass. Size, CRC and the end of the stream are
// all checked before the file takes its place. limit bounds the size
// (negative: none).
// A new file gets newFileMode less the umask; a replaced one keeps its mode.
// With createDirectly a new file is written at its name (see EntryOutput).
int writeCurrentEntry(unzFile archive, const unz_file_info64& info, const QString& target, qint64 limit = -1,
                      int newFileMode = 0666, bool createDirectly = false)
{
    const qint64 stated = qint64(info.uncompressed_size);
    const QString unsupported = unsupportedReason(info);
    if (!unsupported.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": %2").arg(target, unsupported);
        return (info.flag & 1) ? UNZ_PARAMERROR : UNZ_BADZIPFILE;
    }
    if (stated < 0 || (limit >= 0 && stated > limit)) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": its %2 bytes exceed the limit of %3 bytes "
                                             "for data held in memory")
                                  .arg(target)
                                  .arg(quint64(info.uncompressed_size))
                                  .arg(limit);
        return UNZ_BADZIPFILE;
    }
    int method = 0;
    int level = 0;
    int status = unzOpenCurrentFile2(archive, &method, &level, 1);
    if (status != UNZ_OK) {
        unzCloseCurrentFile(archive);
        return status;
    }
    EntryOutput output(target, newFileMode, createDirectly);
    if (!output.isOpen()) {
        unzCloseCurrentFile(archive);
        return UNZ_ERRNO;
    }
    const bool stored = method == 0;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (!stored && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        unzCloseCurrentFile(archive);
        return UNZ_INTERNALERROR;
    }
    // Kept for the thread's next entry: one allocation per entry of a large
    // archive costs more than the entry's own work.
    thread_local const std::unique_ptr<char[]> input(new char[copyBlock]);
    thread_local const std::unique_ptr<char[]> buffer(new char[copyBlock]);
    uLong crc = crc32(0, nullptr, 0);
    bool ended = stored;
    QString damage;
    // Takes what came out: more than stated is damage, the rest is written.
    const auto take = [&](const char* bytes, qint64 count) {
        if (count > stated - output.size()) {
            damage = QStringLiteral("it holds more than its stated %1 bytes").arg(stated);
            return false;
        }
        if (!output.write(bytes, count)) {
            status = UNZ_ERRNO;
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), uInt(count));
        return true;
    };
    const auto failed = [&]() { return status != UNZ_OK || !damage.isEmpty(); };
    while (!failed()) {
        const int got = unzReadCurrentFile(archive, input.get(), copyBlock);
        if (got < 0) {
            damage = QStringLiteral("status=%1").arg(got);
            break;
        }
        if (got == 0)
            break;
        if (stored) {
            take(input.get(), got);
            continue;
        }
        if (ended)
            continue; // bytes after the end of the stream change nothing
        stream.next_in = reinterpret_cast<Bytef*>(input.get());
        stream.avail_in = uInt(got);
        // Until the input is used up and the inflater holds nothing back.
        while (!ended && !failed()) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.get());
            stream.avail_out = copyBlock;
            const int code = inflate(&stream, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                damage = QString::fromLatin1(stream.msg ? stream.msg : "damaged data");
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
    const int closing = unzCloseCurrentFile(archive);
    if (status != UNZ_OK)
        return status;
    if (damage.isEmpty() && !ended)
        damage = QStringLiteral("the compressed data ends early");
    if (damage.isEmpty() && output.size() != stated)
        damage = QStringLiteral("%1 of its stated %2 bytes").arg(output.size()).arg(stated);
    if (damage.isEmpty() && crc != info.crc)
        damage = QStringLiteral("CRC %1 where %2 is stated").arg(QString::number(crc, 16), QString::number(info.crc, 16));
    if (damage.isEmpty() && closing != UNZ_OK)
        damage = QStringLiteral("status=%1").arg(closing);
    if (!damage.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": damaged entry, %2").arg(target, damage);
        return UNZ_BADZIPFILE;
    }
    output.setModificationTime(qint64(fromDosDateTime(quint32(info.dosDate))));
    return output.commit() ? UNZ_OK : UNZ_ERRNO;
}

// Folder modes wait in folderModes until the whole archive is written; a
// cache of folders already seen spares the checks of each entry's folders.
struct Extraction
{
    QString base; // absolute
    bool flat = false;
    FolderCache folders;
    QList<QPair<QString, int>> folderModes;
};

// The current entry, whose facts were read, below the extraction's base.
int extractEntry(unzFile archive, const ZipEntry& entry, Extraction& extraction)
{
    const QString file = shortName(entry.name);
    QStringList folders = targetKey(extraction.flat ? file : entry.name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    const int mode = storedMode(entry.info);
    if (file.isEmpty() || file == QLatin1String(".")) {
        // A folder entry.
        if (extraction.flat)
            return UNZ_OK;
        if (!makeFoldersBelow(extraction.base, folders, folder, &extraction.folders))
            return UNZ_ERRNO;
        // Only a folder made here: one that was there keeps its mode.
        if (mode >= 0 && extraction.folders.made.contains(folder))
            extraction.folderModes.append({folder, mode});
        return UNZ_OK;
    }
    folders.removeLast();
    if (!makeFoldersBelow(extraction.base, folders, folder, &extraction.folders))
        return UNZ_ERRNO;
    return writeCurrentEntry(archive, entry.info, folder + QLatin1Char('/') + file, -1, mode >= 0 ? mode : 0666, true);
}

// An entry of an archive that the caller walks: refused when a password is
// given or its name would lead outside, else extracted.
int extractCheckedEntry(unzFile archive, const ZipEntry& entry, const char* password, Extraction& extraction)
{
    if (password) {
        qDebug().noquote() << QStringLiteral("Encrypted zip entries are not supported: \"%1\"").arg(entry.name);
        return UNZ_PARAMERROR;
    }
    if (!entry.nameValid || !CompressionTools::isSafeEntryName(entry.name) || isLinkEntry(entry.info)) {
        qDebug().noquote() << QStringLiteral("Refused the zip entry \"%1\": it would be written outside the destination")
                                  .arg(entry.name);
        return UNZ_BADZIPFILE;
    }
    return extractEntry(archive, entry, extraction);
}

QString absoluteBase(const QString& destinationFolder)
{
    return QFileInfo(destinationFolder.isEmpty() ? QDir::currentPath() : destinationFolder).absoluteFilePath();
}
} // namespace

bool CompressionInternal::extractSingleEntry(const QString& zipPath, bool skipMacOsFolder, const QString& destination,
                                             qint64 limit)
{
    if (CompressionInternal::sameFile(zipPath, destination)) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\" onto itself").arg(zipPath);
        return false;
    }
    unzFile archive = CompressionTools::openZip(zipPath);
    if (!archive)
        return false;
    // Found again by its place in the directory, not by its name: a name
    // that is not UTF-8 does not survive a round trip through text.
    QList<ZipEntry> files;
    for (const ZipEntry& entry : archiveEntries(archive)) {
        if (!entry.isFolder() && !(skipMacOsFolder && entry.name.startsWith(QLatin1String("__MACOSX/"))))
            files.append(entry);
    }
    bool ok = false;
    if (files.size() != 1) {
        qDebug().noquote() << QStringLiteral("Not a zip file of one entry: \"%1\"").arg(zipPath);
    } else if (isLinkEntry(files.first().info)) {
        qDebug().noquote() << QStringLiteral("Refused the link entry \"%1\" of \"%2\"").arg(files.first().name, zipPath);
    } else if (unzGoToFilePos64(archive, &files.first().position) == UNZ_OK) {
        ok = writeCurrentEntry(archive, files.first().info, destination, limit) == UNZ_OK;
    }
    unzClose(archive);
    return ok;
}

namespace {

quint64 littleEndian(const char* bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes[i]);
    return value;
}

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
bool restoreUnixHost(const QString& path)
{
    const FileDescriptor file(FileServices::openDescriptor(path, FileServices::ReadWrite | FileServices::Binary));
    const std::optional<FileStatus> facts = file.isValid() ? FileDescriptor::status(file.get()) : std::nullopt;
    constexpr qint64 endSize = 22;
    constexpr qint64 locatorSize = 20;
    char end[locatorSize + endSize];
    if (!facts || facts->size < qint64(sizeof end)
        || !readAllAt(file.get(), end, sizeof end, facts->size - qint64(sizeof end))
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
        if (!readAllAt(file.get(), record, sizeof record, qint64(littleEndian(end + 8, 8)))
            || std::memcmp(record, "PK\x06\x06", 4) != 0)
            return false;
        directorySize = littleEndian(record + 40, 8);
        directoryOffset = littleEndian(record + 48, 8);
    }
    if (directoryOffset + directorySize > quint64(facts->size))
        return false;
    QByteArray directory(qsizetype(directorySize), '\0');
    if (!readAllAt(file.get(), directory.data(), directory.size(), qint64(directoryOffset)))
        return false;
    constexpr qsizetype headerSize = 46;
    for (qsizetype at = 0; at + headerSize <= directory.size();) {
        const char* header = directory.constData() + at;
        if (std::memcmp(header, "PK\x01\x02", 4) != 0)
            return false;
        if (uchar(header[5]) == 0) {
            const char madeBy[2] = {header[4], char(unixHost)};
            if (!FileDescriptor::writeFullyAt(file.get(), madeBy, 2, qint64(directoryOffset) + at + 4))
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
    return CompressionInternal::extractSingleEntry(file.path(), false, content.path(), maxInMemorySize)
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
    SiblingTemporaryFile output(zipPath);
    if (!output.isOpen())
        return false;
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions);
    const QByteArray writtenPath = output.temporaryPath().toUtf8();
    zipFile archive = zipOpen2_64(writtenPath.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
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
    const std::optional<FileStatus> written = FileServices::status(output.temporaryPath(), FileServices::NoFollowLinks);
    if ((anyLarge || !written || written->size >= 0xFFFFFFFFLL) && !restoreUnixHost(output.temporaryPath())) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to finish the zip file \"%1\":").arg(zipPath));
        return false;
    }
    return output.commit();
}

bool CompressionTools::unzip(const QString& zipPath, QString destination)
{
    if (destination.isEmpty()) {
        destination = QFileInfo(zipPath).absolutePath();
    } else if (!FileDirTools::makePath(destination)) {
        qDebug().noquote() << QStringLiteral("Failed to create the folder \"%1\"").arg(destination);
        return false;
    }
    destination = QFileInfo(destination).absoluteFilePath();
    // An archive of nothing but a whole end record that lists no entries is
    // empty; minizip does not look for the record at the file's start.
    const EndRecord record = endRecordOf(zipPath);
    if (record.whole && record.offset == 0 && record.entries == 0)
        return true;
    unzFile archive = openZip(zipPath);
    if (!archive)
        return false;
    unz_global_info64 global;
    // Every entry is checked before the first byte is written: a name that
    // leads outside, two entries for one file (the later would silently
    // replace the earlier), an entry that cannot be extracted or a damaged
    // directory refuses the whole archive, leaving nothing behind.
    bool safe = unzGetGlobalInfo64(archive, &global) == UNZ_OK;
    QString refusal = safe ? QString() : QStringLiteral("its directory cannot be read");
    QList<ZipEntry> entries;
    QHash<QString, QString> targets;
    int walked = safe ? unzGoToFirstFile(archive) : UNZ_OK;
    for (; safe && walked == UNZ_OK; walked = unzGoToNextFile(archive)) {
        ZipEntry facts;
        if (readCurrentEntry(archive, facts) != UNZ_OK) {
            refusal = QStringLiteral("its directory is damaged");
        } else if (!facts.nameValid) {
            refusal = QStringLiteral("the entry \"%1\" is marked as UTF-8 but is not").arg(facts.name);
        } else if (!isSafeEntryName(facts.name) || isLinkEntry(facts.info)) {
            refusal = QStringLiteral("the entry \"%1\" would be written outside \"%2\"").arg(facts.name, destination);
        } else if (!facts.isFolder()) {
            const QString unsupported = unsupportedReason(facts.info);
            const QString key = targetKey(facts.name);
            const auto taken = targets.constFind(key);
            if (!unsupported.isEmpty())
                refusal = QStringLiteral("the entry \"%1\" cannot be extracted: %2").arg(facts.name, unsupported);
            else if (taken != targets.constEnd())
                refusal = QStringLiteral("the entries \"%1\" and \"%2\" name the same file").arg(taken.value(), facts.name);
            targets.insert(key, facts.name);
        }
        safe = refusal.isEmpty();
        entries.append(facts);
    }
    // The entries are walked as listed, whatever count the archive claims;
    // the walk must end at the end of the list, and only an archive that
    // claims none may also have none.
    if (safe && walked != UNZ_END_OF_LIST_OF_FILE && !(entries.isEmpty() && global.number_entry == 0)) {
        refusal = QStringLiteral("its directory is damaged (status=%1)").arg(walked);
        safe = false;
    }
    if (!safe)
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(zipPath, refusal);
    bool ok = safe;
    if (safe && !entries.isEmpty()) {
        Extraction extraction;
        extraction.base = destination;
        int entry = unzGoToFirstFile(archive);
        for (const ZipEntry& facts : entries) {
            if (entry != UNZ_OK || extractEntry(archive, facts, extraction) != UNZ_OK) {
                ok = false;
                break;
            }
            entry = unzGoToNextFile(archive);
        }
        if (ok)
            applyFolderModes(extraction.folderModes);
    }
    unzClose(archive);
    if (safe && !ok)
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\" into \"%2\"").arg(zipPath, destination);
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

unzFile CompressionTools::openZip(const QString& zipPath)
{
    if (zipPath.isEmpty())
        return nullptr;
    // Without a whole end record minizip may still take a zip64 locator
    // for the end and read an archive that was cut.
    const EndRecord record = endRecordOf(zipPath);
    if (!record.read) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to open the zip file \"%1\":").arg(zipPath));
        return nullptr;
    }
    if (!record.whole) {
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\": its end record is %2")
                                  .arg(zipPath, record.found ? QStringLiteral("cut short") : QStringLiteral("missing"));
        return nullptr;
    }
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions);
    const QByteArray path = zipPath.toUtf8();
    unzFile archive = unzOpen2_64(path.constData(), &functions);
    if (!archive)
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\"").arg(zipPath);
    return archive;
}

QStringList CompressionTools::entryNames(unzFile archive)
{
    QStringList names;
    for (const ZipEntry& entry : archiveEntries(archive)) {
        if (!entry.isFolder())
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
    // Nothing is written when any entry cannot be extracted.
    for (const ZipEntry& facts : archiveEntries(archive)) {
        const QString unsupported = facts.isFolder() ? QString() : unsupportedReason(facts.info);
        if (!unsupported.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Refused the zip entry \"%1\": %2").arg(facts.name, unsupported);
            return (facts.info.flag & 1) ? UNZ_PARAMERROR : UNZ_BADZIPFILE;
        }
    }
    Extraction extraction;
    extraction.base = absoluteBase(destinationFolder);
    extraction.flat = withoutPath != 0;
    // A later entry for a file already extracted (by name, or by its short
    // name without paths) would silently replace it: it fails instead.
    QSet<QString> written;
    for (int entry = unzGoToFirstFile(archive); entry != UNZ_END_OF_LIST_OF_FILE; entry = unzGoToNextFile(archive)) {
        if (entry != UNZ_OK)
            return entry;
        ZipEntry facts;
        const int read = readCurrentEntry(archive, facts);
        if (read != UNZ_OK)
            return read;
        if (!facts.isFolder()) {
            const QString key = targetKey(withoutPath ? shortName(facts.name) : facts.name);
            if (written.contains(key)) {
                qDebug().noquote() << QStringLiteral("Refused the zip entry \"%1\": an earlier entry names the same file")
                                          .arg(facts.name);
                return UNZ_BADZIPFILE;
            }
            written.insert(key);
        }
        const int extracted = extractCheckedEntry(archive, facts, password, extraction);
        if (extracted != UNZ_OK)
            return extracted;
    }
    applyFolderModes(extraction.folderModes);
    return UNZ_OK;
}

int CompressionTools::extractCurrentEntry(unzFile archive, int* withoutPath, const char* password,
                                          const QString& destinationFolder)
{
    ZipEntry entry;
    const int status = readCurrentEntry(archive, entry);
    if (status != UNZ_OK)
        return status;
    // A folder keeps the default mode here: the caller's later entries may
    // need to write into it.
    Extraction extraction;
    extraction.base = absoluteBase(destinationFolder);
    extraction.flat = withoutPath && *withoutPath;
    return extractCheckedEntry(archive, entry, password, extraction);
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
