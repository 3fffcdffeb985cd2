/*
 * Gathers the product's installation state (data and temporary folders, the user-identifier file,
 * installed versions and machine and user file associations) and renders it as HTML with reveal
 * and remove links. buildText and errors read only fields that collect fills, so load and
 * handleLink both run collect before buildText. An association link acts only on a key in the list
 * currently shown; after any link the state is gathered and drawn again.
 */
#include "sections/supportQuillaraData.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/sharedHelpers.h"
#include "app/supportTools.h"
#include "platform/programFolders.h"
#include "tools/windowsTools.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QVariant>

#include <algorithm>

namespace {

// The link texts that buildText emits and handleLink compares against; the two association
// prefixes are followed directly by the association key.
const QString productName = QStringLiteral("Quillara");
const QString deleteAppDataLink = QStringLiteral("deleteAppData");
const QString deleteTempFilesLink = QStringLiteral("deleteTempFiles");
const QString machineLinkPrefix = QStringLiteral("removeMachineExtension");
const QString userLinkPrefix = QStringLiteral("removeUserExtension");

// The identifier is a few dozen bytes; a huge file there is not read whole.
const qint64 maxUuidBytes = 64 * 1024;

// The label padded by what it shows, then escaped, so that keys holding
// "&" or "<" line up like the others.
QString escapedSubLabel(const QString& label)
{
    // Padding uses the unescaped length: "ab" gets 8 spaces, and a label of 10 or more characters
    // gets none because qMax clamps the negative width to zero.
    const int width = 10;
    return SupportTools::escape(label) + QString(qMax(0, width - int(label.size())), QLatin1Char(' '));
}

} // namespace

struct SupportQuillaraData::Private
{
    QString appDataFolder;
    QString tempFolder;
    QString uuidText;
    QString uuidFile;
    // Install folder mapped to its version text, from the registry and from the program folders.
    QHash<QString, QString> versions;
    QStringList machineAssociations;
    QStringList userAssociations;
    SupportQuillaraData* owner = nullptr;
};

SupportQuillaraData::SupportQuillaraData()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportQuillaraData::~SupportQuillaraData() = default;

QStringList SupportQuillaraData::errors() const
{
    QStringList list;
    // Before collect has run, every path is empty, so the report lists both folders and the UUID
    // file as not found.
    if (d->appDataFolder.isEmpty() || !QFileInfo::exists(d->appDataFolder))
        list.append(QStringLiteral("Application Data folder not found."));
    if (d->tempFolder.isEmpty() || !QFileInfo::exists(d->tempFolder))
        list.append(QStringLiteral("Temporary Files folder not found."));
    // A missing file or empty path reports "not found"; an existing file that reads as empty text
    // reports "empty".
    if (!d->uuidFile.isEmpty() && QFileInfo::exists(d->uuidFile)) {
        if (d->uuidText.isEmpty())
            list.append(QStringLiteral("UUID file empty."));
    } else {
        list.append(QStringLiteral("UUID file not found."));
    }
    return list;
}

QString SupportQuillaraData::name() const
{
    return productName;
}

int SupportQuillaraData::type() const
{
    return SupportDataType::Quillara;
}

void SupportQuillaraData::load()
{
    collect();
    buildText();
}

void SupportQuillaraData::collect()
{
    // An unknown roaming folder leaves all three paths empty: nothing at the
    // file system's root is ever shown, read or removed.
    d->appDataFolder = appDataPath(productName);
    d->tempFolder = tempPath(productName);
    d->uuidFile = d->appDataFolder.isEmpty() ? QString() : d->appDataFolder + QStringLiteral("/userUUID.txt");
    d->uuidText = FileDirTools::decodeText(FileDirTools::readFileHead(d->uuidFile, maxUuidBytes));
    collectAssociations();
    collectVersions();
}

void SupportQuillaraData::collectAssociations()
{
    d->machineAssociations = WindowsTools::associationKeys(productName, true);
    // Sorted for a stable listing; removeAssociationLink checks links against these same lists.
    std::sort(d->machineAssociations.begin(), d->machineAssociations.end());
    d->userAssociations = WindowsTools::associationKeys(productName, false);
    std::sort(d->userAssociations.begin(), d->userAssociations.end());
}

void SupportQuillaraData::collectVersions()
{
    d->versions.clear();
    // Both sides are lowercased, so the match ignores case: "Quillara 5" is kept, "Quillara
    // Viewer" is skipped.
    const QString product = productName.toLower();
    const QString viewer = QStringLiteral("viewer");
    const QList<InstalledProgram> programs = WindowsTools::installedPrograms();
    for (const InstalledProgram& program : programs) {
        const QString displayName = program.value(InstalledProgramField::DisplayName).toLower();
        if (!displayName.contains(product) || displayName.contains(viewer))
            continue;
        // QHash::insert replaces, so two registry entries with the same install location keep the
        // later one's version.
        d->versions.insert(program.value(InstalledProgramField::InstallLocation),
                           program.value(InstalledProgramField::DisplayVersion));
    }
    // The program folders: a registry entry for the same folder wins.
    const QStringList found = ProgramFolders::findPrograms(productName + QLatin1Char('/') + productName
                                                           + QStringLiteral(".exe"));
    for (const QString& exe : found) {
        const QString folder = FileDirTools::parentPath(exe, 1);
        // The lookup is an exact, case-sensitive string match, so a folder spelled differently
        // from the registry's location adds a second row.
        if (!d->versions.contains(folder))
            d->versions.insert(folder, fileProductVersion(exe));
    }
}

void SupportQuillaraData::buildText()
{
    QString& html = text();
    SupportTools::clearText(html);

    // Problems come first, set off from the details by two breaks.
    const QString problems = errorsHtml();
    if (!problems.isEmpty()) {
        SupportTools::appendLine(html, problems);
        SupportTools::appendBreaks(html, 2);
    }

    const auto appendFolder = [&html](const QString& label, const QString& folder, const QString& removeName) {
        // An empty folder gets its label and "Does Not Exist" only, with no reveal or remove link,
        // so no link can ever name an empty path.
        if (folder.isEmpty())
            SupportTools::appendLine(html, label, QVariant(), pathStatus(folder));
        else
            SupportTools::appendLine(html, label, SupportTools::fileLink(folder), pathStatus(folder),
                                     SupportTools::removeLink(removeName));
        SupportTools::appendBreaks(html, 1);
    };
    appendFolder(QStringLiteral("Application Data:"), d->appDataFolder, deleteAppDataLink);
    appendFolder(QStringLiteral("Temporary Files:"), d->tempFolder, deleteTempFilesLink);

    SupportTools::appendLine(html, QStringLiteral("UUID:"), SupportTools::escape(d->uuidText));
    SupportTools::appendBreaks(html, 2);

    // QHash order is unspecified; the sorted keys keep the Versions list in the same order every
    // time.
    QStringList folders = d->versions.keys();
    std::sort(folders.begin(), folders.end());
    if (!folders.isEmpty()) {
        SupportTools::appendLine(html, QStringLiteral("Versions:"));
        SupportTools::appendBreaks(html, 1);
        for (const QString& folder : std::as_const(folders)) {
            SupportTools::appendLine(html, QStringLiteral("  "), SupportTools::fileLink(folder),
                                     SupportTools::escape(d->versions.value(folder)));
            SupportTools::appendBreaks(html, 1);
        }
        SupportTools::appendBreaks(html, 1);
    }

    // Machine associations are listed first, then the user ones.
    appendAssociations(false);
    appendAssociations(true);
}

void SupportQuillaraData::appendAssociations(bool user)
{
    QString& html = text();
    SupportTools::appendLine(html, user ? QStringLiteral("File Associations (User):")
                                        : QStringLiteral("File Associations (Machine):"));
    SupportTools::appendBreaks(html, 1);
    const QStringList& keys = user ? d->userAssociations : d->machineAssociations;
    const QString& prefix = user ? userLinkPrefix : machineLinkPrefix;
    for (const QString& key : keys) {
        // The remove link carries prefix plus key; removeAssociationLink strips the prefix to get
        // the key back.
        SupportTools::appendSubLine(html, escapedSubLabel(key), SupportTools::removeLink(prefix + key));
        SupportTools::appendBreaks(html, 1);
    }
    SupportTools::appendBreaks(html, 1);
}

void SupportQuillaraData::appendAllAssociations()
{
    appendAssociations(false);
    appendAssociations(true);
}

void SupportQuillaraData::removeAssociations(bool user)
{
    // Removes every key in the stored list but leaves the lists and text as they were;
    // removeAllAssociations refreshes them afterwards.
    const QStringList keys = user ? d->userAssociations : d->machineAssociations;
    for (const QString& key : keys)
        WindowsTools::removeAssociation(key, productName, !user);
}

void SupportQuillaraData::removeAllAssociations()
{
    removeAssociations(false);
    removeAssociations(true);
    // Collected only after both passes, so the lists and text reflect the registry after every
    // removal.
    collect();
    buildText();
}

bool SupportQuillaraData::hasAssociations() const
{
    return !d->machineAssociations.isEmpty() || !d->userAssociations.isEmpty();
}

bool SupportQuillaraData::removeAppDataFolder()
{
    // Deleted for good, after the tab's backup question: the button is the
    // way to the Recycle Bin. A link inside goes as a link, never what it
    // leads to.
    if (d->appDataFolder.isEmpty())
        return false;
    // The result reports whether removal succeeded; an empty folder path returns false without
    // touching the disk.
    return FileDirTools::removeDirectory(d->appDataFolder);
}

void SupportQuillaraData::removeAssociationLink(const QString& link)
{
    // Example: "removeUserExtension.txt" is a user link with key ".txt"; a text starting with
    // neither prefix is ignored.
    const bool machine = link.startsWith(machineLinkPrefix);
    if (!machine && !link.startsWith(userLinkPrefix))
        return;
    const QString key = link.mid(machine ? machineLinkPrefix.size() : userLinkPrefix.size());
    // Only a key of the list on show: a made-up link changes nothing.
    const QStringList& shown = machine ? d->machineAssociations : d->userAssociations;
    // A link equal to the bare prefix has an empty key and is refused along with any key not on
    // show.
    if (key.isEmpty() || !shown.contains(key)) {
        qDebug().noquote() << QStringLiteral("Not a listed association:") << key;
        return;
    }
    // The third argument is true for machine associations, the same meaning removeAssociations
    // passes as !user.
    if (!WindowsTools::removeAssociation(key, productName, machine))
        qDebug().noquote() << QStringLiteral("Failed to remove association:") << key;
}

void SupportQuillaraData::handleLink(const QString& link)
{
    if (link == deleteAppDataLink) {
        // The result is not checked here; the refresh below shows the outcome through the folder's
        // status.
        removeAppDataFolder();
    } else if (link == deleteTempFilesLink) {
        // Temporary files may go for good; an empty path names nothing.
        if (!d->tempFolder.isEmpty())
            FileDirTools::removeDirectory(d->tempFolder);
    } else if (link.startsWith(machineLinkPrefix) || link.startsWith(userLinkPrefix)) {
        removeAssociationLink(link);
    } else {
        qWarning().noquote() << QStringLiteral("Unsupported link clicked:") << link;
    }
    // Runs after every link, supported or not, so the text always matches the disk and registry.
    collect();
    buildText();
}
