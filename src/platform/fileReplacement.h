#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

// New content for a file, written into an unnamed file in its folder
// (O_TMPFILE) that takes the destination's name only when it is put in place:
// readers see the old file or the new one, never a part, a failure at any
// step leaves the destination as it was, and a process killed meanwhile
// leaves no copy behind. Where the file system has no unnamed files (or this
// process no way to name one), a temporary file beside it, created
// exclusively and never through a link, is renamed over it. A link at the
// destination is replaced, never written through. A replaced file's mode is
// kept, and its owner and group where the process may set them; a new file
// gets newFileMode less the umask. An uncommitted file is removed when the
// object goes.
class FileReplacement
{
public:
    explicit FileReplacement(const QString& destination, int newFileMode = 0666);
    // The destination as the entry name of a folder the caller holds open,
    // so that nothing is looked up by path again; the object keeps its own
    // duplicate of the descriptor. destination names it in messages only.
    FileReplacement(int folderDescriptor, const QByteArray& entryName, const QString& destination,
                    int newFileMode = 0666);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the file for the new content; false with errno (EISDIR when the destination is
    // a folder, EINVAL for an empty path or a FIFO, socket or device there).
    bool open();
    bool isOpen() const { return descriptorValue >= 0; }
    // The new content's descriptor for writing; -1 when not open.
    int descriptor() const { return descriptorValue; }
    QString destination() const { return destinationPath; }
    // Whether open() found a regular file there, whose mode the new one took.
    bool replacesFile() const { return replacing; }
    // The new content's own path, for writers that open it by name: asking
    // gives an unnamed file a hidden name beside the destination, which a
    // killed process leaves behind until the next replacement of the same
    // destination removes it. Empty when not open or when no name could be
    // given (errno says why).
    QString temporaryPath() const;

    // All the bytes, or false with errno (ENOSPC on a full disk).
    bool write(const char* data, qint64 count);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // The modification time the file will have in place.
    bool setModificationTime(const timespec& modification);
    // Puts the new content in place (fsync first when sync is true) and
    // closes it. Replaces whatever is there; with noReplace an existing
    // destination is left alone and the call fails with EEXIST.
    bool commit(bool sync = false, bool noReplace = false);
    // Drops the new content; the destination stays as it was.
    void discard();

    // The file a link at path leads to, else path itself: replacing that
    // keeps the link, as a user who made it expects.
    static QString throughLink(const QString& path);

    // The whole replacement in one call.
    static bool replaceContents(const QString& destination, const QByteArray& bytes, bool sync = false,
                                int newFileMode = 0666);

    // Two replacements put in place as a pair: both are complete (synced
    // first with sync) and named beside their destinations before either
    // rename, and when the second
    // cannot follow, the first destination gets its old file back (a new one
    // goes again). Only where names cannot be exchanged (renameat2
    // RENAME_EXCHANGE) may a failed second leave the first replaced.
    static bool commitBoth(FileReplacement& first, FileReplacement& second, bool sync = false);

private:
    QString destinationPath;
    QByteArray nativeDestination;
    QByteArray name;          // last component of the destination
    mutable QByteArray temporaryName; // beside it, in folder; empty while unnamed
    int newMode;
    int folder = -1;          // the destination's folder, held for the rename
    int givenFolder = -1;     // the caller's folder, for the relative form
    bool relative = false;
    int descriptorValue = -1;
    bool unnamed = false;     // made without a name: held open until it has one in place
    bool replacing = false;
};
