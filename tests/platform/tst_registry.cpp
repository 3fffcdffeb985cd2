/*
 * Tests a registry emulated in a single JSON file. RegistryKey opens a backslash path under a hive
 * at an access level and reads, sets and deletes typed values. RegistryStore locates the file,
 * parses it into a RegistryTree and serializes it back. Each test starts with no store file: init
 * removes the file and its siblings, and init and cleanup reset the elevation override, the
 * processor speed source and the lock wait. Tests then seed the file with writeStore, act through
 * the key API and compare both the API's answers and the exact bytes on disk. Tests that could
 * block, need another user or need a private mount run in a child process, either forked here or
 * started through TestSupport.
 */
#include "platform/registry.h"
#include "platform/registryStore.h"
#include "platform/userIdentity.h"
#include "smallVolume.h"
#include "testSupport.h"
#include "tools/windowsTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every helper and test asks the store for its path instead of building it. Tests that point
// XDG_DATA_HOME elsewhere therefore read and write the moved store with no other change.
QString storePath()
{
    return RegistryStore::filePath();
}

// QVERIFY and QCOMPARE inside a void helper only return from the helper. A failed write is
// recorded as a test failure, but the calling test keeps running.
void writeStore(const QByteArray& bytes)
{
    // In a fresh sandbox the data folder may not exist yet, so it is created before the file is
    // opened.
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the written count with the size catches a short write, which would otherwise leave
    // a truncated store that reads as corrupt.
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as an empty array. A missing store therefore compares equal
// to an empty one, and a directory at the path reads as nothing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removes the store and every sibling whose name starts with the store's name, such as the lock
// file, ".corrupt" and ".corrupt.1" set-asides, and ".new" replacements. Directories are removed
// too, because unreadableStoreRefusesChanges leaves a directory at the store path.
void removeStoreFiles()
{
    const QFileInfo info(storePath());
    QDir folder(info.absolutePath());
    // The wildcard pattern is the store's file name followed by "*". The filter includes hidden
    // entries and directories, so nothing left by an earlier test survives.
    const QStringList names = folder.entryList({info.fileName() + "*"}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// The store most tests seed. Alpha holds one value of each type the reader returns, plus a
// REG_BINARY value the reader treats as missing. The subkeys are listed out of order and in mixed
// case, so sorting and case-blind lookup can be checked. The file spells "Software" while tests
// open "SOFTWARE". 4294967295 is the largest value a 32-bit DWORD holds. The machine hive holds
// one class key, for the elevation tests.
const char* seededStore = R"({
  "format": 1,
  "hives": {
    "HKEY_CURRENT_USER": { "subkeys": { "Software": { "subkeys": { "Classes": { "subkeys": {
      "gamma": {},
      "Alpha": { "values": {
        "": { "type": "REG_SZ", "data": "Quillara.alpha" },
        "Expand": { "type": "REG_EXPAND_SZ", "data": "%HOME%/x" },
        "Multi": { "type": "REG_MULTI_SZ", "data": ["one", "two"] },
        "Number": { "type": "REG_DWORD", "data": 4294967295 },
        "Blob": { "type": "REG_BINARY", "data": "AAEC" }
      } },
      "beta": {}
    } } } } } },
    "HKEY_LOCAL_MACHINE": { "subkeys": { "SOFTWARE": { "subkeys": { "Classes": { "subkeys": {
      ".qdna": { "values": { "": { "type": "REG_SZ", "data": "Quillara.qdna" } } }
    } } } } } }
  }
})";

// Runs check in a child process that has become the unprivileged user
// 65534 with its registry store in folder (by default one of its own); the
// child's exit code is the result.
int runAsNobody(const std::function<int()>& check, QString folder = QString())
{
    // With no folder given, the child gets a folder of its own, owned by user 65534 so it can
    // create its store there. Folders passed in are left with their owner and mode.
    if (folder.isEmpty()) {
        folder = TestSupport::Sandbox::root() + "/nobody-data";
        QDir().mkpath(folder);
        // Setup failures return 100 to 103. These codes lie outside the small codes the checks
        // return, so a failed setup is not mistaken for a failed check.
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            return 100;
    }
    // Let the child reach its folder inside the sandbox.
    ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
    // fork gives the child a copy of this process, so check can use the same Qt and registry code
    // without a separate program.
    const pid_t pid = ::fork();
    if (pid < 0)
        return 101;
    // In the child, XDG_DATA_HOME is set before privileges are dropped, so the store path the
    // child computes lies in the chosen folder.
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(folder).constData(), 1);
        // The group is changed before the user, because once the user is no longer root the
        // process may not change its group. _exit ends the forked copy without running the
        // parent's exit handlers or Qt teardown a second time.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(102);
        ::_exit(check());
    }
    // The parent waits for this one child. A child killed by a signal has no exit status, so it is
    // reported as 103.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS keeps only the low 8 bits of the child's exit code, which is enough for the
    // small codes used here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
}

// Runs the current test function (and data row) again in a child process
// with a time limit, so that an operation that blocks fails the test instead
// of stalling the suite.
void runCurrentTestInChild(const QProcessEnvironment& extra = QProcessEnvironment(), int timeoutMs = 60000)
{
    // Builds the name a test child needs to run the same case, "function" or "function:dataTag"
    // for data-driven tests.
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QString output;
    // The child's combined output is captured and put into the failure message, so the child's own
    // failing line shows in this process's report.
    const int code = TestSupport::runTestInChild(name, extra, &output, timeoutMs);
    QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
}

// Builds the JSON object of a REG_SZ value; for example, sz("a") gives {"type": "REG_SZ", "data":
// "a"}. The text is inserted unescaped, so callers pass only text without quotes, backslashes or
// control characters.
QByteArray sz(const QString& text)
{
    return QByteArray(R"({"type": "REG_SZ", "data": ")") + text.toUtf8() + "\"}";
}

// Restores XDG_DATA_HOME, and with it the store's place, when a test ends.
struct DataFolderGuard
{
    // Saves the variable's value when the guard is made and writes it back in the destructor. A
    // test that moves the store can then return early, through QSKIP or a failed check, without
    // moving it for the next test.
    QByteArray saved = qgetenv("XDG_DATA_HOME");
    ~DataFolderGuard() { qputenv("XDG_DATA_HOME", saved); }
};

} // namespace

// A QTest suite whose private slots run in declaration order, with init before and cleanup after
// each one. Slots ending in _data supply rows for the slot of the same name.
class TestRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Removing the store files and resetting both overrides here means no test sees another's
    // store, forced elevation or fake processor speed.
    void init()
    {
        removeStoreFiles();
        Registry::setElevatedOverride(std::nullopt);
        Registry::setProcessorSpeedSource(nullptr);
    }

    void cleanup()
    {
        // Some tests shorten the lock wait to 300 or 2000 ms so that refusals come quickly.
        // Restoring 5000 ms means later tests, such as the damaged-store read, measure against the
        // usual wait.
        RegistryStore::setLockWait(5000);
        Registry::setElevatedOverride(std::nullopt);
        Registry::setProcessorSpeedSource(nullptr);
    }

    void storeLivesInTheUserDataFolder()
    {
        // The expected path is the XDG default data folder under the sandbox home, so this also
        // checks that the sandbox leaves XDG_DATA_HOME unset.
        QCOMPARE(storePath(), TestSupport::Sandbox::home() + "/.local/share/korvanta-registry.json");
    }

    // With no file at all, the user's Software\Classes key and the user's Environment key under
    // HKEY_USERS still open, with no subkeys and no default value, while an unrelated path does
    // not. Reading never creates the file.
    void missingStoreReadsEmptyAndIsNotCreatedByReading()
    {
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        // value takes a subkey path relative to the key and a value name; both empty mean the
        // key's own default value. The result is an optional that is empty when the value is
        // missing.
        QVERIFY(!classes.value(QString(), QString()));
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Nothing", RegistryAccess::Read).isOpen());
        QVERIFY(RegistryKey::open(RegistryHive::Users, UserIdentity::currentUserSid() + "\\Environment",
                                  RegistryAccess::Read).isOpen());
        QVERIFY(!QFileInfo::exists(storePath()));
    }

    // Lookup ignores case, and path() echoes the spelling passed to open, not the file's. Subkeys
    // enumerate in case-insensitive order: gamma, Alpha, beta in the file become Alpha, beta,
    // gamma. subkeyName returns an empty string outside 0 to count-1, so with 3 subkeys both 3 and
    // -1 give "". A doubled or leading backslash is an empty path segment and makes open fail.
    void namesIgnoreCaseAndSubkeysEnumerateSorted()
    {
        writeStore(seededStore);
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "software\\CLASSES", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.path(), QString("software\\CLASSES"));
        QCOMPARE(classes.subkeyNames(), QStringList({"Alpha", "beta", "gamma"}));
        QCOMPARE(classes.subkeyCount(), 3);
        QCOMPARE(classes.subkeyName(1), QString("beta"));
        QCOMPARE(classes.subkeyName(3), QString());
        QCOMPARE(classes.subkeyName(-1), QString());
        QCOMPARE(classes.value("ALPHA", "multi")->strings, QStringList({"one", "two"}));
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\\\Classes", RegistryAccess::Read).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "\\SOFTWARE", RegistryAccess::Read).isOpen());
    }

    // Each known type comes back as the matching RegistryValue; the REG_DWORD 4294967295 reads as
    // dword(4294967295u), unchanged. The REG_BINARY value reads as missing, just like an absent
    // value or a value under an absent subkey.
    void valuesAreTypedAndUnknownTypesReadAsMissing()
    {
        writeStore(seededStore);
        const RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::Read);
        QVERIFY(alpha.isOpen());
        QCOMPARE(*alpha.value(QString(), QString()), RegistryValue::string("Quillara.alpha"));
        QCOMPARE(*alpha.value(QString(), "Expand"), RegistryValue::expandString("%HOME%/x"));
        QCOMPARE(*alpha.value(QString(), "Multi"), RegistryValue::multiString({"one", "two"}));
        QCOMPARE(*alpha.value(QString(), "Number"), RegistryValue::dword(4294967295u));
        QVERIFY(!alpha.value(QString(), "Blob"));
        QVERIFY(!alpha.value(QString(), "Missing"));
        QVERIFY(!alpha.value("NoSuchSubkey", QString()));
    }

    // setValue with "number" matches the stored "Number" case-insensitively and changes it in
    // place. deleteValue with "EXPAND" removes "Expand" and returns true; the second delete
    // returns false because nothing is left to remove.
    void setAndDeleteKeepUnknownValuesAndWriteTheDocumentedShape()
    {
        writeStore(seededStore);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        QVERIFY(alpha.setValue("number", RegistryValue::dword(7)));
        QVERIFY(alpha.setValue("Added", RegistryValue::multiString({"a"})));
        QVERIFY(alpha.deleteValue(QString(), "EXPAND"));
        QVERIFY(!alpha.deleteValue(QString(), "Expand"));

        // The rewritten file is inspected as plain JSON, so the test checks the on-disk shape and
        // not just what the API reports.
        const QJsonObject root = QJsonDocument::fromJson(readFile(storePath())).object();
        QCOMPARE(root.value("format").toInt(), 1);
        // The walk uses the file's own spellings (Software, Alpha). A wrong member gives an
        // undefined value whose toObject is empty, which makes the comparisons below fail rather
        // than crash.
        const QJsonObject values = root["hives"]["HKEY_CURRENT_USER"]["subkeys"]["Software"]["subkeys"]["Classes"]
                                       ["subkeys"]["Alpha"]["values"].toObject();
        // The existing name keeps its spelling; the unknown type survives the rewrite.
        QCOMPARE(values.value("Number").toObject(), QJsonObject({{"type", "REG_DWORD"}, {"data", 7}}));
        // REG_MULTI_SZ data is written as a JSON array of strings.
        QCOMPARE(values.value("Added").toObject(), QJsonObject({{"type", "REG_MULTI_SZ"}, {"data", QJsonArray{"a"}}}));
        QCOMPARE(values.value("Blob").toObject(), QJsonObject({{"type", "REG_BINARY"}, {"data", "AAEC"}}));
        QVERIFY(!values.contains("Expand"));
        // The new spelling "number" must not appear as a second member next to "Number".
        QVERIFY(!values.contains("number"));
    }

    // A key opened for Read reports failure from setValue and deleteValue. The file keeps its
    // exact bytes, so it is not even reformatted.
    void readAccessCannotChangeAnything()
    {
        writeStore(seededStore);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::Read);
        QVERIFY(alpha.isOpen());
        QVERIFY(!alpha.setValue("x", RegistryValue::string("y")));
        QVERIFY(!alpha.deleteValue(QString(), QString()));
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));
    }

    // With elevation forced off, the machine hive is readable but refuses SetValue and AllAccess.
    // The root of HKEY_USERS also refuses SetValue, while the current user's own Environment under
    // HKEY_USERS allows AllAccess. None of these opens touches the file.
    void machineKeysNeedAnAdministrator()
    {
        writeStore(seededStore);
        Registry::setElevatedOverride(false);
        QVERIFY(RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::Read).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::AllAccess).isOpen());
        // Other users' keys are out of reach too; one's own are not.
        QVERIFY(!RegistryKey::open(RegistryHive::Users, QString(), RegistryAccess::SetValue).isOpen());
        QVERIFY(RegistryKey::open(RegistryHive::Users, UserIdentity::currentUserSid() + "\\Environment",
                                  RegistryAccess::AllAccess).isOpen());
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));

        // With elevation forced on, the same machine key opens for writing. deleteValue(".qdna",
        // QString()) removes the default value of the ".qdna" subkey, which the seeded store
        // holds, so it returns true.
        Registry::setElevatedOverride(true);
        RegistryKey classes = RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue);
        QVERIFY(classes.isOpen());
        QVERIFY(classes.deleteValue(".qdna", QString()));
    }

    // Runs the same check with the real elevation test instead of the override. As root the
    // process counts as elevated; the child, switched to user 65534, must not.
    void machineKeysRefusedForARealUnprivilegedUser()
    {
        if (!TestSupport::isRoot())
            QSKIP("switching to an unprivileged user needs root");
        Registry::setElevatedOverride(std::nullopt);
        QVERIFY(Registry::isElevated());
        QVERIFY(RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());

        // Each failing step returns its own code, so a non-zero result names which check failed.
        const int result = runAsNobody([]() {
            if (Registry::isElevated())
                return 1;
            // The child's store must sit in the folder runAsNobody made for it, proving
            // XDG_DATA_HOME reached the child.
            if (!QFileInfo(RegistryStore::filePath()).absolutePath().endsWith("/nobody-data"))
                return 2;
            // The store itself is usable for this user...
            RegistryKey user = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue);
            if (!user.isOpen() || !user.setValue("probe", RegistryValue::string("1")))
                return 3;
            // ...but the machine's keys are not.
            if (RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen())
                return 4;
            if (RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::AllAccess).isOpen())
                return 5;
            // Reading machine keys stays allowed for the unprivileged user. Only changes need
            // elevation.
            if (!RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::Read).isOpen())
                return 6;
            return 0;
        });
        QCOMPARE(result, 0);
    }

    // The file holds cut-off JSON. A ".corrupt" file from earlier is placed first, so the
    // set-aside must pick the next free name, ".corrupt.1", and leave the older file as it was.
    void corruptStoreIsKeptAsideReportedOnceAndNeverOverwritten()
    {
        const QByteArray damaged = "{ \"hives\": { \"HKEY_CURRENT_USER\": ";
        writeStore(damaged);
        // An earlier casualty keeps its name.
        QFile older(storePath() + ".corrupt");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
        older.close();

        // LogCapture collects the lines logged while it lives. Exactly one line is expected for
        // the whole test, including the later write.
        TestSupport::LogCapture log;
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        // Opening the key is what parses the store, so the report is already logged before any
        // change is attempted.
        QCOMPARE(log.lines().size(), 1);
        const QString expectedStart = QString("Registry store %1 is corrupt (not valid JSON: ").arg(storePath());
        QVERIFY2(log.lines().first().startsWith(expectedStart), qPrintable(log.lines().first()));
        // Only the start and end of the line are fixed; the parser's detail in between is not
        // compared.
        QVERIFY2(log.lines().first().endsWith(QString("; kept as %1.corrupt.1, starting empty.").arg(storePath())),
                 qPrintable(log.lines().first()));
        QCOMPARE(readFile(storePath() + ".corrupt.1"), damaged);
        QCOMPARE(readFile(storePath() + ".corrupt"), QByteArray("older"));

        // Starting empty: writing works and the damaged file stays as it was.
        RegistryKey writable = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue);
        QVERIFY(writable.setValue("x", RegistryValue::string("y")));
        QCOMPARE(writable.value(QString(), "x")->text, QString("y"));
        // The later write goes to a new store. The set-aside copy keeps the damaged bytes, and no
        // second report is logged.
        QCOMPARE(readFile(storePath() + ".corrupt.1"), damaged);
        QCOMPARE(log.lines().size(), 1);
    }

    // Root creates a folder and a damaged store that user 65534 can read but not change. Because
    // the store cannot be renamed aside, the registry reads as empty and refuses changes.
    void corruptStoreThatCannotBeSetAsideIsLeftAlone()
    {
        if (!TestSupport::isRoot())
            QSKIP("switching to an unprivileged user needs root");
        // A folder the user may read but not change, holding a damaged store.
        const QString folder = TestSupport::Sandbox::root() + "/locked-data";
        QVERIFY(QDir().mkpath(folder));
        // Mode 0755 on a root-owned folder lets other users list and enter it but not create or
        // rename files in it.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QString path = folder + "/korvanta-registry.json";
        // "hives": 7 is valid JSON with the wrong shape, so the reason comes from the shape check,
        // not the JSON parser.
        const QByteArray damaged = "{\"hives\": 7}";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        // The folder is passed in, so runAsNobody leaves its owner and mode alone and the child
        // cannot write there.
        const int result = runAsNobody([]() {
            TestSupport::LogCapture log;
            const QString store = RegistryStore::filePath();
            // Reading still works, on an empty registry.
            const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
            if (!classes.isOpen() || classes.subkeyCount() != 0)
                return 1;
            if (RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen())
                return 2;
            // The report says the file could not be set aside, which differs from the "kept as"
            // wording used when moving it aside succeeds.
            if (log.lines() != QStringList({QString("Registry store %1 is corrupt (\"hives\" must be an object) and could "
                                                    "not be set aside; registry changes are refused.").arg(store)}))
                return 3;
            return 0;
        }, folder);
        QCOMPARE(result, 0);
        // After the child ends, the folder still holds only the damaged store, with no lock file,
        // set-aside copy or temporary file.
        QCOMPARE(readFile(path), damaged);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"korvanta-registry.json"}));
    }

    // Each row is a store text and the exact reason parse reports for it. The reasons name the
    // offending key path and value, as in "HKEY_USERS\a" or "HKEY_USERS, value "n"".
    void invalidShapesAreCorrupt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("array") << QByteArray("[]") << "the top level must be an object";
        QTest::newRow("hive") << QByteArray(R"({"hives": {"HKEY_CLASSES_ROOT": {}}})") << "unknown hive \"HKEY_CLASSES_ROOT\"";
        // Subkey names clash regardless of case, so "a" and "A" under one key are the same name
        // given twice.
        QTest::newRow("twice") << QByteArray(R"({"hives": {"HKEY_USERS": {"subkeys": {"a": {}, "A": {}}}}})")
                               << "HKEY_USERS\\a: the name is used twice";
        // -1 is outside the unsigned 32-bit range of REG_DWORD, so the data does not fit the type.
        QTest::newRow("dword") << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"n": {"type": "REG_DWORD", "data": -1}}}}})")
                               << "HKEY_USERS, value \"n\": data does not fit the type REG_DWORD";
        QTest::newRow("member") << QByteArray(R"({"hives": {"HKEY_USERS": {"value": {}}}})")
                                << "HKEY_USERS: unknown member \"value\"";
        QTest::newRow("top-level member") << QByteArray(R"({"format": 1, "comment": "mine", "hives": {}})")
                                          << "unknown member \"comment\" at the top level";
        // Only "format" and "hives" are accepted at the top level, so a misspelt "hive" is
        // reported as an unknown member rather than as a missing "hives".
        QTest::newRow("misspelt hives") << QByteArray(R"({"hive": {"HKEY_CURRENT_USER": {}}})")
                                        << "unknown member \"hive\" at the top level";
        // Only format 1 is accepted; a store with no "format" member at all, as in many tests
        // here, also parses.
        QTest::newRow("format") << QByteArray(R"({"format": 2, "hives": {}})") << "unknown format";
        QTest::newRow("value twice")
            << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"n": )" + sz("a") + ", \"n\": " + sz("b") + "}}}}")
            << "HKEY_USERS, value \"n\": the name is used twice";
        // When names clash by case, the reason names the later spelling, "N".
        QTest::newRow("value twice, other case")
            << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"n": )" + sz("a") + ", \"N\": " + sz("b") + "}}}}")
            << "HKEY_USERS, value \"N\": the name is used twice";
        QTest::newRow("member twice") << QByteArray(R"({"hives": {"HKEY_USERS": {"subkeys": {}, "subkeys": {"x": {}}}}})")
                                      << "HKEY_USERS: \"subkeys\" is given twice";
        QTest::newRow("hives twice") << QByteArray(R"({"hives": {}, "hives": {}})") << "\"hives\" is given twice";
        QTest::newRow("hive twice") << QByteArray(R"({"hives": {"HKEY_USERS": {}, "HKEY_USERS": {}}})")
                                    << "hive \"HKEY_USERS\" is given twice";
        // Even inside REG_BINARY data, which is otherwise kept as written, a repeated member makes
        // the text invalid JSON.
        QTest::newRow("data member twice")
            << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"b": {"type": "REG_BINARY", "data": {"a": 1, "a": 2}}}}}})")
            << "not valid JSON: a member name used twice at offset 87";
        QTest::newRow("type twice") << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"b": {"type": "REG_SZ", "type": "REG_SZ", "data": ""}}}}})")
                                    << "HKEY_USERS, value \"b\": \"type\" is given twice";
        // The byte 0xff never appears in UTF-8, so the text is rejected before its structure is
        // looked at.
        QTest::newRow("not UTF-8") << QByteArray("{\"hives\": {\"HKEY_USERS\": {\"values\": {\"\xff\": {}}}}}")
                                   << "not valid JSON: the text is not UTF-8";
        // The offset counts bytes from 0: in "{} {}", '{' is 0, '}' is 1, the space is 2 and the
        // second '{' is 3.
        QTest::newRow("trailing text") << QByteArray("{} {}") << "not valid JSON: text after the end at offset 3";
        const QString sid = UserIdentity::currentUserSid();
        // HKEY_CURRENT_USER and HKEY_USERS\<sid> are one tree, so the same value name with
        // different data under both, "v" as "a" and "V" as "b", is a conflict. The reason names
        // the HKEY_USERS path.
        QTest::newRow("user keys set differently")
            << QByteArray(R"({"hives": {"HKEY_CURRENT_USER": {"values": {"v": )" + sz("a") + R"(}},
                  "HKEY_USERS": {"subkeys": {")" + sid.toUtf8() + R"(": {"values": {"V": )" + sz("b") + "}}}}}}")
            << QString("HKEY_USERS\\%1, value \"V\": set differently under HKEY_CURRENT_USER").arg(sid);
    }

    // parse returns false and fills error; the text must match the row exactly, because the store
    // reuses it in its log line.
    void invalidShapesAreCorrupt()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        RegistryTree tree;
        QString error;
        QVERIFY(!RegistryStore::parse(json, tree, &error));
        QCOMPARE(error, reason);
    }

    // The first change after a hand-made store that is not understood in
    // every part keeps the file as it was and says so.
    void damagedStoreIsKeptOnTheFirstChange_data()
    {
        // The rows are reused, so every reason parse gives must also appear, word for word, in the
        // set-aside log line.
        invalidShapesAreCorrupt_data();
    }

    // Opening Environment for SetValue succeeds on a damaged store. The first change moves the
    // file to ".corrupt", with no number since no earlier copy exists, writes a fresh store and
    // logs the parser's reason once.
    void damagedStoreIsKeptOnTheFirstChange()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        writeStore(json);
        TestSupport::LogCapture log;
        RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue);
        QVERIFY(environment.isOpen());
        QVERIFY(environment.setValue("x", RegistryValue::string("y")));
        QCOMPARE(readFile(storePath() + ".corrupt"), json);
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 is corrupt (%2); kept as %1.corrupt, starting empty.")
                                               .arg(storePath(), reason)}));
    }

    // Values of types the reader does not return are kept exactly as they were, with the data
    // rewritten in its original text.
    void dataOfUnknownTypesIsWrittenBackAsItWas()
    {
        writeStore(R"({"hives": {"HKEY_CURRENT_USER": {"values": {
            "q": {"type": "REG_QWORD", "data": 18446744073709551615},
            "b": {"data": { "bytes": [0, 1, 2.50e1], "note": "\u00e9\ud83d\ude00" }, "type": "REG_BINARY"},
            "n": {"type": "REG_NONE", "data": null}}}}})");
        RegistryKey user = RegistryKey::open(RegistryHive::CurrentUser, QString(), RegistryAccess::SetValue);
        // value() does not return a REG_QWORD, though the data is still stored.
        QVERIFY(!user.value(QString(), "q"));
        QVERIFY(user.setValue("x", RegistryValue::string("y")));
        const QByteArray written = readFile(storePath());
        // The writer puts "type" before "data" with a space inside the braces, matching the
        // expected line.
        QVERIFY2(written.contains(R"("q": { "type": "REG_QWORD", "data": 18446744073709551615 })"), written.constData());
        // The whitespace inside the data is removed, but the number's spelling and the escapes
        // stay exactly as in the input.
        QVERIFY2(written.contains(R"("data": {"bytes":[0,1,2.50e1],"note":"\u00e9\ud83d\ude00"} })"), written.constData());
        QVERIFY2(written.contains(R"("n": { "type": "REG_NONE", "data": null })"), written.constData());
    }

    // The odd string is used both as the value name and as an element of the value. The empty
    // second element checks that an empty string in a REG_MULTI_SZ list is kept.
    void writtenTextReadsBackTheSame()
    {
        // Quotes, backslashes, control characters, characters beyond the
        // first plane and a lone surrogate half survive writing and reading.
        const QString odd = QString::fromUtf8("a\"b\\c\n\t\x01 \xc3\xa9 \xf0\x9f\x98\x80 ") + QChar(0xD800) + "end";
        RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue);
        QVERIFY(environment.setValue(odd, RegistryValue::multiString({odd, QString()})));
        RegistryTree tree;
        QString error;
        // The written file is parsed again with the store's own parser, so escaping and unescaping
        // must match each other.
        QVERIFY2(RegistryStore::parse(readFile(storePath()), tree, &error), qPrintable(error));
        // find walks a hive and a list of subkey names and returns a node pointer; value on the
        // node looks up a stored value by name and returns its pointer.
        const RegistryStoredValue* stored = tree.find(RegistryHive::CurrentUser, {"Environment"})->value(odd);
        QVERIFY(stored);
        QCOMPARE(stored->name, odd);
        QCOMPARE(*stored->toValue(), RegistryValue::multiString({odd, QString()}));
        // Serializing the parsed tree must reproduce the file byte for byte, so the output is
        // fixed by the tree's content alone.
        QCOMPARE(RegistryStore::serialize(tree), readFile(storePath()));
    }

    // HKEY_CURRENT_USER and HKEY_USERS\<SID> are one tree under two names.
    void currentUserIsTheUsersKeyOfItsSid()
    {
        // other is a second user's SID, which must stay separate from the current user's tree.
        const QString sid = UserIdentity::currentUserSid();
        const QString other = "S-1-22-1-4242";
        // The current user's keys are split over both names in the file. The SID is written in
        // lower case and "SOFTWARE\a" under HKEY_USERS meets "Software\A" under HKCU. "same" and
        // "SAME" hold equal data, so they merge without the conflict reported in "user keys set
        // differently".
        writeStore(R"({"hives": {
            "HKEY_CURRENT_USER": {"subkeys": {"Software": {"subkeys": {"A": {"values": {"a": )" + sz("1") + ", \"same\": "
                   + sz("s") + R"(}}}}}},
            "HKEY_USERS": {"subkeys": {
                ")" + sid.toLower().toUtf8() + R"(": {"subkeys": {"SOFTWARE": {"subkeys": {"B": {"values": {"b": )" + sz("2")
                   + R"(}}, "a": {"values": {"SAME": )" + sz("s") + R"(}}}}}},
                ")" + other.toUtf8() + R"(": {"subkeys": {"Other": {}}}}}}})");
        // Each path must give the same value under HKEY_CURRENT_USER and under HKEY_USERS\<sid>,
        // and that value must exist, not merely be missing under both names.
        for (const QString& path : {QString("Software\\A"), QString("Software\\B")}) {
            const RegistryKey user = RegistryKey::open(RegistryHive::CurrentUser, path, RegistryAccess::Read);
            const RegistryKey users = RegistryKey::open(RegistryHive::Users, sid + "\\" + path, RegistryAccess::Read);
            QVERIFY2(user.isOpen() && users.isOpen(), qPrintable(path));
            const QString name = path.endsWith("A") ? "a" : "b";
            QCOMPARE(user.value(QString(), name), users.value(QString(), name));
            QVERIFY(user.value(QString(), name));
        }
        const RegistryKey software = RegistryKey::open(RegistryHive::Users, sid + "\\SOFTWARE", RegistryAccess::Read);
        // Classes shows among the merged subkeys even though the file lists only A and B, just as
        // it opened with no store at all.
        QCOMPARE(software.subkeyNames(), QStringList({"A", "B", "Classes"}));
        // The root of HKEY_USERS lists the current SID in its canonical spelling next to other.
        // Both lists are sorted before comparing, so the listing order does not matter here.
        QStringList usersKeys = RegistryKey::open(RegistryHive::Users, QString(), RegistryAccess::Read).subkeyNames();
        usersKeys.sort();
        QStringList expectedUsers = {other, sid};
        expectedUsers.sort();
        QCOMPARE(usersKeys, expectedUsers);

        // Written under one name, read under the other, both ways.
        RegistryKey viaUsers = RegistryKey::open(RegistryHive::Users, sid + "\\Environment", RegistryAccess::SetValue);
        QVERIFY(viaUsers.setValue("FromUsers", RegistryValue::string("1")));
        RegistryKey viaUser = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue);
        QCOMPARE(*viaUser.value(QString(), "FromUsers"), RegistryValue::string("1"));
        QVERIFY(viaUser.setValue("FromUser", RegistryValue::string("2")));
        QCOMPARE(*viaUsers.value(QString(), "FromUser"), RegistryValue::string("2"));
        // A ".." segment cannot climb out of the key, so the delete is refused and returns false.
        QVERIFY(viaUser.deleteValue("..\\Software\\B", "b") == false);
        RegistryKey root = RegistryKey::open(RegistryHive::CurrentUser, QString(), RegistryAccess::SetValue);
        // From the hive's root the same value is reached by its full path; deleting it under one
        // name removes it under the other.
        QVERIFY(root.deleteValue("Software\\B", "b"));
        QVERIFY(!RegistryKey::open(RegistryHive::Users, sid + "\\Software\\B", RegistryAccess::Read).value(QString(), "b"));

        // The file keeps the user's keys in one place.
        const QJsonObject hives = QJsonDocument::fromJson(readFile(storePath())).object().value("hives").toObject();
        const QJsonObject users = hives["HKEY_USERS"]["subkeys"].toObject();
        QCOMPARE(users.keys(), QStringList({other}));
        const QJsonObject user = hives["HKEY_CURRENT_USER"]["subkeys"].toObject();
        QVERIFY(user["Environment"]["values"].toObject().contains("FromUsers"));
        QCOMPARE(user["Software"]["subkeys"].toObject().keys(), QStringList({"A", "B", "Classes"}));
        QCOMPARE(user["Software"]["subkeys"]["A"]["values"].toObject().keys(), QStringList({"a", "same"}));
    }

    void changesMadeByOthersAreSeen()
    {
        // Each call opens the key afresh, so it shows what the store holds at that moment; a
        // missing value shows as "(missing)".
        auto current = []() {
            const RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::Read);
            const std::optional<RegistryValue> value = environment.value(QString(), "v");
            return value ? value->text : QString("(missing)");
        };
        auto store = [](const char* text) {
            return R"({"hives": {"HKEY_CURRENT_USER": {"subkeys": {"Environment": {"values": {"v": )" + sz(text) + "}}}}}}";
        };
        writeStore(store("aaaa"));
        QCOMPARE(current(), QString("aaaa"));
        // Rewritten in place at once: same file, same size.
        writeStore(store("bbbb"));
        QCOMPARE(current(), QString("bbbb"));
        // Replaced by another file.
        QFile replacement(storePath() + ".new");
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        replacement.write(store("cc"));
        replacement.close();
        QVERIFY(::rename(QFile::encodeName(replacement.fileName()).constData(), QFile::encodeName(storePath()).constData()) == 0);
        QCOMPARE(current(), QString("cc"));
        // Once the file is gone, the registry reads as empty again instead of keeping the last
        // contents seen.
        QVERIFY(QFile::remove(storePath()));
        QCOMPARE(current(), QString("(missing)"));
    }

    // A store that is not a regular file is never waited on or read without
    // bound: it reads as empty, refuses changes and is left as it is.
    void specialStoreFilesAreNeverWaitedOn_data()
    {
        // Each row names a kind of entry placed at the store path and the reason expected in the
        // log line. A link is described by what it leads to.
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << "it is a named pipe";
        QTest::newRow("link to a fifo") << "it is a named pipe";
        QTest::newRow("link to /dev/zero") << "it is a device";
        QTest::newRow("socket") << "it is a socket";
        QTest::newRow("huge file") << "it is larger than 64 MiB";
        QTest::newRow("dangling link") << "it is a symbolic link that leads nowhere";
    }

    // Opening a named pipe can block, so the test reruns itself in a child with a time limit and
    // fails rather than stalling the suite.
    void specialStoreFilesAreNeverWaitedOn()
    {
        if (!TestSupport::isTestChild()) {
            runCurrentTestInChild();
            return;
        }
        QFETCH(QString, reason);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        const QString store = storePath();
        const QByteArray native = QFile::encodeName(store);
        // "elsewhere" is the target for links. In the dangling-link row nothing is created there,
        // so the link leads nowhere.
        const QByteArray elsewhere = QFile::encodeName(TestSupport::Sandbox::root() + "/elsewhere");
        QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
        int socketHandle = -1;
        if (row == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (row == "link to a fifo") {
            QCOMPARE(::mkfifo(elsewhere.constData(), 0600), 0);
            QCOMPARE(::symlink(elsewhere.constData(), native.constData()), 0);
        } else if (row == "link to /dev/zero") {
            QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
        } else if (row == "socket") {
            socketHandle = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The address is zero-filled and the path must be shorter than sun_path, so the copy
            // keeps a terminating zero.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(native.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else if (row == "huge file") {
            QFile huge(store);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte past 64 MiB is the smallest size over the limit named in the reason.
            QVERIFY(huge.resize(qint64(64) * 1024 * 1024 + 1));
        } else {
            QCOMPARE(::symlink(elsewhere.constData(), native.constData()), 0);
        }
        struct stat before;
        // lstat looks at the entry itself rather than what a link leads to, so the before and
        // after checks see whether the link or node was replaced.
        QCOMPARE(::lstat(native.constData(), &before), 0);

        TestSupport::LogCapture log;
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        // WindowsTools::setUserEnvironmentVariable goes through the same store and is refused too.
        QVERIFY(!WindowsTools::setUserEnvironmentVariable("X", "1"));
        // Three attempts produce exactly one line, so the problem is reported once.
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 cannot be read (%2); registry changes are refused.")
                                               .arg(store, reason)}));
        struct stat after;
        QCOMPARE(::lstat(native.constData(), &after), 0);
        // Same inode, mode and size: the entry was not replaced, truncated or followed into a
        // write.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        // exists() is false for a dangling link, so isSymLink also checks that no link named
        // ".corrupt" was made.
        QVERIFY(!QFileInfo::exists(store + ".corrupt") && !QFileInfo(store + ".corrupt").isSymLink());
        if (socketHandle >= 0)
            ::close(socketHandle);
    }

    // A symbolic link to a regular file (a store kept with other dotfiles)
    // is read and written through; the link stays.
    void storeMayBeALinkToARegularFile()
    {
        // The real file lies outside the data folder and the store path is a symbolic link to it.
        const QString target = TestSupport::Sandbox::root() + "/dotfiles/registry.json";
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(seededStore);
        file.close();
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        QVERIFY(QFile::link(target, storePath()));

        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        QVERIFY(alpha.setValue("Number", RegistryValue::dword(7)));
        // After the change the store path is still the link with the same target, so the write
        // went through the link rather than replacing it with a file.
        QCOMPARE(QFileInfo(storePath()).symLinkTarget(), target);
        RegistryTree tree;
        // The new value is read back from the target file itself.
        QVERIFY(RegistryStore::parse(readFile(target), tree, nullptr));
        const RegistryNode* written = tree.find(RegistryHive::CurrentUser, {"Software", "Classes", "Alpha"});
        QVERIFY(written);
        QCOMPARE(*written->value("Number")->toValue(), RegistryValue::dword(7));
    }

    // A full or nearly full volume: a change that cannot be written fails,
    // says why on the debug output, and leaves the store as it was, every
    // association and environment value in it; nothing else is left behind,
    // and once there is room again changes go through. Each row mounts a
    // small tmpfs in a private mount namespace of its own, in a child process.
    void aFullVolumeKeepsTheStore_data()
    {
        // Each row leaves a number of free bytes or inodes, and the line the refusals must log.
        // With nothing free the lock file cannot be made; with room for just the lock file, the
        // store write itself fails.
        QTest::addColumn<qint64>("blocksLeft"); // -1: not filled
        QTest::addColumn<int>("inodesLeft");    // -1: not filled
        QTest::addColumn<QString>("line");
        const QString unlocked = "Registry store %1 could not be locked (the lock file cannot be used: No space "
                                 "left on device); the change is refused.";
        const QString unwritten = "Failed to write the registry store %1: No space left on device";
        QTest::newRow("no block") << qint64(0) << -1 << unlocked;
        QTest::newRow("one page, for the lock file") << qint64(4096) << -1 << unwritten;
        QTest::newRow("no inode") << qint64(-1) << 0 << unlocked;
        QTest::newRow("one inode, for the lock file") << qint64(-1) << 1 << unwritten;
    }
    void aFullVolumeKeepsTheStore()
    {
        // Rows run in the order given, each in its own child with its own mount.
        QFETCH(qint64, blocksLeft);
        QFETCH(int, inodesLeft);
        QFETCH(QString, line);
        if (!TestSupport::isRoot())
            QSKIP("mounting a small file system needs root");
        // The rest of the test runs in a child limited to 60 seconds, so a private mount and a
        // filled volume cannot affect the other tests.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        DataFolderGuard guard;
        const QString volume = TestSupport::Sandbox::root() + "/small";
        QVERIFY(QDir().mkpath(volume));
        if (!SmallVolume::mountAt(volume, 16))
            QSKIP("tmpfs cannot be mounted here");
        // Pointing XDG_DATA_HOME at the mount moves the store onto it, which the next line
        // confirms.
        qputenv("XDG_DATA_HOME", QFile::encodeName(volume));
        QCOMPARE(QFileInfo(storePath()).absolutePath(), volume);

        // Before filling, one change is made so that the store holds both an association from the
        // seed and an environment value that was itself written.
        writeStore(seededStore);
        RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue);
        RegistryKey alpha =
            RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(environment.isOpen() && alpha.isOpen());
        QVERIFY(environment.setValue("QUILLARA_HOME", RegistryValue::expandString("%HOME%/q")));
        const QByteArray stored = readFile(storePath());
        QVERIFY(stored.contains("QUILLARA_HOME") && stored.contains("Quillara.alpha"));

        // Each limit is filled only if its row sets it, and the exact free amount is checked, so
        // the row truly leaves that much.
        if (blocksLeft >= 0) {
            QVERIFY(SmallVolume::fillLeaving(volume, blocksLeft));
            QCOMPARE(SmallVolume::freeBytes(volume), blocksLeft);
        }
        if (inodesLeft >= 0) {
            QVERIFY(SmallVolume::takeInodesLeaving(volume, inodesLeft));
            QCOMPARE(SmallVolume::freeInodes(volume), qint64(inodesLeft));
        }
        const auto entriesOf = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        // The folder's entries are recorded after filling, so the check below proves the failed
        // changes left no lock file or temporary file behind.
        const QStringList entries = entriesOf(volume);

        TestSupport::LogCapture log;
        // Both changes fail, the file keeps its exact bytes, and parse followed by serialize gives
        // the same bytes, so the file was not half written.
        QVERIFY(!alpha.setValue("Number", RegistryValue::dword(7)));
        QVERIFY(!environment.setValue("QUILLARA_HOME", RegistryValue::string("elsewhere")));
        QCOMPARE(readFile(storePath()), stored);
        RegistryTree tree;
        QVERIFY(RegistryStore::parse(readFile(storePath()), tree, nullptr));
        QCOMPARE(RegistryStore::serialize(tree), stored);
        QCOMPARE(entriesOf(volume), entries);
        // Each failed change logs its own line, so two attempts give two lines.
        QCOMPARE(log.lines(), QStringList({line.arg(storePath()), line.arg(storePath())}));

        // Removing every filler entry except the store frees the volume; the next change must then
        // succeed and keep the earlier values.
        for (const QString& name : entries) {
            if (name != QFileInfo(storePath()).fileName())
                QVERIFY(QFile::remove(volume + "/" + name));
        }
        QVERIFY(alpha.setValue("Number", RegistryValue::dword(7)));
        RegistryTree after;
        QVERIFY(RegistryStore::parse(readFile(storePath()), after, nullptr));
        const RegistryNode* written = after.find(RegistryHive::CurrentUser, {"Software", "Classes", "Alpha"});
        QVERIFY(written);
        // The default value from the seed survived every failed attempt and the successful
        // rewrite.
        QCOMPARE(*written->value("Number")->toValue(), RegistryValue::dword(7));
        QCOMPARE(*written->value("")->toValue(), RegistryValue::string("Quillara.alpha"));
        const RegistryNode* variables = after.find(RegistryHive::CurrentUser, {"Environment"});
        QVERIFY(variables);
        QCOMPARE(*variables->value("QUILLARA_HOME")->toValue(), RegistryValue::expandString("%HOME%/q"));
    }

    // Two processes changing the store at once: every change that reports
    // success is in the file at the end.
    void twoProcessesWritingAtOnceLoseNothing()
    {
        // The same function serves as the parent and as both children; the children are told apart
        // by QS_REGISTRY_WRITER.
        const int writesEach = 60;
        const QString sid = UserIdentity::currentUserSid();
        if (TestSupport::isTestChild()) {
            // Each child uses the parent's folder, so all three processes share one store.
            qputenv("XDG_DATA_HOME", qgetenv("QS_REGISTRY_FOLDER"));
            const QString writer = qEnvironmentVariable("QS_REGISTRY_WRITER");
            for (int i = 0; i < writesEach; ++i) {
                // Both names of the user's tree, in turn.
                RegistryKey key = i % 2 ? RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue)
                                        : RegistryKey::open(RegistryHive::Users, sid + "\\Environment", RegistryAccess::SetValue);
                QVERIFY(key.isOpen());
                // Names run from "first-0" to "first-59" and from "second-0" to "second-59", each
                // holding its index as a DWORD.
                QVERIFY2(key.setValue(QString("%1-%2").arg(writer).arg(i), RegistryValue::dword(quint32(i))),
                         qPrintable(QString("write %1 of %2").arg(i).arg(writer)));
            }
            return;
        }
        writeStore(seededStore);
        const QString folder = QFileInfo(storePath()).absolutePath();
        // Results start at -2 so that a child that never reported counts as a failure.
        int results[2] = {-2, -2};
        QString outputs[2];
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w) {
            // runTestInChild blocks until its child exits, so each child is started from its own
            // thread; this is what makes the two run at the same time.
            writers.emplace_back([&, w]() {
                QProcessEnvironment environment;
                environment.insert("QS_REGISTRY_FOLDER", folder);
                environment.insert("QS_REGISTRY_WRITER", w == 0 ? "first" : "second");
                results[w] = TestSupport::runTestInChild("twoProcessesWritingAtOnceLoseNothing", environment, &outputs[w]);
            });
        }
        for (std::thread& writer : writers)
            writer.join();
        QVERIFY2(results[0] == 0, qPrintable(outputs[0]));
        QVERIFY2(results[1] == 0, qPrintable(outputs[1]));

        const RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::Read);
        QStringList missing;
        // All 120 names must hold their own index; any missing or wrong one is listed in the
        // failure message.
        for (const QString writer : {"first", "second"}) {
            for (int i = 0; i < writesEach; ++i) {
                const QString name = QString("%1-%2").arg(writer).arg(i);
                if (!(environment.value(QString(), name) == RegistryValue::dword(quint32(i))))
                    missing.append(name);
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable("lost: " + missing.join(", ")));
        // The seeded value must survive as well, so no writer replaced the store with its own
        // partial view.
        QVERIFY(RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::Read)
                    .value(QString(), "Multi"));
    }

    void aWriterThatCannotGetTheLockFails()
    {
        writeStore(seededStore);
        // QLockFile on the store's lock path stands in for another writer; tryLock(0) takes it at
        // once.
        QLockFile other(storePath() + ".lock");
        QVERIFY(other.tryLock(0));
        RegistryStore::setLockWait(300);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!alpha.setValue("x", RegistryValue::string("y")));
        // With a 300 ms wait the refusal must come after roughly that long, allowing 50 ms slack,
        // and well before the default 5000 ms.
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 could not be locked (another process holds it); "
                                                   "the change is refused.").arg(storePath())}));
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));
        // After the lock is released the same key can write, so the refusal left nothing behind
        // that blocks later changes.
        other.unlock();
        QVERIFY(alpha.setValue("x", RegistryValue::string("y")));
    }

    // A writer killed between making the lock file and writing its process
    // id into it leaves it empty (or cut short): nobody holds it, so the
    // next change takes it at once instead of being refused.
    void anAbandonedLockFileIsTakenOver_data()
    {
        // The lock file holds either nothing or a line with no process ID, as a writer killed
        // early would leave it.
        QTest::addColumn<QByteArray>("lockContent");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no process id") << QByteArray("\nQuillaraSupport\n");
    }
    void anAbandonedLockFileIsTakenOver()
    {
        QFETCH(QByteArray, lockContent);
        writeStore(seededStore);
        {
            QFile lock(storePath() + ".lock");
            QVERIFY(lock.open(QIODevice::WriteOnly));
            QCOMPARE(lock.write(lockContent), lockContent.size());
        }
        RegistryStore::setLockWait(2000);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        TestSupport::LogCapture log;
        QVERIFY(alpha.setValue("x", RegistryValue::string("y")));
        // The takeover logs nothing, and the lock file is gone after the change, so the writer
        // removes its own lock when done.
        QCOMPARE(log.lines(), QStringList());
        QVERIFY(!QFile::exists(storePath() + ".lock"));
        QVERIFY(RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::Read)
                    .value(QString(), "x") == RegistryValue::string("y"));
    }

    // An empty lock file that another living process keeps a kernel lock on
    // (a locker that has not yet written its process id) is held: the change
    // waits for it and leaves it alone.
    void anEmptyLockFileALivingProcessHoldsIsWaitedFor()
    {
        writeStore(seededStore);
        // The peer helper takes a kernel lock on the lock path without writing an ID, and prints
        // "locked" once it holds it. Waiting for that line fixes the order, so the change is tried
        // only while the peer holds the lock.
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QCoreApplication::applicationDirPath() + "/settingsPeer",
                   {"kernelLockOnly", storePath() + ".lock", "1500"});
        QVERIFY(peer.waitForReadyRead(10000));
        QCOMPARE(peer.readLine(), QByteArray("locked\n"));
        RegistryStore::setLockWait(300);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        TestSupport::LogCapture log;
        // An empty lock file that a living process holds a kernel lock on is not treated as
        // abandoned: the change waits and is refused with the same message as for a QLockFile
        // holder.
        QVERIFY(!alpha.setValue("x", RegistryValue::string("y")));
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 could not be locked (another process holds it); "
                                                   "the change is refused.").arg(storePath())}));
        QVERIFY(peer.waitForFinished(10000));
        QCOMPARE(peer.exitCode(), 0); // its lock file was still its own
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));
        // Once the peer has exited the lock is free and the change goes through.
        QVERIFY(alpha.setValue("x", RegistryValue::string("y")));
    }

    // A read of a damaged store waits for no other process's lock: it
    // starts empty at once, and the first change once the lock is free sets
    // the file aside.
    void damagedStoreReadWhileAnotherHoldsTheLock()
    {
        // The damaged store is valid JSON but has the wrong shape, so it parses with a reason
        // rather than a JSON error.
        const QByteArray damaged = "{ \"hives\": 7 }";
        writeStore(damaged);
        QLockFile other(storePath() + ".lock");
        QVERIFY(other.tryLock(0));
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        // Since cleanup sets the lock wait to 5000 ms, a read that waited for the held lock would
        // take far longer than 1000 ms.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // While another process holds the lock, the read leaves the file where it is, unmoved.
        QCOMPARE(readFile(storePath()), damaged);
        other.unlock();
        RegistryKey environment = RegistryKey::open(RegistryHive::CurrentUser, "Environment", RegistryAccess::SetValue);
        QVERIFY(environment.isOpen());
        QVERIFY(environment.setValue("x", RegistryValue::string("y")));
        QCOMPARE(readFile(storePath() + ".corrupt"), damaged);
        // The corrupt report is logged once in total, even though the read and the later change
        // both met the damaged store.
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 is corrupt (\"hives\" must be an object); kept as "
                                                   "%1.corrupt, starting empty.").arg(storePath())}));
    }

    // Opening a named pipe can block, so the test runs in a child with a time limit.
    void aLockFileThatIsNotAFileIsNeverWaitedOn()
    {
        if (!TestSupport::isTestChild()) {
            runCurrentTestInChild();
            return;
        }
        writeStore(seededStore);
        // A named pipe sits where the lock file would be. The change is refused at once with its
        // own reason and the store is left as seeded.
        QCOMPARE(::mkfifo(QFile::encodeName(storePath() + ".lock").constData(), 0600), 0);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        TestSupport::LogCapture log;
        QVERIFY(!alpha.setValue("x", RegistryValue::string("y")));
        QCOMPARE(log.lines(), QStringList({QString("Registry store %1 could not be locked (the lock file is not a regular "
                                                   "file); the change is refused.").arg(storePath())}));
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));
    }

    // Many sibling keys and many associations: every call stays cheap.
    void largeStoresStayFast()
    {
        if (!TestSupport::isTestChild()) {
            runCurrentTestInChild(QProcessEnvironment(), 120000);
            return;
        }
        // Builds 2000 class keys ".ext0" to ".ext1999", each with a default value ending in its
        // number. Each entry ends with ", " so the "Many" key can follow it.
        QByteArray classes;
        for (int i = 0; i < 2000; ++i)
            classes += QString(R"(".ext%1": {"values": {"": %2}}, )").arg(i).arg(QString::fromUtf8(sz(QString("Quillara.ext%1").arg(i)))).toUtf8();
        QByteArray siblings;
        // Builds 40000 sibling keys, "Key0" to "Key39999", each with a REG_SZ "Value" holding its
        // own number.
        for (int i = 0; i < 40000; ++i)
            siblings += QString(R"(%1"Key%2": {"values": {"Value": %3}})").arg(i ? ", " : "").arg(i).arg(QString::fromUtf8(sz(QString::number(i)))).toUtf8();
        writeStore(R"({"hives": {"HKEY_CURRENT_USER": {"subkeys": {"SOFTWARE": {"subkeys": {"Classes": {"subkeys": {)" + classes
                   + R"("Many": {"subkeys": {)" + siblings + "}}}}}}}}}}");

        QElapsedTimer clock;
        clock.start();
        // The store spells SOFTWARE, while the path here uses Software.
        const RegistryKey many = RegistryKey::open(RegistryHive::CurrentUser, "Software\\Classes\\Many", RegistryAccess::Read);
        QCOMPARE(many.subkeyCount(), 40000);
        QCOMPARE(many.subkeyNames().size(), 40000);
        // Sampling every 97th key by its sorted position checks lookup across the whole list. The
        // value must equal its key's name without "Key", so "Key194" holds "194" wherever it
        // sorts.
        for (int i = 0; i < 40000; i += 97)
            QCOMPARE(many.value(many.subkeyName(i), "value")->text, many.subkeyName(i).mid(3));
        QStringList expected;
        for (int i = 0; i < 2000; ++i)
            expected.append(QString(".ext%1").arg(i));
        // The expected list is sorted case-insensitively, which puts ".ext10" before ".ext2", and
        // associationKeys must return the same order.
        expected.sort(Qt::CaseInsensitive);
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), expected);
        QVERIFY(WindowsTools::removeAssociation(".ext7", "Quillara", false));
        QCOMPARE(WindowsTools::associationKeys("Quillara", false).size(), 1999);
        RegistryKey key = RegistryKey::open(RegistryHive::CurrentUser, "Software\\Classes\\Many\\Key39999", RegistryAccess::SetValue);
        QVERIFY(key.setValue("Value", RegistryValue::string("changed")));
        // The key opened before the change sees it, looked up in other case.
        QCOMPARE(many.value("key39999", "VALUE")->text, QString("changed"));
        // All the work must fit in 10 seconds, well under the child's 120-second limit, so a slow
        // path fails here before the child is killed.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString("took %1 ms").arg(clock.elapsed())));
        qInfo("large store handled in %lld ms", static_cast<long long>(clock.elapsed()));
    }

    // Problems are reported once each, and what is remembered for that
    // stays small: long forgotten problems are reported again.
    void problemsAreReportedOnceWithinABoundedMemory()
    {
        DataFolderGuard guard;
        auto useFolder = [](int number) {
            const QString folder = TestSupport::Sandbox::root() + QString("/many/%1").arg(number);
            QDir().mkpath(folder + "/korvanta-registry.json");
            qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
            // Opening for Read still succeeds on an unreadable store, so each call reaches the
            // reporting without failing the QVERIFY.
            return RegistryKey::open(RegistryHive::CurrentUser, QString(), RegistryAccess::Read).isOpen();
        };
        TestSupport::LogCapture log;
        for (int number = 0; number < 200; ++number)
            QVERIFY(useFolder(number));
        // 200 different stores give 200 lines, one each.
        QCOMPARE(log.lines().size(), 200);
        QVERIFY(useFolder(198));
        // Folder 198 was seen recently, so it is not reported again.
        QCOMPARE(log.lines().size(), 200);
        QVERIFY(useFolder(0));
        // Folder 0 is reported a second time after 200 other problems, so the memory of reported
        // problems holds fewer than 200 entries.
        QCOMPARE(log.lines().size(), 201);
    }

    // A directory at the store path can be neither read nor replaced. Reads see an empty registry,
    // changes are refused, and the directory stays.
    void unreadableStoreRefusesChanges()
    {
        // A folder where the file should be cannot be read or replaced.
        QVERIFY(QDir().mkpath(storePath()));
        TestSupport::LogCapture log;
        QVERIFY(RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        // Two refused opens for writing still give one line.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(QString("Registry store %1 cannot be read").arg(storePath())),
                 qPrintable(log.lines().first()));
        QVERIFY(QFileInfo(storePath()).isDir());
    }

    void processorSpeedIsFilledWhenRead()
    {
        // The machine hive stores 1000 under "~MHz" for processor 0.
        writeStore(R"({"hives": {"HKEY_LOCAL_MACHINE": {"subkeys": {"HARDWARE": {"subkeys": {"DESCRIPTION": {"subkeys":
            {"System": {"subkeys": {"CentralProcessor": {"subkeys": {"0": {"values":
            {"~MHz": {"type": "REG_DWORD", "data": 1000}}}}}}}}}}}}}}})");
        // With a speed source set, reading "~MHz" gives the source's 2808 instead of the stored
        // 1000. The value name is matched in any case, and the path differs in case from the
        // file's.
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(2808); });
        const RegistryKey processor = RegistryKey::open(RegistryHive::LocalMachine,
                                                        "Hardware\\Description\\System\\CentralProcessor\\0",
                                                        RegistryAccess::Read);
        QCOMPARE(*processor.value(QString(), "~mhz"), RegistryValue::dword(2808));
        // Without a speed from the system the stored value shows.
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(); });
        QCOMPARE(*processor.value(QString(), "~MHz"), RegistryValue::dword(1000));
        // The speed source only affects "~MHz"; other names are still looked up normally.
        QVERIFY(!processor.value(QString(), "Other"));
    }

    // Each row is cpuinfo text and the MHz expected from it, or -1 when none should be found.
    void cpuInfoParsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mhz"); // -1: none
        // The first "cpu MHz" line wins: 2807.996 rounds to 2808 and the later 1200.000 is
        // ignored.
        QTest::newRow("x86") << QByteArray("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2807.996\ncpu MHz\t\t: 1200.000\n") << 2808;
        // 3599.5 rounds up to 3600, so a half goes up.
        QTest::newRow("half") << QByteArray("cpu MHz : 3599.5\n") << 3600;
        QTest::newRow("none") << QByteArray("processor\t: 0\nBogoMIPS\t: 48.00\n") << -1;
        // A line whose number cannot be read gives no result rather than zero.
        QTest::newRow("garbage") << QByteArray("cpu MHz\t: fast\n") << -1;
    }

    void cpuInfoParsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mhz);
        // parseCpuInfoMhz works on text alone, so it is tested without reading the system's own
        // file.
        const std::optional<quint32> parsed = Registry::parseCpuInfoMhz(text);
        if (mhz < 0)
            QVERIFY(!parsed);
        else
            QCOMPARE(int(parsed.value_or(0)), mhz);
    }
};

// QS_TEST_MAIN provides the suite's entry point. TestRegistry is declared in this file, so the moc
// output included after it supplies the meta-object code that Q_OBJECT needs.
QS_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"
