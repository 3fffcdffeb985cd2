/*
 * Tests the support main window: init() sets its title and delete-on-close, installs the tabs as
 * the central widget and leaves the window hidden, and its report menu entries only emit signals.
 * The showCentered rows are checked in a child process: the parent passes it an offscreen screen
 * layout built by screensJson and the row's tag, and it accepts the row only if the child exits
 * with 0 and prints that row's PASS line.
 */
#include "app/supportMainWindow.h"
#include "app/supportTabs.h"
#include "configuredScreens.h"
#include "testSupport.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {

// The offscreen platform's screens, first one primary, without window frames.
QByteArray screensJson(const QList<QRect>& screens)
{
    QByteArray json = "{\"windowFrameMargins\": false, \"screens\": [";
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& r = screens.at(i);
        // Each screen entry but the first is prefixed with ", ", so two rects give "[{... \"s0\"
        // ...}, {... \"s1\" ...}]". Every screen gets 96 dpi and a pixel ratio of 1, so logical
        // and device pixels match and the expected sizes hold as written.
        json += QStringLiteral("%1{\"name\": \"s%2\", \"x\": %3, \"y\": %4, \"width\": %5, \"height\": %6, "
                               "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}")
                    .arg(i ? QStringLiteral(", ") : QString())
                    .arg(i)
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height())
                    .toLatin1();
    }
    return json + "]}";
}

} // namespace

class TestSupportMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initWindow()
    {
        SupportMainWindow window;
        // The tabs exist only after init(), so init() must run before anything touches them.
        QVERIFY(window.tabs().isNull());
        window.init();
        QCOMPARE(window.windowTitle(), QStringLiteral("Quillara Support"));
        QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(window.tabs());
        QCOMPARE(window.centralWidget(), window.tabs().data());
        QVERIFY(!window.isVisible());
    }

    // The window itself acts on no report signal: with nothing connected the
    // entries only emit.
    void reportEntriesOnlySignal()
    {
        SupportMainWindow window;
        window.init();
        QSignalSpy save(&window, &SupportMainWindow::signalSaveReport);
        QSignalSpy email(&window, &SupportMainWindow::signalEmailReport);
        QSignalSpy copy(&window, &SupportMainWindow::signalCopyReport);
        // menuAction finds the entry by menu title and text, and trigger() fires it synchronously,
        // so the spies can be counted right away.
        TestSupport::menuAction(&window, "File", "Save Report...")->trigger();
        TestSupport::menuAction(&window, "File", "Email Report...")->trigger();
        TestSupport::menuAction(&window, "Edit", "Copy Report")->trigger();
        QCOMPARE(save.size(), 1);
        QCOMPARE(email.size(), 1);
        QCOMPARE(copy.size(), 1);
        // With no modal widget and no visible top-level widget, nothing was opened or shown in
        // answer to the three entries.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(!window.isVisible());
        const QWidgetList visible = [] {
            QWidgetList list;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    list << w;
            return list;
        }();
        QVERIFY(visible.isEmpty());
    }

    void aboutShowsTheProgramVersion()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
        SupportMainWindow window;
        window.init();
        const TestSupport::MessageBoxSeen box = TestSupport::triggerAnsweringMessageBox(
            TestSupport::menuAction(&window, "Help", "About Quillara Support"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        QCOMPARE(box.text, QStringLiteral("Quillara Support 1.2.0"));
        QCOMPARE(box.title, QStringLiteral("Quillara Support"));
    }

    // Half the primary screen, rounded half up, centred on the primary screen
    // whatever other screens there are. Content wider than half the screen
    // makes the window wider: the frame it really gets is centred. Each row
    // runs in a child process that starts with its screens.
    void showCentered_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<int>("contentWidth"); // the content's minimum width, 0 for none
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("centre");
        // The expected centre is the primary screen's QRect centre, where right = left + width -
        // 1: for 1367 x 1081 that is (1366 / 2, 1080 / 2) = (683, 540), and the width 1367 / 2
        // rounds up to 684.
        QTest::newRow("1920 x 1080") << QList<QRect>{{0, 0, 1920, 1080}} << 0 << QSize(960, 540) << QPoint(959, 539);
        QTest::newRow("odd sizes go up") << QList<QRect>{{0, 0, 1367, 1081}} << 0 << QSize(684, 541)
                                         << QPoint(683, 540);
        QTest::newRow("second screen ignored")
            << QList<QRect>{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}} << 0 << QSize(960, 540) << QPoint(959, 539);
        QTest::newRow("primary right of another")
            << QList<QRect>{{1280, 0, 1920, 1080}, {0, 0, 1280, 1024}} << 0 << QSize(960, 540)
            << QPoint(1280 + 959, 539);
        // The size column keeps the half-screen size even when the content is wider; the child
        // widens it with the window's minimum size, so 686 on a 1024-wide screen gives a window
        // wider than 512.
        QTest::newRow("1024 x 768, content wider than half") << QList<QRect>{{0, 0, 1024, 768}} << 686
                                                             << QSize(512, 384) << QPoint(511, 383);
        QTest::newRow("odd content width on a second screen")
            << QList<QRect>{{1280, 0, 1024, 768}, {0, 0, 1280, 1024}} << 701 << QSize(512, 384)
            << QPoint(1280 + 511, 383);
    }

    void showCentered()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(int, contentWidth);
        QFETCH(QSize, size);
        QFETCH(QPoint, centre);
        // The same function serves both processes: in the child it does the real checks, in the
        // parent it only launches the child for the current row.
        if (TestSupport::inConfiguredScreensChild()) {
            QCOMPARE(QGuiApplication::primaryScreen()->geometry(), screens.first());
            SupportMainWindow window;
            window.init();
            window.tabs()->setMinimumWidth(contentWidth);
            // Starting on the last screen means showCentered itself must bring the window to the
            // primary screen; in single-screen rows the last screen is the primary.
            window.move(screens.last().topLeft() + QPoint(5, 5)); // put elsewhere first
            window.showCentered();
            QVERIFY(window.isVisible());
            // The size the window really has: half the screen, or as wide as
            // its content needs.
            const QSize real = size.expandedTo(window.minimumSize());
            QVERIFY(contentWidth == 0 || real.width() > size.width());
            QCOMPARE(window.size(), real);
            QCOMPARE(window.frameGeometry().center(), centre);
            QCOMPARE(window.screen(), QGuiApplication::primaryScreen());
            // It stays there once the events of the show are handled.
            QTest::qWait(50);
            QCOMPARE(window.size(), real);
            QCOMPARE(window.frameGeometry().center(), centre);

            // A moved and resized window is put back by the next call.
            window.setGeometry(QRect(screens.first().topLeft() + QPoint(3, 4), QSize(300, 200)));
            window.showCentered();
            QCOMPARE(window.size(), real);
            QCOMPARE(window.frameGeometry().center(), centre);

            QWidget other;
            auto* layout = new QVBoxLayout(&other);
            auto* content = new QWidget;
            content->setMinimumWidth(contentWidth);
            layout->addWidget(content);
            // The free function gives a plain widget with a layout the same size rule and centre,
            // so the behaviour does not depend on SupportMainWindow.
            showWidgetCentered(&other);
            QVERIFY(other.isVisible());
            QCOMPARE(other.size(), size.expandedTo(other.minimumSize()));
            QVERIFY(contentWidth == 0 || other.width() > size.width());
            QCOMPARE(other.frameGeometry().center(), centre);
            return;
        }

        // The tag picks the row in the child: "showCentered:<tag>" runs only this function with
        // this row.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        QString output;
        const int result = TestSupport::runWithScreens(screensJson(screens), QStringLiteral("showCentered:") + row, &output);
        QVERIFY2(result == 0, qPrintable(output));
        // A zero exit code alone does not show that the row ran, so its PASS line must be in the
        // output too; the output is printed on failure.
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestSupportMainWindow::showCentered(") + row + QLatin1Char(')')),
                 qPrintable(output));
    }
};

QS_TEST_MAIN(TestSupportMainWindow)
#include "tst_supportMainWindow.moc"
