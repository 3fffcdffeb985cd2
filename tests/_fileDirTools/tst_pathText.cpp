/*
 * Checks the path-text helpers of FileDirTools with Qt Test, mostly through data-driven pairs. In
 * each pair, a slot named X_data declares columns and named rows, and slot X fetches one row at a
 * time and compares the helper's result with the expected column. initTestCase must run before
 * everything else because it sets base, a folder under the test sandbox. The tests that touch disk
 * create files there: uniqueFilePath, copyNamePath, predicates and the isInsideFolder rows. Tests
 * that build files make one subfolder per row, named after the data tag, so rows never see each
 * other's files. The last test calls a helper from eight threads at once.
 */
#include "_fileDirTools/fileDirTools.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

// Qt Test runs the private slots in declaration order after initTestCase, and calls each X_data
// slot just before its X slot.
class TestPathText : public QObject
{
    Q_OBJECT

    QString base;

    // Creates an empty file at path, or truncates an existing one, by opening it for writing;
    // QFile closes it when it leaves scope. A failing QVERIFY2 in a helper records the failure but
    // returns only from touch, so the calling slot keeps running.
    void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    }

private Q_SLOTS:
    // QDir::mkpath also returns true when the folder already exists, so a sandbox left over from
    // an earlier run does not fail here.
    void initTestCase()
    {
        base = TestSupport::Sandbox::root() + QStringLiteral("/pathText");
        QVERIFY(QDir().mkpath(base));
    }

    // Only when both parts are non-empty do backslashes become slashes and exactly one separator
    // go between them. An empty or blank first part returns b verbatim, backslashes included. Only
    // one leading slash of b is dropped, so "/a" and "//b" give "/a//b".
    void joinPath_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing and leading slash") << "C:/a/" << "/b" << "C:/a/b";
        QTest::newRow("backslashes") << "C:\\a" << "b" << "C:/a/b";
        QTest::newRow("blank first") << "  " << "b" << "b";
        QTest::newRow("empty first keeps b") << "" << "x\\y" << "x\\y";
        QTest::newRow("empty second keeps a") << "a\\b" << "" << "a\\b";
        QTest::newRow("only one slash removed") << "/a" << "//b" << "/a//b";
        QTest::newRow("plain") << "/home/u" << "f.txt" << "/home/u/f.txt";
    }
    void joinPath()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::joinPath(a, b), expected);
    }

    // Unlike joinPath, every leading and trailing separator of each part goes, so "//b" becomes
    // "b", and inner backslashes turn into slashes ("c\\d" gives "c/d"). An empty first part still
    // yields a leading slash. Later parts that are empty or only a slash are skipped, and no parts
    // give an empty string.
    void joinPaths_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("simple") << QStringList{"a", "b", "c"} << "a/b/c";
        QTest::newRow("leading slashes dropped") << QStringList{"/a/", "//b", "c\\d"} << "/a/b/c/d";
        QTest::newRow("empty first gives leading slash") << QStringList{"", "a", "b"} << "/a/b";
        QTest::newRow("empty middle skipped") << QStringList{"a", "", "/", "b"} << "a/b";
        QTest::newRow("none") << QStringList{} << "";
    }
    void joinPaths()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::joinPaths(parts), expected);
    }

    // prefixIfRelative joins only when the second path is relative. rebasePath swaps the old
    // prefix for the new one and returns the path untouched when it does not start with the old
    // prefix.
    void joiningOthers()
    {
        QCOMPARE(FileDirTools::prefixIfRelative(QStringLiteral("/base/"), QStringLiteral("rel/x")),
                 QStringLiteral("/base/rel/x"));
        QCOMPARE(FileDirTools::prefixIfRelative(QStringLiteral("/base/"), QStringLiteral("/abs/x")),
                 QStringLiteral("/abs/x"));
        QCOMPARE(FileDirTools::rebasePath(QStringLiteral("/old/a/b"), QStringLiteral("/old"), QStringLiteral("/new")),
                 QStringLiteral("/new/a/b"));
        QCOMPARE(FileDirTools::rebasePath(QStringLiteral("/other/a"), QStringLiteral("/old"), QStringLiteral("/new")),
                 QStringLiteral("/other/a"));
    }

    // levels counts trailing components to drop after separators are cleaned, and 0 only cleans. A
    // negative value keeps that many leading components, so "/a/b/c/d" with -2 gives "/a/b".
    // Climbing above a drive root or a lone name gives empty, while a network path stops at
    // "//server".
    void parentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing slash") << "C:/a/b/" << 1 << "C:/a";
        QTest::newRow("drive root") << "C:/" << 1 << "";
        QTest::newRow("network") << "//server/share" << 1 << "//server";
        QTest::newRow("backslashes") << "C:\\a\\b\\" << 1 << "C:/a";
        QTest::newRow("two levels") << "/a/b/c" << 2 << "/a";
        QTest::newRow("zero levels cleans") << "C:\\a\\" << 0 << "C:/a";
        QTest::newRow("no slash") << "name" << 1 << "";
        QTest::newRow("empty") << "" << 1 << "";
        QTest::newRow("first components") << "/a/b/c/d" << -2 << "/a/b";
    }
    void parentPath()
    {
        QFETCH(QString, path);
        QFETCH(int, levels);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::parentPath(path, levels), expected);
    }

    // A positive count drops leading components and a negative one keeps trailing ones.
    // "C:/Users/x/Dropbox/d/f.txt" with 4 drops C:, Users, x and Dropbox, leaving "d/f.txt".
    // Leading separators are set aside and not counted, so "//server/share/x" with 1 gives
    // "share/x". Too large a negative count returns the whole cleaned path, too large a positive
    // one keeps the last component, and a single name like "//name" comes back whole.
    void pathSection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drop four") << "C:/Users/x/Dropbox/d/f.txt" << 4 << "d/f.txt";
        QTest::newRow("last one") << "C:/a/b.txt" << -1 << "b.txt";
        QTest::newRow("last two backslashes") << "C:\\a\\b\\c\\" << -2 << "b/c";
        QTest::newRow("more than there are") << "a/b" << -5 << "a/b";
        QTest::newRow("no slash keeps leading") << "//name" << 1 << "//name";
        QTest::newRow("runs out keeps last") << "/a/b/c" << 9 << "c";
        QTest::newRow("leading set aside") << "//server/share/x" << 1 << "share/x";
        QTest::newRow("empty") << "" << 2 << "";
    }
    void pathSection()
    {
        QFETCH(QString, path);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::pathSection(path, count), expected);
    }

    // Empty components from doubled or trailing slashes disappear, and leading separators stay
    // attached to the first component. A path starting with backslashes splits on backslashes,
    // while a slash-separated drive path keeps "a\\b" as one component.
    void splitPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absolute") << "/a//b/" << QStringList{"/a", "b"};
        QTest::newRow("network") << "//srv/share" << QStringList{"//srv", "share"};
        QTest::newRow("backslash network") << "\\\\srv\\share\\x" << QStringList{"\\\\srv", "share", "x"};
        QTest::newRow("relative") << "a/b" << QStringList{"a", "b"};
        QTest::newRow("drive keeps backslash inside") << "C:/a\\b" << QStringList{"C:", "a\\b"};
    }
    void splitPath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, expected);
        QCOMPARE(FileDirTools::splitPath(path), expected);
    }

    // The text is trimmed, and the result runs up to and including the last separator, with the
    // separators kept as written. Only rooted text gives a result: text starting with a separator,
    // a drive letter followed by a separator, or "..". Plain relative text and "C:x" give empty.
    void folderPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute") << "  /a/b/c.txt " << "/a/b/";
        QTest::newRow("drive") << "C:\\x\\y.txt" << "C:\\x\\";
        QTest::newRow("drive mixed") << "C:/x\\y/z" << "C:/x\\y/";
        QTest::newRow("unc") << "\\\\srv\\share" << "\\\\srv\\";
        QTest::newRow("dotdot") << "../a/b" << "../a/";
        QTest::newRow("relative refused") << "a/b/c" << "";
        QTest::newRow("drive without separator") << "C:x" << "";
        QTest::newRow("empty") << "   " << "";
    }
    void folderPart()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::folderPart(text), expected);
    }

    // A folder is a prefix only up to a separator; the root folder holds
    // every other absolute path.
    void folderPrefixes_data()
    {
        // One table feeds three helpers, and the operation column picks which one folderPrefixes
        // calls. relativeTo returns the path unchanged when it lies outside the folder, while
        // relativePath returns empty. Both give empty for the folder itself, and both strip
        // doubled separators after the prefix ("/a/b//c" gives "c").
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // QTest::newRow takes the row name as const char*; the lambda pushes the remaining values
        // in the column order declared above.
        const auto row = [](const char* name, const char* operation, const QString& folder, const QString& path,
                            const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(operation) << folder << path << expected;
        };
        // isInsideFolder's bool is compared as "true" or "false" text, so all three operations can
        // share a QString expected column.
        const QString yes = QStringLiteral("true");
        const QString no = QStringLiteral("false");
        row("relativeTo below", "relativeTo", QStringLiteral("/a/b"), QStringLiteral("/a/b//c"), QStringLiteral("c"));
        row("relativeTo elsewhere", "relativeTo", QStringLiteral("/a/b"), QStringLiteral("/x/c"), QStringLiteral("/x/c"));
        row("relativeTo no base", "relativeTo", QString(), QStringLiteral("/x/c"), QStringLiteral("/x/c"));
        row("relativeTo longer name", "relativeTo", QStringLiteral("/a"), QStringLiteral("/ab/c"), QStringLiteral("/ab/c"));
        row("relativeTo itself", "relativeTo", QStringLiteral("/a"), QStringLiteral("/a"), QString());
        row("relativeTo base with slash", "relativeTo", QStringLiteral("/a/"), QStringLiteral("/a/b"), QStringLiteral("b"));
        row("relativeTo backslash", "relativeTo", QStringLiteral("C:\\a"), QStringLiteral("C:\\a\\b"), QStringLiteral("b"));
        row("relativeTo root", "relativeTo", QStringLiteral("/"), QStringLiteral("/etc/passwd"), QStringLiteral("etc/passwd"));
        row("relativePath below", "relativePath", QStringLiteral("/r"), QStringLiteral("/r/a/b"), QStringLiteral("a/b"));
        row("relativePath longer name", "relativePath", QStringLiteral("/a"), QStringLiteral("/ab/c"), QString());
        row("relativePath root with slash", "relativePath", QStringLiteral("/a/"), QStringLiteral("/ab/c"), QString());
        row("relativePath itself", "relativePath", QStringLiteral("/a"), QStringLiteral("/a"), QString());
        row("relativePath root", "relativePath", QStringLiteral("/"), QStringLiteral("/etc/passwd"), QStringLiteral("etc/passwd"));
        // base is already set here because initTestCase runs before any _data slot. These rows
        // compare text only and never touch the disk.
        row("inside below", "isInsideFolder", base, base + QStringLiteral("/sub/f"), yes);
        row("inside folder with slash", "isInsideFolder", base + QStringLiteral("/"), base + QStringLiteral("/f"), yes);
        row("inside itself", "isInsideFolder", base, base, no);
        row("inside longer name", "isInsideFolder", base, base + QStringLiteral("x/f"), no);
        row("inside no folder", "isInsideFolder", QString(), base, no);
        // A backslash folder matches a slash path, so both separator kinds count as equal in the
        // prefix test.
        row("inside backslashes", "isInsideFolder", QStringLiteral("\\tmp"), QStringLiteral("/tmp\\x"), yes);
        row("inside root", "isInsideFolder", QStringLiteral("/"), QStringLiteral("/etc/passwd"), yes);
        row("inside root, file at the top", "isInsideFolder", QStringLiteral("/"), QStringLiteral("/x"), yes);
        // "//" counts as the root folder just like "/", yet the root is not inside itself.
        row("inside root with slashes", "isInsideFolder", QStringLiteral("//"), QStringLiteral("/etc"), yes);
        row("root inside root", "isInsideFolder", QStringLiteral("/"), QStringLiteral("/"), no);
    }

    // relativeTo takes (path, folder) while relativePath and isInsideFolder take (folder, path),
    // so the arguments are swapped per branch.
    void folderPrefixes()
    {
        QFETCH(QString, operation);
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        if (operation == QLatin1String("relativeTo"))
            QCOMPARE(FileDirTools::relativeTo(path, folder), expected);
        else if (operation == QLatin1String("relativePath"))
            QCOMPARE(FileDirTools::relativePath(folder, path), expected);
        else
            QCOMPARE(FileDirTools::isInsideFolder(folder, path) ? QStringLiteral("true") : QStringLiteral("false"), expected);
    }

    // "/a/b/zz" starts with info's folder "/a/b", so that folder is returned; "/q" does not,
    // giving a null string.
    void folderIfPrefix()
    {
        const QFileInfo info(QStringLiteral("/a/b/c.txt"));
        QCOMPARE(FileDirTools::folderIfPrefix(QStringLiteral("/a/b/zz"), info), QStringLiteral("/a/b"));
        QCOMPARE(FileDirTools::folderIfPrefix(QStringLiteral("/q"), info), QString());
    }

    // ensureTrailingSlash is idempotent, since the second call adds nothing. The list form leaves
    // "b/" alone.
    void separators()
    {
        QCOMPARE(FileDirTools::toForwardSlashes(QStringLiteral("a\\b\\c")), QStringLiteral("a/b/c"));
        QString text = QStringLiteral("a");
        FileDirTools::ensureTrailingSlash(text);
        FileDirTools::ensureTrailingSlash(text);
        QCOMPARE(text, QStringLiteral("a/"));
        QStringList list{QStringLiteral("a"), QStringLiteral("b/")};
        FileDirTools::ensureTrailingSlashes(list);
        QCOMPARE(list, (QStringList{"a/", "b/"}));

        // The trailing run may mix both separator kinds. In the list form, an entry made only of
        // separators becomes empty and is removed, so "/\\" disappears.
        text = QStringLiteral("C:\\a/\\/");
        FileDirTools::stripTrailingSeparators(text);
        QCOMPARE(text, QStringLiteral("C:\\a"));
        list = QStringList{"a//", "/\\", "b"};
        FileDirTools::stripTrailingSeparators(list);
        QCOMPARE(list, (QStringList{"a", "b"}));

        // takeLeadingSeparators returns the removed run exactly as written and strips it from text
        // in place. The list form also drops entries left empty, such as "/".
        text = QStringLiteral("\\/\\srv/x");
        QCOMPARE(FileDirTools::takeLeadingSeparators(text), QStringLiteral("\\/\\"));
        QCOMPARE(text, QStringLiteral("srv/x"));
        list = QStringList{"//a", "/", "b"};
        FileDirTools::stripLeadingSeparators(list);
        QCOMPARE(list, (QStringList{"a", "b"}));

        QVERIFY(FileDirTools::endsWithSeparator(QStringLiteral("a\\")));
        QVERIFY(FileDirTools::endsWithSeparator(QStringLiteral("a/")));
        QVERIFY(!FileDirTools::endsWithSeparator(QString()));
        // A trailing separator is ignored, but letter case still counts.
        QVERIFY(FileDirTools::sameFolderText(QStringLiteral("/a/b"), QStringLiteral("/a/b/")));
        QVERIFY(!FileDirTools::sameFolderText(QStringLiteral("/a/b"), QStringLiteral("/a/B")));
    }

    // A leading "//" is kept as a network prefix, and every other run of slashes shrinks to one,
    // trailing runs included. A bare "//" stays as it is.
    void collapseSlashes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("network") << "//server//share///x" << "//server/share/x";
        QTest::newRow("only leading") << "//server/share" << "//server/share";
        QTest::newRow("local") << "/a//b" << "/a/b";
        QTest::newRow("short") << "//" << "//";
        QTest::newRow("no double") << "a/b" << "a/b";
        QTest::newRow("trailing run") << "a///" << "a/";
    }
    void collapseSlashes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::collapseSlashes(text), expected);
    }

    void unescapeSpaces()
    {
        QCOMPARE(FileDirTools::unescapeSpaces(QStringLiteral("a\\ b\\ c\\d")), QStringLiteral("a b c\\d"));
        QCOMPARE(FileDirTools::unescapeSpaces(QStringLiteral("\\ x")), QStringLiteral("\\ x"));
    }

    // The suffix is taken after the last dot of the final component only, so "/a.d/b" has none. A
    // trailing dot yields an empty suffix and is itself removed: "x." gives base "x".
    void suffixes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("withoutSuffix");
        QTest::newRow("plain") << "/a/b.txt" << "txt" << "b" << "/a/b";
        QTest::newRow("double") << "/a/b.tar.gz" << "gz" << "b.tar" << "/a/b.tar";
        QTest::newRow("dot in folder") << "/a.d/b" << "" << "b" << "/a.d/b";
        QTest::newRow("backslash path") << "C:\\a\\b.txt" << "txt" << "b" << "C:\\a\\b";
        QTest::newRow("trailing dot") << "x." << "" << "x" << "x";
    }
    void suffixes()
    {
        QFETCH(QString, path);
        QFETCH(QString, last);
        QFETCH(QString, base);
        QFETCH(QString, withoutSuffix);
        QCOMPARE(FileDirTools::lastSuffix(path), last);
        QCOMPARE(FileDirTools::baseNameWithoutSuffix(path), base);
        QCOMPARE(FileDirTools::pathWithoutSuffix(path), withoutSuffix);
    }

    void nameHelpers()
    {
        QCOMPARE(FileDirTools::removeSuffix(QStringLiteral("a.txt"), QStringLiteral("txt")), QStringLiteral("a"));
        QCOMPARE(FileDirTools::removeSuffix(QStringLiteral("atxt"), QStringLiteral("txt")), QStringLiteral("atxt"));
        QCOMPARE(FileDirTools::joinSuffix(QStringLiteral("txt"), QStringLiteral("name")), QStringLiteral("name.txt"));
        QCOMPARE(FileDirTools::insertBeforeSuffix(QStringLiteral("/a/b.tar.gz"), QStringLiteral("_1")),
                 QStringLiteral("/a/b.tar_1.gz"));
        QCOMPARE(FileDirTools::insertBeforeSuffix(QStringLiteral("/a/b"), QStringLiteral("_1")),
                 QStringLiteral("/a/b_1"));
        QCOMPARE(FileDirTools::insertBeforeSuffix(QStringLiteral("b.txt"), QStringLiteral("_1")),
                 QStringLiteral("b_1.txt"));
        QCOMPARE(FileDirTools::insertBeforeSuffix(QStringLiteral("/b.txt"), QStringLiteral("_1")),
                 QStringLiteral("/b_1.txt"));
        QCOMPARE(FileDirTools::insertBeforeSuffix(QStringLiteral("/a/.rc"), QStringLiteral("_1")),
                 QStringLiteral("/a/.rc_1"));
        QCOMPARE(FileDirTools::sanitizedFileName(QStringLiteral("a:b*c")), QStringLiteral("a_b(star)c"));
        QCOMPARE(FileDirTools::sanitizedFileName(QStringLiteral("<a|b?>\"/\\")), QStringLiteral("[a_b_]'__"));
        QCOMPARE(FileDirTools::sanitizedPath(QStringLiteral("C:/a\\b:c\"")), QStringLiteral("C_/a\\b_c'"));
    }

    // In existing, a trailing '/' marks a folder to create and a trailing '@' a dangling link (see
    // the comment below). New names take the form "name (n).ext" before the last suffix. An
    // existing number is raised and taken numbers are skipped: "n (4).txt" with "n (5).txt"
    // present gives "n (6).txt". A trailing dot is dropped.
    void uniqueFilePath_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "free.txt" << "free.txt";
        QTest::newRow("file") << QStringList{"report.txt"} << "report.txt" << "report (1).txt";
        QTest::newRow("numbered") << QStringList{"rep (4).txt"} << "rep (4).txt" << "rep (5).txt";
        QTest::newRow("numbered next taken") << QStringList{"n (4).txt", "n (5).txt"} << "n (4).txt"
                                             << "n (6).txt";
        QTest::newRow("folder") << QStringList{"data/"} << "data" << "data (1)";
        QTest::newRow("double suffix") << QStringList{"a.tar.gz"} << "a.tar.gz" << "a.tar (1).gz";
        QTest::newRow("trailing dot") << QStringList{"name."} << "name." << "name (1)";
        QTest::newRow("first taken") << QStringList{"t.txt", "t (1).txt"} << "t.txt" << "t (2).txt";
        // "name@" is a dangling symbolic link called name.
        QTest::newRow("dangling link") << QStringList{"l.txt@"} << "l.txt" << "l (1).txt";
        QTest::newRow("dangling link numbered") << QStringList{"m.txt", "m (1).txt@"} << "m.txt" << "m (2).txt";
    }
    void uniqueFilePath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Appending the data tag gives each row its own folder, so files made for one row cannot
        // block a name in another.
        const QString folder = base + QStringLiteral("/unique_") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : existing) {
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + name));
            else if (name.endsWith(QLatin1Char('@')))
                QVERIFY(QFile::link(QStringLiteral("nowhere"), folder + QLatin1Char('/') + name.chopped(1)));
            else
                touch(folder + QLatin1Char('/') + name);
        }
        // The helper gets and returns full paths, so the expected name is joined under the row's
        // folder before comparing.
        QCOMPARE(FileDirTools::uniqueFilePath(folder + QLatin1Char('/') + path),
                 folder + QLatin1Char('/') + expected);
    }

    // " copy" goes before the last suffix, then " copy N" from 2 upward. An existing " copy" or "
    // copy N" on the name is continued rather than stacked, so "d copy 7.txt" gives "d copy
    // 8.txt". Unlike uniqueFilePath, a trailing dot stays: "f." gives "f copy.".
    void copyNamePath_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first copy") << QStringList{"a.txt"} << "a.txt" << "a copy.txt";
        QTest::newRow("copy taken") << QStringList{"b.txt", "b copy.txt"} << "b.txt" << "b copy 2.txt";
        QTest::newRow("from copy") << QStringList{"c copy.txt"} << "c copy.txt" << "c copy 2.txt";
        QTest::newRow("from numbered") << QStringList{"d copy 7.txt"} << "d copy 7.txt" << "d copy 8.txt";
        QTest::newRow("numbered taken") << QStringList{"e copy 2.txt", "e copy 3.txt"} << "e copy 2.txt"
                                        << "e copy 4.txt";
        QTest::newRow("trailing dot") << QStringList{"f."} << "f." << "f copy.";
        QTest::newRow("folder") << QStringList{"g/"} << "g" << "g copy";
        // The folder names of these rows hold the word too; only the name itself counts.
        QTest::newRow("copy in folder only") << QStringList{"h.txt", "h copy.txt"} << "h.txt" << "h copy 2.txt";
    }
    void copyNamePath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString folder = base + QStringLiteral("/copy_") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : existing) {
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + name));
            else
                touch(folder + QLatin1Char('/') + name);
        }
        QCOMPARE(FileDirTools::copyNamePath(folder + QLatin1Char('/') + path), folder + QLatin1Char('/') + expected);
    }

    // isShortcutPath needs the exact lowercase ".lnk" ending, and ".lnk" alone counts.
    // isShortcutSuffix expects the suffix without its dot.
    void predicates()
    {
        QVERIFY(FileDirTools::isShortcutPath(QStringLiteral("a.lnk")));
        QVERIFY(FileDirTools::isShortcutPath(QStringLiteral(".lnk")));
        QVERIFY(!FileDirTools::isShortcutPath(QStringLiteral("lnk")));
        QVERIFY(!FileDirTools::isShortcutPath(QStringLiteral("a.LNK")));
        QVERIFY(!FileDirTools::isShortcutPath(QStringLiteral("alnk")));
        QVERIFY(FileDirTools::isShortcutSuffix(QStringLiteral("lnk")));
        QVERIFY(!FileDirTools::isShortcutSuffix(QStringLiteral(".lnk")));

        // Hidden on this platform means a leading dot, so "~$" names never count as lock files.
        touch(base + QStringLiteral("/~$doc.docx"));
        QVERIFY(!FileDirTools::isOfficeLockFile(base + QStringLiteral("/~$doc.docx")));
        QVERIFY(!FileDirTools::isOfficeLockFile(base + QStringLiteral("/doc.docx")));

        // The scheme and the sequence host are matched case-insensitively, and a percent-encoded
        // host letter is still accepted. Other hosts and schemes, "file" included, are rejected.
        QVERIFY(FileDirTools::isSequenceUrl(QStringLiteral("quillara://sequence/x")));
        QVERIFY(FileDirTools::isSequenceUrl(QStringLiteral("QuillaraViewer://Sequence/x")));
        QVERIFY(FileDirTools::isSequenceUrl(QStringLiteral("quillara://%73equence/x")));
        QVERIFY(!FileDirTools::isSequenceUrl(QStringLiteral("quillara://other/x")));
        QVERIFY(!FileDirTools::isSequenceUrl(QStringLiteral("http://sequence/x")));
        QVERIFY(!FileDirTools::isSequenceUrl(QStringLiteral("FILE://sequence/x")));

        // Only the text inside the parentheses counts. It is split on any run of whitespace, and
        // "*." is removed from each pattern while a bare "*" stays. A missing opening or closing
        // parenthesis gives an empty list.
        QCOMPARE(FileDirTools::filterSuffixes(QStringLiteral("Images (*.png  *.jpg) ")), (QStringList{"png", "jpg"}));
        QCOMPARE(FileDirTools::filterSuffixes(QStringLiteral("All (*)")), (QStringList{"*"}));
        QCOMPARE(FileDirTools::filterSuffixes(QStringLiteral("Broken *.png)")), QStringList());
        QCOMPARE(FileDirTools::filterSuffixes(QStringLiteral("Broken (*.png")), QStringList());
    }

    // Entries inside another entry are dropped, but a prefix must end at a separator, so "C:/ab"
    // survives "C:/a". Order is kept. With true, survivors get a trailing separator in their own
    // style ("D:\\x\\"); with false they stay as written.
    void removeNestedPaths()
    {
        QStringList list{"C:/a", "C:/a/b.txt", "C:/ab", "D:\\x", "D:\\x\\y", "E:/z/", "E:/z"};
        QStringList kept = list;
        FileDirTools::removeNestedPaths(kept, true);
        // Equal entries drop each other.
        QCOMPARE(kept, (QStringList{"C:/a/", "C:/ab/", "D:\\x\\"}));
        kept = list;
        FileDirTools::removeNestedPaths(kept, false);
        QCOMPARE(kept, (QStringList{"C:/a", "C:/ab", "D:\\x"}));
    }

    // Paths inside any folder are removed from paths, with the same separator-boundary rule, so
    // "C:/ab.txt" stays. With true, folders is also pruned of nested entries and given trailing
    // separators; with false it is left untouched.
    void removePathsInside()
    {
        QStringList folders{"C:/a"};
        QStringList paths{"C:/a/b.txt", "C:/ab.txt", "plain", "C:/a/deep/c.txt"};
        FileDirTools::removePathsInside(folders, paths, false);
        QCOMPARE(paths, (QStringList{"C:/ab.txt", "plain"}));
        QCOMPARE(folders, QStringList{"C:/a"});

        folders = QStringList{"D:\\f", "D:\\f\\g"};
        paths = QStringList{"D:\\f\\h.txt", "D:\\fh.txt"};
        FileDirTools::removePathsInside(folders, paths, true);
        QCOMPARE(paths, QStringList{"D:\\fh.txt"});
        QCOMPARE(folders, QStringList{"D:\\f\\"});
    }

    // outermostPaths returns a sorted list, which puts "/x/a b/c" before "/x/ab" since a space
    // sorts before 'b'. "/x/a b/c" is not inside "/x/a". splitByTrailingSlash keeps input order in
    // both outputs.
    void outermostAndSplit()
    {
        QCOMPARE(FileDirTools::outermostPaths({"C:/a/b", "C:/a", "C:/c"}), (QStringList{"C:/a", "C:/c"}));
        QCOMPARE(FileDirTools::outermostPaths({"/x/ab", "/x/a", "/x/a b/c", "/x/a/b/c"}),
                 (QStringList{"/x/a", "/x/a b/c", "/x/ab"}));
        QStringList files;
        QStringList folders;
        FileDirTools::splitByTrailingSlash({"a/", "b", "c/d/", "e"}, files, folders);
        QCOMPARE(files, (QStringList{"b", "e"}));
        QCOMPARE(folders, (QStringList{"a/", "c/d/"}));
    }

    void regexesFromManyThreads()
    {
        // The shared patterns are built once; concurrent first use must give the same answers.
        QList<QFuture<QString>> futures;
        // Each QtConcurrent::run call queues the lambda on the global thread pool, so up to eight
        // calls can overlap on a first use.
        for (int i = 0; i < 8; ++i) {
            futures << QtConcurrent::run([]() {
                return FileDirTools::collapseSlashes(QStringLiteral("//s//t///u"));
            });
        }
        // future.result() blocks until its task ends, so every QCOMPARE runs on the test thread.
        for (auto& future : futures)
            QCOMPARE(future.result(), QStringLiteral("//s/t/u"));
    }
};

// The class has Q_OBJECT and lives in this .cpp file, so the moc output included on the next line
// has to be compiled here.
QS_TEST_MAIN(TestPathText)
#include "tst_pathText.moc"
