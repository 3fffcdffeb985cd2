/*
 * Tests Scrambler's layers and the ScrambledStringTable built on them. Scramble and unscramble XOR
 * bytes with a key and reverse their order. Encode and decode add a zero-free C-string form, the
 * date-time calls use a separate date key, and encodeBlob bzip2-compresses the scrambled bytes
 * behind hidden magic bytes. ScrambledStringTable decodes such a blob, parses its XML and holds
 * the S entries, from bytes or from a Qt resource found by name. Cases needing the bzip2 tool or
 * Qt's rcc skip when it is missing.
 */
#include "fileFixtures.h"
#include "residentMemory.h"
#include "testSupport.h"
#include "tools/scrambledStringTable.h"
#include "tools/scrambler.h"

#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// Runs a command-line tool over input; nullopt when it is not installed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments, const QByteArray& input,
                                  int* exitCode = nullptr)
{
    // A missing program and a run that outlasts 60 seconds both give nullopt, which the callers
    // treat as the tool being unavailable and skip.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Closing stdin marks the end of input; bzip2 -c reads until then, so without it the wait
    // would run into the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return std::nullopt;
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

// Every value becomes one S child of the T root; toHtmlEscaped turns &, <, > and quotes into
// entities, so a value cannot break out of its attribute.
QByteArray tableXml(const QStringList& values)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<T>";
    for (const QString& value : values)
        xml += "<S v=\"" + value.toHtmlEscaped().toUtf8() + "\"/>";
    return xml + "</T>";
}

} // namespace

class TestScrambler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Worked by hand: reversed order, each byte XOR the complement of the
    // key byte of its output position.
    void unscrambleByHand()
    {
        QCOMPARE(Scrambler::unscramble(QByteArray(), QStringLiteral("k")), QByteArray());
        QCOMPARE(Scrambler::unscramble(QByteArray("\x5A"), QStringLiteral("k")), QByteArray(1, char(0x5A ^ ~'k')));
        const QByteArray data("\x01\x02\x03", 3);
        // With key "ab" the three output positions use key bytes a, b and then a again as the key
        // wraps, taking input bytes 3, 2, 1 in turn. Scrambling undoes this by XORing text byte i
        // with the complement of key byte i before reversing.
        const char bytes[] = {char(0x03 ^ ~'a'), char(0x02 ^ ~'b'), char(0x01 ^ ~'a')};
        const QByteArray expected(bytes, 3);
        QCOMPARE(Scrambler::unscramble(data, QStringLiteral("ab")), expected);
        QCOMPARE(Scrambler::scramble(expected, QStringLiteral("ab")), data);
        // A Latin-1 key character counts as its one byte.
        QCOMPARE(Scrambler::unscramble(QByteArray("\x00", 1), QString(QChar(0xE9))), QByteArray(1, char(~0xE9)));
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("length");
        for (const QString& key : {QString(), QStringLiteral("k"), QStringLiteral("0123456789abcdef"),
                                   QStringLiteral("cl\u00e9")}) {
            // 15, 16 and 17 bytes sit on either side of the 16-character key's length, where the
            // key index wraps.
            for (const int length : {0, 1, 15, 16, 17, 1000})
                QTest::addRow("key '%s', %d bytes", qPrintable(key), length) << key << length;
        }
    }

    void roundTrips()
    {
        QFETCH(QString, key);
        QFETCH(int, length);
        QByteArray data(length, Qt::Uninitialized);
        // i * 37 + 11 cut to a char cycles through all 256 byte values before repeating, since 37
        // is odd.
        for (int i = 0; i < length; ++i)
            data[i] = char(i * 37 + 11);
        const QByteArray scrambled = Scrambler::scramble(data, key);
        QCOMPARE(scrambled.size(), data.size());
        QCOMPARE(Scrambler::unscramble(scrambled, key), data);
        // An empty key must act exactly as the default key; any other key must change non-empty
        // data relative to the default-key scramble(data).
        if (key.isEmpty())
            QCOMPARE(scrambled, Scrambler::scramble(data, Scrambler::defaultKey()));
        else if (length > 0)
            QVERIFY(scrambled != Scrambler::scramble(data));
    }

    void keys()
    {
        const QString defaultKey = Scrambler::defaultKey();
        const QString dateKey = Scrambler::dateKey();
        QCOMPARE(defaultKey.size(), 16);
        QCOMPARE(dateKey.size(), 16);
        QVERIFY(defaultKey != dateKey);
        // A second call returns the same key, so the default key is fixed and not made anew on
        // each call.
        QCOMPARE(Scrambler::defaultKey(), defaultKey);
        // Each character must survive as one Latin-1 byte.
        QCOMPARE(QString::fromLatin1(defaultKey.toLatin1()), defaultKey);
        QCOMPARE(QString::fromLatin1(dateKey.toLatin1()), dateKey);
    }

    void cStrings_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("ascii") << QByteArray("https://example.org/");
        QTest::newRow("utf-8") << QString::fromUtf8("Gr\u00fc\u00dfe \u20ac").toUtf8();
        QTest::newRow("longer than the key") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    void cStrings()
    {
        QFETCH(QByteArray, text);
        const std::optional<QByteArray> scrambled = Scrambler::encode(text);
        QVERIFY(scrambled);
        QVERIFY(!scrambled->contains('\0'));
        QCOMPARE(Scrambler::decode(scrambled->constData()), text);
    }

    // A text byte equal to the complement of its key byte scrambles to zero,
    // where a C-string reader would stop: the encoder refuses it.
    void cStringWithAZeroIsRefused()
    {
        const QByteArray key = Scrambler::defaultKey().toLatin1();
        QByteArray text("abcdef");
        // Scrambling XORs text byte 3 with the complement of key byte 3, so this byte becomes zero
        // under the default key that encode is expected to use.
        text[3] = char(~key.at(3));
        TestSupport::LogCapture log;
        QVERIFY(!Scrambler::encode(text));
        QVERIFY(log.contains(QStringLiteral("zero byte")));
        // As plain bytes it still round-trips.
        QCOMPARE(Scrambler::unscramble(Scrambler::scramble(text)), text);
        // A null pointer decodes to an empty array.
        QCOMPARE(Scrambler::decode(nullptr), QByteArray());
    }

    void dateTimes()
    {
        const QDateTime moment(QDate(2024, 2, 29), QTime(13, 45, 7), Qt::UTC);
        const QByteArray scrambled = Scrambler::encodeDateTime(moment);
        // The stored text is the ISO form with a trailing Z for UTC, scrambled with the date key
        // rather than the default one.
        QCOMPARE(Scrambler::unscramble(scrambled, Scrambler::dateKey()), QByteArray("2024-02-29T13:45:07Z"));
        QCOMPARE(Scrambler::decodeDateTime(scrambled), moment);
        // The same text scrambled with the default key does not decode to the same moment, so
        // decodeDateTime depends on the date key.
        QVERIFY(Scrambler::decodeDateTime(scrambled) != Scrambler::decodeDateTime(Scrambler::scramble("2024-02-29T13:45:07Z")));

        const QDateTime offset(QDate(1999, 12, 31), QTime(23, 59, 59), QTimeZone(3600));
        // A fixed offset of 3600 seconds survives the round trip, not only UTC.
        QCOMPARE(Scrambler::decodeDateTime(Scrambler::encodeDateTime(offset)), offset);

        // An invalid date-time, an empty array and garbage all decode to an invalid QDateTime.
        QVERIFY(!Scrambler::decodeDateTime(Scrambler::encodeDateTime(QDateTime())).isValid());
        QVERIFY(!Scrambler::decodeDateTime(QByteArray()).isValid());
        QVERIFY(!Scrambler::decodeDateTime(QByteArray("\x01\xFF garbage")).isValid());
    }

    // The blob is the scrambled data compressed, not the compressed data
    // scrambled: one made by the bzip2 tool that way decodes.
    void blobOfTheBzip2Tool()
    {
        const QByteArray plain = QByteArray("<T><S v=\"first\"/></T>\n").repeated(20);
        std::optional<QByteArray> blob = runTool(QStringLiteral("bzip2"), {QStringLiteral("-c")}, Scrambler::scramble(plain));
        if (!blob)
            QSKIP("bzip2 is not installed");
        QVERIFY(blob->startsWith("BZh"));
        // The tool's output starts with the real BZh magic; overwriting it with xyz shows
        // decodeBlob does not need those three bytes to read BZh.
        blob->replace(0, 3, "xyz");
        QCOMPARE(Scrambler::decodeBlob(*blob), plain);
    }

    // Decoding needs no scratch files: it works with no writable temporary
    // or data folder at all (a path below /dev/null cannot be made, not even
    // by root).
    void decodesWithoutAWritableFolder()
    {
        const QByteArray plain("<T><S v=\"kept\"/></T>");
        const QByteArray blob = Scrambler::encodeBlob(plain);
        const QByteArray tmp = qgetenv("TMPDIR");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        qputenv("TMPDIR", "/dev/null/nowhere");
        qputenv("XDG_DATA_HOME", "/dev/null/nowhere");
        const QByteArray decoded = Scrambler::decodeBlob(blob);
        ScrambledStringTable table;
        table.loadBlob(blob);
        // The variables are restored before the checks, because a failing QCOMPARE returns from
        // the slot and would otherwise leave them redirected for the later tests.
        qputenv("TMPDIR", tmp);
        qputenv("XDG_DATA_HOME", data);
        QCOMPARE(decoded, plain);
        QCOMPARE(table.string(0), QStringLiteral("kept"));
    }

    void blobRoundTrip()
    {
        // Covers an empty input, a single byte and 80000 bytes of repeated text; even the empty
        // blob keeps at least the three magic bytes.
        for (const QByteArray& plain : {QByteArray(), QByteArray("x"), QByteArray("some table text\n").repeated(5000)}) {
            const QByteArray blob = Scrambler::encodeBlob(plain);
            QVERIFY(blob.size() >= 3);
            QVERIFY(!blob.startsWith("BZh"));
            QCOMPARE(Scrambler::decodeBlob(blob), plain);

            // The stream under the hidden magic is plain bzip2 of the scrambled data.
            QByteArray stream = blob;
            // With the real magic put back, the bzip2 tool must unpack the stream to the
            // default-key scramble of the text. Without the tool only this check is left out.
            stream.replace(0, 3, "BZh");
            const std::optional<QByteArray> unpacked = runTool(QStringLiteral("bzip2"), {QStringLiteral("-dc")}, stream);
            if (unpacked)
                QCOMPARE(*unpacked, Scrambler::scramble(plain));
        }
        // One byte over maximumBlobSize is refused with an empty result rather than encoded.
        QCOMPARE(Scrambler::encodeBlob(QByteArray(Scrambler::maximumBlobSize + 1, 'a')), QByteArray());
    }

    void badBlobs_data()
    {
        QTest::addColumn<QByteArray>("blob");
        const QByteArray good = Scrambler::encodeBlob(QByteArray("hello table\n").repeated(200));
        QByteArray corrupted = good;
        // Flipping bit 0x40 of the middle byte damages the compressed data without changing its
        // length.
        corrupted[good.size() / 2] = char(corrupted.at(good.size() / 2) ^ 0x40);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("two bytes") << QByteArray("ab");
        QTest::newRow("magic only") << QByteArray("xyz9");
        QTest::newRow("truncated") << good.left(good.size() - 8);
        QTest::newRow("cut after the header") << good.left(12);
        QTest::newRow("corrupted") << corrupted;
        // Trailing bytes that are not a further bzip2 stream make the whole blob fail, unlike the
        // concatenated streams accepted further down.
        QTest::newRow("garbage after the stream") << good + "trailing";
        QTest::newRow("not bzip2") << QByteArray(300, 'q');
    }

    void badBlobs()
    {
        QFETCH(QByteArray, blob);
        TestSupport::LogCapture log;
        // Each of these bad blobs yields an empty array and a debug line saying it does not
        // decode, rather than a partial result.
        QCOMPARE(Scrambler::decodeBlob(blob), QByteArray());
        QVERIFY(log.contains(QStringLiteral("does not decode")));
    }

    // Like the bzip2 tool, the decoder reads concatenated streams whole.
    void concatenatedStreamsDecodeWhole()
    {
        const QByteArray plain("a table split over two streams");
        const QByteArray scrambled = Scrambler::scramble(plain);
        // The split falls after 10 scrambled bytes. Since scrambling reverses the whole text, the
        // decoder must join both decompressed parts before unscrambling to get the text back.
        // Neither stream's magic is hidden here.
        const std::optional<QByteArray> first = runTool(QStringLiteral("bzip2"), {QStringLiteral("-c")}, scrambled.left(10));
        const std::optional<QByteArray> second = runTool(QStringLiteral("bzip2"), {QStringLiteral("-c")}, scrambled.mid(10));
        if (!first || !second)
            QSKIP("bzip2 is not installed");
        QCOMPARE(Scrambler::decodeBlob(*first + *second), plain);
    }

    // A small blob that expands beyond the cap is refused before it can
    // take the memory.
    void oversizedBlobIsRefused()
    {
        // 4096 bytes over maximumBlobSize of one repeated byte compress to under 4096 bytes, so
        // the refusal must come from the decompressed size, logged as more than the limit.
        const std::optional<QByteArray> bomb = runTool(QStringLiteral("bzip2"), {QStringLiteral("-c")},
                                                       QByteArray(Scrambler::maximumBlobSize + 4096, 'z'));
        if (!bomb)
            QSKIP("bzip2 is not installed");
        QVERIFY(bomb->size() < 4096);
        TestSupport::LogCapture log;
        QCOMPARE(Scrambler::decodeBlob(*bomb), QByteArray());
        QVERIFY(log.contains(QStringLiteral("more than")));
    }

    void tableFromBlob()
    {
        ScrambledStringTable table;
        QVERIFY(!table.isLoaded());
        QCOMPARE(table.count(), 0);
        QByteArray xml = tableXml({QStringLiteral("a"), QString(), QStringLiteral("b")});
        // Only direct children named S, case-sensitive; an S without v adds nothing.
        xml.replace("</T>", "<s v=\"lower\"/><X><S v=\"nested\"/></X><S/><S v=\"Gr\xC3\xBC\xC3\x9F" "e &amp; &lt;\"/></T>");
        table.loadBlob(Scrambler::encodeBlob(xml));
        QVERIFY(table.isLoaded());
        // There are three entries, not four: the S whose v is empty is dropped as well, so b moves
        // up to index 1. The entities &amp; and &lt; come back as & and <.
        QCOMPARE(table.count(), 3);
        QCOMPARE(table.string(0), QStringLiteral("a"));
        QCOMPARE(table.string(1), QStringLiteral("b"));
        QCOMPARE(table.string(2), QString::fromUtf8("Gr\u00fc\u00dfe & <"));
        // Indexes outside 0 to count - 1 give an empty string.
        QCOMPARE(table.string(-1), QString());
        QCOMPARE(table.string(3), QString());

        // Entries are kept compressed.
        QCOMPARE(ScrambledStringTable::uncompressEntry(ScrambledStringTable::compressEntry("b", -1)), QByteArray("b"));

        // A second load replaces the entries, also with nothing.
        table.loadBlob(Scrambler::encodeBlob(tableXml({QStringLiteral("only")})));
        QCOMPARE(table.count(), 1);
        QCOMPARE(table.string(0), QStringLiteral("only"));
        TestSupport::LogCapture log;
        // The S element is left open, so the XML fails to parse. The table still counts as loaded,
        // but with no entries, dropping the earlier "only", and the log line names the source
        // given as the second argument.
        table.loadBlob(Scrambler::encodeBlob("<T><S v=\"open\"></T>"), QStringLiteral("broken.csf"));
        QVERIFY(table.isLoaded());
        QCOMPARE(table.count(), 0);
        QVERIFY(log.contains(QStringLiteral("broken.csf")));
    }

    // A table's cost is bounded by its size: too many entries or too deep a
    // nesting is refused at once with one debug line, and a table at the
    // limits loads whole.
    void hostileTablesAreBounded_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("count");
        const QByteArray entry = "<S v=\"s\"/>";
        // The root counts as the first level.
        const auto nested = [](int depth) {
            return "<T>" + QByteArray("<a>").repeated(depth - 2) + "<b/>" + QByteArray("</a>").repeated(depth - 2)
                + "<S v=\"x\"/></T>";
        };
        // Tables over either limit give 0 entries, not a truncated table.
        QTest::newRow("a million entries") << "<T>" + entry.repeated(1000000) + "</T>" << 0;
        QTest::newRow("one entry too many")
            << "<T>" + entry.repeated(ScrambledStringTable::maximumEntries + 1) + "</T>" << 0;
        QTest::newRow("as many entries as allowed")
            << "<T>" + entry.repeated(ScrambledStringTable::maximumEntries) + "</T>" << ScrambledStringTable::maximumEntries;
        QTest::newRow("nested 100,000 deep") << nested(100000) << 0;
        QTest::newRow("nested one too deep") << nested(ScrambledStringTable::maximumDepth + 1) << 0;
        QTest::newRow("nested as deep as allowed") << nested(ScrambledStringTable::maximumDepth) << 1;
    }

    void hostileTablesAreBounded()
    {
        QS_RUN_IN_CHILD_WITH(60000, TestSupport::boundedMemoryEnvironment());
        QFETCH(QByteArray, xml);
        QFETCH(int, count);
        const QByteArray blob = Scrambler::encodeBlob(xml);
        QVERIFY(!blob.isEmpty());
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        // The ceiling allows 1024 * 1024 KiB, one GiB, above the peak reached so far; the pass
        // mark below is the stricter 128 MiB of growth.
        const TestSupport::MemoryCeiling ceiling(peakBefore + 1024 * 1024);
        TestSupport::LogCapture log(true);
        QElapsedTimer clock;
        clock.start();
        ScrambledStringTable table;
        table.loadBlob(blob, QStringLiteral("hostile.csf"));
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        QVERIFY(table.isLoaded());
        QCOMPARE(table.count(), count);
        if (count > 0)
            QCOMPARE(table.string(count - 1), QString::fromLatin1(count == 1 ? "x" : "s"));
        // A refused table leaves exactly one log line naming hostile.csf; a table that loads
        // leaves none.
        QCOMPARE(log.lines().filter(QStringLiteral("hostile.csf")).size(), count == 0 ? 1 : 0);
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(grownKiB < 128 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    void setString()
    {
        ScrambledStringTable table;
        table.loadBlob(Scrambler::encodeBlob(tableXml({QStringLiteral("one"), QStringLiteral("two")})));
        QCOMPARE(table.count(), 2);
        table.setString(1, QStringLiteral("zwei"));
        QCOMPARE(table.string(1), QStringLiteral("zwei"));
        TestSupport::LogCapture log;
        // Setting an empty string keeps the entry, which reads back empty and logs nothing.
        table.setString(0, QString());
        QCOMPARE(table.count(), 2);
        QCOMPARE(table.string(0), QString());
        QCOMPARE(log.lines(), QStringList()); // an emptied entry reads quietly
        // Index 2 equals count and -1 is negative: both are ignored, nothing is appended and entry
        // 1 keeps its value.
        table.setString(2, QStringLiteral("three"));
        table.setString(-1, QStringLiteral("minus"));
        QCOMPARE(table.count(), 2);
        QCOMPARE(table.string(1), QStringLiteral("zwei"));
    }

    // The whole road: a table resource of the program's kind, loaded by name.
    void loadByName()
    {
        const QString path = ScrambledStringTable::resourcePath(QStringLiteral("links"));
        QVERIFY2(path.startsWith(QStringLiteral(":/")) && path.contains(QStringLiteral("links")), qPrintable(path));

        ScrambledStringTable missing;
        TestSupport::LogCapture log;
        // A missing resource still marks the table loaded, but empty, with a log line naming the
        // resource path.
        missing.load(QStringLiteral("no-such-table"));
        QVERIFY(missing.isLoaded());
        QCOMPARE(missing.count(), 0);
        QVERIFY(log.contains(ScrambledStringTable::resourcePath(QStringLiteral("no-such-table"))));

        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        if (!QFile::exists(rcc))
            QSKIP("Qt's resource compiler is not installed");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Splits the resource path into the qrc prefix and the file alias so the built resource
        // lands at exactly that path; for :/p/q/f the prefix is /p/q and the alias is f.
        const QString prefix = path.mid(1).section(QLatin1Char('/'), 0, -2);
        const QString fileName = path.section(QLatin1Char('/'), -1);
        QVERIFY(FileFixtures::writeFile(folder.filePath(QStringLiteral("table.bin")),
                                        Scrambler::encodeBlob(tableXml({QStringLiteral("https://example.org"),
                                                                        QStringLiteral("/support")}))));
        QVERIFY(FileFixtures::writeFile(folder.filePath(QStringLiteral("t.qrc")),
                                        QStringLiteral("<RCC><qresource prefix=\"%1\"><file alias=\"%2\">table.bin</file>"
                                                       "</qresource></RCC>")
                                            .arg(prefix, fileName)
                                            .toUtf8()));
        QProcess process;
        process.setWorkingDirectory(folder.path());
        // --binary makes an external .rcc file that registerResource can map at run time.
        process.start(rcc, {QStringLiteral("--binary"), QStringLiteral("t.qrc"), QStringLiteral("-o"), QStringLiteral("t.rcc")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QResource::registerResource(folder.filePath(QStringLiteral("t.rcc"))));

        ScrambledStringTable table;
        table.load(QStringLiteral("links"));
        // The resource is unregistered before the checks, so load must already have read the
        // entries into the table.
        QVERIFY(QResource::unregisterResource(folder.filePath(QStringLiteral("t.rcc"))));
        QCOMPARE(table.count(), 2);
        QCOMPARE(table.string(0), QStringLiteral("https://example.org"));
        QCOMPARE(table.string(1), QStringLiteral("/support"));
    }
};

QS_TEST_MAIN(TestScrambler)
#include "tst_scrambler.moc"
