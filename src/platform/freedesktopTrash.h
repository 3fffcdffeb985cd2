#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The freedesktop.org Trash: the home trash ($XDG_DATA_HOME/Trash) and the
// per-volume trashes ($topdir/.Trash/$uid and $topdir/.Trash-$uid). An item
// goes in by one rename on its own file system, never by a copy; what cannot
// be renamed there stays where it is. Nothing here deletes a user's item.
namespace FreedesktopTrash {

// The content of one info/NAME.trashinfo file.
struct TrashInfo
{
    QByteArray path;        // decoded bytes: absolute, or relative to the volume's top folder
    QDateTime deletionDate; // local time; invalid when missing or unreadable
};

// Null for text that is no trash info: no "[Trash Info]" group, no Path,
// Path given twice, a bad percent escape or a NUL in the path.
std::optional<TrashInfo> parseTrashInfo(const QByteArray& bytes);
// "[Trash Info]\nPath=...\nDeletionDate=...\n" with the path percent-encoded.
QByteArray formatTrashInfo(const QByteArray& path, const QDateTime& deletionDate);
// Every byte but A-Z a-z 0-9 - . _ ~ and "/" as %XX.
QByteArray encodePath(const QByteArray& path);
// Strict: a "%" must start two hex digits.
std::optional<QByteArray> decodePath(const QByteArray& encoded);

// One item of a trash folder.
struct Item
{
    QString trashedPath;  // the item inside files/
    QString infoPath;     // its info file
    QString originalPath; // absolute
    QDateTime deletionDate;
    bool isFolder = false;  // a real folder, not a link to one
    bool isSymLink = false;
    // What the listing found: a restore refuses a trash folder or an item
    // that has since been exchanged for another. Zero: not checked.
    quint64 trashDevice = 0;
    quint64 trashInode = 0;
    quint64 itemInode = 0;
};

// Where the path lies before it is moved: its folder with links resolved,
// then its own name (a link is not followed). Empty when the folder does not
// resolve. Trailing "/" are ignored.
QString originalPathOf(const QString& path);

// The home trash folder; it need not exist.
QString homeTrashPath();
// The home trash and the trash folders of the volumes that hold the given
// paths, as far as they exist; no pseudo file system is visited.
QStringList trashFoldersFor(const QStringList& paths);
// The valid items of one trash folder, oldest deletion first. Info files that
// do not parse, whose path leaves the volume, whose item is missing or whose
// names are no UTF-8 are left out (and left alone).
QList<Item> itemsOf(const QString& trashFolder);

// Moves the path (a link as the link) into the trash of its volume: the home
// trash on its own file system, except through another mount of it, where
// no rename reaches it; else $topdir/.Trash/$uid when .Trash is a sticky
// folder of root or of the user, else $topdir/.Trash-$uid. Each trash
// folder, its files/ and info/ are judged (the user's, never a link; one
// that others may enter is made 0700) and held open from then on. Returns
// the item's path inside files/; on failure nothing and the reason in error
// (an errno value), the item where it was and a debug line naming the path.
std::optional<QString> moveToTrash(const QString& path, int* error = nullptr);

// Renames a listed item to destination, never replacing anything there, and
// removes its info file; the trash folder is judged anew and held, and must
// still hold the item listed (else ESTALE). False with errno-style error and
// a debug line.
bool restore(const Item& item, const QString& destination, int* error = nullptr);

} // namespace FreedesktopTrash
