/*
 * Manages one path in the application's temporary folder and removes what lies there when its
 * owner ends. created marks that the path is named, not that a file exists, and pathText holds the
 * path. ensureNamed fills both lazily, even from const accessors, while createFile names the
 * object only after an exclusive create succeeds. Every change of path or owner goes through
 * removeIfOwnedAndChanging, so an auto-deleting object clears its old path first.
 * purgeTemporaryFolder reads the process id at the start of each name to spare the files of other
 * running processes.
 */
#include "tools/temporaryPath.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/directoryStream.h"
#include "platform/fileServices.h"
#include "platform/newFolders.h"
#include "platform/processes.h"
#include "platform/treeRemoval.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>

namespace {

// Shared by every TemporaryPath in the process. Each name takes one value, so failed attempts use
// up values too.
std::atomic<int> counter{0};

// Names tried for one path before giving up.
constexpr int nameAttempts = 1000;

int takeCounterValue()
{
    // compare_exchange_weak reloads value on failure, spurious failures included, so the loop
    // retries until it has incremented the very value it returns.
    int value = counter.load();
    // Wraps to 0 instead of overflowing; names are long gone by then.
    while (!counter.compare_exchange_weak(value, value == INT_MAX ? 0 : value + 1)) {
    }
    return value;
}

QString namedIn(const QString& folder)
{
    // Counter value 3 in process 4711, inside folder /t, gives "/t/4711_3.tmp".
    return QStringLiteral("%1/%2%3").arg(folder, TemporaryPath::nextUniqueName(), QStringLiteral(".tmp"));
}

bool isRemovable(const QString& path)
{
    // Blank and root paths are never removable. A relative path is judged by where it points from
    // the current directory, so "a/.." run from "/" is refused as the root.
    if (path.trimmed().isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    return clean != QLatin1String("/");
}

// The process id a temporary name starts with ("4711_0.tmp", "4711_0abc.xml").
qint64 ownerProcess(const QByteArray& name)
{
    const qsizetype underscore = name.indexOf('_');
    // At most 10 digits may come before the first underscore. "4711_0.tmp" gives 4711, while a
    // leading underscore or a non-digit, as in "x1_0.tmp", gives -1.
    if (underscore <= 0 || underscore > 10)
        return -1;
    qint64 pid = 0;
    for (qsizetype i = 0; i < underscore; ++i) {
        const char c = name.at(i);
        if (c < '0' || c > '9')
            return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

} // namespace

TemporaryPath::TemporaryPath(bool autoDelete)
    : autoDeleteFlag(autoDelete)
{
}

TemporaryPath::TemporaryPath(const QString& path, bool autoDelete)
    : created(true)
    , pathText(path)
    , autoDeleteFlag(autoDelete)
{
}

TemporaryPath::~TemporaryPath()
{
    // created only means named, so a named path with nothing at it still goes through remove,
    // which then finds nothing to delete.
    if (created && autoDeleteFlag)
        remove();
}

TemporaryPath::TemporaryPath(TemporaryPath&& other) noexcept
    : created(other.created)
    , pathText(std::move(other.pathText))
    , autoDeleteFlag(other.autoDeleteFlag)
{
    // The source gives up its path and its auto-delete, so its destructor removes nothing.
    other.created = false;
    other.pathText.clear();
    other.autoDeleteFlag = false;
}

TemporaryPath& TemporaryPath::operator=(TemporaryPath&& other) noexcept
{
    if (this == &other)
        return *this;
    // An unnamed source counts as an empty path, so with auto-delete this object's own non-empty
    // path is removed.
    removeIfOwnedAndChanging(other.created ? other.pathText : QString());
    created = other.created;
    pathText = std::move(other.pathText);
    autoDeleteFlag = other.autoDeleteFlag;
    other.created = false;
    other.pathText.clear();
    other.autoDeleteFlag = false;
    return *this;
}

void TemporaryPath::removeIfOwnedAndChanging(const QString& newPath)
{
    if (created && autoDeleteFlag && pathText != newPath)
        remove();
}

QString TemporaryPath::path() const
{
    // A const call may name the object, since created and pathText are mutable.
    ensureNamed();
    return pathText;
}

void TemporaryPath::setPath(const QString& path)
{
    removeIfOwnedAndChanging(path);
    pathText = path;
    // Even an empty path counts as named. ensureNamed then leaves it empty, and the reshaping
    // methods return without change.
    created = true;
}

void TemporaryPath::setAutoDelete(bool autoDelete)
{
    autoDeleteFlag = autoDelete;
}

bool TemporaryPath::autoDelete() const
{
    return autoDeleteFlag;
}

void TemporaryPath::setSuffix(const QString& suffix)
{
    ensureNamed();
    if (pathText.isEmpty())
        return;
    const QFileInfo info(pathText);
    // absolutePath makes a relative path absolute, and completeBaseName drops only the last
    // suffix. "/t/4711_3.tmp" with "xml" becomes "/t/4711_3.xml" and with "" becomes "/t/4711_3";
    // "a.tar.gz" keeps "a.tar".
    QString reshaped = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    if (!suffix.isEmpty())
        reshaped += QLatin1Char('.') + suffix;
    pathText = reshaped;
}

void TemporaryPath::appendToBaseName(const QString& text)
{
    ensureNamed();
    if (pathText.isEmpty())
        return;
    const QFileInfo info(pathText);
    const QString oldSuffix = info.suffix();
    // "/t/4711_3.tmp" with "abc" becomes "/t/4711_3abc.tmp"; that name no longer passes
    // isTemporaryPath.
    QString reshaped = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + text;
    if (!oldSuffix.isEmpty())
        reshaped += QLatin1Char('.') + oldSuffix;
    pathText = reshaped;
}

void TemporaryPath::setFileName(const QString& name)
{
    // Checked before ensureNamed, so a refused name leaves an unnamed object unnamed.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return;
    ensureNamed();
    // An empty path, set through setPath, takes the bare name.
    pathText = pathText.isEmpty() ? name
                                  : FileDirTools::joinPath(FileDirTools::parentFolderPath(pathText), name);
}

void TemporaryPath::remove()
{
    if (!created || !isRemovable(pathText))
        return;
    const QFileInfo info(pathText);
    // A symbolic link, even one to a folder, takes the file branch, so the link itself is removed
    // and its target stays.
    if (info.isDir() && !info.isSymLink())
        FileDirTools::removeDirectory(pathText);
    else if (FileServices::entryExists(pathText))
        FileDirTools::removeFile(pathText);
}

int TemporaryPath::createFile(int mode)
{
    if (created) {
        // A named object tries its own path once, with no retry; an empty or root path fails with
        // EINVAL.
        if (!isRemovable(pathText)) {
            errno = EINVAL;
            return -1;
        }
        return FileServices::createNewFile(pathText, mode);
    }
    const QString folder = FileDirTools::temporaryFolderPath();
    NewFolders::makePrivatePath(folder);
    // Whatever took a name meanwhile, a link planted there included, is
    // skipped by the exclusive create, not only by a look beforehand.
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QString candidate = namedIn(folder);
        const int descriptor = FileServices::createNewFile(candidate, mode);
        if (descriptor >= 0) {
            pathText = candidate;
            created = true;
            return descriptor;
        }
        // Only a taken name moves on to the next candidate. Any other error returns at once, with
        // errno kept and the object still unnamed.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void TemporaryPath::ensureNamed() const
{
    if (created)
        return;
    const QString folder = FileDirTools::temporaryFolderPath();
    NewFolders::makePrivatePath(folder);
    // A name left behind by an earlier process with the same id is skipped.
    QString candidate;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        candidate = namedIn(folder);
        // Only looks and creates nothing. If all 1000 candidates exist, the loop ends on the last
        // one and that name is used anyway.
        if (!FileServices::entryExists(candidate))
            break;
    }
    pathText = candidate;
    created = true;
}

QString TemporaryPath::nextUniqueName()
{
    // Process 4711 with counter value 12 gives "4711_12".
    return QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(takeCounterValue());
}

bool TemporaryPath::isTemporaryPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    // ".." could otherwise lead a path that starts with the folder out of it.
    const QString clean = QDir::cleanPath(path);
    // Files in subfolders of the temporary folder also qualify, since only the file's base name is
    // checked below.
    if (!clean.startsWith(FileDirTools::temporaryFolderPath() + QLatin1Char('/')))
        return false;
    // "4711_3.tmp" splits into "4711" and "3" and passes; "4711_3abc" and "a_b_c" fail.
    const QStringList parts = QFileInfo(clean).completeBaseName().split(QLatin1Char('_'));
    if (parts.size() != 2)
        return false;
    bool firstOk = false;
    bool secondOk = false;
    parts.at(0).toInt(&firstOk);
    parts.at(1).toInt(&secondOk);
    return firstOk && secondOk;
}

void TemporaryPath::purgeTemporaryFolder(const QStringList& keep)
{
    const QString folder = FileDirTools::temporaryFolderPath();
    // A relative, blank or root temporary folder is never purged.
    if (!QDir::isAbsolutePath(folder) || !isRemovable(folder))
        return;
    const QByteArray folderBytes = QFile::encodeName(QDir::cleanPath(folder));
    // A temporary folder replaced by a link to elsewhere is not emptied.
    DirectoryStream stream(FileServices::openFolder(folderBytes, FileServices::NoFollowLinks));
    if (!stream.isOpen())
        return;
    // Listed in full first: removing while reading may skip entries.
    QList<QByteArray> names;
    DirectoryStream::Entry entry;
    while (stream.next(entry))
        names.append(entry.name);

    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const QByteArray& name : names) {
        // keep holds decoded full paths, so only a name that survives decoding unchanged can match
        // an entry of keep.
        if (DirectoryStream::roundTrips(name)
            && keep.contains(folder + QLatin1Char('/') + QFile::decodeName(name)))
            continue;
        const qint64 owner = ownerProcess(name);
        // Names of this process, and names that start with no process id, are purged. Another
        // process's names are purged only once that process no longer exists.
        if (owner > 0 && owner != ownPid && Processes::exists(owner))
            continue;
        TreeRemoval::Target target(folderBytes + '/' + name);
        if (target.kind() == TreeRemoval::Target::Folder || target.kind() == TreeRemoval::Target::Other)
            target.remove();
    }
}

QDebug operator<<(QDebug debug, const TemporaryPath& path)
{
    const QDebugStateSaver saver(debug);
    // path() names an unnamed object, so printing one gives it a path that it will later try to
    // remove when autoDelete is on.
    debug.nospace() << "path=" << path.path() << " autodelete=" << path.autoDelete();
    return debug;
}
