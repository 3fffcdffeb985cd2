#pragma once

#include "platform/fileDescriptor.h"

#include <QByteArray>
#include <QString>

// Bytes in an unnamed file in memory (memfd), which a reader that only takes
// file names (QSettings) opens by path(). Nothing of it is on any disk or in
// any folder, and it is gone with the object or the process, however that
// ends. Each one has a modification time no other one of this process had,
// so that a reader that trusts a name it has read before by its size and time
// never takes one for another at the same descriptor number.
class MemoryFile
{
public:
    explicit MemoryFile(const QByteArray& bytes);

    // False (with errno) when no such file could be made and filled.
    bool isValid() const { return descriptor.isValid(); }
    // "/proc/self/fd/N"; empty when not valid.
    QString path() const;
    // Empty when path() opens this very file now; else why not ("no /proc",
    // "Too many open files", ...). A reader by name that cannot open it may
    // take it for a missing file, read as empty.
    QString unopenableBecause() const;

private:
    FileDescriptor descriptor;
};
