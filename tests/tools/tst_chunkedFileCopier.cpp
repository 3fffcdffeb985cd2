/*
 * Exercises ChunkedFileCopier, which opens one destination path for writing or for reading and
 * moves data through a buffer of fixed size, plus its static copyBetween for two FileHandles. init
 * wipes and recreates a scratch folder before each slot, and most copiers live in their own block
 * so they are destroyed before the result is read back. ScriptedDevice supplies sequential sources
 * and sources that return less than asked, while real files, links, /dev/full and a small tmpfs
 * cover file sources, link refusals and a full disk. Captured log lines show which failure the
 * copier reported.
 */
#include "tools/chunkedFileCopier.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// An empty name gives the scratch folder itself.
QString scratch(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/copier/") + name;
}

// i * 7 alone repeats every 256 bytes; the i / 251 term shifts the sequence every 251 bytes, so
// neighbouring blocks differ and a chunk written at the wrong offset does not compare equal.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A device that holds data and can be told to be sequential (like a network
// reply) or to come up short at one read.
class ScriptedDevice : public QIODevice
{
public:
    // A shortRead of -1 never matches, since the read counter starts at 0; otherwise the read with
    // that index returns half of what it could.
    ScriptedDevice(const QByteArray& data, bool sequential, int shortRead = -1)
        : data(data), sequential(sequential), shortRead(shortRead)
    {
    }
    bool isSequential() const override { return sequential; }
    // What QIODevice already holds in its own buffer is added, so bytes a buffered open pulled in
    // still count as available.
    qint64 bytesAvailable() const override { return data.size() - offset + QIODevice::bytesAvailable(); }
    // A sequential device reports only what is left; a random-access one reports its whole length.
    qint64 size() const override { return sequential ? bytesAvailable() : data.size(); }
protected:
    qint64 readData(char* target, qint64 max) override
    {
        qint64 count = qMin<qint64>(max, data.size() - offset);
        // reads rises on every call, so shortRead indexes calls to readData, not bytes.
        if (reads++ == shortRead)
            count = count / 2;
        std::memcpy(target, data.constData() + offset, size_t(count));
        offset += count;
        return count;
    }
    // The device is a source only; every write fails.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data;
    bool sequential;
    int shortRead;
    qint64 offset = 0;
    int reads = 0;
};

} // namespace

class TestChunkedFileCopier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QDir(scratch(QString())).removeRecursively();
        QVERIFY(QDir().mkpath(scratch(QString())));
    }

    // With 1000-byte chunks: 0 bytes makes no chunk, 10 less than one, 2000 exactly two with no
    // rest, and 10500 ten full chunks plus 500.
    void copyFrom_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sequential");
        QTest::newRow("empty device") << 0 << false;
        QTest::newRow("less than one chunk") << 10 << false;
        QTest::newRow("exactly two chunks") << 2000 << false;
        QTest::newRow("many chunks and a rest") << 10500 << false;
        QTest::newRow("sequential device") << 10500 << true;
    }

    // The file is replaced by exactly what the device held.
    void copyFrom()
    {
        QFETCH(int, size);
        QFETCH(bool, sequential);
        const QString path = scratch(QStringLiteral("out"));
        // The destination starts larger than any source, so a match proves the file was truncated,
        // not just overwritten at the front.
        QVERIFY(writeFile(path, QByteArray(20000, 'o')));
        const QByteArray data = pattern(size);
        ScriptedDevice device(data, sequential);
        QVERIFY(device.open(QIODevice::ReadOnly));
        {
            // Destination path, buffer size in bytes, and true to open for writing; the readers
            // below pass false.
            ChunkedFileCopier copier(path, 1000, true);
            QVERIFY(copier.isOpen());
            QVERIFY(copier.copyFrom(&device));
        }
        QCOMPARE(contentOf(path), data);
    }

    // What a random-access device has left from its position is copied.
    void copyFromPositionedDevice()
    {
        // The copy must start at position 1200 and take the remaining 1800 bytes.
        QBuffer buffer;
        buffer.setData(pattern(3000));
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(1200));
        {
            ChunkedFileCopier copier(scratch(QStringLiteral("out")), 512, true);
            QVERIFY(copier.copyFrom(&buffer));
        }
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), pattern(3000).mid(1200));
    }

    // A file goes descriptor to descriptor: what it holds from the device's
    // position (also after buffered reads moved the descriptor further), and
    // the device then stands at its end.
    void copyFromFile_data()
    {
        // 300000 bytes spans many 4096-byte chunks. Reading 17 bytes first through a buffered
        // QFile moves its descriptor past 17 while pos() says 17, and the copy must still start at
        // 17.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("readFirst");
        QTest::newRow("whole file") << 300000 << 0;
        QTest::newRow("after a buffered read") << 300000 << 17;
        QTest::newRow("empty file") << 0 << 0;
    }
    void copyFromFile()
    {
        QFETCH(int, size);
        QFETCH(int, readFirst);
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeFile(source, pattern(size)));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(readFirst).size(), qsizetype(readFirst));
        {
            ChunkedFileCopier copier(scratch(QStringLiteral("out")), 4096, true);
            QVERIFY(copier.copyFrom(&file));
        }
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), pattern(size).mid(readFirst));
        // The QFile's own position and atEnd must reflect that the copy consumed the file.
        QCOMPARE(file.pos(), qint64(size));
        QVERIFY(file.atEnd());
    }

    // A device that gives less than asked fails, with the chunks before it
    // in the file.
    void copyFromShortDevice()
    {
        // Reads 0 and 1 deliver 2000 bytes and read 2 gives 500 of 1000, so the copy fails with
        // the first 2000 bytes in the file.
        const QByteArray data = pattern(5000);
        ScriptedDevice device(data, false, 2);
        // Unbuffered sends every read of the copier straight to readData, so the short read hits
        // one of its chunk reads.
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        TestSupport::LogCapture log;
        {
            ChunkedFileCopier copier(scratch(QStringLiteral("out")), 1000, true);
            QVERIFY(!copier.copyFrom(&device));
        }
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), data.left(2000));
        QVERIFY(log.contains(QStringLiteral("500 of 1000")));
    }

    void copyFromRefusals()
    {
        const QString path = scratch(QStringLiteral("out"));
        QBuffer closed;
        ChunkedFileCopier copier(path, 1000, true);
        // A null device and a QBuffer that was never opened are both refused.
        QVERIFY(!copier.copyFrom(nullptr));
        QVERIFY(!copier.copyFrom(&closed));

        QBuffer full;
        full.setData("data");
        QVERIFY(full.open(QIODevice::ReadOnly));
        // A buffer size of 0 refuses to copy and a negative one refuses to read, even though the
        // file opened.
        ChunkedFileCopier noBuffer(scratch(QStringLiteral("other")), 0, true);
        QVERIFY(!noBuffer.copyFrom(&full));
        ChunkedFileCopier negative(scratch(QStringLiteral("other")), -5, false);
        QVERIFY(!negative.readRange(0, [](const char*, qint64) {}));

        // Writes that fail are failures.
        if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
            ChunkedFileCopier toFull(QStringLiteral("/dev/full"), 2, true);
            QVERIFY(toFull.isOpen());
            QVERIFY(!toFull.copyFrom(&full));
        }

        // A file that does not open makes every operation fail.
        ChunkedFileCopier missing(scratch(QStringLiteral("no/such/folder/file")), 1000, true);
        QVERIFY(!missing.isOpen());
        QVERIFY(!missing.copyFrom(&full));
        QVERIFY(!missing.readRange(0, [](const char*, qint64) {}));
    }

    // Writing never goes through a symbolic link into its target.
    void writeRefusesLink()
    {
        const QString target = scratch(QStringLiteral("target"));
        const QString link = scratch(QStringLiteral("link"));
        QVERIFY(writeFile(target, "keep me"));
        QVERIFY(makeLink(target, link));
        QBuffer buffer;
        buffer.setData("new");
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        TestSupport::LogCapture log;
        ChunkedFileCopier copier(link, 1000, true);
        QVERIFY(!copier.isOpen());
        QVERIFY(!copier.copyFrom(&buffer));
        // The target keeps its content, so nothing reached it through the link.
        QCOMPARE(contentOf(target), QByteArray("keep me"));
        QVERIFY(log.hasLine(QStringLiteral("Refusing to write \"%1\" through a symbolic link.").arg(link)));
        ChunkedFileCopier reader(link, 1000, false); // reading through it is fine
        QVERIFY(reader.isOpen());

        // A folder is no destination either.
        ChunkedFileCopier folder(scratch(QString()), 1000, true);
        QVERIFY(!folder.isOpen());
        QVERIFY(log.hasLine(QStringLiteral("FileHandle failed to open \"%1\". Is a directory (errno=21)").arg(scratch(QString()))));
    }

    // A copier whose destination is its own source refuses, whatever path
    // names the file, and leaves it as it was.
    void copyOntoItself_data()
    {
        // Every row names the same file by a different path; the hard-link row shares no path with
        // it at all.
        QTest::addColumn<QString>("sourceName");
        QTest::newRow("same path") << QStringLiteral("same");
        QTest::newRow("dot in the path") << QStringLiteral("./same");
        QTest::newRow("dot-dot in the path") << QStringLiteral("dir/../same");
        QTest::newRow("symbolic link to it") << QStringLiteral("link");
        QTest::newRow("hard link to it") << QStringLiteral("hard");
    }
    void copyOntoItself()
    {
        QFETCH(QString, sourceName);
        const QString same = scratch(QStringLiteral("same"));
        const QByteArray original = pattern(70000);
        QVERIFY(writeFile(same, original));
        QVERIFY(QDir().mkpath(scratch(QStringLiteral("dir"))));
        QVERIFY(makeLink(same, scratch(QStringLiteral("link"))));
        // ::link adds a second directory entry for the same file; init clears the folder, so it is
        // made fresh for each row.
        QCOMPARE(::link(native(same).constData(), native(scratch(QStringLiteral("hard"))).constData()), 0);

        TestSupport::LogCapture log;
        {
            ChunkedFileCopier copier(same, 4096, true);
            QVERIFY(copier.isOpen());
            QFile source(scratch(sourceName));
            QVERIFY(source.open(QIODevice::ReadOnly));
            // The copier opened "same" for writing yet must refuse before touching it, since the
            // content is compared with the original afterwards.
            QVERIFY(!copier.copyFrom(&source));
        }
        QCOMPARE(contentOf(same), original);
        QVERIFY(log.hasLine(QStringLiteral("Refusing to copy \"%1\" onto itself.").arg(same)));
    }

    // The old content goes only when new bytes are about to be written: a
    // copier that never writes, or whose device fails at once, leaves it.
    void destinationEmptiedAtFirstWrite()
    {
        const QString path = scratch(QStringLiteral("out"));
        QVERIFY(writeFile(path, "old content"));
        { ChunkedFileCopier unused(path, 1000, true); }
        QCOMPARE(contentOf(path), QByteArray("old content"));

        // Read 0 returns 50 of 100 bytes, so the copy fails before any write and the old content
        // stays.
        ScriptedDevice failing(pattern(100), false, 0);
        QVERIFY(failing.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        TestSupport::LogCapture log;
        {
            ChunkedFileCopier copier(path, 1000, true);
            QVERIFY(!copier.copyFrom(&failing));
        }
        QCOMPARE(contentOf(path), QByteArray("old content"));

        // "new" is shorter than "old content", so an exact match shows the rest was removed.
        QBuffer shorter;
        shorter.setData("new");
        QVERIFY(shorter.open(QIODevice::ReadOnly));
        {
            ChunkedFileCopier copier(path, 1000, true);
            QVERIFY(copier.copyFrom(&shorter));
        }
        QCOMPARE(contentOf(path), QByteArray("new"));
    }

    // A link put at the destination name while copiers open it is never
    // followed: its target is never created.
    void writeNeverFollowsALinkPutThereMeanwhile()
    {
        // The planter thread keeps creating and removing a symbolic link at path pointing at
        // target, so each copier meets it sometimes present and sometimes absent.
        const QString path = scratch(QStringLiteral("raced"));
        const QString target = scratch(QStringLiteral("must-not-appear"));
        std::atomic<bool> stop{false};
        std::unique_ptr<QThread> planter(QThread::create([&]() {
            const QByteArray link = native(path);
            const QByteArray to = native(target);
            while (!stop.load()) {
                ::symlink(to.constData(), link.constData());
                ::unlink(link.constData());
            }
        }));
        TestSupport::LogCapture log; // the refusals
        planter->start();
        int created = 0;
        int opened = 0;
        int refused = 0;
        QElapsedTimer clock;
        clock.start();
        // Runs up to 3 seconds and stops early once the target has appeared; a found target is
        // removed and counted.
        while (clock.elapsed() < 3000 && created == 0) {
            {
                ChunkedFileCopier copier(path, 16, true);
                (copier.isOpen() ? opened : refused)++;
            }
            if (QFileInfo::exists(target)) {
                ++created;
                QFile::remove(target);
            }
        }
        stop = true;
        QVERIFY(planter->wait(10000));
        // Unless both counts are above zero the race was not hit both ways and the run proves
        // nothing.
        QVERIFY2(opened > 0 && refused > 0, qPrintable(QStringLiteral("opened %1, refused %2").arg(opened).arg(refused)));
        QCOMPARE(created, 0);
    }

    // When the destination fills up, the message names that, not a device
    // that gave too little. Runs in a child with a mount namespace of its
    // own, so the small file system goes with it.
    void fullDestinationIsReported()
    {
        // The parent reruns only this slot in a child process and checks its output; only the
        // child, known by isTestChild, does the mounting.
        if (!TestSupport::isTestChild()) {
            // Unsharing a mount namespace and mounting need root, so the slot skips otherwise.
            if (::geteuid() != 0)
                QSKIP("mounting a small tmpfs needs root");
            QString output;
            const int code = TestSupport::runTestInChild(QStringLiteral("fullDestinationIsReported"), QProcessEnvironment(),
                                                         &output, 60000);
            QVERIFY2(code == 0, qPrintable(output));
            // The child's output must hold this slot's PASS or SKIP line; a skip in the child is
            // passed on as a skip here.
            QVERIFY2(output.contains(QLatin1String("PASS   : TestChunkedFileCopier::fullDestinationIsReported()"))
                         || output.contains(QLatin1String("SKIP   : TestChunkedFileCopier::fullDestinationIsReported()")),
                     qPrintable(output));
            if (output.contains(QLatin1String("SKIP   :")))
                QSKIP(qPrintable(QStringLiteral("the child skipped: %1").arg(output)));
            return;
        }
        const QString small = scratch(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // unshare gives this process its own mount namespace, remounting / recursively private
        // keeps the new mount from propagating outside it, and a 256 KiB tmpfs is then mounted on
        // the small folder.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", native(small).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("no private mount namespace with a tmpfs here");
        const QString source = scratch(QStringLiteral("source"));
        // 1 << 20 = 1048576 bytes, four times the tmpfs size, so the copy must run out of space.
        QVERIFY(writeFile(source, pattern(1 << 20)));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        TestSupport::LogCapture log;
        const QString destination = small + QStringLiteral("/out");
        {
            ChunkedFileCopier copier(destination, 4096, true);
            QVERIFY(copier.isOpen());
            QVERIFY(!copier.copyFrom(&file));
        }
        // The log must name the full byte count and the system's no-space text, and must not blame
        // the source device.
        QVERIFY2(log.contains(QStringLiteral("Failed to copy 1048576 bytes into \"%1\".").arg(destination)), qPrintable(log.lines().join('\n')));
        QVERIFY2(log.contains(QStringLiteral("No space left on device")), qPrintable(log.lines().join('\n')));
        QVERIFY(!log.contains(QStringLiteral("The device gave")));
    }

    // With a 3100-byte file and 1000-byte chunks: offset 0 gives 1000, 1000, 1000 and 100 in four
    // calls; 1500 leaves 1600 in two; 3099 leaves one byte; 3100 succeeds without a call; past the
    // end or negative fails without calling.
    void readRange_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("calls");
        QTest::newRow("from the start") << qint64(0) << true << 4;
        QTest::newRow("from the middle") << qint64(1500) << true << 2;
        QTest::newRow("last byte") << qint64(3099) << true << 1;
        QTest::newRow("at the end") << qint64(3100) << true << 0;
        QTest::newRow("beyond the end") << qint64(3101) << false << 0;
        QTest::newRow("far beyond the end") << std::numeric_limits<qint64>::max() << false << 0;
        QTest::newRow("negative") << qint64(-1) << false << 0;
    }

    // The consumer sees the bytes from offset to the end, in order; the same
    // call gives the same bytes again, wherever the last one left the file.
    void readRange()
    {
        QFETCH(qint64, offset);
        QFETCH(int, calls);
        const QString path = scratch(QStringLiteral("in"));
        const QByteArray data = pattern(3100);
        QVERIFY(writeFile(path, data));
        ChunkedFileCopier copier(path, 1000, false);
        // The second round repeats the call on the same copier to show the result does not depend
        // on where the first round left the file.
        for (int round = 0; round < 2; ++round) {
            QByteArray seen;
            int made = 0;
            // QTEST compares the result with the row's "ok" column.
            QTEST(copier.readRange(offset, [&](const char* bytes, qint64 length) {
                // Every chunk handed to the consumer is non-empty and at most the buffer size.
                QVERIFY(length > 0 && length <= 1000);
                seen.append(bytes, qsizetype(length));
                ++made;
            }),
                  "ok");
            QCOMPARE(made, calls);
            if (calls > 0)
                QCOMPARE(seen, data.mid(qsizetype(offset)));
        }
    }

    // An empty consumer is an error, not a throw.
    void readRangeWithoutConsumer()
    {
        QVERIFY(writeFile(scratch(QStringLiteral("in")), "abc"));
        ChunkedFileCopier copier(scratch(QStringLiteral("in")), 1000, false);
        TestSupport::LogCapture log;
        // A default-constructed Consumer is empty; readRange returns false and logs the file's
        // path.
        QVERIFY(!copier.readRange(0, ChunkedFileCopier::Consumer()));
        QVERIFY(log.contains(scratch(QStringLiteral("in"))));
    }

    // Source "abcdef" read from position 2 leaves "cdef", appended after "T:": 3 gives "T:cde", 4
    // takes all that is left, 0 appends nothing. 10 exceeds the four bytes left and fails with
    // nothing appended, and -1 fails too.
    void copyBetween_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("part") << qint64(3) << true << QByteArray("T:cde");
        QTest::newRow("all that is left") << qint64(4) << true << QByteArray("T:cdef");
        QTest::newRow("nothing") << qint64(0) << true << QByteArray("T:");
        QTest::newRow("more than the source holds") << qint64(10) << false << QByteArray("T:");
        QTest::newRow("negative") << qint64(-1) << false << QByteArray("T:");
    }

    // From the source's position to the target's position.
    void copyBetween()
    {
        QFETCH(qint64, count);
        QFETCH(QByteArray, result);
        QVERIFY(writeFile(scratch(QStringLiteral("source")), "abcdef"));
        QVERIFY(writeFile(scratch(QStringLiteral("target")), "T:"));
        TestSupport::LogCapture log;
        {
            FileHandle source(scratch(QStringLiteral("source")), FileDirTools::readFlags());
            FileHandle target(scratch(QStringLiteral("target")), FileDirTools::writeFlags());
            QVERIFY(source.seek(2));
            // Seeking to the end makes copied bytes follow "T:" instead of overwriting it.
            QVERIFY(target.seekToEnd());
            QTEST(ChunkedFileCopier::copyBetween(source, target, count), "ok");
        }
        QCOMPARE(contentOf(scratch(QStringLiteral("target"))), result);
        if (count == 10)
            QVERIFY(log.contains(QStringLiteral("Failed to read 10 bytes from \"%1\"").arg(scratch(QStringLiteral("source")))));
    }

    void copyBetweenClosedHandles()
    {
        QVERIFY(writeFile(scratch(QStringLiteral("source")), "abc"));
        FileHandle source(scratch(QStringLiteral("source")), FileDirTools::readFlags());
        // A default-constructed FileHandle is not open; a closed handle on either side fails, even
        // with a count of 0.
        FileHandle closed;
        QVERIFY(!ChunkedFileCopier::copyBetween(source, closed, 1));
        QVERIFY(!ChunkedFileCopier::copyBetween(closed, source, 0));
    }
};

QS_TEST_MAIN(TestChunkedFileCopier)
#include "tst_chunkedFileCopier.moc"
