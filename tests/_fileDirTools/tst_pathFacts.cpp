/*
 * Checks what FileDirTools reports about paths on the local file system: directory tests, write
 * and birth times, drive and UNC shapes, network detection from a mount table, file identity, case
 * handling, sizes and symlink chains. Every fixture lives under a facts folder in the sandbox that
 * initTestCase makes, and the helpers write files, links and mountinfo fixtures there. The network
 * tests point MountTable at a fixture with setMountInfoPath, and cleanup resets that path after
 * each test function so the real table is used again. Slots that could hang run in a time-limited
 * child, and slots that need root or file system support skip when it is missing.
 */
#include "_fileDirTools/fileDirTools.h"
#include "platform/mountTable.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a new file at a raw byte path and fills it with that many 'x' bytes. Because it works on
// a QByteArray, the name's bytes reach open() exactly as given, with no text conversion. O_EXCL
// makes it fail when the file already exists.
bool makeFileByBytes(const QByteArray& path, int bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray data(bytes, 'x');
    // A short write counts as failure, and the descriptor is closed either way.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

} // namespace

class TestPathFacts : public QObject
{
    Q_OBJECT

    QString base;

    // Creates or truncates path, fills it with that many 'x' bytes and checks that the whole count
    // was written.
    void write(const QString& path, int bytes)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        QCOMPARE(file.write(QByteArray(bytes, 'x')), qint64(bytes));
    }
    // Makes a symbolic link at linkPath whose stored text is target exactly, so relative targets
    // resolve against linkPath's folder.
    void link(const QString& target, const QString& linkPath)
    {
        QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0,
                 qPrintable(linkPath));
    }
    // Writes text as a mountinfo file in the facts folder and returns its path, or an empty string
    // if it cannot be opened. Each call overwrites the same file.
    QString fixture(const QString& text)
    {
        const QString path = base + QStringLiteral("/mountinfo");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(text.toUtf8());
        return path;
    }

private Q_SLOTS:
    // Runs once before any slot, creating the folder that every fixture below lives in.
    void initTestCase()
    {
        base = TestSupport::Sandbox::root() + QStringLiteral("/facts");
        QVERIFY(QDir().mkpath(base));
    }
    // Runs after each test function, so a fixture table set by one test never leaks into the next.
    void cleanup()
    {
        MountTable::setMountInfoPath(QString());
    }

    void kinds()
    {
        const QString folder = base + QStringLiteral("/kind");
        QVERIFY(QDir().mkpath(folder));
        write(folder + QStringLiteral("/f"), 1);
        link(folder, base + QStringLiteral("/kindLink"));
        // isDirectory follows links, so a link to a folder counts; a file, a missing path and the
        // empty string all give false.
        QVERIFY(FileDirTools::isDirectory(folder));
        QVERIFY(FileDirTools::isDirectory(base + QStringLiteral("/kindLink")));
        QVERIFY(!FileDirTools::isDirectory(folder + QStringLiteral("/f")));
        QVERIFY(!FileDirTools::isDirectory(folder + QStringLiteral("/missing")));
        QVERIFY(!FileDirTools::isDirectory(QString()));
        QVERIFY(FileDirTools::isFilesystemDirectory(folder));
        QVERIFY(!FileDirTools::isFilesystemDirectory(folder + QStringLiteral("/f")));
        QVERIFY(!FileDirTools::isFilesystemDirectory(folder + QStringLiteral("/missing")));
        // isFilesystemDirectory gives false as well when a component of the path is a file.
        QVERIFY(!FileDirTools::isFilesystemDirectory(folder + QStringLiteral("/f/below")));

        QStringList files;
        QStringList folders;
        // splitFilesAndFolders keeps the input order and puts anything that is not a folder, a
        // missing path included, among the files.
        FileDirTools::splitFilesAndFolders({folder, folder + QStringLiteral("/f"), folder + QStringLiteral("/nope"),
                                            base + QStringLiteral("/kindLink")},
                                           files, folders);
        QCOMPARE(folders, (QStringList{folder, base + QStringLiteral("/kindLink")}));
        QCOMPARE(files, (QStringList{folder + QStringLiteral("/f"), folder + QStringLiteral("/nope")}));
    }

    void filesystemDirectoryErrorIsNotThrown()
    {
        // A link loop makes the status query fail with ELOOP, which the standard
        // library's throwing form would raise as an exception.
        const QString loop = base + QStringLiteral("/statusLoop");
        // A link to itself, so every lookup through it loops.
        link(loop, loop);
        TestSupport::LogCapture log;
        bool result = true;
        try {
            result = FileDirTools::isFilesystemDirectory(loop + QStringLiteral("/x"));
        } catch (...) {
            QFAIL("an exception escaped");
        }
        QVERIFY(!result);
        // The failure is expected to be logged together with the full path that was asked about.
        QVERIFY(log.contains(loop + QStringLiteral("/x")));
    }

    void times()
    {
        const QString file = base + QStringLiteral("/timed");
        write(file, 3);
        const QByteArray native = QFile::encodeName(file);
        // utimensat takes the access time first and the modification time second.
        struct timespec times[2];
        times[0].tv_sec = 100;
        times[0].tv_nsec = 0;
        times[1].tv_sec = 100; // 1970-01-01 00:01:40 UTC
        times[1].tv_nsec = 999999999;
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        // With 100 s and 999999999 ns the answer is still 100, so fractions are dropped rather
        // than rounded.
        QCOMPARE(FileDirTools::lastWriteTime(file), qint64(100));
        times[1].tv_sec = -3;
        times[1].tv_nsec = 500000000; // -2.5 s: cut toward zero
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        QCOMPARE(FileDirTools::lastWriteTime(file), qint64(-2));
        // -1 marks no answer, both for a missing path and for a folder.
        QCOMPARE(FileDirTools::lastWriteTime(base + QStringLiteral("/missing")), qint64(-1));
        QCOMPARE(FileDirTools::lastWriteTime(base), qint64(-1));

        const QString fresh = base + QStringLiteral("/born");
        write(fresh, 1);
        // birthTime gives an invalid QDateTime for a missing file; where the file system records
        // no birth time, the rest of the slot is skipped.
        QVERIFY(!FileDirTools::birthTime(base + QStringLiteral("/missing")).isValid());
        const QDateTime born = FileDirTools::birthTime(fresh);
        if (!born.isValid())
            QSKIP("This file system keeps no birth time");
        // A valid birth time is in UTC and, for a file just written, lies within two minutes of
        // now.
        QCOMPARE(born.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(born.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    }

    void volumeShapes_data()
    {
        // Each row gives a path, whether it is a UNC path, the separator that uncSeparator reports
        // (0 for none) and the expected driveRoot.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("unc");
        QTest::addColumn<int>("separator");
        QTest::addColumn<QString>("root");
        QTest::newRow("drive") << "C:/x/y" << false << 0 << "C:/";
        QTest::newRow("drive root") << "C:/" << false << 0 << "C:/";
        QTest::newRow("drive backslash") << "C:\\x" << false << 0 << "C:/";
        QTest::newRow("share path") << "//server/share/x" << true << int('/') << "//server/share/";
        QTest::newRow("share") << "//server/share" << true << int('/') << "//server/share/";
        // A server with no share is not UNC and has no root. With a trailing slash the separator
        // is already found, and the root keeps the doubled slash.
        QTest::newRow("server only") << "//server" << false << 0 << "";
        QTest::newRow("server slash") << "//server/" << false << int('/') << "//server//";
        // Backslash forms report their own separator, but the root comes back with forward
        // slashes.
        QTest::newRow("backslash share") << "\\\\srv\\sh\\x" << true << int('\\') << "//srv/sh/";
        QTest::newRow("short server") << "//a/b" << true << int('/') << "//a/b/";
        // Mixed leading separators are not UNC, yet driveRoot still builds a root from the first
        // two names.
        QTest::newRow("mixed leading") << "/\\srv/x" << false << 0 << "//srv/x/";
        // For a POSIX path the root is its first component, with no trailing slash.
        QTest::newRow("posix") << "/home/u/x" << false << 0 << "/home";
        QTest::newRow("posix top") << "/home" << false << 0 << "/home";
        QTest::newRow("relative") << "a/b" << false << 0 << "";
        QTest::newRow("bare") << "name" << false << 0 << "";
    }
    void volumeShapes()
    {
        QFETCH(QString, path);
        QFETCH(bool, unc);
        QFETCH(int, separator);
        QFETCH(QString, root);
        QCOMPARE(FileDirTools::isUncPath(path), unc);
        QCOMPARE(int(FileDirTools::uncSeparator(path)), separator);
        QCOMPARE(FileDirTools::driveRoot(path), root);
    }

    void mountInfoParsing()
    {
        // parse skips the line it cannot read, so three of the four lines survive. \040 in a mount
        // point is an escaped blank, and a line that ends after the file system type has an empty
        // source.
        const QList<MountTable::Mount> mounts = MountTable::parse(QStringLiteral(
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "garbage line\n"
            "40 22 0:50 / /mnt/my\\040share rw,relatime shared:2 master:3 - cifs //srv/share rw,vers=3.0\n"
            "41 22 0:51 / /mnt/short rw - nfs4\n"));
        QCOMPARE(mounts.size(), 3);
        QCOMPARE(mounts.at(1).mountPoint, QStringLiteral("/mnt/my share"));
        QCOMPARE(mounts.at(1).fileSystemType, QStringLiteral("cifs"));
        QCOMPARE(mounts.at(1).source, QStringLiteral("//srv/share"));
        QCOMPARE(mounts.at(2).source, QString());
        // isRemoteType accepts a FUSE subtype such as fuse.sshfs and a network type such as 9p,
        // and rejects the local ext4 and the in-memory tmpfs.
        QVERIFY(MountTable::isRemoteType(QStringLiteral("fuse.sshfs")));
        QVERIFY(MountTable::isRemoteType(QStringLiteral("9p")));
        QVERIFY(!MountTable::isRemoteType(QStringLiteral("ext4")));
        QVERIFY(!MountTable::isRemoteType(QStringLiteral("tmpfs")));
    }

    void networkFromMountTable_data()
    {
        // Rows expect universalPath to turn a path under a remote mount into the //server/share
        // form of its source plus the rest of the path, and to leave other paths unchanged.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("universal");
        // The source server:/export/ loses its trailing slash, giving //server/export.
        QTest::newRow("nfs") << "/mnt/nfs/a/b" << true << "//server/export/a/b";
        QTest::newRow("nfs mount point") << "/mnt/nfs" << true << "//server/export";
        // The path is cleaned before matching, so doubled slashes and "." disappear from the
        // result.
        QTest::newRow("nfs uncleaned") << "/mnt/nfs//a/./b" << true << "//server/export/a/b";
        // Matching goes by whole path components, so /mnt/nfsx does not lie under /mnt/nfs.
        QTest::newRow("name prefix only") << "/mnt/nfsx/a" << false << "/mnt/nfsx/a";
        // The deepest mount wins, so a local mount inside a remote one counts as local.
        QTest::newRow("local over remote") << "/mnt/nfs/local/x" << false << "/mnt/nfs/local/x";
        QTest::newRow("cifs") << "/mnt/smb/d" << true << "//srv/share/d";
        QTest::newRow("cifs blank") << "/mnt/my share/d" << true << "//srv/other/d";
        // For sshfs the user@ part is dropped from the host.
        QTest::newRow("sshfs") << "/mnt/ssh/f" << true << "//host/home/u/f";
        // A 9p source names no server, so the path counts as network but keeps its text.
        QTest::newRow("9p has no server") << "/mnt/9p/f" << true << "/mnt/9p/f";
        // A bracketed IPv6 host loses its brackets in the result.
        QTest::newRow("smb3 v6") << "/mnt/v6/f" << true << "//fe80::1/data/f";
        QTest::newRow("local") << "/home/x" << false << "/home/x";
        QTest::newRow("unc") << "//server/share/x" << true << "//server/share/x";
        QTest::newRow("no root") << "a/b" << true << "a/b";
        QTest::newRow("drive letter") << "C:/x" << false << "C:/x";
    }
    void networkFromMountTable()
    {
        QFETCH(QString, path);
        QFETCH(bool, network);
        QFETCH(QString, universal);
        const QString table = fixture(QStringLiteral(
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "30 22 0:40 / /mnt/nfs rw,relatime shared:5 - nfs server:/export/ rw,vers=4\n"
            "31 30 8:2 / /mnt/nfs/local rw - ext4 /dev/sdb1 rw\n"
            "32 22 0:41 / /mnt/smb rw - cifs //srv/share rw\n"
            "33 22 0:42 / /mnt/my\\040share rw - smb3 //srv/other rw\n"
            "34 22 0:43 / /mnt/ssh rw - fuse.sshfs user@host:/home/u rw\n"
            "35 22 0:44 / /mnt/9p rw - 9p hostshare rw\n"
            "36 22 0:45 / /mnt/v6 rw - nfs4 [fe80::1]:/data rw\n"));
        QVERIFY(!table.isEmpty());
        // Points MountTable at the fixture; cleanup restores the real table after the row.
        MountTable::setMountInfoPath(table);
        QCOMPARE(FileDirTools::isNetworkPath(path), network);
        QCOMPARE(FileDirTools::universalPath(path), universal);
    }

    void splitLocalAndNetwork()
    {
        MountTable::setMountInfoPath(fixture(QStringLiteral(
            "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 0:40 / /net rw - nfs s:/e rw\n")));
        QStringList local;
        QStringList network;
        // Both lists keep the input order, and a UNC path counts as network without any mount
        // behind it.
        FileDirTools::splitLocalAndNetwork({"/net/a", "a/b", "//s/e/x", "/home/q", "C:/y"}, local, network);
        QCOMPARE(network, (QStringList{"/net/a", "//s/e/x"}));
        QCOMPARE(local, (QStringList{"a/b", "/home/q", "C:/y"}));
    }

    void realMountTable()
    {
        // The sandbox is on a local volume of this machine.
        QVERIFY(!MountTable::mounts().isEmpty());
        // On the real table the sandbox folder must come out local.
        QVERIFY(!FileDirTools::isNetworkPath(base));
        // A table path that does not exist gives an empty mount list, and with no mounts nothing
        // counts as network.
        MountTable::setMountInfoPath(base + QStringLiteral("/no-such-table"));
        QVERIFY(MountTable::mounts().isEmpty());
        QVERIFY(!FileDirTools::isNetworkPath(base));
    }

    void identity()
    {
        const QString a = base + QStringLiteral("/idA");
        const QString b = base + QStringLiteral("/idB");
        write(a, 1);
        write(b, 1);
        QVERIFY(::link(QFile::encodeName(a).constData(), QFile::encodeName(base + QStringLiteral("/idHard")).constData()) == 0);
        link(a, base + QStringLiteral("/idSoft"));
        // A hard link and a symlink to a give its identity, and a different file gives another. A
        // missing path gives a null identity, while a folder gives a real one.
        const FileIdentity ida = FileDirTools::fileIdentity(a);
        QVERIFY(!ida.isNull());
        QVERIFY(ida == FileDirTools::fileIdentity(base + QStringLiteral("/idHard")));
        QVERIFY(ida == FileDirTools::fileIdentity(base + QStringLiteral("/idSoft")));
        QVERIFY(ida != FileDirTools::fileIdentity(b));
        QVERIFY(FileDirTools::fileIdentity(base + QStringLiteral("/missing")).isNull());
        QVERIFY(!FileDirTools::fileIdentity(base).isNull());

        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(a).constData(), &info), 0);
        // The identity's halves rebuild st_ino, with indexHigh in the upper 32 bits and indexLow
        // in the lower 32.
        QCOMPARE((quint64(ida.indexHigh) << 32) | ida.indexLow, quint64(info.st_ino));
    }

    void caseAndSameFile()
    {
        const QString lower = base + QStringLiteral("/casefile");
        const QString upper = base + QStringLiteral("/CASEFILE");
        write(lower, 1);
        // isCaseSensitive is expected true beside casefile and false for a missing path. Adding
        // CASEFILE next to it keeps the answer true.
        QVERIFY(FileDirTools::isCaseSensitive(lower));
        QVERIFY(!FileDirTools::isCaseSensitive(base + QStringLiteral("/missing")));
        write(upper, 2);
        QVERIFY(FileDirTools::isCaseSensitive(lower));

        // sameFile compares what the paths name, not their text, so ".." and links lead to the
        // same file. Two missing paths or two empty ones are never the same.
        QVERIFY(FileDirTools::sameFile(lower, base + QStringLiteral("/../facts/casefile")));
        link(lower, base + QStringLiteral("/caseLink"));
        QVERIFY(FileDirTools::sameFile(base + QStringLiteral("/caseLink"), lower));
        QVERIFY(!FileDirTools::sameFile(lower, upper));
        QVERIFY(!FileDirTools::sameFile(lower, base + QStringLiteral("/missing")));
        QVERIFY(!FileDirTools::sameFile(base + QStringLiteral("/missing1"), base + QStringLiteral("/missing2")));
        QVERIFY(!FileDirTools::sameFile(QString(), QString()));

        // existsWithExactCase needs the exact spelling of the name, and dot names count too.
        QVERIFY(FileDirTools::existsWithExactCase(lower));
        QVERIFY(FileDirTools::existsWithExactCase(upper));
        QVERIFY(!FileDirTools::existsWithExactCase(base + QStringLiteral("/Casefile")));
        write(base + QStringLiteral("/.hiddenCase"), 1);
        QVERIFY(FileDirTools::existsWithExactCase(base + QStringLiteral("/.hiddenCase")));
        QVERIFY(FileDirTools::existsAndReadable(lower));
        QVERIFY(!FileDirTools::existsAndReadable(base + QStringLiteral("/missing")));
    }

    // A name without letters cannot tell whether its folder tells case
    // apart; the answer comes from a name that can, and sameFile asks the
    // file system by identity.
    void caseWithoutLetters()
    {
        const QString upper = base + QStringLiteral("/Digits");
        const QString lower = base + QStringLiteral("/digits");
        QVERIFY(QDir().mkpath(upper));
        QVERIFY(QDir().mkpath(lower));
        write(upper + QStringLiteral("/1"), 1);
        write(lower + QStringLiteral("/1"), 2);
        // The letterless name 1 takes its answer from its folder's name, Digits, and the two files
        // named 1 stay distinct.
        QVERIFY(FileDirTools::isCaseSensitive(upper + QStringLiteral("/1")));
        QVERIFY(!FileDirTools::sameFile(upper + QStringLiteral("/1"), lower + QStringLiteral("/1")));
        QVERIFY(FileDirTools::sameFile(upper + QStringLiteral("/1"), upper + QStringLiteral("/./1")));

        // Beside a name with letters in the same folder.
        write(upper + QStringLiteral("/x"), 1);
        QVERIFY(FileDirTools::isCaseSensitive(upper + QStringLiteral("/1")));
        // Only letterless names up to a folder whose name tells.
        const QString deep = base + QStringLiteral("/Deep/2/3");
        QVERIFY(QDir().mkpath(deep));
        write(deep + QStringLiteral("/4"), 1);
        // 4, 3 and 2 have no letters, so the answer here comes from Deep.
        QVERIFY(FileDirTools::isCaseSensitive(deep + QStringLiteral("/4")));
        QVERIFY(FileDirTools::isCaseSensitive(deep));
    }

    // FIFOs, sockets and devices are looked at, never opened: a FIFO without
    // a writer would block an open for good.
    void specialFilesDoNotBlock()
    {
        // The slot runs in a child that fails after the time limit, so an open that blocked on the
        // FIFO would fail the test instead of stalling it.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        const QString folder = base + QStringLiteral("/special");
        QVERIFY(QDir().mkpath(folder));
        const QString pipe = folder + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        struct timespec times[2] = {{100, 0}, {100, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(pipe).constData(), times, 0), 0);
        write(folder + QStringLiteral("/ten"), 10);
        link(pipe, folder + QStringLiteral("/pipeLink"));

        QCOMPARE(FileDirTools::lastWriteTime(pipe), qint64(100));
        QCOMPARE(FileDirTools::lastWriteTime(folder + QStringLiteral("/pipeLink")), qint64(100));
        // A FIFO has size 0 and is not read, so the folder's size is only the ten-byte file beside
        // it.
        QCOMPARE(FileDirTools::pathSize(pipe), qint64(0));
        QCOMPARE(FileDirTools::pathSize(folder), qint64(10));
        // Neither the FIFO, the link to it nor /dev/zero adds to the total.
        QCOMPARE(FileDirTools::totalSize({pipe, folder + QStringLiteral("/pipeLink"), QStringLiteral("/dev/zero")}),
                 qint64(0));
        QVERIFY(!FileDirTools::fileIdentity(pipe).isNull());
        QVERIFY(FileDirTools::isCaseSensitive(pipe));
        QVERIFY(FileDirTools::sameFile(pipe, folder + QStringLiteral("/pipeLink")));
        QVERIFY(FileDirTools::existsAndReadable(pipe));
        QVERIFY(FileDirTools::existsWithExactCase(pipe));
        QVERIFY(!FileDirTools::isDirectory(pipe));
        QString path = folder + QStringLiteral("/pipeLink");
        // resolveSymlinkChain gives true here and rewrites path in place to the FIFO at the end of
        // the chain.
        QCOMPARE(FileDirTools::resolveSymlinkChain(path), std::optional<bool>(true));
        QCOMPARE(path, pipe);
        // Called only to show that it returns without blocking; the result is not checked.
        FileDirTools::birthTime(pipe);
    }

    // The time is read without opening the file, yet a file that the user
    // could not open for reading still gives none.
    void lastWriteTimeNeedsReadAccess()
    {
        if (!TestSupport::isRoot())
            QSKIP("The check needs a user other than the files' owner, which only root can become here");
        const QString folder = base + QStringLiteral("/access");
        QVERIFY(QDir().mkpath(folder));
        // Making the path down to the folder readable and searchable by all leaves secret's own
        // mode as the only thing keeping the other user out.
        for (const QString& path : {TestSupport::Sandbox::root(), base, folder})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        const QString secret = folder + QStringLiteral("/secret");
        const QString open = folder + QStringLiteral("/open");
        write(secret, 1);
        write(open, 1);
        QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0644), 0);
        struct timespec times[2] = {{100, 0}, {100, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(secret).constData(), times, 0), 0);
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(open).constData(), times, 0), 0);
        QStringList lines;
        QString why;
        // runUnprivileged runs the lambda as another user and hands back its strings in lines, or
        // returns false with a reason in why.
        const bool ran = TestSupport::runUnprivileged(
            [=]() {
                return QStringList{QString::number(FileDirTools::lastWriteTime(secret)),
                                   QString::number(FileDirTools::lastWriteTime(open))};
            },
            lines, why);
        if (!ran)
            QSKIP(qPrintable(QStringLiteral("Cannot run as an unprivileged user: ") + why));
        // For the unprivileged user secret gives -1 and open gives its set time of 100.
        QCOMPARE(lines, (QStringList{QStringLiteral("-1"), QStringLiteral("100")}));
        QCOMPARE(FileDirTools::lastWriteTime(secret), qint64(100)); // root may read it
    }

    // Names that are not valid UTF-8 count like any other.
    void sizesCountEveryName()
    {
        const QString folder = base + QStringLiteral("/bytes");
        const QByteArray native = QFile::encodeName(folder);
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::mkdir(native + "/d\xff", 0755), 0);
        QVERIFY(makeFileByBytes(native + "/caf\xe9.txt", 7));
        QVERIFY(makeFileByBytes(native + "/d\xff/inner", 5));
        write(folder + QStringLiteral("/ok"), 10);
        // 7 + 5 + 10 = 22, so names that are not valid UTF-8 count, including the file inside
        // d\xff.
        QCOMPARE(FileDirTools::pathSize(folder), qint64(22));
        // totalSize adds each entry separately, so ok counts twice: 22 + 10 = 32.
        QCOMPARE(FileDirTools::totalSize({folder, folder + QStringLiteral("/ok")}), qint64(32));
    }

    // A bind mount of a folder inside itself is counted once.
    void sizeOfBindMountLoop()
    {
        // The skip check runs only outside the test child, before the child starts.
        if (!TestSupport::isTestChild() && !TestSupport::isRoot())
            QSKIP("A bind mount needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        const QString top = base + QStringLiteral("/bound");
        const QString mountPoint = top + QStringLiteral("/sub/again");
        QVERIFY(QDir().mkpath(mountPoint));
        write(top + QStringLiteral("/sub/file"), 10);
        // The folder is mounted onto its own sub/again, so a walk that followed the mount would
        // meet sub/file again and again.
        if (::mount(QFile::encodeName(top).constData(), QFile::encodeName(mountPoint).constData(), nullptr, MS_BIND,
                    nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("bind mount refused: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        const qint64 size = FileDirTools::pathSize(top);
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        // Only sub/file counts, once.
        QCOMPARE(size, qint64(10));
    }

    void sizes()
    {
        const QString folder = base + QStringLiteral("/sized");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        write(folder + QStringLiteral("/ten"), 10);
        write(folder + QStringLiteral("/twenty"), 20);
        // Empty folders add nothing: 10 + 20 = 30.
        QCOMPARE(FileDirTools::pathSize(folder), qint64(30));

        write(folder + QStringLiteral("/sub/.hidden"), 5);
        write(base + QStringLiteral("/big"), 1000);
        link(base + QStringLiteral("/big"), folder + QStringLiteral("/sub/bigLink"));
        link(folder, folder + QStringLiteral("/sub/loop"));
        // Links are not followed: .hidden adds 5 to give 35, while bigLink and the loop back to
        // folder add nothing.
        QCOMPARE(FileDirTools::pathSize(folder), qint64(35));
        QCOMPARE(FileDirTools::pathSize(folder + QStringLiteral("/ten")), qint64(10));
        // A missing path has size 0 rather than an error value.
        QCOMPARE(FileDirTools::pathSize(folder + QStringLiteral("/missing")), qint64(0));
        // 10 from ten, 5 from sub and 1000 from big make 1015.
        QCOMPARE(FileDirTools::totalSize({folder + QStringLiteral("/ten"), folder + QStringLiteral("/sub"),
                                          base + QStringLiteral("/big")}),
                 qint64(1015));
    }

    // Where a chain of links ends. Loops are seen by the identity of the
    // links, however the path texts grow; ".." after a link leads where the
    // system takes it. Rows run in a child with a time limit, so that a loop
    // that is not seen fails instead of stalling.
    void symlinkChains_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("result"); // -1 nothing (not a link), 0 false, 1 true
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("byIdentity"); // the end names the same file, else the same text
        QTest::newRow("not a link") << "end" << -1 << "end" << false;
        QTest::newRow("relative target") << "l1" << 1 << "end" << false; // l1 -> l2 -> end
        QTest::newRow("itself") << "self" << 0 << "self" << false;
        // The loop stops at the last link before the start comes around again, with false.
        QTest::newRow("loop of three") << "loopA" << 0 << "loopC" << false;
        // A dangling chain still ends, with true, at the path of the missing target.
        QTest::newRow("dangling") << "dangling" << 1 << "nothing" << false;
        QTest::newRow("growing text") << "x" << 0 << "x" << false;     // x -> dot/x, dot -> .
        QTest::newRow("through itself") << "lp" << 0 << "lp" << false; // its own target goes through itself
        // jump/up resolves up inside other/deep, so ../target reaches other/target and not the
        // target beside jump.
        QTest::newRow("parent after a link") << "jump/up" << 1 << "other/target" << true;
        // The ".." in the link text works on the real folder other, so plainUp reaches the target
        // beside it.
        QTest::newRow("parent after a folder") << "plainUp" << 1 << "target" << true;
    }

    void symlinkChains()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, start);
        QFETCH(int, result);
        QFETCH(QString, end);
        QFETCH(bool, byIdentity);
        const QString folder = base + QStringLiteral("/chains");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/other/deep")));
        write(folder + QStringLiteral("/end"), 1);
        link(folder + QStringLiteral("/end"), folder + QStringLiteral("/l2"));
        link(QStringLiteral("l2"), folder + QStringLiteral("/l1"));
        link(folder + QStringLiteral("/self"), folder + QStringLiteral("/self"));
        link(folder + QStringLiteral("/loopB"), folder + QStringLiteral("/loopA"));
        link(folder + QStringLiteral("/loopC"), folder + QStringLiteral("/loopB"));
        link(folder + QStringLiteral("/loopA"), folder + QStringLiteral("/loopC"));
        link(folder + QStringLiteral("/nothing"), folder + QStringLiteral("/dangling"));
        link(QStringLiteral("."), folder + QStringLiteral("/dot"));
        link(QStringLiteral("dot/x"), folder + QStringLiteral("/x"));
        link(QStringLiteral("lp/x"), folder + QStringLiteral("/lp"));
        link(QStringLiteral("other/deep"), folder + QStringLiteral("/jump"));
        write(folder + QStringLiteral("/target"), 1);
        write(folder + QStringLiteral("/other/target"), 2);
        link(QStringLiteral("../target"), folder + QStringLiteral("/other/deep/up"));
        link(QStringLiteral("./other/../target"), folder + QStringLiteral("/plainUp"));

        QString path = folder + QLatin1Char('/') + start;
        // result -1 maps to an empty optional, 0 to false and 1 to true.
        const std::optional<bool> expected = result < 0 ? std::optional<bool>() : std::optional<bool>(result == 1);
        QCOMPARE(FileDirTools::resolveSymlinkChain(path), expected);
        const QString endPath = folder + QLatin1Char('/') + end;
        // Where ".." leaves the text in another form, only identity can show that the end is
        // right.
        if (byIdentity)
            QVERIFY2(FileDirTools::fileIdentity(path) == FileDirTools::fileIdentity(endPath), qPrintable(path));
        else
            QCOMPARE(path, endPath);
    }
};

QS_TEST_MAIN(TestPathFacts)
#include "tst_pathFacts.moc"
