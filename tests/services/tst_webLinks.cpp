#include "fileFixtures.h"
#include "testSupport.h"
#include "sections/supportSystemData.h"
#include "services/baseSettings.h"
#include "services/systemProfile.h"
#include "services/webLinks.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include <atomic>
#include <climits>
#include <thread>

#include <sys/stat.h>

// The table is built once per process from the settings of that moment.
// This process has no settings file at all; tests that need settings run in
// a child process (its own sandbox), which writes them before the first call.
#define RUN_IN_CHILD()                                                                                            \
    do {                                                                                                          \
        if (!TestSupport::isTestChild()) {                                                                        \
            QString name = QString::fromLatin1(QTest::currentTestFunction());                                     \
            if (QTest::currentDataTag() && *QTest::currentDataTag())                                              \
                name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());                          \
            QString output;                                                                                       \
            const int code = TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 60000);            \
            QVERIFY2(code == 0, qPrintable(QStringLiteral("child exited with %1:\n%2").arg(code).arg(output)));   \
            return;                                                                                               \
        }                                                                                                         \
    } while (false)

namespace {

using Items = QList<QPair<QString, QString>>;

const QPair<QString, QString> referrer(QStringLiteral("referrer"), QStringLiteral("Quillara"));

bool isReserved(int index)
{
    return index == 23 || index == 24 || index == 26 || (index >= 105 && index <= 109);
}

bool takesNoReferrer(int index)
{
    return index == 2 || (index >= 5 && index <= 12) || index == 15 || index == 17 || index == 18 || index == 19
           || isReserved(index);
}

// Writes the product's settings file; "FIFO" puts a named pipe in its place.
bool writeSettings(const QByteArray& ini)
{
    const QString path = BaseSettings::settingsFilePath(QString());
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    if (ini == "FIFO")
        return ::mkfifo(FileFixtures::native(path).constData(), 0600) == 0;
    return FileFixtures::writeFile(path, ini);
}

} // namespace

// Stands in for the desktop's handler of https links.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TestWebLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In fresh children, two threads race to build the table. One race is
    // easily won by chance: a few rounds make a missing guard show.
    void firstCallsFromTwoThreads()
    {
        if (!TestSupport::isTestChild()) {
            for (int round = 0; round < 20; ++round) {
                QString output;
                const int code = TestSupport::runTestInChild(QStringLiteral("firstCallsFromTwoThreads"),
                                                             QProcessEnvironment(), &output, 60000);
                QVERIFY2(code == 0, qPrintable(QStringLiteral("round %1: child exited with %2:\n%3")
                                                   .arg(round)
                                                   .arg(code)
                                                   .arg(output)));
            }
            return;
        }
        // The profile is a QObject that belongs to the thread that makes it;
        // made here it stays with the application's thread.
        QVERIFY(SystemProfile::instance());
        std::atomic<int> waiting{2};
        QStringList seen[2];
        const auto work = [&waiting, &seen](int slot) {
            --waiting;
            while (waiting.load() > 0) {
            }
            for (int index = 0; index < WebLinks::linkCount; ++index)
                seen[slot].append(WebLinks::url(index).toString());
        };
        std::thread first(work, 0);
        std::thread second(work, 1);
        first.join();
        second.join();
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(seen[0].at(6), QString::fromLatin1(SupportSystemData::defaultExternalIpUrl));
        // A second build would have added every referrer twice.
        for (int index = 0; index < WebLinks::linkCount; ++index)
            QCOMPARE(WebLinks::queryItems(index).count(referrer), takesNoReferrer(index) ? 0 : 1);
    }

    void schemePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host only") << "www.example.invalid" << "https://www.example.invalid";
        QTest::newRow("https") << "https://a.example.invalid/x" << "https://a.example.invalid/x";
        QTest::newRow("other scheme, capitals") << "FTP://a.example.invalid" << "FTP://a.example.invalid";
        // The "://" of a later part still counts while no blank comes before it.
        QTest::newRow("scheme-like text in the query") << "a.example.invalid/p?next=http://b"
                                                       << "a.example.invalid/p?next=http://b";
        QTest::newRow("leading blank") << " https://a.example.invalid" << "https:// https://a.example.invalid";
        QTest::newRow("blank before the separator") << "a b://c" << "https://a b://c";
        QTest::newRow("tab before the separator") << "a\t://c" << "https://a\t://c";
        QTest::newRow("separator first") << "://a" << "https://://a";
        QTest::newRow("no separator") << "mailto:x@example.invalid" << "https://mailto:x@example.invalid";
        QTest::newRow("empty") << "" << "https://";
    }

    void schemePrefix()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WebLinks::withScheme(text), expected);
    }

    // Holds for any table: it catches a table resource that did not load or
    // shifted indices (empty hosts) and a referrer added twice or forgotten.
    void everyEntryIsAnAddress()
    {
        for (int index = 0; index < WebLinks::linkCount; ++index) {
            const QString where = QStringLiteral("entry %1").arg(index);
            const Items items = WebLinks::queryItems(index);
            if (isReserved(index)) {
                QVERIFY2(WebLinks::urlString(index).isEmpty(), qPrintable(where));
                QVERIFY2(items.isEmpty(), qPrintable(where));
                continue;
            }
            const QUrl url = WebLinks::url(index);
            QVERIFY2(url.isValid(), qPrintable(where + QLatin1Char(' ') + url.errorString()));
            QVERIFY2(url.scheme() == QLatin1String("https"), qPrintable(where));
            QVERIFY2(!url.host().isEmpty(), qPrintable(where));
            QVERIFY2(!url.host().contains(QLatin1Char('%')), qPrintable(where));
            QCOMPARE(items.count(referrer), takesNoReferrer(index) ? 0 : 1);
            if (!takesNoReferrer(index))
                QVERIFY2(items.last() == referrer, qPrintable(where));
        }
    }

    void entries_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product site") << 0 << "https://www.quillara.com?referrer=Quillara";
        QTest::newRow("page on a base") << 3 << "https://www.quillara.com/pricing/?referrer=Quillara";
        QTest::newRow("path alone gets the scheme") << 4 << "https://www.korvanta.com?referrer=Quillara";
        QTest::newRow("privacy policy, no referrer") << 2 << "https://www.korvanta.com/privacy-policy";
        QTest::newRow("service endpoint") << 5 << "https://licensing.korvanta.com/";
        QTest::newRow("last service endpoint") << 12 << "https://telemetry.korvanta.com/";
        QTest::newRow("analytics") << 13 << "https://analytics.korvanta.com/quillara/log?referrer=Quillara";
        QTest::newRow("sales page") << 19 << "https://www.quillara.com/renew/";
        QTest::newRow("downloads") << 17 << "https://downloads.quillara.com";
        QTest::newRow("help centre") << 46
                                     << "https://support.quillara.com/hc/en-us/articles/"
                                        "90000000000112-Align-Sanger-Reads-to-a-Reference-Sequence?referrer=Quillara";
        QTest::newRow("video") << 73
                               << "https://www.quillara.com/series/annotate/?referrer=Quillara#IKP9rs8Dy6dw72MNY9NL44";
        // The query written in the text gives way to the entry's items.
        QTest::newRow("search query replaced") << 96 << "https://www.ncbi.nlm.nih.gov/sites/entrez?referrer=Quillara";
        QTest::newRow("stylesheet query replaced") << 100 << "https://fonts.googleapis.com/css?referrer=Quillara";
        QTest::newRow("built on another entry") << 103
                                                << "https://cdn.korvanta.com/downloads/3ps/h2/h2-1.4.198.jar"
                                                   "?referrer=Quillara";
        QTest::newRow("host without scheme") << 110 << "https://api.quillara.com?referrer=Quillara";
        QTest::newRow("reserved") << 23 << "https://";
        QTest::newRow("bad index below") << -1 << "https://";
        QTest::newRow("bad index above") << 111 << "https://";
        QTest::newRow("bad index, lowest int") << INT_MIN << "https://";
    }

    void entries()
    {
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(WebLinks::url(index).toString(), expected);
    }

    // The System section asks the same service for the external address.
    void externalIpEntry()
    {
        QCOMPARE(WebLinks::url(6), QUrl(QString::fromLatin1(SupportSystemData::defaultExternalIpUrl)));
        QCOMPARE(WebLinks::urlString(6), QString::fromLatin1(SupportSystemData::defaultExternalIpUrl));
    }

    void contactCarriesTheProgramAndSystem()
    {
        const SystemProfile* profile = SystemProfile::instance();
        QVERIFY(profile);
        const QString os = profile->osProductName() + QLatin1Char(' ') + profile->osVersion();
        const Items expected = {{QStringLiteral("appName"), QStringLiteral("Quillara")},
                                {QStringLiteral("appVersion"), QStringLiteral("1.2.0")},
                                {QStringLiteral("os"), os},
                                referrer};
        QCOMPARE(WebLinks::queryItems(95), expected);
        const QUrl url = WebLinks::url(95);
        QCOMPARE(url.adjusted(QUrl::RemoveQuery), QUrl(QStringLiteral("https://www.quillara.com/go/quillara-support")));
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);
    }

    void copiedEntries()
    {
        QCOMPARE(WebLinks::urlString(76), WebLinks::urlString(73));
        QCOMPARE(WebLinks::queryItems(76), WebLinks::queryItems(73));
        QCOMPARE(WebLinks::fragment(76), WebLinks::fragment(73));
        QVERIFY(!WebLinks::fragment(76).isEmpty());
        QCOMPARE(WebLinks::url(76), WebLinks::url(73));
        QCOMPARE(WebLinks::urlString(56), WebLinks::urlString(47));
    }

    void badIndices_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        QTest::newRow("111") << 111;
        QTest::newRow("INT_MAX") << INT_MAX;
        QTest::newRow("INT_MIN") << INT_MIN;
    }

    void badIndices()
    {
        QFETCH(int, index);
        QCOMPARE(WebLinks::urlString(index), QString());
        QCOMPARE(WebLinks::urlString(index, true), QString());
        QCOMPARE(WebLinks::queryItems(index), Items());
        QCOMPARE(WebLinks::fragment(index), QString());
        QVERIFY(!WebLinks::needsCredentials(index));
        QCOMPARE(WebLinks::emailAddress(index), QString());
        WebLinks::addReferrer(index);
        QCOMPARE(WebLinks::url(index), QUrl(QStringLiteral("https://")));
    }

    void wwwStripping_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept without the flag") << 4 << false << "www.korvanta.com";
        QTest::newRow("stripped") << 4 << true << "korvanta.com";
        QTest::newRow("scheme first keeps it") << 0 << true << "https://www.quillara.com";
        QTest::newRow("no www") << 110 << true << "api.quillara.com";
    }

    void wwwStripping()
    {
        QFETCH(int, index);
        QFETCH(bool, strip);
        QFETCH(QString, expected);
        QCOMPARE(WebLinks::urlString(index, strip), expected);
    }

    void emailAddresses_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("feedback") << 0 << "feedback@quillara.com";
        QTest::newRow("information") << 1 << "info@quillara.com";
        QTest::newRow("developers") << 2 << "developers@quillara.com";
        QTest::newRow("3") << 3 << "";
        QTest::newRow("-1") << -1 << "";
    }

    void emailAddresses()
    {
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(WebLinks::emailAddress(index), expected);
    }

    void patentNumbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "US7654321B2" << "https://patents.google.com/patent/US7654321B2/";
        QTest::newRow("blanks and slashes") << " US 2004/0123456 A1 " << "https://patents.google.com/patent/US20040123456A1/";
        QTest::newRow("tabs, newlines, no-break space") << QString::fromUtf8("EP\t1\n234\u00a0567//B1")
                                                        << "https://patents.google.com/patent/EP1234567B1/";
        QTest::newRow("placeholder-like text") << "WO%2 1" << "https://patents.google.com/patent/WO%21/";
        QTest::newRow("nothing left") << " / " << "https://patents.google.com/patent//";
    }

    void patentNumbers()
    {
        QFETCH(QString, number);
        QFETCH(QString, expected);
        QCOMPARE(WebLinks::patentUrl(number), expected);
    }

    // This process has no settings file: no list, no credentials, and no
    // entry may draw them (an empty domain would be found in every text).
    void noListNoCredentials()
    {
        for (int index = 0; index < WebLinks::linkCount; ++index) {
            QVERIFY2(!WebLinks::needsCredentials(index), qPrintable(QString::number(index)));
            const QUrl url = WebLinks::url(index);
            QVERIFY2(url.userInfo().isEmpty(), qPrintable(QString::number(index)));
        }
    }

    void openUrlHandsTheAddressToTheDesktop()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        WebLinks::openUrl(6);
        WebLinks::openUrl(73);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.opened, QList<QUrl>({WebLinks::url(6), WebLinks::url(73)}));
    }

    // Each row builds the table in a child process over its own settings
    // file, then checks one entry: its complete address and, where given,
    // its text with "www." stripped.
    void withSettings_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedText");

        // Written by hand, the comma makes QSettings read a list.
        const QByteArray credentials = "[redirects]\nautofillPasswordDomains=quillara.com,korvanta.com\n"
                                       "defaultUsername=reader\ndefaultPassword=pa55\n";
        const QString legal = QStringLiteral("www.quillara.com/legal-disclaimers?referrer=Quillara");

        QTest::newRow("listed host") << credentials << 1 << "https://reader:pa55@" + legal << QString();
        QTest::newRow("second listed domain") << credentials << 2 << "https://reader:pa55@www.korvanta.com/privacy-policy"
                                              << QString();
        QTest::newRow("subdomain, no scheme") << credentials << 110 << "https://reader:pa55@api.quillara.com?referrer=Quillara"
                                              << QString();
        QTest::newRow("host not listed") << credentials << 104
                                         << "https://www.tbi.univie.ac.at/RNA/RNAfold.1.html?referrer=Quillara" << QString();
        // A listed domain anywhere but in the host draws nothing.
        QTest::newRow("domain in the query") << credentials + "www=https://evil.example/?q=quillara.com\n" << 0
                                             << "https://evil.example/?referrer=Quillara" << QString();
        QTest::newRow("domain in the path") << credentials + "www=https://evil.example/quillara.com\n" << 0
                                            << "https://evil.example/quillara.com?referrer=Quillara" << QString();
        QTest::newRow("domain as the user name") << credentials + "www=https://quillara.com@evil.example/\n" << 0
                                                 << "https://quillara.com@evil.example/?referrer=Quillara" << QString();
        QTest::newRow("domain before another host") << credentials + "www=https://quillara.com.evil.example\n" << 0
                                                     << "https://quillara.com.evil.example?referrer=Quillara" << QString();
        QTest::newRow("domain glued to a name") << credentials + "www=https://evilquillara.com\n" << 0
                                                << "https://evilquillara.com?referrer=Quillara" << QString();
        QTest::newRow("host in capitals") << credentials + "url\\biologicsApi=API.Quillara.COM\n" << 110
                                          << "https://reader:pa55@api.quillara.com?referrer=Quillara" << QString();
        // Credentials travel only over https, whatever the host.
        QTest::newRow("listed host over http") << credentials + "www=http://www.quillara.com\n" << 0
                                               << "http://www.quillara.com?referrer=Quillara" << QString();
        QTest::newRow("entry built on an http base") << credentials + "www=http://www.quillara.com\n" << 20
                                                     << "http://www.quillara.com/features/?referrer=Quillara" << QString();
        QTest::newRow("http scheme in capitals") << credentials + "www=HTTP://www.quillara.com\n" << 0
                                                 << "http://www.quillara.com?referrer=Quillara" << QString();
        QTest::newRow("listed host over ftp") << credentials + "url\\biologicsApi=ftp://api.quillara.com\n" << 110
                                              << "ftp://api.quillara.com?referrer=Quillara" << QString();
        QTest::newRow("https scheme in capitals") << credentials + "www=HTTPS://www.quillara.com\n" << 0
                                                  << "https://reader:pa55@www.quillara.com?referrer=Quillara" << QString();

        const QByteArray user = "defaultUsername=reader\ndefaultPassword=pa55\n";
        QTest::newRow("empty list") << "[redirects]\nautofillPasswordDomains=\n" + user << 1 << "https://" + legal
                                    << QString();
        QTest::newRow("missing list") << "[redirects]\n" + user << 1 << "https://" + legal << QString();
        QTest::newRow("list of empty parts") << "[redirects]\nautofillPasswordDomains=\",, ,\"\n" + user << 1
                                             << "https://" + legal << QString();
        QTest::newRow("empty part beside a domain") << "[redirects]\nautofillPasswordDomains=\"korvanta.com,\"\n" + user
                                                    << 1 << "https://" + legal << QString();
        QTest::newRow("blanks and capitals in the list")
            << "[redirects]\nautofillPasswordDomains=\" Quillara.COM ,korvanta.com\"\n" + user << 1
            << "https://reader:pa55@" + legal << QString();
        QTest::newRow("listed, no credentials set") << QByteArray("[redirects]\nautofillPasswordDomains=quillara.com\n")
                                                    << 1 << "https://" + legal << QString();
        QTest::newRow("user name only") << QByteArray("[redirects]\nautofillPasswordDomains=quillara.com\n"
                                                      "defaultUsername=reader\n")
                                        << 1 << "https://reader@" + legal << QString();
        QTest::newRow("password with delimiters") << QByteArray("[redirects]\nautofillPasswordDomains=quillara.com\n"
                                                                "defaultUsername=reader\ndefaultPassword=\"p@ss:w/rd#1\"\n")
                                                  << 1 << "https://reader:p%40ss:w%2Frd%231@" + legal << QString();

        QTest::newRow("www replaces base 0") << QByteArray("[redirects]\nwww=https://staging.example.invalid\n") << 20
                                             << "https://staging.example.invalid/features/?referrer=Quillara" << QString();
        QTest::newRow("empty www keeps base 0") << QByteArray("[redirects]\nwww=\n") << 20
                                                << "https://www.quillara.com/features/?referrer=Quillara" << QString();
        QTest::newRow("support replaces base 1") << QByteArray("[redirects]\nsupport=https://help.example.invalid\n") << 27
                                                 << "https://help.example.invalid/hc/en-us/categories/90000000000014"
                                                    "?referrer=Quillara"
                                                 << QString();
        QTest::newRow("downloads replaces base 2") << QByteArray("[redirects]\ndownloads=https://files.example.invalid\n")
                                                   << 17 << "https://files.example.invalid" << QString();
        QTest::newRow("base kept untrimmed") << QByteArray("[redirects]\nwww=\" www.example.invalid\"\n") << 0 << QString()
                                             << " www.example.invalid";
        QTest::newRow("www in any case") << QByteArray("[redirects]\nwww=WwW.Example.invalid\n") << 0
                                         << "https://www.example.invalid?referrer=Quillara" << "Example.invalid";
        const QByteArray analytics = "[redirects]\nanalytics=\"  https://collect.example.invalid/log  \"\n";
        QTest::newRow("analytics replaces the log") << analytics << 13 << "https://collect.example.invalid/log?referrer=Quillara"
                                                    << QString();
        QTest::newRow("analytics replaces the development log") << analytics << 14
                                                                << "https://collect.example.invalid/log?referrer=Quillara"
                                                                << QString();
        QTest::newRow("blank analytics keeps the log") << QByteArray("[redirects]\nanalytics=\"   \"\n") << 14
                                                       << "https://analytics-dev.korvanta.com/quillara/log?referrer=Quillara"
                                                       << QString();
        QTest::newRow("contact address") << QByteArray("[redirects]\nurl\\CONTACT=https://help.example.invalid/c?x=1\n")
                                         << 95 << QString() << "https://help.example.invalid/c?x=1";
        QTest::newRow("empty contact keeps the built-in") << QByteArray("[redirects]\nurl\\CONTACT=\n") << 95 << QString()
                                                          << "https://www.quillara.com/go/quillara-support";
        QTest::newRow("biologics address") << QByteArray("[redirects]\nurl\\biologicsApi=https://bio.example.invalid/v1\n")
                                           << 110 << "https://bio.example.invalid/v1?referrer=Quillara" << QString();
        QTest::newRow("other groups ignored") << QByteArray("[common]\nwww=https://no.example.invalid\n"
                                                            "autofillPasswordDomains=quillara.com\ndefaultUsername=x\n")
                                              << 0 << "https://www.quillara.com?referrer=Quillara" << QString();
        // A base is copied into dozens of entries: a huge one is not taken.
        QTest::newRow("huge base ignored") << "[redirects]\nwww=https://" + QByteArray(100000, 'x') + ".example\n" << 20
                                           << "https://www.quillara.com/features/?referrer=Quillara" << QString();
        QTest::newRow("huge contact ignored") << "[redirects]\nurl\\CONTACT=https://" + QByteArray(100000, 'x') + "\n"
                                              << 95 << QString() << "https://www.quillara.com/go/quillara-support";
        // A pipe where the file belongs must not stall the build.
        QTest::newRow("settings file is a pipe") << QByteArray("FIFO") << 1 << "https://" + legal << QString();
    }

    void withSettings()
    {
        RUN_IN_CHILD();
        QFETCH(QByteArray, ini);
        QFETCH(int, index);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedText);
        QVERIFY(writeSettings(ini));
        if (!expectedUrl.isNull())
            QCOMPARE(WebLinks::url(index).toString(), expectedUrl);
        if (!expectedText.isNull())
            QCOMPARE(WebLinks::urlString(index, true), expectedText);
        // Built once: a later change of the file changes nothing.
        const QString before = WebLinks::url(index).toString();
        if (ini != "FIFO") {
            QVERIFY(writeSettings("[redirects]\nwww=https://later.example.invalid\nautofillPasswordDomains=\"\"\n"));
            QCOMPARE(WebLinks::url(index).toString(), before);
        }
    }

    // Changes entries: keep it last.
    void addReferrerAppendsAgain()
    {
        WebLinks::addReferrer(104);
        QCOMPARE(WebLinks::queryItems(104), Items({referrer, referrer}));
        WebLinks::addReferrer(5);
        QCOMPARE(WebLinks::queryItems(5), Items());
        WebLinks::addReferrers();
        QCOMPARE(WebLinks::queryItems(104).count(referrer), 3);
        QCOMPARE(WebLinks::queryItems(2), Items());
    }
};

QS_TEST_MAIN(TestWebLinks)
#include "tst_webLinks.moc"
