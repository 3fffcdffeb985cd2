// The maintenance helpers that sections share: preference repair and moving
// paths to the Recycle Bin.
#include "app/supportData.h"
#include "services/baseSettings.h"
#include "services/settingsTools.h"

#include "asUnprivilegedUser.h"
#include "fileFixtures.h"
#include "settingsFixtures.h"
#include "smallVolume.h"
#include "testSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Lets anyone pass through every folder above path (the test sandboxes are
// private); gives back the modes to restore.
QList<std::pair<QByteArray, mode_t>> openTheWayTo(const QString& path)
{
    QList<std::pair<QByteArray, mode_t>> changed;
    for (QString folder = QFileInfo(path).absolutePath(); folder != QLatin1String("/");
         folder = QFileInfo(folder).absolutePath()) {
        const QByteArray name = QFile::encodeName(folder);
        struct stat info;
        if (::stat(name.constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0
            && ::chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH) == 0)
            changed.append({name, mode_t(info.st_mode & 07777)});
    }
    return changed;
}

} // namespace

class TestSupportData : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString at(const QString& name) const { return dir.filePath(name); }

private slots:
    void repairPreferences_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("value emptied") << QByteArray("[ntp]\ndateTime=@DateTime(abc)\n")
                                       << QByteArray("[ntp]\ndateTime=@DateTime()\n");
        QTest::newRow("already empty") << QByteArray("[ntp]\ndateTime=@DateTime()\n")
                                       << QByteArray("[ntp]\ndateTime=@DateTime()\n");
        QTest::newRow("two on a line") << QByteArray("a=@DateTime(\\0\\x1) b=@DateTime(xyz)\n")
                                       << QByteArray("a=@DateTime() b=@DateTime()\n");
        QTest::newRow("marker first stops at once") << QByteArray("=@DateTime(abc)\nx=@DateTime(d)\n")
                                                    << QByteArray("=@DateTime(abc)\nx=@DateTime(d)\n");
        QTest::newRow("no closing bracket") << QByteArray("a=@DateTime(1)\nb=@DateTime(2\n")
                                            << QByteArray("a=@DateTime()\nb=@DateTime(2\n");
        // Only a stored date-time is emptied: a value that begins with the
        // marker, in quotes or not, and each such element of a list. Text
        // that holds the marker elsewhere stays byte for byte.
        QTest::newRow("inside a text value") << QByteArray("[notes]\nnote=x=@DateTime(keep me)\n")
                                             << QByteArray("[notes]\nnote=x=@DateTime(keep me)\n");
        QTest::newRow("inside a quoted text value") << QByteArray("note=\"x=@DateTime(keep me)\"\n")
                                                    << QByteArray("note=\"x=@DateTime(keep me)\"\n");
        QTest::newRow("text with brackets after") << QByteArray("note=\"see=@DateTime(x) and more)\"\nd=@DateTime(q)\n")
                                                  << QByteArray("note=\"see=@DateTime(x) and more)\"\nd=@DateTime()\n");
        QTest::newRow("formula") << QByteArray("f=\"=A1&\\\"=@DateTime(\\\"&B1&\\\")\\\"\"\n")
                                 << QByteArray("f=\"=A1&\\\"=@DateTime(\\\"&B1&\\\")\\\"\"\n");
        QTest::newRow("list of two date-times") << QByteArray("l=@DateTime(\\0\\x1), @DateTime(\\0\\x2)\n")
                                                << QByteArray("l=@DateTime(), @DateTime()\n");
        QTest::newRow("quoted date-time") << QByteArray("k=\"@DateTime(\\0;\\x1)\"\nx=1\n")
                                          << QByteArray("k=\"@DateTime()\"\nx=1\n");
        QTest::newRow("list of quoted date-times")
            << QByteArray("l=\"@DateTime(,)\", \"@DateTime(=)\"\n") << QByteArray("l=\"@DateTime()\", \"@DateTime()\"\n");
        QTest::newRow("list of text and date-times")
            << QByteArray("l=\"a=@DateTime(b)\", @DateTime(c), x=@DateTime(d)\n")
            << QByteArray("l=\"a=@DateTime(b)\", @DateTime(), x=@DateTime(d)\n");
        QTest::newRow("comment line") << QByteArray("; x=@DateTime(abc)\nk=@DateTime(d)\n")
                                      << QByteArray("; x=@DateTime(abc)\nk=@DateTime()\n");
        QTest::newRow("comment after a value") << QByteArray("k=v ;c=@DateTime(x)\n")
                                               << QByteArray("k=v ;c=@DateTime(x)\n");
        QTest::newRow("marker in a key") << QByteArray("@DateTime(x)=1\na%3D@DateTime(y)=2\n")
                                         << QByteArray("@DateTime(x)=1\na%3D@DateTime(y)=2\n");
        QTest::newRow("marker in a section line") << QByteArray("[s=@DateTime(x)]\nk=1\n")
                                                  << QByteArray("[s=@DateTime(x)]\nk=1\n");
        QTest::newRow("text over two lines in quotes")
            << QByteArray("note=\"a\nb=@DateTime(c)\"\n") << QByteArray("note=\"a\nb=@DateTime(c)\"\n");
        QTest::newRow("no marker") << QByteArray("[common]\nfontSize=big\n") << QByteArray("[common]\nfontSize=big\n");
        // Bytes that are not UTF-8 stay as they were while a value is emptied.
        // The stored bytes of a date-time may hold ")" (0x29): the whole
        // value goes, up to its last ")".
        QTest::newRow("bracket inside the value")
            << QByteArray("[ntp]\ndateTime=@DateTime(\\0\\0\\0\\x10\\0\\0%\\x8b\\x15\\0\\0\\0)\\x1)\nx=1\n")
            << QByteArray("[ntp]\ndateTime=@DateTime()\nx=1\n");
        QTest::newRow("bracket inside, list element")
            << QByteArray("k=@DateTime(a)b), c)\n") << QByteArray("k=@DateTime(), c)\n");
        QTest::newRow("bracket inside, two on a line")
            << QByteArray("a=@DateTime(\\0)\\x1) b=@DateTime(x)y)\n") << QByteArray("a=@DateTime() b=@DateTime()\n");
        QTest::newRow("bracket inside, quoted")
            << QByteArray("k=@DateTime(\";)\\x1)\"\n") << QByteArray("k=@DateTime()\"\n");
        QTest::newRow("not UTF-8 elsewhere") << QByteArray("n=caf\xe9\nd=@DateTime(q)\n")
                                             << QByteArray("n=caf\xe9\nd=@DateTime()\n");
    }
    void repairPreferences()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString path = at(QStringLiteral("Quillara.ini"));
        QVERIFY(writeFile(path, before));
        const ino_t inode = inodeOf(path);
        SupportData::repairPreferences(path);
        QCOMPARE(contentOf(path), after);
        // Replaced through a new file when it changed, untouched otherwise.
        QCOMPARE(inodeOf(path) == inode, before == after);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);
    }

    // Values QSettings wrote: text that holds the marker reads back as it
    // was written, every stored date-time (alone, quoted because its bytes
    // hold "," ";" or "=", or in a list) reads back empty.
    void repairEmptiesDateTimesOnly()
    {
        const QString path = at(QStringLiteral("written.ini"));
        const QStringList texts{QStringLiteral("x=@DateTime(keep me)"), QStringLiteral("see=@DateTime(x) and more)"),
                                QStringLiteral("=A1&\"=@DateTime(\"&B1&\")\""), QStringLiteral("@DateTime(not one)"),
                                QStringLiteral("a, @DateTime(b), c")};
        // 41, 44, 59 and 61 ms after midnight: the stored bytes hold ")", ",", ";" and "=".
        QList<QDateTime> times;
        for (const int ms : {41, 44, 59, 61})
            times.append(QDateTime(QDate(2024, 5, 6), QTime(0, 0, 0, ms), Qt::UTC));
        {
            QSettings plain(path, QSettings::IniFormat);
            for (int i = 0; i < texts.size(); ++i)
                plain.setValue(QStringLiteral("notes/text%1").arg(i), texts.at(i));
            plain.setValue(QStringLiteral("notes/list"), QStringList{texts.at(0), texts.at(4)});
            for (int i = 0; i < times.size(); ++i)
                plain.setValue(QStringLiteral("times/one%1").arg(i), times.at(i));
            plain.setValue(QStringLiteral("times/list"), QVariantList{times.at(0), times.at(1), times.at(3)});
            plain.setValue(QStringLiteral("times/mixed"), QVariantList{QStringLiteral("first"), times.at(2)});
        }
        const QByteArray written = contentOf(path);
        QVERIFY2(written.contains("=\"@DateTime("), written.constData());
        SupportData::repairPreferences(path);
        QVERIFY(contentOf(path) != written);
        QSettings plain(path, QSettings::IniFormat);
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(plain.value(QStringLiteral("notes/text%1").arg(i)), QVariant(texts.at(i)));
        QCOMPARE(plain.value(QStringLiteral("notes/list")).toStringList(), (QStringList{texts.at(0), texts.at(4)}));
        for (int i = 0; i < times.size(); ++i)
            QVERIFY2(!plain.value(QStringLiteral("times/one%1").arg(i)).toDateTime().isValid(), qPrintable(QString::number(i)));
        const QVariantList list = plain.value(QStringLiteral("times/list")).toList();
        QCOMPARE(list.size(), 3);
        for (const QVariant& element : list)
            QVERIFY(!element.toDateTime().isValid());
        const QVariantList mixed = plain.value(QStringLiteral("times/mixed")).toList();
        QCOMPARE(mixed.size(), 2);
        QCOMPARE(mixed.at(0), QVariant(QStringLiteral("first")));
        QVERIFY(!mixed.at(1).toDateTime().isValid());
        QCOMPARE(plain.allKeys().size(), texts.size() + 1 + times.size() + 2);
    }

    // A file the product wrote through plain QSettings stays in use after a
    // repair: its other values read as before, the emptied date-times read
    // as missing, and the network time is kept again.
    void repairedPreferencesStayInUse()
    {
        const QString path = SettingsFixtures::iniPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // 41 ms after midnight: the stored milliseconds hold the byte 0x29.
        const QDateTime bracketed(QDate(2024, 5, 6), QTime(0, 0, 0, 41), Qt::UTC);
        {
            QSettings plain(path, QSettings::IniFormat);
            plain.setValue(QStringLiteral("common/showExtensions"), false);
            plain.setValue(QStringLiteral("common/fontSize"), QStringLiteral("big"));
            plain.setValue(QStringLiteral("ntp/dateTime"), bracketed);
            plain.setValue(QStringLiteral("other/lastRun"), QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5)));
        }
        const QByteArray written = contentOf(path);
        QVERIFY2(written.contains("\\0\\0\\0)\\x1)"), written.constData());

        SupportData::repairPreferences(path);
        const QByteArray repaired = contentOf(path);
        QCOMPARE(repaired.count("@DateTime()"), 2);
        QVERIFY2(!repaired.contains("@DateTime()\\"), repaired.constData());
        QSettings plain(path, QSettings::IniFormat);
        QCOMPARE(plain.allKeys().size(), 4);
        QCOMPARE(plain.value(QStringLiteral("common/fontSize")).toString(), QStringLiteral("big"));

        BaseSettings settings;
        QVERIFY(settings.isBacked());
        QCOMPARE(settings.value(QStringLiteral("other/lastRun"), 7), QVariant(7));
        QVERIFY(!SettingsTools::showExtensions());
        QCOMPARE(SettingsTools::ntpDateTime(), QDateTime());
        const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        SettingsTools::setNtpDateTime(now);
        QCOMPARE(SettingsTools::ntpDateTime(), now);
        QVERIFY(!SettingsTools::showExtensions());
        QVERIFY(contentOf(path).contains("dateTime=2026-01-02T03:04:05Z"));
        QVERIFY(QFile::remove(path));
    }

    void repairOfWhatCannotBeReadWritesNothing()
    {
        SupportData::repairPreferences(at(QStringLiteral("missing.ini")));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("missing.ini"))));
        SupportData::repairPreferences(dir.path());
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    void repairOfAFifoDoesNotWait()
    {
        if (TestSupport::isTestChild()) {
            SupportData::repairPreferences(qEnvironmentVariable("QS_FIFO"));
            return;
        }
        const QString fifo = at(QStringLiteral("fifo.ini"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QS_FIFO"), fifo);
        QString output;
        const int code = TestSupport::runTestInChild(QStringLiteral("repairOfAFifoDoesNotWait"), environment, &output,
                                                     20000);
        QVERIFY2(code == 0, qPrintable(output));
        QVERIFY(QFileInfo(fifo).exists());
    }

    // A folder that takes no temporary file: a writable file in it is
    // rewritten in place, a read-only one keeps its content. As an
    // unprivileged user, for whom the folder's permissions count.
    void repairInAReadOnlyFolder_data()
    {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("writable file") << 0666 << true;
        QTest::newRow("read-only file") << 0444 << false;
    }
    void repairInAReadOnlyFolder()
    {
        QFETCH(int, fileMode);
        QFETCH(bool, repaired);
        const QString folder = at(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Quillara.ini");
        const QByteArray before("[common]\nshowExtensions=false\n[ntp]\ndateTime=@DateTime(\\0)\\x1)\nx=1\n");
        const QByteArray after("[common]\nshowExtensions=false\n[ntp]\ndateTime=@DateTime()\nx=1\n");
        QVERIFY(writeFile(path, before));
        const ino_t inode = inodeOf(path);
        const QList<std::pair<QByteArray, mode_t>> opened = openTheWayTo(folder);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() {
                SupportData::repairPreferences(path);
                return contentOf(path);
            },
            &why);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        for (const auto& [name, mode] : opened)
            ::chmod(name.constData(), mode);
        if (!out)
            QFAIL(qPrintable(QStringLiteral("no unprivileged user: %1").arg(why)));
        // What the unprivileged process read back shows it could read the file.
        QCOMPARE(*out, repaired ? after : before);
        QCOMPARE(contentOf(path), repaired ? after : before);
        QCOMPARE(inodeOf(path), inode);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Quillara.ini")});
    }

    // A full or nearly full volume: where the new copy cannot be written
    // (no block, one page taken by the lock file, no inode for the temporary) the
    // file is rewritten in place, which needs no room since it shrinks; where
    // the copy fits it replaces the file. Either way the file keeps every
    // byte but the emptied value, nothing else is left on the volume, and the
    // settings layer reads it back. Each row mounts in a private mount
    // namespace of its own, in a child process.
    void repairOnAFullVolume_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("no block, short file") << "none" << 300 << true;
        QTest::newRow("no block, long file") << "none" << 20000 << true;
        QTest::newRow("one page, file of two pages") << "page" << 6000 << true;
        // The lock file held during the repair takes a page of its own.
        QTest::newRow("one page, short file") << "page" << 300 << true;
        QTest::newRow("two pages, short file") << "two pages" << 300 << false;
        QTest::newRow("no inode, short file") << "inodes" << 300 << true;
        QTest::newRow("no inode, long file") << "inodes" << 20000 << true;
    }
    void repairOnAFullVolume()
    {
        QFETCH(QString, room);
        QFETCH(int, padding);
        QFETCH(bool, inPlace);
        if (!TestSupport::isRoot())
            QSKIP("mounting a small file system needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        const QString path = SettingsFixtures::iniPath();
        const QString volume = QFileInfo(path).absolutePath();
        QVERIFY(QDir().mkpath(volume));
        // The root folder, the settings file and the filler take every inode.
        if (!SmallVolume::mountAt(volume, room == QLatin1String("inodes") ? 3 : 0))
            QSKIP("tmpfs cannot be mounted here");
        const QByteArray head = "[common]\nshowExtensions=false\n[ntp]\n";
        const QByteArray tail = "\n[other]\npadding=" + QByteArray(padding, 'x') + "\n";
        const QByteArray before = head + "dateTime=@DateTime(\\0\\0\\0\\x10\\0\\0%\\x8b\\x15\\0\\0\\0)\\x1)" + tail;
        const QByteArray after = head + "dateTime=@DateTime()" + tail;
        QVERIFY(writeFile(path, before));
        const ino_t inode = inodeOf(path);
        const qint64 left = room == QLatin1String("page") ? 4096 : room == QLatin1String("two pages") ? 8192 : 0;
        QVERIFY(SmallVolume::fillLeaving(volume, left));
        QCOMPARE(SmallVolume::freeBytes(volume), left);
        if (room == QLatin1String("inodes"))
            QVERIFY(!QFile(volume + QStringLiteral("/probe")).open(QIODevice::WriteOnly));

        TestSupport::LogCapture log;
        SupportData::repairPreferences(path);
        QCOMPARE(contentOf(path), after);
        QCOMPARE(inodeOf(path) == inode, inPlace);
        QCOMPARE(QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("filler"), QStringLiteral("Quillara.ini")}));
        const QString fallback = QStringLiteral("Cannot replace %1 through a temporary file (No space left on device): "
                                                "rewriting it in place")
                                     .arg(path);
        QCOMPARE(log.lines(), inPlace ? QStringList{fallback} : QStringList());

        BaseSettings settings;
        QVERIFY(settings.isBacked());
        QVERIFY(!SettingsTools::showExtensions());
        QCOMPARE(SettingsTools::ntpDateTime(), QDateTime());
        QCOMPARE(settings.value(QStringLiteral("other/padding")).toString(), QString(padding, QLatin1Char('x')));
    }

    // Another program writing the preferences while they are repaired again
    // and again loses no key it was told was written: the repair reads and
    // replaces the file under the lock QSettings writes under. Each write of
    // the other program stores a date-time too, so that every repair between
    // two of its writes has something to empty.
    void repairKeepsWhatOthersWriteMeanwhile()
    {
        const QString path = SettingsFixtures::iniPath();
        SettingsFixtures::writeIni("[other]\npadding=" + QByteArray(200000, 'x') + "\n");
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(SettingsFixtures::peerProgram(), {QStringLiteral("write"), path, QStringLiteral("peer"), QStringLiteral("300")});
        QVERIFY(peer.waitForStarted());
        int repairs = 0;
        QDeadlineTimer limit(120000);
        while (!peer.waitForFinished(0)) {
            if (limit.hasExpired()) {
                peer.kill();
                peer.waitForFinished();
                QFAIL(qPrintable(QStringLiteral("the other writer did not finish: ") + peer.readAllStandardOutput().right(200)));
            }
            SupportData::repairPreferences(path);
            ++repairs;
            // QSettings waits for the lock in ever longer pauses: a moment
            // between repairs lets it have a turn.
            QThread::msleep(2);
        }
        QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.exitCode(), 0);
        const QList<QByteArray> written = peer.readAllStandardOutput().split('\n');
        QSettings plain(path, QSettings::IniFormat);
        QStringList lost;
        int reported = 0;
        for (const QByteArray& key : written) {
            if (key.isEmpty())
                continue;
            ++reported;
            if (!plain.contains(QString::fromLatin1(key)))
                lost.append(QString::fromLatin1(key));
        }
        QCOMPARE(reported, 300);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost after %1 repairs: ").arg(repairs) + lost.join(QLatin1Char(' '))));
        QCOMPARE(plain.value(QStringLiteral("other/padding")).toString().size(), 200000);
    }

    // A repair waits for a lock another living process holds: it repairs the
    // file that process puts in place before letting go. A lock file that
    // nobody holds any more (left empty by a writer killed before it wrote
    // its process id) is taken over at once.
    void repairWaitsForAHeldLock()
    {
        const QString path = SettingsFixtures::iniPath();
        SettingsFixtures::writeIni("[ntp]\ndateTime=@DateTime(old)\n");
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(SettingsFixtures::peerProgram(),
                   {QStringLiteral("hold"), path, QStringLiteral("700"), QStringLiteral("[ntp]\ndateTime=@DateTime(new)\nkept=1\n")});
        QVERIFY(peer.waitForReadyRead(10000));
        QCOMPARE(peer.readLine(), QByteArray("locked\n"));
        SupportData::repairPreferences(path);
        QVERIFY(peer.waitForFinished(10000));
        QCOMPARE(peer.exitCode(), 0);
        QCOMPARE(contentOf(path), QByteArray("[ntp]\ndateTime=@DateTime()\nkept=1\n"));
    }
    void repairTakesOverAnAbandonedLock()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(15000);
        const QString path = SettingsFixtures::iniPath();
        SettingsFixtures::writeIni("[ntp]\ndateTime=@DateTime(old)\n");
        QVERIFY(writeFile(path + QStringLiteral(".lock"), QByteArray()));
        TestSupport::LogCapture log;
        SupportData::repairPreferences(path);
        QCOMPARE(contentOf(path), QByteArray("[ntp]\ndateTime=@DateTime()\n"));
        QCOMPARE(log.lines(), QStringList());
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
    }

    // A lock file an ordinary user cannot open, which no process holds, is
    // taken over by the repair as well (run as that user).
    void repairTakesOverALockNobodyCanOpen_data()
    {
        QTest::addColumn<bool>("rootOwned");
        QTest::newRow("mode 000") << false;
        QTest::newRow("root's, 0600") << true;
    }
    void repairTakesOverALockNobodyCanOpen()
    {
        QFETCH(bool, rootOwned);
        if (!TestSupport::isRoot())
            QSKIP("Making a lock file its user cannot open needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        const QString path = SettingsFixtures::iniPath();
        SettingsFixtures::writeIni("[ntp]\ndateTime=@DateTime(old)\n");
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        for (QString above = QFileInfo(path).absolutePath(); above.size() > 1; above = QFileInfo(above).path()) {
            struct stat facts = {};
            const QByteArray native = QFile::encodeName(above);
            if (::stat(native.constData(), &facts) == 0 && (facts.st_mode & 07777) == 0700 && facts.st_uid == 0)
                QCOMPARE(::chmod(native.constData(), 0711), 0);
        }
        QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        const QByteArray lock = QFile::encodeName(path + QStringLiteral(".lock"));
        QVERIFY(writeFile(path + QStringLiteral(".lock"), QByteArray()));
        if (!rootOwned)
            QCOMPARE(::chown(lock.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(lock.constData(), rootOwned ? 0600 : 0), 0);
        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                TestSupport::LogCapture log;
                const QDeadlineTimer deadline(3000);
                SupportData::repairPreferences(path);
                return QStringList{QStringLiteral("readable=%1").arg(::access(lock.constData(), R_OK) == 0),
                                   QStringLiteral("fast=%1").arg(!deadline.hasExpired()),
                                   log.lines().join(QLatin1Char('|'))};
            },
            lines, why);
        if (!ran)
            QSKIP(qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines, QStringList({QStringLiteral("readable=0"), QStringLiteral("fast=1"), QString()}));
        QCOMPARE(contentOf(path), QByteArray("[ntp]\ndateTime=@DateTime()\n"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
    }

    // A link to the preferences stays a link: the file it leads to is
    // repaired.
    void repairThroughALink()
    {
        const QString target = at(QStringLiteral("kept/Quillara.ini"));
        const QString link = at(QStringLiteral("Quillara-link.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QVERIFY(writeFile(target, "[ntp]\ndateTime=@DateTime(abc)\n"));
        QVERIFY(QFile::link(target, link));
        SupportData::repairPreferences(link);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(contentOf(target), QByteArray("[ntp]\ndateTime=@DateTime()\n"));
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Quillara.ini")});
    }

    void trashPathMovesToTheTrash()
    {
        const QString folder = at(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(writeFile(folder + QStringLiteral("/inner/f.txt"), "f"));
        const ino_t inode = inodeOf(folder);
        SupportData::trashPath(folder);
        QVERIFY(!QFileInfo::exists(folder));
        const QString trashed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                + QStringLiteral("/Trash/files/data");
        QCOMPARE(inodeOf(trashed), inode);
        QCOMPARE(contentOf(trashed + QStringLiteral("/inner/f.txt")), QByteArray("f"));
        QVERIFY(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                  + QStringLiteral("/Trash/info/data.trashinfo")));
    }
};

QS_TEST_MAIN(TestSupportData)
#include "tst_supportData.moc"
