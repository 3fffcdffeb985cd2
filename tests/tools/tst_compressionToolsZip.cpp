// Extraction of zip archives: held folders, checked content, zip64 beyond
// 4 GiB, names, permissions and refusals, for every form of extraction.
#include "tools/compressionTools.h"
#include "tools/compressionToolsInternal.h"
#include "asUnprivilegedUser.h"
#include "fileFixtures.h"
#include "zipFixtures.h"
#include "zipTrees.h"
#include "testSupport.h"

#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>

#include <minizip/zip.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include <dirent.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileFixtures;
using ZipFixtures::rawDeflate;
using ZipFixtures::RawEntry;
using ZipFixtures::RawLayout;
using ZipFixtures::le16;
using ZipFixtures::le32;

namespace {

QString work()
{
    return TestSupport::Sandbox::root() + QStringLiteral("/work");
}

QString at(const QString& relative)
{
    return work() + QLatin1Char('/') + relative;
}

int runTool(const QString& tool, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, arguments);
    process.closeWriteChannel();
    process.waitForFinished(600000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

struct Entry
{
    QByteArray name;
    QByteArray content;
    int host = 3;  // the system that made the entry: 3 Unix, 0 MS-DOS ...
    int mode = -1; // the stored Unix mode, type bits too
    int flag = 0;  // general-purpose flags
    int method = Z_DEFLATED;
    qint64 statedCrc = -1;
};

// An archive with exactly the names, hosts, modes and flags given, written
// with minizip, so that entries no zip tool would write can be tried.
bool writeZip(const QString& path, const QList<Entry>& entries)
{
    zipFile archive = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!archive)
        return false;
    bool ok = true;
    bool patch = false;
    for (const Entry& entry : entries) {
        patch = patch || (entry.method != 0 && entry.method != Z_DEFLATED);
        zip_fileinfo info = {};
        if (entry.mode >= 0)
            info.external_fa = uLong(entry.mode) << 16;
        const uLong crc = entry.statedCrc >= 0
            ? uLong(entry.statedCrc)
            : crc32(0, reinterpret_cast<const Bytef*>(entry.content.constData()), uInt(entry.content.size()));
        // Written raw: deflated here, any other method's data as it is.
        const QByteArray data = entry.method == Z_DEFLATED ? rawDeflate(entry.content, 1) : entry.content;
        ok = ok
            && zipOpenNewFileInZip4_64(archive, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       entry.method == Z_DEFLATED ? Z_DEFLATED : 0, 0, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                       uLong(entry.host << 8) | 20, uLong(entry.flag), 0)
                == ZIP_OK
            && zipWriteInFileInZip(archive, data.constData(), unsigned(data.size())) == ZIP_OK
            && zipCloseFileInZipRaw64(archive, ZPOS64_T(entry.content.size()), crc) == ZIP_OK;
    }
    ok = zipClose(archive, nullptr) == ZIP_OK && ok;
    if (!ok || !patch)
        return ok;
    // minizip writes no other method: stated afterwards in both headers of
    // the entry (the headers in order, as no content holds a signature).
    QByteArray bytes = contentOf(path);
    qsizetype local = -1;
    qsizetype central = -1;
    for (const Entry& entry : entries) {
        local = bytes.indexOf(QByteArray("PK\x03\x04", 4), local + 1);
        central = bytes.indexOf(QByteArray("PK\x01\x02", 4), central + 1);
        if (local < 0 || central < 0)
            return false;
        bytes[local + 8] = char(entry.method);
        bytes[central + 10] = char(entry.method);
    }
    return writeFile(path, bytes);
}

// Entries stored (method 0) unless told otherwise.
Entry stored(const QByteArray& name, const QByteArray& content, int host = 3, int mode = -1)
{
    Entry entry{name, content, host, mode};
    entry.method = 0;
    return entry;
}

// A deflated entry of size zero bytes, for an extraction that takes a while.
bool writeLargeEntryZip(const QString& path, const QByteArray& name, qint64 size, const QList<Entry>& after,
                        qint64 statedCrc = -1)
{
    const QByteArray zeros(size, '\0');
    Entry big{name, rawDeflate(zeros, 1)};
    big.statedCrc = statedCrc >= 0 ? statedCrc : qint64(crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(size)));
    zipFile archive = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!archive)
        return false;
    zip_fileinfo info = {};
    bool ok = zipOpenNewFileInZip4_64(archive, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 0,
                                      1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0)
            == ZIP_OK
        && zipWriteInFileInZip(archive, big.content.constData(), unsigned(big.content.size())) == ZIP_OK
        && zipCloseFileInZipRaw64(archive, ZPOS64_T(size), uLong(big.statedCrc)) == ZIP_OK;
    for (const Entry& entry : after) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.constData()), uInt(entry.content.size()));
        ok = ok
            && zipOpenNewFileInZip4_64(archive, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0)
                == ZIP_OK
            && zipWriteInFileInZip(archive, entry.content.constData(), unsigned(entry.content.size())) == ZIP_OK
            && zipCloseFileInZipRaw64(archive, ZPOS64_T(entry.content.size()), crc) == ZIP_OK;
    }
    return zipClose(archive, nullptr) == ZIP_OK && ok;
}

// Waits until the process holds a file open inside the folder (an entry
// being written, named or not yet named), at most timeoutMs.
bool waitForFileOpenIn(pid_t process, const QString& folder, int timeoutMs)
{
    const QByteArray inside = native(QFileInfo(folder).canonicalFilePath()) + '/';
    const QByteArray fds = "/proc/" + QByteArray::number(process) + "/fd";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QStringList entries = QDir(QString::fromLatin1(fds)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            char target[4096];
            const ssize_t length = ::readlink((fds + '/' + entry.toLatin1()).constData(), target, sizeof target);
            if (length > 0 && QByteArray(target, int(length)).startsWith(inside))
                return true;
        }
        ::usleep(500);
    }
    return false;
}

// The names inotify reported for a folder since the watch began.
QStringList inotifyNames(int descriptor)
{
    QStringList names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0)
                names.append(QString::fromUtf8(event->name));
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// How a form of extraction is called: the archive onto a destination,
// "unzip" into a folder (the entry then lies at destination/name).
bool extractBy(const QString& form, const QString& zipPath, const QString& destination)
{
    if (form == QLatin1String("unzip"))
        return CompressionTools::unzip(zipPath, destination);
    if (form == QLatin1String("unzipSingleFile"))
        return CompressionTools::unzipSingleFile(zipPath, destination);
    if (form == QLatin1String("decompressFile"))
        return CompressionTools::decompressFile(zipPath, destination);
    if (form == QLatin1String("extractEntries")) {
        unzFile archive = CompressionTools::openZip(zipPath);
        if (!archive)
            return false;
        const int status = CompressionTools::extractEntries(archive, 0, nullptr, destination);
        unzClose(archive);
        return status == UNZ_OK;
    }
    if (form == QLatin1String("unzipData")) {
        QFile file(zipPath);
        QByteArray out;
        if (!file.open(QIODevice::ReadOnly) || !CompressionTools::unzipData(file.readAll(), out))
            return false;
        return writeFile(destination, out);
    }
    return false;
}

// Puts a hostile fixture into the zip fuzz corpus as well, when
// QS_SEED_ZIP_CORPUS names that folder.
void seedCorpus(const QByteArray& archive, const char* tag)
{
    const QString folder = qEnvironmentVariable("QS_SEED_ZIP_CORPUS");
    if (folder.isEmpty())
        return;
    QString name = QString::fromLatin1(tag).toLower();
    for (QChar& c : name) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".zip"), archive);
}

quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// An archive refused by every form: false, one line naming the archive (or
// the data) and the reason, and nothing made.
void checkRefusedByEveryForm(const QString& zipPath, const QString& reason, const QStringList& forms)
{
    for (const QString& form : forms) {
        const bool intoFolder = form == QLatin1String("unzip") || form == QLatin1String("extractEntries");
        const QString destination = intoFolder ? at("new/dest") : at("new/file");
        if (form == QLatin1String("extractEntries"))
            QVERIFY(QDir().mkpath(at("new/dest")));
        TestSupport::LogCapture log;
        QVERIFY2(!extractBy(form, zipPath, destination), qPrintable(form));
        const QStringList lines = log.lines();
        const QString named = form == QLatin1String("unzipData") ? QStringLiteral("the zip data") : zipPath;
        QVERIFY2(!lines.isEmpty() && lines.last().contains(named) && lines.last().contains(reason),
                 qPrintable(form + QStringLiteral(": ") + lines.join(u'|')));
        if (form == QLatin1String("extractEntries"))
            QCOMPARE(treeOf(at("new")), QStringList{QStringLiteral("dest")});
        else
            QVERIFY2(!exists(at("new/dest")) && !exists(at("new/file")), qPrintable(form));
        QDir(at("new")).removeRecursively();
    }
}

// The extended-timestamp field (0x5455) with a modification time.
QByteArray unixTimeField(quint32 seconds)
{
    return le16(0x5455) + le16(5) + QByteArray(1, '\x01') + le32(seconds);
}

// The Unicode Path field (0x7075) for the stored name.
QByteArray unicodePathField(const QByteArray& stored, const QByteArray& utf8, quint32 crc = 0)
{
    const QByteArray body = QByteArray(1, '\x01') + le32(crc ? crc : crcOf(stored)) + utf8;
    return le16(0x7075) + le16(quint64(body.size())) + body;
}

// An entry as Windows tools write one: its name in code page 437 (a "?"
// for a character it lacks), made on MS-DOS, and the UTF-8 name in a Unicode
// Path field of both headers.
RawEntry windowsEntry(const QByteArray& stored, const QByteArray& utf8, const QByteArray& data)
{
    RawEntry entry{stored, {}, data};
    entry.host = 0;
    entry.extra = unicodePathField(stored, utf8);
    entry.localExtra = entry.extra;
    return entry;
}

} // namespace

Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(QList<RawEntry>)

namespace {

using ZipTrees::TreeEntry;

// The extraction's pause after making the folder named trigger: the second
// user is told, and the extraction goes on once it has done its swap.
struct SwapGate
{
    QByteArray trigger;
    int toAttacker = -1;
    int fromAttacker = -1;
    bool fired = false;
};
SwapGate swapGate;

void pauseForSwap(const QByteArray& name)
{
    if (swapGate.fired || name != swapGate.trigger)
        return;
    swapGate.fired = true;
    if (::write(swapGate.toAttacker, "m", 1) != 1)
        return;
    pollfd wait = {swapGate.fromAttacker, POLLIN, 0};
    char byte;
    if (::poll(&wait, 1, 20000) == 1 && ::read(swapGate.fromAttacker, &byte, 1) != 1)
        return;
}

// What a link at the name made while the extraction runs points to.
QString linkMadeMeanwhile;
QString linkTarget;

void makeLinkMeanwhile(const QByteArray& name)
{
    if (name == "sub" && !linkMadeMeanwhile.isEmpty())
        ::symlink(native(linkTarget).constData(), native(linkMadeMeanwhile).constData());
}

// Once 100 folders are made, the first is moved aside and a new folder put
// at its name.
void replaceTopFolderLater(const QByteArray&)
{
    static int made = 0;
    if (++made == 100) {
        ::rename(native(at("dest/d")).constData(), native(at("dest/moved")).constData());
        ::mkdir(native(at("dest/d")).constData(), 0755);
    }
}

// The number of descriptors this process has open.
int openDescriptors()
{
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return -1;
    int count = 0;
    while (dirent* entry = ::readdir(listing))
        count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count - 1; // the listing's own
}

// A DOS date-time as the seconds since 1970 of that local time.
qint64 dosToSeconds(quint32 dos)
{
    const QDate date(int(dos >> 25) + 1980, int((dos >> 21) & 0x0f), int((dos >> 16) & 0x1f));
    const QTime time(int((dos >> 11) & 0x1f), int((dos >> 5) & 0x3f), int(dos & 0x1f) * 2);
    return QDateTime(date, time, Qt::LocalTime).toSecsSinceEpoch();
}

constexpr quint32 dosTime(int year, int month, int day, int hour, int minute, int second)
{
    return (quint32(year - 1980) << 25) | (quint32(month) << 21) | (quint32(day) << 16) | (quint32(hour) << 11)
        | (quint32(minute) << 5) | quint32(second / 2);
}

} // namespace

Q_DECLARE_METATYPE(TreeEntry)

class TestCompressionToolsZip : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (exists(work()))
            ::chmod(native(work()).constData(), 0700);
        ZipTrees::removeDeep(work());
        QVERIFY(QDir().mkpath(work()));
    }

    // The destination is shared with a second user, who swaps a folder of
    // the archive for a link to a folder of ours while an entry in it is
    // written: the next entry must not follow the link.
    void folderSwappedForLinkIsNotFollowed()
    {
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0755), 0);
        QCOMPARE(::chmod(native(work()).constData(), 0755), 0);
        QVERIFY(QDir().mkpath(at("dest/sub")));
        QCOMPARE(::chmod(native(at("dest")).constData(), 0777), 0);
        QVERIFY(QDir().mkpath(at("private")));
        QCOMPARE(::chmod(native(at("private")).constData(), 0700), 0);
        QVERIFY(writeFile(at("private/authorized_keys"), "the old key\n", 0600));
        QVERIFY(writeLargeEntryZip(at("a.zip"), "sub/a", 96 * 1024 * 1024,
                                   {{"sub/authorized_keys", "ssh-ed25519 AAAA planted\n"}}));

        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        std::atomic<int> result{-1};
        std::thread extraction([&]() {
            char byte;
            if (::read(ready[0], &byte, 1) == 1)
                result = CompressionTools::unzip(at("a.zip"), at("dest")) ? 1 : 0;
        });
        const QString sub = at("dest/sub");
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() -> QByteArray {
                const int watch = ::inotify_init1(IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch(watch, native(sub).constData(), IN_CREATE) < 0)
                    return "no watch";
                if (::write(ready[1], "r", 1) != 1)
                    return "no start";
                pollfd wait = {watch, POLLIN, 0};
                if (::poll(&wait, 1, 60000) != 1)
                    return "nothing was created";
                if (::rename(native(sub).constData(), native(at("dest/moved")).constData()) != 0
                    || ::symlink(native(at("private")).constData(), native(sub).constData()) != 0)
                    return "no swap";
                return "swapped";
            },
            &why);
        if (!out) {
            ::write(ready[1], "r", 1);
            extraction.join();
            ::close(ready[0]);
            ::close(ready[1]);
            QSKIP(qPrintable(why));
        }
        extraction.join();
        ::close(ready[0]);
        ::close(ready[1]);
        QCOMPARE(*out, QByteArray("swapped"));
        // Nothing reached the private folder; the entries went on into the
        // folder that was made for them.
        QCOMPARE(treeOf(at("private")), QStringList{QStringLiteral("authorized_keys")});
        QCOMPARE(contentOf(at("private/authorized_keys")), QByteArray("the old key\n"));
        QCOMPARE(modeOf(at("private/authorized_keys")), 0600);
        QCOMPARE(result.load(), 1);
        QCOMPARE(contentOf(at("dest/moved/authorized_keys")), QByteArray("ssh-ed25519 AAAA planted\n"));
        QCOMPARE(QFileInfo(at("dest/moved/a")).size(), 96 * 1024 * 1024);
    }

    // More folders than the extraction keeps open, each entered again after
    // it was let go: every entry lands in its folder, and the folders get
    // their stored modes at the end.
    void manyFoldersEnteredAgain()
    {
        QList<Entry> entries;
        for (int i = 0; i < 300; ++i)
            entries.append(stored(QStringLiteral("f%1/").arg(i).toUtf8(), "", 3, 040700));
        for (const char* file : {"a", "b"}) {
            for (int i = 0; i < 300; ++i)
                entries.append(stored(QStringLiteral("f%1/%2").arg(i).arg(QLatin1String(file)).toUtf8(), file));
        }
        QVERIFY(writeZip(at("many.zip"), entries));
        QVERIFY(CompressionTools::unzip(at("many.zip"), at("dest")));
        QCOMPARE(treeOf(at("dest")).size(), 900);
        for (int i : {0, 150, 299}) {
            const QString folder = at("dest/f%1").arg(i);
            QCOMPARE(contentOf(folder + QStringLiteral("/a")), QByteArray("a"));
            QCOMPARE(contentOf(folder + QStringLiteral("/b")), QByteArray("b"));
            QCOMPARE(modeOf(folder), 0700);
        }
    }

    // The destination's missing folders are made in a folder shared with a
    // second user, who renames a new folder and puts a link to a folder of
    // ours at its name between its making and its opening: nothing is
    // written through the link, and what was made and opened before the
    // swap is used wherever it now lies.
    void destinationMadeFromItsParent_data()
    {
        QTest::addColumn<QString>("destination"); // below the shared folder
        QTest::addColumn<QString>("swapAfter");   // the folder whose making starts the swap of "dest"
        QTest::addColumn<bool>("extracted");      // else refused, its folder replaced
        QTest::newRow("new destination") << QStringLiteral("dest") << QStringLiteral("dest") << false;
        QTest::newRow("new parent, swapped before the destination is made")
            << QStringLiteral("dest/inner") << QStringLiteral("dest") << false;
        QTest::newRow("new parent, swapped once the destination is made")
            << QStringLiteral("dest/inner") << QStringLiteral("inner") << true;
    }
    void destinationMadeFromItsParent()
    {
        QFETCH(QString, destination);
        QFETCH(QString, swapAfter);
        QFETCH(bool, extracted);
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0755), 0);
        QCOMPARE(::chmod(native(work()).constData(), 0755), 0);
        QVERIFY(QDir().mkpath(at("shared")));
        QCOMPARE(::chmod(native(at("shared")).constData(), 0777), 0);
        QVERIFY(QDir().mkpath(at("private")));
        QCOMPARE(::chmod(native(at("private")).constData(), 0700), 0);
        QVERIFY(writeFile(at("private/notes.txt"), "our notes\n", 0600));
        QVERIFY(ZipTrees::writeTreeZip(at("a.zip"), {{"notes.txt", "planted\n", 0100644}, {"sub/x", "x\n", 0100644}}));

        int toAttacker[2];
        int fromAttacker[2];
        QCOMPARE(::pipe(toAttacker), 0);
        QCOMPARE(::pipe(fromAttacker), 0);
        swapGate = {swapAfter.toUtf8(), toAttacker[1], fromAttacker[0], false};
        CompressionInternal::afterFolderMade = pauseForSwap;
        TestSupport::LogCapture log;
        std::atomic<int> result{-1};
        std::thread extraction(
            [&]() { result = CompressionTools::unzip(at("a.zip"), at("shared/") + destination) ? 1 : 0; });
        const QByteArray dest = native(at("shared/dest"));
        const QByteArray moved = native(at("shared/moved"));
        const QByteArray ours = native(at("private"));
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() -> QByteArray {
                pollfd wait = {toAttacker[0], POLLIN, 0};
                if (::poll(&wait, 1, 20000) != 1)
                    return "no folder was made";
                const bool swapped = ::rename(dest.constData(), moved.constData()) == 0
                    && ::symlink(ours.constData(), dest.constData()) == 0;
                if (::write(fromAttacker[1], "s", 1) != 1)
                    return "no answer";
                return swapped ? "swapped" : "no swap";
            },
            &why);
        if (!out)
            (void)::write(fromAttacker[1], "s", 1);
        extraction.join();
        CompressionInternal::afterFolderMade = nullptr;
        for (int descriptor : {toAttacker[0], toAttacker[1], fromAttacker[0], fromAttacker[1]})
            ::close(descriptor);
        if (!out)
            QSKIP(qPrintable(why));
        QCOMPARE(*out, QByteArray("swapped"));
        // Nothing reached our folder through the link.
        QCOMPARE(treeOf(at("private")), QStringList{QStringLiteral("notes.txt")});
        QCOMPARE(contentOf(at("private/notes.txt")), QByteArray("our notes\n"));
        QCOMPARE(modeOf(at("private/notes.txt")), 0600);
        QCOMPARE(result.load(), extracted ? 1 : 0);
        if (extracted) {
            QCOMPARE(contentOf(at("shared/moved/inner/notes.txt")), QByteArray("planted\n"));
            QCOMPARE(contentOf(at("shared/moved/inner/sub/x")), QByteArray("x\n"));
        } else {
            QVERIFY2(log.contains(QStringLiteral("was replaced during the extraction")), qPrintable(log.lines().join(u'\n')));
            QCOMPARE(treeOf(at("shared/moved")), QStringList());
        }
    }

    // Folders nested deeper than the extraction keeps open, each stored with
    // a mode, and files at several depths: everything lands, every folder
    // gets its mode, and no folder is said to be replaced.
    void deepArchivesExtractWhole_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QList<int>>("files"); // the depths of the files, in the archive's order
        QTest::newRow("200 folders, a file at the bottom") << 200 << QList<int>{200};
        QTest::newRow("260 folders, files at the bottom, the top and depth 130") << 260 << QList<int>{260, 1, 130};
        QTest::newRow("5,000 folders, a file at the bottom") << 5000 << QList<int>{5000};
    }
    void deepArchivesExtractWhole()
    {
        QFETCH(int, depth);
        QFETCH(QList<int>, files);
        QList<TreeEntry> entries = ZipTrees::nestedFolders(depth, 040750);
        for (int at : files)
            entries.append({ZipTrees::nested(at) + "f", "at " + QByteArray::number(at), 0100640});
        QVERIFY(ZipTrees::writeTreeZip(at("deep.zip"), entries));
        const UmaskScope scope(022);
        TestSupport::LogCapture log;
        const bool ok = CompressionTools::unzip(at("deep.zip"), at("dest"));
        const QStringList lines = log.lines();
        QVERIFY2(ok, qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
        const QList<int> modes = ZipTrees::modesAlong(at("dest"), depth);
        QCOMPARE(modes.size(), depth);
        const qsizetype wrong = std::find_if(modes.cbegin(), modes.cend(), [](int mode) { return mode != 0750; }) - modes.cbegin();
        QVERIFY2(wrong == modes.size(), qPrintable(QStringLiteral("the folder at depth %1 has mode %2").arg(wrong + 1).arg(modes.value(wrong), 0, 8)));
        for (int at : files)
            QCOMPARE(ZipTrees::contentAlong(work() + QStringLiteral("/dest"), at, "f"), "at " + QByteArray::number(at));
        ZipTrees::removeDeep(at("dest"));
    }

    // Under a low limit of open descriptors the extraction keeps fewer
    // folders open and closes some when it runs out; when even that cannot
    // help, the message names the real cause.
    void lowDescriptorLimit_data()
    {
        QTest::addColumn<int>("limit"); // RLIMIT_NOFILE; 0: one more than the process has open
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("replace"); // the top folder, let go by then, is replaced meanwhile
        QTest::newRow("64") << 64 << true << false;
        QTest::newRow("32") << 32 << true << false;
        QTest::newRow("one to spare") << 0 << false << false;
        QTest::newRow("32, a folder let go is replaced meanwhile") << 32 << false << true;
    }
    void lowDescriptorLimit()
    {
        QFETCH(int, limit);
        QFETCH(bool, whole);
        QFETCH(bool, replace);
        constexpr int depth = 150;
        QList<TreeEntry> entries = ZipTrees::nestedFolders(depth, 040750);
        entries.append({ZipTrees::nested(depth) + "f", "bottom", 0100640});
        QVERIFY(ZipTrees::writeTreeZip(at("deep.zip"), entries));
        const UmaskScope scope(022);
        const int open = openDescriptors();
        QVERIFY(open > 0);
        if (limit > 0 && open + 8 > limit)
            QSKIP(qPrintable(QStringLiteral("the test process has %1 descriptors open already").arg(open)));
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(report[0]);
            // A sanitizer build checks a message's types through a pipe the
            // first time: one message before the limit is lowered.
            {
                TestSupport::LogCapture quiet;
                qDebug().noquote() << QStringLiteral("before the limit");
            }
            rlimit lowered;
            ::getrlimit(RLIMIT_NOFILE, &lowered);
            lowered.rlim_cur = rlim_t(limit > 0 ? limit : openDescriptors() + 1);
            if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
                ::_exit(3);
            if (replace)
                CompressionInternal::afterFolderMade = replaceTopFolderLater;
            QByteArray lines;
            {
                TestSupport::LogCapture log;
                const bool ok = CompressionTools::unzip(at("deep.zip"), at("dest"));
                lines = (ok ? "true\n" : "false\n") + log.lines().join(u'\n').toUtf8();
            }
            const bool sent = ::write(report[1], lines.constData(), size_t(lines.size())) == lines.size();
            ::_exit(sent ? 0 : 4);
        }
        ::close(report[1]);
        const QByteArray out = readAllFrom(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        const QString said = QString::fromUtf8(out);
        if (whole) {
            QCOMPARE(said, QStringLiteral("true\n"));
            QCOMPARE(ZipTrees::modesAlong(at("dest"), depth), QList<int>(depth, 0750));
            QCOMPARE(ZipTrees::contentAlong(at("dest"), depth, "f"), QByteArray("bottom"));
        } else if (replace) {
            // The content went on into the folders that were made; the
            // folder now at the name is not given their modes.
            QVERIFY2(said.startsWith(QLatin1String("false\n")), qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("\"%1\" was replaced during the extraction").arg(at("dest/d"))), qPrintable(said));
            QCOMPARE(said.count(QLatin1String("replaced")), 1);
            QVERIFY2(!said.contains(QLatin1String("not a folder")), qPrintable(said));
            QCOMPARE(ZipTrees::contentAlong(at("dest/moved"), depth - 1, "f"), QByteArray("bottom"));
            QCOMPARE(modeOf(at("dest/d")), 0755);
        } else {
            QVERIFY2(said.startsWith(QLatin1String("false\n")), qPrintable(said));
            QVERIFY2(said.contains(QString::fromLocal8Bit(::strerror(EMFILE))), qPrintable(said));
            QVERIFY2(!said.contains(QLatin1String("not a folder")) && !said.contains(QLatin1String("replaced")), qPrintable(said));
        }
        ZipTrees::removeDeep(at("dest"));
    }

    // Folder entries get their stored times, given once their content is
    // written, and their modes.
    void folderTimesAreStored_data()
    {
        QTest::addColumn<QList<TreeEntry>>("entries");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<quint32>("time");
        QTest::addColumn<int>("mode");
        const quint32 early = dosTime(2001, 2, 3, 4, 5, 6);
        const quint32 late = dosTime(2019, 11, 30, 23, 58, 58);
        QTest::newRow("empty folder") << QList<TreeEntry>{{"a/", "", 040755, early}} << QStringLiteral("a") << early << 0755;
        QTest::newRow("folder, then a file in it")
            << QList<TreeEntry>{{"dir/", "", 040755, early}, {"dir/f", "f", 0100644, late}} << QStringLiteral("dir") << early << 0755;
        QTest::newRow("file, then its folder")
            << QList<TreeEntry>{{"dir/f", "f", 0100644, late}, {"dir/", "", 040750, early}} << QStringLiteral("dir") << early << 0750;
        QTest::newRow("empty folder in a folder")
            << QList<TreeEntry>{{"dir/", "", 040755, late}, {"dir/empty/", "", 040755, early}, {"dir/f", "f", 0100644, late}}
            << QStringLiteral("dir/empty") << early << 0755;
        QTest::newRow("folder without write permission, with a file")
            << QList<TreeEntry>{{"ro/", "", 040500, early}, {"ro/f", "f", 0100644, late}} << QStringLiteral("ro") << early << 0500;
    }
    void folderTimesAreStored()
    {
        QFETCH(QList<TreeEntry>, entries);
        QFETCH(QString, folder);
        QFETCH(quint32, time);
        QFETCH(int, mode);
        QVERIFY(ZipTrees::writeTreeZip(at("times.zip"), entries));
        const UmaskScope scope(022);
        QVERIFY(CompressionTools::unzip(at("times.zip"), at("dest")));
        struct stat facts;
        QCOMPARE(::stat(native(at("dest/") + folder).constData(), &facts), 0);
        QCOMPARE(qint64(facts.st_mtim.tv_sec), dosToSeconds(time));
        QCOMPARE(int(facts.st_mode & 07777), mode);
    }

    // A link that stood at an entry's name before the extraction is
    // replaced like a file, never followed: what it points to stays as it
    // was, and the entries after it are extracted too.
    void linkAtEntryNameIsReplaced_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("target"); // what the link points to
        for (const char* form : {"unzip", "unzipSingleFile", "decompressFile"}) {
            for (const char* target : {"file", "folder", "nothing"})
                QTest::newRow(qPrintable(QStringLiteral("%1, link to %2").arg(QLatin1String(form), QLatin1String(target))))
                    << QString::fromLatin1(form) << QString::fromLatin1(target);
        }
    }
    void linkAtEntryNameIsReplaced()
    {
        QFETCH(QString, form);
        QFETCH(QString, target);
        const bool intoFolder = form == QLatin1String("unzip");
        QList<TreeEntry> entries{{"key", "new\n", 0100600}};
        if (intoFolder)
            entries = {{"a", "first\n", 0100644}, {"key", "new\n", 0100600}, {"z", "last\n", 0100644}};
        QVERIFY(ZipTrees::writeTreeZip(at("one.zip"), entries));
        if (target == QLatin1String("file"))
            QVERIFY(writeFile(at("theirs"), "their content\n", 0644));
        else if (target == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(at("theirs")));
        QVERIFY(QDir().mkpath(at("out")));
        const QString name = intoFolder ? at("out/key") : at("out.key");
        QCOMPARE(::symlink(native(at("theirs")).constData(), native(name).constData()), 0);
        const UmaskScope scope(022);
        TestSupport::LogCapture log;
        QVERIFY2(extractBy(form, at("one.zip"), intoFolder ? at("out") : name), qPrintable(log.lines().join(u'\n')));
        QVERIFY(!QFileInfo(name).isSymLink());
        QCOMPARE(contentOf(name), QByteArray("new\n"));
        QCOMPARE(modeOf(name), 0600);
        if (intoFolder) {
            QCOMPARE(contentOf(at("out/a")), QByteArray("first\n"));
            QCOMPARE(contentOf(at("out/z")), QByteArray("last\n"));
        }
        if (target == QLatin1String("file"))
            QCOMPARE(contentOf(at("theirs")), QByteArray("their content\n"));
        else if (target == QLatin1String("folder"))
            QCOMPARE(treeOf(at("theirs")), QStringList());
        else
            QVERIFY(!exists(at("theirs")));
    }

    // A link that appears at a new file's name during the extraction fails
    // the entry and stays, not followed.
    void linkAppearingMeanwhileFailsTheEntry()
    {
        QVERIFY(ZipTrees::writeTreeZip(at("one.zip"), {{"sub/key", "new\n", 0100600}}));
        QVERIFY(writeFile(at("theirs"), "their content\n", 0644));
        linkMadeMeanwhile = at("dest/sub/key");
        linkTarget = at("theirs");
        CompressionInternal::afterFolderMade = makeLinkMeanwhile;
        TestSupport::LogCapture log;
        const bool ok = CompressionTools::unzip(at("one.zip"), at("dest"));
        CompressionInternal::afterFolderMade = nullptr;
        linkMadeMeanwhile.clear();
        QVERIFY(!ok);
        QVERIFY2(log.contains(QString::fromLocal8Bit(::strerror(EEXIST))), qPrintable(log.lines().join(u'\n')));
        QVERIFY(QFileInfo(at("dest/sub/key")).isSymLink());
        QCOMPARE(contentOf(at("theirs")), QByteArray("their content\n"));
    }

    // An entry's content takes its name only once size and CRC are checked:
    // another process never sees a damaged entry at its name, and a file
    // that appears at the name meanwhile is not replaced.
    void contentTakesItsNameOnlyOnceChecked_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("damaged"); // else a file appears at the name meanwhile
        for (const char* form : {"unzip", "extractEntries", "unzipSingleFile", "decompressFile"})
            QTest::newRow(qPrintable(QStringLiteral("%1, wrong CRC").arg(QLatin1String(form)))) << QString::fromLatin1(form) << true;
        for (const char* form : {"unzip", "unzipSingleFile"})
            QTest::newRow(qPrintable(QStringLiteral("%1, name taken meanwhile").arg(QLatin1String(form))))
                << QString::fromLatin1(form) << false;
    }
    void contentTakesItsNameOnlyOnceChecked()
    {
        QFETCH(QString, form);
        QFETCH(bool, damaged);
        const bool intoFolder = form == QLatin1String("unzip") || form == QLatin1String("extractEntries");
        const qint64 size = 64 * 1024 * 1024;
        QVERIFY(writeLargeEntryZip(at("big.zip"), "big.bin", size, {}, damaged ? 0x1234 : -1));
        QVERIFY(QDir().mkpath(at("out")));
        const QString name = intoFolder ? QStringLiteral("big.bin") : QStringLiteral("single");
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, native(at("out")).constData(), IN_CREATE | IN_MOVED_TO) >= 0);
        // Someone else's file at the name, made as soon as anything appears.
        std::atomic<bool> theirsFirst{false};
        std::thread other;
        if (!damaged) {
            other = std::thread([&]() {
                if (!waitForFileOpenIn(::getpid(), at("out"), 60000))
                    return;
                const QStringList seen = inotifyNames(watch);
                if (seen.contains(name))
                    return;
                const int file = ::open(native(at("out/") + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                theirsFirst = file >= 0 && ::write(file, "theirs", 6) == 6;
                ::close(file);
            });
        }
        TestSupport::LogCapture log;
        const bool ok = extractBy(form, at("big.zip"), intoFolder ? at("out") : at("out/") + name);
        if (other.joinable())
            other.join();
        const QStringList names = inotifyNames(watch);
        ::close(watch);
        QVERIFY(!ok);
        QVERIFY2(!log.lines().isEmpty(), "the failure was silent");
        if (damaged) {
            QVERIFY2(!names.contains(name), qPrintable(names.join(u',')));
            QCOMPARE(treeOf(at("out")), QStringList());
        } else {
            QVERIFY(theirsFirst.load());
            QCOMPARE(treeOf(at("out")), QStringList{name});
            QCOMPARE(contentOf(at("out/") + name), QByteArray("theirs"));
        }
    }

    // An extraction killed while an entry is written leaves nothing at the
    // entry's name.
    void killedExtractionLeavesNothingAtTheName()
    {
        QVERIFY(writeLargeEntryZip(at("big.zip"), "big.bin", 128 * 1024 * 1024, {}));
        QVERIFY(QDir().mkpath(at("out")));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            CompressionTools::unzip(at("big.zip"), at("out"));
            ::_exit(0);
        }
        const bool writing = waitForFileOpenIn(child, at("out"), 60000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(writing);
        QVERIFY2(WIFSIGNALED(status), "the extraction ended before it was killed");
        QVERIFY(!exists(at("out/big.bin")));
        // Nor anywhere else: the half-written entry had no name.
        QCOMPARE(treeOf(at("out")), QStringList());
    }

    // Sound zip64 archives of the common tools: an entry of 4 GiB and more,
    // stored or deflated, and a local header beyond 4 GiB. Made here of a
    // sparse file; each takes some 10 to 40 s.
    void zip64Archives_data()
    {
        QTest::addColumn<QString>("maker");
        for (const char* maker : {"zip -0", "zip", "python stored", "python deflated", "7z stored", "7z", "bsdtar stored", "bsdtar"})
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }
    void zip64Archives()
    {
        QFETCH(QString, maker);
        const bool store = maker.contains(QLatin1String("stored")) || maker.endsWith(QLatin1String("-0"));
        const QString tool = maker.section(QLatin1Char(' '), 0, 0);
        if (!haveTool(tool == QLatin1String("python") ? QStringLiteral("python3") : tool))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
        const qint64 size = 0x100000000LL + 4096;
        // The archive, the extracted file and some room to spare.
        const qint64 needed = (store ? 2 : 1) * size + (1LL << 30);
        if (QStorageInfo(work()).bytesAvailable() < needed)
            QSKIP(qPrintable(QStringLiteral("the disk has less than %1 bytes free").arg(needed)));
        QVERIFY(QDir().mkpath(at("files")));
        {
            QFile big(at("files/a-big.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(size));
        }
        QVERIFY(writeFile(at("files/z-after.txt"), "after the 4 GiB mark\n"));
        const QString zipPath = at("big.zip");
        // In this order in every tool's archive, whether it sorts by name or by
        // extension.
        const QStringList names = {QStringLiteral("a-big.bin"), QStringLiteral("z-after.txt")};
        QElapsedTimer timer;
        timer.start();
        int code = -1;
        if (tool == QLatin1String("zip")) {
            code = runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q")} + (store ? QStringList{QStringLiteral("-0")} : QStringList{QStringLiteral("-1")}) + QStringList{zipPath} + names, at("files"));
        } else if (tool == QLatin1String("python")) {
            const QString script = QStringLiteral(
                "import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED if sys.argv[2] == 's' else zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
                "    for n in sys.argv[3:]:\n"
                "        z.write(n)\n");
            code = runTool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script, zipPath, store ? QStringLiteral("s") : QStringLiteral("d")} + names, at("files"));
        } else if (tool == QLatin1String("7z")) {
            code = runTool(QStringLiteral("7z"),
                           QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"),
                                       store ? QStringLiteral("-mm=Copy") : QStringLiteral("-mx=1"), zipPath}
                               + names,
                           at("files"));
        } else {
            code = runTool(QStringLiteral("bsdtar"),
                           QStringList{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                                       store ? QStringLiteral("zip:compression=store") : QStringLiteral("zip:compression-level=1"),
                                       QStringLiteral("-cf"), zipPath}
                               + names,
                           at("files"));
        }
        QCOMPARE(code, 0);
        QVERIFY(QFile::remove(at("files/a-big.bin")));
        qInfo("made in %lld ms", qint64(timer.restart()));
        QCOMPARE(CompressionTools::zipEntries(zipPath, false), names);
        QVERIFY(CompressionTools::unzip(zipPath, at("dest")));
        qInfo("extracted in %lld ms", qint64(timer.restart()));
        QCOMPARE(QFileInfo(at("dest/a-big.bin")).size(), size);
        QCOMPARE(contentOf(at("dest/z-after.txt")), QByteArray("after the 4 GiB mark\n"));
        QVERIFY(QFile::remove(at("dest/a-big.bin")));
        // The entry beyond 4 GiB alone, from the archive the caller opened.
        QVERIFY(QDir().mkpath(at("current")));
        unzFile archive = CompressionTools::openZip(zipPath);
        QVERIFY(archive);
        const bool second = unzGoToFirstFile(archive) == UNZ_OK && unzGoToNextFile(archive) == UNZ_OK
            && CompressionTools::extractCurrentEntry(archive, nullptr, nullptr, at("current")) == UNZ_OK;
        unzClose(archive);
        QVERIFY(second);
        QCOMPARE(contentOf(at("current/z-after.txt")), QByteArray("after the 4 GiB mark\n"));
    }

    // Deflated archives of the common tools, folders and all.
    void deflatedArchivesFromTools_data()
    {
        QTest::addColumn<QString>("maker");
        for (const char* maker : {"zip", "python", "7z", "bsdtar"})
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }
    void deflatedArchivesFromTools()
    {
        QFETCH(QString, maker);
        if (!haveTool(maker == QLatin1String("python") ? QStringLiteral("python3") : maker))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(maker)));
        QByteArray text;
        for (int i = 0; text.size() < 3000000; ++i)
            text += "line " + QByteArray::number(i) + " of a text that repeats\n";
        QVERIFY(QDir().mkpath(at("files/sub/deeper")));
        QVERIFY(writeFile(at("files/sub/deeper/text.txt"), text));
        QVERIFY(writeFile(at("files/top.txt"), "top\n"));
        const QString zipPath = at("made.zip");
        const QStringList names = {QStringLiteral("sub/deeper/text.txt"), QStringLiteral("top.txt")};
        int code = -1;
        if (maker == QLatin1String("zip"))
            code = runTool(maker, QStringList{QStringLiteral("-q"), zipPath} + names, at("files"));
        else if (maker == QLatin1String("python"))
            code = runTool(QStringLiteral("python3"),
                           QStringList{QStringLiteral("-c"),
                                       QStringLiteral("import sys, zipfile\n"
                                                      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                      "    for n in sys.argv[2:]:\n"
                                                      "        z.write(n)\n"),
                                       zipPath}
                               + names,
                           at("files"));
        else if (maker == QLatin1String("7z"))
            code = runTool(maker, QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"), zipPath} + names,
                           at("files"));
        else
            code = runTool(maker, QStringList{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipPath} + names,
                           at("files"));
        QCOMPARE(code, 0);
        QVERIFY(CompressionTools::unzip(zipPath, at("dest")));
        QCOMPARE(contentOf(at("dest/sub/deeper/text.txt")), text);
        QCOMPARE(contentOf(at("dest/top.txt")), QByteArray("top\n"));
    }

    // "\" separates folders only in names made on the systems whose
    // separator it is; elsewhere it is part of the name.
    void backslashSeparatesOnlyForItsSystems_data()
    {
        QTest::addColumn<int>("host");
        QTest::addColumn<QString>("expected"); // the listed name and the file made
        QTest::newRow("Unix") << 3 << QStringLiteral("back\\slash.txt");
        QTest::newRow("macOS") << 19 << QStringLiteral("back\\slash.txt");
        QTest::newRow("MS-DOS, FAT") << 0 << QStringLiteral("back/slash.txt");
        QTest::newRow("OS/2 HPFS") << 6 << QStringLiteral("back/slash.txt");
        QTest::newRow("NTFS (10)") << 10 << QStringLiteral("back/slash.txt");
        QTest::newRow("NTFS (11)") << 11 << QStringLiteral("back/slash.txt");
        QTest::newRow("VFAT") << 14 << QStringLiteral("back/slash.txt");
    }
    void backslashSeparatesOnlyForItsSystems()
    {
        QFETCH(int, host);
        QFETCH(QString, expected);
        QVERIFY(writeZip(at("names.zip"), {stored("back\\slash.txt", "content", host)}));
        QCOMPARE(CompressionTools::zipEntries(at("names.zip"), false), QStringList{expected});
        QVERIFY(CompressionTools::unzip(at("names.zip"), at("dest")));
        QCOMPARE(contentOf(at("dest/") + expected), QByteArray("content"));
        const QStringList top = QDir(at("dest")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(top, QStringList{expected.section(QLatin1Char('/'), 0, 0)});
    }

    // Every form gives a new file the permissions a Unix tool stored, less
    // the umask; entries made elsewhere get the default for new files.
    void storedPermissionsForEveryForm_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("host");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        for (const char* form : {"unzip", "unzipSingleFile", "decompressFile"}) {
            const QString name = QString::fromLatin1(form);
            QTest::newRow(qPrintable(name + QStringLiteral(", 0600"))) << name << 3 << 0100600 << 0600;
            QTest::newRow(qPrintable(name + QStringLiteral(", 0755"))) << name << 3 << 0100755 << 0755;
            QTest::newRow(qPrintable(name + QStringLiteral(", 0666"))) << name << 3 << 0100666 << 0644;
            QTest::newRow(qPrintable(name + QStringLiteral(", set-id"))) << name << 3 << 0106750 << 0750;
            QTest::newRow(qPrintable(name + QStringLiteral(", MS-DOS"))) << name << 0 << 0100600 << 0644;
        }
    }
    void storedPermissionsForEveryForm()
    {
        QFETCH(QString, form);
        QFETCH(int, host);
        QFETCH(int, stored);
        QFETCH(int, expected);
        QVERIFY(writeZip(at("one.zip"), {::stored("key", "secret\n", host, stored)}));
        const UmaskScope scope(022);
        const bool intoFolder = form == QLatin1String("unzip");
        QVERIFY(extractBy(form, at("one.zip"), intoFolder ? at("out") : at("out.key")));
        const QString made = intoFolder ? at("out/key") : at("out.key");
        QCOMPARE(contentOf(made), QByteArray("secret\n"));
        QCOMPARE(modeOf(made), expected);
    }

    // An archive that cannot be extracted whole is refused before anything
    // is made: no entry, and no destination folder.
    void refusedArchivesMakeNothing_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file, then a file in it") << QList<Entry>{stored("a", "1"), stored("a/b", "2")}
                                                 << QStringLiteral("as a file and as a folder");
        QTest::newRow("file in a folder, then the folder as a file")
            << QList<Entry>{stored("a/b", "1"), stored("a", "2")} << QStringLiteral("as a file and as a folder");
        QTest::newRow("folder entry, then a file of its name")
            << QList<Entry>{stored("a/", ""), stored("a", "2")} << QStringLiteral("as a file and as a folder");
        QTest::newRow("deep file, then a file on its way")
            << QList<Entry>{stored("x/y/z", "1"), stored("x/y", "2")} << QStringLiteral("as a file and as a folder");
        Entry encrypted = stored("b", "ciphertext");
        encrypted.flag = 1;
        QTest::newRow("encrypted") << QList<Entry>{stored("a", "1"), encrypted} << QStringLiteral("encrypted");
        Entry bzip2 = stored("b", "BZh9");
        bzip2.method = 12;
        QTest::newRow("method 12") << QList<Entry>{stored("a", "1"), bzip2} << QStringLiteral("compression method 12");
        QTest::newRow("parent") << QList<Entry>{stored("a", "1"), stored("../b", "2")} << QStringLiteral("outside");
        QTest::newRow("same file twice") << QList<Entry>{stored("a", "1"), stored("./a", "2")} << QStringLiteral("name the same file");
    }
    void refusedArchivesMakeNothing()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, reason);
        QVERIFY(writeZip(at("refused.zip"), entries));
        {
            TestSupport::LogCapture log;
            QVERIFY(!CompressionTools::unzip(at("refused.zip"), at("new/dest")));
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().first().contains(at("refused.zip")) && log.lines().first().contains(reason),
                     qPrintable(log.lines().first()));
        }
        QVERIFY(!exists(at("new")));
        QVERIFY(QDir().mkpath(at("dest")));
        unzFile archive = CompressionTools::openZip(at("refused.zip"));
        QVERIFY(archive);
        const int status = CompressionTools::extractEntries(archive, 0, nullptr, at("dest"));
        unzClose(archive);
        QVERIFY(status != UNZ_OK);
        QCOMPARE(treeOf(at("dest")), QStringList());
    }

    // The end record must agree with the central directory it describes
    // and describe one that can be there; else nothing is made.
    void endRecordAgreesWithDirectory_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("reason");
        RawLayout fewer;
        fewer.countShift = -1;
        QTest::newRow("end record counts one of two entries")
            << ZipFixtures::rawZip({RawEntry{"a", {}, "first\n"}, RawEntry{"b", {}, "second\n"}}, fewer)
            << QStringLiteral("its end record counts 1 entries");
        QTest::newRow("only an end record, directory of 1 byte")
            << ZipFixtures::endRecordOnly(0, 1, 0) << QStringLiteral("outside the file");
        QTest::newRow("only an end record, directory of 0xFFFFFFFF bytes")
            << ZipFixtures::endRecordOnly(0, 0xffffffff, 0) << QStringLiteral("outside the file");
        QTest::newRow("only an end record, directory beyond the file")
            << ZipFixtures::endRecordOnly(0, 0, 4096) << QStringLiteral("outside the file");
        const QList<RawEntry> two{RawEntry{"a", {}, "first\n"}, RawEntry{"b", {}, "second\n"}};
        RawLayout smaller;
        smaller.directorySizeShift = -2;
        QTest::newRow("directory size stated 2 bytes smaller")
            << ZipFixtures::rawZip(two, smaller)
            << QStringLiteral("its end record states a wrong size or offset for its central directory: 92 bytes at 75, "
                              "where its 2 entries take 94 bytes at 75");
    }
    void endRecordAgreesWithDirectory()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, reason);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("end.zip"), archive));
        checkRefusedByEveryForm(at("end.zip"), reason, {QStringLiteral("unzip"), QStringLiteral("unzipSingleFile")});
        TestSupport::LogCapture log;
        QCOMPARE(CompressionTools::zipEntries(at("end.zip"), false), QStringList());
        QVERIFY2(log.lines().join(u'|').contains(reason), qPrintable(log.lines().join(u'|')));
    }

    // An archive whose entries share bytes, with each other or with the
    // central directory, is refused before anything is written: such entries
    // write the same data many times over (a zip bomb).
    void overlappingEntriesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("reason");
        // Ten directory records for one local header.
        QList<RawEntry> shared{RawEntry{"a0", "a", QByteArray(65536, 'z')}};
        for (int i = 1; i < 10; ++i) {
            RawEntry again = shared.first();
            again.name = "a" + QByteArray::number(i);
            again.writeLocal = false;
            again.localAt = 0;
            shared.append(again);
        }
        QTest::newRow("one local header for ten entries") << ZipFixtures::rawZip(shared) << QStringLiteral("overlap");
        // The second entry's local header inside the first entry's data.
        RawEntry inner{"b", {}, QByteArray(4096, 'y')};
        RawEntry outer{"a", {}, ZipFixtures::localHeader(inner, crcOf(inner.data), 4096) + inner.data};
        inner.writeLocal = false;
        inner.localAt = 30 + 1;
        QTest::newRow("nested local headers") << ZipFixtures::rawZip({outer, inner}) << QStringLiteral("overlap");
        // Deflated data whose stated size runs on into the directory.
        const QByteArray text = QByteArray("some text, ").repeated(100);
        RawEntry into{"t", {}, rawDeflate(text)};
        into.method = Z_DEFLATED;
        into.crc = crcOf(text);
        into.size = quint32(text.size());
        into.compressedExtra = 20;
        QTest::newRow("data running into the central directory") << ZipFixtures::rawZip({into})
                                                                 << QStringLiteral("central directory");
    }
    void overlappingEntriesAreRefused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, reason);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("bomb.zip"), archive));
        checkRefusedByEveryForm(at("bomb.zip"), reason, {QStringLiteral("unzip"), QStringLiteral("extractEntries")});
    }

    // Names are checked alike by every form: the local header's name must
    // be the directory's (each decoded by its own flags), a name must be
    // what its flags say, and a name that is no file may hold no data.
    void namesAreCheckedByEveryForm_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("forms");
        const QStringList all = {QStringLiteral("unzip"), QStringLiteral("extractEntries"), QStringLiteral("unzipSingleFile"),
                                 QStringLiteral("decompressFile"), QStringLiteral("unzipData")};
        const QStringList single = {QStringLiteral("unzipSingleFile"), QStringLiteral("decompressFile"),
                                    QStringLiteral("unzipData")};
        QTest::newRow("a bit flipped in the directory's name")
            << QList<RawEntry>{RawEntry{"eata/a.txt", "data/a.txt", "text\n"}}
            << QStringLiteral("\"eata/a.txt\" is named \"data/a.txt\" in its local header") << all;
        QTest::newRow("a slash turned into a dot")
            << QList<RawEntry>{RawEntry{"data.a.txt", "data/a.txt", "text\n"}}
            << QStringLiteral("in its local header") << all;
        RawEntry flags{"\xc3\xa9.txt", {}, "text\n"};
        flags.host = 0;
        flags.localFlag = 1 << 11;
        QTest::newRow("one name, flagged as UTF-8 in the local header only")
            << QList<RawEntry>{flags} << QStringLiteral("in its local header") << all;
        RawEntry notUtf8{"caf\xe9.txt", {}, "text\n"};
        notUtf8.flag = 1 << 11;
        QTest::newRow("flagged as UTF-8 but not") << QList<RawEntry>{notUtf8}
                                                  << QStringLiteral("is marked as UTF-8 but is not") << single;
        for (const char* name : {"", "./", "a/.", "x/"}) {
            QTest::newRow(qPrintable(QStringLiteral("\"%1\" holding data").arg(QLatin1String(name))))
                << QList<RawEntry>{RawEntry{"ok.txt", {}, "fine\n"}, RawEntry{name, {}, "data\n"}}
                << QStringLiteral("names no file but holds 5 bytes")
                << QStringList{QStringLiteral("unzip"), QStringLiteral("extractEntries"), QStringLiteral("unzipSingleFile")};
        }
    }
    void namesAreCheckedByEveryForm()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QString, reason);
        QFETCH(QStringList, forms);
        const QByteArray archive = ZipFixtures::rawZip(entries);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("names.zip"), archive));
        checkRefusedByEveryForm(at("names.zip"), reason, forms);
    }

    // A refusal says what is wrong: a link pointing inside the archive is a
    // link, a size no file can have is not a memory limit.
    void refusalsSayWhatIsWrong_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("wrong");
        RawEntry link{"link", {}, "target.txt"};
        link.external = 0120777u << 16;
        for (const char* form : {"unzip", "unzipSingleFile"})
            QTest::newRow(qPrintable(QStringLiteral("%1, link inside").arg(QLatin1String(form))))
                << QList<RawEntry>{link} << QString::fromLatin1(form) << QStringLiteral("\"link\" is a symbolic link")
                << QStringLiteral("outside");
        RawEntry huge{"huge", {}, "x"};
        huge.zip64Size = quint64(1) << 63;
        for (const char* form : {"unzip", "unzipSingleFile", "decompressFile"})
            QTest::newRow(qPrintable(QStringLiteral("%1, size of 2^63").arg(QLatin1String(form))))
                << QList<RawEntry>{huge} << QString::fromLatin1(form)
                << QStringLiteral("9223372036854775808 bytes, more than a file can hold")
                << QStringLiteral("size of -1");
    }
    void refusalsSayWhatIsWrong()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QString, form);
        QFETCH(QString, reason);
        QFETCH(QString, wrong);
        const QByteArray archive = ZipFixtures::rawZip(entries);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("said.zip"), archive));
        TestSupport::LogCapture log;
        QVERIFY(!extractBy(form, at("said.zip"), at("out")));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(reason) && !log.lines().first().contains(wrong), qPrintable(log.lines().first()));
        QVERIFY(!exists(at("out")));
    }

    // The Unicode Path field names the entry when its CRC is that of the
    // stored name, as other readers take it; the checks apply to that name.
    void unicodePathFieldNamesTheEntry_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QStringList>("names");
        RawEntry dos{"Gr\x81\xe1" "e?.txt", {}, "one\n"};
        dos.host = 0;
        dos.extra = unicodePathField(dos.name, "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txt");
        QTest::newRow("CP437 name with a character it lacks")
            << QList<RawEntry>{dos} << QStringList{QStringLiteral(u"Grüße€.txt")};
        QTest::newRow("the field in both headers, as Windows tools write it")
            << QList<RawEntry>{windowsEntry(dos.name, "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txt", "one\n"),
                               windowsEntry("b?.txt", "b\xe2\x82\xac.txt", "two\n")}
            << QStringList{QStringLiteral(u"Grüße€.txt"), QStringLiteral(u"b€.txt")};
        RawEntry euro{"a?.txt", {}, "euro\n"};
        euro.host = 0;
        euro.extra = unicodePathField(euro.name, "a\xe2\x82\xac.txt");
        RawEntry rouble{"a?.txt", {}, "rouble\n"};
        rouble.host = 0;
        rouble.extra = unicodePathField(rouble.name, "a\xe2\x82\xbd.txt");
        QTest::newRow("two entries of one CP437 name") << QList<RawEntry>{euro, rouble}
                                                      << QStringList{QStringLiteral(u"a€.txt"), QStringLiteral(u"a₽.txt")};
    }
    void unicodePathFieldNamesTheEntry()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QStringList, names);
        seedCorpus(ZipFixtures::rawZip(entries), QTest::currentDataTag());
        QVERIFY(writeFile(at("unicode.zip"), ZipFixtures::rawZip(entries)));
        QCOMPARE(CompressionTools::zipEntries(at("unicode.zip"), false), names);
        QVERIFY(CompressionTools::unzip(at("unicode.zip"), at("dest")));
        QStringList made = treeOf(at("dest"));
        made.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(made, expected);
        QCOMPARE(contentOf(at("dest/") + names.first()), entries.first().data);
    }

    // Where the local header carries a Unicode Path field too, the name each
    // header gives (through its field where that applies) must be the same:
    // a field damaged in one header names another file.
    void unicodePathFieldsOfBothHeadersAgree_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QString>("reason");
        const QByteArray stored = "Gr\x81\xe1" "e?.txt";
        const QByteArray utf8 = "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txt";
        // Each header's field: its UTF-8 name and whether its CRC is flipped.
        const auto damaged = [&](const char* tag, const QByteArray& central, bool centralCrc, const QByteArray& local,
                                 bool localCrc, const QString& shown) {
            RawEntry entry = windowsEntry(stored, utf8, "one\n");
            entry.extra = unicodePathField(stored, central, crcOf(stored) ^ (centralCrc ? 0x100 : 0));
            entry.localExtra = unicodePathField(stored, local, crcOf(stored) ^ (localCrc ? 0x100 : 0));
            QTest::newRow(tag) << QList<RawEntry>{RawEntry{"first.txt", {}, "first\n"}, entry}
                               << QStringLiteral("is named \"%1\" in its local header").arg(shown);
        };
        damaged("a letter changed in the directory's field", "Gs\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txt", false, utf8, false,
                QStringLiteral(u"Grüße€.txt"));
        damaged("a dot turned into a slash in the directory's field", "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac/txt", false, utf8,
                false, QStringLiteral(u"Grüße€.txt"));
        damaged("the directory's field CRC flipped", utf8, true, utf8, false, QStringLiteral(u"Grüße€.txt"));
        damaged("a letter changed in the local header's field", utf8, false, "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txu",
                false, QStringLiteral(u"Grüße€.txu"));
        damaged("the local header's field CRC flipped", utf8, false, utf8, true, QStringLiteral(u"Grüße?.txt"));
    }
    void unicodePathFieldsOfBothHeadersAgree()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QString, reason);
        const QByteArray archive = ZipFixtures::rawZip(entries);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("names.zip"), archive));
        checkRefusedByEveryForm(at("names.zip"), reason,
                                {QStringLiteral("unzip"), QStringLiteral("extractEntries"), QStringLiteral("unzipSingleFile")});
    }

    // Every copy of a Windows-style archive (Unicode Path fields in both
    // headers) with one bit flipped, or cut short, is refused or extracts
    // exactly what was stored: never a file under another name. (Its names
    // separate with "/": the maker's system, which says whether "\"
    // separates too, is stated in the directory record alone.)
    void damagedCopiesNeverExtractUnderAnotherName()
    {
        RawEntry timed = windowsEntry("Gr\x81\xe1" "e?.txt", "Gr\xc3\xbc\xc3\x9f" "e\xe2\x82\xac.txt", "one\n");
        timed.extra += unixTimeField(1700000000);
        const QList<RawEntry> entries{
            timed, windowsEntry("Ordner/na\x8bve.txt", "Ordner/na\xc3\xafve.txt", "two\n")};
        const QByteArray archive = ZipFixtures::rawZip(entries);
        QVERIFY(writeFile(at("whole.zip"), archive));
        QVERIFY(CompressionTools::unzip(at("whole.zip"), at("whole")));
        const QStringList made = treeOf(at("whole"));
        QCOMPARE(made, (QStringList{QStringLiteral(u"Grüße€.txt"), QStringLiteral("Ordner"), QStringLiteral(u"Ordner/naïve.txt")}));
        QList<QByteArray> copies;
        for (qsizetype i = 0; i < archive.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray copy = archive;
                copy[i] = char(copy.at(i) ^ (1 << bit));
                copies.append(copy);
            }
            copies.append(archive.left(i));
        }
        QStringList falseSuccesses;
        int extracted = 0;
        for (qsizetype i = 0; i < copies.size(); ++i) {
            QVERIFY(writeFile(at("copy.zip"), copies.at(i)));
            bool ok = false;
            {
                TestSupport::LogCapture quiet;
                ok = CompressionTools::unzip(at("copy.zip"), at("dest"));
            }
            if (ok) {
                ++extracted;
                const QStringList tree = treeOf(at("dest"));
                if (tree != made || contentOf(at("dest/") + made.first()) != "one\n"
                    || contentOf(at("dest/") + made.last()) != "two\n")
                    falseSuccesses.append(QStringLiteral("copy %1: %2").arg(i).arg(tree.join(u',')));
            }
            QVERIFY(QDir(at("dest")).removeRecursively());
        }
        QVERIFY2(falseSuccesses.isEmpty(), qPrintable(QStringLiteral("%1 of %2 copies: ").arg(falseSuccesses.size()).arg(copies.size())
                                                       + falseSuccesses.join(u'|')));
        // The flips that touch nothing read (times, attributes) still extract.
        QVERIFY(extracted > 0);
    }

    // An archive comment of up to 65,535 bytes (the end record then lies up
    // to 65,557 bytes from the end), or a self-extractor's stub before the
    // archive: every form finds the entries.
    void unusualLayoutsAreRead_data()
    {
        QTest::addColumn<int>("stub");
        QTest::addColumn<int>("comment");
        QTest::addColumn<QString>("form");
        for (const char* form : {"unzip", "extractEntries", "extractCurrentEntry", "unzipSingleFile"}) {
            for (int comment : {65514, 65535})
                QTest::newRow(qPrintable(QStringLiteral("comment of %1 bytes, %2").arg(comment).arg(QLatin1String(form))))
                    << 0 << comment << QString::fromLatin1(form);
            QTest::newRow(qPrintable(QStringLiteral("stub of 5000 bytes, %1").arg(QLatin1String(form))))
                << 5000 << 0 << QString::fromLatin1(form);
        }
    }
    void unusualLayoutsAreRead()
    {
        QFETCH(int, stub);
        QFETCH(int, comment);
        QFETCH(QString, form);
        RawLayout layout;
        layout.prefix = QByteArray(stub, 's');
        layout.comment = QByteArray(comment, 'c');
        QVERIFY(writeFile(at("layout.zip"), ZipFixtures::rawZip({RawEntry{"a.txt", {}, "first\n"}, RawEntry{"b/c.txt", {}, "second\n"}}, layout)));
        QCOMPARE(CompressionTools::zipEntries(at("layout.zip"), false), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b/c.txt")}));
        if (form == QLatin1String("unzipSingleFile")) {
            // One file: the second entry is left out of this archive.
            QVERIFY(writeFile(at("layout.zip"), ZipFixtures::rawZip({RawEntry{"a.txt", {}, "first\n"}}, layout)));
            QVERIFY(CompressionTools::unzipSingleFile(at("layout.zip"), at("a.txt")));
            QCOMPARE(contentOf(at("a.txt")), QByteArray("first\n"));
            return;
        }
        QVERIFY(QDir().mkpath(at("dest")));
        if (form == QLatin1String("extractCurrentEntry")) {
            unzFile archive = CompressionTools::openZip(at("layout.zip"));
            QVERIFY(archive);
            const bool second = unzGoToFirstFile(archive) == UNZ_OK && unzGoToNextFile(archive) == UNZ_OK
                && CompressionTools::extractCurrentEntry(archive, nullptr, nullptr, at("dest")) == UNZ_OK;
            unzClose(archive);
            QVERIFY(second);
            QCOMPARE(treeOf(at("dest")), (QStringList{QStringLiteral("b"), QStringLiteral("b/c.txt")}));
        } else {
            QVERIFY(extractBy(form, at("layout.zip"), at("dest")));
            QCOMPARE(contentOf(at("dest/a.txt")), QByteArray("first\n"));
        }
        QCOMPARE(contentOf(at("dest/b/c.txt")), QByteArray("second\n"));
    }

    // The end record is the one whose comment ends the file, though its
    // comment holds the signature; without such a record the last signature
    // is taken, but not one that would read as an empty archive where
    // another precedes it.
    void endRecordFoundByItsComment_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<int>("commentSizeShift");
        QTest::addColumn<QString>("refusal"); // empty: both files extract
        QTest::newRow("an empty end record in the comment")
            << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') << 0 << QString();
        QTest::newRow("the signature in the comment's text")
            << QByteArray("note: PK\x05\x06 is the signature\xe2\x80\xa6") << 0 << QString();
        QTest::newRow("the signature in the comment's last bytes") << QByteArray("PK\x05\x06", 4) << 0 << QString();
        QTest::newRow("an empty end record in a comment stated a byte short")
            << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') + 'x' << -1
            << QStringLiteral("its end record is ambiguous");
    }
    void endRecordFoundByItsComment()
    {
        QFETCH(QByteArray, comment);
        QFETCH(int, commentSizeShift);
        QFETCH(QString, refusal);
        RawLayout layout;
        layout.comment = comment;
        layout.commentSizeShift = commentSizeShift;
        const QByteArray archive =
            ZipFixtures::rawZip({RawEntry{"a.txt", {}, "first\n"}, RawEntry{"b/c.txt", {}, "second\n"}}, layout);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("comment.zip"), archive));
        if (!refusal.isEmpty()) {
            checkRefusedByEveryForm(at("comment.zip"), refusal, {QStringLiteral("unzip"), QStringLiteral("unzipSingleFile")});
            return;
        }
        QCOMPARE(CompressionTools::zipEntries(at("comment.zip"), false), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b/c.txt")}));
        QVERIFY(CompressionTools::unzip(at("comment.zip"), at("dest")));
        QCOMPARE(contentOf(at("dest/a.txt")), QByteArray("first\n"));
        QCOMPARE(contentOf(at("dest/b/c.txt")), QByteArray("second\n"));
        QVERIFY(QDir().mkpath(at("flat")));
        unzFile handle = CompressionTools::openZip(at("comment.zip"));
        QVERIFY(handle);
        const int status = CompressionTools::extractEntries(handle, 1, nullptr, at("flat"));
        unzClose(handle);
        QCOMPARE(status, UNZ_OK);
        QCOMPARE(treeOf(at("flat")), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    }

    // Of the end records that may be the archive's, the one every other
    // reader takes: the last that ends the file, though an earlier one's
    // comment reaches the end too (an archive stored as the last entry);
    // a signature with no room for a record after it is no record, and the
    // search goes on before it.
    void endRecordAsOtherReadersTakeIt_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QByteArray>>("contents");
        // An archive of hidden.txt whose comment, as stated, reaches the
        // end of the archive that stores it as its last entry.
        const auto nested = [](bool readme) {
            const QByteArray plain = ZipFixtures::rawZip({RawEntry{"hidden.txt", {}, "hidden\n"}});
            QList<RawEntry> outer;
            if (readme)
                outer.append(RawEntry{"readme.txt", {}, "read me\n"});
            outer.append(RawEntry{"payload.bin", {}, plain});
            const QByteArray first = ZipFixtures::rawZip(outer);
            RawLayout reaching;
            reaching.commentSizeShift = first.size() - first.indexOf(plain) - plain.size();
            outer.last().data = ZipFixtures::rawZip({RawEntry{"hidden.txt", {}, "hidden\n"}}, reaching);
            return std::make_pair(ZipFixtures::rawZip(outer), outer.last().data);
        };
        const auto [both, inner] = nested(true);
        QTest::newRow("stored archive as the last entry, its comment reaching the end")
            << both << QStringList{QStringLiteral("readme.txt"), QStringLiteral("payload.bin")}
            << QList<QByteArray>{"read me\n", inner};
        const auto [alone, innerAlone] = nested(false);
        QTest::newRow("stored archive as the only entry, its comment reaching the end")
            << alone << QStringList{QStringLiteral("payload.bin")} << QList<QByteArray>{innerAlone};
        // The same with the outer end record counting no entries: empty, as
        // the others read it.
        const auto withEmptyEnd = [](const QByteArray& archive) {
            return archive.chopped(22) + ZipFixtures::endRecordOnly(0, 0, 0);
        };
        QList<RawEntry> payload{RawEntry{"payload.bin", {}, ZipFixtures::rawZip({RawEntry{"hidden.txt", {}, "hidden\n"}})}};
        RawLayout toEmpty;
        const QByteArray before = ZipFixtures::rawZip(payload);
        toEmpty.commentSizeShift = before.size() - before.indexOf(payload.first().data) - payload.first().data.size();
        payload.first().data = ZipFixtures::rawZip({RawEntry{"hidden.txt", {}, "hidden\n"}}, toEmpty);
        QTest::newRow("stored archive, its comment reaching an outer end record of no entries")
            << withEmptyEnd(ZipFixtures::rawZip(payload)) << QStringList() << QList<QByteArray>();
        const QByteArray sound = ZipFixtures::rawZip({RawEntry{"a.txt", {}, "first\n"}});
        QTest::newRow("a signature in trailing bytes")
            << sound + QByteArray("junk PK\x05\x06 junk\r\n\r\n\r\n", 20) << QStringList{QStringLiteral("a.txt")}
            << QList<QByteArray>{"first\n"};
    }
    void endRecordAsOtherReadersTakeIt()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QStringList, names);
        QFETCH(QList<QByteArray>, contents);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("outer.zip"), archive));
        QCOMPARE(CompressionTools::zipEntries(at("outer.zip"), false), names);
        QVERIFY(CompressionTools::unzip(at("outer.zip"), at("dest")));
        QStringList tree = names;
        tree.sort();
        QCOMPARE(treeOf(at("dest")), tree);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(contentOf(at("dest/") + names.at(i)), contents.at(i));
        QVERIFY(QDir().mkpath(at("flat")));
        unzFile handle = CompressionTools::openZip(at("outer.zip"));
        QVERIFY(handle);
        QCOMPARE(CompressionTools::entryNames(handle), names);
        const int status = CompressionTools::extractEntries(handle, 1, nullptr, at("flat"));
        unzClose(handle);
        QCOMPARE(status, UNZ_OK);
        QCOMPARE(treeOf(at("flat")), tree);
        if (names.size() == 1) {
            for (const QString& form : {QStringLiteral("unzipSingleFile"), QStringLiteral("unzipData")}) {
                QVERIFY2(extractBy(form, at("outer.zip"), at(form)), qPrintable(form));
                QCOMPARE(contentOf(at(form)), contents.first());
            }
        }
    }

    // A stub before the archive (a self-extractor's, or any prefix) is
    // allowed for in the zip64 forms as in the 32-bit ones: the zip64 end
    // record lies just before its locator, and every offset is moved by the
    // stub's size, as unzip reads them.
    void shiftedArchivesAreRead_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<int>("stub");
        QTest::newRow("zip64 records behind 713 bytes") << QStringLiteral("raw zip64") << 713;
        QTest::newRow("zip64 records behind 1 MiB") << QStringLiteral("raw zip64") << (1 << 20);
        QTest::newRow("32-bit records behind 1 MiB") << QStringLiteral("raw") << (1 << 20);
        QTest::newRow("zip -fz behind 4,096 bytes") << QStringLiteral("zip -fz") << 4096;
        QTest::newRow("zip behind 4,096 bytes") << QStringLiteral("zip") << 4096;
    }
    void shiftedArchivesAreRead()
    {
        QFETCH(QString, maker);
        QFETCH(int, stub);
        QByteArray archive;
        if (maker.startsWith(QLatin1String("raw"))) {
            RawLayout layout;
            layout.zip64 = maker.endsWith(QLatin1String("zip64"));
            archive = ZipFixtures::rawZip({RawEntry{"a.txt", {}, "first\n"}, RawEntry{"b/c.txt", {}, "second\n"}}, layout);
        } else {
            if (!haveTool(QStringLiteral("zip")))
                QSKIP("zip is not installed");
            QVERIFY(QDir().mkpath(at("files/b")));
            QVERIFY(writeFile(at("files/a.txt"), "first\n"));
            QVERIFY(writeFile(at("files/b/c.txt"), "second\n"));
            const QStringList zip64 = maker.endsWith(QLatin1String("-fz")) ? QStringList{QStringLiteral("-fz")} : QStringList();
            QCOMPARE(runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-qD")} + zip64 + QStringList{at("made.zip"), QStringLiteral("a.txt"), QStringLiteral("b/c.txt")}, at("files")), 0);
            archive = contentOf(at("made.zip"));
        }
        // An executable's first bytes, then filler.
        QByteArray prefix = QByteArray("\x7f" "ELF\x02\x01\x01", 7);
        prefix += QByteArray(stub - prefix.size(), 's');
        seedCorpus(prefix.size() < 8192 ? prefix + archive : archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("shifted.zip"), prefix + archive));
        QCOMPARE(CompressionTools::zipEntries(at("shifted.zip"), false), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b/c.txt")}));
        QVERIFY(CompressionTools::unzip(at("shifted.zip"), at("dest")));
        QCOMPARE(contentOf(at("dest/a.txt")), QByteArray("first\n"));
        QCOMPARE(contentOf(at("dest/b/c.txt")), QByteArray("second\n"));
        QVERIFY(QDir().mkpath(at("flat")));
        unzFile handle = CompressionTools::openZip(at("shifted.zip"));
        QVERIFY(handle);
        const int status = CompressionTools::extractEntries(handle, 1, nullptr, at("flat"));
        unzClose(handle);
        QCOMPARE(status, UNZ_OK);
        QCOMPARE(treeOf(at("flat")), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    }

    // A damaged directory or end record is said once, for what it is.
    void damageIsSaidForWhatItIs_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("wrong");
        const QList<RawEntry> four{RawEntry{"a", {}, "1\n"}, RawEntry{"b", {}, "2\n"}, RawEntry{"c", {}, "3\n"},
                                   RawEntry{"d", {}, "4\n"}};
        QByteArray cut = ZipFixtures::rawZip(four);
        cut[cut.lastIndexOf(QByteArray("PK\x01\x02", 4)) + 3] = 'X';
        QTest::newRow("fourth record damaged")
            << cut << QStringLiteral("its central directory is damaged: it ends after 3 of the 4 entries its end record counts")
            << QStringLiteral("damaged: its central directory");
        RawLayout shorter;
        shorter.directoryOffsetShift = -1;
        QTest::newRow("directory offset stated a byte short")
            << ZipFixtures::rawZip({RawEntry{"a", {}, "first\n"}, RawEntry{"b", {}, "second\n"}}, shorter)
            << QStringLiteral("its end record states a wrong size or offset for its central directory: 94 bytes at 74, "
                              "where its 2 entries take 94 bytes at 75")
            << QStringLiteral("local header");
        // As a truncated archive's record with a long comment: taken as the
        // one, as unzip takes it, never an earlier one in the entries.
        QTest::newRow("a signature in trailing bytes, its comment beyond the end")
            << ZipFixtures::rawZip({RawEntry{"a", {}, "first\n"}}) + QByteArray("junk PK\x05\x06", 9) + QByteArray(30, 'j')
            << QStringLiteral("its end record is cut short") << QStringLiteral("local header");
        RawLayout further;
        further.directoryOffsetShift = 1;
        QTest::newRow("directory offset stated a byte beyond")
            << ZipFixtures::rawZip({RawEntry{"a", {}, "first\n"}, RawEntry{"b", {}, "second\n"}}, further)
            << QStringLiteral("its end record places the central directory (94 bytes at 76) outside the file")
            << QStringLiteral("local header");
    }
    void damageIsSaidForWhatItIs()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, reason);
        QFETCH(QString, wrong);
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("damaged.zip"), archive));
        for (const QString& form : {QStringLiteral("unzip"), QStringLiteral("extractEntries"), QStringLiteral("unzipSingleFile")}) {
            if (form == QLatin1String("extractEntries"))
                QVERIFY(QDir().mkpath(at(form)));
            TestSupport::LogCapture log;
            QVERIFY2(!extractBy(form, at("damaged.zip"), at(form)), qPrintable(form));
            const QStringList lines = log.lines();
            QVERIFY2(lines.size() == 1 && lines.first().contains(at("damaged.zip")) && lines.first().contains(reason)
                         && !lines.first().contains(wrong),
                     qPrintable(form + QStringLiteral(": ") + lines.join(u'|')));
            QVERIFY(form == QLatin1String("extractEntries") ? treeOf(at(form)).isEmpty() : !exists(at(form)));
        }
    }

    // A file's time is the extended-timestamp field's Unix time where the
    // entry has one (a DOS time is the maker's local time), else the old
    // Info-ZIP Unix field's (0x5855, zip 2 and the macOS archive tools), else
    // the DOS time.
    void fileTimesFromTheExtendedTimestamp_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<quint32>("dos");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<qint64>("expected"); // under TZ=UTC
        // 2023-11-14 22:13:20 UTC, which is 2023-11-15 08:13:20 at UTC+10.
        const quint32 seconds = 1700000000;
        const quint32 dos = dosTime(2023, 11, 15, 8, 13, 20);
        // 2017-11-01 04:11:57 UTC, stored by a maker at UTC-7 as 2017-10-31
        // 21:11:58 in DOS time.
        const quint32 osxSeconds = 1509509517;
        const quint32 osxDos = dosTime(2017, 10, 31, 21, 11, 58);
        const QByteArray oldUnix = le16(0x5855) + le16(8) + le32(osxSeconds + 100) + le32(osxSeconds);
        for (const char* form : {"unzip", "unzipSingleFile"}) {
            const QString name = QString::fromLatin1(form);
            QTest::newRow(qPrintable(name + QStringLiteral(", made at UTC+10")))
                << name << dos << unixTimeField(seconds) << qint64(seconds);
            QTest::newRow(qPrintable(name + QStringLiteral(", DOS time only"))) << name << dos << QByteArray()
                                                                             << qint64(seconds + 10 * 3600);
            QTest::newRow(qPrintable(name + QStringLiteral(", old Unix field, made at UTC-7")))
                << name << osxDos << oldUnix << qint64(osxSeconds);
            QTest::newRow(qPrintable(name + QStringLiteral(", old Unix field after the extended timestamp")))
                << name << dos << unixTimeField(seconds) + oldUnix << qint64(seconds);
            QTest::newRow(qPrintable(name + QStringLiteral(", old Unix field before the extended timestamp")))
                << name << dos << oldUnix + unixTimeField(seconds) << qint64(seconds);
            QTest::newRow(qPrintable(name + QStringLiteral(", old Unix field cut short")))
                << name << osxDos << le16(0x5855) + le16(6) + le32(osxSeconds) + le16(0) << qint64(1509484318);
        }
    }
    void fileTimesFromTheExtendedTimestamp()
    {
        QFETCH(QString, form);
        QFETCH(quint32, dos);
        QFETCH(QByteArray, extra);
        QFETCH(qint64, expected);
        RawEntry entry{"timed.txt", {}, "time\n"};
        entry.dosTime = dos;
        entry.extra = extra;
        QVERIFY(writeFile(at("timed.zip"), ZipFixtures::rawZip({entry})));
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        const bool intoFolder = form == QLatin1String("unzip");
        const bool ok = extractBy(form, at("timed.zip"), intoFolder ? at("dest") : at("timed.txt"));
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
        QVERIFY(ok);
        QCOMPARE(QFileInfo(intoFolder ? at("dest/timed.txt") : at("timed.txt")).lastModified().toSecsSinceEpoch(), expected);
    }

    // A time is never a reason to refuse: an entry takes its time as unzip
    // and bsdtar give it, from the local header's extended timestamp
    // (0x5455) or old Unix field (0x5855) where that is sound, else from the
    // directory record's, else from the local header's DOS time. A field's
    // time of 2^31 or more reads as one after 2038 only where the DOS time
    // is after 2038-01-18 too; otherwise the field gives none.
    void timesAsUnzipTakesThem_data()
    {
        QTest::addColumn<QByteArray>("central");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<quint32>("centralDos");
        QTest::addColumn<quint32>("localDos");
        QTest::addColumn<qint64>("expected"); // under TZ=UTC
        const quint32 seconds = 1700000000;
        const quint32 dos = dosTime(2024, 5, 1, 12, 0, 0);
        const qint64 dosSeconds = 1714564800;
        const auto oldUnix = [](quint32 access, quint32 modification, bool owner) {
            const QByteArray body = le32(access) + le32(modification) + (owner ? le16(1000) + le16(1000) : QByteArray());
            return le16(0x5855) + le16(quint64(body.size())) + body;
        };
        // Info-ZIP's local field: flags, modification and access time.
        const auto localTimes = [](quint32 modification, quint32 access) {
            return le16(0x5455) + le16(9) + QByteArray(1, '\x03') + le32(modification) + le32(access);
        };
        // Info-ZIP's Unix owner field, which both headers of its entries hold.
        const QByteArray owner = le16(0x7875) + le16(11) + QByteArray("\x01\x04", 2) + le32(1000) + QByteArray(1, '\x04')
            + le32(1000);
        // As a packaging tool left a jar: it rewrote the directory record's
        // timestamp (2025-06-20 15:45:50) and kept the local one (2025-02-12
        // 17:38:23), the DOS times alike.
        QTest::newRow("jar, the directory's timestamp rewritten")
            << unixTimeField(1750434350) + owner << localTimes(1739381903, 1739381903) + owner
            << dosTime(2025, 2, 12, 17, 38, 22) << dosTime(2025, 2, 12, 17, 38, 22) << qint64(1739381903);
        QTest::newRow("extended timestamps agree, the local one with an access time")
            << unixTimeField(seconds) << localTimes(seconds, seconds + 50) << dos << dos << qint64(seconds);
        QTest::newRow("extended timestamps differ")
            << unixTimeField(seconds) << localTimes(seconds + 3600, seconds) << dos << dos << qint64(seconds + 3600);
        QTest::newRow("old Unix fields differ")
            << oldUnix(seconds, seconds, false) << oldUnix(seconds, seconds + 2, true) << dos << dos << qint64(seconds + 2);
        QTest::newRow("old Unix fields agree, the local one with owner")
            << oldUnix(seconds + 9, seconds, false) << oldUnix(seconds + 9, seconds, true) << dos << dos << qint64(seconds);
        QTest::newRow("local old Unix field, the directory's extended timestamp")
            << unixTimeField(seconds) + oldUnix(0, seconds, false) << oldUnix(0, seconds + 2, true) << dos << dos
            << qint64(seconds + 2);
        QTest::newRow("local time field only") << QByteArray() << localTimes(seconds, seconds) << dos << dos << qint64(seconds);
        QTest::newRow("directory's time field only") << unixTimeField(seconds) << QByteArray() << dos << dos << qint64(seconds);
        QTest::newRow("local timestamp without a modification time")
            << unixTimeField(seconds) << le16(0x5455) + le16(5) + QByteArray(1, '\x02') + le32(seconds + 3600) << dos << dos
            << qint64(seconds);
        QTest::newRow("local timestamp cut short")
            << unixTimeField(seconds) << le16(0x5455) + le16(3) + QByteArray(1, '\x01') + le16(7) << dos << dos << qint64(seconds);
        QTest::newRow("directory's timestamp without a modification time")
            << le16(0x5455) + le16(5) + QByteArray(1, '\x02') + le32(seconds + 3600) << localTimes(seconds, seconds) << dos << dos
            << qint64(seconds);
        QTest::newRow("directory's timestamp cut short")
            << le16(0x5455) + le16(3) + QByteArray(1, '\x01') + le16(7) << localTimes(seconds, seconds) << dos << dos
            << qint64(seconds);
        QTest::newRow("directory's timestamp missing, the local one sound")
            << owner << localTimes(seconds, seconds) + owner << dos << dos << qint64(seconds);
        QTest::newRow("no time field, the directory's DOS time damaged")
            << QByteArray() << QByteArray() << (dos ^ (1u << 22)) << dos << dosSeconds;
        QTest::newRow("no time field, DOS times alike") << QByteArray() << QByteArray() << dos << dos << dosSeconds;
        // 0xF0000000: 1961-06-23 as a signed time, 2097-08-30 unsigned.
        QTest::newRow("timestamps of 0xF0000000, DOS time of 2024")
            << unixTimeField(0xF0000000u) << localTimes(0xF0000000u, 0xF0000000u) << dos << dos << dosSeconds;
        QTest::newRow("timestamps of 0x80000000, DOS time of 2024")
            << unixTimeField(0x80000000u) << localTimes(0x80000000u, 0) << dos << dos << dosSeconds;
        QTest::newRow("local timestamp of 0xF0000000, the directory's sound")
            << unixTimeField(seconds) << localTimes(0xF0000000u, 0) << dos << dos << qint64(seconds);
        QTest::newRow("old Unix fields of 0xF0000000, DOS time of 2024")
            << oldUnix(0, 0xF0000000u, false) << oldUnix(0, 0xF0000000u, true) << dos << dos << dosSeconds;
        QTest::newRow("timestamps of 0xF0000000, DOS time of 2097")
            << unixTimeField(0xF0000000u) << localTimes(0xF0000000u, 0) << dosTime(2097, 8, 30, 0, 0, 0)
            << dosTime(2097, 8, 30, 0, 0, 0) << qint64(0xF0000000u);
    }
    void timesAsUnzipTakesThem()
    {
        QFETCH(QByteArray, central);
        QFETCH(QByteArray, local);
        QFETCH(quint32, centralDos);
        QFETCH(quint32, localDos);
        QFETCH(qint64, expected);
        QByteArray manifest("Manifest-Version: 1.0\nCreated-By: a build tool\n");
        manifest += QByteArray(233 - manifest.size(), 'x');
        RawEntry entry{"META-INF/MANIFEST.MF", {}, manifest};
        entry.extra = central;
        entry.localExtra = local;
        entry.dosTime = centralDos;
        entry.localDosTime = localDos;
        const QByteArray archive = ZipFixtures::rawZip({entry});
        seedCorpus(archive, QTest::currentDataTag());
        QVERIFY(writeFile(at("timed.zip"), archive));
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        QStringList wrong;
        for (const QString& form : {QStringLiteral("unzip"), QStringLiteral("extractEntries"), QStringLiteral("unzipSingleFile")}) {
            const bool intoFolder = form != QLatin1String("unzipSingleFile");
            if (form == QLatin1String("extractEntries"))
                QDir().mkpath(at(form));
            const QString file = intoFolder ? at(form + QStringLiteral("/META-INF/MANIFEST.MF")) : at(form);
            if (!extractBy(form, at("timed.zip"), at(form)) || contentOf(file) != manifest)
                wrong.append(form + QStringLiteral(": not extracted"));
            else if (QFileInfo(file).lastModified().toSecsSinceEpoch() != expected)
                wrong.append(form + QStringLiteral(": ") + QString::number(QFileInfo(file).lastModified().toSecsSinceEpoch()));
        }
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'|')));
    }

    // A read-only file made on a system of MS-DOS attributes (attribute
    // 0x01, no Unix mode) extracts without write permission, the umask
    // applied; the bit means nothing on other systems.
    void dosReadOnlyAttribute_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("host");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<int>("expected");
        for (const char* form : {"unzip", "unzipSingleFile", "decompressFile"}) {
            const QString name = QString::fromLatin1(form);
            QTest::newRow(qPrintable(name + QStringLiteral(", MS-DOS read-only"))) << name << 0 << 0x01 << 0444;
            QTest::newRow(qPrintable(name + QStringLiteral(", OS/2 HPFS read-only"))) << name << 6 << 0x01 << 0444;
            QTest::newRow(qPrintable(name + QStringLiteral(", NTFS (10) read-only"))) << name << 10 << 0x01 << 0444;
            QTest::newRow(qPrintable(name + QStringLiteral(", NTFS (11) read-only, archive"))) << name << 11 << 0x21 << 0444;
            QTest::newRow(qPrintable(name + QStringLiteral(", VFAT read-only"))) << name << 14 << 0x01 << 0444;
            QTest::newRow(qPrintable(name + QStringLiteral(", NTFS (10) writable"))) << name << 10 << 0x20 << 0666;
        }
    }
    void dosReadOnlyAttribute()
    {
        QFETCH(QString, form);
        QFETCH(int, host);
        QFETCH(int, attributes);
        QFETCH(int, expected);
        RawEntry entry{"readonly.txt", {}, "keep\n"};
        entry.host = host;
        entry.external = quint32(attributes);
        QVERIFY(writeFile(at("ro.zip"), ZipFixtures::rawZip({entry})));
        const UmaskScope scope(027);
        const bool intoFolder = form == QLatin1String("unzip");
        QVERIFY(extractBy(form, at("ro.zip"), intoFolder ? at("dest") : at("readonly.txt")));
        QCOMPARE(modeOf(intoFolder ? at("dest/readonly.txt") : at("readonly.txt")), expected & ~027);
    }

    // The read-only attribute on a folder entry keeps nobody out of it there,
    // whether the entry says it is a folder by its attribute or only by its
    // name: the folder stays open to its owner and gets the default mode.
    void dosReadOnlyFolder_data()
    {
        QTest::addColumn<int>("attributes");
        QTest::newRow("read-only, folder attribute") << 0x11;
        QTest::newRow("read-only, folder by its name only") << 0x01;
    }
    void dosReadOnlyFolder()
    {
        QFETCH(int, attributes);
        RawEntry folder{"ro/", {}, {}};
        folder.host = 0;
        folder.external = quint32(attributes);
        RawEntry file{"ro/inside.txt", {}, "keep\n"};
        file.host = 0;
        QVERIFY(writeFile(at("rofolder.zip"), ZipFixtures::rawZip({folder, file})));
        const UmaskScope scope(022);
        QVERIFY(CompressionTools::unzip(at("rofolder.zip"), at("dest")));
        QCOMPARE(modeOf(at("dest/ro")), 0755);
        QCOMPARE(contentOf(at("dest/ro/inside.txt")), QByteArray("keep\n"));
    }

    // zip of a folder leaves out a name that is not UTF-8 (no path can name
    // it) and says so.
    void zipSaysWhatItLeavesOut()
    {
        QVERIFY(QDir().mkpath(at("folder/sub")));
        QVERIFY(writeFile(at("folder/ok.txt"), "ok\n"));
        const QByteArray bad = native(at("folder/sub")) + "/caf\xe9.txt";
        const int file = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        TestSupport::LogCapture log;
        QVERIFY(CompressionTools::zip(at("folder"), at("folder.zip")));
        QCOMPARE(CompressionTools::zipEntries(at("folder.zip"), false), QStringList{QStringLiteral("folder/ok.txt")});
        const QString lines = log.lines().join(u'|');
        QVERIFY2(lines.contains(QLatin1String("not valid UTF-8")) && lines.contains(QLatin1String("caf\\xE9.txt"), Qt::CaseInsensitive)
                     && lines.contains(at("folder/sub")),
                 qPrintable(lines));
    }

    // An empty listing says why: the archive could not be opened, or its
    // central directory is damaged.
    void emptyListingsSayWhy_data()
    {
        QTest::addColumn<QByteArray>("archive"); // null: no file
        QTest::addColumn<bool>("opens");          // by openZip
        QTest::addColumn<QString>("reason");
        QTest::newRow("no file") << QByteArray() << false << QStringLiteral("Failed to open the zip file");
        QTest::newRow("no end record") << QByteArray("PK\x03\x04 not an archive") << false
                                       << QStringLiteral("its end record is missing");
        RawLayout fewer;
        fewer.countShift = -1;
        QTest::newRow("end record counts one of two")
            << ZipFixtures::rawZip({RawEntry{"a", {}, "1"}, RawEntry{"b", {}, "2"}}, fewer) << true
            << QStringLiteral("its central directory is damaged");
        QByteArray cut = ZipFixtures::rawZip({RawEntry{"a", {}, "1"}, RawEntry{"b", {}, "2"}});
        cut[cut.lastIndexOf(QByteArray("PK\x01\x02", 4))] = 'X';
        QTest::newRow("second record damaged") << cut << true << QStringLiteral("its central directory is damaged");
    }
    void emptyListingsSayWhy()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, opens);
        QFETCH(QString, reason);
        if (!archive.isNull())
            QVERIFY(writeFile(at("list.zip"), archive));
        {
            TestSupport::LogCapture log;
            QCOMPARE(CompressionTools::zipEntries(at("list.zip"), false), QStringList());
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().first().contains(reason) && log.lines().first().contains(at("list.zip")),
                     qPrintable(log.lines().first()));
        }
        TestSupport::LogCapture log;
        unzFile handle = CompressionTools::openZip(at("list.zip"));
        QCOMPARE(handle != nullptr, opens);
        if (handle) {
            QCOMPARE(CompressionTools::entryNames(handle), QStringList());
            unzClose(handle);
        }
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(reason), qPrintable(log.lines().first()));
    }

    // Damage found by the single-entry forms is said in one line naming the
    // archive (or the data) and the reason; nothing is left behind.
    void singleEntryFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("damage");
        for (const char* form : {"unzipSingleFile", "decompressFile", "unzipData"}) {
            for (const char* damage : {"central CRC", "central size", "local CRC"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(form), QLatin1String(damage))))
                    << QString::fromLatin1(form) << QString::fromLatin1(damage);
        }
    }
    void singleEntryFailuresSayWhy()
    {
        QFETCH(QString, form);
        QFETCH(QString, damage);
        QVERIFY(writeZip(at("one.zip"), {Entry{"data.txt", "some text, some text, some text\n"}}));
        QByteArray bytes = contentOf(at("one.zip"));
        const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(central > 0);
        const qsizetype field = damage == QLatin1String("central CRC") ? central + 16
            : damage == QLatin1String("central size")                 ? central + 24
                                                                      : 14;
        bytes[field] = char(bytes.at(field) ^ 0x10);
        QVERIFY(writeFile(at("one.zip"), bytes));
        QVERIFY(QDir().mkpath(at("out")));
        TestSupport::LogCapture log;
        QVERIFY(!extractBy(form, at("one.zip"), at("out/data.txt")));
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1);
        const QString named = form == QLatin1String("unzipData") ? QStringLiteral("the zip data") : at("one.zip");
        QVERIFY2(lines.first().contains(named) && lines.first().contains(QLatin1String("damaged")), qPrintable(lines.first()));
        QCOMPARE(treeOf(at("out")), QStringList());
    }
};

QS_TEST_MAIN(TestCompressionToolsZip)
#include "tst_compressionToolsZip.moc"
