/*
 * Tests the system profile service: its once-a-day cache of the external IP address fetched over
 * HTTP, the way failing or partial answers are returned, lookups from a worker thread, the
 * endpoint taken from the environment, and the line layout of the text report. Each test injects a
 * fixed clock in init, then a test server's URL and, where needed, address and interface sources,
 * through static setters on SystemProfile. cleanup sets all of these back to null, so no override
 * carries into the next test function. Screen lines are checked in a child process that reruns the
 * same test with two screens described in JSON.
 */
#include "testSupport.h"
#include "configuredScreens.h"
#include "httpTestServer.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/systemProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QThread>
#include <QtTest>

#include <memory>

using TestSupport::HttpTestServer;

namespace {

// Lists every file, directory and system entry except . and .. in the temporary folder;
// answersThatAreNotKept requires this to be empty after each lookup, so an aborted or oversized
// download must leave no file there.
QStringList temporaryFiles()
{
    return QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

// Read afresh by the clock lambda from init at every call, so a test moves the profile's time just
// by assigning to it. It starts 30 seconds before midnight, so adding 60 seconds crosses into the
// next day.
QDateTime fixedNow = QDateTime(QDate(2026, 3, 14), QTime(23, 59, 30));

} // namespace

class TestSystemProfileReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Reset here because externalIpIsKeptForTheDay advances it; otherwise the next test would
        // start on the following day with a stale cache.
        fixedNow = QDateTime(QDate(2026, 3, 14), QTime(23, 59, 30));
        SystemProfile::setClock([]() { return fixedNow; });
    }

    void cleanup()
    {
        // The overrides are static, set on the class rather than on a profile, so without this
        // reset they would leak into the next test function.
        SystemProfile::setClock(nullptr);
        SystemProfile::setExternalIpServiceUrl(QUrl());
        SystemProfile::setAddressSource(nullptr);
        SystemProfile::setInterfaceSource(nullptr);
    }

    // A whole answer is fetched once a day: again after midnight and after
    // the cache is cleared.
    void externalIpIsKeptForTheDay()
    {
        HttpTestServer server;
        // The trailing line feed is stripped from the body, as the comparison below shows.
        server.setRoute("/", HttpTestServer::answer("203.0.113.5\n"));
        SystemProfile::setExternalIpServiceUrl(QUrl(server.url()));
        SystemProfile profile;
        QCOMPARE(profile.externalIpAddress(), QStringLiteral("203.0.113.5"));
        // The route now gives a new address, but the cached one must still come back and the
        // server must have been asked only once.
        server.setRoute("/", HttpTestServer::answer("203.0.113.6"));
        QCOMPARE(profile.externalIpAddress(), QStringLiteral("203.0.113.5"));
        QCOMPARE(server.requests().size(), 1);

        // 23:59:30 plus 60 s is 00:00:30 of the next day, so the cached value is stale and a
        // second request is made.
        fixedNow = fixedNow.addSecs(60); // past midnight
        QCOMPARE(profile.externalIpAddress(), QStringLiteral("203.0.113.6"));
        QCOMPARE(server.requests().size(), 2);

        server.setRoute("/", HttpTestServer::answer("203.0.113.7"));
        // Clearing the cache forces a new request even within the same day.
        profile.clearExternalIpAddress();
        QCOMPARE(profile.externalIpAddress(), QStringLiteral("203.0.113.7"));
        QCOMPARE(server.requests().size(), 3);
    }

    // Anything but a whole answer is returned as it is (empty for a failure)
    // and asked again on the next call; no call waits much past the
    // one-second limit and no file is left behind.
    void answersThatAreNotKept_data()
    {
        // kind picks a route on a test server; returned is what both calls must yield. Only the
        // "-1" row returns its body, and even that is not kept, since the server is still asked
        // twice.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("returned");
        QTest::newRow("500") << "500" << "";
        QTest::newRow("-1") << "-1" << "-1";
        QTest::newRow("empty body") << "empty" << "";
        QTest::newRow("blank body") << "blank" << "";
        QTest::newRow("stalls after part of the body") << "stall" << "";
        QTest::newRow("closes after part of the body") << "truncated" << "";
        QTest::newRow("oversized") << "large" << "";
        QTest::newRow("endless") << "endless" << "";
        QTest::newRow("redirect loop") << "loop" << "";
        QTest::newRow("untrusted certificate") << "untrusted" << "";
        QTest::newRow("nothing listening (the sandbox's address)") << "closed" << "";
    }

    void answersThatAreNotKept()
    {
        QFETCH(QString, kind);
        QFETCH(QString, returned);
        auto untrusted = TestSupport::makeTlsIdentity("untrustedProfile");
        QVERIFY(untrusted);
        HttpTestServer plain;
        HttpTestServer tls(*untrusted);
        // Each key is also the route's path on the plain server, so a row reaches its route at
        // /kind. stall and truncated send part of an 11-byte body, large sends 1 << 20 bytes (1
        // MiB), and loop redirects to its own path.
        const QMap<QString, HttpTestServer::Route> routes{
            {"500", HttpTestServer::answer("203.0.113.5", 500, "Internal Server Error")},
            {"-1", HttpTestServer::answer("-1")},
            {"empty", HttpTestServer::answer("")},
            {"blank", HttpTestServer::answer(" \r\n")},
            {"stall", HttpTestServer::stall("203.0.", 11)},
            {"truncated", HttpTestServer::truncated("203.0.", 11)},
            {"large", HttpTestServer::large(1 << 20)},
            {"endless", HttpTestServer::endless()},
            {"loop", HttpTestServer::redirect("/loop")},
        };
        for (auto it = routes.cbegin(); it != routes.cend(); ++it)
            plain.setRoute("/" + it.key().toLatin1(), it.value());
        tls.setRoute("/untrusted", HttpTestServer::answer("203.0.113.5"));
        // The closed row sets no URL at all and depends on the default endpoint having nothing
        // listening, so no server is involved in that row.
        if (kind == "untrusted")
            SystemProfile::setExternalIpServiceUrl(QUrl(tls.url("/untrusted")));
        else if (kind != "closed")
            SystemProfile::setExternalIpServiceUrl(QUrl(plain.url("/" + kind)));

        SystemProfile profile;
        // Two calls on one profile: the second shows that nothing from the first was kept.
        for (int call = 1; call <= 2; ++call) {
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(profile.externalIpAddress(), returned);
            // 2500 ms leaves room above the one-second limit for scheduling; the stall and endless
            // routes would block here if the limit were not enforced.
            QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(temporaryFiles().isEmpty());
        }
        // The untrusted row is asked on the TLS server and every other row on the plain one; no
        // request count is checked for closed or untrusted.
        const HttpTestServer& asked = kind == "untrusted" ? tls : plain;
        // Asked again on the second call. (A request the client gave up on
        // may reach the server's log a little later.)
        if (kind == "loop")
            QTRY_COMPARE(plain.requests().size(), 2);
        else if (kind != "closed" && kind != "untrusted")
            QTRY_COMPARE(asked.requests().size(), 2);
    }

    // The lookup from another thread runs on the manager's thread and keeps
    // its answer in the profile.
    void externalIpFromAnotherThread()
    {
        HttpTestServer server;
        server.setRoute("/", HttpTestServer::answer("198.51.100.20"));
        SystemProfile::setExternalIpServiceUrl(QUrl(server.url()));
        SystemProfile profile;
        QString seen;
        // The lambda captures profile and seen by reference; both outlive the thread because the
        // test waits for it to finish before leaving scope.
        std::unique_ptr<QThread> worker(QThread::create([&]() { seen = profile.externalIpAddress(); }));
        worker->start();
        // Polls while processing events for up to 10 s, so the main thread's event loop keeps
        // running while the worker's lookup completes.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        QCOMPARE(seen, QStringLiteral("198.51.100.20"));
        QCOMPARE(profile.externalIpAddress(), QStringLiteral("198.51.100.20"));
        // One request in all: the worker's answer was cached on the profile and served to the main
        // thread's call.
        QCOMPARE(server.requests().size(), 1);
    }

    // The environment's endpoint stands in when no test override is set.
    void environmentNamesTheService()
    {
        HttpTestServer server;
        server.setRoute("/ip", HttpTestServer::answer("192.0.2.77"));
        // The old value is put back right after the lookup and before the comparison, so a failing
        // QCOMPARE cannot leave the variable pointing at this test's server.
        const QByteArray before = qgetenv("QS_EXTERNAL_IP_URL");
        qputenv("QS_EXTERNAL_IP_URL", server.url("/ip").toLatin1());
        SystemProfile profile;
        const QString answer = profile.externalIpAddress();
        qputenv("QS_EXTERNAL_IP_URL", before);
        QCOMPARE(answer, QStringLiteral("192.0.2.77"));
    }

    // The report, line by line, with a chosen set of addresses.
    void reportLines_data()
    {
        // macs feeds the interface source and addresses the address source; expectedBlock is the
        // exact run of lines between the host names and the external IP line, and it is empty when
        // both lists are empty.
        QTest::addColumn<QStringList>("macs");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("expectedBlock");
        QTest::newRow("none") << QStringList() << QStringList() << QStringList();
        // One address takes the singular heading "IP address: " and two take "IP addresses: ";
        // both headings keep a trailing space and each item is indented by two spaces.
        QTest::newRow("one of each") << QStringList{"00:1A:2B:3C:4D:5E"} << QStringList{"192.168.1.20"}
                                     << QStringList{"Interfaces:", "  00:1A:2B:3C:4D:5E", "IP address: ",
                                                    "  192.168.1.20"};
        QTest::newRow("two addresses") << QStringList() << QStringList{"192.168.1.20", "fe80::1"}
                                       << QStringList{"IP addresses: ", "  192.168.1.20", "  fe80::1"};
    }

    void reportLines()
    {
        QFETCH(QStringList, macs);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, expectedBlock);
        HttpTestServer server;
        server.setRoute("/", HttpTestServer::answer("203.0.113.9"));
        SystemProfile::setExternalIpServiceUrl(QUrl(server.url()));
        // Captured by value, because the sources stay installed on the class until cleanup resets
        // them.
        SystemProfile::setAddressSource([addresses]() { return addresses; });
        SystemProfile::setInterfaceSource([macs]() {
            QList<NetworkInterfaceEntry> entries;
            for (const QString& mac : macs)
                entries.append(NetworkInterfaceEntry{true, false, mac});
            return entries;
        });
        SystemProfile profile;
        const QString text = profile.profileText();
        QVERIFY(text.endsWith('\n'));
        // Text that ends in a line feed splits into a final empty element, which the screen count
        // below subtracts.
        const QStringList lines = text.split('\n');
        const QString localHostName = QHostInfo::localHostName();
        // The fixed header: name, version and build lines, OS and user details, a blank line, then
        // three directory lines padded so their paths line up.
        const QStringList head{
            "Application Name: Quillara",
            "Application Version: 1.2.0",
            "Build:",
            "  Date:       " + SystemProfile::buildDateText(false) + " UTC",
            "  Identifier: " + SystemProfile::buildIdentifier(),
            "  Hash:       0dde0b7",
            "  Revision:   10",
            "OS Name: " + profile.osName(),
            "OS Version: " + profile.osVersion(),
            "Computer Name: " + profile.computerName(),
            "User UUID: " + profile.userUuid(),
            "User Name: " + profile.userName(),
            "",
            "Application Data Directory: " + FileDirTools::roamingAppDataPath(),
            "Temporary Files Directory:  " + FileDirTools::temporaryFolderPath(),
            "Documents Directory:        " + FileDirTools::documentsPath(),
        };
        QCOMPARE(lines.mid(0, head.size()), head);
        int at = int(head.size());
        // Host and domain names depend on the machine, so only their prefixes are checked.
        QVERIFY(lines.at(at++).startsWith("Host Name:       "));
        QVERIFY(lines.at(at++).startsWith("Domain Name:     "));
        QCOMPARE(lines.at(at++), "Local Host Name: " + localHostName);
        // An optional error line may follow the host names; skipping it lets the block comparison
        // start at the interfaces or addresses.
        if (lines.at(at).startsWith("Error: "))
            ++at;
        QCOMPARE(lines.mid(at, expectedBlock.size()), expectedBlock);
        at += int(expectedBlock.size());
        QCOMPARE(lines.at(at++), QStringLiteral("External IP address: 203.0.113.9"));
        // One line per screen, then the final line feed.
        QCOMPARE(lines.size() - at - 1, profile.screens().size());
        // These also confirm that a heading is left out, not printed empty, when its list is
        // empty.
        QCOMPARE(text.contains("\nInterfaces:\n"), !macs.isEmpty());
        QCOMPARE(text.contains("\nIP address"), !addresses.isEmpty());
    }

    // Two screens, each on a line of its own.
    void reportScreens()
    {
        // The parent starts this same test in a child with the two screens described in JSON and
        // checks only its exit code; every check below runs in the child.
        if (!TestSupport::inConfiguredScreensChild()) {
            QString output;
            const QByteArray json = R"({"screens": [
                {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                {"name": "right", "x": 1920, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}
            ]})";
            const int code = TestSupport::runWithScreens(json, "reportScreens", &output);
            // The child's output goes into the failure message, so a check that fails in the child
            // is visible from the parent.
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        SystemProfile::setExternalIpServiceUrl(QUrl()); // the sandbox's closed port
        SystemProfile::setAddressSource([]() { return QStringList(); });
        SystemProfile::setInterfaceSource([]() { return QList<NetworkInterfaceEntry>(); });
        SystemProfile profile;
        QCOMPARE(profile.screens().size(), 2);
        const QString text = profile.profileText();
        const QStringList lines = text.split('\n');
        // The report ends with a line feed, so the last element is empty and the two screens sit
        // at size - 3 and size - 2.
        QCOMPARE(lines.last(), QString());
        const QList<SystemProfileScreen> screens = profile.screens();
        for (int i = 0; i < 2; ++i) {
            const SystemProfileScreen& s = screens.at(i);
            // 'g' with precision -1 prints the shortest exact form of each physical size, and the
            // report line must match that text exactly.
            const QString expected =
                QStringLiteral("screen %1: name=\"%2\" geometry=(%3 x %4) physicalSize=(%5 x %6) devicePixelRatio=%7")
                    .arg(i + 1)
                    .arg(s.name)
                    .arg(s.size.width())
                    .arg(s.size.height())
                    .arg(s.physicalSize.width(), 0, 'g', -1)
                    .arg(s.physicalSize.height(), 0, 'g', -1)
                    .arg(s.devicePixelRatio);
            QCOMPARE(lines.at(lines.size() - 3 + i), expected);
        }
        QVERIFY(lines.at(lines.size() - 3).startsWith("screen 1: name=\"left\" geometry=(1920 x 1080)"));
        QVERIFY(lines.at(lines.size() - 2).endsWith("devicePixelRatio=2"));
        // The lookup gives an empty string here, yet the line keeps its label and sits directly
        // before the screen lines.
        QCOMPARE(lines.at(lines.size() - 4), QStringLiteral("External IP address: "));
    }
};

QS_TEST_MAIN(TestSystemProfileReport)
#include "tst_systemProfileReport.moc"
