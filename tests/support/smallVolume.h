#pragma once

// A small file system made full or nearly full, for the tests of what a
// write does without room. Header only; the mount needs root and is made in
// a private mount namespace of a child process, so that it goes away with it.

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace SmallVolume {

// Gives this process a private mount namespace.
inline bool privateMounts()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of 64 KiB (and at most inodes inodes, when given) at folder.
inline bool mountAt(const QString& folder, int inodes = 0)
{
    QByteArray options("size=64k");
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

inline qint64 freeBytes(const QString& folder)
{
    struct statvfs facts;
    return ::statvfs(QFile::encodeName(folder).constData(), &facts) == 0
               ? qint64(facts.f_bavail) * qint64(facts.f_frsize)
               : -1;
}

inline qint64 freeInodes(const QString& folder)
{
    struct statvfs facts;
    return ::statvfs(QFile::encodeName(folder).constData(), &facts) == 0 ? qint64(facts.f_favail) : -1;
}

// Fills the volume that holds folder through a file folder/filler until a
// write fails for room, then gives back left bytes.
inline bool fillLeaving(const QString& folder, qint64 left)
{
    const int descriptor = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(descriptor, block.constData(), size_t(block.size())) > 0) {
    }
    bool full = errno == ENOSPC;
    struct stat facts;
    if (full && left > 0)
        full = ::fstat(descriptor, &facts) == 0 && facts.st_size >= left
               && ::ftruncate(descriptor, facts.st_size - left) == 0;
    ::close(descriptor);
    return full;
}

// Takes every free inode of the volume with empty files folder/spare-N, then
// gives back left of them.
inline bool takeInodesLeaving(const QString& folder, int left)
{
    QStringList made;
    for (int number = 0;; ++number) {
        const QString name = folder + QStringLiteral("/spare-%1").arg(number);
        const int descriptor =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
            break;
        ::close(descriptor);
        made.append(name);
    }
    if (errno != ENOSPC || made.size() < left)
        return false;
    for (int i = 0; i < left; ++i)
        QFile::remove(made.takeLast());
    return true;
}

} // namespace SmallVolume
