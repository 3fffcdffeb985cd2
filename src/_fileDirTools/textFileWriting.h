#pragma once

#include <QIODevice>
#include <QString>

class QByteArray;
class QFile;

namespace FileDirToolsInternal {

// Writes text as UTF-8 into a file opened for writing and closes it. False,
// with a "Failed to write text file" line, when the text does not reach the
// file (a full disk often shows only as the buffers are flushed or closed).
bool writeUtf8AndClose(QFile& file, const QString& path, const QString& text, bool byteOrderMark);

// Writes the bytes into a file opened unbuffered for writing and closes it.
// False, with a line naming path, when a write or the close fails.
bool writeBytesAndClose(QFile& file, const QString& path, const QByteArray& bytes);

// Writes the bytes through an open descriptor, from where it stands. False,
// with the line of a short write naming path, when not all of them arrive.
bool writeBytesTo(int descriptor, const QString& path, const QByteArray& bytes);

// The line every writer gives for a FIFO, socket or device where a file is
// expected.
void sayNotRegular(const QString& path);

// Opens path for writing (created or truncated) without waiting: anything
// but a regular file (a FIFO, a socket, a device) is refused with the line
// the opening layer gives for it. False when the file does not open.
bool openFileForWriting(QFile& file, const QString& path, QIODevice::OpenMode mode);

} // namespace FileDirToolsInternal
