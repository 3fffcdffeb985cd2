#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>

#include <ctime>
#include <optional>

struct FileStatus;

namespace ReplacementTemporaries {
enum class Naming;
enum class Mark;
} // namespace ReplacementTemporaries

// New content for a file, put in its place whole or not at all: the one way
// the file library replaces a file.
//
// What it guarantees. The content is written into an unnamed file in the
// destination's folder (O_TMPFILE) or, where the file system has none, into
// a temporary file there, and takes the destination's name in one link or
// rename at commit(): readers see the old file or the new one, never a part,
// and a failure at any step leaves the destination as it was. Every commit
// syncs the same way: content that replaces a file reaches the disk before
// it takes the name, so a crash leaves the old file or the new one, never an
// empty one; with sync, the new file and its folder's entry are on the disk
// when commit() returns. A temporary that gets a name takes one of a few
// names kept for its destination, carries the mark of this library and is
// locked (flock) while its writer lives: the next replacement of the same
// destination removes one whose writer is gone, and nothing else (the rule
// and the mark are in replacementTemporaries.h). When every kept name holds
// something else (a writer at work, or what another user put there), the
// temporary takes a random name instead, never waiting. A link at the
// destination is replaced, never followed; a folder, FIFO, socket or
// device there is refused (EISDIR, EINVAL) and left alone, when open()
// finds it and when commit() does. A replaced file's mode is kept but for
// its sticky bit, and its owner and group where the process may set them; a
// new file gets newFileMode less the umask. A named temporary keeps write
// permission for its owner while it is marked; the final mode is set
// through the descriptor once the file has its name and has lost the mark.
// An uncommitted file is removed when the object goes. Where the file itself
// must be written instead (a copy over another user's file), see
// InPlaceFileWriter.
class FileReplacement
{
public:
    enum Option {
        NoOptions = 0x0,
        // A replaced file's set-id bits are not passed on to the new
        // content, which is not what they were given to (its sticky bit
        // never is).
        StripSetId = 0x1,
        // What stands at the name at commit() is never replaced (EEXIST), nor
        // looked at before.
        NoReplace = 0x2,
        // The temporary is "<destination>.tmp" (".tmp.1" and on while that is
        // taken), named from the start, instead of an unnamed or hidden one.
        SuffixedTemporary = 0x4,
        // In the folder-descriptor form: the caller's descriptor is used
        // as it is, not duplicated, and must stay open while the object
        // lives.
        BorrowsFolder = 0x8,
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit FileReplacement(const QString& destination, int newFileMode = 0666, Options options = NoOptions);
    // The destination as the entry name of a folder the caller holds open,
    // so that nothing is looked up by path again; the object keeps its own
    // duplicate of the descriptor (unless BorrowsFolder). destination names
    // it in messages only.
    FileReplacement(int folderDescriptor, const QByteArray& entryName, const QString& destination,
                    int newFileMode = 0666, Options options = NoOptions);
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
    // gives an unnamed file one of the names kept beside the destination.
    // In the folder-descriptor form it leads there through /proc. Empty when
    // not open or when no name could be given (errno says why).
    QString temporaryPath();

    // All the bytes, or false with errno (ENOSPC on a full disk).
    bool write(const char* data, qint64 count);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // The mode the file will have in place, instead of the replaced file's
    // or newFileMode less the umask.
    bool setMode(int mode);
    // The modification time the file will have in place.
    bool setModificationTime(const timespec& modification);
    // Puts the new content in place and closes it; with sync it is on the
    // disk, its name too, when this returns (where the folder cannot be
    // opened, through a sync of its file system). Replaces a file or link
    // there; with NoReplace an existing destination is left alone and the
    // call fails with EEXIST.
    bool commit(bool sync = false);
    // Drops the new content; the destination stays as it was.
    void discard();

    // The file a link at path leads to, else path itself: replacing that
    // keeps the link, as a user who made it expects.
    static QString throughLink(const QString& path);

    // The whole replacement in one call.
    static bool replaceContents(const QString& destination, const QByteArray& bytes, bool sync = false,
                                int newFileMode = 0666, Options options = NoOptions);

    // Two replacements put in place as a pair: both are complete (synced
    // first with sync) and named beside their destinations before either
    // rename, and when the second cannot follow, the first destination gets
    // its old file back (a new one goes again). Only where names cannot be
    // exchanged (renameat2 RENAME_EXCHANGE) may a failed second leave the
    // first replaced. A replacement with NoReplace whose destination exists
    // fails the pair with EEXIST, both names left as they were.
    static bool commitBoth(FileReplacement& first, FileReplacement& second, bool sync = false);

private:
    // Closed: nothing open. Unnamed: an O_TMPFILE without a name. Named: a
    // temporary at one of the kept names, marked and locked.
    enum class State { Closed, Unnamed, Named };

    bool openFolder();
    bool lookAtDestination(std::optional<FileStatus>* existing);
    bool openTemporary(int createMode);
    bool takeOwnerAndMode(const std::optional<FileStatus>& existing, int mode);
    bool giveName();
    ReplacementTemporaries::Naming naming() const;
    // The mode of a named temporary while it carries its mark.
    int markedMode() const;
    bool finishContent(bool sync);
    bool putInPlace();
    void afterPlaced();
    bool fail(int failure, bool say = true);

    QString destinationPath;
    QByteArray nativeDestination;
    QByteArray name;          // last component of the destination
    QByteArray temporaryName; // Named: the temporary's name in folder
    int newMode;
    Options options;
    int folder = -1;          // the destination's folder, held for the rename
    int givenFolder = -1;     // the caller's folder, for the relative form
    bool relative = false;
    int descriptorValue = -1;
    State state = State::Closed;
    bool replacing = false;
    int finalMode = -1;        // the mode in place; -1: as created
    ReplacementTemporaries::Mark mark{}; // what marks a named temporary
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileReplacement::Options)
