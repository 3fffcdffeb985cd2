#pragma once

#include <QString>

// Console output. Standard output here takes UTF-8 bytes as they are, so no
// mode or code page needs switching.
namespace Console {

// Writes text and a line end as UTF-8 to standard output and flushes it.
void writeLine(const QString& text);
// Flushes standard output; the stream is UTF-8 in either mode.
void setUtf8Output(bool wide);

} // namespace Console
