/*
 * Drives the support application's main window through its menus in a single process. The slots
 * run in declaration order and share the window that the first slot starts; the sections it adds
 * before loading supply the report text and image that later checks compare against. Later slots
 * trigger menu actions and check the clipboard, the mail URL, the file dialog, the saved report
 * folder or the message box shown. MailCatcher collects mailto URLs, and the TestSupport helpers
 * answer modal dialogs. The last slot closes the window, so it has to stay last.
 */
#include "app/supportApplication.h"
#include "app/supportDataSet.h"
#include "app/supportLoader.h"
#include "app/supportMainWindow.h"
#include "app/supportTabs.h"
#include "fakeSection.h"
#include "services/desktopOpener.h"
#include "stubOpener.h"
#include "testSupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QUrlQuery>

// Receives mailto URLs in place of the desktop's mail program.
class MailCatcher : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they arrived; emailReport expects exactly one.
    QList<QUrl> urls;
public Q_SLOTS:
    // The slot name matches the "open" passed to QDesktopServices::setUrlHandler.
    void open(const QUrl& url) { urls.append(url); }
};

class TestSupportApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestSupportApplication(SupportApplication* app)
        : app(app)
    {
    }

private:
    // Not owned: the application is created in main and outlives this object.
    SupportApplication* app;
    // A QPointer, so it becomes null once WA_DeleteOnClose deletes the window;
    // closingEndsLoopAndDeletesWindow checks this.
    QPointer<SupportMainWindow> window;

    // Dereferences window, so it may be used only while the window exists.
    QSharedPointer<SupportDataSet> set() const { return window->tabs()->dataSet(); }

private Q_SLOTS:
    void startShowsWindowAfterLoading()
    {
        QCOMPARE(app->mainWindow(), nullptr);
        app->start();
        window = app->mainWindow();
        QVERIFY(window);
        // The window stays hidden until loading has run in the event loop.
        QVERIFY(!window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillara Support"));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window->centralWidget(), window->tabs().data());
        // Loading waits for the event loop: no loader, no section yet.
        QCOMPARE(window->tabs()->loader(), nullptr);
        QVERIFY(set()->dataMap().empty());

        // Sections of the test, in place before the loader's first pass.
        auto display = std::make_unique<FakeSection>(0, QStringLiteral("Display"));
        // Rich text with an entity and a line break; copyReport expects "&" and a newline in the
        // report.
        display->loadedText = QStringLiteral("Screens: 1 &amp; more<br>#2 at 100%");
        auto fonts = std::make_unique<FakeSection>(1, QStringLiteral("Fonts"), QStringList{"missing"});
        fonts->loadedText = QStringLiteral("fonts");
        QImage image(8, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // This 8x4 image later appears as report.png in saveReport.
        fonts->reportImage = image;
        set()->addSection(std::move(display));
        set()->addSection(std::move(fonts));
        // A loads count of 0 shows that nothing loads before the event loop runs.
        QCOMPARE(static_cast<FakeSection*>(set()->data(0))->loads.load(), 0);

        // Spins the event loop until the window shows, by which time Display has loaded once.
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(static_cast<FakeSection*>(set()->data(0))->loads.load(), 1);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Half the primary screen, rounded: a 1920x1080 screen gives 960x540.
        QCOMPARE(window->size(), QSize(qRound(screen.width() * 0.5), qRound(screen.height() * 0.5)));
        // The frame the window has once shown (the platform's decorations
        // included) is what sits in the middle.
        QCOMPARE(window->frameGeometry().center(), screen.center());
        QVERIFY(window->frameGeometry() != window->geometry());
        QCOMPARE(window->tabs()->tabText(0), QStringLiteral("Fonts"));
    }

    void menus()
    {
        // Each menu becomes "Title:" followed by its action texts, so the menu order and entry
        // order are compared in one list.
        QStringList entries;
        for (QAction* top : window->menuBar()->actions()) {
            entries << top->text() + QLatin1Char(':');
            for (QAction* action : top->menu()->actions())
                entries << action->text();
        }
        QCOMPARE(entries, QStringList({"File:", "Save Report...", "Email Report...", "Quit", "Edit:",
                                       "Copy Report", "Help:", "About Quillara Support"}));
    }

    void aboutBox()
    {
        const TestSupport::MessageBoxSeen box = TestSupport::triggerAnsweringMessageBox(
            TestSupport::menuAction(window, "Help", "About Quillara Support"));
        QCOMPARE(box.text, QStringLiteral("Quillara Support 1.2.0"));
        QCOMPARE(box.title, QStringLiteral("Quillara Support"));
    }

    void copyReport()
    {
        // Cleared first so a stale clipboard cannot pass the test.
        QGuiApplication::clipboard()->clear();
        TestSupport::menuAction(window, "Edit", "Copy Report")->trigger();
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(mime);
        QCOMPARE(mime->text(), set()->reportText());
        QVERIFY(mime->text().contains(QStringLiteral("Screens: 1 & more\n#2 at 100%")));
    }

    // Without xdg-open on PATH the URL goes to QDesktopServices as it is.
    void emailReport()
    {
        const TestSupport::StubOpener none{QString()};
        MailCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        TestSupport::menuAction(window, "File", "Email Report...")->trigger();
        // Unset right after the trigger so later slots do not reach this catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), SupportDataSet::supportAddress());
        QString body;
        // The encoded query is split on '&' before decoding, so the "&" from the report stays
        // encoded inside the body.
        for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&')))
            if (item.startsWith(QLatin1String("body=")))
                body = QUrl::fromPercentEncoding(item.mid(5).toLatin1());
        // The mail body uses CRLF line ends, which are turned into LF before comparing.
        QCOMPARE(body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")), set()->reportText());
    }

    void emailReportWithoutMailProgram()
    {
        const TestSupport::StubOpener none{QString()};
        // Stand in for a desktop that refuses the URL.
        QObject refuser;
        // "noSuchSlot" does not exist on refuser, so the URL cannot be delivered.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &refuser, "noSuchSlot");
        const TestSupport::MessageBoxSeen box = TestSupport::triggerAnsweringMessageBox(
            TestSupport::menuAction(window, "File", "Email Report..."), 3000);
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        // A handler without the slot makes QDesktopServices::openUrl fail.
        QVERIFY(box.shown);
        QVERIFY(box.title.isEmpty());
        QCOMPARE(box.styleSheet, QStringLiteral("QLabel{min-width: 550;}"));
        QCOMPARE(box.text, QStringLiteral("Your email program failed to open.<br><br>Please use File > Save Report "
                                          "and attach the files in an email to ")
                           + SupportDataSet::supportAddress());
    }

    // xdg-open starts also where nothing takes a mailto URL, and then fails:
    // the user is told whenever it fails, not only when it cannot start. A
    // mail program that keeps xdg-open waiting has the message.
    void emailReportThroughTheOpener_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("boxShown");
        QTest::newRow("a mail program takes it") << QStringLiteral("takes") << false;
        QTest::newRow("nothing takes it") << QStringLiteral("nothing takes it") << true;
        QTest::newRow("the opener crashes") << QStringLiteral("crashes") << true;
        QTest::newRow("the mail program stays open") << QStringLiteral("stays open") << false;
    }

    void emailReportThroughTheOpener()
    {
        QFETCH(QString, mode);
        QFETCH(bool, boxShown);
        const TestSupport::StubOpener opener(mode);
        QElapsedTimer clock;
        clock.start();
        const TestSupport::MessageBoxSeen box = TestSupport::triggerAnsweringMessageBox(
            TestSupport::menuAction(window, "File", "Email Report..."), boxShown ? 5000 : 200);
        QCOMPARE(box.shown, boxShown);
        if (boxShown)
            QVERIFY(box.text.startsWith(QStringLiteral("Your email program failed to open.")));
        // Never waited for longer than the short wait.
        QVERIFY2(clock.elapsed() < DesktopOpener::waitMs + 1500, qPrintable(QString::number(clock.elapsed())));
        const QStringList arguments = opener.arguments();
        QCOMPARE(arguments.size(), 1);
        // The opener gets the mailto URL as its only argument. Its strict parse must equal a
        // tolerant parse of the expected URL.
        QCOMPARE(QUrl(arguments.first(), QUrl::StrictMode), QUrl(set()->mailtoUrl(), QUrl::TolerantMode));
    }

    // The folder dialog opens on the desktop folder when there is one, else
    // on the home folder (many systems have no desktop folder).
    void saveDialogStartFolder_data()
    {
        QTest::addColumn<bool>("desktopExists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no desktop folder") << false << TestSupport::Sandbox::home();
        QTest::newRow("desktop folder") << true << TestSupport::Sandbox::home() + QStringLiteral("/Desktop");
    }
    void saveDialogStartFolder()
    {
        QFETCH(bool, desktopExists);
        QFETCH(QString, expected);
        const QString desktop = TestSupport::Sandbox::home() + QStringLiteral("/Desktop");
        // Each row starts without a desktop folder and creates one only when desktopExists is set.
        QVERIFY(QDir(desktop).removeRecursively());
        if (desktopExists)
            QVERIFY(QDir().mkpath(desktop));
        QString startFolder;
        QStringList selected;
        bool canChoose = false;
        // The callback runs on the modal dialog, records its state and rejects it, so nothing is
        // saved.
        TestSupport::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            startFolder = dialog->directory().absolutePath();
            selected = dialog->selectedFiles();
            // A start folder that does not exist leaves its name typed in
            // and the choose button greyed.
            const QList<QDialogButtonBox*> boxes = dialog->findChildren<QDialogButtonBox*>();
            if (!boxes.isEmpty()) {
                for (QAbstractButton* button : boxes.first()->buttons()) {
                    if (boxes.first()->buttonRole(button) == QDialogButtonBox::AcceptRole)
                        canChoose = button->isEnabled();
                }
            }
            dialog->reject();
        });
        TestSupport::menuAction(window, "File", "Save Report...")->trigger();
        QCOMPARE(startFolder, expected);
        // The start folder is also the preselected entry.
        QCOMPARE(selected, QStringList{expected});
        // An enabled accept button shows the start folder exists.
        QVERIFY(canChoose);
    }

    void saveReport()
    {
        const QString target = TestSupport::Sandbox::root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(TestSupport::Sandbox::home() + "/Desktop"));
        QString startFolder;
        QString title;
        TestSupport::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            startFolder = dialog->directory().absolutePath();
            title = dialog->windowTitle();
            // The dialog is pointed at target and accepted as the chosen folder.
            dialog->setDirectory(target);
            static_cast<QDialog*>(dialog)->accept();
        });
        TestSupport::menuAction(window, "File", "Save Report...")->trigger();
        QCOMPARE(startFolder, TestSupport::Sandbox::home() + "/Desktop");
        QCOMPARE(title, QStringLiteral("Select Folder"));
        const QStringList folders = QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        QVERIFY(folders.first().startsWith(QStringLiteral("Quillara Support Report ")));
        const QDir folder(target + QLatin1Char('/') + folders.first());
        // entryList sorts by name by default, giving png before txt.
        QCOMPARE(folder.entryList(QDir::Files), QStringList({"report.png", "report.txt"}));
        QFile text(folder.filePath(QStringLiteral("report.txt")));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(text.readAll()), set()->reportText());
        // The same 8x4 size as the fonts section's reportImage.
        QCOMPARE(QImage(folder.filePath(QStringLiteral("report.png"))).size(), QSize(8, 4));
    }

    void saveReportCancelled()
    {
        const QString desktop = TestSupport::Sandbox::home() + QStringLiteral("/Desktop");
        QVERIFY(QDir().mkpath(desktop));
        TestSupport::whenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        TestSupport::menuAction(window, "File", "Save Report...")->trigger();
        // Cancelling leaves no modal widget open and writes nothing to the desktop folder.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(QDir(desktop).isEmpty());
    }

    void saveReportFailureIsShown()
    {
        const QString target = TestSupport::Sandbox::root() + QStringLiteral("/vanishing");
        QVERIFY(QDir().mkpath(target));
        TestSupport::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setDirectory(target);
            static_cast<QDialog*>(dialog)->accept();
            // The chosen folder turns into a file before the report is written.
            QDir(target).removeRecursively();
            QFile blocker(target);
            blocker.open(QIODevice::WriteOnly);
        });
        const QString text = TestSupport::triggerAnsweringMessageBox(
            TestSupport::menuAction(window, "File", "Save Report...")).text;
        // The message names the path that could not be written.
        QVERIFY2(text.contains(target + QStringLiteral("/Quillara Support Report ")), qPrintable(text));
    }

    void closingEndsLoopAndDeletesWindow()
    {
        QPointer<SupportTabs> tabs = window->tabs();
        // Queued so the close runs only once exec has started the loop.
        QTimer::singleShot(0, window, [this]() { window->close(); });
        QCOMPARE(app->exec(), 0);
        // WA_DeleteOnClose deletes the window later, so QTRY_VERIFY waits for it.
        QTRY_VERIFY(window.isNull());
        QVERIFY(tabs.isNull());
        QCOMPARE(app->mainWindow(), nullptr);
        // Report actions without a window do nothing.
        app->copyReport();
        app->saveReport();
        app->emailReport();
    }
};

int main(int argc, char** argv)
{
    // Created first, so it is destroyed after the application and the test object.
    TestSupport::Sandbox sandbox;
    // Uses Qt's own dialogs instead of native ones, so the tests can reach the QFileDialog and its
    // QDialogButtonBox children.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    SupportApplication app(argc, argv);
    TestSupportApplication tc(&app);
    // qExec runs the slots in declaration order, which the shared window depends on.
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_supportApplication.moc"
