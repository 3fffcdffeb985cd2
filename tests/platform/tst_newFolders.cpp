// Folders the program makes for itself: private ones along a path, and
// fresh ones that never take over what already has the name.
#include "platform/newFolders.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a Qt path into the 8-bit file-name bytes Qt itself would use, so the raw POSIX calls below
// name the same file as QFile and QDir.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat does not follow links, so this reports the entry itself: -1 if nothing is there, -2 for
// anything that is not a directory (a symlink included), else the permission bits, e.g. 0700 for a
// folder only its owner may use.
int modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return -1;
    return S_ISDIR(info.st_mode) ? int(info.st_mode & 07777) : -2;
}

} // namespace

class TestNewFolders : public QObject
{
    Q_OBJECT

    QString root;

private Q_SLOTS:
    // Qt Test calls init before every test function and every data row, so each row starts from an
    // empty root; removeRecursively also succeeds when the folder is absent.
    void init()
    {
        root = TestSupport::Sandbox::root() + QStringLiteral("/folders");
        QVERIFY(QDir(root).removeRecursively());
        QVERIFY(QDir().mkpath(root));
    }

    // What is on the way is used as it is; only the folders made are 0700.
    void privatePath_data()
    {
        // Each row names what is placed at root/a before the call, whether makePrivatePath must
        // then succeed, and the errno it must leave when it fails.
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("made");
        QTest::addColumn<int>("error");
        // An empty way puts nothing at root/a, so a, b and c are all made by the call.
        QTest::newRow("nothing there") << QString() << true << 0;
        QTest::newRow("a link to a folder on the way") << QStringLiteral("link") << true << 0;
        QTest::newRow("a file on the way") << QStringLiteral("file") << false << ENOTDIR;
        QTest::newRow("a dangling link on the way") << QStringLiteral("dangling") << false << ENOENT;
        QTest::newRow("a FIFO on the way") << QStringLiteral("fifo") << false << ENOTDIR;
    }

    void privatePath()
    {
        QFETCH(QString, way);
        QFETCH(bool, made);
        QFETCH(int, error);
        const QString real = root + QStringLiteral("/real");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QString at = root + QStringLiteral("/a");
        if (way == QLatin1String("link"))
            QCOMPARE(::symlink(native(real).constData(), native(at).constData()), 0);
        else if (way == QLatin1String("dangling"))
            QCOMPARE(::symlink(native(root + QStringLiteral("/missing")).constData(), native(at).constData()), 0);
        else if (way == QLatin1String("file"))
            QVERIFY(QFile(at).open(QIODevice::WriteOnly));
        else if (way == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(native(at).constData(), 0600), 0);

        // With umask 0 a made folder reading 0700 shows the mode comes from makePrivatePath, not
        // from the process mask; errno is cleared so a failure value can only come from the call.
        const mode_t previous = ::umask(0);
        errno = 0;
        // The trailing slash is part of the test input; the second call at the end passes the same
        // path without it.
        const bool result = NewFolders::makePrivatePath(at + QStringLiteral("/b/c/"));
        // errno is taken at once, before umask or the QCOMPARE macros can overwrite it.
        const int failure = errno;
        ::umask(previous);
        QCOMPARE(result, made);
        if (!made) {
            QCOMPARE(failure, error);
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("/missing")));
            return;
        }
        // For the link row, b and c are made inside real, reached through the symlink at root/a,
        // which must itself stay a symlink.
        const QString top = way == QLatin1String("link") ? real : at;
        QCOMPARE(modeOf(top + QStringLiteral("/b")), 0700);
        QCOMPARE(modeOf(top + QStringLiteral("/b/c")), 0700);
        QCOMPARE(modeOf(real), 0705); // there already: kept
        if (way == QLatin1String("link"))
            QVERIFY(QFileInfo(at).isSymLink());
        else
            QCOMPARE(modeOf(at), 0700);
        // Made again: nothing changes, and it is no failure.
        QVERIFY(NewFolders::makePrivatePath(at + QStringLiteral("/b/c")));
    }

    // A fresh folder takes the first name nothing has, never one that is
    // there; it is held open and private until the caller says otherwise.
    void freshFolder()
    {
        // A directory descriptor for root, used as the base for the *At calls below.
        const int parent = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(parent >= 0);
        QCOMPARE(::symlink(native(root + QStringLiteral("/elsewhere")).constData(),
                           native(root + QStringLiteral("/name")).constData()),
                 0);
        // With name a link and name (2) a folder, the first free candidate is name (3).
        QVERIFY(QDir().mkpath(root + QStringLiteral("/name (2)")));
        const mode_t previous = ::umask(0);
        QByteArray made;
        const int folder = NewFolders::makeFreshFolderAt(parent, "name", &made);
        ::umask(previous);
        QVERIFY(folder >= 0);
        QCOMPARE(made, QByteArray("name (3)"));
        // umask was 0 during the call, so 0700 is the mode the function asks for.
        QCOMPARE(modeOf(root + QStringLiteral("/name (3)")), 0700);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/elsewhere")));
        // What the descriptor holds is the folder at that name.
        struct stat held;
        struct stat named;
        QCOMPARE(::fstat(folder, &held), 0);
        QCOMPARE(::stat(native(root + QStringLiteral("/name (3)")).constData(), &named), 0);
        // Equal inode numbers show the returned descriptor refers to the folder now at name (3),
        // not to some other entry.
        QCOMPARE(held.st_ino, named.st_ino);

        // Every name taken: nothing is made.
        QByteArray none;
        errno = 0;
        // The limit argument 3 covers name, name (2) and name (3), all taken here, so the call
        // fails with EEXIST and leaves the out-name empty.
        QCOMPARE(NewFolders::makeFreshFolderAt(parent, "name", &none, 3), -1);
        QCOMPARE(errno, EEXIST);
        QVERIFY(none.isEmpty());
        // A name with a slash would reach into another folder, so it is refused with EINVAL.
        QCOMPARE(NewFolders::makeFreshFolderAt(parent, "a/b", &none), -1);
        QCOMPARE(errno, EINVAL);

        // Removed only while it is still the folder held, and empty.
        QVERIFY(QFile(root + QStringLiteral("/name (3)/x")).open(QIODevice::WriteOnly));
        // Fails while name (3) still holds the file x.
        QVERIFY(!NewFolders::removeEmptyFolderAt(parent, "name (3)", folder));
        QVERIFY(QFile::remove(root + QStringLiteral("/name (3)/x")));
        QVERIFY(!NewFolders::removeEmptyFolderAt(parent, "name (2)", folder));
        QVERIFY(QFileInfo(root + QStringLiteral("/name (2)")).isDir());
        QVERIFY(NewFolders::removeEmptyFolderAt(parent, "name (3)", folder));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/name (3)")));
        ::close(folder);
        ::close(parent);
    }
};

QS_TEST_MAIN(TestNewFolders)
#include "tst_newFolders.moc"
