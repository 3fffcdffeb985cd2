/*
 * Tests the FileDirTools helpers that read, decode, validate, list, create and concatenate files
 * in a sandbox folder. Decoding is checked under several locale codecs to show that the result
 * depends only on the bytes, and cleanup resets the locale codec after each test. StdoutCapture
 * redirects descriptor 1 to a temporary file around calls that print. specialFilesAreNotRead
 * reruns each row in a child process with a time limit, so a read that blocks cannot hang the run.
 */
#include "_fileDirTools/fileDirTools.h"
#include "fileFixtures.h"
#include "smallVolume.h"
#include "testSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTextCodec>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

QString at(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/read/") + name;
}

// The path is returned even when the open fails, so a failed write shows up later as a missing or
// stale file rather than here.
QString fileWith(const QString& name, const QByteArray& content)
{
    QFile file(at(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return at(name);
}

// Captures what the code prints to the standard output.
class StdoutCapture
{
public:
    // stdout is flushed before the swap so text already buffered goes to the real output, and dup
    // keeps the original descriptor so finish can put it back.
    StdoutCapture()
    {
        std::fflush(stdout);
        saved = ::dup(1);
        file = std::tmpfile();
        ::dup2(::fileno(file), 1);
    }
    // Call it once per capture. It flushes, restores the saved descriptor onto 1, then reads the
    // temporary file from its start and closes it.
    QByteArray finish()
    {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        std::rewind(file);
        QByteArray text;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, int(n));
        std::fclose(file);
        return text;
    }

private:
    int saved = -1;
    FILE* file = nullptr;
};

} // namespace

class TestFileDirToolsRead : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(at(QString())));
    }

    void cleanup()
    {
        QTextCodec::setCodecForLocale(nullptr);
    }

    void readingWholeFiles()
    {
        // The explicit length 8 keeps the NUL at index 6, so the reads must not stop at it.
        // readFileHead with 3 gives h plus both bytes of the e acute.
        const QString path = fileWith(QStringLiteral("whole.bin"), QByteArray("h\xC3\xA9llo\0x", 8));
        QCOMPARE(FileDirTools::readFile(path), QByteArray("h\xC3\xA9llo\0x", 8));
        QCOMPARE(FileDirTools::readFileHead(path, 3), QByteArray("h\xC3\xA9"));
        // Asking for more than the file holds returns all 8 bytes, not an error.
        QCOMPARE(FileDirTools::readFileHead(path, 100).size(), 8);
        QCOMPARE(FileDirTools::readUtf8File(path), QString::fromUtf8("h\xC3\xA9llo\0x", 8));
        TestSupport::LogCapture log;
        // A missing file gives empty results and no log line.
        QVERIFY(FileDirTools::readFile(at(QStringLiteral("missing"))).isEmpty());
        QVERIFY(FileDirTools::readTextFile(at(QStringLiteral("missing"))).isEmpty());
        QVERIFY(log.lines().isEmpty());
    }

    // The same bytes always give the same text, whatever the locale: a mark
    // picks its UTF codec, then UTF-8, then Windows-1252 (Latin-1 for the
    // five bytes 1252 leaves undefined). No UTF-16, UTF-32 or UTF-7 without
    // a mark, however the bytes look.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("utf8 mark") << QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9") << QStringLiteral("caf\u00e9");
        QTest::newRow("utf16le mark") << QByteArray("\xFF\xFE" "a\0\xAC\x20", 6) << QStringLiteral("a\u20ac");
        QTest::newRow("utf16be mark") << QByteArray("\xFE\xFF\0a\x20\xAC", 6) << QStringLiteral("a\u20ac");
        QTest::newRow("utf32le mark") << QByteArray("\xFF\xFE\0\0" "a\0\0\0\xAC\x20\0\0", 12) << QStringLiteral("a\u20ac");
        // The second UTF-32 unit lies beyond U+FFFF, so the expected text is written through UTF-8
        // and holds two UTF-16 units.
        QTest::newRow("utf32be mark") << QByteArray("\0\0\xFE\xFF\0\0\0a\0\x01\xF6\x00", 12)
                                      << QString::fromUtf8("a\xF0\x9F\x98\x80");
        // A UTF-16 mark on an odd length is cut short: the bytes are 8-bit text.
        QTest::newRow("utf16le mark, odd length") << QByteArray("\xFF\xFE" "a\0b", 5) << QString::fromUtf16(u"\u00ff\u00fea\0b", 5);
        QTest::newRow("ascii, even") << QByteArray("text") << QStringLiteral("text");
        QTest::newRow("ascii, odd") << QByteArray("texts") << QStringLiteral("texts");
        QTest::newRow("utf7 look-alike stays ascii") << QByteArray("+AGEAYgBj-") << QStringLiteral("+AGEAYgBj-");
        QTest::newRow("utf8, even") << QByteArray("caf\xC3\xA9!") << QStringLiteral("caf\u00e9!");
        QTest::newRow("utf8, odd") << QByteArray("caf\xC3\xA9") << QStringLiteral("caf\u00e9");
        // Zero bytes alone keep the text UTF-8, since 0x00 is valid UTF-8: a, NUL, b, NUL gives
        // four characters rather than two UTF-16 units.
        QTest::newRow("utf8 with zero bytes") << QByteArray("a\0b\0", 4) << QString::fromUtf16(u"a\0b\0", 4);
        QTest::newRow("1252, even") << QByteArray("caf\xE9") << QStringLiteral("caf\u00e9");
        QTest::newRow("1252, odd") << QByteArray("\xE9t\xE9") << QStringLiteral("\u00e9t\u00e9");
        // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
        // tells the two codecs apart.
        QTest::newRow("1252 euro, one byte") << QByteArray("\x80") << QStringLiteral("\u20ac");
        QTest::newRow("1252 euro and e acute") << QByteArray("\x80\xE9") << QStringLiteral("\u20ac\u00e9");
        QTest::newRow("1252 upper half") << QByteArray("\x82\x8A\x8C\x99\x9F\xA0\xFF")
                                         << QStringLiteral("\u201a\u0160\u0152\u2122\u0178\u00a0\u00ff");
        QTest::newRow("1252 undefined bytes are latin-1") << QByteArray("\x81\x8D\x8F\x90\x9D")
                                                          << QStringLiteral("\u0081\u008d\u008f\u0090\u009d");
        // Zero bytes around 8-bit text do not make it UTF-16.
        QTest::newRow("1252 with zero bytes") << QByteArray("\xE9\0\xAC\x20", 4) << QString::fromUtf16(u"\u00e9\0\u00ac ", 4);
        // ED A0 80 would encode a surrogate, which UTF-8 forbids, so the whole input falls back to
        // 1252 byte by byte.
        QTest::newRow("utf8 surrogate is 1252") << QByteArray("\xED\xA0\x80") << QStringLiteral("\u00ed\u00a0\u20ac");
        // A sequence cut off at the end fails UTF-8 as well, so E2 and 82 become two 1252
        // characters.
        QTest::newRow("utf8 cut at the end is 1252") << QByteArray("ok\xE2\x82") << QStringLiteral("ok\u00e2\u201a");
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // The locale's codec plays no part.
        for (const char* locale : {"UTF-8", "ISO-8859-1", "KOI8-R", "Shift_JIS"}) {
            QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale));
            QCOMPARE(FileDirTools::decodeText(bytes), expected);
        }
        QCOMPARE(FileDirTools::readTextFile(fileWith(QStringLiteral("decode.txt"), bytes)), expected);
    }

    // The codec registry changes during a run (codecs created on demand, the
    // list in another order): the decoding of the same bytes does not.
    void decodingIsStableAcrossTheRun()
    {
        const QList<QByteArray> inputs = {QByteArray("caf\xE9"), QByteArray("\xE9t\xE9"), QByteArray("\x80\xE9"),
                                          QByteArray("\xE9\0\xAC\x20", 4), QByteArray("\xC3\xA9\xFF\xFE\x00", 5)};
        QStringList first;
        for (const QByteArray& bytes : inputs)
            first.append(FileDirTools::decodeText(bytes));
        QCOMPARE(first.at(0), QStringLiteral("caf\u00e9"));

        // Asking for every codec in reverse order fills the registry differently, then UTF-16
        // becomes the locale codec; three rounds must still reproduce the first results.
        QList<QByteArray> names = QTextCodec::availableCodecs();
        std::reverse(names.begin(), names.end());
        for (const QByteArray& name : std::as_const(names))
            QTextCodec::codecForName(name);
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-16"));
        for (int round = 0; round < 3; ++round) {
            for (qsizetype i = 0; i < inputs.size(); ++i)
                QCOMPARE(FileDirTools::decodeText(inputs.at(i)), first.at(i));
            QTextCodec::availableCodecs();
        }
    }

    void utf8Validity_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii") << QByteArray("abc\n") << true;
        QTest::newRow("multibyte") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << true;
        QTest::newRow("latin1") << QByteArray("caf\xE9!") << false;
        QTest::newRow("cut at the end") << QByteArray("ok\xE2\x82") << false;
        // A character split at the 1 MiB chunk boundary stays valid.
        QTest::newRow("across chunks") << (QByteArray(0x100000 - 1, 'a') + "\xE2\x82\xAC" + QByteArray(10, 'b')) << true;
        // The bad byte lies past 1 MiB, so checking only the first chunk would miss it.
        QTest::newRow("bad in second chunk") << (QByteArray(0x100000 + 5, 'a') + "\xFF") << false;
    }

    void utf8Validity()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QCOMPARE(FileDirTools::isValidUtf8File(fileWith(QStringLiteral("valid.txt"), content)), valid);
    }

    void utf8ValidityOfMissingFile()
    {
        // A missing file counts as invalid, whereas empty content counts as valid.
        QVERIFY(!FileDirTools::isValidUtf8File(at(QStringLiteral("missing.txt"))));
    }

    void fileLists()
    {
        QVERIFY(QDir().mkpath(at(QStringLiteral("genomes"))));
        fileWith(QStringLiteral("genomes/my genome.fa"), ">x\nACGT\n");
        fileWith(QStringLiteral("genomes/indexed.fa.index"), "i");
        fileWith(QStringLiteral("absolute.fa"), "a");
        // The lines starting with > and the empty line are skipped, and the first entry is trimmed
        // but keeps its backslash and trailing words. indexed.fa exists only through its .index
        // file yet is kept, the absolute path stays as given, and missing.fa is dropped with a
        // printed line.
        const QString list = fileWith(QStringLiteral("genomes/list.txt"),
                                      "> comment\n\n  my\\ genome.fa  described here \nindexed.fa\nmissing.fa\n"
                                      + QFile::encodeName(at(QStringLiteral("absolute.fa"))) + "\n");
        StdoutCapture out;
        const QStringList entries = FileDirTools::readFileList(list);
        const QByteArray printed = out.finish();
        const QString base = at(QStringLiteral("genomes/"));
        QCOMPARE(entries, (QStringList{base + QStringLiteral("my\\ genome.fa  described here"), base + QStringLiteral("indexed.fa"),
                                       at(QStringLiteral("absolute.fa"))}));
        QCOMPARE(printed, "Cannot read " + base.toLatin1() + "missing.fa\n");

        StdoutCapture missing;
        QVERIFY(FileDirTools::readFileList(at(QStringLiteral("no-list.txt"))).isEmpty());
        // A list that cannot be opened gives an empty result and one printed line.
        QCOMPARE(missing.finish(), QByteArray("Unable to open genome file.\n"));
    }

    void creatingTextFiles()
    {
        const QString path = fileWith(QStringLiteral("created.txt"), "older and longer");
        // The old, longer content is replaced completely, so x leaves a single byte.
        QVERIFY(FileDirTools::createTextFile(path, QStringLiteral("x")));
        QCOMPARE(contentOf(path), QByteArray("x"));
        // Text is written as UTF-8 with line ends unchanged: the e acute becomes C3 A9 and CR LF
        // stays.
        QVERIFY(FileDirTools::createTextFile(path, QStringLiteral("\u00e9\r\n")));
        QCOMPARE(contentOf(path), QByteArray("\xC3\xA9\r\n"));
        // A missing parent folder makes the call fail, and no folder is created on the way.
        QVERIFY(!FileDirTools::createTextFile(at(QStringLiteral("no/such/file.txt")), QStringLiteral("x")));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("no"))));
    }

    // A full volume fails the text writes and says so; a device such as
    // /dev/full is no file to write at all.
    void fullDiskIsReported()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        // Mounting the small volume needs root, so any other user skips this test.
        if (!TestSupport::isRoot())
            QSKIP("a full volume needs root to mount");
        const QString volume = at(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(volume));
        if (!SmallVolume::privateMounts() || !SmallVolume::mountAt(volume))
            QSKIP("no tmpfs of its own here");
        // The part file lies outside the full volume, so only the writes to the volume can fail.
        const QString part = fileWith(QStringLiteral("part.txt"), "p");
        const QString text = volume + QStringLiteral("/text.txt");
        const QString joined = volume + QStringLiteral("/joined.txt");
        QVERIFY(SmallVolume::fillLeaving(volume, 0));
        TestSupport::LogCapture log;
        QVERIFY(!FileDirTools::createTextFile(text, QStringLiteral("text")));
        QVERIFY(!FileDirTools::concatenateTextFiles({part}, joined, false));
        QVERIFY2(log.contains(QStringLiteral("Failed to write text file: %1. No space left on device").arg(text)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
            // Writing to /dev/full must fail, and the device must still exist afterwards, so the
            // call may not remove or replace it.
            QVERIFY(!FileDirTools::createTextFile(QStringLiteral("/dev/full"), QStringLiteral("text")));
            QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
        }
    }

    void concatenation_data()
    {
        QTest::addColumn<bool>("windowsLineEnds");
        QTest::addColumn<QByteArray>("expected");
        // Without conversion, each file's text is copied, closed with a line end if it lacks one,
        // then followed by an empty line. With conversion, empty lines are dropped and every line
        // ends in CR LF. In both cases the Latin-1 byte E9 arrives as UTF-8 C3 A9.
        QTest::newRow("as they are") << false << QByteArray("one\r\n\r\ntwo\n\n\xC3\xA9\n\n");
        QTest::newRow("windows line ends") << true << QByteArray("one\r\ntwo\r\n\xC3\xA9\r\n");
    }

    void concatenation()
    {
        QFETCH(bool, windowsLineEnds);
        QFETCH(QByteArray, expected);
        // The Latin-1 locale codec is in place, yet the e acute byte must still end up as UTF-8.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString first = fileWith(QStringLiteral("c1.txt"), "one\r\n\r\ntwo");
        const QString second = fileWith(QStringLiteral("c2.txt"), "\xE9\n"); // Latin-1
        const QString destination = fileWith(QStringLiteral("joined.txt"), "previous content that is long");
        // The missing file in the middle is skipped without failing the call, and the long
        // previous content of the destination is replaced.
        QVERIFY(FileDirTools::concatenateTextFiles({first, at(QStringLiteral("missing.txt")), second}, destination, windowsLineEnds));
        QCOMPARE(contentOf(destination), expected);
    }
    // A FIFO without a writer or a device that never ends is not read: an
    // empty result and a line naming it, at once. Runs in a child process
    // with a time limit.
    void specialFilesAreNotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("call");
        for (const char* kind : {"fifo", "zero link"}) {
            for (const char* call : {"readFile", "readFileHead", "readTextFile", "readUtf8File"})
                QTest::addRow("%s %s", call, kind) << QString::fromLatin1(kind) << QString::fromLatin1(call);
        }
    }

    void specialFilesAreNotRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, call);
        // In the parent, the test only reruns this row in a child with a 20000 ms limit and checks
        // that the child passed; the real work happens in the child, so a read that blocks ends
        // with the child alone.
        if (!TestSupport::isTestChild()) {
            // The row is named as function, colon, data tag, which selects that single row in the
            // child run.
            const QString row = QStringLiteral("specialFilesAreNotRead:") + QString::fromLatin1(QTest::currentDataTag());
            QString output;
            const int code = TestSupport::runTestInChild(row, QProcessEnvironment(), &output, 20000);
            QVERIFY2(code == 0 && output.contains(QStringLiteral("PASS   : TestFileDirToolsRead::specialFilesAreNotRead")),
                     qPrintable(output));
            return;
        }
        const QString path = at(QStringLiteral("special"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else
            QCOMPARE(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        bool empty = false;
        if (call == QLatin1String("readFile"))
            empty = FileDirTools::readFile(path).isEmpty();
        else if (call == QLatin1String("readFileHead"))
            empty = FileDirTools::readFileHead(path, 16).isEmpty();
        else if (call == QLatin1String("readTextFile"))
            empty = FileDirTools::readTextFile(path).isEmpty();
        else
            empty = FileDirTools::readUtf8File(path).isEmpty();
        QVERIFY(empty);
        // One second is ample for a refusal, whereas a read of the FIFO or of /dev/zero would
        // never finish.
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Not reading \"%1\" because it is not a regular file.").arg(path)});
    }

    // The size that the file system tells is only a hint: files under /proc
    // claim none, and a large file arrives whole.
    void readingBeyondTheSizeHint()
    {
        // Files under /proc report size 0 yet hold text, so the read must go on to end of file
        // rather than stop at the reported size.
        QVERIFY(FileDirTools::readFile(QStringLiteral("/proc/self/status")).contains("Name:"));
        // 3 MiB plus 17 bytes spans several buffer sizes and ends on an uneven tail, and the
        // pattern i*7 makes any misplaced block show in the comparison.
        QByteArray large(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = char(i * 7);
        const QString path = fileWith(QStringLiteral("large.bin"), large);
        QCOMPARE(FileDirTools::readFile(path), large);
        QCOMPARE(FileDirTools::readFileHead(path, 70000), large.left(70000));
        // A head shorter than the /proc file stops after exactly five bytes, even though the
        // reported size is 0.
        QCOMPARE(FileDirTools::readFileHead(QStringLiteral("/proc/self/status"), 5), QByteArray("Name:"));
    }
};

QS_TEST_MAIN(TestFileDirToolsRead)
#include "tst_fileDirToolsRead.moc"
