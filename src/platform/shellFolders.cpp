#include "platform/shellFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ShellFolders {

QString path(Folder folder)
{
    switch (folder) {
    case Folder::RoamingAppData:
    case Folder::LocalAppData:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case Folder::Documents:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case Folder::CommonAppData: {
        // The first entry is the user's own folder; the system ones follow.
        const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        return all.size() > 1 ? all.at(1) : QString();
    }
    case Folder::Desktop: {
        // user-dirs.dirs names it, or ~/Desktop; either may be missing.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
            return desktop;
        return QDir::homePath();
    }
    }
    return QString();
}

QString userProfilePath()
{
    return QString::fromUtf8(qgetenv("HOME"));
}

} // namespace ShellFolders
