// The product's standard paths and its custom data files.
#include "sections/supportQuillaraData.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/treeComparison.h"
#include "services/baseSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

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
        if (dir.exists(name))
            present.append(name);
    }
    return present;
}

bool SupportQuillaraData::copyCustomDataFiles(const QString& from, const QString& to)
{
    const QStringList names = customDataFiles(from);
    for (const QString& name : names) {
        const QString source = QDir(from).filePath(name);
        const QString target = QDir(to).filePath(name);
        QString errors;
        bool copied;
        if (FileDirTools::isDirectory(source)) {
            copied = FileDirTools::copyRecursively(source, target, &errors);
        } else {
            // Never over something already in the backup folder.
            const QFileInfo existing(target);
            copied = !existing.exists() && !existing.isSymLink()
                     && FileDirTools::copyFile(source, target, &errors, true);
        }
        // The data is removed after a backup: read the copy back first.
        if (!copied || !TreeComparison::sameContent(source, target)) {
            qDebug().noquote() << QStringLiteral("Failed to back up \"%1\" to \"%2\". %3").arg(source, target, errors);
            return false;
        }
    }
    return true;
}

QString SupportQuillaraData::pathStatus(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStringLiteral("Does Not Exist");
    return QFileInfo(path).isWritable() ? QStringLiteral("OK") : QStringLiteral("Not Writable");
}
