/*
 * Builds text listings of local disks, network mounts and offered file shares from the mount table
 * and system files, all in one record format with one field per line. localVolumes drops pseudo,
 * remote and system mounts, groups the rest by device number, and picks one mount per device.
 * networkVolumes keeps remote mounts, each mount point once. probeVolume reads free and total
 * space on a detached thread, and waits for it only until a deadline, so a stuck volume costs at
 * most that wait. budgetedProbe lets all probes of one listing share a single overall budget.
 * Shares are parsed from NFS exports files, smb.conf and Samba user share files, each read with a
 * size limit.
 */
#include "platform/diskListings.h"

#include "platform/directoryStream.h"
#include "platform/mountTable.h"
#include "platform/systemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace DiskListings {

namespace {

// How long one listing may wait on its volumes in all, and on one of them.
constexpr int listingBudgetMs = 4000;
constexpr int volumeWaitMs = 1500;
// The largest exports file or smb.conf that is read, in bytes (1 MiB).
constexpr qint64 configFileLimit = 1024 * 1024;
// Only this many names are used from /dev/disk/by-label, /etc/exports.d and the usershares folder.
constexpr int maxDirectoryEntries = 1024;

// Escapes control characters (below 0x20, and 0x7F) as a backslash and three octal digits, so a
// value cannot break a record's line; a tab becomes \011 and a line end \012.
QString oneLine(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\%1").arg(u, 3, 8, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString numberText(quint64 value)
{
    return QString::number(value);
}

// A waiting probe for every mount point of one listing, sharing a budget.
SpaceProbe budgetedProbe()
{
    // The deadline is created once per listing and captured by the returned probe, so every mount
    // draws on the same 4000 ms rather than getting its own.
    const auto budget = std::make_shared<QDeadlineTimer>(listingBudgetMs);
    return [budget](const MountTable::Mount& mount) -> std::optional<VolumeSpace> {
        // With no time left no answer can come: start no thread for it.
        if (budget->hasExpired())
            return std::nullopt;
        // Each mount waits the smaller of 1500 ms and the time left: with 2500 ms left it waits
        // 1500, with 600 left it waits 600.
        const qint64 wait = qMin<qint64>(volumeWaitMs, budget->remainingTime());
        // Uses the mount point's raw bytes when the mount table supplied them, and otherwise
        // encodes the QString path.
        const QByteArray path =
            mount.mountPointBytes.isEmpty() ? QFile::encodeName(mount.mountPoint) : mount.mountPointBytes;
        // The wait is clamped at zero so that it is never negative.
        return probeVolume(path, QDeadlineTimer(qMax<qint64>(wait, 0)));
    };
}

// /dev/disk/by-label's links by the device they name (canonical paths).
QHash<QString, QString> labelsByDevice()
{
    // Keys are canonical device paths, so a mount's source can be matched once its own links are
    // resolved; values are the decoded labels.
    QHash<QString, QString> labels;
    const QString folder = SystemFacts::systemPath(QStringLiteral("/dev/disk/by-label"));
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                     | QDir::NoDotAndDotDot, QDir::Name);
    int seen = 0;
    for (const QString& name : names) {
        // Stops after maxDirectoryEntries names, taken in name order.
        if (++seen > maxDirectoryEntries)
            break;
        const QString device = QFileInfo(folder + QLatin1Char('/') + name).canonicalFilePath();
        // A link that resolves to nothing is skipped.
        if (device.isEmpty())
            continue;
        // udev writes unsafe characters of a label as \xHH.
        QByteArray label = QFile::encodeName(name);
        QByteArray decoded;
        for (qsizetype i = 0; i < label.size(); ++i) {
            // An escape \xHH takes four bytes, so index i + 3 must lie inside the label. For
            // example, "My\x20Disk" becomes "My Disk". A backslash without a hex pair that parses
            // is copied as it is.
            if (label.at(i) == '\\' && i + 3 < label.size() && label.at(i + 1) == 'x') {
                bool ok = false;
                const int byte = label.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    decoded.append(char(byte));
                    // Skips the x and the two hex digits; the loop's ++i then moves past the last
                    // of them.
                    i += 3;
                    continue;
                }
            }
            decoded.append(label.at(i));
        }
        labels.insert(device, QString::fromUtf8(decoded));
    }
    return labels;
}

QString labelOf(const MountTable::Mount& mount, const QHash<QString, QString>& labels)
{
    // Only sources under /dev can be looked up in the label table; any other source has no label.
    if (!mount.source.startsWith(QLatin1String("/dev/")))
        return QString();
    const QString device = QFileInfo(SystemFacts::systemPath(mount.source)).canonicalFilePath();
    return device.isEmpty() ? QString() : labels.value(device);
}

bool readsOne(const QString& path)
{
    const std::optional<QByteArray> bytes = SystemFacts::readSystemFile(path, 64);
    // Reads at most 64 bytes and is true only when the trimmed content is exactly "1", so a
    // missing or unreadable file gives false.
    return bytes && bytes->trimmed() == "1";
}

QString providerName(const MountTable::Mount& mount)
{
    // Prefers the share name that MountTable derives, and falls back to the mount's source string.
    const QString share = MountTable::shareName(mount);
    return share.isEmpty() ? mount.source : share;
}

QByteArray joinContinuedLines(const QByteArray& text)
{
    // A backslash at the end of a line joins that line with the next one through a space, for both
    // LF and CRLF line ends.
    QByteArray joined = text;
    joined.replace("\\\r\n", " ");
    joined.replace("\\\n", " ");
    return joined;
}

} // namespace

std::optional<VolumeSpace> probeVolume(const QByteArray& path, QDeadlineTimer deadline)
{
    // A zero byte would end the path early: another folder would answer.
    if (path.isEmpty() || path.contains('\0'))
        return std::nullopt;
    // State shared by the caller and the worker thread, held through a shared_ptr so that it
    // outlives whichever of them finishes last. done tells that the worker has stored ok and space
    // under the mutex.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool ok = false;
        VolumeSpace space;
    };
    const auto shared = std::make_shared<Shared>();
    // A network or FUSE volume whose server is gone can block statvfs for
    // minutes; the thread is left to finish on its own then.
    std::thread([shared, path]() {
        struct stat info;
        struct statvfs volume;
        VolumeSpace space;
        bool ok = false;
        // stat tells whether the path is a folder, and statvfs gives the block counts; if either
        // fails, ok stays false.
        if (::stat(path.constData(), &info) == 0 && ::statvfs(path.constData(), &volume) == 0) {
            space.isDirectory = S_ISDIR(info.st_mode);
            // Sizes use the fragment size, or the block size when that is 0. f_bavail counts the
            // blocks free to unprivileged users, so 1000 such blocks of 4096 bytes give 4096000
            // free bytes.
            const quint64 unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
            space.freeBytes = quint64(volume.f_bavail) * unit;
            space.totalBytes = quint64(volume.f_blocks) * unit;
            ok = true;
        }
        // The result is stored under the lock before notify, so the waiting caller either sees
        // done already or is woken for it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        shared->ok = ok;
        shared->space = space;
        shared->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    // wait_for checks the predicate before it waits, so an answer already stored is taken even
    // when no time is left.
    const auto wait = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0));
    // On a timeout the caller returns without a result, and the detached thread still writes into
    // shared when it ends.
    if (!shared->finished.wait_for(lock, wait, [&shared]() { return shared->done; }))
        return std::nullopt;
    // A failed stat or statvfs also gives no space.
    if (!shared->ok)
        return std::nullopt;
    return shared->space;
}

// Matches whole type names only, so a fuse type counts only when its full name with the fuse.
// prefix is in the set.
bool isPseudoFileSystem(const QString& fileSystemType)
{
    static const QSet<QString> pseudo{
        QStringLiteral("proc"),        QStringLiteral("sysfs"),       QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),     QStringLiteral("devtmpfs"),    QStringLiteral("devpts"),
        QStringLiteral("devfs"),       QStringLiteral("mqueue"),      QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),     QStringLiteral("securityfs"),  QStringLiteral("pstore"),
        QStringLiteral("bpf"),         QStringLiteral("configfs"),    QStringLiteral("fusectl"),
        QStringLiteral("hugetlbfs"),   QStringLiteral("autofs"),      QStringLiteral("binfmt_misc"),
        QStringLiteral("efivarfs"),    QStringLiteral("rpc_pipefs"),  QStringLiteral("nfsd"),
        QStringLiteral("nsfs"),        QStringLiteral("selinuxfs"),   QStringLiteral("squashfs"),
        QStringLiteral("binder"),      QStringLiteral("resctrl"),     QStringLiteral("usbfs"),
        QStringLiteral("fuse.lxcfs"),  QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.snapfuse"), QStringLiteral("cpuset"),    QStringLiteral("ipathfs"),
        QStringLiteral("xenfs"),       QStringLiteral("smackfs"),     QStringLiteral("apparmorfs")};
    return pseudo.contains(fileSystemType);
}

bool isSystemMountPoint(const QString& mountPoint)
{
    // True for the folder itself or for anything below it; "/devices" is not under "/dev", because
    // the character after the prefix must be a slash.
    const auto under = [&mountPoint](const char* folder) {
        const QLatin1String prefix(folder);
        return mountPoint == prefix
            || (mountPoint.startsWith(prefix) && mountPoint.at(prefix.size()) == QLatin1Char('/'));
    };
    // /run/media is checked before /run, which would otherwise exclude it.
    if (under("/run/media"))
        return false; // where removable drives of a desktop appear
    return under("/proc") || under("/sys") || under("/dev") || under("/run") || under("/snap")
        || under("/var/lib/snapd") || under("/var/lib/docker") || under("/var/lib/containers")
        || under("/var/lib/containerd");
}

QList<LocalVolume> localVolumes(const QList<MountTable::Mount>& table, const SpaceProbe& probe)
{
    // The mounts of each device, in the order the devices first appear; a
    // device mounted again elsewhere (a bind mount) is the same volume.
    QList<QList<qsizetype>> devices;
    // Maps a major:minor string to the position of its group in devices.
    QHash<QString, qsizetype> deviceIndex;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const MountTable::Mount& mount = table.at(i);
        if (isPseudoFileSystem(mount.fileSystemType) || MountTable::isRemoteType(mount.fileSystemType)
            || isSystemMountPoint(mount.mountPoint))
            continue;
        // Without a device number no grouping is possible, so the mount forms a device of its own.
        if (mount.majorMinor.isEmpty()) {
            devices.append(QList<qsizetype>{i});
            continue;
        }
        const auto found = deviceIndex.constFind(mount.majorMinor);
        if (found != deviceIndex.cend()) {
            devices[*found].append(i);
            continue;
        }
        deviceIndex.insert(mount.majorMinor, devices.size());
        devices.append(QList<qsizetype>{i});
    }

    QList<std::pair<qsizetype, std::optional<VolumeSpace>>> chosen;
    for (const QList<qsizetype>& mounts : std::as_const(devices)) {
        // A mount of the file system's root shows all of it, and is a folder;
        // a bind mount shows a part, or a single file.
        QList<qsizetype> order;
        // Mounts of the root go first and the others after them, each in table order.
        for (const qsizetype i : mounts) {
            if (table.at(i).root == QLatin1String("/"))
                order.append(i);
        }
        for (const qsizetype i : mounts) {
            if (table.at(i).root != QLatin1String("/"))
                order.append(i);
        }
        for (const qsizetype i : std::as_const(order)) {
            // Without a probe every space is empty, and the first mount in that order is chosen.
            const std::optional<VolumeSpace> space = probe ? probe(table.at(i)) : std::nullopt;
            // A mount that answers as a file is passed over for the next one; if every mount of a
            // device answers as a file, the device is left out.
            if (space && !space->isDirectory)
                continue;
            // One that does not answer stands for its device: its other
            // mounts would only spend the time left on the same wait.
            chosen.append({i, space});
            break;
        }
    }
    // Choices were made device by device, so sorting by table index restores table order: a device
    // chosen at index 5 that appeared first comes after one chosen at index 2.
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<LocalVolume> volumes;
    volumes.reserve(chosen.size());
    for (const auto& [index, space] : std::as_const(chosen))
        volumes.append(LocalVolume{table.at(index), space});
    return volumes;
}

QList<MountTable::Mount> networkVolumes(const QList<MountTable::Mount>& table)
{
    QList<MountTable::Mount> volumes;
    QSet<QByteArray> seen;
    for (const MountTable::Mount& mount : table) {
        // Keeps only remote mounts, and only the first mount in table order at each mount point.
        const QByteArray point = mount.mountPointBytes.isEmpty() ? mount.mountPoint.toUtf8() : mount.mountPointBytes;
        if (!MountTable::isRemoteType(mount.fileSystemType) || seen.contains(point))
            continue;
        seen.insert(point);
        volumes.append(mount);
    }
    return volumes;
}

QString formatRecords(const QList<Record>& records)
{
    QString out;
    for (const Record& record : records) {
        // Keys are padded to the longest key of their record so the colons line up; in a logical
        // disk record, DeviceID is padded to the 10 characters of VolumeName.
        qsizetype width = 0;
        for (const auto& field : record)
            width = qMax(width, field.first.size());
        // A blank line starts each record, and a listing with any records ends with two more line
        // ends; no records give an empty string.
        out += QLatin1Char('\n');
        for (const auto& field : record) {
            out += oneLine(field.first).leftJustified(width) + QStringLiteral(" : ") + oneLine(field.second);
            // PowerShell writes no trailing blank after an empty value's colon.
            while (out.endsWith(QLatin1Char(' ')) && field.second.isEmpty())
                out.chop(1);
            out += QLatin1Char('\n');
        }
    }
    if (!out.isEmpty())
        out += QStringLiteral("\n\n");
    return out;
}

// Returns 6 for tmpfs and ramfs, 5 for iso9660 and udf, 2 when sysfs marks the block device or its
// parent removable, and 3 otherwise.
int driveType(const MountTable::Mount& mount)
{
    static const QSet<QString> optical{QStringLiteral("iso9660"), QStringLiteral("udf")};
    if (mount.fileSystemType == QLatin1String("tmpfs") || mount.fileSystemType == QLatin1String("ramfs"))
        return 6;
    if (optical.contains(mount.fileSystemType))
        return 5;
    // majorMinor must split into two parts that parse as unsigned numbers, with a major above 0
    // and a minor below 2^20, before any /sys path is built from it. For example, "8:1" reads
    // /sys/dev/block/8:1/removable.
    const QStringList parts = mount.majorMinor.split(QLatin1Char(':'));
    bool ok = false;
    if (parts.size() == 2 && parts.at(0).toUInt(&ok) > 0 && ok && parts.at(1).toUInt(&ok) < 1u << 20 && ok) {
        const QString device = SystemFacts::systemPath(QStringLiteral("/sys/dev/block/") + mount.majorMinor);
        // A partition's flag is its disk's, one folder up.
        if (readsOne(device + QStringLiteral("/removable")) || readsOne(device + QStringLiteral("/../removable")))
            return 2;
    }
    return 3;
}

QString volumeLabel(const MountTable::Mount& mount)
{
    // Reads /dev/disk/by-label anew on each call; logicalDiskListing reads it only once for all of
    // its volumes.
    return labelOf(mount, labelsByDevice());
}

QString displayName(const MountTable::Mount& mount)
{
    // When raw mount point bytes are present, they are shown with any invalid UTF-8 escaped.
    return mount.mountPointBytes.isEmpty() ? mount.mountPoint : DirectoryStream::printableName(mount.mountPointBytes);
}

QString logicalDiskListing(const QList<MountTable::Mount>& table, const SpaceProbe& probe)
{
    const QList<LocalVolume> volumes = localVolumes(table, probe);
    // With no local volume the listing is an empty string.
    if (volumes.isEmpty())
        return QString();
    const QHash<QString, QString> labels = labelsByDevice();
    QList<Record> records;
    for (const LocalVolume& volume : volumes) {
        const MountTable::Mount& mount = volume.mount;
        const std::optional<VolumeSpace>& space = volume.space;
        // When the probe gives no answer, FreeSpace and Size stay empty, and formatRecords then
        // prints just the key and its colon.
        records.append(Record{
            {QStringLiteral("DeviceID"), displayName(mount)},
            {QStringLiteral("DriveType"), QString::number(driveType(mount))},
            {QStringLiteral("FreeSpace"), space ? numberText(space->freeBytes) : QString()},
            {QStringLiteral("Size"), space ? numberText(space->totalBytes) : QString()},
            {QStringLiteral("VolumeName"), labelOf(mount, labels)},
        });
    }
    return formatRecords(records);
}

QString mappedDiskListing(const QList<MountTable::Mount>& table, const SpaceProbe& probe)
{
    QList<Record> records;
    for (const MountTable::Mount& mount : networkVolumes(table)) {
        // Each network mount is probed in turn on the shared budget, so once the budget runs out
        // the remaining mounts are listed without sizes.
        const std::optional<VolumeSpace> space = probe ? probe(mount) : std::nullopt;
        records.append(Record{
            {QStringLiteral("DeviceID"), displayName(mount)},
            {QStringLiteral("ProviderName"), providerName(mount)},
            {QStringLiteral("FileSystem"), mount.fileSystemType},
            {QStringLiteral("FreeSpace"), space ? numberText(space->freeBytes) : QString()},
            {QStringLiteral("Size"), space ? numberText(space->totalBytes) : QString()},
        });
    }
    return formatRecords(records);
}

QString networkConnectionListing(const QList<MountTable::Mount>& table)
{
    QList<Record> records;
    for (const MountTable::Mount& mount : networkVolumes(table)) {
        records.append(Record{
            {QStringLiteral("Local"), displayName(mount)},
            {QStringLiteral("Remote"), providerName(mount)},
            {QStringLiteral("Network"), mount.fileSystemType},
        });
    }
    return formatRecords(records);
}

QList<Share> parseExports(const QByteArray& text)
{
    QList<Share> shares;
    // Everything from the first # on is dropped before the path is read.
    const QList<QByteArray> lines = joinContinuedLines(text).split('\n');
    for (QByteArray line : lines) {
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        QByteArray path;
        // A quoted path runs to the next quote and may hold blanks, and a quote that is never
        // closed drops the line. Otherwise the path ends at the first blank or tab, so "/srv/data
        // host(rw)" gives /srv/data.
        if (line.startsWith('"')) {
            const qsizetype close = line.indexOf('"', 1);
            if (close < 0)
                continue;
            path = line.mid(1, close - 1);
        } else {
            qsizetype blank = 0;
            while (blank < line.size() && line.at(blank) != ' ' && line.at(blank) != '\t')
                ++blank;
            path = line.left(blank);
        }
        // Lines whose path is not absolute are ignored.
        if (!path.startsWith('/'))
            continue;
        const QString decoded = MountTable::unescape(path);
        // The unescaped path serves as both the share's name and its path.
        shares.append(Share{decoded, decoded, QStringLiteral("NFS")});
    }
    return shares;
}

QList<Share> parseSambaConfig(const QByteArray& text)
{
    QList<Share> shares;
    QString section;
    QString path;
    bool inSection = false;
    // Called at each new section header and once at the end to record the section just read.
    // global, printers and print$ are never listed, and homes counts even without a path.
    const auto finish = [&]() {
        if (!inSection)
            return;
        const QString lower = section.toLower();
        if (lower == QLatin1String("global") || lower == QLatin1String("printers") || lower == QLatin1String("print$"))
            return;
        if (!path.isEmpty() || lower == QLatin1String("homes"))
            shares.append(Share{section, path, QStringLiteral("SMB")});
    };
    const QList<QByteArray> lines = joinContinuedLines(text).split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            // A header without a closing ] is skipped, and the current section keeps collecting
            // keys.
            if (close < 0)
                continue;
            finish();
            section = QString::fromUtf8(line.mid(1, close - 1)).trimmed();
            path.clear();
            inSection = !section.isEmpty();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // A line is ignored when it comes before any section or has no key in front of its =.
        if (equals <= 0 || !inSection)
            continue;
        // simplified and toLower make "Path", " path " and "PATH" all match.
        const QByteArray key = line.left(equals).simplified().toLower();
        if (key == "path" || key == "directory")
            path = QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    finish();
    return shares;
}

std::optional<Share> parseSambaUserShare(const QByteArray& text, const QString& fileName)
{
    // The file name is the default share name, and a non-empty sharename line replaces it; a file
    // without a path gives no share.
    Share share;
    share.type = QStringLiteral("SMB");
    share.name = fileName;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('#') || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (key == "path")
            share.path = value;
        else if (key == "sharename" && !value.isEmpty())
            share.name = value;
    }
    if (share.path.isEmpty() || share.name.isEmpty())
        return std::nullopt;
    return share;
}

QString shareListing(const QList<Share>& shares)
{
    QList<Record> records;
    for (const Share& share : shares) {
        records.append(Record{
            {QStringLiteral("Name"), share.name},
            {QStringLiteral("Type"), share.type},
            {QStringLiteral("Path"), share.path},
        });
    }
    return formatRecords(records);
}

QString logicalDisks()
{
    // Each call gets a fresh budget of listingBudgetMs.
    return logicalDiskListing(MountTable::mounts(), budgetedProbe());
}

QString mappedDisks()
{
    return mappedDiskListing(MountTable::mounts(), budgetedProbe());
}

QString offeredShares()
{
    QList<Share> shares;
    // /etc/exports is read first, then the *.exports files in exports.d by name, then smb.conf,
    // then the user share files; files that cannot be read are skipped.
    QStringList exportFiles{SystemFacts::systemPath(QStringLiteral("/etc/exports"))};
    const QString exportsFolder = SystemFacts::systemPath(QStringLiteral("/etc/exports.d"));
    const QStringList extra = QDir(exportsFolder).entryList({QStringLiteral("*.exports")}, QDir::Files, QDir::Name);
    for (const QString& name : extra.mid(0, maxDirectoryEntries))
        exportFiles.append(exportsFolder + QLatin1Char('/') + name);
    for (const QString& file : exportFiles) {
        if (const std::optional<QByteArray> bytes = SystemFacts::readSystemFile(file, configFileLimit))
            shares += parseExports(*bytes);
    }
    if (const std::optional<QByteArray> bytes =
            SystemFacts::readSystemFile(SystemFacts::systemPath(QStringLiteral("/etc/samba/smb.conf")), configFileLimit))
        shares += parseSambaConfig(*bytes);
    const QString userShares = SystemFacts::systemPath(QStringLiteral("/var/lib/samba/usershares"));
    const QStringList names = QDir(userShares).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names.mid(0, maxDirectoryEntries)) {
        const std::optional<QByteArray> bytes =
            SystemFacts::readSystemFile(userShares + QLatin1Char('/') + name, 64 * 1024);
        if (!bytes)
            continue;
        if (const std::optional<Share> share = parseSambaUserShare(*bytes, name))
            shares.append(*share);
    }
    return shareListing(shares);
}

QString networkConnections()
{
    return networkConnectionListing(MountTable::mounts());
}

} // namespace DiskListings
