/*
 * Checks how MemoryTools turns memory figures into an estimate and a buffer size. It uses a
 * /proc/meminfo written into a temporary root that SystemFacts::setRootPath points at. Each data
 * row writes its file, then compares availableMemory() with the estimate in bytes and
 * bufferSize(request, minimum) with the size. Cleanup clears the root path after each test.
 */
#include "testSupport.h"

#include "platform/systemFacts.h"
#include "tools/memoryTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestMemoryTools : public QObject
{
    Q_OBJECT

private:
    // A /proc/meminfo of the test's own, or none at all when meminfo is null.
    static void useMemInfo(QTemporaryDir& root, const QByteArray& meminfo)
    {
        // The root is set even when no file follows, so a null meminfo case reads an empty folder
        // and not the machine's own file.
        SystemFacts::setRootPath(root.path());
        if (meminfo.isNull())
            return;
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/proc")));
        QFile file(root.path() + QStringLiteral("/proc/meminfo"));
        // WriteOnly truncates, so a later call on the same root replaces the earlier figures.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(meminfo), meminfo.size());
    }

    static QByteArray memInfo(quint64 totalKb, quint64 availableKb)
    {
        // MemFree is ignored: in the tiny case it would give 123 kB, yet the estimate expected
        // there is half the 2 kB total.
        return QStringLiteral("MemTotal:       %1 kB\nMemFree:          123 kB\nMemAvailable:   %2 kB\n")
            .arg(totalKb)
            .arg(availableKb)
            .toLatin1();
    }

private Q_SLOTS:
    void cleanup() { SystemFacts::setRootPath(QString()); }

    void sizesFollowTheMachinesMemory_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<quint64>("estimate");
        QTest::addColumn<quint64>("request");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<qint64>("expected");

        const quint64 GiB = 1024 * 1024; // in kB
        // 16 GiB total, 2 GiB free: half the total is over the cap, and 45 %
        // of the cap is over the ceiling.
        const QByteArray big = memInfo(16 * GiB, 2 * GiB);
        // Half of 16 GiB is 8589934592 bytes, so the estimate stops at the 4294967295 cap. 45 % of
        // that is about 1.93e9, so sizes are held to 250000000, and requests up to it come back
        // unchanged; quint64(-1) is simply the largest request.
        QTest::newRow("big, small request") << big << 4294967295ULL << quint64(4 * 1024 * 1024) << 0 << qint64(4 * 1024 * 1024);
        QTest::newRow("big, no request") << big << 4294967295ULL << quint64(0) << 0 << qint64(250000000);
        QTest::newRow("big, request over ceiling") << big << 4294967295ULL << quint64(300000000) << 0 << qint64(250000000);
        QTest::newRow("big, request -1") << big << 4294967295ULL << quint64(-1) << 0 << qint64(250000000);
        QTest::newRow("big, request one under") << big << 4294967295ULL << quint64(249999999) << 0 << qint64(249999999);

        // Available memory above half the total wins: 300 MiB, 45 % of it.
        const QByteArray available = memInfo(400 * 1024, 300 * 1024);
        // 0.45 × 314572800 = 141557760, while half the total would be only 200 MiB.
        QTest::newRow("available wins") << available << quint64(314572800) << quint64(0) << 0 << qint64(141557760);
        // Half the total above available memory wins: 512 MiB, 45 % of it.
        const QByteArray half = memInfo(1 * GiB, 100 * 1024);
        // 0.45 × 536870912 = 241591910.4, cut to 241591910; a request one byte over is clamped to
        // it.
        QTest::newRow("half of total wins") << half << quint64(536870912) << quint64(0) << 0 << qint64(241591910);
        QTest::newRow("request over limit") << half << quint64(536870912) << quint64(241591911) << 0 << qint64(241591910);
        QTest::newRow("minimum below 45 % share") << half << quint64(536870912) << quint64(0) << 4096 << qint64(241591910);

        // 2 kB of memory: 45 % of 1 kB is under the floor.
        const QByteArray tiny = memInfo(2, 0);
        // Half of 2 kB is 1024 bytes and 0.45 × 1024 = 460.8, which is raised to the 1024 floor. A
        // minimum of 5000 replaces the floor, yet a request of 100 below that minimum is returned
        // as is.
        QTest::newRow("tiny: floor") << tiny << quint64(1024) << quint64(0) << 0 << qint64(1024);
        QTest::newRow("tiny: negative minimum") << tiny << quint64(1024) << quint64(0) << -5 << qint64(1024);
        QTest::newRow("tiny: minimum raises floor") << tiny << quint64(1024) << quint64(0) << 5000 << qint64(5000);
        QTest::newRow("tiny: small request") << tiny << quint64(1024) << quint64(100) << 5000 << qint64(100);

        // No figures at all: the floor, never zero.
        QTest::newRow("no meminfo") << QByteArray() << quint64(0) << quint64(0) << 0 << qint64(1024);
        // With MemTotal alone the estimate is half of 1000 kB, 512000 bytes, and 45 % of it is
        // 230400.
        QTest::newRow("garbled meminfo") << QByteArray("MemTotal: lots\n") << quint64(0) << quint64(0) << 0 << qint64(1024);
        QTest::newRow("no MemAvailable") << QByteArray("MemTotal: 1000 kB\n") << quint64(512000) << quint64(0) << 0
                                         << qint64(230400);
    }

    void sizesFollowTheMachinesMemory()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(quint64, estimate);
        QFETCH(quint64, request);
        QFETCH(int, minimum);
        QFETCH(qint64, expected);
        QTemporaryDir root(TestSupport::Sandbox::root() + QStringLiteral("/root-XXXXXX"));
        useMemInfo(root, meminfo);
        QCOMPARE(MemoryTools::availableMemory(), estimate);
        QCOMPARE(MemoryTools::bufferSize(request, minimum), expected);
    }

    // The figures are read at every call, not once.
    void followsAChangingMachine()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + QStringLiteral("/root-XXXXXX"));
        useMemInfo(root, memInfo(2, 0));
        // After the rewrite, half of 16 GiB passes the cap, so the size must jump to the ceiling;
        // a first reading kept from before would still give 1024.
        QCOMPARE(MemoryTools::bufferSize(), qint64(1024));
        useMemInfo(root, memInfo(16 * 1024 * 1024, 0));
        QCOMPARE(MemoryTools::bufferSize(), qint64(250000000));
    }

    // This machine's own figures give a usable size.
    void realMachine()
    {
        // Cleanup has cleared the root path by now, so the real system's figures are read and only
        // the floor and ceiling can be checked.
        const qint64 size = MemoryTools::bufferSize();
        QVERIFY2(size >= 1024 && size <= 250000000, qPrintable(QString::number(size)));
        QVERIFY(MemoryTools::availableMemory() > 0);
    }
};

QS_TEST_MAIN(TestMemoryTools)
#include "tst_memoryTools.moc"
