#include "services/iniText.h"

#include <algorithm>

namespace IniText {

namespace {

const QByteArray byteOrderMark("\xef\xbb\xbf");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line from position, as QSettings' INI reader splits them:
// leading blanks and whole comment lines skipped, the line ending at an
// unquoted line break or ";". False at the end of the text.
bool readLine(const QByteArray& data, qsizetype& position, qsizetype& lineStart, qsizetype& lineLength,
              qsizetype& equalsAt, bool* openQuote = nullptr)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsAt = -1;
    lineStart = position;
    while (lineStart < size && isSpace(data.at(lineStart)))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        char c = data.at(i);
        while (!isSpecial(c)) {
            if (++i == size)
                goto done;
            c = data.at(i);
        }
        ++i;
        if (c == '=') {
            if (!inQuotes && equalsAt == -1)
                equalsAt = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    position = i;
    lineLength = i - lineStart;
    if (openQuote)
        *openQuote = inQuotes;
    return lineLength > 0;
}

QByteArray trimmed(const QByteArray& bytes)
{
    return bytes.trimmed();
}

// The line break the text uses, "\n" unless its first one is "\r\n".
QByteArray lineBreakOf(const QByteArray& text)
{
    const qsizetype at = text.indexOf('\n');
    return at > 0 && text.at(at - 1) == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// Where the file's line holding position begins: the blanks before a line's
// content are the only thing between it and the previous line break.
qsizetype physicalStart(const QByteArray& text, qsizetype start)
{
    while (start > 0 && (text.at(start - 1) == ' ' || text.at(start - 1) == '\t'))
        --start;
    return start;
}

// Just after the line break that ends the file's line holding position, or
// the end of the text.
qsizetype physicalEnd(const QByteArray& text, qsizetype position)
{
    while (position < text.size() && text.at(position) != '\n' && text.at(position) != '\r')
        ++position;
    if (position < text.size()) {
        const char c = text.at(position++);
        if (position < text.size() && text.at(position) != c
            && (text.at(position) == '\n' || text.at(position) == '\r'))
            ++position;
    }
    return position;
}

// The span a removed entry takes: its content, the blanks before it and,
// when only blanks follow it, the rest of its line with the line break.
std::pair<qsizetype, qsizetype> removalSpan(const QByteArray& text, const Line& line)
{
    qsizetype end = line.end;
    while (end < text.size() && (text.at(end) == ' ' || text.at(end) == '\t'))
        ++end;
    if (end < text.size() && (text.at(end) == '\n' || text.at(end) == '\r'))
        end = physicalEnd(text, end);
    return {physicalStart(text, line.start), end};
}

// Removes text[from, to). Where that leaves another line first, the line is
// kept from being read otherwise: a byte order mark opening it would be
// taken for the file's own, and after the file's own mark QSettings reads
// the first line's key together with the blanks and a second mark that
// follow it.
void removeSpan(QByteArray& text, qsizetype from, qsizetype to)
{
    const bool marked = text.startsWith(byteOrderMark);
    text.remove(from, to - from);
    if (from == 0 && !marked) {
        if (text.startsWith(byteOrderMark))
            text.prepend(lineBreakOf(text));
        return;
    }
    if (from != byteOrderMark.size() || !marked)
        return;
    qsizetype blanks = from;
    while (blanks < text.size() && (text.at(blanks) == ' ' || text.at(blanks) == '\t'))
        ++blanks;
    text.remove(from, blanks - from);
    if (text.mid(from, byteOrderMark.size()) == byteOrderMark)
        text.insert(from, lineBreakOf(text));
}

// Whether QSettings would read the key of the text's first line otherwise
// once another line came before it: after a byte order mark it keeps the
// blanks and a second mark before the first key in it.
bool readAsFirstLine(const QByteArray& text, const Line& line)
{
    return line.start == byteOrderMark.size() && text.startsWith(byteOrderMark)
           && (text.size() > line.start
               && (text.at(line.start) == ' ' || text.at(line.start) == '\t'
                   || text.mid(line.start, byteOrderMark.size()) == byteOrderMark));
}

// What goes between the end of the text and a line added there so that the
// text's last line, which starts at lastStart and runs to the end, ends
// before it: a line break, and one more for each break a backslash carries
// the line over (a backslash right before the end carries it over the
// first one added).
QByteArray gapBeforeAddedLine(const QByteArray& text, qsizetype lastStart, const QByteArray& lineBreak)
{
    QByteArray gap = lineBreak;
    for (int tries = 0; tries < 3; ++tries, gap += lineBreak) {
        const QByteArray tail = text.mid(lastStart) + gap + 'k';
        qsizetype position = 0;
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype equalsAt = 0;
        readLine(tail, position, start, length, equalsAt);
        if (position < tail.size() - 1)
            return gap;
    }
    return gap;
}

// fullKey(line) == key, without making the full key.
bool hasFullKey(const Line& line, const QString& key)
{
    if (line.section.isEmpty())
        return line.key == key;
    const qsizetype split = line.section.size();
    return key.size() == split + 1 + line.key.size() && key.at(split) == QLatin1Char('/')
           && QStringView(key).left(split) == line.section && QStringView(key).mid(split + 1) == line.key;
}

bool isBelow(const QString& key, const QString& path)
{
    return key.size() > path.size() && key.startsWith(path) && key.at(path.size()) == QLatin1Char('/');
}

} // namespace

QByteArray escapedKey(const QString& key)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray result;
    result.reserve(key.size() * 3 / 2);
    for (const QChar qc : key) {
        const uint c = qc.unicode();
        if (c == '/') {
            result += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                   || c == '-' || c == '.') {
            result += char(c);
        } else if (c <= 0xff) {
            result += '%';
            result += hex[c / 16];
            result += hex[c % 16];
        } else {
            result += "%U";
            result += hex[(c >> 12) & 0xf];
            result += hex[(c >> 8) & 0xf];
            result += hex[(c >> 4) & 0xf];
            result += hex[c & 0xf];
        }
    }
    return result;
}

QString unescapedKey(const QByteArray& key)
{
    // Most keys are plain ASCII with nothing to decode.
    bool plain = true;
    for (const char c : key) {
        if (c == '\\' || c == '%' || uchar(c) >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain)
        return QString::fromLatin1(key);
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const QChar c = decoded.at(i);
        if (c == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != QLatin1Char('%') || i == size - 1) {
            result += c;
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        if (first + digits > size) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        const ushort value = QStringView(decoded).mid(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(value);
        i = first + digits;
    }
    return result;
}

QString normalizedKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

QString fullKey(const Line& line)
{
    if (line.section.isEmpty())
        return line.key;
    return line.section + QLatin1Char('/') + line.key;
}

QList<Line> scan(const QByteArray& text, bool* endsInsideQuotes)
{
    QList<Line> lines;
    lines.reserve(text.count('\n') + 1);
    qsizetype position = text.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equalsAt = 0;
    QString section;
    bool open = false;
    if (endsInsideQuotes)
        *endsInsideQuotes = false;
    while (readLine(text, position, start, length, equalsAt, &open)) {
        if (endsInsideQuotes)
            *endsInsideQuotes = open;
        Line line;
        line.start = start;
        line.end = start + length;
        if (text.at(start) == '[') {
            qsizetype close = text.indexOf(']', start);
            if (close < 0 || close >= line.end)
                close = line.end;
            const QByteArray name = trimmed(text.mid(start + 1, close - start - 1));
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.mid(1));
            else
                section = unescapedKey(name);
            // "[" alone, or with only a byte order mark: keys no lookup
            // finds, not [General].
            if (section.isEmpty() && name.compare("general", Qt::CaseInsensitive) != 0)
                section = QStringLiteral("/");
            line.kind = Line::Header;
            line.section = section;
        } else if (equalsAt >= 0) {
            line.kind = Line::Entry;
            line.section = section;
            // After a byte order mark, QSettings reads the first line's key
            // from the start of the text: the mark goes, as before any key,
            // but leading blanks and a second mark stay in it.
            qsizetype keyStart = start;
            if (lines.isEmpty() && text.startsWith(byteOrderMark)) {
                const QByteArray blanks = text.mid(byteOrderMark.size(), start - byteOrderMark.size());
                if (blanks.count(' ') + blanks.count('\t') == blanks.size()) {
                    line.start = byteOrderMark.size();
                    keyStart = 0;
                }
            }
            // The line's leading blanks are behind start already.
            QByteArray name = text.mid(keyStart, equalsAt - keyStart);
            while (!name.isEmpty() && isSpace(name.back()))
                name.chop(1);
            line.key = unescapedKey(name);
        }
        lines.append(line);
    }
    return lines;
}

QByteArray removeKeys(const QByteArray& text, const QString& path)
{
    QByteArray result = text;
    const QList<Line> lines = scan(text);
    const auto removed = [&path](const Line& line) {
        if (line.kind != Line::Entry)
            return false;
        const QString key = fullKey(line);
        return key == path || isBelow(key, path);
    };
    // Backwards, so that what is still to be removed keeps its place.
    qsizetype blockEnd = lines.size();
    for (qsizetype header = lines.size() - 1; header >= -1; --header) {
        if (header >= 0 && lines.at(header).kind != Line::Header)
            continue;
        bool any = false;
        bool all = true;
        for (qsizetype i = header + 1; i < blockEnd; ++i) {
            any = any || removed(lines.at(i));
            all = all && removed(lines.at(i));
        }
        if (any && all && header >= 0) {
            // A section left without entries goes with its header, as
            // QSettings writes none, unless something else (a comment)
            // stands in it.
            const qsizetype from = physicalStart(text, lines.at(header).start);
            const qsizetype to = blockEnd < lines.size() ? physicalStart(text, lines.at(blockEnd).start) : text.size();
            QByteArray rest = text.mid(from, to - from);
            for (qsizetype i = blockEnd - 1; i > header; --i) {
                const auto [a, b] = removalSpan(text, lines.at(i));
                rest.remove(a - from, b - a);
            }
            const Line& head = lines.at(header);
            rest.remove(head.start - from, head.end - head.start);
            if (rest.trimmed().isEmpty()) {
                qsizetype start = from;
                // At the end, the blank line that set it apart goes too.
                while (to == text.size() && start >= 2 && (text.at(start - 1) == '\n' || text.at(start - 1) == '\r')
                       && (text.at(start - 2) == '\n' || text.at(start - 2) == '\r'))
                    --start;
                removeSpan(result, start, to);
                blockEnd = header;
                continue;
            }
        }
        for (qsizetype i = blockEnd - 1; i > header; --i) {
            if (removed(lines.at(i))) {
                const auto [from, to] = removalSpan(result, lines.at(i));
                removeSpan(result, from, to);
            }
        }
        blockEnd = header;
    }
    return result;
}

QByteArray setEntry(const QByteArray& original, const QString& key, const QByteArray& value,
                    const QByteArray& sectionHeader)
{
    const QByteArray lineBreak = lineBreakOf(original);
    QByteArray text = original;
    bool open = false;
    QList<Line> lines = scan(text, &open);
    // A quote left open runs on to the end of the file, where QSettings
    // reads it as one value (or as a line without a key): closed, it reads
    // the same, and what follows it is no longer taken into it.
    if (open) {
        qsizetype backslashes = 0;
        while (backslashes < text.size() && text.at(text.size() - 1 - backslashes) == '\\')
            ++backslashes;
        // After an odd backslash, a line break first: QSettings drops a
        // backslash before one, as it does one at the very end.
        text += (backslashes % 2 == 0 ? QByteArray() : lineBreak) + '"' + lineBreak;
        lines = scan(text);
    }

    // Already there: changed where it stands, repetitions removed.
    QList<qsizetype> present;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind == Line::Entry && hasFullKey(lines.at(i), key))
            present.append(i);
    }
    if (!present.isEmpty()) {
        QByteArray result = text;
        for (qsizetype n = present.size() - 1; n >= 0; --n) {
            const Line& line = lines.at(present.at(n));
            if (n == present.size() - 1) {
                result.replace(line.start, line.end - line.start, escapedKey(line.key) + '=' + value);
            } else {
                const auto [from, to] = removalSpan(result, line);
                removeSpan(result, from, to);
            }
        }
        return result;
    }

    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : key.left(slash);
    const QString relative = slash < 0 ? key : key.mid(slash + 1);
    const QByteArray entry = escapedKey(relative) + '=' + value;

    // The last stretch of the file in the key's section: from its header, or
    // from the start of the file for [General] entries written without one.
    qsizetype blockHeader = -2; // -2: none, -1: the start of the file
    for (qsizetype i = 0; section.isEmpty() && i < lines.size() && lines.at(i).kind != Line::Header; ++i) {
        if (lines.at(i).kind == Line::Entry)
            blockHeader = -1;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind == Line::Header && lines.at(i).section == section)
            blockHeader = i;
    }
    if (blockHeader > -2) {
        // The line the entry goes after: a line running to the end of the
        // text may need more than a line break to end before it.
        qsizetype after = blockHeader;
        for (qsizetype i = blockHeader + 1; i < lines.size(); ++i) {
            const Line& line = lines.at(i);
            if (line.kind == Line::Header)
                break;
            if (line.kind != Line::Entry)
                continue;
            if (relative < line.key && !(i == 0 && readAsFirstLine(text, line))) {
                QByteArray result = text;
                result.insert(physicalStart(text, line.start), entry + lineBreak);
                return result;
            }
            after = i;
        }
        if (after >= 0) {
            const Line& last = lines.at(after);
            QByteArray result = text;
            const qsizetype insertAt = physicalEnd(text, last.end);
            if (last.end == text.size())
                result += gapBeforeAddedLine(text, last.start, lineBreak) + entry + lineBreak;
            else if (insertAt == text.size() && !text.endsWith('\n') && !text.endsWith('\r'))
                result += lineBreak + entry + lineBreak; // after a comment
            else
                result.insert(insertAt, entry + lineBreak);
            return result;
        }
    }

    // A new section, before the first that sorts after it.
    const QByteArray block = sectionHeader + lineBreak + entry + lineBreak;
    for (const Line& line : lines) {
        if (line.kind == Line::Header && section < line.section) {
            QByteArray result = text;
            result.insert(physicalStart(text, line.start), block + lineBreak);
            return result;
        }
    }
    QByteArray result = text;
    if (!lines.isEmpty() && lines.constLast().end == text.size())
        result += gapBeforeAddedLine(text, lines.constLast().start, lineBreak);
    if (!result.isEmpty() && result != byteOrderMark) {
        if (!result.endsWith('\n') && !result.endsWith('\r'))
            result += lineBreak;
        if (!result.endsWith(lineBreak + lineBreak))
            result += lineBreak;
    }
    return result + block;
}

} // namespace IniText
