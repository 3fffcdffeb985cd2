/*
 * Tests SystemFacts, which gathers host facts such as the OS name, memory sizes, processor count,
 * account name and host name. Most tests build a fake tree with FixtureRoot, which points
 * SystemFacts at a temporary folder while it lives. They then write the files a fact comes from
 * and compare the result. The parse functions are checked directly on byte strings through data
 * rows. Tests that change process-wide state, such as namespaces, the host name or files that
 * would block on open, run in a forked child or a separate test child process so nothing leaks
 * into this one.
 */
#include "testSupport.h"

#include "platform/systemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fixture tree that stands in for "/" while the test runs.
class FixtureRoot
{
public:
    // Sets the root before any fact is read, so every SystemFacts path resolves inside dir. The
    // dir member is initialised before this body runs, so its path is already valid here.
    FixtureRoot() { SystemFacts::setRootPath(dir.path()); }
    // Passes an empty path on destruction so later tests stop resolving paths inside this deleted
    // tree.
    ~FixtureRoot() { SystemFacts::setRootPath(QString()); }
    // Plain concatenation, so absolute must start with '/': "/etc/os-release" becomes
    // <dir>/etc/os-release.
    QString path(const QString& absolute) const { return dir.path() + absolute; }
    void write(const QString& absolute, const QByteArray& bytes) const
    {
        // Creates the parent folders first. A failing QVERIFY returns only from this helper, after
        // the test is already marked failed.
        QVERIFY(QDir().mkpath(QFileInfo(path(absolute)).absolutePath()));
        QFile file(path(absolute));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Comparing the byte count catches a short write. The file closes at scope end, before any
        // fact is read.
        QCOMPARE(file.write(bytes), bytes.size());
    }

private:
    // The XXXXXX template gives each fixture its own folder under the sandbox, so two fixtures
    // alive in one test do not collide.
    QTemporaryDir dir{TestSupport::Sandbox::root() + QStringLiteral("/root-XXXXXX")};
};

// Runs check in a forked child (for namespaces and settings that must not
// reach this process); its exit code, 100 when it did not end in time.
int inChild(const std::function<int()>& check, int timeoutSeconds = 20)
{
    const pid_t pid = ::fork();
    // In the child, alarm sends SIGALRM after timeoutSeconds. Its default action kills the child,
    // which then does not exit normally.
    if (pid == 0) {
        ::alarm(unsigned(timeoutSeconds));
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, the alarm included, is reported as 100. This keeps it apart from
    // the 0, 1 and 77 that the checks below return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

// Each private slot is one test. A slot with a _data twin runs once per row that the twin adds.
class TestSystemFacts : public QObject
{
    Q_OBJECT

private slots:
    void osReleaseValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "<none>" when the key is absent

        QTest::newRow("double quotes") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
                                       << "PRETTY_NAME" << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("single quotes keep backslashes") << QByteArray("NAME='a\\b $x'\n") << "NAME" << "a\\b $x";
        // Inside double quotes a backslash escapes a quote, $ and a backslash. \n stays as the two
        // characters backslash and n, as the expected value shows.
        QTest::newRow("escapes in double quotes")
            << QByteArray("NAME=\"say \\\"hi\\\" \\$HOME \\\\ \\n\"\n") << "NAME" << "say \"hi\" $HOME \\ \\n";
        QTest::newRow("bare word") << QByteArray("VERSION_ID=22.04\n") << "VERSION_ID" << "22.04";
        // Leading and trailing blanks and the \r of a CRLF line end are dropped.
        QTest::newRow("crlf and blanks around") << QByteArray("  ID=fedora \r\n") << "ID" << "fedora";
        QTest::newRow("comment") << QByteArray("#NAME=x\n") << "NAME" << "<none>";
        QTest::newRow("unterminated quote") << QByteArray("NAME=\"Broken\n") << "NAME" << "<none>";
        // An unquoted value containing a blank is rejected whole rather than cut at the blank.
        QTest::newRow("unquoted blank") << QByteArray("NAME=two words\n") << "NAME" << "<none>";
        QTest::newRow("lower-case key") << QByteArray("name=x\n") << "name" << "<none>";
        QTest::newRow("no equals") << QByteArray("NAME\n") << "NAME" << "<none>";
        QTest::newRow("empty value") << QByteArray("VARIANT=\n") << "VARIANT" << "";
        // With duplicate keys the last line's value is kept.
        QTest::newRow("later line wins") << QByteArray("ID=a\nID=b\n") << "ID" << "b";
        QTest::newRow("utf-8") << QByteArray("NAME=\"Syst\xc3\xa8me\"\n") << "NAME" << QString::fromUtf8("Syst\xc3\xa8me");
    }

    void osReleaseValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QHash<QString, QString> values = SystemFacts::parseOsRelease(text);
        QCOMPARE(values.contains(key) ? values.value(key) : QStringLiteral("<none>"), value);
    }

    void osCaptionFromTheFiles()
    {
        FixtureRoot root;
        QCOMPARE(SystemFacts::osCaption(), QString()); // neither file: unknown

        // Only the fallback file exists. With no PRETTY_NAME or VERSION the caption is NAME alone,
        // and with no VERSION_ID the version is empty.
        root.write("/usr/lib/os-release", "NAME=\"Arch Linux\"\nID=arch\n");
        QCOMPARE(SystemFacts::osCaption(), QStringLiteral("Arch Linux"));
        QCOMPARE(SystemFacts::osVersionId(), QString());

        // /etc/os-release now takes precedence over /usr/lib/os-release. Without PRETTY_NAME the
        // caption is NAME, a space, then VERSION.
        root.write("/etc/os-release", "NAME=Fedora\nVERSION=\"39 (Workstation)\"\nVERSION_ID=39\n");
        QCOMPARE(SystemFacts::osCaption(), QStringLiteral("Fedora 39 (Workstation)"));
        QCOMPARE(SystemFacts::osVersionId(), QStringLiteral("39"));

        // PRETTY_NAME wins over NAME, and its blanks are collapsed and trimmed: "  Debian
        // GNU/Linux 12 " gives "Debian GNU/Linux 12".
        root.write("/etc/os-release", "PRETTY_NAME=\"  Debian   GNU/Linux 12 \"\nNAME=x\n");
        QCOMPARE(SystemFacts::osCaption(), QStringLiteral("Debian GNU/Linux 12"));
    }

    // A FIFO, a folder or a device where a system file is expected makes the
    // fact unknown without waiting for a writer.
    void specialFilesAreNotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to a fifo") << "link to a fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to /dev/zero") << "link to /dev/zero";
    }

    void specialFilesAreNotRead()
    {
        // In the normal run this slot only relaunches itself in a child test process for the
        // current row, so an open that waits on a FIFO writer can stall only that child. The
        // parent fails the row on a non-zero exit and prints the child's output.
        if (!TestSupport::isTestChild()) {
            QString output;
            // The child is told which slot and row to run as "slot:tag", e.g.
            // "specialFilesAreNotRead:fifo".
            const QString name = QStringLiteral("specialFilesAreNotRead:") + QString::fromLatin1(QTest::currentDataTag());
            const int code = TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 20000);
            QVERIFY2(code == 0, qPrintable(QStringLiteral("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        QFETCH(QString, kind);
        FixtureRoot root;
        QVERIFY(QDir().mkpath(root.path("/proc")));
        QVERIFY(QDir().mkpath(root.path("/etc")));
        // All three source files get the same special kind, so each fact below has only that kind
        // to read.
        for (const QString& file : {QStringLiteral("/proc/meminfo"), QStringLiteral("/etc/os-release"),
                                    QStringLiteral("/proc/cpuinfo")}) {
            const QByteArray native = QFile::encodeName(root.path(file));
            if (kind == "fifo") {
                QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            } else if (kind == "link to a fifo") {
                // The FIFO sits beside the expected name, so the expected path is a symlink and
                // only following it reaches the FIFO.
                const QByteArray target = native + ".fifo";
                QCOMPARE(::mkfifo(target.constData(), 0600), 0);
                QCOMPARE(::symlink(target.constData(), native.constData()), 0);
            } else if (kind == "folder") {
                QVERIFY(QDir().mkpath(root.path(file)));
            } else {
                // /dev/zero never reaches an end, so this row checks that a device is not read as
                // an endless file.
                QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
            }
        }
        // processorCount reports unknown as 0. The other two report it as nullopt and an empty
        // string.
        QCOMPARE(SystemFacts::totalMemoryBytes(), std::nullopt);
        QCOMPARE(SystemFacts::osCaption(), QString());
        QCOMPARE(SystemFacts::processorCount(), 0);
    }

    void memInfoValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<qint64>("bytes"); // -1: unknown

        // Values are in kB, so each is multiplied by 1024: 16303924 kB is 16695218176 bytes.
        const QByteArray real = "MemTotal:       16303924 kB\nMemFree:         1234 kB\nMemAvailable:   9000000 kB\n";
        QTest::newRow("total") << real << QByteArray("MemTotal") << qint64(16303924) * 1024;
        QTest::newRow("available") << real << QByteArray("MemAvailable") << qint64(9000000) * 1024;
        QTest::newRow("missing key") << QByteArray("MemFree: 1 kB\n") << QByteArray("MemTotal") << qint64(-1);
        // The key must match the whole name before the colon, not just its start.
        QTest::newRow("key is a prefix only") << QByteArray("MemTotalX: 5 kB\n") << QByteArray("MemTotal") << qint64(-1);
        QTest::newRow("not a number") << QByteArray("MemTotal: lots kB\n") << QByteArray("MemTotal") << qint64(-1);
        QTest::newRow("negative") << QByteArray("MemTotal: -5 kB\n") << QByteArray("MemTotal") << qint64(-1);
        QTest::newRow("unknown unit") << QByteArray("MemTotal: 5 pages\n") << QByteArray("MemTotal") << qint64(-1);
        // Without a unit the number is taken as bytes and not scaled.
        QTest::newRow("no unit") << QByteArray("MemTotal: 5\n") << QByteArray("MemTotal") << qint64(5);
        // 18446744073709551615 is the largest unsigned 64-bit value, so scaling it by 1024 cannot
        // fit and the value is unknown.
        QTest::newRow("overflows") << QByteArray("MemTotal: 18446744073709551615 kB\n") << QByteArray("MemTotal")
                                   << qint64(-1);
        QTest::newRow("truncated line") << QByteArray("MemTotal:") << QByteArray("MemTotal") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << QByteArray("MemTotal") << qint64(-1);
    }

    void memInfoValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(qint64, bytes);
        const std::optional<quint64> value = SystemFacts::parseMemInfoValue(text, key);
        // Folds nullopt into -1 so unknown rows can be written as a plain qint64.
        QCOMPARE(value ? qint64(*value) : qint64(-1), bytes);
    }

    void memoryBlockFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("blockSize"); // -1: unknown
        // The file holds a hex byte count: 0x8000000 is 134217728, which is 128 MiB.
        QTest::newRow("128 MiB") << QByteArray("8000000\n") << qint64(128) * 1024 * 1024;
        QTest::newRow("with 0x, upper case") << QByteArray("0X4000000") << qint64(64) * 1024 * 1024;
        // Sixteen hex digits is the most accepted. The seventeen-digit row is 2^64, which does not
        // fit.
        QTest::newRow("largest") << QByteArray("7fffffffffffffff") << qint64(0x7fffffffffffffffLL);
        // A block size of zero is treated as unknown.
        QTest::newRow("zero") << QByteArray("0\n") << qint64(-1);
        // The digits 128 alone would parse as hex, but M is not a hex digit, so the whole value is
        // refused.
        QTest::newRow("decimal with a unit") << QByteArray("128M") << qint64(-1);
        QTest::newRow("blank") << QByteArray(" \n") << qint64(-1);
        QTest::newRow("bare 0x") << QByteArray("0x") << qint64(-1);
        QTest::newRow("seventeen digits") << QByteArray("10000000000000000") << qint64(-1);
        // A trailing newline is accepted, as the "128 MiB" row shows, but a second number is not.
        QTest::newRow("two numbers") << QByteArray("8000000 8000000") << qint64(-1);
        QTest::newRow("sign") << QByteArray("-8000000") << qint64(-1);
    }

    void memoryBlockFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, blockSize);
        const std::optional<quint64> value = SystemFacts::parseMemoryBlockSize(text);
        QCOMPARE(value ? qint64(*value) : qint64(-1), blockSize);
    }

    void memoryBlockOnline()
    {
        // The first argument is the block's online file and the second its state file. The state
        // file decides whenever it has content.
        QVERIFY(SystemFacts::parseMemoryBlockOnline("1\n", QByteArray()));
        QVERIFY(!SystemFacts::parseMemoryBlockOnline("0\n", "online\n")); // "online" decides when present
        QVERIFY(SystemFacts::parseMemoryBlockOnline(QByteArray(), "online\n"));
        QVERIFY(!SystemFacts::parseMemoryBlockOnline(QByteArray(), "offline\n"));
        QVERIFY(!SystemFacts::parseMemoryBlockOnline(QByteArray(), "going-offline"));
        // The online file must hold exactly 1; "11" does not count.
        QVERIFY(!SystemFacts::parseMemoryBlockOnline("11", QByteArray()));
        // With both files empty the block counts as offline.
        QVERIFY(!SystemFacts::parseMemoryBlockOnline(QByteArray(), QByteArray()));
    }

    // The installed memory counts the online blocks of the memory folder:
    // folders named memory<digits> only, never a link, and a FIFO in place
    // of a block's file neither blocks nor counts.
    void installedMemoryFromTheBlocks()
    {
        FixtureRoot root;
        const QString folder = QStringLiteral("/sys/devices/system/memory");
        // With no block_size_bytes the installed memory is unknown.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::nullopt);
        root.write(folder + QStringLiteral("/block_size_bytes"), "8000000\n");
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::nullopt); // no block online
        root.write(folder + QStringLiteral("/memory0/online"), "1\n");
        root.write(folder + QStringLiteral("/memory1/online"), "0\n");
        root.write(folder + QStringLiteral("/memory2/state"), "online\n");
        root.write(folder + QStringLiteral("/memory3/state"), "offline\n");
        root.write(folder + QStringLiteral("/memory12/online"), "1\n");
        root.write(folder + QStringLiteral("/memoryx/online"), "1\n");
        root.write(folder + QStringLiteral("/memory4a/online"), "1\n");
        root.write(QStringLiteral("/elsewhere/memory9/online"), "1\n");
        // memory9 is a symlink to a real block folder outside the memory folder and must not be
        // counted.
        QVERIFY(QFile::link(root.path(QStringLiteral("/elsewhere/memory9")), root.path(folder + QStringLiteral("/memory9"))));
        QVERIFY(QDir().mkpath(root.path(folder + QStringLiteral("/memory5"))));
        // memory5 is a real folder whose online file is a FIFO.
        QCOMPARE(::mkfifo(QFile::encodeName(root.path(folder + QStringLiteral("/memory5/online"))).constData(), 0600), 0);
        root.write(folder + QStringLiteral("/memory6"), "1\n"); // a file, no block
        // Counted are memory0 (online 1), memory2 (state online) and memory12 (online 1), giving 3
        // × 128 MiB. Skipped are memory1, memory3, memoryx, memory4a, the linked memory9, the FIFO
        // in memory5 and the plain file memory6.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(quint64(3) * 128 * 1024 * 1024));
    }

    // The blocks are counted again only when MemTotal changes (memory going
    // online or offline changes it) or cannot be read; a count is never
    // taken for another folder or block size.
    void installedMemoryCountKeptWhileMemTotalStays()
    {
        const QString folder = QStringLiteral("/sys/devices/system/memory");
        const quint64 block = quint64(128) * 1024 * 1024;
        FixtureRoot root;
        root.write(folder + QStringLiteral("/block_size_bytes"), "8000000\n");
        root.write(folder + QStringLiteral("/memory0/online"), "1\n");
        root.write(folder + QStringLiteral("/memory1/online"), "1\n");
        root.write(QStringLiteral("/proc/meminfo"), "MemTotal: 200000 kB\n");
        // MemTotal is 200000 kB and two 128 MiB blocks are online.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(2 * block));

        root.write(folder + QStringLiteral("/memory2/online"), "1\n");
        // memory2 is now online, but MemTotal is unchanged, so the earlier count of two is reused.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(2 * block)); // kept

        root.write(QStringLiteral("/proc/meminfo"), "MemTotal: 330000 kB\n");
        // A new MemTotal forces a recount, which finds three blocks.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(3 * block));

        root.write(folder + QStringLiteral("/block_size_bytes"), "10000000\n");
        // MemTotal is the same but the block size is now 0x10000000 (256 MiB), so the count is
        // taken again: 3 × 256 MiB equals 6 × 128 MiB.
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(6 * block));

        // Without a readable meminfo each call recounts. memory3 online gives 4 × 256 MiB, and
        // offline again gives 3 × 256 MiB.
        QVERIFY(QFile::remove(root.path(QStringLiteral("/proc/meminfo"))));
        root.write(folder + QStringLiteral("/memory3/online"), "1\n");
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(8 * block));
        root.write(folder + QStringLiteral("/memory3/online"), "0\n");
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(6 * block));

        // Another machine's folder with the same figures is counted afresh.
        FixtureRoot other;
        // other moves the root to a fresh folder while root still lives. Block size and MemTotal
        // match the last count, yet only one 256 MiB block is online there, giving 2 × 128 MiB.
        other.write(folder + QStringLiteral("/block_size_bytes"), "10000000\n");
        other.write(folder + QStringLiteral("/memory0/online"), "1\n");
        other.write(QStringLiteral("/proc/meminfo"), "MemTotal: 330000 kB\n");
        QCOMPARE(SystemFacts::installedMemoryBytes(), std::optional<quint64>(2 * block));
    }

    void memoryFromTheFile()
    {
        FixtureRoot root;
        // No meminfo file exists yet, so total memory is unknown.
        QCOMPARE(SystemFacts::totalMemoryBytes(), std::nullopt);
        root.write("/proc/meminfo", "MemTotal: 524288 kB\nMemAvailable: 1024 kB\n");
        QCOMPARE(SystemFacts::totalMemoryBytes(), std::optional<quint64>(quint64(512) * 1024 * 1024));
        // MemAvailable of 1024 kB gives exactly 1 MiB.
        QCOMPARE(SystemFacts::availableMemoryBytes(), std::optional<quint64>(1024 * 1024));
    }

    void processorCounts_data()
    {
        QTest::addColumn<QByteArray>("cpuInfo"); // "<none>": no file
        QTest::addColumn<QByteArray>("online");  // "<none>": no file
        QTest::addColumn<int>("count");

        const QByteArray four = "processor\t: 0\nmodel name\t: X\n\nprocessor\t: 1\n\nprocessor\t: 2\n\nprocessor\t: 3\n";
        // The online file says 0-1, yet the expected count is 4. The numbered processor entries in
        // cpuinfo decide when they are present.
        QTest::newRow("x86 cpuinfo") << four << QByteArray("0-1") << 4;
        // There are no lowercase processor entries, so the online ranges decide: 0-3 is 4, 6 is 1
        // and 8-9 is 2, giving 7.
        QTest::newRow("arm without entries, online ranges") << QByteArray("Processor\t: ARMv7\nBogoMIPS: 1\n")
                                                            << QByteArray("0-3,6,8-9\n") << 7;
        // A single number in the online file counts as one processor.
        QTest::newRow("no cpuinfo") << QByteArray("<none>") << QByteArray("0\n") << 1;
        QTest::newRow("nothing readable") << QByteArray("<none>") << QByteArray("<none>") << 0;
        // The reversed range 3-1 is rejected and "garbage" has no entries, so the count is 0.
        QTest::newRow("malformed ranges") << QByteArray("garbage") << QByteArray("3-1") << 0;
        QTest::newRow("range text") << QByteArray("") << QByteArray("0-x") << 0;
        // An entry needs a number after the colon. With no online file to fall back on, the result
        // is 0.
        QTest::newRow("processor without number") << QByteArray("processor : a\n") << QByteArray("<none>") << 0;
        // 4294967295 is the largest unsigned 32-bit value, and a range reaching it gives 0 rather
        // than a count.
        QTest::newRow("huge range") << QByteArray("") << QByteArray("0-4294967295") << 0;
    }

    void processorCounts()
    {
        QFETCH(QByteArray, cpuInfo);
        QFETCH(QByteArray, online);
        QFETCH(int, count);
        FixtureRoot root;
        if (cpuInfo != "<none>")
            root.write("/proc/cpuinfo", cpuInfo);
        if (online != "<none>")
            root.write("/sys/devices/system/cpu/online", online);
        QCOMPARE(SystemFacts::processorCount(), count);
    }

    void sixtyFourBitMachines()
    {
        for (const char* machine : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64"})
            QVERIFY2(SystemFacts::isSixtyFourBitMachine(QString::fromLatin1(machine)), machine);
        // The match is exact and case-sensitive, so "X86_64" and an empty name are rejected.
        for (const char* machine : {"i686", "armv7l", "", "X86_64"})
            QVERIFY2(!SystemFacts::isSixtyFourBitMachine(QString::fromLatin1(machine)), machine);
    }

    // Account names of 16 characters or more (longer than a Windows buffer
    // of 16) come back whole. The account database of a private mount
    // namespace names this uid with a 40-character name.
    void longAccountNameIsReadWhole()
    {
        // The bind mount over /etc/passwd needs root. The passwd line below uses uid 0, which is
        // then this process's effective uid.
        if (::geteuid() != 0)
            QSKIP("needs root to bind-mount a passwd file in a private namespace");
        const QString passwd = TestSupport::Sandbox::root() + QStringLiteral("/passwd");
        const QByteArray longName = "a-rather-long-account-name-of-forty-char";
        QCOMPARE(longName.size(), 40);
        QFile file(passwd);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A single passwd line gives uid 0 the 40-character name, so the lookup in the child
        // resolves to it.
        file.write(longName + ":x:0:0:root:/root:/bin/sh\n");
        file.close();
        const QByteArray passwdPath = QFile::encodeName(passwd);
        const int code = inChild([&]() {
            // Unsharing the mount namespace and making / recursively private keeps the bind mount
            // from propagating out of the child. 77 marks that the setup itself failed.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 77;
            // Bind-mounts the fixture file over /etc/passwd inside the child only.
            if (::mount(passwdPath.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
                return 77;
            return SystemFacts::userAccountName() == QString::fromLatin1(longName) ? 0 : 1;
        });
        // 77 is kept apart from 1 so a missing kernel feature skips the test rather than failing
        // it.
        if (code == 77)
            QSKIP("mount namespaces are not available here");
        QCOMPARE(code, 0);
    }

    // The longest host name the kernel allows (64 characters) comes back whole.
    void longHostNameIsReadWhole()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to set a host name in a private UTS namespace");
        // sethostname takes an explicit length, so the name needs no terminating zero.
        const QByteArray name(64, 'h');
        const int code = inChild([&]() {
            // The new UTS namespace confines sethostname to the child, so this process keeps its
            // host name.
            if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.constData(), size_t(name.size())) != 0)
                return 77;
            return SystemFacts::hostName() == QString::fromLatin1(name) ? 0 : 1;
        });
        if (code == 77)
            QSKIP("UTS namespaces are not available here");
        QCOMPARE(code, 0);
    }

    // A read is bounded: a huge file gives at most the limit.
    void readsAreBounded()
    {
        FixtureRoot root;
        // MemTotal is placed after 300 KiB of filler, past the amount the memory fact reads.
        root.write("/proc/meminfo", QByteArray(300 * 1024, 'x') + "\nMemTotal: 1 kB\n");
        // Given a limit of 1000, exactly 1000 of the file's bytes come back.
        QCOMPARE(SystemFacts::readSystemFile(root.path("/proc/meminfo"), 1000)->size(), 1000);
        QCOMPARE(SystemFacts::totalMemoryBytes(), std::nullopt); // beyond what is read
    }
};

QS_TEST_MAIN(TestSystemFacts)
#include "tst_systemFacts.moc"
