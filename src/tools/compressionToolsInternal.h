#pragma once

#include "platform/fileReplacement.h"

#include <QByteArray>
#include <QString>

// What the stream and zip halves of CompressionTools share.
namespace CompressionInternal {

// The output of a tool: new content that takes the destination's place
// only when commit() succeeds (a FileReplacement, with the count of bytes
// written and a debug line for each failure). A link there is replaced,
// never followed; a folder, FIFO, socket or device there is refused. A
// regular file there passes on its permissions, but not its set-id bits, and
// its owner and group where the process may set them; a new file gets
// newFileMode less the umask.
class SiblingTemporaryFile
{
public:
    explicit SiblingTemporaryFile(const QString& destination, int newFileMode = 0666);
    SiblingTemporaryFile(const SiblingTemporaryFile&) = delete;
    SiblingTemporaryFile& operator=(const SiblingTemporaryFile&) = delete;

    bool isOpen() const { return replacement.isOpen(); }
    bool replacesFile() const { return replacement.replacesFile(); }
    // Writes everything or logs why not.
    bool write(const char* data, qint64 count);
    // Bytes written so far.
    qint64 size() const { return written; }
    // Sets the last-write time (seconds since 1970) before the rename.
    bool setModificationTime(qint64 seconds);
    bool commit();

private:
    FileReplacement replacement;
    qint64 written = 0;
};

// Reads up to count bytes; 0 at the end, -1 on an error (logged).
qint64 readSome(int descriptor, char* buffer, qint64 count, const QString& path);

// True when both paths name one file (by text or by identity).
bool sameFile(const QString& a, const QString& b);

// The single file entry of the archive (with skipMacOsFolder, "__MACOSX/"
// entries aside) written onto the destination file; an entry larger than
// limit bytes (negative: no limit) is refused. Messages name label (the
// zip path when empty).
bool extractSingleEntry(const QString& zipPath, bool skipMacOsFolder, const QString& destination, qint64 limit = -1,
                        const QString& label = QString());

// Called, when set, each time an extraction has made a folder and before it
// opens it: the tests widen that gap with it.
extern void (*afterFolderMade)(const QByteArray& name);

} // namespace CompressionInternal
