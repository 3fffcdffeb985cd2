#pragma once

#include <QByteArray>
#include <QString>

#include <dirent.h>
#include <sys/types.h>

// The entries of one open folder, by the bytes of their names as the file
// system holds them (a name need not be valid UTF-8), with the type that the
// directory stream already knows. "." and ".." are left out.
class DirectoryStream
{
public:
    struct Entry
    {
        QByteArray name;
        unsigned char type = DT_UNKNOWN; // DT_REG, DT_DIR, DT_LNK, ... never DT_UNKNOWN
        ino_t inode = 0;
    };

    // Takes ownership of an open folder descriptor (closed on failure too).
    explicit DirectoryStream(int folderDescriptor);
    ~DirectoryStream();
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // A folder below parentDescriptor (AT_FDCWD for the current folder),
    // never through a symbolic link: O_DIRECTORY | O_NOFOLLOW. -1 with errno.
    static int openFolder(int parentDescriptor, const QByteArray& name);
    // The entry type of name inside the folder, without following a link;
    // DT_UNKNOWN with errno when it cannot be read.
    static unsigned char typeAt(int folderDescriptor, const QByteArray& name);

    // Whether the name survives the trip through a QString path (Qt decodes
    // invalid UTF-8 to U+FFFD, so such a name cannot be named again).
    static bool roundTrips(const QByteArray& name);
    static bool roundTrips(const char* name, qsizetype size);
    // The name for a log line: bytes that are not valid UTF-8 as \xNN.
    static QString printableName(const QByteArray& name);
    // Names for a log line, joined by ", "; past the first 20 only their number.
    static QString nameList(const QStringList& names);

    bool isOpen() const { return stream != nullptr; }
    // The folder's descriptor, owned by the stream; -1 when not open.
    int descriptor() const;
    // False at the end or on an error; error() then tells which (0 at the end).
    bool next(Entry& entry);
    int error() const { return lastError; }
    // Back to the first entry, so that the folder can be listed again.
    void rewind();

private:
    DIR* stream = nullptr;
    int lastError = 0;
};
