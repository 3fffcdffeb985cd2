#pragma once

#include "platform/mountTable.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// The machine's disks and shares, written in the "Name : value" list form
// (one record per volume or share, a blank line around each) that the System
// section reads: its "(Space|Size)\s*: (\d+)" rewriting finds the sizes.
// Everything comes from files (/proc/self/mountinfo, /sys, /dev/disk/by-label,
// /etc/exports, Samba's configuration) and statvfs; no process is started.
// A volume that does not answer within its share of the time budget is listed
// without sizes, so a hung network mount cannot stall a listing.
namespace DiskListings {

// What statvfs and stat say of a mount point.
struct VolumeSpace
{
    bool isDirectory = false;
    quint64 freeBytes = 0;  // available to an unprivileged user
    quint64 totalBytes = 0;
};
// Nothing when the mount point did not answer in time or cannot be examined.
using SpaceProbe = std::function<std::optional<VolumeSpace>(const MountTable::Mount& mount)>;

// statvfs and stat of the path (its bytes as the system names it) on a
// thread of their own, waited for at most until the deadline.
std::optional<VolumeSpace> probeVolume(const QByteArray& path, QDeadlineTimer deadline);

// Kernel file systems that hold no user data: proc, sysfs, cgroup, devtmpfs,
// squashfs images of snaps and the like. An overlay is no such file system:
// a container's root is one.
bool isPseudoFileSystem(const QString& fileSystemType);
// Mount points that belong to the system's plumbing (/proc, /sys, /dev, /run
// except /run/media, snaps' images, container runtimes' layers).
bool isSystemMountPoint(const QString& mountPoint);

struct LocalVolume
{
    MountTable::Mount mount;
    std::optional<VolumeSpace> space; // what the probe said of it
};
// The local volumes worth listing, in table order: no pseudo or remote file
// systems, no system mount points, no mount of a single file, and each device
// once, by the mount that shows the most of it: a mount of its file system's
// root where there is one, else its first folder mount. A mount that does not
// answer stands for its device, without sizes.
QList<LocalVolume> localVolumes(const QList<MountTable::Mount>& table, const SpaceProbe& probe);
// The remote ones (nfs, cifs, smb3, sshfs, 9p and their relatives).
QList<MountTable::Mount> networkVolumes(const QList<MountTable::Mount>& table);

// One record: its names and values in order. Values are written on one line:
// control characters show as octal escapes.
using Record = QList<QPair<QString, QString>>;
QString formatRecords(const QList<Record>& records);

// The drive type a Windows listing would give: 2 removable, 3 local disk,
// 5 optical disc, 6 RAM disk.
int driveType(const MountTable::Mount& mount);
// The label of the mount's block device from /dev/disk/by-label; empty when
// it has none.
QString volumeLabel(const MountTable::Mount& mount);

// The mount point as a listing names it: bytes that are not UTF-8 as \xNN.
QString displayName(const MountTable::Mount& mount);

// DeviceID, DriveType, FreeSpace, Size, VolumeName of each local volume.
QString logicalDiskListing(const QList<MountTable::Mount>& table, const SpaceProbe& probe);
// DeviceID, ProviderName, FileSystem, FreeSpace, Size of each remote volume.
QString mappedDiskListing(const QList<MountTable::Mount>& table, const SpaceProbe& probe);
// Local, Remote and Network of each remote volume: the shares in use.
QString networkConnectionListing(const QList<MountTable::Mount>& table);

// A folder this machine offers to others.
struct Share
{
    QString name;
    QString path;
    QString type; // "NFS" or "SMB"
};
// /etc/exports lines: a path (quoted or with \040 escapes) and its clients.
QList<Share> parseExports(const QByteArray& text);
// Share sections of an smb.conf: each section but [global], [printers] and
// [print$] that names a path, and [homes].
QList<Share> parseSambaConfig(const QByteArray& text);
// One file of Samba's usershares folder (key=value lines).
std::optional<Share> parseSambaUserShare(const QByteArray& text, const QString& fileName);
// Name, Type and Path of each share.
QString shareListing(const QList<Share>& shares);

// The live listings of this machine; each gives up on a volume after a
// bounded wait and takes at most a few seconds in all.
QString logicalDisks();
QString mappedDisks();
QString offeredShares();     // exports, smb.conf and usershares below SystemFacts::rootPath()
QString networkConnections();

} // namespace DiskListings
