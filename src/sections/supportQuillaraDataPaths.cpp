// The product's standard paths and its custom data files.
#include "sections/supportQuillaraData.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/directoryStream.h"
#include "platform/fileServices.h"
#include "platform/treeComparison.h"
#include "services/baseSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

// The roaming application-data folder; empty when the system names none, so
// that no path is ever made at the root of the file system.
QString roamingFolder()
{
    return FileDirTools::shellFolderPath(0).value_or(QString());
}

} // namespace

QString SupportQuillaraData::appDataPath(const QString& productName)
{
    const QString roaming = roamingFolder();
    if (roaming.isEmpty() || productName.isEmpty())
        return QString();
    // One arg() call: a "%1" inside the roaming folder's name must stay text.
    return QStringLiteral("%1/%2").arg(roaming, productName);
}

QString SupportQuillaraData::tempPath(const QString& productName)
{
    const QString roaming = roamingFolder();
    if (roaming.isEmpty() || productName.isEmpty())
        return QString();
    return QStringLiteral("%1/%2/temp").arg(roaming, productName);
}

QString SupportQuillaraData::preferencesFilePath(const QString& productName)
{
    // The file's name without opening it: a damaged or special file there
    // has no settings object, yet its place is still worth showing.
    return BaseSettings::settingsFilePath(productName);
}

QStringList SupportQuillaraData::extraApplicationDataPaths(const QString& productName)
{
    Q_UNUSED(productName);
    return QStringList();
}

const QSet<QString>& SupportQuillaraData::customDataNames()
{
    static const QSet<QString> names{
        QStringLiteral("customCommonFeatures.ftrs"),
        QStringLiteral("customEnzymeSets.xml"),
        QStringLiteral("addedUsageTables.xml"),
        QStringLiteral("databases"),
        QStringLiteral("customGeneticCodes.xml"),
        QStringLiteral("customOrganisms.txt"),
        QStringLiteral("customPeptideCodingSequences.xml"),
        QStringLiteral("customTransformationStrains.xml"),
    };
    return names;
}

QStringList SupportQuillaraData::customDataFiles(const QString& folder)
{
    QStringList present;
    if (folder.isEmpty())
        return present;
    const QDir dir(folder);
    for (const QString& name : customDataNames()) {
        // A link that leads nowhere counts too: its data cannot be backed
        // up, and the user is to hear that before anything is removed.
        if (dir.exists(name) || QFileInfo(dir.filePath(name)).isSymLink())
            present.append(name);
    }
    return present;
}

namespace {

using FolderChain = std::vector<FileKey>;

bool backUpEntry(const QString& source, const QString& target, FolderChain& chain);

bool backupFailed(const QString& source, const QString& target, const QString& reason)
{
    qDebug().noquote() << QStringLiteral("Failed to back up \"%1\" to \"%2\". %3").arg(source, target, reason);
    return false;
}

// The copy of a folder holds its links as links; the data is removed after
// the backup, and a link's target may go with it (or later), so every link
// in the copy is replaced by what it leads to. sourcePath and copyPath are
// the same folder in the source and in the copy, by the bytes of the names.
bool resolveLinksInCopy(const QByteArray& sourcePath, const QByteArray& copyPath, FolderChain& chain)
{
    DirectoryStream stream(FileServices::openFolder(copyPath, FileServices::NoFollowLinks));
    if (!stream.isOpen())
        return backupFailed(QFile::decodeName(sourcePath), QFile::decodeName(copyPath),
                            FileDirTools::appendLastErrorText(QStringLiteral("Could not open the copy.")));
    const std::optional<FileStatus> here = FileServices::nativeStatus(sourcePath, FileServices::FollowLinks);
    if (!here)
        return backupFailed(QFile::decodeName(sourcePath), QFile::decodeName(copyPath),
                            FileDirTools::appendLastErrorText(QStringLiteral("Could not read the folder.")));
    // Listed first: a link replaced while the folder is being read could
    // show up again under its name.
    std::vector<DirectoryStream::Entry> entries;
    for (DirectoryStream::Entry entry; stream.next(entry);)
        entries.push_back(entry);
    if (stream.error() != 0)
        return backupFailed(QFile::decodeName(sourcePath), QFile::decodeName(copyPath),
                            FileDirTools::appendErrorText(QStringLiteral("Could not list the copy."), unsigned(stream.error())));
    chain.push_back(here->key);
    bool ok = true;
    for (const DirectoryStream::Entry& entry : entries) {
        if (!ok)
            break;
        const QByteArray sourceEntry = sourcePath + '/' + entry.name;
        const QByteArray copyEntry = copyPath + '/' + entry.name;
        if (entry.type == DT_DIR) {
            ok = resolveLinksInCopy(sourceEntry, copyEntry, chain);
        } else if (entry.type == DT_LNK) {
            // Both paths must survive a QString to be copied by name.
            if (!DirectoryStream::roundTrips(sourceEntry) || !DirectoryStream::roundTrips(copyEntry)) {
                ok = backupFailed(DirectoryStream::printableName(sourceEntry), DirectoryStream::printableName(copyEntry),
                                  QStringLiteral("The link's name cannot be copied by name."));
            } else if (!FileServices::removeFileAt(stream.descriptor(), entry.name)) {
                ok = backupFailed(QFile::decodeName(sourceEntry), QFile::decodeName(copyEntry),
                                  FileDirTools::appendLastErrorText(QStringLiteral("Could not replace the link.")));
            } else {
                ok = backUpEntry(QFile::decodeName(sourceEntry), QFile::decodeName(copyEntry), chain);
            }
        }
    }
    chain.pop_back();
    return ok;
}

// Copies what source leads to (itself, or the target of a link, of a link
// to a link, ...) to target, which must not exist: a folder's tree or a
// file's bytes, read back and compared before it counts. A link that leads
// nowhere, or back into a folder being copied, fails the backup.
bool backUpEntry(const QString& source, const QString& target, FolderChain& chain)
{
    const QString resolved = QFileInfo(source).canonicalFilePath();
    const std::optional<FileStatus> info =
        resolved.isEmpty() ? std::nullopt : FileServices::status(resolved, FileServices::FollowLinks);
    if (!info)
        return backupFailed(source, target, QStringLiteral("It leads to nothing that can be read."));
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink())
        return backupFailed(source, target, QStringLiteral("Something is already there."));
    QString errors;
    if (!info->isFolder()) {
        if (!FileDirTools::copyFile(resolved, target, &errors, true) || !TreeComparison::sameContent(resolved, target))
            return backupFailed(source, target, errors);
        return true;
    }
    if (std::find(chain.cbegin(), chain.cend(), info->key) != chain.cend())
        return backupFailed(source, target, QStringLiteral("The link leads back into a folder being copied."));
    if (!FileDirTools::copyRecursively(resolved, target, &errors) || !TreeComparison::sameContent(resolved, target))
        return backupFailed(source, target, errors);
    return resolveLinksInCopy(QFile::encodeName(resolved), QFile::encodeName(target), chain);
}

} // namespace

bool SupportQuillaraData::copyCustomDataFiles(const QString& from, const QString& to)
{
    const QStringList names = customDataFiles(from);
    for (const QString& name : names) {
        FolderChain chain;
        if (!backUpEntry(QDir(from).filePath(name), QDir(to).filePath(name), chain))
            return false;
    }
    return true;
}

QString SupportQuillaraData::pathStatus(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStringLiteral("Does Not Exist");
    return QFileInfo(path).isWritable() ? QStringLiteral("OK") : QStringLiteral("Not Writable");
}
