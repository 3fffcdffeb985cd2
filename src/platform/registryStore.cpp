/*
 * Keeps one parsed copy of the registry JSON file in a process-wide cache guarded by a mutex, and
 * decides when that copy must be rebuilt. read() and modify() both go through refresh(). refresh()
 * compares the file's stat identity against the cache, and for a recently changed file also a
 * content hash. When they differ it rereads the file with readStoreFile, parses it, adds the
 * predefined keys and swaps in the new cache. modify() takes the lock file before refreshing,
 * applies the writer to a copy, saves it, and then points the cache at what it wrote. A damaged
 * file is renamed aside only while the lock is held.
 */
#include "platform/registryStore.h"

#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/newFolders.h"
#include "platform/sharedFileLock.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper bound in bytes for the store, checked against both the stat size and the bytes actually
// read; 64 * 1024 * 1024 is 64 MiB.
const qint64 maximumStoreSize = qint64(64) * 1024 * 1024;
// A file changed this recently may change again without a new time stamp
// (time stamps are coarse), so it is also compared by content, at most this
// often.
const int racySeconds = 3;
// Within this many milliseconds of the last content check, a recent file is trusted on its stat
// identity alone; after that, refresh rereads and rehashes it.
const int recentCheckIntervalMs = 20;
// Problems reported once each; the oldest are forgotten beyond this many.
const int maximumRememberedReports = 64;

// A snapshot of stat fields used to tell whether the store file changed. Missing and Failed carry
// only an errno in error; two identities are equal only when every field matches, nanosecond times
// included.
struct FileIdentity
{
    enum Kind { Missing, Failed, Present };
    Kind kind = Missing;
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info)
    {
        FileIdentity identity;
        identity.kind = Present;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.mode = info.st_mode;
        identity.size = info.st_size;
        identity.modified = info.st_mtim;
        identity.changed = info.st_ctim;
        return identity;
    }

    bool operator==(const FileIdentity& other) const
    {
        return kind == other.kind && error == other.error && device == other.device && inode == other.inode
            && mode == other.mode && size == other.size && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

    // True when the later of the modification and status-change times lies within racySeconds of
    // now; e.g. with now at second 1000, a time of 997 counts as recent and 996 does not.
    bool isRecent() const
    {
        if (kind != Present)
            return false;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const time_t latest = std::max(modified.tv_sec, changed.tv_sec);
        return latest >= now.tv_sec - racySeconds;
    }
};

// What the path names, following a symbolic link; a link that leads nowhere
// is itself what is there.
FileIdentity identityOfPath(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) == 0)
        return FileIdentity::of(info);
    FileIdentity identity;
    identity.error = errno;
    // stat follows links, so on ENOENT lstat is tried: a dangling link comes back Present with the
    // link's own mode, which readStoreFile then rejects as not a regular file.
    if (identity.error == ENOENT && ::lstat(path.constData(), &info) == 0)
        return FileIdentity::of(info);
    // Any other error, such as EACCES, is Failed and keeps its errno for the report.
    identity.kind = identity.error == ENOENT ? FileIdentity::Missing : FileIdentity::Failed;
    return identity;
}

QString describeKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device");
    if (S_ISLNK(mode))
        return QStringLiteral("it is a symbolic link that leads nowhere");
    return QStringLiteral("it is not a regular file");
}

QString tooLarge()
{
    return QStringLiteral("it is larger than %1 MiB").arg(maximumStoreSize / (1024 * 1024));
}

// Outcome of one read: bytes are filled only when status is Read, reason explains an Unreadable
// status, and identity is the last stat taken, even on failure.
struct StoreFile
{
    enum Status { Missing, Unreadable, Read };
    Status status = Missing;
    FileIdentity identity;
    QString reason;
    QByteArray bytes;
};

// Reads the store without ever waiting on it: its kind is checked before it
// is opened, it is opened without blocking and checked again, and no more
// than the size limit is read.
StoreFile readStoreFile(const QString& path)
{
    StoreFile file;
    const QByteArray native = QFile::encodeName(path);
    file.identity = identityOfPath(native);
    // Every failure path sets Unreadable, stores the reason, drops any partial bytes and returns a
    // copy of file.
    auto unreadable = [&file](const QString& reason) {
        file.status = StoreFile::Unreadable;
        file.reason = reason;
        file.bytes.clear();
        return file;
    };
    // A missing file is not an error; refresh treats it as an empty, writable store.
    if (file.identity.kind == FileIdentity::Missing)
        return file;
    if (file.identity.kind == FileIdentity::Failed)
        return unreadable(QString::fromLocal8Bit(std::strerror(file.identity.error)));
    if (!S_ISREG(file.identity.mode))
        return unreadable(describeKind(file.identity.mode));
    if (file.identity.size > maximumStoreSize)
        return unreadable(tooLarge());

    // O_NONBLOCK keeps open from hanging if a pipe replaced the file after the stat check;
    // O_NOCTTY keeps a terminal from becoming the controlling terminal.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return unreadable(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        return unreadable(QString::fromLocal8Bit(std::strerror(error)));
    }
    // The identity is taken again from the open descriptor, so it describes the file actually read
    // even if the path was replaced between stat and open.
    file.identity = FileIdentity::of(info);
    if (!S_ISREG(info.st_mode) || info.st_size > maximumStoreSize) {
        ::close(descriptor);
        return unreadable(S_ISREG(info.st_mode) ? tooLarge() : describeKind(info.st_mode));
    }
    file.bytes.reserve(qsizetype(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(descriptor);
            return unreadable(QString::fromLocal8Bit(std::strerror(error)));
        }
        if (got == 0)
            break;
        // Catches a file that grew after fstat: the read fails as soon as the running total would
        // pass the limit.
        if (file.bytes.size() + got > maximumStoreSize) {
            ::close(descriptor);
            return unreadable(tooLarge());
        }
        file.bytes.append(buffer, got);
    }
    ::close(descriptor);
    file.status = StoreFile::Read;
    return file;
}

// Keys that always exist on the system this program was made for; a fresh
// store has them too, so that they can be opened for writing.
// HKEY_USERS\<SID>\Environment is HKEY_CURRENT_USER\Environment.
void addPredefinedKeys(RegistryTree& tree)
{
    // Walks down the path and creates each missing key; keys that already exist are returned as
    // they are.
    auto ensurePath = [](RegistryNode& root, const QStringList& path) {
        RegistryNode* node = &root;
        for (const QString& name : path)
            node = &node->ensureSubkey(name);
    };
    RegistryNode& user = tree.hive(RegistryHive::CurrentUser);
    ensurePath(user, {"SOFTWARE", "Classes"});
    ensurePath(user, {"Environment"});
    RegistryNode& machine = tree.hive(RegistryHive::LocalMachine);
    ensurePath(machine, {"SOFTWARE", "Classes"});
    ensurePath(machine, {"SOFTWARE", "WOW6432Node", "Microsoft", "Windows", "CurrentVersion", "Uninstall"});
    ensurePath(machine, {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor", "0"});
}

// The parsed store and what it was parsed from.
struct Cache
{
    // False only before the first refresh; once set, path and identity describe the last file
    // looked at.
    bool valid = false;
    QString path;
    FileIdentity identity;
    // Hash of the bytes last parsed or saved, compared when the stat identity is unchanged.
    size_t contentHash = 0;
    // Whether the file was recent at the last check; such a file is rehashed once
    // recentCheckIntervalMs has passed.
    bool recent = false;
    QElapsedTimer checked; // since the content was last compared
    // A damaged store that could not be set aside for want of the lock: a
    // change tries again.
    bool retryUnderLock = false;
    RegistryTree tree;
    // Whether modify may save over the file; false for an unreadable file and for a corrupt one
    // still in place.
    bool writable = false;
};

struct StoreState
{
    // Serializes read, modify and setLockWait, so refresh, the cache and the report set are used
    // by one thread at a time.
    QMutex mutex;
    Cache cache;
    QSet<QString> reported; // problems already written to the debug output
    QQueue<QString> reportOrder;
    // Milliseconds modify waits for the lock file.
    int lockWait = 5000;
};

StoreState& state()
{
    static StoreState instance;
    return instance;
}

// Runs under the mutex held by refresh's callers. It remembers at most maximumRememberedReports
// messages; when full, the oldest queued one is forgotten and can be reported again.
void reportOnce(const QString& message)
{
    StoreState& store = state();
    if (store.reported.contains(message))
        return;
    if (store.reportOrder.size() >= maximumRememberedReports)
        store.reported.remove(store.reportOrder.dequeue());
    store.reported.insert(message);
    store.reportOrder.enqueue(message);
    qDebug().noquote() << message;
}

size_t hashOf(const QByteArray& bytes)
{
    // A fixed seed, so equal bytes always hash equal within the process.
    return qHashBits(bytes.constData(), size_t(bytes.size()), 0);
}

QString lockPath(const QString& path)
{
    return path + QStringLiteral(".lock");
}

// Renames a damaged store out of the way without replacing anything.
QString setAside(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    // Tries name.corrupt, then name.corrupt.1 through .999; returns the new name, or an empty
    // string when every name is taken or a rename fails.
    for (int number = 0; number < 1000; ++number) {
        const QString aside = number == 0 ? path + QStringLiteral(".corrupt")
                                          : path + QStringLiteral(".corrupt.%1").arg(number);
        const QByteArray to = QFile::encodeName(aside);
        // RENAME_NOREPLACE fails with EEXIST rather than overwrite an earlier set-aside file.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        // EINVAL or ENOSYS mean the flag is not supported; any other error gives up.
        if (errno != EINVAL && errno != ENOSYS)
            return QString();
        // A file system without the no-replace rename.
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        return QFile::rename(path, aside) ? aside : QString();
    }
    return QString();
}

// Brings the cache up to date with the file. locked tells whether this
// process holds the store's lock file.
void refresh(StoreState& store, const QString& path, bool locked)
{
    Cache& cache = store.cache;
    // A corrupt file that could not be set aside is reparsed once the lock is held, even if
    // unchanged, so that it can be set aside now.
    const bool retry = locked && cache.retryUnderLock;
    const bool samePath = cache.valid && cache.path == path;
    // Fast path: the same path, no retry owed, either not recent or checked under 20 ms ago, and
    // an identical stat identity.
    if (samePath && !retry && (!cache.recent || cache.checked.elapsed() < recentCheckIntervalMs)
        && identityOfPath(QFile::encodeName(path)) == cache.identity)
        return;

    StoreFile file = readStoreFile(path);
    // Same identity and same hash keep the tree and renew only the recent flag and timer; an
    // unreadable file with the same identity also keeps the old cache.
    if (samePath && !retry && file.identity == cache.identity
        && (file.status != StoreFile::Read || hashOf(file.bytes) == cache.contentHash)) {
        cache.recent = file.identity.isRecent();
        cache.checked.start();
        return;
    }

    // The cache is rebuilt in fresh and swapped in only at the end, so an older tree never mixes
    // with a new one.
    Cache fresh;
    fresh.checked.start();
    fresh.valid = true;
    fresh.path = path;
    fresh.identity = file.identity;
    switch (file.status) {
    case StoreFile::Missing:
        // No file yet: an empty tree plus the predefined keys; the first save creates the file.
        fresh.writable = true;
        break;
    // writable stays false, so the unreadable file is never overwritten.
    case StoreFile::Unreadable:
        reportOnce(QStringLiteral("Registry store %1 cannot be read (%2); registry changes are refused.")
                       .arg(path, file.reason));
        break;
    case StoreFile::Read: {
        fresh.contentHash = hashOf(file.bytes);
        fresh.recent = file.identity.isRecent();
        QString error;
        if (RegistryStore::parse(file.bytes, fresh.tree, &error)) {
            fresh.writable = true;
            break;
        }
        if (!locked) {
            // Setting the file aside is a change: it is done under the lock,
            // after reading the file again. A read waits for no other
            // process: with the lock held elsewhere it starts empty, and
            // the next change sets the file aside.
            SharedFileLock lock(lockPath(path));
            QString why;
            // A zero wait takes the lock only if it is free, then reruns refresh as the locked
            // path, which reads the file again before setting it aside.
            if (lock.lock(0, &why)) {
                refresh(store, path, true);
                return;
            }
            // With another process holding the lock, an empty writable tree is served, and
            // retryUnderLock makes the next modify reparse the file and set it aside.
            if (lock.failure() == SharedFileLock::HeldByAnother) {
                fresh.tree = RegistryTree();
                fresh.writable = true;
                fresh.retryUnderLock = true;
                break;
            }
        }
        // Reached with the lock held, or after a lock failure of another kind; in that case aside
        // stays empty and changes are refused.
        QString aside;
        // The file is renamed only if the path still names the file just parsed, so a file
        // replaced meanwhile is not set aside.
        if (locked && identityOfPath(QFile::encodeName(path)) == file.identity)
            aside = setAside(path);
        if (aside.isEmpty()) {
            reportOnce(QStringLiteral("Registry store %1 is corrupt (%2) and could not be set aside; "
                                      "registry changes are refused.")
                           .arg(path, error));
            fresh.retryUnderLock = true;
        } else {
            reportOnce(QStringLiteral("Registry store %1 is corrupt (%2); kept as %3, starting empty.")
                           .arg(path, error, aside));
            // After the rename the path is normally missing, which makes the store writable; if
            // another file already appeared there, changes are refused until a later refresh.
            fresh.identity = identityOfPath(QFile::encodeName(path));
            fresh.recent = false;
            fresh.writable = fresh.identity.kind == FileIdentity::Missing;
        }
        break;
    }
    }
    // Every rebuilt tree gets the predefined keys, even after a failed read; they reach the file
    // only when a change is saved.
    addPredefinedKeys(fresh.tree);
    cache = std::move(fresh);
}

bool save(const QString& path, const QByteArray& bytes)
{
    // A link to a regular file stays: the file it leads to is replaced.
    FileReplacement file(FileReplacement::throughLink(path));
    if (file.open() && file.write(bytes) && file.commit(true))
        return true;
    // errno from whichever of open, write or commit failed first is the one logged.
    const int failure = errno;
    qDebug().noquote() << QStringLiteral("Failed to write the registry store %1: %2")
                              .arg(path, FileServices::errnoText(failure));
    return false;
}

} // namespace

QString RegistryStore::filePath()
{
    // Computed on every call, and refresh compares it with the cached path, so a different
    // location starts a fresh cache.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/korvanta-registry.json");
}

void RegistryStore::read(const std::function<void(const RegistryTree&, bool)>& reader)
{
    // Never waits on the lock file. reader runs while the non-recursive mutex is held, so it must
    // not call read, modify or setLockWait.
    StoreState& store = state();
    QMutexLocker locker(&store.mutex);
    refresh(store, filePath(), false);
    reader(store.cache.tree, store.cache.writable);
}

bool RegistryStore::modify(const std::function<bool(RegistryTree&)>& writer)
{
    StoreState& store = state();
    QMutexLocker locker(&store.mutex);
    const QString path = filePath();
    // The folder must exist before the lock file beside the store can be created.
    NewFolders::makePrivatePath(QFileInfo(path).absolutePath());
    SharedFileLock lock(lockPath(path));
    QString why;
    if (!lock.lock(store.lockWait, &why)) {
        qDebug().noquote() << QStringLiteral("Registry store %1 could not be locked (%2); the change is refused.")
                                  .arg(path, why);
        return false;
    }
    // Refreshing under the lock lets the writer see what another process last saved, so its update
    // is not lost.
    refresh(store, path, true);
    Cache& cache = store.cache;
    if (!cache.writable)
        return false;
    // The writer gets a copy; if it declines or the save fails, the cached tree is left as it was.
    RegistryTree changed = cache.tree;
    if (!writer(changed))
        return false;
    const QByteArray bytes = serialize(changed);
    if (!save(path, bytes))
        return false;
    cache.tree = std::move(changed);
    // The cache now follows the saved file, so the next refresh finds the identity unchanged and
    // skips rereading.
    cache.identity = identityOfPath(QFile::encodeName(path));
    cache.contentHash = hashOf(bytes);
    cache.recent = cache.identity.isRecent();
    cache.checked.start();
    // The save replaced any corrupt file, so no retry is owed.
    cache.retryUnderLock = false;
    return true;
}

void RegistryStore::setLockWait(int milliseconds)
{
    QMutexLocker locker(&state().mutex);
    // Takes effect from the next modify call.
    state().lockWait = milliseconds;
}
