#include "_fileDirTools/fileDirTools.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>

using namespace FileFixtures;

namespace {

QString scratch(const QString& name)
{
    return TestSupport::Sandbox::root() + QStringLiteral("/write/") + name;
}

} // namespace

class TestFileDirToolsWrite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(TestSupport::Sandbox::root() + QStringLiteral("/write")));
    }

    void writesExactBytes_data()
    {
        QTest::addColumn<int>("kind"); // 0 text, 1 text with BOM, 2 binary
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text x") << 0 << QStringLiteral("x") << QByteArray("x");
        QTest::newRow("bom x") << 1 << QStringLiteral("x") << QByteArray("\xEF\xBB\xBFx");
        QTest::newRow("text line ends kept") << 0 << QStringLiteral("a\r\nb\nc\r") << QByteArray("a\r\nb\nc\r");
        QTest::newRow("text utf8") << 0 << QStringLiteral("\u00e9\u20ac") << QByteArray("\xC3\xA9\xE2\x82\xAC");
        QTest::newRow("text empty") << 0 << QString() << QByteArray();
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
        QVERIFY(log.lines().isEmpty());
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        const QString missing = scratch(QStringLiteral("no/such/folder/f.txt"));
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
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("no"))));
    }

    // The device opens but every write fails with ENOSPC: never a success.
    void fullDiskIsAFailure_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::newRow("text small") << 0 << 1;
        QTest::newRow("text large") << 0 << (1 << 20);
        QTest::newRow("bom small") << 1 << 1;
        QTest::newRow("binary small") << 2 << 3;
        QTest::newRow("binary large") << 2 << (1 << 20);
    }

    void fullDiskIsAFailure()
    {
        QFETCH(int, kind);
        QFETCH(int, size);
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("/dev/full is not available here");
        const QString path = QStringLiteral("/dev/full");
        TestSupport::LogCapture log;
        bool ok = true;
        if (kind == 0)
            ok = FileDirTools::writeTextFile(path, QString(size, QLatin1Char('x')));
        else if (kind == 1)
            ok = FileDirTools::writeTextFileWithBom(path, QString(size, QLatin1Char('x')));
        else
            ok = FileDirTools::writeBinaryFile(path, QByteArray(size, 'x'));
        QVERIFY(!ok);
        if (kind == 2) {
            QCOMPARE(log.lines(), QStringList{QStringLiteral("Write failed. Only 0 out of %1 bytes were written to /dev/full").arg(size)});
        } else {
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().first().startsWith(QStringLiteral("Failed to write text file: /dev/full. ")),
                     qPrintable(log.lines().first()));
            QVERIFY(log.contains(QStringLiteral("No space left on device")));
        }
    }
};

QS_TEST_MAIN(TestFileDirToolsWrite)
#include "tst_fileDirToolsWrite.moc"
