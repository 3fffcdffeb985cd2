// Special folders and application paths.
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileDirToolsFoldersInternal.h"
#include "app/fatalDebug.h"
#include "platform/shellFolders.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryFile>

namespace {

// name is what callers are shown; folder's component count later decides how much of the path
// cloudStorageLocation returns.
struct CloudFolder
{
    QString name;
    QString folder; // the service's own folder or volume root
};

// Home-folder services are checked before mounted volumes, and the first match wins. Volumes are
// listed again on every call, with nothing cached.
std::optional<CloudFolder> findCloudFolder(const QString& path)
{
    // The trailing slash makes the service name start directly under the home folder, e.g.
    // "/home/u/Dropbox".
    const QString home = QDir::homePath() + QLatin1Char('/');
    for (const QString& service : {QStringLiteral("Dropbox"), QStringLiteral("OneDrive")}) {
        if (path.startsWith(home + service))
            return CloudFolder{service, home + service};
    }
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& volume : volumes) {
        if (volume.displayName().startsWith(QLatin1String("Google Drive")) && path.startsWith(volume.rootPath()))
            return CloudFolder{QStringLiteral("Google Drive"), volume.rootPath()};
    }
    return std::nullopt;
}

// Counts non-empty components after separators become "/": "/home/u/Dropbox" gives 3, and "/"
// gives 0.
int componentCount(const QString& path)
{
    return int(FileDirTools::toForwardSlashes(path).split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}

} // namespace

// For example, "/opt/app" holding "bin/standardPolymerases.xml" but no data file of its own gives
// "/opt/app/bin". In every other case exeFolder is returned unchanged.
QString FileDirToolsInternal::installDirOf(const QString& exeFolder)
{
    const QDir folder(exeFolder);
    const QString dataFile = QStringLiteral("standardPolymerases.xml");
    if (folder.exists(QStringLiteral("bin")) && !folder.exists(dataFile)
        && QFileInfo::exists(exeFolder + QStringLiteral("/bin/") + dataFile))
        return exeFolder + QStringLiteral("/bin");
    return exeFolder;
}

// Only types 0 to 3 are mapped; any other value, or an empty path from ShellFolders, gives
// nothing. Separators come back as "/".
std::optional<QString> FileDirTools::shellFolderPath(int type)
{
    ShellFolders::Folder folder;
    switch (type) {
    case 0:
        folder = ShellFolders::Folder::RoamingAppData;
        break;
    case 1:
        folder = ShellFolders::Folder::LocalAppData;
        break;
    case 2:
        folder = ShellFolders::Folder::Documents;
        break;
    case 3:
        folder = ShellFolders::Folder::CommonAppData;
        break;
    default:
        return std::nullopt;
    }
    const QString path = ShellFolders::path(folder);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::fromNativeSeparators(path);
}

// Returns an empty string, after a fatalDebug line, when the shell folder is unknown or the
// application name is still unset; otherwise the application name is joined below the folder.
QString FileDirTools::appDataPath(int type)
{
    const std::optional<QString> folder = shellFolderPath(type);
    if (!folder) {
        fatalDebug().noquote() << "Error! Unable to identify Application Data folder!";
        return QString();
    }
    const QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        fatalDebug().noquote() << QStringLiteral("%1:%2").arg(QLatin1String(__FILE__)).arg(__LINE__)
                               << "App name not set, ensure Application object is initialized.";
        return QString();
    }
    return joinPath(*folder, name);
}

QString FileDirTools::roamingAppDataPath()
{
    // A function-local static is computed once, on the first call. If that call comes before the
    // application name is set, the empty result is kept for the rest of the process.
    static const QString path = appDataPath(0);
    return path;
}

QString FileDirTools::commonAppDataPath()
{
    static const QString path = appDataPath(3);
    return path;
}

QString FileDirTools::temporaryFolderPath()
{
    static const QString path = joinPath(appDataPath(0), QStringLiteral("temp"));
    return path;
}

// Not cached: the shell folder is asked on each call, with "/My Documents" under the profile as
// the fallback.
QString FileDirTools::documentsPath()
{
    if (const std::optional<QString> documents = shellFolderPath(2))
        return *documents;
    return ShellFolders::userProfilePath() + QStringLiteral("/My Documents");
}

QString FileDirTools::crashReportsPath()
{
    return temporaryFolderPath() + QDir::separator() + QStringLiteral("Crash Reports");
}

QString FileDirTools::installDirPath()
{
    return FileDirToolsInternal::installDirOf(QCoreApplication::applicationDirPath());
}

QString FileDirTools::legacyDatabasePath()
{
    return QStringLiteral("C:\\RURU Database");
}

QString FileDirTools::installFilePath(const QString& relativeName)
{
    return QStringLiteral("%1/%2").arg(installDirPath(), relativeName);
}

// Returns empty when the file cannot be created. The QTemporaryFile is destroyed on return, and
// with Qt's default auto-remove its file goes with it, so only the unique name is handed back.
QString FileDirTools::reserveTemporaryFilePath(const QString& fileTemplate)
{
    QTemporaryFile file(temporaryFolderPath() + QDir::separator() + fileTemplate);
    if (!file.open())
        return QString();
    return QFileInfo(file).absoluteFilePath();
}

bool FileDirTools::cloudStorageName(const QString& path, QString* name)
{
    // name is cleared first, so a false result always leaves it empty; a null name is allowed.
    if (name)
        name->clear();
    const std::optional<CloudFolder> cloud = findCloudFolder(path);
    if (!cloud)
        return false;
    if (name)
        *name = cloud->name;
    return true;
}

bool FileDirTools::isInCloudStorage(const QString& path)
{
    // Relies on cloudStorageName's name argument defaulting to null.
    return cloudStorageName(path);
}

// Gives the service name with the leading section of path; nothing when findCloudFolder matches no
// service.
std::optional<std::pair<QString, QString>> FileDirTools::cloudStorageLocation(const QString& path)
{
    const std::optional<CloudFolder> cloud = findCloudFolder(path);
    if (!cloud)
        return std::nullopt;
    // As many components as the service folder really has: the home folder
    // is not always three levels deep.
    return std::make_pair(cloud->name, pathSection(path, componentCount(cloud->folder)));
}
