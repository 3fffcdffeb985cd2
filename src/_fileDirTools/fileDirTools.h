#pragma once

#include "_fileDirTools/fileIdentity.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

class QLockFile;

// Static file and folder operations of the file library. The implementation
// is split by topic into fileDirTools*.cpp files beside this header.
class FileDirTools
{
    Q_DECLARE_TR_FUNCTIONS(FileDirTools)

public:
    FileDirTools() = delete;

    // --- Error texts (errno) ---
    // text, a blank, the system's message for the code ("Unknown Error" when
    // there is none) and the code as a signed decimal number in brackets.
    static QString appendErrorText(const QString& text, unsigned code);
    // The same with the calling thread's errno, read before anything else.
    static QString appendLastErrorText(const QString& text);
    // Writes the line to the debug output and leaves errno as it was: the
    // first line of a process reads Qt's logging rules, which may set it,
    // and callers report errno after their line.
    static void sayKeepingErrno(const QString& line);

    // --- Writing whole files ---
    // Replace the whole content; UTF-8, line ends as the text holds them. The
    // folder must exist. False (with a debug line) when the file does not open
    // or the data does not reach it. Nothing waits on or writes into a FIFO,
    // socket or device: such a path is refused at once.
    static bool writeTextFile(const QString& path, const QString& text);
    static bool writeTextFileWithBom(const QString& path, const QString& text);
    static bool writeBinaryFile(const QString& path, const QByteArray& bytes);

    // --- Revealing a file in the file manager ---
    // Shows the item selected in the file manager; a leading "file://" is
    // dropped and an empty path does nothing. Returns at once, reports nothing.
    static void revealInExplorer(const QString& path);
    // The same without the test for an empty path.
    static void revealInExplorerUnchecked(const QString& path);

    // --- Opening files with checks and retries ---
    // The C run time's open flags of the three usual requests; none of them
    // creates or truncates.
    static int readFlags();      // 0x8000
    static int writeFlags();     // 0x8001
    static int readWriteFlags(); // 0x8002
    // Checks the path, logging why a request cannot succeed (a request that
    // reads is refused for a FIFO, socket or device), then tries for about
    // two seconds (20 attempts, 100 ms apart); an attempt never waits. -1 / null on failure; the
    // caller owns and closes what is returned.
    static int open(const QString& path, int flags);
    static FILE* fopen(const QString& path, const QString& mode);
    static QString shortPath(const QString& nativePath);
    static QStringList pathForms(const QString& path);
    // NUL-terminated wide copies, allocated with new[]; free with delete[].
    static wchar_t* toWideArray(const QString& text);
    static wchar_t* utf8ToWide(const char* text);
    // Creating files through FileStream and positioning descriptors (unit
    // fileHandle).
    static bool createEmptyFile(const QString& path);
    static bool createEmptyTextFile(const QString& path);
    static std::optional<qint64> seekDescriptor(int descriptor, qint64 offset, int origin);

    // --- Byte-level operations ---
    // Offsets and lengths are 64-bit; a negative one, or a range that reaches
    // beyond the end of its input, is refused (false) before anything is
    // written. Files are never created here.
    // Same bytes; true for one path twice without opening it.
    static bool filesIdentical(const QString& a, const QString& b);
    static bool fileStartsWith(const QString& path, const QByteArray& bytes);
    // A byte that is 0 or 128 and above.
    static bool hasNonAsciiBytes(const QString& path);
    static bool canReadFirstByte(const QString& path);
    static bool isEmptyFile(const QString& path);  // also true when missing
    static bool isEmptyDescriptor(int descriptor); // leaves the position at the end
    // The size stat reports; -1 when stat fails.
    static qint64 statSize(const QString& path);

    // length bytes from offset of in to out's current position.
    static bool copyRange(int in, int out, qint64 offset, qint64 length);
    static bool copyFromPosition(int in, int out, qint64 length);
    // The appending operations need an existing destination; one that fails
    // part of the way is cut back to its old length.
    static bool appendFile(const QString& source, const QString& destination);
    static bool appendFileRange(const QString& source, const QString& destination, qint64 offset, qint64 length);
    static bool copyRangeToDescriptor(const QString& source, int out, qint64 offset, qint64 length);
    static bool appendRangeFromDescriptor(int in, const QString& destination, qint64 offset, qint64 length);

    // Cuts the file to offset bytes, which may not lie beyond its end; a
    // position beyond offset is moved to it. Symbolic links are refused.
    static bool truncateDescriptor(int descriptor, qint64 offset);
    static bool truncateFile(const QString& path, qint64 offset);
    // Replaces length bytes (at least one) at offset in place. A failure
    // part of the way puts the old bytes back; should even that fail, the
    // debug line names a saved copy of them.
    static bool replaceByteRange(const QString& path, qint64 offset, qint64 length, const QByteArray& bytes);
    static bool removeByteRange(const QString& path, qint64 offset, qint64 length);
    // Bytes written (all of them unless a write failed); -1 when none could be.
    static qint64 writeBytes(const QByteArray& bytes, int descriptor);

    // Big-endian values, the most significant byte first. The readers give
    // nothing when the bytes cannot be read; the descriptor forms make one
    // read or write per byte.
    static std::optional<qint8> readInt8(int descriptor);
    static std::optional<quint8> readUInt8(int descriptor);
    static std::optional<quint16> readUInt16BE(int descriptor);
    static std::optional<quint16> readUInt16BE(FILE* stream);
    static std::optional<quint32> readUInt32BE(int descriptor);
    static std::optional<quint32> readUInt32BE(FILE* stream);
    static qint8 int8At(const void* data);
    static quint8 uint8At(const void* data);
    static quint16 uint16BEAt(const void* data);
    static quint32 uint32BEAt(const void* data);
    // The write count of the last write made (1 on success); the writers
    // stop at the first that fails.
    static int writeByte(quint8 value, int descriptor);
    static int writeUInt32BE(quint32 value, int descriptor);
    // The last fputc result: the last byte on success, EOF on failure.
    static int writeUInt32BE(quint32 value, FILE* stream);
    static int writeUInt16BE(quint16 value, FILE* stream);
    static void storeByte(quint8 value, void* data);
    static void storeUInt16BE(quint16 value, void* data);
    static void storeUInt32BE(quint32 value, void* data);
    static quint16 byteSwap16(quint16 value);
    static quint32 byteSwap32(quint32 value);
    static double byteSwapDouble(double value);

    // --- Copying, moving and removing ---
    // Error texts are appended to errors (when given) without separators.
    // Paths that hold a NUL character are refused by every operation here.
    // A copy never replaces an existing destination until it is complete: a
    // failure leaves it as it was. Where a replacement would change the file
    // (another user's, or one with other hard links) or the folder takes no
    // new file, the file is written in place instead, once room for the copy
    // is set aside. A FIFO, socket or device as source is refused at once,
    // with a text naming it.
    static bool copyFile(const QString& source, const QString& destination, QString* errors, bool preserveTimes);
    // A source that is a link is taken for what it leads to (a folder's tree,
    // or a file's bytes). Entries are copied by the bytes of their names
    // (valid UTF-8 or not); links inside the tree are copied as links. A FIFO, socket or device inside the tree
    // ends the copy with a text naming it. A destination that is the source
    // folder or lies inside it, by any path, is refused.
    static bool copyRecursively(const QString& source, const QString& destination, QString* errors);
    // Up to 20 attempts 100 ms apart, falling back to a copy (whose opens are
    // not retried) and remove; failures that no retry can mend (a missing
    // source, a folder in the way, a special file, a full disk) end at once.
    static bool moveFile(const QString& source, const QString& destination, QString* errors);
    // One rename that never replaces an existing path.
    static bool moveDirectory(const QString& source, const QString& destination);
    // Through destination + ".tmp" (the first free ".tmp.N" when that name is
    // taken: it is never followed, opened or reused; the destination's name
    // cut short where it would pass 255 bytes), made exclusively and moved
    // into place only once complete.
    static bool copyFileViaTemporary(const QString& source, const QString& destination);
    static bool writeFileViaTemporary(const QString& path, const QByteArray& bytes);
    static bool copyThenRemove(const QString& source, const QString& destination, QString* errors);
    // The indexes of the pairs that failed.
    static QList<int> copyFiles(const QStringList& sources, const QStringList& destinations, QStringList* errors);

    // Removal never follows a symbolic link (the link itself goes) and never
    // acts on an empty or root path. "." and ".." are resolved by the path's
    // text first: "dir/link/.." names "dir". Entries go by the bytes of their
    // names, whatever their encoding; FIFOs, sockets and devices are removed,
    // never opened; a file system mounted inside a tree is not entered. A
    // removal goes on after a failure and returns false when anything is left
    // (with a debug line naming the first entry left and how many there are).
    // Anything but a folder; false when missing.
    static bool removeFile(const QString& path);
    // A folder with everything inside it, or a link as a link; true when
    // missing, false for anything else.
    static bool removeDirectory(const QString& path);
    // A folder with everything inside it, or any other entry; false when missing.
    static bool removePath(const QString& path);
    // Everything inside a folder, which stays; true when missing, false for
    // a file or a link.
    static bool removeDirectoryContents(const QString& path);
    // The same as removeDirectory.
    static bool removeDirectoryTree(const QString& path);
    // Each path as by removePath, listed as given in removed or failed;
    // true when none failed.
    static bool removePaths(const QStringList& paths, QStringList& removed, QStringList& failed);

    static bool makePath(const QString& path);
    // The folders that could not be made.
    static QStringList makePaths(const QStringList& paths);
    // Attributes in the Windows sense: read-only (1) and normal (0x80) map to
    // the write permissions; hidden is a leading dot and cannot be set. Paths
    // of 260 characters or more are refused.
    static bool makeWritable(const QString& path);
    static bool setHidden(const QString& path);
    static bool setFileAttributes(const QString& path, quint32 attributes);
    // Birth time becomes the access time (there is no settable birth time
    // here); a null or invalid time leaves that time as it is.
    static bool setFileTimes(const QString& path, const QDateTime* birth, const QDateTime* modified);
    static bool setFileDates(const QString& path, const QDate& birth, const QDate& modified);
    // A local time is converted in the current time zone; any other is taken
    // as UTC.
    static timespec toFileTime(const QDateTime& time);
    // Owned by the caller; deleting it releases the lock. Null when not got.
    static QLockFile* lockFile(const QString& path, int milliseconds);

    // --- Reading whole files, decoding text, creating text files ---
    // Empty results when the file does not open; a FIFO, socket or device
    // is not read (a debug line names it).
    static QByteArray readFile(const QString& path);
    static QByteArray readFileHead(const QString& path, qint64 maxBytes);
    static QString readUtf8File(const QString& path);
    static QString readTextFile(const QString& path);
    // The codec of a byte-order mark, else UTF-8, each only when it decodes
    // without an invalid character; else Windows-1252 (Latin-1 for its
    // undefined bytes). The same bytes always give the same text.
    static QString decodeText(const QByteArray& bytes);
    static bool isValidUtf8File(const QString& path);
    // Data files listed one per line, relative to the list file's folder.
    static QStringList readFileList(const QString& listFile);
    // UTF-8 without a byte-order mark; false when the file cannot be created,
    // opened or written.
    static bool createTextFile(const QString& path, const QString& text);
    static bool concatenateTextFiles(const QStringList& paths, const QString& destination, bool windowsLineEnds);

    // --- Path text operations ---
    // "/" is the separator; a backslash is turned into "/" where noted.
    static QString joinPath(const QString& a, const QString& b);
    static QString joinPaths(const QStringList& parts);
    static QString prefixIfRelative(const QString& base, const QString& path);
    static QString rebasePath(const QString& path, const QString& oldPrefix, const QString& newPrefix);

    static QString parentPath(const QString& path, int levels = 1);
    static QString parentFolderPath(const QString& path);
    static QString pathSection(const QString& path, int count);
    static QStringList splitPath(const QString& path);
    static QString folderPart(const QString& text);
    static QString relativeTo(const QString& path, const QString& base);
    static bool isInsideFolder(const QString& folder, const QString& path);
    static QString folderIfPrefix(const QString& text, const QFileInfo& info);

    static QString toForwardSlashes(const QString& path);
    static void ensureTrailingSlash(QString& path);
    static void ensureTrailingSlashes(QStringList& paths);
    static void stripTrailingSeparators(QString& path);
    static void stripTrailingSeparators(QStringList& paths);
    static QString takeLeadingSeparators(QString& path);
    static void stripLeadingSeparators(QStringList& paths);
    static bool endsWithSeparator(const QString& path);
    static bool sameFolderText(const QString& a, const QString& b);
    static QString collapseSlashes(const QString& path);
    static QString unescapeSpaces(const QString& text);

    static QString lastSuffix(const QString& path);
    static QString baseNameWithoutSuffix(const QString& path);
    static QString pathWithoutSuffix(const QString& path);
    static QString removeSuffix(const QString& text, const QString& suffix);
    static QString joinSuffix(const QString& suffix, const QString& base);
    static QString insertBeforeSuffix(const QString& path, const QString& insert);
    static QString sanitizedFileName(const QString& name);
    static QString sanitizedPath(const QString& path);
    // A name that nothing uses yet: "name (N).ext".
    static QString uniqueFilePath(const QString& path);
    // "name copy.ext", then "name copy N.ext".
    static QString copyNamePath(const QString& path);

    static bool isShortcutPath(const QString& path);
    static bool isShortcutSuffix(const QString& suffix);
    static bool isOfficeLockFile(const QString& path);
    static bool isSequenceUrl(const QString& text);
    static QStringList filterSuffixes(const QString& filter);

    static void removeNestedPaths(QStringList& paths, bool keepTrailingSeparators);
    static void removePathsInside(QStringList& folders, QStringList& paths, bool keepTrailingSeparators);
    static QStringList outermostPaths(const QStringList& paths);
    static void splitByTrailingSlash(const QStringList& paths, QStringList& files, QStringList& folders);

    // --- Path facts: kinds, volumes, identity, times, sizes ---
    static bool isDirectory(const QString& path);           // links to folders count
    static bool isFilesystemDirectory(const QString& path); // never throws; errors give false
    static QDateTime birthTime(const QString& path);        // UTC; invalid when not kept
    // Seconds since 1970 UTC; -1 for a folder, a missing path or one the user
    // may not read. Looked up without opening (a FIFO would block an open).
    static qint64 lastWriteTime(const QString& path);

    // A path counts as network path when it is UNC-shaped ("//server/x"),
    // has no root, or lies on a remote volume (nfs, cifs, sshfs, ...).
    static bool isNetworkPath(const QString& path);
    static bool isUncPath(const QString& path);
    static char uncSeparator(const QString& path);
    static QString driveRoot(const QString& path);
    static void splitFilesAndFolders(const QStringList& paths, QStringList& files, QStringList& folders);
    static void splitLocalAndNetwork(const QStringList& paths, QStringList& local, QStringList& network);
    // A path on a remote volume in its "//server/share/..." form; others unchanged.
    static QString universalPath(const QString& path);

    static FileIdentity fileIdentity(const QString& path);
    // Asks by identity whether the path's name in the other letter case is
    // another file (or none). A name without letters cannot tell: then a name
    // with letters in the same folder is asked, else the nearest folder on the
    // way up whose name has letters; when none can tell, true.
    static bool isCaseSensitive(const QString& path);
    // Same canonical path, or spellings that differ only in letter case and
    // have the same identity. False when either is missing.
    static bool sameFile(const QString& a, const QString& b);
    static bool existsWithExactCase(const QString& path);
    static bool existsAndReadable(const QString& path);

    // Bytes of the regular files at or below the path, whatever their names;
    // links inside folders are not followed, a folder met twice counts once,
    // FIFOs and devices count nothing and are never opened.
    static qint64 pathSize(const QString& path);
    static qint64 totalSize(const QStringList& paths);

    // Nothing when the path is no symbolic link; false for a loop, seen by the
    // links' identities, or a chain longer than 40 links (path then holds the
    // last link); true with path set to the end of the chain.
    static std::optional<bool> resolveSymlinkChain(QString& path);

    // --- Permissions and writability ---
    // "drwxr-x---" (compact) or twelve "ReadOwner=1 ..." pairs.
    static QString permissionsText(const QString& path, bool compact);
    static bool isReadable(const QFileInfo& info);
    // Network paths are tried with an append-mode open; missing paths are not writable.
    static bool isWritable(const QFileInfo& info);
    static QString owner(const QFileInfo& info);
    static bool permission(const QFileInfo& info, QFileDevice::Permissions permissions);
    static QFileDevice::Permissions permissions(const QFileInfo& info);
    // An existing regular file that opens for appending, tried without
    // waiting (a FIFO is not appendable); nothing is written.
    static bool isAppendable(const QString& path);
    // Texts explaining a refusal are appended to errors when given.
    static bool checkFolderWritable(const QString& path, QString* errors = nullptr);
    static bool checkFileWritable(const QString& path, QString* errors = nullptr);
    static bool splitByFileWritability(const QStringList& paths, QStringList& writable, QStringList& notWritable,
                                       QString* errors = nullptr);
    static bool splitByWritability(const QStringList& paths, QStringList& writable, QStringList& notWritable,
                                   QString* errors = nullptr);
    // Account names of the path's owner and group; empty for a missing path.
    static QString groupName(const QString& path);
    static QString ownerName(const QString& path);

    // --- Special folders and application paths ---
    // Types: 0 roaming application data, 1 local application data,
    // 2 documents, 3 application data of all users.
    static std::optional<QString> shellFolderPath(int type);
    static QString appDataPath(int type); // shell folder + application name
    static QString roamingAppDataPath();  // computed once per process
    static QString commonAppDataPath();   // computed once per process
    static QString temporaryFolderPath(); // roaming folder + "/temp", computed once
    static QString documentsPath();
    static QString crashReportsPath();
    static QString installDirPath();
    static QString legacyDatabasePath();
    static QString installFilePath(const QString& relativeName);
    // A free name in the temporary folder (which must exist); the file is not kept.
    static QString reserveTemporaryFilePath(const QString& fileTemplate);
    static bool cloudStorageName(const QString& path, QString* name = nullptr);
    static bool isInCloudStorage(const QString& path);
    // Service name and the path inside the service's folder.
    static std::optional<std::pair<QString, QString>> cloudStorageLocation(const QString& path);

    // --- Folder listings ---
    // Plain folders only are entered; names beginning with "." are left out
    // unless said otherwise. Folders are listed with a trailing "/". Counts
    // and tests see every entry; the lists leave out names that are not valid
    // UTF-8 (a QString path cannot name them) with a debug line naming them.
    static QString relativePath(const QString& root, const QString& path);
    static QStringList relativePaths(const QString& root, const QStringList& paths);
    // (files counted, most files in one folder); stops at limit files.
    static std::pair<int, int> countFiles(const QString& folder, int limit);
    static bool hasMoreEntriesThan(const QString& folder, int count, bool includeHidden);
    static bool hasSubfolder(const QString& folder, bool includeHidden);
    static bool isFolderEmpty(const QString& folder, bool includeHidden);
    static QStringList subfolderNames(const QString& folder);
    static QStringList entryNames(const QString& folder);
    static void listEntriesRecursive(const QString& folder, QStringList& out);
    static void listFoldersRecursive(const QString& folder, QStringList& out);
    static QSet<QString> fileNameSet(const QStringList& paths);
    static QHash<QString, QString> fileNameMap(const QStringList& paths);
};
