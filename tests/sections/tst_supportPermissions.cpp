// The Permissions section and tab: which of the product's paths are
// writable, the Remove links that send one of them to the Trash, and the
// Check File / Check Folder boxes.
#include "app/supportDataSet.h"
#include "app/supportTabs.h"
#include "app/supportTools.h"
#include "platform/fileManager.h"
#include "platform/freedesktopTrash.h"
#include "sections/supportPermissionsData.h"
#include "sections/supportPermissionsTab.h"

#include "asUnprivilegedUser.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts a path to the local 8-bit file name encoding, for the POSIX calls below that take raw
// bytes and for building names that are not valid UTF-8.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

// The product's folders, named here without the code under test.
QString appData()
{
    // With XDG_DATA_HOME set to /s/home/.local/share, for example, this gives
    // /s/home/.local/share/Quillara. init never creates it, so a test that wants the data folder
    // must make it itself.
    return dataHome() + QStringLiteral("/Quillara");
}

QString preferencesFolder()
{
    // The product's preferences files are the entries here whose names hold "Quillara", as
    // listsTheProductsPaths shows. Other entries in this folder are not listed.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvanta");
}

QString outside()
{
    // A folder outside both product folders. It holds the files that Remove links must never
    // reach, and the targets of the Check dialogs.
    return TestSupport::Sandbox::root() + QStringLiteral("/outside");
}

QString trashFolder()
{
    // The home trash of the freedesktop.org Trash specification, with its info and files
    // subfolders. init empties it before each test, so trashedItems sees only what that test
    // moved.
    return dataHome() + QStringLiteral("/Trash");
}

bool writeFile(const QString& path, const QByteArray& content = QByteArray("x"))
{
    QFile file(path);
    // True only when the file opened and every byte was written. Opening WriteOnly truncates an
    // existing file, and the default content is the single byte "x".
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A file that cannot be read gives a marker rather than an empty array, so a comparison with
    // expected content fails instead of matching a missing file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool exists(const QString& path)
{
    struct stat info;
    // Uses lstat, which does not follow links, so a dangling symlink counts as existing and a link
    // is judged by itself rather than its target.
    return ::lstat(native(path).constData(), &info) == 0;
}

// By the bytes of the names (QDir cannot name those that are no UTF-8),
// never following a link.
void removeTree(const QString& path)
{
    ::nftw(
        native(path).constData(),
        [](const char* name, const struct stat*, int, struct FTW*) {
            ::remove(name);
            // Returning 0 keeps the walk going even when one removal fails. FTW_DEPTH visits a
            // folder's entries before the folder, so the folder is empty when its own remove runs.
            // A missing root makes nftw fail quietly, which lets init run on a fresh sandbox.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Every href of the HTML as Qt's rich text reader (the one QLabel uses)
// gives it back, in document order.
QStringList hrefsOf(const QString& html)
{
    // Parsing with QTextDocument shows what a QLabel would actually link to after entity and
    // attribute decoding, rather than what the raw HTML string contains.
    QTextDocument document;
    document.setHtml(html);
    QStringList hrefs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Each anchored fragment adds its href. A link whose text spans several fragments
            // therefore appears more than once here, unlike in activateLink, which counts adjacent
            // fragments once.
            if (format.isAnchor())
                hrefs.append(format.anchorHref());
        }
    }
    return hrefs;
}

QStringList plainLines(const QString& html)
{
    // A text that ends with a line break yields a final empty element. expectedLines appends one
    // to match it.
    return SupportTools::htmlToPlainText(html).split(QLatin1Char('\n'));
}

// The lines the section shows for these paths, without problems.
QStringList expectedLines(const QList<std::pair<QString, bool>>& paths)
{
    // For ("/x", false) this builds "Not Writable /x ". The trailing blank appears only on lines
    // that carry links, as the lines without links in namesThatAreNotUtf8AsUnprivilegedUser show.
    QStringList lines;
    for (const auto& [path, writable] : paths)
        lines.append(QStringLiteral("%1 %2 ").arg(writable ? QStringLiteral("OK") : QStringLiteral("Not Writable"), path));
    lines.append(QString()); // the text ends with a line break
    return lines;
}

// What the trash holds: original path to the item's content, read from the
// info files and the files folder directly.
QHash<QString, QString> trashedItems()
{
    QHash<QString, QString> items;
    // Each info file is named after its item in files plus ".trashinfo", ten characters.
    // chopped(10) turns "a.txt.trashinfo" back into "a.txt".
    const QDir info(trashFolder() + QStringLiteral("/info"));
    for (const QString& name : info.entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray text = contentOf(info.filePath(name));
        for (const QByteArray& line : text.split('\n')) {
            // The value after "Path=" is percent-encoded and is decoded back to the original path.
            // If two info files named the same path, the later one read would replace the earlier
            // in the hash.
            if (line.startsWith("Path="))
                items.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5))),
                             trashFolder() + QStringLiteral("/files/") + name.chopped(10));
        }
    }
    return items;
}

// Presses the label's links with the keyboard, as a user without a mouse
// would, until the one with this href is active, and activates it. False
// when the label shows no such link.
bool activateLink(QLabel* label, const QString& href)
{
    // The Tab stops: adjacent fragments of one anchor in one block count
    // once; an anchor that a line break splits is one stop per line.
    QTextDocument document;
    // Rebuilds the label's document to count its Tab stops the same way the label's own text
    // browsing does.
    document.setHtml(label->text());
    QStringList anchors;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Reset per block, so an anchor that continues on the next line starts a new stop there.
        QString previous;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString h = format.isAnchor() ? format.anchorHref() : QString();
            // An empty href means no anchor. A repeat of the previous fragment's href in the same
            // block is the same stop.
            if (!h.isEmpty() && h != previous)
                anchors.append(h);
            previous = h;
        }
    }
    const int index = anchors.indexOf(href);
    if (index < 0)
        return false;
    // The window must be shown and active, and the label focused, before key clicks can move the
    // link focus.
    label->window()->show();
    label->activateWindow();
    label->setFocus();
    // The first Tab focuses the first link, index 0, so reaching the link at index 2 takes three
    // presses.
    for (int i = 0; i <= index; ++i)
        QTest::keyClick(label, Qt::Key_Tab);
    // Return activates the focused link. The true result only means the link was found; callers
    // verify its effects themselves.
    QTest::keyClick(label, Qt::Key_Return);
    return true;
}

QLabel* labelOf(QWidget* tab)
{
    auto* scroll = tab->findChild<QScrollArea*>();
    // Null when the tab has no scroll area or its widget is not a QLabel, so callers check the
    // result before use.
    return scroll ? qobject_cast<QLabel*>(scroll->widget()) : nullptr;
}

QPushButton* buttonOf(QWidget* tab, const QString& text)
{
    // Matches the exact button text and returns the first match, or null when none matches.
    for (QPushButton* button : tab->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QString longPermissions(const char* owner, const char* group, const char* other)
{
    // The owner is this process's user, so the User flags are the owner's.
    const auto triple = [](const char* bits, const char* who) {
        // Each bits string holds '1' or '0' for read, write and execute. longPermissions("110",
        // "100", "000") gives ReadOwner=1 WriteOwner=1 ExeOwner=0, the same three for User,
        // ReadGroup=1 WriteGroup=0 ExeGroup=0, and all Other flags 0. That is mode 0640.
        return QStringLiteral("Read%1=%2 Write%1=%3 Exe%1=%4")
            .arg(QLatin1String(who), QChar(QLatin1Char(bits[0])), QChar(QLatin1Char(bits[1])), QChar(QLatin1Char(bits[2])));
    };
    return triple(owner, "Owner") + QLatin1Char(' ') + triple(owner, "User") + QLatin1Char(' ') + triple(group, "Group")
           + QLatin1Char(' ') + triple(other, "Other");
}

} // namespace

// Qt Test calls init before and cleanup after each test function. Every test therefore starts with
// empty product folders, an empty trash, and no data folder.
class TestSupportPermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The data folder is left absent after clearing, so nothingThereNothingListed sees no data
        // folder at all, and other tests create it as they need.
        removeTree(appData());
        removeTree(preferencesFolder());
        removeTree(trashFolder());
        removeTree(outside());
        QVERIFY(QDir().mkpath(outside()));
        QVERIFY(QDir().mkpath(preferencesFolder()));
    }

    void cleanup()
    {
        // Clears the reveal hook, so no later test calls the lambda from removeLinkRoundTrip,
        // whose captured mutex and list belonged to that test's stack.
        FileManager::setShowItemsForTests({});
    }

    void nothingThereNothingListed()
    {
        SupportPermissionsData data;
        QCOMPARE(data.name(), QStringLiteral("Permissions"));
        QCOMPARE(data.type(), 2);
        // Other things beside the preferences file are not the product's.
        QVERIFY(writeFile(preferencesFolder() + QStringLiteral("/Other.ini")));
        data.load();
        QVERIFY(data.paths().isEmpty());
        QVERIFY(data.errors().isEmpty());
        QCOMPARE(data.text(), QString());
    }

    // The data folder with its entries three levels down, the temporary
    // folder three levels below itself, and the entries beside the
    // preferences file whose names hold the product's name in either case.
    void listsTheProductsPaths()
    {
        const QString a = appData();
        // deep.txt sits four levels below the data folder, and tooDeep four below temp. Neither is
        // expected, which bounds the depth of the listing.
        QVERIFY(QDir().mkpath(a + QStringLiteral("/one/two/three")));
        QVERIFY(writeFile(a + QStringLiteral("/one/two/three/deep.txt")));
        // Hidden entries are listed, as the expected .hidden shows.
        QVERIFY(writeFile(a + QStringLiteral("/.hidden")));
        QVERIFY(QDir().mkpath(a + QStringLiteral("/temp/t1/t2/t3")));
        QVERIFY(writeFile(a + QStringLiteral("/temp/t1/t2/t3/tooDeep")));
        const QString p = preferencesFolder();
        QVERIFY(writeFile(p + QStringLiteral("/Quillara.ini")));
        QVERIFY(writeFile(p + QStringLiteral("/old-quillara.bak")));
        QVERIFY(writeFile(p + QStringLiteral("/quillaraQuillara")));
        QVERIFY(writeFile(p + QStringLiteral("/QUILLARA.txt")));
        QVERIFY(QDir().mkpath(p + QStringLiteral("/QuillaraExtra/a/b/c")));

        SupportPermissionsData data;
        data.load();
        // Name filters ignore case, as Qt's folder listings do by default.
        const QList<std::pair<QString, bool>> expected = {
            {p + QStringLiteral("/QUILLARA.txt"), true},
            {p + QStringLiteral("/Quillara.ini"), true},
            {p + QStringLiteral("/QuillaraExtra"), true},
            {p + QStringLiteral("/old-quillara.bak"), true},
            {p + QStringLiteral("/quillaraQuillara"), true},
            {a, true},
            {a + QStringLiteral("/.hidden"), true},
            {a + QStringLiteral("/one"), true},
            {a + QStringLiteral("/one/two"), true},
            {a + QStringLiteral("/one/two/three"), true},
            {a + QStringLiteral("/temp"), true},
            {a + QStringLiteral("/temp/t1"), true},
            {a + QStringLiteral("/temp/t1/t2"), true},
            {a + QStringLiteral("/temp/t1/t2/t3"), true},
        };
        // The expected order is that of sorted keys. Uppercase sorts before lowercase, so
        // "QUILLARA.txt" comes before "Quillara.ini".
        QStringList keys;
        for (const auto& entry : expected)
            keys.append(entry.first);
        // The name patterns hold below a matching folder too, so its
        // entries are not the product's.
        QCOMPARE(data.paths().keys(), keys);
        QVERIFY(data.errors().isEmpty());
        QCOMPARE(plainLines(data.text()), expectedLines(expected));
        QStringList hrefs;
        for (const QString& key : keys)
            hrefs << QStringLiteral("file://") + key << QStringLiteral("#deletePath") + key;
        // SupportTools::pre is applied because the tab shows the text wrapped that way, as
        // refreshShowsWithoutReloading checks.
        QCOMPARE(hrefsOf(SupportTools::pre(data.text())), hrefs);
    }

    // As root every path is writable; the check must run as a user for whom
    // a read-only file really is read-only.
    void readOnlyFileAsUnprivilegedUser()
    {
        const QString a = appData();
        QVERIFY(QDir().mkpath(a + QStringLiteral("/sub")));
        QVERIFY(writeFile(a + QStringLiteral("/readOnly.txt")));
        QVERIFY(writeFile(a + QStringLiteral("/sub/mine.txt")));
        QVERIFY(writeFile(preferencesFolder() + QStringLiteral("/Quillara.ini")));
        // Mode 0711 on each ancestor lets another user pass through these folders without listing
        // them, so the unprivileged process can reach the product's paths.
        const QStringList walkable = {TestSupport::Sandbox::root(), TestSupport::Sandbox::home(),
                                      TestSupport::Sandbox::home() + QStringLiteral("/.local"), dataHome(),
                                      qEnvironmentVariable("XDG_CONFIG_HOME")};
        for (const QString& folder : walkable)
            QCOMPARE(::chmod(native(folder).constData(), 0711), 0);
        // Only when running as root, the paths pass to uid and gid 65534. The expected result,
        // with every path but readOnly.txt writable, needs the unprivileged process to be able to
        // write them.
        if (TestSupport::isRoot()) {
            for (const QString& path : {a, a + QStringLiteral("/readOnly.txt"), a + QStringLiteral("/sub"),
                                        a + QStringLiteral("/sub/mine.txt"), preferencesFolder(),
                                        preferencesFolder() + QStringLiteral("/Quillara.ini")})
                QCOMPARE(::chown(native(path).constData(), 65534, 65534), 0);
        }
        // Read-only for everyone, so this file alone should count as not writable.
        QCOMPARE(::chmod(native(a + QStringLiteral("/readOnly.txt")).constData(), 0444), 0);

        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            []() {
                SupportPermissionsData data;
                data.load();
                // The errors are packed on the first line and the text after it. The error line
                // holds no line break, so the first '\n' separates the two.
                return (data.errors().join(QLatin1Char('|')) + QLatin1Char('\n') + data.text()).toUtf8();
            },
            &why);
        ::chmod(native(a + QStringLiteral("/readOnly.txt")).constData(), 0644);
        if (!out)
            QFAIL(qPrintable(QStringLiteral("no unprivileged user: %1").arg(why)));
        const QString result = QString::fromUtf8(*out);
        const qsizetype split = result.indexOf(QLatin1Char('\n'));
        QCOMPARE(result.left(split), QStringLiteral("1 paths are not writable."));
        const QString text = result.mid(split + 1);
        // The text opens with a numbered Errors block before the lines, and the count in it is the
        // number of paths that are not writable.
        QVERIFY(text.startsWith(QStringLiteral("Errors:<br>1. 1 paths are not writable.")));
        QStringList lines = plainLines(text);
        QCOMPARE(lines.mid(0, 3), (QStringList{QStringLiteral("Errors:"),
                                               QStringLiteral("1. 1 paths are not writable."),
                                               QString()}));
        QCOMPARE(lines.mid(3), expectedLines({{preferencesFolder() + QStringLiteral("/Quillara.ini"), true},
                                              {a, true},
                                              {a + QStringLiteral("/readOnly.txt"), false},
                                              {a + QStringLiteral("/sub"), true},
                                              {a + QStringLiteral("/sub/mine.txt"), true}}));
    }

    // Names that are not valid UTF-8 (and everything below a folder with
    // such a name) are listed with those bytes as \xNN, counted when not
    // writable, and get no link, as no link could name them exactly.
    void namesThatAreNotUtf8AsUnprivilegedUser()
    {
        const QString a = appData();
        const QString p = preferencesFolder();
        const QByteArray na = native(a);
        QVERIFY(QDir().mkpath(a));
        // Built from raw bytes, because a QString cannot carry names that are not valid UTF-8.
        // O_EXCL makes creation fail if the file already exists.
        const auto make = [](const QByteArray& path, bool folder) {
            if (folder)
                return ::mkdir(path.constData(), 0755) == 0;
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
            return fd >= 0 && ::close(fd) == 0;
        };
        // Parents come before their children so each mkdir finds its folder. other\xff.bak does
        // not hold the product's name, and tooDeep.txt is four levels down, so neither should
        // appear.
        const QList<std::pair<QByteArray, bool>> entries = {
            {na + "/ro\xff.txt", false},          {na + "/ok\xfe.txt", false},
            {na + "/dir\xc3(", true},             {na + "/dir\xc3(/inner.txt", false},
            {na + "/dir\xc3(/sub", true},         {na + "/dir\xc3(/sub/deep.txt", false},
            {na + "/dir\xc3(/sub/deeper", true},  {na + "/dir\xc3(/sub/deeper/tooDeep.txt", false},
            {na + "/plain.txt", false},           {native(p) + "/Quillara\xff.bak", false},
            {native(p) + "/other\xff.bak", false}};
        for (const auto& [path, folder] : entries)
            QVERIFY2(make(path, folder), path.constData());
        const QStringList walkable = {TestSupport::Sandbox::root(), TestSupport::Sandbox::home(),
                                      TestSupport::Sandbox::home() + QStringLiteral("/.local"), dataHome(),
                                      qEnvironmentVariable("XDG_CONFIG_HOME")};
        for (const QString& folder : walkable)
            QCOMPARE(::chmod(native(folder).constData(), 0711), 0);
        if (TestSupport::isRoot()) {
            QCOMPARE(::chown(na.constData(), 65534, 65534), 0);
            QCOMPARE(::chown(native(p).constData(), 65534, 65534), 0);
            for (const auto& entry : entries)
                QCOMPARE(::chown(entry.first.constData(), 65534, 65534), 0);
        }
        // The only entry made read-only, so it is the one counted in the error.
        QCOMPARE(::chmod(na.constData() + QByteArray("/ro\xff.txt"), 0444), 0);

        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            []() {
                SupportPermissionsData data;
                data.load();
                QString unnameable;
                for (auto it = data.unnameablePaths().cbegin(); it != data.unnameablePaths().cend(); ++it)
                    unnameable += it.key() + (it.value() ? QStringLiteral("=1|") : QStringLiteral("=0|"));
                return (data.errors().join(QLatin1Char('|')) + QLatin1Char('\n') + unnameable + QLatin1Char('\n')
                        + data.text())
                    .toUtf8();
            },
            &why);
        if (!out)
            QFAIL(qPrintable(QStringLiteral("no unprivileged user: %1").arg(why)));
        const QStringList parts = QString::fromUtf8(*out).split(QLatin1Char('\n'));
        QCOMPARE(parts.value(0), QStringLiteral("1 paths are not writable."));
        const QString dir = a + QStringLiteral("/dir\\xc3(");
        // The bad bytes appear literally as backslash, x and two hex digits. An entry below a
        // folder with a bad name is unnameable as well, even when its own name is plain UTF-8, as
        // inner.txt shows.
        QCOMPARE(parts.value(1), QStringLiteral("%3/Quillara\\xff.bak=1|%1=1|%1/inner.txt=1|%1/sub=1|%1/sub/deep.txt=1|"
                                                "%1/sub/deeper=1|%2/ok\\xfe.txt=1|%2/ro\\xff.txt=0|")
                                     .arg(dir, a, p));
        const QString text = parts.mid(2).join(QLatin1Char('\n'));
        // In one order with the paths that links can name; those alone have links.
        QStringList lines = plainLines(text);
        QCOMPARE(lines.mid(0, 3), (QStringList{QStringLiteral("Errors:"), QStringLiteral("1. 1 paths are not writable."),
                                               QString()}));
        // Lines without links end without the trailing blank. Only the data folder and plain.txt
        // keep it, matching the hrefs checked next.
        QCOMPARE(lines.mid(3), (QStringList{QStringLiteral("OK %1/Quillara\\xff.bak").arg(p),
                                            QStringLiteral("OK %1 ").arg(a),
                                            QStringLiteral("OK %1").arg(dir),
                                            QStringLiteral("OK %1/inner.txt").arg(dir),
                                            QStringLiteral("OK %1/sub").arg(dir),
                                            QStringLiteral("OK %1/sub/deep.txt").arg(dir),
                                            QStringLiteral("OK %1/sub/deeper").arg(dir),
                                            QStringLiteral("OK %1/ok\\xfe.txt").arg(a),
                                            QStringLiteral("OK %1/plain.txt ").arg(a),
                                            QStringLiteral("Not Writable %1/ro\\xff.txt").arg(a),
                                            QString()}));
        QCOMPARE(hrefsOf(SupportTools::pre(text)),
                 (QStringList{QStringLiteral("file://") + a, QStringLiteral("#deletePath") + a,
                              QStringLiteral("file://") + a + QStringLiteral("/plain.txt"),
                              QStringLiteral("#deletePath") + a + QStringLiteral("/plain.txt")}));
    }

    // The link of a path moves exactly that path to the Trash, whatever
    // characters its name holds, and the shown list loses it; its file link
    // reveals exactly that path.
    void removeLinkRoundTrip_data()
    {
        // Each name stresses one way a path can be mangled on its way into an href and back:
        // attribute quotes, a # fragment, % escapes, markup and entities, non-ASCII characters,
        // blanks and control characters.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("plain.txt");
        QTest::newRow("apostrophe") << QStringLiteral("Bob's data");
        QTest::newRow("double quotes") << QStringLiteral("\"quoted\" name");
        QTest::newRow("hash") << QStringLiteral("#1 result#x");
        QTest::newRow("percent escapes") << QStringLiteral("100%41 %2F%");
        QTest::newRow("markup and entities") << QStringLiteral("<b>&amp;&#39;&lt;b>");
        QTest::newRow("non-ASCII letters") << QStringLiteral("Überprüfung ß 日本語 \U0001F600");
        QTest::newRow("blanks") << QStringLiteral(" a  b ");
        QTest::newRow("line break and tab") << QStringLiteral("two\nlines\tand tab");
    }
    void removeLinkRoundTrip()
    {
        QFETCH(QString, name);
        const QString path = appData() + QLatin1Char('/') + name;
        const QString sibling = appData() + QStringLiteral("/sibling");
        QVERIFY(QDir().mkpath(appData()));
        QVERIFY(writeFile(path, "content"));
        QVERIFY(writeFile(sibling, "sibling"));

        SupportPermissionsData data;
        data.load();
        SupportPermissionsTab tab(&data);
        tab.refresh();
        QLabel* label = labelOf(&tab);
        QVERIFY(label);
        QVERIFY(data.paths().contains(path));

        QMutex mutex;
        QStringList revealed;
        // Replaces the real file manager call for the test. The mutex guards revealed in case the
        // hook runs on another thread than the test, and returning true reports success.
        FileManager::setShowItemsForTests([&](const QStringList& uris, const QString&) {
            QMutexLocker locker(&mutex);
            for (const QString& uri : uris)
                revealed.append(QUrl(uri).toLocalFile());
            return true;
        });
        QVERIFY(activateLink(label, QStringLiteral("file://") + path));
        // Polls because the reveal may happen after activateLink returns.
        QTRY_COMPARE(([&]() { QMutexLocker locker(&mutex); return revealed; })(), QStringList{path});

        QVERIFY(activateLink(label, QStringLiteral("#deletePath") + path));
        // exists uses lstat, so even a link left behind would fail this check.
        QVERIFY(!exists(path));
        const QHash<QString, QString> trashed = trashedItems();
        // Exactly one item is trashed, so the sibling was not taken along.
        QCOMPARE(trashed.keys(), QStringList{path});
        QCOMPARE(contentOf(trashed.value(path)), QByteArray("content"));
        QCOMPARE(contentOf(sibling), QByteArray("sibling"));
        // The info file carries the path percent-encoded.
        const QByteArray encoded = QUrl::toPercentEncoding(path, "/");
        const QStringList infos = QDir(trashFolder() + QStringLiteral("/info")).entryList(QDir::Files);
        QCOMPARE(infos.size(), 1);
        // Wrapping the line in line breaks matches the whole Path line, so a longer path that
        // merely starts with this one would not pass.
        QVERIFY(contentOf(trashFolder() + QStringLiteral("/info/") + infos.first()).contains("\nPath=" + encoded + "\n"));

        // No refresh is called here, so the removal itself must update both the data and the
        // label.
        QVERIFY(!data.paths().contains(path));
        QVERIFY(data.paths().contains(sibling));
        QVERIFY(!hrefsOf(label->text()).contains(QStringLiteral("#deletePath") + path));
        QVERIFY(hrefsOf(label->text()).contains(QStringLiteral("#deletePath") + sibling));
    }

    // A folder goes with everything in it; its entries' lines go too.
    void removingAFolderDropsItsEntries()
    {
        const QString folder = appData() + QStringLiteral("/sets");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(writeFile(folder + QStringLiteral("/inner/a.xml"), "a"));
        QVERIFY(writeFile(appData() + QStringLiteral("/keep.txt"), "keep"));

        SupportPermissionsData data;
        data.load();
        SupportPermissionsTab tab(&data);
        tab.refresh();
        // Five paths: the data folder, sets, sets/inner, sets/inner/a.xml and keep.txt.
        QCOMPARE(data.paths().size(), 5);
        QVERIFY(activateLink(labelOf(&tab), QStringLiteral("#deletePath") + folder));
        QCOMPARE(data.paths().keys(), (QStringList{appData(), appData() + QStringLiteral("/keep.txt")}));
        QCOMPARE(plainLines(labelOf(&tab)->text()),
                 expectedLines({{appData(), true}, {appData() + QStringLiteral("/keep.txt"), true}}));
        // trashedItems maps the original path to its place under files, so the folder's nested
        // content can be read from there.
        const QString item = trashedItems().value(folder);
        QVERIFY(!item.isEmpty());
        QCOMPARE(contentOf(item + QStringLiteral("/inner/a.xml")), QByteArray("a"));
    }

    // A Remove link acts only on a path of the list shown; anything else a
    // link could name is left alone, and the list is rebuilt all the same.
    void linksOutsideTheListDoNothing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("warning");
        const QString victim = outside() + QStringLiteral("/victim.txt");
        const QString listed = appData() + QStringLiteral("/listed.txt");
        // The text is the warning logged for a path not in the list. The link column omits the
        // leading '#', which openLink's caller adds.
        const auto refused = [](const QString& path) {
            return QStringLiteral("Not a listed path, left alone: \"%1\"").arg(path);
        };
        QTest::newRow("file outside") << "deletePath" + victim << refused(victim);
        QTest::newRow("dot-dot out of a listed folder")
            << "deletePath" + appData() + "/../../../../outside/victim.txt"
            << refused(appData() + "/../../../../outside/victim.txt");
        QTest::newRow("dot-dot onto a listed path") << "deletePath" + appData() + "/sub/../listed.txt"
                                                    << refused(appData() + "/sub/../listed.txt");
        QTest::newRow("trailing slash") << "deletePath" + listed + "/" << refused(listed + "/");
        QTest::newRow("double slash") << "deletePath" + appData() + "//listed.txt"
                                      << refused(appData() + "//listed.txt");
        QTest::newRow("other case") << "deletePath" + appData() + "/LISTED.txt" << refused(appData() + "/LISTED.txt");
        QTest::newRow("relative") << QStringLiteral("deletePathlisted.txt") << refused(QStringLiteral("listed.txt"));
        QTest::newRow("empty path") << QStringLiteral("deletePath") << refused(QString());
        QTest::newRow("root") << QStringLiteral("deletePath/") << refused(QStringLiteral("/"));
        QTest::newRow("preferences folder") << "deletePath" + preferencesFolder() << refused(preferencesFolder());
        QTest::newRow("file url") << "deletePathfile://" + listed << refused("file://" + listed);
        // A link that does not start with exactly "deletePath" gets another warning. "DeletePath"
        // shows the prefix match is case-sensitive.
        QTest::newRow("other action") << QStringLiteral("deleteAppData")
                                      << QStringLiteral("Unsupported link clicked: deleteAppData");
        QTest::newRow("wrong case") << "DeletePath" + listed << "Unsupported link clicked: DeletePath" + listed;
        QTest::newRow("empty") << QString() << QStringLiteral("Unsupported link clicked: ");
    }
    void linksOutsideTheListDoNothing()
    {
        QFETCH(QString, link);
        QFETCH(QString, warning);
        const QString listed = appData() + QStringLiteral("/listed.txt");
        QVERIFY(QDir().mkpath(appData() + QStringLiteral("/sub")));
        QVERIFY(writeFile(listed, "listed"));
        QVERIFY(writeFile(outside() + QStringLiteral("/victim.txt"), "victim"));
        QVERIFY(writeFile(preferencesFolder() + QStringLiteral("/Quillara.ini"), "ini"));

        SupportPermissionsData data;
        data.load();
        SupportPermissionsTab tab(&data);
        tab.refresh();
        const QStringList before = data.paths().keys();
        QVERIFY(before.contains(listed));
        // Something new appears meanwhile: the rebuilt list shows it.
        QVERIFY(writeFile(appData() + QStringLiteral("/new.txt")));

        TestSupport::LogCapture log;
        // The '#' makes the argument look like the anchor a label would deliver.
        tab.openLink(QLatin1Char('#') + link);
        QCOMPARE(contentOf(listed), QByteArray("listed"));
        QCOMPARE(contentOf(outside() + QStringLiteral("/victim.txt")), QByteArray("victim"));
        QVERIFY(QFileInfo(preferencesFolder()).isDir());
        // No info file means nothing was moved to the trash.
        QVERIFY(!exists(trashFolder() + QStringLiteral("/info")) || QDir(trashFolder() + QStringLiteral("/info")).isEmpty());
        QVERIFY2(log.hasLine(warning), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // The rebuilt list is the earlier keys plus new.txt, in sorted order like the keys.
        QStringList after = QStringList(before) << appData() + QStringLiteral("/new.txt");
        after.sort();
        QCOMPARE(data.paths().keys(), after);
        QVERIFY(hrefsOf(labelOf(&tab)->text()).contains("#deletePath" + appData() + QStringLiteral("/new.txt")));
    }

    // A FIFO, links and a name that is no UTF-8 in the data folder: nothing
    // is opened, nothing waits, and a link goes to the Trash as the link.
    // Run in a child so that a regression that opens the FIFO fails instead
    // of stalling the suite.
    void hostileEntries()
    {
        // The parent runs this same test in a child process with a 60000 ms limit and checks its
        // exit code. Only the child takes the path below.
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code = TestSupport::runTestInChild(QStringLiteral("hostileEntries"), QProcessEnvironment(),
                                                         &output, 60000);
            QVERIFY2(code == 0, qPrintable(output));
            return;
        }
        const QString a = appData();
        QVERIFY(QDir().mkpath(a));
        const QString fifo = a + QStringLiteral("/pipe");
        const QString dangling = a + QStringLiteral("/dangling");
        const QString link = a + QStringLiteral("/toOutside");
        const QString target = outside() + QStringLiteral("/target.txt");
        // Opening a FIFO for reading blocks until a writer appears, so any open of it during the
        // listing would hang.
        QCOMPARE(::mkfifo(native(fifo).constData(), 0600), 0);
        QCOMPARE(::symlink("/nonexistent/nowhere", native(dangling).constData()), 0);
        QVERIFY(writeFile(target, "target"));
        QCOMPARE(::symlink(native(target).constData(), native(link).constData()), 0);
        const QByteArray badName = native(a) + "/bad\xff\xfe.txt";
        // Created from raw bytes, because its name is not valid UTF-8.
        const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);

        TestSupport::LogCapture log;
        SupportPermissionsData data;
        data.load();
        QVERIFY2(log.contains(QStringLiteral("Left out of the listing of %1 (names that are not valid UTF-8)").arg(a)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Writability is what Qt reports: a dangling link leads nowhere
        // writable; the other link is the file it leads to.
        QCOMPARE(data.paths().keys(), (QStringList{a, dangling, fifo, link}));
        // The dangling link is the only path that is not writable, which is why exactly one error
        // is reported below.
        QCOMPARE(data.paths().value(dangling), false);
        // The bad name is listed by its bytes, without links.
        const QString shownBad = a + QStringLiteral("/bad\\xff\\xfe.txt");
        // The bad name is kept out of the path map and appears only among the unnameable paths.
        QCOMPARE(data.unnameablePaths().keys(), QStringList{shownBad});
        QVERIFY(data.text().contains(QStringLiteral("OK ") + shownBad + QStringLiteral("<br>")));
        QCOMPARE(data.errors(), QStringList{QStringLiteral("1 paths are not writable.")});

        // The lossy decoding of the bad name names nothing that is listed.
        data.handleLink(QStringLiteral("deletePath") + QFile::decodeName(badName));
        QCOMPARE(::access(badName.constData(), F_OK), 0);

        data.handleLink(QStringLiteral("deletePath") + link);
        data.handleLink(QStringLiteral("deletePath") + dangling);
        data.handleLink(QStringLiteral("deletePath") + fifo);
        // Removing the three entries leaves only the data folder in the list.
        QCOMPARE(data.paths().keys(), QStringList{a});
        // The link itself was moved, not the file it leads to, so the target keeps its content.
        QCOMPARE(contentOf(target), QByteArray("target"));
        QCOMPARE(::access(badName.constData(), F_OK), 0);
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(trashFolder());
        QCOMPARE(items.size(), 3);
        for (const FreedesktopTrash::Item& item : items) {
            QVERIFY(item.originalPath == link || item.originalPath == dangling || item.originalPath == fifo);
            // The two links are trashed as links. Only the FIFO is not a symlink.
            QCOMPARE(item.isSymLink, item.originalPath != fifo);
        }
    }

    void checkDialogs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("file") << "Check File" << "Choose File" << false << false;
        QTest::newRow("folder") << "Check Folder" << "Choose Folder" << true << false;
        QTest::newRow("file cancelled") << "Check File" << "Choose File" << false << true;
        QTest::newRow("folder cancelled") << "Check Folder" << "Choose Folder" << true << true;
    }
    void checkDialogs()
    {
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(bool, folder);
        QFETCH(bool, cancel);
        // The name mixes an apostrophe, '#', a percent escape and a non-ASCII letter, each of
        // which the dialog must pass through unchanged.
        const QString path = outside() + (folder ? QStringLiteral("/it's #1 %41 ü") : QStringLiteral("/it's #1 %41 ü.txt"));
        if (folder)
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(writeFile(path));
        // 0751 and 0640 are what the expected texts spell out: 0751 gives longPermissions("111",
        // "101", "001"), and 0640 gives ("110", "100", "000").
        QCOMPARE(::chmod(native(path).constData(), folder ? 0751 : 0640), 0);

        SupportPermissionsData data;
        data.load();
        const QString textBefore = data.text();
        SupportPermissionsTab tab(&data);
        tab.refresh();
        QPushButton* pressed = buttonOf(&tab, button);
        QVERIFY(pressed);

        QString shownCaption;
        bool dirsOnly = false;
        // Handles the next modal QFileDialog that opens, recording how it was shown before
        // accepting or cancelling it.
        TestSupport::whenModal<QFileDialog>([&](QFileDialog* dialog) {
            shownCaption = dialog->windowTitle();
            dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            if (cancel) {
                dialog->reject();
                return;
            }
            // Typed in, as a user would: the folder's model may still be
            // loading.
            dialog->setDirectory(outside());
            // The name edit may not be found, so it is set only when present.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit)
                edit->setText(QFileInfo(path).fileName());
            static_cast<QDialog*>(dialog)->accept();
            // A refused choice must fail the test, not leave it waiting.
            if (dialog->isVisible())
                dialog->reject();
        });
        TestSupport::MessageBoxSeen seen;
        TestSupport::whenModal<QMessageBox>(
            [&](QMessageBox* box) {
                seen.shown = true;
                seen.title = box->windowTitle();
                seen.text = box->text();
                box->accept();
            },
            cancel ? 1500 : 10000);
        QTest::mouseClick(pressed, Qt::LeftButton);
        if (cancel)
            QTest::qWait(1700); // past the box watcher's time limit
        else
            QTRY_VERIFY(seen.shown);

        QCOMPARE(shownCaption, caption);
        QCOMPARE(dirsOnly, folder);
        QCOMPARE(seen.shown, !cancel);
        if (!cancel) {
            QCOMPARE(seen.title, QString());
            const QString permissions = folder ? longPermissions("111", "101", "001") : longPermissions("110", "100", "000");
            // The box shows the chosen path and then the owner, user, group and other flags of its
            // mode.
            QCOMPARE(seen.text, QStringLiteral("Path:\n%1\n\nPermissions:\n%2").arg(path, permissions));
        }
        // Checking a path leaves the section's text as it was.
        QCOMPARE(data.text(), textBefore);
    }

    // A refresh shows the section as loaded and never reloads it; the
    // widgets are made once.
    void refreshShowsWithoutReloading()
    {
        QVERIFY(QDir().mkpath(appData()));
        SupportPermissionsData data;
        data.load();
        SupportPermissionsTab tab(&data);
        tab.refresh();
        QLabel* label = labelOf(&tab);
        QVERIFY(label);
        QCOMPARE(label->text(), SupportTools::pre(data.text()));
        // Created after load, so it appears only if refresh reloads the data.
        QVERIFY(writeFile(appData() + QStringLiteral("/later.txt")));
        tab.refresh();
        QCOMPARE(labelOf(&tab), label);
        // Two buttons after a second refresh show the widgets were not made again.
        QCOMPARE(tab.findChildren<QPushButton*>().size(), 2);
        QVERIFY(!label->text().contains(QStringLiteral("later.txt")));
        QVERIFY(buttonOf(&tab, QStringLiteral("Check File")));
        QVERIFY(buttonOf(&tab, QStringLiteral("Check Folder")));

        // Over another kind of section the tab shows nothing.
        SupportPermissionsTab foreign(nullptr);
        foreign.refresh();
        QVERIFY(labelOf(&foreign));
        QCOMPARE(labelOf(&foreign)->text(), QString());
    }

    // The section and its tab are the ones the window shows at index 2; a
    // clean list carries no warning icon.
    void registeredInTheWindow()
    {
        SupportTabs tabs;
        // The data set must be initialized before its sections can be fetched by index.
        tabs.dataSet()->initialize();
        SupportData* section = tabs.dataSet()->data(2);
        QVERIFY(dynamic_cast<SupportPermissionsData*>(section));
        // Loaded before rebuild, so the tab is built from loaded data.
        section->load();
        tabs.rebuild();
        QWidget* tab = tabs.tab(2);
        QVERIFY(dynamic_cast<SupportPermissionsTab*>(tab));
        // The tab's position among the pages is looked up rather than assumed from its index.
        const int page = tabs.indexOf(tab);
        QVERIFY(page >= 0);
        QCOMPARE(tabs.tabText(page), QStringLiteral("Permissions"));
        // init leaves no product paths, so the list has no errors and the tab gets no icon.
        QVERIFY(tabs.tabIcon(page).isNull());
    }
};

QS_TEST_MAIN(TestSupportPermissions)
#include "tst_supportPermissions.moc"
