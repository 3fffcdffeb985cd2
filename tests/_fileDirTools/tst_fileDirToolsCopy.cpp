/*
 * Exercises FileDirTools' copy, move, replace-via-temporary and writer functions inside a per-test
 * folder under the TestSupport sandbox root. init wipes that folder by raw bytes and recreates it
 * before each test. cleanup detaches any mounts recorded by mountHere, and cleanupTestCase removes
 * a cross-device folder that a test left behind. Many tests run the call in an unprivileged
 * process through runUnprivilegedBytes and pack the result into bytes, skipping when no such
 * process or path is available. Data-driven rows share one body that picks the operation from a
 * string column, and error and log texts are compared exactly.
 */
#include "_fileDirTools/fileDirTools.h"
#include "platform/fileServices.h"
#include "fileFixtures.h"
#include "testSupport.h"
#include "asUnprivilegedUser.h"
#include "_fileDirTools/fileIdentity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <clocale>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// Every path a test touches lies under "<sandbox root>/copy", which init empties and recreates, so
// no test sees another's leftovers.
QString root()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/copy");
}

// Joins with a single slash and does no cleaning, so rows such as "a//f.txt" or "a/../a/f.txt"
// reach the call spelled exactly as written.
QString at(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

// Reads a link's target by the raw bytes of its path, so names that are not valid UTF-8 work.
// readlink adds no NUL, so the returned length sizes the array. Any failure, such as a path that
// is not a link, gives an empty array.
QByteArray linkText(const QByteArray& link)
{
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    return length < 0 ? QByteArray() : QByteArray(buffer, int(length));
}

// Same as the byte version, with the path encoded by QFile::encodeName; used where the path is
// valid text.
QByteArray linkText(const QString& link)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return length < 0 ? QByteArray() : QByteArray(buffer, int(length));
}

// The generator is seeded with 42, so two calls with the same size give equal bytes;
// randomBytes(5000) twice compares equal, and expected content can be rebuilt rather than stored.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(42);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// A file by the bytes of its path, which need not be valid UTF-8.
bool writeBytesAt(const QByteArray& path, const QByteArray& content)
{
    // O_EXCL makes creation fail if the name already exists, so an entry that is already there is
    // never overwritten; 0644 is still reduced by the umask.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    // A short write counts as failure, and so does -1, because neither equals the content size.
    const bool ok = ::write(descriptor, content.constData(), size_t(content.size())) == content.size();
    // The descriptor is closed even after a failed write, and a failing close also makes the
    // result false.
    return ::close(descriptor) == 0 && ok;
}

QByteArray bytesAt(const QByteArray& path)
{
    // With O_NOFOLLOW a link at the path makes open fail, and the "<unreadable>" marker is
    // returned, which no expected content in these tests equals.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return QByteArray("<unreadable>");
    return readAllFrom(descriptor);
}

// nftw callback: remove deletes files, links and empty folders alike, and a nonzero return stops
// the walk.
int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

// Removes a tree by the bytes of its names, which the Qt listings skip when
// they are not valid UTF-8.
void removeTreeByBytes(const QString& path)
{
    ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Counts entries by readdir, which also returns names QDir listings skip; -1 means the folder
// could not be opened.
int countEntries(const QByteArray& folder)
{
    DIR* stream = ::opendir(folder.constData());
    if (!stream)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(stream))
        count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    ::closedir(stream);
    return count;
}

// Hidden and System flags make FIFOs, sockets and dot files show up too, and sorting by name makes
// whole listings comparable, so a leftover temporary shows as an extra entry.
QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A FIFO without a writer, a socket, or a link to a device that never ends.
bool makeSpecial(const QString& kind, const QString& path)
{
    // The "fifo" and "zero link" kinds are handled first; any other kind makes a socket.
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name.constData(), 0644) == 0;
    if (kind == QLatin1String("zero link"))
        return ::symlink("/dev/zero", name.constData()) == 0;
    // The zero-initialised address supplies the terminating NUL, which is why a path whose length
    // reaches sun_path's size is refused.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket entry in the file system; closing the descriptor leaves that entry
    // in place, so the path stays a socket for the test.
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound;
}

} // namespace

// Each test builds its files under root(), calls one FileDirTools or FileServices function, then
// checks content, mode, inode and the folder listing. Tests that need root, another file system or
// an unprivileged process skip when those are not available.
class TestFileDirToolsCopy : public QObject
{
    Q_OBJECT

    QString otherDevice; // a folder on another file system, removed at the end
    // Mount targets in the order they were mounted; cleanup takes them from the end, so a later
    // mount comes off before an earlier one.
    QList<QByteArray> mounts; // unmounted after each test

    // A mount made by the test; skips (false) where this process cannot mount.
    bool mountHere(const char* source, const QString& where, const char* type, unsigned long flags, const char* options)
    {
        // Only an effective uid of 0 tries to mount; false tells the caller to skip.
        if (::geteuid() != 0)
            return false;
        const QByteArray target = QFile::encodeName(where);
        if (::mount(source, target.constData(), type, flags, options) != 0)
            return false;
        // Recorded only after a successful mount, so cleanup never detaches what the test did not
        // mount.
        mounts.append(target);
        return true;
    }

    // Copies as an unprivileged user into folder, made read-only for the
    // copy; outcome is "ok|" or "failed|", the errors, "|" and the log lines.
    // Skips the test (outcome stays empty) where that user cannot be had.
    void copyIntoLockedFolder(const QString& source, const QString& destination, const QString& folder,
                              QByteArray* outcome)
    {
        // With 0555 the unprivileged copier can neither create nor remove entries in the folder,
        // while a file already there can still be written if its own mode allows.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        // The lambda runs in another process as another user, so only the returned bytes come
        // back; errors and log lines are packed into them with "|" separators.
        const std::optional<QByteArray> result = TestSupport::runUnprivilegedBytes([&]() -> QByteArray {
            // "unreachable" marks a sandbox that the other user cannot read through, which is told
            // apart from a copy failure and turned into a skip.
            if (!QFileInfo(source).isReadable())
                return "unreachable";
            // LogCapture collects the log lines written during the copy; they form the part after
            // the second "|".
            TestSupport::LogCapture log;
            QString errors;
            const bool ok = FileDirTools::copyFile(source, destination, &errors, false);
            // A copy with no errors and no log lines gives exactly "ok||".
            return (ok ? "ok|" : "failed|") + errors.toUtf8() + "|" + log.lines().join(QLatin1Char('\n')).toUtf8();
        });
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        // The folder's mode was already restored before any skip, so the next init can still
        // remove it.
        if (!result)
            QSKIP("no unprivileged process could be started");
        if (*result == "unreachable")
            QSKIP("the sandbox is not reachable for the unprivileged user");
        *outcome = *result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The C locale for messages makes strerror texts such as "Permission denied" match the
        // expected strings exactly; making the sandbox root 0711 next lets another user pass
        // through it to paths below without listing it.
        std::setlocale(LC_MESSAGES, "C");
        ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
    }

    void init()
    {
        // Removal by bytes also reaches names that are not valid UTF-8, left by
        // namesThatAreNotUtf8AreCopied, which QDir-based removal would skip.
        removeTreeByBytes(root());
        // The recreated root is then opened to 0777 so the unprivileged process can create and
        // rename files directly in it.
        QVERIFY(QDir().mkpath(root()));
        ::chmod(QFile::encodeName(root()).constData(), 0777);
    }

    void cleanup()
    {
        // MNT_DETACH unmounts lazily, so a mount that is still busy does not stop the cleanup.
        while (!mounts.isEmpty())
            ::umount2(mounts.takeLast().constData(), MNT_DETACH);
    }

    void cleanupTestCase()
    {
        // otherDevice is cleared by a test that removes its own folder, so it is only non-empty
        // when a test stopped before that point.
        if (!otherDevice.isEmpty())
            QDir(otherDevice).removeRecursively();
    }

    // Two names of one file: nothing may happen to it, least of all a
    // truncation by the fallback copy.
    void sameFileUnderOtherNames_data()
    {
        // Every row names the file a/f.txt by another path, set up in the test body: a spelling
        // variant, a symbolic link, a hard link, or a path through a linked folder.
        QTest::addColumn<QString>("otherName");
        QTest::newRow("dot segment") << QStringLiteral("a/./f.txt");
        QTest::newRow("double slash") << QStringLiteral("a//f.txt");
        QTest::newRow("parent segment") << QStringLiteral("a/../a/f.txt");
        QTest::newRow("symbolic link") << QStringLiteral("link.txt");
        QTest::newRow("hard link") << QStringLiteral("hard.txt");
        QTest::newRow("linked folder") << QStringLiteral("alink/f.txt");
    }

    void sameFileUnderOtherNames()
    {
        // Every link kind is created for every row so that whichever otherName the row picks
        // resolves to a/f.txt.
        QFETCH(QString, otherName);
        QVERIFY(QDir().mkpath(at(QStringLiteral("a"))));
        const QByteArray content = randomBytes(5000);
        const QString file = at(QStringLiteral("a/f.txt"));
        QVERIFY(writeFile(file, content));
        QVERIFY(makeLink(file, at(QStringLiteral("link.txt"))));
        QVERIFY(makeLink(at(QStringLiteral("a")), at(QStringLiteral("alink"))));
        // The hard link is made with ::link because it must share the inode of a/f.txt, which
        // makeLink's symbolic link does not.
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(at(QStringLiteral("hard.txt"))).constData()), 0);
        const QString other = at(otherName);

        TestSupport::LogCapture log;
        QString errors;
        // Each call targets the file with itself, in both directions and with both flag values;
        // each must report success while changing nothing.
        QVERIFY(FileDirTools::copyFile(other, file, &errors, false));
        QVERIFY(FileDirTools::copyFile(file, other, &errors, true));
        QCOMPARE(contentOf(file), content);
        // copyThenRemove onto the same file must not delete it; the content checks below prove it
        // is still there.
        QVERIFY(FileDirTools::copyThenRemove(other, file, &errors));
        QVERIFY(FileDirTools::moveFile(file, other, &errors));
        QVERIFY(FileDirTools::copyFileViaTemporary(file, other));
        QCOMPARE(contentOf(file), content);
        QCOMPARE(contentOf(other), content);
        QVERIFY(errors.isEmpty());
        // "CopyFileEx" appears in this library's copy-failure log lines, as copyIntoLockedFolder
        // expects, so its absence means no copy was attempted and logged as failed.
        QVERIFY2(!log.contains(QStringLiteral("CopyFileEx")), qPrintable(log.lines().join('\n')));
    }

    // On a folder that tells letter case apart these are two files.
    void namesInOtherCaseAreCopied()
    {
        const QString upper = at(QStringLiteral("Name.txt"));
        const QString lower = at(QStringLiteral("name.txt"));
        QVERIFY(writeFile(upper, "upper"));
        // Equal identities mean both names reach one file, which happens on a case-insensitive
        // folder; the test cannot apply there.
        if (FileDirTools::fileIdentity(lower) == FileDirTools::fileIdentity(upper))
            QSKIP("the sandbox folder ignores letter case");
        // A null errors pointer is accepted.
        QVERIFY(FileDirTools::copyFile(upper, lower, nullptr, false));
        QCOMPARE(contentOf(upper), QByteArray("upper"));
        QCOMPARE(contentOf(lower), QByteArray("upper"));
        QVERIFY(writeFile(lower, "lower"));
        QVERIFY(FileDirTools::copyFile(lower, upper, nullptr, false));
        // Copying lower onto upper must not remove or rename lower.
        QVERIFY(QFileInfo::exists(lower));
        QCOMPARE(contentOf(upper), QByteArray("lower"));
    }

    void copyKeepsBytesModeAndTime()
    {
        const QString source = at(QStringLiteral("big.bin"));
        // 0x400000 is 4,194,304; adding 12345 gives 4,206,649 bytes.
        const QByteArray content = randomBytes(0x400000 + 12345); // more than one chunk
        QVERIFY(writeFile(source, content, 0640));
        // Three days back makes the kept time clearly different from the copy's own creation time;
        // it is compared in whole seconds.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        QVERIFY(FileDirTools::setFileTimes(source, &old, &old));

        const QString readOnly = at(QStringLiteral("readonly.bin"));
        QVERIFY(writeFile(readOnly, "old", 0444));
        const QString target = at(QStringLiteral("target.bin"));
        QVERIFY(writeFile(target, "untouched"));
        const QString link = at(QStringLiteral("link.bin"));
        QVERIFY(makeLink(target, link));

        // A new name, a 0444 file and a link to another file: each must end up with the source's
        // bytes, mode 0640 and modification time.
        for (const QString& destination : {at(QStringLiteral("new.bin")), readOnly, link}) {
            TestSupport::LogCapture log;
            QVERIFY(FileDirTools::copyFile(source, destination, nullptr, false));
            // No log line means each destination needed no fallback or retry.
            QVERIFY(log.lines().isEmpty());
            QCOMPARE(contentOf(destination), content);
            QCOMPARE(modeOf(destination), 0640);
            QCOMPARE(QFileInfo(destination).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        }
        // The link was replaced by the copy, not written through.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(target), QByteArray("untouched"));
        // big.bin, readonly.bin, target.bin, new.bin and the former link.bin make 5, so no
        // temporary file remains.
        QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);
    }

    void preservedTimes()
    {
        const QString source = at(QStringLiteral("timed.txt"));
        QVERIFY(writeFile(source, "t"));
        const QDateTime modified = QDateTime(QDate(2020, 5, 17), QTime(8, 30, 15), Qt::UTC);
        // Only the modification time is set; a null access-time pointer leaves it as it is.
        QVERIFY(FileDirTools::setFileTimes(source, nullptr, &modified));
        const QFileInfo info(source);
        // Birth time is invalid where the file system or Qt cannot report it, and then the
        // access-time check below is skipped.
        const QDateTime birth = info.fileTime(QFileDevice::FileBirthTime);
        const QString destination = at(QStringLiteral("copy.txt"));
        // With the last argument true, the checks below expect the source's modification time on
        // the copy and its birth time as the copy's last-read time.
        QVERIFY(FileDirTools::copyFile(source, destination, nullptr, true));
        const QFileInfo copy(destination);
        QCOMPARE(copy.lastModified().toUTC(), modified);
        if (birth.isValid())
            QCOMPARE(copy.lastRead().toMSecsSinceEpoch(), birth.toMSecsSinceEpoch());
    }

    // Copies by an unprivileged user into a folder that takes no new file.
    // A writable file there is overwritten in place (nothing else appears in
    // the folder). A link there can only be replaced, which the folder
    // refuses: the copy by hand must not open it by name and overwrite the
    // file behind it either.
    void copyIntoLockedFolder_data()
    {
        QTest::addColumn<bool>("link");
        // Rows differ only in what already sits at the destination inside the locked folder.
        QTest::newRow("writable file") << false;
        QTest::newRow("link to a file elsewhere") << true;
    }

    void copyIntoLockedFolder()
    {
        QFETCH(bool, link);
        const QString folder = at(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString source = at(QStringLiteral("source.bin"));
        // The file row uses 8 MiB plus 7 bytes so the in-place write spans several chunks; the
        // link row only needs content different from "precious".
        const QByteArray content = link ? QByteArray("new content") : randomBytes(0x400000 * 2 + 7);
        QVERIFY(writeFile(source, content, 0644));
        const QString elsewhere = at(QStringLiteral("elsewhere.txt"));
        // Mode 0666 lets the unprivileged user write this file, so only the copier's refusal to
        // follow the link keeps it intact.
        QVERIFY(writeFile(elsewhere, "precious", 0666));
        const QString destination = folder + QStringLiteral("/dest.bin");
        if (link)
            QVERIFY(makeLink(elsewhere, destination));
        else
            QVERIFY(writeFile(destination, "previous content", 0666));
        // The copier's own file: only the folder's refusal sends the copy
        // into the file itself.
        if (!link && TestSupport::isRoot())
            QCOMPARE(::chown(QFile::encodeName(destination).constData(), 65534, 65534), 0);
        // The identity taken now is compared after the copy to prove the file was written in place
        // rather than replaced.
        const FileIdentity before = FileDirTools::fileIdentity(destination);
        QByteArray outcome;
        copyIntoLockedFolder(source, destination, folder, &outcome);
        if (outcome.isEmpty())
            return; // skipped
        // The only entry in the locked folder is still dest.bin: no temporary was left, nor could
        // one be.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("dest.bin")});
        if (!link) {
            // "ok||" means success with no error text and no log line.
            QCOMPARE(QString::fromUtf8(outcome), QStringLiteral("ok||"));
            QCOMPARE(contentOf(destination), content);
            QVERIFY(FileDirTools::fileIdentity(destination) == before);
            // The in-place write keeps the destination's own 0666, not the source's 0644.
            QCOMPARE(modeOf(destination), 0666);
            return;
        }
        // The expected errors text is followed, after "|", by the log line naming source and
        // destination; both end in errno 13.
        QCOMPARE(QString::fromUtf8(outcome),
                 QStringLiteral("failed|Could not create empty file. Permission denied [13]|"
                                "Failed to CopyFileEx \"%1\" to \"%2\" Permission denied [13]")
                     .arg(source, destination));
        QCOMPARE(contentOf(elsewhere), QByteArray("precious"));
        // The link itself is still there, neither replaced nor removed.
        QVERIFY(QFileInfo(destination).isSymLink());
    }

    // A copy over a file that a replacement would change writes into the
    // file itself: it keeps its owner, mode and hard links.
    void overwriteKeepsIdentity_data()
    {
        QTest::addColumn<QString>("situation");
        // Each row makes replacing the file lose something: a second name, a foreign owner, or an
        // owner the unprivileged copier could not set.
        QTest::newRow("hard link") << "hard link";
        QTest::newRow("another user's file") << "other owner";
        QTest::newRow("another user's file, copied unprivileged") << "unprivileged";
    }

    void overwriteKeepsIdentity()
    {
        QFETCH(QString, situation);
        const QString folder = at(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        const QString source = at(QStringLiteral("source.bin"));
        // 300000 bytes of source against a 500000-byte destination: an in-place write must also
        // cut the old tail off, which the content comparison catches.
        const QByteArray content = randomBytes(300000);
        QVERIFY(writeFile(source, content, 0644));
        const QString destination = folder + QStringLiteral("/dest.bin");
        QVERIFY(writeFile(destination, QByteArray(500000, 'o'), 0666));
        const QByteArray native = QFile::encodeName(destination);
        const QString second = at(QStringLiteral("second.bin"));
        if (situation == QLatin1String("hard link")) {
            QCOMPARE(::link(native.constData(), QFile::encodeName(second).constData()), 0);
        } else if (situation == QLatin1String("other owner")) {
            if (!TestSupport::isRoot())
                QSKIP("giving a file to another user needs root");
            // uid and gid 65534 are simply another user than the copier; a replacement made by
            // root would belong to root instead.
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        struct stat before;
        // The stat taken now is compared field by field after the copy.
        QCOMPARE(::stat(native.constData(), &before), 0);

        if (situation == QLatin1String("unprivileged")) {
            // In this row the destination belongs to root, its creator, and the copy runs as
            // another user, so the two differ only when the test runs as root.
            if (!TestSupport::isRoot())
                QSKIP("the file's owner must be another user than the copier (root here)");
            // The shared folder is 0777 and the file 0666, so the unprivileged copier may write
            // the file; the checks below require it to do so in place.
            const std::optional<QByteArray> outcome = TestSupport::runUnprivilegedBytes([&]() -> QByteArray {
                if (!QFileInfo(source).isReadable())
                    return "unreachable";
                QString errors;
                // Returns "ok" or the error text, so a failure message shows up in the comparison
                // output.
                return FileDirTools::copyFile(source, destination, &errors, false) ? "ok" : errors.toUtf8();
            });
            if (!outcome)
                QSKIP("no unprivileged process could be started");
            if (*outcome == "unreachable")
                QSKIP("the sandbox is not reachable for the unprivileged user");
            QCOMPARE(*outcome, QByteArray("ok"));
        } else {
            QString errors;
            QVERIFY2(FileDirTools::copyFile(source, destination, &errors, false), qPrintable(errors));
        }
        struct stat after;
        QCOMPARE(::stat(native.constData(), &after), 0);
        QCOMPARE(contentOf(destination), content);
        // Same inode, owner, group, permission bits and link count: the destination was written in
        // place and not swapped for a new file.
        QCOMPARE(qint64(after.st_ino), qint64(before.st_ino));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(int(after.st_mode & 07777), int(before.st_mode & 07777));
        QCOMPARE(after.st_nlink, before.st_nlink);
        if (situation == QLatin1String("hard link"))
            QCOMPARE(contentOf(second), content);
        // No temporary was left in the shared folder.
        QCOMPARE(allEntries(folder), QStringList{QStringLiteral("dest.bin")});
    }

    // The source named may be a link: to a file it copies the bytes the
    // link leads to, to a folder the folder's tree (whose own links stay
    // links); a link that leads nowhere copies nothing.
    void topLevelLinks_data()
    {
        QTest::addColumn<QString>("link");
        // The source path passed is the link itself; each row picks one of the three links made
        // below.
        QTest::newRow("relative link to a file") << "fileLink";
        QTest::newRow("relative link to a folder") << "treeLink";
        QTest::newRow("dangling link") << "dangling";
    }

    void topLevelLinks()
    {
        QFETCH(QString, link);
        const QString sources = at(QStringLiteral("sources"));
        QVERIFY(QDir().mkpath(sources + QStringLiteral("/tree/sub")));
        QVERIFY(writeFile(sources + QStringLiteral("/data.txt"), "data"));
        QVERIFY(writeFile(sources + QStringLiteral("/tree/a.txt"), "a"));
        QVERIFY(writeFile(sources + QStringLiteral("/tree/sub/b.txt"), "b"));
        // Link targets are relative and resolve against the folder holding each link, so "inner"
        // points to tree/a.txt and "fileLink" to data.txt.
        QVERIFY(makeLink(QStringLiteral("a.txt"), sources + QStringLiteral("/tree/inner")));
        QVERIFY(makeLink(QStringLiteral("data.txt"), sources + QStringLiteral("/fileLink")));
        QVERIFY(makeLink(QStringLiteral("tree"), sources + QStringLiteral("/treeLink")));
        QVERIFY(makeLink(QStringLiteral("nothing"), sources + QStringLiteral("/dangling")));
        QVERIFY(QDir().mkpath(at(QStringLiteral("out"))));
        const QString destination = at(QStringLiteral("out/copy"));

        QString errors;
        // The copy is made into out/copy, whose parent already exists.
        const bool ok = FileDirTools::copyRecursively(sources + QLatin1Char('/') + link, destination, &errors);
        const QFileInfo copied(destination);
        if (link == QLatin1String("dangling")) {
            QVERIFY(!ok);
            QVERIFY(!errors.isEmpty());
            // Neither a file nor a copied dangling link may appear at the destination.
            QVERIFY(!copied.exists() && !copied.isSymLink());
            return;
        }
        QVERIFY2(ok, qPrintable(errors));
        QVERIFY(errors.isEmpty());
        // The top-level link is followed: the copy is a real file or folder, not a link.
        QVERIFY(!copied.isSymLink());
        if (link == QLatin1String("fileLink")) {
            QVERIFY(copied.isFile());
            QCOMPARE(contentOf(destination), QByteArray("data"));
            return;
        }
        QVERIFY(copied.isDir());
        QCOMPARE(contentOf(destination + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(contentOf(destination + QStringLiteral("/sub/b.txt")), QByteArray("b"));
        // A link inside the followed folder is copied as a link with its original relative target
        // text.
        QVERIFY(QFileInfo(destination + QStringLiteral("/inner")).isSymLink());
        QCOMPARE(linkText(destination + QStringLiteral("/inner")), QByteArray("a.txt"));
        // Exactly three entries: the file, the inner link and the sub folder.
        QCOMPARE(allEntries(destination), (QStringList{QStringLiteral("a.txt"), QStringLiteral("inner"), QStringLiteral("sub")}));
    }

    // A NUL character would cut a path short and name another file: every
    // copy and move refuses such a path and leaves that file alone.
    void namesWithNulAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("nulInSource");
        // Two rows per operation: the NUL sits in the destination ("to") or in the source
        // ("from").
        for (const char* operation : {"copyFile", "moveFile", "copyRecursively", "copyThenRemove", "copyFileViaTemporary"}) {
            QTest::addRow("%s to", operation) << QString::fromLatin1(operation) << false;
            QTest::addRow("%s from", operation) << QString::fromLatin1(operation) << true;
        }
        // These two take only one path at risk: the destination for writeFileViaTemporary, and the
        // target folder for moveDirectory, which moves the file "other".
        QTest::newRow("writeFileViaTemporary") << "writeFileViaTemporary" << false;
        QTest::newRow("moveDirectory to") << "moveDirectory" << false;
    }

    void namesWithNulAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(bool, nulInSource);
        const QString cut = at(QStringLiteral("nul.txt"));
        QVERIFY(writeFile(cut, "kept"));
        const QString other = at(QStringLiteral("other.txt"));
        QVERIFY(writeFile(other, "other"));
        // Cut at its NUL, this path would read as nul.txt itself, which is the file the test
        // guards.
        const QString withNul = cut + QChar(0) + QStringLiteral("b");
        const QString source = nulInSource ? withNul : other;
        // When the NUL is in the source, the destination is an ordinary unused name, so creating
        // out.txt would also show up in the listing.
        const QString destination = nulInSource ? at(QStringLiteral("out.txt")) : withNul;
        QString errors;
        bool ok = true;
        // The last branch moves "other" into the NUL-bearing path, covering moveDirectory's "to"
        // row.
        if (operation == QLatin1String("copyFile"))
            ok = FileDirTools::copyFile(source, destination, &errors, false);
        else if (operation == QLatin1String("moveFile"))
            ok = FileDirTools::moveFile(source, destination, &errors);
        else if (operation == QLatin1String("copyRecursively"))
            ok = FileDirTools::copyRecursively(source, destination, &errors);
        else if (operation == QLatin1String("copyThenRemove"))
            ok = FileDirTools::copyThenRemove(source, destination, &errors);
        else if (operation == QLatin1String("copyFileViaTemporary"))
            ok = FileDirTools::copyFileViaTemporary(source, destination);
        else if (operation == QLatin1String("writeFileViaTemporary"))
            ok = FileDirTools::writeFileViaTemporary(destination, "new");
        else
            ok = FileDirTools::moveDirectory(other, destination);
        QVERIFY(!ok);
        QCOMPARE(contentOf(cut), QByteArray("kept"));
        QCOMPARE(contentOf(other), QByteArray("other"));
        // Only the two fixture files exist: nothing was created under a cut name or as out.txt.
        QCOMPARE(allEntries(root()), (QStringList{QStringLiteral("nul.txt"), QStringLiteral("other.txt")}));
    }

    void fallbackCopyFailures()
    {
        // A source that cannot be measured or read whole.
        const QString fifo = at(QStringLiteral("fifo"));
        // A FIFO has no size and no end while a writer holds it open, so it is a source that
        // cannot be measured or read whole.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // On Linux opening a FIFO read-write returns at once and gives it both a reader and a
        // writer, so the copier's own open of it cannot block.
        const int keepOpen = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(keepOpen >= 0);
        QString errors;
        QVERIFY(!FileDirTools::copyFile(fifo, at(QStringLiteral("out.bin")), &errors, false));
        ::close(keepOpen);
        // The refusal is by file type, named with the path.
        QCOMPARE(errors, QStringLiteral("Cannot copy \"%1\" because it is not a regular file.").arg(fifo));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("out.bin"))));

        errors.clear();
        QVERIFY(!FileDirTools::copyFile(at(QStringLiteral("missing")), at(QStringLiteral("out.bin")), &errors, false));
        // A missing source ends in errno 2 with this exact text.
        QCOMPARE(errors, QStringLiteral("Could not open input file. No such file or directory [2]"));

        // A device is no destination: refused before a byte, and it stays.
        if (QFileInfo(QStringLiteral("/dev/full")).isWritable()) {
            QVERIFY(writeFile(at(QStringLiteral("five.bin")), "12345"));
            errors.clear();
            QVERIFY(!FileDirTools::copyFile(at(QStringLiteral("five.bin")), QStringLiteral("/dev/full"), &errors, false));
            // Refused with errno 22 before anything is written.
            QCOMPARE(errors, QStringLiteral("Could not create empty file. Invalid argument [22]"));
            struct stat info;
            QCOMPARE(::stat("/dev/full", &info), 0);
            // /dev/full is still a character device, not replaced by a regular file.
            QVERIFY(S_ISCHR(info.st_mode));
        }
    }

    void copyTree()
    {
        const QString outside = at(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/secret.txt"), "outside"));
        const QString source = at(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/sub/deeper")));
        QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
        QVERIFY(writeFile(source + QStringLiteral("/.hidden"), "h"));
        QVERIFY(writeFile(source + QStringLiteral("/sub/deeper/b.txt"), "b"));
        // Four links of different kinds: absolute to a folder outside the tree, relative, dangling
        // and absolute, and a loop back to the tree itself; each must be copied as a link and
        // never followed.
        QVERIFY(makeLink(outside, source + QStringLiteral("/sub/toOutside")));
        QVERIFY(makeLink(QStringLiteral("a.txt"), source + QStringLiteral("/relative")));
        QVERIFY(makeLink(QStringLiteral("/no/such/target"), source + QStringLiteral("/dangling")));
        QVERIFY(makeLink(source, source + QStringLiteral("/loop")));

        const QString destination = at(QStringLiteral("copied"));
        QString errors;
        QVERIFY(FileDirTools::copyRecursively(source, destination, &errors));
        QVERIFY(errors.isEmpty());
        QCOMPARE(contentOf(destination + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(contentOf(destination + QStringLiteral("/.hidden")), QByteArray("h"));
        QCOMPARE(contentOf(destination + QStringLiteral("/sub/deeper/b.txt")), QByteArray("b"));
        for (const QString& link : {QStringLiteral("/sub/toOutside"), QStringLiteral("/relative"),
                                    QStringLiteral("/dangling"), QStringLiteral("/loop")}) {
            const QFileInfo copied(destination + link);
            QVERIFY2(copied.isSymLink(), qPrintable(link));
            // The copied link keeps the exact target text of the original, so relative ones still
            // resolve relative to their new place.
            QCOMPARE(linkText(destination + link), linkText(source + link));
        }
        // secret.txt is only reachable through the link; seeing it under the copy is acceptable
        // only because toOutside is still a link.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/sub/toOutside/secret.txt")) ||
                QFileInfo(destination + QStringLiteral("/sub/toOutside")).isSymLink());
        // The copied loop link keeps its absolute target, so it resolves to the source tree, not
        // the copy.
        QCOMPARE(QDir(destination + QStringLiteral("/loop")).canonicalPath(), QDir(source).canonicalPath());
    }

    void copyTreeRefusals_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("errorText");
        // Each destination lies inside the source tree by some path; the last row has a parent
        // that does not exist.
        QTest::newRow("itself") << QStringLiteral("tree") << QStringLiteral("Cannot copy a folder into itself.");
        QTest::newRow("inside") << QStringLiteral("tree/sub/copy") << QStringLiteral("Cannot copy a folder into itself.");
        // treelink points at tree, so treelink/copy is tree/copy.
        QTest::newRow("inside by link") << QStringLiteral("treelink/copy") << QStringLiteral("Cannot copy a folder into itself.");
        // x exists, so x/.. resolves back to root, and the path names tree/sub2 inside the source.
        QTest::newRow("other spelling") << QStringLiteral("x/../tree/./sub2") << QStringLiteral("Cannot copy a folder into itself.");
        // A missing parent fails with an empty error string, as the comparison below requires.
        QTest::newRow("missing parent") << QStringLiteral("no/such/copy") << QString();
    }

    void copyTreeRefusals()
    {
        QFETCH(QString, destination);
        QFETCH(QString, errorText);
        QVERIFY(QDir().mkpath(at(QStringLiteral("tree/sub"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("x"))));
        QVERIFY(writeFile(at(QStringLiteral("tree/f.txt")), "f"));
        QVERIFY(makeLink(at(QStringLiteral("tree")), at(QStringLiteral("treelink"))));
        QString errors;
        QVERIFY(!FileDirTools::copyRecursively(at(QStringLiteral("tree")), at(destination), &errors));
        QCOMPARE(errors, errorText);
        // None of these rows may create anything, inside the tree or along the missing path.
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("tree/sub/copy"))));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("tree/copy"))));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("tree/sub2"))));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("no"))));
    }

    void crossDeviceMoves()
    {
        struct stat here, shm;
        // Equal st_dev values mean /dev/shm and the sandbox share a file system, so no
        // cross-device move would happen.
        if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(root()).constData(), &here) != 0
            || here.st_dev == shm.st_dev)
            QSKIP("/dev/shm is not another file system here");
        // A unique name per run, kept in the member so cleanupTestCase removes it if the test
        // stops early.
        otherDevice = QStringLiteral("/dev/shm/qs-copy-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QDir().mkpath(otherDevice));

        const QString source = at(QStringLiteral("moving.bin"));
        const QByteArray content = randomBytes(100000);
        QVERIFY(writeFile(source, content, 0600));
        const QString destination = otherDevice + QStringLiteral("/moved.bin");
        // An existing destination is replaced across devices too.
        QVERIFY(writeFile(destination, "older"));
        TestSupport::LogCapture log;
        QString errors;
        QVERIFY(FileDirTools::moveFile(source, destination, &errors));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(contentOf(destination), content);
        QCOMPARE(modeOf(destination), 0600);
        QVERIFY(errors.isEmpty());
        // An empty log means the move succeeded at its first attempt; the retry path logs lines,
        // as moveSucceedsOnALaterAttempt shows.
        QVERIFY(log.lines().isEmpty()); // done on the first attempt

        // A folder is never copied across by moveDirectory.
        const QString folder = at(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/in.txt"), "in"));
        QVERIFY(!FileDirTools::moveDirectory(folder, otherDevice + QStringLiteral("/folder")));
        // The refusal is logged with errno 18, the cross-device error, and the folder stays where
        // it was.
        QCOMPARE(log.lines().last(), QStringLiteral("Failed to MoveFileEx dir \"%1\" to \"%2\" Invalid cross-device link [18]")
                                         .arg(folder, otherDevice + QStringLiteral("/folder")));
        QCOMPARE(contentOf(folder + QStringLiteral("/in.txt")), QByteArray("in"));
        QVERIFY(!QFileInfo::exists(otherDevice + QStringLiteral("/folder")));

        // The folder on /dev/shm is removed and the member cleared so cleanupTestCase has nothing
        // left to do.
        QVERIFY(FileDirTools::removeDirectory(otherDevice));
        QVERIFY(!QFileInfo::exists(otherDevice));
        otherDevice.clear();
    }

    void foldersAreNeverReplaced()
    {
        const QString source = at(QStringLiteral("src"));
        const QString empty = at(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(empty));
        QVERIFY(writeFile(source + QStringLiteral("/f.txt"), "f"));
        TestSupport::LogCapture log;
        // An existing empty folder is not replaced by a rename; the single log line carries errno
        // 17.
        QVERIFY(!FileDirTools::moveDirectory(source, empty));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Failed to MoveFileEx dir \"%1\" to \"%2\" File exists [17]").arg(source, empty)});
        QVERIFY(QFileInfo(source + QStringLiteral("/f.txt")).isFile());
        QVERIFY(QFileInfo(empty).isDir());
        // moveFile of a folder onto a folder fails too and leaves both as they were.
        QVERIFY(!FileDirTools::moveFile(source, empty, nullptr)); // no retry can help
        QVERIFY(QFileInfo(source + QStringLiteral("/f.txt")).isFile());
        QVERIFY(QDir(empty).isEmpty());
        // A rename to a free name in the same folder succeeds.
        QVERIFY(FileDirTools::moveDirectory(source, at(QStringLiteral("renamed"))));
        QVERIFY(QFileInfo(at(QStringLiteral("renamed/f.txt"))).isFile());
    }

    // The destination folder refuses the unprivileged mover at first and is
    // opened up while the move is retrying.
    void moveSucceedsOnALaterAttempt()
    {
        const QString from = at(QStringLiteral("from"));
        const QString to = at(QStringLiteral("to"));
        QVERIFY(QDir().mkpath(from));
        QVERIFY(QDir().mkpath(to));
        ::chmod(QFile::encodeName(from).constData(), 0777);
        const QString source = from + QStringLiteral("/f.txt");
        QVERIFY(writeFile(source, "moving", 0666));
        // With "to" at 0555 the unprivileged mover cannot create f.txt there until the opener
        // thread widens it.
        QCOMPARE(::chmod(QFile::encodeName(to).constData(), 0555), 0);
        const QString destination = to + QStringLiteral("/f.txt");
        // The opener runs in this process, which can change the mode, while the move retries in
        // the unprivileged one; 600 ms is enough for several failed attempts.
        std::thread opener([to]() {
            QThread::msleep(600);
            ::chmod(QFile::encodeName(to).constData(), 0777);
        });
        const std::optional<QByteArray> outcome = TestSupport::runUnprivilegedBytes([&]() -> QByteArray {
            if (!QFileInfo(source).isReadable())
                return "unreachable";
            TestSupport::LogCapture log;
            QString errors;
            const bool ok = FileDirTools::moveFile(source, destination, &errors);
            return (ok ? "ok|" : "failed|") + errors.toUtf8() + "|" + log.lines().join(QLatin1Char('\n')).toUtf8();
        });
        // The thread is joined before any skip, because destroying a joinable std::thread ends the
        // program.
        opener.join();
        if (!outcome)
            QSKIP("no unprivileged process could be started");
        if (*outcome == "unreachable")
            QSKIP("the sandbox is not reachable for the unprivileged user");
        const QString text = QString::fromUtf8(*outcome);
        // The errors text holds the first attempt's refusal with errno 13, even though the move as
        // a whole reported "ok".
        QVERIFY2(text.startsWith(QLatin1String("ok|Could not create empty file. Permission denied [13]")), qPrintable(text));
        // The folder may open up between an attempt's rename and its copy: then the copy is what succeeds.
        const QRegularExpression later(QStringLiteral("FileDirTools::moveFile succeeded on (?:MoveFileExW|CopyFileExW)\\( %1, %2 \\) after ([0-9]+) attempts")
                                           .arg(QRegularExpression::escape(source), QRegularExpression::escape(destination)));
        const QRegularExpressionMatch match = later.match(text);
        QVERIFY2(match.hasMatch() && match.captured(1).toInt() > 1, qPrintable(text));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(contentOf(destination), QByteArray("moving"));
    }

    // A FIFO, socket or device is refused at once, named, and never waited
    // on; a tree that holds one is not reported as copied.
    void specialFilesAreRefused_data()
    {
        // The link to /dev/zero is only used as a copyFile source; copyRecursively would copy it
        // as a link.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"fifo", "socket", "zero link"})
            QTest::addRow("copyFile %s", kind) << QStringLiteral("copyFile") << QString::fromLatin1(kind);
        for (const char* kind : {"fifo", "socket"})
            QTest::addRow("copyRecursively %s", kind) << QStringLiteral("copyRecursively") << QString::fromLatin1(kind);
        // The other file system forces moveFile to copy instead of rename, which is where the FIFO
        // must be refused.
        QTest::newRow("moveFile fifo across file systems") << QStringLiteral("moveFile") << QStringLiteral("fifo");
        QTest::newRow("copyFile onto a fifo") << QStringLiteral("copyFile onto") << QStringLiteral("fifo");
    }

    void specialFilesAreRefused()
    {
        // The row runs in a child under a time limit, so a call that blocks on the FIFO ends the
        // row instead of the whole run.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, operation);
        QFETCH(QString, kind);
        const QString tree = at(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
        QVERIFY(writeFile(tree + QStringLiteral("/a.txt"), "a"));
        const QString special = tree + QStringLiteral("/sub/special");
        QVERIFY(makeSpecial(kind, special));
        // Every row except "copyFile onto" must fail with this exact text naming the special file.
        const QString refusal = QStringLiteral("Cannot copy \"%1\" because it is not a regular file.").arg(special);

        TestSupport::LogCapture log;
        QString errors;
        QElapsedTimer clock;
        clock.start();
        // Here the FIFO is the destination, with no reader or writer on the other end.
        if (operation == QLatin1String("copyFile onto")) {
            // Nothing waits for a reader, and the FIFO stays what it was.
            QVERIFY(!FileDirTools::copyFile(tree + QStringLiteral("/a.txt"), special, &errors, false));
            QCOMPARE(errors, QStringLiteral("Could not create empty file. Invalid argument [22]"));
            // Under a second: the copier did not open the FIFO in a way that waits for a partner.
            QVERIFY(clock.elapsed() < 1000);
            struct stat info;
            QCOMPARE(::lstat(QFile::encodeName(special).constData(), &info), 0);
            QVERIFY(S_ISFIFO(info.st_mode));
            return;
        }
        if (operation == QLatin1String("copyFile")) {
            QVERIFY(!FileDirTools::copyFile(special, at(QStringLiteral("out")), &errors, false));
            QCOMPARE(errors, refusal);
            QVERIFY(!QFileInfo::exists(at(QStringLiteral("out"))));
        } else if (operation == QLatin1String("copyRecursively")) {
            QVERIFY(!FileDirTools::copyRecursively(tree, at(QStringLiteral("copied")), &errors));
            QCOMPARE(errors, refusal);
        } else {
            struct stat here, shm;
            if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(root()).constData(), &here) != 0
                || here.st_dev == shm.st_dev)
                QSKIP("/dev/shm is not another file system here");
            otherDevice = QStringLiteral("/dev/shm/qs-copy-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QVERIFY(QDir().mkpath(otherDevice));
            // Moving the FIFO to /dev/shm needs a copy across file systems, which must be refused.
            QVERIFY(!FileDirTools::moveFile(special, otherDevice + QStringLiteral("/moved"), &errors));
            QCOMPARE(errors, refusal);
            QVERIFY(!QFileInfo::exists(otherDevice + QStringLiteral("/moved")));
            // The FIFO is still at its source path, not removed after the failed copy.
            QVERIFY(QFileInfo(special).exists());
        }
        // The refusal also appears as a log line, not only in errors.
        QVERIFY2(log.hasLine(refusal), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Well under the two seconds the retry loop takes, so the refusal was not retried.
        QVERIFY(clock.elapsed() < 1000); // refused, not retried
    }

    // Names are bytes: one that is not valid UTF-8 is copied like any other.
    void namesThatAreNotUtf8AreCopied()
    {
        const QByteArray tree = QFile::encodeName(at(QStringLiteral("tree")));
        QVERIFY(QDir().mkpath(at(QStringLiteral("tree"))));
        // These names are built from raw bytes that the file's own comment calls invalid UTF-8;
        // they can only be made and checked through byte paths.
        QVERIFY(writeBytesAt(tree + "/caf\xe9.txt", "latin"));
        QCOMPARE(::mkdir(tree + "/d\xff", 0755), 0);
        QVERIFY(writeBytesAt(tree + "/d\xff/x\xfe", "deep"));
        // A link whose name and target text are both such bytes.
        QCOMPARE(::symlink("caf\xe9.txt", tree + "/l\xe9"), 0);
        QVERIFY(writeFile(at(QStringLiteral("tree/plain.txt")), "plain"));

        const QString destination = at(QStringLiteral("copied"));
        QString errors;
        QVERIFY(FileDirTools::copyRecursively(at(QStringLiteral("tree")), destination, &errors));
        QCOMPARE(errors, QString());
        const QByteArray copied = QFile::encodeName(destination);
        QCOMPARE(bytesAt(copied + "/caf\xe9.txt"), QByteArray("latin"));
        QCOMPARE(bytesAt(copied + "/d\xff/x\xfe"), QByteArray("deep"));
        QCOMPARE(linkText(copied + "/l\xe9"), QByteArray("caf\xe9.txt"));
        QCOMPARE(contentOf(destination + QStringLiteral("/plain.txt")), QByteArray("plain"));
        // Four entries: the three byte-named ones plus plain.txt, counted by readdir because a
        // QDir listing may skip the others.
        QCOMPARE(countEntries(copied), 4);
    }

    // A copy over a file with other hard links writes the file itself and
    // still gives it the source's modification time, as every copy does.
    void copyOverHardLinkedFileKeepsTheTime_data()
    {
        QTest::addColumn<QString>("operation");
        // FileServices::copyFile is checked alongside the tree copy; both must keep the source
        // time when writing in place.
        QTest::newRow("FileServices::copyFile") << QStringLiteral("copyFile");
        QTest::newRow("copyRecursively") << QStringLiteral("copyRecursively");
    }

    void copyOverHardLinkedFileKeepsTheTime()
    {
        QFETCH(QString, operation);
        const QString tree = at(QStringLiteral("tree"));
        const QString copiedTree = at(QStringLiteral("copied"));
        QVERIFY(QDir().mkpath(tree));
        QVERIFY(QDir().mkpath(copiedTree));
        const QString source = tree + QStringLiteral("/data.bin");
        const QString destination = copiedTree + QStringLiteral("/data.bin");
        QVERIFY(writeFile(source, QByteArray("new content")));
        // The old content is longer than the new, so an in-place write must also drop the tail.
        QVERIFY(writeFile(destination, QByteArray("the old and longer content"), 0640));
        // A second hard link forces the copy to write into the file itself.
        QCOMPARE(::link(QFile::encodeName(destination).constData(), QFile::encodeName(at(QStringLiteral("second.bin"))).constData()), 0);
        // Access time first, modification time second, the latter with 500 ns, so the check below
        // shows the time is kept to the nanosecond.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        // copyRecursively copies the tree into the existing copiedTree, reaching the same
        // data.bin.
        const bool ok = operation == QLatin1String("copyFile") ? FileServices::copyFile(source, destination)
                                                               : FileDirTools::copyRecursively(tree, copiedTree, nullptr);
        QVERIFY(ok);
        // The new bytes read through the other name prove the file was written in place.
        QCOMPARE(contentOf(at(QStringLiteral("second.bin"))), QByteArray("new content"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(destination).constData(), &info), 0);
        QCOMPARE(qint64(info.st_mtim.tv_sec), qint64(1000000000));
        QCOMPARE(qint64(info.st_mtim.tv_nsec), qint64(500));
        // Still two links: the file was not replaced by a new inode.
        QCOMPARE(int(info.st_nlink), 2);
    }

    // A copy over an existing file that runs out of space leaves that file
    // byte for byte as it was, its mode too (a read-only one stays so), and
    // no temporary file behind.
    void fullDiskKeepsTheDestination_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("hardLinked"); // written in place: room is set aside first
        QTest::addColumn<int>("mode");
        // Rows cover each operation over a plain, a hard-linked and a read-only destination; 0440
        // also removes write permission for the owner's group.
        QTest::newRow("copyFile") << QStringLiteral("copyFile") << false << 0640;
        QTest::newRow("moveFile across file systems") << QStringLiteral("moveFile") << false << 0640;
        QTest::newRow("copyRecursively") << QStringLiteral("copyRecursively") << false << 0640;
        QTest::newRow("copyFile over a hard-linked file") << QStringLiteral("copyFile") << true << 0640;
        QTest::newRow("copyRecursively over a hard-linked file") << QStringLiteral("copyRecursively") << true << 0640;
        QTest::newRow("copyFile over a read-only file") << QStringLiteral("copyFile") << false << 0444;
        QTest::newRow("moveFile over a read-only file") << QStringLiteral("moveFile") << false << 0444;
        QTest::newRow("moveFile over a read-only hard-linked file") << QStringLiteral("moveFile") << true << 0440;
    }

    void fullDiskKeepsTheDestination()
    {
        QFETCH(QString, operation);
        QFETCH(bool, hardLinked);
        QFETCH(int, mode);
        const QString small = at(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // A 1 MiB tmpfs cannot hold the 2 MiB source, so every copy runs out of space part way.
        if (!mountHere("tmpfs", small, "tmpfs", 0, "size=1m"))
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        const QString tree = at(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree));
        const QString source = tree + QStringLiteral("/data.bin");
        QVERIFY(writeFile(source, randomBytes(2 * 1024 * 1024)));
        const QString copiedTree = small + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(copiedTree));
        const QString destination = copiedTree + QStringLiteral("/data.bin");
        QByteArray old(100 * 1024, 'o');
        // 102400 bytes of 'o' plus the 19-byte prefix give 102419 bytes, which fit in the small
        // tmpfs beside the filler space.
        old.prepend("the old destination");
        QVERIFY(writeFile(destination, old, mode));
        if (hardLinked)
            QCOMPARE(::link(QFile::encodeName(destination).constData(), QFile::encodeName(small + QStringLiteral("/second.bin")).constData()), 0);

        QString errors;
        bool ok = true;
        if (operation == QLatin1String("copyFile"))
            ok = FileDirTools::copyFile(source, destination, &errors, false);
        else if (operation == QLatin1String("moveFile"))
            ok = FileDirTools::moveFile(source, destination, &errors);
        else
            ok = FileDirTools::copyRecursively(tree, copiedTree, &errors);
        QVERIFY(!ok);
        QVERIFY(!errors.isEmpty());
        QCOMPARE(contentOf(destination), old);
        // Octal strings make a mismatch readable, e.g. "640" against "444".
        QCOMPARE(QString::number(modeOf(destination), 8), QString::number(mode, 8));
        // The only entry in the copied folder is data.bin: no temporary was left.
        QCOMPARE(allEntries(copiedTree), QStringList{QStringLiteral("data.bin")});
        // Even after a failed move the source keeps all 2 MiB.
        QCOMPARE(QFileInfo(source).size(), qint64(2 * 1024 * 1024));
    }

    // A copy over an existing file on a volume without a free inode (no
    // temporary can be made beside it) writes into the file itself once the
    // room is set aside; with no room for the bytes either it fails and the
    // file keeps its old bytes. Same inode, mode and links either way.
    void copyOnVolumeWithoutFreeInodes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("noRoom");
        QTest::newRow("copyFile") << QStringLiteral("copyFile") << false;
        QTest::newRow("copyFile, no room for the bytes") << QStringLiteral("copyFile") << true;
        QTest::newRow("copyRecursively") << QStringLiteral("copyRecursively") << false;
        QTest::newRow("copyRecursively, no room for the bytes") << QStringLiteral("copyRecursively") << true;
    }

    void copyOnVolumeWithoutFreeInodes()
    {
        // Runs in a child under a time limit, which also keeps the mount namespace change below
        // away from other tests.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        QFETCH(QString, operation);
        QFETCH(bool, noRoom);
        if (!TestSupport::isRoot())
            QSKIP("a small tmpfs needs root to mount");
        // A private mount namespace with recursive private propagation keeps the tmpfs from
        // appearing outside this process.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        const QString small = at(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // 256 KiB with 8 inodes: a few files exhaust the inodes, and the filler below can exhaust
        // the space.
        if (!mountHere("tmpfs", small, "tmpfs", 0, "size=256k,nr_inodes=8"))
            QSKIP("a small tmpfs cannot be mounted here");
        const QString tree = at(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree));
        const QString source = tree + QStringLiteral("/data.bin");
        const QByteArray content = randomBytes(40 * 1024);
        QVERIFY(writeFile(source, content, 0604));
        const QString copiedTree = small + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(copiedTree));
        const QString destination = copiedTree + QStringLiteral("/data.bin");
        QVERIFY(writeFile(destination, "the old destination", 0640));
        const QByteArray native = QFile::encodeName(destination);
        struct stat before;
        QCOMPARE(::stat(native.constData(), &before), 0);
        if (noRoom) {
            // In the no-room rows a filler file takes all free space; the loop writes 4 KiB blocks
            // until write fails, and errno must then be ENOSPC.
            const int filler = ::open(QFile::encodeName(small + QStringLiteral("/filler")).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            QVERIFY(filler >= 0);
            const QByteArray block(4096, 'f');
            while (::write(filler, block.constData(), size_t(block.size())) > 0) {
            }
            QCOMPARE(errno, ENOSPC);
            ::close(filler);
        }
        // Every inode taken.
        for (int taken = 0;; ++taken) {
            const int made = ::open(QFile::encodeName(small + QStringLiteral("/inode%1").arg(taken)).constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (made < 0)
                break;
            ::close(made);
        }
        QCOMPARE(errno, ENOSPC);
        // The listing taken before the copy is compared afterwards to show the copy added nothing
        // there.
        const QStringList names = allEntries(copiedTree);

        QString errors;
        const bool ok = operation == QLatin1String("copyFile")
                            ? FileDirTools::copyFile(source, destination, &errors, false)
                            : FileDirTools::copyRecursively(tree, copiedTree, &errors);
        // Success exactly when there is room for the bytes; without room the errors must mention
        // ENOSPC's text.
        QCOMPARE(ok, !noRoom);
        if (noRoom)
            QVERIFY2(errors.contains(QStringLiteral("No space left on device")), qPrintable(errors));
        else
            QCOMPARE(errors, QString());
        QCOMPARE(contentOf(destination), noRoom ? QByteArray("the old destination") : content);
        struct stat after;
        QCOMPARE(::stat(native.constData(), &after), 0);
        QCOMPARE(qint64(after.st_ino), qint64(before.st_ino));
        // 0640 is kept although the source is 0604: the in-place write keeps the destination's
        // mode.
        QCOMPARE(modeOf(destination), 0640);
        QCOMPARE(after.st_nlink, before.st_nlink);
        QCOMPARE(allEntries(copiedTree), names);
    }

    // The same folder under another path (a bind mount) is the folder itself:
    // nothing is written.
    void copyIntoItselfByAnotherPath_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        // view is a bind mount of tree, so each row's destination lies inside, or is, the source.
        QTest::newRow("into the view") << QStringLiteral("tree") << QStringLiteral("view/copy");
        QTest::newRow("from the view") << QStringLiteral("view") << QStringLiteral("tree/sub/copy");
        QTest::newRow("onto the view") << QStringLiteral("tree") << QStringLiteral("view");
    }

    void copyIntoItselfByAnotherPath()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QVERIFY(QDir().mkpath(at(QStringLiteral("tree/sub"))));
        QVERIFY(writeFile(at(QStringLiteral("tree/f.txt")), "f"));
        QVERIFY(QDir().mkpath(at(QStringLiteral("view"))));
        // Binding tree onto view shows the same folder under a second path.
        if (!mountHere(QFile::encodeName(at(QStringLiteral("tree"))).constData(), at(QStringLiteral("view")), nullptr,
                       MS_BIND, nullptr))
            QSKIP("a bind mount cannot be made here (needs root)");
        QString errors;
        QVERIFY(!FileDirTools::copyRecursively(at(source), at(destination), &errors));
        QCOMPARE(errors, QStringLiteral("Cannot copy a folder into itself."));
        // Both tree and tree/sub hold only what was there before.
        QCOMPARE(allEntries(at(QStringLiteral("tree"))), (QStringList{QStringLiteral("f.txt"), QStringLiteral("sub")}));
        QCOMPARE(allEntries(at(QStringLiteral("tree/sub"))), QStringList());
    }

    // Failures that no retry mends end the move at once; others are retried
    // 20 times 100 ms apart, never multiplied by the opening layer's retries.
    void failedMovesEndWithinTwoSeconds_data()
    {
        QTest::addColumn<bool>("unwritable");
        // A folder path as destination cannot be fixed by waiting; an unwritable folder could be
        // opened up meanwhile and is retried.
        QTest::newRow("into a folder path") << false;
        QTest::newRow("into an unwritable folder") << true;
    }

    void failedMovesEndWithinTwoSeconds()
    {
        QFETCH(bool, unwritable);
        const QString source = at(QStringLiteral("f.txt"));
        QVERIFY(writeFile(source, "moving", 0644));
        const QString folder = at(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        if (!unwritable) {
            QElapsedTimer clock;
            clock.start();
            // A file cannot be moved onto an existing folder path; the call fails without the
            // retry loop running its course.
            QVERIFY(!FileDirTools::moveFile(source, folder, nullptr));
            // Five seconds is a generous ceiling that a retry loop multiplied by another layer's
            // retries would exceed.
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(contentOf(source), QByteArray("moving"));
            QVERIFY(QDir(folder).isEmpty());
            return;
        }
        // With 0555 the unprivileged mover cannot create the file, a failure retried until the
        // loop gives up.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        const QString destination = folder + QStringLiteral("/f.txt");
        const std::optional<QByteArray> outcome = TestSupport::runUnprivilegedBytes([&]() -> QByteArray {
            if (!QFileInfo(source).isReadable())
                return "unreachable";
            QElapsedTimer clock;
            clock.start();
            const bool ok = FileDirTools::moveFile(source, destination, nullptr);
            // Returns "ok|" or "failed|" followed by the elapsed milliseconds, which are read back
            // below.
            return (ok ? "ok|" : "failed|") + QByteArray::number(clock.elapsed());
        });
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        if (!outcome)
            QSKIP("no unprivileged process could be started");
        if (*outcome == "unreachable")
            QSKIP("the sandbox is not reachable for the unprivileged user");
        QVERIFY2(outcome->startsWith("failed|"), outcome->constData());
        // "failed|" is 7 bytes, so the rest is the number; 20 retries 100 ms apart make about 2000
        // ms, so between 1500 and 5000 is expected.
        const qint64 elapsed = outcome->mid(7).toLongLong();
        // Permission may be granted meanwhile: the move keeps trying for
        // about two seconds, no longer.
        QVERIFY2(elapsed >= 1500 && elapsed < 5000, outcome->constData());
        QCOMPARE(contentOf(source), QByteArray("moving"));
        QVERIFY(!QFileInfo::exists(destination));
    }

    // A FIFO, socket or device where a file is expected: every writer, the
    // safe replace too, refuses it with the same line and leaves it as it
    // is (a device stays a device, a FIFO keeps its place), and writes no
    // temporary. Devices are made with mknod, which needs root.
    void writersRefuseSpecialFiles_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("special");
        // Four writers times three kinds of special file give twelve rows.
        for (const char* writer : {"writeFileViaTemporary", "copyFileViaTemporary", "writeBinaryFile", "writeTextFile"}) {
            for (const char* special : {"fifo", "character device", "socket"})
                QTest::addRow("%s, %s", writer, special) << QString::fromLatin1(writer) << QString::fromLatin1(special);
        }
    }

    void writersRefuseSpecialFiles()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, writer);
        QFETCH(QString, special);
        const QString folder = at(QStringLiteral("special"));
        QVERIFY(QDir().mkpath(folder));
        const QString destination = folder + QStringLiteral("/target");
        const QByteArray native = QFile::encodeName(destination);
        // Stays -1 except for the socket row, so the close below only runs when a socket was made.
        int listener = -1;
        if (special == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(native.constData(), 0666), 0);
        } else if (special == QLatin1String("character device")) {
            if (!TestSupport::isRoot())
                QSKIP("making a device node needs root");
            // The null device's numbers: what /dev/null is.
            if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP(qPrintable(QStringLiteral("mknod failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        } else {
            // The socket is bound and left open through the call, so the entry is a socket with a
            // live listener.
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            QVERIFY(listener >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(native.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        const QString source = at(QStringLiteral("source.txt"));
        QVERIFY(writeFile(source, "new"));
        struct stat before;
        // lstat sees the special file itself; type, inode and device numbers are compared after
        // the call.
        QCOMPARE(::lstat(native.constData(), &before), 0);

        TestSupport::LogCapture log;
        bool ok = true;
        if (writer == QLatin1String("writeFileViaTemporary"))
            ok = FileDirTools::writeFileViaTemporary(destination, "new");
        else if (writer == QLatin1String("copyFileViaTemporary"))
            ok = FileDirTools::copyFileViaTemporary(source, destination);
        else if (writer == QLatin1String("writeBinaryFile"))
            ok = FileDirTools::writeBinaryFile(destination, "new");
        else
            ok = FileDirTools::writeTextFile(destination, QStringLiteral("new"));
        // errno is taken right after the call, before closing the listener can change it.
        const int code = ok ? 0 : errno;
        if (listener >= 0)
            ::close(listener);
        QVERIFY(!ok);
        // Each writer fails with EINVAL.
        QCOMPARE(code, EINVAL);
        QVERIFY2(log.hasLine(QStringLiteral("Failed to open \"%1\" because it is not a regular file.").arg(destination)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        struct stat after;
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
        // Only "target" is in the folder: no temporary was left.
        QCOMPARE(allEntries(folder), QStringList{QStringLiteral("target")});
    }

    // A FIFO, socket or device at the destination of a mover or writer of
    // the file library stays what it was, with its mode: the call fails and
    // says so, naming it, and a mover's source stays where it was. Devices
    // are made with mknod (the null device's numbers, read-only), which
    // needs root.
    void destinationsThatAreNoFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("kind");
        // Nine operations times three kinds give twenty-seven rows.
        for (const char* operation : {"moveFile", "moveFile of a link", "copyThenRemove", "copyFile", "copyFiles",
                                      "appendFile", "createEmptyFile", "createEmptyTextFile", "createTextFile"}) {
            for (const char* kind : {"fifo", "socket", "character device"})
                QTest::addRow("%s, %s", operation, kind) << QString::fromLatin1(operation) << QString::fromLatin1(kind);
        }
    }

    void destinationsThatAreNoFile()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, operation);
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(root()));
        const QString destination = at(QStringLiteral("target"));
        const QByteArray native = QFile::encodeName(destination);
        if (kind == QLatin1String("character device")) {
            if (!TestSupport::isRoot())
                QSKIP("making a device node needs root");
            // mknod's mode is reduced by the umask, so chmod sets exactly 0444 afterwards.
            if (::mknod(native.constData(), S_IFCHR | 0444, makedev(1, 3)) != 0)
                QSKIP(qPrintable(QStringLiteral("mknod failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
            QCOMPARE(::chmod(native.constData(), 0444), 0);
        } else {
            QVERIFY(makeSpecial(kind, destination));
        }
        const QString source = at(QStringLiteral("source.txt"));
        QVERIFY(writeFile(source, "content"));
        // For the link row the moved path is a link to source.txt instead of source.txt itself.
        QString moved = source;
        if (operation == QLatin1String("moveFile of a link")) {
            moved = at(QStringLiteral("link"));
            QVERIFY(makeLink(source, moved));
        }
        struct stat before;
        QCOMPARE(::lstat(native.constData(), &before), 0);

        TestSupport::LogCapture log;
        QString errors;
        bool ok = true;
        if (operation.startsWith(QLatin1String("moveFile")))
            ok = FileDirTools::moveFile(moved, destination, &errors);
        else if (operation == QLatin1String("copyThenRemove"))
            ok = FileDirTools::copyThenRemove(source, destination, &errors);
        else if (operation == QLatin1String("copyFile"))
            ok = FileDirTools::copyFile(source, destination, &errors, false);
        else if (operation == QLatin1String("copyFiles"))
            ok = FileDirTools::copyFiles({source}, {destination}, nullptr).isEmpty();
        else if (operation == QLatin1String("appendFile"))
            ok = FileDirTools::appendFile(source, destination);
        else if (operation == QLatin1String("createEmptyFile"))
            ok = FileDirTools::createEmptyFile(destination);
        else if (operation == QLatin1String("createEmptyTextFile"))
            ok = FileDirTools::createEmptyTextFile(destination);
        else
            ok = FileDirTools::createTextFile(destination, QStringLiteral("text"));
        QVERIFY(!ok);
        struct stat after;
        QCOMPARE(::lstat(native.constData(), &after), 0);
        // The whole st_mode, type bits included, is compared, so a device replaced by a file or a
        // changed permission both show.
        QCOMPARE(QString::number(after.st_mode, 8), QString::number(before.st_mode, 8));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(contentOf(source), QByteArray("content"));
        // The link row's link or the plain source must still exist at its path.
        QVERIFY(QFileInfo(moved).isSymLink() || QFileInfo::exists(moved));
        const QString said = log.lines().join(QLatin1Char('\n')) + errors;
        // The message must name the destination or give EINVAL's text, in the log or in errors.
        QVERIFY2(said.contains(destination) || said.contains(QStringLiteral("Invalid argument")), qPrintable(said));
    }

    // The safe copy keeps the mode and owner of the file it replaces, under
    // any umask: a private file stays private. A new file takes the
    // source's mode.
    void safeCopyKeepsTheReplacedMode_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("destinationMode"); // -1: no destination yet
        QTest::addColumn<bool>("othersFile");
        QTest::addColumn<int>("expectedMode");
        // Three umasks, each with a private, a group-readable and a missing destination; one more
        // row uses another user's file.
        for (const int mask : {022, 077, 0}) {
            QTest::addRow("umask %03o, private file", mask) << mask << 0600 << false << 0600;
            QTest::addRow("umask %03o, group's file", mask) << mask << 0640 << false << 0640;
            // A new file gets 0644, the source's mode, whatever the umask.
            QTest::addRow("umask %03o, new file", mask) << mask << -1 << false << 0644;
        }
        QTest::newRow("another user's private file") << 022 << 0600 << true << 0600;
    }

    void safeCopyKeepsTheReplacedMode()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(int, mask);
        QFETCH(int, destinationMode);
        QFETCH(bool, othersFile);
        QFETCH(int, expectedMode);
        QVERIFY(QDir().mkpath(root()));
        const QString source = at(QStringLiteral("source"));
        const QString destination = at(QStringLiteral("private"));
        QVERIFY(writeFile(source, "new", 0644));
        // Sets the source to exactly 0644 whatever the umask did to writeFile's mode.
        QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0644), 0);
        if (destinationMode >= 0) {
            QVERIFY(writeFile(destination, "old"));
            QCOMPARE(::chmod(QFile::encodeName(destination).constData(), mode_t(destinationMode)), 0);
        }
        if (othersFile) {
            if (!TestSupport::isRoot())
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(destination).constData(), 65534, 65534), 0);
        }
        ::umask(mode_t(mask));
        // The umask set just before applies to anything the call creates, including its temporary,
        // yet the expected mode must not depend on it.
        QVERIFY(FileDirTools::copyFileViaTemporary(source, destination));
        QCOMPARE(contentOf(destination), QByteArray("new"));
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(destination).constData(), &info), 0);
        QCOMPARE(QString::number(info.st_mode & 07777, 8), QString::number(expectedMode, 8));
        // The other user's file keeps uid 65534; otherwise the file belongs to the copier.
        QCOMPARE(info.st_uid, othersFile ? uid_t(65534) : ::geteuid());
        // Only the two files remain: no temporary was left.
        QCOMPARE(allEntries(root()), (QStringList{QStringLiteral("private"), QStringLiteral("source")}));
    }

    void safeReplace()
    {
        const QString destination = at(QStringLiteral("settings.ini"));
        QVERIFY(writeFile(destination, "old"));
        QVERIFY(FileDirTools::writeFileViaTemporary(destination, "new"));
        QCOMPARE(contentOf(destination), QByteArray("new"));
        QVERIFY(writeFile(at(QStringLiteral("other.ini")), "other"));
        QVERIFY(FileDirTools::copyFileViaTemporary(at(QStringLiteral("other.ini")), destination));
        QCOMPARE(contentOf(destination), QByteArray("other"));
        // No "<destination>.tmp" stays after either replacement.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".tmp")));
        // A missing folder makes the write fail.
        QVERIFY(!FileDirTools::writeFileViaTemporary(at(QStringLiteral("no/such.ini")), "x"));
        // A missing source fails, and the destination keeps its previous content.
        QVERIFY(!FileDirTools::copyFileViaTemporary(at(QStringLiteral("missing.ini")), destination));
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".tmp")));
        QCOMPARE(contentOf(destination), QByteArray("other"));
    }

    // "<path>.tmp" is taken: by a link (which must not be written through),
    // a FIFO (which must not be waited on), another writer's or a stale file
    // (which must not be reused) or a folder. The next free name serves, the
    // taken one stays as it was. Rows run in a child with a time limit.
    void safeReplaceAroundATakenTemporary_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("taken");
        // Each operation meets each kind of entry already at "<destination>.tmp".
        for (const char* operation : {"writeFileViaTemporary", "copyFileViaTemporary"}) {
            for (const char* taken : {"link", "dangling link", "fifo", "file", "folder"})
                QTest::addRow("%s, %s", operation, taken) << QString::fromLatin1(operation) << QString::fromLatin1(taken);
        }
    }

    void safeReplaceAroundATakenTemporary()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(20000);
        QFETCH(QString, operation);
        QFETCH(QString, taken);
        const QString folder = at(QStringLiteral("settings"));
        QVERIFY(QDir().mkpath(folder));
        const QString destination = folder + QStringLiteral("/settings.ini");
        QVERIFY(writeFile(destination, "old"));
        const QString elsewhere = at(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(elsewhere, "precious"));
        const QString temporary = destination + QStringLiteral(".tmp");
        if (taken == QLatin1String("link"))
            QVERIFY(makeLink(elsewhere, temporary));
        else if (taken == QLatin1String("dangling link"))
            QVERIFY(makeLink(at(QStringLiteral("planted")), temporary));
        else if (taken == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(temporary).constData(), 0666), 0);
        else if (taken == QLatin1String("file"))
            QVERIFY(writeFile(temporary, "someone else's"));
        else
            QVERIFY(QDir().mkpath(temporary));
        const QString source = at(QStringLiteral("new.ini"));
        QVERIFY(writeFile(source, "new"));

        const bool ok = operation == QLatin1String("writeFileViaTemporary")
                            ? FileDirTools::writeFileViaTemporary(destination, "new")
                            : FileDirTools::copyFileViaTemporary(source, destination);
        // The call succeeds by choosing another free temporary name.
        QVERIFY(ok);
        QVERIFY(!QFileInfo(destination).isSymLink());
        QCOMPARE(contentOf(destination), QByteArray("new"));
        QCOMPARE(contentOf(elsewhere), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("planted"))));
        // Exactly the destination and the original taken entry remain: the temporary actually used
        // is gone.
        QCOMPARE(allEntries(folder), (QStringList{QStringLiteral("settings.ini"), QStringLiteral("settings.ini.tmp")}));
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(temporary).constData(), &info), 0);
        // The taken entry keeps its kind, and the "file" row also keeps its content.
        if (taken.endsWith(QLatin1String("link")))
            QVERIFY(S_ISLNK(info.st_mode));
        else if (taken == QLatin1String("fifo"))
            QVERIFY(S_ISFIFO(info.st_mode));
        else if (taken == QLatin1String("file"))
            QCOMPARE(contentOf(temporary), QByteArray("someone else's"));
        else
            QVERIFY(S_ISDIR(info.st_mode));
    }

    // Two writers of one path at once: every write reports success, and a
    // reader only ever sees one whole content or the other.
    void concurrentSafeReplaces()
    {
        const QString destination = at(QStringLiteral("shared.ini"));
        // 256 KiB each, so a reader meeting a partly written file would see a mixture or a short
        // read.
        const int size = 256 * 1024;
        const QByteArray first(size, 'a');
        const QByteArray second(size, 'b');
        // The file exists before the readers start, so a missing name can only come from the
        // writers.
        QVERIFY(FileDirTools::writeFileViaTemporary(destination, first));
        // Counts down as each writer finishes; the reading loop runs until both have.
        std::atomic<int> writersLeft{2};
        std::atomic<int> failedWrites{0};
        const auto writer = [&](const QByteArray& content) {
            for (int i = 0; i < 150; ++i) {
                if (!FileDirTools::writeFileViaTemporary(destination, content))
                    ++failedWrites;
            }
            --writersLeft;
        };
        int reads = 0;
        int partialReads = 0;
        std::thread one(writer, first);
        std::thread two(writer, second);
        while (writersLeft > 0) {
            QFile file(destination);
            if (!file.open(QIODevice::ReadOnly)) {
                // A failed open counts as a bad read, since the path must always name a whole
                // file.
                ++partialReads; // the name must never be missing
                continue;
            }
            const QByteArray seen = file.readAll();
            ++reads;
            // Anything but one full content counts as a partial read.
            if (seen != first && seen != second)
                ++partialReads;
        }
        one.join();
        two.join();
        QCOMPARE(failedWrites.load(), 0);
        QVERIFY2(partialReads == 0, qPrintable(QStringLiteral("%1 of %2 reads").arg(partialReads).arg(reads)));
        const QByteArray last = contentOf(destination);
        QVERIFY(last == first || last == second);
        // After 300 replacements no temporary remains beside the file.
        QCOMPARE(allEntries(root()), QStringList{QStringLiteral("shared.ini")});
    }

    void copyFilesReportsFailedPairs()
    {
        QVERIFY(writeFile(at(QStringLiteral("1.txt")), "1"));
        QVERIFY(writeFile(at(QStringLiteral("2.txt")), "2"));
        QStringList errors;
        // Sources and destinations pair by index; the middle pair has a missing source.
        const QList<int> failed = FileDirTools::copyFiles(
            {at(QStringLiteral("1.txt")), at(QStringLiteral("nope.txt")), at(QStringLiteral("2.txt"))},
            {at(QStringLiteral("1c.txt")), at(QStringLiteral("nc.txt")), at(QStringLiteral("2c.txt"))}, &errors);
        // Only index 1 fails, and pair 2 is still copied after it.
        QCOMPARE(failed, QList<int>{1});
        QCOMPARE(errors, QStringList{QStringLiteral("Could not open input file. No such file or directory [2]")});
        QCOMPARE(contentOf(at(QStringLiteral("2c.txt"))), QByteArray("2"));
    }

    void attributesAndFolders()
    {
        QString longPath = root() + QLatin1Char('/');
        // root plus the slash, padded with 'x' to exactly 260 characters.
        longPath += QString(260 - longPath.size(), QLatin1Char('x'));
        QCOMPARE(longPath.size(), 260);
        // Both the 260-character path and an empty path are refused.
        QVERIFY(!FileDirTools::makeWritable(longPath));
        QVERIFY(!FileDirTools::makeWritable(QString()));
        const QString file = at(QStringLiteral("attr.txt"));
        QVERIFY(writeFile(file, "a", 0444));
        // The 0444 file becomes 0644.
        QVERIFY(FileDirTools::makeWritable(file));
        QCOMPARE(modeOf(file), 0644);
        // Attribute value 1 turns the file back to 0444.
        QVERIFY(FileDirTools::setFileAttributes(file, 1));
        QCOMPARE(modeOf(file), 0444);

        // A duplicate and a path beneath a regular file: only the latter is returned, and the
        // duplicate is not reported.
        const QStringList failed = FileDirTools::makePaths({at(QStringLiteral("m/1")), at(QStringLiteral("m/1")),
                                                            at(QStringLiteral("attr.txt/sub"))});
        QCOMPARE(failed, QStringList{at(QStringLiteral("attr.txt/sub"))});
        QVERIFY(QFileInfo(at(QStringLiteral("m/1"))).isDir());
    }

    void fileTimes()
    {
        const QString file = at(QStringLiteral("times.txt"));
        QVERIFY(writeFile(file, "t"));
        // The checks below read the first date as the last-read time and the second as the
        // modification time, each at local midnight.
        QVERIFY(FileDirTools::setFileDates(file, QDate(2019, 1, 2), QDate(2021, 3, 4)));
        QCOMPARE(QFileInfo(file).lastModified(), QDateTime(QDate(2021, 3, 4), QTime(0, 0), Qt::LocalTime));
        QCOMPARE(QFileInfo(file).lastRead(), QDateTime(QDate(2019, 1, 2), QTime(0, 0), Qt::LocalTime));
        // Anything but local time counts as UTC, offsets included.
        const timespec utc = FileDirTools::toFileTime(QDateTime(QDate(1970, 1, 2), QTime(0, 0, 1, 500), Qt::OffsetFromUTC, 3600));
        QCOMPARE(qint64(utc.tv_sec), qint64(86401));
        QCOMPARE(qint64(utc.tv_nsec), qint64(500000000));
        // Setting no times on a missing file still fails.
        QVERIFY(!FileDirTools::setFileTimes(at(QStringLiteral("missing")), nullptr, nullptr));
    }

    void locks()
    {
        const QString path = at(QStringLiteral("data.xml"));
        // The lock shows up as "<path>.lock" beside the file.
        QLockFile* first = FileDirTools::lockFile(path, 200);
        QVERIFY(first);
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".lock")));
        QElapsedTimer clock;
        clock.start();
        // A second lock on the same path from another thread must not be granted; qFatal ends the
        // whole run, so a grant cannot pass unnoticed from outside the test thread.
        QThread* other = QThread::create([path]() {
            QLockFile* second = FileDirTools::lockFile(path, 200);
            if (second)
                qFatal("a second lock was granted");
        });
        other->start();
        // The other thread must finish within 5000 ms.
        QVERIFY(other->wait(5000));
        delete other;
        // Deleting the QLockFile releases the lock, so the next request succeeds.
        delete first;
        QLockFile* again = FileDirTools::lockFile(path, 200);
        QVERIFY(again);
        delete again;
    }
};

QS_TEST_MAIN(TestFileDirToolsCopy)
#include "tst_fileDirToolsCopy.moc"
