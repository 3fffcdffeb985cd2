// Listings made from a mountinfo text: whatever the mount points are called,
// every line is a "Name : value" field or blank, each listed volume is one
// record, no kernel or container file system is listed, and each local device
// is listed once, by a folder mount of its root where it has one.
#include "platform/diskListings.h"
#include "platform/mountTable.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void checkShape(const QString& listing, const char* firstField, qsizetype records)
{
    static const QRegularExpression field(QStringLiteral("^[A-Za-z]+ *:( .*)?$"));
    qsizetype seen = 0;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        if (!field.match(line).hasMatch())
            std::abort();
        if (line.startsWith(QLatin1String(firstField)))
            ++seen;
    }
    if (seen != records)
        std::abort();
}

// By the length of the mount point's bytes: a folder, a single file, or no
// answer in time.
std::optional<DiskListings::VolumeSpace> fakeSpace(const MountTable::Mount& mount)
{
    switch (mount.mountPointBytes.size() % 3) {
    case 0:
        return DiskListings::VolumeSpace{true, quint64(mount.mountPointBytes.size()), 1};
    case 1:
        return DiskListings::VolumeSpace{false, 1, 1};
    default:
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<MountTable::Mount> table = MountTable::parse(bytes);
    const DiskListings::SpaceProbe probe = fakeSpace;
    const QList<DiskListings::LocalVolume> local = DiskListings::localVolumes(table, probe);
    QSet<QString> devices;
    for (const DiskListings::LocalVolume& volume : local) {
        const MountTable::Mount& mount = volume.mount;
        if (DiskListings::isPseudoFileSystem(mount.fileSystemType) || MountTable::isRemoteType(mount.fileSystemType)
            || DiskListings::isSystemMountPoint(mount.mountPoint))
            std::abort();
        if (volume.space && !volume.space->isDirectory)
            std::abort();
        if (devices.contains(mount.majorMinor))
            std::abort();
        devices.insert(mount.majorMinor);
    }
    // A device with a mount of its root that is a folder, or does not say,
    // is listed by such a mount; one with any folder mount is listed.
    QHash<QString, bool> hasRoot;
    QSet<QString> hasFolder;
    for (const MountTable::Mount& mount : table) {
        if (DiskListings::isPseudoFileSystem(mount.fileSystemType) || MountTable::isRemoteType(mount.fileSystemType)
            || DiskListings::isSystemMountPoint(mount.mountPoint))
            continue;
        const std::optional<DiskListings::VolumeSpace> space = fakeSpace(mount);
        if (mount.root == QLatin1String("/") && (!space || space->isDirectory))
            hasRoot[mount.majorMinor] = true;
        if (space && space->isDirectory)
            hasFolder.insert(mount.majorMinor);
    }
    for (const DiskListings::LocalVolume& volume : local) {
        if (hasRoot.value(volume.mount.majorMinor) && volume.mount.root != QLatin1String("/"))
            std::abort();
    }
    for (const QString& device : std::as_const(hasFolder)) {
        if (!devices.contains(device))
            std::abort();
    }
    checkShape(DiskListings::logicalDiskListing(table, probe), "DeviceID", local.size());
    const qsizetype remote = DiskListings::networkVolumes(table).size();
    checkShape(DiskListings::mappedDiskListing(table, probe), "DeviceID", remote);
    checkShape(DiskListings::networkConnectionListing(table), "Local", remote);
    return 0;
}
