/*
 * Tests the support section that reports the app-data and temporary folders, the user identifier,
 * installed versions and file associations, and that acts on links clicked in its text. Each test
 * seeds state through the real paths or through the overrides of ShellFolders, ProgramFolders,
 * Registry and RegistryStore, then calls load() and reads the result through errors(), text() or
 * the static helpers. The text is checked the way a label would see it, with hrefs() collecting
 * its links and plainLines() its visible lines. handleLink() is called after load() and works on
 * what load() listed. init() and cleanup() reset the files and overrides so each test starts from
 * nothing.
 */
#include "_fileDirTools/fileDirTools.h"
#include "app/supportTools.h"
#include "platform/freedesktopTrash.h"
#include "platform/programFolders.h"
#include "platform/registry.h"
#include "platform/registryStore.h"
#include "platform/shellFolders.h"
#include "sections/supportQuillaraData.h"
#include "tools/windowsTools.h"
#include "testSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mixes quotes, '#', '%', a non-ASCII letter, '&' and angle brackets, so any step that puts a
// registry key into HTML, an href or a lookup must carry it through unchanged.
const QString hostileKey = QStringLiteral(".q'd\"n#a%41\u00e9&<b>");

// The generic data location, whose "Trash" folder init() clears and whose app-data subfolder the
// section reports when RoamingAppData is not overridden.
QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString appData()
{
    return dataHome() + QStringLiteral("/Quillara");
}

// Creates missing parent folders first. A failing QVERIFY or QCOMPARE here records the failure but
// only returns from this helper, so the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Returns the sentinel "<missing>" when the file can't be opened, so comparing against real
// contents fails visibly instead of matching an empty file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One registry value in the RegistryStore JSON shape, a type name plus its data.
QJsonObject sz(const QString& text)
{
    return QJsonObject{{"type", "REG_SZ"}, {"data", text}};
}

// SOFTWARE\Classes with the given keys and their default values.
QJsonObject classesKey(const QList<QPair<QString, QString>>& associations)
{
    // Each key gets only a default value (the empty value name) that holds its association, for
    // example ".qdna" holding "Quillara.qdna".
    QJsonObject keys;
    for (const auto& [key, value] : associations)
        keys.insert(key, QJsonObject{{"values", QJsonObject{{"", sz(value)}}}});
    return QJsonObject{{"subkeys", QJsonObject{{"Classes", QJsonObject{{"subkeys", keys}}}}}};
}

// One uninstall entry. A null location leaves out InstallLocation entirely, which is how a program
// without a folder is written.
struct Program
{
    QString location;
    QString name;
    QString version;
};

void writeRegistry(const QList<QPair<QString, QString>>& user, const QList<QPair<QString, QString>>& machine,
                   const QList<Program>& programs = {})
{
    QJsonObject uninstall;
    for (int i = 0; i < programs.size(); ++i) {
        QJsonObject values;
        if (!programs.at(i).location.isNull())
            values.insert("InstallLocation", sz(programs.at(i).location));
        values.insert("DisplayName", sz(programs.at(i).name));
        values.insert("DisplayVersion", sz(programs.at(i).version));
        // Keys are named by index, "{entry-0}", "{entry-1}" and so on, so two programs with the
        // same location stay as two separate entries.
        uninstall.insert(QStringLiteral("{entry-%1}").arg(i), QJsonObject{{"values", values}});
    }
    // SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall, built from the inside out.
    QJsonObject key{{"subkeys", uninstall}};
    // Each pass wraps the key built so far one level deeper, so after the four passes Microsoft
    // holds Windows, which holds CurrentVersion, which holds Uninstall.
    for (const char* name : {"Uninstall", "CurrentVersion", "Windows", "Microsoft"})
        key = QJsonObject{{"subkeys", QJsonObject{{name, key}}}};
    // The machine hive's SOFTWARE key holds both Classes and WOW6432Node, so the uninstall tree is
    // merged into the subkeys of the Classes object instead of replacing them.
    QJsonObject machineSoftware = classesKey(machine);
    QJsonObject subkeys = machineSoftware.value("subkeys").toObject();
    subkeys.insert("WOW6432Node", key);
    machineSoftware.insert("subkeys", subkeys);
    // Writes the whole store at once, replacing any earlier file. An empty HKEY_USERS hive is
    // included as well.
    const QJsonObject root{
        {"format", 1},
        {"hives", QJsonObject{{"HKEY_CURRENT_USER", QJsonObject{{"subkeys", QJsonObject{{"SOFTWARE", classesKey(user)}}}}},
                              {"HKEY_LOCAL_MACHINE", QJsonObject{{"subkeys", QJsonObject{{"SOFTWARE", machineSoftware}}}}},
                              {"HKEY_USERS", QJsonObject{}}}}};
    writeFile(RegistryStore::filePath(), QJsonDocument(root).toJson());
}

// Every link of a section text as Qt's rich text reader (the label's) sees it.
QStringList hrefs(const QString& html)
{
    // Runs the text through SupportTools::pre() and a QTextDocument, so links are read after HTML
    // parsing and entity decoding, just as a label hands them back.
    QTextDocument document;
    document.setHtml(SupportTools::pre(html));
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // One link can be split over several fragments with the same format, so only a change
            // of href starts a new entry. Two separate links with the same href next to each other
            // would also merge into one.
            if (format.isAnchor() && (result.isEmpty() || result.last() != format.anchorHref()))
                result.append(format.anchorHref());
        }
    }
    return result;
}

// Visible text split on line breaks. A trailing line break gives a last empty element, which the
// association tests expect.
QStringList plainLines(const QString& html)
{
    return SupportTools::htmlToPlainText(html).split(QLatin1Char('\n'));
}

// A minimal PE file whose version resource names productVersion.
QByteArray peWithVersion(const QString& productVersion)
{
    // u16 appends a 16-bit value least significant byte first, and put16 and put32 overwrite bytes
    // already in place the same way.
    const auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put16 = [](QByteArray& b, int at, quint16 v) { b[at] = char(v & 0xff); b[at + 1] = char(v >> 8); };
    const auto put32 = [](QByteArray& b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // UTF-16 little-endian with a terminating zero, so "7.4.1" becomes 12 bytes.
    const auto text = [&](const QString& s) {
        QByteArray out;
        for (QChar c : s)
            u16(out, c.unicode());
        u16(out, 0);
        return out;
    };
    // Aligns to four bytes, so a 10-byte buffer gets two zero bytes and a 12-byte one gets none.
    const auto pad = [](QByteArray& b) {
        while (b.size() % 4)
            b.append('\0');
    };
    // Builds one version-resource node: a 6-byte header, the key, padding, the value, then each
    // child after its own padding. Recursion happens through the nested calls at the call sites,
    // which is why the children are passed in already built.
    std::function<QByteArray(const QString&, const QByteArray&, quint16, quint16, const QList<QByteArray>&)> block =
        [&](const QString& key, const QByteArray& value, quint16 valueLength, quint16 type,
            const QList<QByteArray>& children) {
            QByteArray b(6, '\0');
            b += text(key);
            pad(b);
            b += value;
            for (const QByteArray& child : children) {
                pad(b);
                b += child;
            }
            // The header is filled in last, so the total length covers the key, the value and
            // every child.
            put16(b, 0, quint16(b.size()));
            put16(b, 2, valueLength);
            put16(b, 4, type);
            return b;
        };
    // A 52-byte fixed block that is zero except for the constant in its first four bytes.
    QByteArray fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    // The value length counts 16-bit characters including the terminator, so "7.4.1" gives 6 while
    // its value takes 12 bytes.
    const QByteArray entry = block("ProductVersion", text(productVersion), quint16(productVersion.size() + 1), 1, {});
    // ProductVersion sits in a string table keyed "040904b0", and that key matches the two halves
    // written into the Translation value below.
    const QByteArray strings = block("StringFileInfo", {}, 0, 1, {block("040904b0", {}, 0, 1, {entry})});
    QByteArray translation;
    u16(translation, 0x0409);
    u16(translation, 0x04b0);
    const QByteArray vars = block("VarFileInfo", {}, 0, 1, {block("Translation", translation, 4, 0, {})});
    const QByteArray version = block("VS_VERSION_INFO", fixed, 52, 0, {strings, vars});

    const quint32 sectionRva = 0x1000;
    const int rawOffset = 0x200;
    // An 88-byte directory in three levels, one entry each. The entries point onward to offsets
    // 24, 48 and 72, the first two with the top bit set and the last without, ending at the data
    // entry at 72.
    QByteArray rsrc(88, '\0');
    put16(rsrc, 14, 1);
    put32(rsrc, 16, 16);
    put32(rsrc, 20, 0x80000000u | 24);
    put16(rsrc, 38, 1);
    put32(rsrc, 40, 1);
    put32(rsrc, 44, 0x80000000u | 48);
    put16(rsrc, 62, 1);
    put32(rsrc, 64, 0x409);
    put32(rsrc, 68, 72);
    // The data entry gives the version block's address as sectionRva + 88, because the block is
    // appended straight after these 88 bytes.
    put32(rsrc, 72, sectionRva + 88);
    put32(rsrc, 76, quint32(version.size()));
    rsrc += version;
    pad(rsrc);

    // The headers take the first 0x200 bytes and the resource section follows at rawOffset.
    QByteArray file(rawOffset, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    // Offset 0x3C holds 0x40, and the two signature letters are written there, with the two bytes
    // after them left zero.
    put32(file, 0x3C, 0x40);
    file[0x40] = 'P';
    file[0x41] = 'E';
    // The header after the signature: machine field, one section, and an optional-header size of
    // 240.
    const int coff = 0x44;
    put16(file, coff, 0x8664);
    put16(file, coff + 2, 1);
    put16(file, coff + 16, 240);
    const int optional = coff + 20;
    put16(file, optional, 0x20b);
    // The optional header stores the number of directory entries (16) at offset 108. The entries
    // follow it at 8 bytes each, and the one at +16 gets the section's address and size.
    const int count = optional + 108;
    put32(file, count, 16);
    put32(file, count + 4 + 16, sectionRva);
    put32(file, count + 4 + 20, quint32(rsrc.size()));
    // The single section header follows the 240-byte optional header. It names ".rsrc" and maps
    // file offset 0x200 to address 0x1000, so the data entry's 0x1000 + 88 lands at file offset
    // 0x200 + 88, where the version block starts.
    const int section = optional + 240;
    file.replace(section, 5, ".rsrc");
    put32(file, section + 8, quint32(rsrc.size()));
    put32(file, section + 12, sectionRva);
    put32(file, section + 16, quint32(rsrc.size()));
    put32(file, section + 20, rawOffset);
    return file + rsrc;
}

} // namespace

// Every test builds its own SupportQuillaraData, so no state carries over between tests except
// files and overrides, which init() and cleanup() reset.
class TestSupportQuillara : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Removes the app data, the Trash, the registry store and the overrides. It sets an empty
    // program-folder list rather than none, so a test sees only the program folders it sets
    // itself.
    void init()
    {
        QDir(appData()).removeRecursively();
        QDir(dataHome() + "/Trash").removeRecursively();
        QFile::remove(RegistryStore::filePath());
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, std::nullopt);
        ProgramFolders::setPathsOverride(QStringList{});
        Registry::setElevatedOverride(std::nullopt);
    }

    // Clears every override, with no program-folder list at all, so nothing set by a test leaks
    // into the next one.
    void cleanup()
    {
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, std::nullopt);
        ProgramFolders::setPathsOverride(std::nullopt);
        Registry::setElevatedOverride(std::nullopt);
    }

    // With nothing loaded, the text is empty and there are no associations.
    void identity()
    {
        SupportQuillaraData data;
        QCOMPARE(data.name(), QString("Quillara"));
        QCOMPARE(data.type(), 3);
        QVERIFY(!data.needsMainThreadWork());
        QVERIFY(data.image().isNull());
        QVERIFY(data.text().isEmpty());
        QVERIFY(!data.hasAssociations());
    }

    // Each row sets which of the folder, the temp folder and the identifier file exist, and lists
    // the errors expected in order. Errors always follow the order application data, temporary
    // files, identifier.
    void problemsFollowTheFiles_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("temp");
        QTest::addColumn<QByteArray>("uuid"); // "<none>": no file
        QTest::addColumn<QStringList>("errors");
        const QString noApp = "Application Data folder not found.";
        const QString noTemp = "Temporary Files folder not found.";
        QTest::newRow("first run") << false << false << QByteArray("<none>")
                                   << QStringList{noApp, noTemp, "UUID file not found."};
        QTest::newRow("folder, no identifier") << true << false << QByteArray("<none>")
                                               << QStringList{noTemp, "UUID file not found."};
        // A zero-byte file is reported as empty, while a lone line break raises no identifier
        // error in the row below.
        QTest::newRow("zero bytes") << true << true << QByteArray() << QStringList{"UUID file empty."};
        QTest::newRow("only a line break") << true << false << QByteArray("\n") << QStringList{noTemp};
        QTest::newRow("all there") << true << true << QByteArray("3f2a-uuid") << QStringList();
    }
    // Besides the errors, each folder line must show its path and status, and both delete links
    // must be present even when a folder is missing.
    void problemsFollowTheFiles()
    {
        QFETCH(bool, folder);
        QFETCH(bool, temp);
        QFETCH(QByteArray, uuid);
        QFETCH(QStringList, errors);
        if (folder)
            QVERIFY(QDir().mkpath(appData()));
        if (temp)
            QVERIFY(QDir().mkpath(appData() + "/temp"));
        if (uuid != "<none>")
            writeFile(appData() + "/userUUID.txt", uuid);

        SupportQuillaraData data;
        data.load();
        QCOMPARE(data.errors(), errors);
        const QStringList lines = plainLines(data.text());
        if (!errors.isEmpty())
            QCOMPARE(lines.first(), QString("Errors:"));
        // The label is padded to a fixed column and each status is followed by a space, as in
        // "Application Data:   <path> - OK ".
        const QString appLine = QString("Application Data:   %1 - %2 ").arg(appData(), folder ? "OK" : "Does Not Exist");
        QVERIFY2(lines.contains(appLine), qPrintable(lines.join('\n')));
        const QString tempLine =
            QString("Temporary Files:    %1/temp - %2 ").arg(appData(), temp ? "OK" : "Does Not Exist");
        QVERIFY2(lines.contains(tempLine), qPrintable(lines.join('\n')));
        QVERIFY(hrefs(data.text()).contains("#deleteAppData"));
        QVERIFY(hrefs(data.text()).contains("#deleteTempFiles"));
        if (uuid == "3f2a-uuid")
            QVERIFY(lines.contains("UUID:               3f2a-uuid"));
    }

    void identifierIsShownAsText()
    {
        // A hand-made identifier file must not add markup or links.
        writeFile(appData() + "/userUUID.txt", "<a href=\"#deleteAppData\">x</a>&amp;");
        SupportQuillaraData data;
        data.load();
        // The file's markup must show up as text, so only the section's own delete link counts.
        // hrefs() merges adjacent fragments, so the real link counts once.
        QCOMPARE(hrefs(data.text()).count("#deleteAppData"), 1);
        QVERIFY(plainLines(data.text()).contains("UUID:               <a href=\"#deleteAppData\">x</a>&amp;"));
    }

    void unknownRoamingFolderNamesNothing()
    {
        // An empty override stands for a roaming folder that could not be found, and both paths
        // then come back empty rather than as a bare "/Quillara".
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, QString());
        QCOMPARE(SupportQuillaraData::appDataPath("Quillara"), QString());
        QCOMPARE(SupportQuillaraData::tempPath("Quillara"), QString());
        SupportQuillaraData data;
        data.load();
        QCOMPARE(data.errors(), QStringList({"Application Data folder not found.", "Temporary Files folder not found.",
                                             "UUID file not found."}));
        // No path, no link and no Remove: "/Quillara" is nobody's data.
        QVERIFY2(!data.text().contains("/Quillara"), qPrintable(data.text()));
        const QStringList links = hrefs(data.text());
        QVERIFY2(links.isEmpty(), qPrintable(links.join(' ')));
        const QStringList lines = plainLines(data.text());
        QVERIFY(lines.contains("Application Data:   Does Not Exist"));
        QVERIFY(lines.contains("Temporary Files:    Does Not Exist"));
        // Both delete links must do nothing: nothing is logged and no Trash folder is created.
        TestSupport::LogCapture log;
        data.handleLink("deleteAppData");
        data.handleLink("deleteTempFiles");
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        QVERIFY(!QFileInfo::exists(dataHome() + "/Trash"));
    }

    void hostileDataFolderRoundTrips()
    {
        // "%1" inside the folder's name once took the product name's place.
        const QString roaming = TestSupport::Sandbox::root() + QString::fromUtf8("/da%1ta 'q\"#%41\u00e9&");
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, roaming);
        QCOMPARE(SupportQuillaraData::appDataPath("Quillara"), roaming + "/Quillara");
        QCOMPARE(SupportQuillaraData::tempPath("Quillara"), roaming + "/Quillara/temp");
        QVERIFY(QDir().mkpath(roaming + "/Quillara/temp"));
        writeFile(roaming + "/Quillara/userUUID.txt", "id");
        SupportQuillaraData data;
        data.load();
        QCOMPARE(data.errors(), QStringList());
        const QStringList links = hrefs(data.text());
        QVERIFY2(links.contains("file://" + roaming + "/Quillara"), qPrintable(links.join('\n')));
        QVERIFY(links.contains("file://" + roaming + "/Quillara/temp"));

        // Deleting the temporary files must leave the identifier file beside the temp folder.
        data.handleLink("deleteTempFiles");
        QVERIFY(!QFileInfo::exists(roaming + "/Quillara/temp"));
        QVERIFY(QFileInfo::exists(roaming + "/Quillara/userUUID.txt"));
        QVERIFY(QDir(roaming).removeRecursively());
    }

    void versionsFromRegistryAndProgramFolder()
    {
        const QString first = TestSupport::Sandbox::root() + "/programs1";
        const QString second = TestSupport::Sandbox::root() + "/programs2";
        const QString third = TestSupport::Sandbox::root() + "/programs3";
        const QString fourth = TestSupport::Sandbox::root() + "/programs4";
        writeFile(first + "/Quillara/Quillara.exe", peWithVersion("7.4.1"));
        writeFile(second + "/Quillara/Quillara.exe", "MZ but nothing else");
        // Neither a FIFO nor a folder of that name is a program, and the
        // FIFO is never opened (that would wait for a writer).
        QVERIFY(QDir().mkpath(third + "/Quillara"));
        // A FIFO in place of the program. If it were opened for reading, the test would block
        // until a writer appeared.
        QCOMPARE(::mkfifo(QFile::encodeName(third + "/Quillara/Quillara.exe").constData(), 0600), 0);
        QVERIFY(QDir().mkpath(fourth + "/Quillara/Quillara.exe"));
        // The empty entry at the end must be skipped rather than treated as the current folder.
        ProgramFolders::setPathsOverride(QStringList{first, second, third, fourth, QString()});

        // The expected output shows how entries are chosen: display names equal to the product
        // name, in any case, or followed by a version word count, and "Viewer" variants and other
        // tools don't. For the same location the later entry replaces the earlier one, a null
        // location is listed as "- 0.9", and a registry entry whose folder holds an unreadable
        // program gives the registry version.
        writeRegistry({}, {},
                      {{"C:/Old", "Quillara 1.0", "1.0"},
                       {"C:/Caps", "QUILLARA", "2.0"},
                       {"C:/Viewer", "Quillara Viewer", "3.0"},
                       {"C:/Viewer2", "quillara VIEWER", "3.1"},
                       {"C:/Other", "Other Tool", "9"},
                       {"C:/Old", "Quillara 1.1", "1.1"}, // the later one wins
                       {QString(), "Quillara portable", "0.9"},
                       {second + "/Quillara", "Quillara", "from registry"}});
        SupportQuillaraData data;
        data.load();
        const QStringList lines = plainLines(data.text());
        // The heading line ends in padding to the value column, so it has to be matched with its
        // trailing spaces.
        const int at = lines.indexOf("Versions:           ");
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        // Entries are sorted by location, and the empty location comes first. The third and fourth
        // program folders don't appear, so a FIFO or a folder named like the program is not
        // counted.
        const QStringList expected = {
            "                     - 0.9",
            "                    " + first + "/Quillara - 7.4.1",
            "                    " + second + "/Quillara - from registry",
            "                    C:/Caps - 2.0",
            "                    C:/Old - 1.1",
            "",
            "File Associations (Machine):",
        };
        QCOMPARE(lines.mid(at + 1, expected.size()), expected);
    }

    void programFolderWithoutVersionShowsNoDash()
    {
        const QString folder = TestSupport::Sandbox::root() + "/plain";
        // 200 bytes with no PE signature, so the folder is listed without any version and without
        // the " - " separator.
        writeFile(folder + "/Quillara/Quillara.exe", QByteArray(200, 'x'));
        ProgramFolders::setPathsOverride(QStringList{folder});
        SupportQuillaraData data;
        data.load();
        QVERIFY2(plainLines(data.text()).contains("                    " + folder + "/Quillara"),
                 qPrintable(data.text()));
    }

    void associationsAreListedPerHive()
    {
        // Only values that start with the product name with its capital letter count:
        // "OtherEditor.fa" and the lower-case "quillara.gb" are not listed.
        writeRegistry({{".qdna", "Quillara.qdna"}, {".fa", "OtherEditor.fa"}, {hostileKey, "Quillara.x"}},
                      {{".ab1", "Quillara.ab1"}, {".gb", "quillara.gb"}});
        SupportQuillaraData data;
        data.load();
        QVERIFY(data.hasAssociations());
        const QStringList lines = plainLines(data.text());
        const int machine = lines.indexOf("File Associations (Machine):");
        QVERIFY(machine >= 0);
        // Machine comes before user and keys are sorted within each hive, so the hostile key sorts
        // before ".qdna". Each key is padded, ".ab1" with seven spaces and the 16-character
        // hostile key with one.
        QCOMPARE(lines.mid(machine),
                 QStringList({"File Associations (Machine):", "  .ab1       ", "", "File Associations (User):",
                              "  " + hostileKey + " ", "  .qdna      ", "", ""}));
        const QStringList links = hrefs(data.text());
        QVERIFY(links.contains("#removeMachineExtension.ab1"));
        QVERIFY(links.contains("#removeUserExtension" + hostileKey));
        QVERIFY(links.contains("#removeUserExtension.qdna"));
    }

    void noAssociationsStillShowBothHeadings()
    {
        SupportQuillaraData data;
        data.load();
        QVERIFY(!data.hasAssociations());
        const QStringList lines = plainLines(data.text());
        const int machine = lines.indexOf("File Associations (Machine):");
        // Even with no associations, both headings appear, each followed by an empty line.
        QCOMPARE(lines.mid(machine), QStringList({"File Associations (Machine):", "", "File Associations (User):", "", ""}));
    }

    void associationLinksRemoveExactlyTheirKey()
    {
        writeRegistry({{".qdna", "Quillara.qdna"}, {hostileKey, "Quillara.x"}}, {{".ab1", "Quillara.ab1"}});
        // Elevation is forced on so the machine removal below can succeed.
        Registry::setElevatedOverride(true);
        SupportQuillaraData data;
        data.load();
        // The href as the label hands it back, without its "#".
        const QString link = hrefs(data.text()).filter("removeUserExtension.q'").value(0).mid(1);
        QCOMPARE(link, "removeUserExtension" + hostileKey);
        data.handleLink(link);
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList({".qdna"}));
        // The text is rebuilt after the removal, so the escaped form of the removed link is gone.
        QVERIFY(!data.text().contains("removeUserExtension.q&#39;"));

        data.handleLink("removeMachineExtension.ab1");
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList());
        QVERIFY(!hrefs(data.text()).contains("#removeMachineExtension.ab1"));
    }

    // Each row is a link that load() never produced: an empty key, a key added later, the wrong
    // hive, extra text, a different case, or a subkey path.
    void forgedAssociationLinksChangeNothing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("no key") << "removeUserExtension";
        QTest::newRow("key added after the list was shown") << "removeUserExtension.late";
        QTest::newRow("user key through the machine link") << "removeMachineExtension.qdna";
        QTest::newRow("text before the dot") << "removeUserExtensionX.qdna";
        QTest::newRow("other case") << "removeUserExtension.QDNA";
        QTest::newRow("nested key") << "removeUserExtension.qdna\\sub";
    }
    void forgedAssociationLinksChangeNothing()
    {
        QFETCH(QString, link);
        writeRegistry({{".qdna", "Quillara.qdna"}}, {});
        SupportQuillaraData data;
        data.load();
        // A key that appears after the text was built.
        QByteArray seeded = readBytes(RegistryStore::filePath());
        // Adds ".late" to the store behind the section's back. Because the text was built before,
        // a link for it was never offered.
        seeded.replace("\".qdna\"", "\".late\": {\"values\": {\"\": {\"type\": \"REG_SZ\", \"data\": \"Quillara.late\"}}}, \".qdna\"");
        writeFile(RegistryStore::filePath(), seeded);
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList({".late", ".qdna"}));
        // Elevation is on, so an unchanged store shows the link was refused, not that it lacked
        // rights.
        Registry::setElevatedOverride(true);

        data.handleLink(link);
        // Compares the raw bytes, so even rewriting the store with the same content would fail.
        QCOMPARE(readBytes(RegistryStore::filePath()), seeded);
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList({".late", ".qdna"}));
    }

    void machineAssociationsNeedAnAdministrator()
    {
        writeRegistry({{".qdna", "Quillara.qdna"}}, {{".ab1", "Quillara.ab1"}});
        // Without elevation, removing a machine key fails, the failure is logged, and the link
        // stays in the text.
        Registry::setElevatedOverride(false);
        SupportQuillaraData data;
        data.load();
        TestSupport::LogCapture log;
        data.handleLink("removeMachineExtension.ab1");
        QVERIFY2(log.hasLine("Failed to remove association: .ab1"), qPrintable(log.lines().join('\n')));
        QVERIFY(hrefs(data.text()).contains("#removeMachineExtension.ab1"));

        // removeAllAssociations() removes the user keys even though the machine key can't be
        // removed, and hasAssociations() stays true for the one left.
        data.removeAllAssociations();
        QCOMPARE(WindowsTools::associationKeys("Quillara", true), QStringList({".ab1"}));
        QCOMPARE(WindowsTools::associationKeys("Quillara", false), QStringList());
        QVERIFY(data.hasAssociations());
    }

    void unsupportedLinkIsReported()
    {
        QVERIFY(QDir().mkpath(appData() + "/temp"));
        SupportQuillaraData data;
        data.load();
        TestSupport::LogCapture log;
        // Link names are matched by exact case, so this one is rejected and the app data is left
        // alone.
        data.handleLink("DeleteAppData");
        QVERIFY(log.hasLine("Unsupported link clicked: DeleteAppData"));
        QVERIFY(QFileInfo::exists(appData() + "/temp"));
    }

    // The Remove link deletes the data folder for good, without the Trash;
    // links inside it go as links, never what they lead to.
    void removeLinkDeletesTheDataFolder()
    {
        const QString outside = TestSupport::Sandbox::root() + "/dotfiles";
        QDir(outside).removeRecursively();
        writeFile(outside + "/enzymes.xml", "<mine/>");
        writeFile(outside + "/store/db.fa", ">y\n");
        writeFile(appData() + "/userUUID.txt", "id");
        writeFile(appData() + "/customOrganisms.txt", "E. coli\n");
        QVERIFY(QDir().mkpath(appData() + "/temp"));
        // Three links out of the data folder: one to a file, a relative one to a folder, and one
        // absolute one to a folder.
        QVERIFY(QFile::link(outside + "/enzymes.xml", appData() + "/customEnzymeSets.xml"));
        QVERIFY(QFile::link("../../dotfiles/store", appData() + "/temp/store"));
        QVERIFY(QFile::link(outside, appData() + "/databases"));
        SupportQuillaraData data;
        data.load();
        data.handleLink("deleteAppData");
        // Both checks are needed: exists() follows links, so the second one makes sure no link is
        // left behind at the data folder's path.
        QVERIFY(!QFileInfo::exists(appData()));
        QVERIFY(!QFileInfo(appData()).isSymLink());
        // Nothing went to the Trash, and the files the links led to still hold their bytes.
        QVERIFY(FreedesktopTrash::itemsOf(FreedesktopTrash::homeTrashPath()).isEmpty());
        QCOMPARE(readBytes(outside + "/enzymes.xml"), QByteArray("<mine/>"));
        QCOMPARE(readBytes(outside + "/store/db.fa"), QByteArray(">y\n"));
        // Deleting reloads the section, so the missing folder now shows up as an error.
        QVERIFY(data.errors().contains("Application Data folder not found."));
        QVERIFY(QDir(outside).removeRecursively());
    }

    void tempLinkDeletesOnlyTheTemporaryFiles()
    {
        writeFile(appData() + "/temp/a.tmp", "x");
        writeFile(appData() + "/userUUID.txt", "id");
        SupportQuillaraData data;
        data.load();
        data.handleLink("deleteTempFiles");
        QVERIFY(!QFileInfo::exists(appData() + "/temp"));
        QVERIFY(QFileInfo::exists(appData() + "/userUUID.txt"));
        // The temp folder must be gone for good, not moved into the Trash.
        QVERIFY(!QFileInfo::exists(FreedesktopTrash::homeTrashPath() + "/files/temp"));
        QCOMPARE(data.errors(), QStringList({"Temporary Files folder not found."}));
    }

    void customDataFilesAndTheirCopy()
    {
        const QString target = TestSupport::Sandbox::root() + "/backup";
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(appData()));
        // Without custom data there is nothing to copy, and that succeeds.
        QCOMPARE(SupportQuillaraData::customDataFiles(appData()), QStringList());
        // An empty set copies as success and leaves the target untouched.
        QVERIFY(SupportQuillaraData::copyCustomDataFiles(appData(), target));
        QVERIFY(QDir(target).isEmpty());

        writeFile(appData() + "/customEnzymeSets.xml", "<sets/>");
        writeFile(appData() + "/databases/one/db.fa", ">x\nACGT\n");
        writeFile(appData() + "/unrelated.txt", "no");
        QStringList present = SupportQuillaraData::customDataFiles(appData());
        present.sort();
        QCOMPARE(present, QStringList({"customEnzymeSets.xml", "databases"}));
        // customDataFiles() returns only the known names that exist, so "unrelated.txt" is left
        // out and only two of the eight names are found here.
        QCOMPARE(SupportQuillaraData::customDataNames().size(), 8);

        QVERIFY(SupportQuillaraData::copyCustomDataFiles(appData(), target));
        QCOMPARE(readBytes(target + "/customEnzymeSets.xml"), QByteArray("<sets/>"));
        QCOMPARE(readBytes(target + "/databases/one/db.fa"), QByteArray(">x\nACGT\n"));
        QVERIFY(!QFileInfo::exists(target + "/unrelated.txt"));
        // A second copy into the same place never replaces the first.
        writeFile(appData() + "/customEnzymeSets.xml", "<changed/>");
        // An existing file at the target makes the copy fail, and the earlier backup keeps its
        // bytes.
        QVERIFY(!SupportQuillaraData::copyCustomDataFiles(appData(), target));
        QCOMPARE(readBytes(target + "/customEnzymeSets.xml"), QByteArray("<sets/>"));
    }

    // The backup holds what every link leads to, wherever it leads: after
    // the data folder and the links' targets are gone, every byte is still
    // in the backup, and the backup holds no link at all.
    void backupHoldsWhatLinksLeadTo_data()
    {
        QTest::addColumn<QStringList>("links"); // "link=target", "@" the data folder, "~" the outside folder
        QTest::addColumn<QStringList>("expected"); // "path=bytes" in the backup
        // The data holds store/one/db.fa ">x" and store/two.txt "2", so a link named databases
        // that leads to store shows up in the backup as these two files.
        const QStringList store{"databases/one/db.fa=>x", "databases/two.txt=2"};
        QTest::newRow("relative link to a folder in the data")
            << QStringList{"databases=store"} << store;
        QTest::newRow("absolute link to a folder in the data")
            << QStringList{"databases=@/store"} << store;
        QTest::newRow("link to a file outside")
            << QStringList{"customEnzymeSets.xml=~/enzymes.xml"} << QStringList{"customEnzymeSets.xml=<mine/>"};
        QTest::newRow("relative link to a file outside")
            << QStringList{"customEnzymeSets.xml=../../dotfiles/enzymes.xml"}
            << QStringList{"customEnzymeSets.xml=<mine/>"};
        QTest::newRow("link to a link to a folder outside")
            << QStringList{"databases=~/hop", "~/hop=~/shared"} << QStringList{"databases/s.fa=shared"};
        // Links inside the linked folder are followed too: "up" reaches the identifier file,
        // "shared" a folder outside, and "again" leads back to store/one, whose files appear a
        // second time under again.
        QTest::newRow("links inside a folder, out of it and up")
            << QStringList{"databases=store", "store/one/ref.fa=~/enzymes.xml", "store/up=../userUUID.txt",
                           "store/shared=~/shared", "store/again=one"}
            << QStringList{"databases/one/db.fa=>x", "databases/two.txt=2", "databases/one/ref.fa=<mine/>",
                           "databases/up=id", "databases/shared/s.fa=shared", "databases/again/db.fa=>x",
                           "databases/again/ref.fa=<mine/>"};
    }

    void backupHoldsWhatLinksLeadTo()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, expected);
        const QString outside = TestSupport::Sandbox::root() + "/dotfiles";
        const QString target = TestSupport::Sandbox::root() + "/backup";
        QDir(outside).removeRecursively();
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        // The data lies two levels below the sandbox, so "../dotfiles" from
        // the data folder is the outside folder.
        const QString roaming = TestSupport::Sandbox::root() + "/roam";
        QDir(roaming).removeRecursively();
        ShellFolders::setPathOverride(ShellFolders::Folder::RoamingAppData, roaming);
        const QString data = SupportQuillaraData::appDataPath("Quillara");
        // Checks that a relative link in the data folder can reach the outside folder, which the
        // relative rows depend on.
        QCOMPARE(QFileInfo(data + "/../../dotfiles").absoluteFilePath(), QFileInfo(outside).absoluteFilePath());
        writeFile(data + "/userUUID.txt", "id");
        writeFile(data + "/store/one/db.fa", ">x");
        writeFile(data + "/store/two.txt", "2");
        writeFile(outside + "/enzymes.xml", "<mine/>");
        writeFile(outside + "/shared/s.fa", "shared");
        // "@" and "~" stand for the data folder and the outside folder. Anything else is left as a
        // relative target, resolved from the link's own folder.
        const auto place = [&](QString path) {
            if (path.startsWith('@'))
                return data + path.mid(1);
            if (path.startsWith('~'))
                return outside + path.mid(1);
            return path;
        };
        for (const QString& link : links) {
            const QString name = link.section('=', 0, 0);
            const QString leadsTo = link.section('=', 1);
            // A name starting with "~" places the link in the outside folder, which is how a link
            // to a link is built.
            const QString at = name.startsWith('~') ? place(name) : data + "/" + name;
            QVERIFY2(QFile::link(place(leadsTo), at), qPrintable(link));
        }
        TestSupport::LogCapture log;
        // The log is printed only if the copy fails, to show which path failed and why.
        QVERIFY2(SupportQuillaraData::copyCustomDataFiles(data, target), qPrintable(log.lines().join('\n')));
        // The sources are removed before the backup is read, so the backup must hold copies and
        // not links into them.
        QVERIFY(QDir(roaming).removeRecursively());
        QVERIFY(QDir(outside).removeRecursively());

        QStringList held;
        QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            const QString relative = QDir(target).relativeFilePath(entry.filePath());
            // The backup must hold no symlink at any depth. Folders are walked but only files are
            // recorded, as "path=bytes".
            QVERIFY2(!entry.isSymLink(), qPrintable(relative + " is still a link"));
            if (!entry.isDir())
                held.append(relative + "=" + QString::fromUtf8(readBytes(entry.filePath())));
        }
        held.sort();
        expected.sort();
        QCOMPARE(held, expected);
    }

    // What cannot be backed up fails the backup, and the debug output names
    // the path and the reason; a link that leads nowhere still counts as
    // custom data, so the user hears of it.
    void unreadableLinksFailTheBackup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("leadsTo");
        QTest::newRow("dangling link") << "customEnzymeSets.xml" << "missing.xml";
        QTest::newRow("dangling link inside a folder") << "databases/gone.fa" << "nowhere.fa";
        // A link to "." inside databases, or to ".." which is the data folder that holds
        // databases, leads back into the tree being copied, so following it would never end.
        QTest::newRow("link back to its folder") << "databases/loop" << ".";
        QTest::newRow("link to the data folder") << "databases/all" << "..";
        QTest::newRow("link to a FIFO") << "customOrganisms.txt" << "pipe";
    }

    // The FIFO is created in every row but only the last one links to it, so an unlinked FIFO next
    // to the data must not break the other rows.
    void unreadableLinksFailTheBackup()
    {
        QFETCH(QString, name);
        QFETCH(QString, leadsTo);
        const QString target = TestSupport::Sandbox::root() + "/backup";
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        writeFile(appData() + "/databases/one/db.fa", ">x");
        QCOMPARE(::mkfifo(QFile::encodeName(appData() + "/pipe").constData(), 0600), 0);
        QVERIFY(QFile::link(leadsTo, appData() + "/" + name));
        // Only the name's first part is checked, because customDataFiles() reports top-level names
        // such as "databases".
        QVERIFY(SupportQuillaraData::customDataFiles(appData()).contains(name.section('/', 0, 0)));
        TestSupport::LogCapture log;
        QVERIFY(!SupportQuillaraData::copyCustomDataFiles(appData(), target));
        // The failure message names the top-level entry being backed up, even when the bad link
        // sits deeper inside it.
        QVERIFY2(log.contains("Failed to back up \"" + appData() + "/" + name.section('/', 0, 0)),
                 qPrintable(log.lines().join('\n')));
    }

    // Names that are not UTF-8: a file is copied by the bytes of its name;
    // a link of such a name cannot be named to be resolved, and says so.
    void namesThatAreNotUtf8()
    {
        const QString target = TestSupport::Sandbox::root() + "/backup";
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        writeFile(appData() + "/databases/one/db.fa", ">x");
        const QByteArray folder = QFile::encodeName(appData() + "/databases");
        // POSIX calls take raw bytes, so the folder and file names contain bytes that are not
        // valid UTF-8.
        QCOMPARE(::mkdir(folder + "/sub\xff", 0755), 0);
        const int file = ::open(folder + "/sub\xff/a\xfe.fa", O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "bytes", 5), ssize_t(5));
        ::close(file);
        // The copy succeeds and keeps the raw names, which the raw stat() below checks along with
        // the 5-byte size.
        QVERIFY(SupportQuillaraData::copyCustomDataFiles(appData(), target));
        QCOMPARE(readBytes(QFile::decodeName(QFile::encodeName(target) + "/databases/one/db.fa")), QByteArray(">x"));
        struct stat copied;
        QCOMPARE(::stat(QFile::encodeName(target) + "/databases/sub\xff/a\xfe.fa", &copied), 0);
        QCOMPARE(copied.st_size, off_t(5));

        // Qt cannot name these entries to remove them; the library can.
        QVERIFY(FileDirTools::removeDirectory(target));
        QVERIFY(QDir().mkpath(target));
        // A link with a non-UTF-8 name: the copy has to resolve it, can't, and fails.
        QCOMPARE(::symlink("../one/db.fa", folder + "/sub\xff/l\xfd"), 0);
        TestSupport::LogCapture log;
        QVERIFY(!SupportQuillaraData::copyCustomDataFiles(appData(), target));
        // The log shows the bad bytes escaped as "\xff" and "\xfd", so the path can be read.
        QVERIFY2(log.contains("/databases/sub\\xff/l\\xfd"), qPrintable(log.lines().join('\n')));
        QVERIFY(FileDirTools::removeDirectory(target));
        QVERIFY(FileDirTools::removeDirectory(appData()));
    }

    void pathStatus()
    {
        // An empty path counts as missing rather than as the current folder.
        QCOMPARE(SupportQuillaraData::pathStatus(QString()), QString("Does Not Exist"));
        QCOMPARE(SupportQuillaraData::pathStatus(appData()), QString("Does Not Exist"));
        QVERIFY(QDir().mkpath(appData()));
        QCOMPARE(SupportQuillaraData::pathStatus(appData()), QString("OK"));
        QCOMPARE(SupportQuillaraData::extraApplicationDataPaths("Quillara"), QStringList());
        // The preferences file is an .ini under the generic config location, in a vendor folder.
        QCOMPARE(SupportQuillaraData::preferencesFilePath("Quillara"),
                 QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Korvanta/Quillara.ini");
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QS_TEST_MAIN(TestSupportQuillara)
#include "tst_supportQuillara.moc"
