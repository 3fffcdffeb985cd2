/*
 * Tests that the FileDirTools writers put exactly the expected bytes on disk and refuse bad
 * destinations, each failure with exact log lines and errno. The bad destinations covered are a
 * missing folder, a folder, a full volume, a FIFO, a socket, a device and a name holding NUL. The
 * destination rows also cover compressors, movers and copiers, which run in a separate writerPeer
 * process. Log output is captured with LogCapture and compared line by line, so initTestCase fixes
 * the C message locale to keep strerror texts in English. A tmpfs mount point is recorded in
 * mounted, and cleanup can detach it even after a check fails midway.
 */
#include "_fileDirTools/fileDirTools.h"
#include "tools/compressionTools.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// Paths live in the sandbox's write folder, which initTestCase creates.
QString scratch(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/write/") + name;
}

// kind follows the data tables: 0 is the text writer, 1 the text writer with BOM, and any other
// value the binary writer. Text goes to the text writers and bytes to the binary one.
bool write(int kind, const QString& path, const QString& text, const QByteArray& bytes)
{
    if (kind == 0)
        return FileDirTools::writeTextFile(path, text);
    if (kind == 1)
        return FileDirTools::writeTextFileWithBom(path, text);
    return FileDirTools::writeBinaryFile(path, bytes);
}

// This is the writer's own open-failure line, which follows the opening layer's line; only the
// binary writer words it differently.
QString openFailureLine(int kind, const QString& path)
{
    return (kind == 2 ? QStringLiteral("Failed to open writable binary file: ") : QStringLiteral("Failed to open writable text file: "))
           + path;
}

// Fills the file system of folder to its last byte.
bool fill(const QString& folder)
{
    // O_EXCL makes the fill fail if a filler file already exists, rather than extending an old
    // one.
    const int descriptor = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    const QByteArray chunk(65536, 'f');
    // Each loop runs until write returns 0 or -1. The shrinking steps of 64 KiB, 4 KiB and then
    // one byte use up the last partial block as well.
    for (const int size : {65536, 4096, 1}) {
        while (::write(descriptor, chunk.constData(), size_t(size)) > 0) {
        }
    }
    // Only a final ENOSPC counts as full, and errno is read before close can change it.
    const bool full = errno == ENOSPC;
    ::close(descriptor);
    return full;
}

} // namespace

class TestFileDirToolsWrite : public QObject
{
    Q_OBJECT

    QByteArray mounted; // unmounted after each test

private Q_SLOTS:
    void initTestCase()
    {
        // The compared log lines embed strerror texts, which are English only under the C locale.
        std::setlocale(LC_MESSAGES, "C");
        QVERIFY(QDir().mkpath(TestSupport::Sandbox::root() + QStringLiteral("/write")));
    }

    void cleanup()
    {
        // MNT_DETACH detaches the mount even if something still holds a file open in it.
        if (!mounted.isEmpty())
            ::umount2(mounted.constData(), MNT_DETACH);
        mounted.clear();
    }

    void writesExactBytes_data()
    {
        QTest::addColumn<int>("kind"); // 0 text, 1 text with BOM, 2 binary
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text x") << 0 << QStringLiteral("x") << QByteArray("x");
        QTest::newRow("bom x") << 1 << QStringLiteral("x") << QByteArray("\xEF\xBB\xBFx");
        // Line ends are written as given, with no translation between CR LF and LF.
        QTest::newRow("text line ends kept") << 0 << QStringLiteral("a\r\nb\nc\r") << QByteArray("a\r\nb\nc\r");
        QTest::newRow("text utf8") << 0 << QStringLiteral("\u00e9\u20ac") << QByteArray("\xC3\xA9\xE2\x82\xAC");
        QTest::newRow("text empty") << 0 << QString() << QByteArray();
        // Binary content keeps the embedded zero byte and the 0xFF byte.
        QTest::newRow("binary with zero") << 2 << QString() << QByteArray("a\0b\xFF", 4);
        QTest::newRow("binary empty") << 2 << QString() << QByteArray();
    }

    void writesExactBytes()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        const QString path = scratch(QStringLiteral("exact.bin"));
        // An older, longer content must be replaced, not overwritten in part.
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // 100 bytes of o must not survive behind the shorter new content.
            QVERIFY(old.write(QByteArray(100, 'o')) == 100);
        }
        TestSupport::LogCapture log;
        bool ok = false;
        if (kind == 0)
            ok = FileDirTools::writeTextFile(path, text);
        else if (kind == 1)
            ok = FileDirTools::writeTextFileWithBom(path, text);
        else
            ok = FileDirTools::writeBinaryFile(path, expected);
        QVERIFY(ok);
        QCOMPARE(contentOf(path), expected);
        // A successful write logs nothing at all.
        QVERIFY(log.lines().isEmpty());
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        const QString missing = scratch(QStringLiteral("no/such/folder/f.txt"));
        // An empty name gives the write folder itself, so the writer is asked to open a directory.
        const QString folder = scratch(QString());
        QTest::newRow("text missing folder") << 0 << missing
                                             << QStringLiteral("Failed to open writable text file: ") + missing;
        QTest::newRow("bom missing folder") << 1 << missing
                                            << QStringLiteral("Failed to open writable text file: ") + missing;
        QTest::newRow("binary missing folder") << 2 << missing
                                               << QStringLiteral("Failed to open writable binary file: ") + missing;
        QTest::newRow("text onto folder") << 0 << folder
                                          << QStringLiteral("Failed to open writable text file: ") + folder;
        QTest::newRow("binary onto folder") << 2 << folder
                                            << QStringLiteral("Failed to open writable binary file: ") + folder;
    }

    void openFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QString, line);
        TestSupport::LogCapture log;
        bool ok = true;
        if (kind == 0)
            ok = FileDirTools::writeTextFile(path, QStringLiteral("x"));
        else if (kind == 1)
            ok = FileDirTools::writeTextFileWithBom(path, QStringLiteral("x"));
        else
            ok = FileDirTools::writeBinaryFile(path, QByteArray("x"));
        QVERIFY(!ok);
        QCOMPARE(log.lines(), QStringList{line});
        // A failed open must not create the missing parent folders.
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("no"))));
    }

    // The file opens but no byte finds room: never a success.
    void fullDiskIsAFailure_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::newRow("text small") << 0 << 1;
        // 1 << 20 is 1 MiB, far more than the volume could ever take.
        QTest::newRow("text large") << 0 << (1 << 20);
        QTest::newRow("bom small") << 1 << 1;
        QTest::newRow("binary small") << 2 << 3;
        QTest::newRow("binary large") << 2 << (1 << 20);
    }

    void fullDiskIsAFailure()
    {
        QFETCH(int, kind);
        QFETCH(int, size);
        if (!TestSupport::isRoot())
            QSKIP("a full tmpfs needs root to mount");
        const QString folder = scratch(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(folder));
        // A 64 KiB tmpfs keeps fill() short; a failed mount skips the row rather than failing it.
        if (::mount("qs-test", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("mount failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        // This is recorded right after mounting and before any check that could return early, so
        // cleanup always unmounts.
        mounted = QFile::encodeName(folder);
        QVERIFY(fill(folder));
        const QString path = folder + QStringLiteral("/out.txt");
        TestSupport::LogCapture log;
        QVERIFY(!write(kind, path, QString(size, QLatin1Char('x')), QByteArray(size, 'x')));
        if (kind == 2) {
            // The binary writer reports the byte count; with size 3 the line reads Only 0 out of 3
            // bytes.
            QCOMPARE(log.lines(), QStringList{QStringLiteral("Write failed. Only 0 out of %1 bytes were written to %2").arg(size).arg(path)});
        } else {
            QCOMPARE(log.lines().size(), 1);
            // The text writer's line starts with the path, and the system's reason text follows
            // it.
            QVERIFY2(log.lines().first().startsWith(QStringLiteral("Failed to write text file: %1. ").arg(path)),
                     qPrintable(log.lines().first()));
            QVERIFY(log.contains(QStringLiteral("No space left on device")));
        }
    }

    // A FIFO (with or without a reader), a socket or a device where a file
    // is expected is refused at once, with the opening layer's line; nothing
    // waits for a reader. Rows run in a child with a time limit.
    void specialFilesAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("special");
        for (int kind : {0, 1, 2}) {
            // Row names join both parts, giving for example bom socket.
            const char* name = kind == 0 ? "text" : (kind == 1 ? "bom" : "binary");
            for (const char* special : {"fifo", "fifo with a reader", "socket", "/dev/null", "/dev/full"})
                QTest::addRow("%s %s", name, special) << kind << QString::fromLatin1(special);
        }
    }

    void specialFilesAreRefused()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(int, kind);
        QFETCH(QString, special);
        QString path = scratch(QStringLiteral("special"));
        int reader = -1;
        if (special.startsWith(QLatin1String("fifo"))) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            if (special.endsWith(QLatin1String("reader")))
                reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else if (special == QLatin1String("socket")) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // The strict less-than leaves room for the terminating zero that the value-initialized
            // address already holds.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(socket >= 0);
            // bind creates the socket file, and closing the socket leaves that file in place.
            QCOMPARE(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(socket);
        } else {
            path = special;
            // The device rows use the real device path and skip when it is not writable here.
            if (!QFileInfo(path).isWritable())
                QSKIP("the device is not available here");
        }
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // errno is cleared so that whatever it holds afterwards comes from the write attempt.
        errno = 0;
        const bool written = write(kind, path, QStringLiteral("x"), QByteArray("x"));
        // errno is captured before any further call can overwrite it.
        const int failure = written ? 0 : errno;
        QVERIFY(!written);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // The reasons are compared as strerror texts, so a mismatch names both reasons in the
        // failure output.
        QCOMPARE(QString::fromLocal8Bit(std::strerror(failure)), QString::fromLocal8Bit(std::strerror(EINVAL)));
        // Two lines are expected: the opening layer's refusal, then the writer's own open-failure
        // line.
        QCOMPARE(log.lines(), (QStringList{QStringLiteral("Failed to open \"%1\" because it is not a regular file.").arg(path),
                                           openFailureLine(kind, path)}));
        if (reader >= 0) {
            char byte;
            // A read of 0 means end of file with nothing pending, so the writer put no byte into
            // the FIFO.
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0)); // nothing reached the reader
            ::close(reader);
        }
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The special file is left in place with its type unchanged.
        QVERIFY(!S_ISREG(info.st_mode));
    }

    // Every writer refuses a FIFO, socket or device at its destination with
    // EINVAL (a folder moved onto one with EEXIST, as its line says), also
    // where its line is the first the process prints.
    void specialDestinationsGiveTheReason_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("special");
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("saysNotRegular"); // the error texts say the file could not be made
        for (const char* special : {"fifo", "socket", "device"}) {
            // Each name is passed to writerPeer, which runs that writer against the special
            // destination.
            for (const char* writer : {"text", "bom", "binary", "gunzip", "unxz", "gzip", "bzip2", "xz", "zip",
                                       "zip files", "unzipSingleFile"})
                QTest::addRow("%s onto a %s", writer, special) << QString::fromLatin1(writer) << QString::fromLatin1(special)
                                                               << EINVAL << false;
            // moveFile and copyFile also print the fixed empty-file error text checked below.
            QTest::addRow("moveFile onto a %s", special) << QStringLiteral("moveFile") << QString::fromLatin1(special) << EINVAL << true;
            QTest::addRow("copyFile onto a %s", special) << QStringLiteral("copyFile") << QString::fromLatin1(special) << EINVAL << true;
            // Moving a directory onto an existing special file fails with EEXIST rather than
            // EINVAL.
            QTest::addRow("moveDirectory onto a %s", special)
                << QStringLiteral("moveDirectory") << QString::fromLatin1(special) << EEXIST << false;
        }
    }

    void specialDestinationsGiveTheReason()
    {
        QFETCH(QString, writer);
        QFETCH(QString, special);
        QFETCH(int, failure);
        QFETCH(bool, saysNotRegular);
        const QString folder = scratch(QStringLiteral("peer"));
        // Leftovers are removed so that mkfifo and mknod below do not fail with EEXIST.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString data = folder + QStringLiteral("/data");
        QVERIFY(writeFile(data, "payload"));
        QString source = data;
        // The decompressing writers are given a valid compressed source, so any refusal comes from
        // the destination.
        if (writer == QLatin1String("gunzip")) {
            source = data + QStringLiteral(".gz");
            QVERIFY(CompressionTools::gzipCompress(data, source));
        } else if (writer == QLatin1String("unxz")) {
            source = data + QStringLiteral(".xz");
            QVERIFY(CompressionTools::xzCompress(data, source));
        } else if (writer == QLatin1String("unzipSingleFile")) {
            source = data + QStringLiteral(".zip");
            QVERIFY(CompressionTools::zip(data, source));
        } else if (writer == QLatin1String("moveDirectory")) {
            source = folder + QStringLiteral("/tree");
            QVERIFY(QDir().mkdir(source));
        }
        const QString destination = folder + QStringLiteral("/special");
        const QByteArray nativeDestination = QFile::encodeName(destination);
        if (special == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(nativeDestination.constData(), 0600), 0);
        } else if (special == QLatin1String("socket")) {
            // mknod with S_IFSOCK makes a socket inode without binding anything to it.
            QCOMPARE(::mknod(nativeDestination.constData(), S_IFSOCK | 0600, 0), 0);
        } else {
            if (!TestSupport::isRoot())
                QSKIP("making a device needs root");
            QCOMPARE(::mknod(nativeDestination.constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // as /dev/null
        }
        QProcess peer;
        // A fresh process makes the writer's lines the first that process prints; the peer gets
        // the writer name, the destination and the source.
        peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/writerPeer"), {writer, destination, source});
        QVERIFY(peer.waitForFinished(20000));
        QCOMPARE(peer.exitCode(), 0);
        // The first output line holds the errno text, and the remaining lines hold the error texts
        // the writer reported.
        const QStringList said = QString::fromLocal8Bit(peer.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(said.first(), QString::fromLocal8Bit(std::strerror(failure)));
        const QString errors = said.mid(1).join(QLatin1Char('\n'));
        // Only the moveFile and copyFile rows have a fixed error text to compare.
        if (saysNotRegular)
            QCOMPARE(errors, QStringLiteral("Could not create empty file. Invalid argument [22]"));
        struct stat info;
        // lstat checks the destination entry itself, which must still be neither a regular file
        // nor a folder.
        QCOMPARE(::lstat(nativeDestination.constData(), &info), 0);
        QVERIFY(!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
        // The source must survive a refused write, move or copy.
        QVERIFY(QFileInfo::exists(source));
    }

    // A NUL character would cut the name short: the file named by the text
    // before it is neither made nor changed.
    void namesWithNulAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("exists");
        QTest::newRow("text over a file") << 0 << true;
        QTest::newRow("bom over a file") << 1 << true;
        QTest::newRow("binary over a file") << 2 << true;
        QTest::newRow("text new") << 0 << false;
        QTest::newRow("binary new") << 2 << false;
    }

    void namesWithNulAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(bool, exists);
        const QString cut = scratch(QStringLiteral("nul.txt"));
        QFile::remove(cut);
        if (exists)
            QVERIFY(writeFile(cut, "kept"));
        QString path = cut;
        // Appending a NUL and then b means a C string of this name would stop at nul.txt.
        path += QChar(0);
        path += QStringLiteral("b");
        TestSupport::LogCapture log;
        QVERIFY(!write(kind, path, QStringLiteral("new"), QByteArray("new")));
        if (exists)
            QCOMPARE(contentOf(cut), QByteArray("kept"));
        else
            QVERIFY(!QFileInfo::exists(cut));
        // Exactly two lines are expected. In the first, the NUL appears as the two characters
        // backslash and zero.
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().first(), QStringLiteral("Refusing \"%1\\0b\" because its name holds a NUL character.").arg(cut));
    }
};

QS_TEST_MAIN(TestFileDirToolsWrite)
#include "tst_fileDirToolsWrite.moc"
