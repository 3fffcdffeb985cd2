/*
 * Reads the kernel's mount table, by default /proc/self/mountinfo or a path set by
 * setMountInfoPath(), and parses each line into a Mount with its octal escapes undone. mountOf()
 * picks the deepest mount point that holds a path, which isRemotePath() tests against a fixed list
 * of network file system types. shareName() turns a mount's source into a //server/share form. The
 * path override is state shared between threads, guarded by a mutex.
 */
#include "platform/mountTable.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

namespace MountTable {

namespace {

// Content beyond 4 MiB is never read.
constexpr qint64 maxMountInfoSize = 4 * 1024 * 1024;

QMutex pathMutex;
// Empty means the default /proc/self/mountinfo; read and set only under pathMutex.
QString mountInfoPathOverride;

// True when path is mountPoint or lies inside it: "/mnt/ab" is not under "/mnt/a", since the next
// character must be a slash, and "/" holds every absolute path.
bool isUnder(const QString& path, const QString& mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint
        || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

} // namespace

QByteArray unescapeBytes(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so "\040" becomes a space;
        // any other backslash is copied as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = true;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

QString unescape(const QByteArray& field)
{
    return QString::fromUtf8(unescapeBytes(field));
}

QList<Mount> parse(const QByteArray& mountInfo)
{
    QList<Mount> result;
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray& line : lines) {
        QList<QByteArray> fields = line.split(' ');
        // Empty fields from repeated spaces are dropped before positions are counted.
        fields.removeAll(QByteArray());
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        // The separator is looked for from the seventh field on, after the six fixed ones; a line
        // without it or without a type after it, such as the empty last line, is skipped.
        if (dash < 6 || dash + 1 >= fields.size())
            continue;
        Mount mount;
        mount.mountPointBytes = unescapeBytes(fields.at(4));
        mount.mountPoint = QString::fromUtf8(mount.mountPointBytes);
        mount.fileSystemType = QString::fromUtf8(fields.at(dash + 1));
        mount.source = dash + 2 < fields.size() ? unescape(fields.at(dash + 2)) : QString();
        mount.root = unescape(fields.at(3));
        mount.majorMinor = QString::fromUtf8(fields.at(2));
        // Entries whose mount point is not absolute are left out, so isUnder() only ever compares
        // absolute paths.
        if (!mount.mountPointBytes.startsWith('/'))
            continue;
        result.append(mount);
    }
    return result;
}

QList<Mount> parse(const QString& mountInfoText)
{
    return parse(mountInfoText.toUtf8());
}

QList<Mount> mounts()
{
    QString path;
    {
        QMutexLocker locker(&pathMutex);
        path = mountInfoPathOverride;
    }
    if (path.isEmpty())
        path = QStringLiteral("/proc/self/mountinfo");
    // An unopenable table gives an empty list, and then isRemotePath() is false for every path.
    QFile file(path);
    // Not in text mode: it would drop a carriage return from a mount point.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A proc file reports no size; read it whole but bounded.
    return parse(file.read(maxMountInfoSize));
}

void setMountInfoPath(const QString& path)
{
    QMutexLocker locker(&pathMutex);
    mountInfoPathOverride = path;
}

bool isRemoteType(const QString& fileSystemType)
{
    // Exact names only: "fuse.sshfs" matches, a plain "fuse" does not.
    static const QStringList remote{
        QStringLiteral("nfs"),  QStringLiteral("nfs4"),       QStringLiteral("cifs"),
        QStringLiteral("smb3"), QStringLiteral("smbfs"),      QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("9p"),   QStringLiteral("afs"),
        QStringLiteral("ncpfs"), QStringLiteral("fuse.rclone"), QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs")};
    return remote.contains(fileSystemType);
}

// For "/home/a" with "/" and "/home" in the table, "/home" wins as the longer point; with no match
// at all, best keeps an empty mount point.
Mount mountOf(const QString& absolutePath, const QList<Mount>& table)
{
    Mount best;
    for (const Mount& mount : table) {
        // Later lines stack over earlier ones on the same point.
        if (isUnder(absolutePath, mount.mountPoint) && mount.mountPoint.size() >= best.mountPoint.size())
            best = mount;
    }
    return best;
}

bool isRemotePath(const QString& absolutePath)
{
    // Relative paths are never judged remote; the table is read afresh on each call.
    if (!absolutePath.startsWith(QLatin1Char('/')))
        return false;
    const Mount mount = mountOf(absolutePath, mounts());
    return !mount.mountPoint.isEmpty() && isRemoteType(mount.fileSystemType);
}

// A "//server/share" source is returned as it is, minus one trailing slash; a server:path source
// is rebuilt, so "user@host:/export/" gives "//host/export" and "host:/" gives "//host". Empty
// when no server can be found.
QString shareName(const Mount& mount)
{
    QString source = mount.source;
    if (source.startsWith(QLatin1String("//"))) // cifs, smb3: //server/share
        return source.endsWith(QLatin1Char('/')) ? source.chopped(1) : source;
    // nfs and sshfs: [user@]server:/export/path
    const qsizetype close = source.startsWith(QLatin1Char('[')) ? source.indexOf(QLatin1Char(']')) : 0;
    const qsizetype colon = close < 0 ? -1 : source.indexOf(QLatin1Char(':'), close);
    // No colon, or one at the very start, means no server.
    if (colon <= 0)
        return QString();
    QString server = source.left(colon);
    const qsizetype at = server.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        server = server.mid(at + 1);
    if (server.startsWith(QLatin1Char('[')) && server.endsWith(QLatin1Char(']'))) // IPv6 literal
        server = server.mid(1, server.size() - 2);
    QString share = source.mid(colon + 1);
    while (share.startsWith(QLatin1Char('/')))
        share.remove(0, 1);
    while (share.endsWith(QLatin1Char('/')))
        share.chop(1);
    if (server.isEmpty())
        return QString();
    return share.isEmpty() ? QStringLiteral("//") + server : QStringLiteral("//%1/%2").arg(server, share);
}

} // namespace MountTable
