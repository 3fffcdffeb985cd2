// Listings made from a mountinfo text: whatever the mount points are called,
// every line is a "Name : value" field or blank, each listed volume is one
// record, and no kernel or container file system is listed.
#include "platform/diskListings.h"
#include "platform/mountTable.h"

#include <QRegularExpression>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<MountTable::Mount> table = MountTable::parse(text);
    const DiskListings::SpaceProbe probe = [](const QString& point) {
        return std::optional<DiskListings::VolumeSpace>({point.size() % 3 != 0, quint64(point.size()), 1});
    };
    const QList<MountTable::Mount> local = DiskListings::localVolumes(table);
    qsizetype directories = 0;
    for (const MountTable::Mount& mount : local) {
        if (DiskListings::isPseudoFileSystem(mount.fileSystemType) || MountTable::isRemoteType(mount.fileSystemType))
            std::abort();
        directories += mount.mountPoint.size() % 3 != 0;
    }
    checkShape(DiskListings::logicalDiskListing(table, probe), "DeviceID", directories);
    const qsizetype remote = DiskListings::networkVolumes(table).size();
    checkShape(DiskListings::mappedDiskListing(table, probe), "DeviceID", remote);
    checkShape(DiskListings::networkConnectionListing(table), "Local", remote);
    return 0;
}
