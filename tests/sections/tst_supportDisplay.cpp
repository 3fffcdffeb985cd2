/*
 * Tests the display section of the support report. SupportDisplayData turns a list of screen
 * records into error lines, an HTML text block, and minimum, maximum and effective DPI figures.
 * SupportDisplayTab shows that text above two buttons that set or delete a user environment
 * variable. Data tests feed hand-built records through setScreens and buildText. Load tests read
 * the real screens in three ways: on the GUI thread, after mainThreadWork followed by load on a
 * worker, or from a worker alone, whose answer comes from the GUI thread. One test reruns itself
 * in a child process with three configured screens.
 */
#include "app/supportTools.h"
#include "platform/registryStore.h"
#include "platform/settingChangeBroadcast.h"
#include "sections/supportDisplayData.h"
#include "sections/supportDisplayTab.h"
#include "tools/windowsTools.h"
#include "configuredScreens.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QThread>

// Registers the list type so QTest data columns can hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(QList<SupportDisplayScreen>)

namespace {

// The user environment variable that the Apply and Remove buttons set and delete; the tests check
// its presence through WindowsTools.
const QString variable = "QT_AUTO_SCREEN_SCALE_FACTOR";

// Builds one record whose geometry is taken as already device-independent, as the 1.5-ratio rows
// show with 1280 x 720. The defaults give a non-primary 96 DPI screen at ratio 1, so most rows
// only vary width and height.
SupportDisplayScreen screen(int width, int height, double dpi = 96, bool primary = false, float ratio = 1.0f,
                            const QString& name = "screen", QSizeF physical = QSizeF(300, 200))
{
    SupportDisplayScreen record;
    record.name = name;
    record.geometrySize = QSize(width, height);
    record.physicalSize = physical;
    record.devicePixelRatio = ratio;
    record.physicalDotsPerInch = dpi;
    record.primary = primary;
    return record;
}

// Compares every field the screen helper sets, position by position, so a different order counts
// as different. Lists of unequal length differ at once.
bool sameScreens(const QList<SupportDisplayScreen>& a, const QList<SupportDisplayScreen>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].geometrySize != b[i].geometrySize || a[i].physicalSize != b[i].physicalSize
            || a[i].devicePixelRatio != b[i].devicePixelRatio || a[i].physicalDotsPerInch != b[i].physicalDotsPerInch
            || a[i].primary != b[i].primary)
            return false;
    }
    return true;
}

// Returns the first push button whose text matches exactly, or null when none does. Callers verify
// the pointer before clicking it.
QPushButton* button(QWidget* tab, const QString& text)
{
    const QList<QPushButton*> buttons = tab->findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class TestSupportDisplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function, so the variable starts absent unless a test writes it, and
    // announcement checks see only the current test's broadcasts.
    void init()
    {
        QFile::remove(RegistryStore::filePath());
        SettingChangeBroadcast::clearRequests();
    }

    // A section that has loaded nothing yet: fixed name and type 0, it asks for main-thread work,
    // and it has no image, no screens and a zero effective DPI.
    void identity()
    {
        SupportDisplayData data;
        QCOMPARE(data.name(), QString("Display"));
        QCOMPARE(data.type(), 0);
        QVERIFY(data.needsMainThreadWork());
        QCOMPARE(data.image().isNull(), true);
        QVERIFY(data.screens().isEmpty());
        QCOMPARE(data.effectiveDpi(), 0.0);
    }

    // Width and height are checked separately against 1024 x 768, which itself passes. Screens are
    // numbered from 1 in list order, and a screen's narrow error comes before its short error.
    void errors_data()
    {
        QTest::addColumn<QList<SupportDisplayScreen>>("screens");
        QTest::addColumn<QStringList>("errors");
        // An empty list yields a single error and no per-screen lines.
        QTest::newRow("no screens") << QList<SupportDisplayScreen>() << QStringList({"No screens found."});
        // Only screen 1 fails, on both counts: 1000 < 1024 and 700 < 768. The large second screen
        // adds nothing.
        QTest::newRow("small first, large second")
            << QList<SupportDisplayScreen>({screen(1000, 700), screen(1920, 1200)})
            << QStringList({"Screen 1 is too narrow.", "Screen 1 is too short."});
        // The limits are inclusive: exactly 1024 x 768 gives no error.
        QTest::newRow("exactly 1024 x 768") << QList<SupportDisplayScreen>({screen(1024, 768)}) << QStringList();
        QTest::newRow("one pixel narrow") << QList<SupportDisplayScreen>({screen(1023, 768)})
                                          << QStringList({"Screen 1 is too narrow."});
        QTest::newRow("one pixel short") << QList<SupportDisplayScreen>({screen(1024, 767)})
                                         << QStringList({"Screen 1 is too short."});
        // 1920 x 1080 at ratio 1.5 is 1280 x 720 device-independent pixels.
        QTest::newRow("1920 x 1080 at 1.5") << QList<SupportDisplayScreen>({screen(1280, 720, 144, true, 1.5f)})
                                            << QStringList({"Screen 1 is too short."});
        // Screen 2 fails width only (800 wide, 1280 tall), and screen 3 fails height only (2560
        // wide, 600 tall). The numbering skips the passing screen 1.
        QTest::newRow("second screen small")
            << QList<SupportDisplayScreen>({screen(1920, 1080), screen(800, 1280), screen(2560, 600)})
            << QStringList({"Screen 2 is too narrow.", "Screen 3 is too short."});
    }

    // errors() is read right after setScreens with no buildText call, so setScreens alone must
    // leave the errors matching the new list.
    void errors()
    {
        QFETCH(QList<SupportDisplayScreen>, screens);
        QFETCH(QStringList, errors);
        SupportDisplayData data;
        data.setScreens(screens);
        QCOMPARE(data.errors(), errors);
    }

    // Each label is padded to 20 characters: "screen 1:" is 9 characters plus 11 spaces. DPI
    // figures are rounded to whole numbers, so 92.5 shows as 93 and 108.79 as 109. The numbered
    // Errors block comes first whenever there are errors.
    void text_data()
    {
        QTest::addColumn<QList<SupportDisplayScreen>>("screens");
        QTest::addColumn<QString>("text");
        QTest::newRow("one screen")
            << QList<SupportDisplayScreen>({screen(1920, 1200, 92.5, true, 1.0f, "HDMI-1", QSizeF(527.04, 296.46))})
            << QString("Number of Screens:  1<br><br>"
                       "screen 1:           <br>"
                       "  name=HDMI-1<br>"
                       "  geometry=(1920 x 1200)<br>"
                       "  physicalSize=(527.04 x 296.46)<br>"
                       "  devicePixelRatio=1<br><br>"
                       "Minimum DPI:        93<br>"
                       "Maximum DPI:        93<br>"
                       "Effective DPI:      93<br>");
        // Physical sizes show six significant digits.
        QTest::newRow("long fractions")
            << QList<SupportDisplayScreen>({screen(2560, 1440, 108.79, true, 1.75f, "DP-2",
                                                   QSizeF(597.7333333, 336.2249999))})
            << QString("Number of Screens:  1<br><br>"
                       "screen 1:           <br>"
                       "  name=DP-2<br>"
                       "  geometry=(2560 x 1440)<br>"
                       "  physicalSize=(597.733 x 336.225)<br>"
                       "  devicePixelRatio=1.75<br><br>"
                       "Minimum DPI:        109<br>"
                       "Maximum DPI:        109<br>"
                       "Effective DPI:      109<br>");
        // With no screens, the error block still leads, no screen blocks follow, and all three DPI
        // lines read 0.
        QTest::newRow("no screens") << QList<SupportDisplayScreen>()
                                    << QString("Errors:<br>1. No screens found.<br><br>"
                                               "Number of Screens:  0<br><br>"
                                               "Minimum DPI:        0<br>"
                                               "Maximum DPI:        0<br>"
                                               "Effective DPI:      0<br>");
        // The second screen is the primary one; 95.5 DPI shows as 96.
        QTest::newRow("two screens with problems")
            << QList<SupportDisplayScreen>({screen(1000, 700, 95.5, false, 1.25f, "A", QSizeF(300, 200)),
                                            screen(1280, 720, 144, true, 1.5f, "B", QSizeF(338.67, 190.5))})
            << QString("Errors:<br>1. Screen 1 is too narrow.<br>2. Screen 1 is too short.<br>3. Screen 2 is too short."
                       "<br><br>"
                       "Number of Screens:  2<br><br>"
                       "screen 1:           <br>"
                       "  name=A<br>"
                       "  geometry=(1000 x 700)<br>"
                       "  physicalSize=(300 x 200)<br>"
                       "  devicePixelRatio=1.25<br><br>"
                       "screen 2:           <br>"
                       "  name=B<br>"
                       "  geometry=(1280 x 720)<br>"
                       "  physicalSize=(338.67 x 190.5)<br>"
                       "  devicePixelRatio=1.5<br><br>"
                       "Minimum DPI:        96<br>"
                       "Maximum DPI:        144<br>"
                       "Effective DPI:      144<br>");
    }

    // The text is first set to "stale" so the comparison proves buildText replaces the whole text
    // rather than appending to it.
    void text()
    {
        QFETCH(QList<SupportDisplayScreen>, screens);
        QFETCH(QString, text);
        SupportDisplayData data;
        data.text() = "stale";
        data.setScreens(screens);
        data.buildText();
        QCOMPARE(data.text(), text);
    }

    // A screen's name is the platform's: in the tab and in the report it
    // shows as given, without cutting the block short or carrying control
    // characters along.
    void hostileScreenNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("less-than") << "a < b" << "a < b";
        QTest::newRow("markup") << "<b>bold</b><br>" << "<b>bold</b><br>";
        QTest::newRow("entity") << "A&amp;B" << "A&amp;B";
        QTest::newRow("quotes") << "it's \"x\"" << "it's \"x\"";
        // Each control character, escape and bell alike, becomes one U+FFFD; the printable
        // characters between them stay as they are.
        QTest::newRow("escape and bell") << "\x1b[31mred\x07" << "\uFFFD[31mred\uFFFD";
        // The newline is replaced as well, so a name cannot start a fake "Effective DPI" line of
        // its own.
        QTest::newRow("line break") << "one\nEffective DPI: 1" << "one\uFFFDEffective DPI: 1";
        // DEL (0x7f) and a C1 control (0x9b) are each replaced, not only the C0 range.
        QTest::newRow("delete and C1") << QString("x\x7f") + QChar(0x9b) + "y" << "x\uFFFD\uFFFDy";
    }
    // Checks both outputs against the same plain block: the report's plain-text conversion, and
    // what a rich-text document renders from the tab's pre-wrapped HTML.
    void hostileScreenNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        SupportDisplayData data;
        data.setScreens({screen(1920, 1200, 96, true, 1.0f, name, QSizeF(527.04, 296.46))});
        data.buildText();
        const QString block = "screen 1:           \n"
                              "  name=" + shown + "\n"
                              "  geometry=(1920 x 1200)\n"
                              "  physicalSize=(527.04 x 296.46)\n"
                              "  devicePixelRatio=1\n\n"
                              "Minimum DPI:        96\n"
                              "Maximum DPI:        96\n"
                              "Effective DPI:      96\n";
        // The report's plain text, and what the tab's label shows.
        const QString report = SupportTools::htmlToPlainText(data.text());
        QCOMPARE(report, "Number of Screens:  1\n\n" + block);
        QTextDocument document;
        document.setHtml(SupportTools::pre(data.text()));
        // Rich-text rendering yields line separators and no-break spaces, so both are mapped back
        // before comparing with the plain block.
        QCOMPARE(document.toPlainText().replace(QChar::LineSeparator, '\n').replace(QChar::Nbsp, ' '),
                 "Number of Screens:  1\n\n" + block);
    }

    // Minimum and maximum span all screens. Effective equals the primary screen's 144 here.
    void dpiFigures()
    {
        SupportDisplayData data;
        data.setScreens({screen(1920, 1080, 96, false), screen(1920, 1080, 144, true), screen(1920, 1080, 120)});
        QCOMPARE(data.minimumDpi(), 96.0);
        QCOMPARE(data.maximumDpi(), 144.0);
        QCOMPARE(data.effectiveDpi(), 144.0);
        // Setting an empty list brings all three figures back to 0, so values from the previous
        // list do not linger.
        data.setScreens({});
        QCOMPARE(data.minimumDpi(), 0.0);
        QCOMPARE(data.maximumDpi(), 0.0);
        QCOMPARE(data.effectiveDpi(), 0.0);
    }

    // Needs at least one real screen. load copies each QScreen's properties in Qt's order, and the
    // first record is matched field by field. load also leaves a built text behind.
    void loadOnTheGuiThreadReadsTheScreens()
    {
        const QList<QScreen*> qtScreens = QGuiApplication::screens();
        QVERIFY(!qtScreens.isEmpty());
        SupportDisplayData data;
        data.load();
        QCOMPARE(data.screens().size(), qtScreens.size());
        const SupportDisplayScreen& first = data.screens().first();
        QCOMPARE(first.name, qtScreens.first()->name());
        QCOMPARE(first.geometrySize, qtScreens.first()->geometry().size());
        QCOMPARE(first.physicalSize, qtScreens.first()->physicalSize());
        QCOMPARE(first.physicalDotsPerInch, qtScreens.first()->physicalDotsPerInch());
        QCOMPARE(first.primary, qtScreens.first() == QGuiApplication::primaryScreen());
        QVERIFY(data.text().contains(QString("Number of Screens:  %1<br><br>screen 1:").arg(qtScreens.size())));
    }

    // The screens are already read on the GUI thread by mainThreadWork, so load on the worker
    // returns the same records as a fresh readScreens. The blocking wait of at most 10 seconds
    // does not depend on the GUI thread answering anything.
    void workerLoadUsesTheMainThreadReading()
    {
        // The loader's order: the main-thread step, then load on its thread.
        SupportDisplayData data;
        data.mainThreadWork();
        QThread* worker = QThread::create([&data]() { data.load(); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(sameScreens(data.screens(), SupportDisplayData::readScreens()));
        QVERIFY(!data.screens().isEmpty());
    }

    // Without the main-thread step, load on the worker gets its screens from the GUI thread. QTRY
    // polls while processing events, which lets that answer be delivered; a plain blocking wait
    // would leave the request unanswered.
    void workerLoadWithoutTheStepAsksTheGuiThread()
    {
        SupportDisplayData data;
        QThread* worker = QThread::create([&data]() { data.load(); });
        worker->start();
        // The GUI thread answers while it runs its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QVERIFY(!data.screens().isEmpty());
        QVERIFY(sameScreens(data.screens(), SupportDisplayData::readScreens()));
    }

    // Sizes are given in device pixels. Wide has logical DPI 144 over a base of 96, so Qt reports
    // a ratio of 1.5 and a 1280 x 720 geometry, both asserted below.
    void realScreensInDeviceIndependentPixels()
    {
        // 1920 x 1080 device pixels at ratio 1.5 are 1280 x 720: too short.
        const QByteArray screens = R"({"screens": [
            {"name": "Small", "x": 0, "y": 0, "width": 1000, "height": 700,
             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "Wide", "x": 1000, "y": 0, "width": 1920, "height": 1080,
             "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "Exact", "x": 2920, "y": 0, "width": 1024, "height": 768,
             "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        // In the parent process, this runs only this test function again in a child started with
        // those three screens. It fails with the child's output when the exit code is not 0.
        if (!TestSupport::inConfiguredScreensChild()) {
            QString output;
            const int result = TestSupport::runWithScreens(screens, "realScreensInDeviceIndependentPixels", &output);
            QVERIFY2(result == 0, qPrintable(output));
            return;
        }
        // The platform decides the order and the primary screen; the
        // problems follow Qt's order.
        const QList<QScreen*> qtScreens = QGuiApplication::screens();
        QCOMPARE(qtScreens.size(), 3);
        QStringList expectedErrors;
        int wideNumber = 0;
        // Expected errors are built in Qt's screen order, because numbering follows that order.
        // Small fails both checks, Wide only height, and Exact nothing.
        for (int i = 0; i < qtScreens.size(); ++i) {
            const QString name = qtScreens.at(i)->name();
            if (name == "Small") {
                expectedErrors << QString("Screen %1 is too narrow.").arg(i + 1) << QString("Screen %1 is too short.").arg(i + 1);
            } else if (name == "Wide") {
                QCOMPARE(qtScreens.at(i)->geometry().size(), QSize(1280, 720));
                QCOMPARE(qtScreens.at(i)->devicePixelRatio(), 1.5);
                expectedErrors << QString("Screen %1 is too short.").arg(i + 1);
                wideNumber = i + 1;
            } else {
                QCOMPARE(name, QString("Exact"));
            }
        }
        // 9999 is a starting value above any real DPI, so the first screen always sets the
        // minimum.
        double minimum = 9999;
        double maximum = 0;
        for (const QScreen* qtScreen : qtScreens) {
            minimum = std::min(minimum, qtScreen->physicalDotsPerInch());
            maximum = std::max(maximum, qtScreen->physicalDotsPerInch());
        }
        // Effective DPI is the primary screen's physical DPI, whichever screen the platform made
        // primary.
        const double effective = QGuiApplication::primaryScreen()->physicalDotsPerInch();

        // On the GUI thread, and as the loader does it: the main-thread step,
        // then load on a worker thread.
        for (bool worker : {false, true}) {
            SupportDisplayData data;
            if (worker) {
                data.mainThreadWork();
                QThread* thread = QThread::create([&data]() { data.load(); });
                thread->start();
                QVERIFY(thread->wait(10000));
                delete thread;
            } else {
                data.load();
            }
            QCOMPARE(data.errors(), expectedErrors);
            const QString text = data.text();
            QVERIFY2(text.contains("Number of Screens:  3<br><br>"), qPrintable(text));
            QVERIFY2(text.contains(QString("screen %1:           <br>  name=Wide<br>  geometry=(1280 x 720)<br>")
                                       .arg(wideNumber)),
                     qPrintable(text));
            QVERIFY2(text.contains("  devicePixelRatio=1.5<br><br>"), qPrintable(text));
            QVERIFY2(text.contains("  name=Exact<br>  geometry=(1024 x 768)<br>"), qPrintable(text));
            // The text must end with the three DPI lines, rounded with qRound just as the figures
            // are rounded in the text.
            QVERIFY2(text.endsWith(QString("Minimum DPI:        %1<br>Maximum DPI:        %2<br>Effective DPI:      %3<br>")
                                       .arg(qRound(minimum))
                                       .arg(qRound(maximum))
                                       .arg(qRound(effective))),
                     qPrintable(text));
            QCOMPARE(data.minimumDpi(), minimum);
            QCOMPARE(data.maximumDpi(), maximum);
            QCOMPARE(data.effectiveDpi(), effective);
        }
    }

    // init removed the store, so the variable is absent at first: Apply is enabled and Remove is
    // disabled.
    void workaroundButtonsRoundTrip()
    {
        SupportDisplayData data;
        SupportDisplayTab tab(&data);
        tab.refresh();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QPushButton* apply = button(&tab, "Apply DPI Workaround");
        QPushButton* remove = button(&tab, "Remove DPI Workaround");
        QVERIFY(apply && remove);
        QVERIFY(apply->isEnabled());
        QVERIFY(!remove->isEnabled());

        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(WindowsTools::hasUserEnvironmentVariable(variable));
        // Applying announces exactly one change, named "Environment".
        QCOMPARE(SettingChangeBroadcast::requests(), QStringList({"Environment"}));
        QVERIFY(!apply->isEnabled());
        QVERIFY(remove->isEnabled());

        // A refresh leaves the states alone and makes no new widgets, even
        // when the variable went away behind the tab's back.
        QVERIFY(WindowsTools::deleteUserEnvironmentVariable(variable));
        // The variable was deleted directly, yet refresh keeps the buttons as the last click left
        // them, and it does not add a second pair of buttons.
        tab.refresh();
        QCOMPARE(tab.findChildren<QPushButton*>().size(), 2);
        QVERIFY(!apply->isEnabled());
        QVERIFY(remove->isEnabled());
        // Writes the variable back so that Remove has something to delete, then clears the log so
        // the later check sees only Remove's announcements.
        QVERIFY(WindowsTools::setUserEnvironmentVariable(variable, "0"));
        SettingChangeBroadcast::clearRequests();

        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(!WindowsTools::hasUserEnvironmentVariable(variable));
        QVERIFY(apply->isEnabled());
        QVERIFY(!remove->isEnabled());
        // A deletion is not announced.
        QVERIFY(SettingChangeBroadcast::requests().isEmpty());
    }

    // A tab built while the variable already exists starts with only Remove enabled.
    void presentVariableEnablesOnlyRemove()
    {
        QVERIFY(WindowsTools::setUserEnvironmentVariable(variable, "0"));
        SupportDisplayData data;
        SupportDisplayTab tab(&data);
        tab.refresh();
        QVERIFY(!button(&tab, "Apply DPI Workaround")->isEnabled());
        QVERIFY(button(&tab, "Remove DPI Workaround")->isEnabled());
    }

    // A change of the variable that fails (the store is a folder, so nothing
    // can be read or written) leaves both buttons as they were and announces
    // nothing; the variable stays as it was.
    void failedChangeLeavesTheButtons_data()
    {
        // present says whether the variable exists before the click, which decides which button is
        // enabled and so which one is clicked.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("other");
        QTest::newRow("apply") << false << "Apply DPI Workaround" << "Remove DPI Workaround";
        QTest::newRow("remove") << true << "Remove DPI Workaround" << "Apply DPI Workaround";
    }
    void failedChangeLeavesTheButtons()
    {
        QFETCH(bool, present);
        QFETCH(QString, clicked);
        QFETCH(QString, other);
        if (present)
            QVERIFY(WindowsTools::setUserEnvironmentVariable(variable, "0"));
        SupportDisplayData data;
        SupportDisplayTab tab(&data);
        tab.refresh();
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // A folder in place of the registry store; a store already there is
        // put aside meanwhile.
        const QString store = RegistryStore::filePath();
        // When the variable was written, the store file exists; it is renamed aside so that a
        // folder can take its path and be put back later.
        if (present)
            QVERIFY(QFile::rename(store, store + ".kept"));
        QVERIFY(QDir().mkpath(store));
        SettingChangeBroadcast::clearRequests();
        TestSupport::LogCapture log;
        QPushButton* pressed = button(&tab, clicked);
        QVERIFY(pressed);
        QTest::mouseClick(pressed, Qt::LeftButton);
        // After the failed change, the clicked button stays enabled and the other one stays
        // disabled.
        QVERIFY(pressed->isEnabled());
        QVERIFY(!button(&tab, other)->isEnabled());
        QVERIFY(SettingChangeBroadcast::requests().isEmpty());
        // Removes the folder and restores the kept store. The variable's presence must then match
        // what it was before the click.
        QVERIFY(QDir(store).removeRecursively());
        if (present)
            QVERIFY(QFile::rename(store + ".kept", store));
        QCOMPARE(WindowsTools::hasUserEnvironmentVariable(variable), present);
    }

    // The fake 10 x 10 screen is loaded before refresh; refresh then reloads from the real
    // screens, replacing it.
    void refreshShowsTheReloadedText()
    {
        SupportDisplayData data;
        SupportDisplayTab tab(&data);
        data.setScreens({screen(10, 10, 96, true, 1.0f, "fake")});
        data.buildText();
        tab.refresh();
        const QList<QLabel*> labels = tab.findChildren<QLabel*>();
        // The section shows exactly one label. Its parent is the scroll area's viewport, and the
        // viewport's parent is the scroll area.
        QCOMPARE(labels.size(), 1);
        // Refreshing loads the section again from the real screens.
        QVERIFY(sameScreens(data.screens(), SupportDisplayData::readScreens()));
        QCOMPARE(labels.first()->text(), SupportTools::pre(data.text()));
        QVERIFY(qobject_cast<QScrollArea*>(labels.first()->parentWidget()->parentWidget()));

        // The buttons sit centred below the text: Remove first, then Apply.
        auto* layout = qobject_cast<QGridLayout*>(tab.layout());
        QVERIFY(layout);
        // Cell (1, 0) of the tab's grid holds a nested grid for the buttons, aligned centrally.
        // Remove is in column 0 and Apply in column 1.
        auto* buttons = qobject_cast<QGridLayout*>(layout->itemAtPosition(1, 0)->layout());
        QVERIFY(buttons);
        QCOMPARE(layout->itemAtPosition(1, 0)->alignment(), Qt::AlignCenter);
        QCOMPARE(buttons->itemAtPosition(0, 0)->widget(), button(&tab, "Remove DPI Workaround"));
        QCOMPARE(buttons->itemAtPosition(0, 1)->widget(), button(&tab, "Apply DPI Workaround"));
    }

    // The two buttons sit together in the middle under the text, at their
    // preferred width, however wide the tab is.
    void buttonsAreCentred_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 420;
        QTest::newRow("wide") << 1200;
    }
    // The tab is resized before it is shown. QTRY waits until the window system applies the
    // requested width.
    void buttonsAreCentred()
    {
        QFETCH(int, width);
        SupportDisplayData data;
        SupportDisplayTab tab(&data);
        tab.refresh();
        tab.resize(width, 400);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QPushButton* remove = button(&tab, "Remove DPI Workaround");
        QPushButton* apply = button(&tab, "Apply DPI Workaround");
        QVERIFY(remove && apply);
        QTRY_COMPARE(tab.width(), width);

        const QRect left(remove->mapTo(&tab, QPoint(0, 0)), remove->size());
        const QRect right(apply->mapTo(&tab, QPoint(0, 0)), apply->size());
        // Each button keeps its size-hint width instead of stretching with the tab.
        QCOMPARE(left.width(), remove->sizeHint().width());
        QCOMPARE(right.width(), apply->sizeHint().width());
        QVERIFY2(left.right() < right.left(), "Remove comes first, left of Apply");
        // QRect::right() is left + width - 1, hence the + 1. For a pair spanning 100 to 299, the
        // centre is (100 + 300) / 2 = 200. Up to 2 pixels of difference are allowed for rounding.
        const int pairCentre = (left.left() + right.right() + 1) / 2;
        const int tabCentre = tab.width() / 2;
        QVERIFY2(qAbs(pairCentre - tabCentre) <= 2,
                 qPrintable(QString("buttons centred at %1, tab centre %2").arg(pairCentre).arg(tabCentre)));
        // Below the text.
        auto* area = tab.findChild<QScrollArea*>();
        QVERIFY(area);
        // The buttons' top edge is at or below the scroll area's bottom edge.
        QVERIFY(left.top() >= area->geometry().bottom());
    }

    // A tab with no data object still builds both buttons and one label on refresh, and the label
    // stays empty.
    void tabOnAnotherSectionDoesNothing()
    {
        SupportDisplayTab tab(nullptr);
        tab.refresh();
        QCOMPARE(tab.findChildren<QPushButton*>().size(), 2);
        QCOMPARE(tab.findChildren<QLabel*>().first()->text(), QString());
    }
};

QS_TEST_MAIN(TestSupportDisplay)
#include "tst_supportDisplay.moc"
