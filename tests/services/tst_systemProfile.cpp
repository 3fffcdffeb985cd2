#include "testSupport.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/registry.h"
#include "platform/systemFacts.h"
#include "services/systemProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

Q_DECLARE_METATYPE(NetworkInterfaceEntry)

#include <sys/mount.h>
#include <sys/stat.h>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

const QRegularExpression uuidPattern(
    QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

QString identifierPath()
{
    return FileDirTools::roamingAppDataPath() + QStringLiteral("/userUUID.txt");
}

NetworkInterfaceEntry interface(const QString& mac, bool loopback = false, bool valid = true)
{
    NetworkInterfaceEntry entry;
    entry.hardwareAddress = mac;
    entry.isLoopback = loopback;
    entry.isValid = valid;
    return entry;
}

} // namespace

class TestSystemProfile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TestSupport::isTestChild())
            return;
        QDir(FileDirTools::roamingAppDataPath()).removeRecursively();
    }

    void cleanup()
    {
        SystemFacts::setRootPath(QString());
        Registry::setProcessorSpeedSource(nullptr);
        SystemProfile::setInterfaceSource(nullptr);
        SystemProfile::setAddressSource(nullptr);
        SystemProfile::setClock(nullptr);
    }

    void versions_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("versionId");
        QTest::addColumn<int>("major"); // of the running system as Qt knows it; -1 unknown
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("version");
        QTest::newRow("debian") << "Debian GNU/Linux 12 (bookworm)" << "12" << -1 << -1 << "12";
        QTest::newRow("ubuntu keeps its point") << "Ubuntu 22.04.3 LTS" << "22.04" << -1 << -1 << "22.04";
        QTest::newRow("digits of the caption") << "Microsoft Windows 11 Pro" << "" << -1 << -1 << "11";
        QTest::newRow("server caption") << "Microsoft Windows Server 2019 Standard" << "" << -1 << -1 << "2019";
        QTest::newRow("running system") << "" << "" << 10 << 0 << "10.0";
        QTest::newRow("rolling release, Qt knows nothing") << "Arch Linux" << "" << -1 << -1 << "";
        QTest::newRow("nothing at all") << "" << "" << -1 << -1 << "";
    }

    void versions()
    {
        QFETCH(QString, caption);
        QFETCH(QString, versionId);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, version);
        const QOperatingSystemVersion running = major < 0
            ? QOperatingSystemVersion(QOperatingSystemVersion::Unknown, -1, -1)
            : QOperatingSystemVersion(QOperatingSystemVersion::Windows, major, minor);
        QCOMPARE(SystemProfile::versionFrom(caption, versionId, running), version);
    }

    void marketingNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        const int windows = QOperatingSystemVersion::Windows;
        const int mac = QOperatingSystemVersion::MacOS;
        QTest::newRow("windows 7") << windows << "6.1" << "7";
        QTest::newRow("windows 6.4") << windows << "6.4" << "?";
        QTest::newRow("windows 5 without minor") << windows << "5" << "5";
        QTest::newRow("windows 11") << windows << "11" << "11";
        QTest::newRow("windows 10.0") << windows << "10.0" << "10";
        QTest::newRow("windows xp") << windows << "5.1" << "XP";
        QTest::newRow("windows garbage") << windows << "x.y" << "?";
        QTest::newRow("catalina") << mac << "10.15" << "Catalina";
        QTest::newRow("mac 10.16") << mac << "10.16" << "?";
        QTest::newRow("mac 16") << mac << "16" << "?";
        QTest::newRow("tahoe") << mac << "26.0" << "Tahoe";
        QTest::newRow("other system") << int(QOperatingSystemVersion::Unknown) << "12" << "?";
    }

    void marketingNames()
    {
        QFETCH(int, type);
        QFETCH(QString, version);
        QFETCH(QString, name);
        QCOMPARE(osMarketingName(QOperatingSystemVersion::OSType(type), version), name);
    }

    // The address lists are written with hyphens; Qt writes colons. Both
    // forms, in either letter case, are the same address.
    void macListsCompareNormalisedAddresses()
    {
        for (const char* mac : {"00-50-47-12-34-56", "00:50:47:12:34:56", "00:50:47:ab:cd:ef", "f0:5d:89:00:00:01"})
            QVERIFY2(isExcludedMacAddress(QString::fromLatin1(mac)), mac);
        QVERIFY(!isExcludedMacAddress(QStringLiteral("00:50:48:12:34:56")));
        for (const char* mac : {"02-00-54-55-4E-01", "02:00:54:55:4e:01", "00:00:00:00:00:00:00:E0"})
            QVERIFY2(isPseudoMacAddress(QString::fromLatin1(mac)), mac);
        QVERIFY(!isPseudoMacAddress(QStringLiteral("02:00:54:55:4E:02")));
        for (const char* mac : {"00:0c:29:11:22:33", "02:50:41:00:00:01", "00-1C-42-00-00-00"})
            QVERIFY2(matchesVendorPrefixList(QString::fromLatin1(mac)), mac);
        QVERIFY(!matchesVendorPrefixList(QStringLiteral("02:50:41:01:00:01")));
    }

    void macScan_data()
    {
        QTest::addColumn<QList<NetworkInterfaceEntry>>("interfaces");
        QTest::addColumn<QStringList>("macs");
        QTest::newRow("sorted, each once")
            << QList<NetworkInterfaceEntry>{interface("B8:27:EB:00:00:02"), interface("52:54:00:12:34:56"),
                                            interface("B8:27:EB:00:00:02"), interface("b8:27:eb:00:00:02")}
            << QStringList({"52:54:00:12:34:56", "B8:27:EB:00:00:02"});
        QTest::newRow("loopback first is skipped")
            << QList<NetworkInterfaceEntry>{interface("00:00:00:00:00:00", true), interface("52:54:00:00:00:01")}
            << QStringList({"52:54:00:00:00:01"});
        QTest::newRow("loopback after an address ends the scan")
            << QList<NetworkInterfaceEntry>{interface("52:54:00:00:00:01"), interface("00:00:00:00:00:00", true),
                                            interface("52:54:00:00:00:02")}
            << QStringList({"52:54:00:00:00:01"});
        QTest::newRow("excluded, pseudo, invalid, empty and zero left out")
            << QList<NetworkInterfaceEntry>{interface("00:50:47:12:34:56"), interface("02:00:54:55:4E:01"),
                                            interface("52:54:00:00:00:09", false, false), interface(""),
                                            interface("00:00:00:00:00:00"), interface("52:54:00:00:00:03")}
            << QStringList({"52:54:00:00:00:03"});
        QTest::newRow("none") << QList<NetworkInterfaceEntry>{} << QStringList();
    }

    void macScan()
    {
        QFETCH(QList<NetworkInterfaceEntry>, interfaces);
        QFETCH(QStringList, macs);
        QCOMPARE(SystemProfile::scanMacAddresses(interfaces), macs);
    }

    // The list is kept for 30 minutes within one day.
    void macCache()
    {
        int scans = 0;
        QDateTime clock(QDate(2026, 3, 1), QTime(23, 0));
        SystemProfile::setInterfaceSource([&scans]() {
            ++scans;
            return QList<NetworkInterfaceEntry>{interface(QStringLiteral("52:54:00:00:00:%1").arg(scans, 2, 10, QChar('0')))};
        });
        SystemProfile::setClock([&clock]() { return clock; });
        SystemProfile profile;
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:01"}));
        clock = clock.addSecs(60);
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:01"}));
        QCOMPARE(scans, 1);
        clock = clock.addSecs(30 * 60); // 23:31, same day, 31 minutes later
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:02"}));
        clock = clock.addSecs(30 * 60); // 00:01 the next day, 30 minutes later
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:03"}));
        QCOMPARE(scans, 3);
    }

    void localAddressCache()
    {
        int lookups = 0;
        SystemProfile::setAddressSource([&lookups]() {
            ++lookups;
            return QStringList({QStringLiteral("192.0.2.%1").arg(lookups)});
        });
        SystemProfile profile;
        QCOMPARE(profile.localAddresses(), QStringList({"192.0.2.1"}));
        QCOMPARE(profile.localAddresses(), QStringList({"192.0.2.1"}));
        profile.clearLocalAddresses();
        QCOMPARE(profile.localAddresses(), QStringList({"192.0.2.2"}));
        QCOMPARE(lookups, 2);
    }

    // Facts from a fixture system; the processor speed from the registry's
    // "~MHz" value.
    void factsFromTheSystemFiles()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        const auto make = [&](const QString& path, const QByteArray& bytes) {
            QVERIFY(QDir().mkpath(QFileInfo(root.path() + path).absolutePath()));
            QFile file(root.path() + path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        make("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
        make("/proc/meminfo", "MemTotal:   524288 kB\n");
        make("/proc/cpuinfo", "processor : 0\n\nprocessor : 1\n\nprocessor : 2\n");
        SystemFacts::setRootPath(root.path());
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(2808); });

        SystemProfile profile;
        QCOMPARE(profile.osVersion(), QStringLiteral("12"));
        QCOMPARE(profile.osProductName(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
        QCOMPARE(profile.memoryGb(), 0.5);
        QCOMPARE(profile.processorCount(), 3);
        QCOMPARE(profile.secondProcessorCount(), 3);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
        QCOMPARE(profile.is64Bit(), SystemFacts::isSixtyFourBitMachine(profile.architecture()));
        QCOMPARE(profile.userName(), QFileInfo(QDir::homePath()).fileName());
        QVERIFY(!profile.computerName().isEmpty());
        QVERIFY(!profile.systemUserName().isEmpty());
    }

    // A container without these files: each fact unknown, nothing made up.
    void missingSystemFilesLeaveFactsUnknown()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        SystemFacts::setRootPath(root.path());
        Registry::setProcessorSpeedSource([]() { return std::nullopt; });
        SystemProfile profile;
        QCOMPARE(profile.memoryGb(), -1.0);
        QCOMPARE(profile.processorCount(), 0);
        QCOMPARE(profile.cpuSpeed(), QString());
        QVERIFY2(!profile.osVersion().contains("-1"), qPrintable(profile.osVersion()));
        QVERIFY2(!profile.osProductName().contains("-1"), qPrintable(profile.osProductName()));
        QVERIFY(!profile.osName().isEmpty());
    }

    void cpuSpeedText()
    {
        SystemProfile profile;
        profile.setCpuSpeedGhz(3.6);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("3.6 Ghz"));
        profile.setCpuSpeedGhz(2.808);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
        profile.setCpuSpeedGhz(0);
        profile.setCpuSpeedGhz(-1);
        profile.setCpuSpeedGhz(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
    }

    void buildTexts()
    {
        QCOMPARE(SystemProfile::buildDateText(false), QStringLiteral("2026 / 09 / 27    10:15 pm"));
        QCOMPARE(SystemProfile::buildVersionText(), QStringLiteral("1.2.0-10"));
        QCOMPARE(SystemProfile::buildIdentifier(), QStringLiteral("1.2.0"));
    }

    // Made when missing (the folder too), whole and with nothing left beside
    // it; never rewritten afterwards.
    void identifierFileIsMadeOnce()
    {
        QVERIFY(!QFileInfo::exists(FileDirTools::roamingAppDataPath()));
        SystemProfile first;
        QVERIFY2(uuidPattern.match(first.userUuid()).hasMatch(), qPrintable(first.userUuid()));
        QCOMPARE(first.userUuidDate(), QDate::currentDate());
        QCOMPARE(QDir(FileDirTools::roamingAppDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
        SystemProfile second;
        QCOMPARE(second.userUuid(), first.userUuid());
    }

    void existingIdentifierIsTrimmedAndKept()
    {
        QVERIFY(QDir().mkpath(FileDirTools::roamingAppDataPath()));
        const QByteArray stored = "  \t{11111111-2222-3333-4444-555555555555}\r\n\n";
        QFile file(identifierPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        SystemProfile profile;
        QCOMPARE(profile.userUuid(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
    }

    // Whatever else stands at the name is neither waited on nor written
    // through: the identifier stays unknown and the thing stays as it was.
    void specialThingsAtTheIdentifiersName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("link to a file") << "link to a file";
        QTest::newRow("folder") << "folder";
    }

    void specialThingsAtTheIdentifiersName()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            const QString name =
                "specialThingsAtTheIdentifiersName:" + QString::fromLatin1(QTest::currentDataTag());
            const int code = TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 30000);
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(FileDirTools::roamingAppDataPath()));
        const QByteArray native = QFile::encodeName(identifierPath());
        const QString target = TestSupport::Sandbox::root() + "/elsewhere.txt";
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "dangling link") {
            QVERIFY(QFile::link(target, identifierPath()));
        } else if (kind == "link to a file") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{aaaaaaaa-2222-3333-4444-555555555555}");
            file.close();
            QVERIFY(QFile::link(target, identifierPath()));
        } else {
            QVERIFY(QDir().mkpath(identifierPath()));
        }
        SystemProfile profile;
        QCOMPARE(profile.userUuid(), QString());
        QVERIFY(!profile.userUuidDate().isValid());
        if (kind == "dangling link")
            QVERIFY2(!QFileInfo::exists(target), "written through the link");
        if (kind == "link to a file") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("{aaaaaaaa-2222-3333-4444-555555555555}"));
        }
        struct stat info;
        QCOMPARE(::lstat(native.constData(), &info), 0);
        QCOMPARE(QDir(FileDirTools::roamingAppDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                                                    | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
    }

    // On a full file system the identifier stays unknown and no partial
    // file is left where the next start would take it for the identifier.
    void fullDiskLeavesNothingBehind()
    {
        if (TestSupport::isTestChild()) {
            qputenv("XDG_DATA_HOME", qgetenv("QS_SHARED_DATA_HOME"));
            SystemProfile profile;
            QCOMPARE(profile.userUuid(), QString());
            return;
        }
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString point = TestSupport::Sandbox::root() + "/full";
        QVERIFY(QDir().mkpath(point));
        const QByteArray native = QFile::encodeName(point);
        if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("mount is not permitted here");
        const auto unmount = qScopeGuard([&native]() { ::umount2(native.constData(), MNT_DETACH); });
        QVERIFY(QDir().mkpath(point + "/Quillara"));
        QFile filler(point + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        QProcessEnvironment environment;
        environment.insert("QS_SHARED_DATA_HOME", point);
        QString output;
        const int code = TestSupport::runTestInChild("fullDiskLeavesNothingBehind", environment, &output, 30000);
        QVERIFY2(code == 0, qPrintable(output));
        QCOMPARE(QDir(point + "/Quillara").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Processes that start at once agree on one identifier: the file is
    // renamed into place without replacing, so the first one stays.
    void concurrentStartsAgree()
    {
        if (TestSupport::isTestChild()) {
            qputenv("XDG_DATA_HOME", qgetenv("QS_SHARED_DATA_HOME"));
            for (int i = 0; i < 20; ++i) {
                SystemProfile profile;
                QVERIFY(uuidPattern.match(profile.userUuid()).hasMatch());
                std::printf("uuid=%s\n", qPrintable(profile.userUuid()));
            }
            std::fflush(stdout);
            return;
        }
        const QString shared = TestSupport::Sandbox::root() + "/shared-data";
        QVERIFY(QDir().mkpath(shared));
        QProcessEnvironment environment;
        environment.insert("QS_SHARED_DATA_HOME", shared);
        QString outputs[4];
        int codes[4];
        std::vector<std::thread> children;
        for (int i = 0; i < 4; ++i) {
            children.emplace_back([&, i]() {
                codes[i] = TestSupport::runTestInChild("concurrentStartsAgree", environment, &outputs[i], 60000);
            });
        }
        for (std::thread& child : children)
            child.join();
        QSet<QString> seen;
        static const QRegularExpression uuidLine(QStringLiteral("uuid=(\\S+)"));
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(codes[i] == 0, qPrintable(outputs[i]));
            QRegularExpressionMatchIterator it = uuidLine.globalMatch(outputs[i]);
            while (it.hasNext())
                seen.insert(it.next().captured(1));
        }
        QCOMPARE(seen.size(), 1);
        QFile file(shared + "/Quillara/userUUID.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(file.readAll()), *seen.begin());
        QCOMPARE(QDir(shared + "/Quillara").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
    }
};

QS_TEST_MAIN(TestSystemProfile)
#include "tst_systemProfile.moc"
