#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The mounted volumes of this system as /proc/self/mountinfo lists them. It
// answers what a drive type and a mapped network drive answer elsewhere:
// which volume holds a path, whether that volume is remote, and its server
// name.
namespace MountTable {

struct Mount
{
    QString mountPoint;
    QString fileSystemType;
    QString source;
    QString root;       // the folder of the file system seen at the mount point
    QString majorMinor; // the device, "major:minor"
    // The mount point's own bytes, for system calls: a name that is not
    // valid UTF-8 cannot be named again through mountPoint.
    QByteArray mountPointBytes;
};

// A field of mountinfo (or of a file in its style, as /etc/exports) with its
// \ooo escapes of blanks, tabs, newlines and backslashes decoded.
QString unescape(const QByteArray& field);
// The same, as the bytes the field stands for.
QByteArray unescapeBytes(const QByteArray& field);

// Entries of a mountinfo text; malformed lines are skipped.
QList<Mount> parse(const QByteArray& mountInfo);
// The same for a text already decoded: bytes that were not UTF-8 are lost.
QList<Mount> parse(const QString& mountInfoText);

// The current table, read afresh at every call from the mountinfo file
// (/proc/self/mountinfo unless a test has set another).
QList<Mount> mounts();
void setMountInfoPath(const QString& path); // empty restores the system's file

// nfs, cifs, smb3, sshfs, 9p and their relatives.
bool isRemoteType(const QString& fileSystemType);

// The mount whose mount point is the longest leading part of the absolute
// path (whole components only); nullptr-like empty mount point when none.
Mount mountOf(const QString& absolutePath, const QList<Mount>& table);

// True when the absolute path lies on a remote volume.
bool isRemotePath(const QString& absolutePath);

// The share name of a remote mount as "//server/share" ("" when the source
// names no server), so that a path below it can be given in network form.
QString shareName(const Mount& mount);

} // namespace MountTable
