#pragma once

#include <QString>

#include <cstdio>
#include <memory>

struct zlib_filefunc64_def_s;

// stdio opens of the zip code: both strings are UTF-8; the stream is opened
// without waiting on a FIFO (a reading request is refused for anything but a
// regular file) and is not inherited by child processes. Null on failure,
// with errno set.
FILE* fopenUtf8(const char* path, const char* mode);

// minizip's 64-bit file functions: an archive is one descriptor, read with
// pread through a few 64 KiB blocks kept in memory (no system call for
// minizip's many small reads and seeks) and written with pwrite through a
// buffer that gathers its many small writes.
void fillZipFileFunctions(zlib_filefunc64_def_s* functions);
// The same for an archive written into a file the caller holds open (the
// name minizip is given then only names it); the descriptor stays the
// caller's.
void fillZipFileFunctions(zlib_filefunc64_def_s* functions, int descriptor);

// The same for reading an archive whose end record the caller found itself:
// minizip reads a duplicate of the caller's descriptor and takes the file to
// end at end, so what follows (a comment longer than minizip looks back
// over) stays unseen, and to start at start, so that bytes before the
// archive (a self-extractor's stub) are unseen too and its offsets hold as
// stated, zip64 ones included. The view need live only while minizip opens.
struct ZipReadView
{
    int descriptor = -1;
    qint64 end = 0;
    qint64 start = 0;
};
void fillZipFileFunctions(zlib_filefunc64_def_s* functions, const ZipReadView* view);

// The archive handle that minizip returned for the archive this thread opened
// last through these functions is made known, so that its bytes can be read
// directly; it is forgotten when minizip closes the archive.
void registerZipArchive(const void* handle);
// Up to count bytes of a known archive at offset, short only at its end;
// -1 with errno (EBADF for a handle opened otherwise).
qint64 readZipArchive(const void* handle, char* into, qint64 count, qint64 offset);
// The size of a known archive; -1 for a handle opened otherwise.
qint64 zipArchiveSize(const void* handle);
// The path a known archive was opened by; empty for a handle opened otherwise.
QString zipArchivePath(const void* handle);
// Data a reader keeps with a known archive, released when minizip closes it.
void attachToZipArchive(const void* handle, std::shared_ptr<void> data);
// Null for an archive without it or a handle opened otherwise.
std::shared_ptr<void> zipArchiveAttachment(const void* handle);
