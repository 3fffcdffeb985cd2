/*
 * Forwards each LinkSafeFile call unchanged, so the descriptors, results and errno are those of
 * FileServices and FileDescriptor.
 */
#include "platform/linkSafeFile.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

int LinkSafeFile::createNew(const QString& path, int mode)
{
    return FileServices::createNewFile(path, mode);
}

int LinkSafeFile::openForWriting(const QString& path, int mode)
{
    return FileServices::openOrCreateForWriting(path, mode);
}

bool LinkSafeFile::sameFile(int first, int second)
{
    return FileDescriptor::sameFile(first, second);
}
