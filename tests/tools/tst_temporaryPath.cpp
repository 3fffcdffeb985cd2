/*
 * Tests TemporaryPath, which owns a path in the application's temporary folder: how it names
 * paths, makes files, removes what lies at its path, hands ownership over by move, reshapes a
 * name, recognises its own names and purges the folder. init empties the temporary folder before
 * every test function and every data row, so each test starts with no folder at all. Effects on
 * disk are checked with lstat, so a link counts as the link itself and not its target. Several
 * tests predict the next name by drawing one with nextUniqueName and adding one to its counter, so
 * they rely on names of the form pid_counter drawn in increasing order. An object with autoDelete
 * set removes what lies at its path when it is destroyed, so tests that give one path to two
 * objects switch one of them off.
 */
#include "testSupport.h"
#include "fileFixtures.h"

#include "_fileDirTools/fileDirTools.h"
#include "tools/temporaryPath.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <memory>
#include <type_traits>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using FileFixtures::contentOf;
using FileFixtures::makeLink;
using FileFixtures::writeFile;

// Copying is ruled out at compile time so that a path never has two owners that would each remove
// it; moves must not throw so ownership can be handed over without risk.
static_assert(!std::is_copy_constructible_v<TemporaryPath>, "two owners could remove one file");
static_assert(!std::is_copy_assignable_v<TemporaryPath>, "two owners could remove one file");
static_assert(std::is_nothrow_move_constructible_v<TemporaryPath>);
static_assert(std::is_nothrow_move_assignable_v<TemporaryPath>);

namespace {

// Uses lstat rather than QFileInfo::exists, which follows links: a dangling link still counts as
// present, and a link to a folder is checked itself.
bool present(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString tempFolder()
{
    return FileDirTools::temporaryFolderPath();
}

// An empty temporary folder for each test.
void emptyTemporaryFolder()
{
    // Removes the whole temporary folder, not just its contents;
    // namesAreProcessUniqueAndCreateNothing relies on the folder being absent at the start.
    QVERIFY(FileDirTools::removeDirectory(tempFolder()));
}

} // namespace

class TestTemporaryPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { emptyTemporaryFolder(); }

    void namesAreProcessUniqueAndCreateNothing()
    {
        const QString folder = tempFolder();
        // The folder lies under the sandbox root, so no test touches real user data.
        QVERIFY(folder.startsWith(TestSupport::Sandbox::root()));
        QVERIFY(folder.endsWith(QStringLiteral("/Quillara/temp")));
        // Nothing exists yet; constructing a TemporaryPath is what creates the folder (checked
        // further down).
        QVERIFY(!present(folder));

        TemporaryPath first;
        TemporaryPath second;
        // The folder is escaped because it can contain regex metacharacters such as dots; with pid
        // 4711 a match is ".../temp/4711_0.tmp".
        const QRegularExpression shape(QStringLiteral("^%1/%2_\\d+\\.tmp$")
                                           .arg(QRegularExpression::escape(folder))
                                           .arg(QCoreApplication::applicationPid()));
        QVERIFY2(shape.match(first.path()).hasMatch(), qPrintable(first.path()));
        QVERIFY2(shape.match(second.path()).hasMatch(), qPrintable(second.path()));
        QVERIFY(first.path() != second.path());
        QCOMPARE(first.path(), first.path()); // named once, then stable
        QVERIFY(QFileInfo(folder).isDir());
        // Naming makes the folder but never the file itself.
        QVERIFY(!present(first.path()));
        QVERIFY(TemporaryPath::isTemporaryPath(first.path()));

        // A name an earlier process with this id left behind is not reused.
        const QString pid = QString::number(QCoreApplication::applicationPid());
        // Takes the counter after the underscore of a freshly drawn name and adds one, which gives
        // the name the next object would get; if the drawn counter is 5, the stale file is
        // pid_6.tmp.
        const int next = TemporaryPath::nextUniqueName().section(QLatin1Char('_'), 1).toInt() + 1;
        const QString stale = QStringLiteral("%1/%2_%3.tmp").arg(folder, pid).arg(next);
        QVERIFY(writeFile(stale, "left over"));
        // third is expected to skip the occupied name rather than take over the stale file.
        TemporaryPath third;
        QVERIFY(third.path() != stale);
        // The leftover file is neither reused nor overwritten.
        QCOMPARE(contentOf(stale), QByteArray("left over"));
    }

    // The file is made new, private and empty: a named path where something
    // already lies, a link included, fails and leaves it; an unnamed object
    // skips a taken name and owns the file it made.
    void createFileMakesANewFile()
    {
        const QString pid = QString::number(QCoreApplication::applicationPid());
        // As above, this predicts the next generated name; a link is placed exactly there so the
        // unnamed object meets a taken name.
        const int next = TemporaryPath::nextUniqueName().section(QLatin1Char('_'), 1).toInt() + 1;
        const QString taken = QStringLiteral("%1/%2_%3.tmp").arg(tempFolder(), pid).arg(next);
        const QString target = tempFolder() + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(tempFolder()));
        QVERIFY(writeFile(target, "target"));
        // The link points at a real file, so following it would show up as a changed target.
        QVERIFY(makeLink(target, taken));

        QString made;
        {
            // An unnamed object with autoDelete on: it draws a name itself and removes its file
            // when destroyed.
            TemporaryPath fresh(true);
            // createFile returns an open descriptor, or -1 with errno set on failure.
            const int descriptor = fresh.createFile();
            QVERIFY(descriptor >= 0);
            made = fresh.path();
            // A different path proves the taken name was skipped instead of reused.
            QVERIFY(made != taken);
            struct stat info;
            QCOMPARE(::fstat(descriptor, &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(info.st_size, off_t(0));
            // No permission bits at all for group or others, so the file is private.
            QCOMPARE(int(info.st_mode & 077), 0);
            // The descriptor is open for writing.
            QCOMPARE(::write(descriptor, "x", 1), ssize_t(1));
            ::close(descriptor);

            // A path given explicitly is not renamed: createFile must fail on the existing link
            // instead of following it.
            TemporaryPath onLink(taken, true);
            errno = 0;
            QCOMPARE(onLink.createFile(), -1);
            // EEXIST shows the file was created exclusively, not opened through the link.
            QCOMPARE(errno, EEXIST);
            // Switched off so leaving the scope does not remove the link the test checks next.
            onLink.setAutoDelete(false);
        }
        // fresh removed the file it made when it went out of scope.
        QVERIFY(!present(made));
        QVERIFY(QFileInfo(taken).isSymLink());
        // The link's target kept its content, so nothing was written through the link.
        QCOMPARE(contentOf(target), QByteArray("target"));
    }

    void namesStayUniqueAcrossThreads()
    {
        constexpr int threads = 4;
        constexpr int perThread = 2000;
        QList<QStringList> names(threads);
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // Each thread appends only to its own list, so the lists need no lock; only
            // nextUniqueName is shared.
            workers.emplace_back(QThread::create([&names, t]() {
                for (int i = 0; i < perThread; ++i)
                    names[t].append(TemporaryPath::nextUniqueName());
            }));
            workers.back()->start();
        }
        QSet<QString> all;
        for (int t = 0; t < threads; ++t) {
            QVERIFY(workers[t]->wait(30000));
            for (const QString& name : names.at(t))
                all.insert(name);
        }
        // 4 × 2000 = 8000 names; any duplicate from a race makes the set smaller.
        QCOMPARE(all.size(), threads * perThread);
    }

    // What lies at an owned path goes with its owner: a file, a folder with
    // its contents, a link as a link (never what it points to).
    void autoDeleteRemovesWhatLiesThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("autoDelete");
        // Six kinds, each in an owned and a not-owned row, twelve rows in all.
        for (const char* kind : {"file", "folder", "link to folder", "dangling link", "fifo", "nothing"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, owned").arg(QLatin1String(kind)))) << kind << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, not owned").arg(QLatin1String(kind)))) << kind << false;
        }
    }

    void autoDeleteRemovesWhatLiesThere()
    {
        QFETCH(QString, kind);
        QFETCH(bool, autoDelete);
        // A folder outside the temporary folder, reached only through links, shows that removal
        // never follows a link out.
        const QString outside = TestSupport::Sandbox::root() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));

        QString path;
        {
            TemporaryPath temporary(autoDelete);
            path = temporary.path();
            // Native bytes for mkfifo, which takes a C path.
            const QByteArray native = QFile::encodeName(path);
            if (kind == "file") {
                QVERIFY(writeFile(path, "data"));
            } else if (kind == "folder") {
                QVERIFY(QDir().mkpath(path + QStringLiteral("/inner/deeper")));
                QVERIFY(writeFile(path + QStringLiteral("/inner/deeper/f"), "x"));
                // A link inside the folder to the outside: removing the folder must remove the
                // link, not empty the folder it points to.
                QVERIFY(makeLink(outside, path + QStringLiteral("/inner/out")));
            } else if (kind == "link to folder") {
                QVERIFY(makeLink(outside, path));
            } else if (kind == "dangling link") {
                // A dangling link exists for lstat but not for stat, so it checks that removal
                // works on the link itself.
                QVERIFY(makeLink(QStringLiteral("/nonexistent/target"), path));
            } else if (kind == "fifo") {
                // A fifo is neither a file nor a folder, yet it must go like one.
                QCOMPARE(::mkfifo(native.constData(), 0600), 0);
            }
            // Before destruction, something lies at the path unless the kind is "nothing".
            QCOMPARE(present(path), kind != "nothing");
        }
        // After destruction, the entry is left only when it was made and not owned; "nothing" with
        // autoDelete on must simply do nothing.
        QCOMPARE(present(path), kind != "nothing" && !autoDelete);
        QCOMPARE(contentOf(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QVERIFY(FileDirTools::removePath(outside));
    }

    void movingHandsOverOwnership()
    {
        QString path;
        {
            TemporaryPath owner;
            path = owner.path();
            QVERIFY(writeFile(path, "data"));
            // Moving hands autoDelete to the new object and clears it on the source, so the path
            // keeps exactly one owner.
            TemporaryPath moved(std::move(owner));
            QCOMPARE(moved.path(), path);
            QVERIFY(moved.autoDelete());
            QVERIFY(!owner.autoDelete());
            {
                // inner takes ownership from moved and removes the file when this block ends.
                TemporaryPath inner = std::move(moved);
            }
            QVERIFY(!present(path)); // the last owner has gone
            // The file is written again; both remaining objects are moved-from and own nothing.
            QVERIFY(writeFile(path, "again"));
        }
        // Neither moved-from object removes anything.
        QVERIFY(present(path));
        QVERIFY(QFile::remove(path));

        // Assignment removes the old path of its target first.
        TemporaryPath target;
        const QString oldPath = target.path();
        QVERIFY(writeFile(oldPath, "old"));
        TemporaryPath source;
        const QString newPath = source.path();
        QVERIFY(writeFile(newPath, "new"));
        // Move assignment first removes the file at target's old path, then takes source's path
        // and ownership.
        target = std::move(source);
        QVERIFY(!present(oldPath));
        QCOMPARE(target.path(), newPath);
        // The adopted file is intact.
        QCOMPARE(contentOf(newPath), QByteArray("new"));

        // Two objects given the same path: one move leaves one owner, and the
        // file survives the assignment.
        TemporaryPath again(newPath, true);
        // Here target's old path equals the new one, so removing the old path first would destroy
        // the very file target now owns; the content must survive.
        target = std::move(again);
        QCOMPARE(contentOf(newPath), QByteArray("new"));
        target.setAutoDelete(false);
    }

    void setPathRemovesTheOldPathOnlyWhenItChanges()
    {
        TemporaryPath temporary;
        const QString first = temporary.path();
        QVERIFY(writeFile(first, "1"));
        // Setting the same path again removes nothing.
        temporary.setPath(first);
        QVERIFY(present(first));
        TemporaryPath other;
        const QString second = other.path();
        // other names second but does not own it, so only temporary removes it later.
        other.setAutoDelete(false);
        // A changed path makes an owning object remove what lay at its old path.
        temporary.setPath(second);
        QVERIFY(!present(first));
        QCOMPARE(temporary.path(), second);

        // keeper does not own its path, so changing the path leaves the old file.
        TemporaryPath keeper(false);
        const QString kept = keeper.path();
        QVERIFY(writeFile(kept, "k"));
        keeper.setPath(second);
        QVERIFY(present(kept));
        QVERIFY(QFile::remove(kept));
    }

    // Nothing around an empty path is ever removed, whatever is done to it.
    void emptyPathIsNeverRemoved_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reshape");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral("  ") << QString();
        QTest::newRow("empty, suffix set") << QString() << QStringLiteral("suffix");
        QTest::newRow("empty, base name extended") << QString() << QStringLiteral("append");
    }

    void emptyPathIsNeverRemoved()
    {
        QFETCH(QString, path);
        QFETCH(QString, reshape);
        // The working folder holds names that an empty or blank path, resolved relative to it,
        // could hit: "." itself, a blank name, ".txt" after setting a suffix, and an ordinary
        // file.
        const QString work = TestSupport::Sandbox::root() + QStringLiteral("/cwd");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/sub")));
        QVERIFY(writeFile(work + QStringLiteral("/file.txt"), "f"));
        QVERIFY(writeFile(work + QStringLiteral("/.txt"), "hidden"));
        QVERIFY(writeFile(work + QStringLiteral("/  "), "blank"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        {
            // Owning, so both remove and the destructor would act if they treated the path as
            // real.
            TemporaryPath temporary(path, true);
            if (reshape == "suffix")
                temporary.setSuffix(QStringLiteral("txt"));
            else if (reshape == "append")
                temporary.appendToBaseName(QStringLiteral("x"));
            // Reshaping an empty path leaves it empty instead of producing a name such as ".txt".
            QCOMPARE(temporary.path(), path);
            temporary.remove();
        }
        // The working folder is restored before the checks, so a failing check does not leave it
        // changed for later tests.
        QVERIFY(QDir::setCurrent(previous));
        for (const char* name : {"sub", "file.txt", ".txt", "  "})
            QVERIFY2(present(work + QLatin1Char('/') + QLatin1String(name)), name);
        QVERIFY(FileDirTools::removeDirectory(work));
    }

    void reshapingThePath_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        // The base name is the generated name without its suffix, e.g. "4711_3" for
        // ".../4711_3.tmp".
        QTest::addColumn<QString>("expectedName"); // %1 stands for the base name
        QTest::addColumn<bool>("stillTemporary");
        QTest::newRow("suffix") << "suffix" << "xml" << "%1.xml" << true;
        // An empty suffix drops the extension: "4711_3.tmp" becomes "4711_3".
        QTest::newRow("no suffix") << "suffix" << "" << "%1" << true;
        // Two dots leave a name no longer recognised as temporary.
        QTest::newRow("double suffix") << "suffix" << "tar.gz" << "%1.tar.gz" << false;
        // Appending changes the part before the suffix, so the name no longer has the
        // digits_digits shape.
        QTest::newRow("append") << "append" << "_part" << "%1_part.tmp" << false;
        QTest::newRow("append text") << "append" << "x" << "%1x.tmp" << false;
        QTest::newRow("file name") << "name" << "data.bin" << "data.bin" << false;
        // Empty names, "..", and names with either separator are refused: the generated name
        // stays, and so does the folder.
        QTest::newRow("empty file name") << "name" << "" << "%1.tmp" << true;
        QTest::newRow("file name ..") << "name" << ".." << "%1.tmp" << true;
        QTest::newRow("file name with slash") << "name" << "../../escape" << "%1.tmp" << true;
        QTest::newRow("file name with backslash") << "name" << "..\\..\\escape" << "%1.tmp" << true;
    }

    void reshapingThePath()
    {
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(QString, expectedName);
        QFETCH(bool, stillTemporary);
        TemporaryPath temporary;
        const QString base = QFileInfo(temporary.path()).completeBaseName();
        if (operation == "suffix")
            temporary.setSuffix(argument);
        else if (operation == "append")
            temporary.appendToBaseName(argument);
        else
            temporary.setFileName(argument);
        const QString path = temporary.path();
        // No operation moves the path out of the temporary folder.
        QCOMPARE(QFileInfo(path).absolutePath(), tempFolder());
        QCOMPARE(QFileInfo(path).fileName(), QString(expectedName).replace(QLatin1String("%1"), base));
        QCOMPARE(TemporaryPath::isTemporaryPath(path), stillTemporary);
    }

    void setFileNameOnAGivenPath()
    {
        TemporaryPath temporary(QStringLiteral("/some/folder/old.txt"), false);
        temporary.setFileName(QStringLiteral("new.txt"));
        // Only the last component is replaced; the folder part stays.
        QCOMPARE(temporary.path(), QStringLiteral("/some/folder/new.txt"));
        TemporaryPath empty(QString(), false);
        empty.setFileName(QStringLiteral("alone.txt"));
        // On an empty path the new name stands alone, as a relative path.
        QCOMPARE(empty.path(), QStringLiteral("alone.txt"));
    }

    void recognisingTemporaryPaths_data()
    {
        QTest::addColumn<QString>("path"); // %1 stands for the temporary folder
        QTest::addColumn<bool>("expected");
        // Accepted: a digits_digits name directly in the folder, with any suffix or none, or
        // anything beneath such an entry.
        QTest::newRow("named") << "%1/4711_0.tmp" << true;
        QTest::newRow("other suffix") << "%1/4711_12.xml" << true;
        QTest::newRow("no suffix") << "%1/4711_12" << true;
        QTest::newRow("inside a temporary folder") << "%1/1_2.tmp/3_4.tmp" << true;
        QTest::newRow("letters") << "%1/a_b.tmp" << false;
        QTest::newRow("three parts") << "%1/1_2_3.tmp" << false;
        QTest::newRow("one part") << "%1/12.tmp" << false;
        // The first part has eleven digits, more than a 32-bit int holds.
        QTest::newRow("number too big") << "%1/99999999999_1.tmp" << false;
        // A folder whose name only begins with the temporary folder's name is not inside it.
        QTest::newRow("sibling folder with the same prefix") << "%1x/1_2.tmp" << false;
        // A ".." that leads back out of the folder is rejected, even though the text starts with
        // the folder.
        QTest::newRow("out through ..") << "%1/../1_2.tmp" << false;
        QTest::newRow("elsewhere") << "/tmp/1_2.tmp" << false;
        QTest::newRow("the folder itself") << "%1" << false;
        QTest::newRow("empty") << "" << false;
    }

    void recognisingTemporaryPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        // Rows without "%1" are passed as they are; QString::arg on a string with no placeholder
        // warns.
        QCOMPARE(TemporaryPath::isTemporaryPath(path.contains(QLatin1String("%1")) ? path.arg(tempFolder()) : path),
                 expected);
    }

    // Purging removes what this and ended processes left, but not what a
    // running process still uses, nor anything outside the folder.
    void purgeSparesOtherRunningProcesses()
    {
        QProcess other;
        // A running process whose pid names entries that must survive the purge.
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        const QString otherPid = QString::number(other.processId());
        const QString ownPid = QString::number(QCoreApplication::applicationPid());
        const QString folder = tempFolder();
        QVERIFY(QDir().mkpath(folder));
        const QString outside = TestSupport::Sandbox::root() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));

        const auto at = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };
        QVERIFY(writeFile(at(ownPid + QStringLiteral("_0.tmp")), "mine"));
        QVERIFY(writeFile(at(ownPid + QStringLiteral("_1.tmp")), "mine, kept"));
        QVERIFY(writeFile(at(otherPid + QStringLiteral("_0.tmp")), "theirs"));
        QVERIFY(writeFile(at(otherPid + QStringLiteral("_3.xml")), "theirs"));
        QVERIFY(QDir().mkpath(at(otherPid + QStringLiteral("_1.tmp/inner"))));
        // "2x" is not a digits counter, yet the entry belongs to the running process and must
        // stay.
        QVERIFY(writeFile(at(otherPid + QStringLiteral("_2x.tmp")), "theirs, appended"));
        // Entries of a pid that is not running here, expected to go.
        QVERIFY(writeFile(at(QStringLiteral("0_0.tmp")), "nobody's"));
        QVERIFY(QDir().mkpath(at(QStringLiteral("stray/deep/er"))));
        // A link out of a stray folder: purging must delete the link, not follow it.
        QVERIFY(makeLink(outside, at(QStringLiteral("stray/deep/out"))));
        QVERIFY(makeLink(outside, at(QStringLiteral("link"))));
        QVERIFY(writeFile(at(QStringLiteral(".hidden")), "h"));
        // A name whose bytes are not valid UTF-8, written as raw bytes because a QString cannot
        // carry it unchanged.
        const QByteArray notUtf8 = QFile::encodeName(folder) + "/bad\xff\xfe.tmp";
        QVERIFY(FileFixtures::writeFileBytes(notUtf8, "b"));

        // The listed path is spared even though it belongs to this process.
        TemporaryPath::purgeTemporaryFolder({at(ownPid + QStringLiteral("_1.tmp"))});

        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.sort();
        // Survivors: the spared entry of this process and every entry of the running one, folder
        // included; all else goes, hidden and undecodable names too.
        QStringList expected = {ownPid + QStringLiteral("_1.tmp"), otherPid + QStringLiteral("_0.tmp"),
                                otherPid + QStringLiteral("_1.tmp"), otherPid + QStringLiteral("_2x.tmp"),
                                otherPid + QStringLiteral("_3.xml")};
        expected.sort();
        QCOMPARE(left, expected);
        // Checked both through the decoded name and through the raw bytes, since decoding may not
        // give back the same name.
        QVERIFY(!present(QFile::decodeName(notUtf8)) && ::access(notUtf8.constData(), F_OK) != 0);
        QCOMPARE(contentOf(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

        // Once the other process has ended, its entries go too.
        other.kill();
        QVERIFY(other.waitForFinished());
        // With the other process ended and nothing spared, every entry goes but the folder itself
        // stays.
        TemporaryPath::purgeTemporaryFolder();
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(contentOf(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QVERIFY(FileDirTools::removePath(outside));
    }

    // A temporary folder replaced by a link is not followed and emptied.
    void purgeDoesNotFollowALinkedFolder()
    {
        const QString folder = tempFolder();
        const QString elsewhere = TestSupport::Sandbox::root() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(writeFile(elsewhere + QStringLiteral("/0_0.tmp"), "precious"));
        QVERIFY(FileDirTools::removeDirectory(folder));
        // The temporary folder is replaced by a link to a folder that holds an entry named like a
        // dead process's.
        QVERIFY(makeLink(elsewhere, folder));
        TemporaryPath::purgeTemporaryFolder();
        // The target's entry survives, so the purge did not go through the link.
        QCOMPARE(contentOf(elsewhere + QStringLiteral("/0_0.tmp")), QByteArray("precious"));
        // QFile::remove on a link removes the link only.
        QVERIFY(QFile::remove(folder));
        QVERIFY(FileDirTools::removePath(elsewhere));

        // A missing folder is nothing to purge.
        TemporaryPath::purgeTemporaryFolder();
        QVERIFY(!present(folder));
    }

    // The folders made on the way to the temporary folder (the user's data
    // folder, the application's and its "temp") are this user's alone,
    // whatever the umask, so that nobody else can take a temporary's name or
    // put something in its place; a folder already there keeps its mode.
    void madeFoldersArePrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("dataFolderThere");
        // Masks from none to 0277, which even removes the owner's write bit; the made folders must
        // end up 0700 whatever the mask.
        for (const int mask : {0, 002, 022, 077, 0277}) {
            QTest::addRow("umask %03o", mask) << mask << false;
            QTest::addRow("umask %03o, data folder there", mask) << mask << true;
        }
    }

    void madeFoldersArePrivate()
    {
        QFETCH(int, mask);
        QFETCH(bool, dataFolderThere);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(tempFolder().startsWith(data + QStringLiteral("/Quillara/")));
        // Wipes the data location so all folders on the way are made anew; it lies inside the
        // sandbox, as tempFolder does.
        QVERIFY(QDir(data).removeRecursively());
        if (dataFolderThere)
            QCOMPARE(::mkdir(QFile::encodeName(data).constData(), 0755), 0);
        // The umask is changed only around naming and file creation, and restored before any check
        // that could return early and leave it changed.
        const mode_t previous = ::umask(mode_t(mask));
        TemporaryPath path;
        const QString named = path.path();
        // An unnamed temporary object makes the file; it is destroyed at the end of this
        // statement, while the descriptor stays open.
        const int descriptor = TemporaryPath().createFile();
        ::umask(previous);
        QVERIFY(descriptor >= 0);
        ::close(descriptor);
        QVERIFY(named.startsWith(tempFolder() + QLatin1Char('/')));
        const auto modeOf = [](const QString& folder) {
            struct stat info;
            // -1 when the path is missing or not a folder; lstat makes a linked folder count as
            // missing.
            return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
                       ? int(info.st_mode & 07777)
                       : -1;
        };
        QCOMPARE(modeOf(data), dataFolderThere ? 0755 : 0700);
        QCOMPARE(modeOf(data + QStringLiteral("/Quillara")), 0700);
        QCOMPARE(modeOf(tempFolder()), 0700);
    }

    void debugOutput()
    {
        TemporaryPath temporary(QStringLiteral("/x/y.tmp"), false);
        TestSupport::LogCapture log;
        // The debug output shows the path in quotes and the autodelete flag.
        qDebug() << temporary;
        QVERIFY2(log.hasLine(QStringLiteral("path=\"/x/y.tmp\" autodelete=false")), qPrintable(log.lines().join('\n')));
        TemporaryPath unnamed;
        qDebug() << unnamed;
        // An unnamed object prints its generated path in the temporary folder, ending in .tmp,
        // with autodelete true.
        QVERIFY2(log.contains(QStringLiteral("path=\"%1/").arg(tempFolder())), qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(QStringLiteral(".tmp\" autodelete=true")));
    }
};

QS_TEST_MAIN(TestTemporaryPath)
#include "tst_temporaryPath.moc"
