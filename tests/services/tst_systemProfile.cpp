/*
 * Tests SystemProfile and its helpers by injecting every outside input: a fixture root for the
 * system files, a processor speed source for the registry, and sources for network interfaces,
 * local addresses and the clock. Cleanup clears all of them after each test. The pure functions
 * for version texts, marketing names and MAC address lists are checked table by table. The
 * identifier tests work in the real roaming data folder, which init wipes, and some tests rerun
 * themselves in a child process through TestSupport to contain a hang, a full disk or several
 * processes starting at once.
 */
#include "testSupport.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/registry.h"
#include "platform/systemFacts.h"
#include "services/systemProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// QTest data columns need the type registered as a metatype, so that lists of interfaces can be
// stored in rows.
Q_DECLARE_METATYPE(NetworkInterfaceEntry)

#include <sys/mount.h>
#include <sys/stat.h>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// An identifier in braces, made of lowercase hexadecimal groups of 8, 4, 4, 4 and 12 digits.
const QRegularExpression uuidPattern(
    QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

QString identifierPath()
{
    return FileDirTools::roamingAppDataPath() + QStringLiteral("/userUUID.txt");
}

// By default an interface is valid and not a loopback, so the rows only spell out the odd cases.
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
        // A child process skips the wipe. Its parent has already run init, and the child's test
        // body prepares whatever it needs.
        if (TestSupport::isTestChild())
            return;
        QDir(FileDirTools::roamingAppDataPath()).removeRecursively();
    }

    void cleanup()
    {
        // Resets every injected source after each test, so no fixture root, speed, interface list,
        // address list or clock carries over into the next test.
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
        // A VERSION_ID takes priority over the caption. Without one, the digits in the caption are
        // used, and without those, the running system's major and minor version.
        QTest::newRow("debian") << "Debian GNU/Linux 12 (bookworm)" << "12" << -1 << -1 << "12";
        QTest::newRow("ubuntu keeps its point") << "Ubuntu 22.04.3 LTS" << "22.04" << -1 << -1 << "22.04";
        QTest::newRow("digits of the caption") << "Microsoft Windows 11 Pro" << "" << -1 << -1 << "11";
        QTest::newRow("server caption") << "Microsoft Windows Server 2019 Standard" << "" << -1 << -1 << "2019";
        // Caption and VERSION_ID are both empty, so the version comes from the running system:
        // major 10 and minor 0 give 10.0.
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
        // A row with a negative major models a system Qt cannot identify, with both version parts
        // set to -1.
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
        // 6.1 maps to 7 and 5.1 maps to XP. A version with no name in the table, such as 6.4, or
        // one that does not parse, gives ?.
        QTest::newRow("windows 7") << windows << "6.1" << "7";
        QTest::newRow("windows 6.4") << windows << "6.4" << "?";
        QTest::newRow("windows 5 without minor") << windows << "5" << "5";
        QTest::newRow("windows 11") << windows << "11" << "11";
        QTest::newRow("windows 10.0") << windows << "10.0" << "10";
        QTest::newRow("windows xp") << windows << "5.1" << "XP";
        QTest::newRow("windows garbage") << windows << "x.y" << "?";
        // 10.15 names Catalina, while 10.16 and a bare 16 have no name; 26.0 names Tahoe.
        QTest::newRow("catalina") << mac << "10.15" << "Catalina";
        QTest::newRow("mac 10.16") << mac << "10.16" << "?";
        QTest::newRow("mac 16") << mac << "16" << "?";
        QTest::newRow("tahoe") << mac << "26.0" << "Tahoe";
        // An unknown system type gives ?.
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
        // The hyphenated and colon forms of the same address both match, and so does a lowercase
        // form.
        for (const char* mac : {"00-50-47-12-34-56", "00:50:47:12:34:56", "00:50:47:ab:cd:ef", "f0:5d:89:00:00:01"})
            QVERIFY2(isExcludedMacAddress(QString::fromLatin1(mac)), mac);
        // An address with a different third byte is not excluded, while every address starting
        // 00:50:47 above is.
        QVERIFY(!isExcludedMacAddress(QStringLiteral("00:50:48:12:34:56")));
        for (const char* mac : {"02-00-54-55-4E-01", "02:00:54:55:4e:01", "00:00:00:00:00:00:00:E0"})
            QVERIFY2(isPseudoMacAddress(QString::fromLatin1(mac)), mac);
        QVERIFY(!isPseudoMacAddress(QStringLiteral("02:00:54:55:4E:02")));
        for (const char* mac : {"00:0c:29:11:22:33", "02:50:41:00:00:01", "00-1C-42-00-00-00"})
            QVERIFY2(matchesVendorPrefixList(QString::fromLatin1(mac)), mac);
        // This shares its first three bytes with 02:50:41:00:00:01 yet does not match, so the
        // listed prefix here runs past three bytes.
        QVERIFY(!matchesVendorPrefixList(QStringLiteral("02:50:41:01:00:01")));
    }

    void macScan_data()
    {
        QTest::addColumn<QList<NetworkInterfaceEntry>>("interfaces");
        QTest::addColumn<QStringList>("macs");
        // Duplicates collapse into one entry, the lowercase copy included, and the result comes
        // back sorted.
        QTest::newRow("sorted, each once")
            << QList<NetworkInterfaceEntry>{interface("B8:27:EB:00:00:02"), interface("52:54:00:12:34:56"),
                                            interface("B8:27:EB:00:00:02"), interface("b8:27:eb:00:00:02")}
            << QStringList({"52:54:00:12:34:56", "B8:27:EB:00:00:02"});
        QTest::newRow("loopback first is skipped")
            << QList<NetworkInterfaceEntry>{interface("00:00:00:00:00:00", true), interface("52:54:00:00:00:01")}
            << QStringList({"52:54:00:00:00:01"});
        // A loopback interface before any address is passed over, but one met after an address
        // stops the scan, so 52:54:00:00:00:02 is never read.
        QTest::newRow("loopback after an address ends the scan")
            << QList<NetworkInterfaceEntry>{interface("52:54:00:00:00:01"), interface("00:00:00:00:00:00", true),
                                            interface("52:54:00:00:00:02")}
            << QStringList({"52:54:00:00:00:01"});
        // The excluded address, the pseudo address, the interface marked invalid, the empty
        // address and the all-zero address are all dropped, which leaves only the last one.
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
            // Each scan returns an address ending in the two-digit scan count, so the result shows
            // which scan it came from.
            return QList<NetworkInterfaceEntry>{interface(QStringLiteral("52:54:00:00:00:%1").arg(scans, 2, 10, QChar('0')))};
        });
        SystemProfile::setClock([&clock]() { return clock; });
        SystemProfile profile;
        // The first scan happens at 23:00 on the fixed clock.
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:01"}));
        clock = clock.addSecs(60);
        // One minute later the cached list is returned and the source is not called again.
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:01"}));
        QCOMPARE(scans, 1);
        clock = clock.addSecs(30 * 60); // 23:31, same day, 31 minutes later
        // Thirty-one minutes after the scan the list is stale, so a second scan runs.
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:02"}));
        clock = clock.addSecs(30 * 60); // 00:01 the next day, 30 minutes later
        // The third scan comes at 00:01 on the next day, 30 minutes after the second and across
        // midnight.
        QCOMPARE(profile.macAddresses(), QStringList({"52:54:00:00:00:03"}));
        QCOMPARE(scans, 3);
    }

    void localAddressCache()
    {
        int lookups = 0;
        // Each lookup returns an address in 192.0.2 ending in the lookup count.
        SystemProfile::setAddressSource([&lookups]() {
            ++lookups;
            return QStringList({QStringLiteral("192.0.2.%1").arg(lookups)});
        });
        SystemProfile profile;
        QCOMPARE(profile.localAddresses(), QStringList({"192.0.2.1"}));
        // Repeated calls return the cached list. Only clearLocalAddresses makes the next call look
        // up again, which gives two lookups in all.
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
        // Under the fixture root, os-release gives the version and product name, meminfo gives
        // 524288 kB (exactly 0.5 GiB), and cpuinfo lists three processor entries.
        make("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
        make("/proc/meminfo", "MemTotal:   524288 kB\n");
        make("/proc/cpuinfo", "processor : 0\n\nprocessor : 1\n\nprocessor : 2\n");
        SystemFacts::setRootPath(root.path());
        // 2808 MHz becomes 2.81 Ghz, because 2.808 is rounded to two places.
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(2808); });

        SystemProfile profile;
        QCOMPARE(profile.osVersion(), QStringLiteral("12"));
        QCOMPARE(profile.osProductName(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
        QCOMPARE(profile.memoryGb(), 0.5);
        QCOMPARE(profile.processorCount(), 3);
        QCOMPARE(profile.secondProcessorCount(), 3);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
        // is64Bit is compared with the rule applied to the reported architecture instead of a
        // fixed value, so the test holds on any host.
        QCOMPARE(profile.is64Bit(), SystemFacts::isSixtyFourBitMachine(profile.architecture()));
        // The user name is the last component of the home path.
        QCOMPARE(profile.userName(), QFileInfo(QDir::homePath()).fileName());
        QVERIFY(!profile.computerName().isEmpty());
        QVERIFY(!profile.systemUserName().isEmpty());
    }

    // Installed memory counts the online memory blocks (MemTotal reads less
    // than what is installed); without a usable block folder, MemTotal.
    void installedMemory_data()
    {
        QTest::addColumn<QByteArray>("blockSize"); // empty: no such file
        QTest::addColumn<QStringList>("blocks");   // "name=online file|state file"
        QTest::addColumn<double>("memoryGb");
        // MemTotal of every row: 24682192 kB, 23.5 GiB.
        QStringList online192;
        // 192 online blocks of 0x8000000 bytes, which is 128 MiB each, add up to 24 GiB.
        for (int i = 0; i < 192; ++i)
            online192.append(QStringLiteral("memory%1=1|").arg(i));
        QTest::newRow("24 GiB in 128 MiB blocks") << QByteArray("8000000\n") << online192 << 24.0;
        // A block size of 0x40000000 is 1 GiB. memory0, memory2 and memory40 are online and
        // memory1 is not, so the total is 3 GiB.
        QTest::newRow("offline blocks left out")
            << QByteArray("0x40000000\n") << QStringList({"memory0=1|", "memory1=0|", "memory2=1|", "memory40=1|"})
            << 3.0;
        // With no online file, the state file decides: only online counts, not offline or
        // going-offline, so one block of 1 GiB. The size also parses without a trailing newline.
        QTest::newRow("state file without online file")
            << QByteArray("40000000") << QStringList({"memory0=|online", "memory1=|offline", "memory2=|going-offline"})
            << 1.0;
        // Only names made of memory followed by digits alone count, so only memory0 adds its 1
        // GiB.
        QTest::newRow("other entries not counted")
            << QByteArray("40000000") << QStringList({"memory0=1|", "memoryX=1|", "memory=1|", "power=1|", "memory1x=1|"})
            << 1.0;
        // This row and the ones after it fall back to MemTotal: 24682192 kB divided by 1048576 kB
        // per GiB is about 23.54, which is expected to read as 23.5.
        QTest::newRow("no block folder") << QByteArray() << QStringList() << 23.5;
        QTest::newRow("block size not hexadecimal") << QByteArray("128M\n") << QStringList({"memory0=1|"}) << 23.5;
        QTest::newRow("block size zero") << QByteArray("0\n") << QStringList({"memory0=1|"}) << 23.5;
        // memory0 is offline and memory1 has neither file, so no block counts.
        QTest::newRow("no block online") << QByteArray("8000000") << QStringList({"memory0=0|", "memory1=|"})
                                         << 23.5;
        // 0x8000000000000000 bytes times two blocks is 2 to the 64th power, past a 64-bit count,
        // so the sum is discarded in favour of MemTotal.
        QTest::newRow("count overflows") << QByteArray("8000000000000000") << QStringList({"memory0=1|", "memory1=1|"})
                                         << 23.5;
    }

    void installedMemory()
    {
        QFETCH(QByteArray, blockSize);
        QFETCH(QStringList, blocks);
        QFETCH(double, memoryGb);
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        const auto make = [&](const QString& path, const QByteArray& bytes) {
            QVERIFY(QDir().mkpath(QFileInfo(root.path() + path).absolutePath()));
            QFile file(root.path() + path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        make("/proc/meminfo", "MemTotal:       24682192 kB\n");
        const QString folder = "/sys/devices/system/memory";
        if (!blockSize.isEmpty())
            make(folder + "/block_size_bytes", blockSize);
        for (const QString& block : blocks) {
            // Each entry reads as name=online|state. For memory0=|online, the name is memory0,
            // online is empty and state is online. An empty part means that file is not made.
            const QString name = block.section('=', 0, 0);
            const QString online = block.section('=', 1).section('|', 0, 0);
            const QString state = block.section('|', 1);
            QVERIFY(QDir().mkpath(root.path() + folder + "/" + name));
            if (!online.isEmpty())
                make(folder + "/" + name + "/online", online.toLatin1() + "\n");
            if (!state.isEmpty())
                make(folder + "/" + name + "/state", state.toLatin1() + "\n");
        }
        SystemFacts::setRootPath(root.path());
        SystemProfile profile;
        QCOMPARE(profile.memoryGb(), memoryGb);
    }

    // What stands in the block folder is read, never waited on or followed:
    // a FIFO for a block's file, a link to another block, a FIFO block size.
    void installedMemoryOddEntries()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        const QString folder = root.path() + "/sys/devices/system/memory";
        QVERIFY(QDir().mkpath(folder + "/memory0"));
        QVERIFY(QDir().mkpath(folder + "/memory1"));
        QVERIFY(QDir().mkpath(root.path() + "/proc"));
        QFile meminfo(root.path() + "/proc/meminfo");
        QVERIFY(meminfo.open(QIODevice::WriteOnly));
        meminfo.write("MemTotal:   524288 kB\n");
        meminfo.close();
        QFile size(folder + "/block_size_bytes");
        QVERIFY(size.open(QIODevice::WriteOnly));
        size.write("40000000\n");
        size.close();
        QFile online(folder + "/memory0/online");
        QVERIFY(online.open(QIODevice::WriteOnly));
        online.write("1\n");
        online.close();
        // memory1's online file is a FIFO; opening it for reading would wait for a writer that
        // never comes.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/memory1/online").constData(), 0600), 0);
        // memory2 is a link to memory0. If it were followed, memory0 would count twice and give 2
        // GiB.
        QVERIFY(QFile::link(folder + "/memory0", folder + "/memory2"));
        SystemFacts::setRootPath(root.path());
        QElapsedTimer clock;
        clock.start();
        // Only memory0 counts, so the total is 1 GiB.
        QCOMPARE(SystemProfile().memoryGb(), 1.0);

        QVERIFY(QFile::remove(folder + "/block_size_bytes"));
        // With a FIFO for the block size, no block total can be made, so the reading falls back to
        // MemTotal: 524288 kB, or 0.5 GiB.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/block_size_bytes").constData(), 0600), 0);
        QCOMPARE(SystemProfile().memoryGb(), 0.5);
        // Both readings together must finish in under five seconds, showing that none of the odd
        // entries was waited on.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // The speed from the whole MHz, half way rounded away from zero.
    void cpuSpeedFromMegahertz_data()
    {
        QTest::addColumn<quint32>("mhz");
        QTest::addColumn<QString>("speed");
        // 1005 MHz is 1.005 GHz and rounds up to 1.01. 1004 MHz gives 1.00, written as 1 with the
        // zeros dropped.
        QTest::newRow("1005") << 1005u << "1.01 Ghz";
        QTest::newRow("1004") << 1004u << "1 Ghz";
        QTest::newRow("2808") << 2808u << "2.81 Ghz";
        QTest::newRow("2675") << 2675u << "2.68 Ghz";
        QTest::newRow("3600") << 3600u << "3.6 Ghz";
        // 4095 MHz gives 4.095, which rounds to 4.10 and prints as 4.1.
        QTest::newRow("4095") << 4095u << "4.1 Ghz";
        // 5 MHz is 0.005 GHz, which rounds up to 0.01.
        QTest::newRow("5") << 5u << "0.01 Ghz";
        QTest::newRow("largest") << 4294967295u << "4.29497e+06 Ghz"; // the format keeps six digits
        // Zero MHz means an unknown speed and gives an empty text.
        QTest::newRow("zero") << 0u << "";
    }

    void cpuSpeedFromMegahertz()
    {
        QFETCH(quint32, mhz);
        QFETCH(QString, speed);
        Registry::setProcessorSpeedSource([mhz]() { return std::optional<quint32>(mhz); });
        QCOMPARE(SystemProfile().cpuSpeed(), speed);
    }

    // A container without these files: each fact unknown, nothing made up.
    void missingSystemFilesLeaveFactsUnknown()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        SystemFacts::setRootPath(root.path());
        Registry::setProcessorSpeedSource([]() { return std::nullopt; });
        SystemProfile profile;
        // Each unknown fact has its own marker: -1 GiB of memory, 0 processors and an empty speed.
        QCOMPARE(profile.memoryGb(), -1.0);
        QCOMPARE(profile.processorCount(), 0);
        QCOMPARE(profile.cpuSpeed(), QString());
        // The version texts must not carry a -1 version number into the text.
        QVERIFY2(!profile.osVersion().contains("-1"), qPrintable(profile.osVersion()));
        QVERIFY2(!profile.osProductName().contains("-1"), qPrintable(profile.osProductName()));
        // The system name stays known even without the files.
        QVERIFY(!profile.osName().isEmpty());
    }

    void cpuSpeedText()
    {
        SystemProfile profile;
        profile.setCpuSpeedGhz(3.6);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("3.6 Ghz"));
        profile.setCpuSpeedGhz(2.808);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
        // Half way on the digits given, though the double lies below them.
        profile.setCpuSpeedGhz(1.005);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("1.01 Ghz"));
        profile.setCpuSpeedGhz(2.675);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.68 Ghz"));
        // 0.994 rounds down to 0.99.
        profile.setCpuSpeedGhz(0.994);
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("0.99 Ghz"));
        profile.setCpuSpeedGhz(2.808);
        // Zero, a negative value and NaN are all ignored, so the speed set before them, 2.81 Ghz,
        // stays.
        profile.setCpuSpeedGhz(0);
        profile.setCpuSpeedGhz(-1);
        profile.setCpuSpeedGhz(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(profile.cpuSpeed(), QStringLiteral("2.81 Ghz"));
    }

    void buildTexts()
    {
        QCOMPARE(SystemProfile::buildDateText(false), QStringLiteral("2026 / 09 / 27    10:15 pm"));
        QCOMPARE(SystemProfile::buildVersionText(), QStringLiteral("1.2.0-10"));
        // The identifier is the version text without the part after the hyphen.
        QCOMPARE(SystemProfile::buildIdentifier(), QStringLiteral("1.2.0"));
    }

    // Made when missing (the folder too), whole and with nothing left beside
    // it; never rewritten afterwards.
    void identifierFileIsMadeOnce()
    {
        // init has removed the folder, so the first profile must create both the folder and the
        // file.
        QVERIFY(!QFileInfo::exists(FileDirTools::roamingAppDataPath()));
        SystemProfile first;
        QVERIFY2(uuidPattern.match(first.userUuid()).hasMatch(), qPrintable(first.userUuid()));
        QCOMPARE(first.userUuidDate(), QDate::currentDate());
        // The listing includes hidden entries, so a leftover temporary file would show up beside
        // the identifier.
        QCOMPARE(QDir(FileDirTools::roamingAppDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
        SystemProfile second;
        // A second profile reads the same identifier from the file instead of making a new one.
        QCOMPARE(second.userUuid(), first.userUuid());
    }

    void existingIdentifierIsTrimmedAndKept()
    {
        QVERIFY(QDir().mkpath(FileDirTools::roamingAppDataPath()));
        // The identifier is surrounded by leading spaces and a tab, then a CR LF and a blank line.
        const QByteArray stored = "  \t{11111111-2222-3333-4444-555555555555}\r\n\n";
        QFile file(identifierPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        SystemProfile profile;
        QCOMPARE(profile.userUuid(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file keeps its original bytes; the trimming applies only to the value that is read.
        QCOMPARE(file.readAll(), stored);
    }

    // Whatever else stands at the name is neither waited on nor written
    // through: the identifier stays unknown and the thing stays as it was.
    void specialThingsAtTheIdentifiersName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("link to a fifo") << "link to a fifo";
        QTest::newRow("link to a folder") << "link to a folder";
        QTest::newRow("folder") << "folder";
    }

    void specialThingsAtTheIdentifiersName()
    {
        // The parent reruns this one row, named function:tag, in a child process and checks only
        // its exit code, so a read that waits on a FIFO stays confined to the child.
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
        // The identifier path in the file system's encoding, for the raw POSIX calls below.
        const QByteArray native = QFile::encodeName(identifierPath());
        // A path outside the data folder, used as the link target in the link rows.
        const QString target = TestSupport::Sandbox::root() + "/elsewhere.txt";
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "dangling link") {
            QVERIFY(QFile::link(target, identifierPath()));
        } else if (kind == "link to a fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            QVERIFY(QFile::link(target, identifierPath()));
        } else if (kind == "link to a folder") {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, identifierPath()));
        } else {
            QVERIFY(QDir().mkpath(identifierPath()));
        }
        SystemProfile profile;
        // Nothing usable stands at the name, so the identifier and its date stay unknown.
        QCOMPARE(profile.userUuid(), QString());
        QVERIFY(!profile.userUuidDate().isValid());
        if (kind == "dangling link")
            QVERIFY2(!QFileInfo::exists(target), "written through the link");
        struct stat info;
        // lstat does not follow links, so this checks that the FIFO, link or folder itself is
        // still at the name.
        QCOMPARE(::lstat(native.constData(), &info), 0);
        // QDir::System also lists FIFOs and broken links, so this checks that nothing was added
        // beside the original entry.
        QCOMPARE(QDir(FileDirTools::roamingAppDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                                                    | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
    }

    // An identifier kept elsewhere and linked in (a dotfiles folder) is
    // read through the link, relative or absolute; neither the link nor the
    // file is written.
    void identifierThroughALink_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute link") << false;
        QTest::newRow("relative link") << true;
    }

    void identifierThroughALink()
    {
        QFETCH(bool, relative);
        QVERIFY(QDir().mkpath(FileDirTools::roamingAppDataPath()));
        // The kept file sits in the parent of the data folder, outside what init removes.
        const QString target = FileDirTools::roamingAppDataPath() + "/../kept-uuid.txt";
        const QByteArray stored = " {aaaaaaaa-2222-3333-4444-555555555555}\n";
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        // A relative target is resolved from the link's folder, so ../kept-uuid.txt points at the
        // same file as the absolute path does.
        const QByteArray linkTarget = relative ? QByteArray("../kept-uuid.txt") : QFile::encodeName(QFileInfo(target).absoluteFilePath());
        QCOMPARE(::symlink(linkTarget.constData(), QFile::encodeName(identifierPath()).constData()), 0);

        SystemProfile profile;
        QCOMPARE(profile.userUuid(), QStringLiteral("{aaaaaaaa-2222-3333-4444-555555555555}"));
        QVERIFY(profile.userUuidDate().isValid());
        // The link still points at the kept file, which shows it was not replaced by a new file.
        QCOMPARE(QFileInfo(identifierPath()).symLinkTarget(), QFileInfo(target).canonicalFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        QCOMPARE(QDir(FileDirTools::roamingAppDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                                                    | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
        // Removed here because it lies outside the folder that init wipes.
        QVERIFY(QFile::remove(target));
    }

    // On a full file system the identifier stays unknown and no partial
    // file is left where the next start would take it for the identifier.
    void fullDiskLeavesNothingBehind()
    {
        if (TestSupport::isTestChild()) {
            // XDG_DATA_HOME is pointed at the full mount, so the data folder the profile uses lies
            // on it.
            qputenv("XDG_DATA_HOME", qgetenv("QS_SHARED_DATA_HOME"));
            SystemProfile profile;
            QCOMPARE(profile.userUuid(), QString());
            return;
        }
        // Only root may mount, so the test is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString point = TestSupport::Sandbox::root() + "/full";
        QVERIFY(QDir().mkpath(point));
        const QByteArray native = QFile::encodeName(point);
        // A 64 KiB tmpfs fills quickly and stays separate from the real file system.
        if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("mount is not permitted here");
        // A lazy detach, so the mount comes off even if something on it is still open.
        const auto unmount = qScopeGuard([&native]() { ::umount2(native.constData(), MNT_DETACH); });
        QVERIFY(QDir().mkpath(point + "/Quillara"));
        QFile filler(point + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Unbuffered 4 KiB writes go straight to the file, and the loop stops at the first short
        // or failed write, which happens once the mount is full.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        QProcessEnvironment environment;
        environment.insert("QS_SHARED_DATA_HOME", point);
        QString output;
        // The child runs with the mount named in its environment, and its exit code carries the
        // result of its own check.
        const int code = TestSupport::runTestInChild("fullDiskLeavesNothingBehind", environment, &output, 30000);
        QVERIFY2(code == 0, qPrintable(output));
        // After the failed attempt, the data folder holds no file at all, partial or temporary.
        QCOMPARE(QDir(point + "/Quillara").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Processes that start at once agree on one identifier: the file is
    // renamed into place without replacing, so the first one stays.
    void concurrentStartsAgree()
    {
        if (TestSupport::isTestChild()) {
            qputenv("XDG_DATA_HOME", qgetenv("QS_SHARED_DATA_HOME"));
            // Each of the four processes makes twenty profiles, and each profile prints the
            // identifier it got.
            for (int i = 0; i < 20; ++i) {
                SystemProfile profile;
                QVERIFY(uuidPattern.match(profile.userUuid()).hasMatch());
                std::printf("uuid=%s\n", qPrintable(profile.userUuid()));
            }
            // Flushed so that the parent's captured output holds every line.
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
            // Each std::thread only waits on its own child process, so the four processes start
            // and run at the same time.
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
        // Every identifier printed across all processes must be the same one.
        QCOMPARE(seen.size(), 1);
        QFile file(shared + "/Quillara/userUUID.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds exactly that identifier, with no surrounding whitespace.
        QCOMPARE(QString::fromLatin1(file.readAll()), *seen.begin());
        // No temporary file from the processes that lost the rename is left behind.
        QCOMPARE(QDir(shared + "/Quillara").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"userUUID.txt"}));
    }
};

QS_TEST_MAIN(TestSystemProfile)
#include "tst_systemProfile.moc"
