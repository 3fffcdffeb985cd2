// Reading and writing the registry store's JSON text. The reader is written
// for this format rather than built on QJsonDocument, which silently keeps
// only the last of two members with the same name and sorts the rest: here
// every duplicate is found, and the tree is built in one pass.
#include "platform/registryStore.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace {

// Longest subkey name parseSubkeys accepts, counted in UTF-16 code units as QString::size counts
// them.
const int maximumKeyNameLength = 255;
// Windows allows 512 levels of keys; data of unknown types is kept, within
// reason.
const int maximumKeyDepth = 512;
// Limit for nesting inside data of unknown types and inside a discarded non-object top level;
// readAny recurses once per level, so this bounds its stack use.
const int maximumDataDepth = 256;

// Index i matches tree.hives[i]: parse and serialize both depend on this order, and serialize
// treats index 2 as HKEY_USERS.
const char* const hiveKeys[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

QString recordShapeError(const QString& at)
{
    return QStringLiteral("%1: a value must be an object of \"type\" and \"data\"").arg(at);
}

// What a "data" member held: its JSON text without blanks, and its value when
// it is a string, a number or an array of strings.
struct CapturedData
{
    // raw is the member's JSON text with blanks between tokens dropped but string contents and
    // escapes kept; value stays undefined for objects, literals and arrays holding anything but
    // strings.
    QByteArray raw;
    QJsonValue value;
};

// One forward cursor over UTF-8 text. Each read method starts at position and moves it past what
// it consumed; on failure it stores a message in error and returns false, and every caller then
// returns false at once.
class Reader
{
public:
    // Keeps a pointer into bytes, so that array must stay alive and unchanged while the reader is
    // used.
    explicit Reader(const QByteArray& bytes)
        : data(bytes.constData())
        , size(bytes.size())
    {
    }

    QString error;

    bool syntaxError(const char* what)
    {
        // The offset is in bytes from the start of the text, a skipped byte order mark included.
        error = QStringLiteral("not valid JSON: %1 at offset %2").arg(QLatin1String(what)).arg(position);
        return false;
    }

    bool shapeError(const QString& text)
    {
        error = text;
        return false;
    }

    // A value of the wrong kind, unless the text just ends.
    bool wrongKind(const QString& text)
    {
        // At the end of the text peek yields '\0', which no kind check accepts, so truncation is
        // reported as a syntax error rather than a wrong kind of value.
        return atEnd() ? syntaxError("unexpected end of the text") : shapeError(text);
    }

    void skipByteOrderMark()
    {
        // Only at the very start of the text; offsets in later messages still count these three
        // bytes.
        if (size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF')
            position = 3;
    }

    // Only the four whitespace characters JSON allows are skipped.
    void skipSpace()
    {
        while (position < size) {
            const char c = data[position];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++position;
        }
    }

    bool atEnd() const { return position >= size; }
    // Past the end this returns '\0', which matches no character the parser looks for, so callers
    // may test peek() without checking atEnd first.
    char peek() const { return position < size ? data[position] : '\0'; }

    // A string at the current position.
    bool readString(QString& out)
    {
        // Unescaped bytes are copied in runs: run marks where the current stretch began, and flush
        // decodes it from UTF-8 just before an escape or the closing quote. Runs end only at ASCII
        // bytes, and RegistryStore::parse checks the whole text as UTF-8 first, so a run never
        // splits a multi-byte character.
        if (peek() != '"')
            return syntaxError("a string expected");
        ++position;
        out.clear();
        qsizetype run = position;
        auto flush = [&]() {
            if (position > run)
                out += QString::fromUtf8(data + run, position - run);
        };
        while (true) {
            if (position >= size)
                return syntaxError("unterminated string");
            const unsigned char c = static_cast<unsigned char>(data[position]);
            if (c == '"') {
                flush();
                ++position;
                return true;
            }
            // JSON forbids raw bytes below 0x20 inside strings; bytes from 0x80 up pass as parts
            // of UTF-8 characters.
            if (c < 0x20)
                return syntaxError("control character in a string");
            if (c != '\\') {
                ++position;
                continue;
            }
            flush();
            ++position;
            if (position >= size)
                return syntaxError("unterminated string");
            const char escape = data[position++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += QLatin1Char(escape);
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                if (size - position < 4)
                    return syntaxError("invalid escape");
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = data[position++];
                    unit = char16_t(unit << 4);
                    if (h >= '0' && h <= '9')
                        unit = char16_t(unit | (h - '0'));
                    else if (h >= 'a' && h <= 'f')
                        unit = char16_t(unit | (h - 'a' + 10));
                    else if (h >= 'A' && h <= 'F')
                        unit = char16_t(unit | (h - 'A' + 10));
                    else
                        return syntaxError("invalid escape");
                }
                out += QChar(unit);
                break;
            }
            default:
                return syntaxError("invalid escape");
            }
            // The next unescaped run starts right after the escape.
            run = position;
        }
    }

    // A number at the current position, by the JSON grammar.
    bool readNumber(QByteArray& raw, double& value)
    {
        // Optional minus, then a single 0 or a run of digits, an optional fraction and an optional
        // exponent. A leading 0 ends the integer part, so in "012" the "12" is left to the caller,
        // where it is no ',' or closing bracket and fails. raw keeps the exact text; value is its
        // double.
        const qsizetype start = position;
        auto digits = [&]() {
            const qsizetype from = position;
            while (position < size && data[position] >= '0' && data[position] <= '9')
                ++position;
            return position > from;
        };
        if (peek() == '-')
            ++position;
        if (peek() == '0')
            ++position;
        else if (!digits())
            return syntaxError("invalid number");
        if (peek() == '.') {
            ++position;
            if (!digits())
                return syntaxError("invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++position;
            if (peek() == '+' || peek() == '-')
                ++position;
            if (!digits())
                return syntaxError("invalid number");
        }
        raw = QByteArray(data + start, position - start);
        value = raw.toDouble();
        return true;
    }

    // Any JSON value, appended to out without blanks; objects in it must not
    // repeat a member name.
    bool readAny(QByteArray& out, int depth)
    {
        // Checked before anything is read, so a deeply nested text stops here instead of recursing
        // further.
        if (depth > maximumDataDepth)
            return syntaxError("nested too deeply");
        skipSpace();
        const char c = peek();
        if (c == '"') {
            const qsizetype start = position;
            QString ignored;
            if (!readString(ignored))
                return false;
            // The string's bytes are copied as written, escapes included, once readString has
            // validated them; the decoded text is dropped.
            out.append(data + start, position - start);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            QByteArray raw;
            double ignored = 0;
            if (!readNumber(raw, ignored))
                return false;
            out += raw;
            return true;
        }
        // Literals are matched by their bytes alone; in "trueish" the "ish" is left over and fails
        // in the caller.
        for (const char* literal : {"true", "false", "null"}) {
            const qsizetype length = qsizetype(qstrlen(literal));
            if (size - position >= length && QByteArrayView(data + position, length) == QByteArrayView(literal)) {
                position += length;
                out += literal;
                return true;
            }
        }
        // Elements are joined by single commas without blanks, so "[ 1 , 2 ]" becomes "[1,2]"; a
        // trailing comma fails because readAny then meets ']'.
        if (c == '[') {
            ++position;
            out += '[';
            skipSpace();
            if (peek() == ']') {
                ++position;
                out += ']';
                return true;
            }
            while (true) {
                if (!readAny(out, depth + 1))
                    return false;
                skipSpace();
                if (peek() == ',') {
                    ++position;
                    out += ',';
                    continue;
                }
                if (peek() == ']') {
                    ++position;
                    out += ']';
                    return true;
                }
                return syntaxError("',' or ']' expected");
            }
        }
        // Member names must be unique, compared with exact case, and are copied as their original
        // quoted text, escapes included.
        if (c == '{') {
            QSet<QString> names;
            out += '{';
            bool first = true;
            const bool read = readObject([&](const QString& name, qsizetype nameStart, qsizetype nameEnd) {
                if (names.contains(name))
                    return syntaxError("a member name used twice");
                names.insert(name);
                if (!first)
                    out += ',';
                first = false;
                out.append(data + nameStart, nameEnd - nameStart);
                out += ':';
                return readAny(out, depth + 1);
            });
            out += '}';
            return read;
        }
        return syntaxError("a value expected");
    }

    // The value of a "data" member.
    bool readData(CapturedData& captured)
    {
        // Strings and numbers are decoded into value directly; everything else is captured as raw
        // text through readAny, and only an array made of strings alone also gets a value.
        skipSpace();
        const qsizetype start = position;
        const char c = peek();
        if (c == '"') {
            QString text;
            if (!readString(text))
                return false;
            captured.raw = QByteArray(data + start, position - start);
            captured.value = text;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            double number = 0;
            if (!readNumber(captured.raw, number))
                return false;
            captured.value = number;
            return true;
        }
        if (!readAny(captured.raw, 0))
            return false;
        if (c == '[') {
            // An array of strings only is REG_MULTI_SZ data.
            Reader items(captured.raw);
            QJsonArray strings;
            // A second reader walks the captured text, which has no blanks, starting just after
            // '['; it stops at the first item that is not a string, and value is set only when it
            // then stands at ']'. Example: ["a","b"] gives two strings, [] an empty array, ["a",1]
            // no value.
            items.position = 1;
            while (items.peek() == '"') {
                QString text;
                items.readString(text);
                strings.append(text);
                if (items.peek() == ',')
                    ++items.position;
            }
            if (items.peek() == ']')
                captured.value = strings;
        }
        return true;
    }

    // An object at the current position; member is called with each name
    // (and where its text lies) when the reader stands at the member's value.
    template <typename Member>
    bool readObject(Member&& member)
    {
        // member must consume the value and leave position after it; the loop then expects ',' or
        // '}'. A trailing comma fails, since the loop then requires a quoted name; nameStart and
        // nameEnd include the quotes.
        if (peek() != '{')
            return syntaxError("an object expected");
        ++position;
        skipSpace();
        if (peek() == '}') {
            ++position;
            return true;
        }
        while (true) {
            skipSpace();
            const qsizetype nameStart = position;
            QString name;
            if (peek() != '"')
                return syntaxError("a member name expected");
            if (!readString(name))
                return false;
            const qsizetype nameEnd = position;
            skipSpace();
            if (peek() != ':')
                return syntaxError("':' expected");
            ++position;
            skipSpace();
            if (!member(name, nameStart, nameEnd))
                return false;
            skipSpace();
            if (peek() == ',') {
                ++position;
                continue;
            }
            if (peek() == '}') {
                ++position;
                return true;
            }
            return syntaxError("',' or '}' expected");
        }
    }

    // Checks for one use of a member name among a few known ones.
    bool once(bool& seen, const QString& where, const QString& member)
    {
        // where is empty for top-level members, which then get no prefix in the message.
        if (seen) {
            const QString prefix = where.isEmpty() ? QString() : where + QStringLiteral(": ");
            return shapeError(QStringLiteral("%1\"%2\" is given twice").arg(prefix, member));
        }
        seen = true;
        return true;
    }

private:
    const char* data;
    qsizetype size;
    // Byte offset into data; it only grows, apart from the reset in skipByteOrderMark.
    qsizetype position = 0;
};

// Declared ahead because parseSubkeys and parseKey call each other.
bool parseKey(Reader& reader, RegistryNode& node, const QString& where, int depth);

// A record needs exactly one "type" string and one "data" member, in either order, and nothing
// else. Known types must have data that registryDataFits accepts, and keep it as a JSON value;
// unknown types keep only the raw text, which writeData writes back unchanged.
bool parseRecord(Reader& reader, const QString& at, RegistryStoredValue& stored)
{
    if (reader.peek() != '{')
        return reader.wrongKind(recordShapeError(at));
    bool seenType = false;
    bool seenData = false;
    CapturedData captured;
    // Data is captured whole and judged only after the object ends, because "type" may come after
    // "data".
    const bool read = reader.readObject([&](const QString& member, qsizetype, qsizetype) {
        if (member == QLatin1String("type")) {
            if (!reader.once(seenType, at, member))
                return false;
            if (reader.peek() != '"')
                return reader.wrongKind(recordShapeError(at));
            return reader.readString(stored.type);
        }
        if (member == QLatin1String("data")) {
            if (!reader.once(seenData, at, member))
                return false;
            return reader.readData(captured);
        }
        return reader.shapeError(recordShapeError(at));
    });
    if (!read)
        return false;
    // Either member missing is the same shape error as a wrong member.
    if (!seenType || !seenData)
        return reader.shapeError(recordShapeError(at));
    if (isKnownRegistryType(stored.type)) {
        if (!registryDataFits(stored.type, captured.value))
            return reader.shapeError(QStringLiteral("%1: data does not fit the type %2").arg(at, stored.type));
        stored.data = captured.value;
    } else {
        stored.rawData = captured.raw;
    }
    return true;
}

bool parseValues(Reader& reader, RegistryNode& node, const QString& where)
{
    // Each member of "values" becomes one stored value named by the member; addValue's refusal is
    // reported against that name.
    if (reader.peek() != '{')
        return reader.wrongKind(QStringLiteral("%1: \"values\" must be an object").arg(where));
    return reader.readObject([&](const QString& name, qsizetype, qsizetype) {
        const QString at = QStringLiteral("%1, value \"%2\"").arg(where, name);
        RegistryStoredValue stored;
        stored.name = name;
        if (!parseRecord(reader, at, stored))
            return false;
        if (!node.addValue(std::move(stored)))
            return reader.shapeError(QStringLiteral("%1: the name is used twice").arg(at));
        return true;
    });
}

bool parseSubkeys(Reader& reader, RegistryNode& node, const QString& where, int depth)
{
    if (reader.peek() != '{')
        return reader.wrongKind(QStringLiteral("%1: \"subkeys\" must be an object").arg(where));
    // Children are collected first and handed over in one adoptSubkeys call, which names the
    // clashing key; node's subkeys change only after the whole object has been read.
    std::vector<RegistryNode> children;
    const bool read = reader.readObject([&](const QString& name, qsizetype, qsizetype) {
        const QString at = where + QLatin1Char('\\') + name;
        // Rejects empty names, names with a backslash (the path separator) and names over 255
        // UTF-16 units.
        if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > maximumKeyNameLength)
            return reader.shapeError(QStringLiteral("%1: invalid key name").arg(at));
        // The reference from back() stays valid while parseKey fills the child, because the vector
        // grows again only after that call returns.
        children.emplace_back(name);
        return parseKey(reader, children.back(), at, depth + 1);
    });
    if (!read)
        return false;
    QString duplicate;
    if (!node.adoptSubkeys(std::move(children), &duplicate))
        return reader.shapeError(QStringLiteral("%1\\%2: the name is used twice").arg(where, duplicate));
    return true;
}

bool parseKey(Reader& reader, RegistryNode& node, const QString& where, int depth)
{
    if (reader.peek() != '{')
        return reader.wrongKind(QStringLiteral("%1: a key must be an object").arg(where));
    // Hives are depth 1 and each "subkeys" level adds 1, so at most 511 levels of keys below a
    // hive are accepted; the '{' check comes first, so a wrong kind is reported before depth.
    if (depth > maximumKeyDepth)
        return reader.shapeError(QStringLiteral("%1: keys are nested more than %2 deep").arg(where).arg(maximumKeyDepth));
    bool seenValues = false;
    bool seenSubkeys = false;
    return reader.readObject([&](const QString& member, qsizetype, qsizetype) {
        if (member == QLatin1String("values"))
            return reader.once(seenValues, where, member) && parseValues(reader, node, where);
        if (member == QLatin1String("subkeys"))
            return reader.once(seenSubkeys, where, member) && parseSubkeys(reader, node, where, depth);
        return reader.shapeError(QStringLiteral("%1: unknown member \"%2\"").arg(where, member));
    });
}

// A top level that is not an object is still read to the end, so a syntax error anywhere in it is
// reported as such, and only well-formed text gets the shape error.
bool parseDocument(Reader& reader, RegistryTree& tree)
{
    reader.skipByteOrderMark();
    reader.skipSpace();
    if (reader.peek() != '{') {
        QByteArray ignored;
        if (!reader.readAny(ignored, 0))
            return false;
        reader.skipSpace();
        if (!reader.atEnd())
            return reader.syntaxError("text after the end");
        return reader.shapeError(QStringLiteral("the top level must be an object"));
    }
    bool seenFormat = false;
    bool seenHives = false;
    const bool read = reader.readObject([&](const QString& member, qsizetype, qsizetype) {
        if (member == QLatin1String("format")) {
            if (!reader.once(seenFormat, QString(), member))
                return false;
            CapturedData format;
            if (!reader.readData(format))
                return false;
            // The format must be a number equal to 1: 1, 1.0 and 1e0 pass, the string "1" does
            // not.
            if (!format.value.isDouble() || format.value.toDouble() != 1.0)
                return reader.shapeError(QStringLiteral("unknown format"));
            return true;
        }
        if (member == QLatin1String("hives")) {
            if (!reader.once(seenHives, QString(), member))
                return false;
            if (reader.peek() != '{')
                return reader.wrongKind(QStringLiteral("\"hives\" must be an object"));
            // Each hive may appear at most once, in any order, and names must match with exact
            // case; hives left out keep what parse left in them.
            bool seen[3] = {false, false, false};
            return reader.readObject([&](const QString& name, qsizetype, qsizetype) {
                int index = -1;
                for (int i = 0; i < 3; ++i) {
                    if (name == QLatin1String(hiveKeys[i]))
                        index = i;
                }
                if (index < 0)
                    return reader.shapeError(QStringLiteral("unknown hive \"%1\"").arg(name));
                if (seen[index])
                    return reader.shapeError(QStringLiteral("hive \"%1\" is given twice").arg(name));
                seen[index] = true;
                // index selects both the name in hiveKeys and the tree's hive, relying on their
                // shared order.
                return parseKey(reader, tree.hives[static_cast<size_t>(index)], name, 1);
            });
        }
        return reader.shapeError(QStringLiteral("unknown member \"%1\" at the top level").arg(member));
    });
    if (!read)
        return false;
    // Anything but blanks after the top-level object is a syntax error.
    reader.skipSpace();
    if (!reader.atEnd())
        return reader.syntaxError("text after the end");
    return true;
}

void writeString(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QChar* chars = text.constData();
    const qsizetype size = text.size();
    qsizetype run = 0;
    auto flush = [&](qsizetype end) {
        if (end > run)
            out += QStringView(chars + run, end - run).toUtf8();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = chars[i].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(chars[i + 1].unicode());
        if (pair) {
            ++i;
            continue;
        }
        const bool lone = QChar::isSurrogate(unit);
        if (unit >= 0x20 && unit != '"' && unit != '\\' && !lone)
            continue;
        flush(i);
        // The next run starts after the escaped unit.
        run = i + 1;
        switch (unit) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u";
            out += hex[(unit >> 12) & 0xF];
            out += hex[(unit >> 8) & 0xF];
            out += hex[(unit >> 4) & 0xF];
            out += hex[unit & 0xF];
        }
    }
    flush(size);
    out += '"';
}

// Unknown types write their captured raw text, or null when none was captured; known types write a
// string, an array of strings, or else the double converted to an unsigned whole number.
void writeData(QByteArray& out, const RegistryStoredValue& value)
{
    if (!isKnownRegistryType(value.type)) {
        out += value.rawData.isEmpty() ? QByteArray("null") : value.rawData;
        return;
    }
    if (value.data.isString()) {
        writeString(out, value.data.toString());
    } else if (value.data.isArray()) {
        out += '[';
        const QJsonArray items = value.data.toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            writeString(out, items.at(i).toString());
        }
        out += ']';
    } else {
        out += QByteArray::number(static_cast<qulonglong>(value.data.toDouble()));
    }
}

// Writes one key as an object with "values" first and "subkeys" second, each left out when empty,
// and as "{}" when both are. indent is the column of the key's closing brace; members sit 2 and 4
// columns further in. Subkeys that aliasOwner->isUserAlias names are skipped; parse adds the
// user's one back with ensureSubkey.
void writeKey(QByteArray& out, const RegistryNode& node, int indent, const RegistryTree* aliasOwner)
{
    std::vector<const RegistryNode*> children;
    children.reserve(node.subkeys().size());
    for (const RegistryNode& child : node.subkeys()) {
        if (!aliasOwner || !aliasOwner->isUserAlias(child.name()))
            children.push_back(&child);
    }
    if (node.values().isEmpty() && children.empty()) {
        out += "{}";
        return;
    }
    const QByteArray inner(indent + 2, ' ');
    const QByteArray member(indent + 4, ' ');
    out += "{\n";
    if (!node.values().isEmpty()) {
        out += inner + "\"values\": {\n";
        for (qsizetype i = 0; i < node.values().size(); ++i) {
            const RegistryStoredValue& value = node.values().at(i);
            out += member;
            writeString(out, value.name);
            out += ": { \"type\": ";
            writeString(out, value.type);
            out += ", \"data\": ";
            writeData(out, value);
            // The last value gets no trailing comma.
            out += i + 1 < node.values().size() ? " },\n" : " }\n";
        }
        out += inner + '}';
        out += children.empty() ? "\n" : ",\n";
    }
    if (!children.empty()) {
        out += inner + "\"subkeys\": {\n";
        for (size_t i = 0; i < children.size(); ++i) {
            out += member;
            writeString(out, children[i]->name());
            out += ": ";
            // Nested keys get nullptr, so the alias filter applies only directly below HKEY_USERS.
            writeKey(out, *children[i], indent + 4, nullptr);
            out += i + 1 < children.size() ? ",\n" : "\n";
        }
        out += inner + "}\n";
    }
    out += QByteArray(indent, ' ') + '}';
}

} // namespace

// Builds into a fresh tree; on any failure the tree is reset to a default one and error receives
// the message, so a caller never keeps a half-built tree. A null error is allowed.
bool RegistryStore::parse(const QByteArray& json, RegistryTree& tree, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    tree = RegistryTree();
    // The alias of HKEY_CURRENT_USER is added back once the file is read.
    tree.hive(RegistryHive::Users).takeSubkeys();
    Reader reader(json);
    bool read = false;
    // UTF-8 is checked once for the whole text, which lets readString decode runs without checking
    // each character.
    if (!QByteArrayView(json).isValidUtf8()) {
        reader.shapeError(QStringLiteral("not valid JSON: the text is not UTF-8"));
    } else {
        read = parseDocument(reader, tree);
    }
    // A hand-made file may hold keys of the user below HKEY_USERS too: they
    // join those below HKEY_CURRENT_USER, unless both set one value
    // differently.
    if (read && !tree.userSid.isEmpty()) {
        // The user's SID key is taken out of HKEY_USERS and merged into HKEY_CURRENT_USER; a
        // conflict makes read false and leaves the message in reader.error.
        if (std::optional<RegistryNode> users = tree.hive(RegistryHive::Users).takeSubkey(tree.userSid)) {
            const QString where = QStringLiteral("HKEY_USERS\\") + users->name();
            read = mergeRegistryNode(tree.hive(RegistryHive::CurrentUser), std::move(*users), where, &reader.error);
        }
    }
    if (!read) {
        *error = reader.error;
        tree = RegistryTree();
        return false;
    }
    // Added back after the merge, so HKEY_USERS holds the user's SID key again for lookups.
    if (!tree.userSid.isEmpty())
        tree.hive(RegistryHive::Users).ensureSubkey(tree.userSid);
    return true;
}

// The layout is fixed: all three hives always appear, in hiveKeys order, indented in steps of two
// spaces, and the text ends with a newline.
QByteArray RegistryStore::serialize(const RegistryTree& tree)
{
    QByteArray out;
    out += "{\n  \"format\": 1,\n  \"hives\": {\n";
    for (int i = 0; i < 3; ++i) {
        out += "    ";
        writeString(out, QLatin1String(hiveKeys[i]));
        out += ": ";
        const RegistryNode& hive = tree.hives[static_cast<size_t>(i)];
        writeKey(out, hive, 4, i == 2 ? &tree : nullptr);
        out += i < 2 ? ",\n" : "\n";
    }
    out += "  }\n}\n";
    return out;
}
