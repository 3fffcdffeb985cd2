#include "platform/shellFolders.h"

#include <QDir>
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
    }
    return QString();
}

QString userProfilePath()
{
    return QString::fromUtf8(qgetenv("HOME"));
}

} // namespace ShellFolders
