#include "_fileDirTools/fileDirTools.h"

#include "_fileDirTools/fileHandle.h"
#include "_fileDirTools/textFileWriting.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr qint64 utf8Chunk = 0x100000;

struct Decoding
{
    QString text;
    qsizetype invalid = 0;
};

Decoding decodeWith(QTextCodec* codec, const QByteArray& bytes)
{
    // The codec counts in int: larger input goes in pieces through one state.
    constexpr qsizetype piece = qsizetype(1) << 30;
    QTextCodec::ConverterState state;
    Decoding result;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        result.text += codec->toUnicode(bytes.constData() + at, int(qMin(piece, bytes.size() - at)), &state);
    // A character cut off at the end is held back by the state rather than
    // counted: it is as invalid as any other, and its bytes would be lost.
    result.invalid = state.invalidChars + (state.remainingChars > 0 ? 1 : 0);
    return result;
}

// The upper control range of Windows-1252; the five bytes it leaves
// undefined keep their Latin-1 meaning, so every byte decodes.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr int utf8Mib = 106;

// The 8-bit code page of the platform the text is expected from. Built in,
// so that the result does not depend on the locale or on which codecs exist.
QString fromWindows1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? QChar(windows1252High[byte - 0x80]) : QChar(byte);
    }
    return text;
}

// Writes the text as UTF-8 into an existing file; false when it does not
// open (unopened is set) or the text does not reach it.
bool writeUtf8(const QString& path, const QString& text, bool& unopened)
{
    QFile file(path);
    unopened = !file.open(QIODevice::WriteOnly);
    if (unopened)
        return false;
    return FileDirToolsInternal::writeUtf8AndClose(file, path, text, false);
}

} // namespace

QByteArray FileDirTools::readFile(const QString& path)
{
    return readFileHead(path, std::numeric_limits<qint64>::max());
}

QByteArray FileDirTools::readFileHead(const QString& path, qint64 maxBytes)
{
    if (maxBytes <= 0 || path.isEmpty())
        return QByteArray();
    // Never waits: a FIFO, socket or device is refused before any read.
    const FileDescriptor file(FileServices::openDescriptor(path, FileServices::ReadOnly));
    if (!file.isValid()) {
        const std::optional<FileStatus> info =
            errno == EINVAL ? FileServices::status(path, FileServices::FollowLinks) : std::nullopt;
        if (info && !info->isRegular())
            qDebug().noquote() << QStringLiteral("Not reading \"%1\" because it is not a regular file.").arg(path);
        return QByteArray();
    }
    // The size is a hint: the file may grow or shrink while it is read, and
    // some (under /proc) claim none at all.
    const std::optional<FileStatus> info = FileDescriptor::status(file.get());
    const qint64 hint = info ? info->size : 0;
    QByteArray bytes(qsizetype(qBound<qint64>(0, hint, maxBytes)), Qt::Uninitialized);
    qint64 got = 0;
    while (got < maxBytes) {
        if (got == bytes.size()) {
            // Past the expected end: a small read tells the end from growth.
            char probe[65536];
            const qint64 count = FileDescriptor::read(file.get(), probe, qMin<qint64>(sizeof probe, maxBytes - got));
            if (count <= 0)
                break;
            bytes.append(probe, qsizetype(count));
            got += count;
            continue;
        }
        const qint64 count = FileDescriptor::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (count <= 0)
            break;
        got += count;
    }
    bytes.truncate(qsizetype(got));
    return bytes;
}

QString FileDirTools::readUtf8File(const QString& path)
{
    return QString::fromUtf8(readFile(path));
}

QString FileDirTools::readTextFile(const QString& path)
{
    return decodeText(readFile(path));
}

QString FileDirTools::decodeText(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QString();
    // Only a byte-order mark may choose UTF-16 or UTF-32: guessing them (or
    // UTF-7) from the bytes alone turns ordinary 8-bit text into nonsense.
    if (QTextCodec* marked = QTextCodec::codecForUtfText(bytes, nullptr)) {
        Decoding decoding = decodeWith(marked, bytes);
        if (decoding.invalid == 0)
            return decoding.text;
    }
    if (QTextCodec* utf8 = QTextCodec::codecForMib(utf8Mib)) {
        Decoding decoding = decodeWith(utf8, bytes);
        if (decoding.invalid == 0)
            return decoding.text;
    }
    return fromWindows1252(bytes);
}

bool FileDirTools::isValidUtf8File(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isReadable())
        return false;
    if (cloudStorageName(path)) {
        // Reading a byte makes the cloud client fetch the file.
        if (info.size() <= 0)
            return false;
        FileHandle probe(path, readFlags());
        char first = 0;
        if (probe.isClosed() || !probe.read(&first, 1))
            return false;
    }
    FileHandle handle(path, readFlags());
    if (handle.isClosed())
        return false;
    const qint64 total = handle.size();
    if (total < 0)
        return false;
    QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    std::unique_ptr<char[]> buffer(new char[size_t(qMin(utf8Chunk, qMax<qint64>(total, 1)))]);
    for (qint64 left = total; left > 0;) {
        const qint64 chunk = qMin(utf8Chunk, left);
        if (!handle.read(buffer.get(), chunk))
            return false;
        utf8->toUnicode(buffer.get(), int(chunk), &state);
        if (state.invalidChars > 0)
            return false;
        left -= chunk;
    }
    // A character cut off by the end of the file is no valid UTF-8 either.
    return state.remainingChars == 0;
}

QStringList FileDirTools::readFileList(const QString& listFile)
{
    QFile file(listFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fputs("Unable to open genome file.\n", stdout);
        std::fflush(stdout);
        return QStringList();
    }
    const QString base = QStringLiteral("%1/").arg(QFileInfo(listFile).absolutePath());
    QStringList result;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('>')))
            continue;
        const QString entry = QFileInfo(line).isRelative() ? base + line : line;
        qsizetype blank = -1;
        for (qsizetype i = 0; i < entry.size(); ++i) {
            if (entry.at(i) == QLatin1Char(' ') && (i == 0 || entry.at(i - 1) != QLatin1Char('\\'))) {
                blank = i;
                break;
            }
        }
        const QString fileName = unescapeSpaces(blank < 0 ? entry : entry.left(blank));
        if (QFileInfo::exists(fileName) || QFileInfo::exists(QStringLiteral("%1.index").arg(fileName))) {
            result.append(entry);
        } else {
            const QByteArray message = "Cannot read " + fileName.toLatin1() + "\n";
            std::fputs(message.constData(), stdout);
            std::fflush(stdout);
        }
    }
    return result;
}

bool FileDirTools::createTextFile(const QString& path, const QString& text)
{
    if (!createEmptyTextFile(path))
        return false;
    bool unopened = false;
    if (writeUtf8(path, text, unopened))
        return true;
    if (unopened)
        removeFile(path);
    return false;
}

bool FileDirTools::concatenateTextFiles(const QStringList& paths, const QString& destination, bool windowsLineEnds)
{
    QString text;
    for (const QString& path : paths)
        text += decodeText(readFile(path)) + QLatin1Char('\n');
    if (windowsLineEnds) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    }
    {
        FileStream created(destination, QStringLiteral("w"));
        if (created.isClosed())
            return false;
    }
    bool unopened = false;
    if (writeUtf8(destination, text, unopened))
        return true;
    if (unopened)
        removeFile(destination);
    return false;
}
