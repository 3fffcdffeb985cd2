#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

// Removing an entry or a whole folder tree through folder descriptors, by the
// bytes of the names (a name need not be valid UTF-8).
// - A symbolic link is removed as an entry and never followed; so are FIFOs,
//   sockets and devices, which are never opened.
// - A folder is entered only when the folder opened (without following a
//   link) is the one that was looked at, by device and inode, and it is
//   removed only when its name still names that folder.
// - A file system mounted inside the tree is never entered.
namespace TreeRemoval {

// What a removal left behind.
struct Outcome
{
    qint64 failures = 0;     // entries that could not be removed (not counting the folders holding them)
    QByteArray firstFailure; // the path of the first of them
    int firstError = 0;      // and why (errno)

    bool complete() const { return failures == 0; }
};

// The entry that an absolute path names, with its parent folder held open so
// that everything done afterwards concerns that entry. The path must already
// be clean: absolute, no "." or ".." components, no doubled or trailing "/".
class Target
{
public:
    enum Kind {
        Refused,     // the root folder, under whatever name
        Missing,     // nothing there
        Unreachable, // its folder cannot be opened; error() tells why
        Folder,      // a real folder, not a link to one
        Other        // a file, a symbolic link, a FIFO, a socket, a device
    };

    explicit Target(const QByteArray& cleanAbsolutePath);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    Kind kind() const { return entryKind; }
    bool isSymLink() const { return entryKind == Other && S_ISLNK(info.st_mode); }
    int error() const { return lastError; }

    // Removes the entry, a folder with everything inside it.
    Outcome remove();
    // Removes everything inside a folder; the folder itself stays.
    Outcome removeContents();

private:
    Outcome removeEntry(bool contentsOnly);

    QByteArray path;
    QByteArray name;
    int parent = -1;
    struct stat info = {};
    Kind entryKind = Missing;
    int lastError = 0;
};

} // namespace TreeRemoval
