/*
 * Tests WindowsTools against the registry, which is backed here by the JSON file at
 * RegistryStore::filePath. Each test writes that file with a chosen tree of hives, keys and typed
 * values, calls WindowsTools, and checks the results or reads the file back. Before each test,
 * init deletes the file and clears both the elevation override and the recorded setting-change
 * requests, so every test starts from an empty registry. The tests cover file associations and
 * their elevation checks (including a run as a real unprivileged user), installed programs, typed
 * reads, subkey search, the user SID and environment, and console output.
 */
#include "platform/registry.h"
#include "platform/registryStore.h"
#include "platform/settingChangeBroadcast.h"
#include "tools/windowsTools.h"
#include "asUnprivilegedUser.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Replaces the store file with the given JSON, creating its folder first. The QVERIFY and QCOMPARE
// inside return only from this helper, so a failure is recorded but the caller carries on.
void writeStore(const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(RegistryStore::filePath()).absolutePath());
    QFile file(RegistryStore::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds the JSON for a REG_SZ value. text is inserted as it is, so it must hold no quote or
// backslash.
QByteArray sz(const char* text)
{
    return QByteArray(R"({"type": "REG_SZ", "data": ")") + text + "\"}";
}

// SOFTWARE\Classes of both hives with associations of the product, of other
// programs and lookalikes.
QByteArray associationStore()
{
    // The Classes tree holds two keys whose default value starts with the product prefix, one with
    // that prefix in lower case, one of another program, and one with the prefix but typed
    // REG_EXPAND_SZ. It also holds the product's class key, which has no default value.
    const QByteArray classes = R"({"subkeys": {"Classes": {"subkeys": {
        ".qdna": {"values": {"": )" + sz("Quillara.qdna") + R"(, "Content Type": )" + sz("text/plain") + R"(}},
        ".fa": {"values": {"": )" + sz("OtherEditor.fa") + R"(}},
        ".gb": {"values": {"": )" + sz("quillara.gb") + R"(}},
        ".xdna": {"values": {"": {"type": "REG_EXPAND_SZ", "data": "Quillara.xdna"}}},
        "Quillara.qdna": {"values": {"FriendlyTypeName": )" + sz("DNA") + R"(}},
        ".ab1": {"values": {"": )" + sz("Quillara.ab1") + R"(}}
    }}}})";
    // The same Classes tree goes under SOFTWARE in both the current-user and the local-machine
    // hive, so a change to one hive can be told apart from the other.
    return R"({"hives": {"HKEY_CURRENT_USER": {"subkeys": {"SOFTWARE": )" + classes
        + R"(}}, "HKEY_LOCAL_MACHINE": {"subkeys": {"SOFTWARE": )" + classes + "}}}}";
}

// Reads the default value (the empty value name) of a key under SOFTWARE\Classes in the chosen
// hive. A missing key or a cleared value reads as an empty string.
QString defaultValue(bool machine, const QString& key)
{
    const RegistryKey classes = RegistryKey::open(machine ? RegistryHive::LocalMachine : RegistryHive::CurrentUser,
                                                  "SOFTWARE\\Classes", RegistryAccess::Read);
    return WindowsTools::readString(classes, key, QString());
}

} // namespace

class TestWindowsTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function. Deleting the store leaves an empty registry, and clearing
    // the override and the broadcast requests keeps state from leaking out of an earlier test.
    void init()
    {
        QFile::remove(RegistryStore::filePath());
        Registry::setElevatedOverride(std::nullopt);
        SettingChangeBroadcast::clearRequests();
    }

    void cleanup()
    {
        // Also resets the override after each test, so a test that sets it and fails early does
        // not leave it set for the tests that follow.
        Registry::setElevatedOverride(std::nullopt);
    }

    void associationKeysMatchThePrefixCaseSensitively_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("machine");
        QTest::addColumn<QStringList>("keys");
        // The expected lists are in name order, .ab1 before .qdna, although the store lists .qdna
        // first.
        QTest::newRow("user") << "Quillara" << false << QStringList({".ab1", ".qdna"});
        // In both hives .xdna is left out although its value has the prefix, because it is
        // REG_EXPAND_SZ. The class key, which has no default value, is left out too.
        QTest::newRow("machine") << "Quillara" << true << QStringList({".ab1", ".qdna"});
        // Blanks in the product name are removed before the prefix is matched.
        QTest::newRow("blanks removed") << " Quil lara " << false << QStringList({".ab1", ".qdna"});
        // Matching is case-sensitive: the lower-case name finds only the key written in lower
        // case, and the capitalised name never finds that key.
        QTest::newRow("lower case") << "quillara" << false << QStringList({".gb"});
        QTest::newRow("other program") << "OtherEditor" << true << QStringList({".fa"});
        QTest::newRow("nobody") << "Nobody" << false << QStringList();
    }

    void associationKeysMatchThePrefixCaseSensitively()
    {
        QFETCH(QString, product);
        QFETCH(bool, machine);
        QFETCH(QStringList, keys);
        writeStore(associationStore());
        QCOMPARE(WindowsTools::associationKeys(product, machine), keys);
    }

    void associationPrefix()
    {
        // The prefix is the product name with every blank removed, leading and inner alike, and a
        // dot appended.
        QCOMPARE(WindowsTools::associationPrefix("Quillara"), QString("Quillara."));
        QCOMPARE(WindowsTools::associationPrefix(" Quil lara Pro"), QString("QuillaraPro."));
    }

    void removingAnAssociationClearsOnlyItsDefaultValue()
    {
        writeStore(associationStore());
        // Another program's key survives.
        QVERIFY(!WindowsTools::removeAssociation(".fa", "Quillara", false));
        QCOMPARE(defaultValue(false, ".fa"), QString("OtherEditor.fa"));
        // A missing key also gives false and changes nothing.
        QVERIFY(!WindowsTools::removeAssociation(".missing", "Quillara", false));

        // Removing the product's own association returns true but clears only the default value:
        // the key and its other values stay.
        QVERIFY(WindowsTools::removeAssociation(".qdna", "Quillara", false));
        const RegistryKey classes = RegistryKey::open(RegistryHive::CurrentUser, "SOFTWARE\\Classes", RegistryAccess::Read);
        QVERIFY(classes.subkeyNames().contains(".qdna"));
        QCOMPARE(defaultValue(false, ".qdna"), QString());
        QCOMPARE(WindowsTools::readString(classes, ".qdna", "Content Type"), QString("text/plain"));
        // With its default value gone, .qdna no longer counts as the product's association.
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList({".ab1"}));
        // A second removal finds nothing of the product left and returns false.
        QVERIFY(!WindowsTools::removeAssociation(".qdna", "Quillara", false));
        // The machine's own copy is another key.
        QCOMPARE(defaultValue(true, ".qdna"), QString("Quillara.qdna"));
    }

    void machineAssociationsNeedAnAdministrator()
    {
        writeStore(associationStore());
        // setElevatedOverride decides what Registry reports as elevation. With false, the removal
        // from the machine hive fails and the value stays.
        Registry::setElevatedOverride(false);
        QVERIFY(!WindowsTools::removeAssociation(".qdna", "Quillara", true));
        QCOMPARE(defaultValue(true, ".qdna"), QString("Quillara.qdna"));
        Registry::setElevatedOverride(true);
        QVERIFY(WindowsTools::removeAssociation(".qdna", "Quillara", true));
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList({".ab1"}));
    }

    void machineAssociationsRefusedForARealUnprivilegedUser()
    {
        // As root the check runs in a child that has become uid 65534, with a
        // store of its own that it may read and replace; as anyone else it
        // runs here, on the sandbox's store.
        QString store = RegistryStore::filePath();
        // As root, the store goes into a folder owned by uid 65534, and the sandbox root gets mode
        // 0711, so that user can pass through it to the folder without listing it.
        if (TestSupport::isRoot()) {
            const QString folder = TestSupport::Sandbox::root() + "/nobody-data";
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(TestSupport::Sandbox::root()).constData(), 0711), 0);
            store = folder + "/" + QFileInfo(RegistryStore::filePath()).fileName();
        }
        {
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(associationStore()) > 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(store).constData(), 0644), 0);
        if (TestSupport::isRoot())
            QCOMPARE(::chown(QFile::encodeName(store).constData(), 65534, 65534), 0);

        QString why;
        QStringList lines;
        // The lambda runs as the unprivileged user and its returned lines come back in lines. why
        // receives the reason when the run cannot take place.
        const bool ran = TestSupport::runUnprivileged([&store]() {
            // If the effective uid is still 0, the lambda returns a single line. That line fails
            // the comparison below instead of letting the checks run as root.
            if (::geteuid() == 0)
                return QStringList({"still root"});
            ::setenv("XDG_DATA_HOME", QFile::encodeName(QFileInfo(store).absolutePath()).constData(), 1);
            QStringList report;
            report << QString("elevated=%1").arg(Registry::isElevated());
            report << "machine keys=" + WindowsTools::associationKeys("Quillara", true).join(",");
            report << QString("remove machine=%1").arg(WindowsTools::removeAssociation(".qdna", "Quillara", true));
            report << QString("remove user=%1").arg(WindowsTools::removeAssociation(".qdna", "Quillara", false));
            return report;
        }, lines, why);
        // A run that could not take place skips the test instead of failing it.
        if (!ran)
            QSKIP(qPrintable(why));
        // Without elevation the child can list the machine hive's associations but cannot remove
        // one, while its own user hive accepts the removal.
        QCOMPARE(lines, QStringList({"elevated=0", "machine keys=.ab1,.qdna", "remove machine=0", "remove user=1"}));

        // The machine's value is still there; the user's is gone.
        QFile file(store);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The parent parses the file the child left behind, so the checks see what was actually
        // written back.
        RegistryTree tree;
        QVERIFY(RegistryStore::parse(file.readAll(), tree, nullptr));
        const QStringList qdna = {"SOFTWARE", "Classes", ".qdna"};
        const RegistryNode* machine = tree.hive(RegistryHive::LocalMachine).find(qdna);
        QVERIFY(machine && machine->value(QString()));
        QCOMPARE(machine->value(QString())->data.toString(), QString("Quillara.qdna"));
        const RegistryNode* user = tree.hive(RegistryHive::CurrentUser).find(qdna);
        // The user's .qdna key survives with its Content Type value; only the default value is
        // gone.
        QVERIFY(user && !user->value(QString()));
        QVERIFY(user->value("Content Type"));
    }

    void installedProgramsReadThe32BitView()
    {
        // Uninstall entries are placed both under WOW6432Node and under the native
        // SOFTWARE\Microsoft path, so the test can tell which view is read.
        writeStore(R"({"hives": {"HKEY_LOCAL_MACHINE": {"subkeys": {"SOFTWARE": {"subkeys": {
            "WOW6432Node": {"subkeys": {"Microsoft": {"subkeys": {"Windows": {"subkeys": {"CurrentVersion": {"subkeys": {
              "Uninstall": {"subkeys": {
                "{B-Quillara}": {"values": {"DisplayName": {"type": "REG_SZ", "data": "Quillara 1.2"},
                    "DisplayVersion": {"type": "REG_SZ", "data": "1.2.0"},
                    "InstallLocation": {"type": "REG_SZ", "data": "C:\\Program Files (x86)\\Quillara\\"},
                    "DisplayIcon": {"type": "REG_SZ", "data": "C:\\q.ico"}}},
                "A-Empty": {},
                "C-Typed": {"values": {"DisplayName": {"type": "REG_EXPAND_SZ", "data": "Odd"},
                    "DisplayVersion": {"type": "REG_DWORD", "data": 3}}}
              }}}}}}}}}},
            "Microsoft": {"subkeys": {"Windows": {"subkeys": {"CurrentVersion": {"subkeys": {"Uninstall": {"subkeys": {
                "Native64": {"values": {"DisplayName": {"type": "REG_SZ", "data": "Quillara 64"}}}}}}}}}}}
        }}}}}})");
        const QList<InstalledProgram> programs = WindowsTools::installedPrograms();
        // Enumeration order: case-insensitive, so "{" sorts after the letters.
        QCOMPARE(programs.size(), 3);
        // Every listed program holds all four fields. A field with no usable value is present as
        // an empty string, so an entry without values equals this map.
        const InstalledProgram empty = {{InstalledProgramField::InstallLocation, QString()},
                                        {InstalledProgramField::DisplayIcon, QString()},
                                        {InstalledProgramField::DisplayName, QString()},
                                        {InstalledProgramField::DisplayVersion, QString()}};
        QCOMPARE(programs.at(0), empty);
        QCOMPARE(programs.at(2).value(InstalledProgramField::DisplayName), QString("Quillara 1.2"));
        QCOMPARE(programs.at(2).value(InstalledProgramField::DisplayVersion), QString("1.2.0"));
        QCOMPARE(programs.at(2).value(InstalledProgramField::InstallLocation), QString("C:\\Program Files (x86)\\Quillara\\"));
        QCOMPARE(programs.at(2).value(InstalledProgramField::DisplayIcon), QString("C:\\q.ico"));
        // Values of other types than REG_SZ read as missing.
        QCOMPARE(programs.at(1), empty);
        // The field's name matches the value name it has in the store.
        QCOMPARE(WindowsTools::installedProgramFieldName(InstalledProgramField::InstallLocation), QString("InstallLocation"));
    }

    void installedProgramsOfAnEmptyRegistry()
    {
        // With the store deleted by init, the Uninstall key is missing, and the result is an empty
        // list.
        QVERIFY(WindowsTools::installedPrograms().isEmpty());
    }

    void typedReads()
    {
        writeStore(R"({"hives": {"HKEY_CURRENT_USER": {"subkeys": {"Prefs": {"values": {
            "Count": {"type": "REG_DWORD", "data": 42}, "Text": {"type": "REG_SZ", "data": "42"},
            "Multi": {"type": "REG_MULTI_SZ", "data": ["a"]}}}}}}})");
        // Reads match key and value names without regard to case: "prefs" and "count" find Prefs
        // and Count.
        QCOMPARE(WindowsTools::readDword(false, "prefs", "count"), std::optional<quint32>(42));
        // readDword gives no value for a value of another type, even one whose text is a number.
        QVERIFY(!WindowsTools::readDword(false, "Prefs", "Text"));
        // true selects the machine hive, which has no Prefs key here.
        QVERIFY(!WindowsTools::readDword(true, "Prefs", "Count"));
        const RegistryKey prefs = RegistryKey::open(RegistryHive::CurrentUser, "Prefs", RegistryAccess::Read);
        // An empty subkey name reads the value from the opened key itself.
        QCOMPARE(WindowsTools::readString(prefs, QString(), "Text"), QString("42"));
        // readString gives an empty string for DWORD and multi-string values alike.
        QCOMPARE(WindowsTools::readString(prefs, QString(), "Count"), QString());
        QCOMPARE(WindowsTools::readString(prefs, QString(), "Multi"), QString());
        // A default-constructed RegistryKey reads as empty too.
        QCOMPARE(WindowsTools::readString(RegistryKey(), QString(), "Text"), QString());
    }

    void processorSpeedThroughReadDword()
    {
        // The speed source is expected to answer readDword for the processor's ~MHz value in the
        // machine hive, although the empty store has no such key.
        Registry::setProcessorSpeedSource([]() { return std::optional<quint32>(3600); });
        QCOMPARE(WindowsTools::readDword(true, "Hardware\\Description\\System\\CentralProcessor\\0", "~MHz"),
                 std::optional<quint32>(3600));
        // The source is cleared afterwards so it does not reach later tests.
        Registry::setProcessorSpeedSource(nullptr);
    }

    void findUserSubkeysSearchesDepthFirst()
    {
        writeStore(R"({"hives": {"HKEY_CURRENT_USER": {"subkeys": {"Root": {"subkeys": {
            "b": {"subkeys": {"Target": {}}},
            "Target": {"subkeys": {"Target": {}, "x": {"subkeys": {"target": {}}}}}
        }}}}}})");
        // The search is depth-first, taking subkeys in name order without regard to case, so
        // Root\b comes before Root\Target. The search goes on below a match, which gives
        // Root\Target\Target. Matching the name itself is case-sensitive, so Root\Target\x\target
        // is left out.
        QCOMPARE(WindowsTools::findUserSubkeys("Root", "Target"),
                 QStringList({"Root\\b\\Target", "Root\\Target", "Root\\Target\\Target"}));
        // A missing root key gives an empty list.
        QCOMPARE(WindowsTools::findUserSubkeys("Missing", "Target"), QStringList());
    }

    void userSidComesFromTheUid()
    {
        // The SID is the fixed S-1-22-1- prefix followed by the real uid, and two calls must
        // agree.
        const QString sid = QString("S-1-22-1-%1").arg(::getuid());
        QCOMPARE(WindowsTools::currentUserSid(), sid);
        QCOMPARE(WindowsTools::currentUserSid(), sid);
        // The environment key is a path under the Users hive, as the open further down shows.
        QCOMPARE(WindowsTools::userEnvironmentKey(), sid + "\\Environment");
    }

    void environmentVariableRoundTrip()
    {
        const QString name = "QT_AUTO_SCREEN_SCALE_FACTOR";
        // init's empty store means the variable is absent at the start, and deleting an absent
        // variable returns false.
        QVERIFY(!WindowsTools::hasUserEnvironmentVariable(name));
        QVERIFY(!WindowsTools::deleteUserEnvironmentVariable(name));

        QVERIFY(WindowsTools::setUserEnvironmentVariable(name, "0"));
        // A successful set records exactly one setting-change request, for Environment.
        QCOMPARE(SettingChangeBroadcast::requests(), QStringList({"Environment"}));
        QVERIFY(WindowsTools::hasUserEnvironmentVariable(name));
        // Looking up the variable name ignores case.
        QVERIFY(WindowsTools::hasUserEnvironmentVariable(name.toLower()));
        const RegistryKey environment = RegistryKey::open(RegistryHive::Users, WindowsTools::userEnvironmentKey(),
                                                          RegistryAccess::Read);
        // The value is stored as a REG_SZ string under the SID's Environment key in the Users
        // hive.
        QCOMPARE(*environment.value(QString(), name), RegistryValue::string("0"));

        QVERIFY(WindowsTools::deleteUserEnvironmentVariable(name));
        QVERIFY(!WindowsTools::hasUserEnvironmentVariable(name));
        // A deletion is not announced.
        QCOMPARE(SettingChangeBroadcast::requests().size(), 1);
    }

    void longEnvironmentValueIsPresent()
    {
        // 600 characters are 1202 bytes with the closing NUL: more than the
        // 1024-byte read buffer, still a value that is set.
        QVERIFY(WindowsTools::setUserEnvironmentVariable("LONG", QString(600, QLatin1Char('x'))));
        QVERIFY(WindowsTools::hasUserEnvironmentVariable("LONG"));
    }

    void unopenableEnvironmentIsNotChangedOrAnnounced()
    {
        // A folder in place of the store: nothing can be opened for writing.
        QVERIFY(QDir().mkpath(RegistryStore::filePath()));
        TestSupport::LogCapture log;
        // Both calls return false, and nothing is announced.
        QVERIFY(!WindowsTools::setUserEnvironmentVariable("X", "1"));
        QVERIFY(!WindowsTools::deleteUserEnvironmentVariable("X"));
        QVERIFY(SettingChangeBroadcast::requests().isEmpty());
        // The folder has to be removed here: init's QFile::remove would not delete a directory,
        // and later tests would find it still in place of the store.
        QVERIFY(QDir(RegistryStore::filePath()).removeRecursively());
    }

    void printToConsoleWritesUtf8Lines()
    {
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Flushing before the redirect keeps earlier buffered output out of the capture file. The
        // flush after the two calls pushes their lines into the file before stdout is put back.
        std::fflush(stdout);
        // The original stdout is duplicated so it can be restored after the capture.
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        QVERIFY(::dup2(capture.handle(), STDOUT_FILENO) >= 0);
        // UTF-8 output is on for the non-ASCII line and off for an ASCII one. The expected bytes
        // are the UTF-8 form of the first string, then "second", each followed by a newline, so
        // each call ends its own line.
        WindowsTools::setConsoleUtf8Output(true);
        WindowsTools::printToConsole(QString::fromUtf8("Grüße ✓"));
        WindowsTools::setConsoleUtf8Output(false);
        WindowsTools::printToConsole("second");
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Writes through stdout moved the file offset shared with capture, so the file is rewound
        // before it is read.
        capture.seek(0);
        QCOMPARE(capture.readAll(), QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\nsecond\n"));
    }
};

// QS_TEST_MAIN supplies main for this class, and the moc include adds its meta-object code.
QS_TEST_MAIN(TestWindowsTools)
#include "tst_windowsTools.moc"
