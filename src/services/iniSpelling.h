#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// How QSettings spells what it writes into an INI file, made here in memory
// so that a write needs no file of QSettings' own to learn it.
namespace IniSpelling {

// The text QSettings writes after "=" for value: plain text for strings,
// numbers and truth values, lists as their elements separated by ", ", a few
// types by their own signs ("@ByteArray(", "@Rect(", ...), anything else as
// its QDataStream bytes ("@Variant(", "@DateTime(").
QByteArray valueText(const QVariant& value);

// The header line of the section the normalised full key is written in
// ("[General]" for a key without "/").
QByteArray sectionHeader(const QString& fullKey);

} // namespace IniSpelling
