/*
 * Runs the whole application in its own process and checks what a user sees. main creates the
 * sandbox, tries to move the process into a private network namespace, and builds the
 * SupportApplication before QtTest runs the slots in declared order. initTestCase starts the
 * application and keeps its main window, which every later test uses. If isolation failed,
 * skipping in initTestCase skips the whole test case, so no test runs against a live network.
 */
#include "app/supportApplication.h"
#include "app/supportData.h"
#include "app/supportDataSet.h"
#include "app/supportMainWindow.h"
#include "app/supportTab.h"
#include "app/supportTabs.h"
#include "sections/supportSystemData.h"
#include "testSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <sched.h>

namespace {
// Set once by main before the application exists. initTestCase reads it to decide whether to skip.
bool isolated = false;
}

// The program as a user starts it, in a process without a network: every
// section loads, the tabs come in their order, the System tab shows its
// failed probes with working Retry links, and the saved report holds every
// section.
class TestWholeProgram : public QObject
{
    Q_OBJECT

    QPointer<SupportMainWindow> window;

    // Looks the label up again on each call instead of keeping it. Returns null when there is no
    // System tab, otherwise the first QLabel child the tab has.
    QLabel* systemLabel() const
    {
        SupportTab* tab = window->tabs()->tab(SupportDataType::System);
        return tab ? tab->findChild<QLabel*>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!isolated)
            QSKIP("no network namespace of its own (unshare(CLONE_NEWNET) refused): would not run without a network");
        // Non-null only because main builds a SupportApplication as the process's application
        // object.
        auto* app = dynamic_cast<SupportApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        app->start();
        window = app->mainWindow();
        QVERIFY(window);
        // QTRY polls while running the event loop, so start() may show the window later.
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 60000);
    }

    void tabsInOrder()
    {
        // Splits the section names by whether a section has errors, keeping the order of dataMap
        // within each group.
        const QSharedPointer<SupportDataSet> set = window->tabs()->dataSet();
        QStringList problems;
        QStringList clean;
        for (const auto& [type, section] : set->dataMap()) {
            Q_UNUSED(type);
            (section->errors().isEmpty() ? clean : problems).append(section->name());
        }
        QStringList shown;
        for (int i = 0; i < window->tabs()->count(); ++i)
            shown.append(window->tabs()->tabText(i));
        // Sections with errors come first. For a map order of Display, Fonts, System with only
        // System failing, the tabs must read System, Display, Fonts.
        QCOMPARE(shown, problems + clean);
        for (const char* name : {"Display", "Fonts", "Quillara", "System"})
            QVERIFY2(shown.contains(QLatin1String(name)), qPrintable(shown.join(',')));
        // Exactly one tab per section, with no extra tabs.
        QCOMPARE(int(set->dataMap().size()), window->tabs()->count());
    }

    void systemTabWithoutNetwork()
    {
        auto* section = dynamic_cast<SupportSystemData*>(window->tabs()->dataSet()->data(SupportDataType::System));
        QVERIFY(section);
        QTRY_COMPARE_WITH_TIMEOUT(section->externalIpState(), SupportSystemData::Failed, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(section->liveNtpState(), SupportSystemData::Failed, 15000);
        QLabel* label = systemLabel();
        QVERIFY(label);
        // Waits for the last probe's link to appear, then checks the rest against one snapshot of
        // the text.
        QTRY_VERIFY(label->text().contains(QStringLiteral("<a href=\"#retryLiveNtp\" >Retry</a>")));
        const QString text = label->text();
        QVERIFY(text.contains(QStringLiteral("<a href=\"#retryExternalIp\" >Retry</a>")));
        QVERIFY(text.contains(QStringLiteral("WinInet:            Error")));

        // Clicking Retry asks again: the line runs, then fails again.
        for (const QString& link : {QStringLiteral("retryExternalIp"), QStringLiteral("retryLiveNtp")}) {
            // New spies for each link, so each count starts at zero.
            QSignalSpy external(section, &SupportSystemData::signalExternalIpFinished);
            QSignalSpy ntp(section, &SupportSystemData::signalLiveNtpFinished);
            QElapsedTimer clock;
            clock.start();
            // Emitting the signal stands in for a click. The "#" prefix matches the href in the
            // label.
            Q_EMIT systemLabel()->linkActivated(QLatin1Char('#') + link);
            // Checked right after the emission, so the label must already show the fetch in
            // progress.
            QVERIFY(systemLabel()->text().contains(QStringLiteral("Fetching...")));
            QSignalSpy& spy = link == QLatin1String("retryExternalIp") ? external : ntp;
            QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 15000);
            // The wait allows 15 s, but the failure must arrive within 10 s of the click.
            QVERIFY(clock.elapsed() < 10000); // no network fails at once, not at a time limit
            QTRY_VERIFY(systemLabel()->text().contains(QStringLiteral("<a href=\"#") + link + QStringLiteral("\" >Retry</a>")));
        }
    }

    void saveReport()
    {
        const QString target = TestSupport::Sandbox::root() + QStringLiteral("/reports");
        QVERIFY(QDir().mkpath(target));
        TestSupport::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setDirectory(target);
            static_cast<QDialog*>(dialog)->accept();
        });
        // Opens the save dialog, which the handler above points at target and accepts.
        TestSupport::menuAction(window, "File", "Save Report...")->trigger();
        const QStringList folders = QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The save creates exactly one folder under target, and report.txt lives inside it.
        QCOMPARE(folders.size(), 1);
        QFile file(target + QLatin1Char('/') + folders.first() + QStringLiteral("/report.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(file.readAll());
        // Each section heading is preceded by a line of 50 '=' characters.
        const QString rule = QString(50, QLatin1Char('=')) + QLatin1Char('\n');
        QCOMPARE(int(report.count(rule)), int(window->tabs()->dataSet()->dataMap().size()));
        for (const auto& [type, section] : window->tabs()->dataSet()->dataMap()) {
            Q_UNUSED(type);
            QVERIFY2(report.contains(rule + section->name() + QStringLiteral("\n\n")), qPrintable(section->name()));
        }
        QVERIFY(report.contains(QStringLiteral("WinInet:            Error")));
        // The Retry anchors shown in the label must not reach the plain-text report.
        QVERIFY(!report.contains(QStringLiteral("<a href")));
    }
};

int main(int argc, char** argv)
{
    // Declared first, so it outlives the application and the test object.
    TestSupport::Sandbox sandbox;
    // A network namespace of our own: only a loopback interface that is down.
    isolated = ::unshare(CLONE_NEWNET) == 0;
    // Keeps the save dialog a Qt widget, so the handler can set its folder and accept it.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    SupportApplication app(argc, argv);
    TestWholeProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wholeProgram.moc"
