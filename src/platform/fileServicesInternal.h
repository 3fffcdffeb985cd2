#pragma once

// Shared by the file services' own sources only; callers use fileServices.h,
// fileDescriptor.h and fileReplacement.h.

#include "platform/fileStatus.h"

#include <QByteArray>
#include <QString>

#include <ctime>

struct stat;

namespace FileServicesInternal {

// The bytes that the system calls take; a path holding a NUL character is
// refused with EINVAL (the kernel would take the text before it).
bool nativeName(const QString& path, QByteArray& name);
// The same for a path that must name something: an empty one is refused with
// ENOENT before any system call sees it.
bool nonEmptyNativeName(const QString& path, QByteArray& name);
// The two times as utimensat and futimens take them; a null pointer leaves
// that time as it is.
void fillTimes(timespec times[2], const timespec* access, const timespec* modification);
FileStatus statusFrom(const struct stat& info);
// Which file the status is of; whether two are of one file.
FileKey keyOf(const struct stat& info);
bool sameInode(const struct stat& first, const struct stat& second);
// The folder (opened O_PATH) and the last name of a path, as the *at()
// calls take them; -1 with errno (EISDIR for ".", ".." or a trailing slash).
int openParentOf(const QByteArray& path, QByteArray* name);
// Renames from (in fromFolder) to to (in toFolder) without ever replacing
// what is there (EEXIST): renameat2 with RENAME_NOREPLACE, or where the file
// system lacks it, a hard link and the old name's removal for anything but a
// folder, else a look at the name and a rename. AT_FDCWD takes paths.
bool renameNoReplaceAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);
// A hidden name beside name in its folder: a dot, name (cut to leave room,
// never inside a UTF-8 character) and a suffix of six letters and digits
// made from salt.
QByteArray hiddenName(QByteArray name, quint32 salt);
// name cut to at most size bytes, never inside a UTF-8 character where the
// bytes are UTF-8.
QByteArray cutName(QByteArray name, int size);

} // namespace FileServicesInternal
