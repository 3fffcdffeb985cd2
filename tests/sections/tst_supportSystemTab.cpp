/*
 * Drives SupportSystemTab against a real SupportSystemData section and checks what the tab's
 * single label shows. A local HTTPS test server stands in for the external-IP service, and a local
 * NTP responder stands in for network time. The tab builds its label, scroll area and button grid
 * on the first refresh and reuses them after that. Query results reach the label by themselves,
 * and Retry links in the label start a query again. The benchmark tests answer the real folder and
 * progress dialogs through TestSupport::whenModal, so each handler is registered before the click
 * that opens its dialog. initTestCase makes the certificates, sets the 1500 ms query timeout and
 * points the NTP client at the responder; every later test relies on this.
 */
#include "app/baseApplication.h"
#include "app/supportTaskManager.h"
#include "app/supportTools.h"
#include "httpTestServer.h"
#include "ntpResponder.h"
#include "platform/ntpClient.h"
#include "sections/supportSystemData.h"
#include "sections/supportSystemTab.h"
#include "testSupport.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QScrollArea>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

using Server = TestSupport::HttpTestServer;

// Treats the first QLabel child as the report label; before the first refresh builds the layout
// there is none, and this returns null.
QLabel* labelOf(SupportSystemTab& tab)
{
    return tab.findChild<QLabel*>();
}

// Finds the button by its visible caption, so changing that caption breaks every benchmark test;
// returns null when no button carries it.
QPushButton* benchmarkButton(SupportSystemTab& tab)
{
    for (QPushButton* button : tab.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Benchmark File I/O"))
            return button;
    }
    return nullptr;
}

// Lists everything in folder, including hidden and system entries but not . and .., so an empty
// list shows that a run left no file or folder behind, not even a dot-file.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Chooses folder in the next folder dialog (or cancels it when empty).
void chooseFolder(const QString& folder, QString* caption = nullptr)
{
    // The handler runs when the dialog shows up. It records the caption before either branch, so a
    // cancelled dialog still reports which dialog it was.
    TestSupport::whenModal<QFileDialog>([folder, caption](QFileDialog* dialog) {
        if (caption)
            *caption = dialog->windowTitle();
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();
    });
}

} // namespace

// Each test builds its own section and tab. The two TLS identities and the NTP responder are
// shared by the whole run, so a test that depends on the responder's behaviour sets it itself.
class TestSupportSystemTab : public QObject
{
    Q_OBJECT

    std::optional<TestSupport::TlsIdentity> trusted;
    // Made but never passed to trustTlsIdentity, so a server using this identity fails certificate
    // verification.
    std::optional<TestSupport::TlsIdentity> untrusted;
    // One responder serves every test; its behaviour field keeps whatever the last test set.
    TestSupport::NtpResponder responder;

private Q_SLOTS:
    void initTestCase()
    {
        trusted = TestSupport::makeTlsIdentity(QStringLiteral("trusted"));
        untrusted = TestSupport::makeTlsIdentity(QStringLiteral("untrusted"));
        QVERIFY2(trusted && untrusted, "openssl could not make a test certificate");
        TestSupport::trustTlsIdentity(*trusted);
        // The 1500 ms timeout set here is the value silentNetworkBlocksBriefly passes to
        // timeLimitText when it checks the error line.
        SupportSystemData::setQueryTimeout(1500);
        QVERIFY(responder.isBound());
        // Sends NtpClient to the local responder, so no test asks a real time server.
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
    }

    // Clears the external-IP URL after each test, so a URL whose server has already been destroyed
    // is not carried into the next test.
    void cleanup() { SupportSystemData::setExternalIpUrl(QUrl()); }

    // The layout every section tab shares, made by the first refresh.
    void widgets()
    {
        // A loopback URL on port 9, so the external-IP query never leaves the machine.
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        SupportSystemData section;
        SupportSystemTab tab(&section);
        // Constructing the tab alone builds no label; the layout comes only from the first
        // refresh.
        QVERIFY(!labelOf(tab));
        tab.refresh();
        QLabel* label = labelOf(tab);
        QVERIFY(label);
        QCOMPARE(label->text(), section.preText());
        QVERIFY(label->text().contains(QStringLiteral("WinInet:            Error")));
        // The tab's layout is a grid with no spacing. Row 0 holds a resizable scroll area, and row
        // 1 holds a nested button grid with the benchmark button at (0,0) and column 1 stretched
        // to take the spare width.
        auto* grid = qobject_cast<QGridLayout*>(tab.layout());
        QVERIFY(grid);
        QCOMPARE(grid->spacing(), 0);
        QVERIFY(qobject_cast<QScrollArea*>(grid->itemAtPosition(0, 0)->widget()));
        QVERIFY(static_cast<QScrollArea*>(grid->itemAtPosition(0, 0)->widget())->widgetResizable());
        auto* buttons = qobject_cast<QGridLayout*>(grid->itemAtPosition(1, 0)->layout());
        QVERIFY(buttons);
        QCOMPARE(buttons->itemAtPosition(0, 0)->widget(), benchmarkButton(tab));
        QCOMPARE(buttons->columnStretch(1), 1);
        QCOMPARE(buttons->spacing(), 10);
        // A second refresh must update the same label and must not add another button.
        tab.refresh();
        QCOMPARE(labelOf(tab), label);
        QCOMPARE(tab.findChildren<QPushButton*>().size(), 1);
    }

    // Both query results reach the label without anyone asking; an answer
    // that is markup shows as text.
    void refreshesOnQueryResults()
    {
        Server server(*trusted);
        // The answer body is markup, so the test can see it arrive escaped instead of rendered.
        server.setDefaultRoute(Server::answer("<i>203.0.113.5</i>"));
        SupportSystemData::setExternalIpUrl(QUrl(server.url()));
        responder.behaviour = TestSupport::NtpResponder::Answer;
        SupportSystemData section;
        SupportSystemTab tab(&section);
        tab.refresh();
        // The first refresh already shows the query as pending. After mainThreadWork the results
        // reach the label with no further refresh from the test.
        QVERIFY(labelOf(tab)->text().contains(QStringLiteral("External IP Address: Fetching...")));
        section.mainThreadWork();
        QTRY_VERIFY(labelOf(tab)->text().contains(QStringLiteral("&lt;i&gt;203.0.113.5&lt;/i&gt;")));
        // The NTP line is the padded label followed by the responder's time in ISO form, so the
        // time is shown exactly as the responder sent it.
        QTRY_VERIFY(labelOf(tab)->text().contains(
            SupportTools::padLabel(QStringLiteral("Network Time (Live NTP): ")) + responder.serverTime.toString(Qt::ISODate)));
        QVERIFY(!labelOf(tab)->text().contains(QStringLiteral("<i>")));
    }

    // A certificate that does not verify: the errors, numbered, and the
    // external-IP line as an error with Retry; the Retry link, clicked, asks
    // again and a trusted answer replaces both.
    void sslErrorsAndRetry()
    {
        // This server uses the untrusted identity, so verification fails with a self-signed
        // certificate error.
        Server bad(*untrusted);
        bad.setDefaultRoute(Server::answer("203.0.113.6"));
        SupportSystemData::setExternalIpUrl(QUrl(bad.url()));
        SupportSystemData section;
        SupportSystemTab tab(&section);
        tab.refresh();
        // Starts the query directly instead of through mainThreadWork.
        section.startExternalIpQuery();
        QTRY_COMPARE(section.externalIpState(), SupportSystemData::Failed);
        const QString text = labelOf(tab)->text();
        // The error list starts on a new line after the padded heading and is numbered from 1. The
        // message wording comes from the TLS backend, so both spellings of self-signed are
        // accepted.
        QVERIFY2(text.contains(QStringLiteral("SSL Errors:         <br>1. ")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("self signed"), Qt::CaseInsensitive)
                || text.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive));
        QVERIFY(text.contains(QStringLiteral("<a href=\"#retryExternalIp\" >Retry</a>")));

        Server good(*trusted);
        good.setDefaultRoute(Server::answer("203.0.113.8"));
        // The URL is switched before the retry, so the repeated query reaches the trusted server.
        SupportSystemData::setExternalIpUrl(QUrl(good.url()));
        // Emitting linkActivated stands in for a click on Retry. The checks right after it do not
        // wait, so the label must already be reloaded when the emit returns.
        Q_EMIT labelOf(tab)->linkActivated(QStringLiteral("#retryExternalIp"));
        // The reload of the link shows the query running again, errors gone.
        QVERIFY(labelOf(tab)->text().contains(QStringLiteral("External IP Address: Fetching...")));
        QVERIFY(!labelOf(tab)->text().contains(QStringLiteral("SSL Errors:")));
        QTRY_VERIFY(labelOf(tab)->text().contains(QStringLiteral("External IP Address: 203.0.113.8")));
        // Shows that the new answer really came from the new server.
        QVERIFY(!good.requests().isEmpty());
    }

    // On a network that drops packets (a listener that accepts and never
    // answers, a time server that never replies) no refresh holds the window
    // for long: not the two that follow the queries' ends, not a Retry.
    void silentNetworkBlocksBriefly()
    {
        // A listener that accepts and never answers, together with a Silent responder, means both
        // queries can end only at their time limit.
        Server silentTcp;
        silentTcp.setDefaultRoute(Server::silent());
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(silentTcp.port())));
        responder.behaviour = TestSupport::NtpResponder::Silent;
        SupportSystemData section;
        SupportSystemTab tab(&section);
        QElapsedTimer clock;
        clock.start();
        tab.refresh();
        // The first refresh must return within 3000 ms even though both queries will hang.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

        // The longest time the event loop did not turn while waiting.
        const auto longestBlock = [](const std::function<bool()>& done, int limitMs) {
            QElapsedTimer total;
            total.start();
            QElapsedTimer sinceTick;
            sinceTick.start();
            qint64 longest = 0;
            // A 20 ms timer only fires while the event loop turns. The longest gap between its
            // ticks is therefore the longest stall; a 2500 ms block, for example, gives a gap of
            // about 2500.
            QTimer tick;
            tick.setInterval(20);
            QObject::connect(&tick, &QTimer::timeout, [&]() {
                longest = qMax(longest, sinceTick.restart());
            });
            tick.start();
            // Stops when done() holds or limitMs has passed. A timeout is not reported here: the
            // caller's state checks catch it.
            while (!done() && total.elapsed() < limitMs)
                QTest::qWait(20);
            QTest::qWait(300); // a refresh that directly follows
            // The gap since the last tick is also counted, so a stall at the very end still shows.
            longest = qMax(longest, sinceTick.elapsed());
            return longest;
        };
        section.mainThreadWork();
        // 15000 ms is far beyond the 1500 ms timeout, which leaves both queries plenty of time to
        // fail.
        qint64 block = longestBlock([&]() {
            return section.externalIpState() == SupportSystemData::Failed
                && section.liveNtpState() == SupportSystemData::Failed;
        }, 15000);
        QCOMPARE(section.externalIpState(), SupportSystemData::Failed);
        QCOMPARE(section.liveNtpState(), SupportSystemData::Failed);
        QVERIFY2(block < 3000, qPrintable(QString::number(block)));
        // The external-IP error names the limit through timeLimitText(1500), the same timeout set
        // in initTestCase.
        QVERIFY2(labelOf(tab)->text().contains(
                     QStringLiteral("External IP Address: Error: ") + SupportSystemData::timeLimitText(1500)),
                 qPrintable(labelOf(tab)->text()));

        // Each Retry link is tried in turn. Each must return quickly and then keep the event loop
        // turning while its query times out again.
        for (const QString& link : {QStringLiteral("#retryExternalIp"), QStringLiteral("#retryLiveNtp")}) {
            // Waiting longer than probeReuseMs before each retry puts the retry outside that
            // interval from the previous query.
            QTest::qWait(SupportSystemData::probeReuseMs + 100);
            clock.restart();
            Q_EMIT labelOf(tab)->linkActivated(link);
            QVERIFY2(clock.elapsed() < 3000, qPrintable(link + QLatin1Char(' ') + QString::number(clock.elapsed())));
            block = longestBlock([&]() {
                return section.externalIpState() == SupportSystemData::Failed
                    && section.liveNtpState() == SupportSystemData::Failed;
            }, 15000);
            QVERIFY2(block < 3000, qPrintable(link + QLatin1Char(' ') + QString::number(block)));
        }
    }

    void cancelledFolderDialogStartsNothing()
    {
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        SupportSystemData section;
        SupportSystemTab tab(&section);
        tab.refresh();
        QString caption;
        // An empty folder makes chooseFolder reject the dialog. The caption shows it was the
        // folder chooser that appeared, and the tab must then create no task manager at all.
        chooseFolder(QString(), &caption);
        benchmarkButton(tab)->click();
        QCOMPARE(caption, QStringLiteral("Choose Location"));
        QCOMPARE(tab.taskManager(), nullptr);
    }

    // The whole way through the real dialogs, in a folder whose name is
    // markup: the report stands at the end of the text, escaped; a second
    // run adds its report; nothing of either run remains.
    void benchmarkTwiceThroughTheDialogs()
    {
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        // The folder name holds a tag and an entity, so the report must escape it: the raw text
        // "<b>&amp;" may not appear anywhere in the label.
        const QString chosen = TestSupport::Sandbox::root() + QStringLiteral("/bench <b>&amp;");
        QVERIFY(QDir().mkpath(chosen));
        SupportSystemData section;
        SupportSystemTab tab(&section);
        tab.refresh();
        TestSupport::LogCapture quiet; // the offscreen platform warns at every raise()

        chooseFolder(chosen);
        // Nothing is awaited after the click: the checks that follow expect the benchmark and its
        // report to be finished when click() returns.
        benchmarkButton(tab)->click();
        QVERIFY(tab.taskManager());
        QString text = labelOf(tab)->text();
        const QString folderShown = SupportTools::escape(chosen) + QStringLiteral("<br>");
        QVERIFY2(text.contains(folderShown), qPrintable(text.right(400)));
        QVERIFY(!text.contains(QStringLiteral("<b>&amp;")));
        QVERIFY(text.contains(QStringLiteral("SEQUENTIAL_WRITE")) || text.contains(QStringLiteral("Sequential")));
        // An empty folder after the run shows that the benchmark removed every file it made.
        QCOMPARE(entriesOf(chosen), QStringList());

        // A second run must reuse the same task manager and append its own report, so the escaped
        // folder line then appears twice.
        SupportTaskManager* manager = tab.taskManager();
        chooseFolder(chosen);
        benchmarkButton(tab)->click();
        QCOMPARE(tab.taskManager(), manager);
        text = labelOf(tab)->text();
        QCOMPARE(text.count(folderShown), 2);
        QCOMPARE(entriesOf(chosen), QStringList());
    }

    // Cancel once the first operations have run: the report shows what was
    // measured, and every file and folder of the run is gone.
    void benchmarkCancelled()
    {
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        const QString chosen = TestSupport::Sandbox::root() + QStringLiteral("/cancel");
        QVERIFY(QDir().mkpath(chosen));
        SupportSystemData section;
        SupportSystemTab tab(&section);
        tab.refresh();
        TestSupport::LogCapture quiet;

        int cancelledAt = -1;
        // Hooks the progress dialog as it opens. The first time its bar passes 1100, the hook
        // records that value and clicks the dialog's push button, which cancels the run; it does
        // this only once.
        TestSupport::whenModal<QProgressDialog>([&cancelledAt](QProgressDialog* dialog) {
            QObject::connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dialog,
                             [dialog, &cancelledAt](int value) {
                                 if (cancelledAt < 0 && value > 1100) {
                                     cancelledAt = value;
                                     dialog->findChild<QPushButton*>()->click();
                                 }
                             });
        });
        chooseFolder(chosen);
        benchmarkButton(tab)->click();
        // cancelledAt still at -1 means the hook never fired, so the cancel path was not
        // exercised.
        QVERIFY2(cancelledAt > 0, "the progress dialog was not seen running");
        QCOMPARE(entriesOf(chosen), QStringList());
        const QString text = labelOf(tab)->text();
        QVERIFY2(text.contains(SupportTools::escape(chosen) + QStringLiteral("<br>")), qPrintable(text.mid(text.indexOf(QStringLiteral("/cancel")) - 200, 400)));
        // The report still names the folder, and measurements that were not taken before the
        // cancel show as n/a.
        QVERIFY(text.contains(QStringLiteral("n/a")));
    }
};

int main(int argc, char** argv)
{
    // The sandbox is created before the application. Non-native dialogs are forced so that
    // whenModal can find QFileDialog and QProgressDialog and drive them as widgets.
    TestSupport::Sandbox sandbox;
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
    TestSupportSystemTab tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_supportSystemTab.moc"
