#pragma once

#include <cstdio>

struct zlib_filefunc64_def_s;

// stdio opens of the zip code: both strings are UTF-8; the stream is opened
// without waiting on a FIFO (a reading request is refused for anything but a
// regular file) and is not inherited by child processes. Null on failure,
// with errno set.
FILE* fopenUtf8(const char* path, const char* mode);

// minizip's 64-bit file functions. An archive opened for reading is read
// with pread through a few 64 KiB blocks kept in memory (no system call for
// minizip's many small reads and seeks); one opened for writing is a stdio
// stream from fopenUtf8: existing "r+b", create "wb".
void fillZipFileFunctions(zlib_filefunc64_def_s* functions);
