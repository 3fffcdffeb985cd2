#include "app/supportData.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/sharedFileLock.h"
#include "tools/trash.h"

#include <QDebug>
#include <QFile>
#include <QList>

#include <algorithm>
#include <utility>

#include <cerrno>

struct SupportData::Private
{
    QString text;
};

SupportData::SupportData()
    : d(std::make_unique<Private>())
{
}

SupportData::~SupportData() = default;

QString& SupportData::text()
{
    return d->text;
}

QImage SupportData::image() const
{
    return QImage();
}

void SupportData::handleLink(const QString& name)
{
    Q_UNUSED(name);
}

void SupportData::mainThreadWork()
{
}

bool SupportData::needsMainThreadWork() const
{
    return false;
}

QString SupportData::errorsHtml() const
{
    const QStringList list = errors();
    if (list.isEmpty())
        return QString();
    QString html = QStringLiteral("Errors:");
    for (int i = 0; i < list.size(); ++i)
        html += QStringLiteral("<br>%1. %2").arg(QString::number(i + 1), list.at(i));
    return html;
}

namespace {

// How long a repair waits for another writer of the preferences.
const int lockWaitMs = 5000;

const QByteArray dateTimeMarker("@DateTime(");

// Where the stored value that starts at start ends: at the end of its line,
// at an unquoted "," or ";" that ends a list element, or at the next marker,
// so that two values on one line are emptied one by one. The stream bytes
// themselves may hold ")", which is why the value's last ")" closes it.
// quoted tells whether the value stands in quotes; it is left as found at
// the end.
qsizetype storedValueEnd(const QByteArray& bytes, qsizetype start, bool* quoted)
{
    qsizetype i = start;
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\\' && i + 1 < bytes.size() && bytes.at(i + 1) != '\n' && bytes.at(i + 1) != '\r') {
            ++i;
        } else if (c == '"') {
            *quoted = !*quoted;
        } else if (c == '\n' || c == '\r' || (!*quoted && (c == ',' || c == ';'))) {
            break;
        } else if (c == '=' && bytes.mid(i + 1, dateTimeMarker.size()) == dateTimeMarker) {
            break;
        }
    }
    return i;
}

// The ranges of an INI text, as QSettings reads it, that hold the stream
// bytes of a stored date-time: a value that begins with "@DateTime(", in
// quotes or not, and each such element of a list. Comments, section lines,
// keys and text values that merely contain the marker are no date-times.
// Each range runs from after "@DateTime(" to the value's last ")"; a value
// without one ends the search there.
QList<std::pair<qsizetype, qsizetype>> storedDateTimes(const QByteArray& bytes)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype size = bytes.size();
    const auto isBlank = [&bytes](qsizetype at) {
        const char c = bytes.at(at);
        return c == ' ' || c == '\t' || c == '\f' || c == '\v';
    };
    qsizetype i = 0;
    while (i < size) {
        // One line as QSettings reads it: it ends at a line break or a ";"
        // outside quotes; a backslash takes the next byte with it.
        while (i < size && (isBlank(i) || bytes.at(i) == '\n' || bytes.at(i) == '\r'))
            ++i;
        if (i >= size)
            break;
        const qsizetype lineStart = i;
        qsizetype equals = -1;
        bool inQuotes = false;
        const bool comment = bytes.at(i) == ';';
        for (; i < size; ++i) {
            const char c = bytes.at(i);
            if (comment) {
                if (c == '\n' || c == '\r')
                    break;
            } else if (c == '=') {
                if (equals < 0)
                    equals = i;
            } else if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (!inQuotes && (c == '\n' || c == '\r' || (c == ';' && i > lineStart))) {
                break;
            }
        }
        const qsizetype lineEnd = std::min(i, size);
        if (comment || equals < 0 || bytes.at(lineStart) == '[')
            continue;

        // The value's elements, split at "," outside quotes.
        qsizetype p = equals + 1;
        while (p < lineEnd) {
            while (p < lineEnd && isBlank(p))
                ++p;
            bool quoted = p < lineEnd && bytes.at(p) == '"';
            qsizetype q = quoted ? p + 1 : p;
            if (bytes.mid(q, dateTimeMarker.size()) == dateTimeMarker) {
                for (;;) {
                    const qsizetype start = q + dateTimeMarker.size();
                    const qsizetype end = storedValueEnd(bytes, start, &quoted);
                    const qsizetype close = bytes.lastIndexOf(')', end - 1);
                    if (close < start)
                        return ranges;
                    ranges.append({start, close});
                    q = end;
                    // Another stored date-time right after this one.
                    if (q < lineEnd && bytes.at(q) == '=' && bytes.mid(q + 1, dateTimeMarker.size()) == dateTimeMarker)
                        ++q;
                    else
                        break;
                }
            }
            // On to the next element, or the end of the line.
            for (; q < lineEnd; ++q) {
                const char c = bytes.at(q);
                if (c == '\\')
                    ++q;
                else if (c == '"')
                    quoted = !quoted;
                else if (c == ',' && !quoted)
                    break;
            }
            p = q + 1;
        }
        i = lineEnd;
    }
    return ranges;
}

// Rewrites the file read as original with bytes no longer than it: over the
// blocks it already has, then cut to length, so that a full volume cannot
// stop it part of the way. Should a write fail all the same, the old bytes
// go back. Not through a link, and only while the file is as it was read.
bool rewriteInPlace(const QString& path, const QByteArray& original, const QByteArray& bytes)
{
    const auto fail = [&path](const QString& reason) {
        qDebug().noquote() << QStringLiteral("Failed to repair preferences in place: %1. %2").arg(path, reason);
        return false;
    };
    if (bytes.size() > original.size())
        return fail(QStringLiteral("The new content is longer than the file"));
    FileDescriptor file(FileServices::openRegularForWriting(path));
    if (!file.isValid())
        return fail(FileServices::errnoText(errno));
    const std::optional<FileStatus> facts = FileDescriptor::status(file.get());
    if (!facts || !facts->isRegular() || facts->size != original.size())
        return fail(QStringLiteral("It is no longer the file that was read"));
    if (!FileDescriptor::writeFullyAt(file.get(), bytes.constData(), bytes.size(), 0)
        || !FileDescriptor::truncate(file.get(), bytes.size())) {
        const QString reason = FileServices::errnoText(errno);
        const bool restored = FileDescriptor::writeFullyAt(file.get(), original.constData(), original.size(), 0)
                              && FileDescriptor::truncate(file.get(), original.size());
        return fail(reason
                    + (restored ? QStringLiteral(". The file is as it was") : QStringLiteral(". The file may be damaged")));
    }
    FileDescriptor::sync(file.get());
    return true;
}

} // namespace

void SupportData::repairPreferences(const QString& path)
{
    // Read and replaced under the lock QSettings writes under, so that a
    // value another process writes meanwhile is not lost to the rename. Where
    // no lock file can be made, no writer can take the lock either.
    SharedFileLock lock(path + QStringLiteral(".lock"));
    QString why;
    if (!lock.lock(lockWaitMs, &why) && lock.failure() != SharedFileLock::CannotBeCreated) {
        qDebug().noquote() << QStringLiteral("Preferences not repaired: %1 could not be locked (%2)").arg(path, why);
        return;
    }
    // Bytes, not text: the marker and ")" are ASCII, and bytes that are not
    // UTF-8 elsewhere in the file must come back as they were.
    QByteArray bytes = FileDirTools::readFile(path);
    if (bytes.isEmpty())
        return;
    const QByteArray original = bytes;
    // A file that begins with the marker is left as it is.
    if (!bytes.startsWith('=' + dateTimeMarker)) {
        const QList<std::pair<qsizetype, qsizetype>> ranges = storedDateTimes(bytes);
        for (auto range = ranges.crbegin(); range != ranges.crend(); ++range)
            bytes.remove(range->first, range->second - range->first);
    }
    if (bytes == original)
        return;
    // A new file renamed over the old one where the folder takes one and the
    // volume has room for it; else the same file rewritten, which cannot run
    // out of room since the repair only shortens it, and which is put back as
    // it was should a write fail. A link is kept: the file it leads to is
    // repaired.
    const QString target = FileReplacement::throughLink(path);
    FileReplacement replacement(target);
    int failure = 0;
    if (replacement.open()) {
        if (replacement.write(bytes) && replacement.commit(true))
            return;
        failure = errno;
        replacement.discard();
        if (failure != ENOSPC && failure != EDQUOT) {
            qDebug().noquote() << QStringLiteral("Failed to repair preferences: %1. %2")
                                      .arg(target, FileServices::errnoText(failure));
            return;
        }
    } else {
        failure = errno;
    }
    qDebug().noquote() << QStringLiteral("Cannot replace %1 through a temporary file (%2): rewriting it in place")
                              .arg(target, FileServices::errnoText(failure));
    rewriteInPlace(target, original, bytes);
}

void SupportData::trashPaths(const QStringList& paths)
{
    QHash<QString, QString> moved;
    QStringList failed;
    Trash::moveToTrash(paths, moved, failed);
}

void SupportData::trashPath(const QString& path)
{
    trashPaths(QStringList{path});
}
