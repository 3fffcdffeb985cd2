#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The text of a QSettings INI file, read line by line as QSettings reads it,
// so that single entries can be changed in it while every other line stays
// as it was: values of types this process cannot decode, comments and the
// order another program chose included.
namespace IniText {

// One line as QSettings sees it: a logical line may run over several lines
// of the file (a quoted value, a "\" before the line's end).
struct Line
{
    enum Kind { Header, Entry, Other };
    Kind kind = Other;
    qsizetype start = 0; // first byte of the line's content
    qsizetype end = 0; // one past its last byte, before a comment or the line break
    QString section; // the section the line is in (empty: [General]), a Header's own
    QString key; // an Entry's key below its section, "\" read as "/"
};

// The lines of text with their sections, after a UTF-8 byte order mark;
// endsInsideQuotes, where given, tells whether the last line, as QSettings
// reads it, ends inside a quote that was never closed: it then runs on to
// the end of the text.
QList<Line> scan(const QByteArray& text, bool* endsInsideQuotes = nullptr);

// QSettings' spelling of a key or section name in the file and back.
QByteArray escapedKey(const QString& key);
QString unescapedKey(const QByteArray& key);

// A key as QSettings stores it: no leading, trailing or repeated "/".
QString normalizedKey(const QString& key);

// The full key of an Entry (section, "/", key; the key alone in [General]).
QString fullKey(const Line& line);

// Removes every entry whose full key is path or lies below it, as
// QSettings::remove(path) does; the rest of the text stays as it was.
QByteArray removeKeys(const QByteArray& text, const QString& path);

// Sets fullKey to the value text QSettings writes for it (what follows "="
// on its line). An entry already there is changed where it stands (and any
// repetition of it removed); a new one goes into its section, before the
// first key that sorts after it, and a new section goes before the first
// section that sorts after it, as QSettings orders what it writes.
// sectionHeader is QSettings' header line for the key's section.
QByteArray setEntry(const QByteArray& text, const QString& fullKey, const QByteArray& value,
                    const QByteArray& sectionHeader);

} // namespace IniText
