/*
 * Tests the FileDirTools helpers for permissions and ownership: permission text, writable and
 * appendable checks with their error texts, splitting path lists by writability, and owner and
 * group names. Each test builds files and folders with exact modes under one folder that
 * initTestCase creates, then compares what the helpers report. checksWithoutPrivileges installs a
 * hand-written mount table and runs its probes through TestSupport::runUnprivileged, so the mode
 * bits are not overridden by root. cleanup clears that mount table setting after every test so it
 * does not carry over.
 */
#include "_fileDirTools/fileDirTools.h"
#include "platform/mountTable.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QFile>

#include <QElapsedTimer>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uid and gid given to the file in ownerAndGroup; when no account has this id, the expected names
// fall back to the number as text.
constexpr unsigned int nobodyId = 65534;

// Turns a probe result into text, so a whole unprivileged run can be compared as one list of
// lines.
QString yes(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

class TestPermissions : public QObject
{
    Q_OBJECT

    QString base;

    // Creates or truncates the file, writes four bytes, then sets the mode; a failed check returns
    // from this helper only, but QTest still records the test as failed.
    void makeFile(const QString& path, mode_t mode)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        // Four bytes; appendableKinds checks the size is still 4, which proves nothing was
        // appended.
        file.write("data");
        file.close();
        // The mode is set after writing, so a mode without owner write, such as 0444, does not
        // block the write; chmod also ignores the umask, so the mode is exact.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    void makeFolder(const QString& path, mode_t mode)
    {
        // mkpath also succeeds when the folder already exists, so rows and tests can call this
        // again for the same path; the chmod that follows still applies the requested mode.
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The unprivileged child must be able to reach the files.
        QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0755), 0);
        base = TestSupport::Sandbox::root() + QStringLiteral("/perm");
        // Every test puts its entries below this folder.
        makeFolder(base, 0755);
    }
    void cleanup()
    {
        // Runs after every test function and undoes the mount table override from
        // checksWithoutPrivileges.
        MountTable::setMountInfoPath(QString());
    }

    void permissionTexts()
    {
        // 0640 renders as "-rw-r-----": owner rw, group r, others nothing.
        makeFile(base + QStringLiteral("/t640"), 0640);
        makeFolder(base + QStringLiteral("/d750"), 0750);
        makeFile(base + QStringLiteral("/t4755"), 04755);
        QCOMPARE(FileDirTools::permissionsText(base + QStringLiteral("/t640"), true), QStringLiteral("-rw-r-----"));
        QCOMPARE(FileDirTools::permissionsText(base + QStringLiteral("/d750"), true), QStringLiteral("drwxr-x---"));
        // The setuid bit of 04755 does not appear in the text; only the nine rwx bits and the type
        // character do.
        QCOMPARE(FileDirTools::permissionsText(base + QStringLiteral("/t4755"), true), QStringLiteral("-rwxr-xr-x"));
        // We own the file, so the user flags equal the owner flags whether or not we are root.
        QCOMPARE(FileDirTools::permissionsText(base + QStringLiteral("/t640"), false),
                 QStringLiteral("ReadOwner=1 WriteOwner=1 ExeOwner=0 ReadUser=1 WriteUser=1 ExeUser=0 "
                                "ReadGroup=1 WriteGroup=0 ExeGroup=0 ReadOther=0 WriteOther=0 ExeOther=0"));
        // A missing path gives all dashes, not an error.
        QCOMPARE(FileDirTools::permissionsText(base + QStringLiteral("/missing"), true), QStringLiteral("----------"));

        const QFileInfo info(base + QStringLiteral("/t640"));
        QVERIFY(FileDirTools::permission(info, QFileDevice::ReadGroup));
        QVERIFY(!FileDirTools::permission(info, QFileDevice::ReadOther));
        // These wrappers must agree exactly with QFileInfo's own answers.
        QCOMPARE(FileDirTools::permissions(info), info.permissions());
        QCOMPARE(FileDirTools::owner(info), info.owner());
        QVERIFY(FileDirTools::isReadable(info));
    }

    void checksWithoutPrivileges()
    {
        // Files and folders that nobody but root may write, and ones that everybody may.
        const QString ro = base + QStringLiteral("/ro.txt");
        const QString rw = base + QStringLiteral("/rw.txt");
        const QString roDir = base + QStringLiteral("/roDir");
        const QString rwDir = base + QStringLiteral("/rwDir");
        // The fake mount table below lists this folder as an nfs mount, so files inside it take
        // the network-volume path in the checks.
        const QString net = base + QStringLiteral("/net");
        makeFile(ro, 0444);
        makeFile(rw, 0666);
        makeFolder(roDir, 0555);
        makeFolder(rwDir, 0777);
        makeFolder(net, 0777);
        makeFile(net + QStringLiteral("/ro.txt"), 0444);
        makeFile(net + QStringLiteral("/rw.txt"), 0666);
        const QString table = base + QStringLiteral("/mountinfo");
        {
            QFile file(table);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // In each mountinfo line the fifth field is the mount point and the field after "-" is
            // the filesystem type: the root is ext4 and the net folder is nfs.
            file.write(QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                      "2 1 0:9 / %1 rw - nfs server:/export rw\n").arg(net).toUtf8());
        }
        MountTable::setMountInfoPath(table);

        // Captures the paths by copy and returns one line per probe, so the caller can compare the
        // whole run in one QCOMPARE.
        const auto work = [=]() {
            QStringList out;
            // Records whether privileges were really dropped; the expected "uid=user" fails the
            // test if the probes ran as root.
            out << QStringLiteral("uid=%1").arg(::geteuid() == 0 ? QStringLiteral("root") : QStringLiteral("user"));
            out << QStringLiteral("ro writable=") + yes(FileDirTools::isWritable(QFileInfo(ro)));
            out << QStringLiteral("rw writable=") + yes(FileDirTools::isWritable(QFileInfo(rw)));
            out << QStringLiteral("ro appendable=") + yes(FileDirTools::isAppendable(ro));
            out << QStringLiteral("rw appendable=") + yes(FileDirTools::isAppendable(rw));
            out << QStringLiteral("ro text=") + FileDirTools::permissionsText(ro, false);
            QString errors;
            out << QStringLiteral("ro file=") + yes(FileDirTools::checkFileWritable(ro, &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            out << QStringLiteral("rw file=") + yes(FileDirTools::checkFileWritable(rw, &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            out << QStringLiteral("roDir folder=") + yes(FileDirTools::checkFolderWritable(roDir, &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            out << QStringLiteral("rwDir folder=") + yes(FileDirTools::checkFolderWritable(rwDir, &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            out << QStringLiteral("new in roDir=")
                    + yes(FileDirTools::checkFileWritable(roDir + QStringLiteral("/new.txt"), &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            out << QStringLiteral("new in rwDir=")
                    + yes(FileDirTools::checkFileWritable(rwDir + QStringLiteral("/new.txt"), &errors)) + QLatin1Char(' ') + errors;
            errors.clear();
            QStringList writable;
            QStringList notWritable;
            // The last path has a missing parent folder. The expected result puts it in
            // notWritable without adding error text, while the read-only folder and file each add
            // a sentence.
            const bool all = FileDirTools::splitByWritability(
                {rwDir, roDir, rw, ro, base + QStringLiteral("/missingDir/x")}, writable, notWritable, &errors);
            out << QStringLiteral("split=") + yes(all) + QLatin1Char(' ') + writable.join(QLatin1Char(','))
                    + QLatin1Char('|') + notWritable.join(QLatin1Char(',')) + QLatin1Char('|') + errors;
            out << QStringLiteral("net ro=") + yes(FileDirTools::isWritable(QFileInfo(net + QStringLiteral("/ro.txt"))));
            out << QStringLiteral("net rw=") + yes(FileDirTools::isWritable(QFileInfo(net + QStringLiteral("/rw.txt"))));
            out << QStringLiteral("net folder=") + yes(FileDirTools::isWritable(QFileInfo(net)));
            return out;
        };
        QStringList lines;
        QString why;
        // Without an unprivileged process the checks prove nothing, because root may write through
        // any mode, so the test is skipped.
        if (!TestSupport::runUnprivileged(work, lines, why))
            QSKIP(qPrintable(QStringLiteral("Cannot run the checks as an unprivileged user: ") + why));

        const QStringList expected{
            QStringLiteral("uid=user"),
            QStringLiteral("ro writable=false"),
            QStringLiteral("rw writable=true"),
            QStringLiteral("ro appendable=false"),
            QStringLiteral("rw appendable=true"),
            QStringLiteral("ro text=ReadOwner=1 WriteOwner=0 ExeOwner=0 ReadUser=1 WriteUser=0 ExeUser=0 "
                           "ReadGroup=1 WriteGroup=0 ExeGroup=0 ReadOther=1 WriteOther=0 ExeOther=0"),
            QStringLiteral("ro file=false File %1 is read-only.").arg(ro),
            QStringLiteral("rw file=true "),
            QStringLiteral("roDir folder=false Directory %1 is read-only.").arg(roDir),
            QStringLiteral("rwDir folder=true "),
            QStringLiteral("new in roDir=false "),
            QStringLiteral("new in rwDir=true "),
            QStringLiteral("split=false %1,%2|%3,%4,%5|Directory %3 is read-only.File %4 is read-only.")
                .arg(rwDir, rw, roDir, ro, base + QStringLiteral("/missingDir/x")),
            QStringLiteral("net ro=false"),
            QStringLiteral("net rw=true"),
            // A folder on a network volume does not open for appending.
            QStringLiteral("net folder=false"),
        };
        QCOMPARE(lines, expected);
    }

    void checksOfKindsAndMissingPaths()
    {
        const QString folder = base + QStringLiteral("/kinds");
        makeFolder(folder, 0755);
        makeFile(folder + QStringLiteral("/f"), 0644);
        QString errors;
        // A missing path and an empty path are both not writable.
        QVERIFY(!FileDirTools::isWritable(QFileInfo(folder + QStringLiteral("/missing"))));
        QVERIFY(!FileDirTools::isWritable(QFileInfo(QString())));
        QVERIFY(!FileDirTools::isAppendable(folder));
        QVERIFY(!FileDirTools::checkFileWritable(folder, &errors));
        QCOMPARE(errors, QStringLiteral("%1 is not a file, but a directory.").arg(folder));
        errors.clear();
        QVERIFY(!FileDirTools::checkFolderWritable(folder + QStringLiteral("/missing"), &errors));
        QCOMPARE(errors, QStringLiteral("Directory %1/missing does not exist.").arg(folder));
        // The check appends to the text already present and does not clear it first, as the
        // expected "before." prefix shows.
        errors = QStringLiteral("before.");
        QVERIFY(!FileDirTools::checkFolderWritable(folder + QStringLiteral("/f"), &errors));
        QCOMPARE(errors, QStringLiteral("before.%1/f is not a directory.").arg(folder));
        QVERIFY(!FileDirTools::checkFileWritable(folder + QStringLiteral("/nowhere/new.txt"), &errors));
        // A null error pointer is accepted; the check still gives its result.
        QVERIFY(FileDirTools::checkFileWritable(folder + QStringLiteral("/new.txt"), nullptr));
        QVERIFY(FileDirTools::checkFolderWritable(folder, nullptr));

        QStringList writable;
        QStringList notWritable;
        errors.clear();
        // splitByFileWritability rejects a folder with the not-a-file message, while
        // splitByWritability below accepts both the file and the folder.
        QVERIFY(!FileDirTools::splitByFileWritability({folder + QStringLiteral("/f"), folder}, writable, notWritable,
                                                      &errors));
        QCOMPARE(writable, QStringList{folder + QStringLiteral("/f")});
        QCOMPARE(notWritable, QStringList{folder});
        QCOMPARE(errors, QStringLiteral("%1 is not a file, but a directory.").arg(folder));
        writable.clear();
        notWritable.clear();
        QVERIFY(FileDirTools::splitByWritability({folder + QStringLiteral("/f"), folder}, writable, notWritable, nullptr));
        QCOMPARE(writable.size(), 2);
    }

    // Only an existing regular file is appendable; a FIFO is answered at
    // once, never waited on for a reader, and gets no byte. Rows run in a
    // child with a time limit.
    void appendableKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("appendable");
        QTest::newRow("file") << "file" << true;
        QTest::newRow("fifo") << "fifo" << false;
        QTest::newRow("fifo with a reader") << "fifo with a reader" << false;
        // For this row the kind itself is the path to probe.
        QTest::newRow("device") << "/dev/null" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("missing") << "missing" << false;
        // The row name says it: an existing file's name with a NUL appended, which must not reach
        // the file.
        QTest::newRow("name with a NUL") << "nul" << false;
    }

    void appendableKinds()
    {
        // The time limit ends the child if a FIFO open blocks, so a hang cannot stall the suite.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, kind);
        QFETCH(bool, appendable);
        const QString folder = base + QStringLiteral("/appendable");
        makeFolder(folder, 0755);
        QString path = folder + QStringLiteral("/entry");
        int reader = -1;
        if (kind == QLatin1String("file") || kind == QLatin1String("nul")) {
            makeFile(path, 0644);
            // The path now ends in a NUL character. The check must refuse it, and the file behind
            // the cut-off name must stay at four bytes.
            if (kind == QLatin1String("nul"))
                path += QChar(0);
        } else if (kind.startsWith(QLatin1String("fifo"))) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            if (kind.endsWith(QLatin1String("reader")))
                reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else if (kind == QLatin1String("folder")) {
            makeFolder(path, 0755);
        } else if (kind.startsWith(QLatin1Char('/'))) {
            path = kind;
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(FileDirTools::isAppendable(path), appendable);
        // Under a second shows the FIFO rows were answered at once, not by waiting for the other
        // end.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        if (reader >= 0)
            ::close(reader);
        // Checked by the real name without the NUL, so the nul row also proves nothing was
        // written.
        if (kind == QLatin1String("file") || kind == QLatin1String("nul"))
            QCOMPARE(QFileInfo(folder + QStringLiteral("/entry")).size(), qint64(4)); // nothing written
    }

    void ownerAndGroup()
    {
        const QString mine = base + QStringLiteral("/mine");
        makeFile(mine, 0644);
        const QFileInfo info(mine);
        QCOMPARE(FileDirTools::ownerName(mine), info.owner());
        QCOMPARE(FileDirTools::groupName(mine), info.group());
        QVERIFY(!FileDirTools::ownerName(mine).isEmpty());
        QCOMPARE(FileDirTools::ownerName(base + QStringLiteral("/missing")), QString());
        QCOMPARE(FileDirTools::groupName(base + QStringLiteral("/missing")), QString());
        // A path that would be trouble on a command line is just a path here.
        const QString odd = base + QStringLiteral("/a\"; rm -rf x; $(id) `id`.txt");
        makeFile(odd, 0644);
        QCOMPARE(FileDirTools::ownerName(odd), info.owner());

        // Only root may chown to another account, so the rest of the test needs root.
        if (::geteuid() != 0)
            QSKIP("Giving files to other accounts needs root");
        const QString given = base + QStringLiteral("/given");
        makeFile(given, 0644);
        QCOMPARE(::chown(QFile::encodeName(given).constData(), nobodyId, nobodyId), 0);
        struct passwd* user = ::getpwuid(nobodyId);
        struct group* group = ::getgrgid(nobodyId);
        // Computes the expected name the same way: the account name if one exists, otherwise the
        // id as text.
        QCOMPARE(FileDirTools::ownerName(given), user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("65534"));
        QCOMPARE(FileDirTools::groupName(given), group ? QString::fromLocal8Bit(group->gr_name) : QStringLiteral("65534"));
        // An id without an account shows as its number.
        const unsigned int unknown = 54321;
        // The number-only fallback can be tested only with an id that has neither a user nor a
        // group account.
        if (::getpwuid(unknown) || ::getgrgid(unknown))
            QSKIP("54321 has an account on this machine");
        QCOMPARE(::chown(QFile::encodeName(given).constData(), unknown, unknown), 0);
        QCOMPARE(FileDirTools::ownerName(given), QStringLiteral("54321"));
        QCOMPARE(FileDirTools::groupName(given), QStringLiteral("54321"));
    }
};

QS_TEST_MAIN(TestPermissions)
#include "tst_permissions.moc"
