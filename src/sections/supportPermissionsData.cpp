#include "sections/supportPermissionsData.h"

#include "_fileDirTools/directoryWalker.h"
#include "app/supportTools.h"
#include "sections/supportQuillaraData.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {
const QString deletePathLink = QStringLiteral("deletePath");
}

struct SupportPermissionsData::Private
{
    QMap<QString, bool> paths;
    SupportPermissionsData* owner = nullptr;
};

SupportPermissionsData::SupportPermissionsData()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportPermissionsData::~SupportPermissionsData() = default;

QStringList SupportPermissionsData::errors() const
{
    int notWritable = 0;
    for (const bool writable : std::as_const(d->paths)) {
        if (!writable)
            ++notWritable;
    }
    if (notWritable > 0)
        return QStringList{QStringLiteral("%1 paths are not writable.").arg(notWritable)};
    return QStringList();
}

QString SupportPermissionsData::name() const
{
    return QStringLiteral("Permissions");
}

int SupportPermissionsData::type() const
{
    return SupportDataType::Permissions;
}

void SupportPermissionsData::load()
{
    collectPaths();
    buildText();
}

void SupportPermissionsData::collectPaths()
{
    d->paths.clear();
    const QString product = SupportQuillaraData().name();
    const QString preferencesFile = SupportQuillaraData::preferencesFilePath(product);
    checkPathAndEntries(SupportQuillaraData::appDataPath(product));
    checkPathAndEntries(SupportQuillaraData::tempPath(product));
    // Without a settings location there is no folder to look in; an empty
    // name would otherwise stand for the working folder.
    if (!preferencesFile.isEmpty()) {
        const QString preferencesFolder = QFileInfo(preferencesFile).absolutePath();
        checkEntries(preferencesFolder, QStringLiteral("*quillara*"));
        checkEntries(preferencesFolder, QStringLiteral("*Quillara*"));
    }
}

void SupportPermissionsData::checkPath(const QString& path)
{
    if (path.isEmpty())
        return;
    d->paths.insert(path, QFileInfo(path).isWritable());
}

void SupportPermissionsData::checkPathAndEntries(const QString& path)
{
    if (path.isEmpty())
        return;
    if (QFile::exists(path))
        checkPath(path);
    checkEntries(path, QStringLiteral("*"));
}

void SupportPermissionsData::checkEntries(const QString& folder, const QString& pattern)
{
    if (folder.isEmpty())
        return;
    DirectoryWalker walker(folder, true, pattern, DirectoryWalker::Files | DirectoryWalker::Folders);
    walker.setMaxDepth(3);
    for (const QString& path : walker.entries())
        d->paths.insert(path, QFileInfo(path).isWritable());
}

void SupportPermissionsData::buildText()
{
    QString& html = text();
    SupportTools::clearText(html);
    const QString errors = errorsHtml();
    if (!errors.isEmpty()) {
        SupportTools::appendLine(html, errors);
        SupportTools::appendBreaks(html, 2);
    }
    for (auto it = d->paths.cbegin(); it != d->paths.cend(); ++it) {
        const QString line = QStringLiteral("%1 %2 %3")
                                 .arg(it.value() ? QStringLiteral("OK") : QStringLiteral("Not Writable"),
                                      SupportTools::fileLink(it.key()),
                                      SupportTools::removeLink(deletePathLink + it.key()));
        SupportTools::appendLine(html, line);
        SupportTools::appendBreaks(html, 1);
    }
}

void SupportPermissionsData::handleLink(const QString& link)
{
    if (link.startsWith(deletePathLink)) {
        const QString path = link.mid(deletePathLink.size());
        // Only a path this section listed may go: a link made up elsewhere
        // must not reach anything else on the disk.
        if (d->paths.contains(path))
            trashPath(path);
        else
            qWarning().noquote() << QStringLiteral("Not a listed path, left alone: \"%1\"").arg(path);
    } else {
        qWarning().noquote() << "Unsupported link clicked:" << link;
    }
    collectPaths();
    buildText();
}

const QMap<QString, bool>& SupportPermissionsData::paths() const
{
    return d->paths;
}
