#pragma once

#include <QDebug>
#include <QString>
#include <QStringList>

// One file or folder path inside the application's temporary folder, named
// "<process id>_<counter>.tmp" on first use. With autoDelete, whatever lies
// at the path is removed when the object ends or gets another path.
//
// Move-only: exactly one object owns a path, so no two of them remove the
// same file. A moved-from object is unnamed and owns nothing. Not
// thread-safe itself; names are unique across the threads of a process.
class TemporaryPath
{
public:
    explicit TemporaryPath(bool autoDelete = true);
    // Takes the path as it is; it counts as named.
    TemporaryPath(const QString& path, bool autoDelete);
    ~TemporaryPath();

    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    TemporaryPath(TemporaryPath&& other) noexcept;
    // Removes this object's own path first (with autoDelete) unless the
    // other one holds the same path.
    TemporaryPath& operator=(TemporaryPath&& other) noexcept;

    // Names the path first when needed. Only the temporary folder is made;
    // nothing is created at the path itself.
    QString path() const;
    // Removes the old path first (with autoDelete) when the new one differs.
    void setPath(const QString& path);

    void setAutoDelete(bool autoDelete);
    bool autoDelete() const;

    // "folder/base.suffix"; an empty suffix drops the extension.
    void setSuffix(const QString& suffix);
    // "folder/base<text>.suffix".
    void appendToBaseName(const QString& text);
    // Creates the file new and empty and returns it open for reading and
    // writing, never over something already at the path and never through a
    // link. An unnamed object tries the next names while they are taken and
    // is named after the file it made; -1 with errno when no name was free
    // or the file could not be made (an unnamed object then stays unnamed).
    int createFile(int mode = 0600);

    // Replaces the last component. Nothing for a name that is empty, ".",
    // ".." or holds a separator: the path stays where it was.
    void setFileName(const QString& name);

    // Removes what lies at the path (a folder with its contents, a link as a
    // link); never an empty or root path. The path stays named.
    void remove();

    // "<process id>_<counter>", the counter shared by the whole process.
    static QString nextUniqueName();
    // Whether the path lies in the temporary folder and its name without the
    // last suffix is "<number>_<number>".
    static bool isTemporaryPath(const QString& path);
    // Removes the entries of the temporary folder except those listed (full
    // paths) and those named for another process that still runs. Failures
    // are ignored; a temporary folder that is a symbolic link is left alone.
    static void purgeTemporaryFolder(const QStringList& keep = QStringList());

private:
    void ensureNamed() const;
    void removeIfOwnedAndChanging(const QString& newPath);

    mutable bool created = false;
    mutable QString pathText;
    bool autoDeleteFlag = true;
};

QDebug operator<<(QDebug debug, const TemporaryPath& path);
