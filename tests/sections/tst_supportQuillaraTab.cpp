/*
 * Tests the support tab that shows an application's data folder, preferences file and file
 * associations and removes them, driving it through its buttons and its links. Each test seeds
 * files and a JSON registry store in a sandbox, builds the data object and the tab, and answers
 * every modal box and folder dialog the tab opens with a DialogScript, whose timer finds each
 * dialog while the tab blocks in exec(). Results are checked against the freedesktop home trash, a
 * backup folder and State snapshots of the data, preferences and store. init() and cleanup() reset
 * the path and privilege overrides and detach bind mounts, so rows share nothing; some rows need
 * root, a private mount namespace and an unprivileged user.
 */
#include "app/supportTabs.h"
#include "app/supportTools.h"
#include "platform/freedesktopTrash.h"
#include "platform/programFolders.h"
#include "platform/registry.h"
#include "platform/registryStore.h"
#include "platform/shellFolders.h"
#include "sections/supportQuillaraData.h"
#include "sections/supportQuillaraTab.h"
#include "tools/windowsTools.h"
#include "asUnprivilegedUser.h"
#include "smallVolume.h"
#include "testSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A registry key name holding a single quote, a double quote, a hash, a percent sign and a
// non-ASCII letter, so it has to survive JSON, HTML links and anchor parsing unchanged.
const QString hostileKey = QString::fromUtf8(".q'd\"n#a%41\u00e9");

QString appData()
{
    return SupportQuillaraData::appDataPath("Quillara");
}

QString preferences()
{
    return SupportQuillaraData::preferencesFilePath("Quillara");
}

// Creates the parent folders first, so seeding works into an empty sandbox; returns false on a
// failed open or a short write, which the callers turn into a QVERIFY failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An absent file reads as "<missing>" rather than as empty, so a State taken after a file vanished
// differs from one where the file was merely emptied.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds a registry store with three keys under the current user's Classes and one under the local
// machine's; the third user key names another program's class, so the tests expect it never to be
// counted as an association of this application.
QByteArray associationStore()
{
    const auto classes = [](const QByteArray& keys) {
        return R"({"subkeys": {"Classes": {"subkeys": {)" + keys + "}}}}";
    };
    // Only the key name has its double quotes escaped; without that the hostile key would end the
    // JSON string early and the store would not parse.
    const auto key = [](const QString& name, const QString& value) {
        return "\"" + name.toUtf8().replace("\"", "\\\"") + R"(": {"values": {"": {"type": "REG_SZ", "data": ")"
               + value.toUtf8() + "\"}}}";
    };
    return R"({"format": 1, "hives": {"HKEY_CURRENT_USER": {"subkeys": {"SOFTWARE": )"
           + classes(key(".qdna", "Quillara.qdna") + ", " + key(hostileKey, "Quillara.x") + ", "
                     + key(".fa", "OtherEditor.fa"))
           + R"(}}, "HKEY_LOCAL_MACHINE": {"subkeys": {"SOFTWARE": )" + classes(key(".ab1", "Quillara.ab1"))
           + R"(}}, "HKEY_USERS": {}}})";
}

// A preferences file whose first group holds a DateTime value that Repair Preferences is expected
// to reduce to an empty @DateTime(), leaving the other group untouched.
const QByteArray preferencesText = "[ntp]\ndateTime=@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0)\n[common]\nx=1\n";

// The application data of a user with custom data, the preferences and the
// associations of both hives.
void seed(bool customData = true)
{
    // The user ID file and the temp folder are ordinary data; only the enzyme sets file and the
    // databases folder count as custom data, which the backup prompt lists in its detail text.
    QVERIFY(writeFile(appData() + "/userUUID.txt", "3f2a"));
    QVERIFY(writeFile(appData() + "/temp/a.tmp", "t"));
    if (customData) {
        QVERIFY(writeFile(appData() + "/customEnzymeSets.xml", "<sets/>"));
        QVERIFY(writeFile(appData() + "/databases/one/db.fa", ">x\nACGT\n"));
    }
    QVERIFY(writeFile(preferences(), preferencesText));
    // Both hives are written at once, so the association buttons start enabled in every seeded
    // test.
    QVERIFY(writeFile(RegistryStore::filePath(), associationStore()));
}

// What one message box or dialog showed.
struct Seen
{
    // "box" for a message box, "folder" for a file dialog, "other" for anything else, with "
    // (unexpected)" appended when no step was left to answer it.
    QString kind;
    QString title;
    // For a file dialog this holds the directory it opened at, which is how tests check the
    // starting folder of the backup prompt.
    QString text;
    QString detail;
};

// Answers the modal dialogs that the code under test opens, one step per
// dialog in order, while it blocks in exec(). A dialog nobody expected is
// rejected and recorded, so that a test fails rather than hangs.
class DialogScript
{
public:
    using Step = std::function<void(QWidget*)>;

    // The 20 ms timer only fires while an event loop runs, which the dialog's own exec() supplies,
    // so the script can answer dialogs opened deep inside a blocking click.
    explicit DialogScript(QList<Step> steps)
        : steps(std::move(steps))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this]() { poll(); });
        timer.start();
    }

    QList<Seen> seen;
    // Zero once every step was consumed; a test that expects a fixed dialog sequence checks this
    // together with the length of seen.
    int remaining() const { return int(steps.size()); }

private:
    void poll()
    {
        // The same dialog stays the active modal widget across several polls until its step runs,
        // so handled keeps it from being recorded and answered twice.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || handled.contains(modal))
            return;
        handled.append(modal);
        Seen what;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            what = {"box", box->windowTitle(), box->text(), box->detailedText()};
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            what = {"folder", dialog->windowTitle(), dialog->directory().absolutePath(), QString()};
        } else {
            what = {"other", modal->windowTitle(), QString(), QString()};
        }
        seen.append(what);
        if (steps.isEmpty()) {
            seen.last().kind += " (unexpected)";
            // Queued so the reject lands in the dialog's loop after this timer slot returns; the
            // recorded kind then makes the extra dialog visible in the test's comparison.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        // The step runs from a zero-delay timer rather than inside poll(), and the QPointer skips
        // it if the dialog was destroyed meanwhile, so a step never touches a deleted widget.
        const Step step = steps.takeFirst();
        QPointer<QWidget> target = modal;
        QTimer::singleShot(0, [step, target]() {
            if (target)
                step(target);
        });
    }

    QList<Step> steps;
    QList<QPointer<QWidget>> handled;
    QTimer timer;
};

DialogScript::Step answer(QMessageBox::StandardButton button)
{
    // A message box without the asked-for button, or a file dialog where a box was expected, is
    // rejected instead, so a wrong dialog order ends the dialog rather than hanging the test.
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->button(button))
            box->button(button)->click();
        else if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
    };
}

DialogScript::Step closeIt()
{
    // Closing a message box by its window, which the tests expect to count as declining the backup
    // just like No.
    return [](QWidget* w) { w->close(); };
}

DialogScript::Step choose(const QString& folder)
{
    // Sets the directory and then accepts, so the tab reads that folder as the user's choice; any
    // other dialog at this step is rejected.
    return [folder](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            static_cast<QDialog*>(w)->reject();
            return;
        }
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();
    };
}

DialogScript::Step cancelDialog()
{
    return [](QWidget* w) { static_cast<QDialog*>(w)->reject(); };
}

// Walks every text fragment of the rendered HTML and keeps each anchor href once per run of
// fragments, e.g. a link whose text is split into a bold and a plain fragment yields one entry,
// not two.
QStringList hrefs(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && (result.isEmpty() || result.last() != format.anchorHref()))
                result.append(format.anchorHref());
        }
    }
    return result;
}

QList<FreedesktopTrash::Item> trashed()
{
    // Every item in the home trash, read from its info and files folders.
    return FreedesktopTrash::itemsOf(FreedesktopTrash::homeTrashPath());
}

QStringList trashedOriginals()
{
    // Sorted so comparisons do not depend on the order in which the tab trashed the items.
    QStringList paths;
    for (const FreedesktopTrash::Item& item : trashed())
        paths.append(item.originalPath);
    paths.sort();
    return paths;
}

QPushButton* button(QWidget* tab, const QString& text)
{
    for (QPushButton* b : tab->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    // qFatal ends the whole test run, so a renamed button shows up at once instead of as a null
    // dereference later.
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

// The user's whole state that a cancelled action must leave alone.
struct State
{
    QStringList files;
    QByteArray preferencesBytes;
    QByteArray registry;

    // Snapshots every entry below the data folder, including hidden and system ones, plus the raw
    // bytes of the preferences file and the registry store; equality of two snapshots means a
    // cancelled action touched none of them.
    static State now()
    {
        State s;
        QDirIterator it(appData(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            s.files.append(it.next());
        // Sorted because QDirIterator's order is not fixed between runs.
        s.files.sort();
        s.preferencesBytes = readBytes(preferences());
        s.registry = readBytes(RegistryStore::filePath());
        return s;
    }
    bool operator==(const State& o) const
    {
        return files == o.files && preferencesBytes == o.preferencesBytes && registry == o.registry;
    }
};

} // namespace

// Lets a list of dialog steps be a column of data-driven rows and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<DialogScript::Step>)

class TestSupportQuillaraTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<SupportQuillaraData> data;
    // Declared after data and holding a raw pointer to it, so destruction of the object deletes
    // the tab first; cleanup() also resets them in that order.
    std::unique_ptr<SupportQuillaraTab> tab;

    // Each entry is a mount target made by bindMount() or a tmpfs mount point; cleanup() detaches
    // them.
    QList<QByteArray> mounts; // unmounted after each test

    // A plain bind mount of folder onto where; it needs the privilege to mount, and the caller
    // skips the row when this returns false.
    bool bindMount(const QString& folder, const QString& where)
    {
        const QByteArray target = QFile::encodeName(where);
        // The target is recorded only after the mount succeeded, so cleanup() never unmounts a
        // path this test did not mount.
        if (::mount(QFile::encodeName(folder).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounts.append(target);
        return true;
    }

    // The data is loaded before the tab is built on it, and refresh() creates the label and
    // buttons that the tests look up by text.
    void makeTab()
    {
        data = std::make_unique<SupportQuillaraData>();
        data->load();
        tab = std::make_unique<SupportQuillaraTab>(data.get());
        tab->refresh();
    }

    // A click on the button, or on the Remove link beside the data folder.
    void removeData(bool byLink)
    {
        // Both paths lead to the same backup prompt; the tests expect the button to trash data and
        // preferences and remove associations, and the link to delete only the data folder for
        // good.
        if (byLink)
            tab->openLink("#deleteAppData");
        else
            button(tab.get(), "Remove All Application Data")->click();
    }

private Q_SLOTS:
    // Clears the roaming folder override and the program folder list, and forces elevated registry
    // access so the machine hive can be changed; then removes the data, trash, backups,
    // preferences and store so each row starts from nothing.
    void init()
    {
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, std::nullopt);
        ProgramFolders::setPathsOverride(QStringList{});
        Registry::setElevatedOverride(true);
        QDir(appData()).removeRecursively();
        QDir(FreedesktopTrash::homeTrashPath()).removeRecursively();
        QDir(TestSupport::Sandbox::root() + "/backups").removeRecursively();
        QFile::remove(preferences());
        QFile::remove(RegistryStore::filePath());
    }

    // Mounts are detached newest first, since a later mount may lie inside an earlier one;
    // MNT_DETACH lets the unmount succeed even if something still uses the mount.
    void cleanup()
    {
        while (!mounts.isEmpty())
            ::umount2(mounts.takeLast().constData(), MNT_DETACH);
        tab.reset();
        data.reset();
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, std::nullopt);
        // Unlike init(), the overrides are cleared to nullopt here, so code after the test sees
        // the real folders and privileges again.
        ProgramFolders::setPathsOverride(std::nullopt);
        Registry::setElevatedOverride(std::nullopt);
    }

    void widgetsTextsAndButtons_data()
    {
        QTest::addColumn<bool>("seeded");
        QTest::newRow("nothing there") << false;
        QTest::newRow("everything there") << true;
    }
    // With nothing seeded only Repair Preferences is enabled; with everything seeded all four
    // buttons are.
    void widgetsTextsAndButtons()
    {
        QFETCH(bool, seeded);
        if (seeded)
            seed();
        makeTab();
        auto* label = tab->findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->text(), SupportTools::pre(data->text()));
        QPushButton* associations = button(tab.get(), "Remove All Associations");
        QPushButton* repair = button(tab.get(), "Repair Preferences");
        QPushButton* prefs = button(tab.get(), "Remove Preferences");
        QPushButton* all = button(tab.get(), "Remove All Application Data");
        QCOMPARE(associations->isEnabled(), seeded);
        QVERIFY(repair->isEnabled());
        QCOMPARE(prefs->isEnabled(), seeded);
        QCOMPARE(all->isEnabled(), seeded);
        QCOMPARE(associations->toolTip(), QString("All Quillara file associations will be removed."));
        QCOMPARE(repair->toolTip(), QString());
        QCOMPARE(prefs->toolTip(), QString("All Quillara preferences will be put into the trash bin."));
        QCOMPARE(all->toolTip(), QString("All Quillara file associations, preferences, temporary files,\n"
                                         "cached lists of online plasmids, crash reports,\n"
                                         "and custom common features will be put into the trash bin."));
        // The first button stands apart at the left.
        auto* grid = qobject_cast<QGridLayout*>(tab->layout());
        QVERIFY(grid);
        // The button row is a nested grid in row 1, column 0 of the tab's grid; column 1 of it is
        // empty and takes the stretch, which pushes the first button to the left.
        auto* buttons = qobject_cast<QGridLayout*>(grid->itemAtPosition(1, 0)->layout());
        QVERIFY(buttons);
        QCOMPARE(buttons->itemAtPosition(0, 0)->widget(), associations);
        QCOMPARE(buttons->itemAtPosition(0, 2)->widget(), repair);
        QCOMPARE(buttons->itemAtPosition(0, 3)->widget(), prefs);
        QCOMPARE(buttons->itemAtPosition(0, 4)->widget(), all);
        QCOMPARE(buttons->columnStretch(1), 1);
        // A second refresh makes no second set of widgets.
        tab->refresh();
        // Four buttons after the second refresh means refresh() reuses its widgets rather than
        // adding a new set.
        QCOMPARE(tab->findChildren<QPushButton*>().size(), 4);
    }

    void noAnswerMovesNothing_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::addColumn<QList<DialogScript::Step>>("steps");
        // Three ways to decline for both entry points: No on the prompt, closing the prompt, and
        // Yes followed by a cancelled folder dialog.
        for (const bool byLink : {false, true}) {
            const char* how = byLink ? "link" : "button";
            QTest::addRow("%s, No", how) << byLink << QList<DialogScript::Step>{answer(QMessageBox::No)};
            QTest::addRow("%s, box closed", how) << byLink << QList<DialogScript::Step>{closeIt()};
            QTest::addRow("%s, no folder chosen", how)
                << byLink << QList<DialogScript::Step>{answer(QMessageBox::Yes), cancelDialog()};
        }
    }
    void noAnswerMovesNothing()
    {
        QFETCH(bool, byLink);
        QFETCH(QList<DialogScript::Step>, steps);
        seed();
        makeTab();
        const State before = State::now();
        const int stepCount = int(steps.size());
        DialogScript script(steps);
        removeData(byLink);
        // The script must have used every step and seen no extra dialog, so no dialog appeared
        // after declining.
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), stepCount);
        QCOMPARE(script.seen.first().title, QString("Custom Application Data Found"));
        QCOMPARE(script.seen.first().text,
                 QString("Some custom data files were found and will be deleted. Would you like to make a backup?"));
        // The detail lists the custom data entries one per line; sorted because their order is not
        // part of the expectation.
        QStringList detail = script.seen.first().detail.split('\n');
        detail.sort();
        QCOMPARE(detail, QStringList({"customEnzymeSets.xml", "databases"}));
        if (stepCount > 1) {
            QCOMPARE(script.seen.at(1).title, QString("Select Backup Location"));
            // The folder dialog opens at the home folder.
            QCOMPARE(script.seen.at(1).text, QDir::homePath());
        }
        // Declining at any point leaves files, preferences and registry store byte for byte as
        // they were and puts nothing in the trash.
        QVERIFY(State::now() == before);
        QVERIFY(trashed().isEmpty());
    }

    void completedBackupComesBeforeTheTrash_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::newRow("button") << false;
        QTest::newRow("link") << true;
    }
    void completedBackupComesBeforeTheTrash()
    {
        QFETCH(bool, byLink);
        // A data folder whose name needs every escape on its way into the
        // trash's info file and through the links.
        const QString roaming = TestSupport::Sandbox::root() + QString::fromUtf8("/da'ta \"#%41\u00e9 %1");
        // Data placed under a roaming folder with quotes, a hash, percent signs, a non-ASCII
        // letter and a space, so the link target and the trash info path have to be escaped
        // correctly.
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, roaming);
        QCOMPARE(appData(), roaming + "/Quillara");
        seed();
        makeTab();
        QVERIFY(hrefs(tab->findChild<QLabel*>()->text()).contains("file://" + appData()));
        const QString backups = TestSupport::Sandbox::root() + "/backups";
        // An older backup with the default name already exists, so the new copy is expected to
        // take the name with " (1)" and leave the older one alone.
        QVERIFY(writeFile(backups + "/Quillara application data/older.txt", "older"));

        bool trashEmptyWhileCopying = false;
        // Checked when the folder dialog appears: the trash is still empty and the data still in
        // place, so nothing was removed before a backup location was chosen.
        DialogScript script({answer(QMessageBox::Yes), [&](QWidget* w) {
                                 trashEmptyWhileCopying = trashed().isEmpty() && QFileInfo::exists(appData());
                                 choose(backups)(w);
                             }});
        // One second earlier, since the trash records the deletion time only to the second.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        removeData(byLink);
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), 2);
        QVERIFY(trashEmptyWhileCopying);

        // The copies, beside the older backup, which is untouched.
        const QString copy = backups + "/Quillara application data (1)";
        QCOMPARE(readBytes(copy + "/customEnzymeSets.xml"), QByteArray("<sets/>"));
        QCOMPARE(readBytes(copy + "/databases/one/db.fa"), QByteArray(">x\nACGT\n"));
        QCOMPARE(QDir(copy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"customEnzymeSets.xml", "databases"}));
        QCOMPARE(QDir(backups + "/Quillara application data").entryList(QDir::Files), QStringList({"older.txt"}));

        // Then the data: the button puts it into the Trash, the link
        // deletes it for good.
        QVERIFY(!QFileInfo::exists(appData()));
        QStringList expected;
        // The button trashes both the data folder and the preferences; the link deletes the data
        // without the trash, so the trash stays empty.
        if (!byLink)
            expected = QStringList{appData(), preferences()};
        expected.sort();
        QCOMPARE(trashedOriginals(), expected);
        for (const FreedesktopTrash::Item& item : trashed()) {
            const QByteArray info = readBytes(item.infoPath);
            const QList<QByteArray> lines = info.split('\n');
            QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
            // What any freedesktop client reads: the path percent-encoded,
            // the deletion time in local time without a zone.
            QCOMPARE(lines.value(1), "Path=" + QUrl::toPercentEncoding(QFile::encodeName(item.originalPath), "/"));
            QVERIFY(lines.value(2).startsWith("DeletionDate="));
            // The first 13 characters are "DeletionDate="; the rest must parse as a local time
            // with no zone, as the freedesktop trash expects.
            const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(lines.value(2).mid(13)), "yyyy-MM-ddThh:mm:ss");
            QVERIFY2(deleted.isValid() && deleted.timeSpec() == Qt::LocalTime, info.constData());
            QVERIFY(deleted >= before && deleted <= QDateTime::currentDateTime().addSecs(1));
        }
        if (!byLink)
            QVERIFY(readBytes(FreedesktopTrash::homeTrashPath() + "/files/Quillara/databases/one/db.fa") == ">x\nACGT\n");

        // The button removes the rest too; the link only the folder.
        QCOMPARE(QFileInfo::exists(preferences()), byLink);
        // The second argument false asks for the current user's associations: the button removes
        // them, the link leaves them.
        QCOMPARE(WindowsTools::associationKeys("Quillara", false).isEmpty(), !byLink);
        QVERIFY(data->errors().contains("Application Data folder not found."));
        QVERIFY(!button(tab.get(), "Remove All Application Data")->isEnabled());
        // init() does not know this overridden roaming folder, so the test removes it itself.
        QVERIFY(QDir(roaming).removeRecursively());
    }

    void failedCopyLeavesTheChoice_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<bool>("dangling");
        for (const bool dangling : {false, true}) {
            const char* what = dangling ? "link to nothing" : "FIFO";
            QTest::addRow("%s, button, Cancel", what) << false << false << dangling;
            QTest::addRow("%s, button, Ok", what) << false << true << dangling;
            QTest::addRow("%s, link, Cancel", what) << true << false << dangling;
            QTest::addRow("%s, link, Ok", what) << true << true << dangling;
        }
    }
    // Four answers on the failure box for each of two ways of making the copy fail.
    void failedCopyLeavesTheChoice()
    {
        QFETCH(bool, byLink);
        QFETCH(bool, goOn);
        QFETCH(bool, dangling);
        seed();
        // A FIFO in the custom data is never copied, and a link that leads
        // nowhere has no data to copy: either way the backup fails.
        if (dangling)
            QVERIFY(QFile::link(TestSupport::Sandbox::root() + "/dotfiles/gone.txt", appData() + "/customOrganisms.txt"));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(appData() + "/databases/pipe").constData(), 0600), 0);
        makeTab();
        const State before = State::now();
        const QString backups = TestSupport::Sandbox::root() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        DialogScript script({answer(QMessageBox::Yes), choose(backups),
                             answer(goOn ? QMessageBox::Ok : QMessageBox::Cancel)});
        removeData(byLink);
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(script.seen.at(2).title, QString("Backup Failed"));
        QCOMPARE(script.seen.at(2).text,
                 QString("The custom application data in \"%1\" could not be backed up.").arg(appData()));
        // Ok goes on without a backup and removes the data, to the trash only by the button;
        // Cancel leaves every byte where it was.
        if (goOn) {
            QVERIFY(!QFileInfo::exists(appData()));
            QCOMPARE(trashedOriginals().contains(appData()), !byLink);
        } else {
            QVERIFY(State::now() == before);
            QVERIFY(trashed().isEmpty());
        }
    }

    // Enter or Escape on the failure box, as a user in a hurry presses it,
    // keeps the data; going on without a backup takes a click on Ok.
    void keysOnTheFailureBoxKeepTheData_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::addColumn<int>("key");
        for (const bool byLink : {false, true}) {
            const char* how = byLink ? "link" : "button";
            QTest::addRow("%s, Return", how) << byLink << int(Qt::Key_Return);
            QTest::addRow("%s, keypad Enter", how) << byLink << int(Qt::Key_Enter);
            QTest::addRow("%s, Escape", how) << byLink << int(Qt::Key_Escape);
        }
    }
    void keysOnTheFailureBoxKeepTheData()
    {
        QFETCH(bool, byLink);
        QFETCH(int, key);
        seed();
        QCOMPARE(::mkfifo(QFile::encodeName(appData() + "/databases/pipe").constData(), 0600), 0);
        makeTab();
        const State before = State::now();
        const QString backups = TestSupport::Sandbox::root() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        QString informative;
        QMessageBox::StandardButtons offered;
        bool keyIgnored = false;
        // The third step presses the key on the failure box; if the box is still visible
        // afterwards the key did nothing, and the step rejects it so exec() returns and the test
        // can fail instead of hanging.
        DialogScript script({answer(QMessageBox::Yes), choose(backups), [&](QWidget* w) {
                                 auto* box = qobject_cast<QMessageBox*>(w);
                                 if (!box) {
                                     static_cast<QDialog*>(w)->reject();
                                     return;
                                 }
                                 informative = box->informativeText();
                                 offered = box->standardButtons();
                                 // Where the keyboard is: the box's focus.
                                 QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
                                 QTest::keyClick(focus, Qt::Key(key));
                                 keyIgnored = box->isVisible();
                                 if (keyIgnored)
                                     box->reject();
                             }});
        removeData(byLink);
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(script.seen.at(2).title, QString("Backup Failed"));
        QCOMPARE(script.seen.at(2).text,
                 QString("The custom application data in \"%1\" could not be backed up.").arg(appData()));
        QCOMPARE(informative, QString("Cancel and back up the data manually, or continue and permanently lose your "
                                      "custom data (custom common features, custom enzyme sets, etc.)."));
        // Only Ok and Cancel are offered, and each of the three keys has to close the box the way
        // Cancel does, keeping the data.
        QCOMPARE(offered, QMessageBox::Ok | QMessageBox::Cancel);
        QVERIFY(!keyIgnored);
        QVERIFY(State::now() == before);
        QVERIFY(trashed().isEmpty());
        QVERIFY(QFileInfo::exists(appData() + "/customEnzymeSets.xml"));
    }

    // Custom data behind links, inside the data folder and out of it: the
    // backup holds every byte once the data and the links' targets are
    // gone, and the removal never reaches what the links lead to.
    void backupHoldsWhatLinksLeadTo_data()
    {
        QTest::addColumn<bool>("byLink");
        QTest::newRow("button") << false;
        QTest::newRow("link") << true;
    }
    // Without custom data seeded, the databases entry becomes a relative link to a store folder
    // inside the data, and the enzyme sets file a link to a file outside it.
    void backupHoldsWhatLinksLeadTo()
    {
        QFETCH(bool, byLink);
        seed(false);
        const QString outside = TestSupport::Sandbox::root() + "/dotfiles";
        QDir(outside).removeRecursively();
        QVERIFY(writeFile(outside + "/enzymes.xml", "<mine/>"));
        QVERIFY(writeFile(appData() + "/store/one/db.fa", ">x\nACGT\n"));
        // The target "store" is relative to the link's own folder, so it resolves inside the data
        // folder.
        QVERIFY(QFile::link("store", appData() + "/databases"));
        QVERIFY(QFile::link(outside + "/enzymes.xml", appData() + "/customEnzymeSets.xml"));
        makeTab();
        const QString backups = TestSupport::Sandbox::root() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        DialogScript script({answer(QMessageBox::Yes), choose(backups)});
        removeData(byLink);
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), 2); // no failure box
        QVERIFY(!QFileInfo::exists(appData()));
        // The file outside the data survives the removal: only the link was removed, not its
        // target.
        QCOMPARE(readBytes(outside + "/enzymes.xml"), QByteArray("<mine/>"));
        QCOMPARE(trashedOriginals().contains(appData()), !byLink);

        // With the outside file and the trashed store gone, the backup can only pass these checks
        // if it holds real copies rather than links.
        QVERIFY(QDir(outside).removeRecursively());
        QVERIFY(QDir(FreedesktopTrash::homeTrashPath()).removeRecursively());
        const QString copy = backups + "/Quillara application data";
        QCOMPARE(readBytes(copy + "/customEnzymeSets.xml"), QByteArray("<mine/>"));
        QCOMPARE(readBytes(copy + "/databases/one/db.fa"), QByteArray(">x\nACGT\n"));
        QVERIFY(!QFileInfo(copy + "/customEnzymeSets.xml").isSymLink());
        QVERIFY(!QFileInfo(copy + "/databases").isSymLink());
    }

    void backupInsideTheDataIsRefused_data()
    {
        // A chosen location starting with "@" is taken inside the data folder, any other relative
        // to the sandbox.
        QTest::addColumn<QString>("inside"); // relative to the sandbox; "@" is the data folder
        QTest::newRow("the data folder") << "@";
        QTest::newRow("a folder inside it") << "@/databases/one";
        QTest::newRow("a link leading into it") << "into-data";
        QTest::newRow("a bind mount of a folder inside it") << "view";
        QTest::newRow("a folder in such a bind mount") << "view/one";
    }
    void backupInsideTheDataIsRefused()
    {
        QFETCH(QString, inside);
        seed();
        const QString link = TestSupport::Sandbox::root() + "/into-data";
        QFile::remove(link);
        // The link into the data is made for every row, but only the "into-data" row chooses it.
        QVERIFY(QFile::link(appData() + "/databases", link));
        const QString chosen = inside.startsWith('@') ? appData() + inside.mid(1)
                                                      : TestSupport::Sandbox::root() + "/" + inside;
        if (inside.startsWith("view")) {
            // The data's databases folder seen from outside it: no path of
            // the chosen folder names the data folder, only identity does.
            const QString view = TestSupport::Sandbox::root() + "/view";
            QVERIFY(QDir().mkpath(view));
            // The bind-mount rows are skipped without root, since mount() fails for other users.
            if (::geteuid() != 0)
                QSKIP("a bind mount needs root");
            if (!bindMount(appData() + "/databases", view))
                QSKIP("a bind mount cannot be made here");
            QVERIFY(QFileInfo::exists(chosen));
        }
        makeTab();
        const QString backups = TestSupport::Sandbox::root() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        // The script chooses the forbidden folder, confirms the refusal box with Ok, then chooses
        // the allowed backups folder; the refusal must send the user back to the folder dialog
        // rather than end the action.
        DialogScript script({answer(QMessageBox::Yes), choose(chosen), answer(QMessageBox::Ok), choose(backups)});
        removeData(false);
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.size(), 4);
        QCOMPARE(script.seen.at(2).title, QString("Backup Location Not Allowed"));
        QVERIFY2(script.seen.at(2).text.contains("about to be removed"), qPrintable(script.seen.at(2).text));
        QCOMPARE(script.seen.at(3).kind, QString("folder"));
        // Asked again, the backup went where it may, then the data went.
        QCOMPARE(readBytes(backups + "/Quillara application data/customEnzymeSets.xml"), QByteArray("<sets/>"));
        QVERIFY(trashedOriginals().contains(appData()));
        QFile::remove(link);
        // Nothing was written into the data before it went.
        const QString inTrash = FreedesktopTrash::homeTrashPath() + "/files/Quillara";
        // Had the copy gone into the chosen folder, it would now lie inside the trashed data under
        // one of these names.
        QVERIFY(!QFileInfo::exists(inTrash + "/Quillara application data"));
        QVERIFY(!QFileInfo::exists(inTrash + "/databases/one/Quillara application data"));
        QVERIFY(!QFileInfo::exists(inTrash + "/databases/Quillara application data"));
    }

    // A folder of the data that cannot be listed (write and search only)
    // still has an identity, and whatever lies below it is unknown: a
    // location that is that folder, or lies in it, by a bind mount seen
    // from outside the data, is refused. So is a bind mount of a folder
    // below it, which only the mount table shows to be the data's. Root
    // lists every folder, so the check runs as an unprivileged user, who
    // really cannot list it; the mounts live in a private mount namespace.
    void backupBelowAnUnlistedFolderIsRefused_data()
    {
        QTest::addColumn<QString>("unlisted"); // the folder of mode 0333, relative to the data folder
        QTest::addColumn<QString>("bound");    // the folder bound to "view", relative to the data folder
                                               // ("@": relative to the sandbox)
        QTest::addColumn<QString>("chosen");   // relative to the sandbox
        QTest::addColumn<QString>("seenAs");   // found by the mount table: the data's folder chosen
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("underneath"); // "parent": the data's parent is a bind mount of another
                                                 // folder; "volume": a tmpfs is mounted at locked/hidden
        QTest::newRow("a bind mount of the unlisted folder")
            << "/dropbox" << "/dropbox" << "view" << "" << true << "";
        QTest::newRow("a folder in such a bind mount")
            << "/dropbox" << "/dropbox" << "view/inner/deeper" << "" << true << "";
        QTest::newRow("an unlisted folder deeper in the data")
            << "/databases/one/dropbox" << "/databases/one/dropbox" << "view/inner" << "" << true << "";
        QTest::newRow("the data folder itself unlisted") << "" << "" << "view" << "" << true << "";
        QTest::newRow("a folder in the unlisted data folder")
            << "" << "" << "view/databases/one" << "" << true << "";
        QTest::newRow("a bind mount of a folder below the unlisted one")
            << "/locked" << "/locked/hidden" << "view" << "/locked/hidden" << true << "";
        QTest::newRow("a folder in a bind mount of a folder below the unlisted one")
            << "/locked" << "/locked/hidden" << "view/inner/deeper" << "/locked/hidden/inner/deeper" << true << "";
        QTest::newRow("a bind mount of a folder in the unlisted data folder")
            << "" << "/databases/one" << "view" << "/databases/one" << true << "";
        QTest::newRow("below the unlisted folder through a bind mount of the data's parent")
            << "/locked" << "@roaming" << "view/Quillara/locked/inner" << "" << true << "";
        QTest::newRow("outside the data, beside an unlisted folder")
            << "/dropbox" << "@backups" << "view" << "" << false << "";
        QTest::newRow("a bind mount of a folder below the unlisted one, the data on a bind mount")
            << "/locked" << "/locked/hidden" << "view/inner" << "/locked/hidden/inner" << true << "parent";
        QTest::newRow("a bind mount of a folder of a file system mounted below the unlisted one")
            << "/locked" << "/locked/hidden/inner" << "view" << "/locked/hidden/inner" << true << "volume";
        QTest::newRow("beside the data, its name starting with the data folder's")
            << "/locked" << "@roaming/Quillara backups" << "view" << "" << false << "";
    }
    void backupBelowAnUnlistedFolderIsRefused()
    {
        QFETCH(QString, unlisted);
        QFETCH(QString, bound);
        QFETCH(QString, chosen);
        QFETCH(QString, seenAs);
        QFETCH(bool, refused);
        QFETCH(QString, underneath);
        if (!TestSupport::isRoot())
            QSKIP("a bind mount needs root (the check itself then runs as uid 65534)");
        // The rows run in a child process with a time limit, as the comment above the
        // nearly-full-volume test also describes.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        const QString sandbox = TestSupport::Sandbox::root();
        // Data that the other user can reach, outside the private home.
        const QString roaming = sandbox + "/roaming";
        QDir(roaming).removeRecursively();
        // For the "parent" row the roaming folder is itself a bind mount of another folder, so the
        // data's real path differs from the one the tab is given.
        if (underneath == "parent") {
            // The file system then holds the data under another path than
            // the one it is seen at.
            QVERIFY(QDir().mkpath(sandbox + "/store"));
            QVERIFY(QDir().mkpath(roaming));
            if (!bindMount(sandbox + "/store", roaming))
                QSKIP("a bind mount cannot be made here");
        }
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, roaming);
        seed();
        const QString backups = sandbox + "/backups";
        QVERIFY(QDir().mkpath(backups));
        QCOMPARE(::chmod(QFile::encodeName(backups).constData(), 0777), 0);
        const QString closed = appData() + unlisted;
        QVERIFY(QDir().mkpath(closed + "/inner/deeper"));
        // For the "volume" row a separate tmpfs sits at locked/hidden, so the bound folder below
        // it lies on another file system than the data.
        if (underneath == "volume") {
            const QString hidden = appData() + "/locked/hidden";
            QVERIFY(QDir().mkpath(hidden));
            if (!SmallVolume::mountAt(hidden))
                QSKIP("tmpfs cannot be mounted here");
            mounts.append(QFile::encodeName(hidden));
        }
        // A bound folder starting with "@" is relative to the sandbox; otherwise it is relative to
        // the data folder.
        const QString source = bound.startsWith('@') ? sandbox + "/" + bound.mid(1) : appData() + bound;
        QVERIFY(QDir().mkpath(source + "/inner/deeper"));
        // The data is the other user's own, as it would be.
        QDirIterator all(roaming, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        // lchown changes links themselves rather than their targets; the whole data tree then
        // belongs to uid 65534, the user the check runs as.
        QCOMPARE(::lchown(QFile::encodeName(roaming).constData(), 65534, 65534), 0);
        while (all.hasNext())
            QCOMPARE(::lchown(QFile::encodeName(all.next()).constData(), 65534, 65534), 0);
        // Mode 0333 comes last, after the inner folders were made: the owner may enter and write
        // the folder but not list it.
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0333), 0);
        const QString view = sandbox + "/view";
        QVERIFY(QDir().mkpath(view));
        if (!bindMount(source, view))
            QSKIP("a bind mount cannot be made here");
        // The way down to the data must be open to the other user; this
        // child's sandbox lies in the temporary folder of the parent's.
        const QString parentSandbox = QFileInfo(sandbox + "/../..").canonicalFilePath();
        QVERIFY2(QFileInfo(parentSandbox).fileName().startsWith("qs-test-"), qPrintable(parentSandbox));
        for (const QString& folder : {parentSandbox, parentSandbox + "/tmp", sandbox})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        makeTab();
        const QString where = sandbox + "/" + chosen;
        const QString backup = where + "/Quillara application data";
        // Rows with no mount-table path expect the unlisted-folder message; the others expect the
        // message naming the data folder's canonical path plus the folder reached through the view
        // mount.
        const QString blame =
            seenAs.isEmpty()
                ? QString("\"%1\" is or lies in \"%2\", a folder of the application data that cannot be listed.")
                      .arg(where, closed)
                : QString("\"%1\" is \"%2\" of the application data, reached through the mount at \"%3\".")
                      .arg(where, QFileInfo(appData()).canonicalFilePath() + seenAs,
                           QFileInfo(view).canonicalFilePath());

        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                if (::geteuid() == 0)
                    return QStringList({"still root"});
                // The unprivileged user really cannot list the folder.
                const QString access = QString("reached=%1 listed=%2")
                                           .arg(QFileInfo(closed + "/inner").isDir())
                                           .arg(QDir(closed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                                    .contains("inner"));
                TestSupport::LogCapture log;
                DialogScript script({answer(QMessageBox::Yes), choose(where), answer(QMessageBox::Ok),
                                     cancelDialog()});
                // Calls the backup step directly; its result says whether the removal may go on,
                // and it is false here when the second folder dialog is cancelled after a refusal.
                const bool goOn = tab->backupCustomData(appData());
                QStringList titles;
                for (const Seen& seen : script.seen)
                    titles.append(seen.title);
                return QStringList({access, titles.join(" | "),
                                    QString("goOn=%1").arg(goOn),
                                    QString("written=%1").arg(QFileInfo::exists(backup)),
                                    QString("logged=%1").arg(log.contains(
                                        QString("Could not list \"%1\": Permission denied.").arg(closed))),
                                    QString("blamed=%1").arg(log.contains(blame))});
            },
            lines, why);
        QVERIFY2(ran, qPrintable("no unprivileged user: " + why));
        // A refused location shows the refusal box and a second folder dialog and writes nothing;
        // an allowed one writes the backup, which appears in the bound source folder behind the
        // view.
        if (refused) {
            QCOMPARE(lines, QStringList({"reached=1 listed=0",
                                         "Custom Application Data Found | Select Backup Location | "
                                         "Backup Location Not Allowed | Select Backup Location",
                                         "goOn=0", "written=0", "logged=1", "blamed=1"}));
        } else {
            QCOMPARE(lines, QStringList({"reached=1 listed=0", "Custom Application Data Found | Select Backup Location",
                                         "goOn=1", "written=1", "logged=1", "blamed=0"}));
            QCOMPARE(readBytes(source + "/Quillara application data/customEnzymeSets.xml"), QByteArray("<sets/>"));
        }
        QVERIFY(QFileInfo::exists(appData() + "/customEnzymeSets.xml"));
        // A folder holding a mount point cannot be removed until cleanup() has detached the mount.
        if (underneath.isEmpty()) // a mount point cannot go before cleanup() unmounts it
            QVERIFY(QDir(roaming).removeRecursively());
    }

    void withoutCustomDataNothingIsAsked()
    {
        seed(false);
        makeTab();
        // An empty script rejects and records any dialog that appears, so an empty seen proves the
        // tab asked nothing.
        DialogScript script({});
        button(tab.get(), "Remove All Application Data")->click();
        QCOMPARE(script.seen.size(), 0);
        QStringList expected{appData(), preferences()};
        expected.sort();
        QCOMPARE(trashedOriginals(), expected);
        // The first argument true asks for the machine associations; the button clears both hives
        // and then disables itself.
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList());
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList());
        QVERIFY(!button(tab.get(), "Remove All Application Data")->isEnabled());
        QVERIFY(!button(tab.get(), "Remove Preferences")->isEnabled());
        QVERIFY(!button(tab.get(), "Remove All Associations")->isEnabled());
    }

    void preferencesRepairAndRemoval()
    {
        seed(false);
        makeTab();
        const QString shown = tab->findChild<QLabel*>()->text();
        button(tab.get(), "Repair Preferences")->click();
        // The label text is checked too, so a repair must not change what the tab shows.
        QCOMPARE(readBytes(preferences()), QByteArray("[ntp]\ndateTime=@DateTime()\n[common]\nx=1\n"));
        QCOMPARE(tab->findChild<QLabel*>()->text(), shown);

        button(tab.get(), "Remove Preferences")->click();
        QVERIFY(!QFileInfo::exists(preferences()));
        QCOMPARE(trashedOriginals(), QStringList({preferences()}));
        QVERIFY(!button(tab.get(), "Remove Preferences")->isEnabled());
        // Removing the preferences leaves the data folder in place.
        QVERIFY(QFileInfo::exists(appData() + "/userUUID.txt"));
    }

    // Started as a new user would, with the preferences and the registry on
    // a volume that is full or has one page left: Repair Preferences and a
    // change of the associations leave both files whole. In a child process
    // with a private mount namespace of its own for each row.
    void nearlyFullVolumeKeepsPreferencesAndAssociations_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::newRow("no block") << qint64(0);
        QTest::newRow("one page") << qint64(4096);
    }
    void nearlyFullVolumeKeepsPreferencesAndAssociations()
    {
        QFETCH(qint64, left);
        if (!TestSupport::isRoot())
            QSKIP("mounting a small file system needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        const QString volume = TestSupport::Sandbox::root() + "/volume";
        QVERIFY(QDir().mkpath(volume));
        if (!SmallVolume::mountAt(volume))
            QSKIP("tmpfs cannot be mounted here");
        // Both environment variables move the preferences file and the registry store onto the
        // small volume, which the next two checks confirm before anything is written there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(volume + "/config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(volume + "/data"));
        QVERIFY(preferences().startsWith(volume + "/config/"));
        QVERIFY(RegistryStore::filePath().startsWith(volume + "/data/"));
        seed(false);
        SupportTabs tabs;
        QSignalSpy done(&tabs, &SupportTabs::signalLoadFinished);
        // The tab is created the way the window creates it, through the support tabs' loading, and
        // found by its title.
        tabs.startLoading();
        QTRY_COMPARE(done.size(), 1);
        SupportQuillaraTab* page = nullptr;
        for (int i = 0; i < tabs.count() && !page; ++i)
            page = tabs.tabText(i) == "Quillara" ? dynamic_cast<SupportQuillaraTab*>(tabs.widget(i)) : nullptr;
        QVERIFY(page);
        QCOMPARE(readBytes(preferences()), preferencesText);
        const QByteArray store = readBytes(RegistryStore::filePath());
        // The volume is filled until exactly left bytes remain: none, or one page.
        QVERIFY(SmallVolume::fillLeaving(volume, left));
        QCOMPARE(SmallVolume::freeBytes(volume), left);

        button(page, "Repair Preferences")->click();
        // Repair still ends with the repaired content even without free space.
        QCOMPARE(readBytes(preferences()), QByteArray("[ntp]\ndateTime=@DateTime()\n[common]\nx=1\n"));
        button(page, "Remove All Associations")->click();
        // Removing associations cannot be written on the full volume, so the store keeps its old
        // bytes, every key is still there and the button stays enabled.
        QCOMPARE(readBytes(RegistryStore::filePath()), store);
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList({".ab1"}));
        QStringList user = WindowsTools::associationKeys("Quillara", false);
        user.sort();
        QStringList seeded{".qdna", hostileKey};
        seeded.sort();
        QCOMPARE(user, seeded);
        QVERIFY(button(page, "Remove All Associations")->isEnabled());
        const auto entries = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        // No stray temporary files may remain beside the preferences or the store after the failed
        // writes.
        QCOMPARE(entries(QFileInfo(preferences()).absolutePath()), QStringList({"Quillara.ini"}));
        QCOMPARE(entries(volume + "/data"), QStringList({"korvanta-registry.json", "Quillara"}));
    }

    void associationLinksThroughTheTab()
    {
        seed(false);
        makeTab();
        const QStringList links = hrefs(tab->findChild<QLabel*>()->text());
        // The removal link for the hostile key carries it unescaped after the fragment prefix, and
        // hrefs() must find it exactly.
        const QString hostile = "#removeUserExtension" + hostileKey;
        QVERIFY2(links.contains(hostile), qPrintable(links.join('\n')));
        tab->openLink(hostile);
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList({".qdna"}));
        QVERIFY(!hrefs(tab->findChild<QLabel*>()->text()).contains(hostile));
        // A link to a key not on show changes nothing.
        const QByteArray store = readBytes(RegistryStore::filePath());
        // ".fa" belongs to another program and ".qdna" is no machine key, so neither link matches
        // a key on show and the store stays byte for byte the same.
        tab->openLink("#removeUserExtension.fa");
        tab->openLink("#removeMachineExtension.qdna");
        QCOMPARE(readBytes(RegistryStore::filePath()), store);

        button(tab.get(), "Remove All Associations")->click();
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList());
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList());
        QVERIFY(!button(tab.get(), "Remove All Associations")->isEnabled());
    }

    void machineAssociationsRefusedForAnUnprivilegedUser()
    {
        // The privilege check is real here, so the machine hive should be read-only for an
        // unprivileged user.
        Registry::setElevatedOverride(std::nullopt);
        // As root the click happens in a child that has become uid 65534,
        // with a store of its own that it may replace.
        QString store = RegistryStore::filePath();
        if (TestSupport::isRoot()) {
            // As root, the store goes into a folder owned by uid 65534, and the sandbox gets mode
            // 0711 so that user can reach it.
            const QString folder = TestSupport::Sandbox::root() + "/nobody-data";
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711), 0);
            store = folder + "/" + QFileInfo(RegistryStore::filePath()).fileName();
        }
        QVERIFY(writeFile(store, associationStore()));
        QCOMPARE(::chmod(QFile::encodeName(store).constData(), 0644), 0);
        if (TestSupport::isRoot())
            QCOMPARE(::chown(QFile::encodeName(store).constData(), 65534, 65534), 0);
        makeTab();

        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                if (::geteuid() == 0)
                    return QStringList({"still root"});
                ::setenv("XDG_DATA_HOME", QFile::encodeName(QFileInfo(store).absolutePath()).constData(), 1);
                data->load();
                tab->refresh();
                button(tab.get(), "Remove All Associations")->click();
                // Expected: the machine key stays, the user keys go, and the button stays enabled
                // because a machine association remains.
                return QStringList({"machine=" + WindowsTools::associationKeys("Quillara", true).join(','),
                                    "user=" + WindowsTools::associationKeys("Quillara", false).join(','),
                                    QString("button=%1").arg(button(tab.get(), "Remove All Associations")->isEnabled())});
            },
            lines, why);
        // As root, not finding an unprivileged user is a plain failure with its own message;
        // otherwise the reason given by runUnprivileged is shown.
        if (!ran && TestSupport::isRoot())
            QFAIL(qPrintable("no unprivileged user: " + why));
        QVERIFY2(ran, qPrintable(why));
        QCOMPARE(lines, QStringList({"machine=.ab1", "user=", "button=1"}));
    }

    void theWindowShowsTheTab()
    {
        // Started as a new user would, with seeded data, preferences and
        // registry: the tab is there, under the product's name.
        seed();
        // The temporary files folder is removed so the data has an error, which is expected to
        // give the tab an icon.
        QDir(appData() + "/temp").removeRecursively();
        SupportTabs tabs;
        QSignalSpy done(&tabs, &SupportTabs::signalLoadFinished);
        tabs.startLoading();
        QTRY_COMPARE(done.size(), 1);
        int index = -1;
        for (int i = 0; i < tabs.count(); ++i) {
            if (tabs.tabText(i) == "Quillara")
                index = i;
        }
        QVERIFY(index >= 0);
        auto* page = dynamic_cast<SupportQuillaraTab*>(tabs.widget(index));
        QVERIFY(page);
        QVERIFY(!tabs.tabIcon(index).isNull()); // the temporary folder is missing
        const QString text = page->findChild<QLabel*>()->text();
        QVERIFY(text.contains("Temporary Files folder not found."));
        // A machine association is shown with its own removal link even when elevated access is
        // forced.
        QVERIFY(hrefs(text).contains("#removeMachineExtension.ab1"));
        QVERIFY(button(page, "Remove All Associations")->isEnabled());
    }
};

QS_TEST_MAIN(TestSupportQuillaraTab)
#include "tst_supportQuillaraTab.moc"
