/*
 * Tests HashTools' file MD5 and multipart etag against digests computed here in memory, and tests
 * ProcessTools' run, readOutput and runUntilFinished against small shell programs. expectedEtag
 * gives the reference etag, and randomBytes gives reproducible content for each size. Cases that
 * could block forever, such as reading a FIFO or waiting on a process, re-run themselves through
 * inChild in a child process with a time limit. The permission case runs its reads as an
 * unprivileged user and skips when that is not possible.
 */
#include "testSupport.h"
#include "asUnprivilegedUser.h"
#include "fileFixtures.h"
#include "tools/hashTools.h"
#include "tools/processTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>

#include <sys/stat.h>

using FileFixtures::makeLink;
using FileFixtures::writeFile;

namespace {

// Returns the raw 16-byte digest, not hex; expectedEtag concatenates these raw digests.
QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// The etag computed from the bytes in memory, part by part.
QString expectedEtag(const QByteArray& content, qint64 partSize)
{
    // Content shorter than one part gives the plain hex MD5 with no count, while content of
    // exactly partSize bytes is already multipart.
    if (content.size() < partSize)
        return QString::fromLatin1(md5(content).toHex());
    // Concatenates each part's raw digest, hashes that, and appends the part count: 11 bytes with
    // partSize 10 give parts of 10 and 1, a 32-byte string of digests, and the result hex-2.
    QByteArray digests;
    int parts = 0;
    for (qint64 at = 0; at < content.size(); at += partSize, ++parts)
        digests += md5(content.mid(at, partSize));
    return QString::fromLatin1(md5(digests).toHex()) + QLatin1Char('-') + QString::number(parts);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded with the size, so each size gives the same bytes on every run and a failure can be
    // reproduced.
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Looks under /proc, so this works only where a Linux proc filesystem is mounted.
bool processAlive(qint64 pid)
{
    // A zombie would still be listed; QProcess reaps what it kills.
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestHashAndProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs the current test function in a child with a time limit, so that a
    // call that blocks or loops fails instead of stalling the suite.
    bool inChild(const char* function)
    {
        // In the child the caller must run its own body, hence false.
        if (TestSupport::isTestChild())
            return false;
        QString output;
        // A 30 second limit; the child re-runs the named function, so callers with data rows pass
        // function:tag.
        const int code = TestSupport::runTestInChild(QLatin1String(function), QProcessEnvironment(), &output, 30000);
        if (code != 0)
            QTest::qFail(qPrintable(QStringLiteral("child exited with %1:\n%2").arg(code).arg(output)), __FILE__,
                         __LINE__);
        // True in the parent, telling the caller to return without running the body itself.
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
    }

    // Known digests, and a file larger than one read so that the chunks join.
    void fileMd5()
    {
        // The empty file and "abc" are checked against their fixed, well-known digests.
        QVERIFY(writeFile(path("empty"), QByteArray()));
        QCOMPARE(HashTools::fileMd5(path("empty")), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QVERIFY(writeFile(path("abc"), "abc"));
        QCOMPARE(HashTools::fileMd5(path("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));

        // 3 MiB plus 17 bytes, so the last chunk is short and the chunks must be joined correctly.
        const QByteArray big = randomBytes(3 * 1024 * 1024 + 17);
        QVERIFY(writeFile(path("big"), big));
        QCOMPARE(HashTools::fileMd5(path("big")), QString::fromLatin1(md5(big).toHex()));
        // md5sum agrees, where it is installed.
        if (!QStandardPaths::findExecutable(QStringLiteral("md5sum")).isEmpty()) {
            QProcess md5sum;
            md5sum.start(QStringLiteral("md5sum"), {path("big")});
            QVERIFY(md5sum.waitForFinished(30000));
            // md5sum prints the 32 hex digits first, then the file name.
            QCOMPARE(HashTools::fileMd5(path("big")), QString::fromLatin1(md5sum.readAllStandardOutput().left(32)));
        }
        // A link to a file is read through, as any reader would.
        QVERIFY(makeLink(path("abc"), path("abcLink")));
        QCOMPARE(HashTools::fileMd5(path("abcLink")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    }

    // Nothing that is not a readable regular file gives a digest, and none
    // of them blocks (a FIFO without a writer would).
    void unreadableGiveNothing()
    {
        if (inChild("unreadableGiveNothing"))
            return;
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
        QVERIFY(QDir().mkpath(path("folder")));
        QVERIFY(makeLink(path("nowhere"), path("danglingLink")));
        // Covers an empty path, a missing file, a folder, a FIFO without a writer, a link to
        // nothing and an endless device.
        for (const QString& name : {QString(), path("missing"), path("folder"), path("fifo"), path("danglingLink"),
                                    QStringLiteral("/dev/zero")}) {
            QVERIFY2(HashTools::fileMd5(name).isEmpty(), qPrintable(name));
            QVERIFY2(HashTools::fileEtag(name, 5).isEmpty(), qPrintable(name));
        }
    }

    // A file the user may not read gives nothing; a readable one beside it
    // shows that the unprivileged run could hash at all.
    void unreadableFileGivesNothing()
    {
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(QDir::tempPath()).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
        const QString secret = shared.filePath(QStringLiteral("secret"));
        const QString open = shared.filePath(QStringLiteral("open"));
        // secret has mode 0000 and open has mode 0644, both holding "abc".
        QVERIFY(writeFile(secret, "abc", 0000));
        QVERIFY(writeFile(open, "abc", 0644));
        QString why;
        const std::optional<QByteArray> seen = TestSupport::runUnprivilegedBytes(
            [&] {
                // Joins the four results with '|' so that empty results still hold their place.
                return (HashTools::fileMd5(secret) + QLatin1Char('|') + HashTools::fileEtag(secret, 1) +
                        QLatin1Char('|') + HashTools::fileMd5(open) + QLatin1Char('|') + HashTools::fileEtag(open, 2))
                    .toUtf8();
            },
            &why);
        if (!seen)
            QSKIP(qPrintable(why));
        // secret gives two empty fields; open gives the MD5 of "abc" and, since 3 bytes in parts
        // of 2 make two parts, a two-part etag.
        QCOMPARE(*seen, QByteArray("||900150983cd24fb0d6963f7d28e17f72|") + expectedEtag("abc", 2).toUtf8());
    }

    void fileEtag_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<bool>("multipart");
        // Empty content is shorter than a part of 1 byte, so its etag is the plain MD5 of nothing.
        QTest::newRow("empty file") << 0 << qint64(1) << false;
        QTest::newRow("one byte short of a part") << 9 << qint64(10) << false;
        // A file of exactly one part already counts as multipart and ends in -1.
        QTest::newRow("exactly one part") << 10 << qint64(10) << true;
        QTest::newRow("one byte more") << 11 << qint64(10) << true;
        QTest::newRow("parts of one byte") << 5 << qint64(1) << true;
        QTest::newRow("whole parts") << 40 << qint64(8) << true;
        // Parts larger than one read, with a short last part.
        QTest::newRow("parts across reads") << 5 * 1024 * 1024 + 3 << qint64(1536 * 1024 + 7) << true;
        // 2^40 does not fit in 32 bits; the 100-byte file must still come out as one plain part.
        QTest::newRow("part size beyond int") << 100 << (qint64(1) << 40) << false;
    }
    void fileEtag()
    {
        QFETCH(int, size);
        QFETCH(qint64, partSize);
        QFETCH(bool, multipart);
        const QByteArray content = randomBytes(size);
        QVERIFY(writeFile(path("etag"), content));
        const QString etag = HashTools::fileEtag(path("etag"), partSize);
        QCOMPARE(etag, expectedEtag(content, partSize));
        // Only multipart etags contain a '-'.
        QCOMPARE(etag.contains(QLatin1Char('-')), multipart);
        if (!multipart)
            QCOMPARE(etag, HashTools::fileMd5(path("etag")));
    }

    void etagCountsParts()
    {
        QVERIFY(writeFile(path("ten"), "0123456789"));
        QVERIFY(HashTools::fileEtag(path("ten"), 10).endsWith(QLatin1String("-1")));
        QVERIFY(writeFile(path("eleven"), "0123456789A"));
        QVERIFY(HashTools::fileEtag(path("eleven"), 10).endsWith(QLatin1String("-2")));
        // 32 hex digits plus "-1".
        QCOMPARE(HashTools::fileEtag(path("ten"), 10).size(), 34);
    }

    // A part size below 1 is refused with a debug line; it once made the
    // part loop spin forever.
    void etagRefusesPartSizeBelowOne_data()
    {
        QTest::addColumn<qint64>("partSize");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-4);
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min();
    }
    void etagRefusesPartSizeBelowOne()
    {
        QFETCH(qint64, partSize);
        // The data tag is part of the name, so the child runs only this row.
        if (inChild(qPrintable(QStringLiteral("etagRefusesPartSizeBelowOne:%1").arg(QTest::currentDataTag()))))
            return;
        QVERIFY(writeFile(path("small"), "some bytes"));
        // ignoreMessage also fails the test if the debug line never comes, so the refusal must be
        // logged.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("part size must be positive"));
        QVERIFY(HashTools::fileEtag(path("small"), partSize).isEmpty());
        QVERIFY(writeFile(path("empty"), QByteArray()));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("part size must be positive"));
        // The empty file must be refused as well, so the check does not depend on the content.
        QVERIFY(HashTools::fileEtag(path("empty"), partSize).isEmpty());
    }

    void run_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expected");
        QTest::newRow("success") << "true" << QStringList() << true;
        // A failing program still started and finished.
        QTest::newRow("non-zero exit") << "false" << QStringList() << true;
        // The shell kills itself with signal 9, and run still counts that as started and finished.
        QTest::newRow("killed by a signal") << "sh" << QStringList{"-c", "kill -9 $$"} << true;
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList() << false;
        // A readable file without execute permission fails to start.
        QTest::newRow("not executable") << "/etc/hostname" << QStringList() << false;
        // Outlasts the 500 ms limit that run is given, so run returns false.
        QTest::newRow("past the limit") << "sleep" << QStringList{"30"} << false;
    }
    void run()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, expected);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ProcessTools::run(program, arguments, 500), expected);
        // Ten seconds bound the call, so a run that waited out the full sleep 30 fails here.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // A program still running when run gives up is killed on return, even
    // though no event loop runs here to delete the process object later.
    void runKillsWhatOutlivesTheLimit()
    {
        const QString pidFile = path("pid");
        // Removes any pid left from an earlier run, so the read below can only see this one.
        QFile::remove(pidFile);
        // The shell writes its own pid and exec replaces it with sleep, so the written pid is the
        // sleeping process.
        QVERIFY(!ProcessTools::run(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pidFile)},
                                   1000));
        // Read after run returns; a value that is not positive means the shell never wrote it.
        const qint64 pid = FileFixtures::contentOf(pidFile).trimmed().toLongLong();
        QVERIFY2(pid > 0, FileFixtures::contentOf(pidFile).constData());
        QVERIFY2(!processAlive(pid), "the program outlived the call");
    }

    void readOutput()
    {
        // printf turns the escaped \n into a newline.
        QCOMPARE(ProcessTools::readOutput(QStringLiteral("printf"), {QStringLiteral("a b\\n")}), QByteArray("a b\n"));
        // Standard error is not mixed in.
        QCOMPARE(ProcessTools::readOutput(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")}),
                 QByteArray("out\n"));
        // More than a pipe holds.
        QCOMPARE(ProcessTools::readOutput(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("3000000"),
                                                                  QStringLiteral("/dev/zero")}),
                 QByteArray(3000000, '\0'));
        // A program that cannot start gives empty output.
        QCOMPARE(ProcessTools::readOutput(QStringLiteral("/nonexistent/program"), {}), QByteArray());
    }

    void runUntilFinished()
    {
        QProcess quick;
        quick.setProgram(QStringLiteral("sh"));
        quick.setArguments({QStringLiteral("-c"), QStringLiteral("sleep 0.3")});
        std::atomic_bool never{false};
        // Several slices pass before it ends.
        QVERIFY(ProcessTools::runUntilFinished(&quick, 50, &never));

        QProcess unflagged;
        unflagged.setProgram(QStringLiteral("sh"));
        unflagged.setArguments({QStringLiteral("-c"), QStringLiteral("sleep 0.2")});
        // A null flag means nothing can abort the wait.
        QVERIFY(ProcessTools::runUntilFinished(&unflagged, 20, nullptr));

        QProcess missing;
        missing.setProgram(QStringLiteral("/nonexistent/program"));
        // A program that cannot start and a null process both give false.
        QVERIFY(!ProcessTools::runUntilFinished(&missing, 50, nullptr));
        QVERIFY(!ProcessTools::runUntilFinished(nullptr, 50, nullptr));
    }

    // A flag set by another thread ends the wait soon after, the program killed.
    void runUntilFinishedAborts()
    {
        if (inChild("runUntilFinishedAborts"))
            return;
        QProcess process;
        process.setProgram(QStringLiteral("sleep"));
        process.setArguments({QStringLiteral("60")});
        std::atomic_bool abort{false};
        // Sets the flag from another thread after 300 ms; being atomic, the write is seen by the
        // waiting loop.
        std::thread setter([&abort] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            abort = true;
        });
        QElapsedTimer clock;
        clock.start();
        const bool finished = ProcessTools::runUntilFinished(&process, 50, &abort);
        const qint64 elapsed = clock.elapsed();
        // Joined before any check, because a failed check returns early and destroying a joinable
        // std::thread terminates the program.
        setter.join();
        QVERIFY(!finished);
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(process.state(), QProcess::NotRunning);
        // NotRunning and CrashExit show the program was killed rather than left running.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }
};

QS_TEST_MAIN(TestHashAndProcess)
#include "tst_hashAndProcess.moc"
