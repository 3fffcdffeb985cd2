/*
 * Tests the directory walker and the FileDirTools listing, counting and path functions against
 * real folders in the test sandbox. initTestCase builds one shared tree under root with nested
 * folders, hidden names and three links, one of which (b/up) leads back to root. Most tests only
 * read that tree and compare sorted results, since the walk order is fixed only for folders before
 * their contents. Tests that need other layouts build them in their own folders beside the tree,
 * so the shared tree's expected lists stay true. Tests that could loop or need other privileges
 * run in a child process with a time limit or as an unprivileged user.
 */
#include "_fileDirTools/directoryWalker.h"
#include "_fileDirTools/fileDirTools.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the list by value and returns it sorted, so walker output can be compared with QCOMPARE
// without depending on listing order.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Files made by the bytes of their names, not through a QString.
bool makeFileByBytes(const QByteArray& path, int bytes)
{
    // O_EXCL makes an existing name a failure instead of a reuse; the path's bytes reach open()
    // unchanged, whatever their encoding.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray data(bytes, 'x');
    // Succeeds only when every byte was written; a short write counts as failure.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// lstat does not follow a final link, so a listed link counts as present even when its target is
// gone.
bool existsWithoutFollowing(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// root is set once in initTestCase and read by every test after it. The helpers use QVERIFY2,
// which returns from the helper only and marks the running test failed.
class TestDirectoryWalker : public QObject
{
    Q_OBJECT

    QString root; // the tree below

    // Creates or truncates a one-byte file; a failed open reports the path.
    void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("x");
    }
    void link(const QString& target, const QString& linkPath)
    {
        // symlink does not check its target, so links to missing names can be made too.
        QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0,
                 qPrintable(linkPath));
    }
    // Prefixes each relative name with root and sorts, so the result matches sorted walker output;
    // a trailing "/" is kept, as the FileDirTools lists use it for folders.
    QStringList under(const QStringList& relative) const
    {
        QStringList out;
        for (const QString& r : relative)
            out << root + QLatin1Char('/') + r;
        return sorted(out);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // 0755 lets users other than the owner enter and list the sandbox root.
        QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0755), 0);
        root = TestSupport::Sandbox::root() + QStringLiteral("/tree");
        // b/d/f gives three levels of folders for the depth tests; the hidden folder and file are
        // used where hidden names are asked for.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/b/d/f")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.hiddenDir")));
        touch(root + QStringLiteral("/a.txt"));
        touch(root + QStringLiteral("/.hidden.txt"));
        touch(root + QStringLiteral("/b/c.txt"));
        touch(root + QStringLiteral("/b/d/e.txt"));
        touch(root + QStringLiteral("/b/d/f/g.txt"));
        touch(root + QStringLiteral("/.hiddenDir/h.txt"));
        // linkToB points at a folder and linkToA at a file; unfollowed, both are listed as plain
        // entries.
        link(root + QStringLiteral("/b"), root + QStringLiteral("/linkToB"));
        link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/linkToA"));
        link(root, root + QStringLiteral("/b/up")); // a loop back to the root
    }

    void emptyRoot()
    {
        // An empty root gives empty entries and result, and root() stays empty; a missing folder
        // also yields no entries.
        DirectoryWalker walker(QString(), false, QStringLiteral("*"), 3);
        QVERIFY(walker.entries().isEmpty());
        QVERIFY(walker.result().isEmpty());
        QCOMPARE(walker.root(), QString());
        DirectoryWalker missing(root + QStringLiteral("/missing"), false, QStringLiteral("*"), 3);
        QVERIFY(missing.entries().isEmpty());
    }

    void kindsAndHidden_data()
    {
        // kinds is a plain int: the rows use 1 for files, 2 for folders and 3 for both.
        QTest::addColumn<int>("kinds");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("expected");
        // Unfollowed links appear with files (kinds 1 and 3) but not with folders only, and b/up
        // is listed without being entered.
        const QStringList links{"linkToA", "linkToB", "b/up"};
        QTest::newRow("files and folders")
            << 3 << false
            << QStringList{"a.txt", "b", "b/c.txt", "b/d", "b/d/e.txt", "b/d/f", "b/d/f/g.txt"} + links;
        QTest::newRow("folders only") << 2 << false << QStringList{"b", "b/d", "b/d/f"};
        QTest::newRow("files only")
            << 1 << false << QStringList{"a.txt", "b/c.txt", "b/d/e.txt", "b/d/f/g.txt"} + links;
        // Hidden adds .hidden.txt and .hiddenDir together with the file inside it.
        QTest::newRow("hidden too")
            << 3 << true
            << QStringList{"a.txt", ".hidden.txt", ".hiddenDir", ".hiddenDir/h.txt", "b", "b/c.txt", "b/d",
                           "b/d/e.txt", "b/d/f", "b/d/f/g.txt"} + links;
    }
    void kindsAndHidden()
    {
        QFETCH(int, kinds);
        QFETCH(bool, hidden);
        QFETCH(QStringList, expected);
        DirectoryWalker walker(root, hidden, QStringLiteral("*"), kinds);
        QCOMPARE(sorted(walker.entries()), under(expected));
        // After entries() has run, result() returns the same list.
        QCOMPARE(walker.result(), walker.entries());
        if (kinds & DirectoryWalker::Folders) {
            // A folder comes before its contents.
            const QStringList& list = walker.result();
            QVERIFY(list.indexOf(root + QStringLiteral("/b")) < list.indexOf(root + QStringLiteral("/b/d")));
            QVERIFY(list.indexOf(root + QStringLiteral("/b/d")) < list.indexOf(root + QStringLiteral("/b/d/f")));
        }
    }

    void depthAndNames()
    {
        DirectoryWalker walker(root, false, QStringLiteral("*"), 3);
        // Depth 2 covers root and one level below: b/d is listed but b/d/e.txt and b/d/f are not.
        // Depth 0 lists nothing.
        walker.setMaxDepth(2);
        QCOMPARE(sorted(walker.entries()),
                 under({"a.txt", "b", "b/c.txt", "b/d", "linkToA", "linkToB", "b/up"}));
        walker.setMaxDepth(0);
        QVERIFY(walker.entries().isEmpty());

        DirectoryWalker bare(root, false, QStringLiteral("*"), 1);
        // Bare names: with kinds 1 the link b/up shows as "up" and folders are left out.
        bare.setFullPaths(false);
        QCOMPARE(sorted(bare.entries()),
                 sorted({"a.txt", "c.txt", "e.txt", "g.txt", "linkToA", "linkToB", "up"}));

        // Name filters apply to folders too, so folders that do not match are not entered.
        DirectoryWalker text(root, false, QStringLiteral("*.txt"), 3);
        // "*.txt" does not match b, so nothing below it is reached; linkToA does not match either.
        QCOMPARE(text.entries(), QStringList{root + QStringLiteral("/a.txt")});
        // Adding "b" and "d" opens those two folders; f still does not match, so g.txt stays out.
        text.setNameFilters({QStringLiteral("*.txt"), QStringLiteral("b"), QStringLiteral("d")});
        QCOMPARE(sorted(text.entries()), under({"a.txt", "b", "b/c.txt", "b/d", "b/d/e.txt"}));
    }

    void chainedSetters()
    {
        DirectoryWalker walker(root, false, QStringLiteral("*"), 2);
        // Files join the listing filters when they are asked for.
        walker.setKinds(1).setMaxDepth(1);
        QCOMPARE(sorted(walker.entries()), under({"a.txt", "linkToA", "linkToB"}));
        // Filters reset to folders only, yet kinds 3 still brings in the files and links beside b.
        walker.setFilters(QDir::Dirs | QDir::NoDotAndDotDot).setKinds(3);
        QCOMPARE(sorted(walker.entries()), under({"a.txt", "b", "linkToA", "linkToB"}));
        // With kinds 2 only b remains, the unfollowed link linkToB being no folder.
        walker.setFilters(QDir::Dirs | QDir::NoDotAndDotDot).setKinds(2);
        QCOMPARE(walker.entries(), QStringList{root + QStringLiteral("/b")});
    }

    void followedLinksEndAndRepeatNothing()
    {
        DirectoryWalker walker(root, false, QStringLiteral("*"), 3);
        walker.setFollowSymlinks(true);
        // linkToB and b/up both lead into b, and b/up leads back to root, so g.txt has three
        // routes yet is listed once.
        const QStringList list = walker.entries();
        // Each folder is opened once, so no path shows twice, however the links lead back.
        QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), list.size());
        QCOMPARE(list.count(root + QStringLiteral("/b/d/f/g.txt")), 1);
        // Links to folders are returned as folders, a link to a file as a file.
        QVERIFY(list.contains(root + QStringLiteral("/linkToB")));
        QVERIFY(list.contains(root + QStringLiteral("/linkToA")));
        QVERIFY(list.contains(root + QStringLiteral("/b/up")));

        // With folders only, a followed link to a file is still left out.
        DirectoryWalker folders(root, false, QStringLiteral("*"), 2);
        folders.setFollowSymlinks(true);
        QVERIFY(!folders.entries().contains(root + QStringLiteral("/linkToA")));
    }

    void loopThroughAnotherSpellingIsBounded()
    {
        // Walked through a link, the root has a second absolute spelling; the
        // loop back to it still names the same folder and is not entered again.
        const QString alias = TestSupport::Sandbox::root() + QStringLiteral("/alias");
        // alias lies beside the tree, not in it, so the other tests' listings do not change.
        link(root, alias);
        DirectoryWalker walker(alias, false, QStringLiteral("*"), 3);
        walker.setFollowSymlinks(true);
        // Depth 4 allows at most four components after the prefix: alias/b/d/f/g.txt leaves
        // "b/d/f/g.txt", which has three slashes and passes the check below.
        walker.setMaxDepth(4);
        const QStringList list = walker.entries();
        QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), list.size());
        for (const QString& entry : list) {
            // An entry may come back under either spelling, so whichever prefix it has is removed
            // before counting slashes.
            const QString rest = entry.startsWith(alias) ? entry.mid(alias.size() + 1) : entry.mid(root.size() + 1);
            QVERIFY2(rest.count(QLatin1Char('/')) < 4, qPrintable(entry));
        }
        QVERIFY(list.contains(alias + QStringLiteral("/b/d/f/g.txt")));
        // The tree is reached under alias only; root's own spelling of g.txt does not appear.
        QVERIFY(!list.contains(root + QStringLiteral("/b/d/f/g.txt")));
    }

    // Links whose texts grow with every turn ("x -> d/d" beside "d -> .")
    // name ever new paths for the same folder; only its identity ends them.
    void followedLoopsEnd()
    {
        // A walk that never ends fails after 30 seconds instead of hanging the whole run.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        const QString loops = TestSupport::Sandbox::root() + QStringLiteral("/loops");
        QVERIFY(QDir().mkpath(loops));
        touch(loops + QStringLiteral("/file"));
        // d names the folder itself; x and y resolve to the same folder by longer texts. The
        // expected list is the four top entries, with nothing repeated below them.
        link(QStringLiteral("."), loops + QStringLiteral("/d"));
        link(QStringLiteral("d/d"), loops + QStringLiteral("/x"));
        link(QStringLiteral("d/d/d"), loops + QStringLiteral("/y"));
        DirectoryWalker walker(loops, false, QStringLiteral("*"), 3);
        walker.setFollowSymlinks(true);
        QCOMPARE(sorted(walker.entries()), sorted({loops + QStringLiteral("/file"), loops + QStringLiteral("/d"),
                                                   loops + QStringLiteral("/x"), loops + QStringLiteral("/y")}));
    }

    // A bind mount of a folder inside itself is a loop of plain folders.
    void bindMountLoopIsWalkedOnce()
    {
        // Without root the parent skips; in the test child the mount itself decides, and a refusal
        // also skips.
        if (!TestSupport::isTestChild() && !TestSupport::isRoot())
            QSKIP("A bind mount needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        const QString top = TestSupport::Sandbox::root() + QStringLiteral("/bound");
        const QString mountPoint = top + QStringLiteral("/sub/again");
        QVERIFY(QDir().mkpath(mountPoint));
        touch(top + QStringLiteral("/sub/file"));
        // Binding top onto top/sub/again shows top's contents again inside itself, a loop made
        // without links.
        if (::mount(QFile::encodeName(top).constData(), QFile::encodeName(mountPoint).constData(), nullptr, MS_BIND,
                    nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("bind mount refused: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        DirectoryWalker walker(top, false, QStringLiteral("*"), 3);
        const QStringList list = walker.entries();
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        // again is listed but not entered, since it is the folder the walk started from.
        QCOMPARE(sorted(list), sorted({top + QStringLiteral("/sub"), top + QStringLiteral("/sub/again"),
                                       top + QStringLiteral("/sub/file")}));
    }

    // The walker lists a folder as QDir::entryList does with the same
    // filters and name filters; special files and links included.
    void listingAsQDir_data()
    {
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("patterns");
        // Filters travel as int and are turned back into QDir::Filters in the test.
        const int base = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
        const QStringList all{QStringLiteral("*")};
        QTest::newRow("walker default") << (0x6205 | QDir::Files | QDir::Hidden) << all;
        QTest::newRow("no system") << base << all;
        QTest::newRow("no links, system") << (base | QDir::NoSymLinks | QDir::System | QDir::Hidden) << all;
        QTest::newRow("no links") << (base | QDir::NoSymLinks) << all;
        QTest::newRow("folders only") << int(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System) << all;
        QTest::newRow("files only") << int(QDir::Files | QDir::NoDotAndDotDot | QDir::System) << all;
        QTest::newRow("dot and dot-dot") << int(QDir::Dirs | QDir::Files | QDir::Hidden) << all;
        QTest::newRow("no name filter") << base << QStringList();
        QTest::newRow("suffix ignores case") << base << QStringList{QStringLiteral("*.txt")};
        QTest::newRow("suffix with case") << (base | QDir::CaseSensitive) << QStringList{QStringLiteral("*.TXT")};
        // Without CaseSensitive, "C.DAT" matches c.dat.
        QTest::newRow("exact name") << base << QStringList{QStringLiteral("C.DAT"), QStringLiteral("sub")};
        QTest::newRow("question mark") << base << QStringList{QStringLiteral("?.dat")};
        // "w[[]1]" is a set holding "[" followed by "1]", so it matches the file w[1].
        QTest::newRow("sets") << base << QStringList{QStringLiteral("[ab]*"), QStringLiteral("w[[]1]")};
        QTest::newRow("negated set") << (base | QDir::Hidden) << QStringList{QStringLiteral("[!a-c]*")};
        // This row and "empty pattern" are the two allowed to list nothing, as checked at the end.
        QTest::newRow("backslash") << base << QStringList{QStringLiteral("back\\slash"), QStringLiteral("\\b")};
        QTest::newRow("all folders") << (base | QDir::AllDirs) << QStringList{QStringLiteral("*.txt")};
        QTest::newRow("executable") << int(QDir::Files | QDir::Executable) << all;
        QTest::newRow("empty pattern") << base << QStringList{QString()};
    }
    void listingAsQDir()
    {
        QFETCH(int, filters);
        QFETCH(QStringList, patterns);
        const QString folder = TestSupport::Sandbox::root() + QStringLiteral("/asQDir");
        // Every data row calls this test; the folder is built on the first row only and reused
        // after.
        if (!QFileInfo::exists(folder)) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/.hdir")));
            for (const char* name : {"a.txt", "B.TXT", "c.dat", ".hid", "w[1]", "back\\slash", "run.sh"})
                touch(folder + QLatin1Char('/') + QLatin1String(name));
            QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/run.sh")).constData(), 0755), 0);
            link(QStringLiteral("sub"), folder + QStringLiteral("/subLink"));
            link(QStringLiteral("a.txt"), folder + QStringLiteral("/fileLink"));
            // The broken link, the fifo and the link to the fifo are neither regular files nor
            // folders, so System and NoSymLinks rows treat them differently.
            link(QStringLiteral("nothing"), folder + QStringLiteral("/broken"));
            QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0644), 0);
            link(QStringLiteral("pipe"), folder + QStringLiteral("/pipeLink"));
        }
        // QDir's own listing is the reference; NoSort because both sides are sorted before
        // comparing.
        const QStringList expected = QDir(folder).entryList(patterns, QDir::Filters(filters), QDir::NoSort);
        DirectoryWalker walker(folder, true, QStringLiteral("*"), 3);
        walker.setFullPaths(false);
        // Depth 1 keeps the walker to the folder's own entries, as entryList lists them.
        walker.setMaxDepth(1);
        walker.setFilters(QDir::Filters(filters)).setNameFilters(patterns);
        QCOMPARE(sorted(walker.entries()), sorted(expected));
        // Only the patterns that name nothing here may list nothing.
        QVERIFY(!expected.isEmpty() || QTest::currentDataTag() == QLatin1String("backslash")
                || QTest::currentDataTag() == QLatin1String("empty pattern"));
    }

    // A name that is not valid UTF-8 cannot be named by a QString path: the
    // lists leave it out and say so; the counts see it.
    void namesThatAreNotUtf8()
    {
        const QString top = TestSupport::Sandbox::root() + QStringLiteral("/bytes");
        const QByteArray native = QFile::encodeName(top);
        QVERIFY(QDir().mkpath(top + QStringLiteral("/plain")));
        // The folder and the file names here hold bytes that are not UTF-8, made with raw calls
        // because a QString path cannot carry them.
        QCOMPARE(::mkdir(native + "/d\xff", 0755), 0);
        QVERIFY(makeFileByBytes(native + "/caf\xe9.txt", 1));
        QVERIFY(makeFileByBytes(native + "/d\xff/inner.txt", 1));
        QVERIFY(makeFileByBytes(native + "/plain/ok.txt", 1));

        // LogCapture collects the messages logged while it lives; they name the folder and the odd
        // name in escaped form.
        TestSupport::LogCapture log;
        DirectoryWalker walker(top, false, QStringLiteral("*"), 3);
        const QStringList list = walker.entries();
        QCOMPARE(sorted(list), sorted({top + QStringLiteral("/plain"), top + QStringLiteral("/plain/ok.txt")}));
        QVERIFY2(log.contains(top) && log.contains(QStringLiteral("caf\\xe9.txt")) && log.contains(QStringLiteral("d\\xff")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));

        // Followed, a link whose target is such a name says so too.
        QCOMPARE(::symlink("d\xff", (native + "/toOdd").constData()), 0);
        // Cleared so the check below sees only messages from the followed walk.
        log.clear();
        walker.setFollowSymlinks(true);
        QCOMPARE(sorted(walker.entries()), sorted({top + QStringLiteral("/plain"), top + QStringLiteral("/plain/ok.txt")}));
        QVERIFY2(log.contains(QStringLiteral("toOdd (its target)")), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(::unlink((native + "/toOdd").constData()), 0);

        // Looks for the folder and the given name, then clears the log, so each check sees only
        // the call just before it.
        const auto logged = [&](const QString& name) {
            const bool seen = log.contains(top) && log.contains(name);
            log.clear();
            return seen;
        };
        log.clear();
        // FileDirTools marks folders with a trailing "/"; the odd file and folder are left out and
        // logged.
        QCOMPARE(FileDirTools::entryNames(top), QStringList{QStringLiteral("plain/")});
        QVERIFY(logged(QStringLiteral("caf\\xe9.txt")));
        QCOMPARE(FileDirTools::subfolderNames(top), QStringList{QStringLiteral("plain/")});
        QVERIFY(logged(QStringLiteral("d\\xff")));
        QStringList entries;
        FileDirTools::listEntriesRecursive(top, entries);
        QCOMPARE(sorted(entries), sorted({top + QStringLiteral("/plain/"), top + QStringLiteral("/plain/ok.txt")}));
        QVERIFY(logged(QStringLiteral("d\\xff")));
        QStringList folders;
        FileDirTools::listFoldersRecursive(top, folders);
        QCOMPARE(folders, QStringList{top + QStringLiteral("/plain/")});
        QVERIFY(logged(QStringLiteral("d\\xff")));
        // Every path returned by any list names an entry that exists as written.
        for (const QString& path : list + entries + folders)
            QVERIFY2(existsWithoutFollowing(path), qPrintable(path));

        // Counting needs no names: all three files, below the odd folder too.
        QCOMPARE(FileDirTools::countFiles(top, 100), std::make_pair(3, 1));
        // top holds plain, the odd folder and the odd file: three entries, so more than 2 but not
        // more than 3.
        QVERIFY(FileDirTools::hasMoreEntriesThan(top, 2, false));
        QVERIFY(!FileDirTools::hasMoreEntriesThan(top, 3, false));
        QVERIFY(FileDirTools::hasSubfolder(top + QStringLiteral("/plain"), false) == false);
        const QString onlyOdd = TestSupport::Sandbox::root() + QStringLiteral("/onlyOdd");
        QVERIFY(QDir().mkpath(onlyOdd));
        // A folder whose only subfolder has an odd name still has a subfolder and is not empty.
        QCOMPARE(::mkdir(QFile::encodeName(onlyOdd) + "/\xfe", 0755), 0);
        QVERIFY(FileDirTools::hasSubfolder(onlyOdd, false));
        QVERIFY(!FileDirTools::isFolderEmpty(onlyOdd, false));
    }

    void relativePathMap()
    {
        // The root has a trailing slash; the keys are paths relative to it.
        DirectoryWalker walker(root + QStringLiteral("/"), false, QStringLiteral("*"), 3);
        // The empty path and the path outside root both map to the key "", and the later one
        // stays; b/../a.txt is keyed as a.txt. Four keys remain from five paths.
        const QHash<QString, QString> map = walker.relativePathMap(
            {root + QStringLiteral("/b/c.txt"), root + QStringLiteral("/b/"), QString(),
             TestSupport::Sandbox::root() + QStringLiteral("/elsewhere"), root + QStringLiteral("/b/../a.txt")});
        QCOMPARE(map.value(QStringLiteral("b/c.txt")), root + QStringLiteral("/b/c.txt"));
        QCOMPARE(map.value(QStringLiteral("b/")), root + QStringLiteral("/b/"));
        QCOMPARE(map.value(QString()), TestSupport::Sandbox::root() + QStringLiteral("/elsewhere"));
        QCOMPARE(map.value(QStringLiteral("a.txt")), root + QStringLiteral("/a.txt"));
        QCOMPARE(map.size(), 4);
    }

    void relativePaths()
    {
        QCOMPARE(FileDirTools::relativePath(QStringLiteral("/r"), QStringLiteral("/r/a/b")), QStringLiteral("a/b"));
        // A trailing slash on the base is accepted; case counts, so /R/a gives an empty result.
        QCOMPARE(FileDirTools::relativePath(QStringLiteral("/r/"), QStringLiteral("/r/a")), QStringLiteral("a"));
        QCOMPARE(FileDirTools::relativePath(QStringLiteral("/r"), QStringLiteral("/R/a")), QString());
        QCOMPARE(FileDirTools::relativePaths(QStringLiteral("/r"), {"/r/x", "/q/y"}), (QStringList{"x", ""}));
        // Equal names collapse, and "y/" has an empty file name.
        QCOMPARE(FileDirTools::fileNameSet({"/a/x.txt", "/b/x.txt", "y/"}), (QSet<QString>{"x.txt", ""}));
        const QHash<QString, QString> map = FileDirTools::fileNameMap({"/a/x.txt", "/b/x.txt", "/c/z"});
        // For a repeated name the later path is kept.
        QCOMPARE(map.value(QStringLiteral("x.txt")), QStringLiteral("/b/x.txt"));
        QCOMPARE(map.value(QStringLiteral("z")), QStringLiteral("/c/z"));
        QCOMPARE(map.size(), 2);
    }

    void counting()
    {
        // Links are entries, never folders to enter; hidden names are skipped.
        QCOMPARE(FileDirTools::countFiles(root, 100), std::make_pair(7, 3));
        QCOMPARE(FileDirTools::countFiles(root + QStringLiteral("/"), 100), std::make_pair(7, 3));
        QCOMPARE(FileDirTools::countFiles(root, 1), std::make_pair(1, 0));
        // An empty or missing root counts nothing.
        QCOMPARE(FileDirTools::countFiles(QString(), 100), std::make_pair(0, 0));
        QCOMPARE(FileDirTools::countFiles(root + QStringLiteral("/missing"), 100), std::make_pair(0, 0));
    }

    void entryTests()
    {
        // root holds a.txt, .hidden.txt, b, .hiddenDir, linkToA, linkToB
        QVERIFY(FileDirTools::hasMoreEntriesThan(root, 3, false));
        QVERIFY(!FileDirTools::hasMoreEntriesThan(root, 4, false));
        QVERIFY(FileDirTools::hasMoreEntriesThan(root, 5, true));
        QVERIFY(!FileDirTools::hasMoreEntriesThan(root, 6, true));
        QVERIFY(!FileDirTools::hasMoreEntriesThan(QString(), 0, true));

        const QString onlyHidden = TestSupport::Sandbox::root() + QStringLiteral("/onlyHidden");
        QVERIFY(QDir().mkpath(onlyHidden + QStringLiteral("/.sub")));
        touch(onlyHidden + QStringLiteral("/.file"));
        QVERIFY(FileDirTools::isFolderEmpty(onlyHidden, false));
        QVERIFY(!FileDirTools::isFolderEmpty(onlyHidden, true));
        QVERIFY(!FileDirTools::hasSubfolder(onlyHidden, false));
        QVERIFY(FileDirTools::hasSubfolder(onlyHidden, true));
        // An empty path and a missing folder both count as empty.
        QVERIFY(FileDirTools::isFolderEmpty(QString(), true));
        QVERIFY(FileDirTools::isFolderEmpty(root + QStringLiteral("/missing"), true));
        QVERIFY(!FileDirTools::isFolderEmpty(root, false));
        QVERIFY(FileDirTools::hasSubfolder(root, false));
        QVERIFY(!FileDirTools::hasSubfolder(root + QStringLiteral("/b/d/f"), true));

        // linkToB is not taken as a subfolder, so only b/ is listed.
        QCOMPARE(FileDirTools::subfolderNames(root), QStringList{"b/"});
        QCOMPARE(sorted(FileDirTools::entryNames(root)), (QStringList{"a.txt", "b/", "linkToA", "linkToB"}));
        QCOMPARE(FileDirTools::entryNames(root + QStringLiteral("/missing")), QStringList());
    }

    void recursiveLists()
    {
        // The list is appended to: the entry already there stays first.
        QStringList entries{QStringLiteral("kept")};
        FileDirTools::listEntriesRecursive(root, entries);
        QCOMPARE(entries.first(), QStringLiteral("kept"));
        entries.removeFirst();
        QCOMPARE(sorted(entries), under({"a.txt", "b/", "b/c.txt", "b/d/", "b/d/e.txt", "b/d/f/", "b/d/f/g.txt",
                                         "linkToA", "linkToB", "b/up"}));
        // Depth first: everything of a folder is listed before any folder below it.
        QVERIFY(entries.indexOf(root + QStringLiteral("/a.txt")) < entries.indexOf(root + QStringLiteral("/b/c.txt")));
        QVERIFY(entries.indexOf(root + QStringLiteral("/b/c.txt")) < entries.indexOf(root + QStringLiteral("/b/d/e.txt")));

        QStringList folders;
        FileDirTools::listFoldersRecursive(root + QStringLiteral("/"), folders);
        // A root given with a trailing slash gives no doubled slash; b/up is not entered.
        QCOMPARE(folders, under({"b/", "b/d/", "b/d/f/"}));
        folders.clear();
        FileDirTools::listFoldersRecursive(QString(), folders);
        QVERIFY(folders.isEmpty());
    }

    void unlistableFolders()
    {
        const QString top = TestSupport::Sandbox::root() + QStringLiteral("/locked");
        QVERIFY(QDir().mkpath(top + QStringLiteral("/closed/inner")));
        touch(top + QStringLiteral("/one"));
        touch(top + QStringLiteral("/closed/two"));
        // Mode 0 makes closed unreadable to other users; root would read it anyway, hence the
        // unprivileged run.
        QCOMPARE(::chmod(QFile::encodeName(top + QStringLiteral("/closed")).constData(), 0), 0);
        const QString closed = top + QStringLiteral("/closed");
        // Runs as the unprivileged user and returns its results as text lines for the parent to
        // compare.
        const auto work = [=]() {
            QStringList out;
            QStringList entries;
            FileDirTools::listEntriesRecursive(top, entries);
            out << QStringLiteral("entries=") + sorted(entries).join(QLatin1Char(','));
            const auto count = FileDirTools::countFiles(top, 100);
            out << QStringLiteral("count=%1,%2").arg(count.first).arg(count.second);
            out << QStringLiteral("empty=%1").arg(FileDirTools::isFolderEmpty(closed, true));
            out << QStringLiteral("more=%1").arg(FileDirTools::hasMoreEntriesThan(closed, 0, true));
            out << QStringLiteral("walker=") + DirectoryWalker(top, true, QStringLiteral("*"), 3).entries().join(QLatin1Char(','));
            return out;
        };
        QStringList lines;
        QString why;
        const bool ran = TestSupport::runUnprivileged(work, lines, why);
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        if (!ran)
            QSKIP(qPrintable(QStringLiteral("Cannot list as an unprivileged user: ") + why));
        const QStringList expected{
            QStringLiteral("entries=%1/closed/,%1/one").arg(top),
            // The count stops at the folder it cannot read.
            QStringLiteral("count=1,1"),
            QStringLiteral("empty=1"),
            QStringLiteral("more=0"),
            QStringLiteral("walker=%1").arg(sorted({top + QStringLiteral("/closed"), top + QStringLiteral("/one")})
                                                .join(QLatin1Char(',')))};
        // The first four lines are compared as they are; the walker line is split and sorted, its
        // order not being fixed.
        QCOMPARE(lines.mid(0, 4), expected.mid(0, 4));
        QCOMPARE(sorted(lines.at(4).mid(7).split(QLatin1Char(','))), sorted(expected.at(4).mid(7).split(QLatin1Char(','))));
    }
};

QS_TEST_MAIN(TestDirectoryWalker)
#include "tst_directoryWalker.moc"
