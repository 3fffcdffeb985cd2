/*
 * Exercises the Trash tool against a sandbox folder and a home trash that init() moves under the
 * sandbox home through XDG_DATA_HOME, so every test function and data row starts with an empty
 * folder and an empty bin. The tests check several things: how pathsToTrash orders and merges the
 * given paths, how moveToTrash fills its moved map and failed list, how restoreFromTrash and
 * moveItemsBack put items back without replacing what took their place, and how time-stamped free
 * names are built. Data rows write '@' for the sandbox folder, and expand() resolves it just
 * before each call. One test skips unless run as root, and another hands a lambda to
 * runUnprivileged and fails if that cannot run.
 */
#include "tools/trash.h"
#include "fileFixtures.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// All test files live in this bin subfolder of the sandbox, which init() and cleanupTestCase()
// remove as a whole.
QString root()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/bin");
}

// Joins with exactly one slash, so relative must not start with '/'; at("d/f.txt") gives root() +
// "/d/f.txt".
QString at(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

// The tool's home trash once init() points XDG_DATA_HOME at the sandbox home's .local/share; tests
// expect files/ and info/ beneath it.
QString homeTrash()
{
    return TestSupport::Sandbox::home() + QStringLiteral("/.local/share/Trash");
}

ino_t inodeOf(const QString& path)
{
    struct stat info;
    // lstat does not follow a link, so a link reports its own inode rather than its target's; a
    // failed lstat gives 0.
    return ::lstat(native(path).constData(), &info) == 0 ? info.st_ino : 0;
}

bool isLink(const QString& path)
{
    struct stat info;
    // Because lstat does not follow the link, a dangling link still counts as a link here.
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QStringList namesIn(const QString& folder)
{
    // Hidden and system entries are listed too and sorted by name, so a leftover dot file or
    // .trashinfo makes a comparison with an empty list fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// FTW_DEPTH reports children before their folder, so each folder is already empty when remove
// reaches it; FTW_PHYS removes links instead of following them. Paths stay raw bytes, so names
// that are not UTF-8 go too, and a missing path does nothing.
void removeTree(const QString& path)
{
    ::nftw(native(path).constData(),
           [](const char* name, const struct stat*, int, struct FTW*) {
               ::remove(name);
               // Returning 0 keeps the walk going even when one remove fails.
               return 0;
           },
           16, FTW_DEPTH | FTW_PHYS);
}

// "@" stands for the test folder.
QStringList expand(const QStringList& paths)
{
    QStringList out;
    // Every '@' is replaced, not only a leading one; "@/d" becomes root() + "/d".
    for (const QString& path : paths)
        out.append(QString(path).replace(QLatin1Char('@'), root()));
    return out;
}

} // namespace

class TestTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Names that are no UTF-8 would outlive the sandbox's own removal.
    void cleanupTestCase()
    {
        removeTree(root());
        // Items trashed during the tests sit in the sandbox home's bin, so it goes as well.
        removeTree(homeTrash());
    }

    void init()
    {
        // Runs before every test function and every data row, so a row never sees what an earlier
        // one left.
        removeTree(root());
        removeTree(homeTrash());
        QVERIFY(QDir().mkpath(root()));
        // Set on every run so the tool resolves its home trash inside the sandbox;
        // readOnlyHomeAsUnprivilegedUser overrides it only inside its lambda.
        qputenv("XDG_DATA_HOME", native(TestSupport::Sandbox::home() + QStringLiteral("/.local/share")));
    }

    void pathsToTrash_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        // Present: folders d, d/sub, a; files d/f.txt, d/sub/g.txt, ab.txt;
        // link to d.
        QTest::newRow("folder and a file inside") << QStringList{"@/d", "@/d/f.txt"} << QStringList{"@/d/"};
        // A folder absorbs any given path inside it, whatever the order, and comes back once with
        // a trailing slash.
        QTest::newRow("file first, folder after") << QStringList{"@/d/sub/g.txt", "@/d"} << QStringList{"@/d/"};
        QTest::newRow("folder and its subfolder") << QStringList{"@/d/sub", "@/d"} << QStringList{"@/d/"};
        // Trailing and doubled slashes name the same folder, which appears once with a single
        // trailing slash.
        QTest::newRow("same folder twice") << QStringList{"@/d/", "@/d", "@/d//"} << QStringList{"@/d/"};
        // The folder a and the file ab.txt share a first letter, yet neither absorbs the other;
        // files come before folders.
        QTest::newRow("name sharing a prefix")
            << QStringList{"@/a", "@/ab.txt", "@/d/f.txt"} << QStringList{"@/ab.txt", "@/d/f.txt", "@/a/"};
        // A missing path is kept and placed with the files, and within files and within folders
        // the given order holds.
        QTest::newRow("files first, order kept")
            << QStringList{"@/d", "@/missing", "@/a", "@/ab.txt"} << QStringList{"@/missing", "@/ab.txt", "@/d/", "@/a/"};
        // The link resolves to a folder, so it gains a trailing slash just like d.
        QTest::newRow("link to a folder counts as a folder") << QStringList{"@/link"} << QStringList{"@/link/"};
        // Root and the empty string are dropped instead of absorbing every other path.
        QTest::newRow("root swallows nothing") << QStringList{"/", "@/ab.txt", ""} << QStringList{"@/ab.txt"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }

    void pathsToTrash()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        QVERIFY(QDir().mkpath(at(QStringLiteral("d/sub"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("a"))));
        QVERIFY(writeFile(at(QStringLiteral("d/f.txt")), "f"));
        QVERIFY(writeFile(at(QStringLiteral("d/sub/g.txt")), "g"));
        QVERIFY(writeFile(at(QStringLiteral("ab.txt")), "ab"));
        // The link stores an absolute target, so it resolves no matter the working directory.
        QCOMPARE(::symlink(native(at(QStringLiteral("d"))).constData(), native(at(QStringLiteral("link"))).constData()), 0);
        // Both lists go through expand, so the comparison is between absolute paths.
        QCOMPARE(Trash::pathsToTrash(expand(paths)), expand(expected));
    }

    // Move, list and restore, with names that need percent-encoding.
    void roundTrip()
    {
        // A literal %41, a space and a hash, and non-ASCII letters must each survive
        // percent-encoding in the .trashinfo and decoding on restore.
        const QStringList names{QStringLiteral("%41.txt"), QStringLiteral("a b#c.txt"), QStringLiteral("\u00e9\u6f22\u5b57")};
        for (const QString& name : names)
            QVERIFY(writeFile(at(name), name.toUtf8()));
        QVERIFY(QDir().mkpath(at(QStringLiteral("dir %41/sub"))));
        QVERIFY(writeFile(at(QStringLiteral("dir %41/sub/inner.txt")), "inner"));
        // The folder and a file inside it: the file is absorbed, so only the folder becomes a key.
        QStringList given = expand({"@/dir %41", "@/dir %41/sub/inner.txt"});
        for (const QString& name : names)
            given.append(at(name));

        // Prefilled stale entries show that moveToTrash clears both outputs before filling them.
        QHash<QString, QString> moved{{QStringLiteral("stale"), QStringLiteral("entry")}};
        QStringList failed{QStringLiteral("stale")};
        QVERIFY(Trash::moveToTrash(given, moved, failed));
        QCOMPARE(failed, QStringList());
        QStringList keys = moved.keys();
        keys.sort();
        // The folder key carries the trailing slash that pathsToTrash adds.
        QStringList expectedKeys = expand({"@/dir %41/"});
        for (const QString& name : names)
            expectedKeys.append(at(name));
        expectedKeys.sort();
        QCOMPARE(keys, expectedKeys);
        for (const QString& name : names) {
            QCOMPARE(moved.value(at(name)), homeTrash() + QStringLiteral("/files/") + name);
            QVERIFY(!exists(at(name)));
        }
        QCOMPARE(moved.value(at(QStringLiteral("dir %41/"))), homeTrash() + QStringLiteral("/files/dir %41"));
        QCOMPARE(contentOf(homeTrash() + QStringLiteral("/files/dir %41/sub/inner.txt")), QByteArray("inner"));
        // The second line of the info file holds Path= with the root percent-encoded but its
        // slashes kept; the name's '%' becomes %25, so "%41.txt" is written as "%2541.txt".
        QCOMPARE(contentOf(homeTrash() + QStringLiteral("/info/%41.txt.trashinfo")).split('\n').value(1),
                 "Path=" + QFile::encodeName(root()).toPercentEncoding("/") + "/%2541.txt");

        // Each original key maps to exactly its one trashed path, so no item of another test or
        // name leaks in.
        const QHash<QString, QStringList> listing = Trash::recycleBinItems(QSet<QString>(keys.cbegin(), keys.cend()));
        QCOMPARE(listing.size(), keys.size());
        for (const QString& key : std::as_const(keys))
            QCOMPARE(listing.value(key), QStringList{moved.value(key)});

        // An empty result means nothing failed, and every restored entry has been removed from
        // moved.
        QCOMPARE(Trash::restoreFromTrash(moved), QStringList());
        QVERIFY(moved.isEmpty());
        for (const QString& name : names)
            QCOMPARE(contentOf(at(name)), name.toUtf8());
        QCOMPARE(contentOf(at(QStringLiteral("dir %41/sub/inner.txt"))), QByteArray("inner"));
        // Both bin subfolders end up empty, so restoring also deletes the .trashinfo files.
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/files")), QStringList());
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/info")), QStringList());
    }

    // The path deleted before is still in the bin: the new item is recorded.
    void samePathTrashedAgain()
    {
        QHash<QString, QString> moved;
        QStringList failed;
        for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
            QVERIFY(writeFile(at(QStringLiteral("x.txt")), content));
            // moved is reused, and the second call leaves a single entry for x.txt, which now
            // points at the second copy.
            QVERIFY(Trash::moveToTrash({at(QStringLiteral("x.txt"))}, moved, failed));
            QCOMPARE(moved.size(), 1);
            QCOMPARE(contentOf(moved.value(at(QStringLiteral("x.txt")))), content);
        }
        // Both copies stay listed for the one original path, and the last one is what moved now
        // holds.
        const QStringList items = Trash::recycleBinItems({at(QStringLiteral("x.txt"))}).value(at(QStringLiteral("x.txt")));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.last(), moved.value(at(QStringLiteral("x.txt"))));
    }

    void emptyListMovesNothing()
    {
        QHash<QString, QString> moved{{QStringLiteral("a"), QStringLiteral("b")}};
        QStringList failed{QStringLiteral("c")};
        // An empty input still returns true and clears the prefilled outputs.
        QVERIFY(Trash::moveToTrash({}, moved, failed));
        QVERIFY(moved.isEmpty());
        QVERIFY(failed.isEmpty());
    }

    void refusedPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("minimumMs");
        const QString missing = at(QStringLiteral("missing"));
        QStringList tenTimes;
        for (int i = 0; i < 10; ++i)
            tenTimes.append(QStringLiteral("Failed to put into Recycle Bin: %1 (status=%2)").arg(missing).arg(ENOENT));
        // 1000 is the least time refusedPaths accepts for this row, which shows the retries really
        // wait.
        QTest::newRow("missing: ten attempts 100 ms apart") << missing << tenTimes << 1000;
        // Pads with x so the whole path is 259 characters; a root of 40 characters gets 259 - 40 -
        // 1 = 218 x's after the slash.
        const QString tooLong = root() + QLatin1Char('/') + QString(259 - root().size() - 1, QLatin1Char('x'));
        // The limit message names 258, one less than this path, and comes once with no retry.
        QTest::newRow("259 characters")
            << tooLong << QStringList{QStringLiteral("Max path 258 exceeded to put into Recycle Bin: ") + tooLong} << 0;
        // Root is refused once with EINVAL.
        QTest::newRow("root") << QStringLiteral("/")
                              << QStringList{QStringLiteral("Failed to put into Recycle Bin: / (status=%1)").arg(EINVAL)} << 0;
    }

    void refusedPaths()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, messages);
        QFETCH(int, minimumMs);
        // Only the over-long row needs a real file; root and the missing path must stay as they
        // are.
        if (path != QLatin1String("/") && !path.endsWith(QLatin1String("missing")))
            QVERIFY(writeFile(path, "long"));
        // Capture starts here, so only messages from this call are checked.
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QHash<QString, QString> moved;
        QStringList failed;
        // Any failed path makes the whole call return false.
        QVERIFY(!Trash::moveToTrash({path}, moved, failed));
        QVERIFY(clock.elapsed() >= minimumMs);
        QCOMPARE(failed, QStringList{path});
        QVERIFY(moved.isEmpty());
        QStringList bin;
        // Only lines about the bin are compared, so other log output does not disturb the check.
        for (const QString& line : log.lines()) {
            if (line.contains(QLatin1String("Recycle Bin")))
                bin.append(line);
        }
        QCOMPARE(bin, messages);
        // The over-long file is left untouched with its content intact.
        if (path.size() == 259)
            QCOMPARE(contentOf(path), QByteArray("long"));
    }

    // 258 characters still fit.
    void longestPathThatFits()
    {
        // The same padding as the 259-character row with one fewer y, so the path sits exactly at
        // the limit.
        const QString path = root() + QLatin1Char('/') + QString(258 - root().size() - 1, QLatin1Char('y'));
        QCOMPARE(path.size(), 258);
        QVERIFY(writeFile(path, "fits"));
        QHash<QString, QString> moved;
        QStringList failed;
        QVERIFY(Trash::moveToTrash({path}, moved, failed));
        QCOMPARE(contentOf(moved.value(path)), QByteArray("fits"));
    }

    // Two names of one item: the second finds nothing and fails, loudly.
    void twoPathsNameOneItem()
    {
        QVERIFY(QDir().mkpath(at(QStringLiteral("real"))));
        QVERIFY(writeFile(at(QStringLiteral("real/one.txt")), "one"));
        // A relative target, so alias points at real beside it.
        QCOMPARE(::symlink("real", native(at(QStringLiteral("alias"))).constData()), 0);
        const QStringList given{at(QStringLiteral("real/one.txt")), at(QStringLiteral("alias/one.txt"))};
        QHash<QString, QString> moved;
        QStringList failed;
        // Once the first path has moved, the second no longer finds the file, which makes it fail
        // and the call return false.
        QVERIFY(!Trash::moveToTrash(given, moved, failed));
        QCOMPARE(failed, QStringList{given.at(1)});
        QCOMPARE(moved.keys(), QStringList{given.at(0)});
        // Only one copy reaches the bin, and the link itself stays in place.
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/files")), QStringList{QStringLiteral("one.txt")});
        QVERIFY(isLink(at(QStringLiteral("alias"))));
    }

    // A link to a folder, also named with a trailing "/", goes as the link
    // and comes back as the link; the folder keeps its content.
    void linkToFolder_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("plain") << QStringLiteral("link");
        QTest::newRow("trailing slash") << QStringLiteral("link/");
    }

    void linkToFolder()
    {
        QFETCH(QString, given);
        QVERIFY(QDir().mkpath(at(QStringLiteral("target"))));
        QVERIFY(writeFile(at(QStringLiteral("target/keep.txt")), "keep"));
        QCOMPARE(::symlink(native(at(QStringLiteral("target"))).constData(), native(at(QStringLiteral("link"))).constData()), 0);
        QHash<QString, QString> moved;
        QStringList failed;
        // With or without a trailing slash, the key is link/ and the link itself is what goes to
        // the bin.
        QVERIFY(Trash::moveToTrash({at(given)}, moved, failed));
        QCOMPARE(moved.keys(), QStringList{at(QStringLiteral("link/"))});
        QVERIFY(isLink(moved.value(at(QStringLiteral("link/")))));
        QVERIFY(!exists(at(QStringLiteral("link"))));
        // The target folder keeps its file, so the link was not followed.
        QCOMPARE(namesIn(at(QStringLiteral("target"))), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(Trash::restoreFromTrash(moved), QStringList());
        QVERIFY(isLink(at(QStringLiteral("link"))));
        // Reading through the restored link shows it still points at target.
        QCOMPARE(contentOf(at(QStringLiteral("link/keep.txt"))), QByteArray("keep"));
    }

    // What took the item's place meanwhile is never replaced.
    void restoreNeverReplaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("restoredAs");
        QTest::newRow("file") << QStringLiteral("a.txt") << false << QStringLiteral("a (1).txt");
        // An existing number is raised, so (4) becomes (5) rather than gaining a second number.
        QTest::newRow("numbered file") << QStringLiteral("a (4).txt") << false << QStringLiteral("a (5).txt");
        QTest::newRow("folder") << QStringLiteral("data") << true << QStringLiteral("data (1)");
    }

    void restoreNeverReplaces()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(QString, restoredAs);
        const QString path = at(name);
        if (folder) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(writeFile(path + QStringLiteral("/old.txt"), "old"));
        } else {
            QVERIFY(writeFile(path, "old"));
        }
        QHash<QString, QString> moved;
        QStringList failed;
        QVERIFY(Trash::moveToTrash({path}, moved, failed));
        // Something new takes the original place before the restore.
        if (folder) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(writeFile(path + QStringLiteral("/new.txt"), "new"));
        } else {
            QVERIFY(writeFile(path, "new"));
        }
        // The restore still succeeds, under the next free numbered name.
        QCOMPARE(Trash::restoreFromTrash(moved), QStringList());
        QCOMPARE(contentOf(folder ? path + QStringLiteral("/new.txt") : path), QByteArray("new"));
        QCOMPARE(contentOf(folder ? at(restoredAs) + QStringLiteral("/old.txt") : at(restoredAs)), QByteArray("old"));
        // The new folder is not merged with the old one.
        if (folder)
            QCOMPARE(namesIn(path), QStringList{QStringLiteral("new.txt")});
    }

    // A dangling link on the place is never replaced. The free-name helper
    // counts such a link as free, so the item stays in the bin; with a helper
    // that sees the link it comes back beside it. Either way nothing is lost.
    void restoreBesideDanglingLink()
    {
        QVERIFY(writeFile(at(QStringLiteral("b.txt")), "old"));
        QHash<QString, QString> moved;
        QStringList failed;
        QVERIFY(Trash::moveToTrash({at(QStringLiteral("b.txt"))}, moved, failed));
        // The dangling link takes the original name while b.txt sits in the bin.
        QCOMPARE(::symlink("nowhere", native(at(QStringLiteral("b.txt"))).constData()), 0);
        const QStringList notRestored = Trash::restoreFromTrash(moved);
        QVERIFY(isLink(at(QStringLiteral("b.txt"))));
        // The link keeps its name; the item comes back under a free one.
        QVERIFY(notRestored.isEmpty());
        // The item comes back under the first numbered name beside the link.
        QCOMPARE(contentOf(at(QStringLiteral("b (1).txt"))), QByteArray("old"));
        QVERIFY(moved.isEmpty());
    }

    void restoreIgnoresUnknownItems()
    {
        QVERIFY(writeFile(at(QStringLiteral("c.txt")), "c"));
        QHash<QString, QString> moved;
        QStringList failed;
        QVERIFY(Trash::moveToTrash({at(QStringLiteral("c.txt"))}, moved, failed));
        // Names that are no items of a trash: nothing is moved from there.
        QVERIFY(QDir().mkpath(at(QStringLiteral("files"))));
        QVERIFY(writeFile(at(QStringLiteral("files/d.txt")), "d"));
        // Points at a files/ folder outside any trash that holds a real file.
        moved.insert(at(QStringLiteral("d.txt")), at(QStringLiteral("files/d.txt")));
        // Points into the real bin at a name under which nothing was trashed.
        moved.insert(at(QStringLiteral("e.txt")), homeTrash() + QStringLiteral("/files/e.txt"));
        QStringList left = Trash::restoreFromTrash(moved);
        left.sort();
        // Both unknown entries come back as not restored, while c.txt is restored normally.
        QCOMPARE(left, expand({"@/d.txt", "@/e.txt"}));
        QCOMPARE(contentOf(at(QStringLiteral("c.txt"))), QByteArray("c"));
        QCOMPARE(contentOf(at(QStringLiteral("files/d.txt"))), QByteArray("d"));
        // The outside file was not moved, so nothing appears at d.txt.
        QVERIFY(!exists(at(QStringLiteral("d.txt"))));
    }

    void moveItemsBack()
    {
        QVERIFY(QDir().mkpath(at(QStringLiteral("elsewhere/folder/sub"))));
        QVERIFY(writeFile(at(QStringLiteral("elsewhere/file.txt")), "moved file"));
        QVERIFY(writeFile(at(QStringLiteral("file.txt")), "took the place"));
        // Keys are original paths and values current locations; the folder key carries a trailing
        // slash.
        QHash<QString, QString> locations{
            {at(QStringLiteral("folder/")), at(QStringLiteral("elsewhere/folder"))},
            {at(QStringLiteral("file.txt")), at(QStringLiteral("elsewhere/file.txt"))},
            {at(QStringLiteral("ghost.txt")), at(QStringLiteral("elsewhere/ghost.txt"))},
        };
        // ghost.txt has nothing at its location, so it alone is returned and kept in the map,
        // while moved entries are dropped.
        QCOMPARE(Trash::moveItemsBack(locations), QStringList{at(QStringLiteral("ghost.txt"))});
        QCOMPARE(locations.keys(), QStringList{at(QStringLiteral("ghost.txt"))});
        QVERIFY(QFileInfo(at(QStringLiteral("folder/sub"))).isDir());
        QCOMPARE(contentOf(at(QStringLiteral("file.txt"))), QByteArray("took the place"));
        // file.txt is occupied, so the moved file comes back numbered.
        QCOMPARE(contentOf(at(QStringLiteral("file (1).txt"))), QByteArray("moved file"));
    }

    void timeStampedName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("pattern");
        // Matches a 12-hour stamp hh.mm.ss followed by a narrow no-break space (U+202F) and AM or
        // PM.
        const QString stamp = QStringLiteral(" (0\\d|1[0-2])\\.[0-5]\\d\\.[0-5]\\d\u202F(AM|PM)");
        QTest::newRow("suffix") << "/x/report.txt" << 1 << "^/x/report" + stamp + "\\.txt$";
        // Counter n shows (n-1), so counter 1 adds no number and 2 adds (1).
        QTest::newRow("counter 2 shows 1") << "/x/report.txt" << 2 << "^/x/report" + stamp + " \\(1\\)\\.txt$";
        // Only the last dot starts the suffix, so a.tar.gz gets the stamp before .gz.
        QTest::newRow("counter 5 shows 4") << "/x/a.tar.gz" << 5 << "^/x/a\\.tar" + stamp + " \\(4\\)\\.gz$";
        QTest::newRow("no suffix") << "/x/notes" << 1 << "^/x/notes" + stamp + "$";
        // A dot in a folder name is not taken as a suffix.
        QTest::newRow("dot only in a folder") << "/x.d/notes" << 3 << "^/x\\.d/notes" + stamp + " \\(2\\)$";
    }

    void timeStampedName()
    {
        QFETCH(QString, path);
        QFETCH(int, counter);
        QFETCH(QString, pattern);
        const QString name = Trash::timeStampedName(path, counter);
        // The name is printed on failure because the stamp depends on the current time.
        QVERIFY2(QRegularExpression(pattern).match(name).hasMatch(), qPrintable(name));
    }

    // Free names count 2, 4, ...: the counter grows by two.
    void freeTimeStampedName()
    {
        const QString path = at(QStringLiteral("log.txt"));
        // An unused path comes back unchanged.
        QCOMPARE(Trash::freeTimeStampedName(path), path);
        QVERIFY(writeFile(path, "taken"));
        // Once the path is taken, the first candidate is the unnumbered stamp.
        const QString first = Trash::freeTimeStampedName(path);
        QVERIFY(!exists(first));
        QVERIFY2(QRegularExpression(QStringLiteral("^%1/log \\d\\d\\.\\d\\d\\.\\d\\d\u202F(AM|PM)\\.txt$")
                                        .arg(QRegularExpression::escape(root())))
                     .match(first)
                     .hasMatch(),
                 qPrintable(first));
        // Take the unnumbered stamp of this second and the next ones.
        const QTime now = QTime::currentTime();
        // Stamps for this second and the next two are taken, so the check holds even if the clock
        // ticks during the call.
        for (int second = 0; second < 3; ++second) {
            const QString stamp = now.addSecs(second).toString(QStringLiteral(" hh.mm.ss%1AP").arg(QChar(0x202F)));
            QVERIFY(writeFile(at(QStringLiteral("log") + stamp + QStringLiteral(".txt")), "stamp"));
        }
        const QString numbered = Trash::freeTimeStampedName(path);
        // With the plain stamp taken, the next candidate is numbered (2), which timeStampedName
        // shows for counter 3.
        QVERIFY2(numbered.endsWith(QLatin1String(" (2).txt")), qPrintable(numbered));
        QVERIFY(!exists(numbered));
    }

    void recycleBinName()
    {
        // The same text appears in the log messages that refusedPaths expects.
        QCOMPARE(Trash::recycleBinName(), QStringLiteral("Recycle Bin"));
    }

    // On another volume the items land in its .Trash-0 by a rename and come
    // back from there.
    void secondVolume()
    {
        if (!TestSupport::isRoot())
            QSKIP("Mounting a tmpfs needs root");
        const QString volume = at(QStringLiteral("volume"));
        QVERIFY(QDir().mkpath(volume));
        // mode=1777 lets any user write at the volume's top, and the size is kept small.
        if (::mount("tmpfs", native(volume).constData(), "tmpfs", 0, "size=4m,mode=1777") != 0)
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno))));
        // Detaches the mount on every way out, including a failing QVERIFY that returns early.
        struct Unmount
        {
            QByteArray point;
            ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
        } unmount{native(volume)};
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/folder")));
        QVERIFY(writeFile(volume + QStringLiteral("/folder/in.txt"), "in"));
        QVERIFY(writeFile(volume + QStringLiteral("/file.txt"), "file"));
        // Inodes are recorded so the items in the bin and those restored can be shown to be the
        // same ones, moved by rename and not copied.
        const ino_t folderInode = inodeOf(volume + QStringLiteral("/folder"));
        const ino_t fileInode = inodeOf(volume + QStringLiteral("/file.txt"));
        QHash<QString, QString> moved;
        QStringList failed;
        QVERIFY(Trash::moveToTrash({volume + QStringLiteral("/folder"), volume + QStringLiteral("/file.txt")}, moved, failed));
        // The bin sits at the volume's top, and its name ends in 0, the root user's uid.
        const QString files = volume + QStringLiteral("/.Trash-0/files/");
        QCOMPARE(moved.value(volume + QStringLiteral("/folder/")), files + QStringLiteral("folder"));
        QCOMPARE(moved.value(volume + QStringLiteral("/file.txt")), files + QStringLiteral("file.txt"));
        QCOMPARE(inodeOf(files + QStringLiteral("folder")), folderInode);
        QCOMPARE(inodeOf(files + QStringLiteral("file.txt")), fileInode);
        // Nothing reached the home trash.
        QVERIFY(!exists(homeTrash() + QStringLiteral("/files/file.txt")));
        QCOMPARE(Trash::restoreFromTrash(moved), QStringList());
        QCOMPARE(inodeOf(volume + QStringLiteral("/folder")), folderInode);
        QCOMPARE(contentOf(volume + QStringLiteral("/folder/in.txt")), QByteArray("in"));
        QCOMPARE(inodeOf(volume + QStringLiteral("/file.txt")), fileInode);
    }

    // A read-only home: nothing can be trashed, nothing is lost, and the
    // reason reaches the debug output.
    void readOnlyHomeAsUnprivilegedUser()
    {
        // 0711 lets another user pass through the sandbox root without listing it.
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0711), 0);
        QCOMPARE(::chmod(native(root()).constData(), 0755), 0);
        const QString home = at(QStringLiteral("rohome"));
        const QString open = at(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(open));
        // home is read-only, so nothing can be created in it, while open can be written by any
        // user.
        QCOMPARE(::chmod(native(home).constData(), 0555), 0);
        QCOMPARE(::chmod(native(open).constData(), 0777), 0);
        QString why;
        QStringList lines;
        // The lambda's returned list comes back in lines, and why gets the reason when it cannot
        // run.
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                qputenv("XDG_DATA_HOME", native(home + QStringLiteral("/.local/share")));
                const QString item = open + QStringLiteral("/mine.txt");
                writeFile(item, "mine");
                TestSupport::LogCapture log;
                QHash<QString, QString> moved;
                QStringList failed;
                const bool result = Trash::moveToTrash({item}, moved, failed);
                // The first three entries are the result, the failed paths and the file content,
                // followed by the log lines.
                return QStringList{result ? QStringLiteral("true") : QStringLiteral("false"), failed.join(QLatin1Char(',')),
                                   QString::fromUtf8(contentOf(item))}
                    + log.lines();
            },
            lines, why);
        QVERIFY2(ran, qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines.value(0), QStringLiteral("false"));
        QCOMPARE(lines.value(1), open + QStringLiteral("/mine.txt"));
        QCOMPARE(lines.value(2), QStringLiteral("mine"));
        // The mkdir failure for the missing .local/share reaches the log.
        QVERIFY2(lines.contains(QStringLiteral("Cannot make the trash folder %1/.local/share: Permission denied").arg(home)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The move then fails with EACCES while the file keeps its content.
        QVERIFY(lines.contains(QStringLiteral("Failed to put into Recycle Bin: %1/mine.txt (status=%2)").arg(open).arg(EACCES)));
    }
};

QS_TEST_MAIN(TestTrash)
#include "tst_trash.moc"
