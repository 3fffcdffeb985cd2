/*
 * Tests FileHandle, a descriptor-based file wrapper, and FileStream, a stdio stream wrapper,
 * through their open, read, write, seek and size paths. Each test builds its input under the
 * sandbox handle folder with fileWith and checks both results and the exact lines captured by
 * LogCapture. initTestCase fixes the C message locale so the errno texts in those lines are
 * English. The string and line readers are run with tiny chunk sizes to show that UTF-8
 * characters, byte order marks and CR LF pairs split across chunks decode as they would in one
 * chunk. Cases that could block on a FIFO run in a child process with a time limit. A pipe adopted
 * by descriptor covers a device that has no cursor.
 */
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "fileFixtures.h"
#include "smallVolume.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtEndian>

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// Paths live in the sandbox handle folder, which initTestCase creates.
QString pathOf(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/handle/") + name;
}

// Creates or truncates the file and returns its path. An open failure is silent, so the test fails
// later on the missing or empty file.
QString fileWith(const QString& name, const QByteArray& content)
{
    const QString path = pathOf(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// A pipe with data waiting in it and its writing end kept open; the handle
// adopts the reading end.
struct Pipe
{
    // ends[0] is the reading end and ends[1] the writing end; -1 marks a pipe that could not be
    // set up.
    int ends[2] = {-1, -1};
    explicit Pipe(const QByteArray& data)
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        // All the data must go in one write. On a short or failed write, both ends are closed and
        // marked -1.
        if (::write(ends[1], data.constData(), size_t(data.size())) != data.size()) {
            ::close(ends[0]);
            ::close(ends[1]);
            ends[0] = ends[1] = -1;
        }
    }
    ~Pipe()
    {
        // Only the writing end is closed here, because the reading end is handed to the FileHandle
        // that adopts it.
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
};

} // namespace

class TestFileHandle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_MESSAGES, "C");
        QVERIFY(QDir().mkpath(pathOf(QString())));
    }

    void sizeIsCachedUntilWrite()
    {
        FileHandle never;
        // A handle that never opened a file reports size -1 and counts as empty.
        QCOMPARE(never.size(), qint64(-1));
        QVERIFY(never.isEmpty());

        const QString path = fileWith(QStringLiteral("size.bin"), "12345");
        FileHandle handle(path, FileDirTools::readWriteFlags());
        QVERIFY(handle.isOpen());
        QVERIFY(handle.seek(2));
        // The size is measured without moving the cursor, so pos stays at 2.
        QCOMPARE(handle.size(), qint64(5));
        QCOMPARE(handle.pos(), qint64(2)); // measuring keeps the cursor
        QVERIFY(handle.seekToEnd());
        QVERIFY(handle.write(QByteArray("678")));
        // Writing past the end updates the cached size: 5 + 3 = 8.
        QCOMPARE(handle.size(), qint64(8));
        QVERIFY(handle.atEnd());
        QVERIFY(handle.seekToBegin());
        QVERIFY(!handle.atEnd());
    }

    void shortReadMessages()
    {
        const QString path = fileWith(QStringLiteral("four.bin"), "abcd");
        FileHandle handle(path);
        char buffer[10];
        TestSupport::LogCapture log;
        // The void* overload logs the partial count (Read only 4). After rewinding, the char*
        // overload logs the same failure without the count.
        QVERIFY(!handle.read(static_cast<void*>(buffer), 10));
        QVERIFY(handle.seekToBegin());
        QVERIFY(!handle.read(buffer, 10));
        QCOMPARE(log.lines(), (QStringList{
            QStringLiteral("Failed to read 10 bytes from \"%1\". Read only 4. End of file reached (short read)").arg(path),
            QStringLiteral("Failed to read 10 bytes from \"%1\". End of file reached (short read)").arg(path)}));
    }

    // Each failure names its real reason: a file that shrank after its size
    // was measured ends early, and a read the system refuses gives its errno.
    void readFailureReasons()
    {
        const QString path = fileWith(QStringLiteral("shrinks.bin"), QByteArray(100, 's'));
        FileHandle handle(path);
        QCOMPARE(handle.size(), qint64(100));
        // The file shrinks to 10 bytes after its size of 100 has been cached.
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 10), 0);
        char buffer[100];
        TestSupport::LogCapture log;
        // A char* read logs no count, as the first expected line shows.
        QVERIFY(!handle.read(buffer, 100));
        QVERIFY(handle.seekToBegin());
        QVERIFY(!handle.read(static_cast<void*>(buffer), 100));
        QString text;
        QVERIFY(handle.seekToBegin());
        // readString asks for 100 bytes from a 10-byte file and fails with the same short-read
        // line.
        QVERIFY(!handle.readString(text, 100));
        QCOMPARE(log.lines(), (QStringList{
            QStringLiteral("Failed to read 100 bytes from \"%1\". End of file reached (short read)").arg(path),
            QStringLiteral("Failed to read 100 bytes from \"%1\". Read only 10. End of file reached (short read)").arg(path),
            QStringLiteral("Failed to read 100 bytes from \"%1\". End of file reached (short read)").arg(path)}));

        // A descriptor open for writing only cannot be read from.
        log.clear();
        // writeFlags opens the file write-only, so the read fails with EBADF, errno 9.
        FileHandle writeOnly(path, FileDirTools::writeFlags());
        QVERIFY(!writeOnly.read(buffer, 1));
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("Failed to read 1 bytes from \"%1\". Bad file descriptor (errno=9)").arg(path)});
    }

    // Writing a line can make system calls of its own (the first line of a
    // process looks for logging rules files that are not there, leaving
    // ENOENT): a failed open still names its own reason. A message handler
    // that leaves ENOENT behind stands in for that.
    void openFailureReasonSurvivesLogging_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("reason");
        // /dev/zero is not a regular file and is refused with EINVAL.
        QTest::newRow("device") << QStringLiteral("/dev/zero") << FileDirTools::readFlags()
                                << QStringLiteral("Invalid argument (errno=22)");
        QTest::newRow("folder") << pathOf(QString()) << FileDirTools::readFlags() << QStringLiteral("Is a directory (errno=21)");
        // A path below a regular file fails with ENOTDIR.
        QTest::newRow("below a file") << fileWith(QStringLiteral("plain"), "x") + QStringLiteral("/child")
                                      << FileDirTools::writeFlags() << QStringLiteral("Not a directory (errno=20)");
    }
    void openFailureReasonSurvivesLogging()
    {
        QFETCH(QString, path);
        QFETCH(int, flags);
        QFETCH(QString, reason);
        // The list is static because the handler lambda captures nothing and must convert to a
        // plain function pointer for qInstallMessageHandler.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines.append(text);
            errno = ENOENT;
        });
        FileHandle handle(path, flags);
        // The old handler is restored before any check can return early.
        qInstallMessageHandler(previous);
        QVERIFY(handle.isClosed());
        QVERIFY(!lines.isEmpty());
        // The last line must carry the open's own errno, not the ENOENT the handler left behind.
        QCOMPARE(lines.last(), QStringLiteral("FileHandle failed to open \"%1\". %2").arg(path, reason));
    }

    void closedHandleRefuses()
    {
        FileHandle handle;
        // The handle has a path but was never opened. Three calls are refused, and two lines are
        // logged.
        handle.setPath(QStringLiteral("/some/where"));
        TestSupport::LogCapture log;
        char byte;
        QVERIFY(!handle.read(&byte, 1));
        QVERIFY(!handle.write("x", 1));
        QVERIFY(!handle.ensureOpen());
        QCOMPARE(log.lines(), (QStringList{QStringLiteral("Invalid file handle for \"/some/where\""),
                                           QStringLiteral("Invalid file handle for \"/some/where\"")}));
    }

    void openFailureKeepsHandleClosed()
    {
        const QString missing = pathOf(QStringLiteral("missing.bin"));
        TestSupport::LogCapture log;
        FileHandle handle(missing);
        QVERIFY(handle.isClosed());
        QCOMPARE(log.lines().last(),
                 QStringLiteral("FileHandle failed to open \"%1\". No such file or directory (errno=2)").arg(missing));
        // openShared returns null when the open fails and a pointer when it succeeds.
        QVERIFY(FileHandle::openShared(missing).isNull());
        QVERIFY(!FileHandle::openShared(fileWith(QStringLiteral("s.bin"), "s")).isNull());
    }

    void createFirstTruncates()
    {
        const QString path = fileWith(QStringLiteral("old.bin"), "old content");
        // A true third argument truncates the file, so the old content is gone and the size is 0.
        FileHandle handle(path, FileDirTools::readWriteFlags(), true);
        QVERIFY(handle.isOpen());
        QCOMPARE(handle.size(), qint64(0));
        // The high byte goes first, so 0x01020304 lands on disk as 01 02 03 04.
        QVERIFY(handle.writeInt32BigEndian(0x01020304));
        QVERIFY(handle.writeByte(char(0x7F)));
        // The unsigned char overload writes 0xFF as a single byte.
        QVERIFY(handle.writeByte(static_cast<unsigned char>(0xFF)));
        QVERIFY(handle.close());
        QCOMPARE(contentOf(path), QByteArray("\x01\x02\x03\x04\x7F\xFF"));

        FileHandle reader(path);
        qint32 number = 0;
        char byte = 0;
        QVERIFY(reader.readInt32BigEndian(number));
        QCOMPARE(number, qint32(0x01020304));
        QVERIFY(reader.readByte(byte));
        QCOMPARE(byte, char(0x7F));
        // Only one byte is left, so the read fails and leaves number at its earlier value.
        QVERIFY(!reader.readInt32BigEndian(number)); // one byte left
        QCOMPARE(number, qint32(0x01020304));
    }

    void readStringToZero()
    {
        const QString path = fileWith(QStringLiteral("zero.bin"), QByteArray("ab\0cd", 5));
        FileHandle handle(path);
        QString text;
        // A length of -1 reads up to the zero byte and consumes it, so after ab the cursor is at
        // 3.
        QVERIFY(handle.readString(text, -1));
        QCOMPARE(text, QStringLiteral("ab"));
        QCOMPARE(handle.pos(), qint64(3));
        // A positive length reads exactly that many bytes, and no terminator is needed.
        QVERIFY(handle.readString(text, 2));
        QCOMPARE(text, QStringLiteral("cd"));
        TestSupport::LogCapture log;
        // The third argument is the chunk size, and 0 is rejected with its own line.
        QVERIFY(!handle.readString(text, 1, 0));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Invalid buffer length 0.")});
    }

    // Characters split between chunks are decoded whole.
    void utf8AcrossChunks_data()
    {
        QTest::addColumn<int>("bufferSize");
        // Chunks of 1, 2 and 3 bytes split the 2-, 3- and 4-byte UTF-8 sequences, while 1 << 20
        // reads everything at once.
        for (int size : {1, 2, 3, 5, 7, 1 << 20})
            QTest::addRow("chunk %d", size) << size;
    }

    void utf8AcrossChunks()
    {
        QFETCH(int, bufferSize);
        const QString expected = QStringLiteral("a\u00e9\u20ac\U0001F600z\u00fc");
        const QByteArray bytes = expected.toUtf8();
        // The layout is the text, a NUL, tail CR LF, the text again and LF. This lets one file
        // test reading by length, reading to zero and reading two lines.
        const QString path = fileWith(QStringLiteral("utf8.bin"), bytes + QByteArray(1, '\0') + "tail\r\n" + bytes + "\n");
        FileHandle handle(path);
        QString text;
        QVERIFY(handle.readString(text, bytes.size(), bufferSize));
        QCOMPARE(text, expected);
        QVERIFY(handle.seekToBegin());
        text.clear();
        QVERIFY(handle.readString(text, -1, bufferSize));
        QCOMPARE(text, expected);
        // A maximum of 0 reads the whole line, and the CR LF is consumed without appearing in the
        // result.
        QCOMPARE(handle.readLine(0, bufferSize), QStringLiteral("tail"));
        QCOMPARE(handle.readLine(0, bufferSize), expected);
        // The final LF was consumed with the last line, so the handle is at the end.
        QVERIFY(handle.atEnd());
    }

    // A U+FEFF inside the text survives wherever the chunks divide it; only
    // a byte order mark at the very start of the file is dropped.
    void byteOrderMarks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<QString>("expected");
        const QByteArray bom("\xEF\xBB\xBF");
        const QString feff(QChar(0xFEFF));
        QTest::newRow("after f, 3-byte chunks") << QByteArray("f") + bom << 3 << QStringLiteral("f") + feff;
        QTest::newRow("at a chunk start") << QByteArray("abc") + bom + "d" << 3 << QStringLiteral("abc") + feff + QStringLiteral("d");
        QTest::newRow("straddling two chunks") << QByteArray("ab") + bom + "c" << 3 << QStringLiteral("ab") + feff + QStringLiteral("c");
        // With one-byte chunks, two marks in the middle are both kept.
        QTest::newRow("one-byte chunks") << QByteArray("a") + bom + bom + "b" << 1 << QStringLiteral("a") + feff + feff + QStringLiteral("b");
        QTest::newRow("after a two-byte letter") << QByteArray("\xC3\xA9") + bom + "\xE2\x82\xAC" << 2
                                                 << QStringLiteral("\u00e9") + feff + QStringLiteral("\u20ac");
        QTest::newRow("leading mark, 1-byte chunks") << bom + "abc" << 1 << QStringLiteral("abc");
        QTest::newRow("leading mark, 2-byte chunks") << bom + "abc" << 2 << QStringLiteral("abc");
        QTest::newRow("leading mark, one chunk") << bom + "abc" << 1024 << QStringLiteral("abc");
        // Only the first of two leading marks is dropped; the second is text.
        QTest::newRow("two leading marks") << bom + bom + "x" << 3 << feff + QStringLiteral("x");
        // A mark cut short at the end decodes as two replacement characters, one for each stray
        // byte.
        QTest::newRow("cut mark at the end") << QByteArray("ab") + bom.left(2) << 3 << QStringLiteral("ab\uFFFD\uFFFD");
    }
    void byteOrderMarks()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, bufferSize);
        QFETCH(QString, expected);
        // The appended CR LF and next check that readLine stops exactly where the content ends.
        FileHandle handle(fileWith(QStringLiteral("bom.txt"), content + "\r\nnext"));
        QString text;
        QVERIFY(handle.readString(text, content.size(), bufferSize));
        QCOMPARE(text, expected);
        QVERIFY(handle.seekToBegin());
        QCOMPARE(handle.readLine(0, bufferSize), expected);
        QCOMPARE(handle.readLine(0, bufferSize), QStringLiteral("next"));

        FileHandle zeroEnded(fileWith(QStringLiteral("bomz.bin"), content + QByteArray(1, '\0') + "rest"));
        text.clear();
        QVERIFY(zeroEnded.readString(text, -1, bufferSize));
        QCOMPARE(text, expected);
        // The cursor ends past the content and its zero terminator.
        QCOMPARE(zeroEnded.pos(), qint64(content.size() + 1));
    }

    // Where a read starts inside the file, a U+FEFF there is text: the next
    // line, a length-prefixed string, and a mark at the 1 MiB chunk boundary
    // of the default chunk size.
    void byteOrderMarksInsideTheFile()
    {
        const QByteArray bom("\xEF\xBB\xBF");
        const QString feff(QChar(0xFEFF));
        FileHandle lines(fileWith(QStringLiteral("lines-bom.txt"), bom + "a\n" + bom + "b"));
        QCOMPARE(lines.readLine(), QStringLiteral("a"));
        // The second line starts inside the file, so its mark is kept as U+FEFF.
        QCOMPARE(lines.readLine(), feff + QStringLiteral("b"));

        // The three values move the mark across the default chunk boundary one byte at a time.
        for (int before : {FileHandle::defaultBufferSize, FileHandle::defaultBufferSize - 1, FileHandle::defaultBufferSize - 2}) {
            const QByteArray body = QByteArray(before, 'a') + bom + "z";
            QByteArray prefix(4, '\0');
            // The body length is written as a 4-byte big-endian prefix.
            qToBigEndian<quint32>(quint32(body.size()), prefix.data());
            FileHandle handle(fileWith(QStringLiteral("long.bin"), prefix + body));
            QString text;
            QVERIFY(handle.readLengthPrefixedString(text, 4));
            // The count is before letters a, then U+FEFF and z, which gives before + 2 characters.
            QCOMPARE(text.size(), qsizetype(before + 2));
            QVERIFY2(text.endsWith(feff + QStringLiteral("z")), qPrintable(QString::number(before)));
            QVERIFY(handle.seekToBegin());
            // Reading by length from offset 0 also decodes the prefix bytes as text, so only the
            // tail is checked.
            QVERIFY(handle.readString(text, 4 + body.size()));
            QVERIFY(text.endsWith(feff + QStringLiteral("z")));
        }
    }

    void lengthPrefixes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // Prefix 3 takes abc and leaves X unread.
        QTest::newRow("width 1") << QByteArray("\x03" "abcX") << 1 << true << QStringLiteral("abc") << QString();
        QTest::newRow("width 2") << QByteArray("\x00\x05" "hello!", 8) << 2 << true << QStringLiteral("hello") << QString();
        QTest::newRow("width 4") << QByteArray("\x00\x00\x00\x02" "\xC3\xA9", 6) << 4 << true << QStringLiteral("\u00e9") << QString();
        // A width of 3 is refused; only widths 1, 2 and 4 succeed here.
        QTest::newRow("width 3") << QByteArray("\x00\x00\x01" "a", 4) << 3 << false << QString()
                                 << QStringLiteral("Invalid pascal string prefix word length 3 requested.");
        // A damaged prefix must not make the reader allocate gigabytes.
        QTest::newRow("prefix beyond end") << QByteArray("\xFF\xFF\xFF\xF0" "abc", 7) << 4 << false << QString()
                                           << QStringLiteral("String length 4294967280 exceeds the 3 bytes left in \"%1\"");
        // One byte cannot supply a 2-byte prefix, so the read fails as a short read.
        QTest::newRow("short prefix") << QByteArray("\x00", 1) << 2 << false << QString()
                                      << QStringLiteral("Failed to read 2 bytes from \"%1\". End of file reached (short read)");
    }

    void lengthPrefixes()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, width);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QString, line);
        const QString path = fileWith(QStringLiteral("prefix.bin"), content);
        FileHandle handle(path);
        QString result;
        TestSupport::LogCapture log;
        QCOMPARE(handle.readLengthPrefixedString(result, width), ok);
        if (ok) {
            QCOMPARE(result, text);
            QVERIFY(log.lines().isEmpty());
        } else {
            // Expected lines with a %1 placeholder get the file path filled in.
            QCOMPARE(log.lines(), QStringList{line.contains(QLatin1String("%1")) ? line.arg(path) : line});
        }
    }

    void readLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("counts");
        const QStringList abcd{QStringLiteral("ab"), QStringLiteral("cd")};
        // Counts are bytes consumed including the line end: ab CR LF is 4, and the final cd is 2.
        QTest::newRow("crlf") << QByteArray("ab\r\ncd") << 1024 << abcd << QList<int>{4, 2};
        QTest::newRow("lf") << QByteArray("ab\ncd\n") << 1024 << abcd << QList<int>{3, 3};
        QTest::newRow("cr alone") << QByteArray("ab\rcd") << 1024 << abcd << QList<int>{3, 2};
        QTest::newRow("crlf split by chunk") << QByteArray("ab\r\ncd") << 3 << abcd << QList<int>{4, 2};
        // A CR ending a 3-byte chunk needs the next chunk to rule out an LF, and still consumes
        // only 3 bytes.
        QTest::newRow("cr at chunk end, no lf") << QByteArray("ab\rcd") << 3 << abcd << QList<int>{3, 2};
        // LF, CR LF, CR and x give three empty lines and then x, consuming 1, 2, 1 and 1 bytes.
        QTest::newRow("empty lines") << QByteArray("\n\r\n\rx") << 2
                                     << QStringList{QString(), QString(), QString(), QStringLiteral("x")} << QList<int>{1, 2, 1, 1};
        QTest::newRow("one byte chunks") << QByteArray("ab\r\ncd") << 1 << abcd << QList<int>{4, 2};
    }

    void readLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, bufferSize);
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, counts);
        FileHandle handle(fileWith(QStringLiteral("lines.txt"), content));
        QStringList read;
        QList<int> consumed;
        while (!handle.atEnd()) {
            QString line;
            consumed.append(handle.readLine(line, 0, bufferSize));
            read.append(line);
            // Stops the loop if atEnd never turns true.
            QVERIFY(read.size() <= lines.size());
        }
        QCOMPARE(read, lines);
        QCOMPARE(consumed, counts);
    }

    void readLineMaximumLength()
    {
        FileHandle handle(fileWith(QStringLiteral("max.txt"), "abcdef\nxy"));
        // A maximum of 3 stops mid-line. The next call continues with def and consumes the LF.
        QCOMPARE(handle.readLine(3), QStringLiteral("abc"));
        QCOMPARE(handle.readLine(), QStringLiteral("def"));
        QCOMPARE(handle.readLine(), QStringLiteral("xy"));
    }

    void readCString()
    {
        FileHandle handle(fileWith(QStringLiteral("c.bin"), QByteArray("n\xE9" "e\0rest", 8)));
        // The lone byte 0xE9 comes back as é, so the bytes are taken as Latin-1; the cursor ends
        // past the zero at 4.
        QCOMPARE(handle.readCString(), QStringLiteral("n\u00e9e"));
        QCOMPARE(handle.pos(), qint64(4));
    }

    // A device without a cursor: failures are logged and returned, never fatal.
    void seekFailuresOnAFifo()
    {
        // Six bytes, ab LF cd LF, wait in the pipe, and its writing end stays open.
        Pipe pipe("ab\ncd\n");
        QVERIFY(pipe.ends[0] >= 0);
        struct
        {
            QString path = pathOf(QStringLiteral("pipe"));
        } fifo;
        FileHandle handle(pipe.ends[0], fifo.path, -1);
        QVERIFY(handle.isOpen());
        TestSupport::LogCapture log;
        // Measuring a pipe fails with ESPIPE, errno 29, and gives -1.
        QCOMPARE(handle.size(), qint64(-1));
        QVERIFY(log.hasLine(QStringLiteral("Failed to measure the size of \"%1\". Illegal seek (errno=29)").arg(fifo.path)));
        QVERIFY(!handle.seek(5));
        QVERIFY(log.hasLine(QStringLiteral("Illegal file cursor seek with 5 for \"%1\"").arg(fifo.path)));
        // A pipe has no cursor, so pos reports -1.
        QCOMPARE(handle.pos(), qint64(-1));

        // The line end is found, giving back the bytes after it fails.
        log.clear();
        QString line;
        // One 6-byte chunk takes all of ab LF cd LF. The line end is found after 3 bytes, and
        // readLine seeks back -3 to return cd LF. On a pipe that seek fails, so readLine returns
        // -1 with the line set to ab.
        QCOMPARE(handle.readLine(line, 6), -1);
        QCOMPARE(line, QStringLiteral("ab"));
        QVERIFY(log.hasLine(QStringLiteral("Illegal file cursor seek with -3 for \"%1\"").arg(fifo.path)));
        QVERIFY(log.hasLine(QStringLiteral("Unable to seek back to the end of the line in \"%1\"").arg(fifo.path)));
        QVERIFY(!handle.readString(line, -1));
    }

    // Opening by name refuses a FIFO at once instead of waiting for a
    // writer; runs in a child with a time limit.
    void fifoIsRefused()
    {
        // Outside a child, this test reruns only itself in a child with a 20-second limit and
        // checks for its PASS line, so an open that waits for a writer cannot hang the suite.
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code = TestSupport::runTestInChild(QStringLiteral("fifoIsRefused"), QProcessEnvironment(), &output, 20000);
            QVERIFY2(code == 0 && output.contains(QStringLiteral("PASS   : TestFileHandle::fifoIsRefused")), qPrintable(output));
            return;
        }
        const QString path = pathOf(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        TestSupport::LogCapture log;
        FileHandle handle(path);
        QVERIFY(handle.isClosed());
        QVERIFY(log.hasLine(QStringLiteral("FileHandle failed to open \"%1\". Invalid argument (errno=22)").arg(path)));
        QVERIFY(FileHandle::openShared(path).isNull());
        QVERIFY(FileHandle::openSharedReadWrite(path).isNull());
        // FileStream also refuses the FIFO at once, with its own open line.
        FileStream stream(path, QStringLiteral("rb"));
        QVERIFY(stream.isClosed());
        QVERIFY(log.hasLine(QStringLiteral("Failed to open file stream: %1").arg(path)));
    }

    // A write to a full volume fails and says so; a device such as
    // /dev/full does not open for writing at all.
    void fullDiskWriteFails()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        // The /dev/full check needs no root, so it runs before the skip.
        if (QFileInfo::exists(QStringLiteral("/dev/full")))
            QVERIFY(!FileHandle(QStringLiteral("/dev/full"), FileDirTools::writeFlags()).isOpen());
        if (!TestSupport::isRoot())
            QSKIP("a full volume needs root to mount");
        const QString volume = fileWith(QStringLiteral("probe"), "x") + QStringLiteral(".full");
        QVERIFY(QDir().mkpath(volume));
        // The tmpfs needs private mounts; without them the row is skipped.
        if (!SmallVolume::privateMounts() || !SmallVolume::mountAt(volume))
            QSKIP("no tmpfs of its own here");
        const QString path = volume + QStringLiteral("/file");
        // The file is created before the volume is filled, so it can still be opened with no space
        // left.
        QVERIFY(writeFile(path, QByteArray()));
        QVERIFY(SmallVolume::fillLeaving(volume, 0));
        FileHandle handle(path, FileDirTools::writeFlags());
        QVERIFY(handle.isOpen());
        TestSupport::LogCapture log;
        QVERIFY(!handle.write(QByteArray("abc")));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Failed to write 3 bytes to \"%1\". No space left on device (errno=28)").arg(path)});
    }

    void adoptAndEnsureOpen()
    {
        const QString path = fileWith(QStringLiteral("adopt.bin"), "xyz");
        const int descriptor = FileDirTools::open(path, FileDirTools::readFlags());
        QVERIFY(descriptor >= 0);
        // The handle adopts an already open descriptor and reports it unchanged.
        FileHandle handle(descriptor, path, -1);
        QCOMPARE(handle.descriptor(), descriptor);
        QCOMPARE(handle.size(), qint64(3));
        QVERIFY(handle.close());
        // Closing an already closed handle succeeds again.
        QVERIFY(handle.close());
        QVERIFY(handle.ensureOpen()); // reopens with the remembered read flags
        char buffer[3];
        QVERIFY(handle.read(buffer, 3));
        QCOMPARE(QByteArray(buffer, 3), QByteArray("xyz"));
    }

    void fileStreams()
    {
        TestSupport::LogCapture log;
        FileStream never;
        // Closing a stream that never opened returns false and logs nothing.
        QVERIFY(!never.close());
        QVERIFY(log.lines().isEmpty());

        const QString missing = pathOf(QStringLiteral("no/such.txt"));
        FileStream stream(missing, QStringLiteral("rb"));
        QVERIFY(stream.isClosed());
        QCOMPARE(log.lines().last(), QStringLiteral("Failed to open file stream: %1").arg(missing));
        const QString made = pathOf(QStringLiteral("stream.txt"));
        // A failed stream can be reopened on another path, which then becomes its path.
        QVERIFY(stream.reopen(made, QStringLiteral("w")));
        QCOMPARE(stream.path(), made);
        QCOMPARE(std::fputs("hi", stream.file()), 1);
        QVERIFY(stream.close());
        QCOMPARE(contentOf(made), QByteArray("hi"));
        // A failed reopen still records the new path.
        QVERIFY(!stream.reopen(missing, QStringLiteral("rb")));
        QCOMPARE(stream.path(), missing);

        // openShared opens the file for reading; the 2 bytes of hi are read before atEnd turns
        // true.
        QSharedPointer<FileStream> shared = FileStream::openShared(made);
        QVERIFY(shared);
        QVERIFY(!shared->atEnd());
        char buffer[4];
        QCOMPARE(std::fread(buffer, 1, 4, shared->file()), size_t(2));
        QVERIFY(shared->atEnd());
        QVERIFY(FileStream::openShared(missing).isNull());
    }

    void createEmptyFiles()
    {
        const QString path = fileWith(QStringLiteral("empty.bin"), "was here");
        // An existing file is truncated to empty.
        QVERIFY(FileDirTools::createEmptyFile(path));
        QCOMPARE(contentOf(path), QByteArray());
        QVERIFY(FileDirTools::createEmptyTextFile(pathOf(QStringLiteral("new.txt"))));
        QVERIFY(QFileInfo(pathOf(QStringLiteral("new.txt"))).isFile());
        TestSupport::LogCapture log;
        QVERIFY(!FileDirTools::createEmptyFile(pathOf(QStringLiteral("no/such/x.bin"))));
        // A failure here shows up as FileStream's open line.
        QVERIFY(log.contains(QStringLiteral("Failed to open file stream: ")));
    }
};

QS_TEST_MAIN(TestFileHandle)
#include "tst_fileHandle.moc"
