#pragma once

// Reading a zip archive's own records: its end record, its central
// directory and its local headers, each parsed once per opened archive and
// checked against each other before anything is extracted.

#include "platform/fileDescriptor.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <minizip/unzip.h>

#include <memory>

namespace ZipDirectory {

// The host of entries made on Unix, in the high byte of "version made by".
constexpr uLong unixHost = 3;

// Seconds since 1970 of a DOS date-time read as local time, and back.
time_t fromDosDateTime(quint32 dos);
quint32 toDosDateTime(time_t seconds);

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

    // Last-modification time, seconds since 1970: that of the extended
    // timestamp (0x5455), else of the old Info-ZIP Unix field (0x5855), of
    // the local header where it has a sound one, else of the record, else
    // the local header's DOS date-time (the record's until the local headers
    // are checked); timeField names the field, 0: none.
    qint64 modificationTime = 0;
    quint16 timeField = 0;
    // Where its data starts in the file, once its local header was checked.
    qint64 dataOffset = -1;
    // Its directory record's place as minizip reports it (unzGetOffset64).
    quint64 record = 0;
};

// The unsigned number of count bytes, least significant first, as zip
// stores its fields.
quint64 littleEndian(const char* bytes, int count);

// The permissions an entry stores: those of a Unix tool (owner, group and
// others; set-id and sticky bits are never taken), 0444 for a read-only
// file made on MS-DOS/FAT, OS/2 or NTFS; -1 when it stores none.
int storedMode(const unz_file_info64& info, bool folder);

// A symbolic link stored by a Unix zip.
bool isLinkEntry(const unz_file_info64& info);

// Why an entry cannot be extracted here; empty when it can.
QString unsupportedReason(const unz_file_info64& info);

// Where the archive lies in its file, from its end record (and the zip64
// one that the record's locator names).
struct Layout
{
    qint64 size = 0;            // of the file
    qint64 endRecord = -1;      // where the end record starts
    quint64 entries = 0;        // as the end record counts them
    qint64 directoryStart = 0;  // in the file
    qint64 directorySize = 0;
    qint64 shift = 0;           // bytes before the archive (a self-extractor's stub)
};

// Finds and checks the end record of the file open as descriptor: empty
// when it is usable; the reason when it is missing, cut or impossible, also
// empty (endRecord then -1, errno set) when the file cannot be read.
QString readLayout(int descriptor, qint64 size, Layout& layout);

// The central directory that the layout places in the file open as
// descriptor: its records in order, with the reason it is damaged (empty
// when it is sound; the entries are then those read before). False, errno
// set, when the file cannot be read.
bool readDirectory(int descriptor, const Layout& layout, QList<ZipEntry>& entries, QString* damage);

// An archive file open for reading: its layout and its central directory,
// read once when it is opened.
class ArchiveFile
{
public:
    // Empty with the reason (for "Failed to open the zip file ...: %1", or
    // the system's error text when reason stays empty) when the file cannot
    // be read or its end record is missing, cut or impossible.
    static std::shared_ptr<ArchiveFile> open(const QString& path, QString* reason);

    const Layout& layout() const { return where; }
    int descriptor() const { return file.get(); }
    // The entries in directory order, and why the directory is damaged
    // (empty when it is sound); the entries are then those read before.
    const QList<ZipEntry>& entries() const { return directory; }
    const QString& directoryDamage() const { return damage; }

    // The local headers checked against the directory: each must be there,
    // agree with its record and hold its data before the directory, and no
    // two entries may share bytes. Empty when they are sound; done once.
    QString checkLocalHeaders();

    // The entry whose record minizip's position names; null when none.
    const ZipEntry* entryAtRecord(quint64 record);

    // Exactly count bytes at offset.
    bool read(char* into, qint64 count, qint64 offset) const;

private:
    ArchiveFile() = default;

    FileDescriptor file;
    Layout where;
    QList<ZipEntry> directory;
    QString damage;
    bool localsChecked = false;
    QString localDamage;
    QHash<quint64, int> byRecord;
    static constexpr qint64 windowSize = 64 * 1024;
    mutable std::unique_ptr<char[]> window;
    mutable qint64 windowAt = -1;
    mutable qint64 windowLength = 0;
};

// What an extraction reads entries through.
class ArchiveReader
{
public:
    explicit ArchiveReader(std::shared_ptr<ArchiveFile> archive)
        : archive(std::move(archive))
    {
    }

    // Exactly count bytes at offset.
    bool read(char* into, qint64 count, qint64 offset) const { return archive && archive->read(into, count, offset); }

    // Where the entry's data starts, after its local header, as the check of
    // the local headers found it; -1 with the reason for an entry it did
    // not check.
    qint64 dataStart(const ZipEntry& entry, QString* damage) const;

private:
    std::shared_ptr<ArchiveFile> archive;
};

} // namespace ZipDirectory
