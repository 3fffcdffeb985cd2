#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace FileFixtures
