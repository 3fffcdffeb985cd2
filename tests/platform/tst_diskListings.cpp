/*
 * Tests how disk, network-drive, connection and share listings are built from mountinfo text,
 * fixture /sys and /dev trees, export and Samba files, and real tmpfs mounts. Most tests build
 * mountinfo lines with line() and parse them with MountTable::parse. They pass the result and a
 * space probe to a DiskListings listing function, then read fields back out of the text with
 * deviceIds. Probes answer by mount point, so each test decides which volumes answer and with what
 * sizes. The live functions logicalDisks, networkConnections and offeredShares read through paths
 * set by MountTable::setMountInfoPath and SystemFacts::setRootPath, and cleanup clears those after
 * every test.
 */
#include "smallVolume.h"
#include "testSupport.h"

#include "platform/diskListings.h"
#include "platform/mountTable.h"
#include "platform/systemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mountinfo line; fields as the kernel writes them.
QByteArray line(int id, const char* device, const char* root, const char* point, const char* type, const char* source)
{
    // The fields come in this order: mount id, parent id 1, major:minor, root within the device,
    // mount point, options, one optional field, the "-" separator, type, source and super options.
    // The strings go in as given, so callers write kernel escapes such as \040 themselves. For
    // example, line(25, "259:2", "/", "/", "ext4", "/dev/nvme0n1p2") gives "25 1 259:2 / /
    // rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw".
    return QByteArray::number(id) + " 1 " + device + ' ' + root + ' ' + point + " rw,relatime shared:1 - " + type + ' '
        + source + " rw\n";
}

// What a desktop in a container-free system, with some containers and snaps
// running, lists.
const QByteArray busyTable = line(20, "0:20", "/", "/proc", "proc", "proc")
    + line(21, "0:21", "/", "/sys", "sysfs", "sysfs")
    + line(22, "0:5", "/", "/dev", "devtmpfs", "udev")
    + line(23, "0:22", "/", "/sys/fs/cgroup", "cgroup2", "cgroup2")
    + line(24, "0:23", "/", "/run", "tmpfs", "tmpfs")
    + line(25, "259:2", "/", "/", "ext4", "/dev/nvme0n1p2")
    + line(26, "259:3", "/", "/home", "ext4", "/dev/nvme0n1p3")
    + line(27, "7:1", "/", "/snap/core22/864", "squashfs", "/dev/loop1")
    + line(28, "0:40", "/", "/var/lib/docker/overlay2/abc/merged", "overlay", "overlay")
    + line(29, "0:41", "/", "/tmp", "tmpfs", "tmpfs")
    + line(30, "0:42", "/", "/run/user/1000", "tmpfs", "tmpfs")
    + line(31, "8:17", "/", "/run/media/ann/STICK", "vfat", "/dev/sdb1")
    + line(32, "259:3", "/ann/shared", "/srv/shared", "ext4", "/dev/nvme0n1p3") // bind mount of /home's volume
    + line(33, "0:50", "/", "/mnt/nas", "nfs4", "nas.local:/export/data")
    + line(34, "0:51", "/", "/mnt/office", "cifs", "//fileserver/office")
    + line(35, "0:52", "/", "/mnt/remote", "fuse.sshfs", "ann@build:/home/ann")
    + line(36, "0:53", "/", "/mnt/vm", "9p", "hostshare")
    + line(37, "0:54", "/", "/mnt/iso", "iso9660", "/dev/sr0")
    + line(38, "0:55", "/", "/media/my\\040disk", "ext4", "/dev/sdc1")
    + line(39, "0:56", "/", "/var/lib/snapd/hostfs", "fuse.lxcfs", "lxcfs");

using Answer = std::function<std::optional<DiskListings::VolumeSpace>(const QString& mountPoint)>;

// A probe that answers by mount point.
DiskListings::SpaceProbe probeBy(const Answer& answer)
{
    // The probe receives the whole Mount, but only its mountPoint decides the answer, so tests can
    // key sizes on the path text alone.
    return [answer](const MountTable::Mount& mount) { return answer(mount.mountPoint); };
}

// Every volume answers as a folder (first field true), with 1 GiB free of 4 GiB unless the caller
// passes other sizes.
DiskListings::SpaceProbe fixedProbe(quint64 free = 1073741824, quint64 total = 4294967296)
{
    return probeBy([=](const QString&) { return std::optional<DiskListings::VolumeSpace>({true, free, total}); });
}

// Mount points under /etc are bind-mounted files (as a container's
// /etc/hosts); those with "gone" in their name do not answer; every other
// is a folder whose size is ten times the length of its name.
std::optional<DiskListings::VolumeSpace> containerAnswer(const QString& point)
{
    // This is checked before the "gone" rule, so a path under /etc counts as a file even if its
    // name also contains "gone".
    if (point.startsWith(QLatin1String("/etc/")))
        return DiskListings::VolumeSpace{false, 1, 2};
    if (point.contains(QLatin1String("gone")))
        return std::nullopt;
    // Worked sizes: "/" has length 1, giving 1 free of 10; "/data" has length 5, giving a size of
    // 50; "/mnt/merged" has length 11, giving 110.
    return DiskListings::VolumeSpace{true, quint64(point.size()), quint64(point.size()) * 10};
}

// Collects the value of every "Name : value" line whose name equals the given one, in listing
// order. A field with nothing after its colon yields an empty string, which is how tests detect
// sizes that were left out.
QStringList deviceIds(const QString& listing, const QString& name = QStringLiteral("DeviceID"))
{
    QStringList ids;
    // The pattern needs at least one blank before the colon, as in "DeviceID   : /". Multiline
    // mode anchors ^ and $ at each line, so a captured value never spans lines.
    static const QRegularExpression field(QStringLiteral("^(\\w+)\\s* : ?(.*)$"), QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = field.globalMatch(listing);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1) == name)
            ids.append(match.captured(2));
    }
    return ids;
}

} // namespace

class TestDiskListings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Clears both overrides so that a fixture mountinfo path or root folder set by one test
        // never feeds the live listings of the next.
        MountTable::setMountInfoPath(QString());
        SystemFacts::setRootPath(QString());
    }

    // Which volumes each listing shows: no kernel, container or snap file
    // systems, no system folders, each local device once; removable drives
    // under /run/media stay.
    void volumesListed()
    {
        // From busyTable the local listing keeps the ext4 mounts, the tmpfs at /tmp, vfat and
        // iso9660. It drops proc, sysfs, devtmpfs, cgroup2, the tmpfs at /run and /run/user/1000,
        // squashfs under /snap, the overlay under /var/lib/docker, and fuse.lxcfs. The bind at
        // /srv/shared is dropped because /home already shows the root of that device.
        // /media/my\040disk comes back with its escape decoded to a blank.
        const QList<MountTable::Mount> table = MountTable::parse(QString::fromUtf8(busyTable));
        QCOMPARE(deviceIds(DiskListings::logicalDiskListing(table, fixedProbe())),
                 QStringList({"/", "/home", "/tmp", "/run/media/ann/STICK", "/mnt/iso", "/media/my disk"}));
        QCOMPARE(deviceIds(DiskListings::mappedDiskListing(table, fixedProbe())),
                 QStringList({"/mnt/nas", "/mnt/office", "/mnt/remote", "/mnt/vm"}));
        // ProviderName rewrites host:path and user@host:path sources into //host/path form,
        // dropping the part before @. A cifs source already in // form and a 9p tag with no host
        // stay as they are.
        QCOMPARE(deviceIds(DiskListings::mappedDiskListing(table, fixedProbe()), "ProviderName"),
                 QStringList({"//nas.local/export/data", "//fileserver/office", "//build/home/ann", "hostshare"}));
        // The connection listing reports the same remote names, in the same order, as the mapped
        // listing's providers.
        QCOMPARE(deviceIds(DiskListings::networkConnectionListing(table), "Remote"),
                 QStringList({"//nas.local/export/data", "//fileserver/office", "//build/home/ann", "hostshare"}));
    }

    // The section rewrites "(Space|Size)\s*: (\d+)" into size phrases: every
    // size must be found with its own number, and nothing else.
    void sizesAreFoundByTheSectionsPattern()
    {
        // One local mount and one nfs mount, so each listing holds exactly one entry and
        // contributes one Space and one Size.
        const QList<MountTable::Mount> table = MountTable::parse(QString::fromUtf8(
            line(1, "8:1", "/", "/", "ext4", "/dev/sda1") + line(2, "0:60", "/", "/mnt/nas", "nfs", "srv:/x")));
        const QString listing = DiskListings::logicalDiskListing(table, fixedProbe(1073741824, 0))
            + DiskListings::mappedDiskListing(table, fixedProbe(7, 8));
        // The pattern is unanchored, so it matches "FreeSpace" through its "Space" suffix.
        static const QRegularExpression sizes(QStringLiteral("(Space|Size)\\s*: (\\d+)"));
        QStringList found;
        QRegularExpressionMatchIterator it = sizes.globalMatch(listing);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            found.append(match.captured(1) + '=' + match.captured(2));
        }
        // A total of 0 still prints as 0 rather than being left out, and 1073741824 is printed
        // whole, so the pattern finds each number unchanged.
        QCOMPARE(found, QStringList({"Space=1073741824", "Size=0", "Space=7", "Size=8"}));
        // Pins the exact layout: field names padded to one width, and VolumeName with nothing
        // after its colon when the volume has no label.
        QVERIFY2(listing.contains(QStringLiteral("\nDeviceID   : /\nDriveType  : 3\nFreeSpace  : 1073741824\n"
                                                 "Size       : 0\nVolumeName :\n")),
                 qPrintable(listing));
    }

    // A volume that does not answer in time is listed without sizes; a
    // mount point that is a file (a bind-mounted file in a container) is no
    // disk at all.
    void unansweredAndFileMountPoints()
    {
        const QList<MountTable::Mount> table = MountTable::parse(QString::fromUtf8(
            line(1, "8:1", "/", "/", "ext4", "/dev/sda1") + line(2, "8:2", "/hosts", "/etc/hosts", "ext4", "/dev/sda2")
            + line(3, "0:60", "/", "/mnt/gone", "nfs", "srv:/x")));
        // Only /etc/hosts answers, and it answers as a file; every other mount, the root included,
        // gives no answer.
        const DiskListings::SpaceProbe probe = probeBy([](const QString& point) -> std::optional<DiskListings::VolumeSpace> {
            if (point == "/etc/hosts")
                return DiskListings::VolumeSpace{false, 1, 2};
            return std::nullopt;
        });
        const QString local = DiskListings::logicalDiskListing(table, probe);
        // /etc/hosts is left out entirely even though it is on its own device. The nfs mount
        // belongs only in the mapped listing.
        QCOMPARE(deviceIds(local), QStringList({"/"}));
        // The root is still listed, but its FreeSpace line is empty rather than zero.
        QCOMPARE(deviceIds(local, "FreeSpace"), QStringList({""}));
        QCOMPARE(deviceIds(DiskListings::mappedDiskListing(table, probe), "Size"), QStringList({""}));
        // No digits follow any Space or Size field, so no unanswered volume is reported as zero
        // bytes.
        QVERIFY(!QRegularExpression(QStringLiteral("(Space|Size)\\s*: (\\d+)")).match(local).hasMatch());
    }

    // A container's root on an overlay holds the user's files and is listed
    // with its sizes; the layers of container runtimes and the kernel's own
    // file systems are not.
    void containerRootsListed_data()
    {
        // Each row gives a mountinfo table, the DeviceIDs expected in order, and the Size each one
        // gets from containerAnswer.
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("sizes");
        // Kernel file systems plus a file bind-mounted from the host disk at /etc/hosts; no row
        // may list any of these.
        const QByteArray kernel = line(2, "0:21", "/", "/proc", "proc", "proc")
            + line(3, "0:22", "/", "/sys", "sysfs", "sysfs")
            + line(4, "0:23", "/", "/sys/fs/cgroup", "cgroup2", "cgroup")
            + line(5, "0:24", "/", "/dev", "tmpfs", "tmpfs")
            + line(6, "254:0", "/var/lib/docker/containers/abc/hosts", "/etc/hosts", "ext4", "/dev/vda");
        QTest::newRow("docker root on overlay")
            << line(1, "0:120", "/", "/", "overlay", "overlay") + kernel << QStringList({"/"}) << QStringList({"10"});
        QTest::newRow("older kernels' overlayfs")
            << line(1, "0:120", "/", "/", "overlayfs", "overlayfs") + kernel << QStringList({"/"})
            << QStringList({"10"});
        QTest::newRow("aufs root") << line(1, "0:120", "/", "/", "aufs", "none") + kernel << QStringList({"/"})
                                   << QStringList({"10"});
        // Beside the fuse-overlayfs root, the tmpfs at /run/host must also stay out of the
        // listing.
        QTest::newRow("toolbox root on fuse-overlayfs")
            << line(1, "0:55", "/", "/", "fuse.fuse-overlayfs", "fuse-overlayfs") + kernel
                   + line(7, "0:56", "/", "/run/host", "tmpfs", "tmpfs")
            << QStringList({"/"}) << QStringList({"10"});
        // Overlays under /var/lib/docker, /var/lib/containers, /var/lib/containerd and
        // /run/containerd are dropped. The one at /mnt/merged stays: its 11 characters give a size
        // of 110.
        QTest::newRow("overlay the user made, beside runtime layers")
            << line(1, "259:2", "/", "/", "ext4", "/dev/nvme0n1p2") + kernel
                   + line(10, "0:40", "/", "/var/lib/docker/overlay2/abc/merged", "overlay", "overlay")
                   + line(11, "0:41", "/", "/var/lib/containers/storage/overlay/def/merged", "overlay", "overlay")
                   + line(12, "0:42", "/", "/var/lib/containerd/io.containerd.snapshotter.v1.overlayfs/s/1/fs",
                          "overlay", "overlay")
                   + line(13, "0:43", "/", "/run/containerd/io.containerd.runtime.v2.task/k8s.io/1/rootfs",
                          "overlay", "overlay")
                   + line(14, "0:44", "/", "/mnt/merged", "overlay", "overlay")
            << QStringList({"/", "/mnt/merged"}) << QStringList({"10", "110"});
    }
    void containerRootsListed()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, sizes);
        const QString listing =
            DiskListings::logicalDiskListing(MountTable::parse(table), probeBy(containerAnswer));
        QCOMPARE(deviceIds(listing), ids);
        QCOMPARE(deviceIds(listing, "Size"), sizes);
        // Every listed volume, overlay roots included, gets the same drive type 3 as a plain ext4
        // disk.
        QCOMPARE(deviceIds(listing, "DriveType"), QStringList(ids.size(), QStringLiteral("3")));
    }

    // A device is listed once, by the mount that shows the most of it: a
    // mount of its root where there is one, else its first folder mount; a
    // bind-mounted file never stands for it.
    void eachDeviceByItsWidestMount_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("sizes");
        const QByteArray root = line(1, "0:120", "/", "/", "overlay", "overlay");
        // Both /etc files of /dev/vda are skipped, so /data (length 5) stands for that device,
        // with size 50.
        QTest::newRow("file mount, then a folder of the same device")
            << root + line(2, "254:0", "/var/lib/docker/containers/abc/hosts", "/etc/hosts", "ext4", "/dev/vda")
                   + line(3, "254:0", "/var/lib/docker/containers/abc/hostname", "/etc/hostname", "ext4", "/dev/vda")
                   + line(4, "254:0", "/var/lib/docker/volumes/v/_data", "/data", "ext4", "/dev/vda")
            << QStringList({"/", "/data"}) << QStringList({"10", "50"});
        // Device 8:1 first shows up as a folder bind at /srv/shared, but its root mount at /home
        // wins, with size 50. The output follows the order of the chosen mounts, so / comes before
        // /home.
        QTest::newRow("bind of a folder before the root mount")
            << line(1, "8:1", "/ann/shared", "/srv/shared", "ext4", "/dev/sda1")
                   + line(2, "8:2", "/", "/", "ext4", "/dev/sda2") + line(3, "8:1", "/", "/home", "ext4", "/dev/sda1")
                   + line(4, "8:1", "/ann", "/srv/ann", "ext4", "/dev/sda1")
            << QStringList({"/", "/home"}) << QStringList({"10", "50"});
        // /etc/x lies under /etc, so containerAnswer makes it a file. The first folder mount,
        // /srv/a (length 6), gives 60, and /srv/b is not listed.
        QTest::newRow("folder binds only: the first")
            << root + line(2, "254:0", "/etc/x", "/etc/x", "ext4", "/dev/vda")
                   + line(3, "254:0", "/srv/a", "/srv/a", "ext4", "/dev/vda")
                   + line(4, "254:0", "/srv/b", "/srv/b", "ext4", "/dev/vda")
            << QStringList({"/", "/srv/a"}) << QStringList({"10", "60"});
        // A device seen only through bind-mounted files adds no entry of its own.
        QTest::newRow("file mounts only")
            << root + line(2, "254:0", "/x/hosts", "/etc/hosts", "ext4", "/dev/vda")
                   + line(3, "254:0", "/x/resolv.conf", "/etc/resolv.conf", "ext4", "/dev/vda")
            << QStringList({"/"}) << QStringList({"10"});
        // The root mount is chosen even though it gives no answer. It is listed with an empty Size
        // rather than falling back to /mnt/sub.
        QTest::newRow("root mount that does not answer")
            << line(1, "8:1", "/x/hosts", "/etc/hosts", "ext4", "/dev/sda1")
                   + line(2, "8:1", "/sub", "/mnt/sub", "ext4", "/dev/sda1")
                   + line(3, "8:1", "/", "/mnt/gone", "ext4", "/dev/sda1")
            << QStringList({"/mnt/gone"}) << QStringList({""});
    }
    void eachDeviceByItsWidestMount()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, sizes);
        const QString listing =
            DiskListings::logicalDiskListing(MountTable::parse(table), probeBy(containerAnswer));
        QCOMPARE(deviceIds(listing), ids);
        QCOMPARE(deviceIds(listing, "Size"), sizes);
    }

    // A mount point that is not valid UTF-8 is named with those bytes as
    // \xNN, in every listing, and two that differ only there are two.
    void namesThatAreNotUtf8()
    {
        // Unlike the other tests, the table is passed as bytes without going through
        // QString::fromUtf8, so the invalid bytes are not replaced before parsing.
        const QList<MountTable::Mount> table = MountTable::parse(
            line(1, "8:1", "/", "/mnt/latin1-caf\xe9", "ext4", "/dev/sda1")
            + line(2, "8:2", "/", "/mnt/caf\xc3\xa9\\040\xff", "ext4", "/dev/sda2")
            + line(3, "0:60", "/", "/mnt/nas-\xff", "nfs", "srv:/x")
            + line(4, "0:61", "/", "/mnt/nas-\xfe", "nfs", "srv:/y"));
        const QString local = DiskListings::logicalDiskListing(table, fixedProbe(5, 6));
        // The lone \xe9 is escaped. The second name keeps its valid two-byte é, decodes \040 to a
        // blank, and escapes only the \xff.
        QCOMPARE(deviceIds(local), QStringList({"/mnt/latin1-caf\\xe9", QString::fromUtf8("/mnt/caf\xc3\xa9 \\xff")}));
        QCOMPARE(deviceIds(local, "Size"), QStringList({"6", "6"}));
        // The two nfs mounts differ only in one invalid byte, and both stay listed, each with its
        // own escape.
        QCOMPARE(deviceIds(DiskListings::mappedDiskListing(table, fixedProbe(5, 6))),
                 QStringList({"/mnt/nas-\\xff", "/mnt/nas-\\xfe"}));
        QCOMPARE(deviceIds(DiskListings::networkConnectionListing(table), "Local"),
                 QStringList({"/mnt/nas-\\xff", "/mnt/nas-\\xfe"}));
    }

    // A zero byte in a mount point would end the path early: the folder
    // before it must not answer for the volume.
    void zeroByteInAMountPoint()
    {
        // A real file is needed because the live logicalDisks reads whatever path setMountInfoPath
        // names.
        const QString table = TestSupport::Sandbox::root() + "/mountinfo";
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The mount point carries the kernel escape \000. Decoding it to a real zero byte would
        // cut the path at the sandbox folder, which exists and would answer.
        file.write(line(1, "8:1", "/", QFile::encodeName(TestSupport::Sandbox::root() + "\\000/x").constData(), "ext4",
                        "/dev/sda1"));
        file.close();
        MountTable::setMountInfoPath(table);
        const QString listing = DiskListings::logicalDisks();
        QCOMPARE(deviceIds(listing), QStringList({TestSupport::Sandbox::root() + "\\000/x"}));
        // The volume is listed under its escaped name but with an empty Size, so the sandbox
        // folder was not measured in its place.
        QCOMPARE(deviceIds(listing, "Size"), QStringList({""}));
    }

    // Whatever a mount point is called, each field stays on its own line.
    void strangeNamesStayOnOneLine()
    {
        // The first name escapes a newline as \012 and blanks as \040, so a naive decoding would
        // inject a line "Size : 9". This table goes through QString::fromUtf8, so the \xff\xfe of
        // the second name are already replaced before parsing.
        const QList<MountTable::Mount> table = MountTable::parse(QString::fromUtf8(
            line(1, "8:1", "/", "/mnt/a\\012Size\\040:\\0409", "ext4", "/dev/sda1")
            + line(2, "8:2", "/", "/mnt/\xff\xfe", "ext4", "/dev/sda2")));
        const QString listing = DiskListings::logicalDiskListing(table, fixedProbe(5, 6));
        // The newline stays as the text \012 while the blanks are decoded, so the whole name sits
        // on its DeviceID line.
        QCOMPARE(deviceIds(listing), QStringList({"/mnt/a\\012Size : 9", QString::fromUtf8("/mnt/\xff\xfe")}));
        // Only the two real sizes appear; a 9 here would mean the name had broken onto a line of
        // its own.
        QCOMPARE(deviceIds(listing, "Size"), QStringList({"6", "6"}));
    }

    void emptyTablesListNothing()
    {
        // An empty table gives an empty string, with no header or separator text.
        QCOMPARE(DiskListings::logicalDiskListing({}, fixedProbe()), QString());
        QCOMPARE(DiskListings::mappedDiskListing({}, fixedProbe()), QString());
        QCOMPARE(DiskListings::shareListing({}), QString());
        // A mountinfo path that does not exist also gives empty listings rather than an error
        // text.
        MountTable::setMountInfoPath(TestSupport::Sandbox::root() + "/no-such-mountinfo");
        QCOMPARE(DiskListings::logicalDisks(), QString());
        QCOMPARE(DiskListings::networkConnections(), QString());
    }

    // Drive types and labels from a fixture /sys and /dev.
    void driveTypesAndLabels()
    {
        // The fixture folder is removed when root goes out of scope. setRootPath makes SystemFacts
        // read /sys and /dev inside it.
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        SystemFacts::setRootPath(root.path());
        const auto make = [&](const QString& path, const QByteArray& bytes) {
            QVERIFY(QDir().mkpath(QFileInfo(root.path() + path).absolutePath()));
            QFile file(root.path() + path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        const auto link = [&](const QString& target, const QString& path) {
            QVERIFY(QDir().mkpath(QFileInfo(root.path() + path).absolutePath()));
            QVERIFY(QFile::link(target, root.path() + path));
        };
        // sdb is removable; its partition sdb1 says nothing itself.
        make("/sys/devices/sdb/removable", "1\n");
        // sdb1 exists as a folder with no removable file, so its removable flag has to come from
        // its parent, sdb.
        QVERIFY(QDir().mkpath(root.path() + "/sys/devices/sdb/sdb1"));
        // /sys/dev/block links are named by major:minor and point into /sys/devices. The mounts
        // below carry the same numbers.
        link("../../devices/sdb/sdb1", "/sys/dev/block/8:17");
        make("/sys/devices/sda/removable", "0\n");
        make("/sys/devices/sda/sda1/removable", "0\n");
        link("../../devices/sda/sda1", "/sys/dev/block/8:1");
        make("/dev/sdb1", "");
        make("/dev/dm-0", "");
        // The root's source /dev/mapper/vg-root and the by-label link named root both resolve to
        // dm-0; that shared target is how the root gets the label root.
        link("../dm-0", "/dev/mapper/vg-root");
        // The label name holds the udev-style \x20 escape, which must be decoded to a blank.
        link("../../sdb1", "/dev/disk/by-label/My\\x20Stick");
        link("../../dm-0", "/dev/disk/by-label/root");
        // A dangling label link must be passed over without failing the lookup of the other
        // labels.
        link("../../gone", "/dev/disk/by-label/dangling");

        const QList<MountTable::Mount> table = MountTable::parse(QString::fromUtf8(
            line(1, "253:0", "/", "/", "ext4", "/dev/mapper/vg-root") + line(2, "8:17", "/", "/run/media/a/s", "vfat", "/dev/sdb1")
            + line(3, "8:1", "/", "/boot", "ext4", "/dev/sda1") + line(4, "0:30", "/", "/tmp", "tmpfs", "tmpfs")
            + line(5, "11:0", "/", "/mnt/cd", "iso9660", "/dev/sr0")));
        // Per mount: the root, which has no /sys entry, and sda1, whose flags say 0, both give 3.
        // The stick on removable sdb gives 2, tmpfs gives 6, and iso9660 gives 5.
        QCOMPARE(deviceIds(DiskListings::logicalDiskListing(table, fixedProbe()), "DriveType"),
                 QStringList({"3", "2", "3", "6", "5"}));
        // Only mounts whose source resolves to a labelled device get a name; the others get an
        // empty VolumeName.
        QCOMPARE(deviceIds(DiskListings::logicalDiskListing(table, fixedProbe()), "VolumeName"),
                 QStringList({"root", "My Stick", "", "", ""}));
    }

    // The live listing over a real tmpfs of a known size.
    void realTmpfsIsListedWithItsSize()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString point = TestSupport::Sandbox::root() + "/small volume";
        QVERIFY(QDir().mkpath(point));
        // The point holds a blank and is a fresh tmpfs of size=4m, so the expected Size is 4 ×
        // 1048576 = 4194304.
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "size=4m") != 0)
            QSKIP("mount is not permitted here");
        // The listing is read first and the mount is detached at once, so a failed check below
        // cannot leave the tmpfs mounted.
        const QString listing = DiskListings::logicalDisks();
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        const QStringList ids = deviceIds(listing);
        const qsizetype index = ids.indexOf(point);
        QVERIFY2(index >= 0, qPrintable(listing));
        QCOMPARE(deviceIds(listing, "Size").at(index), QStringLiteral("4194304"));
        QCOMPARE(deviceIds(listing, "DriveType").at(index), QStringLiteral("6"));
        // The live table also holds kernel file systems, and they must be filtered out as in
        // volumesListed.
        QVERIFY(!ids.contains("/proc"));
        QVERIFY(!ids.contains("/sys"));
    }

    // A real volume whose mount point is not valid UTF-8, or holds a byte a
    // text reading would drop, is measured through its own bytes.
    void realVolumeWithAnyBytesInItsName_data()
    {
        // Each row gives the raw bytes of the folder name and the text the listing is expected to
        // show for it.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("latin-1 byte") << QByteArray("latin1-caf\xe9") << QString("latin1-caf\\xe9");
        // A carriage return is shown as the octal escape \015, while the invalid bytes in the
        // other rows are shown as \xNN.
        QTest::newRow("carriage return") << QByteArray("line\rend") << QString("line\\015end");
        QTest::newRow("bytes of no character")
            << QByteArray("odd \xff\xfe\xc3") << QString("odd \\xff\\xfe\\xc3");
    }
    void realVolumeWithAnyBytesInItsName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        if (!TestSupport::isRoot())
            QSKIP("mounting a tmpfs needs root");
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!SmallVolume::privateMounts())
            QSKIP("no private mount namespace here");
        // The path is built from bytes, so mkdir and mount receive the name unchanged.
        const QByteArray point = QFile::encodeName(TestSupport::Sandbox::root()) + '/' + name;
        QVERIFY(::mkdir(point.constData(), 0700) == 0);
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=3m") != 0)
            QSKIP("tmpfs cannot be mounted here");
        const QString listing = DiskListings::logicalDisks();
        const QStringList ids = deviceIds(listing);
        const qsizetype index = ids.indexOf(TestSupport::Sandbox::root() + '/' + shown);
        QVERIFY2(index >= 0, qPrintable(listing));
        // size=3m gives 3 × 1048576 = 3145728. The fresh tmpfs holds nothing, so FreeSpace equals
        // Size.
        QCOMPARE(deviceIds(listing, "Size").at(index), QStringLiteral("3145728"));
        QCOMPARE(deviceIds(listing, "FreeSpace").at(index), QStringLiteral("3145728"));
        QCOMPARE(deviceIds(listing, "DriveType").at(index), QStringLiteral("6"));
    }

    void exportsParsed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("paths");
        // Comment lines are skipped, and only the path before the client list is kept.
        QTest::newRow("usual") << QByteArray("# comment\n/srv/nfs  192.168.1.0/24(rw) host(ro)\n/home *(ro)\n")
                               << QStringList({"/srv/nfs", "/home"});
        // Quotes let a path hold a blank and are not part of the result.
        QTest::newRow("quoted with blank") << QByteArray("\"/srv/my share\" *(rw)\n") << QStringList({"/srv/my share"});
        QTest::newRow("octal blank") << QByteArray("/srv/a\\040b\t*(rw)\n") << QStringList({"/srv/a b"});
        // A backslash before the newline joins the lines, so host(rw) is not read as a second
        // export.
        QTest::newRow("continued line") << QByteArray("/srv/x \\\n  host(rw)\n") << QStringList({"/srv/x"});
        QTest::newRow("comment after path") << QByteArray("/srv/y # note\n") << QStringList({"/srv/y"});
        // A path not starting with / and a quote that is never closed are both rejected, so this
        // row yields no shares.
        QTest::newRow("relative and unterminated") << QByteArray("srv/z *(rw)\n\"/srv/open *(rw)\n") << QStringList();
    }

    void exportsParsed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, paths);
        QStringList found;
        for (const DiskListings::Share& share : DiskListings::parseExports(text))
            found.append(share.path);
        QCOMPARE(found, paths);
    }

    void sambaSharesParsed()
    {
        // Covers sections that are not shares ([global], [printers], [print$]), a commented-out
        // header, a share with no path, a key in different case with a trailing blank, and a
        // header missing its closing bracket.
        const QByteArray config = "[global]\n  workgroup = HOME\n  path = /nope\n"
                                  "[homes]\n  browseable = no\n"
                                  "; [hidden]\n"
                                  "[Music Library]\n  comment = songs\n  Path = /srv/music \n"
                                  "[printers]\n path = /var/spool/samba\n"
                                  "[print$]\n path = /var/lib/samba/printers\n"
                                  "[nopath]\n comment = nothing\n"
                                  "[broken\n path = /x\n";
        // Expected results: homes is kept with an empty path, Path is matched regardless of case
        // with its trailing blank trimmed, and the path in [global] yields no share.
        QStringList found;
        for (const DiskListings::Share& share : DiskListings::parseSambaConfig(config))
            found.append(share.name + '=' + share.path);
        // A header without its bracket is no header: its path belongs to the
        // section before, as Samba reads it.
        QCOMPARE(found, QStringList({"homes=", "Music Library=/srv/music", "nopath=/x"}));

        // The share takes its name from the sharename line, not from the file name passed in.
        const std::optional<DiskListings::Share> user =
            DiskListings::parseSambaUserShare("#VERSION 2\npath=/home/ann/Public\nsharename=Public\n", "public");
        QVERIFY(user);
        QCOMPARE(user->name, QStringLiteral("Public"));
        QCOMPARE(user->path, QStringLiteral("/home/ann/Public"));
        // Without a path line, the user share file gives no share at all.
        QVERIFY(!DiskListings::parseSambaUserShare("sharename=x\n", "x"));
    }

    void offeredSharesFromTheFiles()
    {
        QTemporaryDir root(TestSupport::Sandbox::root() + "/root-XXXXXX");
        SystemFacts::setRootPath(root.path());
        // With no files under the root, the listing is empty rather than an error.
        QCOMPARE(DiskListings::offeredShares(), QString()); // no file: nothing
        const auto make = [&](const QString& path, const QByteArray& bytes) {
            QVERIFY(QDir().mkpath(QFileInfo(root.path() + path).absolutePath()));
            QFile file(root.path() + path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        make("/etc/exports", "/srv/nfs *(rw)\n");
        // A file ending in .exports under /etc/exports.d is read after /etc/exports.
        make("/etc/exports.d/extra.exports", "/srv/more *(ro)\n");
        make("/etc/samba/smb.conf", "[data]\npath=/srv/data\n");
        make("/var/lib/samba/usershares/pub", "path=/home/a/Public\nsharename=Pub\n");
        // A FIFO among the user shares must be skipped: opening one that has no writer blocks.
        QVERIFY(::mkfifo(QFile::encodeName(root.path() + "/var/lib/samba/usershares/fifo").constData(), 0600) == 0);
        const QString listing = DiskListings::offeredShares();
        // NFS exports come first, named by their path, followed by Samba sections by name and then
        // user shares by sharename.
        QCOMPARE(deviceIds(listing, "Name"), QStringList({"/srv/nfs", "/srv/more", "data", "Pub"}));
        QCOMPARE(deviceIds(listing, "Type"), QStringList({"NFS", "NFS", "SMB", "SMB"}));
        QCOMPARE(deviceIds(listing, "Path"), QStringList({"/srv/nfs", "/srv/more", "/srv/data", "/home/a/Public"}));
    }
};

QS_TEST_MAIN(TestDiskListings)
#include "tst_diskListings.moc"
