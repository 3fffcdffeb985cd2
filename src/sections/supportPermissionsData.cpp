#include "sections/supportPermissionsData.h"

#include "_fileDirTools/directoryWalker.h"
#include "app/supportTools.h"
#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "sections/supportQuillaraData.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString deletePathLink = QStringLiteral("deletePath");
constexpr int walkDepth = 3;

// The entries of a walk that a QString path cannot name: a name that is not
// valid UTF-8, or anything below a folder with such a name. The walker leaves
// them out; this walk takes the same way (same depth, same name pattern, each
// folder once, links never entered) by the bytes of the names and records
// them under their names with \xNN escapes.
class UnnameableEntries
{
public:
    UnnameableEntries(const QString& pattern, QMap<QString, bool>& found)
        : all(pattern == QLatin1String("*"))
        , expression(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive))
        , found(found)
    {
    }

    void walk(const QString& folder)
    {
        const QString absolute = QDir(folder).absolutePath();
        const int descriptor = FileServices::openFolder(QFile::encodeName(absolute), FileServices::FollowLinks);
        if (descriptor >= 0)
            walkFolder(descriptor, absolute, true, 1);
    }

private:
    void walkFolder(int descriptor, const QString& shown, bool nameable, int depth)
    {
        DirectoryStream stream(descriptor);
        if (!stream.isOpen())
            return;
        const int fd = stream.descriptor();
        const FileKey self = FileDescriptor::key(fd);
        if (self.isNull() || visited.contains(self))
            return;
        visited.insert(self);
        const QString prefix = shown.endsWith(QLatin1Char('/')) ? shown : shown + QLatin1Char('/');
        DirectoryStream::Entry entry;
        while (stream.next(entry)) {
            if (!all && !expression.match(QString::fromUtf8(entry.name)).hasMatch())
                continue;
            const bool entryNameable = nameable && DirectoryStream::roundTrips(entry.name);
            const QString path = prefix + DirectoryStream::printableName(entry.name);
            // Writable as QFileInfo tells it for a path: access(), through a link.
            if (!entryNameable)
                found.insert(path, FileServices::isAccessibleAt(fd, entry.name, FileServices::Writable));
            if (entry.type == DT_DIR && depth < walkDepth) {
                const int child = DirectoryStream::openFolder(fd, entry.name);
                if (child >= 0)
                    walkFolder(child, path, entryNameable, depth + 1);
            }
        }
    }

    bool all;
    QRegularExpression expression;
    QMap<QString, bool>& found;
    QSet<FileKey> visited;
};

} // namespace

struct SupportPermissionsData::Private
{
    QMap<QString, bool> paths;
    QMap<QString, bool> unnameable;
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
    for (const QMap<QString, bool>* map : {&d->paths, &d->unnameable}) {
        for (const bool writable : *map) {
            if (!writable)
                ++notWritable;
        }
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
    d->unnameable.clear();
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
    walker.setMaxDepth(walkDepth);
    for (const QString& path : walker.entries())
        d->paths.insert(path, QFileInfo(path).isWritable());
    UnnameableEntries(pattern, d->unnameable).walk(folder);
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
    // Both lists in one order. A path no link can name exactly gets none:
    // only its name, with the bytes that are not UTF-8 as \xNN.
    auto named = d->paths.cbegin();
    auto unnamed = d->unnameable.cbegin();
    while (named != d->paths.cend() || unnamed != d->unnameable.cend()) {
        const bool takeNamed = unnamed == d->unnameable.cend()
                               || (named != d->paths.cend() && named.key() <= unnamed.key());
        const auto& it = takeNamed ? named : unnamed;
        const QString status = it.value() ? QStringLiteral("OK") : QStringLiteral("Not Writable");
        const QString line = takeNamed ? QStringLiteral("%1 %2 %3")
                                             .arg(status, SupportTools::fileLink(it.key()),
                                                  SupportTools::removeLink(deletePathLink + it.key()))
                                       : QStringLiteral("%1 %2").arg(status, SupportTools::safeText(it.key()));
        SupportTools::appendLine(html, line);
        SupportTools::appendBreaks(html, 1);
        if (takeNamed)
            ++named;
        else
            ++unnamed;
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

const QMap<QString, bool>& SupportPermissionsData::unnameablePaths() const
{
    return d->unnameable;
}
