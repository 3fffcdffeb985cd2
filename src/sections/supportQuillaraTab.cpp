#include "sections/supportQuillaraTab.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/supportTools.h"
#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/mountTable.h"
#include "sections/supportQuillaraData.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QHash>

namespace {

const QString deleteAppDataLink = QStringLiteral("deleteAppData");

// Something is there, also a link that leads nowhere.
bool present(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A folder of the data tree, by identity. One that could not be listed
// hides what lies below it, so all of that counts as data too.
struct DataFolder
{
    QByteArray path;
    bool listed = true;
};
using DataFolders = QHash<FileKey, DataFolder>;

// Records a folder whose entries cannot be read. Its status needs no read
// permission, so its identity is still known.
void recordUnlisted(const FileKey& key, const QByteArray& path, int error, DataFolders& folders)
{
    qDebug().noquote() << QStringLiteral("Could not list \"%1\": %2. Everything below it counts as application data.")
                              .arg(DirectoryStream::printableName(path), FileServices::errnoText(error));
    if (!key.isNull())
        folders.insert(key, DataFolder{path, false});
}

// Every folder of the tree of the open folder descriptor (taken), the top
// included, by device and inode. Links are not followed; a folder met twice
// (a bind mount of one of its ancestors) is walked once.
void collectFolders(int descriptor, const QByteArray& path, DataFolders& folders)
{
    const FileKey self = FileDescriptor::key(descriptor);
    DirectoryStream stream(descriptor);
    if (self.isNull()) {
        qDebug().noquote() << FileDirTools::appendLastErrorText(
            QStringLiteral("Could not look into \"%1\".").arg(DirectoryStream::printableName(path)));
        return;
    }
    if (!stream.isOpen()) {
        recordUnlisted(self, path, stream.error(), folders);
        return;
    }
    if (folders.contains(self))
        return;
    folders.insert(self, DataFolder{path, true});
    DirectoryStream::Entry entry;
    while (stream.next(entry)) {
        if (entry.type != DT_DIR)
            continue;
        const QByteArray below = path + '/' + entry.name;
        const int folder = DirectoryStream::openFolder(stream.descriptor(), entry.name);
        if (folder >= 0) {
            collectFolders(folder, below, folders);
            continue;
        }
        const int error = errno;
        const std::optional<FileStatus> facts =
            FileServices::statusAt(stream.descriptor(), entry.name, FileServices::NoFollowLinks);
        if (facts && facts->isFolder() && !folders.contains(facts->key))
            recordUnlisted(facts->key, below, error, folders);
    }
    if (stream.error() != 0) {
        // Cut short: what was not listed is unknown.
        recordUnlisted(self, path, stream.error(), folders);
    }
}

// Whether path is base or lies below it, by whole components.
bool isAtOrBelow(const QString& path, const QString& base)
{
    if (base == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == base || (path.startsWith(base) && path.at(base.size()) == QLatin1Char('/'));
}

// What follows base in path ("" or "/..."); path is at or below base.
QString rest(const QString& path, const QString& base)
{
    return base == QLatin1String("/") ? (path == base ? QString() : path) : path.mid(base.size());
}

// The folder of the mount's file system that the mount shows at path, a
// path at or below its mount point.
QString fileSystemPath(const MountTable::Mount& mount, const QString& path)
{
    const QString shown = (mount.root == QLatin1String("/") ? QString() : mount.root) + rest(path, mount.mountPoint);
    return shown.isEmpty() ? QStringLiteral("/") : shown;
}

// A folder of a file system whose whole tree belongs to the data, and where
// the data shows it.
struct DataRegion
{
    QString device;         // "major:minor", as the mount table names it
    QString fileSystemPath; // within that file system
    QString dataPath;
};

// The data folder on the file system that holds it, and whatever is
// mounted inside the data: a folder below one that cannot be listed is
// part of the data wherever else it is mounted, and only these tell.
QList<DataRegion> dataRegions(const QString& canonicalData, const QList<MountTable::Mount>& table)
{
    QList<DataRegion> regions;
    const MountTable::Mount holder = MountTable::mountOf(canonicalData, table);
    if (!holder.mountPoint.isEmpty())
        regions.append(DataRegion{holder.majorMinor, fileSystemPath(holder, canonicalData), canonicalData});
    for (const MountTable::Mount& mount : table) {
        if (isAtOrBelow(mount.mountPoint, canonicalData))
            regions.append(DataRegion{mount.majorMinor, mount.root, mount.mountPoint});
    }
    return regions;
}

// Whether the canonical folder shows a folder of the data through any mount
// that covers it, a mount hidden below another one included: a bind mount
// of a folder inside the data, also of one that nobody may list, is found
// even though no folder on its way up is the data's.
bool isDataThroughMount(const QString& folder, const QString& canonicalFolder, const QString& canonicalData)
{
    const QList<MountTable::Mount> table = MountTable::mounts();
    const QList<DataRegion> regions = dataRegions(canonicalData, table);
    for (const MountTable::Mount& mount : table) {
        if (mount.majorMinor.isEmpty() || !isAtOrBelow(canonicalFolder, mount.mountPoint))
            continue;
        const QString shown = fileSystemPath(mount, canonicalFolder);
        for (const DataRegion& region : regions) {
            if (region.device != mount.majorMinor || !isAtOrBelow(shown, region.fileSystemPath))
                continue;
            qDebug().noquote() << QStringLiteral("\"%1\" is \"%2\" of the application data, reached through the "
                                                 "mount at \"%3\".")
                                      .arg(folder, region.dataPath + rest(shown, region.fileSystemPath),
                                           mount.mountPoint);
            return true;
        }
    }
    return false;
}

// Whether folder is the data folder or lies inside it, by any path: links
// are resolved, and the folder and every folder on its way up are compared
// by identity with every folder of the data tree, so that a bind mount of
// the data folder or of any folder inside it is found too; what lies below
// a folder that cannot be listed is found through the mount table.
bool isInsideData(const QString& folder, const QString& dataFolder)
{
    const QByteArray data = QFile::encodeName(dataFolder);
    DataFolders dataFolders;
    const int top = FileServices::openFolder(data, FileServices::FollowLinks);
    if (top >= 0) {
        collectFolders(top, data, dataFolders);
    } else {
        const int error = errno;
        const std::optional<FileStatus> facts = FileServices::nativeStatus(data, FileServices::FollowLinks);
        if (!facts || !facts->isFolder())
            return false; // no data folder, nothing to protect
        recordUnlisted(facts->key, data, error, dataFolders);
    }
    const QString canonicalData = QFileInfo(dataFolder).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    QString current = canonicalFolder;
    if (current.isEmpty())
        return false; // not there: making the backup folder fails later
    if (!canonicalData.isEmpty() && isAtOrBelow(current, canonicalData))
        return true;
    while (!current.isEmpty()) {
        const FileKey key = FileServices::key(current, FileServices::FollowLinks);
        const auto found = key.isNull() ? dataFolders.constEnd() : dataFolders.constFind(key);
        if (found != dataFolders.constEnd()) {
            if (!found->listed)
                qDebug().noquote() << QStringLiteral("\"%1\" is or lies in \"%2\", a folder of the application "
                                                     "data that cannot be listed.")
                                          .arg(folder, DirectoryStream::printableName(found->path));
            return true;
        }
        if (current == QLatin1String("/"))
            break;
        const qsizetype cut = current.lastIndexOf(QLatin1Char('/'));
        current = cut <= 0 ? QStringLiteral("/") : current.left(cut);
    }
    return !canonicalData.isEmpty() && isDataThroughMount(folder, canonicalFolder, canonicalData);
}

} // namespace

struct SupportQuillaraTab::Private
{
    SupportQuillaraTab* owner = nullptr;
    QLabel* label = nullptr;
    QPushButton* removeAssociationsButton = nullptr;
    QPointer<QPushButton> repairButton;
    QPushButton* removePreferencesButton = nullptr;
    QPushButton* removeAppDataButton = nullptr;

    SupportQuillaraData* section() const
    {
        return dynamic_cast<SupportQuillaraData*>(owner->data());
    }
};

SupportQuillaraTab::SupportQuillaraTab(SupportData* data)
    : SupportTab(data)
    , d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportQuillaraTab::~SupportQuillaraTab() = default;

void SupportQuillaraTab::createWidgets()
{
    if (d->label)
        return;
    d->label = createLabel();
    d->removeAssociationsButton = new QPushButton(QStringLiteral("Remove All Associations"));
    d->repairButton = new QPushButton(QStringLiteral("Repair Preferences"));
    d->removePreferencesButton = new QPushButton(QStringLiteral("Remove Preferences"));
    d->removeAppDataButton = new QPushButton(QStringLiteral("Remove All Application Data"));

    if (const SupportQuillaraData* section = d->section()) {
        const QString name = section->name();
        d->removeAssociationsButton->setToolTip(QStringLiteral("All %1 file associations will be removed.").arg(name));
        d->removePreferencesButton->setToolTip(
            QStringLiteral("All %1 preferences will be put into the trash bin.").arg(name));
        d->removeAppDataButton->setToolTip(
            QStringLiteral("All %1 file associations, preferences, temporary files,\n"
                           "cached lists of online plasmids, crash reports,\n"
                           "and custom common features will be put into the trash bin.")
                .arg(name));
    }

    connect(d->removeAssociationsButton, &QPushButton::clicked, this, [this]() { removeAllAssociations(); });
    connect(d->repairButton, &QPushButton::clicked, this, [this]() { repairPreferences(); });
    connect(d->removeAppDataButton, &QPushButton::clicked, this, [this]() { removeAllApplicationData(); });
    connect(d->removePreferencesButton, &QPushButton::clicked, this, [this]() { removePreferences(); });

    auto* buttons = createButtonGrid(1);
    buttons->addWidget(d->removeAssociationsButton, 0, 0);
    buttons->addWidget(d->repairButton, 0, 2);
    buttons->addWidget(d->removePreferencesButton, 0, 3);
    buttons->addWidget(d->removeAppDataButton, 0, 4);

    placeLabelAbove(d->label, buttons);
}

void SupportQuillaraTab::refresh()
{
    createWidgets();
    if (SupportQuillaraData* section = d->section())
        d->label->setText(SupportTools::pre(section->text()));
    updateButtons();
}

void SupportQuillaraTab::updateButtons()
{
    const SupportQuillaraData* section = d->section();
    if (!section || !d->label)
        return;
    const QString name = section->name();
    d->removeAssociationsButton->setEnabled(section->hasAssociations());
    d->removePreferencesButton->setEnabled(present(SupportQuillaraData::preferencesFilePath(name)));
    d->removeAppDataButton->setEnabled(present(SupportQuillaraData::appDataPath(name)));
}

bool SupportQuillaraTab::handleLink(const QString& link)
{
    if (link != deleteAppDataLink)
        return SupportTab::handleLink(link);
    SupportQuillaraData* section = d->section();
    if (!section)
        return false;
    if (!backupCustomData(SupportQuillaraData::appDataPath(section->name())))
        return false;
    // The section deletes the folder for good; the button is the way to the
    // Recycle Bin.
    section->handleLink(link);
    return true;
}

void SupportQuillaraTab::removeAllAssociations()
{
    SupportQuillaraData* section = d->section();
    if (!section)
        return;
    section->removeAllAssociations();
    refresh();
}

void SupportQuillaraTab::repairPreferences()
{
    const SupportQuillaraData* section = d->section();
    if (!section)
        return;
    const QString path = SupportQuillaraData::preferencesFilePath(section->name());
    if (!path.isEmpty())
        SupportData::repairPreferences(path);
}

void SupportQuillaraTab::removePreferences()
{
    const SupportQuillaraData* section = d->section();
    if (!section)
        return;
    const QString path = SupportQuillaraData::preferencesFilePath(section->name());
    if (present(path))
        SupportData::trashPath(path);
    refresh();
}

void SupportQuillaraTab::removeAllApplicationData()
{
    SupportQuillaraData* section = d->section();
    if (!section)
        return;
    const QString name = section->name();
    const QString appData = SupportQuillaraData::appDataPath(name);
    if (!backupCustomData(appData))
        return;
    // Everything goes to the Trash; what is not there is not asked for.
    if (present(appData))
        SupportData::trashPath(appData);
    QStringList extra = SupportQuillaraData::extraApplicationDataPaths(name);
    extra.removeIf([](const QString& path) { return !present(path); });
    if (!extra.isEmpty())
        SupportData::trashPaths(extra);
    const QString preferences = SupportQuillaraData::preferencesFilePath(name);
    if (present(preferences))
        SupportData::trashPath(preferences);
    removeAllAssociations();
    section->load();
    refresh();
}

bool SupportQuillaraTab::backupCustomData(const QString& appDataFolder)
{
    const QStringList names = SupportQuillaraData::customDataFiles(appDataFolder);
    if (names.isEmpty())
        return true;

    QMessageBox question(QMessageBox::Question, QStringLiteral("Custom Application Data Found"),
                         QStringLiteral("Some custom data files were found and will be deleted. "
                                        "Would you like to make a backup?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    question.setDetailedText(names.join(QLatin1Char('\n')));
    question.setWindowModality(Qt::WindowModal);
    if (question.exec() != QMessageBox::Yes)
        return false; // No is no removal either

    QString chosen;
    for (;;) {
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Backup Location"), QDir::homePath(),
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        if (chosen.isEmpty())
            return false;
        if (!isInsideData(chosen, appDataFolder))
            break;
        // The backup would go to the Trash with the data it keeps.
        QMessageBox refusal(QMessageBox::Warning, QStringLiteral("Backup Location Not Allowed"),
                            QStringLiteral("The backup cannot be made in \"%1\": that folder is part of the "
                                           "application data in \"%2\", which is about to be removed. "
                                           "Please choose a folder outside it.")
                                .arg(chosen, appDataFolder),
                            QMessageBox::Ok, this);
        refusal.setTextFormat(Qt::PlainText);
        refusal.setWindowModality(Qt::WindowModal);
        refusal.exec();
    }

    // A new folder of our own: mkdir fails rather than filling a folder that
    // appeared in the meantime.
    const QString target = FileDirTools::uniqueFilePath(chosen + QStringLiteral("/Quillara application data"));
    if (QDir().mkdir(target) && SupportQuillaraData::copyCustomDataFiles(appDataFolder, target))
        return true;
    return showBackupFailed(this, appDataFolder);
}

bool SupportQuillaraTab::showBackupFailed(QWidget* parent, const QString& folder)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Backup Failed"),
                    QStringLiteral("The custom application data in \"%1\" could not be backed up.").arg(folder),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    // A path is text, whatever markup it seems to hold.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Cancel and back up the data manually, or continue and permanently lose "
                                          "your custom data (custom common features, custom enzyme sets, etc.)."));
    // Ok loses the data for good: Enter, like Escape, keeps it.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::WindowModal);
    return box.exec() == QMessageBox::Ok;
}
