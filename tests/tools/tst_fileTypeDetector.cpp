/*
 * Checks FileTypeDetector's signature matching with Qt Test, feeding each case both as bytes in
 * memory and as a file written under a temporary folder. Data-driven rows build their input in
 * several ways: from hex, from literal bytes, from filler with a magic placed at an offset, from
 * images encoded by QImage, and from the output of installed compression tools. Each row is paired
 * with the FileType it must yield. Other tests cover the restricted signature tables,
 * isAlreadyCompressed, and paths that are not readable regular files. The cases that could block
 * run in a timed child process, and the permission case runs its reads as an unprivileged user.
 */
#include "asUnprivilegedUser.h"
#include "fileFixtures.h"
#include "testSupport.h"
#include "tools/fileTypeDetector.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Turns a hex string into raw bytes, so magic values with bytes outside ASCII can be written
// readably in the rows.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// size bytes of filler that no signature starts with, with magic at offset.
QByteArray placed(qsizetype size, qsizetype offset, const QByteArray& magic)
{
    QByteArray data(size, '\x55');
    // Callers pass a size equal to offset plus the magic's length, so the magic ends the data:
    // placed(32774, 32769, "CD001") is 32769 filler bytes followed by the five magic bytes and
    // nothing after.
    data.replace(offset, magic.size(), magic);
    return data;
}

// Encodes an 8x8 filled image into memory in the given Qt image format, so the image rows test
// real encoder output rather than a hand-written header; if the format has no writer, save fails
// and the result stays empty.
QByteArray imageBytes(const char* format)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

class TestFileTypeDetector : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    // Numbers the sample files so each call to fileWith writes a new name and no row overwrites
    // another row's file.
    int fileCounter = 0;

    // Writes data to a fresh file in the temporary folder and returns its path, or an empty string
    // when the write fails.
    QString fileWith(const QByteArray& data)
    {
        const QString path = folder.filePath(QStringLiteral("sample%1").arg(++fileCounter));
        return FileFixtures::writeFile(path, data) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every sample file lives in this folder, so nothing else can run without it.
        QVERIFY(folder.isValid());
    }

    // Each case is checked in memory and as a file: both must agree.
    void detect_data()
    {
        QTest::addColumn<QByteArray>("data");
        // The expected type is stored as int so it compares directly with detect's int result.
        QTest::addColumn<int>("type");

        QTest::newRow("empty") << QByteArray() << int(FileType::Unknown);
        QTest::newRow("one byte shorter than every magic") << QByteArray("B") << int(FileType::Unknown);
        QTest::newRow("7z") << hex("377ABCAF271C0004") << int(FileType::SevenZip);
        // Two bytes, the whole magic and nothing more: a match must not need any byte past the
        // signature.
        QTest::newRow("bmp exactly its magic") << QByteArray("BM") << int(FileType::Bmp);
        QTest::newRow("bzip2") << QByteArray("BZh91AY&SY") << int(FileType::Bzip2);
        QTest::newRow("BGZF block") << hex("1F8B08040000000000FF0600424302001B00") << int(FileType::Gzip);
        QTest::newRow("java class") << hex("CAFEBABE00000034") << int(FileType::JavaClass);
        QTest::newRow("ar archive") << QByteArray("!<arch>\ndebian-binary") << int(FileType::ArArchive);
        QTest::newRow("MZ 90") << hex("4D5A90000300000004000000") << int(FileType::WindowsExecutable);
        QTest::newRow("MZ 78") << hex("4D5A78") << int(FileType::WindowsExecutable);
        // Same two leading bytes as the two rows above but another third byte, so the executable
        // row checks that byte and rejects this value.
        QTest::newRow("MZ 91") << hex("4D5A91000300000004000000") << int(FileType::Unknown);
        // A self-extracting zip is an executable first.
        QByteArray selfExtracting = placed(29200, 0, hex("4D5A90"));
        // 29200 bytes with the executable magic at 0 and both zip markers further in; the expected
        // type shows the executable row wins over the zip rows that look deeper.
        selfExtracting.replace(526, 5, "PKSpX");
        selfExtracting.replace(29152, 6, "WinZip");
        QTest::newRow("MZ 90 with zip marks") << selfExtracting << int(FileType::WindowsExecutable);
        // A third byte the executable row rejects leaves the marker at 29152 to decide, so the
        // same kind of layout becomes Zip.
        QTest::newRow("MZ 00 with WinZip at 29152")
            << placed(29158, 29152, "WinZip").replace(0, 3, hex("4D5A00")) << int(FileType::Zip);
        // 29157 bytes end one byte before the marker would, so a marker cut off by the end of data
        // does not count.
        QTest::newRow("WinZip one byte short") << placed(29157, 29152, "WinZi") << int(FileType::Unknown);
        // Markers well past the start, at 30 and 526, show that signatures are looked for at
        // offsets other than 0.
        QTest::newRow("PKLITE at 30") << placed(40, 30, "PKLITE") << int(FileType::Zip);
        QTest::newRow("PKSpX at 526") << placed(531, 526, "PKSpX") << int(FileType::Zip);
        QTest::newRow("zip local header") << QByteArray("PK\x03\x04\x14\x00", 6) << int(FileType::Zip);
        QTest::newRow("zip spanning mark") << QByteArray("PK\x07\x08", 4) << int(FileType::Zip);
        QTest::newRow("gif87a") << QByteArray("GIF87a\x01\x00") << int(FileType::Gif);
        QTest::newRow("gif88a") << QByteArray("GIF88a\x01\x00") << int(FileType::Unknown);
        QTest::newRow("hmmer 2") << QByteArray("HMMER2.0  [2.3.2]") << int(FileType::Hmmer);
        QTest::newRow("hmmer 3") << QByteArray("HMMER3/f [3.1b2]") << int(FileType::Hmmer);
        QTest::newRow("lzip") << QByteArray("LZIP\x01") << int(FileType::Lzip);
        QTest::newRow("compress LZW") << hex("1F9D90") << int(FileType::UnixCompress);
        QTest::newRow("compress LZH") << hex("1FA0") << int(FileType::UnixCompress);
        QTest::newRow("mork") << QByteArray("// <!-- <mdb:mork:z v=\"1.4\"/> -->") << int(FileType::Mork);
        // Cut inside the marker like the other short rows, showing the whole marker is compared.
        QTest::newRow("mork one byte short") << QByteArray("// <!-- <mdb:mork:z v") << int(FileType::Unknown);
        QTest::newRow("mp3 ID3") << QByteArray("ID3\x03\x00") << int(FileType::Mp3);
        QTest::newRow("mp3 FF FB") << hex("FFFB9064") << int(FileType::Mp3);
        QTest::newRow("mp3 FF F1") << hex("FFF1") << int(FileType::Mp3);
        QTest::newRow("jpeg") << hex("FFD8FFE000104A464946") << int(FileType::Jpeg);
        // The first two bytes of the jpeg row alone stay Unknown, so the jpeg signature needs more
        // than these.
        QTest::newRow("FF D8 alone") << hex("FFD8") << int(FileType::Unknown);
        QTest::newRow("mp4 ftypmp42") << hex("00000018667479706D70343200000000") << int(FileType::Mp4);
        // The hex part and "om" are joined with QByteArray's operator+.
        QTest::newRow("mp4 ftypisom") << hex("00000020667479706973") + QByteArray("om") << int(FileType::Mp4);
        QTest::newRow("mp4 3gp5") << hex("000000186674797033677035") << int(FileType::Mp4);
        QTest::newRow("mp4 MSNV") << hex("0000001C667479704D534E56") << int(FileType::Mp4);
        // The literal is split so the escape \x14 ends before 'f', which a hex escape would
        // otherwise swallow; the explicit length keeps the leading zero bytes, where the
        // one-argument constructor would stop.
        QTest::newRow("quicktime ftypqt") << QByteArray("\x00\x00\x00\x14" "ftypqt  ", 12) << int(FileType::QuickTime);
        QTest::newRow("quicktime moov") << QByteArray("\x00\x00\x01\x00moov", 8) << int(FileType::QuickTime);
        QTest::newRow("mpeg program stream") << hex("000001BA44") << int(FileType::Mpeg);
        // Differs from the row above only in its fourth byte, so the mpeg row checks that byte.
        QTest::newRow("mpeg B4") << hex("000001B444") << int(FileType::Unknown);
        QTest::newRow("matroska") << hex("1A45DFA39F4286") << int(FileType::Matroska);
        QTest::newRow("ole2") << hex("D0CF11E0A1B11AE1") << int(FileType::Ole2);
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n") << int(FileType::Pdf);
        QTest::newRow("postscript") << QByteArray("%!PS-Adobe-3.0") << int(FileType::PostScript);
        QTest::newRow("bplist01") << QByteArray("bplist00\xD1") << int(FileType::BinaryPlist);
        QTest::newRow("psd") << QByteArray("8BPS\x00\x01") << int(FileType::Psd);
        QTest::newRow("rar 4") << hex("526172211A0700CF90") << int(FileType::Rar);
        QTest::newRow("rar 5") << hex("526172211A070100") << int(FileType::Rar);
        // One byte shorter than the rar 5 row, so that signature needs its full length.
        QTest::newRow("rar 5 cut short") << hex("526172211A0701") << int(FileType::Unknown);
        QTest::newRow("riff") << QByteArray("RIFF\x24\x08\x00\x00WAVE") << int(FileType::Riff);
        QTest::newRow("rpm") << hex("EDABEEDB0300") << int(FileType::Rpm);
        // Length 16 keeps the trailing zero byte, which the one-argument constructor would drop.
        QTest::newRow("sqlite") << QByteArray("SQLite format 3\x00", 16) << int(FileType::Sqlite);
        QTest::newRow("sqlite without the blank") << QByteArray("SQLite format3") << int(FileType::Unknown);
        QTest::newRow("tiff II") << hex("49492A0008000000") << int(FileType::Tiff);
        QTest::newRow("tiff MM") << hex("4D4D002A00000008") << int(FileType::Tiff);
        // Differs from the tiff II row only in the fourth byte.
        QTest::newRow("II* then 01") << hex("49492A0108000000") << int(FileType::Unknown);
        QTest::newRow("asf") << hex("3026B2758E66CF11A6D900AA0062CE6C") << int(FileType::Asf);
        QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?><a/>") << int(FileType::Xml);
        // A leading byte-order mark hides the xml marker, since matching starts at byte 0 without
        // skipping it.
        QTest::newRow("xml with a byte-order mark") << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?>") << int(FileType::Unknown);
        QTest::newRow("xml without the blank") << QByteArray("<?xml?>") << int(FileType::Unknown);
        QTest::newRow("xz") << hex("FD377A585A000004E6D6B446") << int(FileType::Xz);
        QTest::newRow("mach-o 64") << hex("CFFAEDFE07000001") << int(FileType::MachO64);
        QTest::newRow("eps binary header") << hex("C5D0D3C620000000") << int(FileType::Eps);
        QTest::newRow("openexr") << hex("762F3101") << int(FileType::OpenExr);
        QTest::newRow("apple disk image") << hex("7801730D626260") << int(FileType::AppleDiskImage);
        QTest::newRow("magic 305C72A7") << hex("305C72A71B6DFBFC") << int(FileType::Magic305C72A7);
        // The same marker is accepted at two offsets; each buffer ends right after it.
        QTest::newRow("iso at 32769") << placed(32774, 32769, "CD001") << int(FileType::Iso9660);
        QTest::newRow("iso at 36865") << placed(36870, 36865, "CD001") << int(FileType::Iso9660);
        // 32,773 bytes cannot hold the five bytes at 32769.
        QTest::newRow("iso one byte short") << placed(32773, 32769, "CD00") << int(FileType::Unknown);
        // Encoded by QImage, so these rows depend on Qt's image writers for PNG, BMP and JPEG.
        QTest::newRow("png") << imageBytes("PNG") << int(FileType::Png);
        QTest::newRow("bmp from QImage") << imageBytes("BMP") << int(FileType::Bmp);
        QTest::newRow("jpeg from QImage") << imageBytes("JPEG") << int(FileType::Jpeg);
    }

    void detect()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, type);
        // The in-memory overload first; the path overload below must give the same type.
        QCOMPARE(FileTypeDetector::detect(data), type);
        const QString path = fileWith(data);
        // A failed write gives an empty path, which is caught here before the path overload can
        // answer Unknown for it.
        QVERIFY(!path.isEmpty());
        QCOMPARE(FileTypeDetector::detect(path), type);
    }

    // What the command-line tools write is recognised as their format.
    void filesOfTheTools_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("type");
        QTest::newRow("gzip") << QStringList{"gzip", "-c"} << int(FileType::Gzip);
        QTest::newRow("bzip2") << QStringList{"bzip2", "-c"} << int(FileType::Bzip2);
        QTest::newRow("xz") << QStringList{"xz", "-c"} << int(FileType::Xz);
        // zip's two '-' arguments make it read the member from standard input and write the
        // archive to standard output, as -c does for the other tools.
        QTest::newRow("zip") << QStringList{"zip", "-q", "-", "-"} << int(FileType::Zip);
    }

    void filesOfTheTools()
    {
        QFETCH(QStringList, command);
        QFETCH(int, type);
        // takeFirst leaves only the arguments in command.
        const QString program = command.takeFirst();
        // A tool that is not found on the search path skips the row instead of failing it.
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        // Fifty copies of an 18-byte line, 900 bytes of text, fed to the tool on standard input.
        const QString input = fileWith(QByteArray("some text to pack\n").repeated(50));
        QProcess process;
        process.setStandardInputFile(input);
        process.start(program, command);
        // Waits up to 30 seconds; a tool that hangs or fails to start fails the row here.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray packed = process.readAllStandardOutput();
        QCOMPARE(FileTypeDetector::detect(packed), type);
        QCOMPARE(FileTypeDetector::detect(fileWith(packed)), type);
        // The output of every tool in the list must also count as already compressed.
        QVERIFY(FileTypeDetector::isAlreadyCompressed(packed));
    }

    void alreadyCompressed_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("png") << imageBytes("PNG") << true;
        QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\x00", 6) << true;
        QTest::newRow("xz") << hex("FD377A585A000004E6D6B446") << true;
        QTest::newRow("mp4") << hex("00000020667479706973") + QByteArray("om") << true;
        // A third offset for the same marker, between the two offsets used in detect_data.
        QTest::newRow("iso") << placed(34822, 34817, "CD001") << true;
        // The executable row is not in the restricted table, so the zip mark counts.
        QTest::newRow("self-extracting zip")
            << placed(531, 526, "PKSpX").replace(0, 3, hex("4D5A90")) << true;
        QTest::newRow("pdf") << QByteArray("%PDF-1.4\n") << false;
        QTest::newRow("bmp") << imageBytes("BMP") << false;
        QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?><a/>") << false;
        QTest::newRow("tiff") << hex("49492A0008000000") << false;
        QTest::newRow("sqlite") << QByteArray("SQLite format 3\x00", 16) << false;
        // The executable magic alone is not a compressed format.
        QTest::newRow("plain executable") << hex("4D5A90000300000004000000") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void alreadyCompressed()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, compressed);
        // Checked through both the bytes overload and the path overload.
        QCOMPARE(FileTypeDetector::isAlreadyCompressed(data), compressed);
        QCOMPARE(FileTypeDetector::isAlreadyCompressed(fileWith(data)), compressed);
    }

    void restrictedTables()
    {
        const FileSignatureTable& full = FileTypeDetector::signatures();
        // The counts pin the table sizes, so adding or removing a signature row means updating
        // them here.
        QCOMPARE(full.size(), 62);

        // Rows keep table order and come once, however often a type is asked for.
        const FileSignatureTable archives =
            FileTypeDetector::signaturesOfTypes({FileType::Zip, FileType::Xz, FileType::Zip});
        // Listing the types shows order and count: one Xz row, then five Zip rows, with the
        // duplicated Zip in the request adding none.
        QList<int> types;
        for (const auto& row : archives)
            types.append(row->type);
        QCOMPARE(types, (QList<int>{FileType::Xz, FileType::Zip, FileType::Zip, FileType::Zip, FileType::Zip,
                                    FileType::Zip}));
        // The first entry equals entry 56 of the full table, so the restricted table holds the
        // full table's own rows.
        QCOMPARE(archives.first(), full.at(56));

        QByteArray selfExtracting = placed(29158, 29152, "WinZip").replace(0, 3, hex("4D5A90"));
        // With the full table the executable row wins; with only archive rows, the marker at 29152
        // is what matches.
        QCOMPARE(FileTypeDetector::detect(selfExtracting), int(FileType::WindowsExecutable));
        QCOMPARE(FileTypeDetector::detect(selfExtracting, archives), int(FileType::Zip));
        QCOMPARE(FileTypeDetector::detect(fileWith(selfExtracting), archives), int(FileType::Zip));
        // A restricted table recognises only its own types, and an empty table recognises nothing.
        QCOMPARE(FileTypeDetector::detect(imageBytes("PNG"), archives), int(FileType::Unknown));
        QCOMPARE(FileTypeDetector::detect(imageBytes("PNG"), FileSignatureTable()), int(FileType::Unknown));

        const FileSignatureTable& compressed = FileTypeDetector::compressedSignatures();
        QCOMPARE(compressed.size(), 41);
        for (const auto& row : compressed)
            QVERIFY(FileTypeDetector::compressedTypes().contains(row->type));
        // Two calls return the same object, not a new table each time.
        QCOMPARE(&compressed, &FileTypeDetector::compressedSignatures());
    }

    // Nothing but a regular file is read; what cannot be read is Unknown and
    // the log names it.
    void pathsThatAreNotReadableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
        // The link points at a FIFO elsewhere in the folder, so the check must look at what the
        // link resolves to.
        QTest::newRow("link to a fifo") << "link to a fifo";
        // A character device that never ends would keep a reader going forever.
        QTest::newRow("link to /dev/zero") << "link to /dev/zero";
        QTest::newRow("empty file") << "empty file";
    }

    void pathsThatAreNotReadableFiles()
    {
        // A FIFO would block a reader for good: run in a child with a time limit.
        if (!TestSupport::isTestChild()) {
            QString output;
            // The child runs this same function for only the current row, named as function:tag.
            const QString name = QStringLiteral("pathsThatAreNotReadableFiles:") + QString::fromLatin1(QTest::currentDataTag());
            // The child gets 20 seconds; a blocked read shows up as a non-zero code, with the
            // child's output attached.
            const int code = TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 20000);
            QVERIFY2(code == 0, qPrintable(QStringLiteral("child exited with %1:\n%2").arg(code).arg(output)));
            // The parent only reports the child's result.
            return;
        }
        QFETCH(QString, kind);
        // Each kind creates its object at this path; 'missing' creates nothing, so the path does
        // not exist.
        const QString path = folder.filePath(QStringLiteral("special"));
        const QByteArray native = QFile::encodeName(path);
        const QString fifo = folder.filePath(QStringLiteral("fifo"));
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            // A mode 0600 FIFO with no writer, so opening it to read would wait.
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "link to a fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            QVERIFY(FileFixtures::makeLink(fifo, path));
        } else if (kind == "link to /dev/zero") {
            QVERIFY(FileFixtures::makeLink(QStringLiteral("/dev/zero"), path));
        } else if (kind == "empty file") {
            QVERIFY(FileFixtures::writeFile(path, QByteArray()));
        }
        TestSupport::LogCapture log;
        QCOMPARE(FileTypeDetector::detect(path), int(FileType::Unknown));
        QVERIFY(!FileTypeDetector::isAlreadyCompressed(path));
        // An empty file is readable and just matches nothing, so a log line is required only for
        // the other kinds.
        if (kind != "empty file")
            QVERIFY2(log.contains(path), qPrintable(log.lines().join('\n')));
    }

    void unreadableFile()
    {
        QTemporaryDir open;
        QVERIFY(open.isValid());
        // Lets other users pass through, but not list, the sandbox root and the temp folder, so
        // the unprivileged user can reach the files by name.
        QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(QDir::tempPath()).constData(), 0711), 0);
        // The folder itself is world-readable, so only the file modes decide: 0644 for readable,
        // 0000 for locked.
        QCOMPARE(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
        const QString readable = open.filePath(QStringLiteral("readable.png"));
        const QString locked = open.filePath(QStringLiteral("locked.png"));
        QVERIFY(FileFixtures::writeFile(readable, imageBytes("PNG"), 0644));
        QVERIFY(FileFixtures::writeFile(locked, imageBytes("PNG"), 0000));
        QString why;
        // Runs the lambda as an unprivileged user and returns its bytes, or nothing with the
        // reason in why.
        const std::optional<QByteArray> seen = TestSupport::runUnprivilegedBytes(
            [&]() {
                // Both types as decimal numbers joined by a space, the Png value then the Unknown
                // value when all is right.
                return QByteArray::number(FileTypeDetector::detect(readable)) + ' '
                       + QByteArray::number(FileTypeDetector::detect(locked));
            },
            &why);
        // Where no unprivileged run is possible, the test skips rather than fails.
        if (!seen)
            QSKIP(qPrintable(why));
        // The readable twin shows that the folder itself was reachable.
        QCOMPARE(*seen, QByteArray::number(FileType::Png) + ' ' + QByteArray::number(FileType::Unknown));
    }
};

QS_TEST_MAIN(TestFileTypeDetector)
#include "tst_fileTypeDetector.moc"
