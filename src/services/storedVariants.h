#pragma once

#include <QByteArray>

// The values QSettings stores as QDataStream bytes in an INI file
// ("@Variant(...)", "@DateTime(...)"), followed through their stream without
// building them, so that a damaged or hostile file never makes QSettings
// decode a count or length larger than the bytes that follow, a type Qt does
// not write there, or values nested deeper than 32 levels.
namespace StoredVariants {

// False when QSettings would decode a stored value of the file's text in a
// way that is not bounded. Any escape that could spell "@" (QSettings never
// writes one) is refused, as it could hide a marker from the search.
bool areSafe(const QByteArray& bytes);

// The bytes QSettings hands to QDataStream for the stored value whose stream
// starts at start (just after the marker) of bytes: the INI escapes decoded,
// quotes dropped, up to the end of the element; quoted tells whether a quote
// is open there. Empty with ok false for what QSettings never writes there:
// raw bytes above 0x7f, escapes beyond one byte or of another kind.
QByteArray stream(const QByteArray& bytes, qsizetype start, bool quoted, bool& ok);

} // namespace StoredVariants
