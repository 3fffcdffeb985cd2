#include "platform/registry.h"
#include "platform/registryStore.h"
#include "platform/userIdentity.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString storePath()
{
    return RegistryStore::filePath();
}

void writeStore(const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void removeStoreFiles()
{
    const QFileInfo info(storePath());
    QDir folder(info.absolutePath());
    const QStringList names = folder.entryList({info.fileName() + "*"}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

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
    if (folder.isEmpty()) {
        folder = TestSupport::Sandbox::root() + "/nobody-data";
        QDir().mkpath(folder);
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            return 100;
    }
    // Let the child reach its folder inside the sandbox.
    ::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 101;
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(folder).constData(), 1);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(102);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 103;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        removeStoreFiles();
        Registry::setElevatedOverride(std::nullopt);
        Registry::setProcessorSpeedSource(nullptr);
    }

    void cleanup()
    {
        Registry::setElevatedOverride(std::nullopt);
        Registry::setProcessorSpeedSource(nullptr);
    }

    void storeLivesInTheUserDataFolder()
    {
        QCOMPARE(storePath(), TestSupport::Sandbox::home() + "/.local/share/korvanta-registry.json");
    }

    void missingStoreReadsEmptyAndIsNotCreatedByReading()
    {
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        QVERIFY(!classes.value(QString(), QString()));
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Nothing", RegistryAccess::Read).isOpen());
        QVERIFY(RegistryKey::open(RegistryHive::Users, UserIdentity::currentUserSid() + "\\Environment",
                                  RegistryAccess::Read).isOpen());
        QVERIFY(!QFileInfo::exists(storePath()));
    }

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

    void setAndDeleteKeepUnknownValuesAndWriteTheDocumentedShape()
    {
        writeStore(seededStore);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::SetValue);
        QVERIFY(alpha.isOpen());
        QVERIFY(alpha.setValue("number", RegistryValue::dword(7)));
        QVERIFY(alpha.setValue("Added", RegistryValue::multiString({"a"})));
        QVERIFY(alpha.deleteValue(QString(), "EXPAND"));
        QVERIFY(!alpha.deleteValue(QString(), "Expand"));

        const QJsonObject root = QJsonDocument::fromJson(readFile(storePath())).object();
        QCOMPARE(root.value("format").toInt(), 1);
        const QJsonObject values = root["hives"]["HKEY_CURRENT_USER"]["subkeys"]["Software"]["subkeys"]["Classes"]
                                       ["subkeys"]["Alpha"]["values"].toObject();
        // The existing name keeps its spelling; the unknown type survives the rewrite.
        QCOMPARE(values.value("Number").toObject(), QJsonObject({{"type", "REG_DWORD"}, {"data", 7}}));
        QCOMPARE(values.value("Added").toObject(), QJsonObject({{"type", "REG_MULTI_SZ"}, {"data", QJsonArray{"a"}}}));
        QCOMPARE(values.value("Blob").toObject(), QJsonObject({{"type", "REG_BINARY"}, {"data", "AAEC"}}));
        QVERIFY(!values.contains("Expand"));
        QVERIFY(!values.contains("number"));
    }

    void readAccessCannotChangeAnything()
    {
        writeStore(seededStore);
        RegistryKey alpha = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes\\Alpha", RegistryAccess::Read);
        QVERIFY(alpha.isOpen());
        QVERIFY(!alpha.setValue("x", RegistryValue::string("y")));
        QVERIFY(!alpha.deleteValue(QString(), QString()));
        QCOMPARE(readFile(storePath()), QByteArray(seededStore));
    }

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

        Registry::setElevatedOverride(true);
        RegistryKey classes = RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue);
        QVERIFY(classes.isOpen());
        QVERIFY(classes.deleteValue(".qdna", QString()));
    }

    void machineKeysRefusedForARealUnprivilegedUser()
    {
        if (!TestSupport::isRoot())
            QSKIP("switching to an unprivileged user needs root");
        Registry::setElevatedOverride(std::nullopt);
        QVERIFY(Registry::isElevated());
        QVERIFY(RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());

        const int result = runAsNobody([]() {
            if (Registry::isElevated())
                return 1;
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
            if (!RegistryKey::open(RegistryHive::LocalMachine, "SOFTWARE\\Classes", RegistryAccess::Read).isOpen())
                return 6;
            return 0;
        });
        QCOMPARE(result, 0);
    }

    void corruptStoreIsKeptAsideReportedOnceAndNeverOverwritten()
    {
        const QByteArray damaged = "{ \"hives\": { \"HKEY_CURRENT_USER\": ";
        writeStore(damaged);
        // An earlier casualty keeps its name.
        QFile older(storePath() + ".corrupt");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
        older.close();

        TestSupport::LogCapture log;
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.isOpen());
        QCOMPARE(classes.subkeyCount(), 0);
        QCOMPARE(log.lines().size(), 1);
        const QString expectedStart = QString("Registry store %1 is corrupt (not valid JSON: ").arg(storePath());
        QVERIFY2(log.lines().first().startsWith(expectedStart), qPrintable(log.lines().first()));
        QVERIFY2(log.lines().first().endsWith(QString("; kept as %1.corrupt.1, starting empty.").arg(storePath())),
                 qPrintable(log.lines().first()));
        QCOMPARE(readFile(storePath() + ".corrupt.1"), damaged);
        QCOMPARE(readFile(storePath() + ".corrupt"), QByteArray("older"));

        // Starting empty: writing works and the damaged file stays as it was.
        RegistryKey writable = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue);
        QVERIFY(writable.setValue("x", RegistryValue::string("y")));
        QCOMPARE(writable.value(QString(), "x")->text, QString("y"));
        QCOMPARE(readFile(storePath() + ".corrupt.1"), damaged);
        QCOMPARE(log.lines().size(), 1);
    }

    void corruptStoreThatCannotBeSetAsideIsLeftAlone()
    {
        if (!TestSupport::isRoot())
            QSKIP("switching to an unprivileged user needs root");
        // A folder the user may read but not change, holding a damaged store.
        const QString folder = TestSupport::Sandbox::root() + "/locked-data";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QString path = folder + "/korvanta-registry.json";
        const QByteArray damaged = "{\"hives\": 7}";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        const int result = runAsNobody([]() {
            TestSupport::LogCapture log;
            const QString store = RegistryStore::filePath();
            // Reading still works, on an empty registry.
            const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
            if (!classes.isOpen() || classes.subkeyCount() != 0)
                return 1;
            if (RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen())
                return 2;
            if (log.lines() != QStringList({QString("Registry store %1 is corrupt (\"hives\" must be an object) and could "
                                                    "not be set aside; registry changes are refused.").arg(store)}))
                return 3;
            return 0;
        }, folder);
        QCOMPARE(result, 0);
        QCOMPARE(readFile(path), damaged);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"korvanta-registry.json"}));
    }

    void invalidShapesAreCorrupt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("array") << QByteArray("[]") << "the top level must be an object";
        QTest::newRow("hive") << QByteArray(R"({"hives": {"HKEY_CLASSES_ROOT": {}}})") << "unknown hive \"HKEY_CLASSES_ROOT\"";
        QTest::newRow("twice") << QByteArray(R"({"hives": {"HKEY_USERS": {"subkeys": {"a": {}, "A": {}}}}})")
                               << "HKEY_USERS\\a: the name is used twice";
        QTest::newRow("dword") << QByteArray(R"({"hives": {"HKEY_USERS": {"values": {"n": {"type": "REG_DWORD", "data": -1}}}}})")
                               << "HKEY_USERS, value \"n\": data does not fit the type REG_DWORD";
        QTest::newRow("member") << QByteArray(R"({"hives": {"HKEY_USERS": {"value": {}}}})")
                                << "HKEY_USERS: unknown member \"value\"";
    }

    void invalidShapesAreCorrupt()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        RegistryTree tree;
        QString error;
        QVERIFY(!RegistryStore::parse(json, tree, &error));
        QCOMPARE(error, reason);
    }

    void unreadableStoreRefusesChanges()
    {
        // A folder where the file should be cannot be read or replaced.
        QVERIFY(QDir().mkpath(storePath()));
        TestSupport::LogCapture log;
        QVERIFY(RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        QVERIFY(!RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::SetValue).isOpen());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(QString("Registry store %1 cannot be read").arg(storePath())),
                 qPrintable(log.lines().first()));
        QVERIFY(QFileInfo(storePath()).isDir());
    }

    void processorSpeedIsFilledWhenRead()
    {
        writeStore(R"({"hives": {"HKEY_LOCAL_MACHINE": {"subkeys": {"HARDWARE": {"subkeys": {"DESCRIPTION": {"subkeys":
            {"System": {"subkeys": {"CentralProcessor": {"subkeys": {"0": {"values":
            {"~MHz": {"type": "REG_DWORD", "data": 1000}}}}}}}}}}}}}}})");
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(2808); });
        const RegistryKey processor = RegistryKey::open(RegistryHive::LocalMachine,
                                                        "Hardware\\Description\\System\\CentralProcessor\\0",
                                                        RegistryAccess::Read);
        QCOMPARE(*processor.value(QString(), "~mhz"), RegistryValue::dword(2808));
        // Without a speed from the system the stored value shows.
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(); });
        QCOMPARE(*processor.value(QString(), "~MHz"), RegistryValue::dword(1000));
        QVERIFY(!processor.value(QString(), "Other"));
    }

    void cpuInfoParsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mhz"); // -1: none
        QTest::newRow("x86") << QByteArray("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2807.996\ncpu MHz\t\t: 1200.000\n") << 2808;
        QTest::newRow("half") << QByteArray("cpu MHz : 3599.5\n") << 3600;
        QTest::newRow("none") << QByteArray("processor\t: 0\nBogoMIPS\t: 48.00\n") << -1;
        QTest::newRow("garbage") << QByteArray("cpu MHz\t: fast\n") << -1;
    }

    void cpuInfoParsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, mhz);
        const std::optional<quint32> parsed = Registry::parseCpuInfoMhz(text);
        if (mhz < 0)
            QVERIFY(!parsed);
        else
            QCOMPARE(int(parsed.value_or(0)), mhz);
    }
};

QS_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"
