// The zip archive operations of CompressionTools, over minizip.
#include "tools/compressionTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/zipFileFunctions.h"
#include "tools/compressionToolsInternal.h"
#include "tools/temporaryPath.h"
#include "tools/zipDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

#include <sys/resource.h>

using namespace ZipDirectory;

namespace {


constexpr int copyBlock = 65536;

// Unix zip tools keep an entry's mode in the high half of its external
// attributes.
constexpr uLong unixRegularFile = 0100000;

// The entries of an archive in its order, and the first reason it cannot be
// extracted.
struct ArchivePlan
{
    QList<ZipEntry> entries;
    QString refusal;
    int status = UNZ_OK;
};

// The archive-wide half of the one check: the directory agrees with the end
// record, every local header with its record, and no two entries share
// bytes.
QString archiveRefusal(ArchiveFile& archive)
{
    if (!archive.directoryDamage().isEmpty())
        return QStringLiteral("its central directory is damaged: %1").arg(archive.directoryDamage());
    return archive.checkLocalHeaders();
}

ArchivePlan readEntries(ArchiveFile& archive)
{
    ArchivePlan plan;
    plan.refusal = archiveRefusal(archive);
    if (plan.refusal.isEmpty())
        plan.entries = archive.entries();
    else
        plan.status = UNZ_BADZIPFILE;
    return plan;
}

// Refuses the archive, before anything is made, when an entry cannot be
// extracted as asked: a name that is not what its flags say or leads
// outside, a link, a name that is no file but holds data, an impossible
// size, an encrypted or otherwise compressed entry, two entries for one
// file, or one name that would be both a file and a folder. Every form of
// extraction goes through it.
enum class Placement {
    Paths,       // each entry at its path below the destination
    ShortNames,  // each entry by its short name in the destination
    Destination, // the single file onto the destination: its name places nothing
};

void checkEntries(ArchivePlan& plan, const QString& destination, Placement placement)
{
    const bool flat = placement == Placement::ShortNames;
    QHash<QByteArray, QString> files; // path -> the entry's name
    QSet<QByteArray> folders;
    const auto refuse = [&plan](const QString& reason, int status = UNZ_BADZIPFILE) {
        plan.refusal = reason;
        plan.status = status;
    };
    for (ZipEntry& entry : plan.entries) {
        if (!plan.refusal.isEmpty())
            return;
        if (!entry.nameValid) {
            refuse(QStringLiteral("the entry \"%1\" is marked as UTF-8 but is not").arg(entry.name));
            continue;
        }
        if (isLinkEntry(entry.info)) {
            refuse(QStringLiteral("the entry \"%1\" is a symbolic link, which is not extracted").arg(entry.name));
            continue;
        }
        if (!entry.inside && placement != Placement::Destination) {
            refuse(QStringLiteral("the entry \"%1\" would be written outside \"%2\"").arg(entry.name, destination));
            continue;
        }
        if (entry.folder && entry.info.uncompressed_size != 0) {
            refuse(QStringLiteral("the entry \"%1\" names no file but holds %2 bytes").arg(entry.name).arg(entry.info.uncompressed_size));
            continue;
        }
        if (entry.info.uncompressed_size > quint64(std::numeric_limits<qint64>::max())) {
            refuse(QStringLiteral("the entry \"%1\" states a size of %2 bytes, more than a file can hold")
                       .arg(entry.name)
                       .arg(entry.info.uncompressed_size));
            continue;
        }
        if (entry.folder && flat) {
            entry.path.clear(); // nothing to make
            entry.split = -1;
            continue;
        }
        if (!entry.folder) {
            const QString unsupported = unsupportedReason(entry.info);
            if (!unsupported.isEmpty()) {
                refuse(QStringLiteral("the entry \"%1\" cannot be extracted: %2").arg(entry.name, unsupported),
                       (entry.info.flag & 1) ? UNZ_PARAMERROR : UNZ_BADZIPFILE);
                continue;
            }
        }
        if (placement == Placement::Destination)
            continue;
        if (flat && entry.split >= 0) {
            entry.path = entry.fileName();
            entry.split = -1;
        }
        if (entry.path.isEmpty())
            continue; // the destination itself
        const auto taken = files.constFind(entry.path);
        if (taken != files.constEnd()) {
            refuse(QStringLiteral("the entries \"%1\" and \"%2\" name the same file").arg(taken.value(), entry.name));
            continue;
        }
        if (!entry.folder && folders.contains(entry.path)) {
            refuse(QStringLiteral("\"%1\" is named as a file and as a folder").arg(QString::fromUtf8(entry.path)));
            continue;
        }
        // The folders on the way, the deepest first: where one is known,
        // those above it are too.
        qsizetype end = entry.folder ? entry.path.size() : entry.split;
        while (end > 0) {
            const QByteArray folder = entry.path.left(end);
            if (files.contains(folder)) {
                refuse(QStringLiteral("\"%1\" is named as a file and as a folder").arg(QString::fromUtf8(folder)));
                break;
            }
            if (folders.contains(folder))
                break;
            folders.insert(folder);
            end = folder.lastIndexOf('/');
        }
        if (!entry.folder)
            files.insert(entry.path, entry.name);
    }
}

} // namespace

void (*CompressionInternal::afterFolderMade)(const QByteArray& name) = nullptr;

namespace {

// The descriptors an extraction keeps open at most: a quarter of the
// process's limit, so that the caller's own files and the entry being
// written always find one.
int heldFolderLimit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return int(qBound<rlim_t>(4, limit.rlim_cur / 4, 1024));
}

bool outOfDescriptors(int code)
{
    return code == EMFILE || code == ENFILE;
}

// A refusal of the file system itself, for every file alike.
bool unsupportedHere(int code)
{
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP;
}

// An entry's modification time as the archive states it.
timespec entryTime(const ZipEntry& entry)
{
    return {time_t(entry.modificationTime), 0};
}

// A raw inflater made on first use and reset for each later entry.
struct Inflater
{
    z_stream stream{};
    bool made = false;
    bool start()
    {
        if (made)
            return inflateReset(&stream) == Z_OK;
        made = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return made;
    }
    ~Inflater()
    {
        if (made)
            inflateEnd(&stream);
    }
};

// The entry's data from start in the archive into sink, a callable that
// takes each piece and says whether it was written: stored data as it is,
// deflated data inflated. Size, CRC and the end of the deflate stream are
// checked. UNZ_OK for whole data; UNZ_ERRNO when the sink refused a piece;
// otherwise damage says what is wrong.
template <typename Sink>
int copyEntryData(const ArchiveReader& reader, const unz_file_info64& info, qint64 start, Sink&& sink, QString* damage)
{
    const qint64 stated = qint64(info.uncompressed_size);
    const bool stored = info.compression_method == 0;
    // Kept for the thread's next entry: one allocation per entry of a
    // large archive costs more than the entry's own work. The inflater is
    // made once and reset for each entry.
    thread_local const std::unique_ptr<char[]> input(new char[copyBlock]);
    thread_local const std::unique_ptr<char[]> buffer(new char[copyBlock]);
    thread_local Inflater inflater;
    z_stream& stream = inflater.stream;
    if (!stored && !inflater.start()) {
        *damage = QStringLiteral("cannot be inflated: out of memory");
        return UNZ_INTERNALERROR;
    }
    uLong crc = crc32(0, nullptr, 0);
    qint64 written = 0;
    bool ended = stored;
    bool sinkFailed = false;
    // Takes what came out: more than stated is damage, the rest is written.
    const auto take = [&](const char* bytes, qint64 count) {
        if (count > stated - written) {
            *damage = QStringLiteral("it holds more than its stated %1 bytes").arg(stated);
            return false;
        }
        if (count > 0 && !sink(bytes, count)) {
            sinkFailed = true;
            return false;
        }
        written += count;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), size_t(count));
        return true;
    };
    qint64 offset = start;
    qint64 left = qint64(info.compressed_size);
    while (left > 0 && damage->isEmpty() && !sinkFailed && !(ended && !stored)) {
        const qint64 step = qMin<qint64>(left, copyBlock);
        if (!reader.read(input.get(), step, offset)) {
            *damage = QStringLiteral("its data cannot be read");
            break;
        }
        offset += step;
        left -= step;
        if (stored) {
            take(input.get(), step);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(input.get());
        stream.avail_in = uInt(step);
        // Until the input is used up and the inflater holds nothing back.
        while (!ended && damage->isEmpty() && !sinkFailed) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.get());
            stream.avail_out = copyBlock;
            const int code = inflate(&stream, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                *damage = QString::fromLatin1(stream.msg ? stream.msg : "damaged data");
                break;
            }
            if (!take(buffer.get(), copyBlock - qint64(stream.avail_out)))
                break;
            ended = code == Z_STREAM_END;
            if (code == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out != 0))
                break;
        }
    }
    if (sinkFailed)
        return UNZ_ERRNO;
    if (damage->isEmpty() && !ended)
        *damage = QStringLiteral("the compressed data ends early");
    if (damage->isEmpty() && written != stated)
        *damage = QStringLiteral("%1 of its stated %2 bytes").arg(written).arg(stated);
    if (damage->isEmpty() && crc != info.crc)
        *damage = QStringLiteral("CRC %1 where %2 is stated").arg(QString::number(crc, 16), QString::number(info.crc, 16));
    return damage->isEmpty() ? UNZ_OK : UNZ_BADZIPFILE;
}

// One extraction into one folder. It holds a descriptor of that folder and
// of every folder it makes or passes below it, each opened from its
// parent's descriptor without following a link, and makes, writes and sets
// modes and times through them: only the part of the top folder's path
// that exists is looked up by path, so a folder swapped for a link meanwhile
// leads nowhere. Each entry's content takes its name only once its size,
// CRC and end are checked.
class Extraction
{
public:
    // label names the archive in messages (its path, or "the zip data").
    explicit Extraction(const QString& label)
        : source(label)
        , openLimit(heldFolderLimit())
    {
    }
    ~Extraction()
    {
        for (Folder& folder : folders)
            FileDescriptor::closeKeepingErrno(folder.descriptor);
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // The top folder. The part of its path that exists is looked up once,
    // as the caller named it (links and all); with makeMissing the folders
    // missing below it are made and opened from their parent's descriptor,
    // never through a link, like every folder below the top.
    bool openTop(const QString& path, bool makeMissing = false)
    {
        top = path;
        QByteArray existing = QFile::encodeName(path);
        QList<QByteArray> missing; // the deepest last
        int descriptor = FileServices::openFolder(existing, FileServices::FollowLinks);
        while (descriptor < 0 && errno == ENOENT && makeMissing) {
            const qsizetype slash = existing.lastIndexOf('/');
            const QByteArray name = existing.mid(slash + 1);
            if (name.isEmpty() || name == "." || name == "..")
                break;
            missing.prepend(name);
            existing = slash > 0 ? existing.left(slash) : QByteArray(slash == 0 ? "/" : ".");
            descriptor = FileServices::openFolder(existing, FileServices::FollowLinks);
        }
        if (descriptor < 0) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\" into \"%2\":").arg(source, path));
            return false;
        }
        FileDescriptor opened(descriptor);
        bool made = false;
        for (const QByteArray& name : std::as_const(missing)) {
            if (!existing.endsWith('/'))
                existing += '/';
            existing += name;
            const int next = makeAndOpen(opened.get(), name, [&existing]() { return QFile::decodeName(existing); }, &made, -1);
            if (next < 0)
                return false;
            opened = FileDescriptor(next);
        }
        const std::optional<FileStatus> facts = FileDescriptor::status(opened.get());
        if (!facts) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\" into \"%2\":").arg(source, path));
            return false;
        }
        folders.push_back({-1, QByteArray(), facts->key, opened.release(), 0, -1, std::nullopt, made});
        return true;
    }

    // An entry below the top folder, by its path there.
    int extractEntry(const ArchiveReader& reader, const ZipEntry& entry)
    {
        if (entry.folder) {
            const int folder = folderAt(entry.path);
            if (folder < 0)
                return UNZ_ERRNO;
            // Only a folder made here: one that was there keeps its mode
            // and time.
            Folder& stored = folders[size_t(folder)];
            if (folder > 0 && stored.made) {
                stored.mode = storedMode(entry.info, true);
                stored.time = entryTime(entry);
            }
            return UNZ_OK;
        }
        const int folder = folderAt(entry.parent());
        if (folder < 0)
            return UNZ_ERRNO;
        return writeEntry(reader, entry, folder, entry.fileName(), top + QLatin1Char('/') + QString::fromUtf8(entry.path),
                          -1);
    }

    // An entry's content as the file name in the top folder; more than
    // limit bytes (negative: no limit) are refused.
    int extractEntryAs(const ArchiveReader& reader, const ZipEntry& entry, const QByteArray& name, const QString& shown,
                       qint64 limit)
    {
        return writeEntry(reader, entry, 0, name, shown, limit);
    }

    // The stored times and modes of the folders this extraction made, given
    // once everything is written (writing a folder's content changes its
    // time, and a folder without write permission would refuse it), the
    // deepest first. False when any could not be given.
    bool finishFolders()
    {
        // A folder comes after its parent in the list.
        std::vector<int> depths(folders.size(), 0);
        QList<std::pair<int, int>> order; // depth, index
        for (size_t i = 1; i < folders.size(); ++i) {
            depths[i] = depths[size_t(folders[i].parent)] + 1;
            if (folders[i].mode >= 0 || folders[i].time)
                order.append({depths[i], int(i)});
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const int umask = FileServices::currentUmask();
        bool done = true;
        for (const auto& step : order) {
            const int index = step.second;
            const Folder& folder = folders[size_t(index)];
            const int descriptor = reopen(index);
            if (descriptor < 0) {
                done = false; // said by reopen
                continue;
            }
            // A file system without modes or times (FAT) refuses them all:
            // said, but no failure.
            if (folder.time && !FileDescriptor::setTimes(descriptor, nullptr, &*folder.time)) {
                done = done && unsupportedHere(errno);
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to set the time of \"%1\":").arg(shownPath(index)));
            }
            if (folder.mode >= 0 && !FileDescriptor::setMode(descriptor, folder.mode & ~umask)) {
                done = done && unsupportedHere(errno);
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to set the permissions of \"%1\":").arg(shownPath(index)));
            }
        }
        return done;
    }

private:
    struct Folder
    {
        int parent;
        QByteArray name;
        FileKey key;
        int descriptor;
        quint64 lastUse;
        int mode;                     // stored mode to give it at the end, -1: none
        std::optional<timespec> time; // stored time to give it at the end
        bool made;                    // made by this extraction
        bool replaced = false;        // found replaced when opened again
    };

    QString shownPath(int index) const
    {
        QList<const QByteArray*> names; // the deepest first
        for (; index > 0; index = folders[size_t(index)].parent)
            names.append(&folders[size_t(index)].name);
        QByteArray path;
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            path += '/' + **it;
        return top + QString::fromUtf8(path);
    }

    void refused(const QString& what, const QString& reason) const
    {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": \"%2\" %3").arg(source, what, reason);
    }

    // Closes the least recently used quarter of the held folders (one at
    // least), never the top nor keep, which the caller is using; whether
    // any was closed.
    bool closeLeastUsed(int keep)
    {
        std::vector<std::pair<quint64, int>> candidates; // last use, index
        candidates.reserve(held.size());
        for (int index : held) {
            if (index != keep)
                candidates.push_back({folders[size_t(index)].lastUse, index});
        }
        if (candidates.empty())
            return false;
        const size_t count = qBound<size_t>(1, held.size() / 4, candidates.size());
        std::nth_element(candidates.begin(), candidates.begin() + qsizetype(count) - 1, candidates.end());
        for (size_t i = 0; i < count; ++i) {
            Folder& folder = folders[size_t(candidates[i].second)];
            FileDescriptor::closeKeepingErrno(folder.descriptor);
            folder.descriptor = -1;
        }
        held.erase(std::remove_if(held.begin(), held.end(), [this](int index) { return folders[size_t(index)].descriptor < 0; }),
                   held.end());
        return true;
    }

    // The folder of that name in the parent's descriptor, opened, never
    // through a link; when the process is out of descriptors, some held
    // ones (never keep) are closed and the open is tried again.
    int openIn(int parentDescriptor, const QByteArray& name, int keep)
    {
        if (int(held.size()) >= openLimit)
            closeLeastUsed(keep);
        int descriptor = FileServices::openFolderAt(parentDescriptor, name);
        while (descriptor < 0 && outOfDescriptors(errno) && closeLeastUsed(keep))
            descriptor = FileServices::openFolderAt(parentDescriptor, name);
        return descriptor;
    }

    // The folder's descriptor, opened again from its parent's, and so on up
    // to one still held, when it was closed: each must still be the folder
    // this extraction saw there.
    int reopen(int index)
    {
        if (folders[size_t(index)].descriptor < 0) {
            QVarLengthArray<int, 32> closed; // index, its parent, ..., the deepest first
            for (int at = index; folders[size_t(at)].descriptor < 0; at = folders[size_t(at)].parent)
                closed.append(at);
            for (auto it = closed.crbegin(); it != closed.crend(); ++it) {
                Folder& folder = folders[size_t(*it)];
                if (folder.replaced) {
                    errno = ESTALE;
                    return -1; // said when it was found
                }
                const int descriptor = openIn(folders[size_t(folder.parent)].descriptor, folder.name, folder.parent);
                const std::optional<FileStatus> facts = descriptor >= 0 ? FileDescriptor::status(descriptor) : std::nullopt;
                if (!facts || facts->key != folder.key) {
                    const bool replaced = facts || errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
                    FileDescriptor::closeKeepingErrno(descriptor);
                    folder.replaced = replaced;
                    if (replaced)
                        refused(shownPath(*it), QStringLiteral("was replaced during the extraction"));
                    else
                        qDebug().noquote() << FileDirTools::appendLastErrorText(
                            QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shownPath(*it)));
                    return -1;
                }
                folder.descriptor = descriptor;
                keepHeld(*it);
            }
        }
        folders[size_t(index)].lastUse = ++uses;
        return folders[size_t(index)].descriptor;
    }

    void keepHeld(int index)
    {
        folders[size_t(index)].lastUse = ++uses;
        held.push_back(index);
    }

    // The folder at the path below the top, made where missing; its index.
    int folderAt(QByteArrayView path)
    {
        if (path.isEmpty())
            return reopen(0) < 0 ? -1 : 0;
        // Entries of one folder mostly follow each other.
        if (last >= 0 && path == QByteArrayView(lastPath))
            return reopen(last) < 0 ? -1 : last;
        const QByteArray key = path.toByteArray();
        int index = known.value(key, -1);
        if (index < 0) {
            // The deepest folder on the way that is known (the top at
            // worst), and the missing ones below it made from there.
            QVarLengthArray<qsizetype, 32> ends; // of the missing folders' paths, the deepest first
            qsizetype end = key.size();
            index = 0;
            while (end > 0) {
                const int found = known.value(QByteArray::fromRawData(key.constData(), end), -1);
                if (found >= 0) {
                    index = found;
                    break;
                }
                ends.append(end);
                end = key.lastIndexOf('/', end - 1);
            }
            for (auto it = ends.crbegin(); it != ends.crend(); ++it) {
                const qsizetype slash = key.lastIndexOf('/', *it - 1);
                index = makeFolder(index, key.mid(slash + 1, *it - slash - 1));
                if (index < 0)
                    return -1;
                known.insert(key.left(*it), index);
            }
        }
        last = index;
        lastPath = key;
        return reopen(index) < 0 ? -1 : index;
    }

    // A folder of that name in the parent's descriptor, made when missing,
    // and opened: the one there when it is a folder, never a link or
    // anything else. made tells whether this call made it. -1 when it
    // cannot be had, said in a message.
    template <typename Shown>
    int makeAndOpen(int parentDescriptor, const QByteArray& name, Shown&& shown, bool* made, int keep)
    {
        *made = FileServices::createFolderAt(parentDescriptor, name, 0777);
        if (!*made && errno != EEXIST) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be made:").arg(source, shown()));
            return -1;
        }
        if (*made && CompressionInternal::afterFolderMade)
            CompressionInternal::afterFolderMade(name);
        const int descriptor = openIn(parentDescriptor, name, keep);
        if (descriptor < 0) {
            if (errno == ELOOP || errno == ENOTDIR || (*made && errno == ENOENT))
                refused(shown(), *made ? QStringLiteral("was replaced during the extraction") : QStringLiteral("is not a folder"));
            else
                qDebug().noquote() << FileDirTools::appendLastErrorText(
                    QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shown()));
        }
        return descriptor;
    }

    // A folder of that name in the parent: made, or the one there.
    int makeFolder(int parent, const QByteArray& name)
    {
        const int parentDescriptor = reopen(parent);
        if (parentDescriptor < 0)
            return -1;
        const auto shown = [&]() { return shownPath(parent) + QLatin1Char('/') + QString::fromUtf8(name); };
        bool made = false;
        const int descriptor = makeAndOpen(parentDescriptor, name, shown, &made, parent);
        if (descriptor < 0)
            return -1;
        const std::optional<FileStatus> facts = FileDescriptor::status(descriptor);
        if (!facts) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be opened:").arg(source, shown()));
            FileDescriptor::closeKeepingErrno(descriptor);
            return -1;
        }
        folders.push_back({parent, name, facts->key, descriptor, 0, -1, std::nullopt, made});
        keepHeld(int(folders.size() - 1));
        return int(folders.size() - 1);
    }

    // The entry's content into the named file of the folder, through a
    // replacement that takes the name only once the content is checked. In
    // a folder this extraction made every name is new: whatever appears
    // there meanwhile fails the entry. Elsewhere a file or link that stood
    // at the name is replaced (a link never followed); a file keeps its
    // mode.
    int writeEntry(const ArchiveReader& reader, const ZipEntry& entry, int folder, const QByteArray& name,
                   const QString& shown, qint64 limit)
    {
        const unz_file_info64& info = entry.info;
        const qint64 stated = qint64(info.uncompressed_size);
        if (stated < 0 || (limit >= 0 && stated > limit)) {
            refused(entry.name, QStringLiteral("holds %1 bytes, more than the limit of %2 bytes for data held in memory")
                                    .arg(quint64(info.uncompressed_size))
                                    .arg(limit));
            return UNZ_BADZIPFILE;
        }
        QString damage;
        const qint64 start = reader.dataStart(entry, &damage);
        if (start < 0) {
            refused(entry.name, QStringLiteral("is damaged: %1").arg(damage));
            return UNZ_BADZIPFILE;
        }
        const int descriptor = folders[size_t(folder)].descriptor;
        const bool newName = folders[size_t(folder)].made;
        const std::optional<FileStatus> before =
            newName ? std::nullopt : FileServices::statusAt(descriptor, name, FileServices::NoFollowLinks);
        const int mode = storedMode(info, false);
        // What appears at a name that was free is never replaced.
        const FileReplacement::Options options = FileReplacement::StripSetId | FileReplacement::BorrowsFolder
            | (before ? FileReplacement::NoOptions : FileReplacement::NoReplace);
        // The replacement holds descriptors of its own: when the process has
        // none to spare, some held folders are closed and it is made again.
        std::optional<FileReplacement> replacement;
        bool opened = false;
        do {
            errno = 0;
            replacement.emplace(descriptor, name, shown, mode >= 0 ? mode : 0666, options);
            opened = !outOfDescriptors(errno) && replacement->open();
        } while (!opened && outOfDescriptors(errno) && closeLeastUsed(folder));
        FileReplacement& output = *replacement;
        if (!opened) {
            FileDirTools::sayKeepingErrno(FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be written:").arg(source, shown)));
            return UNZ_ERRNO;
        }
        const int status = copyEntryData(
            reader, info, start, [&output](const char* bytes, qint64 count) { return output.write(bytes, count); }, &damage);
        if (status == UNZ_ERRNO) {
            FileDirTools::sayKeepingErrno(FileDirTools::appendLastErrorText(
                QStringLiteral("Failed to extract \"%1\": \"%2\" cannot be written:").arg(source, shown)));
            return UNZ_ERRNO;
        }
        if (status != UNZ_OK) {
            refused(entry.name, status == UNZ_BADZIPFILE ? QStringLiteral("is damaged: %1").arg(damage) : damage);
            return status;
        }
        output.setModificationTime(entryTime(entry));
        // FileReplacement says why a commit failed.
        return output.commit() ? UNZ_OK : UNZ_ERRNO;
    }

    QString source;
    QString top;
    std::vector<Folder> folders; // the top first
    std::vector<int> held;       // the folders below the top whose descriptors are open
    QHash<QByteArray, int> known; // path below the top -> folder
    int last = -1;
    QByteArray lastPath;
    const int openLimit;
    quint64 uses = 0;
};

// The archive's path for messages.
QString archiveLabel(unzFile archive)
{
    const QString path = zipArchivePath(archive);
    return path.isEmpty() ? QStringLiteral("the zip archive") : path;
}

QString absoluteBase(const QString& destinationFolder)
{
    return QFileInfo(destinationFolder.isEmpty() ? QDir::currentPath() : destinationFolder).absoluteFilePath();
}

// Every entry of the plan into the folder, which exists unless
// makeDestination. Folder modes and times are given at the end when
// withFolderModes.
int extractPlan(const std::shared_ptr<ArchiveFile>& archive, const ArchivePlan& plan, const QString& label,
                const QString& destination, bool withFolderModes, bool makeDestination = false)
{
    Extraction extraction(label);
    if (!extraction.openTop(destination, makeDestination))
        return UNZ_ERRNO;
    const ArchiveReader reader(archive);
    for (const ZipEntry& entry : plan.entries) {
        const int status = extraction.extractEntry(reader, entry);
        if (status != UNZ_OK)
            return status;
    }
    // A folder left without its stored mode may be open to others.
    if (withFolderModes && !extraction.finishFolders())
        return UNZ_ERRNO;
    return UNZ_OK;
}

// The archive file, or null with a debug line naming label.
std::shared_ptr<ArchiveFile> openArchiveFile(const QString& zipPath, const QString& label)
{
    if (zipPath.isEmpty())
        return nullptr;
    QString reason;
    std::shared_ptr<ArchiveFile> archive = ArchiveFile::open(zipPath, &reason);
    if (archive)
        return archive;
    if (reason.isEmpty())
        qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to open the zip file \"%1\":").arg(label));
    else
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\": %2").arg(label, reason);
    return nullptr;
}

// The archive file behind a handle from openZip; null for any other handle.
std::shared_ptr<ArchiveFile> archiveFileOf(unzFile archive)
{
    return archive ? std::static_pointer_cast<ArchiveFile>(zipArchiveAttachment(archive)) : nullptr;
}

// The archive file behind a handle from openZip that an extraction reads;
// null, with the line said, for a password (encrypted entries are not
// read) or any other handle.
std::shared_ptr<ArchiveFile> extractionSource(unzFile archive, const QString& label, const char* password)
{
    if (password) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": encrypted zip entries are not supported").arg(label);
        return nullptr;
    }
    std::shared_ptr<ArchiveFile> file = archiveFileOf(archive);
    if (!file) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": it was not opened by openZip").arg(label);
        return nullptr;
    }
    return file;
}

// The file entries' names in archive order; empty, with the reason said,
// when the directory is damaged.
QStringList fileNames(const ArchiveFile& archive, const QString& label)
{
    if (!archive.directoryDamage().isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to list the zip file \"%1\": its central directory is damaged: %2")
                                  .arg(label, archive.directoryDamage());
        return {};
    }
    QStringList names;
    for (const ZipEntry& entry : archive.entries()) {
        if (!entry.folder)
            names.append(entry.name);
    }
    return names;
}

} // namespace

bool CompressionInternal::extractSingleEntry(const QString& zipPath, bool skipMacOsFolder, const QString& destination,
                                             qint64 limit, const QString& label)
{
    const QString shown = label.isEmpty() ? zipPath : label;
    if (CompressionInternal::sameFile(zipPath, destination)) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\" onto itself").arg(shown);
        return false;
    }
    const std::shared_ptr<ArchiveFile> archive = openArchiveFile(zipPath, shown);
    if (!archive)
        return false;
    // The same check as every other form, then the one file.
    ArchivePlan plan = readEntries(*archive);
    if (plan.refusal.isEmpty())
        checkEntries(plan, destination, Placement::Destination);
    QList<ZipEntry> files;
    for (const ZipEntry& entry : std::as_const(plan.entries)) {
        if (!entry.folder && !(skipMacOsFolder && entry.name.startsWith(QLatin1String("__MACOSX/"))))
            files.append(entry);
    }
    if (plan.refusal.isEmpty() && files.size() != 1)
        plan.refusal = QStringLiteral("it holds %1 files, not one").arg(files.size());
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(shown, plan.refusal);
        return false;
    }
    const QFileInfo target(destination);
    Extraction extraction(shown);
    return extraction.openTop(target.absolutePath())
        && extraction.extractEntryAs(ArchiveReader(archive), files.first(), QFile::encodeName(target.fileName()),
                                     destination, limit)
        == UNZ_OK;
}

namespace {

// minizip records an entry that needs zip64 sizes or offsets as made by
// MS-DOS (host 0), whatever it was asked, and readers then ignore the
// entry's permissions. Our archive (no comment, every entry made on Unix
// otherwise) has those entries set back to Unix in its central directory.
bool restoreUnixHost(int descriptor)
{
    const std::optional<FileStatus> facts = FileDescriptor::status(descriptor);
    Layout layout;
    QList<ZipEntry> entries;
    QString damage;
    if (!facts || !readLayout(descriptor, facts->size, layout).isEmpty() || layout.endRecord < 0
        || !readDirectory(descriptor, layout, entries, &damage) || !damage.isEmpty())
        return false;
    for (const ZipEntry& entry : std::as_const(entries)) {
        if ((entry.info.version >> 8) == 0) {
            const char madeBy[2] = {char(entry.info.version & 0xff), char(unixHost)};
            if (!FileDescriptor::writeFullyAt(descriptor, madeBy, 2, qint64(entry.record) + layout.shift + 4))
                return false;
        }
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray& output)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    output = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool CompressionTools::isSafeEntryName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(QLatin1Char('/')))
        return false;
    // "C:" as first component is a drive on the platform these archives
    // often come from.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    return !name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool CompressionTools::zipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath archive(true);
    return zip(file.path(), archive.path()) && readWholeFile(archive.path(), output);
}


bool CompressionTools::unzipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath content(true);
    return CompressionInternal::extractSingleEntry(file.path(), false, content.path(), maxInMemorySize,
                                                   QStringLiteral("the zip data"))
        && readWholeFile(content.path(), output);
}

bool CompressionTools::unzipSingleFile(const QString& zipPath, const QString& destination)
{
    return CompressionInternal::extractSingleEntry(zipPath, false, destination);
}

bool CompressionTools::zip(const QString& source, QString zipPath)
{
    if (source.isEmpty())
        return false;
    if (zipPath.isEmpty())
        zipPath = QStringLiteral("%1.zip").arg(source);
    if (CompressionInternal::sameFile(source, zipPath)) {
        qDebug().noquote() << QStringLiteral("Refused to zip \"%1\" onto itself").arg(source);
        return false;
    }
    const QFileInfo info(source);
    const QDir baseFolder(info.dir().absolutePath());
    const QStringList files = info.isDir() && !info.isSymLink() ? filesInFolder(source) : QStringList{source};
    if (files.isEmpty())
        return false;
    return zip(files, baseFolder, zipPath);
}

bool CompressionTools::zip(const QStringList& files, const QDir& baseFolder, const QString& zipPath)
{
    if (files.isEmpty() || zipPath.isEmpty())
        return false;
    // Written beside its place, through the new file's descriptor, and put in
    // place only when complete.
    FileReplacement output(zipPath, 0666, FileReplacement::StripSetId);
    if (!output.open()) {
        FileDirTools::sayKeepingErrno(
            FileDirTools::appendLastErrorText(QStringLiteral("Failed to create the zip file \"%1\":").arg(zipPath)));
        return false;
    }
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions, output.descriptor());
    const QByteArray shownPath = zipPath.toUtf8();
    zipFile archive = zipOpen2_64(shownPath.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive) {
        qDebug().noquote() << QStringLiteral("Failed to create the zip file \"%1\"").arg(zipPath);
        return false;
    }
    std::unique_ptr<char[]> buffer;
    int status = ZIP_OK;
    bool anyLarge = false;
    for (const QString& file : files) {
        const QByteArray nativeFile = file.toUtf8();
        const QString relative =
            baseFolder.path().isEmpty() ? QFileInfo(file).fileName() : baseFolder.relativeFilePath(file);
        const QByteArray entryName = relative.toUtf8();
        // Only "/" separates here: "\" and ":" are legal in this system's
        // file names and are stored as they are.
        if (relative.isEmpty() || QDir::isAbsolutePath(relative)
            || relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            qDebug().noquote() << QStringLiteral("Failed to zip \"%1\": it is not inside \"%2\"").arg(file, baseFolder.path());
            status = ZIP_PARAMERROR;
            break;
        }
        zip_fileinfo entryInfo = {};
        quint32 dosTime = 0;
        fileDosTime(nativeFile.constData(), &dosTime);
        entryInfo.dosDate = dosTime;
        const FileDescriptor source(FileServices::openRegularForReading(file, FileServices::FollowLinks));
        if (!source.isValid()) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to zip \"%1\":").arg(file));
            status = ZIP_ERRNO;
            break;
        }
        const std::optional<FileStatus> facts = FileDescriptor::status(source.get());
        const int large = facts && facts->size >= 0xFFFFFFFFLL ? 1 : 0;
        anyLarge = anyLarge || large;
        // Made on Unix, with the file's permissions: readers then take the
        // names as this system's and give the files their modes back.
        entryInfo.external_fa = (unixRegularFile | uLong(facts ? facts->mode & 0777 : 0644)) << 16;
        const uLong madeBy = (unixHost << 8) | 20;
        // Names beyond ASCII are marked as UTF-8 (flag bit 11), or other zip
        // readers take them for code page 437.
        bool ascii = true;
        for (char c : entryName)
            ascii = ascii && uchar(c) < 0x80;
        status = zipOpenNewFileInZip4_64(archive, entryName.constData(), &entryInfo, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                         nullptr, 0, madeBy, ascii ? 0 : (1 << 11), large);
        if (status != ZIP_OK) {
            if (status > 0)
                status = zipCloseFileInZip(archive);
            break;
        }
        // Taken after the first entry's compressor: lying above it in the
        // heap, it keeps the compressor's memory, freed with every entry,
        // from going back to the system and being faulted in anew for the
        // next one.
        if (!buffer)
            buffer.reset(new char[copyBlock]);
        for (;;) {
            const qint64 got = FileDescriptor::readFully(source.get(), buffer.get(), copyBlock);
            if (got < 0) {
                qDebug().noquote() << QStringLiteral("Failed to read \"%1\" while zipping").arg(file);
                status = ZIP_ERRNO;
                break;
            }
            if (got > 0) {
                status = zipWriteInFileInZip(archive, buffer.get(), unsigned(got));
                if (status < 0)
                    break;
            }
            if (got < copyBlock)
                break;
        }
        if (status != ZIP_OK)
            break;
        status = zipCloseFileInZip(archive);
        if (status != ZIP_OK)
            break;
    }
    const int closing = zipClose(archive, nullptr);
    if (status == ZIP_OK && closing != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to finish the zip file \"%1\" (status=%2)").arg(zipPath).arg(closing);
        status = closing;
    }
    if (status != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to write the zip file \"%1\" (status=%2)").arg(zipPath).arg(status);
        return false;
    }
    // Entries of 4 GiB and more, and those beyond 4 GiB into the archive.
    const std::optional<FileStatus> written = FileDescriptor::status(output.descriptor());
    if ((anyLarge || !written || written->size >= 0xFFFFFFFFLL) && !restoreUnixHost(output.descriptor())) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Failed to finish the zip file \"%1\":").arg(zipPath));
        return false;
    }
    return output.commit();
}

bool CompressionTools::unzip(const QString& zipPath, QString destination)
{
    destination = QFileInfo(destination.isEmpty() ? QFileInfo(zipPath).absolutePath() : destination).absoluteFilePath();
    const std::shared_ptr<ArchiveFile> archive = openArchiveFile(zipPath, zipPath);
    if (!archive)
        return false;
    // Every entry is checked before anything is made: a refused archive
    // leaves nothing behind, not even the destination folder.
    ArchivePlan plan = readEntries(*archive);
    if (plan.refusal.isEmpty())
        checkEntries(plan, destination, Placement::Paths);
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(zipPath, plan.refusal);
        return false;
    }
    // The destination's missing folders are made like those below it.
    return extractPlan(archive, plan, zipPath, destination, true, true) == UNZ_OK;
}

QStringList CompressionTools::zipEntries(const QString& zipPath, bool skipMacOsFolder)
{
    const std::shared_ptr<ArchiveFile> archive = openArchiveFile(zipPath, zipPath);
    if (!archive)
        return {};
    QStringList names = fileNames(*archive, zipPath);
    if (skipMacOsFolder) {
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& name) { return name.startsWith(QLatin1String("__MACOSX/")); }),
                    names.end());
    }
    return names;
}

unzFile CompressionTools::openZip(const QString& zipPath)
{
    const std::shared_ptr<ArchiveFile> file = openArchiveFile(zipPath, zipPath);
    if (!file)
        return nullptr;
    // minizip looks for the end record only in the last 64 KiB, and for a
    // zip64 one only where its locator says; it is given the archive as
    // found here, from its start to its end record, on the same descriptor
    // (a byte before an end record that starts the archive: minizip takes
    // one at its offset 0 for none).
    const Layout& layout = file->layout();
    const ZipReadView view{file->descriptor(), layout.endRecord + 22,
                           qMax<qint64>(0, qMin(layout.shift, layout.endRecord - 1))};
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions, &view);
    const QByteArray path = zipPath.toUtf8();
    unzFile archive = unzOpen2_64(path.constData(), &functions);
    if (!archive) {
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\"").arg(zipPath);
        return nullptr;
    }
    registerZipArchive(archive);
    attachToZipArchive(archive, file);
    return archive;
}

QStringList CompressionTools::entryNames(unzFile archive)
{
    const std::shared_ptr<ArchiveFile> file = archiveFileOf(archive);
    if (!file) {
        qDebug().noquote() << QStringLiteral("Failed to list a zip archive: it was not opened by openZip");
        return {};
    }
    return fileNames(*file, archiveLabel(archive));
}

int CompressionTools::extractEntries(unzFile archive, int withoutPath, const char* password,
                                     const QString& destinationFolder)
{
    unz_global_info64 global;
    const int status = unzGetGlobalInfo64(archive, &global);
    if (status != UNZ_OK)
        return status;
    const QString label = archiveLabel(archive);
    const std::shared_ptr<ArchiveFile> file = extractionSource(archive, label, password);
    if (!file)
        return UNZ_PARAMERROR;
    const QString destination = absoluteBase(destinationFolder);
    ArchivePlan plan = readEntries(*file);
    if (plan.refusal.isEmpty())
        checkEntries(plan, destination, withoutPath ? Placement::ShortNames : Placement::Paths);
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(label, plan.refusal);
        return plan.status;
    }
    return extractPlan(file, plan, label, destination, true);
}

int CompressionTools::extractCurrentEntry(unzFile archive, int* withoutPath, const char* password,
                                          const QString& destinationFolder)
{
    const QString label = archiveLabel(archive);
    const std::shared_ptr<ArchiveFile> file = extractionSource(archive, label, password);
    if (!file)
        return UNZ_PARAMERROR;
    // The archive as a whole is checked once; then this entry.
    ArchivePlan plan;
    plan.refusal = archiveRefusal(*file);
    const ZipEntry* entry = plan.refusal.isEmpty() ? file->entryAtRecord(unzGetOffset64(archive)) : nullptr;
    if (plan.refusal.isEmpty() && !entry)
        plan.refusal = QStringLiteral("its central directory is damaged: no entry is current");
    if (plan.refusal.isEmpty()) {
        plan.entries.append(*entry);
        checkEntries(plan, absoluteBase(destinationFolder),
                     withoutPath && *withoutPath ? Placement::ShortNames : Placement::Paths);
    }
    if (!plan.refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": %2").arg(label, plan.refusal);
        return plan.status == UNZ_OK ? UNZ_BADZIPFILE : plan.status;
    }
    // A folder keeps the default mode here: the caller's later entries may
    // need to write into it.
    return extractPlan(file, plan, label, absoluteBase(destinationFolder), false);
}


QStringList CompressionTools::filesInFolder(const QString& root, QString folder)
{
    if (folder.isEmpty())
        folder = root;
    QStringList files;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    // Qt's listing drops names a QString path cannot carry without a word.
    DirectoryStream stream(FileServices::openFolder(QFile::encodeName(folder), FileServices::NoFollowLinks));
    QStringList leftOut;
    DirectoryStream::Entry item;
    while (stream.isOpen() && stream.next(item)) {
        if (!item.name.startsWith('.') && !DirectoryStream::roundTrips(item.name))
            leftOut.append(DirectoryStream::printableName(item.name));
    }
    if (!leftOut.isEmpty())
        qDebug().noquote() << QStringLiteral("Left out of the listing of %1 (names that are not valid UTF-8): %2")
                                  .arg(folder, DirectoryStream::nameList(leftOut));
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            files += filesInFolder(root, entry.absoluteFilePath());
        else
            files.append(entry.absoluteFilePath());
    }
    return files;
}

bool CompressionTools::setCurrentDirectory(const QString& path)
{
    return !path.isEmpty() && QDir::setCurrent(path);
}

bool CompressionTools::setCurrentDirectory(const char* utf8Path)
{
    return utf8Path && setCurrentDirectory(QString::fromUtf8(utf8Path));
}

bool CompressionTools::fileDosTime(const char* utf8Path, quint32* dosDateTime)
{
    if (dosDateTime)
        *dosDateTime = 0;
    const std::optional<FileStatus> facts =
        utf8Path ? FileServices::status(QString::fromUtf8(utf8Path), FileServices::FollowLinks) : std::nullopt;
    if (!facts)
        return false;
    if (dosDateTime)
        *dosDateTime = toDosDateTime(time_t(facts->modificationSeconds()));
    return true;
}

bool CompressionTools::setFileDosTime(const char* utf8Path, quint32 dosDateTime)
{
    if (!utf8Path)
        return false;
    const timespec modification = {fromDosDateTime(dosDateTime), 0};
    return FileServices::setTimes(QString::fromUtf8(utf8Path), nullptr, &modification, FileServices::FollowLinks);
}

bool CompressionTools::isLargeFile(const char* utf8Path)
{
    const std::optional<FileStatus> facts =
        utf8Path ? FileServices::status(QString::fromUtf8(utf8Path), FileServices::FollowLinks) : std::nullopt;
    return facts && facts->isRegular() && facts->size >= 0xFFFFFFFFLL;
}

int CompressionTools::makeDirectory(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
        return 0;
    QByteArray path = QFile::encodeName(QString::fromUtf8(utf8Path));
    if (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (FileServices::makeFolder(path, 0777))
        return 1;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        if (!FileServices::makeFolder(path.left(i), 0777) && errno == ENOENT)
            return 0;
    }
    return 1;
}

int CompressionTools::createDirectory(const char* utf8Path)
{
    if (!utf8Path)
        return -1;
    return FileServices::makeFolder(QFile::encodeName(QString::fromUtf8(utf8Path)), 0777) ? 0 : -1;
}
