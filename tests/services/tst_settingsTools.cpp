/*
 * Tests the SettingsTools accessors against a real INI file. Each test starts with the file
 * deleted, then writes raw INI text through the fixtures or values through the typed setters, and
 * reads the result back through the accessors and through a plain QSettings. Signal spies record
 * the keys that signalSettingChanged announces, so a test can check which writes announce and in
 * what order. The test owns a BaseApplication made in initTestCase, and the shutdown test destroys
 * it, so that test must stay last.
 */
#include "settingsFixtures.h"
#include "app/baseApplication.h"
#include "services/settings.h"
#include "services/settingsTools.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <utility>
#include <thread>

namespace {

using SettingsFixtures::iniPath;
using SettingsFixtures::writeIni;

// The stored text of a key, read by a plain QSettings.
QString storedText(const QString& key)
{
    return QSettings(iniPath(), QSettings::IniFormat).value(key).toString();
}

// Collects the first argument of each recorded emission in emission order, so a whole sequence of
// announced keys can be compared at once. An empty spy gives an empty list.
QStringList keysOf(const QSignalSpy& spy)
{
    QStringList keys;
    for (const QList<QVariant>& call : spy)
        keys.append(call.at(0).toString());
    return keys;
}

// A read function and a write function for one bool setting. The data functions leave out a
// setting whose write is empty, and the test functions call read and write without knowing whether
// the accessor is static or a member.
struct BoolSetting
{
    std::function<bool()> read;
    std::function<void(bool)> write; // empty: no setter
};

// The typed bool accessors by their key in group "common".
QMap<QString, BoolSetting> boolSettings()
{
    // Member setters need the instance, so they are wrapped in lambdas that capture it. Static
    // accessors and setters are taken as plain function pointers. Two settings have no setter and
    // so appear only in the default tests.
    SettingsTools* tools = SettingsTools::instance();
    return {
        {QStringLiteral("showExtensions"),
         {&SettingsTools::showExtensions, [tools](bool v) { tools->setShowExtensions(v); }}},
        {QStringLiteral("showSequencePreviewOnMinimapHover"),
         {&SettingsTools::showSequencePreviewOnMinimapHover,
          [tools](bool v) { tools->setShowSequencePreviewOnMinimapHover(v); }}},
        {QStringLiteral("showTabPreviewOnHover"),
         {&SettingsTools::showTabPreviewOnHover, [tools](bool v) { tools->setShowTabPreviewOnHover(v); }}},
        {QStringLiteral("maximizeOpenedDocuments"), {&SettingsTools::maximizeOpenedDocuments, {}}},
        {QStringLiteral("openInSeparateWindow"),
         {&SettingsTools::openInSeparateWindow, &SettingsTools::setOpenInSeparateWindow}},
        {QStringLiteral("reshowLaunchWindow"),
         {&SettingsTools::reshowLaunchWindow, &SettingsTools::setReshowLaunchWindow}},
        {QStringLiteral("smoothScrolling"), {&SettingsTools::smoothScrolling, {}}},
    };
}

// Kept at namespace scope so the argument count and strings outlive the application object built
// from them in initTestCase.
int argc = 1;
char arg0[] = "tst_settingsTools";
char* argv[] = {arg0, nullptr};

} // namespace

class TestSettingsTools : public QObject
{
    Q_OBJECT

    std::unique_ptr<BaseApplication> app;

private Q_SLOTS:
    // One application serves the whole run. The shutdown test destroys it, which is why that test
    // is declared last.
    void initTestCase()
    {
        app = std::make_unique<BaseApplication>(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
    }

    // Each test starts with no file at all, so an absent key really is absent and earlier writes
    // cannot leak into the next row.
    void init()
    {
        QFile::remove(iniPath());
    }

    void boolDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored"); // empty: key absent
        QTest::addColumn<bool>("expected");
        // The fallback each accessor returns when its key is missing. Besides the absent row, each
        // key also gets twelve stored-text rows, named like "showExtensions stored no".
        const QMap<QString, bool> defaults = {
            {QStringLiteral("showExtensions"), true},
            {QStringLiteral("showSequencePreviewOnMinimapHover"), true},
            {QStringLiteral("showTabPreviewOnHover"), true},
            {QStringLiteral("maximizeOpenedDocuments"), false},
            {QStringLiteral("openInSeparateWindow"), false},
            {QStringLiteral("reshowLaunchWindow"), false},
            {QStringLiteral("smoothScrolling"), true},
        };
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const QByteArray name = it.key().toLatin1();
            const bool fallback = it.value();
            QTest::addRow("%s absent", name.constData()) << it.key() << QByteArray() << fallback;
            // Qt's own conversion, the one the product uses: text is false
            // only when empty, "0" or "false" in any case.
            const QList<std::pair<const char*, bool>> stored = {
                {"false", false}, {"FALSE", false}, {"0", false}, {"\"\"", false},
                {"true", true},   {"1", true},      {"yes", true}, {"yes please", true},
                {"no", true},     {"2", true},      {"\" false \"", true},
                {"true, false", false}, // a list converts to no bool
            };
            // For example, the row "showExtensions stored no" writes showExtensions=no under
            // [common] and expects true, because no is not one of the texts that convert to false.
            for (const auto& [text, expected] : stored)
                QTest::addRow("%s stored %s", name.constData(), text) << it.key() << QByteArray(text) << expected;
        }
    }

    void boolDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);
        // Absent rows write nothing, so init's removal leaves no file and the accessor must fall
        // back to its default.
        if (!stored.isEmpty())
            writeIni("[common]\n" + key.toLatin1() + "=" + stored + "\n");
        QCOMPARE(boolSettings().value(key).read(), expected);
    }

    void boolRoundTrips_data()
    {
        QTest::addColumn<QString>("key");
        const QMap<QString, BoolSetting> settings = boolSettings();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            // Only settings with a setter get a row, which leaves five of the seven keys.
            if (it.value().write)
                QTest::newRow(it.key().toLatin1().constData()) << it.key();
        }
    }

    void boolRoundTrips()
    {
        QFETCH(QString, key);
        const BoolSetting setting = boolSettings().value(key);
        // The sequence false, true, false makes each write change the stored value, so a setter
        // that never writes cannot pass just because a default happens to match.
        for (const bool value : {false, true, false}) {
            setting.write(value);
            QCOMPARE(setting.read(), value);
            // The INI text must be the word true or false, as a plain QSettings reads it under the
            // common group.
            QCOMPARE(storedText(QStringLiteral("common/") + key), value ? QStringLiteral("true") : QStringLiteral("false"));
        }
    }

    void fontSize_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: key absent
        QTest::addColumn<int>("expected");
        // An absent key and every unusable text give index 4, the position of normal in the name
        // list used by setFontSize_data.
        QTest::newRow("absent") << QByteArray() << 4;
        QTest::newRow("micro") << QByteArray("micro") << 0;
        QTest::newRow("smaller") << QByteArray("smaller") << 2;
        QTest::newRow("big") << QByteArray("big") << 5;
        QTest::newRow("biggest") << QByteArray("biggest") << 7;
        QTest::newRow("jumbo") << QByteArray("jumbo") << 8;
        // Big with a capital letter falls back, so names are matched exactly. A number such as 8
        // is not taken as an index either.
        QTest::newRow("capitalised") << QByteArray("Big") << 4;
        QTest::newRow("unlisted") << QByteArray("huge") << 4;
        QTest::newRow("number") << QByteArray("8") << 4;
        QTest::newRow("empty") << QByteArray("\"\"") << 4;
        QTest::newRow("list") << QByteArray("big, jumbo") << 4;
    }

    void fontSize()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        if (!stored.isEmpty())
            writeIni("[common]\nfontSize=" + stored + "\n");
        QCOMPARE(SettingsTools::fontSize(), expected);
    }

    void setFontSize_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("readBack");
        // Index i maps to names[i], so each in-range row stores that name and reads the same index
        // back; for example, index 5 stores big and reads 5.
        const char* const names[] = {"micro", "smallest", "smaller", "small", "normal",
                                     "big",   "bigger",   "biggest", "jumbo"};
        for (int i = 0; i < 9; ++i)
            QTest::addRow("%s", names[i]) << i << QString::fromLatin1(names[i]) << i;
        // Indices outside 0 to 8 store normal instead of failing, and read back as 4.
        QTest::newRow("below the range") << -1 << QStringLiteral("normal") << 4;
        QTest::newRow("above the range") << 9 << QStringLiteral("normal") << 4;
    }

    void setFontSize()
    {
        QFETCH(int, index);
        QFETCH(QString, stored);
        QFETCH(int, readBack);
        // The spy is made before the write, so the single announcement of common/fontSize is
        // caught for out-of-range indices too.
        QSignalSpy spy(SettingsTools::instance(), &SettingsTools::signalSettingChanged);
        SettingsTools::setFontSize(index);
        QCOMPARE(storedText(QStringLiteral("common/fontSize")), stored);
        QCOMPARE(SettingsTools::fontSize(), readBack);
        QCOMPARE(keysOf(spy), QStringList({QStringLiteral("common/fontSize")}));
    }

    // Every write through Settings is announced with the full key; the three
    // member setters announce the bare key after it; plain BaseSettings and
    // the network time write silently; nothing announces a general change.
    void announcements()
    {
        SettingsTools* tools = SettingsTools::instance();
        QSignalSpy changed(tools, &SettingsTools::signalSettingChanged);
        QSignalSpy allChanged(tools, &SettingsTools::signalSettingsChanged);

        {
            // The scope ends before the check, so the Settings object is gone by the time the
            // announced keys are compared.
            Settings settings;
            settings.beginGroup(QStringLiteral("outer"));
            settings.beginGroup(QStringLiteral("inner"));
            // Both groups are entered, so the announced key is the full path outer/inner/key and
            // not the bare name.
            settings.setValue(QStringLiteral("key"), 1);
        }
        QCOMPARE(keysOf(changed), QStringList({QStringLiteral("outer/inner/key")}));
        changed.clear();

        // Each member setter announces twice, the full key first and then the bare key, which
        // gives six entries for three calls.
        tools->setShowExtensions(false);
        tools->setShowSequencePreviewOnMinimapHover(false);
        tools->setShowTabPreviewOnHover(true);
        QCOMPARE(keysOf(changed),
                 QStringList({"common/showExtensions", "showExtensions", "common/showSequencePreviewOnMinimapHover",
                              "showSequencePreviewOnMinimapHover", "common/showTabPreviewOnHover",
                              "showTabPreviewOnHover"}));
        changed.clear();

        // The static setters announce only the full key, once per call.
        SettingsTools::setOpenInSeparateWindow(true);
        SettingsTools::setReshowLaunchWindow(true);
        QCOMPARE(keysOf(changed), QStringList({"common/openInSeparateWindow", "common/reshowLaunchWindow"}));
        changed.clear();

        {
            // A plain BaseSettings write still reaches the file, as the last check shows, yet
            // leaves both spies empty.
            BaseSettings plain;
            plain.setValue(QStringLiteral("quiet"), 1);
        }
        SettingsTools::setNtpDateTime(QDateTime::currentDateTimeUtc());
        QCOMPARE(changed.count(), 0);
        // None of the writes above emits signalSettingsChanged.
        QCOMPARE(allChanged.count(), 0);
        QCOMPARE(storedText(QStringLiteral("quiet")), QStringLiteral("1"));
    }

    // A write on another thread is announced there and reaches a receiver
    // on the main thread through a queued connection.
    void announcementFromAnotherThread()
    {
        QStringList received;
        QObject receiver;
        // The receiver lives on the main thread, so a signal emitted on the writer thread reaches
        // the lambda as a queued call through the event loop.
        connect(SettingsTools::instance(), &SettingsTools::signalSettingChanged, &receiver,
                [&received](const QString& key) { received.append(key); });
        std::thread writer([]() {
            Settings settings;
            settings.setValue(QStringLiteral("threads/key"), 1);
        });
        writer.join();
        // QTRY_COMPARE keeps running the event loop until the queued call arrives or the timeout
        // passes, so the key can only be seen after delivery.
        QTRY_COMPARE(received, QStringList({QStringLiteral("threads/key")}));
    }

    void instanceIsOne()
    {
        // The instance is obtained here first; each of the four threads must then get the same
        // pointer back.
        SettingsTools* first = SettingsTools::instance();
        QVERIFY(first);
        SettingsTools* seen[4] = {};
        std::thread threads[4];
        for (int i = 0; i < 4; ++i)
            threads[i] = std::thread([&seen, i]() { seen[i] = SettingsTools::instance(); });
        for (std::thread& thread : threads)
            thread.join();
        for (SettingsTools* other : seen)
            QCOMPARE(other, first);
    }

    void keyHelpers()
    {
        // commonSettingsKey prefixes the common group, and joinSettingsKey puts a slash between
        // its two parts.
        QCOMPARE(commonSettingsKey("smoothScrolling"), QStringLiteral("common/smoothScrolling"));
        QCOMPARE(joinSettingsKey(QStringLiteral("redirects"), QStringLiteral("www")), QStringLiteral("redirects/www"));
        // smoothScrolling is read through the joined key, with no group entered.
        writeIni("[common]\nsmoothScrolling=false\n");
        QVERIFY(!SettingsTools::smoothScrolling());
    }

    void fileCategoryGroupName_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("expected");
        // -1 and 5 fall outside the known categories and give otherFiles, while 3 and 4 share the
        // alignments group.
        QTest::newRow("-1") << -1 << QStringLiteral("otherFiles");
        QTest::newRow("0") << 0 << QStringLiteral("dnaFiles");
        QTest::newRow("1") << 1 << QStringLiteral("rnaFiles");
        QTest::newRow("2") << 2 << QStringLiteral("proteinFiles");
        QTest::newRow("3") << 3 << QStringLiteral("alignments");
        QTest::newRow("4") << 4 << QStringLiteral("alignments");
        QTest::newRow("5") << 5 << QStringLiteral("otherFiles");
    }

    void fileCategoryGroupName()
    {
        QFETCH(int, category);
        QFETCH(QString, expected);
        QCOMPARE(::fileCategoryGroupName(category), expected);
    }

    // Last: the application deletes the notifier at shutdown; afterwards the
    // accessor is null and writes still work, unannounced.
    void shutdown()
    {
        // A QPointer turns null when its object is deleted, so this shows that destroying the
        // application also destroys the notifier.
        QPointer<SettingsTools> tools = SettingsTools::instance();
        QVERIFY(tools);
        bool prepared = false;
        // The prepare signal must be emitted during the reset, before the application is gone.
        connect(app.get(), &BaseApplication::signalPrepareForDestruction, [&prepared]() { prepared = true; });
        app.reset();
        QVERIFY(prepared);
        QVERIFY(tools.isNull());
        // After shutdown the accessor returns null instead of a dangling pointer, so callers have
        // to check it.
        QCOMPARE(SettingsTools::instance(), nullptr);
        {
            // A write through Settings with no notifier must still store the value.
            Settings settings;
            settings.setValue(QStringLiteral("after/shutdown"), 1);
        }
        QCOMPARE(storedText(QStringLiteral("after/shutdown")), QStringLiteral("1"));
    }
};

QS_TEST_MAIN_NOAPP(TestSettingsTools)

#include "tst_settingsTools.moc"
