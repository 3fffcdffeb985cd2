#pragma once

#include "fileFixtures.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <minizip/zip.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Archives of folder trees built at run time, and trees too deep for paths
// (beyond PATH_MAX), read and removed through descriptors.
namespace ZipTrees {

struct TreeEntry
{
    QByteArray name;      // ending in "/" for a folder
    QByteArray content;
    int mode = -1;        // the stored Unix mode with its type bits; -1 none
    quint32 dosTime = 0;  // 0: 1980-01-01 00:00
};

// Stored entries, made on Unix.
inline bool writeTreeZip(const QString& path, const QList<TreeEntry>& entries)
{
    zipFile archive = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!archive)
        return false;
    bool ok = true;
    for (const TreeEntry& entry : entries) {
        zip_fileinfo info = {};
        info.dosDate = entry.dosTime ? entry.dosTime : (1u << 21) | (1u << 16);
        if (entry.mode >= 0)
            info.external_fa = uLong(entry.mode) << 16;
        ok = ok
            && zipOpenNewFileInZip4_64(archive, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, 0)
                == ZIP_OK
            && zipWriteInFileInZip(archive, entry.content.constData(), unsigned(entry.content.size())) == ZIP_OK
            && zipCloseFileInZip(archive) == ZIP_OK;
    }
    return zipClose(archive, nullptr) == ZIP_OK && ok;
}

// "d/" repeated depth times: the path of the folder at that depth.
inline QByteArray nested(int depth, const QByteArray& name = "d")
{
    QByteArray path;
    for (int i = 0; i < depth; ++i)
        path += name + '/';
    return path;
}

// The folder entries d/, d/d/, ... down to depth, each stored with mode.
inline QList<TreeEntry> nestedFolders(int depth, int mode)
{
    QList<TreeEntry> entries;
    for (int i = 1; i <= depth; ++i)
        entries.append({nested(i), QByteArray(), mode});
    return entries;
}

// The modes of the folders d, d/d, ... below top down to depth (fewer when
// the chain ends early), each opened from its parent without a path.
inline QList<int> modesAlong(const QString& top, int depth)
{
    QList<int> modes;
    int folder = ::open(top.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && folder >= 0; ++i) {
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
        struct stat facts;
        if (folder >= 0 && ::fstat(folder, &facts) == 0)
            modes.append(int(facts.st_mode & 07777));
    }
    if (folder >= 0)
        ::close(folder);
    return modes;
}

// The content of the file name in the folder at depth below top; "<missing>"
// when it cannot be read.
inline QByteArray contentAlong(const QString& top, int depth, const char* name)
{
    int folder = ::open(top.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && folder >= 0; ++i) {
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    const int file = folder >= 0 ? ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (folder >= 0)
        ::close(folder);
    if (file < 0)
        return "<missing>";
    return FileFixtures::readAllFrom(file);
}

// Removes the folder and everything below it, however deep, holding one
// descriptor at a time: down through the first sub-folder of each, up
// through "..". Modes without write or search permission are opened up on
// the way.
inline void removeDeep(const QString& path)
{
    std::vector<QByteArray> names; // from the top's parent down
    const QByteArray native = path.toLocal8Bit();
    const qsizetype slash = native.lastIndexOf('/');
    int folder = ::open(slash > 0 ? native.left(slash).constData() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    names.push_back(native.mid(slash + 1));
    ::fchmodat(folder, names.back().constData(), 0700, 0);
    int current = ::openat(folder, names.back().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    while (current >= 0) {
        QByteArray sub;
        const int listed = ::dup(current);
        DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
        while (dirent* entry = listing ? ::readdir(listing) : nullptr) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat facts;
            if (::fstatat(current, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode)) {
                if (sub.isEmpty())
                    sub = name;
            } else {
                ::unlinkat(current, entry->d_name, 0);
            }
        }
        if (listing)
            ::closedir(listing);
        else if (listed >= 0)
            ::close(listed);
        if (!sub.isEmpty()) {
            ::fchmodat(current, sub.constData(), 0700, 0);
            const int next = ::openat(current, sub.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                ::close(current);
                current = next;
                names.push_back(sub);
                continue;
            }
        }
        // Empty (or a sub-folder that cannot be entered): gone, and on with
        // its parent.
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        if (parent < 0)
            return;
        ::unlinkat(parent, names.back().constData(), AT_REMOVEDIR);
        names.pop_back();
        if (names.empty()) {
            ::close(parent);
            return;
        }
        current = parent;
    }
}

} // namespace ZipTrees
