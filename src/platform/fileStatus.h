#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <ctime>

// Which file a name or descriptor leads to: the device and the inode. Two
// names are the same file exactly when their keys are equal. A null key
// (both zero) means "not known".
struct FileKey
{
    quint64 device = 0;
    quint64 inode = 0;

    bool isNull() const { return device == 0 && inode == 0; }
    friend bool operator==(const FileKey& a, const FileKey& b) { return a.device == b.device && a.inode == b.inode; }
    friend bool operator!=(const FileKey& a, const FileKey& b) { return !(a == b); }
    friend bool operator<(const FileKey& a, const FileKey& b)
    {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
    friend size_t qHash(const FileKey& key, size_t seed = 0) noexcept { return qHashMulti(seed, key.device, key.inode); }
};

// What the file library needs to know of a file, so that no caller needs a
// struct stat: filled by FileServices::status / statusAt / statusOf.
struct FileStatus
{
    enum Kind { Regular, Folder, SymbolicLink, Fifo, Socket, CharacterDevice, BlockDevice, Other };

    Kind kind = Other;
    FileKey key;
    qint64 size = 0;         // bytes; the target's length for a link
    int mode = 0;            // permission bits with set-id and sticky bits (07777)
    quint64 linkCount = 0;   // hard links
    uint owner = 0;          // user id
    uint group = 0;          // group id
    timespec accessTime{};
    timespec modificationTime{};
    timespec changeTime{};   // status change

    bool isRegular() const { return kind == Regular; }
    bool isFolder() const { return kind == Folder; }
    bool isSymbolicLink() const { return kind == SymbolicLink; }
    // A FIFO, socket or device: opening it may wait or have side effects.
    bool isSpecial() const { return kind == Fifo || kind == Socket || kind == CharacterDevice || kind == BlockDevice; }
    // Modification time in whole seconds / microseconds since the epoch.
    qint64 modificationSeconds() const { return qint64(modificationTime.tv_sec); }
    qint64 modificationMicroseconds() const
    {
        return qint64(modificationTime.tv_sec) * 1000000 + qint64(modificationTime.tv_nsec) / 1000;
    }
};
