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
// The folder (opened O_PATH) and the last name of a path, as the *at()
// calls take them; -1 with errno (EISDIR for ".", ".." or a trailing slash).
int openParentOf(const QByteArray& path, QByteArray* name);
// A new file with a free hidden name derived from name in folder, created
// exclusively and never through a link; -1 with errno.
int createTemporaryAt(int folder, const QByteArray& name, int mode, QByteArray* temporary);

// Content written into an unnamed file (O_TMPFILE) takes a name only when it
// is put in place, so that a process killed while writing leaves nothing.

// An unnamed file in folder, mode less the umask; -1 with errno, EOPNOTSUPP
// where the file system or the kernel has none or where this process has no
// way to name one (then a temporary beside the name takes its place).
int createUnnamedAt(int folder, int mode);
// Gives the unnamed file the name in folder; false with errno, EEXIST when
// anything is there. unreachable says that this process has no way to name
// it (no /proc, no right to link by descriptor).
bool linkUnnamedAt(int descriptor, int folder, const QByteArray& name, bool* unreachable);
// Gives the unnamed file a hidden name beside name (the temporary), for a
// rename or for a writer that opens it by name. With reclaimable the name
// is the one kept for name, locked through descriptor until it closes: one
// left by a killed process is reclaimed by the next replacement of name.
// Where the file cannot be linked, its bytes, mode, owner and times go into
// a new temporary which then takes the descriptor's number.
bool nameUnnamedAt(int descriptor, int folder, const QByteArray& name, bool reclaimable, QByteArray* temporary);
// Puts the unnamed file at name in folder, replacing a file or link there:
// linked where the name is free, else named beside it and renamed over it
// (at once when nameTaken says that something was there).
bool putUnnamedInPlace(int descriptor, int folder, const QByteArray& name, bool nameTaken);
// Whether the writes of descriptor reached the file system without a
// reported error (a close of a duplicate, as a file system that writes on
// close reports them), leaving descriptor open.
bool flushed(int descriptor);

} // namespace FileServicesInternal
