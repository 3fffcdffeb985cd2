#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QStandardPaths>
#include <QDirIterator>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Small helpers of the file tests: making and reading fixture files.
namespace FileFixtures {

inline QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Writes the bytes (replacing what was there); a mode of 0 or more is set
// afterwards, so that it holds whatever the umask is.
inline bool writeFile(const QString& path, const QByteArray& content, int mode = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return mode < 0 || ::chmod(native(path).constData(), mode_t(mode)) == 0;
}

// "<unreadable>" when the file does not open, so that a comparison fails.
inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(native(target).constData(), native(link).constData()) == 0;
}

// A new file named by its bytes, which need not be valid UTF-8.
inline bool writeFileBytes(const QByteArray& path, const QByteArray& content)
{
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    const bool ok = ::write(descriptor, content.constData(), size_t(content.size())) == content.size();
    return ::close(descriptor) == 0 && ok;
}

// Whether anything is at the path, a link not followed.
inline bool exists(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// The permission, set-id and sticky bits; -1 when nothing is there.
inline int modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Everything below the folder, links not followed, sorted.
inline QStringList treeOf(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// Everything left to read from the descriptor (a file, a child's pipe),
// which it closes.
inline QByteArray readAllFrom(int descriptor)
{
    QByteArray content;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            content.append(buffer, qsizetype(got));
    }
    ::close(descriptor);
    return content;
}

inline bool haveTool(const QString& tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

// Sets the process's umask for the scope.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask)
        : previous(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(previous); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous;
};

} // namespace FileFixtures
