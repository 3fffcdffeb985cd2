/*
 * Exercises the FileDirTools removal functions with Qt Test, each inside a fresh folder under the
 * sandbox root that init() wipes and recreates before every test. Most tests build a small tree
 * with the helpers here and the fixtures, call one removal, and then check with raw bytes what is
 * gone and what stayed. Those checks use lstat and readdir and never follow links. Data-driven
 * tests pick the function through the Operation enum, and runOperation maps each value to its
 * call. Some cases run in a child process, as another user, or only as root, and skip when that is
 * not possible; cleanup() detaches any mount a test recorded in mounted.
 */
#include "_fileDirTools/fileDirTools.h"
#include "fileFixtures.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// Every test works below this folder, which init() empties and recreates; at() joins a relative
// path onto it with a single slash.
QString root()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/remove");
}

QString at(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

// lstat looks at the entry itself, so a link counts as present even when its target is missing;
// any lstat failure, not only a missing entry, reads as absent.
bool existsAsEntry(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

// The names in a folder by their bytes, sorted; "<unlistable>" when it cannot be read.
QByteArrayList namesIn(const QByteArray& folder)
{
    DIR* stream = ::opendir(folder.constData());
    if (!stream)
        return {QByteArray("<unlistable>")};
    QByteArrayList names;
    // readdir reports . and .. as well; dropping them lets an emptied folder compare equal to an
    // empty list.
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(stream);
    // Sorting removes readdir's arbitrary order from comparisons, e.g. {"keep.txt", "inner"}
    // becomes {"inner", "keep.txt"}.
    std::sort(names.begin(), names.end());
    return names;
}

// A file made by the bytes of its path, so that the name need not be UTF-8.
// A bound Unix socket's file, left behind when the socket is closed.
bool makeSocketFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so requiring the name to be strictly shorter than sun_path leaves at
    // least one NUL after it; a path of exactly sizeof sun_path bytes is refused rather than cut
    // short.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    // The descriptor is closed whatever bind returned, so ok only reports whether the entry was
    // made.
    const bool ok = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return ok;
}

// These values index operationName's array and the table in removalNeverFollowsLinks_data, and
// removalNeverFollowsLinks switches on them as 0 to 5, so this order must stay in step with all
// three.
enum Operation { RemoveDirectory, RemoveDirectoryTree, RemovePath, RemovePaths, RemoveDirectoryContents, RemoveFile };

const char* operationName(int operation)
{
    static const char* const names[] = {"removeDirectory",         "removeDirectoryTree", "removePath",
                                        "removePaths",             "removeDirectoryContents", "removeFile"};
    // There is no range check: operation must be one of the six Operation values.
    return names[operation];
}

// Reduces every function to one boolean: true only when the call reports success, and for
// removePaths only when removed also lists exactly the one path, as it was spelled; any other
// value yields false.
bool runOperation(int operation, const QString& path)
{
    QStringList removed, failed;
    switch (operation) {
    case RemoveDirectory: return FileDirTools::removeDirectory(path);
    case RemoveDirectoryTree: return FileDirTools::removeDirectoryTree(path);
    case RemovePath: return FileDirTools::removePath(path);
    case RemovePaths: return FileDirTools::removePaths({path}, removed, failed) && removed == QStringList{path};
    case RemoveDirectoryContents: return FileDirTools::removeDirectoryContents(path);
    case RemoveFile: return FileDirTools::removeFile(path);
    }
    return false;
}

} // namespace

class TestFileDirToolsRemove : public QObject
{
    Q_OBJECT

    QString mounted; // a mount point inside the sandbox, unmounted after each test

    // Adds the single int column and one row per operation, named by operationName, for tests
    // whose only parameter is which function to call.
    void operationRows(std::initializer_list<int> operations)
    {
        QTest::addColumn<int>("operation");
        for (int operation : operations)
            QTest::newRow(operationName(operation)) << operation;
    }

private Q_SLOTS:
    // Mode 0711 lets other users pass through the sandbox root to reach root() without listing it,
    // which the run as another user in readOnlyFolderInsideTheTree needs.
    void initTestCase()
    {
        ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
    }

    void init()
    {
        // The previous test's leftovers are wiped first, so every test starts from an empty
        // root().
        QDir(root()).removeRecursively();
        // After it is made, the folder is opened to every user (mode 0777) so that a test running
        // as another user can create its tree inside it.
        QVERIFY(QDir().mkpath(root()));
        ::chmod(QFile::encodeName(root()).constData(), 0777);
    }

    void cleanup()
    {
        // MNT_DETACH unmounts lazily, so the mount goes even while something in it is busy; this
        // runs after every test, including one that stopped at a failed check after mounting.
        if (!mounted.isEmpty())
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        mounted.clear();
    }

    // Removal removes links, never what they point to.
    // "link/" and "link/." resolve to the folder behind the link; they must
    // still take only the link.
    void removalNeverFollowsLinks_data()
    {
        // Each operation is crossed with five trailing spellings after "link"; operations[] holds,
        // in Operation order, each function's expected result and whether the link entry itself
        // should be gone. Only removeDirectoryContents is expected to fail and leave the link.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("linkGone");
        const struct {
            const char* name;
            bool result;
            bool linkGone;
        } operations[] = {{"removeDirectory", true, true},     {"removeDirectoryTree", true, true},
                          {"removePath", true, true},          {"removePaths", true, true},
                          {"removeDirectoryContents", false, false}, {"removeFile", true, true}};
        // Six operations times five spellings gives thirty rows, e.g. "removeFile link/.".
        for (int operation = 0; operation < 6; ++operation) {
            for (const char* spelling : {"", "/", "/.", "//", "/./"}) {
                QTest::addRow("%s link%s", operations[operation].name, spelling)
                    << operation << QString::fromLatin1(spelling) << operations[operation].result
                    << operations[operation].linkGone;
            }
        }
    }

    void removalNeverFollowsLinks()
    {
        QFETCH(int, operation);
        QFETCH(QString, spelling);
        QFETCH(bool, result);
        QFETCH(bool, linkGone);
        // The target gets a subfolder and a file, so following the link would visibly lose
        // something.
        const QString target = at(QStringLiteral("precious"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
        QVERIFY(writeFile(target + QStringLiteral("/keep.txt"), "keep"));
        const QString link = at(QStringLiteral("link"));
        QVERIFY(makeLink(target, link));
        const QString named = link + spelling;
        bool ok = false;
        QStringList removed, failed;
        // The cases repeat runOperation's mapping by number, but check removePaths' removed list
        // with QCOMPARE so that a mismatch prints both lists.
        switch (operation) {
        case 0: ok = FileDirTools::removeDirectory(named); break;
        case 1: ok = FileDirTools::removeDirectoryTree(named); break;
        case 2: ok = FileDirTools::removePath(named); break;
        case 3:
            ok = FileDirTools::removePaths({named}, removed, failed);
            QCOMPARE(removed, QStringList{named}); // reported as given
            break;
        case 4: ok = FileDirTools::removeDirectoryContents(named); break;
        case 5: ok = FileDirTools::removeFile(named); break;
        }
        QCOMPARE(ok, result);
        // isSymLink inspects the entry itself, so the link counts as present exactly while the
        // link entry remains, whatever its target.
        QCOMPARE(!QFileInfo(link).isSymLink(), linkGone);
        QCOMPARE(contentOf(target + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QVERIFY(QFileInfo(target + QStringLiteral("/inner")).isDir());
    }

    void removingTreesWithLinksInside()
    {
        // outside is shared by all three rounds, so its keep.txt must survive each removal in
        // turn.
        const QString outside = at(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
        // Round 0 uses removeDirectoryTree and round 1 removeDirectory. Round 2 uses
        // removeDirectoryContents, then requires the folder to be empty and deletes it with rmdir.
        // The tree is rebuilt each round because the previous round removed it.
        for (int operation = 0; operation < 3; ++operation) {
            const QString tree = at(QStringLiteral("tree"));
            QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
            // The 0444 file must still go, because unlinking needs write access to the folder, not
            // the file; the link to outside and the dangling link must go as links.
            QVERIFY(writeFile(tree + QStringLiteral("/sub/f.txt"), "f", 0444));
            QVERIFY(makeLink(outside, tree + QStringLiteral("/sub/out")));
            QVERIFY(makeLink(QStringLiteral("/no/where"), tree + QStringLiteral("/dangling")));
            bool ok = false;
            if (operation == 0)
                ok = FileDirTools::removeDirectoryTree(tree);
            else if (operation == 1)
                ok = FileDirTools::removeDirectory(tree);
            else
                ok = FileDirTools::removeDirectoryContents(tree) && QDir(tree).isEmpty() && QDir().rmdir(tree);
            // The round number labels a failure, showing which function failed.
            QVERIFY2(ok, qPrintable(QString::number(operation)));
            QVERIFY(!QFileInfo::exists(tree));
            QCOMPARE(contentOf(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        }
    }

    void emptyAndRootPathsRemoveNothing()
    {
        // An empty path must not mean the working folder.
        const QString work = at(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeFile(work + QStringLiteral("/keep.txt"), "keep"));
        // With work as the working folder, an empty path taken as "." would empty or delete work
        // and lose keep.txt.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        QStringList removed, failed;
        QVERIFY(!FileDirTools::removeDirectory(QString()));
        QVERIFY(!FileDirTools::removeDirectoryContents(QString()));
        QVERIFY(!FileDirTools::removeDirectoryTree(QString()));
        QVERIFY(!FileDirTools::removePath(QString()));
        QVERIFY(!FileDirTools::removeFile(QString()));
        // removePaths must list the empty entry under failed rather than skip it.
        QVERIFY(!FileDirTools::removePaths({QString()}, removed, failed));
        QCOMPARE(failed, QStringList{QString()});
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(contentOf(work + QStringLiteral("/keep.txt")), QByteArray("keep"));
        // The root is refused before anything is listed.
        QVERIFY(!FileDirTools::removeDirectoryContents(QStringLiteral("/")));
        QVERIFY(!FileDirTools::removeDirectoryTree(QStringLiteral("/")));
        QVERIFY(!FileDirTools::removeDirectory(QStringLiteral("/.")));
        QVERIFY(QFileInfo(QStringLiteral("/dev/null")).exists());
    }

    void removalBasics()
    {
        // A missing file is a failure for removeFile, whereas the two folder removals below treat
        // a missing folder as already done and return true.
        QVERIFY(!FileDirTools::removeFile(at(QStringLiteral("missing"))));
        QVERIFY(writeFile(at(QStringLiteral("ro.txt")), "r", 0444));
        QVERIFY(FileDirTools::removeFile(at(QStringLiteral("ro.txt"))));
        // A dangling link is removed as an entry; isSymLink checks the link itself, since exists()
        // would be false either way.
        QVERIFY(makeLink(QStringLiteral("/no/where"), at(QStringLiteral("dangling"))));
        QVERIFY(FileDirTools::removeFile(at(QStringLiteral("dangling"))));
        QVERIFY(!QFileInfo(at(QStringLiteral("dangling"))).isSymLink());
        QVERIFY(FileDirTools::removeDirectoryContents(at(QStringLiteral("missing"))));
        QVERIFY(FileDirTools::removeDirectoryTree(at(QStringLiteral("missing"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("d/e"))));
        QVERIFY(writeFile(at(QStringLiteral("d/e/f")), "f"));
        QVERIFY(writeFile(at(QStringLiteral("g")), "g"));
        QStringList removed, failed;
        // removePaths goes on after a failure: both existing paths are removed and listed in
        // removed in the given order, the missing one goes to failed, and the overall result is
        // false.
        QVERIFY(!FileDirTools::removePaths({at(QStringLiteral("d")), at(QStringLiteral("g")), at(QStringLiteral("nothing"))}, removed, failed));
        QCOMPARE(removed, (QStringList{at(QStringLiteral("d")), at(QStringLiteral("g"))}));
        QCOMPARE(failed, QStringList{at(QStringLiteral("nothing"))});
    }

    // "s/d/link/.." names the folder "s/d" by its text. Through the link it
    // would be the parent of the link's target: that folder and all in it
    // must stay, and what goes is exactly what the text names.
    void parentOfALinkIsTheFolderHoldingIt_data()
    {
        // Rows with relative set run from root() as the working folder with the spelling as given;
        // the other rows prefix the spelling with root().
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<bool>("relative");
        // The bare spelling names the folder s/d, so removeFile appears only in the own.txt row
        // below, which names a file.
        for (int operation : {RemoveDirectory, RemoveDirectoryTree, RemovePath, RemovePaths, RemoveDirectoryContents})
            QTest::addRow("%s s/d/link/..", operationName(operation)) << operation << QStringLiteral("s/d/link/..") << false;
        QTest::newRow("removeDirectory s/d/link/../.") << int(RemoveDirectory) << QStringLiteral("s/d/link/../.") << false;
        QTest::newRow("removeDirectory relative") << int(RemoveDirectory) << QStringLiteral("s/d/link/..") << true;
        QTest::newRow("removeDirectoryContents s/d/link/../")
            << int(RemoveDirectoryContents) << QStringLiteral("s/d/link/../") << false;
        // The own.txt rows name a file in s/d; resolved through the link they would name
        // elsewhere/own.txt instead.
        QTest::newRow("removeFile s/d/link/../own.txt") << int(RemoveFile) << QStringLiteral("s/d/link/../own.txt") << false;
        QTest::newRow("removePath s/d/link/../own.txt") << int(RemovePath) << QStringLiteral("s/d/link/../own.txt") << false;
    }

    void parentOfALinkIsTheFolderHoldingIt()
    {
        QFETCH(int, operation);
        QFETCH(QString, spelling);
        QFETCH(bool, relative);
        QVERIFY(QDir().mkpath(at(QStringLiteral("s/d/sub"))));
        QVERIFY(writeFile(at(QStringLiteral("s/d/own.txt")), "own"));
        QVERIFY(writeFile(at(QStringLiteral("s/d/sub/deep.txt")), "deep"));
        QVERIFY(writeFile(at(QStringLiteral("s/beside.txt")), "beside"));
        QVERIFY(QDir().mkpath(at(QStringLiteral("elsewhere/target/inner"))));
        // elsewhere/own.txt shares its name with s/d/own.txt but has other content, so a removal
        // resolved through the link would show up here.
        QVERIFY(writeFile(at(QStringLiteral("elsewhere/own.txt")), "elsewhere"));
        QVERIFY(writeFile(at(QStringLiteral("elsewhere/target/keep.txt")), "keep"));
        // s/d/link points at elsewhere/target, whose parent is elsewhere, not s/d.
        QVERIFY(makeLink(at(QStringLiteral("elsewhere/target")), at(QStringLiteral("s/d/link"))));

        const QString previous = QDir::currentPath();
        if (relative)
            QVERIFY(QDir::setCurrent(root()));
        const bool ok = runOperation(operation, relative ? spelling : at(spelling));
        // The working folder is restored before ok is checked, so a failed check does not leave
        // later tests running from root().
        QDir::setCurrent(previous);
        QVERIFY(ok);

        // Untouched behind the link.
        QCOMPARE(namesIn(QFile::encodeName(at(QStringLiteral("elsewhere")))), (QByteArrayList{"own.txt", "target"}));
        QCOMPARE(namesIn(QFile::encodeName(at(QStringLiteral("elsewhere/target")))), (QByteArrayList{"inner", "keep.txt"}));
        QCOMPARE(contentOf(at(QStringLiteral("elsewhere/own.txt"))), QByteArray("elsewhere"));
        QCOMPARE(contentOf(at(QStringLiteral("elsewhere/target/keep.txt"))), QByteArray("keep"));
        // Exactly what the text names is gone.
        QCOMPARE(contentOf(at(QStringLiteral("s/beside.txt"))), QByteArray("beside"));
        const QByteArray d = QFile::encodeName(at(QStringLiteral("s/d")));
        // There are three outcomes. An own.txt spelling removes only that file, leaving link and
        // sub. removeDirectoryContents keeps s/d but empties it, link included. Every other
        // operation removes s/d itself, while s/beside.txt stays in every case.
        if (spelling.endsWith(QLatin1String("own.txt")))
            QCOMPARE(namesIn(d), (QByteArrayList{"link", "sub"}));
        else if (operation == RemoveDirectoryContents)
            QCOMPARE(namesIn(d), QByteArrayList());
        else
            QVERIFY(!existsAsEntry(d));
    }

    // Names that are not valid UTF-8 are removed by their bytes; nothing is
    // left behind while success is reported.
    void namesThatAreNotUtf8_data()
    {
        operationRows({RemoveDirectory, RemoveDirectoryTree, RemovePath, RemovePaths, RemoveDirectoryContents});
    }

    void namesThatAreNotUtf8()
    {
        QFETCH(int, operation);
        const QString tree = at(QStringLiteral("tree"));
        const QByteArray treeBytes = QFile::encodeName(tree);
        QVERIFY(QDir().mkpath(tree));
        // writeFileBytes and mkdir take raw byte paths, so these names never pass through
        // QString's conversion.
        QVERIFY(writeFileBytes(treeBytes + "/caf\xe9.txt", "latin-1 name"));
        QCOMPARE(::mkdir(QByteArray(treeBytes + "/\xff\xfe").constData(), 0755), 0);
        QVERIFY(writeFileBytes(treeBytes + "/\xff\xfe/\x80", "inside"));
        QVERIFY(writeFile(tree + QStringLiteral("/plain.txt"), "plain"));
        // Three entries confirm that the byte-named file and folder exist before anything is
        // removed.
        QCOMPARE(namesIn(treeBytes).size(), 3);

        // The log is captured so that the run must also emit no log lines, not only report
        // success.
        TestSupport::LogCapture log;
        QVERIFY(runOperation(operation, tree));
        if (operation == RemoveDirectoryContents)
            QCOMPARE(namesIn(treeBytes), QByteArrayList());
        else
            QVERIFY(!existsAsEntry(treeBytes));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // FIFOs, sockets and devices in a tree go as entries; nothing opens them
    // (a FIFO without a writer would block an open for good). The removal
    // runs in a child process with a time limit so that a regression fails
    // instead of stalling.
    void specialFilesAreRemovedUnopened()
    {
        // This function runs twice. The parent builds the tree under root() and checks the result.
        // The child, started by runTestInChild, finds the tree through QS_SPECIAL_TREE and only
        // removes.
        const QString tree = TestSupport::isTestChild() ? qEnvironmentVariable("QS_SPECIAL_TREE") : at(QStringLiteral("special"));
        if (TestSupport::isTestChild()) {
            // The entries are reached in different ways: the contents and whole/sub entries by the
            // folder walks, the top-level fifo by removePath and the top-level socket by
            // removeFile.
            QVERIFY(FileDirTools::removeDirectoryContents(tree + QStringLiteral("/contents")));
            QVERIFY(FileDirTools::removeDirectory(tree + QStringLiteral("/whole")));
            QVERIFY(FileDirTools::removePath(tree + QStringLiteral("/fifo")));
            QVERIFY(FileDirTools::removeFile(tree + QStringLiteral("/socket")));
            return;
        }
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/contents")));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/whole/sub")));
        QStringList specials;
        // The empty suffix puts the third fifo and socket directly in tree, for the single-entry
        // calls made in the child.
        for (const QString& folder : {QStringLiteral("/contents"), QStringLiteral("/whole/sub"), QString()}) {
            QCOMPARE(::mkfifo(QFile::encodeName(tree + folder + QStringLiteral("/fifo")).constData(), 0600), 0);
            QVERIFY(makeSocketFile(tree + folder + QStringLiteral("/socket")));
            specials << tree + folder + QStringLiteral("/fifo") << tree + folder + QStringLiteral("/socket");
        }
        // A device node where this user may make one (as root, outside a
        // restricted container): /dev/null's numbers.
        const QString device = tree + QStringLiteral("/whole/sub/null");
        // mknod fails without the privilege to make devices, so the node joins the checks only
        // when it was actually made.
        if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
            specials << device;

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QS_SPECIAL_TREE"), tree);
        QString output;
        // After 30000 ms the child counts as stalled; its output is printed when the exit code is
        // not zero.
        const int code = TestSupport::runTestInChild(QStringLiteral("specialFilesAreRemovedUnopened"), environment,
                                                     &output, 30000);
        QVERIFY2(code == 0, qPrintable(output));
        for (const QString& special : specials)
            QVERIFY2(!existsAsEntry(QFile::encodeName(special)), qPrintable(special));
        // Afterwards tree holds only the emptied contents folder: whole went with removeDirectory,
        // and the top-level fifo and socket went one at a time.
        QCOMPARE(namesIn(QFile::encodeName(tree)), QByteArrayList{"contents"});
        QCOMPARE(namesIn(QFile::encodeName(tree + QStringLiteral("/contents"))), QByteArrayList());
    }

    // A folder inside the tree that its owner may not write: the unprivileged
    // owner cannot empty it, and the removal must say so, after removing all
    // that it can. (As root every folder is writable; hence another user.)
    void readOnlyFolderInsideTheTree_data()
    {
        operationRows({RemoveDirectory, RemoveDirectoryTree, RemovePath, RemovePaths, RemoveDirectoryContents});
    }

    void readOnlyFolderInsideTheTree()
    {
        QFETCH(int, operation);
        const QString tree = at(QStringLiteral("tree"));
        QString why;
        // The lambda's result comes back as bytes, packed as "status|names|log" and split on '|'
        // below, so the check expects exactly three parts.
        const std::optional<QByteArray> outcome = TestSupport::runUnprivilegedBytes(
            [&]() -> QByteArray {
                const QString locked = tree + QStringLiteral("/locked");
                if (!QDir().mkpath(locked) || !writeFile(tree + QStringLiteral("/other.txt"), "o"))
                    return "setup failed";
                for (const char* name : {"a.txt", "b.txt", "c.txt"})
                    if (!writeFile(locked + QLatin1Char('/') + QLatin1String(name), "x"))
                        return "setup failed";
                // An empty folder that may not even be read goes all the same.
                const QString closed = tree + QStringLiteral("/closed");
                if (!QDir().mkpath(closed) || ::chmod(QFile::encodeName(closed).constData(), 0) != 0)
                    return "setup failed";
                // locked becomes 0555 only after its three files exist; with no write permission
                // on it they cannot be unlinked.
                if (::chmod(QFile::encodeName(locked).constData(), 0555) != 0)
                    return "setup failed";
                TestSupport::LogCapture log;
                const bool ok = runOperation(operation, tree);
                const QByteArray left = namesIn(QFile::encodeName(tree)).join(' ') + " / " +
                                        namesIn(QFile::encodeName(locked)).join(' ');
                ::chmod(QFile::encodeName(locked).constData(), 0755);
                return (ok ? "ok|" : "failed|") + left + "|" + log.lines().join(QLatin1Char('\n')).toUtf8();
            },
            &why);
        if (!outcome)
            QSKIP(qPrintable(why));
        // Expected: failure, only locked left in tree (other.txt and the unreadable closed folder
        // went), and all three files still inside locked.
        const QList<QByteArray> parts = outcome->split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0), QByteArray("failed"));
        QCOMPARE(parts.at(1), QByteArray("locked / a.txt b.txt c.txt"));
        const QString line = QString::fromUtf8(parts.at(2));
        // One log line names the first file that failed, with the errno text and number, and
        // counts the other two as "2 more entries". Which of the three comes first depends on
        // listing order, so only the prefix and suffix are checked.
        QVERIFY2(line.startsWith(QStringLiteral("Failed to remove \"%1/locked/").arg(tree)), qPrintable(line));
        QVERIFY2(line.endsWith(QLatin1String(".txt\" Permission denied [13] and 2 more entries")), qPrintable(line));
    }

    // Two removers of one tree at once: what one removes the other finds
    // gone, which is no failure; both succeed and nothing is left.
    void twoRemoversAtOnce()
    {
        const QString tree = at(QStringLiteral("tree"));
        // Each round builds 10 by 10 folders of 20 empty files, 2000 files in all, so the two
        // removals have time to overlap; three rounds repeat the race.
        for (int round = 0; round < 3; ++round) {
            for (int a = 0; a < 10; ++a) {
                for (int b = 0; b < 10; ++b) {
                    const QString folder = tree + QStringLiteral("/a%1/b%2").arg(a).arg(b);
                    QVERIFY(QDir().mkpath(folder));
                    for (int c = 0; c < 20; ++c)
                        QVERIFY(writeFile(folder + QStringLiteral("/f%1").arg(c), QByteArray()));
                }
            }
            bool first = false;
            bool second = false;
            // first is written on the other thread and read only after join(), which orders that
            // write before the read.
            std::thread other([&]() { first = FileDirTools::removeDirectory(tree); });
            second = FileDirTools::removeDirectory(tree);
            other.join();
            QVERIFY(first);
            QVERIFY(second);
            QVERIFY(!existsAsEntry(QFile::encodeName(tree)));
        }
    }

    // A NUL would cut the path short and make it name another entry.
    void nulInThePathRemovesNothing()
    {
        QVERIFY(writeFile(at(QStringLiteral("a.txt")), "a"));
        QVERIFY(QDir().mkpath(at(QStringLiteral("d/sub"))));
        // Each path has a NUL inside; cut at that NUL they would name a.txt and d, which both
        // exist.
        const QString cutName = at(QStringLiteral("a.txt")) + QChar(0) + QStringLiteral("b");
        const QString cutFolder = at(QStringLiteral("d")) + QChar(0) + QStringLiteral("/sub");
        for (const QString& path : {cutName, cutFolder}) {
            // Each of these four functions must refuse both paths.
            for (int operation : {RemoveDirectory, RemovePath, RemoveFile, RemoveDirectoryContents})
                QVERIFY2(!runOperation(operation, path), operationName(operation));
        }
        QCOMPARE(contentOf(at(QStringLiteral("a.txt"))), QByteArray("a"));
        QVERIFY(QFileInfo(at(QStringLiteral("d/sub"))).isDir());
    }

    // Another file system mounted inside the tree (or a folder of this one
    // bound there) is not the tree's to empty: the removal leaves it and
    // fails, having removed the rest.
    void mountsInsideTheTreeAreLeft_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("bind");
        for (int operation : {RemoveDirectory, RemovePath, RemoveDirectoryContents}) {
            QTest::addRow("%s tmpfs", operationName(operation)) << operation << false;
            QTest::addRow("%s bind", operationName(operation)) << operation << true;
        }
    }

    void mountsInsideTheTreeAreLeft()
    {
        QFETCH(int, operation);
        QFETCH(bool, bind);
        // Mounting needs root and can still be refused, e.g. in a container, in which case the
        // test skips.
        if (!TestSupport::isRoot())
            QSKIP("mounting needs root");
        const QString tree = at(QStringLiteral("tree"));
        const QString point = tree + QStringLiteral("/sub/mounted");
        const QString outside = at(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(point));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(tree + QStringLiteral("/sub/f.txt"), "f"));
        // A bind mount makes outside visible at point; otherwise a tmpfs limited to 1m is mounted
        // there.
        const int result = bind ? ::mount(QFile::encodeName(outside).constData(), QFile::encodeName(point).constData(),
                                          nullptr, MS_BIND, nullptr)
                                : ::mount("qs-test", QFile::encodeName(point).constData(), "tmpfs", 0, "size=1m");
        if (result != 0)
            QSKIP(qPrintable(QStringLiteral("mount failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        // The point is recorded at once so that cleanup() unmounts it even if a later check fails.
        mounted = point;
        // Written after mounting, keep.txt lands in the mounted file system, which for a bind is
        // outside itself.
        QVERIFY(writeFile(point + QStringLiteral("/keep.txt"), "keep"));

        TestSupport::LogCapture log;
        // Only sub/f.txt can go; the mount point stays, and with it sub and tree, so the call must
        // report failure.
        QVERIFY(!runOperation(operation, tree));
        QCOMPARE(contentOf(point + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(namesIn(QFile::encodeName(tree + QStringLiteral("/sub"))), QByteArrayList{"mounted"});
        // EBUSY, number 16, comes from the mount point refusing removal, and it is logged with
        // that path.
        QVERIFY(log.hasLine(QStringLiteral("Failed to remove \"%1\" Device or resource busy [16]").arg(point)));
        // For a bind, the same file is also seen through outside, so it must still be there as
        // well.
        if (bind)
            QCOMPARE(contentOf(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    }
};

QS_TEST_MAIN(TestFileDirToolsRemove)
#include "tst_fileDirToolsRemove.moc"
