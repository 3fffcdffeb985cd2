/*
 * Exercises the byte-level helpers of FileDirTools against real files in a scratch folder under
 * the sandbox root: comparison, content probes, ranged copies and appends, truncation, in-place
 * splicing and big-endian reads and writes. Each slot writes fixture files with writeFile, calls a
 * helper, then checks the result through contentOf, stat or descriptor offsets. init wipes and
 * recreates the scratch folder before every test. cleanup detaches every tmpfs that
 * mountSmallTmpfs recorded in mounts, so a mount must be recorded there to be undone. Tests that
 * may block on a FIFO run in a child under a time limit, and those needing root or /dev/full skip
 * when these are missing.
 */
#include "_fileDirTools/fileDirTools.h"
#include "tools/temporaryPath.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// An empty name yields the "bytes" folder itself, with a trailing slash, which init uses to wipe
// and recreate it.
QString scratch(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/bytes/") + name;
}

QByteArray randomBytes(qsizetype count)
{
    // Each byte is drawn uniformly from 0..255, so contents differ every run and tests compare
    // against a kept copy rather than fixed text.
    QByteArray bytes(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A descriptor closed when the test leaves its scope.
class Descriptor
{
public:
    // O_CLOEXEC keeps the descriptor out of child processes. The 0644 mode only matters when flags
    // include O_CREAT. On failure value stays -1, which fd() returns unchanged so tests can check
    // it.
    Descriptor(const QString& path, int flags)
        : value(::open(native(path).constData(), flags | O_CLOEXEC, 0644))
    {
    }
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
    // Copying is deleted so that two objects never close the same descriptor.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return value; }

private:
    int value;
};

qint64 position(int fd)
{
    // Seeking by 0 from SEEK_CUR reports the current offset without moving it. It returns -1 for
    // descriptors that cannot seek.
    return qint64(::lseek(fd, 0, SEEK_CUR));
}

} // namespace

// QtTest runs each private slot as a test, calls init before and cleanup after each one, and feeds
// rows from a slot's "_data" partner.
class TestFileDirToolsBytes : public QObject
{
    Q_OBJECT

    QList<QByteArray> mounts; // unmounted after each test

    // A small tmpfs made by the test; false where this process cannot mount.
    bool mountSmallTmpfs(const QString& where, const char* options)
    {
        // Mounting needs effective uid 0, and the mount point must exist before mount is called.
        if (::geteuid() != 0 || !QDir().mkpath(where))
            return false;
        const QByteArray target = native(where);
        // Options such as "size=1m" cap the tmpfs, so a test can exhaust it without filling the
        // real disk.
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, options) != 0)
            return false;
        // A target is recorded only after a successful mount, so cleanup unmounts nothing this
        // process did not mount.
        mounts.append(target);
        return true;
    }

    // Fills the file system of folder to the last byte.
    static void fillUp(const QString& folder)
    {
        // The filler is opened without O_TRUNC. Appending to it until writes stop consumes all
        // free space.
        const int fd = ::open(native(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray block(4096, 'F');
        // Whole 4096-byte blocks are written until a write returns 0 or -1.
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        // Single bytes are then written to use up the last partial block, so not one free byte
        // remains.
        while (::write(fd, block.constData(), 1) > 0) {
        }
        ::close(fd);
    }

private Q_SLOTS:
    void init()
    {
        // Removing first drops leftovers of the previous test, including files that a failed test
        // left behind.
        QDir(scratch(QString())).removeRecursively();
        QVERIFY(QDir().mkpath(scratch(QString())));
    }

    void cleanup()
    {
        // takeLast unmounts in reverse order of mounting. MNT_DETACH lets the unmount go ahead
        // even if something there is still open.
        while (!mounts.isEmpty())
            ::umount2(mounts.takeLast().constData(), MNT_DETACH);
    }

    void filesIdentical_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("identical");
        // 300 KiB of random bytes puts the differing byte of the next row far from the start.
        const QByteArray big = randomBytes(300 * 1024);
        QByteArray bigChanged = big;
        // ~ flips every bit of the last byte, so the copies differ in exactly that byte whatever
        // value it had.
        bigChanged[bigChanged.size() - 1] = char(~big.at(big.size() - 1));
        QTest::newRow("same bytes") << big << big << true;
        QTest::newRow("only the last byte differs") << big << bigChanged << false;
        // The bytes agree up to the shorter length, so only the size can tell the files apart.
        QTest::newRow("one is a prefix of the other") << QByteArray("abc") << QByteArray("abcd") << false;
        QTest::newRow("two empty files") << QByteArray() << QByteArray() << true;
    }

    void filesIdentical()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, identical);
        QVERIFY(writeFile(scratch(QStringLiteral("a")), first));
        QVERIFY(writeFile(scratch(QStringLiteral("b")), second));
        // Both argument orders are checked, so the result must not depend on which file comes
        // first.
        QCOMPARE(FileDirTools::filesIdentical(scratch(QStringLiteral("a")), scratch(QStringLiteral("b"))), identical);
        QCOMPARE(FileDirTools::filesIdentical(scratch(QStringLiteral("b")), scratch(QStringLiteral("a"))), identical);
    }

    // One path twice is never opened (a FIFO would refuse to open); a missing
    // path is never identical, not even to itself.
    void filesIdenticalWithoutOpening()
    {
        const QString fifo = scratch(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(native(fifo).constData(), 0600), 0);
        // A FIFO with no writer would block an open for reading. Passing here shows that the same
        // path given twice is judged identical without being opened.
        QVERIFY(FileDirTools::filesIdentical(fifo, fifo));
        const QString missing = scratch(QStringLiteral("missing"));
        QVERIFY(!FileDirTools::filesIdentical(missing, missing));
        QVERIFY(writeFile(scratch(QStringLiteral("empty")), QByteArray()));
        // An empty file differs from a missing one, so a missing path is not read as empty
        // content.
        QVERIFY(!FileDirTools::filesIdentical(scratch(QStringLiteral("empty")), missing));
    }

    void probes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("startsWith");
        QTest::addColumn<bool>("nonAscii");
        QTest::addColumn<bool>("firstByte");
        QTest::addColumn<bool>("empty");
        QTest::newRow("ascii") << QByteArray("plain text\n") << QByteArray("plain") << true << false << true << false;
        // The fourth file byte differs from 'e', so the prefix fails. The bytes above 0x7F count
        // as non-ASCII.
        QTest::newRow("utf-8 accent") << QByteArray("caf\xC3\xA9") << QByteArray("cafe") << false << true << true << false;
        // The prefix holds a zero byte and still matches, so it is compared by its length, not as
        // a C string. The zero byte also counts as non-ASCII here.
        QTest::newRow("zero byte") << QByteArray("ab\0cd", 5) << QByteArray("ab\0", 3) << true << true << true << false;
        // A prefix longer than the file is false, not a partial match.
        QTest::newRow("prefix longer than file") << QByteArray("ab") << QByteArray("abc") << false << false << true << false;
        // An empty file has no first byte to read and is the only row where isEmptyFile holds.
        QTest::newRow("empty file") << QByteArray() << QByteArray("a") << false << false << false << true;
        // Past the first 4 MiB chunk of the scan.
        QByteArray late(5 * 1024 * 1024, 'x');
        // The only high byte sits at offset 5,242,879, beyond 4,194,304, so the scan must go on
        // into a second chunk to find it.
        late[late.size() - 1] = char(0x80);
        QTest::newRow("high byte in the second chunk") << late << QByteArray("xx") << true << true << true << false;
    }

    void probes()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, prefix);
        const QString path = scratch(QStringLiteral("probe"));
        QVERIFY(writeFile(path, content));
        QTEST(FileDirTools::fileStartsWith(path, prefix), "startsWith");
        QTEST(FileDirTools::hasNonAsciiBytes(path), "nonAscii");
        QTEST(FileDirTools::canReadFirstByte(path), "firstByte");
        QTEST(FileDirTools::isEmptyFile(path), "empty");
        // statSize must equal the written length, for example 11 for the "ascii" row.
        QCOMPARE(FileDirTools::statSize(path), qint64(content.size()));
        Descriptor file(path, O_RDONLY);
        QCOMPARE(FileDirTools::isEmptyDescriptor(file.fd()), content.isEmpty());
        // The descriptor starts at offset 0, yet afterwards its offset must equal the file size
        // (11 for "ascii", 0 for the empty file). So isEmptyDescriptor leaves the descriptor at
        // its end.
        QCOMPARE(position(file.fd()), qint64(content.size()));
    }

    // Missing paths and FIFOs answer at once and never block.
    void probesOfOddPaths()
    {
        // Under a 30-second limit in a child, a call that blocks on the FIFO ends this test
        // instead of hanging the run.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        const QString missing = scratch(QStringLiteral("missing"));
        // Even an empty prefix is false for a missing file, so existence is checked before the
        // trivially true prefix test.
        QVERIFY(!FileDirTools::fileStartsWith(missing, QByteArray()));
        QVERIFY(!FileDirTools::hasNonAsciiBytes(missing));
        QVERIFY(!FileDirTools::canReadFirstByte(missing));
        // Unlike canReadFirstByte, isEmptyFile treats a missing path as empty. statSize reports -1
        // for a missing path and for an empty string alike.
        QVERIFY(FileDirTools::isEmptyFile(missing));
        QCOMPARE(FileDirTools::statSize(missing), qint64(-1));
        QCOMPARE(FileDirTools::statSize(QString()), qint64(-1));
        QVERIFY(FileDirTools::isEmptyDescriptor(-1));

        const QString fifo = scratch(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(native(fifo).constData(), 0600), 0);
        // With no writer on the FIFO, every probe must return false rather than wait for data.
        QVERIFY(!FileDirTools::fileStartsWith(fifo, QByteArray("a")));
        QVERIFY(!FileDirTools::hasNonAsciiBytes(fifo));
        QVERIFY(!FileDirTools::canReadFirstByte(fifo));
        QVERIFY(!FileDirTools::filesIdentical(fifo, scratch(QStringLiteral("missing"))));
    }

    // Sizes beyond 32 bits are reported whole (a sparse file takes no room).
    void statSizeOfHugeFile()
    {
        const QString path = scratch(QStringLiteral("huge"));
        QVERIFY(writeFile(path, QByteArray()));
        // The size is 5 GiB + 3 = 5,368,709,123. Cut to 32 bits it would read as 1,073,741,827, so
        // only a full 64-bit size passes.
        const qint64 size = 5LL * 1024 * 1024 * 1024 + 3;
        // truncate grows the empty file to that size as a hole, with no data written.
        QCOMPARE(::truncate(native(path).constData(), off_t(size)), 0);
        QCOMPARE(FileDirTools::statSize(path), size);
        // A sparse file with no data blocks still counts as non-empty, judged by its size.
        QVERIFY(!FileDirTools::isEmptyFile(path));
    }

    void copyRange_data()
    {
        // Rows run against the 8-byte input "abcdefgh". A range succeeds only when 0 <= offset and
        // offset + length <= 8.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("copied");
        QTest::newRow("middle") << qint64(2) << qint64(3) << true << QByteArray("cde");
        QTest::newRow("whole") << qint64(0) << qint64(8) << true << QByteArray("abcdefgh");
        QTest::newRow("nothing at the end") << qint64(8) << qint64(0) << true << QByteArray();
        // 6 + 3 = 9 exceeds 8. Expecting "OUT:" alone shows that even the available "gh" is not
        // written.
        QTest::newRow("runs past the end") << qint64(6) << qint64(3) << false << QByteArray();
        // Offset 9 fails even with length 0, while offset 8 with length 0 (exactly at the end)
        // succeeds.
        QTest::newRow("offset beyond the end") << qint64(9) << qint64(0) << false << QByteArray();
        // 1 + max would overflow qint64. The call must reject it rather than let the sum wrap.
        QTest::newRow("offset far beyond") << qint64(1) << std::numeric_limits<qint64>::max() << false << QByteArray();
        QTest::newRow("negative offset") << qint64(-1) << qint64(2) << false << QByteArray();
        QTest::newRow("negative length") << qint64(0) << qint64(-1) << false << QByteArray();
    }

    // A range the input does not hold fails before anything is written.
    void copyRange()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QByteArray, copied);
        QVERIFY(writeFile(scratch(QStringLiteral("in")), "abcdefgh"));
        QVERIFY(writeFile(scratch(QStringLiteral("out")), "OUT:"));
        {
            Descriptor in(scratch(QStringLiteral("in")), O_RDONLY);
            // O_APPEND makes copied bytes land after "OUT:", so the later comparison sees exactly
            // what was copied.
            Descriptor out(scratch(QStringLiteral("out")), O_WRONLY | O_APPEND);
            QTEST(FileDirTools::copyRange(in.fd(), out.fd(), offset, length), "ok");
        }
        // The descriptors were closed at the end of the inner block, before the output is read
        // back.
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), QByteArray("OUT:") + copied);
    }

    void copyFromPositionAndDescriptors()
    {
        QVERIFY(writeFile(scratch(QStringLiteral("in")), "0123456789"));
        QVERIFY(writeFile(scratch(QStringLiteral("out")), QByteArray()));
        Descriptor in(scratch(QStringLiteral("in")), O_RDONLY);
        {
            Descriptor out(scratch(QStringLiteral("out")), O_WRONLY);
            QCOMPARE(::lseek(in.fd(), 4, SEEK_SET), off_t(4));
            // Reading starts at the current offset 4 and copies "456", moving the input offset to
            // 7.
            QVERIFY(FileDirTools::copyFromPosition(in.fd(), out.fd(), 3));
            QCOMPARE(position(in.fd()), qint64(7));
            // After that failure, "out" still ends in "456", so a short copy writes nothing.
            QVERIFY(!FileDirTools::copyFromPosition(in.fd(), out.fd(), 4)); // only 3 left
            QVERIFY(!FileDirTools::copyFromPosition(-1, out.fd(), 1));
            // Bytes 0..2 of the input ("01") go to out's current offset 3, giving "45601". The
            // input descriptor's offset is not involved.
            QVERIFY(FileDirTools::copyRangeToDescriptor(scratch(QStringLiteral("in")), out.fd(), 0, 2));
            QVERIFY(!FileDirTools::copyRangeToDescriptor(scratch(QStringLiteral("missing")), out.fd(), 0, 1));
        }
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), QByteArray("45601"));
        // The range is given explicitly: bytes 8..10 ("89") are appended, whatever the
        // descriptor's offset is (it is 7 here).
        QVERIFY(FileDirTools::appendRangeFromDescriptor(in.fd(), scratch(QStringLiteral("out")), 8, 2));
        // 8 + 3 = 11 passes the 10-byte end, so it is refused and "out" keeps "4560189".
        QVERIFY(!FileDirTools::appendRangeFromDescriptor(in.fd(), scratch(QStringLiteral("out")), 8, 3));
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), QByteArray("4560189"));

        // A pipe cannot be positioned: refused, not read from wherever it is.
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        QCOMPARE(::write(ends[1], "xyz", 3), ssize_t(3));
        // The pipe holds exactly the 3 requested bytes, yet the call fails, and the unchanged
        // content shows nothing was appended.
        QVERIFY(!FileDirTools::appendRangeFromDescriptor(ends[0], scratch(QStringLiteral("out")), 0, 3));
        ::close(ends[0]);
        ::close(ends[1]);
        QCOMPARE(contentOf(scratch(QStringLiteral("out"))), QByteArray("4560189"));
    }

    void appending()
    {
        const QString source = scratch(QStringLiteral("source"));
        const QString destination = scratch(QStringLiteral("destination"));
        QVERIFY(writeFile(source, "tail"));
        QVERIFY(writeFile(destination, "head-"));
        QVERIFY(FileDirTools::appendFile(source, destination));
        // Offset 1 and length 2 of "tail" is "ai", so the destination becomes "head-tail" + "ai".
        QVERIFY(FileDirTools::appendFileRange(source, destination, 1, 2));
        QCOMPARE(contentOf(destination), QByteArray("head-tailai"));
        // 3 + 2 = 5 passes the 4-byte source, and offset 5 is past its end even with length 0.
        // Both leave the destination unchanged.
        QVERIFY(!FileDirTools::appendFileRange(source, destination, 3, 2));
        QVERIFY(!FileDirTools::appendFileRange(source, destination, 5, 0));
        QCOMPARE(contentOf(destination), QByteArray("head-tailai"));
        // A file appended to itself doubles once, not forever.
        QVERIFY(FileDirTools::appendFile(source, source));
        // "tail" appended to itself gives "tailtail": only the four bytes present at the start are
        // copied.
        QCOMPARE(contentOf(source), QByteArray("tailtail"));
        // The destination is never created.
        const QString missing = scratch(QStringLiteral("missing"));
        QVERIFY(!FileDirTools::appendFile(source, missing));
        QVERIFY(!QFileInfo::exists(missing));
        // A missing source fails as well, and the destination keeps "head-tailai".
        QVERIFY(!FileDirTools::appendFile(missing, destination));
    }

    // Writes that fail are failures: /dev/full takes nothing.
    void writesThatFailAreReported()
    {
        // On Linux, every write to /dev/full fails with "no space left", so each write path must
        // report that failure.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("this system has no /dev/full");
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeFile(source, "some bytes"));
        QVERIFY(!FileDirTools::appendFile(source, QStringLiteral("/dev/full")));
        QVERIFY(!FileDirTools::appendFileRange(source, QStringLiteral("/dev/full"), 0, 4));
        Descriptor full(QStringLiteral("/dev/full"), O_WRONLY);
        QVERIFY(full.fd() >= 0);
        QVERIFY(!FileDirTools::copyRangeToDescriptor(source, full.fd(), 0, 4));
        // For descriptors, writeBytes, writeByte and writeUInt32BE all return -1 on failure, as
        // they do for descriptor -1.
        QCOMPARE(FileDirTools::writeBytes("abc", full.fd()), qint64(-1));
        QCOMPARE(FileDirTools::writeByte(1, full.fd()), -1);
        QCOMPARE(FileDirTools::writeUInt32BE(1, full.fd()), -1);
        QCOMPARE(FileDirTools::writeBytes("abc", -1), qint64(-1));
    }

    // A full disk: a failed append leaves the destination exactly as it was.
    void appendOnFullDiskKeepsDestination()
    {
        const QString small = scratch(QStringLiteral("small"));
        // The tmpfs holds 1 MiB, so neither the 2 MiB source nor a 1 MiB range fits next to the
        // 200 KiB already there.
        if (!mountSmallTmpfs(small, "size=1m"))
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        const QString destination = small + QStringLiteral("/destination");
        const QByteArray old = randomBytes(200 * 1024);
        QVERIFY(writeFile(destination, old));
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeFile(source, randomBytes(2 * 1024 * 1024)));
        QVERIFY(!FileDirTools::appendFile(source, destination));
        QVERIFY(!FileDirTools::appendFileRange(source, destination, 0, 1024 * 1024));
        // The destination must equal its old bytes, so a failed append leaves no partial data.
        QCOMPARE(contentOf(destination), old);
    }

    void truncation()
    {
        const QString path = scratch(QStringLiteral("cut"));
        QVERIFY(writeFile(path, "0123456789"));
        {
            Descriptor file(path, O_RDWR);
            QCOMPARE(::lseek(file.fd(), 8, SEEK_SET), off_t(8));
            // The offset was 8, past the new length 6, so truncation moves it back to 6.
            QVERIFY(FileDirTools::truncateDescriptor(file.fd(), 6));
            QCOMPARE(position(file.fd()), qint64(6)); // moved back to the cut
            QCOMPARE(::lseek(file.fd(), 2, SEEK_SET), off_t(2));
            QVERIFY(FileDirTools::truncateDescriptor(file.fd(), 4));
            QCOMPARE(position(file.fd()), qint64(2)); // before the cut: left alone
            // The file is now 4 bytes long. Asking for 5 would extend it, so the call refuses.
            QVERIFY(!FileDirTools::truncateDescriptor(file.fd(), 5)); // never longer
            QVERIFY(!FileDirTools::truncateDescriptor(file.fd(), -1));
            QVERIFY(!FileDirTools::truncateDescriptor(-1, 0));
        }
        // Two cuts of "0123456789", to 6 and then to 4 bytes, leave "0123".
        QCOMPARE(contentOf(path), QByteArray("0123"));
        QVERIFY(FileDirTools::truncateFile(path, 1));
        QCOMPARE(contentOf(path), QByteArray("0"));
        QVERIFY(FileDirTools::truncateFile(path, 0));
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        QVERIFY(!FileDirTools::truncateFile(scratch(QStringLiteral("missing")), 0));
        // Truncating a missing path fails and does not create the file.
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("missing"))));
    }

    void splicing_data()
    {
        // Rows run against "abcdef". The call replaces bytes [offset, offset + length) with
        // "bytes", or removes them when "bytes" is empty.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("result");
        // "cd" at 2..4 becomes "XYZ": "ab" + "XYZ" + "ef", so the file grows by one byte.
        QTest::newRow("grow in the middle") << qint64(2) << qint64(2) << QByteArray("XYZ") << true << QByteArray("abXYZef");
        // "bcde" at 1..5 becomes "-", giving "a-f".
        QTest::newRow("shrink in the middle") << qint64(1) << qint64(4) << QByteArray("-") << true << QByteArray("a-f");
        QTest::newRow("same size at the start") << qint64(0) << qint64(2) << QByteArray("AB") << true << QByteArray("ABcdef");
        // 4 + 2 = 6 reaches exactly the end, so the whole tail is replaced and the file grows to 8
        // bytes.
        QTest::newRow("replace the end") << qint64(4) << qint64(2) << QByteArray("EFGH") << true << QByteArray("abcdEFGH");
        QTest::newRow("remove the end") << qint64(4) << qint64(2) << QByteArray() << true << QByteArray("abcd");
        QTest::newRow("remove the middle") << qint64(1) << qint64(3) << QByteArray() << true << QByteArray("aef");
        QTest::newRow("remove everything") << qint64(0) << qint64(6) << QByteArray() << true << QByteArray();
        // A zero length is refused even with bytes to insert, so a splice must remove at least one
        // byte.
        QTest::newRow("length zero") << qint64(2) << qint64(0) << QByteArray("X") << false << QByteArray("abcdef");
        QTest::newRow("negative offset") << qint64(-1) << qint64(2) << QByteArray("X") << false << QByteArray("abcdef");
        // 5 + 2 = 7 passes the 6-byte end. Every refused row leaves "abcdef" untouched.
        QTest::newRow("range past the end") << qint64(5) << qint64(2) << QByteArray("X") << false << QByteArray("abcdef");
        QTest::newRow("offset past the end") << qint64(7) << qint64(1) << QByteArray() << false << QByteArray("abcdef");
        QTest::newRow("length overflowing") << qint64(1) << std::numeric_limits<qint64>::max() << QByteArray()
                                            << false << QByteArray("abcdef");
    }

    void splicing()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, result);
        const QString path = scratch(QStringLiteral("splice"));
        // Mode 0640 differs from the usual default, so the mode check below can tell an in-place
        // edit from a replaced file.
        QVERIFY(writeFile(path, "abcdef", 0640));
        // An empty "bytes" selects removeByteRange, so the removal rows exercise that function.
        const bool ok = bytes.isEmpty() ? FileDirTools::removeByteRange(path, offset, length)
                                        : FileDirTools::replaceByteRange(path, offset, length, bytes);
        QTEST(ok, "ok");
        QCOMPARE(contentOf(path), result);
        // In place: the same file, with its mode.
        struct stat info;
        QCOMPARE(::stat(native(path).constData(), &info), 0);
        // The permission bits must still read 0640, for failed rows as well as successful ones.
        QCOMPARE(int(info.st_mode & 07777), 0640);
        // No saved copy is left behind.
        QCOMPARE(QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // A link's target is not changed through it, nor is anything but a file.
    void destructiveOperationsRefuseLinksAndSpecialFiles()
    {
        // A FIFO is used below, so a call that blocks on it ends only this child.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        const QString target = scratch(QStringLiteral("target"));
        const QString link = scratch(QStringLiteral("link"));
        QVERIFY(writeFile(target, "abcdef"));
        QVERIFY(makeLink(target, link));
        QVERIFY(!FileDirTools::truncateFile(link, 0));
        QVERIFY(!FileDirTools::replaceByteRange(link, 0, 1, "X"));
        QVERIFY(!FileDirTools::removeByteRange(link, 0, 1));
        // All three calls through the link fail, and the target keeps its six bytes.
        QCOMPARE(contentOf(target), QByteArray("abcdef"));

        // ".." after a link is taken by the text: "dir/away/../victim" is
        // dir's victim, not the one beside the link's target.
        QVERIFY(QDir().mkpath(scratch(QStringLiteral("dir"))));
        QVERIFY(QDir().mkpath(scratch(QStringLiteral("elsewhere/sub"))));
        QVERIFY(writeFile(scratch(QStringLiteral("dir/victim")), "dir's"));
        QVERIFY(writeFile(scratch(QStringLiteral("elsewhere/victim")), "elsewhere's"));
        QVERIFY(makeLink(scratch(QStringLiteral("elsewhere/sub")), scratch(QStringLiteral("dir/away"))));
        QVERIFY(FileDirTools::truncateFile(scratch(QStringLiteral("dir/away/../victim")), 3));
        QVERIFY(FileDirTools::removeByteRange(scratch(QStringLiteral("dir/away/../victim")), 0, 1));
        // "dir's" cut to 3 bytes is "dir". Removing byte 0 leaves "ir", while the file under
        // "elsewhere" keeps its content.
        QCOMPARE(contentOf(scratch(QStringLiteral("dir/victim"))), QByteArray("ir"));
        QCOMPARE(contentOf(scratch(QStringLiteral("elsewhere/victim"))), QByteArray("elsewhere's"));

        const QString fifo = scratch(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(native(fifo).constData(), 0600), 0);
        QVERIFY(!FileDirTools::replaceByteRange(fifo, 0, 1, "X"));
        QVERIFY(!FileDirTools::removeByteRange(fifo, 0, 1));
        // A FIFO is refused as an append source, and the target gains nothing.
        QVERIFY(!FileDirTools::appendFile(fifo, target));
        QCOMPARE(contentOf(target), QByteArray("abcdef"));
    }

    // The saved tail goes into a file that the splice itself creates: links
    // planted at the temporary names it will try are skipped (their targets
    // stay as they were), and with every name taken the splice fails with
    // the file unchanged.
    void spliceSkipsPlantedTemporaryNames_data()
    {
        // "planted" is how many consecutive temporary names receive a link. The 1000 rows are
        // taken to cover every name the splice tries.
        QTest::addColumn<int>("planted");
        QTest::addColumn<bool>("dangling");
        QTest::addColumn<bool>("ok");
        QTest::newRow("links at the first names") << 5 << false << true;
        QTest::newRow("links at every name") << 1000 << false << false;
        // A dangling link points at a victim that does not exist, so following it with create
        // would make the victim appear.
        QTest::newRow("dangling links at every name") << 1000 << true << false;
    }
    void spliceSkipsPlantedTemporaryNames()
    {
        QFETCH(int, planted);
        QFETCH(bool, dangling);
        QFETCH(bool, ok);
        const QString path = scratch(QStringLiteral("splice"));
        const QString victim = scratch(QStringLiteral("victim"));
        QVERIFY(writeFile(path, "abcdef"));
        if (!dangling)
            QVERIFY(writeFile(victim, "victim's bytes"));

        // The names a TemporaryPath takes next: "<pid>_<counter>.tmp".
        const QString folder = FileDirTools::temporaryFolderPath();
        QVERIFY(QDir().mkpath(folder));
        // The name has the form "<pid>_<counter>". The loop starts at counter + 1, the names after
        // the one this call takes. With counter 7 and 5 planted, links go at 8 through 12.
        const QStringList taken = TemporaryPath::nextUniqueName().split(QLatin1Char('_'));
        QCOMPARE(taken.size(), 2);
        QStringList links;
        for (int i = 1; i <= planted; ++i) {
            // The first arg fills %1 and %2 at once, leaving %3 for the counter.
            links.append(QStringLiteral("%1/%2_%3.tmp").arg(folder, taken.at(0)).arg(taken.at(1).toInt() + i));
            QVERIFY(makeLink(victim, links.last()));
        }

        QCOMPARE(FileDirTools::replaceByteRange(path, 2, 2, "XYZ"), ok);
        // When every name is taken, the splice fails and "abcdef" stays as written.
        QCOMPARE(contentOf(path), ok ? QByteArray("abXYZef") : QByteArray("abcdef"));
        // A dangling victim must still not exist, and a real victim must keep its bytes, so no
        // link was followed.
        if (dangling)
            QVERIFY(!QFileInfo::exists(victim));
        else
            QCOMPARE(contentOf(victim), QByteArray("victim's bytes"));
        for (const QString& link : links) {
            // Each planted entry must still be a symlink, not replaced by the splice's own file,
            // before it is removed.
            QVERIFY2(QFileInfo(link).isSymLink(), qPrintable(link));
            QVERIFY(QFile::remove(link));
        }
        // After the links are removed the folder must be empty, so the splice deleted its own
        // temporary file.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
    }

    // A splice that needs room the disk does not have fails with the file as
    // it was; one that shrinks the file still works there.
    void spliceOnFullDiskLosesNothing()
    {
        const QString small = scratch(QStringLiteral("small"));
        // A 1 MiB tmpfs holds the 300 KiB file, and fillUp then takes the rest.
        if (!mountSmallTmpfs(small, "size=1m"))
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        const QString path = small + QStringLiteral("/data");
        const QByteArray old = randomBytes(300 * 1024);
        QVERIFY(writeFile(path, old));
        fillUp(small);

        TestSupport::LogCapture log;
        // Replacing 10 bytes with 100 KiB needs free space, so the call fails.
        QVERIFY(!FileDirTools::replaceByteRange(path, 1000, 10, randomBytes(100 * 1024)));
        // Replacing the last byte with 64 KiB also needs room and fails, and the file matches its
        // old bytes.
        QVERIFY(!FileDirTools::replaceByteRange(path, old.size() - 1, 1, randomBytes(64 * 1024)));
        QCOMPARE(contentOf(path), old);

        const QByteArray shorter = randomBytes(5);
        // Replacing 4096 bytes with 5 shrinks the file by 4091 bytes, so it succeeds with no free
        // space at all.
        QVERIFY(FileDirTools::replaceByteRange(path, 1000, 4096, shorter));
        QByteArray expected = old;
        expected.replace(1000, 4096, shorter);
        QCOMPARE(contentOf(path), expected);
        // Removing the first 10 bytes also needs no room. The result is the expected content minus
        // its first 10 bytes.
        QVERIFY(FileDirTools::removeByteRange(path, 0, 10));
        QCOMPARE(contentOf(path), expected.mid(10));
    }

    void bigEndianValues()
    {
        const QString path = scratch(QStringLiteral("values"));
        QVERIFY(writeFile(path, QByteArray("\x01\x02\x03\x04\xFE\x80\x01", 7)));
        {
            Descriptor in(path, O_RDONLY);
            // 01 02 03 04 read big-endian is 0x01020304 = 16909060.
            QCOMPARE(FileDirTools::readUInt32BE(in.fd()), std::optional<quint32>(16909060));
            // 0xFE as signed 8 bits is -2.
            QCOMPARE(FileDirTools::readInt8(in.fd()), std::optional<qint8>(-2));
            QCOMPARE(FileDirTools::readUInt8(in.fd()), std::optional<quint8>(0x80));
            // Only one byte remains, so a 16-bit read gives an empty optional.
            QCOMPARE(FileDirTools::readUInt16BE(in.fd()), std::optional<quint16>()); // one byte left
            // Empty again: the failed 16-bit read used up the last byte.
            QCOMPARE(FileDirTools::readUInt8(in.fd()), std::optional<quint8>());
            QCOMPARE(FileDirTools::readUInt8(-1), std::optional<quint8>());
        }
        {
            FILE* stream = std::fopen(native(path).constData(), "rb");
            QVERIFY(stream);
            QCOMPARE(FileDirTools::readUInt16BE(stream), std::optional<quint16>(0x0102));
            // After 0x0102, the next four bytes 03 04 FE 80 give 0x0304FE80. The three bytes left
            // cannot make another 32-bit value.
            QCOMPARE(FileDirTools::readUInt32BE(stream), std::optional<quint32>(0x0304FE80));
            QCOMPARE(FileDirTools::readUInt32BE(stream), std::optional<quint32>());
            std::fclose(stream);
            // A null stream gives an empty optional.
            QCOMPARE(FileDirTools::readUInt32BE(static_cast<FILE*>(nullptr)), std::optional<quint32>());
        }

        const QString written = scratch(QStringLiteral("written"));
        {
            Descriptor out(written, O_WRONLY | O_CREAT | O_TRUNC);
            // For descriptors, the 32-bit write and writeByte return 1 on success, and writeBytes
            // returns the count written.
            QCOMPARE(FileDirTools::writeUInt32BE(0xA1B2C3D4, out.fd()), 1);
            QCOMPARE(FileDirTools::writeByte(0xFF, out.fd()), 1);
            QCOMPARE(FileDirTools::writeBytes("xy", out.fd()), qint64(2));
        }
        {
            FILE* stream = std::fopen(native(written).constData(), "ab");
            QVERIFY(stream);
            // The stream variants return the last byte they wrote: 0x02 for 0x0102 and 0x0D for
            // 0x0A0B0C0D.
            QCOMPARE(FileDirTools::writeUInt16BE(0x0102, stream), 0x02);
            QCOMPARE(FileDirTools::writeUInt32BE(0x0A0B0C0D, stream), 0x0D);
            std::fclose(stream);
        }
        // The expected file is four bytes A1 B2 C3 D4, then FF, "xy", and the appended 01 02 0A 0B
        // 0C 0D.
        QCOMPARE(contentOf(written), QByteArray("\xA1\xB2\xC3\xD4\xFFxy\x01\x02\x0A\x0B\x0C\x0D"));

        unsigned char memory[4] = {0, 0, 0, 0};
        // 258 is 0x0102, stored high byte first as 01 02.
        FileDirTools::storeUInt16BE(258, memory);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(memory), 2), QByteArray("\x01\x02"));
        QCOMPARE(FileDirTools::uint16BEAt(memory), quint16(258));
        FileDirTools::storeUInt32BE(0x80FF0102, memory);
        QCOMPARE(FileDirTools::uint32BEAt(memory), quint32(0x80FF0102));
        // The first stored byte is 0x80: -128 as signed and 0x80 as unsigned.
        QCOMPARE(FileDirTools::int8At(memory), qint8(-128));
        QCOMPARE(FileDirTools::uint8At(memory), quint8(0x80));
        FileDirTools::storeByte(7, memory + 3);
        QCOMPARE(memory[3], (unsigned char)7);

        QCOMPARE(FileDirTools::byteSwap16(0x1234), quint16(0x3412));
        QCOMPARE(FileDirTools::byteSwap32(0x12345678), quint32(0x78563412));
        const double value = 1234.5678;
        // byteSwapDouble reverses the 8 bytes, so byte i of the value must equal byte 7 - i of the
        // result.
        const double swapped = FileDirTools::byteSwapDouble(value);
        unsigned char a[8];
        unsigned char b[8];
        std::memcpy(a, &value, 8);
        std::memcpy(b, &swapped, 8);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(a[i], b[7 - i]);
        // Swapping twice restores the exact bits, so the exact compare holds.
        QCOMPARE(FileDirTools::byteSwapDouble(swapped), value);
    }
};

// The class is declared in this .cpp file, so its moc output is included right after the main.
QS_TEST_MAIN(TestFileDirToolsBytes)
#include "tst_fileDirToolsBytes.moc"
