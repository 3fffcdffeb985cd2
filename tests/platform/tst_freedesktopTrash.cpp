/*
 * Tests the freedesktop trash module: reading and writing .trashinfo text, percent-encoding of
 * paths, moving items into the home trash or into a volume's trash folder, listing, restoring, and
 * the error codes and log lines of refused moves. Each test starts from init(), which empties the
 * sandbox's trash folder and the home trash and points XDG_DATA_HOME at the sandbox home. Tests
 * that need another user run code through TestSupport::runUnprivileged, or fork with startAs and
 * talk to the child through say, awaitByte and finish. Tests that need a second volume mount a
 * small tmpfs through TmpfsMount and skip without root. Results are checked on disk with lstat-
 * and nftw-based helpers, which see links as links and handle names that are no UTF-8.
 */
#include "platform/freedesktopTrash.h"
#include "platform/fileServices.h"
#include "platform/mountTable.h"
#include "fileFixtures.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// Every test's scratch folder; init removes and recreates it, so a test can make paths below it
// without clearing up.
QString root()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/trash");
}

// Joins with one slash and normalises nothing, so forms such as "dir/..", "dir/." or "link/" reach
// moveToTrash exactly as written, which refusedMoves and symbolicLinkTrashedAsLink rely on.
QString at(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

// Matches the XDG_DATA_HOME that init sets plus "/Trash"; tests that point XDG_DATA_HOME elsewhere
// move the trash away from this path.
QString homeTrash()
{
    return TestSupport::Sandbox::home() + QStringLiteral("/.local/share/Trash");
}

// Uses lstat, so a link reports itself, not its target; this is how the tests tell a trashed link
// from its folder.
struct stat statusOf(const QString& path)
{
    struct stat info;
    std::memset(&info, 0, sizeof info);
    // On failure st_ino becomes 0 and memset has zeroed all other fields, so comparing the inode
    // of a missing path fails instead of reading uninitialised memory.
    if (::lstat(native(path).constData(), &info) != 0)
        info.st_ino = 0;
    return info;
}

// Removes a tree by the bytes of its names (QDir cannot name those that are
// no UTF-8), never following a link.
void removeTree(const QString& path)
{
    ::nftw(native(path).constData(),
           [](const char* name, const struct stat*, int, struct FTW*) {
               ::remove(name);
               // Returning 0 keeps the walk going even when one removal fails. FTW_DEPTH visits a
               // folder's contents before the folder, so each folder is empty when remove reaches
               // it; FTW_PHYS removes a link itself; 16 caps the descriptors nftw keeps open.
               return 0;
           }, 16,
           FTW_DEPTH | FTW_PHYS);
}

QStringList namesIn(const QString& folder)
{
    // Hidden and System are included so dot-names, fifos and dangling links count too; sorting by
    // name gives a fixed order for list comparisons. A missing folder yields an empty list, the
    // same as an empty folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A small tmpfs inside the sandbox, unmounted when the guard ends.
class TmpfsMount
{
public:
    // Makes the mount point, then mounts a 4 MiB tmpfs with mode 1777 so that every user can
    // create entries at its top. The errno text is taken at once, before a later call can change
    // errno.
    explicit TmpfsMount(const QString& path)
        : point(path)
    {
        QDir().mkpath(path);
        mounted = ::mount("tmpfs", native(path).constData(), "tmpfs", 0, "size=4m,mode=1777") == 0;
        reason = mounted ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    // MNT_DETACH unmounts even while a file or current folder on the volume is still in use, so a
    // test that fails midway still leaves no mount behind.
    ~TmpfsMount()
    {
        if (mounted)
            ::umount2(native(point).constData(), MNT_DETACH);
    }
    // Copying is deleted so that exactly one object owns the mount and unmounts it.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool isMounted() const { return mounted; }
    QString why() const { return reason; }

private:
    QString point;
    // Only true when mount returned 0; the destructor unmounts only then, and tests skip on false.
    bool mounted = false;
    QString reason;
};


// The two users of the shared-place tests: the one whose items are trashed
// and another local user who can write to the same top folder.
constexpr uid_t victimUid = 65534;
// The two uids are passed to chown and startAs as plain numbers; the test does not look them up as
// named users.
constexpr uid_t otherUid = 65533;

// A forked child running as uid (gid the same) until work returns; the
// parent talks to it through two pipes.
struct UserChild
{
    // pid -1 marks a child that never started, because a pipe failed; callers check pid > 0 before
    // using the descriptors.
    pid_t pid = -1;
    // Write end of the parent-to-child pipe; -1 once closed or never opened, which finish checks.
    int toChild = -1;
    // Read end of the child-to-parent pipe; finish reads it to end of file.
    int fromChild = -1;
};

// down carries bytes from parent to child, up from child to parent. If the second pipe fails, the
// first is closed and the default UserChild with pid -1 is returned.
UserChild startAs(uid_t uid, const std::function<void(int in, int out)>& work)
{
    int down[2];
    int up[2];
    UserChild child;
    if (::pipe(down) != 0)
        return child;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return child;
    }
    child.pid = ::fork();
    // The child drops its supplementary groups first, then the gid, then the uid, because after
    // setresuid it would lack the right to change groups. Exit code 3 shows up in finish as a
    // failed child.
    if (child.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        // work gets the child's read end of down and write end of up; _exit afterwards skips
        // atexit handlers and static destructors that belong to the parent's copy of the process.
        work(down[0], up[1]);
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    // The parent closes the ends it does not use, so reading fromChild reaches end of file as soon
    // as the child exits instead of blocking on the parent's own write end.
    child.toChild = down[1];
    child.fromChild = up[0];
    return child;
}

// Loops because write may take fewer bytes than asked; it stops silently on an error or a
// zero-byte write, leaving the rest unsent.
void say(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// One byte from the other side (a go-ahead), false at its end.
bool awaitByte(int fd)
{
    // A read of 0 (the other end closed) or -1 gives false, so a child waiting for a go-ahead ends
    // its work when the parent closes the pipe.
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

// Waits for the child; what it wrote up to its end.
QByteArray finish(UserChild& child)
{
    // Closing the write end first lets a child blocked in awaitByte see end of file instead of
    // waiting forever.
    if (child.toChild >= 0)
        ::close(child.toChild);
    // readAllFrom returns once the child's write end closes, which happens when the child exits.
    const QByteArray out = readAllFrom(child.fromChild);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // A signal or a non-zero exit appends a marker with the raw wait status, so a comparison of
    // the report shows why it failed; the exchanging child in anotherUsersPlace is killed with
    // SIGKILL, and its marked output is ignored there.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return out + "\n<child failed, wait status " + QByteArray::number(status) + ">";
    return out;
}

// Lets both test users reach root() and its folders.
void openSandboxToUsers()
{
    ::chmod(native(TestSupport::Sandbox::root()).constData(), 0711);
    ::chmod(native(root()).constData(), 0755);
}

// A folder of uid with files/ and info/ open to everyone: what another user
// would put where the victim's trash folder should be.
bool makeDecoy(const QString& path, uid_t uid)
{
    // Parent first, then files/ and info/, so each mkdir has an existing parent. The chmod repeats
    // the mode because mkdir's mode is reduced by the umask; the chown hands each folder to uid.
    // Any failing step gives false.
    for (const QString& folder : {path, path + QStringLiteral("/files"), path + QStringLiteral("/info")}) {
        if (::mkdir(native(folder).constData(), 0777) != 0 || ::chmod(native(folder).constData(), 0777) != 0
            || ::chown(native(folder).constData(), uid, uid) != 0)
            return false;
    }
    // All three folders exist, are open to everyone and belong to uid.
    return true;
}

// Every file below folder (not following links) as "owner path".
QStringList filesWithOwners(const QString& folder)
{
    // The nftw callback is a plain function pointer and cannot capture, so it reaches the list
    // through this static pointer, set for the walk and cleared after; two walks at once on
    // different threads would share it.
    static QStringList* found = nullptr;
    QStringList list;
    found = &list;
    ::nftw(native(folder).constData(),
           [](const char* name, const struct stat* info, int type, struct FTW*) {
               // Only regular files are listed. The uid recorded is that of the folder holding the
               // file, not of the file, since the tests ask whose folder each file lies in.
               if (type == FTW_F && S_ISREG(info->st_mode)) {
                   struct stat parent;
                   const QByteArray path(name);
                   // Everything before the last slash; nftw names below an absolute start always
                   // contain one, e.g. "/s/trash/shared/work/f3" gives "/s/trash/shared/work".
                   const QByteArray folderPath = path.left(path.lastIndexOf('/'));
                   ::lstat(folderPath.constData(), &parent);
                   // The line is "uid path"; anotherUsersPlace splits at the first blank, so
                   // blanks inside the path do no harm.
                   found->append(QStringLiteral("%1 %2").arg(parent.st_uid).arg(QString::fromUtf8(path)));
               }
               // Returning 0 continues the walk past files it could not stat.
               return 0;
           }, 16, FTW_PHYS);
    // Cleared so a later call cannot append through a pointer to a list that no longer exists.
    found = nullptr;
    return list;
}

} // namespace

// Each slot runs after init, so every test sees an empty sandbox trash folder, no home trash and
// the default XDG_DATA_HOME.
class TestFreedesktopTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Names that are no UTF-8 would outlive the sandbox's own removal.
    void cleanupTestCase()
    {
        // Names that are no UTF-8 are removed by their bytes here, since the sandbox's own removal
        // goes through QDir.
        removeTree(root());
        removeTree(homeTrash());
    }

    void init()
    {
        // Removing both trees first means no item, trash entry or mount point from an earlier test
        // is seen; root() is then made again empty.
        removeTree(root());
        removeTree(homeTrash());
        QVERIFY(QDir().mkpath(root()));
        // Reset on every test because several tests point XDG_DATA_HOME at their own data folder
        // and do not restore it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(TestSupport::Sandbox::home() + QStringLiteral("/.local/share")));
        // Clears any mount-info path an earlier test set, e.g. the missing file secondVolume uses
        // for its row without a mount table.
        MountTable::setMountInfoPath(QString());
    }

    void parseTrashInfo_data()
    {
        // text is fed to the parser; valid says whether a result is expected; path is the decoded
        // Path bytes; date is the expected deletion date as a string, or empty when the result
        // must have no valid date.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("date");

        // %20 decodes to a blank, and 29 February of a leap year at 23:59:58 parses as a valid
        // date.
        QTest::newRow("ordinary") << QByteArray("[Trash Info]\nPath=/home/u/a%20b.txt\nDeletionDate=2024-02-29T23:59:58\n")
                                  << true << QByteArray("/home/u/a b.txt") << "2024-02-29T23:59:58";
        // CRLF line ends, a comment before the group, keys in either order and a Path in a later
        // group all leave the first group's Path as the result.
        QTest::newRow("CRLF, comment, other group after")
            << QByteArray("# made by hand\r\n[Trash Info]\r\nDeletionDate=2023-01-02T03:04:05\r\nPath=rel/x\r\n[Other]\r\nPath=/ignored\r\n")
            << true << QByteArray("rel/x") << "2023-01-02T03:04:05";
        // Decoding happens once: "%2541" gives "%41", not "A"; "%23" gives "#", and "%C3%A9" the
        // two UTF-8 bytes of é.
        QTest::newRow("escaped percent, hash and UTF-8")
            << QByteArray("[Trash Info]\nPath=/d/%2541%23%C3%A9\nDeletionDate=2020-01-01T00:00:00\n") << true
            << QByteArray("/d/%41#\xC3\xA9") << "2020-01-01T00:00:00";
        // An unparseable date still yields an entry, only without a valid deletionDate.
        QTest::newRow("bad date gives no date") << QByteArray("[Trash Info]\nPath=/x\nDeletionDate=yesterday\n") << true
                                                << QByteArray("/x") << QString();
        QTest::newRow("no date") << QByteArray("[Trash Info]\nPath=/x\n") << true << QByteArray("/x") << QString();
        // Without a [Trash Info] group, and with any other group ahead of it, the text is
        // rejected.
        QTest::newRow("no group") << QByteArray("Path=/x\nDeletionDate=2020-01-01T00:00:00\n") << false
                                  << QByteArray() << QString();
        QTest::newRow("other group first") << QByteArray("[Desktop Entry]\n[Trash Info]\nPath=/x\n") << false
                                           << QByteArray() << QString();
        // Path is required, and a second Path or a second [Trash Info] group makes the text
        // invalid rather than one of them winning.
        QTest::newRow("no path") << QByteArray("[Trash Info]\nDeletionDate=2020-01-01T00:00:00\n") << false
                                 << QByteArray() << QString();
        QTest::newRow("path twice") << QByteArray("[Trash Info]\nPath=/a\nPath=/b\n") << false << QByteArray() << QString();
        QTest::newRow("group twice") << QByteArray("[Trash Info]\nPath=/a\n[Trash Info]\n") << false << QByteArray()
                                     << QString();
        // A Path under another group does not count for [Trash Info].
        QTest::newRow("path only in another group") << QByteArray("[Trash Info]\n[X]\nPath=/a\n") << false
                                                    << QByteArray() << QString();
        // Escapes must be % with exactly two hex digits, and one that decodes to byte 0 is
        // refused, since a path cannot hold a NUL.
        QTest::newRow("half escape") << QByteArray("[Trash Info]\nPath=/a%4\n") << false << QByteArray() << QString();
        QTest::newRow("non-hex escape") << QByteArray("[Trash Info]\nPath=/a%zz\n") << false << QByteArray() << QString();
        QTest::newRow("encoded NUL") << QByteArray("[Trash Info]\nPath=/a%00b\n") << false << QByteArray() << QString();
        // An empty Path, empty text and a cut-off header are each rejected.
        QTest::newRow("empty path") << QByteArray("[Trash Info]\nPath=\n") << false << QByteArray() << QString();
        QTest::newRow("empty text") << QByteArray() << false << QByteArray() << QString();
        QTest::newRow("half a line") << QByteArray("[Trash In") << false << QByteArray() << QString();
    }

    void parseTrashInfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        // The result is an optional: empty when the text is no usable entry.
        const std::optional<FreedesktopTrash::TrashInfo> info = FreedesktopTrash::parseTrashInfo(text);
        QCOMPARE(info.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QByteArray, path);
        QFETCH(QString, date);
        QCOMPARE(info->path, path);
        // A date is valid exactly when the row names one, which checks the "no date" and "bad
        // date" rows as well.
        QCOMPARE(info->deletionDate.isValid(), !date.isEmpty());
        if (!date.isEmpty())
            QCOMPARE(info->deletionDate.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")), date);
    }

    void pathEncodingRoundTrip()
    {
        // Bytes 1 to 255 in order; 0 is left out because a path cannot contain it.
        QByteArray all;
        for (int c = 1; c < 256; ++c)
            all.append(char(c));
        const QByteArray encoded = FreedesktopTrash::encodePath(all);
        // After encoding only unreserved characters, "/" and "%" may remain: every other byte must
        // have been escaped.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~/%-]*$")).match(QString::fromLatin1(encoded)).hasMatch());
        // value_or("<failed>") turns a failed decode into a visible mismatch instead of an
        // exception from an empty optional.
        QCOMPARE(FreedesktopTrash::decodePath(encoded).value_or("<failed>"), all);
        // Worked example: "/" stays, blank becomes %20, "%" becomes %25 so "%41" becomes "%2541",
        // "#" becomes %23, and é's bytes C3 A9 become %C3%A9 with upper-case hex.
        QCOMPARE(FreedesktopTrash::encodePath("/a b/%41#\xC3\xA9"), QByteArray("/a%20b/%2541%23%C3%A9"));
        // Decoding also accepts lower-case hex digits.
        QCOMPARE(FreedesktopTrash::decodePath("%c3%A9").value_or("<failed>"), QByteArray("\xC3\xA9"));
    }

    // The item keeps its inode (a rename, never a copy); the info file is
    // what another client reads; the data folder is made when missing and no
    // "files" or "info" appears in the current folder.
    void moveIntoHomeTrash()
    {
        // The data folder does not exist yet, so moveToTrash must create it and Trash below it.
        const QString data = at(QStringLiteral("fresh/data"));
        qputenv("XDG_DATA_HOME", native(data));
        // An empty current folder lets the test see that no "files" or "info" folder is made
        // relative to it.
        const QString work = at(QStringLiteral("cwd"));
        QVERIFY(QDir().mkpath(work));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));

        // The name mixes "%", a blank, "#" and non-ASCII letters, so both the stored name and the
        // Path escaping are exercised.
        const QString name = QStringLiteral("%41 b#\u00e9\u6f22.txt");
        const QString item = at(name);
        QVERIFY(writeFile(item, "content"));
        // Recorded before the move so the trashed copy can be shown to be the same inode, i.e.
        // renamed, not copied.
        const ino_t inode = statusOf(item).st_ino;
        // One second of slack on each side, because the stored deletion date has whole seconds and
        // no time zone.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        int error = -1;
        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(item, &error);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        // The current folder is restored before any check, since a failing QVERIFY returns at
        // once.
        QDir::setCurrent(previous);

        QVERIFY(trashed);
        QCOMPARE(*trashed, data + QStringLiteral("/Trash/files/") + name);
        QVERIFY(!exists(item));
        QCOMPARE(statusOf(*trashed).st_ino, inode);
        QCOMPARE(contentOf(*trashed), QByteArray("content"));
        // The newly made Trash folder must be private to its owner, mode 0700.
        QCOMPARE(statusOf(data + QStringLiteral("/Trash")).st_mode & 0777, mode_t(0700));
        QCOMPARE(namesIn(work), QStringList());

        const QByteArray raw = contentOf(data + QStringLiteral("/Trash/info/") + name + QStringLiteral(".trashinfo"));
        // The whole info file must be exactly the group line, Path and DeletionDate in that order,
        // each ended by a single LF.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$"))
                .match(QString::fromLatin1(raw));
        QVERIFY2(match.hasMatch(), raw.constData());
        // Path is absolute: the encoded sandbox root, then the name encoded byte by byte, e.g.
        // "%41" becomes "%2541", blank "%20", "#" "%23", é "%C3%A9" and 漢 "%E6%BC%A2".
        QCOMPARE(match.captured(1).toLatin1(),
                 FreedesktopTrash::encodePath(native(root())) + "/%2541%20b%23%C3%A9%E6%BC%A2.txt");
        const QDateTime deleted = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        // before's milliseconds are dropped because the stored date is whole seconds: a before of
        // 12:00:04.700 becomes 12:00:04.000, which a deletion stored as 12:00:04 still meets.
        QVERIFY2(deleted >= before.addMSecs(-before.time().msec()) && deleted <= after, qPrintable(match.captured(2)));

        // Listing the new trash gives back the original path, the trashed path and the same date
        // parsed from the info file.
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(data + QStringLiteral("/Trash"));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().originalPath, item);
        QCOMPARE(items.first().trashedPath, *trashed);
        QCOMPARE(items.first().deletionDate, deleted);
    }

    // Names taken in info/ or left over in files/ are skipped; a name too long
    // for the info suffix is shortened.
    void itemNames()
    {
        const QString files = homeTrash() + QStringLiteral("/files/");
        QVERIFY(QDir().mkpath(files));
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/info")));
        // A file in files/ without an info file, as another client may leave; its name must count
        // as taken.
        QVERIFY(writeFile(files + QStringLiteral("same.2"), "orphan of another client"));
        QStringList trashed;
        // Three moves of one name: the first keeps "same"; the expected list shows numbering
        // starting at ".2", and since "same.2" is taken by the orphan, the next ones get ".3" and
        // ".4".
        for (int i = 0; i < 3; ++i) {
            QVERIFY(writeFile(at(QStringLiteral("same")), QByteArray::number(i)));
            const std::optional<QString> path = FreedesktopTrash::moveToTrash(at(QStringLiteral("same")));
            QVERIFY(path);
            trashed.append(QFileInfo(*path).fileName());
        }
        QCOMPARE(trashed, QStringList({QStringLiteral("same"), QStringLiteral("same.3"), QStringLiteral("same.4")}));
        // The orphan is never overwritten.
        QCOMPARE(contentOf(files + QStringLiteral("same.2")), QByteArray("orphan of another client"));
        // The last content written, "2", lands in the last name handed out.
        QCOMPARE(contentOf(files + QStringLiteral("same.4")), QByteArray("2"));

        // 250 bytes of two-byte letters: cut at a letter, info name fits.
        const QString longName = QString(125, QChar(0x00e9));
        QVERIFY(writeFile(at(longName), "long"));
        const std::optional<QString> path = FreedesktopTrash::moveToTrash(at(longName));
        QVERIFY(path);
        const QByteArray stored = native(QFileInfo(*path).fileName());
        // At most 238 bytes leaves room for the 10-byte ".trashinfo" suffix within a 255-byte file
        // name.
        QVERIFY(stored.size() <= 238);
        // Decoding and re-encoding must give the same bytes: a cut inside a two-byte letter would
        // leave an invalid sequence that fromUtf8 replaces, so this fails.
        QCOMPARE(QString::fromUtf8(stored).toUtf8(), stored);
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(homeTrash());
        // The listing still reports the full long original path, so the shortening affects only
        // the stored name.
        QVERIFY(std::any_of(items.cbegin(), items.cend(),
                            [&](const FreedesktopTrash::Item& item) { return item.originalPath == at(longName); }));
    }

    // A link goes as the link, also when named with a trailing "/"; the
    // folder behind it stays with its content.
    void symbolicLinkTrashedAsLink()
    {
        QVERIFY(QDir().mkpath(at(QStringLiteral("target"))));
        QVERIFY(writeFile(at(QStringLiteral("target/keep.txt")), "keep"));
        QCOMPARE(::symlink(native(at(QStringLiteral("target"))).constData(), native(at(QStringLiteral("link"))).constData()), 0);
        // The trailing slash would make the kernel resolve the link to its folder; the expected
        // result is the link itself being trashed.
        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(at(QStringLiteral("link/")));
        QVERIFY(trashed);
        // lstat on the trashed entry must show a link, and the target folder with its file must
        // stay where it was.
        QVERIFY(S_ISLNK(statusOf(*trashed).st_mode));
        QVERIFY(!exists(at(QStringLiteral("link"))));
        QCOMPARE(contentOf(at(QStringLiteral("target/keep.txt"))), QByteArray("keep"));
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(homeTrash());
        QCOMPARE(items.size(), 1);
        QVERIFY(items.first().isSymLink);
        QVERIFY(!items.first().isFolder);
        // The recorded original path has no trailing slash.
        QCOMPARE(items.first().originalPath, at(QStringLiteral("link")));
    }

    void refusedMoves_data()
    {
        // path is what to refuse, error the expected errno code, logged a text the captured log
        // must contain.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing") << at(QStringLiteral("nothing")) << int(ENOENT) << "No such file or directory";
        // An empty path, "/", and paths ending in "." or ".." are refused as invalid instead of
        // being resolved.
        QTest::newRow("empty") << QString() << int(EINVAL) << "Invalid argument";
        QTest::newRow("root") << QStringLiteral("/") << int(EINVAL) << "Invalid argument";
        QTest::newRow("dot") << at(QStringLiteral("dir/.")) << int(EINVAL) << "Invalid argument";
        QTest::newRow("dot dot") << at(QStringLiteral("dir/..")) << int(EINVAL) << "Invalid argument";
        // The trash itself, anything inside it and any folder holding it cannot be trashed, since
        // that would move the trash into itself.
        QTest::newRow("the trash itself") << homeTrash() << int(EINVAL) << "trash folder";
        QTest::newRow("inside the trash") << homeTrash() + QStringLiteral("/info") << int(EINVAL) << "trash folder";
        // A file of the proc pseudo file system is refused with EPERM.
        QTest::newRow("pseudo file system") << QStringLiteral("/proc/self/status") << int(EPERM)
                                            << "lies on a proc file system";
        QTest::newRow("a folder holding the trash") << TestSupport::Sandbox::home() + QStringLiteral("/.local")
                                                    << int(EINVAL) << "trash folder";
    }

    void refusedMoves()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, logged);
        // "dir" exists, so the "." and ".." rows name real folders and the refusal comes from
        // their form.
        QVERIFY(QDir().mkpath(at(QStringLiteral("dir"))));
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/info")));
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/files")));
        TestSupport::LogCapture log;
        int code = 0;
        QVERIFY(!FreedesktopTrash::moveToTrash(path, &code));
        QCOMPARE(code, error);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(exists(at(QStringLiteral("dir"))));
        QVERIFY(exists(homeTrash() + QStringLiteral("/info")));
        // A refused move leaves nothing in info/ or files/, neither an info file nor an item.
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/info")), QStringList());
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/files")), QStringList());
    }

    // A file where a trash folder should be: the move fails naming that path
    // and the reason; the item stays and the file is untouched.
    void trashFolderBlockedByFile_data()
    {
        // blocked is appended to homeTrash(): empty for Trash itself, "/files" or "/info" for a
        // subfolder.
        QTest::addColumn<QString>("blocked");
        QTest::newRow("Trash") << QStringLiteral("");
        QTest::newRow("Trash/files") << QStringLiteral("/files");
        QTest::newRow("Trash/info") << QStringLiteral("/info");
    }

    void trashFolderBlockedByFile()
    {
        QFETCH(QString, blocked);
        // For the subfolder rows the other subfolder is made, so only the blocked one is wrong;
        // for the Trash row the folder is removed so the file can take its place.
        QVERIFY(QDir().mkpath(homeTrash()));
        if (!blocked.isEmpty())
            QVERIFY(QDir().mkpath(homeTrash() + (blocked == QLatin1String("/info") ? "/files" : "/info")));
        else
            QVERIFY(QDir(homeTrash()).removeRecursively());
        // A regular file where a folder is expected.
        QVERIFY(writeFile(homeTrash() + blocked, "not a folder"));
        QVERIFY(writeFile(at(QStringLiteral("item")), "item"));
        TestSupport::LogCapture log;
        int code = 0;
        QVERIFY(!FreedesktopTrash::moveToTrash(at(QStringLiteral("item")), &code));
        // The move fails with ENOTDIR and the log line names the exact blocked path followed by
        // the system's message.
        QCOMPARE(code, int(ENOTDIR));
        QVERIFY2(log.contains(homeTrash() + blocked + QStringLiteral(": Not a directory")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(contentOf(at(QStringLiteral("item"))), QByteArray("item"));
        QCOMPARE(contentOf(homeTrash() + blocked), QByteArray("not a folder"));
        // For the Trash row homeTrash() is a file, which removeRecursively does not remove, hence
        // QFile::remove as well.
        QDir(homeTrash()).removeRecursively();
        QFile::remove(homeTrash());
    }

    // Items that other clients put there are listed and left alone; broken
    // entries are skipped and left as they are.
    void listingSkipsBrokenEntries()
    {
        const QString info = homeTrash() + QStringLiteral("/info/");
        const QString files = homeTrash() + QStringLiteral("/files/");
        QVERIFY(QDir().mkpath(info));
        QVERIFY(QDir().mkpath(files));
        // Raw bytes for the names: some are no UTF-8.
        const auto make = [](const QByteArray& path, const QByteArray& text) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool done = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            return done;
        };
        // Makes name + ".trashinfo" in info/ and, if asked, an empty item of the same name in
        // files/.
        const auto add = [&](const QByteArray& name, const QByteArray& text, bool withItem) {
            QVERIFY(make(native(info) + name + ".trashinfo", text));
            if (withItem)
                QVERIFY(make(native(files) + name, QByteArray()));
        };
        // A well-formed entry from another client, with %20 in its Path.
        add("other", "[Trash Info]\nPath=/home/x/other%20client.txt\nDeletionDate=2021-05-06T07:08:09\n", true);
        // The item for "folder" is a folder, made here instead of through add.
        QVERIFY(QDir().mkpath(files + QStringLiteral("folder")));
        add("folder", "[Trash Info]\nPath=/home/x/folder\nDeletionDate=2021-05-06T07:08:10\n", false);
        // The oldest date; the expected listing puts it first.
        add("older", "[Trash Info]\nPath=/home/x/older\nDeletionDate=2020-05-06T07:08:09\n", true);
        // The rows below are broken one way each: binary text, a relative Path in the home trash,
        // a Path with "..", no item in files/, an info name that is no UTF-8, and a Path with an
        // escape that is not valid.
        add("garbage", "\x01\x02\xff binary", true);
        add("relative", "[Trash Info]\nPath=home/x/rel\n", true);
        add("dotdot", "[Trash Info]\nPath=/home/x/../../etc/passwd\n", true);
        add("no item", "[Trash Info]\nPath=/home/x/gone\n", false);
        add("bad\xff", "[Trash Info]\nPath=/home/x/badname\n", true);
        add("badpath", "[Trash Info]\nPath=/home/x/%ff\n", true);
        // A fifo named like an info file; reading it would block without a writer, and the test
        // expects it skipped.
        QCOMPARE(::mkfifo(native(info + QStringLiteral("fifo.trashinfo")).constData(), 0600), 0);
        // A link to a valid info file is not listed, though its target is.
        QCOMPARE(::symlink(native(info + QStringLiteral("other.trashinfo")).constData(),
                           native(info + QStringLiteral("linked.trashinfo")).constData()), 0);
        QVERIFY(writeFile(files + QStringLiteral("linked"), ""));
        // The trailing "#" run would read as a comment line, so only the file's 100000-byte size
        // can keep this entry out of the expected listing.
        QVERIFY(writeFile(info + QStringLiteral("huge.trashinfo"),
                          "[Trash Info]\nPath=/home/x/huge\n" + QByteArray(100000, '#')));
        QVERIFY(writeFile(files + QStringLiteral("huge"), ""));
        // Snapshot of both folders, to show that listing changes and removes nothing.
        const QStringList before = namesIn(info) + namesIn(files);

        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(homeTrash());
        QStringList originals;
        for (const FreedesktopTrash::Item& item : items)
            originals.append(item.originalPath);
        // Only the three valid entries, ordered by deletion date: 2020, then 2021-05-06T07:08:09,
        // then :10.
        QCOMPARE(originals, QStringList({QStringLiteral("/home/x/older"), QStringLiteral("/home/x/other client.txt"),
                                         QStringLiteral("/home/x/folder")}));
        QVERIFY(items.at(2).isFolder);
        // trashedPath points into files/ under the info file's base name.
        QCOMPARE(items.at(1).trashedPath, files + QStringLiteral("other"));
        QCOMPARE(namesIn(info) + namesIn(files), before);
        // A folder with no info/ and files/ is no trash and lists as empty.
        QVERIFY(FreedesktopTrash::itemsOf(root()).isEmpty()); // no trash folder
    }

    void restoreNeverReplaces()
    {
        QVERIFY(writeFile(at(QStringLiteral("a.txt")), "trashed"));
        QVERIFY(FreedesktopTrash::moveToTrash(at(QStringLiteral("a.txt"))));
        QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(homeTrash());
        QCOMPARE(items.size(), 1);
        QVERIFY(writeFile(at(QStringLiteral("a.txt")), "new"));
        TestSupport::LogCapture log;
        int code = 0;
        // A restore onto an existing file fails with EEXIST and names the path in the log; the new
        // file and the info entry stay.
        QVERIFY(!FreedesktopTrash::restore(items.first(), at(QStringLiteral("a.txt")), &code));
        QCOMPARE(code, int(EEXIST));
        QVERIFY(log.contains(at(QStringLiteral("a.txt"))));
        QCOMPARE(contentOf(at(QStringLiteral("a.txt"))), QByteArray("new"));
        QVERIFY(exists(items.first().infoPath));

        // Restoring to a path whose folders are missing creates them, then moves the item and
        // removes its info file.
        QVERIFY(FreedesktopTrash::restore(items.first(), at(QStringLiteral("gone/again/a.txt"))));
        QCOMPARE(contentOf(at(QStringLiteral("gone/again/a.txt"))), QByteArray("trashed"));
        QVERIFY(!exists(items.first().infoPath));
        QVERIFY(FreedesktopTrash::itemsOf(homeTrash()).isEmpty());
    }

    // Read-only home for an unprivileged user: the data folder cannot be
    // made; the item stays and the debug line names the folder and reason.
    void readOnlyHomeAsUnprivilegedUser()
    {
        // 0711 on the sandbox root lets the unprivileged user pass through to the folders below
        // without listing it.
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0711), 0);
        const QString home = at(QStringLiteral("rohome"));
        const QString items = at(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(items));
        QCOMPARE(::chmod(native(root()).constData(), 0755), 0);
        // A read-only home means the data folder under it cannot be made.
        QCOMPARE(::chmod(native(home).constData(), 0555), 0);
        // The item's folder and the item are open to all, so the only obstacle is the trash
        // folder.
        QCOMPARE(::chmod(native(items).constData(), 0777), 0);
        QVERIFY(writeFile(items + QStringLiteral("/mine"), "mine"));
        QCOMPARE(::chmod(native(items + QStringLiteral("/mine")).constData(), 0666), 0);
        QString why;
        QStringList lines;
        // The lambda runs as the unprivileged user; its result lines are "moved" or "failed", the
        // errno code, then every captured log line.
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                qputenv("XDG_DATA_HOME", native(home + QStringLiteral("/.local/share")));
                TestSupport::LogCapture log;
                int code = 0;
                const bool moved = FreedesktopTrash::moveToTrash(items + QStringLiteral("/mine"), &code).has_value();
                return QStringList{moved ? QStringLiteral("moved") : QStringLiteral("failed"), QString::number(code)}
                    + log.lines();
            },
            lines, why);
        QVERIFY2(ran, qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines.value(0), QStringLiteral("failed"));
        QCOMPARE(lines.value(1), QString::number(EACCES));
        // The message names the data folder, home/.local/share, the first folder that could not be
        // made.
        QVERIFY2(lines.contains(QStringLiteral("Cannot make the trash folder %1/.local/share: Permission denied").arg(home)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(contentOf(items + QStringLiteral("/mine")), QByteArray("mine"));
        // Nothing was left behind in the read-only home.
        QCOMPARE(namesIn(home), QStringList());
    }

    // The rename refused (the item's folder is not writable for this user):
    // the info file made first is removed again and the item stays.
    void refusedRenameRemovesInfoFile()
    {
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0711), 0);
        const QString data = at(QStringLiteral("userdata"));
        const QString locked = at(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(locked));
        QCOMPARE(::chmod(native(root()).constData(), 0755), 0);
        // As root, the data folder is handed to uid 65534 so the unprivileged user can create its
        // trash there.
        if (TestSupport::isRoot())
            QCOMPARE(::chown(native(data).constData(), 65534, 65534), 0);
        QVERIFY(writeFile(locked + QStringLiteral("/theirs"), "theirs"));
        // A 0555 folder lets nobody but root remove entries from it, so the rename out of it must
        // fail.
        QCOMPARE(::chmod(native(locked).constData(), 0555), 0);
        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                qputenv("XDG_DATA_HOME", native(data));
                TestSupport::LogCapture log;
                int code = 0;
                const bool moved = FreedesktopTrash::moveToTrash(locked + QStringLiteral("/theirs"), &code).has_value();
                // The third line lists info/, to show the info file made before the rename was
                // removed again.
                return QStringList{moved ? QStringLiteral("moved") : QStringLiteral("failed"), QString::number(code),
                                   namesIn(data + QStringLiteral("/Trash/info")).join(QLatin1Char(','))}
                    + log.lines();
            },
            lines, why);
        QVERIFY2(ran, qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines.value(0), QStringLiteral("failed"));
        QCOMPARE(lines.value(1), QString::number(EACCES));
        // An empty list of info names: no stray info file.
        QCOMPARE(lines.value(2), QString());
        QVERIFY2(lines.contains(QStringLiteral("Cannot move %1/theirs into the trash folder %2/Trash: Permission denied")
                                    .arg(locked, data)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(contentOf(locked + QStringLiteral("/theirs")), QByteArray("theirs"));
        ::chmod(native(locked).constData(), 0755);
    }

    // ".." after a link is the kernel's: the folder the link leads to.
    void dotDotAfterLink()
    {
        // x/link leads to y/sub, so x/link/.. is y by the kernel's rules but x when ".." is
        // removed by text.
        QVERIFY(QDir().mkpath(at(QStringLiteral("x"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("y/sub"))));
        QVERIFY(writeFile(at(QStringLiteral("x/a")), "x"));
        QVERIFY(writeFile(at(QStringLiteral("y/a")), "y"));
        QCOMPARE(::symlink(native(at(QStringLiteral("y/sub"))).constData(), native(at(QStringLiteral("x/link"))).constData()), 0);
        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(at(QStringLiteral("x/link/../a")));
        QVERIFY(trashed);
        // The trashed file holds "y" and x/a is untouched: ".." was resolved after the link.
        QCOMPARE(contentOf(*trashed), QByteArray("y"));
        QCOMPARE(contentOf(at(QStringLiteral("x/a"))), QByteArray("x"));
        // The recorded original path is the resolved y/a.
        QCOMPARE(FreedesktopTrash::itemsOf(homeTrash()).value(0).originalPath, at(QStringLiteral("y/a")));
    }

    // Processes trashing items of one name at once each get a name of their
    // own: the info file is made exclusively before the rename.
    void concurrentProcesses()
    {
        // 4 processes × 25 moves = 100 items, all named "same" in their own folders.
        constexpr int processes = 4;
        constexpr int perProcess = 25;
        for (int p = 0; p < processes; ++p)
            QVERIFY(QDir().mkpath(at(QStringLiteral("p%1").arg(p))));
        QVERIFY(QDir().mkpath(homeTrash()));
        QList<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            // Each child trashes its own "same" 25 times and reports any failure through its exit
            // code; _exit skips the test framework's teardown in the child.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                int failures = 0;
                for (int i = 0; i < perProcess; ++i) {
                    const QString item = at(QStringLiteral("p%1/same").arg(p));
                    // Contents p*100+i are distinct for i below 25, so every trashed item can be
                    // told apart afterwards.
                    if (!writeFile(item, QByteArray::number(p * 100 + i)) || !FreedesktopTrash::moveToTrash(item))
                        ++failures;
                }
                ::_exit(failures == 0 ? 0 : 1);
            }
            children.append(child);
        }
        // Every child must exit normally with status 0, i.e. all 100 moves succeeded.
        for (const pid_t child : std::as_const(children)) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(homeTrash());
        // 100 listed items with 100 distinct contents and 100 names in files/: no move overwrote
        // another's item.
        QCOMPARE(items.size(), processes * perProcess);
        QSet<QByteArray> contents;
        for (const FreedesktopTrash::Item& item : items)
            contents.insert(contentOf(item.trashedPath));
        QCOMPARE(contents.size(), processes * perProcess);
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/files")).size(), processes * perProcess);
    }

    // A full volume: the info file cannot be written, so nothing moves and
    // no half entry is left behind.
    void fullVolumeKeepsItem()
    {
        if (!TestSupport::isRoot())
            QSKIP("Mounting a tmpfs needs root");
        const QString volume = at(QStringLiteral("full"));
        TmpfsMount mount(volume);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount.why()));
        QVERIFY(writeFile(volume + QStringLiteral("/item"), "item"));
        // .Trash-0 is made before filling, so the failure is about writing the info file rather
        // than making folders.
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/.Trash-0/info")));
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/.Trash-0/files")));
        QFile filler(volume + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // 64 KiB blocks are written until a write comes up short or a flush fails; in a 4 MiB
        // tmpfs that ends after about 64 blocks.
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        TestSupport::LogCapture log;
        int code = 0;
        QVERIFY(!FreedesktopTrash::moveToTrash(volume + QStringLiteral("/item"), &code));
        // The move fails with ENOSPC, logs the system's message, keeps the item, and leaves both
        // trash subfolders empty.
        QCOMPARE(code, int(ENOSPC));
        QVERIFY2(log.contains(QStringLiteral("No space left on device")), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(contentOf(volume + QStringLiteral("/item")), QByteArray("item"));
        QCOMPARE(namesIn(volume + QStringLiteral("/.Trash-0/info")), QStringList());
        QCOMPARE(namesIn(volume + QStringLiteral("/.Trash-0/files")), QStringList());
    }

    // An item on another volume lands in that volume's .Trash-$uid (or the
    // administrator's sticky .Trash/$uid) by a rename, with a Path relative
    // to the volume, and comes back from there.
    void secondVolume_data()
    {
        // prepare sets up a .Trash at the volume top (none, sticky, plain or a link); expected is
        // the trash folder relative to the top; mountTable false hides the mount table.
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("mountTable");
        QTest::newRow("own trash") << QString() << QStringLiteral(".Trash-0") << true;
        QTest::newRow("own trash, no mount table") << QString() << QStringLiteral(".Trash-0") << false;
        // A sticky, world-writable .Trash is used as .Trash/0; a plain 0777 one and a link are
        // passed over for the user's own .Trash-0.
        QTest::newRow("sticky shared trash") << QStringLiteral("sticky") << QStringLiteral(".Trash/0") << true;
        QTest::newRow("shared trash not sticky") << QStringLiteral("plain") << QStringLiteral(".Trash-0") << true;
        QTest::newRow("shared trash a link") << QStringLiteral("link") << QStringLiteral(".Trash-0") << true;
    }

    void secondVolume()
    {
        if (!TestSupport::isRoot())
            QSKIP("Mounting a tmpfs needs root");
        QFETCH(QString, prepare);
        QFETCH(QString, expected);
        QFETCH(bool, mountTable);
        const QString volume = at(QStringLiteral("volume"));
        TmpfsMount mount(volume);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount.why()));
        if (prepare == QLatin1String("sticky") || prepare == QLatin1String("plain")) {
            QVERIFY(QDir().mkpath(volume + QStringLiteral("/.Trash")));
            QCOMPARE(::chmod(native(volume + QStringLiteral("/.Trash")).constData(), prepare == "sticky" ? 01777 : 0777), 0);
        } else if (prepare == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(volume + QStringLiteral("/elsewhere")));
            QCOMPARE(::chmod(native(volume + QStringLiteral("/elsewhere")).constData(), 01777), 0);
            // The link target is relative and leads to a sticky folder, so only its being a link
            // decides.
            QCOMPARE(::symlink("elsewhere", native(volume + QStringLiteral("/.Trash")).constData()), 0);
        }
        // With the mount-info path pointing at a missing file, the expected trash folder is still
        // found.
        if (!mountTable)
            MountTable::setMountInfoPath(at(QStringLiteral("no-such-mountinfo")));
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/sub dir")));
        // The item sits in a subfolder with a blank and its name has "ä" and "%41", to check the
        // escaping of a relative Path.
        const QString item = volume + QStringLiteral("/sub dir/n\u00e4me%41");
        QVERIFY(writeFile(item, "on the volume"));
        const ino_t inode = statusOf(item).st_ino;

        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(item);
        QVERIFY(trashed);
        const QString trashFolder = volume + QLatin1Char('/') + expected;
        QCOMPARE(*trashed, trashFolder + QStringLiteral("/files/n\u00e4me%41"));
        QCOMPARE(statusOf(*trashed).st_ino, inode);
        // The trash folder actually used is mode 0700, and the home trash was never created.
        QCOMPARE(statusOf(trashFolder).st_mode & 0777, mode_t(0700));
        QVERIFY(!exists(homeTrash()));
        const QByteArray raw = contentOf(trashFolder + QStringLiteral("/info/n\u00e4me%41.trashinfo"));
        // Path is relative to the volume top: "sub dir" becomes "sub%20dir", "ä" "%C3%A4" and
        // "%41" "%2541".
        QVERIFY2(raw.startsWith("[Trash Info]\nPath=sub%20dir/n%C3%A4me%2541\nDeletionDate="), raw.constData());
        // trashFoldersFor names the volume's folder for an item on it.
        QCOMPARE(FreedesktopTrash::trashFoldersFor({item}), QStringList{trashFolder});

        // A Path leaving the volume is skipped there.
        QVERIFY(writeFile(trashFolder + QStringLiteral("/info/escape.trashinfo"), "[Trash Info]\nPath=../etc/x\n"));
        QVERIFY(writeFile(trashFolder + QStringLiteral("/info/outside.trashinfo"), "[Trash Info]\nPath=/etc/x\n"));
        QVERIFY(writeFile(trashFolder + QStringLiteral("/files/escape"), ""));
        QVERIFY(writeFile(trashFolder + QStringLiteral("/files/outside"), ""));
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(trashFolder);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().originalPath, item);
        // Restore moves the same inode back to its original place.
        QVERIFY(FreedesktopTrash::restore(items.first(), item));
        QCOMPARE(statusOf(item).st_ino, inode);

        // Someone else's folder under this user's trash name: not listed,
        // not used.
        QVERIFY(FreedesktopTrash::moveToTrash(item));
        QCOMPARE(::chown(native(trashFolder).constData(), 65534, 65534), 0);
        // A folder owned by another user is neither listed nor offered for the item.
        QVERIFY(FreedesktopTrash::itemsOf(trashFolder).isEmpty());
        QVERIFY(FreedesktopTrash::trashFoldersFor({item}).isEmpty());
        QVERIFY(writeFile(item, "again"));
        const std::optional<QString> again = FreedesktopTrash::moveToTrash(item);
        // For .Trash/0 the move falls back to the user's own .Trash-0; otherwise no trash is left
        // and the item stays unmoved.
        if (expected.startsWith(QLatin1String(".Trash/"))) {
            // The shared trash failed its checks: the user's own one serves.
            QCOMPARE(again.value_or(QString()), volume + QStringLiteral("/.Trash-0/files/n\u00e4me%41"));
        } else {
            QVERIFY(!again);
            QCOMPARE(contentOf(item), QByteArray("again"));
        }
        // init resets the path too, so a check failing above does not carry the missing mount
        // table into the next test.
        MountTable::setMountInfoPath(QString());
    }

    // The unprivileged user's items go to its own .Trash-65534, made 0700.
    void secondVolumeAsUnprivilegedUser()
    {
        if (!TestSupport::isRoot())
            QSKIP("Mounting a tmpfs needs root");
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0711), 0);
        QCOMPARE(::chmod(native(root()).constData(), 0755), 0);
        const QString volume = at(QStringLiteral("uservolume"));
        TmpfsMount mount(volume);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount.why()));
        // The data folder is owned by the unprivileged user, so a move into the home trash would
        // be possible; the final check shows none happened.
        const QString data = at(QStringLiteral("userdata"));
        QVERIFY(QDir().mkpath(data));
        QCOMPARE(::chown(native(data).constData(), 65534, 65534), 0);
        // Someone else's folder under the user's trash name is refused.
        QVERIFY(QDir().mkpath(volume + QStringLiteral("/.Trash-65534")));
        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                qputenv("XDG_DATA_HOME", native(data));
                QStringList out;
                const QString item = volume + QStringLiteral("/mine.txt");
                writeFile(item, "mine");
                // The inode is sent back as the fourth line so the parent can compare it after the
                // second run.
                const ino_t inode = statusOf(item).st_ino;
                TestSupport::LogCapture log;
                out << (FreedesktopTrash::moveToTrash(item) ? QStringLiteral("moved") : QStringLiteral("failed"));
                out << (exists(item) ? QStringLiteral("stayed") : QStringLiteral("gone"));
                // Log lines are joined with "|" so they fit in one result line.
                out << log.lines().join(QLatin1Char('|'));
                return out << QString::number(inode);
            },
            lines, why);
        QVERIFY2(ran, qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines.value(0), QStringLiteral("failed"));
        QCOMPARE(lines.value(1), QStringLiteral("stayed"));
        // Refused with a log line naming the folder and its other owner; the item stayed.
        QVERIFY2(lines.value(2).contains(QStringLiteral("Refusing the trash folder %1/.Trash-65534: it is owned by another user").arg(volume)),
                 qPrintable(lines.join(QLatin1Char('\n'))));

        // Removing the wrongly owned folder lets the second run create its own.
        QVERIFY(QDir(volume + QStringLiteral("/.Trash-65534")).removeRecursively());
        const ino_t inode = lines.value(3).toULong();
        lines.clear();
        const bool ranAgain = TestSupport::runUnprivileged(
            [&]() {
                qputenv("XDG_DATA_HOME", native(data));
                const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(volume + QStringLiteral("/mine.txt"));
                return QStringList{trashed.value_or(QStringLiteral("failed"))};
            },
            lines, why);
        QVERIFY2(ranAgain, qPrintable(why));
        // The item now lies in .Trash-65534/files under its name.
        QCOMPARE(lines.value(0), volume + QStringLiteral("/.Trash-65534/files/mine.txt"));
        const struct stat trashFolder = statusOf(volume + QStringLiteral("/.Trash-65534"));
        // The folder made by the user is 0700, owned by 65534, and holds the same inode: a rename.
        QCOMPARE(trashFolder.st_mode & 0777, mode_t(0700));
        QCOMPARE(trashFolder.st_uid, uid_t(65534));
        QCOMPARE(statusOf(lines.value(0)).st_ino, inode);
        // No home trash was made as a fallback.
        QVERIFY(namesIn(data).isEmpty());
    }
    // Another local user who may write to a volume's top folder: with a
    // sticky .Trash of their own, or owning the top folder itself. Whatever
    // they exchange at any moment, nothing of the victim's lands in a folder
    // of theirs, and what is reported trashed lies in the victim's own trash.
    void anotherUsersPlace_data()
    {
        // place is "sticky" for the other user's sticky .Trash, "top" for a volume top the other
        // user owns; exchanging starts a child that keeps swapping folders.
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("exchanging");
        QTest::newRow("their sticky .Trash") << QStringLiteral("sticky") << false;
        QTest::newRow("their sticky .Trash, folders exchanged") << QStringLiteral("sticky") << true;
        QTest::newRow("their top folder, folders exchanged") << QStringLiteral("top") << true;
    }

    void anotherUsersPlace()
    {
        if (!TestSupport::isRoot())
            QSKIP("Two users and a tmpfs need root");
        QFETCH(QString, place);
        QFETCH(bool, exchanging);
        openSandboxToUsers();
        const QString volume = at(QStringLiteral("shared"));
        TmpfsMount mount(volume);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount.why()));
        QString victimTrash;
        QString decoy;
        if (place == QLatin1String("sticky")) {
            const QString shared = volume + QStringLiteral("/.Trash");
            // A world-writable sticky .Trash owned by the other user; the victim's folder would be
            // .Trash/65534 inside it.
            QCOMPARE(::mkdir(native(shared).constData(), 0777), 0);
            QCOMPARE(::chmod(native(shared).constData(), 01777), 0);
            QCOMPARE(::chown(native(shared).constData(), otherUid, otherUid), 0);
            victimTrash = shared + QStringLiteral("/%1").arg(victimUid);
            decoy = shared + QStringLiteral("/decoy");
        } else {
            // The whole volume top is the other user's and open to all, so they may rename
            // anything there.
            QCOMPARE(::chown(native(volume).constData(), otherUid, otherUid), 0);
            QCOMPARE(::chmod(native(volume).constData(), 0777), 0);
            victimTrash = volume + QStringLiteral("/.Trash-%1").arg(victimUid);
            decoy = volume + QStringLiteral("/decoy");
        }
        // A ready-made trash layout of the other user's, open to all, to be swapped into the
        // victim's trash path.
        QVERIFY(makeDecoy(decoy, otherUid));
        const QString work = volume + QStringLiteral("/work");
        const QString data = at(QStringLiteral("victimdata"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir().mkpath(data));
        // The work folder and data folder belong to the victim so its moves can proceed.
        QCOMPARE(::chown(native(work).constData(), victimUid, victimUid), 0);
        QCOMPARE(::chown(native(data).constData(), victimUid, victimUid), 0);

        UserChild other;
        if (exchanging) {
            // Swaps the victim's trash path and the decoy forever with RENAME_EXCHANGE, ignoring
            // errors; while either path is missing each swap fails and it simply tries again. It
            // ends only by SIGKILL.
            other = startAs(otherUid, [&](int, int) {
                const QByteArray a = native(victimTrash);
                const QByteArray b = native(decoy);
                for (;;)
                    ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
            });
            QVERIFY(other.pid > 0);
        }
        // 400 moves give the swapping many chances to fall between steps of a move; 5 suffice
        // without it.
        const int count = exchanging ? 400 : 5;
        UserChild victim = startAs(victimUid, [&](int, int out) {
            qputenv("XDG_DATA_HOME", native(data));
            for (int i = 0; i < count; ++i) {
                const QString item = work + QStringLiteral("/f%1").arg(i);
                writeFile(item, "secret " + QByteArray::number(i));
                int code = 0;
                const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(item, &code);
                // One line per item: "ok " with the trashed path, or "failed " with the errno
                // code.
                say(out, trashed ? "ok " + native(*trashed) + '\n' : "failed " + QByteArray::number(code) + '\n');
            }
        });
        QVERIFY(victim.pid > 0);
        // The victim is waited for first so that all its moves are done before the swapping stops.
        const QByteArray report = finish(victim);
        if (exchanging) {
            ::kill(other.pid, SIGKILL);
            finish(other);
        }

        // Where each of the victim's files lies now, by the owner of its folder.
        QHash<QString, uid_t> ownerOfFolder;
        QHash<QString, QString> folderOf;
        for (const QString& line : filesWithOwners(volume)) {
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            const QString path = line.mid(blank + 1);
            const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
            ownerOfFolder.insert(folder, uid_t(line.left(blank).toUInt()));
            folderOf.insert(path.mid(folder.size() + 1), folder);
            // No file anywhere on the volume may lie in a folder the other user owns, whichever
            // way the folders were swapped.
            QVERIFY2(ownerOfFolder.value(folder) != otherUid, qPrintable(QStringLiteral("in another user's folder: ") + path));
        }
        const QList<QByteArray> lines = report.trimmed().split('\n');
        // Exactly one report line per item, in order.
        QCOMPARE(lines.size(), count);
        int trashed = 0;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            const QByteArray& line = lines.at(i);
            QVERIFY2(line.startsWith("ok ") || line.startsWith("failed "), line.constData());
            if (line.startsWith("failed ")) {
                // A failed move must leave the item in the work folder.
                QCOMPARE(folderOf.value(name), work);
                continue;
            }
            ++trashed;
            // A reported item lies in some files/ folder owned by the victim, and its info file in
            // a folder also owned by the victim.
            QVERIFY2(folderOf.value(name).endsWith(QLatin1String("/files")), qPrintable(name + QLatin1Char(' ') + folderOf.value(name)));
            QCOMPARE(ownerOfFolder.value(folderOf.value(name)), victimUid);
            QCOMPARE(ownerOfFolder.value(folderOf.value(name + QStringLiteral(".trashinfo"))), victimUid);
            if (!exchanging)
                QCOMPARE(QString::fromUtf8(line.mid(3)), volume + QStringLiteral("/.Trash-%1/files/%2").arg(victimUid).arg(name));
        }
        // At least one move must succeed even while the folders are swapped, and all of them
        // without swapping.
        QVERIFY(trashed > 0);
        if (!exchanging)
            QCOMPARE(trashed, count);
    }

    // The trash folder exchanged for another user's between the listing and
    // the restore: nothing of theirs comes back, and no restore is reported.
    void restoreAfterExchange()
    {
        if (!TestSupport::isRoot())
            QSKIP("Two users and a tmpfs need root");
        openSandboxToUsers();
        const QString volume = at(QStringLiteral("shared"));
        TmpfsMount mount(volume);
        if (!mount.isMounted())
            QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount.why()));
        // The other user owns the volume top, as in the "top" row of anotherUsersPlace.
        QCOMPARE(::chown(native(volume).constData(), otherUid, otherUid), 0);
        QCOMPARE(::chmod(native(volume).constData(), 0777), 0);
        const QString trash = volume + QStringLiteral("/.Trash-%1").arg(victimUid);
        const QString decoy = volume + QStringLiteral("/decoy");
        QVERIFY(makeDecoy(decoy, otherUid));
        // The decoy holds a file of the other user's, with an info entry claiming it came from
        // work/doc, the very path of the victim's item.
        QVERIFY(writeFile(decoy + QStringLiteral("/files/doc"), "theirs", 0666));
        QVERIFY(writeFile(decoy + QStringLiteral("/info/doc.trashinfo"), "[Trash Info]\nPath=work/doc\nDeletionDate=2024-01-01T00:00:00\n"));
        QCOMPARE(::chown(native(decoy + QStringLiteral("/files/doc")).constData(), otherUid, otherUid), 0);
        const QString work = volume + QStringLiteral("/work");
        const QString data = at(QStringLiteral("victimdata"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir().mkpath(data));
        QCOMPARE(::chown(native(work).constData(), victimUid, victimUid), 0);
        QCOMPARE(::chown(native(data).constData(), victimUid, victimUid), 0);

        // The victim trashes its doc, lists its trash, sends "L", waits for a go-ahead, then
        // restores the listed item to its original path.
        UserChild victim = startAs(victimUid, [&](int in, int out) {
            qputenv("XDG_DATA_HOME", native(data));
            const QString doc = work + QStringLiteral("/doc");
            writeFile(doc, "mine");
            if (!FreedesktopTrash::moveToTrash(doc)) {
                say(out, "not trashed");
                return;
            }
            const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(trash);
            say(out, "L");
            // Unless exactly one item was listed and the go-ahead came, it reports the count and
            // stops.
            if (items.size() != 1 || !awaitByte(in)) {
                say(out, "listed " + QByteArray::number(items.size()));
                return;
            }
            int code = 0;
            const bool restored = FreedesktopTrash::restore(items.first(), items.first().originalPath, &code);
            // Reports whether restore succeeded and what the original path holds afterwards.
            say(out, (restored ? "restored " : "refused ") + (exists(doc) ? contentOf(doc) : QByteArray("nothing")));
        });
        QVERIFY(victim.pid > 0);
        char listed = 0;
        // Waits for "L" so the swap happens after the listing and before the restore.
        QCOMPARE(::read(victim.fromChild, &listed, 1), ssize_t(1));
        QCOMPARE(listed, 'L');
        // As root the trash folder and the decoy are swapped, then the victim gets the go-ahead.
        QCOMPARE(::renameat2(AT_FDCWD, native(trash).constData(), AT_FDCWD, native(decoy).constData(), RENAME_EXCHANGE), 0);
        say(victim.toChild, "g");
        const QByteArray report = finish(victim);
        // The restore is refused and the original path stays empty: the other user's "theirs" was
        // not brought into work/doc.
        QCOMPARE(report, QByteArray("refused nothing"));
        // After the swap the trash path holds the decoy's "theirs" and the decoy holds the
        // victim's "mine", both left in place.
        QCOMPARE(contentOf(trash + QStringLiteral("/files/doc")), QByteArray("theirs"));
        QCOMPARE(contentOf(decoy + QStringLiteral("/files/doc")), QByteArray("mine"));
    }

    // A bind mount of the home trash's file system shows the same device but
    // cannot rename into the home trash: its own top folder's trash serves,
    // as it does for a bind mount of another volume. The bind mount's top
    // folder itself is a mount point and stays.
    void bindMount_data()
    {
        // true binds a folder of the sandbox's file system, on the home trash's device; false
        // binds a folder on a fresh tmpfs.
        QTest::addColumn<bool>("ofHomeFileSystem");
        QTest::newRow("of the home file system") << true;
        QTest::newRow("of another volume") << false;
    }

    void bindMount()
    {
        if (!TestSupport::isRoot())
            QSKIP("A bind mount needs root");
        QFETCH(bool, ofHomeFileSystem);
        // The tmpfs exists only for the row of another volume; optional keeps it in scope for the
        // whole test.
        std::optional<TmpfsMount> volume;
        if (!ofHomeFileSystem) {
            volume.emplace(at(QStringLiteral("volume")));
            if (!volume->isMounted())
                QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + volume->why()));
        }
        const QString source = at(ofHomeFileSystem ? QStringLiteral("source") : QStringLiteral("volume/source"));
        const QString bound = at(QStringLiteral("bound"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(bound));
        QVERIFY(QDir().mkpath(homeTrash()));
        // Skips when the bind mount is refused, taking errno's text at once.
        if (::mount(native(source).constData(), native(bound).constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("Cannot bind-mount here: ") + QString::fromLocal8Bit(std::strerror(errno))));
        // Unmounts the bind on every exit, including a failed check; declared after the tmpfs, so
        // it runs first and the bind is gone before the tmpfs is unmounted.
        const auto unmount = qScopeGuard([&]() { ::umount2(native(bound).constData(), MNT_DETACH); });
        // For the home-file-system row the devices match, yet the expected trash is still the bind
        // mount's own .Trash-0.
        QCOMPARE(statusOf(bound).st_dev == statusOf(homeTrash()).st_dev, ofHomeFileSystem);
        const QString item = bound + QStringLiteral("/sub/item");
        QVERIFY(writeFile(item, "bound"));
        const ino_t inode = statusOf(item).st_ino;

        int code = 0;
        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(item, &code);
        QVERIFY2(trashed, qPrintable(FileServices::errnoText(code)));
        const QString trashFolder = bound + QStringLiteral("/.Trash-0");
        QCOMPARE(*trashed, trashFolder + QStringLiteral("/files/item"));
        QCOMPARE(statusOf(*trashed).st_ino, inode);
        // Path is relative to the bind mount's top, not to the source folder.
        QVERIFY(contentOf(trashFolder + QStringLiteral("/info/item.trashinfo")).startsWith("[Trash Info]\nPath=sub/item\n"));
        // Nothing went into the home trash.
        QCOMPARE(namesIn(homeTrash() + QStringLiteral("/info")), QStringList());
        QVERIFY(FreedesktopTrash::trashFoldersFor({item}).contains(trashFolder));
        const QList<FreedesktopTrash::Item> items = FreedesktopTrash::itemsOf(trashFolder);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().originalPath, item);
        QVERIFY(FreedesktopTrash::restore(items.first(), item));
        QCOMPARE(statusOf(item).st_ino, inode);

        // The bind mount's top is a mount point, so trashing it fails with EBUSY and its content
        // stays.
        QVERIFY(!FreedesktopTrash::moveToTrash(bound, &code));
        QCOMPARE(code, int(EBUSY));
        QVERIFY(exists(bound + QStringLiteral("/sub/item")));
    }

    // When files/ or info/ cannot be made or opened, the error is the cause,
    // not what logging it left in errno.
    void subfolderErrorsKeepTheirCause_data()
    {
        // layout picks the broken trash; error is the errno code the move must give.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("error");
        QTest::newRow("files is a file") << QStringLiteral("files-file") << int(ENOTDIR);
        // info is a link to a real folder; the expected ENOTDIR shows the link is not followed.
        QTest::newRow("info is a link to a folder") << QStringLiteral("info-link") << int(ENOTDIR);
        QTest::newRow("trash folder read-only") << QStringLiteral("read-only") << int(EACCES);
    }

    void subfolderErrorsKeepTheirCause()
    {
        QFETCH(QString, layout);
        QFETCH(int, error);
        openSandboxToUsers();
        const QString data = at(QStringLiteral("userdata"));
        const QString trash = data + QStringLiteral("/Trash");
        const QString work = at(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(trash));
        QVERIFY(QDir().mkpath(work));
        if (layout == QLatin1String("files-file")) {
            QVERIFY(writeFile(trash + QStringLiteral("/files"), "no folder"));
        } else if (layout == QLatin1String("info-link")) {
            QVERIFY(QDir().mkpath(trash + QStringLiteral("/files")));
            QVERIFY(QDir().mkpath(data + QStringLiteral("/elsewhere")));
            QCOMPARE(::symlink("../elsewhere", native(trash + QStringLiteral("/info")).constData()), 0);
        }
        if (TestSupport::isRoot()) {
            // As root the layout goes to victimUid so that, as the unprivileged user, the trash is
            // the user's own; lchown changes links themselves, not their targets.
            for (const QString& path : {data, trash, trash + QStringLiteral("/files"), data + QStringLiteral("/elsewhere"), work})
                ::lchown(native(path).constData(), victimUid, victimUid);
            ::lchown(native(trash + QStringLiteral("/info")).constData(), victimUid, victimUid);
        }
        // A 0500 trash folder means files/ and info/ cannot be made, expected as EACCES.
        if (layout == QLatin1String("read-only"))
            QCOMPARE(::chmod(native(trash).constData(), 0500), 0);
        QString why;
        QStringList lines;
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                // A handler that touches files on its way (as Qt's own does
                // when it first reads its logging rules) must not decide the
                // error.
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { errno = ENOENT; });
                qputenv("XDG_DATA_HOME", native(data));
                const QString item = work + QStringLiteral("/item");
                writeFile(item, "item");
                int code = 0;
                const bool moved = FreedesktopTrash::moveToTrash(item, &code).has_value();
                // The first line is the error code, or "moved"; the second shows the item still
                // holds its content.
                return QStringList{moved ? QStringLiteral("moved") : QString::number(code), QString::fromUtf8(contentOf(item))};
            },
            lines, why);
        QVERIFY2(ran, qPrintable(QStringLiteral("no unprivileged user: ") + why));
        QCOMPARE(lines.value(0), QString::number(error));
        QCOMPARE(lines.value(1), QStringLiteral("item"));
        ::chmod(native(trash).constData(), 0700);
    }

    // A trash folder of the user's own that others may enter, with files/ and
    // info/ the same, is made private before anything goes in.
    void ownTrashOpenToOthersMadePrivate_data()
    {
        QTest::addColumn<bool>("onVolume");
        QTest::newRow("home trash") << false;
        QTest::newRow("volume trash") << true;
    }

    void ownTrashOpenToOthersMadePrivate()
    {
        QFETCH(bool, onVolume);
        if (onVolume && !TestSupport::isRoot())
            QSKIP("Mounting a tmpfs needs root");
        const QString volume = at(QStringLiteral("volume"));
        std::optional<TmpfsMount> mount;
        if (onVolume) {
            mount.emplace(volume);
            if (!mount->isMounted())
                QSKIP(qPrintable(QStringLiteral("Cannot mount a tmpfs here: ") + mount->why()));
        }
        // On the volume the folder is .Trash- followed by this process's effective uid; otherwise
        // the home trash.
        const QString folder = onVolume ? volume + QStringLiteral("/.Trash-%1").arg(::geteuid()) : homeTrash();
        const QString item = onVolume ? volume + QStringLiteral("/item") : at(QStringLiteral("item"));
        QVERIFY(writeFile(item, "item"));
        // The trash folder and both subfolders are the caller's own but open to everyone, 0777.
        for (const QString& path : {folder, folder + QStringLiteral("/files"), folder + QStringLiteral("/info")}) {
            QVERIFY(QDir().mkpath(path));
            QCOMPARE(::chmod(native(path).constData(), 0777), 0);
        }
        const std::optional<QString> trashed = FreedesktopTrash::moveToTrash(item);
        QVERIFY(trashed);
        QCOMPARE(*trashed, folder + QStringLiteral("/files/item"));
        // After the move each of the three is exactly 0700: the mask 07777 also checks that no
        // setuid, setgid or sticky bit is left.
        for (const QString& path : {folder, folder + QStringLiteral("/files"), folder + QStringLiteral("/info")})
            QCOMPARE(statusOf(path).st_mode & 07777, mode_t(0700));
    }
};

QS_TEST_MAIN(TestFreedesktopTrash)
#include "tst_freedesktopTrash.moc"
