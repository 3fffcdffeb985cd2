/*
 * Exercises the settings layer (BaseSettings, Settings and SettingsTools) against a real INI file
 * at the product's path, using a plain QSettings over the same file or over a copied reference
 * file as the yardstick for what reads and writes must give. Before every test, init() deletes the
 * file and its lock file. writeIni then lays down fixture bytes and stamps them with a
 * modification time of their own, so a later write or a later fixture always shows as a change.
 * Tests that may hang, exhaust memory, change process limits or mounts, or need a process of their
 * own rerun themselves in a time-limited child through RUN_IN_CHILD or
 * QS_RUN_IN_CHILD_WITH_TIME_LIMIT. Lock and concurrency tests start a peer program and further
 * copies of this executable, which main() turns into one-shot writers when QS_SETTINGS_WRITE_ONCE
 * is set.
 */
#include "app/baseApplication.h"
#include "services/settings.h"
#include "services/settingsTools.h"
#include "platform/registryStore.h"
#include "asUnprivilegedUser.h"
#include "settingsFixtures.h"
#include "smallVolume.h"
#include "testSupport.h"

#include <QBitArray>
#include <QBrush>
#include <QCborMap>
#include <QCursor>
#include <QDir>
#include <QEasingCurve>
#include <QFloat16>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLine>
#include <QMatrix4x4>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QPolygon>
#include <QQueue>
#include <QQuaternion>
#include <QRegion>
#include <QRegularExpression>
#include <QSet>
#include <QSizePolicy>
#include <QStack>
#include <QTextCharFormat>
#include <QTextLength>
#include <QTimeZone>
#include <QTransform>
#include <QUuid>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>
#include <QRectF>
#include <QProcess>
#include <QColor>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSysInfo>
#include <QUrl>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace {

// The product's file, found from the environment rather than from the code
// under test.
QString iniPath()
{
    // The variable is read on every call, so the path follows the environment at the moment of the
    // call; with the variable unset the path would start at the filesystem root.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvanta/Quillara.ini");
}

// Gives the file a modification time of its own, years in the past: QSettings
// trusts a file it has read before when its size and time are unchanged, and
// any write of ours shows as a new time.
void stampIni()
{
    // Static, so the counter lives across calls and tests: each stamp is one second later than the
    // one before it, and no two fixtures written in this process share a time, even when their
    // sizes are equal.
    static time_t next = 1577836800;
    // utimensat takes the access time first and the modification time second; both get the same
    // value, with a fixed nanosecond part that readingNeverWrites compares after reading.
    const struct timespec times[2] = {{next, 123456789}, {next, 123456789}};
    // The increment comes after the value is used, so the first call stamps the starting second
    // itself.
    ++next;
    // A flag of 0 follows symbolic links, so a settings path that is a link gets its target
    // stamped. A failing QVERIFY here returns only from this helper; the test records the failure,
    // but its caller goes on.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(iniPath()).constData(), times, 0) == 0);
}

// Lays down exact bytes with no parsing, so damaged, binary or oddly broken text reaches the code
// under test unchanged.
void writeIni(const QByteArray& bytes)
{
    // init() removes only the file, not its folder, but a test run in a fresh sandbox may find no
    // folder yet.
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    {
        // The file is closed at the end of this scope, before stampIni: closing flushes the data,
        // and a flush after the stamp would give the file the current time instead.
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write fails the test here rather than leaving a file that differs from what the
        // test then compares against.
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Stamped after every fixture, including a rewrite of identical bytes, so QSettings never
    // takes the new file for one it has already read.
    stampIni();
}

QByteArray readIni()
{
    // Gives an empty array both for a missing file and for an empty one; tests that must tell
    // these apart use QFile::exists instead.
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every key of the file with its text, read by a plain QSettings.
QStringList fileEntries(const QString& path = iniPath())
{
    // A QSettings of its own, independent of the settings layer, so the listing shows what any
    // other reader of the file would see.
    QSettings plain(path, QSettings::IniFormat);
    QStringList entries;
    const QStringList keys = plain.allKeys();
    // Keys come with '/' between group levels and values as toString() gives them, for example
    // "a/b/c=2" for the "b\c=2" line of section [a]; keys of [General] appear with no group, as
    // "top=1".
    for (const QString& key : keys)
        entries.append(key + QLatin1Char('=') + plain.value(key).toString());
    // Sorted, so that comparisons ignore the order in which QSettings happens to return keys.
    entries.sort();
    return entries;
}

// Puts this process in a mount namespace of its own in which /proc is an
// empty folder ("none") or shows processes only ("subset=pid"), as
// sandboxes leave it; false with why where that cannot be done here.
bool replaceProc(const QString& how, QString& why)
{
    // Both the namespace and the mount need root; without it the caller skips instead of failing.
    if (!TestSupport::isRoot()) {
        why = QStringLiteral("mounting over /proc needs root");
        return false;
    }
    // unshare gives this process a mount table of its own; marking every mount below / private
    // afterwards keeps the mount over /proc from propagating back to the namespace the process
    // came from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = QStringLiteral("no mount namespace of our own here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // "none" puts a 16 KiB tmpfs over /proc, leaving it empty; any other value mounts procfs with
    // subset=pid, which shows the process folders only, so files such as /proc/locks are absent.
    const bool mounted = how == QLatin1String("none") ? ::mount("none", "/proc", "tmpfs", 0, "size=16k") == 0
                                                      : ::mount("proc", "/proc", "proc", 0, "subset=pid") == 0;
    if (!mounted) {
        why = QStringLiteral("/proc cannot be mounted over: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The whole /proc comes back before the process ends: the leak checker
    // of the sanitizer build reads it then.
    static const bool restored = std::atexit([] { ::umount2("/proc", MNT_DETACH); }) == 0;
    // The variable only forces one registration per process; a second call here adds no second
    // handler.
    Q_UNUSED(restored);
    return true;
}

struct timespec iniMtime()
{
    // Zeroed first, and the result of stat is not checked, so a missing file reads as a time of
    // zero seconds and zero nanoseconds.
    struct stat facts = {};
    ::stat(QFile::encodeName(iniPath()).constData(), &facts);
    // Both seconds and nanoseconds are returned, because the tests compare both parts against the
    // values stampIni set.
    return facts.st_mtim;
}

// Bytes of a literal that may hold NULs.
#define BYTES(literal) QByteArray(literal, sizeof(literal) - 1)

// Shared fixture for the tree tests. [General] keys read at the top level; "b\c" and "b\d" make a
// subgroup b inside [a]. [ab] shares the leading letter of [a], so a match by text prefix instead
// of by group name would wrongly take it; [z] comes last to show what is left untouched.
const QByteArray treeFixture = "[General]\n"
                               "top=1\n"
                               "\n"
                               "[a]\n"
                               "x=1\n"
                               "b\\c=2\n"
                               "b\\d=3\n"
                               "\n"
                               "[ab]\n"
                               "x=4\n"
                               "\n"
                               "[z]\n"
                               "keep=5\n";

// Runs the current test function and row again in a child process with a
// time limit and checks that it passed there.
void runCurrentTestInChild()
{
    // The name passed to the child is "function" or "function:row", the form the child uses to
    // pick one test function and one data row.
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QString output;
    // An empty QProcessEnvironment is passed and the child gets 30 s; its output is collected for
    // the failure message.
    const int code = TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 30000);
    // A nonzero exit code covers both a failed child and one stopped at its time limit.
    QVERIFY2(code == 0, qPrintable(QStringLiteral("child failed or timed out:\n") + output));
    // The exit code alone is not enough: the child must also print the PASS line of this very
    // function and row. Without a data tag the tag text is empty, and the expected line ends at
    // the opening parenthesis.
    const QString passLine = QStringLiteral("PASS   : TestSettings::") + QString::fromLatin1(QTest::currentTestFunction())
                             + QLatin1Char('(') + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY2(output.contains(passLine), qPrintable(output));
}

// The file's lines but those starting with one of the prefixes and the
// empty ones, in their order.
QByteArrayList linesWithout(const QByteArray& text, const QByteArrayList& prefixes)
{
    QByteArrayList kept;
    // Split at '\n' only, so a CRLF file keeps its '\r' at each line's end, and lines still
    // compare exactly with those of another CRLF text.
    const QByteArrayList lines = text.split('\n');
    for (const QByteArray& line : lines) {
        // An empty line is dropped along with the prefixed ones, so a write that adds or removes
        // blank lines between sections counts as touching nothing else.
        const bool dropped = line.isEmpty() || std::any_of(prefixes.cbegin(), prefixes.cend(), [&line](const QByteArray& p) {
                                 return line.startsWith(p);
                             });
        if (!dropped)
            kept.append(line);
    }
    return kept;
}

// In UTC so that it is stored as text ending in "Z", exactly as writeWithQSettings and checkOurs
// spell it.
const QDateTime writtenDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
// The second element holds a comma, so a list stored as one comma-joined value would not read back
// equal.
const QStringList writtenList{QStringLiteral("a"), QStringLiteral("b,c")};

// One write of ours: "set <key>", "date <key>", "list <key>" or
// "remove <path>", through the settings layer.
void writeOurs(const QString& operation)
{
    // The verb is the text up to the first space; the key is everything after it, so keys that
    // contain spaces stay whole.
    const QString verb = operation.section(QLatin1Char(' '), 0, 0);
    const QString key = operation.section(QLatin1Char(' '), 1);
    // A Settings of its own for each call: callers read the file right after this returns, so the
    // write has to be on disk by the time this object is gone.
    Settings settings;
    if (verb == QLatin1String("set"))
        settings.setValue(key, QStringLiteral("written"));
    else if (verb == QLatin1String("date"))
        settings.setValue(key, writtenDateTime);
    else if (verb == QLatin1String("list"))
        settings.writeStringList(key, writtenList);
    else if (verb == QLatin1String("remove"))
        settings.remove(key);
    else
        QFAIL(qPrintable(operation));
}

// The same write by a plain QSettings over fileName.
void writeWithQSettings(const QString& fileName, const QString& operation)
{
    // Must write exactly what writeOurs writes, because decodableFileWrittenAsQSettingsWrites
    // compares the two files byte for byte.
    const QString verb = operation.section(QLatin1Char(' '), 0, 0);
    const QString key = operation.section(QLatin1Char(' '), 1);
    QSettings plain(fileName, QSettings::IniFormat);
    if (verb == QLatin1String("set")) {
        plain.setValue(key, QStringLiteral("written"));
    } else if (verb == QLatin1String("date")) {
        // The date is written as the text the settings layer produces for writtenDateTime, not as
        // a QDateTime, which QSettings would store in its binary form.
        plain.setValue(key, QStringLiteral("2024-05-06T07:08:09Z"));
    } else if (verb == QLatin1String("list")) {
        // The array form QSettings itself uses: a size entry plus one "<index>\val" entry per
        // element, with indices starting at 1, as the touched lines "1\val=" and "2\val=" in
        // addWriteKinds show.
        plain.beginWriteArray(key, int(writtenList.size()));
        for (int i = 0; i < writtenList.size(); ++i) {
            plain.setArrayIndex(i);
            plain.setValue(QStringLiteral("val"), writtenList.at(i));
        }
        plain.endArray();
    } else {
        // Everything not named above is taken as a removal, the only other verb the data rows use.
        plain.remove(key);
    }
}

// Each kind of write of ours, with the lines it may change.
void addWriteKinds()
{
    // The operation column uses the verbs writeOurs, writeWithQSettings and checkOurs understand.
    QTest::addColumn<QString>("operation");
    // "touched" lists line prefixes the write may add, change or drop; linesWithout ignores those
    // lines, and every other line must stay byte for byte.
    QTest::addColumn<QByteArrayList>("touched");
    // A key under a group the file lacks adds both a section header and its entry.
    QTest::newRow("new key, new section") << "set ours/key" << QByteArrayList{"[ours]", "key="};
    QTest::newRow("new key, their section") << "set desktop/extra" << QByteArrayList{"extra="};
    // A key with no group goes into the [General] part of the file.
    QTest::newRow("new key, top level") << "set top" << QByteArrayList{"top="};
    QTest::newRow("their key changed") << "set desktop/plain" << QByteArrayList{"plain="};
    QTest::newRow("their key removed") << "remove desktop/plain" << QByteArrayList{"plain="};
    // Removing a group takes its header along with its only entry.
    QTest::newRow("their group removed") << "remove layout" << QByteArrayList{"[layout]", "panes="};
    // The date goes through the layer's QDateTime path, which stores text rather than QSettings'
    // binary form.
    QTest::newRow("network time") << "date ntp/dateTime" << QByteArrayList{"[ntp]", "dateTime="};
    // A list written as an array touches four lines: the section, the size and one entry per
    // element.
    QTest::newRow("array") << "list list" << QByteArrayList{"[list]", "size=", "1\\val=", "2\\val="};
}

// Whether the write shows when the settings layer reads the file.
void checkOurs(const QString& operation)
{
    const QString verb = operation.section(QLatin1Char(' '), 0, 0);
    const QString key = operation.section(QLatin1Char(' '), 1);
    // Read through BaseSettings, so a write is judged by what the product itself reads back.
    BaseSettings settings;
    // A date comes back as text, not as a QDateTime, because that is how it was stored; a removal
    // is judged by neither a key nor a group being left at that path.
    if (verb == QLatin1String("set"))
        QCOMPARE(settings.value(key), QVariant(QStringLiteral("written")));
    else if (verb == QLatin1String("date"))
        QCOMPARE(settings.value(key), QVariant(QStringLiteral("2024-05-06T07:08:09Z")));
    else if (verb == QLatin1String("list"))
        QCOMPARE(settings.readStringList(key), writtenList);
    else
        QVERIFY(!settings.contains(key) && !settings.hasGroup(key));
}

} // namespace

// The test body runs only in the child; the parent waits for its verdict.
#define RUN_IN_CHILD()                                                                             \
    do {                                                                                           \
        if (!TestSupport::isTestChild()) {                                                         \
            runCurrentTestInChild();                                                               \
            return;                                                                                \
        }                                                                                          \
    } while (false)

// Slots run in declaration order, each preceded by init(); a test that leaves files other than the
// settings file and its lock behind must remove them itself.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The lock file goes too, so a lock abandoned by one test cannot delay or change the next.
        QFile::remove(iniPath());
        QFile::remove(iniPath() + QStringLiteral(".lock"));
    }

    void fileIsTheProductsOwn()
    {
        BaseSettings settings;
        QCOMPARE(settings.fileName(), iniPath());
        QCOMPARE(settings.format(), QSettings::IniFormat);
        // isBacked() is true here although init() removed the file: a missing file is still a
        // usable place to write to.
        QVERIFY(settings.isBacked());
        // The same file Qt itself names for the organisation and application.
        QSettings qtOwn(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvanta"),
                        QStringLiteral("Quillara"));
        // Compared with the path QSettings builds for the same organisation and application names
        // in user scope, so another program using plain QSettings finds the same file.
        QCOMPARE(settings.fileName(), qtOwn.fileName());
        // An empty name gives the default settings file, the same path as above.
        QCOMPARE(BaseSettings::settingsFilePath(QString()), iniPath());

        // The caller owns the returned object; a different application name gives a sibling file
        // in the same organisation folder.
        std::unique_ptr<QSettings> other(BaseSettings::createQSettings(QStringLiteral("Other")));
        QVERIFY(other);
        QCOMPARE(other->fileName(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvanta/Other.ini"));
        // With fallbacks off, the organisation-wide and system-wide files are not consulted for
        // this object either.
        QVERIFY(!other->fallbacksEnabled());
    }

    // Only the one file is read: an organisation-wide or system-wide file is
    // never consulted, also when it holds the key.
    void noFallbackFiles()
    {
        // The fallback files are placed where QSettings would look for them, given XDG_CONFIG_HOME
        // and XDG_CONFIG_DIRS.
        const QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        QDir().mkpath(configDirs + QStringLiteral("/Korvanta"));
        QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
        const QStringList fallbacks = {qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvanta.ini"),
                                       configDirs + QStringLiteral("/Korvanta/Quillara.ini"),
                                       configDirs + QStringLiteral("/Korvanta.ini")};
        for (const QString& path : fallbacks) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The value differs from the default, so reading it from any fallback would show in
            // both checks below.
            file.write("[common]\nshowExtensions=false\n");
        }
        BaseSettings settings;
        QVERIFY(!settings.contains(QStringLiteral("common/showExtensions")));
        // showExtensions() keeps its default of true, the same result a missing key gives.
        QVERIFY(SettingsTools::showExtensions());
        // init() deletes only the product's file, so the fallbacks are removed here to keep them
        // out of later tests.
        for (const QString& path : fallbacks)
            QFile::remove(path);
    }

    void groupStack()
    {
        // The date-time is stored as plain text; this test is about group paths, not about the
        // value.
        writeIni("[ntp]\ndateTime=2024-05-06T07:08:09Z\n");
        BaseSettings settings;
        // Reading with the full path and no group on the stack gives the reference value.
        const QVariant direct = settings.value(QStringLiteral("ntp/dateTime"));
        QCOMPARE(direct.toString(), QStringLiteral("2024-05-06T07:08:09Z"));

        // The group stack belongs to the object, and prefix() joins its entries with '/'.
        settings.beginGroup(QStringLiteral("ntp"));
        QCOMPARE(settings.prefix(), QStringLiteral("ntp"));
        QCOMPARE(settings.value(QStringLiteral("dateTime")), direct);
        QVERIFY(settings.contains(QStringLiteral("dateTime")));
        // A missing key gives the default passed in, here 7, not an invalid QVariant.
        QCOMPARE(settings.value(QStringLiteral("missing"), 7), QVariant(7));

        settings.beginGroup(QStringLiteral("inner"));
        QCOMPARE(settings.prefix(), QStringLiteral("ntp/inner"));
        // groups() returns the stack entries one by one, while prefix() gives them joined.
        QCOMPARE(settings.groups(), QStringList({QStringLiteral("ntp"), QStringLiteral("inner")}));
        // Written relative to the stack, so the key stored is "ntp/inner/k".
        settings.setValue(QStringLiteral("k"), QStringLiteral("v"));
        settings.endGroup();
        QCOMPARE(settings.prefix(), QStringLiteral("ntp"));
        // clearGroups() empties the stack in one step, however deep it is.
        settings.clearGroups();
        QCOMPARE(settings.prefix(), QString());
        settings.endGroup(); // on an empty stack: nothing
        QCOMPARE(settings.groups(), QStringList());
        // The value written while two groups deep is found by its full path from the top.
        QCOMPARE(settings.value(QStringLiteral("ntp/inner/k")).toString(), QStringLiteral("v"));
    }

    void lists()
    {
        writeIni(treeFixture);
        BaseSettings settings;
        // [General] is not listed as a group because its keys belong to the top level, and "ab" is
        // a group of its own, not part of "a".
        QCOMPARE(settings.childGroups(), QStringList({QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("z")}));
        // Only keys at the current level count; "top" is the single entry of [General].
        QCOMPARE(settings.childKeys(), QStringList({QStringLiteral("top")}));
        settings.beginGroup(QStringLiteral("a"));
        // Inside "a", "b" is a child group built from the "b\c" and "b\d" keys, and "x" is the
        // only direct key.
        QCOMPARE(settings.childGroups(), QStringList({QStringLiteral("b")}));
        QCOMPARE(settings.childKeys(), QStringList({QStringLiteral("x")}));
        // allKeys() lists every key below the current group, including those of subgroups, with
        // paths relative to that group.
        QCOMPARE(settings.allKeys(),
                 QStringList({QStringLiteral("b/c"), QStringLiteral("b/d"), QStringLiteral("x")}));
        // The object's own stack never leaks into QSettings' groups.
        settings.endGroup();
        QCOMPARE(settings.childKeys(), QStringList({QStringLiteral("top")}));
    }

    void hasGroup_data()
    {
        // "stack" is the list of groups entered before the call; "path" is relative to that stack.
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        // An empty path names no group, at the top or anywhere else.
        QTest::newRow("empty path") << QStringList() << QString() << false;
        QTest::newRow("top group") << QStringList() << QStringLiteral("a") << true;
        QTest::newRow("nested group") << QStringList() << QStringLiteral("a/b") << true;
        // "a/x" is a value, so it is not a group although the path exists.
        QTest::newRow("key, not group") << QStringList() << QStringLiteral("a/x") << false;
        QTest::newRow("missing") << QStringList() << QStringLiteral("q") << false;
        // A trailing slash makes the path name no group, even when the part before it does.
        QTest::newRow("trailing slash") << QStringList() << QStringLiteral("a/") << false;
        // Inside "a", the path "b" is looked up as "a/b".
        QTest::newRow("relative to stack") << QStringList({QStringLiteral("a")}) << QStringLiteral("b") << true;
        // Inside "a", a top-level group such as "z" is looked up as "a/z" and is not found.
        QTest::newRow("not at top when inside") << QStringList({QStringLiteral("a")}) << QStringLiteral("z") << false;
    }

    void hasGroup()
    {
        QFETCH(QStringList, stack);
        QFETCH(QString, path);
        QFETCH(bool, expected);
        // Each row starts from the same tree, so results do not depend on earlier rows.
        writeIni(treeFixture);
        BaseSettings settings;
        for (const QString& group : stack)
            settings.beginGroup(group);
        QCOMPARE(settings.hasGroup(path), expected);
        // hasGroup() must leave the group stack as it found it.
        QCOMPARE(settings.groups(), stack);
    }

    void remove_data()
    {
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QString>("path");
        // "removed" lists the entries, as fileEntries prints them, that the removal must take out;
        // everything else must stay.
        QTest::addColumn<QStringList>("removed");
        const QStringList none;
        // A full path to a key removes only that key; its sibling "a/b/d" stays.
        QTest::newRow("entry in existing groups") << none << QStringLiteral("a/b/c") << QStringList({"a/b/c=2"});
        QTest::newRow("walk starts at the stack")
            << QStringList({QStringLiteral("a")}) << QStringLiteral("b/c") << QStringList({"a/b/c=2"});
        // With "q" missing in the middle nothing matches, and nothing else under "a" is touched.
        QTest::newRow("missing middle group") << none << QStringLiteral("a/q/c") << none;
        QTest::newRow("missing top group") << none << QStringLiteral("q/b/c") << none;
        QTest::newRow("top entry") << none << QStringLiteral("top") << QStringList({"top=1"});
        // A trailing slash turns the path into a group: everything below "a/b" goes, while "a/x"
        // stays.
        QTest::newRow("trailing slash takes the group")
            << none << QStringLiteral("a/b/") << QStringList({"a/b/c=2", "a/b/d=3"});
        // An empty path at the top level removes nothing, where a plain QSettings::remove with an
        // empty key would clear the whole current group.
        QTest::newRow("empty path at the top removes nothing") << none << QString() << none;
        // A slash alone names no group once the empty part is dropped, and nothing is removed.
        QTest::newRow("slash alone") << none << QStringLiteral("/") << none;
        // With "a" on the stack, the empty path is the current group, so all of "a" goes while
        // "ab" stays.
        QTest::newRow("empty path inside a group takes that group")
            << QStringList({QStringLiteral("a")}) << QString() << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1"});
        // A bare group name takes the whole group, just as with a trailing slash.
        QTest::newRow("group name without slash") << none << QStringLiteral("a")
                                                  << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1"});
        // "a/b/c" is a key, so "a/b/c/" names a group that does not exist, and nothing goes.
        QTest::newRow("prefix of a group name is not it") << none << QStringLiteral("a/b/c/") << none;
    }

    void remove()
    {
        QFETCH(QStringList, stack);
        QFETCH(QString, path);
        QFETCH(QStringList, removed);
        writeIni(treeFixture);
        // The file's entries before the removal are the base from which the expected result is
        // derived.
        const QStringList before = fileEntries();
        {
            // The object is destroyed before the file is listed again, so the removal is finished
            // when fileEntries reads.
            BaseSettings settings;
            for (const QString& group : stack)
                settings.beginGroup(group);
            settings.remove(path);
            // The stack is what the caller left; remove() itself never changes it.
            QCOMPARE(settings.groups(), stack);
        }
        QStringList expected = before;
        // removeOne fails when an entry listed as removed was not in the file to begin with, which
        // catches a wrong data row instead of passing silently.
        for (const QString& entry : removed)
            QVERIFY2(expected.removeOne(entry), qPrintable(entry));
        QCOMPARE(fileEntries(), expected);
    }

    void removeIfPresent()
    {
        {
            // Nothing to remove from a file that is not there: none is made.
            BaseSettings settings;
            // Both a named key and the current group are removed from a file that does not exist.
            settings.remove(QStringLiteral("absent"));
            settings.beginGroup(QStringLiteral("g"));
            settings.remove(QString());
        }
        // Neither removal creates the file: with nothing to remove there is nothing to write.
        QVERIFY(!QFile::exists(iniPath()));
        writeIni(treeFixture);
        const QStringList before = fileEntries();
        {
            BaseSettings settings;
            // A key that is absent and an empty path both leave the file as it was.
            settings.removeIfPresent(QStringLiteral("a/absent"));
            settings.removeIfPresent(QString());
        }
        // Compared as entries; readingNeverWrites checks the bytes and the modification time of
        // the same kind of no-op.
        QCOMPARE(fileEntries(), before);
        {
            BaseSettings settings;
            settings.beginGroup(QStringLiteral("a"));
            // Relative to the stack, so this removes "a/x".
            settings.removeIfPresent(QStringLiteral("x"));
        }
        // Only that entry has to go; the check does not look at the rest of the file.
        QVERIFY(!fileEntries().contains(QStringLiteral("a/x=1")));
    }

    void moveGroup_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        // "announced" lists the keys for which signalSettingChanged is expected, sorted, all of
        // them under the destination.
        QTest::addColumn<QStringList>("announced");
        // Moving "a" to "y" leaves "ab" alone, because only whole group names match.
        QTest::newRow("whole group names only")
            << QStringLiteral("a") << QStringLiteral("y")
            << QStringList({"ab/x=4", "m/c=6", "m/z/c=7", "top=1", "y/b/c=2", "y/b/d=3", "y/x=1", "z/keep=5"})
            << QStringList({"y/b/c", "y/b/d", "y/x"});
        // Moving into an existing group merges: "z/keep" stays beside the moved "z/x".
        QTest::newRow("into an existing group")
            << QStringLiteral("ab") << QStringLiteral("z")
            << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1", "m/c=6", "m/z/c=7", "top=1", "z/keep=5", "z/x=4"})
            << QStringList({"z/x"});
        // The destination lies inside the source; the whole old tree ends up under "a/inner", and
        // nothing remains directly in "a".
        QTest::newRow("into itself")
            << QStringLiteral("a") << QStringLiteral("a/inner")
            << QStringList({"a/inner/b/c=2", "a/inner/b/d=3", "a/inner/x=1", "ab/x=4", "m/c=6", "m/z/c=7", "top=1",
                           "z/keep=5"})
            << QStringList({"a/inner/b/c", "a/inner/b/d", "a/inner/x"});
        // A subgroup moves within its parent group; "a/x" stays where it was.
        QTest::newRow("nested source") << QStringLiteral("a/b") << QStringLiteral("a/e")
                                       << QStringList({"a/e/c=2", "a/e/d=3", "a/x=1", "ab/x=4", "m/c=6", "m/z/c=7", "top=1",
                                                       "z/keep=5"})
                                       << QStringList({"a/e/c", "a/e/d"});
        // "a/x" is a value, not a group, so nothing moves and nothing is announced.
        QTest::newRow("not a group") << QStringLiteral("a/x") << QStringLiteral("q") << QStringList()
                                     << QStringList();
        QTest::newRow("missing") << QStringLiteral("q") << QStringLiteral("r") << QStringList() << QStringList();
        // Moving a group onto itself changes nothing and announces nothing.
        QTest::newRow("onto itself") << QStringLiteral("a") << QStringLiteral("a") << QStringList()
                                     << QStringList();
        // m/c lands where m/z/c was: every value is read before any is written.
        QTest::newRow("onto a name still to move")
            << QStringLiteral("m") << QStringLiteral("m/z")
            << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1", "ab/x=4", "m/z/c=6", "m/z/z/c=7", "top=1", "z/keep=5"})
            << QStringList({"m/z/c", "m/z/z/c"});
    }

    void moveGroup()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, announced);
        // The tree fixture plus [m] holding "c" and a nested "z\c", used by the last row.
        writeIni(treeFixture + "[m]\nc=6\nz\\c=7\n");
        // An empty expected list in the data means the file must stay as it was, taken here before
        // the move.
        if (expected.isEmpty())
            expected = fileEntries(); // unchanged
        // SettingsTools::instance() is the object that announces changes; every change reported
        // during the move is recorded.
        QSignalSpy spy(SettingsTools::instance(), &SettingsTools::signalSettingChanged);
        {
            Settings settings;
            // The object's destruction at the end of this scope comes before the file is checked.
            settings.moveGroup(from, to);
        }
        QCOMPARE(fileEntries(), expected);
        QStringList keys;
        // The first argument of each signal is the changed key; the list is sorted because the
        // order of announcements is not part of the rule.
        for (const QList<QVariant>& call : std::as_const(spy))
            keys.append(call.at(0).toString());
        keys.sort();
        QCOMPARE(keys, announced);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // An empty expected list means the file must be unchanged.
        QTest::addColumn<QStringList>("expected");
        // A key renamed within its group keeps its value; the other keys of "a" stay.
        QTest::newRow("key within a group")
            << QStringLiteral("a/x") << QStringLiteral("a/y")
            << QStringList({"a/b/c=2", "a/b/d=3", "a/y=1", "ab/x=4", "top=1", "z/keep=5"});
        // Renaming a group moves every entry below it.
        QTest::newRow("group") << QStringLiteral("a/b") << QStringLiteral("a/e")
                               << QStringList({"a/e/c=2", "a/e/d=3", "a/x=1", "ab/x=4", "top=1", "z/keep=5"});
        // A key may move to another group; the group "z" disappears because nothing else was in
        // it.
        QTest::newRow("across groups") << QStringLiteral("z/keep") << QStringLiteral("ab/kept")
                                       << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1", "ab/kept=5", "ab/x=4", "top=1"});
        // A key of [General] can be renamed like any other.
        QTest::newRow("top key") << QStringLiteral("top") << QStringLiteral("first")
                                 << QStringList({"a/b/c=2", "a/b/d=3", "a/x=1", "ab/x=4", "first=1", "z/keep=5"});
        QTest::newRow("key to itself") << QStringLiteral("a/x") << QStringLiteral("a/x") << QStringList();
        QTest::newRow("group to itself") << QStringLiteral("a") << QStringLiteral("a") << QStringList();
        // A key cannot become a group below itself; the file is left unchanged.
        QTest::newRow("key into a path below it") << QStringLiteral("a/x") << QStringLiteral("a/x/y")
                                                  << QStringList();
        // Renaming a path that is not there changes nothing.
        QTest::newRow("absent") << QStringLiteral("q/r") << QStringLiteral("q/s") << QStringList();
    }

    void rename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        writeIni(treeFixture);
        // Taken before the rename, so the rename must leave exactly these entries.
        if (expected.isEmpty())
            expected = fileEntries();
        {
            Settings settings;
            settings.rename(from, to);
            // rename() leaves no group on the stack.
            QCOMPARE(settings.groups(), QStringList());
        }
        QCOMPARE(fileEntries(), expected);
    }

    void setValueIfMissing_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("alsoWhenEmpty");
        QTest::addColumn<QString>("expected");
        // An empty byte array here leaves only the section header, so "k" is absent and gets
        // written.
        QTest::newRow("absent") << QByteArray() << false << QStringLiteral("new");
        // A value already there is kept, whether or not empty values count as missing.
        QTest::newRow("present") << QByteArray("k=old\n") << true << QStringLiteral("old");
        // An empty value counts as present unless alsoWhenEmpty is set, so it stays empty.
        QTest::newRow("empty kept") << QByteArray("k=\n") << false << QString();
        // With alsoWhenEmpty set, an empty value is treated as missing and replaced.
        QTest::newRow("empty replaced") << QByteArray("k=\n") << true << QStringLiteral("new");
    }

    void setValueIfMissing()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, alsoWhenEmpty);
        QFETCH(QString, expected);
        // Every row starts with a [g] section, so the key is looked for inside an existing group.
        writeIni("[g]\n" + stored);
        {
            Settings settings;
            settings.beginGroup(QStringLiteral("g"));
            // Relative to the stack, so the key in play is "g/k".
            settings.setValueIfMissing(QStringLiteral("k"), QStringLiteral("new"), alsoWhenEmpty);
        }
        // Read with a plain QSettings, so the result is what any reader of the file sees.
        QSettings plain(iniPath(), QSettings::IniFormat);
        QCOMPARE(plain.value(QStringLiteral("g/k")).toString(), expected);
    }

    void toggleValue()
    {
        QSignalSpy spy(SettingsTools::instance(), &SettingsTools::signalSettingChanged);
        // No file exists after init(), so the first toggle starts from the default false, writes
        // true and returns it.
        QCOMPARE(Settings::toggleValue(QStringLiteral("g/flag"), false), true);
        // The second toggle reads the stored true and writes false.
        QCOMPARE(Settings::toggleValue(QStringLiteral("g/flag"), false), false);
        // The bool is stored as the text "false", the way QSettings writes bools in INI files.
        QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("g/flag")).toString(),
                 QStringLiteral("false"));
        // One announcement per toggle, each naming the key.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("g/flag"));
    }

    // The old value is read as Qt reads a bool, whatever the default.
    void toggleValueOfText_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<QString>("written");
        // Text other than an empty string, "0" or "false" in any letter case reads as true, so
        // "2", "yes" and "maybe" toggle to false.
        QTest::newRow("2") << QByteArray("2") << false << QStringLiteral("false");
        QTest::newRow("yes") << QByteArray("yes") << false << QStringLiteral("false");
        QTest::newRow("maybe") << QByteArray("maybe") << false << QStringLiteral("false");
        // "0" reads as false, so it toggles to true whatever the default.
        QTest::newRow("0") << QByteArray("0") << false << QStringLiteral("true");
        // "FALSE" reads as false whatever its case, so the stored text decides, not the default
        // true.
        QTest::newRow("FALSE") << QByteArray("FALSE") << true << QStringLiteral("true");
        // A quoted empty string is an empty text, which reads as false, so the toggle writes true
        // even with a default of true.
        QTest::newRow("empty") << QByteArray("\"\"") << true << QStringLiteral("true");
    }
    void toggleValueOfText()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, defaultValue);
        QFETCH(QString, written);
        // Each row puts its text as the value of "g/flag".
        writeIni("[g]\nflag=" + stored + "\n");
        // The return value is the new value written, the opposite of how the stored text reads.
        QCOMPARE(Settings::toggleValue(QStringLiteral("g/flag"), defaultValue), written == QLatin1String("true"));
        QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("g/flag")).toString(), written);
    }

    void arrays()
    {
        // The second item holds commas, an equals sign, a semicolon and a non-ASCII letter, which
        // INI text must escape or quote to keep in one value.
        const QList<QVariantHash> items = {
            {{QStringLiteral("name"), QStringLiteral("first")}, {QStringLiteral("size"), QStringLiteral("12")}},
            {{QStringLiteral("name"), QStringLiteral("second, with = and ; and \u00e9")}},
        };
        // The strings include leading and trailing blanks, an empty string, a slash and a
        // backslash, each of which would change meaning in a key or a plain value if left
        // unescaped.
        const QStringList strings = {QStringLiteral("one"), QStringLiteral(" two, three "), QString(),
                                     QStringLiteral("\u00fcber/\\path")};
        {
            Settings settings;
            settings.beginGroup(QStringLiteral("lists"));
            // Both arrays go under the "lists" group on the stack.
            settings.writeArray(QStringLiteral("items"), items);
            settings.writeStringList(QStringLiteral("strings"), strings);
        }
        {
            // A new object reads what the first wrote, so the values come from the file and not
            // from the writer's own state.
            Settings settings;
            settings.beginGroup(QStringLiteral("lists"));
            QCOMPARE(settings.readArray(QStringLiteral("items")), items);
            QCOMPARE(settings.readStringList(QStringLiteral("strings")), strings);
            // A missing array reads as empty, both as values and as hashes.
            QCOMPARE(settings.readValueArray(QStringLiteral("never")), QVariantList());
            QCOMPARE(settings.readArray(QStringLiteral("never")), QList<QVariantHash>());
        }
        // The layout another QSettings reader expects.
        QSettings plain(iniPath(), QSettings::IniFormat);
        // QSettings sees a size entry of 4 for the strings array.
        QCOMPARE(plain.value(QStringLiteral("lists/strings/size")).toInt(), 4);
        // Array indices in the file start at 1, so "2/val" holds strings.at(1).
        QCOMPARE(plain.value(QStringLiteral("lists/strings/2/val")).toString(), strings.at(1));
        // Element 1 of "items" is the first item, whose "size" field is the text "12"; a field
        // named "size" inside an element does not clash with the array's own size entry.
        QCOMPARE(plain.value(QStringLiteral("lists/items/1/size")).toString(), QStringLiteral("12"));
    }

    // A size that promises far more elements than the file holds gives the
    // elements present, at once. In a child: following the size would take
    // hours and all memory.
    void arrayWithDamagedSize()
    {
        // In the child the body runs under the 30 s limit runCurrentTestInChild sets.
        RUN_IN_CHILD();
        // The strings array claims 2147483647 elements but holds two; the items array claims
        // 99999999 and holds one entry, at index 3.
        writeIni("[lists]\nstrings\\1\\val=a\nstrings\\2\\val=b\nstrings\\size=2147483647\n"
                 "items\\size=99999999\nitems\\3\\k=v\n");
        BaseSettings settings;
        settings.beginGroup(QStringLiteral("lists"));
        // Only the two elements present come back, not two billion empty ones.
        QCOMPARE(settings.readStringList(QStringLiteral("strings")), QStringList({"a", "b"}));
        const QList<QVariantHash> items = settings.readArray(QStringLiteral("items"));
        // Reading stops at the highest index present: index 3 gives three elements, the first two
        // with no fields.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(2).value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        QVERIFY(items.at(0).isEmpty());
    }

    // A QDateTime given to setValue is stored as text that any reader parses,
    // not as QSettings' binary form.
    void dateTimeValuesAreText()
    {
        // 09:08:09 at UTC+2 is 07:08:09 UTC, so the stored text must show the UTC time with "Z".
        const QDateTime local(QDate(2024, 5, 6), QTime(9, 8, 9), Qt::OffsetFromUTC, 2 * 3600);
        {
            Settings settings;
            settings.setValue(QStringLiteral("g/when"), local);
            // Milliseconds are kept when they are not zero.
            settings.setValue(QStringLiteral("g/precise"),
                              QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC));
        }
        const QByteArray text = readIni();
        // The local offset is not kept: the text holds the UTC time ending in "Z".
        QVERIFY2(text.contains("when=2024-05-06T07:08:09Z\n"), text.constData());
        // The 250 ms show as ".250" before the "Z".
        QVERIFY2(text.contains("precise=2024-05-06T07:08:09.250Z\n"), text.constData());
        // QSettings would store a QDateTime as "@DateTime(...)"; the layer must not.
        QVERIFY(!text.contains("@DateTime"));
    }

    void ntpDateTimeRoundTrip()
    {
        // 09:08:09.700 at UTC+2; the network time keeps whole seconds only, unlike setValue of a
        // QDateTime, so the stored text is 07:08:09Z.
        const QDateTime local(QDate(2024, 5, 6), QTime(9, 8, 9, 700), Qt::OffsetFromUTC, 2 * 3600);
        QSignalSpy spy(SettingsTools::instance(), &SettingsTools::signalSettingChanged);
        SettingsTools::setNtpDateTime(local);
        // Setting the network time announces no change through signalSettingChanged.
        QCOMPARE(spy.count(), 0);

        // A second reader: the file's text, and a plain QSettings over it.
        QVERIFY2(readIni().contains("[ntp]\ndateTime=2024-05-06T07:08:09Z\n"), readIni().constData());
        // A plain QSettings reads the value as text, which Qt's ISO parser then reads.
        const QString stored =
            QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("ntp/dateTime")).toString();
        const QDateTime parsed = QDateTime::fromString(stored, Qt::ISODate);
        // The trailing "Z" makes the parsed value UTC.
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
        // The 700 ms are gone: only whole seconds are stored.
        QCOMPARE(parsed, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

        // The layer's own reader gives back the same instant, also in UTC.
        const QDateTime back = SettingsTools::ntpDateTime();
        QCOMPARE(back, parsed);
        QCOMPARE(back.timeSpec(), Qt::UTC);

        // An invalid date-time removes the key rather than storing an empty value.
        SettingsTools::setNtpDateTime(QDateTime());
        QVERIFY(!SettingsTools::ntpDateTime().isValid());
        QVERIFY(!QSettings(iniPath(), QSettings::IniFormat).contains(QStringLiteral("ntp/dateTime")));
    }

    void ntpDateTimeRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QDateTime>("expected");
        // The one instant every valid row must give, in UTC.
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        // An empty array means no file is written at all.
        QTest::newRow("absent") << QByteArray() << QDateTime();
        // The same text under another group is not read.
        QTest::newRow("no ntp group") << QByteArray("[common]\ndateTime=2024-05-06T07:08:09Z\n") << QDateTime();
        QTest::newRow("utc text") << QByteArray("[ntp]\ndateTime=2024-05-06T07:08:09Z\n") << when;
        // An offset is converted: 09:08:09 at +02:00 is 07:08:09 UTC.
        QTest::newRow("offset text") << QByteArray("[ntp]\ndateTime=2024-05-06T09:08:09+02:00\n") << when;
        // Text with no zone is taken as UTC; main() sets local time three hours east of UTC, so a
        // reading as local time would be off by three hours.
        QTest::newRow("no zone is utc") << QByteArray("[ntp]\ndateTime=2024-05-06T07:08:09\n") << when;
        // Blanks around the text inside the quotes are dropped before parsing.
        QTest::newRow("blanks around") << QByteArray("[ntp]\ndateTime=\"  2024-05-06T07:08:09Z \"\n") << when;
        QTest::newRow("garbage") << QByteArray("[ntp]\ndateTime=yesterday\n") << QDateTime();
        // A month of 13 and a day of 45 make no date, so the value reads as missing.
        QTest::newRow("impossible date") << QByteArray("[ntp]\ndateTime=2024-13-45T07:08:09Z\n") << QDateTime();
        QTest::newRow("empty") << QByteArray("[ntp]\ndateTime=\n") << QDateTime();
        // The comma makes QSettings read the value as a list of two strings, which is not taken as
        // a date.
        QTest::newRow("list") << QByteArray("[ntp]\ndateTime=2024-05-06, 07:08\n") << QDateTime();
        // Raw bytes that are not text give no date.
        QTest::newRow("binary bytes") << BYTES("[ntp]\ndateTime=\x01\xff\xfe\x80\n") << QDateTime();
        // A damaged binary form reads as missing instead of failing.
        QTest::newRow("damaged qt form") << QByteArray("[ntp]\ndateTime=@DateTime(\\0\\0)\n") << QDateTime();
    }

    void ntpDateTimeRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(QDateTime, expected);
        // Rows with no file leave the settings path as init() left it: absent.
        if (!file.isEmpty())
            writeIni(file);
        const QDateTime read = SettingsTools::ntpDateTime();
        QCOMPARE(read, expected);
        // Every valid result must be in UTC, not merely the same instant at another offset.
        if (expected.isValid())
            QCOMPARE(read.timeSpec(), Qt::UTC);
    }

    // What an older program stored in QSettings' binary form still reads.
    void ntpDateTimeInQtsOwnForm()
    {
        const QDateTime when(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
        {
            // A plain QSettings stores a QDateTime in its binary form, as other programs built on
            // QSettings would.
            QSettings plain(iniPath(), QSettings::IniFormat);
            plain.setValue(QStringLiteral("ntp/dateTime"), when);
        }
        // The file really holds the binary form, so the next check reads that form, not text.
        QVERIFY(readIni().contains("@DateTime"));
        QCOMPARE(SettingsTools::ntpDateTime(), when);
    }

    // A hand-edited or damaged file is read with the defaults for what cannot
    // be read, and reading never writes it: not during use, not when the
    // object is destroyed.
    void readingNeverWrites_data()
    {
        QTest::addColumn<QByteArray>("file");
        // The well-formed row is the only one that sets maximizeOpenedDocuments to true.
        QTest::newRow("well formed") << treeFixture + "[common]\nmaximizeOpenedDocuments=true\n";
        QTest::newRow("binary bytes")
            << BYTES("[common]\nshowExtensions=\x01\xff\xfe\0garbage\n[a]\nx=\x80\x81\n\0\0\0");
        // The file ends in the middle of a value, with no line break.
        QTest::newRow("half a line") << QByteArray("[common]\nshowExtensions=fal");
        // The file ends in the middle of a section header.
        QTest::newRow("half a section") << QByteArray("[comm");
        // A 4 MiB value, read like any other.
        QTest::newRow("huge value") << "[common]\nshowExtensions=" + QByteArray(4 * 1024 * 1024, 'x') + "\n";
        // The same section twice, with different values for one key.
        QTest::newRow("duplicate sections")
            << QByteArray("[common]\nshowExtensions=maybe\n[a]\nx=1\n[common]\nshowExtensions=perhaps\n");
        // Lone CR characters instead of line breaks.
        QTest::newRow("no newline, CR only") << QByteArray("[common]\rshowExtensions=0x\r[a]\rx=1");
        QTest::newRow("empty") << QByteArray();
    }

    void readingNeverWrites()
    {
        QFETCH(QByteArray, file);
        writeIni(file);
        // Taken right after writeIni, so it holds the time stampIni set.
        const struct timespec before = iniMtime();
        {
            Settings settings;
            // Each call below reads, or asks to change something that is not there; the return
            // values do not matter here, only that the file stays untouched.
            settings.value(QStringLiteral("common/showExtensions"));
            settings.contains(QStringLiteral("a/x"));
            settings.allKeys();
            settings.childGroups();
            settings.childKeys();
            settings.hasGroup(QStringLiteral("a/b"));
            settings.readArray(QStringLiteral("a"));
            settings.readStringList(QStringLiteral("a"));
            // Operations that find nothing to change.
            settings.remove(QStringLiteral("a/absent"));
            settings.remove(QStringLiteral("absent/x"));
            settings.remove(QString());
            settings.removeIfPresent(QStringLiteral("absent"));
            // Moving a group that does not exist has nothing to write.
            settings.moveGroup(QStringLiteral("absent"), QStringLiteral("elsewhere"));
            settings.rename(QStringLiteral("absent/x"), QStringLiteral("absent/y"));
            // Renaming a group onto itself has nothing to write.
            settings.rename(QStringLiteral("a"), QStringLiteral("a"));
            // No row stores false for showExtensions in a readable form, so the default true
            // stands.
            QVERIFY(SettingsTools::showExtensions());
            // Only the well-formed row holds maximizeOpenedDocuments=true; every other row gives
            // the default false.
            QCOMPARE(SettingsTools::maximizeOpenedDocuments(), file.startsWith(treeFixture));
            // No row sets a font size, and every row leaves it at 4.
            QCOMPARE(SettingsTools::fontSize(), 4);
            // No row has an [ntp] section, so no date is read.
            QVERIFY(!SettingsTools::ntpDateTime().isValid());
        }
        // Lets any deferred QSettings work run before the file is compared, so a write made late
        // would still show.
        QCoreApplication::processEvents(); // QSettings' deferred update, if any
        // The exact bytes written by writeIni, not merely the same entries.
        QCOMPARE(readIni(), file);
        const struct timespec after = iniMtime();
        // Both parts of the time still equal what stampIni set; a write would have given the
        // current time.
        QCOMPARE(after.tv_sec, before.tv_sec);
        QCOMPARE(after.tv_nsec, before.tv_nsec);
        // A read takes no lock, so no lock file is left.
        QVERIFY(!QFile::exists(iniPath() + QStringLiteral(".lock")));

        // The check above sees a write when there is one.
        {
            Settings settings;
            // A real change, to show that this test would notice a write.
            settings.setValue(QStringLiteral("common/showExtensions"), false);
        }
        QVERIFY(readIni() != file);
        // The real write gives the file the current time, which differs in seconds from the stamp
        // years back.
        QVERIFY(iniMtime().tv_sec != before.tv_sec);
        // The new value is read back: false, where the defaults give true.
        QVERIFY(!SettingsTools::showExtensions());
    }

    // What is not a regular file of a sane size at the settings path is never
    // opened: a FIFO would block the reader, a device would be read without
    // end. Each case runs in a child process with a time limit, so that a
    // regression fails instead of hanging the suite.
    void notARegularFile_data()
    {
        // Each row names what is put at the settings path in place of a regular file.
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("link to a fifo") << QStringLiteral("linkToFifo");
        QTest::newRow("link to a device") << QStringLiteral("linkToDevice");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("oversized") << QStringLiteral("oversized");
        QTest::newRow("link loop") << QStringLiteral("loop");
    }

    void notARegularFile()
    {
        // Fetched before RUN_IN_CHILD, so parent and child run the same row.
        QFETCH(QString, kind);
        RUN_IN_CHILD();

        const QByteArray path = QFile::encodeName(iniPath());
        QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
        // The FIFO a link points to lives in the sandbox root, outside the settings folder.
        const QByteArray fifo = QFile::encodeName(TestSupport::Sandbox::root()) + "/fifo";
        if (kind == QLatin1String("fifo")) {
            // A FIFO at the path itself: opening it for reading would block until a writer
            // appears.
            QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        } else if (kind == QLatin1String("linkToFifo")) {
            QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
            QVERIFY(::symlink(fifo.constData(), path.constData()) == 0);
        } else if (kind == QLatin1String("linkToDevice")) {
            // Reading /dev/zero never reaches an end.
            QVERIFY(::symlink("/dev/zero", path.constData()) == 0);
        } else if (kind == QLatin1String("folder")) {
            // A folder where the file should be.
            QVERIFY(QDir().mkdir(iniPath()));
        } else if (kind == QLatin1String("oversized")) {
            QFile file(iniPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[common]\nshowExtensions=false\n");
            // One byte past the largest size the layer accepts; resize fills the rest with zeros.
            QVERIFY(file.resize(BaseSettings::maximumFileSize + 1));
        } else if (kind == QLatin1String("loop")) {
            // A link pointing to itself, so any open through it fails with a loop error.
            QVERIFY(::symlink(path.constData(), path.constData()) == 0);
        }
        struct stat before = {};
        // lstat looks at the entry itself, not at what a link points to, so each kind can be
        // compared before and after.
        QVERIFY(::lstat(path.constData(), &before) == 0);

        // Collects log lines from here on, to check that one of them names the file.
        TestSupport::LogCapture log;
        QSignalSpy spy(SettingsTools::instance(), &SettingsTools::signalSettingChanged);
        {
            Settings settings;
            // Not backed: the layer will neither read nor write this path.
            QVERIFY(!settings.isBacked());
            // The reported path is still the settings path, whatever sits there.
            QCOMPARE(settings.fileName(), iniPath());
            // Reads give the default passed in, here 42, as if the file were empty.
            QCOMPARE(settings.value(QStringLiteral("common/showExtensions"), 42), QVariant(42));
            QCOMPARE(settings.allKeys(), QStringList());
            QVERIFY(!settings.hasGroup(QStringLiteral("common")));
            // These writes must all be dropped; none may open, replace or remove what is at the
            // path.
            settings.setValue(QStringLiteral("common/showExtensions"), false);
            settings.writeStringList(QStringLiteral("list"), {QStringLiteral("x")});
            settings.remove(QStringLiteral("common/"));
        }
        // showExtensions() keeps its default: the false written above never landed.
        QVERIFY(SettingsTools::showExtensions());
        SettingsTools::setNtpDateTime(QDateTime::currentDateTimeUtc());
        // No write happened, so none was announced.
        QCOMPARE(spy.count(), 0);
        // A log line names the path, so the reason the file is ignored can be found.
        QVERIFY2(log.contains(iniPath()), qPrintable(log.lines().join(QLatin1Char('\n'))));

        // With nothing usable at the path, createQSettings gives no object instead of one that
        // would open it.
        std::unique_ptr<QSettings> direct(BaseSettings::createQSettings(QString()));
        QVERIFY(!direct);

        struct stat after = {};
        QVERIFY(::lstat(path.constData(), &after) == 0);
        // Same mode, inode, size and nanosecond part of the time: the entry was neither replaced,
        // grown, cut nor touched.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Only the entry at the settings path is in its folder: no lock file, temporary file or
        // backup was left beside it. QDir::System makes FIFOs and broken links show in the
        // listing.
        QCOMPARE(QDir(QFileInfo(iniPath()).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList({QStringLiteral("Quillara.ini")}));
    }

    // QSettings reads the organisation's and the system's files when it is
    // made, whatever fallbacks say afterwards; only the product's file may be
    // opened, so FIFOs there block nothing.
    void fallbackFilesAreNotOpened()
    {
        // In a child with a time limit, since a FIFO that were opened would block until the limit
        // ends the child.
        RUN_IN_CHILD();
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        const QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        QVERIFY(QDir().mkpath(configHome));
        QVERIFY(QDir().mkpath(configDirs + QStringLiteral("/Korvanta")));
        // The three places QSettings looks besides the product's file: the organisation-wide file
        // in the user's folder and both files in the system folder.
        const QStringList fifos = {configHome + QStringLiteral("/Korvanta.ini"),
                                   configDirs + QStringLiteral("/Korvanta/Quillara.ini"),
                                   configDirs + QStringLiteral("/Korvanta.ini")};
        // No writer ever opens these FIFOs, so a reader opening any of them would wait forever.
        for (const QString& fifo : fifos)
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        {
            Settings settings;
            // The product's own file is still usable: the FIFOs beside it do not make it unbacked.
            QVERIFY(settings.isBacked());
            // Nothing is read from the fallbacks.
            QVERIFY(!settings.contains(QStringLiteral("common/showExtensions")));
            settings.setValue(QStringLiteral("common/showExtensions"), false);
        }
        // The write lands and reads back as false.
        QVERIFY(!SettingsTools::showExtensions());
        // The value is in the product's file itself.
        QVERIFY(readIni().contains("showExtensions=false"));
    }

    // QSettings decodes "@Variant(...)" and "@DateTime(...)" values through
    // QDataStream, where a damaged count makes it reserve gigabytes: a
    // 70-byte file once took 24 GB and minutes. A file holding such a value
    // of any type but the bounded ones is not used. In a child with a memory
    // limit, so that a regression fails instead of exhausting the machine.
    void storedVariants_data()
    {
        // "value" is the text after "key=" in section [n]; "used" says whether the file as a whole
        // is still used.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("used");
        // The rows differ only in what follows "@Variant(" or "@DateTime(" and in where the marker
        // stands; the row names say what each one holds.
        QTest::newRow("date-time as Qt writes it")
            << QByteArray("@DateTime(\\0\\0\\0\\x10\\0\\0%\\x8e\\xcb\\x4l\\x8cQ\\x1)") << true;
        QTest::newRow("bytes") << QByteArray("@Variant(\\0\\0\\0\\f\\0\\0\\0\\0\\x3\\x61\\x62\\x63)") << true;
        QTest::newRow("list, letter id") << QByteArray("\"@Variant(\\0\\0\\0\\t\\0\\x7f\\xff)\"") << false;
        // A marker that is not at the start of the value is plain text, so the file stays in use.
        QTest::newRow("inside other text") << QByteArray("x@Variant(\\0\\0\\0\\t\\0\\x7f\\xff)") << true;
        QTest::newRow("bytes, hex id") << QByteArray("@Variant(\\0\\0\\0\\xc\\0\\0\\0\\0\\x3xyz)") << true;
        QTest::newRow("polygon with a huge count")
            << QByteArray("@DateTime(\\0\\0\\0Vx1Q\\\\0x1)") << false;
        QTest::newRow("list with a huge count")
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\xff\\xff\\xff\\xff)") << false;
        QTest::newRow("list, hex id") << QByteArray("@Variant(\\0\\0\\0\\x9\\0\\x7f\\xff\\xff\\xff)") << false;
        QTest::newRow("user type") << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QList)") << false;
        // A marker inside a comma-separated list is decoded by QSettings for that element, so it
        // counts too.
        QTest::newRow("in a list") << QByteArray("a, @Variant(\\0\\0\\0\\x9\\0\\x7f\\xff)") << false;
        // Escapes that spell the marker's first character still spell the marker once QSettings
        // unescapes the text.
        QTest::newRow("hex-escaped at") << QByteArray("\\x40Variant(\\0\\0\\0\\x9\\0\\x7f\\xff)") << false;
        QTest::newRow("long hex-escaped at") << QByteArray("\\x10040Variant(\\0\\0\\0\\x9\\0\\x7f)") << false;
        QTest::newRow("octal-escaped at") << QByteArray("\\100Variant(\\0\\0\\0\\x9\\0\\x7f\\xff)") << false;
        QTest::newRow("three-digit id") << QByteArray("@Variant(\\0\\0\\0\\x109\\0\\x7f\\xff)") << false;
        // Escapes that do not spell a marker leave the value as plain text.
        QTest::newRow("plain text with escapes") << QByteArray("tab\\there \\x41 \\\\x40") << true;
        // Values Qt writes itself, and the same with one count or length
        // larger than the bytes that follow.
        QTest::newRow("map") << QByteArray("@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\x61\\0\\0\\0\\x2\\0\\0\\0\\x1)")
                             << true;
        // Each damaged row changes one count or length of the row before it, so the rest of the
        // stream stays as Qt wrote it.
        QTest::newRow("map, huge count")
            << QByteArray("@Variant(\\0\\0\\0\\b\\x10\\0\\0\\x1\\0\\0\\0\\x2\\0\\x61\\0\\0\\0\\x2\\0\\0\\0\\x1)") << false;
        QTest::newRow("map, long key")
            << QByteArray("@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\x1\\x2\\0\\x61\\0\\0\\0\\x2\\0\\0\\0\\x1)") << false;
        QTest::newRow("hash") << QByteArray("@Variant(\\0\\0\\0\\x1c\\0\\0\\0\\x1\\0\\0\\0\\x2\\0k\\0\\0\\0\\x15\\0\\0\\0\\x3\\0\\0\\0\\x4)")
                              << true;
        QTest::newRow("color") << QByteArray("@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\x1\\x1\\x2\\x2\\x3\\x3\\0\\0)") << true;
        QTest::newRow("nested list")
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\0\\x5)") << true;
        QTest::newRow("nested list, inner count huge")
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\t\\x7f\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\0\\x5)") << false;
        QTest::newRow("string list, odd length")
            << QByteArray("@Variant(\\0\\0\\0\\v\\0\\0\\0\\x1\\0\\0\\0\\x3\\0\\x61\\0)") << false;
        // A type id the layer does not know stops the file from being used.
        QTest::newRow("unknown type id") << QByteArray("@Variant(\\0\\0\\0\\x1b\\0\\0\\0\\0)") << false;
        // Containers of Qt's own types, which it streams by their type name,
        // and the same damaged or of types that Qt cannot stream.
        QTest::newRow("int list") << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>\\0\\0\\0\\0\\x2\\0\\0\\0\\x1\\0\\0\\0\\x2)")
                                  << true;
        // A count far beyond the bytes that follow would make QDataStream reserve a huge block
        // before reading.
        QTest::newRow("int list, huge count")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>\\0\\x7f\\xff\\xff\\xff\\0\\0\\0\\x1)") << false;
        QTest::newRow("int list, count beyond the bytes")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>\\0\\0\\0\\0\\x3\\0\\0\\0\\x1\\0\\0\\0\\x2)") << false;
        QTest::newRow("int list, cut element")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>\\0\\0\\0\\0\\x2\\0\\0\\0\\x1\\0\\0)") << false;
        QTest::newRow("int map")
            << QByteArray("\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12QMap<QString,int>\\0\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\x61\\0\\0\\0\\x1)\"")
            << true;
        QTest::newRow("int map, huge count")
            << QByteArray("\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12QMap<QString,int>\\0\\x10\\0\\0\\x1\\0\\0\\0\\x2\\0\\x61\\0\\0\\0\\x1)\"")
            << false;
        QTest::newRow("int map, cut key")
            << QByteArray("\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x12QMap<QString,int>\\0\\0\\0\\0\\x1\\0\\0\\0\\b\\0\\x61\\0\\0\\0\\x1)\"")
            << false;
        QTest::newRow("pair list, cut text")
            << QByteArray("\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1eQList<std::pair<int,QString>>\\0\\0\\0\\0\\x1\\0\\0\\0\\x1\\0\\0\\x1\\0\\0\\x61)\"")
            << false;
        QTest::newRow("list map, inner count huge")
            << QByteArray("\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x19QMap<QString,QList<int>>\\0\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\x61\\x7f\\xff\\xff\\xff\\0\\0\\0\\x1)\"")
            << false;
        QTest::newRow("list of variants holding an int list, count huge")
            << QByteArray("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>\\0\\x7f\\xff\\xff\\xff)") << false;
        // The length before the name is computed as 20 * 7 + 3 + 1: seven characters for each
        // level's "QList<" and ">", three for "int", and one more; twenty levels are accepted.
        QTest::newRow("list of empty lists nested 20 deep")
            << "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x" + QByteArray::number(20 * 7 + 3 + 1, 16) + QByteArray("QList<").repeated(20)
                   + "int" + QByteArray(">").repeated(20) + "\\0\\0\\0\\0\\0)"
            << true;
        // Thirty-eight levels are refused, so the limit on named nesting lies between twenty and
        // thirty-eight.
        QTest::newRow("list nested too deep")
            << "@Variant(\\0\\0\\0\\x7f\\0\\0\\x1\\xe" + QByteArray("QList<").repeated(38) + "int"
                   + QByteArray(">").repeated(38) + "\\0\\0\\0\\0\\0)"
            << false;
        // Elements of zero size would let a huge count pass any check that compares element bytes
        // with the bytes left.
        QTest::newRow("list of zero-size elements, huge count")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x16QList<std::nullptr_t>\\0\\x7f\\xff\\xff\\xff)") << false;
        // Containers of types that are not among those accepted by name are refused, even when
        // empty.
        QTest::newRow("list of enums")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x17QList<Qt::CursorShape>\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("list of long") << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\fQList<long>\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("standard vector")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x11std::vector<int>\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("unknown type name")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQFoo<int>\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("name not closed")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQList<int\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("map of one type")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xeQMap<QString>\\0\\0\\0\\0\\0)") << false;
        QTest::newRow("name without its end")
            << QByteArray("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\vQList<int>x\\0\\0\\0\\0)") << false;
        // A bit count larger than the bytes given.
        QTest::newRow("bits beyond the end") << QByteArray("@Variant(\\0\\0\\0\\r\\0\\x1\\0\\0\\xff)") << false;
        QTest::newRow("region that is not rectangles")
            << QByteArray("@Variant(\\0\\0\\0H\\0\\0\\0\\b\\0\\0\\0\\x6\\xff\\xff\\xff\\xff)") << false;
        // A stream that ends early stops QDataStream: it reads as missing.
        QTest::newRow("date-time emptied") << QByteArray("@DateTime()") << true;
        QTest::newRow("date-time with bytes left after emptying") << QByteArray("@DateTime()\\x1)") << true;
        // A stream that stops short of a whole value is accepted: it reads as missing and does not
        // make the file unused.
        QTest::newRow("rectangle cut short") << QByteArray("@Variant(\\0\\0\\0\\x13\\0\\0\\0\\x1)") << true;
        // The date-time marker carrying the stream of another type is refused.
        QTest::newRow("date-time form of another type")
            << QByteArray("@DateTime(\\0\\0\\0\\t\\0\\0\\0\\0\\x1)") << false;
        // Forty levels of nested variant lists are refused, while the next row shows that twenty
        // are accepted.
        QTest::newRow("deep nesting") << "@Variant(" + QByteArray("\\0\\0\\0\\t\\0\\0\\0\\x1").repeated(40) + ")"
                                      << false;
        QTest::newRow("nesting Qt could write") << "@Variant(" + QByteArray("\\0\\0\\0\\t\\0\\0\\0\\x1").repeated(20)
                                                       + "\\0\\0\\0\\x2\\0\\0\\0\\x1)"
                                                << true;
        // A raw byte above 0x7f inside the escaped stream is refused.
        QTest::newRow("raw byte above 0x7f") << QByteArray("@Variant(\\0\\0\\0\\x2\\0\\0\\0\\xff\xe9)") << false;
    }

    void storedVariants()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, used);
        // Runs the row in a child, so the memory limit below ends with that child and no
        // allocation can reach the rest of the machine.
        RUN_IN_CHILD();
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer refuses such allocations itself and needs its address
        // space.
        const struct rlimit limit = {4ull << 30, 4ull << 30};
        // 4 GiB of address space: an allocation of tens of gigabytes fails at once instead of
        // being attempted.
        QVERIFY(::setrlimit(RLIMIT_AS, &limit) == 0);
#endif
        // showExtensions=false comes before the value, so whether the file was used shows in
        // showExtensions().
        const QByteArray file = "[common]\nshowExtensions=false\n[n]\nkey=" + value + "\n";
        writeIni(file);
        {
            Settings settings;
            // isBacked() must already tell whether the file is used.
            QCOMPARE(settings.isBacked(), used);
            // allKeys() and value() go through every decode path; neither may crash or allocate
            // without bound.
            settings.allKeys();
            settings.value(QStringLiteral("n/key"));
        }
        // With the file used, the stored false is read; with it not used, the default true stands.
        QCOMPARE(SettingsTools::showExtensions(), !used);
        // Even when the file is refused, it stays byte for byte as it was.
        QCOMPARE(readIni(), file);
    }

    // Whatever QSettings itself writes stays readable, at the top and
    // nested in lists, maps and hashes.
    void storedVariantsQtWrites()
    {
        // A small image used directly and inside a pixmap and a texture brush.
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QLinearGradient linear(0, 0, 1, 1);
        linear.setColorAt(0, Qt::red);
        linear.setColorAt(1, Qt::green);
        QRadialGradient radial(1, 2, 3);
        radial.setColorAt(0.5, Qt::yellow);
        // A curve with a custom segment streams extra data that a standard easing type does not.
        QEasingCurve bezier(QEasingCurve::BezierSpline);
        bezier.addCubicBezierSegment(QPointF(0.1, 0.2), QPointF(0.3, 0.4), QPointF(1, 1));
        QTextCharFormat format;
        format.setFontItalic(true);
        format.setForeground(QColor(Qt::red));
        // One entry for every kind of value QSettings can store; most are written in its
        // "@Variant(...)" form.
        QVariantMap values = {
            {QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}}},
            {QStringLiteral("hash"), QVariantHash{{QStringLiteral("k"), QSize(3, 4)}}},
            {QStringLiteral("nestedList"),
             QVariantList{QVariantList{1, QVariantList{2.5, QColor(Qt::red)}}, QStringLiteral("s")}},
            {QStringLiteral("stringList"),
             QVariant::fromValue(QVariantList{QStringList{QStringLiteral("a"), QStringLiteral("b,c")}})},
            {QStringLiteral("byteArrays"),
             QVariant::fromValue(QVariantList{QVariant::fromValue(QByteArrayList{"a", "b"})})},
            {QStringLiteral("color"), QColor(1, 2, 3, 4)},
            {QStringLiteral("font"), QFont(QStringLiteral("Sans"), 10)},
            {QStringLiteral("image"), image},
            {QStringLiteral("pixmap"), QPixmap::fromImage(image)},
            {QStringLiteral("brush"), QBrush(Qt::red, Qt::Dense3Pattern)},
            {QStringLiteral("linear"), QBrush(linear)},
            {QStringLiteral("radial"), QBrush(radial)},
            {QStringLiteral("texture"), QBrush(QPixmap::fromImage(image))},
            {QStringLiteral("palette"), QPalette(Qt::red)},
            {QStringLiteral("polygon"), QPolygon({QPoint(1, 2), QPoint(3, 4)})},
            {QStringLiteral("polygonF"), QPolygonF({QPointF(1.5, 2)})},
            {QStringLiteral("region"), QRegion(1, 2, 3, 4).united(QRegion(10, 10, 2, 2))},
            {QStringLiteral("emptyRegion"), QRegion()},
            {QStringLiteral("cursor"), QCursor(Qt::WaitCursor)},
            {QStringLiteral("keys"), QVariantList{QKeySequence(QStringLiteral("Ctrl+S, Ctrl+Q"))}},
            {QStringLiteral("pen"), QPen(QBrush(Qt::blue), 2.5, Qt::DashLine)},
            {QStringLiteral("textLength"), QTextLength(QTextLength::FixedLength, 2)},
            {QStringLiteral("textFormat"), QVariant::fromValue(QTextFormat(format))},
            {QStringLiteral("transform"), QTransform(1, 2, 3, 4, 5, 6)},
            {QStringLiteral("matrix"), QMatrix4x4()},
            {QStringLiteral("vector2"), QVector2D(1, 2)},
            {QStringLiteral("vector3"), QVector3D(1, 2, 3)},
            {QStringLiteral("vector4"), QVector4D(1, 2, 3, 4)},
            {QStringLiteral("quaternion"), QQuaternion(1, 2, 3, 4)},
            {QStringLiteral("sizePolicy"),
             QVariant::fromValue(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed))},
            {QStringLiteral("bitArray"), QBitArray(13, true)},
            {QStringLiteral("easing"), QEasingCurve(QEasingCurve::InOutQuad)},
            {QStringLiteral("bezier"), bezier},
            {QStringLiteral("uuid"), QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))},
            {QStringLiteral("regularExpression"), QRegularExpression(QStringLiteral("a+b"))},
            {QStringLiteral("locale"), QLocale(QStringLiteral("de_DE"))},
            {QStringLiteral("jsonValue"), QJsonValue(QStringLiteral("x"))},
            {QStringLiteral("jsonObject"), QJsonObject{{QStringLiteral("a"), 1}}},
            {QStringLiteral("jsonArray"), QJsonArray{1, 2}},
            {QStringLiteral("jsonDocument"), QJsonDocument(QJsonObject{{QStringLiteral("a"), 1}})},
            {QStringLiteral("cborValue"), QVariant::fromValue(QCborValue(7))},
            {QStringLiteral("cborMap"), QVariant::fromValue(QCborMap{{1, 2}})},
            {QStringLiteral("long"), QVariant::fromValue(long(-5))},
            {QStringLiteral("short"), QVariant::fromValue(short(-5))},
            {QStringLiteral("unsignedChar"), QVariant::fromValue(uchar(5))},
            {QStringLiteral("float"), QVariant::fromValue(1.5f)},
            {QStringLiteral("char16"), QVariant::fromValue(char16_t(u'x'))},
            {QStringLiteral("pair"), QVariant::fromValue(QVariantPair(1, QStringLiteral("two")))},
            {QStringLiteral("localDateTime"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 41))},
            {QStringLiteral("offsetDateTime"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::OffsetFromUTC, 3600)},
            {QStringLiteral("zoneDateTime"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone("Europe/Paris"))},
            {QStringLiteral("offsetZoneDateTime"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone(3600))},
            {QStringLiteral("dateTimes"),
             QVariantList{QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC), QDate(2024, 5, 6)}},
            {QStringLiteral("date"), QDate(2024, 5, 6)},
            {QStringLiteral("time"), QTime(7, 8, 9)},
            {QStringLiteral("dateTime"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)},
            {QStringLiteral("url"), QUrl(QStringLiteral("https://example.com/a?b=c"))},
            {QStringLiteral("char"), QVariant::fromValue(QChar(u'x'))},
            {QStringLiteral("rectF"), QRectF(1.5, 2, 3, 4)},
            {QStringLiteral("sizeF"), QSizeF(1.5, 2)},
            {QStringLiteral("pointF"), QPointF(1.5, 2)},
            {QStringLiteral("lineF"), QLineF(1.5, 2, 3, 4)},
            {QStringLiteral("line"), QLine(1, 2, 3, 4)},
            {QStringLiteral("longLong"), QVariant::fromValue(qint64(1) << 40)},
            {QStringLiteral("bytes"), QByteArray("\0\x01\xff@Variant(", 13)},
        };
        // All entries above in one list, so the same values are also checked nested in a variant
        // list.
        values.insert(QStringLiteral("everythingInAList"), QVariant(values.values()));
        // A copy of the map so far, list included, as one nested map.
        values.insert(QStringLiteral("everythingInAMap"), QVariant(QVariantMap(values)));
        {
            // The file is written by a plain QSettings, as another program would write it.
            QSettings plain(iniPath(), QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                plain.setValue(QStringLiteral("typed/") + it.key(), it.value());
        }
        BaseSettings settings;
        // If any of these values made the file unused, the failure message shows the file.
        QVERIFY2(settings.isBacked(), readIni().constData());
        settings.beginGroup(QStringLiteral("typed"));
        // The plain reader is the reference for the type each key must read back as.
        QSettings plain(iniPath(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QVariant read = settings.value(it.key());
            QVERIFY2(read.isValid(), qPrintable(it.key()));
            // Same type as a plain QSettings gives, even for types whose values cannot be
            // compared.
            QCOMPARE(read.typeId(), plain.value(QStringLiteral("typed/") + it.key()).typeId());
            // Types without an equality (pixmaps) are known by their type.
            if (it.value() == QVariant(it.value()))
                QVERIFY2(read == it.value(), qPrintable(it.key()));
        }
    }

    // Containers of Qt's value types, which QSettings writes by their type
    // name, leave the file in use: stored choices beside them are read, the
    // containers read back whole, and writes are kept.
    void storedContainers_data()
    {
        // Each row is a container type that QSettings stores by the type's name.
        QTest::addColumn<QVariant>("value");
        QTest::newRow("QList<int>") << QVariant::fromValue(QList<int>{1, -2, 3});
        QTest::newRow("QVector<double>") << QVariant::fromValue(QVector<double>{1.5, -0.25});
        QTest::newRow("QList<qint64>") << QVariant::fromValue(QList<qint64>{qint64(1) << 40});
        QTest::newRow("QList<uint>") << QVariant::fromValue(QList<uint>{7u});
        QTest::newRow("QList<quint64>") << QVariant::fromValue(QList<quint64>{~quint64(0)});
        QTest::newRow("QList<short>") << QVariant::fromValue(QList<short>{-3});
        QTest::newRow("QList<ushort>") << QVariant::fromValue(QList<ushort>{3});
        // The 0 element is a NUL char, which must survive streaming.
        QTest::newRow("QList<char>") << QVariant::fromValue(QList<char>{'a', 0});
        QTest::newRow("QList<signed char>") << QVariant::fromValue(QList<signed char>{-1});
        QTest::newRow("QList<uchar>") << QVariant::fromValue(QList<uchar>{255});
        QTest::newRow("QList<bool>") << QVariant::fromValue(QList<bool>{true, false});
        QTest::newRow("QList<float>") << QVariant::fromValue(QList<float>{1.5f});
        QTest::newRow("QList<char16_t>") << QVariant::fromValue(QList<char16_t>{u'x'});
        QTest::newRow("QList<char32_t>") << QVariant::fromValue(QList<char32_t>{U'x'});
        QTest::newRow("QList<qfloat16>") << QVariant::fromValue(QList<qfloat16>{qfloat16(1.5f)});
        QTest::newRow("QList<QChar>") << QVariant::fromValue(QList<QChar>{QChar(u'x')});
        QTest::newRow("QList<QStringList>")
            << QVariant::fromValue(QList<QStringList>{{QStringLiteral("a"), QStringLiteral("b,c")}, {}});
        // A list of maps whose value is itself a named container.
        QTest::newRow("QList<QVariantMap>")
            << QVariant::fromValue(QList<QVariantMap>{{{QStringLiteral("k"), QVariant::fromValue(QList<int>{4})}}});
        QTest::newRow("QList<QVariantHash>")
            << QVariant::fromValue(QList<QVariantHash>{{{QStringLiteral("k"), 1}}});
        QTest::newRow("QList<QVariantList>") << QVariant::fromValue(QList<QVariantList>{{1, QStringLiteral("x")}});
        QTest::newRow("QList<QVariantPair>") << QVariant::fromValue(QList<QVariantPair>{{1, QStringLiteral("x")}});
        QTest::newRow("QList<QByteArrayList>") << QVariant::fromValue(QList<QByteArrayList>{{"a", "b"}});
        QTest::newRow("QList<QDate>") << QVariant::fromValue(QList<QDate>{QDate(2024, 5, 6)});
        QTest::newRow("QList<QTime>") << QVariant::fromValue(QList<QTime>{QTime(7, 8, 9)});
        QTest::newRow("QList<QDateTime>")
            << QVariant::fromValue(QList<QDateTime>{QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)});
        QTest::newRow("QList<QUrl>") << QVariant::fromValue(QList<QUrl>{QUrl(QStringLiteral("https://example.com/"))});
        QTest::newRow("QList<QUuid>")
            << QVariant::fromValue(QList<QUuid>{QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))});
        QTest::newRow("QList<QLocale>") << QVariant::fromValue(QList<QLocale>{QLocale(QStringLiteral("de_DE"))});
        QTest::newRow("QList<QBitArray>") << QVariant::fromValue(QList<QBitArray>{QBitArray(9, true)});
        QTest::newRow("QList<QRect>") << QVariant::fromValue(QList<QRect>{QRect(1, 2, 3, 4)});
        QTest::newRow("QList<QRectF>") << QVariant::fromValue(QList<QRectF>{QRectF(1.5, 2, 3, 4)});
        QTest::newRow("QList<QSize>") << QVariant::fromValue(QList<QSize>{QSize(3, 4)});
        QTest::newRow("QList<QSizeF>") << QVariant::fromValue(QList<QSizeF>{QSizeF(3.5, 4)});
        QTest::newRow("QList<QPoint>") << QVariant::fromValue(QList<QPoint>{QPoint(1, 2)});
        QTest::newRow("QList<QPointF>") << QVariant::fromValue(QList<QPointF>{QPointF(1.5, 2)});
        QTest::newRow("QList<QLine>") << QVariant::fromValue(QList<QLine>{QLine(1, 2, 3, 4)});
        QTest::newRow("QList<QLineF>") << QVariant::fromValue(QList<QLineF>{QLineF(1.5, 2, 3, 4)});
        QTest::newRow("QList<QEasingCurve>") << QVariant::fromValue(QList<QEasingCurve>{QEasingCurve(QEasingCurve::InOutQuad)});
        QTest::newRow("QList<QRegularExpression>")
            << QVariant::fromValue(QList<QRegularExpression>{QRegularExpression(QStringLiteral("a+b"))});
        QTest::newRow("QList<QJsonValue>") << QVariant::fromValue(QList<QJsonValue>{QJsonValue(), QJsonValue(2.5)});
        QTest::newRow("QList<QJsonObject>") << QVariant::fromValue(QList<QJsonObject>{QJsonObject{{QStringLiteral("a"), 1}}});
        QTest::newRow("QList<QJsonArray>") << QVariant::fromValue(QList<QJsonArray>{QJsonArray{1, 2}});
        QTest::newRow("QList<QCborValue>") << QVariant::fromValue(QList<QCborValue>{QCborValue(7)});
        QTest::newRow("QList<QCborMap>") << QVariant::fromValue(QList<QCborMap>{QCborMap{{1, 2}}});
        QTest::newRow("QList<QCborSimpleType>") << QVariant::fromValue(QList<QCborSimpleType>{QCborSimpleType::True});
        QTest::newRow("QList<QKeyCombination>")
            << QVariant::fromValue(QList<QKeyCombination>{QKeyCombination(Qt::ControlModifier, Qt::Key_S)});
        QTest::newRow("QList<QColor>") << QVariant::fromValue(QList<QColor>{QColor(1, 2, 3, 4)});
        QTest::newRow("QList<QFont>") << QVariant::fromValue(QList<QFont>{QFont(QStringLiteral("Sans"), 10)});
        QTest::newRow("QList<QBrush>") << QVariant::fromValue(QList<QBrush>{QBrush(Qt::red, Qt::Dense3Pattern)});
        QTest::newRow("QList<QPen>") << QVariant::fromValue(QList<QPen>{QPen(QBrush(Qt::blue), 2.5, Qt::DashLine)});
        QTest::newRow("QList<QPalette>") << QVariant::fromValue(QList<QPalette>{QPalette(Qt::red)});
        QTest::newRow("QList<QImage>") << QVariant::fromValue(QList<QImage>{QImage(), QImage(2, 2, QImage::Format_RGB32)});
        QTest::newRow("QList<QPolygon>") << QVariant::fromValue(QList<QPolygon>{QPolygon({QPoint(1, 2)})});
        QTest::newRow("QList<QPolygonF>") << QVariant::fromValue(QList<QPolygonF>{QPolygonF({QPointF(1.5, 2)})});
        QTest::newRow("QList<QRegion>") << QVariant::fromValue(QList<QRegion>{QRegion(1, 2, 3, 4)});
        QTest::newRow("QList<QCursor>") << QVariant::fromValue(QList<QCursor>{QCursor(Qt::WaitCursor)});
        QTest::newRow("QList<QKeySequence>")
            << QVariant::fromValue(QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+S, Ctrl+Q"))});
        QTest::newRow("QList<QSizePolicy>")
            << QVariant::fromValue(QList<QSizePolicy>{QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed)});
        QTest::newRow("QList<QTextLength>") << QVariant::fromValue(QList<QTextLength>{QTextLength(QTextLength::FixedLength, 2)});
        QTest::newRow("QList<QTransform>") << QVariant::fromValue(QList<QTransform>{QTransform(1, 2, 3, 4, 5, 6)});
        QTest::newRow("QList<QMatrix4x4>") << QVariant::fromValue(QList<QMatrix4x4>{QMatrix4x4()});
        QTest::newRow("QList<QVector2D>") << QVariant::fromValue(QList<QVector2D>{QVector2D(1, 2)});
        QTest::newRow("QList<QVector3D>") << QVariant::fromValue(QList<QVector3D>{QVector3D(1, 2, 3)});
        QTest::newRow("QList<QVector4D>") << QVariant::fromValue(QList<QVector4D>{QVector4D(1, 2, 3, 4)});
        QTest::newRow("QList<QQuaternion>") << QVariant::fromValue(QList<QQuaternion>{QQuaternion(1, 2, 3, 4)});
        QQueue<int> queue;
        queue.enqueue(1);
        queue.enqueue(2);
        QTest::newRow("QQueue<int>") << QVariant::fromValue(queue);
        QStack<QString> stack;
        stack.push(QStringLiteral("a"));
        QTest::newRow("QStack<QString>") << QVariant::fromValue(stack);
        QTest::newRow("QSet<int>") << QVariant::fromValue(QSet<int>{1, 2, 3});
        QTest::newRow("QSet<QString>") << QVariant::fromValue(QSet<QString>{QStringLiteral("a")});
        QTest::newRow("QMap<QString,int>")
            << QVariant::fromValue(QMap<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
        QTest::newRow("QMap<int,QString>") << QVariant::fromValue(QMap<int, QString>{{1, QStringLiteral("a")}});
        QTest::newRow("QMap<QString,QString>")
            << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("b")}});
        QTest::newRow("QMap<QDate,QTime>") << QVariant::fromValue(QMap<QDate, QTime>{{QDate(2024, 5, 6), QTime(7, 8)}});
        QTest::newRow("QMap<QString,QList<int>>")
            << QVariant::fromValue(QMap<QString, QList<int>>{{QStringLiteral("a"), {1, 2}}});
        QTest::newRow("QMap<QString,QByteArray>")
            << QVariant::fromValue(QMap<QString, QByteArray>{{QStringLiteral("geometry"), QByteArray("\0\x01\xff", 3)}});
        QTest::newRow("QMultiMap<QString,int>")
            << QVariant::fromValue(QMultiMap<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}});
        QTest::newRow("QHash<QString,int>") << QVariant::fromValue(QHash<QString, int>{{QStringLiteral("a"), 1}});
        // Named containers nested three levels deep.
        QTest::newRow("QHash<int,QMap<QString,QPair<QString,double>>>")
            << QVariant::fromValue(QHash<int, QMap<QString, QPair<QString, double>>>{
                   {3, {{QStringLiteral("a"), {QStringLiteral("b"), 2.5}}}}});
        QTest::newRow("QMultiHash<QString,int>")
            << QVariant::fromValue(QMultiHash<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}});
        QTest::newRow("QPair<int,QString>") << QVariant::fromValue(QPair<int, QString>(1, QStringLiteral("x")));
        QTest::newRow("QPair<QSize,QList<QPoint>>")
            << QVariant::fromValue(QPair<QSize, QList<QPoint>>(QSize(1, 2), {QPoint(3, 4)}));
        QTest::newRow("QList<QPair<int,int>>") << QVariant::fromValue(QList<QPair<int, int>>{{1, 2}, {3, 4}});
        QTest::newRow("QList<QList<QList<int>>>") << QVariant::fromValue(QList<QList<QList<int>>>{{{1}, {}}, {}});
        // A variant list holding named containers, the form in which they appear nested in other
        // values.
        QTest::newRow("QVariantList holding QList<int>")
            << QVariant(QVariantList{QVariant::fromValue(QList<int>{5, 6}), QVariant::fromValue(QMap<QString, int>{})});
    }

    void storedContainers()
    {
        QFETCH(QVariant, value);
        // showExtensions=false first, so whether the file is used shows in showExtensions().
        writeIni("[common]\nshowExtensions=false\n");
        {
            QSettings plain(iniPath(), QSettings::IniFormat);
            // A plain QSettings writes the container in its own binary form.
            plain.setValue(QStringLiteral("typed/value"), value);
        }
        // Stored as a type Qt names (Qt 4's id 127, then the name).
        const QByteArray stored = readIni();
        QVERIFY2(stored.contains("@Variant(\\0\\0\\0\\x7f"), stored.constData());
        // Everything from "value=" to the end of the file, which must still be found unchanged at
        // the end of the file after the write below.
        const QByteArray typedLine = stored.mid(stored.indexOf("value="));

        // The stored false is read, so the file is in use.
        QVERIFY2(!SettingsTools::showExtensions(), readIni().constData());
        {
            BaseSettings settings;
            QVERIFY(settings.isBacked());
            const QVariant read = settings.value(QStringLiteral("typed/value"));
            // Same type, and equal where the type compares.
            QCOMPARE(read.metaType(), value.metaType());
            QVERIFY(read == value);
        }
        // A write through the layer after the typed value has been read.
        SettingsTools::setReshowLaunchWindow(true);
        QSettings plain(iniPath(), QSettings::IniFormat);
        // Written as the text "true".
        QCOMPARE(plain.value(QStringLiteral("common/reshowLaunchWindow")), QVariant(QStringLiteral("true")));
        // The entry that was there before is still there.
        QCOMPARE(plain.value(QStringLiteral("common/showExtensions")), QVariant(QStringLiteral("false")));
        // The stored value's line is left as it was written (a palette read
        // back compares unequal to the one written: its stream drops part
        // of what it resolved).
        QVERIFY2(readIni().endsWith(typedLine), readIni().constData());
        // A plain QSettings still reads the value as its original type.
        QCOMPARE(plain.value(QStringLiteral("typed/value")).metaType(), value.metaType());
    }

    // Values another program stored in types this process never registers
    // (QMap<QString,int>, QHash<QString,int>, std::pair<int,QString>,
    // QList<int>, QList<double>) read as missing here; a write of ours
    // changes only its own entries: every other line stays byte for byte,
    // that program reads its values back, and a value a repair emptied
    // stays, read as missing.
    void writesKeepWhatOthersStored_data() { addWriteKinds(); }
    void writesKeepWhatOthersStored()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArrayList, touched);
        // In a process of its own: other tests here know these types.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        // The peer writes into the settings folder, which must exist first.
        QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
        // The peer program stores, with plain QSettings, values of the types named in the comment
        // above, as another program would.
        QCOMPARE(SettingsFixtures::runPeer({QStringLiteral("typed"), iniPath()}), 0);
        // A [repaired] section whose value is an emptied date-time form is appended; writeIni also
        // stamps the file.
        writeIni(readIni() + "\n[repaired]\nstamp=@DateTime()\n");
        const QByteArray before = readIni();
        // Confirms that the peer used the type names this test is about, so the checks below test
        // something.
        QVERIFY2(before.contains("QMap<QString,int>") && before.contains("std::pair<int,QString>"), before.constData());
        {
            BaseSettings settings;
            QVERIFY(settings.isBacked());
            // A value of a type this process does not know reads as missing, while the file stays
            // in use.
            QVERIFY(!settings.value(QStringLiteral("desktop/map")).isValid());
        }

        {
            // Values of types this process does not know are not decoded.
            TestSupport::LogCapture log;
            writeOurs(operation);
            // Writing must not have tried to decode the unknown types, which Qt would report in
            // its log.
            QVERIFY2(!log.contains(QStringLiteral("unknown user type")), qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
        const QByteArray after = readIni();
        // The write changed the file.
        QVERIFY2(after != before, after.constData());
        // Outside the lines the write may touch, the file is the same line by line.
        QCOMPARE(linesWithout(after, touched), linesWithout(before, touched));
        // No value was written back as "@Invalid()", which would lose what another program stored.
        QVERIFY2(!after.contains("@Invalid()"), after.constData());
        // The peer reads its own values back as it stored them.
        QCOMPARE(SettingsFixtures::runPeer({QStringLiteral("check"), iniPath()}), 0);
        // Our write reads back as written.
        checkOurs(operation);
        BaseSettings settings;
        // The emptied value is kept as an entry and still reads as missing.
        QVERIFY(settings.contains(QStringLiteral("repaired/stamp")));
        QVERIFY(!settings.value(QStringLiteral("repaired/stamp")).isValid());
    }

    // A file edited by hand keeps its comments, its line breaks, its order
    // and its multi-line values; of an entry written twice only the last
    // one counted and is changed, the other goes.
    void handEditedFileKeepsItsLines_data()
    {
        // The byte sequence each line ends with, in the fixture and in the expected text.
        QTest::addColumn<QByteArray>("lineBreak");
        // Bytes put before the first line, such as a UTF-8 byte order mark.
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("LF") << QByteArray("\n") << QByteArray();
        QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArray();
        QTest::newRow("byte order mark") << QByteArray("\n") << QByteArray("\xef\xbb\xbf");
    }
    void handEditedFileKeepsItsLines()
    {
        QFETCH(QByteArray, lineBreak);
        QFETCH(QByteArray, start);
        // Builds the text for the current row: the prefix, then the lines with '\n' replaced by
        // the row's line break. The parameter is a copy, so replace does not touch the literal.
        const auto text = [&](QByteArray lines) { return start + lines.replace("\n", lineBreak); };
        // A comment line, a top-level key, a key with blanks and a trailing comment, a quoted
        // value over two lines holding ';', ',' and '=', and a second "written" whose value is the
        // one QSettings reads.
        writeIni(text("; notes of the desktop application\n"
                      "top=1\n"
                      "[fuzz]\n"
                      "  written = old ; why\n"
                      "multi=\"first line\n"
                      "second; line, = here\"\n"
                      "written=older\n"
                      "[zeta]\n"
                      "k=1\n"));
        {
            Settings settings;
            // Changes the key given twice; only its last occurrence counted.
            settings.setValue(QStringLiteral("fuzz/written"), QStringLiteral("new"));
            // A new key in an existing section.
            settings.setValue(QStringLiteral("fuzz/added"), QStringLiteral("a"));
            // Removes the top-level key, leaving the comment line above it in place.
            settings.remove(QStringLiteral("top"));
            // A key in a section the file lacks.
            settings.setValue(QStringLiteral("new/x"), 1);
        }
        // The first "written" line is reduced to its trailing comment, the new key goes in before
        // "multi", and the last "written" takes the new value in place; the new section comes
        // before [zeta] with a blank line after it, and the comment, the multi-line value and the
        // line breaks stay as they were.
        QCOMPARE(readIni(), text("; notes of the desktop application\n"
                                 "[fuzz]\n"
                                 "; why\n"
                                 "added=a\n"
                                 "multi=\"first line\n"
                                 "second; line, = here\"\n"
                                 "written=new\n"
                                 "[new]\n"
                                 "x=1\n"
                                 "\n"
                                 "[zeta]\n"
                                 "k=1\n"));
        BaseSettings settings;
        // The quoted value spans the file's own line break, which becomes part of the text read
        // back.
        QCOMPARE(settings.value(QStringLiteral("fuzz/multi")).toString(),
                 QString("first line" + QString::fromLatin1(lineBreak) + "second; line, = here"));
        QCOMPARE(settings.value(QStringLiteral("fuzz/written")).toString(), QStringLiteral("new"));
    }

    // A file whose values all decode comes out of a write of ours as
    // QSettings itself writes it.
    void decodableFileWrittenAsQSettingsWrites_data() { addWriteKinds(); }
    void decodableFileWrittenAsQSettingsWrites()
    {
        QFETCH(QString, operation);
        // Made first, so the plain QSettings below has its folder.
        QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
        {
            // A plain QSettings writes the starting file, so every value in it is one QSettings
            // can decode: text with signs and quotes, a rectangle, bytes, a date-time, a key with
            // a space, non-ASCII text and a list.
            QSettings plain(iniPath(), QSettings::IniFormat);
            plain.setValue(QStringLiteral("window"), 1);
            plain.setValue(QStringLiteral("desktop/plain"), QStringLiteral("text; with, signs = \"quoted\""));
            plain.setValue(QStringLiteral("desktop/rect"), QRect(1, 2, 3, 4));
            plain.setValue(QStringLiteral("desktop/bytes"), QByteArray("\0\x01x", 3));
            plain.setValue(QStringLiteral("desktop/when"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
            plain.setValue(QStringLiteral("desktop/sub/key with space"), QStringLiteral("\u00e9t\u00e9"));
            plain.setValue(QStringLiteral("layout/panes"), QStringList{QStringLiteral("left"), QStringLiteral("right")});
            plain.setValue(QStringLiteral("zeta/last"), QStringLiteral("end"));
        }
        // Writes the same bytes again through writeIni, which gives the file a stamped time like
        // every other fixture.
        writeIni(readIni());
        const QString reference = TestSupport::Sandbox::root() + QStringLiteral("/reference.ini");
        QFile::remove(reference);
        // The reference starts as an exact copy of the starting file.
        QVERIFY(QFile::copy(iniPath(), reference));

        // The same operation, applied once through the layer and once by a plain QSettings on the
        // copy.
        writeOurs(operation);
        writeWithQSettings(reference, operation);
        QFile file(reference);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the same.
        QCOMPARE(readIni(), file.readAll());
    }

    // Files QSettings reads in its own way: a quote left open runs on to the
    // end of the file as one value, a key with an empty part is looked up
    // without it. A write lands wherever a QSettings write would and keeps
    // every value that QSettings' own write keeps.
    void writeWhereQSettingsWrites_data()
    {
        // Each row pairs starting bytes with a write; the layer's result is compared with a plain
        // QSettings making the same write on a copy.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("operation");
        // A file of one quote: the open quote runs on to the end of the file.
        QTest::newRow("only a quote") << QByteArray("\"") << "set window/height";
        // The backslash before the closing quote escapes it, so the quote stays open over the
        // following lines.
        QTest::newRow("Windows path ending in a backslash")
            << QByteArray("folder=\"C:\\Temp\\\"\n[window]\nwidth=5\n") << "set window/height";
        QTest::newRow("Windows path, CRLF")
            << QByteArray("folder=\"C:\\Temp\\\"\r\n[window]\r\nwidth=5\r\n") << "set window/height";
        QTest::newRow("open quote, key after it") << QByteArray("[a]\nx=\"open\ny=2\n") << "set a/z";
        QTest::newRow("open quote, its own key") << QByteArray("[a]\nx=\"open\ny=2\n") << "set a/x";
        QTest::newRow("open quote, new key before it") << QByteArray("[b]\nx=\"open\n") << "set a/k";
        // The key "/a_" has an empty first part and is found as "a_".
        QTest::newRow("key with an empty first part") << QByteArray("/a_=1\n") << "set a_";
        QTest::newRow("key with an empty last part") << QByteArray("[Z_]\n=x\n") << "set Z_";
        QTest::newRow("empty part in a section") << QByteArray("[s]\nk\\\\=1\n") << "set s/k";
        QTest::newRow("line of only an opening bracket") << QByteArray("[a]\nx=1\n[\ny=2\n") << "set a/z";
        QTest::newRow("opening bracket, key at the top") << QByteArray("[\nk=1\n") << "set top";
        QTest::newRow("line of an equals sign and a backslash") << QByteArray("=\\\nk=1\n[a]\nx=1\n") << "set a/z";
        // A byte order mark followed by a tab before the first key.
        QTest::newRow("byte order mark, then a tab") << QByteArray("\xef\xbb\xbf\tk=1\n[a]\nx=1\n") << "set a/z";
        QTest::newRow("byte order mark, then a tab, key at the top")
            << QByteArray("\xef\xbb\xbf\tk=1\n") << "set top";
        QTest::newRow("byte order mark, then a tab, same key") << QByteArray("\xef\xbb\xbf\tk=1\n[a]\nx=1\n") << "set k";
        QTest::newRow("byte order mark, then blanks, a section") << QByteArray("\xef\xbb\xbf \t[a]\nx=1\n") << "set a/x";
        QTest::newRow("open quote ending in a backslash") << QByteArray("[a]\nx=1\nfolder=\"open\\") << "set a/z";
        QTest::newRow("open quote ending in a backslash, top level")
            << QByteArray("folder=\"open\\") << "set window/height";
        // A backslash before a line break carries the line on to the next
        // one; before the end of the file QSettings drops it.
        QTest::newRow("value ending in a backslash, last line")
            << QByteArray("folder=C:\\Temp\\\n") << "set top";
        QTest::newRow("value ending in a backslash, no line break")
            << QByteArray("folder=C:\\Temp\\") << "set top";
        QTest::newRow("value ending in a backslash, in a section")
            << QByteArray("[a]\nk=a\\\n") << "set a/z";
        QTest::newRow("value ending in a backslash, new section after it")
            << QByteArray("[a]\nk=a\\\n") << "set b/z";
        QTest::newRow("equals sign and a backslash, last line") << QByteArray("[a]\n=\\") << "set a/z";
        // Three backslashes: an escaped one, and a last one that carries the line on.
        QTest::newRow("three backslashes") << QByteArray("[a]\nk=a\\\\\\\n") << "set a/z";
        QTest::newRow("value ending in a backslash, CRLF") << QByteArray("[a]\r\nk=a\\\r\n") << "set a/z";
        QTest::newRow("value ending in a backslash and a lone CR")
            << QByteArray("[a]\nx=1\nk=a\\\r") << "set a/z";
        // The removal targets the line that a trailing backslash joins to the one before it.
        QTest::newRow("value ending in a backslash, removal after it")
            << QByteArray("[a]\nk=a\\\nz=1") << "remove a/z";
        // Byte order marks beyond the first.
        QTest::newRow("two byte order marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbfy=") << "set top";
        QTest::newRow("two byte order marks, new section")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbfy=") << "set a/z";
        QTest::newRow("two byte order marks, same key")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbfy=1\n") << "set y";
        QTest::newRow("opening bracket, then a mark") << QByteArray("[\xef\xbb\xbf\nk=1\n") << "set top";
        QTest::newRow("opening bracket, then a mark, a section")
            << QByteArray("[\xef\xbb\xbf\nk=1\n[a]\nx=1\n") << "set a/z";
        QTest::newRow("byte order mark, first entry removed, blank next")
            << QByteArray("\xef\xbb\xbf" "a=1\n Z=keep\n") << "remove a";
        // A mark after the first line is not at the start of the file.
        QTest::newRow("mark after a first entry repeated later")
            << QByteArray("written=1\n\xef\xbb\xbf[a]\nx=1\nwritten=1\n") << "set written";
        QTest::newRow("mark after a first entry removed") << QByteArray("k=1\n\xef\xbb\xbf[a]\nx=1\n") << "remove k";
        QTest::newRow("byte order mark, first entry removed, tab next")
            << QByteArray("\xef\xbb\xbf" "a=1\n\tZ=keep\n[s]\nx=1\n") << "remove a";
    }
    void writeWhereQSettingsWrites()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, operation);
        // The key is the operation's text after the verb.
        const QString key = operation.section(QLatin1Char(' '), 1);
        writeIni(content);
        const QString reference = TestSupport::Sandbox::root() + QStringLiteral("/reference.ini");
        QFile::remove(reference);
        QVERIFY(QFile::copy(iniPath(), reference));
        // The reference is written first, before the layer's write, so nothing of ours is in it.
        writeWithQSettings(reference, operation);
        TestSupport::LogCapture log;
        writeOurs(operation);
        // No log line: these writes are expected to land without complaint.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QSettings ours(iniPath(), QSettings::IniFormat);
        QSettings theirs(reference, QSettings::IniFormat);
        // The layer's file holds the written value, or no longer holds the removed key.
        if (operation.startsWith(QLatin1String("set ")))
            QCOMPARE(ours.value(key), QVariant(QStringLiteral("written")));
        else
            QVERIFY(!ours.contains(key));
        // Keys of both files, so an entry present in only one of them is compared too.
        QStringList keys = theirs.allKeys() + ours.allKeys();
        for (QString& each : keys)
            each = QStringList(each.split(QLatin1Char('/'), Qt::SkipEmptyParts)).join(QLatin1Char('/'));
        // Every value must read the same from both files.
        for (const QString& each : std::as_const(keys))
            QVERIFY2(ours.value(each) == theirs.value(each), qPrintable(each));
    }

    // A write is checked by QSettings reading the old text and the new one;
    // where it cannot read them (no /proc to open them by, no descriptor
    // left for it) the write is dropped with one line naming why and the
    // file stays as it was, never put in place unchecked. A write that does
    // land lands as QSettings' own.
    void checkReadsWhatItMeansTo_data()
    {
        // "no /proc" or "descriptors": what is taken away from the process before the write.
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("operation");
        // A value that ends in a backslash, so the text carries on past its line.
        const QByteArray continued("[General]\nk=a\\\n");
        // A byte order mark, an entry, then a line starting with a blank.
        const QByteArray markThenBlank("\xef\xbb\xbf" "a=1\n Z=keep\n");
        QTest::newRow("no /proc, value ending in a backslash") << "no /proc" << continued << "set new";
        QTest::newRow("no /proc, removal after a mark") << "no /proc" << markThenBlank << "remove a";
        QTest::newRow("no /proc, plain file") << "no /proc" << QByteArray("[a]\nx=1\n") << "set a/y";
        QTest::newRow("descriptors, value ending in a backslash") << "descriptors" << continued << "set new";
        QTest::newRow("descriptors, removal after a mark") << "descriptors" << markThenBlank << "remove a";
        QTest::newRow("descriptors, new section") << "descriptors" << QByteArray("[a]\nx=1\n") << "set b/y";
    }
    void checkReadsWhatItMeansTo()
    {
        QFETCH(QString, limit);
        QFETCH(QByteArray, content);
        QFETCH(QString, operation);
        // In a child, because both limits change the whole process.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        writeIni(content);
        const QString reference = TestSupport::Sandbox::root() + QStringLiteral("/reference.ini");
        QFile::remove(reference);
        QVERIFY(QFile::copy(iniPath(), reference));
        // The reference shows what a QSettings write would give, and the expected entries are
        // taken from it.
        writeWithQSettings(reference, operation);
        const QStringList expected = fileEntries(reference);
        // True only when exactly one log line was written, naming the file and the reason.
        const auto named = [](const TestSupport::LogCapture& log, const QString& reason) {
            return log.lines().size() == 1 && log.lines().constFirst().contains(iniPath())
                   && log.lines().constFirst().contains(reason, Qt::CaseInsensitive);
        };
        // With /proc empty the check cannot open the texts, so every write is dropped and the file
        // stays as it was.
        if (limit == QLatin1String("no /proc")) {
            QString why;
            // Skips where replaceProc cannot run, giving its reason.
            if (!replaceProc(QStringLiteral("none"), why))
                QSKIP(qPrintable(why));
            TestSupport::LogCapture log;
            writeOurs(operation);
            QCOMPARE(readIni(), content);
            QVERIFY2(named(log, QStringLiteral("no /proc")), qPrintable(log.lines().join(QLatin1Char('\n'))));
            return;
        }
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' own checks need descriptors of their own");
#endif
        // Every limit from none left to more than a write needs.
        const int lowest = ::dup(0);
        QVERIFY(lowest >= 0);
        ::close(lowest);
        struct rlimit original = {};
        // The original limits are restored after each write, so the checks below can open files.
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
        int landed = 0;
        int dropped = 0;
        // With lowest at 7, say, a left of 0 sets the limit to 7, so no new descriptor can be
        // opened; each step allows one more, up to 24.
        for (int left = 0; left <= 24; ++left) {
            writeIni(content);
            TestSupport::LogCapture log;
            // Only the soft limit changes.
            struct rlimit limited = original;
            limited.rlim_cur = rlim_t(lowest + left);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limited), 0);
            writeOurs(operation);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &original), 0);
            const QString seen = QStringLiteral("%1 descriptors left:\n%2").arg(left).arg(log.lines().join(QLatin1Char('\n')));
            // An unchanged file means the write was dropped, and then exactly one line must say
            // "too many open files".
            if (readIni() == content) {
                QVERIFY2(named(log, QStringLiteral("too many open files")), qPrintable(seen));
                ++dropped;
            } else {
                // A write that lands prints nothing and leaves what a QSettings write would.
                QVERIFY2(log.lines().isEmpty(), qPrintable(seen));
                QCOMPARE(fileEntries(), expected);
                ++landed;
            }
        }
        // Both outcomes must occur: a limit too low to write, and one high enough.
        QVERIFY(landed > 0 && dropped > 0);
    }

    // The old text is read apart from the writing thread; a child forked
    // after that has none of those threads, and still writes.
    void writeInAForkedChild()
    {
        // In a child with 30 s, so that a fork that hangs ends with the child.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        writeIni("[a]\nx=1\n");
        {
            Settings settings;
            // A first write in this process, which starts whatever the layer uses to read the old
            // text.
            settings.setValue(QStringLiteral("a/y"), 1);
        }
        // The file now has other content and its own stamp, so the forked child must read it
        // afresh.
        writeIni("[a]\nx=2\ny=1\n");
        // The forked child has only the thread that called fork.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child writes one key and reports through its exit code whether the file then holds
        // the text written above plus that key.
        if (child == 0) {
            BaseSettings settings;
            settings.setValue(QStringLiteral("a/z"), 1);
            ::_exit(readIni() == "[a]\nx=2\ny=1\nz=1\n" ? 0 : 1);
        }
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        pid_t done = 0;
        // Polls for up to 10 s without blocking, so a child that hangs is killed instead of
        // hanging the test.
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && clock.elapsed() < 10000)
            QThread::msleep(10);
        // A child still running after 10 s is killed and reaped, and the test fails.
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            QFAIL("the forked child's write did not end");
        }
        // The child ended on its own with status 0: its write landed as expected.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A lock file that a writer killed before it wrote its process id left
    // behind (empty, or cut short) stops no write; it is gone afterwards.
    void abandonedLockFileDoesNotBlock_data()
    {
        QTest::addColumn<QByteArray>("lockContent");
        // An empty lock file, as a writer killed right after creating it leaves.
        QTest::newRow("empty") << QByteArray();
        // A lock file whose first line, where the process id goes, is empty.
        QTest::newRow("no process id") << QByteArray("\nQuillara\n");
        // A first line that is not a number.
        QTest::newRow("not a number") << QByteArray("x1\n");
    }
    void abandonedLockFileDoesNotBlock()
    {
        QFETCH(QByteArray, lockContent);
        // In a child with 15 s, so a write that waits forever fails instead.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(15000);
        writeIni("[common]\nshowExtensions=false\n");
        const QString lock = iniPath() + QStringLiteral(".lock");
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(lockContent), lockContent.size());
        }
        // A write through the layer while the lock file is there.
        SettingsTools::setReshowLaunchWindow(true);
        // The write landed: both keys of [common], in name order.
        QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\nshowExtensions=false\n"));
        // The abandoned lock file is gone after the write.
        QVERIFY(!QFile::exists(lock));
    }

    // A lock file nobody holds blocks no write of an ordinary user, even
    // when that user cannot open it: it is taken over (and gone after). Where
    // the folder does not let it be renamed, one line says why.
    void unopenableAbandonedLockFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Whether root owns the lock file; otherwise uid 65534 does.
        QTest::addColumn<bool>("rootOwned");
        // The lock file's permission bits.
        QTest::addColumn<int>("mode");
        // How far back the lock file's modification time is set.
        QTest::addColumn<int>("ageSeconds");
        // Whether the settings folder is root's, with the sticky bit.
        QTest::addColumn<bool>("stickyFolder");
        QTest::newRow("empty, mode 000") << QByteArray() << false << 0 << 0 << false;
        QTest::newRow("empty, mode 000, 10 minutes old") << QByteArray() << false << 0 << 600 << false;
        // DEAD and HOST are replaced below by the id of an ended process and this machine's host
        // name.
        QTest::newRow("root's, 0644, naming a dead process") << QByteArray("DEAD\nQuillara\nHOST\n") << true << 0644
                                                            << 0 << false;
        QTest::newRow("root's, empty, 0600") << QByteArray() << true << 0600 << 0 << false;
        QTest::newRow("root's, garbage, 0600") << QByteArray("\x01garbage") << true << 0600 << 0 << false;
        QTest::newRow("root's in a sticky folder") << QByteArray() << true << 0600 << 0 << true;
    }
    void unopenableAbandonedLockFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, rootOwned);
        QFETCH(int, mode);
        QFETCH(int, ageSeconds);
        QFETCH(bool, stickyFolder);
        // Making files owned by another user needs root.
        if (!TestSupport::isRoot())
            QSKIP("Making another user's lock file needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        writeIni("[common]\nshowExtensions=false\n");
        // The settings folder, whose owner and mode the row decides.
        const QByteArray folder = QFile::encodeName(QFileInfo(iniPath()).absolutePath());
        // The sandboxes' private folders on the way are opened for passing.
        for (QString above = qEnvironmentVariable("XDG_CONFIG_HOME"); above.size() > 1;
             above = QFileInfo(above).path()) {
            struct stat facts = {};
            const QByteArray native = QFile::encodeName(above);
            if (::stat(native.constData(), &facts) == 0 && (facts.st_mode & 07777) == 0700 && facts.st_uid == 0)
                QCOMPARE(::chmod(native.constData(), 0711), 0);
        }
        // uid and gid 65534 own a normal folder; in the sticky case root keeps it with mode 01777,
        // where only a file's owner may rename or delete that file.
        QCOMPARE(::chown(folder.constData(), stickyFolder ? 0 : 65534, stickyFolder ? 0 : 65534), 0);
        QCOMPARE(::chmod(folder.constData(), stickyFolder ? 01777 : 0755), 0);
        // The settings file belongs to the unprivileged user in every row.
        QCOMPARE(::chown(QFile::encodeName(iniPath()).constData(), 65534, 65534), 0);
        if (content.contains("DEAD")) {
            // A child that exits at once; after it is reaped, its process id names no living
            // process.
            const pid_t gone = ::fork();
            if (gone == 0)
                ::_exit(0);
            ::waitpid(gone, nullptr, 0);
            content.replace("DEAD", QByteArray::number(gone));
            // This machine's host name, so the lock file looks like one made on this machine.
            content.replace("HOST", QSysInfo::machineHostName().toUtf8());
        }
        const QString lock = iniPath() + QStringLiteral(".lock");
        const QByteArray nativeLock = QFile::encodeName(lock);
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        // Left to root when the row says so; otherwise handed to uid 65534.
        if (!rootOwned)
            QCOMPARE(::chown(nativeLock.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(nativeLock.constData(), mode_t(mode)), 0);
        if (ageSeconds > 0) {
            // A time that many seconds back, set as both access and modification time of the lock
            // itself, not of a link target.
            const time_t then = ::time(nullptr) - ageSeconds;
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, nativeLock.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        }

        // A temporary folder the unprivileged user can write into.
        const QString scratch = TestSupport::Sandbox::root() + QStringLiteral("/scratch-65534");
        QVERIFY(QDir().mkpath(scratch));
        QCOMPARE(::chown(QFile::encodeName(scratch).constData(), 65534, 65534), 0);
        QString why;
        QStringList lines;
        // Runs the lambda as the unprivileged user and collects the lines it returns; false, with
        // why, when that is not possible here.
        const bool ran = TestSupport::runUnprivileged(
            [&]() {
                qputenv("TMPDIR", QFile::encodeName(scratch));
                QStringList out;
                // Whether the unprivileged user can read the lock file at all.
                out << QStringLiteral("readable=%1").arg(::access(nativeLock.constData(), R_OK) == 0);
                TestSupport::LogCapture log;
                QElapsedTimer clock;
                clock.start();
                SettingsTools::setReshowLaunchWindow(true);
                // "fast=1" when the write took less than 3 s.
                out << QStringLiteral("fast=%1").arg(clock.elapsed() < 3000);
                // The file's text on one line, with '|' for each line break.
                out << QString::fromUtf8(readIni()).replace(QLatin1Char('\n'), QLatin1Char('|'));
                // The log lines joined by '|', empty when nothing was logged.
                out << log.lines().join(QLatin1Char('|'));
                return out;
            },
            lines, why);
        if (!ran)
            QSKIP(qPrintable(QStringLiteral("no unprivileged user: ") + why));
        const QString seen = lines.join(QLatin1Char('\n'));
        // Mode 000 is unreadable to that user, and so is root's 0600; these rows really test a
        // lock file that cannot be opened.
        if (mode == 0 || (rootOwned && mode == 0600))
            QCOMPARE(lines.value(0), QStringLiteral("readable=0"));
        // Files named "*.stale-*" in the settings folder; no row may leave one.
        const QStringList leftOver = QDir(QString::fromLocal8Bit(folder)).entryList({QStringLiteral("*.stale-*")}, QDir::Files | QDir::Hidden);
        if (stickyFolder) {
            // In the sticky folder the file is unchanged.
            QCOMPARE(lines.value(2), QStringLiteral("[common]|showExtensions=false|"));
            // One line, naming the file and why.
            QVERIFY2(!lines.value(3).contains(QLatin1Char('|')) && lines.value(3).contains(iniPath())
                         && lines.value(3).contains(QStringLiteral(
                             "the abandoned lock file cannot be taken over: it cannot be renamed: Operation not permitted")),
                     qPrintable(lines.value(3)));
            // The lock file stays where it cannot be renamed.
            QVERIFY(QFile::exists(lock));
        } else {
            // The four lines the lambda returns, the last being the empty log.
            QVERIFY2(lines.size() == 4, qPrintable(seen));
            // Fast, landed, and nothing logged.
            QCOMPARE(lines.mid(1, 3), QStringList({QStringLiteral("fast=1"),
                                                   QStringLiteral("[common]|reshowLaunchWindow=true|showExtensions=false|"),
                                                   QString()}));
            // The lock file is gone.
            QVERIFY(!QFile::exists(lock));
        }
        QCOMPARE(leftOver, QStringList());
    }

    // Looking at a lock file takes no kernel lock on it: a locker that has
    // just made it finds its own lock free whenever it tries.
    void lookingTakesNoKernelLock()
    {
        writeIni("[common]\nshowExtensions=false\n");
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The peer makes the lock file, prints "created" and then tries its kernel lock; the last
        // argument sets its timing.
        peer.start(SettingsFixtures::peerProgram(),
                   {QStringLiteral("probeKernelLock"), iniPath() + QStringLiteral(".lock"), QStringLiteral("80")});
        QVERIFY(peer.waitForReadyRead(10000));
        // The lock file exists before the write starts.
        QCOMPARE(peer.readLine(), QByteArray("created\n"));
        // The write looks at the lock file the peer is holding.
        SettingsTools::setReshowLaunchWindow(true);
        QVERIFY(peer.waitForFinished(10000));
        // The peer reports that its kernel lock was never contended.
        QCOMPARE(peer.readAllStandardOutput(), QByteArray("contended=0\n"));
        // The write still lands.
        QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\nshowExtensions=false\n"));
    }

    // A lock file made at the name of an abandoned one while a writer
    // waits to take that over (ext4 gives it the same inode number) is not
    // the abandoned one, however slowly its maker takes its kernel lock.
    void newLockFileAtAnAbandonedOnesInode()
    {
        writeIni("[common]\nshowExtensions=false\n");
        const QString lock = iniPath() + QStringLiteral(".lock");
        {
            QFile file(lock);
            // An empty lock file, as one abandoned by a writer killed early.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The peer replaces the lock file slowly; its numeric arguments set its delays.
        peer.start(SettingsFixtures::peerProgram(), {QStringLiteral("replaceSlowly"), lock, QStringLiteral("70"),
                                                     QStringLiteral("70"), QStringLiteral("300")});
        QVERIFY(peer.waitForReadyRead(10000));
        // The peer has started before the write.
        QCOMPARE(peer.readLine(), QByteArray("started\n"));
        SettingsTools::setReshowLaunchWindow(true);
        QVERIFY(peer.waitForFinished(10000));
        // The peer ended without error.
        QCOMPARE(peer.exitCode(), 0);
        // Our write landed.
        QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\nshowExtensions=false\n"));
    }

    // Several writers arrive together at a lock file a killed writer left:
    // one of them takes it over, none takes the lock from another, and the
    // desktop application's QLockFile among them always gets its kernel
    // lock. Every write lands.
    void writersArriveTogetherAtAnAbandonedLock()
    {
        const QString go = TestSupport::Sandbox::root() + QStringLiteral("/go");
        const QString lock = iniPath() + QStringLiteral(".lock");
        // Repeated, since the race this covers need not happen on every run.
        const int rounds = 20;
        for (int round = 0; round < rounds; ++round) {
            QFile::remove(go);
            writeIni("[common]\nshowExtensions=false\n");
            {
                // An empty lock file at the start of each round.
                QFile file(lock);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            }
            std::vector<std::unique_ptr<QProcess>> writers;
            for (int i = 0; i < 3; ++i) {
                auto writer = std::make_unique<QProcess>();
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                // Each writer is a copy of this executable whose main() sees
                // QS_SETTINGS_WRITE_ONCE and writes one key, "ours/k0" to "ours/k2".
                environment.insert(QStringLiteral("QS_SETTINGS_WRITE_ONCE"), QStringLiteral("ours/k%1").arg(i));
                // Each writer waits until this file exists.
                environment.insert(QStringLiteral("QS_SETTINGS_GO"), go);
                writer->setProcessEnvironment(environment);
                writer->start(QCoreApplication::applicationFilePath(), QStringList());
                writers.push_back(std::move(writer));
            }
            for (const auto& writer : writers) {
                // All three are waiting before the go file is made.
                QVERIFY(writer->waitForReadyRead(10000));
                QCOMPARE(writer->readLine(), QByteArray("ready\n"));
            }
            QProcess peer;
            // The peer program writes once with its own key prefix, in the part of the desktop
            // application's QLockFile.
            peer.start(SettingsFixtures::peerProgram(),
                       {QStringLiteral("write"), iniPath(), QStringLiteral("peer"), QStringLiteral("1")});
            {
                // Creating the go file starts all three writers at once.
                QFile file(go);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
            QByteArray errors;
            for (const auto& writer : writers) {
                QVERIFY(writer->waitForFinished(20000));
                QCOMPARE(writer->exitCode(), 0);
                // Collected for the check below.
                errors += writer->readAllStandardError();
            }
            QVERIFY(peer.waitForFinished(20000));
            // The peer reports the key it wrote.
            QCOMPARE(peer.readAllStandardOutput(), QByteArray("peer/k0\n"));
            errors += peer.readAllStandardError();
            // QLockFile's message for a failed kernel lock must not appear.
            QVERIFY2(!errors.contains("setNativeLocks failed"), errors.constData());
            const QStringList entries = fileEntries();
            for (const QString& key : {QStringLiteral("ours/k0"), QStringLiteral("ours/k1"), QStringLiteral("ours/k2")})
                QVERIFY2(entries.contains(key + QStringLiteral("=written")), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(entries.join(QLatin1Char(' ')))));
            // The peer's key holds its value 0.
            QVERIFY2(entries.contains(QStringLiteral("peer/k0=0")), qPrintable(entries.join(QLatin1Char(' '))));
            // The lock file is gone at the end of each round.
            QVERIFY(!QFile::exists(lock));
        }
    }

    // While our writers write in loops, the desktop application's QSettings
    // writes still get their turn: each waits well under the 5 s QLockFile
    // may sleep between its tries, and ours go on writing around them.
    void desktopWritesGetTheirTurn()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        writeIni("[common]\nshowExtensions=false\n");
        // Tells the writer threads to stop.
        std::atomic<bool> stop{false};
        // Counts the writes of all four threads.
        std::atomic<int> ourWrites{0};
        QList<QThread*> writers;
        for (int i = 0; i < 4; ++i) {
            // Each thread writes its own key in a loop, with a new BaseSettings each time, so
            // every iteration goes through the lock again.
            writers.append(QThread::create([&stop, &ourWrites, i]() {
                for (int n = 0; !stop.load(); ++n) {
                    BaseSettings settings;
                    settings.setValue(QStringLiteral("ours/w%1").arg(i), n);
                    ++ourWrites;
                }
            }));
            writers.last()->start();
        }
        // The threads are writing before the peer starts.
        QTRY_VERIFY_WITH_TIMEOUT(ourWrites.load() >= 8, 10000);
        const int writes = 6;
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        // The peer writes six times and prints one line after each write.
        peer.start(SettingsFixtures::peerProgram(),
                   {QStringLiteral("write"), iniPath(), QStringLiteral("desktop"), QString::number(writes)});
        QVERIFY(peer.waitForStarted(10000));
        QList<qint64> waits;
        qint64 last = 0;
        // Reads the peer's lines until all six have come or 40 s have passed.
        while (waits.size() < writes && clock.elapsed() < 40000) {
            if (!peer.canReadLine() && !peer.waitForReadyRead(1000))
                continue;
            while (peer.canReadLine()) {
                peer.readLine();
                // The time between this line and the one before; for the first line it counts from
                // starting the peer.
                waits.append(clock.elapsed() - last);
                last = clock.elapsed();
            }
        }
        // Taken before stopping, so it counts what the threads did while the peer wrote.
        const int oursMeanwhile = ourWrites.load();
        stop = true;
        for (QThread* writer : std::as_const(writers)) {
            // Each thread finishes its current write and ends.
            QVERIFY(writer->wait(20000));
            delete writer;
        }
        QVERIFY(peer.waitForFinished(10000));
        // All six writes were reported.
        QCOMPARE(waits.size(), writes);
        // The first includes starting the peer, and tries of the peer made
        // before one of ours saw it.
        for (qsizetype i = 1; i < waits.size(); ++i)
            QVERIFY2(waits.at(i) < 1500, qPrintable(QStringLiteral("write %1 waited %2 ms").arg(i).arg(waits.at(i))));
        // The first may take longer, but still less than 5 s.
        QVERIFY2(waits.constFirst() < 5000, qPrintable(QString::number(waits.constFirst())));
        // More than the eight writes counted before the peer started: the threads went on writing
        // while the peer did.
        QVERIFY(oursMeanwhile > 8);
        const QStringList entries = fileEntries();
        for (int i = 0; i < writes; ++i)
            QVERIFY(entries.contains(QStringLiteral("desktop/k%1=%1").arg(i)));
    }

    // Values QSettings spells itself (real numbers, lists of any length,
    // typed values) are written as a QSettings write writes them: a fresh
    // QSettings reads from our file what it reads from its own write of the
    // same value, and every other value as before, with no line printed.
    void valuesAsQSettingsWritesThem_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("content");
        // Two groups, one of them the group the key is written into.
        const QByteArray some("[a]\nx=1\n\n[list]\nold=2\n");
        const struct
        {
            const char* name;
            QVariant value;
        } values[] = {
            {"list of one element", QStringList{QStringLiteral("a")}},
            {"empty list", QStringList()},
            {"list of one empty string", QStringList{QString()}},
            {"list of two", QStringList{QStringLiteral("a"), QStringLiteral("b,c")}},
            {"list with quotes and spaces", QStringList{QStringLiteral(" x "), QStringLiteral("\"q\""), QStringLiteral("@at")}},
            {"variant list of one number", QVariantList{1}},
            {"empty variant list", QVariantList()},
            {"variant list, mixed", QVariantList{1, QStringLiteral("two"), 2.5, QByteArray("b")}},
            {"real number", 2.5},
            {"real number, long", 0.1 + 0.2},
            {"real number, negative tiny", -1e-300},
            {"float", QVariant(1.25f)},
            {"integer", 42},
            {"negative long", QVariant(qlonglong(-5000000000LL))},
            {"true", true},
            {"text with signs", QStringLiteral("a;b,c=d \"e\" \\f")},
            {"text with spaces around", QStringLiteral("  padded  ")},
            {"text starting with @", QStringLiteral("@Variant(x)")},
            {"text with controls", QStringLiteral("line\nnext\ttab\x01")},
            {"text with a NUL", QString(QChar(0)) + QStringLiteral("1")},
            {"non-Latin text", QStringLiteral("\u00e9t\u00e9 \u65e5\u672c \U0001F600")},
            {"bytes", QByteArray("\0\x01\xff,x", 5)},
            {"rectangle", QRect(1, -2, 3, 4)},
            {"size", QSize(5, 6)},
            {"point", QPoint(-7, 8)},
            {"colour", QColor(Qt::red)},
            {"date", QDate(2024, 2, 29)},
        };
        // Each value in two rows: into an empty file, and beside other entries.
        for (const auto& each : values) {
            QTest::newRow(QByteArray(each.name).append(", empty file").constData()) << each.value << QByteArray();
            QTest::newRow(QByteArray(each.name).append(", other entries").constData()) << each.value << some;
        }
    }
    void valuesAsQSettingsWritesThem()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, content);
        // A key in the group [list], which the second kind of row already has.
        const QString key = QStringLiteral("list/key");
        writeIni(content);
        const QString reference = TestSupport::Sandbox::root() + QStringLiteral("/reference.ini");
        QFile::remove(reference);
        QVERIFY(QFile::copy(iniPath(), reference));
        {
            // The reference, written by a plain QSettings.
            QSettings plain(reference, QSettings::IniFormat);
            plain.setValue(key, value);
        }
        TestSupport::LogCapture log;
        {
            BaseSettings settings;
            // The same value through the layer.
            settings.setValue(key, value);
        }
        // No log line for any of these values.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Read afresh: this process's QSettings keeps what it wrote itself.
        static int serial = 0;
        // Each row copies to a name of its own, counted by serial, so no earlier read of that name
        // in this process can stand in for the file.
        const QString fresh = TestSupport::Sandbox::root() + QStringLiteral("/fresh-%1.ini").arg(++serial);
        QVERIFY(QFile::copy(reference, fresh));
        QSettings ours(iniPath(), QSettings::IniFormat);
        QSettings theirs(fresh, QSettings::IniFormat);
        // Both files hold the same keys.
        QCOMPARE(ours.allKeys(), theirs.allKeys());
        for (const QString& each : theirs.allKeys())
            QVERIFY2(ours.value(each) == theirs.value(each), qPrintable(each));
        QFile file(reference);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The files are the same byte for byte.
        QCOMPARE(readIni(), file.readAll());
    }

    // A write needs nothing of the temporary folder: it lands with TMPDIR on
    // a full volume or in a folder that is not there, and writers killed at
    // random moments leave nothing there nor beside the file once the next
    // write is done; the file is whole after every kill.
    void writesNeedNoTemporaryFolder()
    {
        // Mounting the small volume needs root.
        if (!TestSupport::isRoot())
            QSKIP("Mounting a small volume needs root");
        // In a child with 120 s.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(120000);
        // Skips where a private mount namespace is not available.
        if (!SmallVolume::privateMounts())
            QSKIP("No private mount namespace here");
        const QString temporary = TestSupport::Sandbox::root() + QStringLiteral("/small-tmp");
        QVERIFY(QDir().mkpath(temporary));
        // A small volume over the temporary folder.
        QVERIFY(SmallVolume::mountAt(temporary));
        // Filled so that no byte is left free.
        QVERIFY(SmallVolume::fillLeaving(temporary, 0));
        writeIni("[a]\nx=1\n");
        // The go file exists from the start, so each writer writes as soon as it is ready.
        const QString go = TestSupport::Sandbox::root() + QStringLiteral("/go");
        {
            QFile file(go);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Starts a copy of this executable that writes one key of the given kind, with TMPDIR set
        // as given.
        const auto writer = [&](const QString& kind, const QString& key, const QString& temporaryFolder) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QS_SETTINGS_WRITE_ONCE"), key);
            environment.insert(QStringLiteral("QS_SETTINGS_WRITE_KIND"), kind);
            environment.insert(QStringLiteral("QS_SETTINGS_GO"), go);
            environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
            process->setProcessEnvironment(environment);
            process->start(QCoreApplication::applicationFilePath(), QStringList());
            return process;
        };
        // Fresh processes, one with TMPDIR full, one with it missing.
        for (const QString& folder : {temporary, temporary + QStringLiteral("/missing")}) {
            // A real number and a list.
            for (const QString& kind : {QStringLiteral("real"), QStringLiteral("list")}) {
                auto process = writer(kind, QStringLiteral("fresh/") + kind, folder);
                QVERIFY(process->waitForFinished(20000));
                QCOMPARE(process->exitCode(), 0);
                const QByteArray errors = process->readAllStandardError();
                // "not written" on stderr would mean the write was dropped.
                QVERIFY2(!errors.contains("not written"), errors.constData());
                QSettings plain(iniPath(), QSettings::IniFormat);
                QVERIFY2(plain.contains(QStringLiteral("fresh/") + kind), qPrintable(QString::fromUtf8(readIni())));
                // Reset for the next case.
                QFile::remove(iniPath());
                writeIni("[a]\nx=1\n");
            }
        }
        // Killed at random moments, with a temporary folder that has room.
        const QString roomy = TestSupport::Sandbox::root() + QStringLiteral("/roomy-tmp");
        QVERIFY(QDir().mkpath(roomy));
        // Thirty writers killed at random moments.
        for (int round = 0; round < 30; ++round) {
            // Alternating between the two kinds.
            const QString kind = round % 2 ? QStringLiteral("list") : QStringLiteral("real");
            // Five keys, reused over the rounds.
            auto process = writer(kind, QStringLiteral("killed/k%1").arg(round % 5), roomy);
            QVERIFY(process->waitForStarted(10000));
            // Between 2 and 60 ms after the start.
            QThread::usleep(QRandomGenerator::global()->bounded(2000, 60000));
            ::kill(pid_t(process->processId()), SIGKILL);
            QVERIFY(process->waitForFinished(10000));
            QSettings plain(iniPath(), QSettings::IniFormat);
            // After every kill the file is whole: the old entry is still there.
            QCOMPARE(plain.value(QStringLiteral("a/x")).toString(), QStringLiteral("1"));
        }
        // A last write that runs to the end.
        auto last = writer(QStringLiteral("list"), QStringLiteral("last/key"), roomy);
        QVERIFY(last->waitForFinished(20000));
        QCOMPARE(last->exitCode(), 0);
        // The roomy temporary folder is empty.
        QCOMPARE(QDir(roomy).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        // Only the filler in the full one.
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("filler")});
        // Only the settings file in its folder.
        QCOMPARE(QDir(QFileInfo(iniPath()).absolutePath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Quillara.ini")});
        QSettings plain(iniPath(), QSettings::IniFormat);
        // The last write landed.
        QVERIFY(plain.contains(QStringLiteral("last/key")));
        // The first entry survived all of it.
        QCOMPARE(plain.value(QStringLiteral("a/x")).toString(), QStringLiteral("1"));
    }

    // A lock another living process holds is waited for: the write reads
    // the file that process puts in place before letting go, and keeps it.
    // That holds for a locker that has made the lock file and taken its
    // kernel lock but not yet written its process id.
    void lockOfALivingProcessIsWaitedFor_data()
    {
        // QSettings' lock with its process id, or only a kernel lock on an empty lock file.
        QTest::addColumn<bool>("qtLock");
        QTest::addColumn<QString>("proc"); // "": as it is; "subset=pid": no /proc/locks
        QTest::newRow("QSettings' lock") << true << "";
        QTest::newRow("kernel lock on an empty lock file") << false << "";
        QTest::newRow("QSettings' lock, subset=pid") << true << "subset=pid";
        QTest::newRow("kernel lock on an empty lock file, subset=pid") << false << "subset=pid";
    }
    void lockOfALivingProcessIsWaitedFor()
    {
        QFETCH(bool, qtLock);
        QFETCH(QString, proc);
        // Only rows that replace /proc need a child.
        if (!proc.isEmpty()) {
            QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
            QString why;
            if (!replaceProc(proc, why))
                QSKIP(qPrintable(why));
        }
        writeIni("[common]\nshowExtensions=false\n");
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (qtLock) {
            // The peer takes the lock, puts its content in place after the given time, then lets
            // go.
            peer.start(SettingsFixtures::peerProgram(),
                       {QStringLiteral("hold"), iniPath(), QStringLiteral("700"), QStringLiteral("[peer]\nwritten=1\n")});
        } else {
            // The peer takes only a kernel lock on an empty lock file and holds it for the given
            // time.
            peer.start(SettingsFixtures::peerProgram(),
                       {QStringLiteral("kernelLockOnly"), iniPath() + QStringLiteral(".lock"), QStringLiteral("700")});
        }
        QVERIFY(peer.waitForReadyRead(10000));
        // The lock is held before the write starts.
        QCOMPARE(peer.readLine(), QByteArray("locked\n"));
        // The write waits for the peer instead of taking the lock over.
        SettingsTools::setReshowLaunchWindow(true);
        QVERIFY(peer.waitForFinished(10000));
        QCOMPARE(peer.exitCode(), 0);
        // With QSettings' lock, our key is added to the file the peer put in place, whose content
        // replaced the old showExtensions entry; with the kernel lock only, it is added to the
        // file as it was.
        if (qtLock)
            QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\n\n[peer]\nwritten=1\n"));
        else
            QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\nshowExtensions=false\n"));
    }

    // A QSettings holder in another PID namespace shows in no /proc/locks
    // of ours and names a process we cannot see: its lock is still waited
    // for (its kernel lock is tried before any takeover), and both writes
    // land.
    void lockHeldFromAnotherPidNamespace()
    {
        if (!TestSupport::isRoot())
            QSKIP("A PID namespace of our own needs root");
        // Probes whether a PID namespace with its own /proc can be made here at all.
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-p"), QStringLiteral("-f"),
                                                          QStringLiteral("--mount-proc"), QStringLiteral("true")})
            != 0)
            QSKIP("unshare -p -f --mount-proc cannot run here (no PID namespaces in this sandbox)");
        writeIni("[common]\nshowExtensions=false\n");
        // The go file exists before the writer starts, so it writes at once.
        const QString go = TestSupport::Sandbox::root() + QStringLiteral("/go");
        {
            QFile file(go);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcess peer;
        // The peer holds QSettings' lock for the given time, then puts its content in place.
        peer.start(SettingsFixtures::peerProgram(),
                   {QStringLiteral("hold"), iniPath(), QStringLiteral("1200"), QStringLiteral("[peer]\nwritten=1\n")});
        QVERIFY(peer.waitForReadyRead(10000));
        QCOMPARE(peer.readLine(), QByteArray("locked\n"));
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QS_SETTINGS_WRITE_ONCE"), QStringLiteral("ours/new"));
        environment.insert(QStringLiteral("QS_SETTINGS_GO"), go);
        writer.setProcessEnvironment(environment);
        // The writer runs in a PID namespace with its own /proc, where the peer's process id names
        // nothing.
        writer.start(QStringLiteral("unshare"), {QStringLiteral("-p"), QStringLiteral("-f"), QStringLiteral("--mount-proc"),
                                                 QCoreApplication::applicationFilePath()});
        QVERIFY(writer.waitForFinished(20000));
        // The writer ended without error.
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY(peer.waitForFinished(10000));
        const QByteArray peerErrors = peer.readAllStandardError();
        QCOMPARE(peer.exitCode(), 0);
        // The peer could remove its own lock file: the writer never took it over.
        QVERIFY2(!peerErrors.contains("Could not remove our own lock file"), peerErrors.constData());
        const QStringList entries = fileEntries();
        // Both the writer's key and the peer's are in the final file.
        QVERIFY2(entries.contains(QStringLiteral("ours/new=written")) && entries.contains(QStringLiteral("peer/written=1")),
                 qPrintable(entries.join(QLatin1Char(' ')) + QLatin1Char('\n') + writer.readAllStandardError()));
    }

    // A lock file left by a crash names a process id that another program
    // uses now (pid 1 here), or is hours old: QLockFile takes such a file
    // over at once, and so does a write of ours, as root and as an
    // ordinary user; the emulated registry's changes too.
    void lockNamingAReusedProcessId_data()
    {
        // "1", "other", "self" or "dead": which process id the lock file names.
        QTest::addColumn<QString>("pid");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<bool>("registry");
        QTest::addColumn<QString>("proc"); // "": as it is, "none", "subset=pid"
        QTest::addColumn<bool>("otherBoot"); // the lines QLockFile adds: this machine, another boot
        QTest::newRow("pid 1, two hours old") << "1" << 7200 << false << false << "" << false;
        QTest::newRow("pid 1, two hours old, uid 65534") << "1" << 7200 << true << false << "" << false;
        QTest::newRow("pid 1, fresh") << "1" << 0 << false << false << "" << false;
        QTest::newRow("another program, fresh") << "other" << 0 << false << false << "" << false;
        QTest::newRow("our own program, two hours old") << "self" << 7200 << false << false << "" << false;
        QTest::newRow("registry change, pid 1, two hours old") << "1" << 7200 << false << true << "" << false;
        // QLockFile takes a lock file of another boot of this machine for
        // stale whatever process it names.
        QTest::newRow("our own program, fresh, another boot") << "self" << 0 << false << false << "" << true;
        QTest::newRow("registry, our own program, fresh, another boot") << "self" << 0 << false << true << "" << true;
        // Without /proc/locks the takeover's own kernel lock shows that
        // nobody holds the file.
        QTest::newRow("subset=pid, dead process, an hour old") << "dead" << 3600 << false << false << "subset=pid"
                                                               << false;
        QTest::newRow("subset=pid, dead process, fresh") << "dead" << 0 << false << false << "subset=pid" << false;
        QTest::newRow("subset=pid, dead process, uid 65534") << "dead" << 3600 << true << false << "subset=pid"
                                                             << false;
        QTest::newRow("subset=pid, registry, dead process") << "dead" << 3600 << false << true << "subset=pid"
                                                            << false;
        QTest::newRow("subset=pid, another boot") << "self" << 0 << false << false << "subset=pid" << true;
        QTest::newRow("no /proc, registry, dead process, an hour old") << "dead" << 3600 << false << true << "none"
                                                                       << false;
        QTest::newRow("no /proc, registry, dead process, fresh") << "dead" << 0 << false << true << "none" << false;
        QTest::newRow("no /proc, settings, dead process") << "dead" << 3600 << false << false << "none" << false;
    }
    void lockNamingAReusedProcessId()
    {
        QFETCH(QString, pid);
        QFETCH(int, ageSeconds);
        QFETCH(bool, unprivileged);
        QFETCH(bool, registry);
        QFETCH(QString, proc);
        QFETCH(bool, otherBoot);
        // In a child, since rows replace /proc.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        writeIni("[common]\nshowExtensions=false\n");
        // The registry rows use the emulated registry's store and its lock.
        const QString target = registry ? RegistryStore::filePath() : iniPath();
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        const QString lock = target + QStringLiteral(".lock");
        const QByteArray nativeLock = QFile::encodeName(lock);
        QProcess other;
        if (pid == QLatin1String("other")) {
            // A running program other than this one.
            other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(other.waitForStarted(10000));
            pid = QString::number(other.processId());
        } else if (pid == QLatin1String("self")) {
            // This process's own id.
            pid = QString::number(QCoreApplication::applicationPid());
        } else if (pid == QLatin1String("dead")) {
            // A process that has ended, so its id names no living process.
            QProcess gone;
            gone.start(QStringLiteral("true"), QStringList());
            QVERIFY(gone.waitForFinished(10000));
            pid = QString::number(gone.processId());
        }
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The name QLockFile writes: the program's file name.
            const QByteArray program = pid == QString::number(QCoreApplication::applicationPid())
                                           ? QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8()
                                           : QByteArray("Quillara");
            // The process id, the program name and the host name, one per line.
            QByteArray content = pid.toUtf8() + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
            if (otherBoot) {
                QVERIFY(!QSysInfo::machineUniqueId().isEmpty());
                // A second pair of lines: this machine's id, then a boot id that is not the
                // current one.
                content += QSysInfo::machineUniqueId() + '\n' + QByteArray("0f0e0d0c-0b0a-4908-8706-050403020100\n");
            }
            file.write(content);
        }
        if (ageSeconds > 0) {
            // The lock's time set that far back, on the lock itself.
            const time_t then = ::time(nullptr) - ageSeconds;
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, nativeLock.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        // Returns whether the write landed, whether it took under 2.5 s, and the log lines joined
        // by '|'.
        const auto write = [registry]() {
            TestSupport::LogCapture log;
            QElapsedTimer clock;
            clock.start();
            bool landed = false;
            if (registry) {
                // A change that changes nothing still takes the lock and
                // writes the store.
                landed = RegistryStore::modify([](RegistryTree&) { return true; })
                         && QFileInfo::exists(RegistryStore::filePath());
            } else {
                SettingsTools::setReshowLaunchWindow(true);
                // Landed when the file holds the new value.
                landed = readIni().contains("reshowLaunchWindow=true");
            }
            return QStringList{QStringLiteral("landed=%1").arg(landed),
                               // Far under the lock wait of 5 s, with room for a loaded sanitizer build.
                               QStringLiteral("fast=%1").arg(clock.elapsed() < 2500), log.lines().join(QLatin1Char('|'))};
        };
        // /proc is replaced after the lock file is in place, just before the write.
        if (!proc.isEmpty()) {
            QString why;
            if (!replaceProc(proc, why))
                QSKIP(qPrintable(why));
        }
        QStringList lines;
        if (unprivileged) {
            if (!TestSupport::isRoot())
                QSKIP("Running as uid 65534 needs root");
            // Walks up from the folder, opening root's 0700 folders to 0711 for the unprivileged
            // user.
            for (QString above = QFileInfo(target).absolutePath(); above.size() > 1; above = QFileInfo(above).path()) {
                struct stat facts = {};
                const QByteArray native = QFile::encodeName(above);
                if (::stat(native.constData(), &facts) == 0 && (facts.st_mode & 07777) == 0700 && facts.st_uid == 0)
                    QCOMPARE(::chmod(native.constData(), 0711), 0);
            }
            const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
            // The folder and the target belong to uid 65534, so that user can write them.
            QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
            QString why;
            if (!TestSupport::runUnprivileged(write, lines, why))
                QSKIP(qPrintable(QStringLiteral("no unprivileged user: ") + why));
        } else {
            lines = write();
        }
        // Stops the sleeping process if it still runs.
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(5000);
        }
        // Without /proc no settings write can be checked: it is dropped at
        // once, saying so, once the lock is taken over.
        const bool checkable = registry || proc != QLatin1String("none");
        // Landed where a check was possible, and fast in every row.
        const QStringList outcome{QStringLiteral("landed=%1").arg(checkable), QStringLiteral("fast=1")};
        QVERIFY2(lines.mid(0, 2) == outcome, qPrintable(lines.join(QLatin1Char('\n'))));
        // Where the write landed the lock file is gone; otherwise the single log line names the
        // missing /proc.
        if (checkable)
            QVERIFY(!QFile::exists(lock));
        else
            QVERIFY2(lines.value(2).contains(QStringLiteral("no /proc")), qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A write that cannot get the lock a living process holds is dropped
    // within its 5 s, with one line naming the file and why.
    void droppedWriteEndsWithinFiveSeconds()
    {
        writeIni("[common]\nshowExtensions=false\n");
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The peer holds the lock for 6.5 s, longer than the write waits.
        peer.start(SettingsFixtures::peerProgram(),
                   {QStringLiteral("hold"), iniPath(), QStringLiteral("6500"), QStringLiteral("[peer]\nwritten=1\n")});
        QVERIFY(peer.waitForReadyRead(10000));
        QCOMPARE(peer.readLine(), QByteArray("locked\n"));
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        SettingsTools::setReshowLaunchWindow(true);
        const qint64 elapsed = clock.elapsed();
        // The write gave up after more than 4 s and less than 5 s.
        QVERIFY2(elapsed < 5000 && elapsed > 4000, qPrintable(QString::number(elapsed)));
        // Exactly one line.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().constFirst().contains(iniPath())
                     && log.lines().constFirst().contains(QStringLiteral("another process holds it")),
                 qPrintable(log.lines().constFirst()));
        QVERIFY(peer.waitForFinished(10000));
        // The file holds only what the peer put in place; our write was dropped.
        QCOMPARE(readIni(), QByteArray("[peer]\nwritten=1\n"));
    }

    // A link to a file not yet made is kept, and the file it leads to is
    // made, through a chain of links too; where that file cannot be made
    // the write is dropped with a line naming the file, and the link stays.
    void linkToAFileNotYetMade_data()
    {
        QTest::addColumn<QStringList>("links"); // each link's target, from the settings file on
        QTest::addColumn<bool>("lands");
        const QString root = TestSupport::Sandbox::root();
        // A link with an absolute target in a folder that exists.
        QTest::newRow("absolute") << QStringList{root + QStringLiteral("/dotfiles/Quillara.ini")} << true;
        // A relative target, resolved from the settings file's folder.
        QTest::newRow("relative") << QStringList{QStringLiteral("../../../dotfiles/Quillara.ini")} << true;
        // Two links: the first points to an absolute path, where a second link points relatively
        // to the file.
        QTest::newRow("chain of two") << QStringList{root + QStringLiteral("/second-link"), QStringLiteral("dotfiles/Quillara.ini")} << true;
        // A target in a folder that does not exist.
        QTest::newRow("in a missing folder") << QStringList{root + QStringLiteral("/nowhere/Quillara.ini")} << false;
    }
    void linkToAFileNotYetMade()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, lands);
        const QString root = TestSupport::Sandbox::root();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/dotfiles")));
        // Removes what an earlier row left.
        QFile::remove(root + QStringLiteral("/dotfiles/Quillara.ini"));
        QFile::remove(root + QStringLiteral("/second-link"));
        QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
        QFile::remove(iniPath());
        QString at = iniPath();
        // Makes each link at the current place, pointing to the row's next target.
        for (const QString& target : links) {
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
            // The next place is the target itself when absolute; otherwise it is the target taken
            // relative to the folder of the link just made.
            at = target.startsWith(QLatin1Char('/')) ? target : QFileInfo(at).absolutePath() + QLatin1Char('/') + target;
        }
        TestSupport::LogCapture log;
        SettingsTools::setReshowLaunchWindow(true);
        // The settings path is still a link after the write.
        QVERIFY(QFileInfo(iniPath()).isSymLink());
        QCOMPARE(QFileInfo(iniPath()).symLinkTarget().isEmpty(), false);
        if (lands) {
            // The write went through the links into a new file.
            QCOMPARE(readIni(), QByteArray("[common]\nreshowLaunchWindow=true\n"));
            QVERIFY(log.lines().isEmpty());
            // The value also reads back through them.
            QVERIFY(SettingsTools::reshowLaunchWindow());
        } else {
            // exists() follows the link, and the target was never made.
            QVERIFY(!QFileInfo::exists(iniPath()));
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().constFirst().contains(iniPath()), qPrintable(log.lines().constFirst()));
        }
        // Removes the link for later rows and tests.
        QFile::remove(iniPath());
    }

    // A link to a regular file is an ordinary settings file.
    void linkToARegularFile()
    {
        const QString target = TestSupport::Sandbox::root() + QStringLiteral("/dotfiles-Quillara.ini");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[common]\nshowExtensions=false\n");
        }
        QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
        // The settings path is a link to the regular file.
        QVERIFY(QFile::link(target, iniPath()));
        BaseSettings settings;
        QVERIFY(settings.isBacked());
        // The value is read through the link.
        QVERIFY(!SettingsTools::showExtensions());
        // The target is removed; init() removes the link.
        QFile::remove(target);
    }
};

// One write of ours by a process of its own, in the settings folder of the
// test that started it: once the file named by QS_SETTINGS_GO exists.
int writeOnce(int argc, char** argv, const QString& key)
{
    // A plain QCoreApplication with the same organisation and application names, so BaseSettings
    // here uses the same file as the test that started this process.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillara"));
    const QString go = qEnvironmentVariable("QS_SETTINGS_GO");
    // The parent waits for this line; fflush is needed because stdout into a pipe is buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    // Polls every 200 µs until the go file appears, so several writers start at nearly the same
    // moment.
    while (!QFileInfo::exists(go))
        QThread::usleep(200);
    BaseSettings settings;
    const QString kind = qEnvironmentVariable("QS_SETTINGS_WRITE_KIND");
    // "real" writes 2.5 and "list" a two-string list, as writesNeedNoTemporaryFolder asks; any
    // other kind writes "written".
    if (kind == QLatin1String("real"))
        settings.setValue(key, 2.5);
    else if (kind == QLatin1String("list"))
        settings.setValue(key, QStringList{QStringLiteral("one"), QStringLiteral("two")});
    else
        settings.setValue(key, QStringLiteral("written"));
    // The settings object goes out of scope on return, before the process exits.
    return 0;
}

int main(int argc, char** argv)
{
    // A writer process does nothing else: no sandbox, no test run.
    if (qEnvironmentVariableIsSet("QS_SETTINGS_WRITE_ONCE"))
        return writeOnce(argc, argv, qEnvironmentVariable("QS_SETTINGS_WRITE_ONCE"));
    // Local time three hours east of UTC, so that a slip between local time
    // and UTC shows.
    ::setenv("TZ", "QST-3", 1);
    // The sandbox is made before the application object.
    TestSupport::Sandbox sandbox;
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The application object the settings layer runs under, given its name and version.
    BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
    TestSettings tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settings.moc"
