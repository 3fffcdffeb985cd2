#pragma once

#include <QByteArray>
#include <QString>

// What the stream and zip halves of CompressionTools share.
namespace CompressionInternal {

// A new file beside the destination that takes the destination's place only
// when commit() succeeds; otherwise it is removed when the object ends. The
// destination is never opened, so a link or a FIFO there is replaced, never
// followed or written into.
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
    // Sets the last-write time (seconds since 1970) before the rename.
    bool setModificationTime(qint64 seconds);
    bool commit();

private:
    QString destinationPath;
    QByteArray temporaryName;
    int descriptor = -1;
    bool committed = false;
};

// Reads up to count bytes; 0 at the end, -1 on an error (logged).
qint64 readSome(int descriptor, char* buffer, qint64 count, const QString& path);

// True when both paths name one file (by text or by identity).
bool sameFile(const QString& a, const QString& b);

// The file entry called name (exactly) of the archive, written onto the
// destination file.
bool extractZipEntry(const QString& zipPath, const QString& name, const QString& destination);

} // namespace CompressionInternal
