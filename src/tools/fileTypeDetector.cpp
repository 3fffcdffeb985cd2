/*
 * Recognises file formats by comparing fixed byte strings at fixed offsets, either in a buffer or
 * in a file on disk. A static array of rows is turned once into a shared table of FileSignature
 * objects whose magic pointers point into that array. Subsets such as the compressed-format table
 * are filtered from it and keep the same order. Both detect overloads walk a table from the top
 * and return the type of the first row whose bytes match, so row order settles conflicts. The
 * isAlreadyCompressed helpers are detect run against the compressed subset.
 */
#include "tools/fileTypeDetector.h"

#include "_fileDirTools/fileHandle.h"

#include <QMap>

#include <cstring>

namespace {

// Static source of one signature. bytes has 22 slots because the longest magic, the Mork row, is
// 22 bytes long; shorter rows leave the rest zero and never read it.
struct SignatureRow
{
    int type;
    int offset;
    quint8 length;
    unsigned char bytes[22];
};

// Matching order matters: the first row that matches decides (a self-extracting
// zip is an executable first).
const SignatureRow signatureRows[] = {
    {FileType::SevenZip, 0, 6, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}},
    {FileType::MachO64, 0, 4, {0xCF, 0xFA, 0xED, 0xFE}},
    {FileType::Bmp, 0, 2, {0x42, 0x4D}},
    {FileType::Bzip2, 0, 3, {0x42, 0x5A, 0x68}},
    {FileType::Magic305C72A7, 0, 8, {0x30, 0x5C, 0x72, 0xA7, 0x1B, 0x6D, 0xFB, 0xFC}},
    {FileType::JavaClass, 0, 4, {0xCA, 0xFE, 0xBA, 0xBE}},
    {FileType::ArArchive, 0, 7, {0x21, 0x3C, 0x61, 0x72, 0x63, 0x68, 0x3E}},
    {FileType::AppleDiskImage, 0, 7, {0x78, 0x01, 0x73, 0x0D, 0x62, 0x62, 0x60}},
    {FileType::Eps, 0, 4, {0xC5, 0xD0, 0xD3, 0xC6}},
    {FileType::WindowsExecutable, 0, 3, {0x4D, 0x5A, 0x90}},
    {FileType::WindowsExecutable, 0, 3, {0x4D, 0x5A, 0x78}},
    {FileType::OpenExr, 0, 4, {0x76, 0x2F, 0x31, 0x01}},
    {FileType::Gif, 0, 6, {0x47, 0x49, 0x46, 0x38, 0x37, 0x61}},
    {FileType::Gif, 0, 6, {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}},
    {FileType::Gzip, 0, 2, {0x1F, 0x8B}},
    {FileType::Hmmer, 0, 8, {0x48, 0x4D, 0x4D, 0x45, 0x52, 0x32, 0x2E, 0x30}},
    {FileType::Hmmer, 0, 7, {0x48, 0x4D, 0x4D, 0x45, 0x52, 0x33, 0x2F}},
    {FileType::Iso9660, 32769, 5, {0x43, 0x44, 0x30, 0x30, 0x31}},
    {FileType::Iso9660, 34817, 5, {0x43, 0x44, 0x30, 0x30, 0x31}},
    {FileType::Iso9660, 36865, 5, {0x43, 0x44, 0x30, 0x30, 0x31}},
    {FileType::Jpeg, 0, 3, {0xFF, 0xD8, 0xFF}},
    {FileType::Lzip, 0, 4, {0x4C, 0x5A, 0x49, 0x50}},
    {FileType::UnixCompress, 0, 2, {0x1F, 0x9D}},
    {FileType::UnixCompress, 0, 2, {0x1F, 0xA0}},
    {FileType::Mork, 0, 22, {0x2F, 0x2F, 0x20, 0x3C, 0x21, 0x2D, 0x2D, 0x20, 0x3C, 0x6D, 0x64,
                             0x62, 0x3A, 0x6D, 0x6F, 0x72, 0x6B, 0x3A, 0x7A, 0x20, 0x76, 0x3D}},
    {FileType::Mp3, 0, 3, {0x49, 0x44, 0x33}},
    {FileType::Mp3, 0, 2, {0xFF, 0xF1}},
    {FileType::Mp3, 0, 2, {0xFF, 0xF9}},
    {FileType::Mp3, 0, 2, {0xFF, 0xFB}},
    {FileType::Mp4, 0, 12, {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x6D, 0x70, 0x34, 0x32}},
    {FileType::Mp4, 4, 8, {0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6F, 0x6D}},
    {FileType::Mp4, 0, 12, {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70, 0x35}},
    {FileType::Mp4, 0, 12, {0x00, 0x00, 0x00, 0x1C, 0x66, 0x74, 0x79, 0x70, 0x4D, 0x53, 0x4E, 0x56}},
    {FileType::Mpeg, 0, 4, {0x00, 0x00, 0x01, 0xB3}},
    {FileType::Mpeg, 0, 4, {0x00, 0x00, 0x01, 0xB5}},
    {FileType::Mpeg, 0, 4, {0x00, 0x00, 0x01, 0xB8}},
    {FileType::Mpeg, 0, 4, {0x00, 0x00, 0x01, 0xBA}},
    {FileType::Matroska, 0, 4, {0x1A, 0x45, 0xDF, 0xA3}},
    {FileType::QuickTime, 4, 8, {0x66, 0x74, 0x79, 0x70, 0x71, 0x74, 0x20, 0x20}},
    {FileType::QuickTime, 4, 4, {0x6D, 0x6F, 0x6F, 0x76}},
    {FileType::Ole2, 0, 8, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
    {FileType::Pdf, 0, 4, {0x25, 0x50, 0x44, 0x46}},
    {FileType::BinaryPlist, 0, 7, {0x62, 0x70, 0x6C, 0x69, 0x73, 0x74, 0x30}},
    {FileType::BinaryPlist, 0, 7, {0x62, 0x70, 0x6C, 0x69, 0x73, 0x74, 0x31}},
    {FileType::Png, 0, 8, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
    {FileType::PostScript, 0, 4, {0x25, 0x21, 0x50, 0x53}},
    {FileType::Psd, 0, 4, {0x38, 0x42, 0x50, 0x53}},
    {FileType::Rar, 0, 7, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}},
    {FileType::Rar, 0, 8, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00}},
    {FileType::Riff, 0, 4, {0x52, 0x49, 0x46, 0x46}},
    {FileType::Rpm, 0, 4, {0xED, 0xAB, 0xEE, 0xDB}},
    {FileType::Sqlite, 0, 14, {0x53, 0x51, 0x4C, 0x69, 0x74, 0x65, 0x20, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x20}},
    {FileType::Tiff, 0, 4, {0x49, 0x49, 0x2A, 0x00}},
    {FileType::Tiff, 0, 4, {0x4D, 0x4D, 0x00, 0x2A}},
    {FileType::Asf, 0, 16, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {FileType::Xml, 0, 6, {0x3C, 0x3F, 0x78, 0x6D, 0x6C, 0x20}},
    {FileType::Xz, 0, 6, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}},
    {FileType::Zip, 0, 4, {0x50, 0x4B, 0x03, 0x04}},
    {FileType::Zip, 0, 4, {0x50, 0x4B, 0x07, 0x08}},
    {FileType::Zip, 30, 6, {0x50, 0x4B, 0x4C, 0x49, 0x54, 0x45}},
    {FileType::Zip, 526, 5, {0x50, 0x4B, 0x53, 0x70, 0x58}},
    {FileType::Zip, 29152, 6, {0x57, 0x69, 0x6E, 0x5A, 0x69, 0x70}},
};

// Compares only the first row.length bytes. The caller must make sure that many bytes are readable
// at bytes, and both detect overloads check this against the data or file size first.
bool magicMatches(const FileSignature& row, const char* bytes)
{
    return std::memcmp(bytes, row.magic, row.length) == 0;
}

} // namespace

const FileSignatureTable& FileTypeDetector::signatures()
{
    // Built on the first call, and the function-local static is initialised only once even with
    // concurrent callers. Each FileSignature points into signatureRows, which lives for the whole
    // program, so the magic pointers stay valid.
    static const FileSignatureTable table = [] {
        FileSignatureTable rows;
        for (const SignatureRow& row : signatureRows)
            rows.append(QSharedPointer<const FileSignature>(
                new FileSignature{row.bytes, row.type, row.offset, row.length}));
        return rows;
    }();
    return table;
}

// A linear scan over the full table, so the result keeps the full table's order and its
// first-match behaviour. A type listed twice in types still yields each row only once, because the
// test is made per row.
FileSignatureTable FileTypeDetector::signaturesOfTypes(const QList<int>& types)
{
    FileSignatureTable rows;
    for (const QSharedPointer<const FileSignature>& row : signatures()) {
        if (types.contains(row->type))
            rows.append(row);
    }
    return rows;
}

const QList<int>& FileTypeDetector::compressedTypes()
{
    static const QList<int> types{
        FileType::SevenZip,  FileType::Bzip2,        FileType::ArArchive, FileType::AppleDiskImage,
        FileType::OpenExr,   FileType::Gzip,         FileType::Iso9660,   FileType::Jpeg,
        FileType::Lzip,      FileType::UnixCompress, FileType::Matroska,  FileType::QuickTime,
        FileType::Mp3,       FileType::Mp4,          FileType::Mpeg,      FileType::Png,
        FileType::Psd,       FileType::Rar,          FileType::Riff,      FileType::Rpm,
        FileType::Asf,       FileType::Xz,           FileType::Zip,
    };
    return types;
}

const FileSignatureTable& FileTypeDetector::compressedSignatures()
{
    // Filtered once, on the first call, from the full table through signaturesOfTypes.
    static const FileSignatureTable table = signaturesOfTypes(compressedTypes());
    return table;
}

int FileTypeDetector::detect(const QByteArray& data, const FileSignatureTable& table)
{
    if (data.isEmpty())
        return FileType::Unknown;
    for (const QSharedPointer<const FileSignature>& row : table) {
        // Skips rows that would run past the end of the data: the Iso9660 row at offset 32769 with
        // 5 bytes needs at least 32774 bytes. The sum is formed in qsizetype.
        if (data.size() >= qsizetype(row->offset) + row->length && magicMatches(*row, data.constData() + row->offset))
            return row->type;
    }
    return FileType::Unknown;
}

int FileTypeDetector::detect(const QString& path, const FileSignatureTable& table)
{
    FileHandle handle(path);
    if (!handle.isOpen())
        return FileType::Unknown;
    const qint64 size = handle.size();
    // An empty file, or one whose size is not reported as positive, matches nothing, just as empty
    // data does.
    if (size <= 0)
        return FileType::Unknown;

    // Rows that share an offset share one read, grown to the longest magic
    // tried there so far.
    QMap<int, QByteArray> readAt;
    for (const QSharedPointer<const FileSignature>& row : table) {
        // Rows that lie past the end of the file are skipped without any read.
        if (size < qint64(row->offset) + row->length)
            continue;
        // operator[] creates an empty buffer the first time an offset is seen.
        QByteArray& bytes = readAt[row->offset];
        const qsizetype have = bytes.size();
        // Only the missing tail is read. With the full table, the SevenZip row reads bytes 0 to 5
        // and MachO64 reuses them. Magic305C72A7, with 8 bytes, then seeks to 6 and reads 2 more.
        if (have < row->length) {
            // A failed seek drops only this row. The buffer for this offset is left as it was, so
            // later rows at the same offset can still try.
            if (!handle.seek(qint64(row->offset) + have))
                continue;
            bytes.resize(row->length);
            // A failed read ends the whole detection as Unknown instead of comparing against bytes
            // the read did not fill.
            if (!handle.read(bytes.data() + have, qint64(row->length) - have))
                return FileType::Unknown;
        }
        if (magicMatches(*row, bytes.constData()))
            return row->type;
    }
    return FileType::Unknown;
}

bool FileTypeDetector::isAlreadyCompressed(const QByteArray& data)
{
    // True when the data matches any signature in the compressed subset; empty data gives false.
    return detect(data, compressedSignatures()) != FileType::Unknown;
}

bool FileTypeDetector::isAlreadyCompressed(const QString& path)
{
    // Works as the byte version does but reads from the file; a file that cannot be opened or read
    // gives false.
    return detect(path, compressedSignatures()) != FileType::Unknown;
}
