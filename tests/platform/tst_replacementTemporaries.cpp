#include "_fileDirTools/fileDirTools.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/replacementTemporaries.h"
#include "asUnprivilegedUser.h"
#include "bindfsMount.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace FileFixtures;
using ReplacementTemporaries::keptName;
using ReplacementTemporaries::Naming;

namespace {

constexpr char markName[] = "user.quillara.replacement";
constexpr uid_t nobody = 65534;

QString errnoName(int code)
{
    return code == 0 ? QStringLiteral("success") : QString::fromLocal8Bit(std::strerror(code));
}

// The mark attribute of the entry: its value, "-" for none, "?" where the
// file system keeps no attributes.
QByteArray markOf(const QString& path)
{
    char value[600];
    const ssize_t length = ::lgetxattr(native(path).constData(), markName, value, sizeof value);
    if (length >= 0)
        return QByteArray(value, int(length));
    return errno == ENODATA ? QByteArray("-") : QByteArray("?");
}

// Every entry of the folder, hidden ones too, by name.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// What an entry is, all of it that a replacement could change.
struct Facts
{
    ino_t inode = 0;
    int mode = -1;
    uid_t owner = 0;
    QByteArray content;
    QByteArray mark;
    bool operator==(const Facts& other) const
    {
        return inode == other.inode && mode == other.mode && owner == other.owner && content == other.content
            && mark == other.mark;
    }
};

Facts factsOf(const QString& path)
{
    Facts facts;
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return facts;
    facts.inode = info.st_ino;
    facts.mode = int(info.st_mode & 07777);
    facts.owner = info.st_uid;
    facts.content = S_ISREG(info.st_mode) ? contentOf(path) : QByteArray();
    facts.mark = markOf(path);
    return facts;
}

QString describe(const Facts& facts)
{
    return QStringLiteral("inode %1 mode %2 owner %3 %4 bytes mark %5")
        .arg(facts.inode)
        .arg(facts.mode, 0, 8)
        .arg(facts.owner)
        .arg(facts.content.size())
        .arg(QString::fromLatin1(facts.mark));
}

// The writers whose temporaries these tests look at.
enum Writer { SafeWrite, SafeCopy, Replace };

bool runWriter(Writer writer, const QString& path, const QByteArray& content, const QString& source)
{
    switch (writer) {
    case SafeWrite:
        return FileDirTools::writeFileViaTemporary(path, content);
    case SafeCopy:
        return writeFile(source, content, 0644) && FileDirTools::copyFileViaTemporary(source, path);
    case Replace:
        return FileReplacement::replaceContents(path, content);
    }
    return false;
}

// A file of the given content and mode made as uid 65534 (or as this
// process where it is not root), with mark as its attribute when not empty
// ("<own>" stands for its own inode).
bool plantAs(uid_t owner, const QString& path, const QByteArray& content, int mode, const QByteArray& mark)
{
    const auto make = [&]() -> QByteArray {
        const int file = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0)
            return "create: " + errnoName(errno).toUtf8();
        struct stat own;
        bool ok = ::write(file, content.constData(), size_t(content.size())) == content.size() && ::fstat(file, &own) == 0;
        if (ok && !mark.isEmpty()) {
            QByteArray value = mark;
            value.replace("<own>", QByteArray::number(qulonglong(own.st_ino)));
            ok = ::fsetxattr(file, markName, value.constData(), size_t(value.size()), 0) == 0;
        }
        ok = ok && ::fchmod(file, mode_t(mode)) == 0;
        const int failure = errno;
        ::close(file);
        return ok ? QByteArray("ok") : "plant: " + errnoName(failure).toUtf8();
    };
    if (owner == ::geteuid())
        return make() == "ok";
    const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(make);
    return out && *out == "ok";
}

// Runs a replacementPeer (tests/support/replacementPeer.cpp) to its end, or
// with a call given, under strace, killed at the when-th time it makes that
// system call. Whether it was killed; false in ran when it failed otherwise.
bool runPeer(const QStringList& arguments, const QString& call, int when, bool* ran)
{
    QStringList words;
    if (!call.isEmpty()) {
        words << QStringLiteral("strace") << QStringLiteral("-f") << QStringLiteral("-qq") << QStringLiteral("-o")
              << QStringLiteral("/dev/null") << QStringLiteral("-e") << QStringLiteral("trace=%1").arg(call)
              << QStringLiteral("-e") << QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(when);
    }
    words << QCoreApplication::applicationDirPath() + QStringLiteral("/replacementPeer") << arguments;
    std::vector<QByteArray> bytes;
    for (const QString& word : std::as_const(words))
        bytes.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& word : bytes)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The leak checker of a sanitized build cannot work under strace.
    std::vector<QByteArray> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (!QByteArray(*variable).startsWith("ASAN_OPTIONS="))
            variables.emplace_back(*variable);
    }
    variables.push_back("ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int failure = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    *ran = failure == 0 && ::waitpid(child, &status, 0) == child;
    const bool killed = *ran && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    *ran = *ran && (killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return killed;
}

} // namespace

class TestReplacementTemporaries : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch;

    QString at(const QString& name) const { return scratch->filePath(name); }

    // A folder that uid 65534 owns, reachable by it.
    QString sharedFolder(const QString& name)
    {
        const QString folder = at(name);
        if (!QDir().mkdir(folder) || ::chmod(native(TestSupport::Sandbox::root()).constData(), 0755) != 0
            || ::chmod(native(scratch->path()).constData(), 0755) != 0
            || ::chown(native(folder).constData(), nobody, nobody) != 0)
            return QString();
        return folder;
    }

private Q_SLOTS:
    void initTestCase() { ::umask(022); }

    void init()
    {
        scratch = std::make_unique<QTemporaryDir>(TestSupport::Sandbox::root() + QStringLiteral("/temporaries-XXXXXX"));
        QVERIFY(scratch->isValid());
    }

    void cleanup() { scratch.reset(); }

    // A file the library wrote at a name that is a kept name of another
    // file ("file.tmp" of "file") keeps no mark, whatever its mode, and a
    // later safe replace of that other file leaves it alone; also where its
    // owner may not change the attributes of a file without write
    // permission (uid 65534).
    void ownWriteAtAKeptName_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("unprivileged");
        for (const bool unprivileged : {true, false}) {
            const char* who = unprivileged ? "as its owner" : "as root";
            QTest::addRow("replace over 0444, %s", who) << int(Replace) << 0444 << unprivileged;
            QTest::addRow("replace over 0400, %s", who) << int(Replace) << 0400 << unprivileged;
            QTest::addRow("safe write over 0444, %s", who) << int(SafeWrite) << 0444 << unprivileged;
            QTest::addRow("safe write over 0555, %s", who) << int(SafeWrite) << 0555 << unprivileged;
            QTest::addRow("safe copy over 0444, %s", who) << int(SafeCopy) << 0444 << unprivileged;
            QTest::addRow("safe copy over 0400, %s", who) << int(SafeCopy) << 0400 << unprivileged;
        }
    }

    void ownWriteAtAKeptName()
    {
        QFETCH(int, writer);
        QFETCH(int, mode);
        QFETCH(bool, unprivileged);
        if (unprivileged && !TestSupport::isRoot())
            QSKIP("needs root to act as uid 65534");
        const QString folder = sharedFolder(QStringLiteral("kept"));
        QVERIFY(!folder.isEmpty());
        const QString path = folder + QStringLiteral("/file");
        const QString atKeptName = folder + QStringLiteral("/file.tmp");
        const QString source = folder + QStringLiteral("/source");
        const uid_t owner = unprivileged ? nobody : ::geteuid();
        QVERIFY(plantAs(owner, atKeptName, "old", mode, QByteArray()));
        const auto work = [&]() -> QByteArray {
            QByteArray report;
            report += runWriter(Writer(writer), atKeptName, "mine", source) ? "written" : "not written";
            report += " mark " + markOf(atKeptName);
            report += " mode " + QByteArray::number(modeOf(atKeptName), 8);
            report += FileDirTools::writeFileViaTemporary(path, "other") ? " other written" : " other not written";
            report += ' ' + contentOf(atKeptName);
            return report;
        };
        const std::optional<QByteArray> out = unprivileged ? TestSupport::runUnprivilegedBytes(work) : work();
        QVERIFY(out);
        QCOMPARE(QString::fromUtf8(*out),
                 QStringLiteral("written mark - mode %1 other written mine").arg(mode, 0, 8));
        QCOMPARE(contentOf(path), QByteArray("other"));
    }

    // A writer of "file.tmp" killed after its rename, before its mark came
    // off, leaves a file that is no leftover of "file": a safe replace of
    // "file" keeps it.
    void killedWriteAtAKeptName_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("replace") << QStringLiteral("replace");
        QTest::newRow("safe replace") << QStringLiteral("safe");
    }

    void killedWriteAtAKeptName()
    {
        QFETCH(QString, writer);
        if (!haveTool(QStringLiteral("strace")))
            QSKIP("strace is not installed");
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        const QString atKeptName = folder + QStringLiteral("/file.tmp");
        QVERIFY(writeFile(atKeptName, "old", 0644));
        bool ran = false;
        QVERIFY(runPeer({writer, atKeptName, QStringLiteral("1000")}, QStringLiteral("fremovexattr"), 1, &ran));
        QVERIFY(ran);
        const QByteArray written = contentOf(atKeptName);
        QCOMPARE(written.size(), 1000);
        QVERIFY(FileDirTools::writeFileViaTemporary(folder + QStringLiteral("/file"), "other"));
        QCOMPARE(contentOf(atKeptName), written);
        QCOMPARE(entriesOf(folder), QStringList({QStringLiteral("file"), QStringLiteral("file.tmp")}));
    }

    // A user's own file at a kept name of another file, of any mode (the
    // sticky bit too) and with a mark copied from another file or forged
    // by another user, stays as it was on a file system that keeps
    // extended attributes: a replacement of that other file takes the next
    // name and succeeds. Both the visible and the hidden kept names.
    void usersFileAtAKeptName_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<bool>("asOwner"); // the writer runs as the file's owner, else as root
        for (const bool asOwner : {true, false}) {
            const char* who = asOwner ? "as its owner" : "as root";
            QTest::addRow("safe write, %s", who) << int(SafeWrite) << asOwner;
            QTest::addRow("safe copy, %s", who) << int(SafeCopy) << asOwner;
            QTest::addRow("replace, %s", who) << int(Replace) << asOwner;
        }
    }

    void usersFileAtAKeptName()
    {
        QFETCH(int, writer);
        QFETCH(bool, asOwner);
        if (!TestSupport::isRoot())
            QSKIP("needs root to act as uid 65534");
        const QString folder = sharedFolder(QStringLiteral("kept"));
        QVERIFY(!folder.isEmpty());
        const QString path = folder + QStringLiteral("/file");
        const QString sources = sharedFolder(QStringLiteral("sources"));
        QVERIFY(!sources.isEmpty());
        const QString source = sources + QStringLiteral("/source");
        // Suffixed names are tried first by the safe replace, hidden ones
        // by the others where a temporary needs a name.
        const QStringList names{folder + QLatin1Char('/') + QFile::decodeName(keptName("file", 0, Naming::Suffixed)),
                                folder + QLatin1Char('/') + QFile::decodeName(keptName("file", 0, Naming::Hidden))};
        QList<QByteArray> marks{QByteArray(), QByteArray("1/file"), QByteArray("1")};
        if (!asOwner)
            marks << QByteArray("<own>/file") << QByteArray("<own>");
        int round = 0;
        for (const int mode : {0444, 0400, 0555, 01644, 01600, 01000}) {
            for (const QByteArray& mark : std::as_const(marks)) {
                for (const QString& name : names) {
                    const QString row = QStringLiteral("mode %1, mark \"%2\" at %3")
                                            .arg(mode, 0, 8)
                                            .arg(QString::fromLatin1(mark), QFileInfo(name).fileName());
                    QVERIFY2(plantAs(nobody, name, "theirs", mode, mark), qPrintable(row));
                    const Facts before = factsOf(name);
                    const QByteArray content = "new " + QByteArray::number(++round);
                    const auto work = [&]() -> QByteArray {
                        return runWriter(Writer(writer), path, content, source) ? "written" : "failed: " + errnoName(errno).toUtf8();
                    };
                    const std::optional<QByteArray> out = asOwner ? TestSupport::runUnprivilegedBytes(work) : work();
                    QVERIFY(out);
                    QVERIFY2(*out == "written", qPrintable(row + QStringLiteral(": ") + QString::fromUtf8(*out)));
                    QCOMPARE(contentOf(path), content);
                    const Facts after = factsOf(name);
                    QVERIFY2(after == before, qPrintable(row + QStringLiteral(": ") + describe(after)));
                    QStringList expected{QStringLiteral("file"), QFileInfo(name).fileName()};
                    expected.sort();
                    QCOMPARE(entriesOf(folder), expected);
                    QFile::remove(source);
                    QVERIFY(::unlink(native(name).constData()) == 0);
                }
            }
        }
    }

    // Names of 240 to 255 bytes, ending in a character of two bytes so that
    // a cut may fall inside it, with none, one or all eight of the kept names
    // taken: every writer succeeds and leaves what it found as it was.
    void namesNearNameMax_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("taken");
        for (const int length : {240, 245, 249, 250, 251, 252, 253, 255}) {
            for (const int taken : {0, 1, 8})
                QTest::addRow("%d bytes, %d kept names taken", length, taken) << length << taken;
        }
    }

    void namesNearNameMax()
    {
        QFETCH(int, length);
        QFETCH(int, taken);
        const QString folder = at(QStringLiteral("long"));
        QVERIFY(QDir().mkdir(folder));
        // "é" is two bytes: an odd length ends in one.
        const QByteArray nativeName = QByteArray(length % 2, 'a') + QString(length / 2, QChar(0xe9)).toUtf8();
        QCOMPARE(nativeName.size(), length);
        const QString name = QFile::decodeName(nativeName);
        const QString path = folder + QLatin1Char('/') + name;
        const QString source = at(QStringLiteral("source"));
        QVERIFY(writeFile(source, "copied", 0640));
        QVERIFY(writeFile(path, "old", 0644));

        // Every kept name fits and is whole UTF-8.
        QStringList planted;
        for (int slot = 0; slot < ReplacementTemporaries::keptNames; ++slot) {
            for (const Naming naming : {Naming::Suffixed, Naming::Hidden}) {
                const QByteArray kept = keptName(nativeName, slot, naming);
                QVERIFY2(kept.size() <= 255, qPrintable(QString::number(kept.size())));
                QCOMPARE(QFile::encodeName(QFile::decodeName(kept)), kept);
                QVERIFY(QString::fromUtf8(kept).toUtf8() == kept);
                if (slot < taken) {
                    const QString there = folder + QLatin1Char('/') + QFile::decodeName(kept);
                    QVERIFY2(writeFile(there, "taken", 0644), qPrintable(QString::number(kept.size())));
                    planted.append(QFile::decodeName(kept));
                }
            }
        }
        const auto check = [&](const char* what, bool ok, const QByteArray& expected) {
            QVERIFY2(ok, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what), errnoName(errno))));
            QCOMPARE(contentOf(path), expected);
            QStringList expectedEntries = planted;
            expectedEntries.append(name);
            expectedEntries.sort();
            QCOMPARE(entriesOf(folder), expectedEntries);
        };
        check("safe write", FileDirTools::writeFileViaTemporary(path, "safe"), "safe");
        check("safe copy", FileDirTools::copyFileViaTemporary(source, path), "copied");
        check("replace", FileReplacement::replaceContents(path, "replaced"), "replaced");
        check("copy", FileServices::copyFile(source, path), "copied");
        // A link copied over the file.
        const QString link = at(QStringLiteral("link"));
        QVERIFY(makeLink(QStringLiteral("target"), link));
        QVERIFY2(FileServices::copySymlink(link, path), qPrintable(errnoName(errno)));
        QCOMPARE(FileServices::readLink(native(path)), std::optional<QByteArray>("target"));
        QStringList expectedEntries = planted;
        expectedEntries.append(name);
        expectedEntries.sort();
        QCOMPARE(entriesOf(folder), expectedEntries);
    }

    // A pair with NoReplace on a replacement whose destination exists is
    // refused (EEXIST) and leaves both names as they were.
    void pairNoReplace_data()
    {
        QTest::addColumn<bool>("firstExists");
        QTest::addColumn<bool>("secondExists");
        QTest::addColumn<int>("noReplaceOn"); // 1 first, 2 second, 3 both
        QTest::addColumn<bool>("placed");
        QTest::newRow("first exists, never replaced") << true << false << 1 << false;
        QTest::newRow("second exists, never replaced") << false << true << 2 << false;
        QTest::newRow("both exist, both never replaced") << true << true << 3 << false;
        QTest::newRow("second exists, the first never replaced") << false << true << 1 << true;
        QTest::newRow("neither exists, both never replaced") << false << false << 3 << true;
    }

    void pairNoReplace()
    {
        QFETCH(bool, firstExists);
        QFETCH(bool, secondExists);
        QFETCH(int, noReplaceOn);
        QFETCH(bool, placed);
        const QString folder = at(QStringLiteral("pair"));
        QVERIFY(QDir().mkdir(folder));
        const QString firstPath = folder + QStringLiteral("/report.txt");
        const QString secondPath = folder + QStringLiteral("/report.png");
        if (firstExists)
            QVERIFY(writeFile(firstPath, "old text", 0640));
        if (secondExists)
            QVERIFY(writeFile(secondPath, "old picture", 0640));
        const QStringList before = entriesOf(folder);
        FileReplacement first(firstPath, 0666, (noReplaceOn & 1) ? FileReplacement::NoReplace : FileReplacement::NoOptions);
        FileReplacement second(secondPath, 0666, (noReplaceOn & 2) ? FileReplacement::NoReplace : FileReplacement::NoOptions);
        QVERIFY(first.open() && first.write("new text") && second.open() && second.write("new picture"));
        errno = 0;
        const bool ok = FileReplacement::commitBoth(first, second);
        QCOMPARE(errnoName(ok ? 0 : errno), errnoName(placed ? 0 : EEXIST));
        QCOMPARE(ok, placed);
        if (placed) {
            QCOMPARE(contentOf(firstPath), QByteArray("new text"));
            QCOMPARE(contentOf(secondPath), QByteArray("new picture"));
            QCOMPARE(entriesOf(folder), QStringList({QStringLiteral("report.png"), QStringLiteral("report.txt")}));
        } else {
            QCOMPARE(contentOf(firstPath), firstExists ? QByteArray("old text") : QByteArray("<unreadable>"));
            QCOMPARE(contentOf(secondPath), secondExists ? QByteArray("old picture") : QByteArray("<unreadable>"));
            QCOMPARE(entriesOf(folder), before);
        }
    }

    // A FIFO, socket or folder put at the name after open() is refused at
    // commit, alone or in a pair, and left where it is; nothing else stays.
    void specialFileAtCommit_data()
    {
        QTest::addColumn<int>("which"); // 0 one replacement, 1 first of a pair, 2 second of a pair
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("refusal");
        for (int which = 0; which < 3; ++which) {
            const char* how = which == 0 ? "commit" : which == 1 ? "pair, first" : "pair, second";
            QTest::addRow("%s, FIFO", how) << which << int(S_IFIFO) << EINVAL;
            QTest::addRow("%s, socket", how) << which << int(S_IFSOCK) << EINVAL;
            QTest::addRow("%s, folder", how) << which << int(S_IFDIR) << EISDIR;
        }
    }

    void specialFileAtCommit()
    {
        QFETCH(int, which);
        QFETCH(int, kind);
        QFETCH(int, refusal);
        const QString folder = at(QStringLiteral("special"));
        QVERIFY(QDir().mkdir(folder));
        const QString firstPath = folder + QStringLiteral("/report.txt");
        const QString secondPath = folder + QStringLiteral("/report.png");
        QVERIFY(writeFile(firstPath, "old text", 0640));
        QVERIFY(writeFile(secondPath, "old picture", 0640));
        FileReplacement first(firstPath);
        FileReplacement second(secondPath);
        QVERIFY(first.open() && first.write("new text"));
        QVERIFY(which == 0 || (second.open() && second.write("new picture")));
        const QString swapped = which == 2 ? secondPath : firstPath;
        QVERIFY(QFile::remove(swapped));
        if (kind == S_IFDIR)
            QVERIFY(QDir().mkdir(swapped));
        else
            QCOMPARE(::mknod(native(swapped).constData(), mode_t(kind | 0600), 0), 0);
        const QStringList before = entriesOf(folder);
        TestSupport::LogCapture log;
        errno = 0;
        const bool ok = which == 0 ? first.commit() : FileReplacement::commitBoth(first, second);
        QCOMPARE(errnoName(ok ? 0 : errno), errnoName(refusal));
        struct stat info;
        QCOMPARE(::lstat(native(swapped).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & S_IFMT), kind);
        const QString other = which == 2 ? firstPath : secondPath;
        QCOMPARE(contentOf(other), other == firstPath ? QByteArray("old text") : QByteArray("old picture"));
        QCOMPARE(entriesOf(folder), before);
        QVERIFY2(log.contains(swapped), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // Writers killed at each of the calls that name, mark, lock, sync and
    // put a temporary in place (strace's inject, every time each is made),
    // on the sandbox's file system and on FUSE with and without extended
    // attributes. Each kill leaves the old content or the new one, and the
    // next writer that runs to its end leaves the new content with the
    // file's own mode, no mark, and nothing else beside it (on FUSE without
    // attributes, where nothing marks the visible ".tmp" names, a killed
    // safe replace's temporary may stay there; on FUSE, which has no
    // unnamed files, one killed between its creation and its mark stays
    // empty).
    void killedAtEachCall_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("where");
        for (const char* writer : {"replace", "safe", "pair"}) {
            for (const char* where : {"", "fuse", "fuse, no attributes"})
                QTest::addRow("%s%s%s", writer, *where ? ", " : "", where) << QString::fromLatin1(writer) << QString::fromLatin1(where);
        }
    }

    void killedAtEachCall()
    {
        QFETCH(QString, writer);
        QFETCH(QString, where);
        if (!haveTool(QStringLiteral("strace")))
            QSKIP("strace is not installed");
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        bool mounted = false;
        const auto unmount = qScopeGuard([&]() {
            if (mounted)
                TestSupport::unmountBindfs(folder);
        });
        const bool withoutAttributes = where.endsWith(QLatin1String("no attributes"));
        if (!where.isEmpty()) {
            const QString backing = at(QStringLiteral("backing"));
            QVERIFY(QDir().mkdir(backing));
            const QString why = TestSupport::mountBindfs(
                backing, folder, withoutAttributes ? QStringList{QStringLiteral("--xattr-none")} : QStringList());
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            mounted = true;
        }
        constexpr int size = 64 * 1024;
        const auto content = [](char tag) {
            QByteArray bytes(size, tag);
            for (int i = 0; i < bytes.size(); i += 4096)
                bytes[i] = char('a' + (i / 4096) % 26);
            return bytes;
        };
        QHash<QString, QByteArray> oldContent;
        QHash<QString, QByteArray> newContent;
        QStringList arguments;
        if (writer == QLatin1String("pair")) {
            oldContent.insert(QStringLiteral("report.txt"), content('o'));
            oldContent.insert(QStringLiteral("report.png"), content('O'));
            newContent.insert(QStringLiteral("report.txt"), content('t'));
            newContent.insert(QStringLiteral("report.png"), content('p'));
            arguments << writer << folder + QStringLiteral("/report") << QString::number(size);
        } else {
            oldContent.insert(QStringLiteral("file"), content('o'));
            newContent.insert(QStringLiteral("file"), content('n'));
            arguments << writer << folder + QStringLiteral("/file") << QString::number(size);
        }
        QStringList names = oldContent.keys();
        names.sort();
        const auto reset = [&]() {
            for (const QString& name : std::as_const(names)) {
                if (!writeFile(folder + QLatin1Char('/') + name, oldContent.value(name), 0640))
                    return false;
            }
            return true;
        };
        // What may stay beside the files after a writer ran to its end.
        const auto mayStay = [&](const QString& entry) {
            const QString path = folder + QLatin1Char('/') + entry;
            if (withoutAttributes && writer == QLatin1String("safe") && entry.startsWith(QLatin1String("file.tmp")))
                return true;
            return !where.isEmpty() && !withoutAttributes && QFileInfo(path).size() == 0 && markOf(path) == "-";
        };

        int kills = 0;
        for (const char* call :
             {"fchmod", "fsetxattr", "fremovexattr", "flock", "linkat", "renameat", "renameat2", "unlinkat", "fsync"}) {
            for (int when = 1; when <= 40; ++when) {
                const QString row = QStringLiteral("%1 #%2").arg(QLatin1String(call)).arg(when);
                QVERIFY2(reset(), qPrintable(row));
                bool ran = false;
                const bool killed = runPeer(arguments, QLatin1String(call), when, &ran);
                QVERIFY2(ran, qPrintable(row + QStringLiteral(": the writer failed")));
                for (const QString& name : std::as_const(names)) {
                    const QByteArray now = contentOf(folder + QLatin1Char('/') + name);
                    QVERIFY2(now == oldContent.value(name) || now == newContent.value(name),
                             qPrintable(row + QStringLiteral(": %1 holds neither").arg(name)));
                }
                QVERIFY2(!runPeer(arguments, QString(), 0, &ran) && ran, qPrintable(row + QStringLiteral(": the next writer failed")));
                for (const QString& name : std::as_const(names)) {
                    const QString path = folder + QLatin1Char('/') + name;
                    QVERIFY2(contentOf(path) == newContent.value(name), qPrintable(row + QLatin1Char(' ') + name));
                    QVERIFY2(modeOf(path) == 0640,
                             qPrintable(row + QStringLiteral(": %1 is %2").arg(name).arg(modeOf(path), 0, 8)));
                    QVERIFY2(markOf(path) == (withoutAttributes ? "?" : "-"),
                             qPrintable(row + QStringLiteral(": %1 is marked %2").arg(name, QString::fromLatin1(markOf(path)))));
                }
                for (const QString& entry : entriesOf(folder)) {
                    QVERIFY2(names.contains(entry) || mayStay(entry),
                             qPrintable(row + QStringLiteral(": %1 stayed").arg(entry)));
                }
                if (!killed)
                    break;
                ++kills;
            }
        }
        QVERIFY2(kills >= 5, qPrintable(QStringLiteral("only %1 kills").arg(kills)));
    }
};

QS_TEST_MAIN(TestReplacementTemporaries)
#include "tst_replacementTemporaries.moc"
