/*
 * Tests for SupportDataSet, which holds report sections keyed by an int type and kept in type
 * order, and builds a report from them as text, as a mailto URL and as one stacked image, and
 * saves it as a folder with report.txt and report.png. Each test fills a fresh set through
 * addSection with FakeSection objects, mostly via fillFive, then changes a section's text or image
 * through data() before calling the method under test. The save tests share the sandbox root. They
 * fill a target folder first, with other saves, with links, files, FIFOs or folders at every name
 * a save may take, or fill a small tmpfs. Each save must end in a new folder of its own, or fail
 * and leave nothing behind.
 */
#include "app/baseApplication.h"
#include "app/supportDataSet.h"
#include "fakeSection.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

using FileFixtures::contentOf;

namespace {

// The text is set through the writable reference text() returns, and ownership goes to the caller,
// ready to be handed to addSection.
std::unique_ptr<FakeSection> section(int type, const QString& name, const QString& text,
                                     const QStringList& errors = {})
{
    auto s = std::make_unique<FakeSection>(type, name, errors);
    s->text() = text;
    return s;
}

// Tells when it is deleted.
class DestructionFlag : public FakeSection
{
public:
    // The name is fixed, so a test can tell this object from the section it must not replace. The
    // flag must outlive the object, since the destructor writes through it.
    DestructionFlag(int type, bool* flag)
        : FakeSection(type, QStringLiteral("second"))
        , flag(flag)
    {
    }
    // Lets a test see that a section was destroyed at the moment addSection refused it.
    ~DestructionFlag() override { *flag = true; }
    bool* flag;
};

QImage filled(int w, int h, QColor color)
{
    // One color over the whole image, so pixel checks can tell which section's image lies where in
    // the stacked result.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Five sections added out of order, the way a report sees them.
void fillFive(SupportDataSet& set)
{
    // Types go in as 4, 0, 2, 1, 3, so lookups and iteration show sorting by type rather than
    // insertion order. The texts hold an &amp; entity and <br> tags that reportText must turn into
    // '&' and line breaks, and '#' and '%' that mailtoUrl must escape.
    set.addSection(section(4, QStringLiteral("System"), QStringLiteral("sys&amp;tem<br>line")));
    set.addSection(section(0, QStringLiteral("Display"), QStringLiteral("a<br>b")));
    set.addSection(section(2, QStringLiteral("Permissions"), QStringLiteral("p")));
    set.addSection(section(1, QStringLiteral("Fonts"), QStringLiteral("f")));
    set.addSection(section(3, QStringLiteral("Quillara"), QStringLiteral("q # % &amp; x")));
}

// Pixels that do not compress: its PNG is about as large as the raw pixels.
QImage noise(int w, int h, quint32 seed = 17)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A fixed seed gives the same pixels on every run, so the PNG size checks are reproducible.
    // Another seed gives an image of the same size but different content.
    QRandomGenerator generator(seed);
    for (int y = 0; y < h; ++y) {
        // Writing one quint32 per pixel through scanLine relies on Format_ARGB32 storing each
        // pixel in 32 bits. Alpha is random too.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = generator.generate();
    }
    return image;
}

qint64 freeBytes(const QString& path)
{
    struct statvfs info;
    // Returns -1 when statvfs fails, so a caller comparing against a size sees the failure.
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // f_bavail counts the blocks an unprivileged writer may use, and f_frsize is their size. For
    // example, 64 blocks of 4096 bytes give 262144.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QString bodyOf(const QString& mailto)
{
    const QUrl url(mailto, QUrl::TolerantMode);
    // The query is read still encoded and split on '&' before decoding, so an '&' inside the body,
    // sent as %26, does not cut the body short. With no body item the result is empty.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'))) {
        if (item.startsWith(QLatin1String("body=")))
            return QUrl::fromPercentEncoding(item.mid(5).toLatin1());
    }
    return QString();
}

// The names a save started now may take: one for each second from the one
// before to the end of the next minute.
QStringList reportNamesAhead()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList names;
    // Seconds -1 through 61 give 63 names. These cover a save that starts just before now as well
    // as one that starts up to a minute later.
    for (int second = -1; second <= 61; ++second)
        names.append(SupportDataSet::reportFolderName(now.addSecs(second)));
    return names;
}

struct LinkFacts
{
    QByteArray target;
    bool isLink = false;
};

LinkFacts linkAt(const QString& path)
{
    char buffer[4096];
    // readlink does not add a terminator, so the byte count n sets the target's length. A negative
    // n, for something that is not a link or does not exist, yields isLink false.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? LinkFacts{} : LinkFacts{QByteArray(buffer, int(n)), true};
}

QStringList entriesOf(const QString& path)
{
    // Hidden and system entries are listed too, so a left-over temporary or dot file shows up in
    // the counts and comparisons.
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSupportDataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorsHtml_data()
    {
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("html");
        // An empty error list must give an empty string, not an "Errors:" heading with nothing
        // under it.
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("two") << QStringList{"a", "b"} << "Errors:<br>1. a<br>2. b";
        // %1 and %2 in an error's text must come out literally, not be replaced as arguments.
        QTest::newRow("placeholders stay") << QStringList{"%1 and %2"} << "Errors:<br>1. %1 and %2";
    }

    void errorsHtml()
    {
        QFETCH(QStringList, errors);
        QFETCH(QString, html);
        FakeSection s(0, QStringLiteral("Display"), errors);
        QCOMPARE(s.errorsHtml(), html);
    }

    void lookupAndOrder()
    {
        SupportDataSet set;
        fillFive(set);
        // No section is filled at -1, 5 or 99: below, just above and far above the filled types.
        for (int missing : {-1, 5, 99})
            QCOMPARE(set.data(missing), nullptr);
        QStringList names;
        for (const auto& entry : set.dataMap())
            names << entry.second->name();
        QCOMPARE(names, QStringList({"Display", "Fonts", "Permissions", "Quillara", "System"}));
        QCOMPARE(set.data(3)->name(), QStringLiteral("Quillara"));
    }

    void duplicateTypeKeepsFirst()
    {
        SupportDataSet set;
        set.addSection(section(1, QStringLiteral("first"), QString()));
        bool dropped = false;
        // The set already holds type 1, so this section is refused.
        set.addSection(std::make_unique<DestructionFlag>(1, &dropped));
        QVERIFY(dropped); // deleted at once, not kept or leaked
        // dataMap is a std::map-like container, so its size is a std::size_t.
        QCOMPARE(set.dataMap().size(), std::size_t(1));
        QCOMPARE(set.data(1)->name(), QStringLiteral("first"));
        // A filled set is not initialised again.
        set.initialize();
        QCOMPARE(set.dataMap().size(), std::size_t(1));
    }

    // The registered section classes, created once, each under its own type,
    // in type order from Display on.
    void initializeCreatesRegisteredSections()
    {
        SupportDataSet set;
        set.initialize();
        // Only bounds are checked here, not an exact count.
        QVERIFY(set.dataMap().size() >= 2);
        QVERIFY(set.dataMap().size() <= 5);
        // Ascending, without gaps required: sections land one at a time.
        int previousType = -1;
        QList<SupportData*> sections;
        for (const auto& [type, data] : set.dataMap()) {
            // Strictly increasing keys below SupportDataType::Count, each matching the section's
            // own type().
            QVERIFY(type > previousType && type < SupportDataType::Count);
            previousType = type;
            QCOMPARE(data->type(), type);
            QVERIFY(!data->name().isEmpty());
            sections << data.get();
        }
        QCOMPARE(set.data(0)->name(), QStringLiteral("Display"));
        QCOMPARE(set.data(1)->name(), QStringLiteral("Fonts"));
        // A second initialize must keep the very same objects, compared by pointer, not rebuild
        // them.
        set.initialize();
        QList<SupportData*> again;
        for (const auto& entry : set.dataMap())
            again << entry.second.get();
        QCOMPARE(again, sections);
    }

    void reportText()
    {
        SupportDataSet set;
        fillFive(set);
        const QString rule(50, QLatin1Char('='));
        // Layout: "Generated: " and startTime in Qt::TextDate, then a blank line. After that, each
        // section in type order gets a rule of 50 '=', its name, a blank line, its text with <br>
        // as a line break and &amp; decoded, and a blank line.
        const QString expected = QStringLiteral("Generated: ") + startTime.toString(Qt::TextDate) + "\n\n"
                                 + rule + "\nDisplay\n\na\nb\n\n" + rule + "\nFonts\n\nf\n\n" + rule
                                 + "\nPermissions\n\np\n\n" + rule + "\nQuillara\n\nq # % & x\n\n" + rule
                                 + "\nSystem\n\nsys&tem\nline\n\n";
        QCOMPARE(set.reportText(), expected);
    }

    void mailtoCarriesWholeReport()
    {
        SupportDataSet set;
        fillFive(set);
        // The text holds every character with a meaning in a URL query or fragment, plus a space
        // and a <br>.
        set.data(2)->text() = QStringLiteral("a&b=c?d#e%f+g h<br>second line");
        const QString mailto = set.mailtoUrl();
        QVERIFY(mailto.startsWith(QStringLiteral("mailto:") + SupportDataSet::supportAddress()
                                  + QStringLiteral("?subject=Quillara Support Report&body=")));
        QString body = bodyOf(mailto);
        // Line breaks in the body are sent as CRLF; once they are turned back into LF, the body
        // equals reportText exactly.
        QVERIFY(body.contains(QStringLiteral("\r\n")));
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(body, set.reportText());
        QVERIFY(body.contains(QStringLiteral("a&b=c?d#e%f+g h\nsecond line")));
    }

    void reportImageStacksSectionImages()
    {
        SupportDataSet set;
        fillFive(set);
        // With no section image at all, the result is a null image.
        QVERIFY(set.reportImage().isNull());
        static_cast<FakeSection*>(set.data(3))->reportImage = filled(4, 2, Qt::blue);
        static_cast<FakeSection*>(set.data(1))->reportImage = filled(6, 3, Qt::red);
        // Type 1 (6x3) sits above type 3 (4x2). The width is the widest image, 6, and the height
        // is the sum, 3 + 2 = 5, so type 3's rows start at y = 3.
        const QImage image = set.reportImage();
        QCOMPARE(image.size(), QSize(6, 5));
        // Type order, not insertion order: Fonts (red) above Quillara (blue).
        QCOMPARE(image.pixelColor(5, 0), QColor(Qt::red));
        QCOMPARE(image.pixelColor(0, 3), QColor(Qt::blue));
        // At x = 5, row 4 lies right of the 4-wide lower image, so the padding must be
        // transparent.
        QCOMPARE(image.pixelColor(5, 4).alpha(), 0);
    }

    void folderName()
    {
        const QDateTime utc(QDate(2026, 12, 11), QTime(5, 55, 47, 123), Qt::UTC);
        // Milliseconds are dropped, the time has no colons, and Z marks UTC.
        QCOMPARE(SupportDataSet::reportFolderName(utc),
                 QStringLiteral("Quillara Support Report 2026-12-11T055547Z"));
    }

    void saveReport()
    {
        SupportDataSet set;
        fillFive(set);
        static_cast<FakeSection*>(set.data(0))->reportImage = filled(3, 3, Qt::green);
        const QString target = TestSupport::Sandbox::root() + "/reports";
        QVERIFY(QDir().mkpath(target));

        QString folder;
        // The folder is made inside target and returned through the out-parameter.
        QVERIFY(set.saveReport(target, &folder));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).absolutePath(), target);
        QVERIFY(QRegularExpression(QStringLiteral(
                                       "^Quillara Support Report \\d{4}-\\d\\d-\\d\\dT\\d{6}Z$"))
                    .match(QFileInfo(folder).fileName())
                    .hasMatch());
        QFile text(folder + "/report.txt");
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QByteArray bytes = text.readAll();
        // The text file has no UTF-8 byte order mark.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes), set.reportText());
        QImage png(folder + "/report.png");
        QCOMPARE(png.size(), QSize(3, 3));
        // The report image is the only section image, 3x3, stored as report.png.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"report.png", "report.txt"}));

        // Without any image only the text file is written.
        static_cast<FakeSection*>(set.data(0))->reportImage = QImage();
        // A fresh target, so this save cannot meet the first save's folder under the same name.
        const QString second = TestSupport::Sandbox::root() + "/reports2";
        QVERIFY(QDir().mkpath(second));
        QVERIFY(set.saveReport(second, &folder));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"report.txt"}));
    }

    // A second save within the same second finds the first one's folder at
    // its name: it makes a folder of its own beside it.
    void saveTwiceWithinOneSecondMakesASecondFolder()
    {
        SupportDataSet set;
        fillFive(set);
        static_cast<FakeSection*>(set.data(0))->reportImage = filled(3, 3, Qt::green);
        const QString target = TestSupport::Sandbox::root() + "/twice";
        QVERIFY(QDir().mkpath(target));
        QString first;
        QString second;
        for (int attempt = 1;; ++attempt) {
            // Starts within the first 300 ms of a second, so that both saves most likely fall into
            // the same second.
            QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() % 1000 < 300, 2000);
            // Reset on each attempt, because the previous attempt's second save changed both image
            // and text.
            static_cast<FakeSection*>(set.data(0))->reportImage = filled(3, 3, Qt::green);
            set.data(2)->text() = QStringLiteral("p");
            QVERIFY(set.saveReport(target, &first));
            const QByteArray firstText = contentOf(first + "/report.txt");
            set.data(2)->text() = QStringLiteral("changed");
            static_cast<FakeSection*>(set.data(0))->reportImage = filled(5, 2, Qt::blue);
            QVERIFY(set.saveReport(target, &second));
            // The second save must take the first's name plus " (2)" and leave the first folder's
            // files untouched.
            if (second == first + QStringLiteral(" (2)")) {
                QCOMPARE(contentOf(first + "/report.txt"), firstText);
                QCOMPARE(QImage(first + "/report.png").size(), QSize(3, 3));
                break;
            }
            QVERIFY2(attempt < 3, "the two saves never fell into one second");
            // On a retry the target is emptied, so the final count of two entries holds.
            QVERIFY(QDir(target).removeRecursively() && QDir().mkpath(target));
        }
        QCOMPARE(entriesOf(target).size(), 2);
        QCOMPARE(QString::fromUtf8(contentOf(second + "/report.txt")), set.reportText());
        QCOMPARE(QImage(second + "/report.png").size(), QSize(5, 2));
    }

    // Whatever already has the report folder's name, at every second the
    // save may fall into, is left as it was: the report goes into a folder
    // the save made, under the next free name, and nowhere else. A link
    // planted there never leads the files into the folder it points to.
    void saveReportNeverUsesWhatIsThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("secondTaken");
        // Seven kinds, each with and without the " (2)" name taken as well: 14 rows.
        for (const bool secondTaken : {false, true}) {
            const QString suffix = secondTaken ? QStringLiteral(", \"(2)\" taken too") : QString();
            for (const char* kind : {"link to another user's folder", "dangling link", "link to a file", "file",
                                     "FIFO", "another user's folder", "earlier report"})
                QTest::newRow(qPrintable(QLatin1String(kind) + suffix)) << QString::fromLatin1(kind) << secondTaken;
        }
    }

    void saveReportNeverUsesWhatIsThere()
    {
        QFETCH(QString, kind);
        QFETCH(bool, secondTaken);
        const bool foreign = kind.contains(QLatin1String("another user"));
        // chown to another owner needs root, so rows that need a foreign owner are skipped without
        // it.
        if (foreign && !TestSupport::isRoot())
            QSKIP("giving a folder to another user needs root");
        SupportDataSet set;
        fillFive(set);
        static_cast<FakeSection*>(set.data(0))->reportImage = filled(3, 3, Qt::green);
        const QString root = TestSupport::Sandbox::root() + QStringLiteral("/planted");
        // The rows share this path, so it is cleared first.
        QVERIFY(QDir(root).removeRecursively() && QDir().mkpath(root + "/chosen"));
        const QString chosen = root + "/chosen";
        // V: another user's folder with a file of theirs, and a file of theirs.
        const QString victim = root + "/V";
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(FileFixtures::writeFile(victim + "/report.txt", "theirs, 2 of 2\n"));
        const QString victimFile = root + "/theirs.txt";
        QVERIFY(FileFixtures::writeFile(victimFile, "theirs\n"));
        // Only root can hand these to another owner; without root they keep the tester's owner,
        // but the content checks below still apply.
        if (TestSupport::isRoot()) {
            for (const QString& path : {victim, victim + "/report.txt", victimFile})
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }

        QStringList planted;
        // Something is planted at each of the 63 names, so whichever second the save lands in, its
        // plain name is taken.
        for (const QString& name : reportNamesAhead()) {
            planted.append(chosen + QLatin1Char('/') + name);
            if (secondTaken)
                planted.append(chosen + QLatin1Char('/') + name + QStringLiteral(" (2)"));
        }
        for (const QString& path : planted) {
            const QByteArray native = QFile::encodeName(path);
            if (kind == QLatin1String("link to another user's folder"))
                QCOMPARE(::symlink(QFile::encodeName(victim).constData(), native.constData()), 0);
            else if (kind == QLatin1String("dangling link"))
                QCOMPARE(::symlink(QFile::encodeName(root + "/missing").constData(), native.constData()), 0);
            else if (kind == QLatin1String("link to a file"))
                QCOMPARE(::symlink(QFile::encodeName(victimFile).constData(), native.constData()), 0);
            else if (kind == QLatin1String("file"))
                QVERIFY(FileFixtures::writeFile(path, "a file\n"));
            else if (kind == QLatin1String("FIFO"))
                QCOMPARE(::mkfifo(native.constData(), 0666), 0);
            else if (kind == QLatin1String("another user's folder")) {
                // chmod after mkdir, because the umask may narrow the mode given to mkdir. The
                // folder ends up writable by anyone, yet is owned by someone else.
                QCOMPARE(::mkdir(native.constData(), 0777), 0);
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
                QCOMPARE(::chmod(native.constData(), 0777), 0);
            } else {
                // A folder that already holds its own report.txt.
                QVERIFY(QDir().mkpath(path));
                QVERIFY(FileFixtures::writeFile(path + "/report.txt", "earlier report\n"));
            }
        }

        QString folder;
        QVERIFY(set.saveReport(chosen, &folder));
        // Nothing written through what was there, nothing put into it.
        QCOMPARE(entriesOf(victim), QStringList{QStringLiteral("report.txt")});
        QCOMPARE(contentOf(victim + "/report.txt"), QByteArray("theirs, 2 of 2\n"));
        QCOMPARE(contentOf(victimFile), QByteArray("theirs\n"));
        // A dangling link must not have caused its target to be created.
        QVERIFY(!QFileInfo::exists(root + "/missing"));
        for (const QString& path : planted) {
            const LinkFacts link = linkAt(path);
            // Only the link kinds may be links now. No other kind may have been replaced by one.
            QCOMPARE(link.isLink, kind.contains(QLatin1String("link")));
            struct stat facts;
            // lstat must succeed at every planted path, so nothing planted was removed.
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &facts), 0);
            if (kind == QLatin1String("file"))
                QCOMPARE(contentOf(path), QByteArray("a file\n"));
            else if (kind == QLatin1String("FIFO"))
                QVERIFY(S_ISFIFO(facts.st_mode));
            else if (kind == QLatin1String("another user's folder"))
                QCOMPARE(entriesOf(path), QStringList());
            else if (kind == QLatin1String("earlier report"))
                QCOMPARE(entriesOf(path), QStringList{QStringLiteral("report.txt")});
        }
        // The report in a folder of its own, under the next free name.
        const QString name = QFileInfo(folder).fileName();
        QCOMPARE(QFileInfo(folder).path(), chosen);
        // Two characters of digits and parentheses plus the space make four, so chopped(4) drops "
        // (2)" or " (3)" and leaves a planted name.
        QVERIFY2(name.endsWith(secondTaken ? QStringLiteral(" (3)") : QStringLiteral(" (2)")), qPrintable(name));
        QVERIFY(planted.contains(folder.chopped(4)));
        struct stat facts;
        // lstat, not stat, so a link at the folder's path fails S_ISDIR instead of passing through
        // to a folder.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &facts), 0);
        QVERIFY(S_ISDIR(facts.st_mode));
        QCOMPARE(facts.st_uid, ::geteuid());
        // The umask can only be read by setting it, so it is set and then restored. With umask 022
        // the folder mode must be 0755.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        QCOMPARE(int(facts.st_mode & 07777), int(0777 & ~mask));
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("report.png"), QStringLiteral("report.txt")}));
        QCOMPARE(QString::fromUtf8(contentOf(folder + "/report.txt")), set.reportText());
        QCOMPARE(QImage(folder + "/report.png").size(), QSize(3, 3));
        // Every planted entry still there, plus the one new folder.
        QCOMPARE(entriesOf(chosen).size(), planted.size() + 1);
    }

    // A small disk that fills up: the save either writes a report whose
    // image reads back whole, or fails and leaves nothing of itself, not even
    // a cut-off file. The report image is about 23 KiB, the text one page.
    // Again within the same second the save finds an earlier report at its
    // folder's name: failing or succeeding, it leaves that report's two files
    // byte for byte as they were.
    void saveReportOnASmallDisk_data()
    {
        QTest::addColumn<bool>("again");
        QTest::addColumn<int>("freeKiB");
        QTest::addColumn<bool>("fits");
        for (const bool again : {false, true}) {
            const QString prefix = again ? QStringLiteral("over an earlier report, ") : QString();
            const auto row = [&](const char* name) -> QTestData& { return QTest::newRow(qPrintable(prefix + QLatin1String(name))); };
            // Rows below 28 KiB expect a failed save. The image needs over 20 KiB and up to 24
            // KiB, and the text needs up to 4 KiB more.
            row("nothing free") << again << 0 << false;
            row("room for the text only") << again << 4 << false;
            row("16 KiB") << again << 16 << false;
            row("20 KiB") << again << 20 << false;
            row("24 KiB") << again << 24 << false;
            row("exactly enough") << again << 28 << true;
            row("plenty") << again << 64 << true;
        }
    }

    void saveReportOnASmallDisk()
    {
        QFETCH(bool, again);
        QFETCH(int, freeKiB);
        QFETCH(bool, fits);
        // The parent process only launches the row in a child, with a 60000 ms limit, and passes a
        // skip in the child's output up as a skip here.
        if (!TestSupport::isTestChild()) {
            if (!TestSupport::isRoot())
                QSKIP("mounting a small file system needs root");
            // Each row mounts in a private mount namespace of its own, which
            // goes away with the child process that made it.
            const QString row = QString::fromLatin1(QTest::currentDataTag());
            QString output;
            const int code = TestSupport::runTestInChild(QStringLiteral("saveReportOnASmallDisk:") + row,
                                                         QProcessEnvironment(), &output, 60000);
            if (output.contains(QStringLiteral("SKIP   : TestSupportDataSet::saveReportOnASmallDisk")))
                QSKIP("no private mount namespace with a tmpfs here");
            QVERIFY2(code == 0, qPrintable(output));
            return;
        }
        // A mount namespace of its own, made private from / down, so the tmpfs below is seen only
        // by this child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no private mount namespace here");
        const QString volume = TestSupport::Sandbox::root() + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(volume));
        if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("tmpfs cannot be mounted here");

        SupportDataSet set;
        fillFive(set);
        // Two images alike in size, so that either save needs the same room.
        const QImage earlierImage = noise(96, 60, 17);
        // Seed 23 differs from the earlier report's 17, so the second save's image differs in
        // content but not in size.
        const QImage image = again ? noise(96, 60, 23) : earlierImage;
        for (const QImage& each : {earlierImage, image}) {
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && each.save(&buffer, "PNG"));
            // Each PNG must be over 20 KiB and at most 24 KiB; the freeKiB rows rely on these
            // bounds.
            QVERIFY2(png.size() > 20 * 1024 && png.size() <= 24 * 1024, qPrintable(QString::number(png.size())));
        }
        QVERIFY(set.reportText().toUtf8().size() <= 4096);
        const auto entries = [](const QString& path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QString filler = volume + QStringLiteral("/filler");

        QString earlier;
        QByteArray earlierText;
        QByteArray earlierPng;
        QString folder;
        bool saved = false;
        // Collects logged messages for the failure checks.
        TestSupport::LogCapture log;
        for (int attempt = 1;; ++attempt) {
            // Reset on each attempt, because the block below and an earlier attempt change the
            // image and text.
            static_cast<FakeSection*>(set.data(1))->reportImage = earlierImage;
            set.data(2)->text() = QStringLiteral("p");
            if (again) {
                // Both saves within one second, so that the name is taken.
                QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() % 1000 < 300, 2000);
                QVERIFY(set.saveReport(volume, &earlier));
                earlierText = contentOf(earlier + QStringLiteral("/report.txt"));
                earlierPng = contentOf(earlier + QStringLiteral("/report.png"));
                QCOMPARE(QString::fromUtf8(earlierText), set.reportText());
                QCOMPARE(QImage::fromData(earlierPng).convertToFormat(QImage::Format_ARGB32), earlierImage);
                static_cast<FakeSection*>(set.data(1))->reportImage = image;
                set.data(2)->text() = QStringLiteral("permissions changed");
            }

            // Fill the disk until exactly freeKiB are left.
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            // For example, 200 KiB free and freeKiB 16 give a filler of 184 KiB.
            const qint64 size = freeBytes(volume) - qint64(freeKiB) * 1024;
            QVERIFY(size >= 0);
            QCOMPARE(fill.write(QByteArray(size, 'f')), size);
            fill.close();
            QCOMPARE(freeBytes(volume), qint64(freeKiB) * 1024);

            // Only this save's messages count.
            log.clear();
            saved = set.saveReport(volume, &folder);
            // Without an earlier report one pass is enough. With one, the try counts only if the
            // save met that report's name and chose " (2)".
            if (!again || folder == earlier + QStringLiteral(" (2)"))
                break;
            // A new second began between the two saves: start over.
            QVERIFY2(attempt < 3, "the two saves never fell into one second");
            QDir(folder).removeRecursively();
            // Removing the filler too frees the space before the next attempt.
            QVERIFY(QDir(earlier).removeRecursively() && QFile::remove(filler));
        }
        QCOMPARE(saved, fits);
        const QStringList reportFiles{QStringLiteral("report.png"), QStringLiteral("report.txt")};
        if (again) {
            QCOMPARE(entries(earlier), reportFiles);
            QCOMPARE(contentOf(earlier + QStringLiteral("/report.txt")), earlierText);
            QCOMPARE(contentOf(earlier + QStringLiteral("/report.png")), earlierPng);
        }
        if (!fits) {
            // The log names the report file being written and the system's out-of-space message.
            QVERIFY2(log.contains(folder + QStringLiteral("/report.")), qPrintable(log.lines().join('\n')));
            QVERIFY2(log.contains(QStringLiteral("No space left on device")), qPrintable(log.lines().join('\n')));
            // No cut-off image, no temporary, no report folder without its image.
            QStringList left{QStringLiteral("filler")};
            if (again)
                left.append(QFileInfo(earlier).fileName());
            QStringList found = entries(volume);
            found.sort();
            left.sort();
            QCOMPARE(found, left);
            return;
        }
        // The filler and the new folder, plus the earlier report when there is one.
        QCOMPARE(entries(volume).size(), again ? 3 : 2);
        QCOMPARE(entries(folder), reportFiles);
        QImage back(folder + QStringLiteral("/report.png"));
        QVERIFY(!back.isNull());
        // PNG is lossless, so after conversion the pixels must match exactly.
        QCOMPARE(back.convertToFormat(QImage::Format_ARGB32), image);
        QFile text(folder + QStringLiteral("/report.txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(text.readAll()), set.reportText());
    }

    void saveReportFailures()
    {
        SupportDataSet set;
        fillFive(set);
        // A plain file where the folder should go: no folder can be made.
        const QString blocker = TestSupport::Sandbox::root() + "/blocker";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TestSupport::LogCapture log;
        QString folder;
        QVERIFY(!set.saveReport(blocker, &folder));
        // The intended folder path is reported even though the save failed.
        QVERIFY(folder.startsWith(blocker + "/Quillara Support Report "));
        QVERIFY(log.contains(QStringLiteral("Failed to create report folder:")));

        // An empty choice never writes at the root of the file system.
        QVERIFY(!set.saveReport(QString(), &folder));
        QVERIFY(set.makeReportFolder(QString()).isEmpty());
    }
};

QS_TEST_MAIN(TestSupportDataSet)
#include "tst_supportDataSet.moc"
