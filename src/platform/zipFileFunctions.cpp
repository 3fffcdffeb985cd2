#include "platform/zipFileFunctions.h"

#include "platform/fileServices.h"

#include <QString>

#include <minizip/ioapi.h>

#include <cerrno>

FILE* fopenUtf8(const char* path, const char* mode)
{
    if (!path || !mode || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    return FileServices::openStream(QString::fromUtf8(path), QString::fromUtf8(mode));
}

namespace {

voidpf ZCALLBACK openArchive(voidpf, const void* filename, int mode)
{
    const char* streamMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        streamMode = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        streamMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        streamMode = "wb";
    if (!filename || !streamMode)
        return nullptr;
    return fopenUtf8(static_cast<const char*>(filename), streamMode);
}

} // namespace

void fillZipFileFunctions(zlib_filefunc64_def_s* functions)
{
    fill_fopen64_filefunc(functions);
    functions->zopen64_file = openArchive;
}
