#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class FileHandle;
class QIODevice;

// Moves data into or out of one file in chunks of a fixed size, through a
// handle that it owns and closes. Every failure is a false result; the
// handle logs what went wrong with the file.
class ChunkedFileCopier
{
public:
    using Consumer = std::function<void(const char* data, qint64 length)>;

    // write: the file is opened for writing, created when missing (a
    // symbolic link is refused rather than written through), and emptied at
    // the first write; otherwise it is opened for reading. A failed open, or
    // a buffer size below 1, makes every operation fail.
    ChunkedFileCopier(const QString& path, int bufferSize, bool write);
    ~ChunkedFileCopier();

    ChunkedFileCopier(const ChunkedFileCopier&) = delete;
    ChunkedFileCopier& operator=(const ChunkedFileCopier&) = delete;

    // Writes what the device holds from its position (for a sequential
    // device: what is available now). A device that gives less than asked
    // fails; the chunks before stay in the file. A file device that is the
    // destination itself (same device and inode) is refused, the file left
    // as it was.
    bool copyFrom(QIODevice* device);
    // Hands the bytes from offset to the end to the consumer, chunk by chunk
    // in file order. An offset beyond the end or a negative one fails; an
    // offset at the end succeeds without a call.
    bool readRange(qint64 offset, Consumer consumer);
    // count bytes from the source's position to the target's position.
    static bool copyBetween(FileHandle& source, FileHandle& target, qint64 count);

    bool isOpen() const;

private:
    bool usable() const;
    // Empties the destination once, before the first bytes go in.
    bool startWriting();

    int chunkSize;
    std::unique_ptr<FileHandle> handle;
    bool emptyBeforeWriting = false;
};
