#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <minizip/unzip.h>

// The compressed formats of the file library: recognising bzip2, gzip, BGZF
// and zip files, decompressing them into a file, xz over liblzma for byte
// arrays and files, verified compression of byte arrays, and zip archives
// over minizip. All members are static; failures are results (false, an
// empty list, a minizip status) with a debug line naming the file.
class CompressionTools
{
    Q_DECLARE_TR_FUNCTIONS(CompressionTools)

public:
    CompressionTools() = delete;

    // --- Recognition ---
    static QByteArray bzip2Magic(); // "BZh"
    static QByteArray gzipMagic();  // 1F 8B 08
    static QByteArray zipMagic();   // 50 4B 03 04
    // The first 16 bytes of a BGZF block; built once, returned as a copy.
    static QByteArray bgzfHeader();
    // The same bytes, built afresh on every call.
    static QByteArray makeBgzfHeader();
    static int bgzfHeaderSize(); // 16

    // True for a bzip2 or a plain gzip file; a BGZF file counts as not
    // compressed. openFailed tells a file that could not be read.
    static bool isCompressedFile(const QString& path, bool* openFailed = nullptr);

    // The largest result the in-memory forms (xz byte arrays, compress,
    // decompress, zipData, unzipData) produce; more fails with a debug line.
    // Their xz decoders take at most 96 MiB beside it (a stream asking for
    // more is refused), so that the whole stays under 400 MiB. The file forms
    // stream and have no such limit.
    static constexpr qint64 maxInMemorySize = 256ll * 1024 * 1024;

    // --- Decompression into a file ---
    // A bzip2 (concatenated streams too), gzip (every member, BGZF included)
    // or single-entry zip source. The destination is replaced only when the
    // whole source decoded; a truncated or damaged source gives false and
    // leaves it as it was. A destination that is the source is refused. An
    // existing destination keeps its mode (and owner and group where the
    // process may set them). Bytes after the last stream are ignored, with a
    // debug line, unless they start with the format's magic or the source
    // ends inside it: then they are a further stream, which must decode whole.
    static bool decompressFile(const QString& source, const QString& destination);

    // --- Compression into a file (an empty source gives a valid empty stream) ---
    static bool gzipCompress(const QString& source, const QString& destination); // level 6, as gzip
    static bool bzip2Compress(const QString& source, const QString& destination); // 900k blocks, as bzip2

    // --- xz ---
    static bool xzCompress(const QByteArray& input, QByteArray& output);
    static bool xzCompress(const QString& source, const QString& destination);
    // Concatenated xz streams decode whole, as xz -d does; zero bytes between
    // them come in fours, any other count before a further stream fails the
    // input. Trailing bytes are treated as by decompressFile. A stream of
    // several blocks that state their sizes decodes on a thread per core.
    static bool xzDecompress(const QByteArray& input, QByteArray& output);
    static bool xzDecompress(const QString& source, const QString& destination);
    // The liblzma messages; each logs nothing for code 0.
    static void logEncoderInitError(int code);
    static void logDecoderInitError(int code);
    static void logEncodeError(int code);
    static void logDecodeError(int code);

    // --- Byte arrays ---
    // xz, else a single-entry zip, whichever reproduces the data exactly; the
    // data is replaced only then.
    static bool compress(QByteArray& data);
    // xz or zip data, recognised by its signature.
    static bool decompress(QByteArray& data);
    static QByteArray joinChunks(const QList<QByteArray>& chunks);

    // --- Zip archives ---
    static bool zipData(const QByteArray& input, QByteArray& output);
    static bool unzipData(const QByteArray& input, QByteArray& output);
    // A file or a folder (entries named from its parent folder); an empty
    // zip path is the source's path with ".zip".
    static bool zip(const QString& source, QString zipPath = QString());
    // Entry names relative to the base folder (the file name alone when the
    // base folder's path is empty), "\" and ":" stored as they are. The
    // archive is written beside its place and moved there only when complete.
    static bool zip(const QStringList& files, const QDir& baseFolder, const QString& zipPath);
    // Every entry into the destination (empty: the zip's own folder). Names
    // are UTF-8 when flagged so or written by a Unix tool, code page 437
    // otherwise; "\" separates like "/" only in entries made on MS-DOS/FAT,
    // OS/2, NTFS or VFAT; a Unicode Path field whose CRC matches the stored
    // name gives the name. An archive with any entry name that would land
    // outside the destination (absolute, "..", a drive letter), with a
    // symbolic-link entry, with two entries for one file, with a name that is
    // both a file and a folder, with a name that is no file but holds data,
    // with an entry that cannot be extracted (encrypted, or compressed other
    // than stored or deflate), with entries whose bytes overlap each other or
    // the central directory, with a local header that disagrees with its
    // directory record (its name too), or whose end record does not agree
    // with its central directory is refused before anything is made, the
    // destination folder included. Folders are
    // made and entered through the descriptors of their parents, never
    // through a link, the destination's missing folders too: only the part
    // of its path that exists is looked up. Files, and folders the
    // extraction makes, get the permissions an entry made on Unix stores
    // (0777 bits, less the umask), a read-only file made on MS-DOS/FAT or
    // NTFS 0444 less the umask; a file already there keeps its own. Files
    // and folders get the time unzip gives them: the local header's time
    // field (0x5455, 0x5855) where it is sound, else the directory
    // record's, else the local DOS time (a time never refuses an archive);
    // folders once their content is written. An entry's content takes
    // its name only once its size and CRC match what the archive states; a
    // file or link that stood at its name is replaced (a link never
    // followed), but a new file never replaces what appeared at its name
    // meanwhile. False when any entry fails, also for an archive whose end
    // record is missing, cut short or impossible. A refused archive leaves
    // nothing behind; a failure while writing (damaged data, a full disk)
    // stops at that entry and leaves the entries and folders written before
    // it. The single-entry forms (unzipSingleFile, decompressFile, unzipData)
    // go through the same checks and extract the same way onto their
    // destination.
    static bool unzip(const QString& zipPath, QString destination = QString());
    static bool unzipSingleFile(const QString& zipPath, const QString& destination);
    static QStringList zipEntries(const QString& zipPath, bool skipMacOsFolder);
    // Null on failure; close it with unzClose.
    static unzFile openZip(const QString& zipPath);
    // File entries in archive order; folder entries are left out.
    static QStringList entryNames(unzFile archive);
    // Extracts the entries of an open archive (from openZip) into the
    // folder, which must exist (absolute; an empty one is the current
    // directory), as unzip does. Returns the first failing status or 0. A
    // non-null password is refused (UNZ_PARAMERROR).
    static int extractEntries(unzFile archive, int withoutPath, const char* password,
                              const QString& destinationFolder = QString());
    static int extractCurrentEntry(unzFile archive, int* withoutPath, const char* password,
                                   const QString& destinationFolder = QString());
    // Absolute paths of the files below the folder (empty: the root); no
    // links, no hidden entries.
    static QStringList filesInFolder(const QString& root, QString folder = QString());
    static bool setCurrentDirectory(const QString& path);
    static bool setCurrentDirectory(const char* utf8Path);
    // The last-write time as a DOS date-time (date high, time low) in local time.
    static bool fileDosTime(const char* utf8Path, quint32* dosDateTime);
    static bool setFileDosTime(const char* utf8Path, quint32 dosDateTime);
    static bool isLargeFile(const char* utf8Path);
    // 1 made, 0 failed or empty path.
    static int makeDirectory(const char* utf8Path);
    static int createDirectory(const char* utf8Path);

    // True when the entry name ("\" a separator) stays inside the folder it
    // is extracted to.
    static bool isSafeEntryName(QString name);
};
