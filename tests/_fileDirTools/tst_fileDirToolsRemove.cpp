#include "_fileDirTools/fileDirTools.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString root()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/remove");
}

QString at(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

bool writeFile(const QString& path, const QByteArray& content, int mode = 0644)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

class TestFileDirToolsRemove : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
    }

    void init()
    {
        QDir(root()).removeRecursively();
        QVERIFY(QDir().mkpath(root()));
        ::chmod(QFile::encodeName(root()).constData(), 0777);
    }

    // Removal removes links, never what they point to.
    // "link/" and "link/." resolve to the folder behind the link; they must
    // still take only the link.
    void removalNeverFollowsLinks_data()
    {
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
        const QString target = at(QStringLiteral("precious"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
        QVERIFY(writeFile(target + QStringLiteral("/keep.txt"), "keep"));
        const QString link = at(QStringLiteral("link"));
        QVERIFY(makeLink(target, link));
        const QString named = link + spelling;
        bool ok = false;
        QStringList removed, failed;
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
        QCOMPARE(!QFileInfo(link).isSymLink(), linkGone);
        QCOMPARE(contentOf(target + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QVERIFY(QFileInfo(target + QStringLiteral("/inner")).isDir());
    }

    void removingTreesWithLinksInside()
    {
        const QString outside = at(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
        for (int operation = 0; operation < 3; ++operation) {
            const QString tree = at(QStringLiteral("tree"));
            QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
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
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        QStringList removed, failed;
        QVERIFY(!FileDirTools::removeDirectory(QString()));
        QVERIFY(!FileDirTools::removeDirectoryContents(QString()));
        QVERIFY(!FileDirTools::removeDirectoryTree(QString()));
        QVERIFY(!FileDirTools::removePath(QString()));
        QVERIFY(!FileDirTools::removeFile(QString()));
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
        QVERIFY(!FileDirTools::removeFile(at(QStringLiteral("missing"))));
        QVERIFY(writeFile(at(QStringLiteral("ro.txt")), "r", 0444));
        QVERIFY(FileDirTools::removeFile(at(QStringLiteral("ro.txt"))));
        QVERIFY(makeLink(QStringLiteral("/no/where"), at(QStringLiteral("dangling"))));
        QVERIFY(FileDirTools::removeFile(at(QStringLiteral("dangling"))));
        QVERIFY(!QFileInfo(at(QStringLiteral("dangling"))).isSymLink());
        QVERIFY(FileDirTools::removeDirectoryContents(at(QStringLiteral("missing"))));
        QVERIFY(FileDirTools::removeDirectoryTree(at(QStringLiteral("missing"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("d/e"))));
        QVERIFY(writeFile(at(QStringLiteral("d/e/f")), "f"));
        QVERIFY(writeFile(at(QStringLiteral("g")), "g"));
        QStringList removed, failed;
        QVERIFY(!FileDirTools::removePaths({at(QStringLiteral("d")), at(QStringLiteral("g")), at(QStringLiteral("nothing"))}, removed, failed));
        QCOMPARE(removed, (QStringList{at(QStringLiteral("d")), at(QStringLiteral("g"))}));
        QCOMPARE(failed, QStringList{at(QStringLiteral("nothing"))});
    }
};

QS_TEST_MAIN(TestFileDirToolsRemove)
#include "tst_fileDirToolsRemove.moc"
