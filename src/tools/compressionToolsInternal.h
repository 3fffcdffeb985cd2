#pragma once

#include <QByteArray>
#include <QString>

// What the stream and zip halves of CompressionTools share.
namespace CompressionInternal {

// A new file beside the destination that takes the destination's place only
// when commit() succeeds; otherwise it is removed when the object ends. The
// destination is never opened, so a link or a FIFO there is replaced, never
// followed or written into. A regular file there passes on its mode, and its
// owner and group where the process may set them.
class SiblingTemporaryFile
{
public:
    explicit SiblingTemporaryFile(const QString& destination);
    ~SiblingTemporaryFile();
    SiblingTemporaryFile(const SiblingTemporaryFile&) = delete;
    SiblingTemporaryFile& operator=(const SiblingTemporaryFile&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    int fileDescriptor() const { return descriptor; }
    // The file's own path, for writers that open it by name.
    QString temporaryPath() const;
    // Writes everything or logs why not.
    bool write(const char* data, qint64 count);
    // Bytes written so far.
    qint64 size() const { return written; }
    // Drops what was written after the first count bytes.
    bool truncate(qint64 count);
    // Sets the last-write time (seconds since 1970) before the rename.
    bool setModificationTime(qint64 seconds);
    bool commit();

private:
    QString destinationPath;
    QByteArray temporaryName;
    int descriptor = -1;
    qint64 written = 0;
    bool committed = false;
};

// Reads up to count bytes; 0 at the end, -1 on an error (logged).
qint64 readSome(int descriptor, char* buffer, qint64 count, const QString& path);

// True when both paths name one file (by text or by identity).
bool sameFile(const QString& a, const QString& b);

// The single file entry of the archive (with skipMacOsFolder, "__MACOSX/"
// entries aside) written onto the destination file; an entry larger than
// limit bytes (negative: no limit) is refused.
bool extractSingleEntry(const QString& zipPath, bool skipMacOsFolder, const QString& destination, qint64 limit = -1);

} // namespace CompressionInternal
