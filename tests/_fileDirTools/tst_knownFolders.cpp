/*
 * Checks the FileDirTools known-folder lookups against the test sandbox. It covers shell folder
 * indices, the application's data, temporary and crash folders, the install folder chosen by where
 * standardPolymerases.xml lies, and cloud-storage detection under a swapped HOME. Expected paths
 * are built from the TestSupport::Sandbox home and root, so every comparison depends on the
 * sandbox that TestSupport sets up. applicationFolders renames the application and restores the
 * name before it ends, and cloudStorage restores HOME before its comparisons, so later slots see
 * the original name and home.
 */
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileDirToolsFoldersInternal.h"
#include "app/fatalDebug.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

class TestKnownFolders : public QObject
{
    Q_OBJECT

    void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    }

private Q_SLOTS:
    // Indices 0 and 1 are expected to give the same folder, 2 Qt's documents location and 3 the
    // sandbox system-data folder; 4 and -1 have no folder and give an empty optional rather than
    // an empty string.
    void shellFolders()
    {
        const QString home = TestSupport::Sandbox::home();
        QCOMPARE(FileDirTools::shellFolderPath(0), std::optional<QString>(home + QStringLiteral("/.local/share")));
        QCOMPARE(FileDirTools::shellFolderPath(1), std::optional<QString>(home + QStringLiteral("/.local/share")));
        QCOMPARE(FileDirTools::shellFolderPath(2),
                 std::optional<QString>(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
        QCOMPARE(FileDirTools::shellFolderPath(3),
                 std::optional<QString>(TestSupport::Sandbox::root() + QStringLiteral("/system-data")));
        QCOMPARE(FileDirTools::shellFolderPath(4), std::optional<QString>());
        QCOMPARE(FileDirTools::shellFolderPath(-1), std::optional<QString>());
        // Dereferencing is sound here because the line above already proved that index 2 gives a
        // value.
        QCOMPARE(FileDirTools::documentsPath(), *FileDirTools::shellFolderPath(2));
    }

    void applicationFolders()
    {
        // The expected data folder is the home data folder joined with the application name.
        const QString roaming = TestSupport::Sandbox::home() + QStringLiteral("/.local/share/Quillara");
        QCOMPARE(FileDirTools::appDataPath(0), roaming);
        QCOMPARE(FileDirTools::roamingAppDataPath(), roaming);
        QCOMPARE(FileDirTools::temporaryFolderPath(), roaming + QStringLiteral("/temp"));
        QCOMPARE(FileDirTools::commonAppDataPath(),
                 TestSupport::Sandbox::root() + QStringLiteral("/system-data/Quillara"));
        // The last step joins with QDir::separator rather than a literal slash, so the expected
        // text follows the platform separator.
        QCOMPARE(FileDirTools::crashReportsPath(), roaming + QStringLiteral("/temp") + QDir::separator()
                                                       + QStringLiteral("Crash Reports"));
        QCOMPARE(FileDirTools::legacyDatabasePath(), QStringLiteral("C:\\RURU Database"));
        // Nothing is created by asking.
        QVERIFY(!QFileInfo::exists(roaming));

        // The cached folders keep their first answer.
        QCoreApplication::setApplicationName(QStringLiteral("Other"));
        QCOMPARE(FileDirTools::roamingAppDataPath(), roaming);
        // appDataPath is not cached, so it already follows the new name while the roaming path
        // above does not.
        QCOMPARE(FileDirTools::appDataPath(0), TestSupport::Sandbox::home() + QStringLiteral("/.local/share/Other"));
        // Restoring the name keeps the later slots, whose expected paths contain it, correct.
        QCoreApplication::setApplicationName(QStringLiteral("Quillara"));
    }

    // Index 9 has no folder. While the suspender is held the fatal report is only logged, so the
    // call returns an empty string and the test goes on to check the log line.
    void appDataFailuresAreFatal()
    {
        FatalDebugSuspender suspended;
        TestSupport::LogCapture log;
        QCOMPARE(FileDirTools::appDataPath(9), QString());
        QVERIFY(log.hasLine(QStringLiteral("Error! Unable to identify Application Data folder!")));
        // An empty application name cannot be set up here: Qt then answers with the
        // executable's name, so that check of appDataPath never fires in a test.
    }

    void reserveTemporaryFilePath()
    {
        const QString temp = FileDirTools::temporaryFolderPath();
        // While the temporary folder does not exist yet, no name can be reserved and the answer is
        // empty.
        QCOMPARE(FileDirTools::reserveTemporaryFilePath(QStringLiteral("bench_XXXXXX.tmp")), QString());
        QVERIFY(QDir().mkpath(temp));
        const QString first = FileDirTools::reserveTemporaryFilePath(QStringLiteral("bench_XXXXXX.tmp"));
        const QString second = FileDirTools::reserveTemporaryFilePath(QStringLiteral("bench_XXXXXX.tmp"));
        // Once the folder exists, the XXXXXX run is replaced and the prefix, suffix and folder are
        // kept. No file is left behind by the reservation.
        QVERIFY(first.startsWith(temp + QStringLiteral("/bench_")));
        QVERIFY(first.endsWith(QStringLiteral(".tmp")));
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(first != QString(temp + QStringLiteral("/bench_XXXXXX.tmp")));
        QVERIFY(!second.isEmpty());
    }

    // installDirOf picks the bin subfolder only when standardPolymerases.xml lies there and not
    // beside the given folder. With the file in both places the folder itself wins, and with it in
    // neither the folder is returned unchanged.
    void installFolder()
    {
        const QString root = TestSupport::Sandbox::root() + QStringLiteral("/install");
        const QString onlyBin = root + QStringLiteral("/onlyBin");
        const QString beside = root + QStringLiteral("/beside");
        const QString none = root + QStringLiteral("/none");
        QVERIFY(QDir().mkpath(onlyBin + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(beside + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(none + QStringLiteral("/bin")));
        touch(onlyBin + QStringLiteral("/bin/standardPolymerases.xml"));
        touch(beside + QStringLiteral("/standardPolymerases.xml"));
        touch(beside + QStringLiteral("/bin/standardPolymerases.xml"));
        QCOMPARE(FileDirToolsInternal::installDirOf(onlyBin), onlyBin + QStringLiteral("/bin"));
        QCOMPARE(FileDirToolsInternal::installDirOf(beside), beside);
        QCOMPARE(FileDirToolsInternal::installDirOf(none), none);
        // installDirPath applies the same rule to the running executable's folder, and
        // installFilePath appends a relative name to that.
        QCOMPARE(FileDirTools::installDirPath(), FileDirToolsInternal::installDirOf(QCoreApplication::applicationDirPath()));
        QCOMPARE(FileDirTools::installFilePath(QStringLiteral("x/y.txt")),
                 FileDirTools::installDirPath() + QStringLiteral("/x/y.txt"));
    }

    // Each row gives a home under the sandbox, a path to classify, and the expected cloud folder
    // name and remainder inside it; an empty name and remainder mean the path is not in cloud
    // storage.
    void cloudStorage_data()
    {
        QTest::addColumn<QString>("home"); // relative to the sandbox root
        QTest::addColumn<QString>("path"); // relative to that home, or absolute
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inside");
        QTest::newRow("onedrive") << "home" << "OneDrive/d/f.txt" << "OneDrive" << "d/f.txt";
        QTest::newRow("dropbox") << "home" << "Dropbox/f.txt" << "Dropbox" << "f.txt";
        QTest::newRow("deep home") << "deep/er/still/home" << "OneDrive/d/f.txt" << "OneDrive" << "d/f.txt";
        QTest::newRow("shallow home") << "h" << "Dropbox/a/b/c" << "Dropbox" << "a/b/c";
        // A trailing slash on HOME must not stop the match.
        QTest::newRow("home with trailing slash") << "h2/" << "Dropbox/a" << "Dropbox" << "a";
        QTest::newRow("other folder") << "home" << "Documents/f.txt" << "" << "";
        // A leading slash makes the path absolute under the sandbox root, so /HOME differs from
        // the row's home only in case and must not match.
        QTest::newRow("case differs") << "home" << "/HOME/OneDrive/f.txt" << "" << "";
    }
    void cloudStorage()
    {
        QFETCH(QString, home);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, inside);
        const QByteArray savedHome = qgetenv("HOME");
        const QString homePath = TestSupport::Sandbox::root() + QLatin1Char('/') + home;
        QVERIFY(QDir().mkpath(homePath));
        qputenv("HOME", QFile::encodeName(homePath));
        // QDir::homePath reads the new HOME, so relative rows land under the row's own home.
        const QString full = path.startsWith(QLatin1Char('/')) ? TestSupport::Sandbox::root() + path
                                                               : QDir::homePath() + QLatin1Char('/') + path;
        // found starts non-empty to show that cloudStorageName always writes it, clearing it when
        // nothing matches.
        QString found = QStringLiteral("previous");
        const bool inCloud = FileDirTools::cloudStorageName(full, &found);
        const bool plain = FileDirTools::isInCloudStorage(full);
        const auto location = FileDirTools::cloudStorageLocation(full);
        // HOME is restored before any QCOMPARE, since a failed comparison returns from the slot
        // and would leave HOME pointing into the sandbox.
        qputenv("HOME", savedHome);

        QCOMPARE(inCloud, !name.isEmpty());
        QCOMPARE(plain, inCloud);
        QCOMPARE(found, name);
        if (name.isEmpty()) {
            QVERIFY(!location);
        } else {
            QVERIFY(location);
            QCOMPARE(location->first, name);
            QCOMPARE(location->second, inside);
        }
    }
};

QS_TEST_MAIN(TestKnownFolders)
#include "tst_knownFolders.moc"
