/*
 * Exercises the opening layer of FileDirTools and the FileServices calls beneath it against a
 * sandbox folder. It checks which requests are refused at once with a single explanatory log line,
 * which are retried until they give up, and which open a file. Timing tells the two failure paths
 * apart: a refusal must return within 90 ms, while a failure that passes the checks is retried for
 * about two seconds. Permission cases run as an unprivileged user, because a privileged one would
 * pass the mode bits. initTestCase must run first: it pins the message locale and makes the
 * folders reachable.
 */
#include "_fileDirTools/fileDirTools.h"
#include "platform/fileServices.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <clocale>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Every file of this test lives in one subfolder of the sandbox root, which initTestCase creates.
QString folder()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/open");
}

// The mode is set with chmod after writing, so the process umask cannot narrow it. On failure,
// QVERIFY and QCOMPARE return from this helper only, so the caller goes on while the test is
// already marked failed.
void makeFile(const QString& path, const QByteArray& content = QByteArray("data"), int mode = 0644)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

class TestFileDirToolsOpen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_MESSAGES, "C");
        // mkpath creates both the sandbox root and this folder. Mode 0711 on the root lets other
        // users pass through it without listing it, and 0777 on the folder lets the unprivileged
        // process reach the files there.
        QVERIFY(QDir().mkpath(folder()));
        // Reachable for the unprivileged checks below.
        ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
        ::chmod(QFile::encodeName(folder()).constData(), 0777);
    }

    void flagValues()
    {
        // The expected values pin the flag words exactly. All three share the 0x8000 bit and
        // differ only in the low access bits: 0 for read, 1 for write, 2 for read-write.
        QCOMPARE(FileDirTools::readFlags(), 0x8000);
        QCOMPARE(FileDirTools::writeFlags(), 0x8001);
        QCOMPARE(FileDirTools::readWriteFlags(), 0x8002);
    }

    void emptyPathFailsSilently()
    {
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // An empty path must fail for both the descriptor and the stream call, without any retry
        // delay and without a log line.
        QCOMPARE(FileDirTools::open(QString(), FileDirTools::writeFlags()), -1);
        QVERIFY(FileDirTools::fopen(QString(), QStringLiteral("wb")) == nullptr);
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(log.lines().isEmpty());
    }

    // Refusals that cost no retries, with their exact lines.
    void refusedAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode"); // empty: descriptor open with the flags
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("line");
        // Each row that names this path also checks afterwards that no call created it.
        const QString missing = folder() + QStringLiteral("/missing.bin");
        QTest::newRow("folder") << folder() << QString() << FileDirTools::readFlags()
                                << QStringLiteral("Failed to open \"%1\" because it is a directory. Is a directory [21]").arg(folder());
        QTest::newRow("folder for writing") << folder() << QString() << FileDirTools::readWriteFlags()
                                            << QStringLiteral("Failed to open \"%1\" because it is a directory. Is a directory [21]").arg(folder());
        QTest::newRow("missing read") << missing << QString() << FileDirTools::readFlags()
                                      << QStringLiteral("Failed to open \"%1\" as read only because it does not exist. No such file or directory [2]").arg(missing);
        // Stream rows pass 0 as flags, and their expected refusal line says fopen instead of open.
        QTest::newRow("stream missing rb") << missing << QStringLiteral("rb") << 0
                                           << QStringLiteral("Failed to fopen \"%1\" as read only because it does not exist. No such file or directory [2]").arg(missing);
        // The append letter alone is no write request.
        QTest::newRow("stream missing a") << missing << QStringLiteral("a") << 0
                                          << QStringLiteral("Failed to fopen \"%1\" as read only because it does not exist. No such file or directory [2]").arg(missing);
        // r+ on a missing path is reported as a read-only request and refused at once, like rb.
        QTest::newRow("stream missing r+") << missing << QStringLiteral("r+") << 0
                                           << QStringLiteral("Failed to fopen \"%1\" as read only because it does not exist. No such file or directory [2]").arg(missing);
    }

    void refusedAtOnce()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QFETCH(int, flags);
        QFETCH(QString, line);
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // An empty mode selects the descriptor call with the row's flags; otherwise the stream
        // call takes the mode, and the flags are not used.
        if (mode.isEmpty())
            QCOMPARE(FileDirTools::open(path, flags), -1);
        else
            QVERIFY(FileDirTools::fopen(path, mode) == nullptr);
        QVERIFY2(clock.elapsed() < 90, "a refusal must not wait for retries");
        QCOMPARE(log.lines(), QStringList{line});
        // No refusal may leave the file behind, so neither the a nor the r+ stream open may have
        // created it.
        QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/missing.bin")));
    }

    // A FIFO without a writer or a device that never ends: a read request
    // is refused at once, a write request never waits for a reader.
    void specialFilesNeverWait_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("line"); // %1: the path; empty: no line
        // %1 in these templates is filled with the path of the special file once the row has
        // created it.
        const QString refused = QStringLiteral("Failed to open \"%1\" because it is not a regular file. Invalid argument [22]");
        const QString streamRefused = QStringLiteral("Failed to fopen \"%1\" because it is not a regular file. Invalid argument [22]");
        QTest::newRow("open fifo") << "fifo" << "open" << refused;
        QTest::newRow("open fifo read-write") << "fifo" << "open read-write" << refused;
        QTest::newRow("open zero link") << "zero link" << "open" << refused;
        QTest::newRow("fopen fifo") << "fifo" << "fopen rb" << streamRefused;
        QTest::newRow("fopen fifo r+") << "fifo" << "fopen r+" << streamRefused;
        QTest::newRow("fopen fifo for writing") << "fifo" << "fopen wb" << streamRefused;
        // The FileServices rows expect no log line; they report EINVAL through errno instead.
        QTest::newRow("openDescriptor fifo") << "fifo" << "openDescriptor" << QString();
        QTest::newRow("openStream fifo") << "fifo" << "openStream" << QString();
    }

    void specialFilesNeverWait()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, kind);
        QFETCH(QString, call);
        QFETCH(QString, line);
        const QString path = folder() + QStringLiteral("/special");
        // The zero link is a symbolic link to /dev/zero, a device whose reads never reach an end.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else
            QCOMPARE(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // errno is cleared first, so the EINVAL checks below can only pass if the call itself set
        // it.
        errno = 0;
        if (call == QLatin1String("open")) {
            QCOMPARE(FileDirTools::open(path, FileDirTools::readFlags()), -1);
        } else if (call == QLatin1String("open read-write")) {
            QCOMPARE(FileDirTools::open(path, FileDirTools::readWriteFlags()), -1);
        } else if (call.startsWith(QLatin1String("fopen "))) {
            // mid(6) strips the six characters of the fopen prefix and its blank, leaving the
            // mode; for example, fopen r+ gives r+.
            QVERIFY(FileDirTools::fopen(path, call.mid(6)) == nullptr);
        } else if (call == QLatin1String("openDescriptor")) {
            QCOMPARE(FileServices::openDescriptor(path, FileServices::ReadOnly), -1);
            QCOMPARE(errno, EINVAL);
        } else {
            QVERIFY(FileServices::openStream(path, QStringLiteral("r")) == nullptr);
            QCOMPARE(errno, EINVAL);
        }
        // Rows without a line are the FileServices calls. They must stay silent and are held only
        // to a looser 4000 ms bound, while a logged refusal must come back within 90 ms.
        if (line.isEmpty()) {
            QVERIFY(log.lines().isEmpty());
            QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        } else {
            QCOMPARE(log.lines(), QStringList{line.arg(path)});
            QVERIFY2(clock.elapsed() < 90, "a refusal must not wait for retries");
        }
    }

    // A NUL character would cut the path short and open another file: the
    // opening layer and the file services refuse it at once.
    void namesWithNulAreRefused_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("open for writing") << "open write";
        QTest::newRow("open read-write") << "open read-write";
        QTest::newRow("fopen wb") << "fopen wb";
        QTest::newRow("fopen r+") << "fopen r+";
        QTest::newRow("openDescriptor truncating") << "openDescriptor";
        QTest::newRow("openStream wb") << "openStream";
    }

    void namesWithNulAreRefused()
    {
        QFETCH(QString, call);
        // The real file must stay untouched: a path cut at the NUL would name it, and a write or
        // truncating open would change its content.
        const QString cut = folder() + QStringLiteral("/nul.txt");
        makeFile(cut, "kept");
        QString path = cut;
        // The NUL is placed inside the QString, so the path reads nul.txt, then NUL, then b; any
        // byte form handed to the system would end at the NUL and name nul.txt.
        path += QChar(0);
        path += QStringLiteral("b");
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        if (call == QLatin1String("open write")) {
            QCOMPARE(FileDirTools::open(path, FileDirTools::writeFlags()), -1);
        } else if (call == QLatin1String("open read-write")) {
            QCOMPARE(FileDirTools::open(path, FileDirTools::readWriteFlags()), -1);
        } else if (call.startsWith(QLatin1String("fopen "))) {
            QVERIFY(FileDirTools::fopen(path, call.mid(6)) == nullptr);
        } else if (call == QLatin1String("openDescriptor")) {
            QCOMPARE(FileServices::openDescriptor(path, FileServices::WriteOnly | FileServices::Create | FileServices::Truncate), -1);
            QCOMPARE(errno, EINVAL);
        } else {
            QVERIFY(FileServices::openStream(path, QStringLiteral("wb")) == nullptr);
            QCOMPARE(errno, EINVAL);
        }
        QVERIFY2(clock.elapsed() < 90, "a refusal must not wait for retries");
        QFile file(cut);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
        // The opening layer says why; the file services leave it to errno.
        const bool layer = call.startsWith(QLatin1String("open ")) || call.startsWith(QLatin1String("fopen "));
        // The expected line shows the NUL as the two characters backslash and 0, so the log
        // escapes it rather than printing it raw.
        const QStringList lines = layer ? QStringList{QStringLiteral("Refusing \"%1\\0b\" because its name holds a NUL character.").arg(cut)}
                                        : QStringList();
        QCOMPARE(log.lines(), lines);
    }

    // The checks pass, the system refuses: 20 attempts 100 ms apart.
    void retriesThenGivesUp()
    {
        // never.bin is never created, and writeFlags do not create a file, so every attempt fails
        // with ENOENT after the checks have passed.
        const QString missing = folder() + QStringLiteral("/never.bin");
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(FileDirTools::open(missing, FileDirTools::writeFlags()), -1);
        const qint64 elapsed = clock.elapsed();
        // Twenty attempts have nineteen 100 ms gaps between them, so at least 1900 ms must pass;
        // 4000 ms leaves room for a slow machine.
        QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        // Unlike a refusal line, the give-up line writes the code as (errno=2) rather than in
        // brackets.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Failed to open \"%1\". No such file or directory (errno=2)").arg(missing)});
        QVERIFY(!QFileInfo::exists(missing));
    }

    void streamOnFolderRetriesSilently()
    {
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // A folder opened as a read stream passes the checks, so it is retried for the full two
        // seconds and ends without any log line.
        QVERIFY(FileDirTools::fopen(folder(), QStringLiteral("rb")) == nullptr);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        QVERIFY(log.lines().isEmpty());
    }

    void opensOnALaterAttempt()
    {
        const QString late = folder() + QStringLiteral("/late.bin");
        // The file appears only after about 350 ms, so open has to succeed on a later attempt,
        // between 300 and 1900 ms after the start.
        std::thread maker([late]() {
            QThread::msleep(350);
            QFile file(late);
            if (file.open(QIODevice::WriteOnly))
                file.write("late");
        });
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const int descriptor = FileDirTools::open(late, FileDirTools::readWriteFlags());
        const qint64 elapsed = clock.elapsed();
        // The join comes after the timing and before the read, so the four bytes are in the file
        // even if the descriptor opened it between its creation and the write.
        maker.join();
        QVERIFY(descriptor >= 0);
        char buffer[4];
        QCOMPARE(::read(descriptor, buffer, 4), ssize_t(4));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("late"));
        ::close(descriptor);
        QVERIFY2(elapsed >= 300 && elapsed < 1900, qPrintable(QString::number(elapsed)));
        QVERIFY(log.lines().isEmpty());
    }

    void opensExistingFiles()
    {
        const QString path = folder() + QStringLiteral("/plain.bin");
        makeFile(path, "abcdef");
        // writeFlags open an existing file at offset 0 without truncating, so writing X replaces
        // only the first byte: abcdef becomes Xbcdef.
        const int descriptor = FileDirTools::open(path, FileDirTools::writeFlags());
        QVERIFY(descriptor >= 0);
        // Neither creates nor truncates.
        QCOMPARE(::write(descriptor, "X", 1), ssize_t(1));
        ::close(descriptor);
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("Xbcdef"));

        // Unlike writeFlags, a w stream creates the missing file.
        FILE* stream = FileDirTools::fopen(folder() + QStringLiteral("/made.txt"), QStringLiteral("w"));
        QVERIFY(stream);
        std::fclose(stream);
        QVERIFY(QFileInfo::exists(folder() + QStringLiteral("/made.txt")));
    }

    void permissionRefusals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("streamMode"); // empty: descriptor open
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("line");
        const QString path = folder() + QStringLiteral("/guarded.bin");
        QTest::newRow("read only, read-write") << 0444 << QString() << FileDirTools::readWriteFlags()
            << QStringLiteral("Failed to open \"%1\" as writable because it is read only. Permission denied [13]").arg(path);
        QTest::newRow("read only, write") << 0444 << QString() << FileDirTools::writeFlags()
            << QStringLiteral("Failed to open \"%1\" as writable because it is read only. Permission denied [13]").arg(path);
        QTest::newRow("unreadable") << 0000 << QString() << FileDirTools::readFlags()
            << QStringLiteral("Failed to open \"%1\" because it is not readable. Permission denied [13]").arg(path);
        QTest::newRow("stream read only, w") << 0444 << QStringLiteral("wb") << 0
            << QStringLiteral("Failed to fopen \"%1\" as writable because it is read only. Permission denied [13]").arg(path);
        QTest::newRow("stream unreadable") << 0000 << QStringLiteral("rb") << 0
            << QStringLiteral("Failed to fopen \"%1\" because it is not readable. Permission denied [13]").arg(path);
        // A read-only file opened for reading is the control row: it must open quickly and log
        // nothing.
        QTest::newRow("read only, read") << 0444 << QString() << FileDirTools::readFlags() << QString();
    }

    void permissionRefusals()
    {
        QFETCH(int, mode);
        QFETCH(QString, streamMode);
        QFETCH(int, flags);
        QFETCH(QString, line);
        const QString path = folder() + QStringLiteral("/guarded.bin");
        // Removing the file first lets makeFile write it again even when an earlier row left it
        // read only or unreadable.
        QFile::remove(path);
        makeFile(path, "secret", mode);
        // The lambda runs as an unprivileged user and returns one byte string: opened or refused,
        // then quick or slow against 90 ms, then the log lines joined by newlines. An empty
        // optional means no such process could start.
        const std::optional<QByteArray> outcome = TestSupport::runUnprivilegedBytes([&]() -> QByteArray {
            // If the unprivileged user cannot even see the file, the check is skipped rather than
            // failed.
            if (!QFileInfo::exists(path))
                return "unreachable";
            TestSupport::LogCapture log;
            QElapsedTimer clock;
            clock.start();
            bool opened;
            if (streamMode.isEmpty()) {
                const int descriptor = FileDirTools::open(path, flags);
                opened = descriptor >= 0;
                if (opened)
                    ::close(descriptor);
            } else {
                FILE* stream = FileDirTools::fopen(path, streamMode);
                opened = stream != nullptr;
                if (opened)
                    std::fclose(stream);
            }
            const QByteArray quick = clock.elapsed() < 90 ? "quick" : "slow";
            return (opened ? "opened|" : "refused|") + quick + "|" + log.lines().join(QLatin1Char('\n')).toUtf8();
        });
        if (!outcome)
            QSKIP("no unprivileged process could be started for this permission check");
        if (*outcome == "unreachable")
            QSKIP("the sandbox folder is not reachable for the unprivileged user");
        if (line.isEmpty())
            QCOMPARE(QString::fromUtf8(*outcome), QStringLiteral("opened|quick|"));
        else
            QCOMPARE(QString::fromUtf8(*outcome), QStringLiteral("refused|quick|") + line);
    }

    void pathForms()
    {
        QCOMPARE(FileDirTools::shortPath(QStringLiteral("/a/b c")), QStringLiteral("/a/b c"));
        // A path without blanks gives two identical forms here, and an empty path gives no forms
        // at all.
        QCOMPARE(FileDirTools::pathForms(QStringLiteral("/a/b")), (QStringList{QStringLiteral("/a/b"), QStringLiteral("/a/b")}));
        QCOMPARE(FileDirTools::pathForms(QString()), QStringList());
    }

    void wideCopies()
    {
        // The emoji lies beyond U+FFFF, so it is a surrogate pair in the QString and must still
        // come back whole after the copy to wchar_t.
        const QString text = QStringLiteral("a\u00e9\U0001F600z");
        wchar_t* wide = FileDirTools::toWideArray(text);
        QCOMPARE(QString::fromWCharArray(wide), text);
        delete[] wide;
        wide = FileDirTools::utf8ToWide("gen\xC3\xA9tique");
        QCOMPARE(QString::fromWCharArray(wide), QStringLiteral("gen\u00e9tique"));
        delete[] wide;
        // A null UTF-8 pointer still yields an allocated empty string, which the caller frees with
        // delete[] like the others.
        wide = FileDirTools::utf8ToWide(nullptr);
        QCOMPARE(wide[0], L'\0');
        delete[] wide;
    }
};

QS_TEST_MAIN(TestFileDirToolsOpen)
#include "tst_fileDirToolsOpen.moc"
