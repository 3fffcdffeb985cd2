#pragma once

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>

// Formats that FileTypeDetector names. Several signatures can yield one type;
// 39 is never produced.
namespace FileType {
enum Value : int {
    SevenZip = 0,
    MachO64 = 1,
    Bmp = 2,
    Bzip2 = 3,
    Magic305C72A7 = 4,
    JavaClass = 5,
    ArArchive = 6,
    AppleDiskImage = 7,
    Eps = 8,
    WindowsExecutable = 9,
    OpenExr = 10,
    Gif = 11,
    Gzip = 12,
    Hmmer = 13,
    Iso9660 = 14,
    Jpeg = 15,
    Lzip = 16,
    UnixCompress = 17,
    Matroska = 18,
    Mork = 19,
    QuickTime = 20,
    Mp3 = 21,
    Mp4 = 22,
    Mpeg = 23,
    Ole2 = 24,
    Pdf = 25,
    BinaryPlist = 26,
    Png = 27,
    PostScript = 28,
    Psd = 29,
    Rar = 30,
    Riff = 31,
    Rpm = 32,
    Sqlite = 33,
    Tiff = 34,
    Asf = 35,
    Xml = 36,
    Xz = 37,
    Zip = 38,
    Unknown = 40,
};
} // namespace FileType

// One signature: length bytes of magic that must stand at offset.
struct FileSignature
{
    const unsigned char* magic;
    int type;
    int offset;
    quint8 length;
};

using FileSignatureTable = QList<QSharedPointer<const FileSignature>>;

// Names the format of a file or of bytes by fixed signatures at fixed
// offsets. The first matching row of a table decides. The tables are built
// once and only read afterwards, so any thread may detect at any time.
class FileTypeDetector
{
public:
    FileTypeDetector() = delete;

    // The whole table in matching order (62 rows).
    static const FileSignatureTable& signatures();
    // The rows whose type is listed, in table order, each row once.
    static FileSignatureTable signaturesOfTypes(const QList<int>& types);
    // Archives, compressed streams and media that would not shrink further.
    static const QList<int>& compressedTypes();
    static const FileSignatureTable& compressedSignatures();

    // A FileType value; FileType::Unknown when no row matches, the data is
    // empty or the file cannot be read.
    static int detect(const QByteArray& data, const FileSignatureTable& table = signatures());
    // Reads only the bytes the rows need, once per offset.
    static int detect(const QString& path, const FileSignatureTable& table = signatures());

    static bool isAlreadyCompressed(const QByteArray& data);
    static bool isAlreadyCompressed(const QString& path);
};
