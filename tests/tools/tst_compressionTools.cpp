/*
 * Tests CompressionTools' gzip, bzip2, xz and zip readers and writers inside a sandbox folder that
 * init empties before every test function and data row. Inputs come from three places: the
 * command-line tools run through QProcess, archives written entry by entry with minizip so that
 * names, hosts, flags, sizes and CRCs can be stated freely, and fixed fixtures that are either
 * embedded as base64 or read from the test data folder. Helpers in the anonymous namespace build
 * these inputs and patch single fields of zip and xz headers in place. Most tests check the call's
 * result, its log lines through LogCapture, and the tree left in the work folder together. The
 * tree check is what shows that a refused or failing call kept the old destination and left no
 * partial or temporary file.
 */
#include "tools/compressionTools.h"
#include "_fileDirTools/fileDirTools.h"
#include "fileFixtures.h"
#include "smallVolume.h"
#include "zipFixtures.h"
#include "testSupport.h"
#include "tools/memoryTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileFixtures;
using ZipFixtures::rawDeflate;

namespace {

// The folder every test writes in, under the sandbox root. init removes it and makes it again
// before each test, so treeOf(work()) lists only what the current test or row created.
QString work()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/work");
}

// Joins a relative path onto the work folder as given, without cleaning it: at("dest/a.txt") is
// work() + "/dest/a.txt". A "./" or ".." in the argument stays in the path.
QString at(const QString& relative)
{
    return work() + QLatin1Char('/') + relative;
}

// Text and random bytes mixed, as real data is.
QByteArray mixedData(int size, quint32 seed = 7)
{
    // The generator is seeded, so the same size and seed give the same bytes in every run. Tests
    // rely on this to rebuild the expected content instead of keeping it, for example comparing
    // against mixedData(400000) after a round trip.
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        // Each round adds a text line that names the current length, then 64 random bytes. The
        // text lets the data compress somewhat, and the random part keeps it from shrinking to
        // almost nothing.
        data += "Line " + QByteArray::number(data.size()) + " of some text that repeats a little.\n";
        for (int i = 0; i < 64; ++i)
            data += char(random.bounded(256));
    }
    // The last round goes past size, and resize cuts the result back to exactly size bytes. A size
    // of 0 never enters the loop and gives an empty array.
    data.resize(size);
    return data;
}

// Runs a tool with the input on standard input; its standard output.
QByteArray runTool(const QString& tool, const QStringList& arguments, const QByteArray& input, int* exitCode = nullptr,
                   const QString& folder = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // C.UTF-8 fixes the tools' language and character set, so outputs such as the zipinfo listing
    // and the unzip -Z1 names can be compared byte for byte.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    // Tools that take relative names, such as zip with its list of files, run in the given folder.
    // An empty folder leaves the working directory unchanged.
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(tool, arguments);
    // All of the input is written before the wait starts. Closing the write channel then gives the
    // tool end of input; without that, a tool reading standard input, such as gzip -c, would keep
    // waiting.
    process.write(input);
    process.closeWriteChannel();
    // Waits at most two minutes. The wait's own result is ignored, and callers that care about
    // success pass exitCode and look at it.
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Only standard output comes back and standard error is dropped, so a failing tool usually
    // gives an empty or partial array.
    return process.readAllStandardOutput();
}

quint32 crcOf(const QByteArray& data)
{
    // The zlib CRC-32 of the whole array, starting from 0. This is the checksum that zip records
    // state and that gzip trailers end with.
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// One entry for writeZip to store, or one file for toolZip to create. Brace initialisation fills
// the fields in order, so {"dos", text, false, 0, false, -1, -1, 0100600} means: not a link, host
// 0, no UTF-8 flag, true size and CRC, and mode 0100600.
struct Entry
{
    QByteArray name;
    QByteArray content;
    // The entry is a symbolic link and its content is the link target. writeZip then stores
    // S_IFLNK | 0777 as the mode and ignores the mode field.
    bool link = false;
    int host = 3; // the system that made the entry: 3 Unix, 0 MS-DOS
    // Sets general purpose bit 11 in writeZip, the zip flag that declares the name to be UTF-8.
    bool utf8Flag = false;
    qint64 statedSize = -1; // what the archive says; -1: the truth
    // -1 stores the true CRC-32 of content; any other value is stored exactly as given, for
    // example 0xDEADBEEF.
    qint64 statedCrc = -1;
    int mode = -1; // the stored Unix mode (type bits too), or of the tool's file
};

// An archive with exactly the names, hosts, flags, sizes and CRCs given,
// written with minizip itself, so that entries no zip tool would write can
// be tried.
bool writeZip(const QString& path, const QList<Entry>& entries)
{
    // The path is passed to minizip as UTF-8 bytes, and APPEND_STATUS_CREATE starts a new archive
    // rather than adding to one.
    zipFile archive = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!archive)
        return false;
    // ok turns false at the first entry that fails. The && chain then skips every minizip call for
    // all later entries, but the loop still runs to the end and zipClose still runs.
    bool ok = true;
    for (const Entry& entry : entries) {
        // Zero-initialised, so times and external attributes start at 0. An entry with mode -1
        // that is not a link therefore stores no Unix mode at all, which is the case "Unix without
        // a mode" needs.
        zip_fileinfo info = {};
        // The Unix mode, file type bits included, goes in the upper 16 bits of the external
        // attributes. For example, 0100644 is stored as 0100644 << 16.
        if (entry.link)
            info.external_fa = uLong(S_IFLNK | 0777) << 16;
        else if (entry.mode >= 0)
            info.external_fa = uLong(entry.mode) << 16;
        // The host goes in the upper byte of "version made by": host 3 gives (3 << 8) | 20 = 788,
        // and host 0 gives 20.
        const uLong madeBy = uLong(entry.host << 8) | 20;
        // Stating a size apart from the content lets a record lie. inMemoryFormsAreBounded, for
        // instance, states 5 GiB for 1 MiB of zeros.
        const qint64 size = entry.statedSize >= 0 ? entry.statedSize : entry.content.size();
        const uLong crc = uLong(entry.statedCrc >= 0 ? entry.statedCrc : crcOf(entry.content));
        // The content is deflated here, not by minizip, and written in raw mode. That way the size
        // and CRC passed to zipCloseFileInZipRaw64 are taken as stated rather than computed from
        // the data.
        const QByteArray deflated = rawDeflate(entry.content);
        // zip64 records are requested only when the stated size reaches 0xFFFFFFFF, which a 32-bit
        // size field cannot hold. The method and negative window bits describe raw deflate data,
        // matching rawDeflate.
        ok = ok
            && zipOpenNewFileInZip4_64(archive, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, 6, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy,
                                       entry.utf8Flag ? 1 << 11 : 0, size >= 0xFFFFFFFFLL ? 1 : 0)
                == ZIP_OK
            && zipWriteInFileInZip(archive, deflated.constData(), unsigned(deflated.size())) == ZIP_OK
            && zipCloseFileInZipRaw64(archive, ZPOS64_T(size), crc) == ZIP_OK;
    }
    // Closing writes the central directory. The result is true only when the close and every entry
    // succeeded.
    return zipClose(archive, nullptr) == ZIP_OK && ok;
}

// The archive that a tool writes of the files (a name ending in "/" is a
// folder; modes are given to the files and folders): "zip", "zip -fz"
// (zip64), "zip -r" (the top names, recursively, folder entries too),
// "python" or "python zip64" (Python's zipfile). False when the tool is
// missing or fails.
bool toolZip(const QString& maker, const QString& path, const QList<Entry>& files)
{
    // The files are made in a sibling folder named after the archive, such as made.zip.files, and
    // the tool runs inside it so that entry names are relative.
    const QString folder = path + QStringLiteral(".files");
    if (!QDir().mkpath(folder))
        return false;
    QStringList names;
    for (const Entry& file : files) {
        const QString name = QString::fromUtf8(file.name);
        const QString made = folder + QLatin1Char('/') + name;
        // A name ending in '/' makes a folder. Any other name first gets its parent folders, then
        // the file itself. Any failure returns false before a tool has run.
        if (name.endsWith(QLatin1Char('/')) ? !QDir().mkpath(made)
                                            : (!QDir().mkpath(QFileInfo(made).absolutePath()) || !writeFile(made, file.content)))
            return false;
        // For "zip -r" only the distinct top-level names go on the command line, because the tool
        // recurses into them. For example, private/ and private/key both give the single name
        // private. Every other maker gets each name.
        const QString top = name.section(QLatin1Char('/'), 0, 0);
        if (maker != QLatin1String("zip -r"))
            names.append(name);
        else if (!names.contains(top))
            names.append(top);
    }
    // Deepest first, so that a folder without write permission comes last.
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        // Only the permission bits, mode & 07777, are passed to chmod, so modes given with file
        // type bits still apply. Entries with mode -1 keep whatever writeFile or mkpath gave them.
        if (file->mode >= 0 && ::chmod(native(folder + QLatin1Char('/') + QString::fromUtf8(file->name)).constData(),
                                       mode_t(file->mode & 07777)) != 0)
            return false;
    }
    int code = -1;
    // Every maker that starts with "zip" runs the zip tool, and all other makers run Python's
    // zipfile.
    if (maker.startsWith(QLatin1String("zip"))) {
        // A missing tool returns false; damagedArchives and soundArchivesFromTools turn that into
        // a skip.
        if (!haveTool(QStringLiteral("zip")))
            return false;
        QStringList options{QStringLiteral("-q")};
        // endsWith accepts both "zip -fz" and "zip-fz", which is the spelling damagedArchives
        // uses.
        if (maker.endsWith(QLatin1String("-fz")))
            options.append(QStringLiteral("-fz"));
        // endsWith picks up "zip -r" here. The file list above already holds only its top-level
        // names.
        if (maker.endsWith(QLatin1String("-r")))
            options.append(QStringLiteral("-r"));
        // The archive path and the names are relative to nothing in particular: path is absolute,
        // and names are resolved in folder, where the tool runs.
        runTool(QStringLiteral("zip"), options + QStringList{path} + names, QByteArray(), &code, folder);
    } else {
        if (!haveTool(QStringLiteral("python3")))
            return false;
        // The script writes each named file as one deflated entry, in the order given. An argument
        // "1" forces zip64 records even for small entries. Each ZipInfo is built from the name
        // alone, not from the file on disk.
        const QString script = QStringLiteral(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    for n in sys.argv[3:]:\n"
            "        with open(n, 'rb') as f, z.open(zipfile.ZipInfo(n), 'w', force_zip64=sys.argv[2] == '1') as e:\n"
            "            e.write(f.read())\n");
        // The script is passed with -c, followed by the archive path, the zip64 switch and the
        // names, which the script reads as sys.argv[1], sys.argv[2] and sys.argv[3:].
        runTool(QStringLiteral("python3"),
                QStringList{QStringLiteral("-c"), script, path,
                            maker.endsWith(QLatin1String("zip64")) ? QStringLiteral("1") : QStringLiteral("0")}
                    + names,
                QByteArray(), &code, folder);
    }
    // Read-only folders first become removable again.
    for (const Entry& file : files) {
        // Only folder entries are reset, to 0700. Removing a file needs write permission on its
        // folder, not on the file, so read-only files need no change.
        if (file.name.endsWith('/'))
            ::chmod(native(folder + QLatin1Char('/') + QString::fromUtf8(file.name)).constData(), 0700);
    }
    // The temporary folder is removed whether or not the tool succeeded, and the tool's exit code
    // alone decides the result.
    QDir(folder).removeRecursively();
    return code == 0;
}

// Archives written by 7-Zip's command line: a plain stored "a.txt" first,
// then "b.txt" (1,341 bytes of text) as 7-Zip wrote it.
QByteArray sevenZipFixture(const QString& name)
{
    // Built once, on the first call. The keys are the archive column values of
    // unextractableEntriesRefuseTheArchive, plus "modes" for storedPermissions.
    static const QHash<QString, const char*> fixtures = {
        // b.txt with Deflate64 (method 9).
        {QStringLiteral("deflate64"),
         "UEsDBAoAAAAAABgzjV0qs0rHBgAAAAYAAAAFAAAAYS50eHRmaXJzdApQSwMEFQAAAAkAGDONXVKmlVd8AAAAPQUAAAUAAABiLnR4"
         "dJXRyw3CMBBF0T1VTAEseC986zET2VKIEUaifaRUkLs/u7O0NUPR5/jWjJGlr8+Y25LH+NVWapT+en9yjByHzRrYCdgzsBdgr8De"
         "gL0D+wBWJ4LJnEidyJ1InsieSJ/In0igyKDJoMmgyaDJoMmgyaDJoMmgyaDJ4LRz8A9QSwECPwMKAAAAAAAYM41dKrNKxwYAAAAG"
         "AAAABQAkAAAAAAAAACCApIEAAAAAYS50eHQKACAAAAAAAAEAGAC4+UqmyordAQAAAAAAAAAAAAAAAAAAAABQSwECPwMVAAAACQAY"
         "M41dUqaVV3wAAAA9BQAABQAkAAAAAAAAACCApIEpAAAAYi50eHQKACAAAAAAAAEAGAD4lUumyordAQAAAAAAAAAAAAAAAAAAAABQ"
         "SwUGAAAAAAIAAgCuAAAAyAAAAAAA"},
        // b.txt with BZip2 (method 12).
        {QStringLiteral("bzip2"),
         "UEsDBAoAAAAAABgzjV0qs0rHBgAAAAYAAAAFAAAAYS50eHRmaXJzdApQSwMELgAAAAwAGDONXVKmlVefAAAAPQUAAAUAAABiLnR4"
         "dEJaaDkxQVkmU1l+w3l7AAG92YAAEEAEf+APZ9yAMADMBHqoD9U/VAaABigAAABgmqqn/qqA0A0AxPYAlAG0AawApUO/DHLPSSbp"
         "bbbdrSSS84fEOMNDw8vLq47qlti21tttttttrb5h1w7YflDjD7h80OUP6HfD9hzh0h4Q94cIecOUOFDQ4Q4UOcOkPaHZD1hoah/i"
         "7kinChIP2G8vYFBLAQI/AwoAAAAAABgzjV0qs0rHBgAAAAYAAAAFACQAAAAAAAAAIICkgQAAAABhLnR4dAoAIAAAAAAAAQAYALj5"
         "SqbKit0BAAAAAAAAAAAAAAAAAAAAAFBLAQI/Ay4AAAAMABgzjV1SppVXnwAAAD0FAAAFACQAAAAAAAAAIICkgSkAAABiLnR4dAoA"
         "IAAAAAAAAQAYAPiVS6bKit0BAAAAAAAAAAAAAAAAAAAAAFBLBQYAAAAAAgACAK4AAADrAAAAAAA="},
        // b.txt deflated and encrypted with a password (ZipCrypto).
        {QStringLiteral("zipcrypto"),
         "UEsDBAoAAAAAABgzjV0qs0rHBgAAAAYAAAAFAAAAYS50eHRmaXJzdApQSwMEFAABAAgAGDONXVKmlVeIAAAAPQUAAAUAAABiLnR4"
         "dJYztaRFuvUt+xUTzFpHe7pc46q6aojBncv9kuvauyu1DAtbyi40ojYZObYppVIWtS8B+pTuKa7TqiWQ5QXXXmnywpNVi7ViHci7"
         "Y/gc+/Bkk0eYnsSPA3XVVpOM1vuqHmz7rpJzPfa6v1vAGm/8QqgfsqveEbCD0BpiRs3TSf/VDl1Y8cb6QCpQSwECPwMKAAAAAAAY"
         "M41dKrNKxwYAAAAGAAAABQAkAAAAAAAAACCApIEAAAAAYS50eHQKACAAAAAAAAEAGAC4+UqmyordAQAAAAAAAAAAAAAAAAAAAABQ"
         "SwECPwMUAAEACAAYM41dUqaVV4gAAAA9BQAABQAkAAAAAAAAACCApIEpAAAAYi50eHQKACAAAAAAAAEAGAD4lUumyordAQAAAAAA"
         "AAAAAAAAAAAAAABQSwUGAAAAAAIAAgCuAAAA1AAAAAAA"},
        // b.txt encrypted with AES-256 (method 99).
        {QStringLiteral("aes"),
         "UEsDBAoAAAAAABgzjV0qs0rHBgAAAAYAAAAFAAAAYS50eHRmaXJzdApQSwMEMwABAGMAGDONXQAAAACYAAAAPQUAAAUACwBiLnR4"
         "dAGZBwACAEFFAwgAIupXUdHSnOUiNdcD5HLGJNbRWKe2QTOPKkhAkcWWozjROFtz3W4z0CtR8dZn9GxVaP6BKJyHYhnTyEkOovf2"
         "zE3knlGgPr1hG3l9AkEex2Nf4pdmC/n167xm2sXhBXQRHer7d9/nPjke69fpoqOhgdJGxiD/nfHpkbLSMj/WWvpO1m4ASoQVj+rR"
         "9pUJeKjC92r9Z74aliFQSwECPwMKAAAAAAAYM41dKrNKxwYAAAAGAAAABQAkAAAAAAAAACCApIEAAAAAYS50eHQKACAAAAAAAAEA"
         "GAC4+UqmyordAQAAAAAAAAAAAAAAAAAAAABQSwECPwMzAAEAYwAYM41dAAAAAJgAAAA9BQAABQAvAAAAAAAAACCApIEpAAAAYi50"
         "eHQKACAAAAAAAAEAGAD4lUumyordAQAAAAAAAAAAAAAAAAAAAAABmQcAAgBBRQMIAFBLBQYAAAAAAgACALkAAADvAAAAAAA="},
        // Plain entries: a.txt stored with mode 0600, b.txt deflated with 0755.
        {QStringLiteral("modes"),
         "UEsDBAoAAAAAABgzjV0qs0rHBgAAAAYAAAAFAAAAYS50eHRmaXJzdApQSwMEFAAAAAgAGDONXVKmlVd8AAAAPQUAAAUAAABiLnR4"
         "dJXRyw3CMBBF0T1VTAEseC986zET2VKIEUaifaRUkLs/u7O0NUPR5/jWjJGlr8+Y25LH+NVWapT+en9yjByHzRrYCdgzsBdgr8De"
         "gL0D+wBWJ4LJnEidyJ1InsieSJ/In0igyKDJoMmgyaDJoMmgyaDJoMmgyaDJ4LRz8A9QSwECPwMKAAAAAAAYM41dKrNKxwYAAAAG"
         "AAAABQAkAAAAAAAAACCAgIEAAAAAYS50eHQKACAAAAAAAAEAGAC4+UqmyordAQAAAAAAAAAAAAAAAAAAAABQSwECPwMUAAAACAAY"
         "M41dUqaVV3wAAAA9BQAABQAkAAAAAAAAACCA7YEpAAAAYi50eHQKACAAAAAAAAEAGAD4lUumyordAQAAAAAAAAAAAAAAAAAAAABQ"
         "SwUGAAAAAAIAAgCuAAAAyAAAAAAA"},
    };
    // Decoded on every call, so each caller gets its own array to write to disk.
    return QByteArray::fromBase64(fixtures.value(name));
}

// Writes the low size bytes of value at offset at, least significant byte first, over bytes
// already there. For example, 0x1234 with size 2 writes 0x34 and then 0x12. The array must already
// reach at + size.
void putLe(QByteArray& bytes, qsizetype at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

// Reads size bytes at offset at as a little-endian number. It starts from the last byte, so each
// shift moves the earlier bytes up: the bytes 0x34 0x12 give 0x1234.
quint64 getLe(const QByteArray& bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

// The archive's only entry made to state another size and CRC, in its local
// header and its central directory record (zip64 fields too), as damage or
// a forger would leave it.
QByteArray withStatedSizeAndCrc(QByteArray zip, quint64 size, quint32 crc)
{
    // Where one header starts, the offsets in it of its CRC, its uncompressed size, its name
    // length and its extra length, and the length of its fixed part, after which the name and then
    // the extra field follow.
    struct Header
    {
        qsizetype at;
        int crc, uncompressed, nameLength, extraLength, fixed;
    };
    // The single entry's local header is at offset 0, and its central record is found by the
    // PK\x01\x02 signature. damagedArchives passes this helper archives of one entry only, which
    // is the case where that first central record is the entry's.
    const Header headers[] = {{0, 14, 22, 26, 28, 30}, {zip.indexOf(QByteArray("PK\x01\x02", 4)), 16, 24, 28, 30, 46}};
    for (const Header& header : headers) {
        // The CRC is always a 32-bit field and is written straight into place.
        putLe(zip, header.at + header.crc, crc, 4);
        // A 32-bit size of 0xFFFFFFFF means the real size is in the zip64 extra field. Any other
        // value is the size itself and is patched where it is.
        if (getLe(zip, header.at + header.uncompressed, 4) != 0xFFFFFFFFu) {
            putLe(zip, header.at + header.uncompressed, size, 4);
            continue;
        }
        // The zip64 extra field holds the size then; it comes first there.
        qsizetype extra = header.at + header.fixed + qsizetype(getLe(zip, header.at + header.nameLength, 2));
        // The extra field starts after the fixed part and the name, and runs for the stated extra
        // length. For data.bin's local header it starts 30 + 8 = 38 bytes in.
        const qsizetype end = extra + qsizetype(getLe(zip, header.at + header.extraLength, 2));
        // Walks the extra blocks, each a 2-byte ID and a 2-byte length followed by the data, until
        // it finds ID 1, the zip64 block, or runs out of blocks.
        while (extra + 4 <= end && getLe(zip, extra, 2) != 1)
            extra += 4 + qsizetype(getLe(zip, extra + 2, 2));
        // The first 8-byte value of the zip64 block, the uncompressed size, is patched only when
        // the block holds it within the extra field. Otherwise this header keeps its size.
        if (extra + 12 <= end)
            putLe(zip, extra + 4, size, 8);
    }
    // zip was taken by value, so only the returned copy carries the changes and the caller's bytes
    // are untouched.
    return zip;
}

// One BGZF block of the data: a gzip member whose extra field says its size.
QByteArray bgzfBlock(const QByteArray& data)
{
    const QByteArray deflated = rawDeflate(data);
    // bgzfHeader supplies the gzip header with its extra field up to the size slot. The two bytes
    // appended next hold the block's total length minus one.
    QByteArray block = CompressionTools::bgzfHeader();
    // The total is taken as 16 bytes of header, 2 size bytes, the deflated data and the 8-byte
    // trailer. For example, 100 deflated bytes give a total of 126, and 125 is stored.
    const int total = 16 + 2 + deflated.size() + 8;
    block += char((total - 1) & 0xff);
    block += char(((total - 1) >> 8) & 0xff);
    block += deflated;
    // The gzip trailer follows: the CRC-32 and then the data size, each 4 bytes, least significant
    // first. Empty data gives the empty end block.
    const quint32 crc = crcOf(data);
    for (int shift = 0; shift < 32; shift += 8)
        block += char((crc >> shift) & 0xff);
    for (int shift = 0; shift < 32; shift += 8)
        block += char((quint32(data.size()) >> shift) & 0xff);
    return block;
}

// A gzip member of the data in stored (uncompressed) deflate blocks.
QByteArray gzipStored(const QByteArray& data)
{
    // Stored output is a little longer than its input. The 1024 spare bytes cover the stored-block
    // headers and the gzip header and trailer for the sizes this file uses.
    QByteArray packed(data.size() + 1024, '\0');
    z_stream stream = {};
    // Level 0 writes stored blocks only, and window bits 16 + 15 ask zlib for a gzip wrapper
    // instead of a zlib one.
    deflateInit2(&stream, 0, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    // A single Z_FINISH call with room for all of the output produces the whole member.
    deflate(&stream, Z_FINISH);
    // Cut down to the bytes that deflate actually wrote.
    packed.resize(int(stream.total_out));
    deflateEnd(&stream);
    return packed;
}

// The size of the data in a gzip member, from its trailer.
quint32 gzipStoredSize(const QByteArray& member)
{
    // The last 4 bytes of a member are the data size modulo 2^32, little-endian. That is exact for
    // the small members this file makes.
    return quint32(getLe(member, member.size() - 4, 4));
}

// The text the fixtures in data/streams were made of (its README says how).
QByteArray fixtureText(int size, int salt = 0)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += i % 50 == 0 ? "Line " + QByteArray::number(i + salt) + " of a text that the stream tools compress.\n"
                            : QByteArray("A line of a text that the stream tools compress.\n");
    text.truncate(size);
    return text;
}

// A sound input of several streams or blocks as a tool writes it, what it
// decodes to, and where its last stream starts.
struct ToolStream
{
    QByteArray bytes;
    QByteArray content;
    // The offset where the last stream begins; damagedStreams aims its damage three quarters of
    // the way from here to the end. Makers that write one stream of several blocks leave it at 0,
    // so their damage lands three quarters into the whole input.
    qsizetype lastStream = 0;
};

// The makers of toolStream: each writes several streams, or one stream of
// several blocks (lbzip2, xz -T, pixz).
const char* const streamMakers[] = {"gzip members",  "pigz members", "bgzf blocks",   "bzip2 streams",
                                    "pbzip2 streams", "lbzip2 blocks", "xz streams",    "xz -T blocks",
                                    "pixz blocks",    "xz -T2 streams, blocks between"};

// Empty bytes when the tool is missing.
ToolStream toolStream(const QString& maker)
{
    ToolStream made;
    // Reads a checked-in stream from the streams folder of the test data. The expected content is
    // rebuilt with fixtureText rather than stored.
    const auto fixture = [](const char* name) {
        return contentOf(QStringLiteral(QS_TEST_DATA_DIR "/streams/") + QLatin1String(name));
    };
    // Two separate runs of the tool, each producing a complete stream, joined together. lastStream
    // is the size of the first run, where the second stream begins. A missing tool leaves made
    // empty, which callers read as a reason to skip.
    const auto twoStreams = [&made](const QString& tool) {
        if (!haveTool(tool))
            return;
        const QByteArray first = mixedData(100000, 1);
        const QByteArray second = mixedData(70000, 2);
        const QByteArray a = runTool(tool, {QStringLiteral("-c")}, first);
        made.bytes = a + runTool(tool, {QStringLiteral("-c")}, second);
        made.content = first + second;
        made.lastStream = a.size();
    };
    if (maker == QLatin1String("gzip members")) {
        twoStreams(QStringLiteral("gzip"));
    } else if (maker == QLatin1String("bzip2 streams")) {
        twoStreams(QStringLiteral("bzip2"));
    } else if (maker == QLatin1String("xz streams")) {
        twoStreams(QStringLiteral("xz"));
    } else if (maker == QLatin1String("bgzf blocks")) {
        // The last block is the empty end block; the last stream with data is
        // the one before it.
        made.content = mixedData(150000, 4);
        // 60000-byte pieces keep every block under BGZF's 64 KiB. The 150000 bytes become blocks
        // of 60000, 60000 and 30000, and lastStream ends at the start of the 30000-byte block.
        for (int offset = 0; offset < made.content.size(); offset += 60000) {
            made.lastStream = made.bytes.size();
            made.bytes += bgzfBlock(made.content.mid(offset, 60000));
        }
        // The empty end block is added after the loop, so lastStream stays on the last block that
        // holds data.
        made.bytes += bgzfBlock(QByteArray());
    } else if (maker == QLatin1String("xz -T blocks")) {
        if (haveTool(QStringLiteral("xz"))) {
            made.content = mixedData(700000, 5);
            // -T4 with 64 KiB blocks splits 700000 bytes into 11 blocks of a single stream, so
            // lastStream stays 0.
            made.bytes = runTool(QStringLiteral("xz"), {QStringLiteral("-T4"), QStringLiteral("--block-size=65536"),
                                                        QStringLiteral("-c")},
                                 made.content);
        }
    } else if (maker == QLatin1String("xz -T2 streams, blocks between")) {
        // Many small streams whose one block states its sizes, as xz -T2
        // writes each, with padding, around a stream of several blocks; the
        // last stream is small again.
        if (haveTool(QStringLiteral("xz"))) {
            // The small data is compressed once and the same stream bytes are repeated; -T2 makes
            // xz state the sizes in its one block.
            const QByteArray small = mixedData(3000, 13);
            const QByteArray smallStream =
                runTool(QStringLiteral("xz"), {QStringLiteral("-T2"), QStringLiteral("-c")}, small);
            const QByteArray blocks = mixedData(400000, 14);
            const QByteArray blocksStream = runTool(
                QStringLiteral("xz"), {QStringLiteral("-T4"), QStringLiteral("--block-size=65536"), QStringLiteral("-c")},
                blocks);
            // 120 small streams, with the stream of many blocks inserted before the 61st.
            // lastStream is reset each round, so it ends at the start of the 120th small stream.
            for (int i = 0; i < 120; ++i) {
                if (i == 60) {
                    made.bytes += blocksStream;
                    made.content += blocks;
                }
                made.lastStream = made.bytes.size();
                // Zero padding after every small stream but the last cycles through 0, 4 and 8
                // bytes by i % 3 * 4, which keeps it a multiple of four as xz padding requires.
                // For example, i = 5 gives 8 zeros.
                made.bytes += smallStream + QByteArray(i < 119 ? i % 3 * 4 : 0, '\0');
                made.content += small;
            }
        }
    } else if (maker == QLatin1String("pigz members")) {
        // The fixture holds several gzip members of 350000 and 60000 bytes of text.
        made.bytes = fixture("pigz.gz");
        made.content = fixtureText(350000) + fixtureText(60000, 7);
        // The last member is taken to start at the last occurrence of the three gzip magic bytes.
        made.lastStream = made.bytes.lastIndexOf("\x1f\x8b\x08");
    } else if (maker == QLatin1String("pbzip2 streams")) {
        made.bytes = fixture("pbzip2.bz2");
        made.content = fixtureText(350000);
        // The last stream is taken to start at the last "BZh9" in the file.
        made.lastStream = made.bytes.lastIndexOf("BZh9");
    } else if (maker == QLatin1String("lbzip2 blocks")) {
        // A single stream of several blocks: lastStream stays 0, so damage is aimed into the whole
        // file.
        made.bytes = fixture("lbzip2.bz2");
        made.content = fixtureText(350000);
    } else if (maker == QLatin1String("pixz blocks")) {
        made.bytes = fixture("pixz.xz");
        made.content = fixtureText(2000000);
    }
    return made;
}

// The data as one stream of the format ("gzip", "bzip2" or "xz"), written by
// our own compressors; empty when one fails.
QByteArray ourStream(const QString& format, const QByteArray& data)
{
    // xz uses the in-memory compressor, while gzip and bzip2 go through the file forms using
    // scratch files in the work folder.
    if (format == QLatin1String("xz")) {
        QByteArray packed;
        return CompressionTools::xzCompress(data, packed) ? packed : QByteArray();
    }
    const QString plain = at(QStringLiteral("stream-data"));
    const QString packed = at(QStringLiteral("stream-packed"));
    // Any failure, in writing the input or in compressing it, gives an empty result, which the
    // caller checks before using it.
    const bool made = writeFile(plain, data)
        && (format == QLatin1String("gzip") ? CompressionTools::gzipCompress(plain, packed)
                                            : CompressionTools::bzip2Compress(plain, packed));
    const QByteArray bytes = made ? contentOf(packed) : QByteArray();
    // Both scratch files are removed in every case, so the work folder holds only what the test
    // makes next. furtherStreamCutInItsMagic compares the whole tree later.
    QFile::remove(plain);
    QFile::remove(packed);
    return bytes;
}

bool decodeFile(const QString& source, const QString& destination)
{
    // Picks the decoder by extension: names ending in .xz go to xzDecompress, and every other name
    // goes to decompressFile.
    return source.endsWith(QLatin1String(".xz")) ? CompressionTools::xzDecompress(source, destination)
                                                 : CompressionTools::decompressFile(source, destination);
}

// The bytes of an xz stream with the dictionary size code of its first
// block's LZMA2 filter replaced (dictionary 2 or 3 times a power of two:
// code 28 is 64 MiB, 34 is 512 MiB) and the block header's CRC made right.
QByteArray withDictionaryCode(QByteArray xz, char code)
{
    // The first block header follows the 12-byte stream header. Its first byte gives the header
    // size in units of four, minus one, so a first byte of 2 means (2 + 1) * 4 = 12 bytes.
    const qsizetype header = 12;
    const qsizetype headerSize = (uchar(xz.at(header)) + 1) * 4;
    // In the block flags, 0x40 says a compressed size follows and 0x80 says an uncompressed size
    // follows; each is a variable-length number to skip before the filter list.
    const uchar flags = uchar(xz.at(header + 1));
    qsizetype at = header + 2;
    // Steps past one variable-length number: a byte with the top bit set is followed by another
    // byte, so 0x85 0x01 takes two bytes.
    const auto skipNumber = [&]() {
        while (uchar(xz.at(at++)) & 0x80) {
        }
    };
    if (flags & 0x40)
        skipNumber();
    if (flags & 0x80)
        skipNumber();
    // The first filter must be ID 0x21 with a property size of 1. The one property byte after them
    // is the dictionary code that gets replaced.
    if (xz.at(at) != 0x21 || xz.at(at + 1) != 1)
        return QByteArray(); // not LZMA2 first
    xz[at + 2] = code;
    // A block header ends with the CRC-32 of everything before it. Recomputing it makes the
    // decoder reach the dictionary check instead of stopping at a bad header.
    putLe(xz, header + headerSize - 4, crcOf(xz.mid(header, headerSize - 4)), 4);
    return xz;
}

} // namespace

// Registers Entry with the meta-type system, which QTest data columns of QList<Entry> need.
Q_DECLARE_METATYPE(Entry)

class TestCompressionTools : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs init before every test function and before every data row. Starting each one with an
    // empty work folder is what makes the exact treeOf comparisons possible.
    void init()
    {
        QDir(work()).removeRecursively();
        QVERIFY(QDir().mkpath(work()));
    }

    void recognition_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("compressed");
        // The expected answers say a BGZF header does not count as compressed, even though it
        // begins like gzip, while three bytes of gzip magic alone do count.
        QTest::newRow("bgzf") << CompressionTools::bgzfHeader() + QByteArray(20, 'x') << false;
        QTest::newRow("gzip") << QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8) << true;
        QTest::newRow("gzip magic alone") << QByteArray("\x1F\x8B\x08", 3) << true;
        QTest::newRow("bzip2") << QByteArray("BZh91AY&SY") << true;
        // Two bytes of the bzip2 magic are not enough; the bzip2 row needs the full "BZh".
        QTest::newRow("two bytes") << QByteArray("BZ") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // zip data is not counted as compressed here, even though decompressFile reads zip
        // archives.
        QTest::newRow("zip") << QByteArray("PK\x03\x04 etc") << false;
        QTest::newRow("text") << QByteArray("plain text") << false;
    }
    void recognition()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, compressed);
        QVERIFY(writeFile(at("f"), content));
        // openFailed starts out true, so the check after the call also proves that a readable file
        // clears it.
        bool openFailed = true;
        QCOMPARE(CompressionTools::isCompressedFile(at("f"), &openFailed), compressed);
        QVERIFY(!openFailed);
    }

    void recognitionOfUnreadablePaths()
    {
        // openFailed starts out false, so the check proves that a missing path sets it.
        bool openFailed = false;
        QVERIFY(!CompressionTools::isCompressedFile(at("missing"), &openFailed));
        QVERIFY(openFailed);
        // A FIFO is refused, not waited on.
        QVERIFY(::mkfifo(native(at("fifo")).constData(), 0600) == 0);
        // Reset so that the FIFO's own result is what gets checked.
        openFailed = false;
        QVERIFY(!CompressionTools::isCompressedFile(at("fifo"), &openFailed));
        QVERIFY(openFailed);
    }

    // Ours read by the tool and the tool's read by us, for every stream format.
    void toolRoundTrips_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("size");
        for (const char* tool : {"gzip", "bzip2", "xz"}) {
            // Every tool gets a large row and an empty one; the empty row checks that both sides
            // agree on the stream of no data.
            QTest::newRow(QByteArray(tool) + " 700 KB") << QString::fromLatin1(tool) << 700000;
            QTest::newRow(QByteArray(tool) + " empty") << QString::fromLatin1(tool) << 0;
        }
    }
    void toolRoundTrips()
    {
        QFETCH(QString, tool);
        QFETCH(int, size);
        if (!haveTool(tool))
            QSKIP("the command-line tool is not installed");
        const QByteArray data = mixedData(size);
        QVERIFY(writeFile(at("data"), data));
        // Picks our compressor by the tool's name: gzip and bzip2 have their own functions, and
        // anything else falls through to xz.
        auto ourCompress = [&](const QString& from, const QString& to) {
            if (tool == QLatin1String("gzip"))
                return CompressionTools::gzipCompress(from, to);
            if (tool == QLatin1String("bzip2"))
                return CompressionTools::bzip2Compress(from, to);
            return CompressionTools::xzCompress(from, to);
        };
        auto ourDecompress = [&](const QString& from, const QString& to) {
            return tool == QLatin1String("xz") ? CompressionTools::xzDecompress(from, to)
                                               : CompressionTools::decompressFile(from, to);
        };
        QVERIFY(ourCompress(at("data"), at("ours")));
        int code = -1;
        // The tool decodes our output from standard input, and -dc writes the result to standard
        // output for the comparison.
        QCOMPARE(runTool(tool, {QStringLiteral("-dc")}, contentOf(at("ours")), &code), data);
        QCOMPARE(code, 0);

        // Then the other direction: the tool compresses and our decoder reads the result.
        const QByteArray theirs = runTool(tool, {QStringLiteral("-c")}, data, &code);
        QCOMPARE(code, 0);
        QVERIFY(writeFile(at("theirs"), theirs));
        QVERIFY(ourDecompress(at("theirs"), at("back")));
        QCOMPARE(contentOf(at("back")), data);
        // Only gzip and bzip2 output is checked with isCompressedFile, the two formats that
        // recognition_data shows it accepts.
        if (tool != QLatin1String("xz"))
            QCOMPARE(CompressionTools::isCompressedFile(at("theirs")), true);
    }

    // Several members, streams or BGZF blocks in one file decode whole.
    void concatenatedStreams_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("gzip members") << QStringLiteral("gzip");
        QTest::newRow("bzip2 streams") << QStringLiteral("bzip2");
        QTest::newRow("xz streams") << QStringLiteral("xz");
        QTest::newRow("bgzf blocks") << QStringLiteral("bgzf");
    }
    void concatenatedStreams()
    {
        QFETCH(QString, tool);
        const QByteArray first = mixedData(100000, 1);
        const QByteArray second = mixedData(70000, 2);
        QByteArray joined;
        if (tool == QLatin1String("bgzf")) {
            // BGZF blocks hold at most 64 KiB; the last is the empty end block.
            for (int offset = 0; offset < first.size(); offset += 60000)
                joined += bgzfBlock(first.mid(offset, 60000));
            // The second part goes in two blocks of 30000 and 40000 bytes, followed by the empty
            // end block.
            joined += bgzfBlock(second.left(30000)) + bgzfBlock(second.mid(30000)) + bgzfBlock(QByteArray());
            // The comma expression writes the probe file first and then passes its path, so the
            // joined BGZF data itself is what isCompressedFile must reject.
            QVERIFY(!CompressionTools::isCompressedFile((writeFile(at("probe"), joined), at("probe"))));
        } else {
            if (!haveTool(tool))
                QSKIP("the command-line tool is not installed");
            joined = runTool(tool, {QStringLiteral("-c")}, first) + runTool(tool, {QStringLiteral("-c")}, second);
        }
        QVERIFY(writeFile(at("joined"), joined));
        const bool ok = tool == QLatin1String("xz") ? CompressionTools::xzDecompress(at("joined"), at("out"))
                                                    : CompressionTools::decompressFile(at("joined"), at("out"));
        QVERIFY(ok);
        QCOMPARE(contentOf(at("out")), first + second);
        // The gzip tool reads BGZF blocks as ordinary gzip members, which confirms that the blocks
        // made here are sound.
        if (tool == QLatin1String("bgzf") && haveTool(QStringLiteral("gzip")))
            QCOMPARE(runTool(QStringLiteral("gzip"), {QStringLiteral("-dc")}, joined), first + second);
    }

    // A cut-off stream fails and the destination keeps what it held.
    void truncatedStreams_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("cut");
        for (const char* tool : {"gzip", "bzip2", "xz"}) {
            // cut 2 keeps the first half of the stream, and cut -4 drops its last four bytes,
            // which for gzip is the size in the trailer.
            QTest::newRow(QByteArray(tool) + " half") << QString::fromLatin1(tool) << 2;
            QTest::newRow(QByteArray(tool) + " trailer") << QString::fromLatin1(tool) << -4;
        }
    }
    void truncatedStreams()
    {
        QFETCH(QString, tool);
        QFETCH(int, cut);
        if (!haveTool(tool))
            QSKIP("the command-line tool is not installed");
        const QByteArray whole = runTool(tool, {QStringLiteral("-c")}, mixedData(200000));
        // A 100000-byte stream, for example, keeps 50000 bytes for cut 2 and 99996 for cut -4.
        const QByteArray cutOff = cut > 0 ? whole.left(whole.size() / cut) : whole.left(whole.size() + cut);
        QVERIFY(writeFile(at("cut"), cutOff));
        // The earlier content shows that a failed decode leaves the destination as it was, neither
        // truncated nor half written.
        QVERIFY(writeFile(at("out"), "earlier content"));
        TestSupport::LogCapture log;
        const bool ok = tool == QLatin1String("xz") ? CompressionTools::xzDecompress(at("cut"), at("out"))
                                                    : CompressionTools::decompressFile(at("cut"), at("out"));
        QVERIFY(!ok);
        // The line must name the source or say "truncated", depending on which of the two the
        // decoder reports.
        QVERIFY(log.contains(at("cut")) || log.contains(QStringLiteral("truncated")));
        QCOMPARE(contentOf(at("out")), QByteArray("earlier content"));
        // Only cut and out may remain, so no temporary file from the failed decode is left behind.
        QCOMPARE(treeOf(work()), (QStringList{QStringLiteral("cut"), QStringLiteral("out")}));
    }

    void corruptAndForeignSources_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("gzip magic and junk") << QByteArray("\x1F\x8B\x08\x00junkjunkjunkjunkjunk", 24);
        QTest::newRow("bzip2 magic and junk") << QByteArray("BZh9junkjunkjunkjunk");
        QTest::newRow("unknown format") << QByteArray("plain text, not compressed");
        QTest::newRow("zip magic and junk") << QByteArray("PK\x03\x04junkjunkjunk", 16);
        QTest::newRow("empty") << QByteArray();
    }
    void corruptAndForeignSources()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(at("bad"), content));
        // Each input must be refused by both decoders without creating the destination, including
        // gzip, bzip2 and zip magic given to the xz form.
        QVERIFY(!CompressionTools::decompressFile(at("bad"), at("out")));
        QVERIFY(!exists(at("out")));
        QVERIFY(!CompressionTools::xzDecompress(at("bad"), at("out")));
        QVERIFY(!exists(at("out")));
    }

    // Nothing is truncated before the refusal: the source stays whole.
    void sourceAsDestinationIsRefused()
    {
        const QByteArray data = mixedData(5000);
        QVERIFY(writeFile(at("data"), data));
        QVERIFY(CompressionTools::gzipCompress(at("data"), at("data.gz")));
        QVERIFY(CompressionTools::xzCompress(at("data"), at("data.xz")));
        const QByteArray gz = contentOf(at("data.gz"));
        const QByteArray xz = contentOf(at("data.xz"));
        QVERIFY(!CompressionTools::decompressFile(at("data.gz"), at("data.gz")));
        // The same file under another spelling, with "/./" in it, must also be refused, so
        // comparing the two path strings alone would not pass.
        QVERIFY(!CompressionTools::decompressFile(at("data.gz"), work() + QStringLiteral("/./data.gz")));
        QVERIFY(!CompressionTools::xzDecompress(at("data.xz"), at("data.xz")));
        QVERIFY(!CompressionTools::gzipCompress(at("data"), at("data")));
        QVERIFY(!CompressionTools::bzip2Compress(at("data"), at("data")));
        QVERIFY(!CompressionTools::xzCompress(at("data"), at("data")));
        // A link to the archive as the source and the archive itself as the destination is the
        // same file again, reached through the link.
        QVERIFY(makeLink(at("data.gz"), at("link.gz")));
        QVERIFY(!CompressionTools::decompressFile(at("link.gz"), at("data.gz")));
        // Every source must still hold exactly its old bytes, which shows that no refused call
        // truncated or rewrote it before refusing.
        QCOMPARE(contentOf(at("data")), data);
        QCOMPARE(contentOf(at("data.gz")), gz);
        QCOMPARE(contentOf(at("data.xz")), xz);
    }

    // A link at the destination is replaced, its target is never written.
    void destinationLinkIsNotFollowed()
    {
        QVERIFY(writeFile(at("target"), "keep me"));
        // out is a link to target, and decompressing to out must put a regular file in place of
        // the link.
        QVERIFY(makeLink(at("target"), at("out")));
        QVERIFY(writeFile(at("data"), "payload"));
        QVERIFY(CompressionTools::gzipCompress(at("data"), at("data.gz")));
        QVERIFY(CompressionTools::decompressFile(at("data.gz"), at("out")));
        QCOMPARE(contentOf(at("target")), QByteArray("keep me"));
        QCOMPARE(contentOf(at("out")), QByteArray("payload"));
        QVERIFY(!QFileInfo(at("out")).isSymLink());
    }

    // A FIFO, socket or device at the destination is neither written into
    // (which would wait for a reader) nor replaced: every writer refuses it
    // with EINVAL and leaves it.
    void specialDestinationIsRefused_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("kind");
        // Every writer of a single destination file, both zip forms included, gets one row for
        // each kind of special file.
        for (const char* writer : {"gunzip", "bunzip2", "unxz", "gzip", "bzip2", "xz", "unzipSingleFile", "zip", "zip files"}) {
            QTest::addRow("%s, FIFO", writer) << QString::fromLatin1(writer) << int(S_IFIFO);
            QTest::addRow("%s, socket", writer) << QString::fromLatin1(writer) << int(S_IFSOCK);
            QTest::addRow("%s, device", writer) << QString::fromLatin1(writer) << int(S_IFCHR);
        }
    }
    void specialDestinationIsRefused()
    {
        QFETCH(QString, writer);
        QFETCH(int, kind);
        QVERIFY(writeFile(at("data"), "payload"));
        QVERIFY(CompressionTools::gzipCompress(at("data"), at("data.gz")));
        QVERIFY(CompressionTools::bzip2Compress(at("data"), at("data.bz2")));
        QVERIFY(CompressionTools::xzCompress(at("data"), at("data.xz")));
        QVERIFY(CompressionTools::zip(at("data"), at("data.zip")));
        QString special = at("special");
        if (kind == S_IFCHR) {
            if (!TestSupport::isRoot())
                QSKIP("making a device needs root");
            QCOMPARE(::mknod(native(special).constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // as /dev/null
        } else {
            // mknod makes FIFO and socket nodes without root; the device number is not used for
            // them.
            QCOMPARE(::mknod(native(special).constData(), mode_t(kind | 0600), 0), 0);
        }
        const QStringList before = treeOf(work());
        // errno is cleared so that the value read after the call can only have come from that
        // call.
        errno = 0;
        bool ok = true;
        if (writer == QLatin1String("gunzip"))
            ok = CompressionTools::decompressFile(at("data.gz"), special);
        else if (writer == QLatin1String("bunzip2"))
            ok = CompressionTools::decompressFile(at("data.bz2"), special);
        else if (writer == QLatin1String("unxz"))
            ok = CompressionTools::xzDecompress(at("data.xz"), special);
        else if (writer == QLatin1String("gzip"))
            ok = CompressionTools::gzipCompress(at("data"), special);
        else if (writer == QLatin1String("bzip2"))
            ok = CompressionTools::bzip2Compress(at("data"), special);
        else if (writer == QLatin1String("xz"))
            ok = CompressionTools::xzCompress(at("data"), special);
        else if (writer == QLatin1String("unzipSingleFile"))
            ok = CompressionTools::unzipSingleFile(at("data.zip"), special);
        else if (writer == QLatin1String("zip"))
            ok = CompressionTools::zip(at("data"), special);
        else
            ok = CompressionTools::zip({at("data")}, QDir(work()), special);
        // errno is read right after the call, before QVERIFY or any other code can change it, and
        // only when the call failed.
        const int failure = ok ? 0 : errno;
        QVERIFY(!ok);
        // Compared as message strings, so a mismatch prints two readable causes instead of two
        // numbers.
        QCOMPARE(QString::fromLocal8Bit(std::strerror(failure)), QString::fromLocal8Bit(std::strerror(EINVAL)));
        struct stat info;
        QVERIFY(::lstat(native(special).constData(), &info) == 0);
        // The node must still exist and still be of its kind, so it was neither replaced nor
        // removed.
        QCOMPARE(int(info.st_mode & S_IFMT), kind);
        QCOMPARE(treeOf(work()), before);
    }

    void xzByteArrays()
    {
        // Empty data, one byte and 300000 bytes: each must come back unchanged and start with the
        // xz magic.
        for (const QByteArray& data : {QByteArray(), QByteArray("x"), mixedData(300000)}) {
            QByteArray packed;
            QByteArray back;
            QVERIFY(CompressionTools::xzCompress(data, packed));
            QVERIFY(packed.startsWith("\xFD" "7zXZ"));
            QVERIFY(CompressionTools::xzDecompress(packed, back));
            QCOMPARE(back, data);
            if (data.size() > 10) {
                QByteArray cut;
                TestSupport::LogCapture log;
                // Five bytes cut from the end make the data truncated. The exact log line, error
                // code included, is checked.
                QVERIFY(!CompressionTools::xzDecompress(packed.left(packed.size() - 5), cut));
                QVERIFY(log.hasLine(QStringLiteral(
                    "Error decompressing: Compressed file is truncated or otherwise corrupt (error code 10)")));
            }
        }
        TestSupport::LogCapture log;
        QByteArray out;
        // Input without the xz magic gives the format error line instead.
        QVERIFY(!CompressionTools::xzDecompress(QByteArray("not xz at all"), out));
        QVERIFY(log.hasLine(QStringLiteral("Error decompressing: The input is not in the .xz format (error code 7)")));
    }

    // compress keeps a form that reproduces the data (xz even when longer),
    // decompress recognises xz and zip data.
    void byteArrayCompression()
    {
        for (const QByteArray& original : {QByteArray("ab"), mixedData(50000)}) {
            QByteArray data = original;
            // Even the 2-byte input is kept in xz form, though that form is longer than the input.
            QVERIFY(CompressionTools::compress(data));
            QVERIFY(data.startsWith("\xFD" "7zXZ"));
            QVERIFY(CompressionTools::decompress(data));
            QCOMPARE(data, original);
        }
        QByteArray zipped;
        QVERIFY(CompressionTools::zipData(mixedData(20000), zipped));
        // The zip magic is recognised, and decompress replaces the array with the data of its
        // single entry.
        QVERIFY(zipped.startsWith(CompressionTools::zipMagic()));
        QVERIFY(CompressionTools::decompress(zipped));
        QCOMPARE(zipped, mixedData(20000));
        QByteArray plain("not compressed");
        // Data in no known format fails and is left exactly as it was.
        QVERIFY(!CompressionTools::decompress(plain));
        QCOMPARE(plain, QByteArray("not compressed"));
    }

    void zipFolderRoundTripsWithTools()
    {
        if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("unzip")))
            QSKIP("zip and unzip are not installed");
        // The folder sits one level down, inside a, so the archive is made beside it as
        // a/folder.zip and its entries are named from folder.
        const QString folder = at("a/folder");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub/deeper")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
        // A name with non-ASCII letters checks that names are written and read back as UTF-8.
        const QString nonAscii = QStringLiteral("sub/gr\u00fc\u00dfe \u65e5\u672c.txt");
        QVERIFY(writeFile(folder + QStringLiteral("/top.txt"), "top"));
        QVERIFY(writeFile(folder + QLatin1Char('/') + nonAscii, mixedData(3000)));
        QVERIFY(writeFile(folder + QStringLiteral("/sub/deeper/big.bin"), mixedData(400000)));
        // The hidden file and the link are here so that they can be left out: the checks below
        // expect neither of them in the archive.
        QVERIFY(writeFile(folder + QStringLiteral("/.hidden"), "hidden"));
        QVERIFY(makeLink(QStringLiteral("/etc/hostname"), folder + QStringLiteral("/link")));
        QDateTime old = QDateTime::fromString(QStringLiteral("2011-03-04T05:06:08"), Qt::ISODate);
        // top.txt gets an old modification time, which is checked after our own round trip to show
        // that times are kept.
        QVERIFY(FileDirTools::setFileTimes(folder + QStringLiteral("/top.txt"), nullptr, &old));

        // unzip must not leave the process in another directory; this is compared after the tool's
        // archive has been read.
        const QString cwd = QDir::currentPath();
        QVERIFY(CompressionTools::zip(folder));
        QVERIFY(exists(at("a/folder.zip")));
        // Only the three visible regular files are expected: no folder entries, no .hidden and no
        // link.
        const QStringList expected = {QStringLiteral("folder/sub/deeper/big.bin"), QStringLiteral("folder/") + nonAscii,
                                      QStringLiteral("folder/top.txt")};
        QCOMPARE(CompressionTools::zipEntries(at("a/folder.zip"), true), expected);

        // The tool reads ours.
        QVERIFY(QDir().mkpath(at("byTool")));
        int code = -1;
        runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), at("a/folder.zip"), QStringLiteral("-d"), at("byTool")},
                QByteArray(), &code);
        QCOMPARE(code, 0);
        QCOMPARE(contentOf(at("byTool/folder/sub/deeper/big.bin")), mixedData(400000));
        QCOMPARE(contentOf(at("byTool/folder/") + nonAscii), mixedData(3000));

        // We read the tool's, folder entries and all, next to the zip.
        QVERIFY(QDir().mkpath(at("theirs")));
        // The tool runs with -r from inside a, so its entries are named folder/... and include
        // folder entries such as folder/empty/.
        runTool(QStringLiteral("zip"), {QStringLiteral("-qr"), at("theirs/t.zip"), QStringLiteral("folder")}, QByteArray(),
                &code, at("a"));
        QCOMPARE(code, 0);
        // zipEntries with false leaves the folder entry out, but unzip below must still create the
        // empty folder.
        QVERIFY(!CompressionTools::zipEntries(at("theirs/t.zip"), false).contains(QStringLiteral("folder/empty/")));
        // With no destination given, the archive is unpacked beside itself, into theirs.
        QVERIFY(CompressionTools::unzip(at("theirs/t.zip")));
        QCOMPARE(QDir::currentPath(), cwd);
        QCOMPARE(contentOf(at("theirs/folder/sub/deeper/big.bin")), mixedData(400000));
        QCOMPARE(contentOf(at("theirs/folder/") + nonAscii), mixedData(3000));
        QVERIFY(QFileInfo(at("theirs/folder/empty")).isDir());

        // Ours back through ours keeps content and times.
        QVERIFY(CompressionTools::unzip(at("a/folder.zip"), at("ours")));
        QCOMPARE(contentOf(at("ours/folder/") + nonAscii), mixedData(3000));
        QCOMPARE(QFileInfo(at("ours/folder/top.txt")).lastModified(), old);
        // Neither the link nor .hidden was archived, so neither of them comes back.
        QVERIFY(!exists(at("ours/folder/link")));
        QVERIFY(!exists(at("ours/folder/.hidden")));

        // A file alone is named by its file name.
        QVERIFY(CompressionTools::zip(folder + QStringLiteral("/top.txt")));
        QCOMPARE(CompressionTools::zipEntries(folder + QStringLiteral("/top.txt.zip"), false),
                 QStringList{QStringLiteral("top.txt")});
        // As with the stream forms, using the same path for source and destination is refused.
        QVERIFY(!CompressionTools::zip(at("a/folder.zip"), at("a/folder.zip")));
    }

    // Names that would land outside the destination: the archive is refused
    // before anything is written, inside or out.
    void zipSlipIsRefused_data()
    {
        QTest::addColumn<QByteArray>("badName");
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("host"); // the system that made the entry
        QTest::newRow("parent") << QByteArray("../escaped") << false << 3;
        QTest::newRow("parent inside") << QByteArray("dir/../../escaped") << false << 3;
        QTest::newRow("absolute") << QByteArray("/tmp/escaped-qs-test") << false << 3;
        QTest::newRow("drive letter") << QByteArray("C:/escaped") << false << 3;
        QTest::newRow("drive relative") << QByteArray("C:escaped") << false << 3;
        // Host 0 marks the entry as made on MS-DOS, where '\' separates folders, so this name
        // climbs out of the destination.
        QTest::newRow("backslashes") << QByteArray("..\\escaped") << false << 0;
        // A link entry whose target lies outside dest; the third entry would then be written
        // through it.
        QTest::newRow("link entry") << QByteArray("dir/link") << true << 3;
    }
    void zipSlipIsRefused()
    {
        QFETCH(QByteArray, badName);
        QFETCH(bool, link);
        QFETCH(int, host);
        QVERIFY(QDir().mkpath(at("dest")));
        // A harmless entry first, then the bad one, then one that goes through dir/link. Because
        // the bad entry is second, an extractor that wrote as it went would already have made
        // first.txt.
        const QList<Entry> entries = {{"first.txt", "fine"}, {badName, link ? at("outside").toUtf8() : "bad", link, host},
                                      {"dir/link/escaped", "through the link"}};
        QVERIFY(writeZip(at("slip.zip"), entries));
        // The whole work tree, not just dest, must stay the same, which shows that the archive was
        // checked before first.txt was written.
        const QStringList before = treeOf(work());
        TestSupport::LogCapture log;
        QVERIFY(!CompressionTools::unzip(at("slip.zip"), at("dest")));
        QVERIFY(log.contains(at("slip.zip")));
        QCOMPARE(treeOf(work()), before);
        QVERIFY(!exists(QStringLiteral("/tmp/escaped-qs-test")));
        // The single-file and in-memory forms must refuse the same archive.
        QVERIFY(!CompressionTools::unzipSingleFile(at("slip.zip"), at("single")));
        QByteArray data = contentOf(at("slip.zip"));
        QVERIFY(!CompressionTools::decompress(data));
    }

    // A link already in the destination is not passed through.
    void existingLinkInDestinationIsNotFollowed()
    {
        QVERIFY(QDir().mkpath(at("dest")));
        QVERIFY(QDir().mkpath(at("outside")));
        // dest/sub is a link to outside, so an entry under sub/ would land outside if the link
        // were followed.
        QVERIFY(makeLink(at("outside"), at("dest/sub")));
        QVERIFY(writeZip(at("a.zip"), {{"sub/planted", "x"}}));
        QVERIFY(!CompressionTools::unzip(at("a.zip"), at("dest")));
        QVERIFY(treeOf(at("outside")).isEmpty());
    }

    // Names longer than a fixed buffer, entries in sub-folders, and an
    // entry whose data is damaged.
    void entryNamesAndFailures()
    {
        // A 150-character folder and a 204-character file name, 355 bytes of path in all.
        const QByteArray longName = QByteArray(150, 'a') + '/' + QByteArray(200, 'b') + ".txt";
        QVERIFY(writeZip(at("long.zip"), {{longName, "long"}}));
        QCOMPARE(CompressionTools::zipEntries(at("long.zip"), false), QStringList{QString::fromUtf8(longName)});
        QVERIFY(CompressionTools::unzip(at("long.zip"), at("dest")));
        QCOMPARE(contentOf(at("dest/") + QString::fromUtf8(longName)), QByteArray("long"));

        QByteArray out;
        // A folder entry followed by one file: zipEntries lists only the file, and unzipData
        // treats the archive as holding a single file.
        QVERIFY(writeZip(at("nested.zip"), {{"folder/", ""}, {"folder/inner.txt", "inner"}}));
        QCOMPARE(CompressionTools::zipEntries(at("nested.zip"), false), QStringList{QStringLiteral("folder/inner.txt")});
        QVERIFY(CompressionTools::unzipData(contentOf(at("nested.zip")), out));
        QCOMPARE(out, QByteArray("inner"));

        // With two files the single-file forms cannot choose one, so both refuse.
        QVERIFY(writeZip(at("two.zip"), {{"a", "1"}, {"b", "2"}}));
        QVERIFY(!CompressionTools::unzipData(contentOf(at("two.zip")), out));
        QVERIFY(!CompressionTools::decompressFile(at("two.zip"), at("two.out")));

        // A resource entry under __MACOSX does not count as a second file, so decompressFile takes
        // data.txt.
        QVERIFY(writeZip(at("mac.zip"), {{"data.txt", "the data"}, {"__MACOSX/._data.txt", "resource"}}));
        QVERIFY(CompressionTools::decompressFile(at("mac.zip"), at("mac.out")));
        QCOMPARE(contentOf(at("mac.out")), QByteArray("the data"));

        // Damage the second entry's data: unzip reports the failure, and the
        // damaged file is not left behind.
        QVERIFY(writeZip(at("damaged.zip"), {{"good.txt", mixedData(1000, 3)}, {"bad.txt", mixedData(5000, 4)}}));
        QByteArray bytes = contentOf(at("damaged.zip"));
        // 7 bytes past the first "bad.txt" is the end of its name in the local header, and 100
        // bytes further lies within the 5000-byte entry's compressed data.
        const int second = bytes.indexOf("bad.txt") + 7 + 100;
        for (int i = 0; i < 40; ++i)
            bytes[second + i] = char(bytes[second + i] ^ 0x5a);
        QVERIFY(writeFile(at("damaged.zip"), bytes));
        QVERIFY(!CompressionTools::unzip(at("damaged.zip"), at("damagedOut")));
        // good.txt comes before the damage and stays, while the damaged bad.txt is not left in the
        // destination.
        QCOMPARE(treeOf(at("damagedOut")), QStringList{QStringLiteral("good.txt")});
        QVERIFY(!CompressionTools::unzip(at("missing.zip"), at("x")));
        // The file cut to three bytes, no longer a zip file at all.
        QVERIFY(writeFile(at("stub.zip"), bytes.left(3)));
        QVERIFY(CompressionTools::zipEntries(at("stub.zip"), false).isEmpty());
        QVERIFY(!CompressionTools::unzip(at("stub.zip"), at("stubOut")));
    }

    // Archives that must fail in every form and leave nothing behind: written
    // by minizip, the zip tool and Python's zipfile (zip64 too), then damaged.
    void damagedArchives_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("damage");
        // zip-fz reaches toolZip's -fz branch through its endsWith check.
        const QStringList makers = {QStringLiteral("minizip"), QStringLiteral("zip"), QStringLiteral("zip-fz"),
                                    QStringLiteral("python"), QStringLiteral("python zip64")};
        for (const QString& maker : makers) {
            // Stated damage comes in three forms: a false size and CRC, the true size with a false
            // CRC, and 512 bytes stated with the true CRC of those bytes, so only the size is
            // false. The cut rows chop 14 to 24 bytes off the end of the archive.
            for (const char* damage : {"stated 4096 bytes and CRC DEADBEEF", "stated CRC DEADBEEF", "stated 512 bytes",
                                       "cut 14", "cut 16", "cut 18", "cut 21", "cut 22", "cut 23", "cut 24"})
                QTest::newRow(qPrintable(maker + QStringLiteral(": ") + QLatin1String(damage))) << maker
                                                                                           << QString::fromLatin1(damage);
        }
    }
    void damagedArchives()
    {
        QFETCH(QString, maker);
        QFETCH(QString, damage);
        const QByteArray content = mixedData(1024, 11);
        const bool cut = damage.startsWith(QLatin1String("cut"));
        // Three entries when cut, so that the directory holds something to lose.
        QList<Entry> files = {{"data.bin", content}};
        if (cut)
            files = {{"first.txt", "first entry"}, {"second.txt", "second entry"}, {"data.bin", content}};
        // A missing tool makes toolZip return false, and the row is skipped.
        const bool made = maker == QLatin1String("minizip") ? writeZip(at("made.zip"), files)
                                                            : toolZip(maker, at("made.zip"), files);
        if (!made)
            QSKIP("the tool is not installed");
        QByteArray bytes = contentOf(at("made.zip"));
        if (cut)
            bytes.chop(damage.mid(4).toInt());
        else if (damage.contains(QLatin1String("4096")))
            bytes = withStatedSizeAndCrc(bytes, 4096, 0xDEADBEEF);
        else if (damage.contains(QLatin1String("512")))
            bytes = withStatedSizeAndCrc(bytes, 512, crcOf(content.left(512)));
        else
            bytes = withStatedSizeAndCrc(bytes, 1024, 0xDEADBEEF);
        QVERIFY(writeFile(at("bad.zip"), bytes));
        // Where unzip is installed, its test mode must also reject each archive, which confirms
        // the damage really makes the archive unsound.
        if (haveTool(QStringLiteral("unzip"))) {
            int code = 0;
            runTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), at("bad.zip")}, QByteArray(), &code);
            QVERIFY2(code != 0, "the zip tool itself takes the archive as sound");
        }
        QVERIFY(QDir().mkpath(at("dest")));
        TestSupport::LogCapture log;
        QVERIFY(!CompressionTools::unzip(at("bad.zip"), at("dest")));
        // The line names either the archive or the entry's destination, depending on where the
        // failure is found.
        QVERIFY(log.contains(at("bad.zip")) || log.contains(at("dest/data.bin")));
        // Every other reading form fails too, and decompress leaves its input unchanged.
        QVERIFY(!CompressionTools::unzipSingleFile(at("bad.zip"), at("single")));
        QVERIFY(!CompressionTools::decompressFile(at("bad.zip"), at("decompressed")));
        QByteArray out;
        QVERIFY(!CompressionTools::unzipData(bytes, out));
        QByteArray data = bytes;
        QVERIFY(!CompressionTools::decompress(data));
        QCOMPARE(data, bytes);
        // No damaged file anywhere; only the intact first entries may stay.
        const QStringList left = treeOf(at("dest"));
        // Whole leading entries may survive a cut end, but data.bin, the damaged or last entry,
        // must never appear.
        QVERIFY2(left.isEmpty() || left == QStringList{QStringLiteral("first.txt")}
                     || left == (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}),
                 qPrintable(left.join(u',')));
        // Only the inputs and what survived in dest may exist, so no temporary file remains
        // anywhere in the work folder.
        QStringList expected = {QStringLiteral("bad.zip"), QStringLiteral("dest"), QStringLiteral("made.zip")};
        for (const QString& file : left)
            expected.append(QStringLiteral("dest/") + file);
        expected.sort();
        QCOMPARE(treeOf(work()), expected);
    }

    // An end record that is whole and says so is an empty archive; the
    // tools' archives come back whole, zip64 too.
    void soundArchivesFromTools_data()
    {
        QTest::addColumn<QString>("maker");
        for (const char* maker : {"zip", "zip-fz", "python", "python zip64"})
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }
    void soundArchivesFromTools()
    {
        QFETCH(QString, maker);
        const QList<Entry> files = {{"a.txt", "first"}, {"sub/b.bin", mixedData(300000, 5)}};
        // two.zip holds both files, and one.zip holds only the large one for the single-file
        // forms.
        if (!toolZip(maker, at("two.zip"), files) || !toolZip(maker, at("one.zip"), {files.last()}))
            QSKIP("the tool is not installed");
        QVERIFY(CompressionTools::unzip(at("two.zip"), at("dest")));
        QCOMPARE(treeOf(at("dest")), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/b.bin")}));
        QCOMPARE(contentOf(at("dest/sub/b.bin")), files.last().content);
        QVERIFY(CompressionTools::decompressFile(at("one.zip"), at("one.out")));
        QCOMPARE(contentOf(at("one.out")), files.last().content);
        QByteArray data = contentOf(at("one.zip"));
        QVERIFY(CompressionTools::decompress(data));
        QCOMPARE(data, files.last().content);
        if (maker.startsWith(QLatin1String("python"))) {
            // Python writes an archive with no entries; the tool prints nothing on success.
            QVERIFY(runTool(QStringLiteral("python3"),
                            {QStringLiteral("-c"), QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()"),
                             at("empty.zip")},
                            QByteArray())
                        .isEmpty());
            // 22 bytes is the end record alone, the smallest complete zip file.
            QCOMPARE(contentOf(at("empty.zip")).size(), 22);
            QVERIFY(CompressionTools::zipEntries(at("empty.zip"), false).isEmpty());
            // Such an archive is sound: unzip succeeds and creates no files.
            QVERIFY(CompressionTools::unzip(at("empty.zip"), at("emptyOut")));
            QVERIFY(treeOf(at("emptyOut")).isEmpty());
        }
    }

    // An entry that cannot be extracted (encrypted, or compressed with a
    // method other than stored and deflate) refuses the whole archive before
    // anything is written: the plain entry before it does not replace the
    // file already there.
    void unextractableEntriesRefuseTheArchive_data()
    {
        QTest::addColumn<QString>("archive"); // a 7-Zip fixture, or "zip -P" made here
        QTest::addColumn<QString>("reason");
        // The reason column is text that the single log line must contain; the 7-Zip rows need
        // methods 9 and 12 named.
        QTest::newRow("7-Zip Deflate64") << QStringLiteral("deflate64") << QStringLiteral("compression method 9");
        QTest::newRow("7-Zip BZip2") << QStringLiteral("bzip2") << QStringLiteral("compression method 12");
        QTest::newRow("7-Zip ZipCrypto") << QStringLiteral("zipcrypto") << QStringLiteral("encrypted");
        QTest::newRow("7-Zip AES-256") << QStringLiteral("aes") << QStringLiteral("encrypted");
        QTest::newRow("zip -P") << QStringLiteral("zip -P") << QStringLiteral("encrypted");
    }
    void unextractableEntriesRefuseTheArchive()
    {
        QFETCH(QString, archive);
        QFETCH(QString, reason);
        const QString zipPath = at("archive.zip");
        if (archive == QLatin1String("zip -P")) {
            if (!haveTool(QStringLiteral("zip")))
                QSKIP("zip is not installed");
            QVERIFY(QDir().mkpath(at("files")));
            QVERIFY(writeFile(at("files/a.txt"), "first\n"));
            QVERIFY(writeFile(at("files/b.txt"), mixedData(2000)));
            int code = -1;
            // a.txt is added plain, then b.txt with -P, so only the second entry is encrypted.
            runTool(QStringLiteral("zip"), {QStringLiteral("-q"), zipPath, QStringLiteral("a.txt")}, QByteArray(), &code,
                    at("files"));
            QCOMPARE(code, 0);
            runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("secret"), zipPath,
                                            QStringLiteral("b.txt")},
                    QByteArray(), &code, at("files"));
            QCOMPARE(code, 0);
            // Only the archive stays, so the tree compared later holds nothing from the build.
            QVERIFY(QDir(at("files")).removeRecursively());
        } else {
            QVERIFY(writeFile(zipPath, sevenZipFixture(archive)));
        }
        QCOMPARE(CompressionTools::zipEntries(zipPath, false), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QVERIFY(QDir().mkpath(at("dest")));
        // An old a.txt with mode 0640 sits where the plain first entry would be written.
        QVERIFY(writeFile(at("dest/a.txt"), "earlier content", 0640));
        const QStringList before = treeOf(work());
        {
            TestSupport::LogCapture log;
            QVERIFY(!CompressionTools::unzip(zipPath, at("dest")));
            const QStringList lines = log.lines();
            // Exactly one line, naming both the archive and the reason.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(zipPath) && lines.first().contains(reason), qPrintable(lines.first()));
        }
        unzFile opened = CompressionTools::openZip(zipPath);
        QVERIFY(opened);
        // extractEntries is called directly on the opened archive. It is passed 0 here, while
        // flatExtractionKeepsEveryEntry passes 1 to extract without paths.
        const int status = CompressionTools::extractEntries(opened, 0, nullptr, at("dest"));
        unzClose(opened);
        QVERIFY(status != UNZ_OK);
        // The tree, a.txt's content and a.txt's mode must all be as before, so not even the plain
        // entry was written.
        QCOMPARE(treeOf(work()), before);
        QCOMPARE(contentOf(at("dest/a.txt")), QByteArray("earlier content"));
        QCOMPARE(modeOf(at("dest/a.txt")), 0640);
    }

    // Entries made on Unix come out with the permissions stored with them,
    // folders too, less the umask and never with set-id or sticky bits;
    // entries from other systems, and Unix entries that store no mode, get
    // the default for new files.
    void storedPermissions_data()
    {
        QTest::addColumn<QString>("maker"); // a tool, "7-Zip" (fixture) or "minizip"
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<int>("umask");
        QTest::addColumn<QStringList>("expected"); // "name mode", octal
        const QByteArray text = "some text\n";
        // The modes are set on the files before zip reads them, so the archive stores what the
        // files had.
        QTest::newRow("zip") << QStringLiteral("zip")
                             << QList<Entry>{{"key", text, false, 3, false, -1, -1, 0600},
                                             {"run.sh", "#!/bin/sh\n", false, 3, false, -1, -1, 0755},
                                             {"shared.txt", text, false, 3, false, -1, -1, 0640}}
                             << 022 << QStringList{QStringLiteral("key 600"), QStringLiteral("run.sh 755"), QStringLiteral("shared.txt 640")};
        // Folder entries come from -r, and their stored modes apply to the folders that are made.
        QTest::newRow("zip -r, folders") << QStringLiteral("zip -r")
                                         << QList<Entry>{{"private/", "", false, 3, false, -1, -1, 0700},
                                                         {"private/key", text, false, 3, false, -1, -1, 0600},
                                                         {"sealed/", "", false, 3, false, -1, -1, 0555},
                                                         {"sealed/inner", text, false, 3, false, -1, -1, 0444}}
                                         << 022
                                         << QStringList{QStringLiteral("private 700"), QStringLiteral("private/key 600"),
                                                        QStringLiteral("sealed 555"), QStringLiteral("sealed/inner 444")};
        // The fixture stores a.txt as 0600 and b.txt as 0755.
        QTest::newRow("7-Zip") << QStringLiteral("7-Zip") << QList<Entry>() << 022
                               << QStringList{QStringLiteral("a.txt 600"), QStringLiteral("b.txt 755")};
        // 0104755 has set-uid and 0101644 has sticky; both come out with those bits cleared, as
        // 755 and 644.
        QTest::newRow("set-id and sticky bits") << QStringLiteral("minizip")
                                                << QList<Entry>{{"setuid", text, false, 3, false, -1, -1, 0104755},
                                                                {"sticky", text, false, 3, false, -1, -1, 0101644}}
                                                << 022 << QStringList{QStringLiteral("setuid 755"), QStringLiteral("sticky 644")};
        // Stored 0666 under umask 022 comes out as 0644.
        QTest::newRow("world-writable, umask 022") << QStringLiteral("minizip")
                                                   << QList<Entry>{{"open", text, false, 3, false, -1, -1, 0100666}}
                                                   << 022 << QStringList{QStringLiteral("open 644")};
        // Stored 0755 under umask 077 comes out as 0700.
        QTest::newRow("program, umask 077") << QStringLiteral("minizip")
                                            << QList<Entry>{{"run", text, false, 3, false, -1, -1, 0100755}} << 077
                                            << QStringList{QStringLiteral("run 700")};
        // Host 0, so the stored 0600 is not used, and the file gets 644, the default under umask
        // 022.
        QTest::newRow("made on MS-DOS") << QStringLiteral("minizip")
                                        << QList<Entry>{{"dos", text, false, 0, false, -1, -1, 0100600}} << 022
                                        << QStringList{QStringLiteral("dos 644")};
        // Entry's defaults give host 3 with mode -1, so writeZip stores no mode at all.
        QTest::newRow("Unix without a mode") << QStringLiteral("minizip") << QList<Entry>{{"bare", text}} << 022
                                             << QStringList{QStringLiteral("bare 644")};
    }
    void storedPermissions()
    {
        QFETCH(QString, maker);
        QFETCH(QList<Entry>, entries);
        QFETCH(int, umask);
        QFETCH(QStringList, expected);
        const QString zipPath = at("modes.zip");
        if (maker == QLatin1String("7-Zip"))
            QVERIFY(writeFile(zipPath, sevenZipFixture(QStringLiteral("modes"))));
        else if (maker == QLatin1String("minizip"))
            QVERIFY(writeZip(zipPath, entries));
        else if (!toolZip(maker, zipPath, entries))
            QSKIP("zip is not installed");
        // The umask for extraction, masked to permission bits.
        const UmaskScope scope(mode_t(umask & 0777));
        QVERIFY(CompressionTools::unzip(zipPath, at("dest")));
        QStringList found;
        for (const QString& name : treeOf(at("dest")))
            found.append(QStringLiteral("%1 %2").arg(name).arg(modeOf(at("dest/") + name), 0, 8));
        QCOMPARE(found, expected);
    }

    // minizip marks an entry of 4 GiB or more as made by MS-DOS: it is made
    // on Unix with its permissions like every other entry.
    void largeFileKeepsItsMode()
    {
        if (!haveTool(QStringLiteral("zipinfo")))
            QSKIP("zipinfo (of unzip) is not installed");
        QVERIFY(QDir().mkpath(at("big")));
        QVERIFY(writeFile(at("big/small.txt"), "small", 0640));
        {
            QFile huge(at("big/huge.bin"));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // 0x100000000 is 4 GiB exactly, the size from which minizip marks the entry as made by
            // MS-DOS.
            QVERIFY(huge.resize(0x100000000LL)); // sparse: no room taken
        }
        QVERIFY(::chmod(native(at("big/huge.bin")).constData(), 0750) == 0);
        QVERIFY(CompressionTools::zip(at("big"), at("big.zip")));
        // Removed once archived; the listing below reads only the archive.
        QVERIFY(QFile::remove(at("big/huge.bin")));
        const QStringList listing = QString::fromUtf8(runTool(QStringLiteral("zipinfo"), {at("big.zip")}, QByteArray()))
                                        .split(QLatin1Char('\n'));
        const QStringList huge = listing.filter(QStringLiteral("big/huge.bin"));
        const QStringList small = listing.filter(QStringLiteral("big/small.txt"));
        QCOMPARE(huge.size(), 1);
        QCOMPARE(small.size(), 1);
        // zipinfo shows the mode and the host, and " unx " says the entry is marked as made on
        // Unix despite its size.
        QVERIFY2(huge.first().startsWith(QLatin1String("-rwxr-x---")) && huge.first().contains(QLatin1String(" unx ")),
                 qPrintable(huge.first()));
        // The stated size of 4294967296 shows that the whole file went in.
        QVERIFY2(huge.first().contains(QLatin1String(" 4294967296 ")), qPrintable(huge.first()));
        QVERIFY2(small.first().startsWith(QLatin1String("-rw-r-----")) && small.first().contains(QLatin1String(" unx ")),
                 qPrintable(small.first()));
    }

    // Names as zip writers on other systems store them: code page 437 when
    // not flagged as UTF-8, "\" as separator. Each entry is found by its
    // place, and no entry may silently replace another.
    void entryNameEncodings_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("expected"); // files after unzip; empty: unzip must fail
        const QByteArray one = "first content";
        const QByteArray two = "second content";
        // The test expects byte 0x82 of an unflagged name to come out as é.
        QTest::newRow("cp437 caf\\x82") << QList<Entry>{{"caf\x82.txt", one, false, 0}}
                                        << QStringList{QStringLiteral("caf\u00e9.txt")};
        // Host 3 without the flag, yet the bytes are not valid UTF-8, so the same code page
        // reading is expected.
        QTest::newRow("cp437 not utf-8, unix host") << QList<Entry>{{"caf\x82.txt", one, false, 3}}
                                                    << QStringList{QStringLiteral("caf\u00e9.txt")};
        // 0x83 is expected as â; treeOf lists the two in that order.
        QTest::newRow("cp437 two names") << QList<Entry>{{"caf\x82.txt", one, false, 0}, {"caf\x83.txt", two, false, 0}}
                                         << QStringList{QStringLiteral("caf\u00e2.txt"), QStringLiteral("caf\u00e9.txt")};
        QTest::newRow("utf-8 flagged") << QList<Entry>{{"caf\xc3\xa9.txt", one, false, 0, true}}
                                       << QStringList{QStringLiteral("caf\u00e9.txt")};
        // Valid UTF-8 from a Unix host is read as UTF-8 even without the flag.
        QTest::newRow("utf-8 from unix, unflagged") << QList<Entry>{{"caf\xc3\xa9.txt", one, false, 3}}
                                                    << QStringList{QStringLiteral("caf\u00e9.txt")};
        // Host 0 with backslashes: they separate folders, so dir and dir/sub are made as well.
        QTest::newRow("windows separators") << QList<Entry>{{"dir\\sub\\file.txt", one, false, 0}}
                                            << QStringList{QStringLiteral("dir"), QStringLiteral("dir/sub"),
                                                           QStringLiteral("dir/sub/file.txt")};
        // The flag declares UTF-8, but a lone 0x82 is not valid UTF-8, so the archive is refused.
        QTest::newRow("flagged but not utf-8") << QList<Entry>{{"caf\x82.txt", one, false, 0, true}} << QStringList();
        QTest::newRow("same name twice") << QList<Entry>{{"same.txt", one}, {"same.txt", two}} << QStringList();
        // dir/x.txt and dir\x.txt from host 0 name the same file, so the archive is refused.
        QTest::newRow("same file by separators") << QList<Entry>{{"dir/x.txt", one}, {"dir\\x.txt", two, false, 0}}
                                                 << QStringList();
        // x.txt and ./x.txt name the same file.
        QTest::newRow("same file by dot") << QList<Entry>{{"x.txt", one}, {"./x.txt", two}} << QStringList();
        QTest::newRow("parent by backslash") << QList<Entry>{{"ok.txt", one}, {"..\\escaped.txt", two, false, 0}}
                                             << QStringList();
    }
    void entryNameEncodings()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, expected);
        QVERIFY(writeZip(at("names.zip"), entries));
        TestSupport::LogCapture log;
        const bool ok = CompressionTools::unzip(at("names.zip"), at("dest"));
        // An empty expected list means unzip must fail and leave dest with nothing in it.
        QCOMPARE(ok, !expected.isEmpty());
        QCOMPARE(treeOf(at("dest")), expected);
        if (!ok) {
            QVERIFY(log.contains(at("names.zip")));
            return;
        }
        QStringList files;
        // Only files are listed by zipEntries, so the folders in expected are left out of the
        // comparison.
        for (const QString& name : expected) {
            if (QFileInfo(at("dest/") + name).isFile())
                files.append(name);
        }
        QStringList listed = CompressionTools::zipEntries(at("names.zip"), false);
        listed.sort();
        QCOMPARE(listed, files);
        // Each content once, under its own name.
        QByteArrayList contents;
        // Sorted on both sides, so the order in the archive does not matter, but a content written
        // twice or lost would show.
        for (const QString& file : files)
            contents.append(contentOf(at("dest/") + file));
        std::sort(contents.begin(), contents.end());
        QByteArrayList written;
        for (const Entry& entry : entries)
            written.append(entry.content);
        std::sort(written.begin(), written.end());
        QCOMPARE(contents, written);
        // With one entry, the single-file and in-memory forms must agree with unzip.
        if (entries.size() == 1) {
            QVERIFY(CompressionTools::unzipSingleFile(at("names.zip"), at("single")));
            QCOMPARE(contentOf(at("single")), entries.first().content);
            QVERIFY(CompressionTools::decompressFile(at("names.zip"), at("decompressed")));
            QCOMPARE(contentOf(at("decompressed")), entries.first().content);
            QByteArray out;
            QVERIFY(CompressionTools::unzipData(contentOf(at("names.zip")), out));
            QCOMPARE(out, entries.first().content);
            QByteArray data = contentOf(at("names.zip"));
            QVERIFY(CompressionTools::decompress(data));
            QCOMPARE(data, entries.first().content);
        }
    }

    // Without paths, two entries of one short name would be one file: the
    // archive is refused before anything is written.
    void flatExtractionKeepsEveryEntry()
    {
        QVERIFY(writeZip(at("flat.zip"), {{"a/x.txt", "first"}, {"b/x.txt", "second"}}));
        QVERIFY(QDir().mkpath(at("dest")));
        unzFile archive = CompressionTools::openZip(at("flat.zip"));
        QVERIFY(archive);
        // Extracted without paths, a/x.txt and b/x.txt would both become x.txt, so the call must
        // fail.
        const int status = CompressionTools::extractEntries(archive, 1, nullptr, at("dest"));
        unzClose(archive);
        QVERIFY(status != UNZ_OK);
        QCOMPARE(treeOf(at("dest")), QStringList());
    }

    // "\" and ":" are legal in file names here: they are stored as they are,
    // and read back as they are (the entries are made on Unix).
    void localNamesWithBackslashOrColon()
    {
        QVERIFY(QDir().mkpath(at("folder")));
        QVERIFY(writeFile(at("folder/a\\b.txt"), "backslash"));
        QVERIFY(writeFile(at("folder/plain.txt"), "plain"));
        // A name with a colon, at the top of the work folder and zipped alone.
        QVERIFY(writeFile(at("c:notes.txt"), "colon"));
        QVERIFY(CompressionTools::zip(at("folder"), at("folder.zip")));
        QVERIFY(CompressionTools::zip(at("c:notes.txt"), at("notes.zip")));
        if (haveTool(QStringLiteral("unzip"))) {
            // unzip -Z1 lists names one per line, as stored, so the backslash is part of the name
            // and not a separator.
            QCOMPARE(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), at("folder.zip")}, QByteArray()),
                     QByteArray("folder/a\\b.txt\nfolder/plain.txt\n"));
            QCOMPARE(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), at("notes.zip")}, QByteArray()),
                     QByteArray("c:notes.txt\n"));
        }
        QVERIFY(CompressionTools::unzip(at("folder.zip"), at("dest")));
        QCOMPARE(contentOf(at("dest/folder/a\\b.txt")), QByteArray("backslash"));
        QCOMPARE(contentOf(at("dest/folder/plain.txt")), QByteArray("plain"));
        QVERIFY(CompressionTools::decompressFile(at("notes.zip"), at("notes.out")));
        QCOMPARE(contentOf(at("notes.out")), QByteArray("colon"));
    }

    // The in-memory forms stop at their limit instead of growing with a bomb;
    // the file forms stream.
    void inMemoryFormsAreBounded()
    {
        // Concatenated streams of zeros, more than the limit together.
        QByteArray stream;
        // 16 MiB of zeros compresses to a small stream, and repeating it gives a bomb larger than
        // maxInMemorySize.
        QVERIFY(CompressionTools::xzCompress(QByteArray(16 * 1024 * 1024, '\0'), stream));
        // One copy more than fits: if the limit were 256 MiB, that would be 17 copies, 272 MiB in
        // all.
        const int copies = int(CompressionTools::maxInMemorySize / (16 * 1024 * 1024)) + 1;
        QByteArray bomb;
        for (int i = 0; i < copies; ++i)
            bomb += stream;
        const QString limitText = QString::number(CompressionTools::maxInMemorySize);
        {
            TestSupport::LogCapture log;
            QByteArray out;
            // The refusal leaves out empty and names the limit in its log line.
            QVERIFY(!CompressionTools::xzDecompress(bomb, out));
            QVERIFY(out.isEmpty());
            QVERIFY(log.contains(limitText));
            QByteArray data = bomb;
            QVERIFY(!CompressionTools::decompress(data));
            // decompress fails and leaves the array at the bomb's size.
            QCOMPARE(data.size(), bomb.size());
        }
        // A zip entry stating more than the limit, and one stating little
        // but holding more.
        const QByteArray zeros(1024 * 1024, '\0');
        // The first entry states 5 GiB for 1 MiB of zeros and must be refused on its stated size
        // alone. The second states 1000 bytes with their true CRC but holds 1 MiB.
        const QList<QList<Entry>> archives = {{{"big", zeros, false, 3, false, 5LL * 1024 * 1024 * 1024}},
                                              {{"small", zeros, false, 3, false, 1000, crcOf(zeros.left(1000))}}};
        for (const QList<Entry>& entries : archives) {
            QVERIFY(writeZip(at("bomb.zip"), entries));
            TestSupport::LogCapture log;
            QByteArray out;
            QVERIFY(!CompressionTools::unzipData(contentOf(at("bomb.zip")), out));
            QVERIFY(out.isEmpty());
            // The first refusal names the limit, and the second names the stated 1000 bytes.
            QVERIFY(log.contains(entries.first().statedSize > 1000 ? limitText : QStringLiteral("1000")));
        }
    }

    // Decompressing over an existing file keeps who may read it, but new
    // content does not inherit set-id bits.
    void replacedDestinationKeepsMode_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        for (const char* form : {"gzip", "bzip2", "xz", "zip", "unzipSingleFile", "unzip"}) {
            QTest::newRow(form) << QString::fromLatin1(form) << 0600 << 0600;
            // 06750 has set-uid and set-gid; the expected 0750 keeps the rest of the mode.
            QTest::newRow(qPrintable(QStringLiteral("%1, set-id").arg(QLatin1String(form))))
                << QString::fromLatin1(form) << 06750 << 0750;
        }
    }
    void replacedDestinationKeepsMode()
    {
        QFETCH(QString, form);
        QFETCH(int, mode);
        QFETCH(int, expected);
        const QByteArray data = mixedData(5000);
        QVERIFY(writeFile(at("data"), data));
        QVERIFY(CompressionTools::gzipCompress(at("data"), at("data.gz")));
        QVERIFY(CompressionTools::bzip2Compress(at("data"), at("data.bz2")));
        QVERIFY(CompressionTools::xzCompress(at("data"), at("data.xz")));
        QVERIFY(CompressionTools::zip(at("data"), at("data.zip")));
        QVERIFY(QDir().mkpath(at("dest")));
        // unzip writes dest/data, under the entry's own name, so that is where the old file must
        // be.
        const QString target = form == QLatin1String("unzip") ? at("dest/data") : at("dest/private");
        QVERIFY(writeFile(target, "private", 0600));
        const bool root = TestSupport::isRoot();
        // As root the file also gets owner 4321 and group 4322, which differ from root's.
        if (root)
            QVERIFY(::chown(native(target).constData(), 4321, 4322) == 0);
        // After the owner: a change of owner clears the set-id bits.
        QVERIFY(::chmod(native(target).constData(), mode_t(mode)) == 0);
        bool ok = false;
        if (form == QLatin1String("gzip"))
            ok = CompressionTools::decompressFile(at("data.gz"), target);
        else if (form == QLatin1String("bzip2"))
            ok = CompressionTools::decompressFile(at("data.bz2"), target);
        else if (form == QLatin1String("xz"))
            ok = CompressionTools::xzDecompress(at("data.xz"), target);
        else if (form == QLatin1String("zip"))
            ok = CompressionTools::decompressFile(at("data.zip"), target);
        else if (form == QLatin1String("unzipSingleFile"))
            ok = CompressionTools::unzipSingleFile(at("data.zip"), target);
        else
            ok = CompressionTools::unzip(at("data.zip"), at("dest"));
        QVERIFY(ok);
        QCOMPARE(contentOf(target), data);
        struct stat info;
        QVERIFY(::lstat(native(target).constData(), &info) == 0);
        // The old mode without its set-id bits, and, as root, the old owner and group.
        QCOMPARE(info.st_mode & 07777, mode_t(expected));
        if (root) {
            QCOMPARE(info.st_uid, uid_t(4321));
            QCOMPARE(info.st_gid, gid_t(4322));
        }
    }

    // Bytes after a complete gzip or bzip2 stream that do not start with the
    // format's magic are ignored with one debug line, as gzip -d and bzip2 -d
    // do. Bytes that do, or that end the file inside it, are a further
    // stream, which must be whole: a broken one fails the file, and the
    // destination keeps what it held. After an xz stream any bytes but
    // padding fail the input, as they fail xz -d, in the file and the
    // in-memory form: an .lzma stream, text, a cut magic.
    void trailingBytes_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("trailer");
        QTest::addColumn<bool>("ignored");
        struct Trailer
        {
            const char* name;
            QByteArray bytes;
            const char* refusedBy; // the format whose magic the bytes start with (xz refuses every trailer)
        };
        // refusedBy names the formats for which a trailer is a further stream, and so must fail:
        // bytes that begin with that format's magic or with part of it. "half a stream" is empty
        // here and filled in by the test.
        const QList<Trailer> trailers = {
            {"zeros", QByteArray(5, '\0'), ""},
            {"junk", QByteArray("junk"), ""},
            {"gzip-like junk", QByteArray("\x1f\x00junkjunk", 10), ""},
            {"gzip magic alone", QByteArray("\x1f\x8b\x08\x00", 4), "gzip"},
            {"gzip magic, other method", QByteArray("\x1f\x8b\x09\x00junkjunkjunk", 16), "gzip"},
            {"1F", QByteArray("\x1f"), "gzip"},
            {"B", QByteArray("B"), "bzip2"},
            {"BZh", CompressionTools::bzip2Magic(), "bzip2"},
            {"BZh without a block size", QByteArray("BZhAjunkjunk"), ""},
            {"bzip2 magic and junk", QByteArray("BZh9junkjunk"), "bzip2"},
            {"xz magic cut short", QByteArray("\xfd" "7zXZ", 5), "xz"},
            {"xz magic cut short, then junk", QByteArray("\xfd" "7zXZjunk", 9), ""},
            {"xz magic and junk", QByteArray("\xfd" "7zXZ\x00junkjunkjunk", 18), "xz"},
            {"half a stream", QByteArray(), "gzip bzip2 xz"},
            // "the second half\n" as an .lzma stream.
            {"an .lzma stream",
             QByteArray("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00\x3a\x1a\x08\xce\x76\xd9\x8d\xf7"
                        "\xeb\xa0\x54\x5b\x80\x95\xaa\xde\xe7\x91\x3b\x7e\xff\xff\xd1\x55\x00\x00",
                        40),
             ""},
            {"text", QByteArray("text after the stream\n"), ""},
        };
        // ignored is true only for gzip and bzip2, and only when refusedBy does not name the tool;
        // every xz row expects failure.
        for (const char* tool : {"gzip", "bzip2", "xz"}) {
            for (const Trailer& trailer : trailers)
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(tool), QLatin1String(trailer.name))))
                    << QString::fromLatin1(tool) << trailer.bytes
                    << (qstrcmp(tool, "xz") != 0 && !QByteArray(trailer.refusedBy).split(' ').contains(QByteArray(tool)));
        }
    }
    void trailingBytes()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, trailer);
        QFETCH(bool, ignored);
        if (!haveTool(tool))
            QSKIP("the command-line tool is not installed");
        const QByteArray data = mixedData(300000, 8);
        const QByteArray stream = runTool(tool, {QStringLiteral("-c")}, data);
        // An empty trailer is replaced by the first half of another stream made by the same tool.
        if (trailer.isEmpty()) {
            const QByteArray other = runTool(tool, {QStringLiteral("-c")}, mixedData(200000, 9));
            trailer = other.left(other.size() / 2);
        }
        QVERIFY(writeFile(at("in"), stream + trailer));
        // Mode 0640 must remain whether the destination is replaced or kept.
        QVERIFY(writeFile(at("out"), "earlier content", 0640));
        TestSupport::LogCapture log;
        const bool ok = tool == QLatin1String("xz") ? CompressionTools::xzDecompress(at("in"), at("out"))
                                                    : CompressionTools::decompressFile(at("in"), at("out"));
        QCOMPARE(ok, ignored);
        QCOMPARE(contentOf(at("out")), ignored ? data : QByteArray("earlier content"));
        // Owner read and write with group read is 0640 in Qt's terms.
        QCOMPARE(QFileInfo(at("out")).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                         | QFile::WriteUser | QFile::ReadGroup);
        QCOMPARE(treeOf(work()), (QStringList{QStringLiteral("in"), QStringLiteral("out")}));
        // Exactly one "Ignored" line when the trailer is ignored, and none otherwise.
        QCOMPARE(log.lines().filter(QStringLiteral("Ignored")).size(), ignored ? 1 : 0);
        if (!ignored)
            QVERIFY(log.contains(at("in")));
        // The in-memory xz form must fail in the same way and leave out empty.
        if (tool == QLatin1String("xz")) {
            TestSupport::LogCapture memoryLog;
            QByteArray out("earlier");
            QCOMPARE(CompressionTools::xzDecompress(stream + trailer, out), ignored);
            QCOMPARE(out, ignored ? data : QByteArray());
            QCOMPARE(memoryLog.lines().filter(QStringLiteral("Ignored")).size(), ignored ? 1 : 0);
        }
    }

    // What parallel and block-wise tools write decodes whole, in the file form
    // and (xz) the byte form; blocks that state their sizes are decoded on
    // several threads.
    void soundStreamsFromTools_data()
    {
        QTest::addColumn<QString>("maker");
        for (const char* maker : streamMakers)
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }
    void soundStreamsFromTools()
    {
        QFETCH(QString, maker);
        const ToolStream made = toolStream(maker);
        if (made.bytes.isEmpty())
            QSKIP("the command-line tool is not installed");
        // Makers whose names contain "xz" get a .xz source, so decodeFile sends them to
        // xzDecompress.
        const QString source = at(maker.contains(QLatin1String("xz")) ? QStringLiteral("in.xz") : QStringLiteral("in"));
        QVERIFY(writeFile(source, made.bytes));
        TestSupport::LogCapture log;
        QVERIFY(decodeFile(source, at("out")));
        QCOMPARE(contentOf(at("out")), made.content);
        if (source.endsWith(QLatin1String(".xz"))) {
            QByteArray out;
            QVERIFY(CompressionTools::xzDecompress(made.bytes, out));
            QCOMPARE(out, made.content);
        }
        // A sound input logs nothing at all.
        QVERIFY(log.lines().isEmpty());
    }

    // A later stream or block that is cut or damaged fails the whole file; the
    // destination keeps its bytes and mode and nothing else is left.
    void damagedStreams_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("inMemory");
        for (const char* maker : streamMakers) {
            for (const char* damage : {"last byte cut", "cut inside the last stream", "byte flipped in the last stream"}) {
                const bool xz = QByteArray(maker).contains("xz");
                for (const bool inMemory : {false, true}) {
                    // The byte form exists only for xz, so other makers get no in-memory rows.
                    if (inMemory && !xz)
                        continue;
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2%3")
                                                 .arg(QLatin1String(maker), QLatin1String(damage),
                                                      inMemory ? QStringLiteral(", bytes") : QString())))
                        << QString::fromLatin1(maker) << QString::fromLatin1(damage) << inMemory;
                }
            }
        }
    }
    void damagedStreams()
    {
        QFETCH(QString, maker);
        QFETCH(QString, damage);
        QFETCH(bool, inMemory);
        const ToolStream made = toolStream(maker);
        if (made.bytes.isEmpty())
            QSKIP("the command-line tool is not installed");
        QVERIFY(made.lastStream >= 0);
        QByteArray bytes = made.bytes;
        // Three quarters into the last stream: its compressed data, past the
        // header that only names it.
        const qsizetype inside = made.lastStream + (bytes.size() - made.lastStream) * 3 / 4;
        // With lastStream 1000 in 5000 bytes, for example, inside is 1000 + 4000 * 3 / 4 = 4000.
        if (damage.startsWith(QLatin1String("last byte")))
            bytes.chop(1);
        else if (damage.startsWith(QLatin1String("cut")))
            bytes.truncate(inside);
        else
            bytes[inside] = char(bytes.at(inside) ^ 0x10);
        if (inMemory) {
            QByteArray out("earlier");
            QVERIFY(!CompressionTools::xzDecompress(bytes, out));
            // out held "earlier" and must be emptied on failure.
            QVERIFY(out.isEmpty());
            return;
        }
        const QString source = at(maker.contains(QLatin1String("xz")) ? QStringLiteral("in.xz") : QStringLiteral("in"));
        QVERIFY(writeFile(source, bytes));
        QVERIFY(writeFile(at("out"), "earlier content", 0640));
        TestSupport::LogCapture log;
        QVERIFY(!decodeFile(source, at("out")));
        QVERIFY(log.contains(source));
        // Damage must not be mistaken for trailing bytes that can be ignored.
        QCOMPARE(log.lines().filter(QStringLiteral("Ignored")).size(), 0);
        QCOMPARE(contentOf(at("out")), QByteArray("earlier content"));
        QCOMPARE(modeOf(at("out")), 0640);
        // Only the source and out remain: no temporary file.
        QCOMPARE(treeOf(work()), (QStringList{QFileInfo(source).fileName(), QStringLiteral("out")}));
    }

    // A further stream whose magic straddles two reads of the source is
    // still recognised as a stream, not taken for trailing bytes.
    void streamStartAtReadBoundary_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("before"); // bytes of the magic before the boundary
        // The gzip rows put 0, 1 or 2 bytes of the magic before the boundary.
        for (int before : {0, 1, 2})
            QTest::newRow(qPrintable(QStringLiteral("gzip, %1 before").arg(before))) << QStringLiteral("gzip") << before;
        // The xz rows move in steps of four, the unit of stream padding.
        for (int before : {0, 4, 8})
            QTest::newRow(qPrintable(QStringLiteral("xz, %1 before").arg(before))) << QStringLiteral("xz") << before;
    }
    void streamStartAtReadBoundary()
    {
        QFETCH(QString, format);
        QFETCH(int, before);
        // The decoders read in chunks of this size.
        const qsizetype chunk = qsizetype(MemoryTools::bufferSize(262144, 16384));
        // first is used only in the xz branch.
        const QByteArray first = mixedData(1000, 11);
        const QByteArray second = mixedData(5000, 12);
        QByteArray bytes;
        if (format == QLatin1String("gzip")) {
            // Stored blocks: the member's size follows the data's, byte for byte.
            for (int size = int(chunk) - before - 200; bytes.size() != chunk - before; ++size) {
                // The data grows one byte at a time, starting 200 bytes below the target, until
                // the stored member is exactly chunk - before bytes long. The next member's magic
                // then starts before bytes ahead of the boundary, and the QVERIFY stops an
                // overshoot.
                bytes = gzipStored(mixedData(size, 11));
                QVERIFY(bytes.size() <= chunk - before);
            }
            QVERIFY(writeFile(at("data"), second));
            QVERIFY(CompressionTools::gzipCompress(at("data"), at("data.gz")));
            // When the loop ends, size is one past the member's data size, so the content is
            // rebuilt from the size stated in the member's trailer.
            const QByteArray content = mixedData(int(gzipStoredSize(bytes)), 11);
            bytes += contentOf(at("data.gz"));
            QVERIFY(writeFile(at("in"), bytes));
            QVERIFY(CompressionTools::decompressFile(at("in"), at("out")));
            QCOMPARE(contentOf(at("out")), content + second);
        } else {
            // xz streams are whole multiples of 4 bytes; zeros pad between them.
            QByteArray a;
            QByteArray b;
            QVERIFY(CompressionTools::xzCompress(first, a));
            QVERIFY(CompressionTools::xzCompress(second, b));
            // Zeros fill the gap between the end of a and the boundary minus before, so that b's
            // magic starts before bytes ahead of the boundary.
            bytes = a + QByteArray(chunk - before - a.size(), '\0') + b;
            QVERIFY(writeFile(at("in.xz"), bytes));
            QVERIFY(CompressionTools::xzDecompress(at("in.xz"), at("out")));
            QCOMPARE(contentOf(at("out")), first + second);
        }
    }

    // A complete stream followed by the first bytes of a further one, fewer
    // than its magic: the input ends inside a stream, as in any other cut
    // stream, and fails in every form (gzip -d, bzip2 -d and xz -d say
    // "unexpected end of input"); it is not trailing data.
    void furtherStreamCutInItsMagic_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("kept"); // bytes of the further stream
        QTest::addColumn<QString>("form");
        // Magic lengths as this test counts them; every shorter length, from 1 up, gets a row.
        const QList<QPair<const char*, int>> magicSizes = {{"gzip", 2}, {"bzip2", 4}, {"xz", 6}};
        for (const auto& [format, magicSize] : magicSizes) {
            // The xz rows also test both in-memory forms.
            const QStringList forms = qstrcmp(format, "xz") == 0
                ? QStringList{QStringLiteral("file"), QStringLiteral("xzDecompress"), QStringLiteral("decompress")}
                : QStringList{QStringLiteral("file")};
            for (int kept = 1; kept < magicSize; ++kept) {
                for (const QString& form : forms) {
                    const QString name = QStringLiteral("%1, %2 bytes, %3").arg(QLatin1String(format)).arg(kept).arg(form);
                    QTest::newRow(qPrintable(name)) << QString::fromLatin1(format) << kept << form;
                }
            }
        }
    }
    void furtherStreamCutInItsMagic()
    {
        QFETCH(QString, format);
        QFETCH(int, kept);
        QFETCH(QString, form);
        const QByteArray first = mixedData(30000, 31);
        // a is a whole stream, and b supplies only its first kept bytes.
        const QByteArray a = ourStream(format, first);
        const QByteArray b = ourStream(format, mixedData(20000, 32));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QByteArray bytes = a + b.left(kept);
        // With 3 bytes, the bzip2 cut is exactly bzip2Magic; the check confirms the row cuts where
        // it claims to.
        if (format == QLatin1String("bzip2") && kept == 3)
            QCOMPARE(b.left(kept), CompressionTools::bzip2Magic());
        TestSupport::LogCapture log;
        if (form == QLatin1String("file")) {
            const QString source = at(format == QLatin1String("xz") ? QStringLiteral("in.xz") : QStringLiteral("in"));
            // The first stream alone decodes, so the failure below comes from the cut bytes only.
            QVERIFY(writeFile(source, a));
            QVERIFY(decodeFile(source, at("out")));
            QCOMPARE(contentOf(at("out")), first);
            QVERIFY(writeFile(source, bytes));
            QVERIFY(writeFile(at("out"), "earlier content", 0640));
            // Cleared so the checks below see only the failing call's lines.
            log.clear();
            QVERIFY(!decodeFile(source, at("out")));
            QVERIFY2(log.contains(source), qPrintable(log.lines().join(QLatin1Char('\n'))));
            QCOMPARE(contentOf(at("out")), QByteArray("earlier content"));
            QCOMPARE(modeOf(at("out")), 0640);
            QCOMPARE(treeOf(work()), (QStringList{QFileInfo(source).fileName(), QStringLiteral("out")}));
        } else if (form == QLatin1String("xzDecompress")) {
            QByteArray out("earlier");
            QVERIFY(!CompressionTools::xzDecompress(bytes, out));
            QVERIFY(out.isEmpty());
            QVERIFY(log.contains(QStringLiteral("the data")));
        } else {
            QByteArray data = bytes;
            QVERIFY(!CompressionTools::decompress(data));
            QCOMPARE(data, bytes);
            QVERIFY(log.contains(QStringLiteral("the data")));
        }
        // Said as of any other stream cut short.
        QVERIFY(log.contains(format == QLatin1String("xz") ? QStringLiteral("truncated")
                                                           : QStringLiteral("ends inside a compressed stream")));
        QCOMPARE(log.lines().filter(QStringLiteral("Ignored")).size(), 0);
    }

    // The file form admits a 256 MiB dictionary, the in-memory forms 96 MiB
    // of decoder, and the threads share a larger memory limit than one
    // decoder: a header asking for a dictionary beyond a form's limit is
    // refused, on one thread (a block without sizes) and on several.
    void xzDictionaryLimit_data()
    {
        QTest::addColumn<bool>("blocksWithSizes");
        QTest::addColumn<char>("code");
        QTest::addColumn<bool>("refusedInMemory");
        QTest::addColumn<bool>("refusedFromFile");
        for (const bool blocksWithSizes : {false, true}) {
            const QString decoder = blocksWithSizes ? QStringLiteral("threads") : QStringLiteral("one thread");
            const auto row = [&](const char* size) -> QTestData& {
                return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(decoder, QLatin1String(size))));
            };
            // 64 MiB passes both forms, 256 MiB passes only the file form, and 384 and 512 MiB
            // fail both.
            row("64 MiB") << blocksWithSizes << char(28) << false << false;
            row("256 MiB") << blocksWithSizes << char(32) << true << false;
            row("384 MiB") << blocksWithSizes << char(33) << true << true;
            row("512 MiB") << blocksWithSizes << char(34) << true << true;
        }
    }
    void xzDictionaryLimit()
    {
        QFETCH(bool, blocksWithSizes);
        QFETCH(char, code);
        QFETCH(bool, refusedInMemory);
        QFETCH(bool, refusedFromFile);
        const QByteArray data = mixedData(50000, 6);
        QByteArray packed;
        if (blocksWithSizes) {
            if (!haveTool(QStringLiteral("xz")))
                QSKIP("the command-line tool is not installed");
            packed = runTool(QStringLiteral("xz"),
                             {QStringLiteral("-T2"), QStringLiteral("--block-size=16384"), QStringLiteral("-c")}, data);
            // The block flags at offset 13 have a size bit set: xz -T2 stated the sizes.
            QVERIFY(uchar(packed.at(13)) & 0xc0);
        } else {
            QVERIFY(CompressionTools::xzCompress(data, packed));
            // Our own compressor states no sizes in the block header.
            QCOMPARE(uchar(packed.at(13)) & 0xc0, 0);
        }
        packed = withDictionaryCode(packed, code);
        // An empty result means the first filter was not LZMA2 and there was no code to change.
        QVERIFY(!packed.isEmpty());
        QVERIFY(writeFile(at("in.xz"), packed));
        const QString refusal = QStringLiteral("Error decompressing: Memory usage limit reached (error code 6)");
        TestSupport::LogCapture log;
        QByteArray out;
        QCOMPARE(CompressionTools::xzDecompress(packed, out), !refusedInMemory);
        QCOMPARE(out, refusedInMemory ? QByteArray() : data);
        QCOMPARE(log.hasLine(refusal), refusedInMemory);
        log.clear();
        QCOMPARE(CompressionTools::xzDecompress(at("in.xz"), at("out")), !refusedFromFile);
        QCOMPARE(log.hasLine(refusal), refusedFromFile);
        // A refused file form must leave no destination at all.
        if (refusedFromFile)
            QVERIFY(!exists(at("out")));
        else
            QCOMPARE(contentOf(at("out")), data);
    }

    // Zero bytes between and after xz streams are stream padding, which
    // comes in fours: any other count fails the input (as xz -t says).
    void xzStreamPadding_data()
    {
        QTest::addColumn<int>("zeros");
        QTest::addColumn<bool>("between");
        QTest::addColumn<bool>("inMemory");
        QTest::addColumn<bool>("sound");
        for (const bool inMemory : {false, true}) {
            const char* form = inMemory ? "bytes" : "file";
            // Between streams, 0, 4 and 8 zeros are sound, and 1, 2, 3, 5 and 7 are not; for
            // example, 5 % 4 = 1 fails.
            for (int zeros : {0, 4, 8, 1, 2, 3, 5, 7})
                QTest::newRow(qPrintable(QStringLiteral("%1 between, %2").arg(zeros).arg(QLatin1String(form))))
                    << zeros << true << inMemory << (zeros % 4 == 0);
            for (int zeros : {4, 8, 3, 5})
                QTest::newRow(qPrintable(QStringLiteral("%1 after the last, %2").arg(zeros).arg(QLatin1String(form))))
                    << zeros << false << inMemory << (zeros % 4 == 0);
        }
    }
    void xzStreamPadding()
    {
        QFETCH(int, zeros);
        QFETCH(bool, between);
        QFETCH(bool, inMemory);
        QFETCH(bool, sound);
        const QByteArray first = mixedData(20000, 21);
        const QByteArray second = mixedData(15000, 22);
        QByteArray a;
        QByteArray b;
        QVERIFY(CompressionTools::xzCompress(first, a));
        QVERIFY(CompressionTools::xzCompress(second, b));
        // The zeros go either between the two streams or after the second one.
        const QByteArray bytes = between ? a + QByteArray(zeros, '\0') + b : a + b + QByteArray(zeros, '\0');
        const QByteArray content = first + second;
        TestSupport::LogCapture log;
        if (inMemory) {
            QByteArray out("earlier");
            QCOMPARE(CompressionTools::xzDecompress(bytes, out), sound);
            QCOMPARE(out, sound ? content : QByteArray());
            QByteArray data = bytes;
            QCOMPARE(CompressionTools::decompress(data), sound);
            // decompress keeps its input on failure and replaces it with the content on success.
            QCOMPARE(data, sound ? content : bytes);
        } else {
            QVERIFY(writeFile(at("in.xz"), bytes));
            QVERIFY(writeFile(at("out"), "earlier content", 0640));
            QCOMPARE(CompressionTools::xzDecompress(at("in.xz"), at("out")), sound);
            QCOMPARE(contentOf(at("out")), sound ? content : QByteArray("earlier content"));
            QCOMPARE(modeOf(at("out")), 0640);
            QCOMPARE(treeOf(work()), (QStringList{QStringLiteral("in.xz"), QStringLiteral("out")}));
        }
        const QString name = inMemory ? QStringLiteral("the data") : QStringLiteral("\"%1\"").arg(at("in.xz"));
        // The line names the input and counts the zeros, saying where they were.
        if (!sound)
            QVERIFY(log.contains(QStringLiteral("Failed to decompress %1: %2 zero bytes %3")
                                     .arg(name)
                                     .arg(zeros)
                                     .arg(between ? QStringLiteral("before a further xz stream")
                                                  : QStringLiteral("after its last xz stream"))));
        QCOMPARE(log.lines().filter(QStringLiteral("Ignored")).size(), 0);
    }

    // Every refusal of a stream operation gives a debug line that names the
    // file (or the data) it refused.
    void streamRefusalsSayWhy_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("input");
        QByteArray xz;
        QVERIFY(CompressionTools::xzCompress(mixedData(1000, 23), xz));
        QByteArray zipped;
        QVERIFY(CompressionTools::zipData(mixedData(1000, 23), zipped));
        const QByteArray gzip = gzipStored(mixedData(1000, 23));
        // Five bytes are fewer than the xz magic, while six keep the magic whole.
        QTest::newRow("decompress, xz cut to 5 bytes") << QStringLiteral("decompress") << xz.left(5);
        QTest::newRow("decompress, xz cut to 6 bytes") << QStringLiteral("decompress") << xz.left(6);
        QTest::newRow("decompress, zip cut to 3 bytes") << QStringLiteral("decompress") << zipped.left(3);
        QTest::newRow("decompress, text") << QStringLiteral("decompress") << QByteArray("plain text");
        QTest::newRow("decompress, nothing") << QStringLiteral("decompress") << QByteArray();
        QTest::newRow("xz bytes, cut to 5 bytes") << QStringLiteral("xz bytes") << xz.left(5);
        QTest::newRow("xz bytes, flipped") << QStringLiteral("xz bytes") << QByteArray(xz).replace(40, 1, "\xff");
        QTest::newRow("xz bytes, nothing") << QStringLiteral("xz bytes") << QByteArray();
        QTest::newRow("xz file, cut to 5 bytes") << QStringLiteral("xz file") << xz.left(5);
        QTest::newRow("xz file, nothing") << QStringLiteral("xz file") << QByteArray();
        QTest::newRow("gzip file, cut to 5 bytes") << QStringLiteral("file") << gzip.left(5);
        QTest::newRow("bzip2 file, magic alone") << QStringLiteral("file") << QByteArray("BZh9");
        // Valid inputs with an empty destination path must also be refused with a line naming the
        // source.
        QTest::newRow("decompressFile, no destination") << QStringLiteral("file, no destination") << gzip;
        QTest::newRow("xzDecompress, no destination") << QStringLiteral("xz file, no destination") << xz;
        // The input bytes do not matter here; only the missing destination is refused.
        QTest::newRow("xzCompress, no destination") << QStringLiteral("xz compress, no destination") << xz;
        QTest::newRow("gzipCompress, no destination") << QStringLiteral("gzip compress, no destination") << xz;
    }
    void streamRefusalsSayWhy()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, input);
        QVERIFY(writeFile(at("in"), input));
        TestSupport::LogCapture log;
        bool ok = true;
        // File forms are expected to name the path in quotes.
        QString name = QStringLiteral("\"%1\"").arg(at("in"));
        if (operation == QLatin1String("decompress")) {
            QByteArray data = input;
            ok = CompressionTools::decompress(data);
            QCOMPARE(data, input);
            name = QStringLiteral("the data");
        } else if (operation == QLatin1String("xz bytes")) {
            QByteArray out;
            ok = CompressionTools::xzDecompress(input, out);
            name = QStringLiteral("the data");
        } else if (operation == QLatin1String("xz file")) {
            ok = CompressionTools::xzDecompress(at("in"), at("out"));
        } else if (operation == QLatin1String("file")) {
            ok = CompressionTools::decompressFile(at("in"), at("out"));
        } else if (operation == QLatin1String("file, no destination")) {
            ok = CompressionTools::decompressFile(at("in"), QString());
        } else if (operation == QLatin1String("xz file, no destination")) {
            ok = CompressionTools::xzDecompress(at("in"), QString());
        } else if (operation == QLatin1String("xz compress, no destination")) {
            ok = CompressionTools::xzCompress(at("in"), QString());
        } else {
            ok = CompressionTools::gzipCompress(at("in"), QString());
        }
        QVERIFY(!ok);
        QVERIFY2(log.contains(name), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Only the input remains, so no refusal created a file.
        QCOMPARE(treeOf(work()), QStringList{QStringLiteral("in")});
    }

    // The in-memory xz forms refuse a bomb past their limit without ever
    // holding much more than the limit: the result is not grown past it, and
    // the decoders' threads get a bounded share. Measured in a child process
    // as its peak resident memory.
    void inMemoryXzPeak_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<bool>("viaDecompress");
        for (const char* maker : {"one block", "xz -T0 blocks"}) {
            for (const bool viaDecompress : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(maker),
                                                                      viaDecompress ? QStringLiteral("decompress")
                                                                                    : QStringLiteral("xzDecompress"))))
                    << QString::fromLatin1(maker) << viaDecompress;
        }
    }
    void inMemoryXzPeak()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's own memory hides the peak");
#endif
        QFETCH(QString, maker);
        QFETCH(bool, viaDecompress);
        // 300 MiB of zeros.
        const qint64 total = 300ll * 1024 * 1024;
        // 300 MiB of zeros, made once in the parent before the fork.
        QByteArray bomb;
        if (maker == QLatin1String("one block")) {
            QByteArray zeros(int(total), '\0');
            QVERIFY(CompressionTools::xzCompress(zeros, bomb));
        } else {
            if (!haveTool(QStringLiteral("xz")))
                QSKIP("the command-line tool is not installed");
            QByteArray zeros(int(total), '\0');
            int code = -1;
            // -T0 lets xz pick the thread count and write blocks that state their sizes, which the
            // next check requires.
            bomb = runTool(QStringLiteral("xz"), {QStringLiteral("-T0"), QStringLiteral("-c")}, zeros, &code);
            QCOMPARE(code, 0);
            QVERIFY(uchar(bomb.at(13)) & 0xc0);
        }
        // Zeros compress so well that 300 MiB becomes less than 1 MiB.
        QVERIFY(bomb.size() < 1024 * 1024);
        // The VmRSS line of /proc/self/status, in KiB, or -1 when the file or the line is missing.
        const auto residentKiB = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return -1LL;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong();
            }
            return -1LL;
        };
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        // The decoding runs in a forked child, so that wait4 reports the peak resident size of
        // that work, not the whole history of the test process.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipe[0]);
            // The child's starting resident size is sent to the parent and later subtracted from
            // the peak.
            const long long before = residentKiB();
            QByteArray out;
            QByteArray data = bomb;
            const bool refused = viaDecompress ? !CompressionTools::decompress(data) && data == bomb
                                               : !CompressionTools::xzDecompress(bomb, out) && out.isEmpty();
            // The baseline and the verdict go to the parent through the pipe as two long long
            // values.
            const long long report[2] = {before, refused ? 1 : 0};
            const bool written = ::write(pipe[1], report, sizeof report) == sizeof report;
            ::_exit(written ? 0 : 1);
        }
        ::close(pipe[1]);
        long long report[2] = {-1, 0};
        const bool read = ::read(pipe[0], report, sizeof report) == sizeof report;
        ::close(pipe[0]);
        int status = 0;
        struct rusage usage = {};
        QCOMPARE(::wait4(child, &status, 0, &usage), child);
        QVERIFY(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(report[0] > 0);
        QVERIFY2(report[1] == 1, "the bomb was not refused");
        // ru_maxrss is in KiB on Linux, like VmRSS, so dividing the difference by 1024 gives MiB.
        const long long grownMiB = (usage.ru_maxrss - report[0]) / 1024;
        QVERIFY2(grownMiB < 400, qPrintable(QStringLiteral("peak %1 MiB above the start").arg(grownMiB)));
    }

    // A write that finds no room fails the xz file forms with the line that
    // names the destination and the cause, and leaves nothing there.
    void fullVolumeSaysWhy_data()
    {
        QTest::addColumn<bool>("encode");
        QTest::newRow("xzDecompress") << false;
        QTest::newRow("xzCompress") << true;
    }
    void fullVolumeSaysWhy()
    {
        QFETCH(bool, encode);
        if (!TestSupport::isRoot())
            QSKIP("mounting a small file system needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        // Without a private mount namespace the mount cannot be made here, so the test is skipped.
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        const QString volume = at("small");
        QVERIFY(QDir().mkpath(volume));
        if (!SmallVolume::mountAt(volume))
            QSKIP("tmpfs cannot be mounted here");
        // Half random: the data and its xz form are each far beyond the 64 KiB.
        QVERIFY(writeFile(at("data"), mixedData(600000)));
        // The xz file is made outside the small volume; only the destination lies on it.
        QVERIFY(CompressionTools::xzCompress(at("data"), at("data.xz")));
        const QString destination = volume + QStringLiteral("/out");
        TestSupport::LogCapture log;
        QVERIFY(encode ? !CompressionTools::xzCompress(at("data"), destination)
                       : !CompressionTools::xzDecompress(at("data.xz"), destination));
        // %1 is the destination and %2 the errno number, ENOSPC.
        const QString line = QStringLiteral("Failed to write \"%1\": No space left on device [%2]");
        // The cause first, then the xz file form's own "Write error!".
        QCOMPARE(log.lines(), (QStringList{line.arg(destination).arg(ENOSPC), QStringLiteral("Write error!")}));
        // Nothing is left on the small volume, not even an empty file.
        QCOMPARE(treeOf(volume), QStringList());
    }

    // On a full file system every writer fails and nothing is lost: the old
    // destination stays, no partial file is left.
    void fullDisk()
    {
        if (!TestSupport::isRoot())
            QSKIP("mounting a small tmpfs needs root");
        const QString mountPoint = at("small");
        QVERIFY(QDir().mkpath(mountPoint));
        // A 256 KiB tmpfs, too small for the 600000 decompressed bytes.
        if (::mount("tmpfs", native(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("tmpfs cannot be mounted here");
        const QByteArray big = mixedData(600000);
        QVERIFY(writeFile(at("big"), big));
        QVERIFY(CompressionTools::gzipCompress(at("big"), at("big.gz")));
        QVERIFY(CompressionTools::bzip2Compress(at("big"), at("big.bz2")));
        QVERIFY(CompressionTools::xzCompress(at("big"), at("big.xz")));
        QVERIFY(CompressionTools::zip(at("big"), at("big.zip")));
        const QString old = mountPoint + QStringLiteral("/old");
        // old is written first so that the volume holds something to lose; made is checked only
        // after the unmount.
        const bool made = writeFile(old, "old content");
        // All seven calls run before any check, so a failing QVERIFY cannot return while the tmpfs
        // is still mounted.
        const bool results[] = {
            CompressionTools::decompressFile(at("big.gz"), old),
            CompressionTools::decompressFile(at("big.bz2"), old),
            CompressionTools::xzDecompress(at("big.xz"), old),
            CompressionTools::decompressFile(at("big.zip"), old),
            CompressionTools::gzipCompress(at("big"), mountPoint + QStringLiteral("/a.gz")),
            CompressionTools::zip(at("big"), old),
            CompressionTools::unzip(at("big.zip"), mountPoint),
        };
        // The tree and old's content are read before the unmount hides them.
        const QStringList left = treeOf(mountPoint);
        const QByteArray oldContent = contentOf(old);
        ::umount(native(mountPoint).constData());
        QVERIFY(made);
        for (bool result : results)
            QVERIFY(!result);
        QCOMPARE(oldContent, QByteArray("old content"));
        // old is the only thing on the volume: no partial file, a.gz or extracted big was left.
        QCOMPARE(left, QStringList{QStringLiteral("old")});
    }
};

QS_TEST_MAIN(TestCompressionTools)
#include "tst_compressionTools.moc"
