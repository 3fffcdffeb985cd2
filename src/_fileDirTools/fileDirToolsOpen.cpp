/*
 * Opens files and C streams after checks that refuse a NUL in the name, a folder (for open),
 * anything that is not a regular file, an unreadable file, a read-only file asked for writing, and
 * a missing file asked for reading only. Each refusal is logged and leaves errno set to a code
 * that names the reason, so callers can report it just as they would a failed system call. A path
 * that passes is tried up to openAttempts times, openPauseMs apart, in its native form and then in
 * its short form when that differs. The remaining helpers give open flags, path forms and
 * caller-owned wide strings.
 */
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/pathRefusal.h"

#include "platform/fileServices.h"
#include "tools/threadTools.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

// Attempt 1 starts at once, so 20 attempts make 19 pauses, about 1.9 s, before giving up.
constexpr int openAttempts = 20;
constexpr int openPauseMs = 100;

void logRefusal(const QString& text, int code)
{
    // The checks ran no system call that failed, so errno says nothing yet:
    // give it the code that names the reason.
    errno = code;
    qDebug().noquote() << FileDirTools::appendLastErrorText(text);
    // Writing the line can make system calls of its own (the first one
    // looks for a system log); the caller reports errno next.
    errno = code;
}

} // namespace

// The NUL is shown as the two characters "\0" so the logged and returned text stays readable.
// errno is EINVAL, as in logRefusal, and errors may be null.
bool FileDirToolsInternal::refusesNul(const QString& path, QString* errors)
{
    if (!path.contains(QChar(0)))
        return false;
    QString shown = path;
    shown.replace(QChar(0), QLatin1String("\\0"));
    const QString text = QStringLiteral("Refusing \"%1\" because its name holds a NUL character.").arg(shown);
    qDebug().noquote() << text;
    if (errors)
        errors->append(text);
    errno = EINVAL;
    return true;
}

int FileDirTools::readFlags()
{
    return FileServices::Binary | FileServices::ReadOnly;
}

int FileDirTools::writeFlags()
{
    return FileServices::Binary | FileServices::WriteOnly;
}

int FileDirTools::readWriteFlags()
{
    return FileServices::Binary | FileServices::ReadWrite;
}

int FileDirTools::open(const QString& path, int flags)
{
    if (path.isEmpty() || FileDirToolsInternal::refusesNul(path))
        return -1;
    // Any bit inside AccessMask counts as a write request; it decides whether writability is
    // checked and whether a missing path may go on to the open call.
    const bool writeRequest = (flags & FileServices::AccessMask) != 0;
    const QFileInfo info(path);
    // The checks run in this order and the first one that fails decides errno, so a read-only
    // folder reports EISDIR, not EACCES.
    if (info.exists()) {
        if (info.isDir()) {
            logRefusal(tr("Failed to open \"%1\" because it is a directory.").arg(path), EISDIR);
            return -1;
        }
        // A FIFO, socket or device would keep a reader waiting or reading
        // for good, and is no file to write.
        if (!info.isFile()) {
            logRefusal(tr("Failed to open \"%1\" because it is not a regular file.").arg(path), EINVAL);
            return -1;
        }
        // Readability is required even for a write-only open of an existing file.
        if (!isReadable(info)) {
            logRefusal(tr("Failed to open \"%1\" because it is not readable.").arg(path), EACCES);
            return -1;
        }
        if (writeRequest && !isWritable(info)) {
            logRefusal(tr("Failed to open \"%1\" as writable because it is read only.").arg(path), EACCES);
            return -1;
        }
    } else if (!writeRequest) {
        logRefusal(tr("Failed to open \"%1\" as read only because it does not exist.").arg(path), ENOENT);
        return -1;
    }

    const QString native = QDir::toNativeSeparators(path);
    const QString shortForm = shortPath(native);
    // The short form is tried only after the native form fails within the same attempt.
    for (int attempt = 1; attempt <= openAttempts; ++attempt) {
        if (attempt > 1)
            ThreadTools::sleep(openPauseMs);
        int descriptor = FileServices::openFileForWriting(native, flags);
        if (descriptor < 0 && shortForm != native)
            descriptor = FileServices::openFileForWriting(shortForm, flags);
        if (descriptor >= 0)
            return descriptor;
    }
    // errno is kept from the last failed open, because writing the log line may overwrite it; it
    // is restored for the caller.
    const int code = errno;
    qDebug().noquote() << QStringLiteral("Failed to open \"%1\". %2 (errno=%3)")
                              .arg(path, FileServices::errnoText(code))
                              .arg(code);
    errno = code;
    return -1;
}

FILE* FileDirTools::fopen(const QString& path, const QString& mode)
{
    if (path.isEmpty() || FileDirToolsInternal::refusesNul(path))
        return nullptr;
    // Only "w" makes a write request; "a" or "+" alone do not.
    const bool writeRequest = mode.contains(QLatin1Char('w'));
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir() && !info.isFile()) {
            logRefusal(QStringLiteral("Failed to fopen \"%1\" because it is not a regular file.").arg(path), EINVAL);
            return nullptr;
        }
        if (!isReadable(info)) {
            logRefusal(QStringLiteral("Failed to fopen \"%1\" because it is not readable.").arg(path), EACCES);
            return nullptr;
        }
        if (writeRequest && !isWritable(info)) {
            logRefusal(QStringLiteral("Failed to fopen \"%1\" as writable because it is read only.").arg(path), EACCES);
            return nullptr;
        }
    } else if (!writeRequest) {
        logRefusal(QStringLiteral("Failed to fopen \"%1\" as read only because it does not exist.").arg(path), ENOENT);
        return nullptr;
    }

    const QString native = QDir::toNativeSeparators(path);
    const QString shortForm = shortPath(native);
    for (int attempt = 1; attempt <= openAttempts; ++attempt) {
        if (attempt > 1)
            ThreadTools::sleep(openPauseMs);
        FILE* stream = FileServices::openStream(native, mode);
        if (!stream && shortForm != native)
            stream = FileServices::openStream(shortForm, mode);
        if (stream)
            return stream;
    }
    // No log line is written after the last attempt fails, unlike open.
    return nullptr;
}

QString FileDirTools::shortPath(const QString& nativePath)
{
    // This platform has no 8.3 names: a path is its own short form.
    return nativePath;
}

// An empty path gives an empty list, because removeAll drops empty forms.
QStringList FileDirTools::pathForms(const QString& path)
{
    QStringList forms{path, shortPath(path)};
    forms.removeAll(QString());
    return forms;
}

// The caller owns the array and frees it with delete[]. size()+1 units suffice, since toWCharArray
// writes at most one wchar_t per QChar, and the terminator goes after the count it returns.
wchar_t* FileDirTools::toWideArray(const QString& text)
{
    wchar_t* wide = new wchar_t[size_t(text.size()) + 1];
    const int length = text.toWCharArray(wide);
    wide[length] = L'\0';
    return wide;
}

wchar_t* FileDirTools::utf8ToWide(const char* text)
{
    // A null pointer gives an array holding only the terminator.
    return toWideArray(text ? QString::fromUtf8(text) : QString());
}
