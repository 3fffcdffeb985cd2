#pragma once

#include <cstdio>

struct zlib_filefunc64_def_s;

// stdio opens of the zip code: both strings are UTF-8; the stream is opened
// without waiting on a FIFO (a reading request is refused for anything but a
// regular file) and is not inherited by child processes. Null on failure,
// with errno set.
FILE* fopenUtf8(const char* path, const char* mode);

// minizip's 64-bit stdio file functions, with the archive opened through
// fopenUtf8: read "rb", existing "r+b", create "wb".
void fillZipFileFunctions(zlib_filefunc64_def_s* functions);
