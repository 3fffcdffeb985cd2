// Permissions and writability checks.
#include "_fileDirTools/fileDirTools.h"
#include "platform/accountNames.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDir>
#include <QFile>
#include <QObject>

namespace {

QChar flagChar(QFileDevice::Permissions permissions, QFileDevice::Permission flag, char letter)
{
    // Returns the letter when the flag is set and '-' otherwise.
    return QLatin1Char(permissions.testFlag(flag) ? letter : '-');
}

int flagBit(QFileDevice::Permissions permissions, QFileDevice::Permission flag)
{
    return permissions.testFlag(flag) ? 1 : 0;
}

} // namespace

QString FileDirTools::permissionsText(const QString& path, bool compact)
{
    const QFileInfo info(path);
    const QFileDevice::Permissions p = info.permissions();
    // The compact form is ten characters such as "drwxr-x---", with only 'd' or '-' as the type. A
    // missing file reports no permissions, so every flag shows '-'.
    if (compact) {
        return QString(QLatin1Char(info.isDir() ? 'd' : '-'))
            + QStringLiteral("%1%2%3%4%5%6%7%8%9")
                  .arg(flagChar(p, QFileDevice::ReadOwner, 'r'), flagChar(p, QFileDevice::WriteOwner, 'w'),
                       flagChar(p, QFileDevice::ExeOwner, 'x'), flagChar(p, QFileDevice::ReadGroup, 'r'),
                       flagChar(p, QFileDevice::WriteGroup, 'w'), flagChar(p, QFileDevice::ExeGroup, 'x'),
                       flagChar(p, QFileDevice::ReadOther, 'r'), flagChar(p, QFileDevice::WriteOther, 'w'),
                       flagChar(p, QFileDevice::ExeOther, 'x'));
    }
    // The long form lists the owner, user, group and other flags as 0 or 1, in that order.
    return QStringLiteral("ReadOwner=%1 WriteOwner=%2 ExeOwner=%3")
               .arg(flagBit(p, QFileDevice::ReadOwner))
               .arg(flagBit(p, QFileDevice::WriteOwner))
               .arg(flagBit(p, QFileDevice::ExeOwner))
        + QStringLiteral(" ReadUser=%1 WriteUser=%2 ExeUser=%3")
              .arg(flagBit(p, QFileDevice::ReadUser))
              .arg(flagBit(p, QFileDevice::WriteUser))
              .arg(flagBit(p, QFileDevice::ExeUser))
        + QStringLiteral(" ReadGroup=%1 WriteGroup=%2 ExeGroup=%3")
              .arg(flagBit(p, QFileDevice::ReadGroup))
              .arg(flagBit(p, QFileDevice::WriteGroup))
              .arg(flagBit(p, QFileDevice::ExeGroup))
        + QStringLiteral(" ReadOther=%1 WriteOther=%2 ExeOther=%3")
              .arg(flagBit(p, QFileDevice::ReadOther))
              .arg(flagBit(p, QFileDevice::WriteOther))
              .arg(flagBit(p, QFileDevice::ExeOther));
}

bool FileDirTools::isReadable(const QFileInfo& info)
{
    return info.isReadable();
}

bool FileDirTools::isWritable(const QFileInfo& info)
{
    // The canonical path resolves links first, so the network test sees the real location.
    const QString canonical = info.canonicalFilePath();
    if (isNetworkPath(canonical)) {
        // Permission bits of a remote volume may not tell; an append-mode
        // open asks the server without changing the file.
        return isAppendable(canonical);
    }
    return info.isWritable();
}

QString FileDirTools::owner(const QFileInfo& info)
{
    return info.owner();
}

bool FileDirTools::permission(const QFileInfo& info, QFileDevice::Permissions permissions)
{
    return info.permission(permissions);
}

QFileDevice::Permissions FileDirTools::permissions(const QFileInfo& info)
{
    return info.permissions();
}

bool FileDirTools::isAppendable(const QString& path)
{
    // An existing regular file only, opened without waiting: a FIFO would
    // keep the check waiting for a reader. Nothing is written.
    const int descriptor = FileServices::openFileForWriting(path, FileServices::WriteOnly | FileServices::Append);
    // The descriptor is closed at once, and only the success of the open is reported.
    if (descriptor < 0)
        return false;
    FileDescriptor::close(descriptor);
    return true;
}

bool FileDirTools::checkFolderWritable(const QString& path, QString* errors)
{
    const QFileInfo info(path);
    QString text;
    // The order matters: a missing path is reported first, then a writable non-directory, then
    // anything read-only. A read-only non-directory is therefore reported as read-only. The
    // message is appended to errors with no separator.
    if (!info.exists())
        text = QStringLiteral("Directory %1 does not exist.").arg(path);
    else if (info.isWritable() && !info.isDir())
        text = QStringLiteral("%1 is not a directory.").arg(path);
    else if (!info.isWritable())
        text = QStringLiteral("Directory %1 is read-only.").arg(path);
    else
        return true;
    if (errors)
        errors->append(text);
    return false;
}

bool FileDirTools::checkFileWritable(const QString& path, QString* errors)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        if (errors)
            errors->append(QObject::tr("%1 is not a file, but a directory.").arg(path));
        return false;
    }
    if (info.exists()) {
        const bool writable = isWritable(info);
        if (!writable && errors)
            errors->append(QObject::tr("File %1 is read-only.").arg(path));
        return writable;
    }
    // A missing file counts as writable when its folder exists, is a directory and is writable; a
    // failure here adds no message.
    const QFileInfo folder(info.dir().path());
    return folder.exists() && folder.isWritable() && folder.isDir();
}

bool FileDirTools::splitByFileWritability(const QStringList& paths, QStringList& writable,
                                          QStringList& notWritable, QString* errors)
{
    for (const QString& path : paths) {
        if (checkFileWritable(path, errors))
            writable.append(path);
        else
            notWritable.append(path);
    }
    // True only when every path passed, so empty input gives true. Both output lists are appended
    // to, not cleared.
    return notWritable.isEmpty();
}

bool FileDirTools::splitByWritability(const QStringList& paths, QStringList& writable, QStringList& notWritable,
                                      QString* errors)
{
    for (const QString& path : paths) {
        // Each path is routed by whether it is a directory now, so a missing path takes the file
        // check.
        const bool ok = QFileInfo(path).isDir() ? checkFolderWritable(path, errors) : checkFileWritable(path, errors);
        if (ok)
            writable.append(path);
        else
            notWritable.append(path);
    }
    return notWritable.isEmpty();
}

// The owner and group come straight from the file's status; no program is
// started and the path is never part of a command line.
QString FileDirTools::groupName(const QString& path)
{
    return AccountNames::groupOfPath(path);
}

QString FileDirTools::ownerName(const QString& path)
{
    return AccountNames::ownerOfPath(path);
}
