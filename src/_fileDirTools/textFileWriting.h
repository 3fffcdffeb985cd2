#pragma once

#include <QString>

class QFile;

namespace FileDirToolsInternal {

// Writes text as UTF-8 into a file opened for writing and closes it. False,
// with a "Failed to write text file" line, when the text does not reach the
// file (a full disk often shows only as the buffers are flushed or closed).
bool writeUtf8AndClose(QFile& file, const QString& path, const QString& text, bool byteOrderMark);

} // namespace FileDirToolsInternal
