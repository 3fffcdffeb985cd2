#include "services/storedVariants.h"

#include <QtEndian>

#include <cstring>
#include <vector>

namespace StoredVariants {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the text at position starts a value or an element of a value
// list, where QSettings looks for a leading "@".
bool startsElement(const QByteArray& bytes, qsizetype position)
{
    qsizetype i = position - 1;
    while (i >= 0 && (bytes.at(i) == ' ' || bytes.at(i) == '\t' || bytes.at(i) == '"'))
        --i;
    return i < 0 || bytes.at(i) == '=' || bytes.at(i) == ',' || bytes.at(i) == '\n' || bytes.at(i) == '\r';
}

// Follows one stored variant through the stream QSettings hands to
// QDataStream, without building it, and tells whether decoding it is
// bounded: every count and length fits in the bytes that follow, every type
// is one Qt writes, and values nest at most maximumDepth deep. The stream of
// "@Variant(" is read as QDataStream::Qt_4_0, with Qt 4's type ids; that of
// "@DateTime(" as Qt_5_6, where QSettings only ever writes a QDateTime.
class StoredVariantWalker
{
public:
    StoredVariantWalker(const QByteArray& stream, bool dateTimeForm)
        : data(stream)
        , dateTimeForm(dateTimeForm)
    {
    }

    bool isBounded()
    {
        bool walked = false;
        if (!dateTimeForm) {
            walked = variant();
        } else {
            quint32 type = 0;
            quint8 isNull = 0;
            walked = number(type) && type == QMetaType::QDateTime && number(isNull) && modernDateTime();
        }
        // A stream that ends early, such as the emptied "@DateTime()", makes
        // QDataStream stop reading: what it read so far was bounded, and the
        // value reads as missing.
        return walked || ended;
    }

private:
    static constexpr int maximumDepth = 32;
    static constexpr quint32 maximumNameLength = 1024;

    qsizetype left() const { return data.size() - position; }

    // A value of fixed size; running out of bytes here only ends the stream.
    bool skip(quint64 count)
    {
        if (count > quint64(left())) {
            ended = true;
            return false;
        }
        position += qsizetype(count);
        return true;
    }

    // A length read from the stream, which must fit in what follows.
    bool skipLength(quint64 length)
    {
        if (length > quint64(left()))
            return false;
        position += qsizetype(length);
        return true;
    }

    template<typename T>
    bool number(T& value)
    {
        if (left() < qsizetype(sizeof(T))) {
            ended = true;
            return false;
        }
        value = qFromBigEndian<T>(data.constData() + position);
        position += qsizetype(sizeof(T));
        return true;
    }

    // A count of elements of at least minimumSize bytes each.
    bool count(quint32& n, quint64 minimumSize)
    {
        return number(n) && quint64(n) * minimumSize <= quint64(left());
    }

    bool byteArray()
    {
        quint32 length = 0;
        return number(length) && (length == 0xffffffff || skipLength(length));
    }

    bool string(QString* text = nullptr)
    {
        quint32 length = 0;
        if (!number(length))
            return false;
        if (length == 0xffffffff)
            return true;
        if (length % 2 != 0 || length > quint64(left()))
            return false;
        if (text) {
            for (quint32 i = 0; i < length; i += 2)
                text->append(QChar(qFromBigEndian<quint16>(data.constData() + position + i)));
        }
        position += qsizetype(length);
        return true;
    }

    template<typename Element>
    bool repeated(quint64 minimumSize, Element element)
    {
        quint32 n = 0;
        if (!count(n, minimumSize))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!element())
                return false;
        }
        return true;
    }

    bool color() { return skip(11); }

    // QImage, QPixmap, QBitmap and QIcon: a null marker, then a PNG file
    // that the image reader takes chunk by chunk up to its end.
    bool image()
    {
        qint32 present = 0;
        if (!number(present))
            return false;
        if (present == 0)
            return true;
        static const QByteArray signature("\x89PNG\r\n\x1a\n");
        if (data.mid(position, signature.size()) != signature)
            return false;
        position += signature.size();
        for (;;) {
            quint32 length = 0;
            quint32 kind = 0;
            if (!number(length) || !number(kind) || !skipLength(length) || !skip(4))
                return false;
            if (kind == 0x49454e44) // IEND
                return true;
        }
    }

    bool brush()
    {
        quint8 style = 0;
        if (!number(style) || !color())
            return false;
        if (style == Qt::TexturePattern)
            return image();
        if (style < Qt::LinearGradientPattern || style > Qt::ConicalGradientPattern)
            return true;
        qint32 type = 0;
        if (!number(type) || !repeated(8 + 11, [this]() { return skip(8) && color(); }))
            return false;
        switch (type) {
        case 0: // linear: start and final stop
            return skip(32);
        case 1: // radial: centre, focal point, radius
            return skip(40);
        case 2: // conical: centre, angle
            return skip(24);
        default:
            return false;
        }
    }

    bool region()
    {
        quint32 length = 0;
        if (!number(length) || length > quint64(left()))
            return false;
        if (length == 0)
            return true;
        // Qt writes a region as its rectangles only.
        quint32 kind = 0;
        quint32 n = 0;
        return length >= 8 && number(kind) && kind == 10 && number(n) && quint64(n) * 16 == length - 8
               && skipLength(quint64(n) * 16);
    }

    bool keyedVariants()
    {
        return repeated(8, [this]() { return string() && variant(); });
    }

    bool modernDateTime()
    {
        qint8 spec = 0;
        if (!skip(8 + 4) || !number(spec))
            return false;
        if (spec == Qt::OffsetFromUTC)
            return skip(4);
        if (spec != Qt::TimeZone)
            return true;
        QString id;
        if (!string(&id))
            return false;
        if (id != QLatin1String("OffsetFromUtc"))
            return true;
        return string() && skip(4) && string() && string() && skip(4) && string();
    }

    // A type Qt streams by name: one of its own value types, or a list, set,
    // map, hash or pair of them, spelled as Qt 6.4 names it ("QList<int>",
    // "QMap<QString,QList<double>>", "std::pair<int,QString>"). Parsed into
    // nodes so that the stream is walked by the type's structure.
    struct NamedType
    {
        enum Kind { Value, Fixed, Sequence, Associative, Pair };
        Kind kind = Value;
        quint32 id = 0; // Value: the Qt 4 type id of its payload
        quint64 minimumSize = 0; // bytes the stream holds at least
        int first = -1;
        int second = -1;
    };
    using NamedTypes = std::vector<NamedType>;

    struct KnownType
    {
        const char* name;
        NamedType::Kind kind;
        quint32 id;
        quint64 minimumSize;
    };

    // Qt's value types whose stream operator Qt 6.4 has, by the names it
    // writes inside a type name. Not long and ulong (no stream operator as an
    // element), not enums (their size is not in the name), and not
    // std::nullptr_t: its elements take no bytes, so the stream would bound
    // no count of them.
    static const KnownType* knownType(const QByteArray& name)
    {
        static const KnownType types[] = {
            {"bool", NamedType::Value, 1, 1},
            {"int", NamedType::Value, 2, 4},
            {"uint", NamedType::Value, 3, 4},
            {"qlonglong", NamedType::Value, 4, 8},
            {"qulonglong", NamedType::Value, 5, 8},
            {"double", NamedType::Value, 6, 8},
            {"QChar", NamedType::Value, 7, 2},
            {"QString", NamedType::Value, 10, 4},
            {"QByteArray", NamedType::Value, 12, 4},
            {"QBitArray", NamedType::Value, 13, 4},
            {"QDate", NamedType::Value, 14, 4},
            {"QTime", NamedType::Value, 15, 4},
            {"QDateTime", NamedType::Value, 16, 9},
            {"QUrl", NamedType::Value, 17, 4},
            {"QLocale", NamedType::Value, 18, 4},
            {"QRect", NamedType::Value, 19, 16},
            {"QRectF", NamedType::Value, 20, 32},
            {"QSize", NamedType::Value, 21, 8},
            {"QSizeF", NamedType::Value, 22, 16},
            {"QLine", NamedType::Value, 23, 16},
            {"QLineF", NamedType::Value, 24, 32},
            {"QPoint", NamedType::Value, 25, 8},
            {"QPointF", NamedType::Value, 26, 16},
            {"QEasingCurve", NamedType::Value, 29, 10},
            {"QUuid", NamedType::Value, 30, 16},
            {"QFont", NamedType::Value, 64, 4 + 17},
            {"QPixmap", NamedType::Value, 65, 4},
            {"QBrush", NamedType::Value, 66, 1 + 11},
            {"QColor", NamedType::Value, 67, 11},
            {"QPalette", NamedType::Value, 68, 3 * 17 * (1 + 11)},
            {"QIcon", NamedType::Value, 69, 4},
            {"QImage", NamedType::Value, 70, 4},
            {"QPolygon", NamedType::Value, 71, 4},
            {"QRegion", NamedType::Value, 72, 4},
            {"QBitmap", NamedType::Value, 73, 4},
            {"QCursor", NamedType::Value, 74, 2},
            {"QSizePolicy", NamedType::Value, 75, 4},
            {"QKeySequence", NamedType::Value, 76, 4},
            {"QPen", NamedType::Value, 77, 1 + 8 + 12 + 8 + 4},
            {"QTextLength", NamedType::Value, 78, 12},
            {"QTextFormat", NamedType::Value, 79, 8},
            {"QTransform", NamedType::Value, 81, 72},
            {"QMatrix4x4", NamedType::Value, 82, 64},
            {"QVector2D", NamedType::Value, 83, 8},
            {"QVector3D", NamedType::Value, 84, 12},
            {"QVector4D", NamedType::Value, 85, 16},
            {"QQuaternion", NamedType::Value, 86, 16},
            {"short", NamedType::Value, 130, 2},
            {"char", NamedType::Value, 131, 1},
            {"ushort", NamedType::Value, 133, 2},
            {"uchar", NamedType::Value, 134, 1},
            {"float", NamedType::Value, 135, 4},
            {"signed char", NamedType::Value, 137, 1},
            {"QVariant", NamedType::Value, 138, 4},
            {"QRegularExpression", NamedType::Value, 141, 8},
            {"QJsonValue", NamedType::Value, 142, 1},
            {"QJsonObject", NamedType::Value, 143, 4},
            {"QJsonArray", NamedType::Value, 144, 4},
            {"QJsonDocument", NamedType::Value, 145, 4},
            {"QCborSimpleType", NamedType::Value, 149, 1},
            {"QCborValue", NamedType::Value, 150, 4},
            {"QCborArray", NamedType::Value, 151, 4},
            {"QCborMap", NamedType::Value, 152, 4},
            {"QColorSpace", NamedType::Value, 12, 4}, // its ICC profile
            {"char16_t", NamedType::Fixed, 0, 2},
            {"qfloat16", NamedType::Fixed, 0, 2},
            {"char32_t", NamedType::Fixed, 0, 4},
            {"QKeyCombination", NamedType::Fixed, 0, 4},
        };
        for (const KnownType& type : types) {
            if (name == type.name)
                return &type;
        }
        return nullptr;
    }

    // Names that stand for a container of the types above.
    static QByteArray expandedName(const QByteArray& name)
    {
        static const char* const aliases[][2] = {
            {"QStringList", "QList<QString>"},
            {"QByteArrayList", "QList<QByteArray>"},
            {"QVariantList", "QList<QVariant>"},
            {"QVariantMap", "QMap<QString,QVariant>"},
            {"QVariantHash", "QHash<QString,QVariant>"},
            {"QVariantPair", "std::pair<QVariant,QVariant>"},
            {"QPolygonF", "QList<QPointF>"},
        };
        for (const auto& alias : aliases) {
            if (name == alias[0])
                return QByteArray(alias[1]);
        }
        return QByteArray();
    }

    // The node of the type spelled at position of name, appended to types
    // with its arguments before it; -1 for a name that is not such a type.
    static int parseType(const QByteArray& name, qsizetype& at, NamedTypes& types, int nesting)
    {
        if (nesting > maximumDepth)
            return -1;
        const qsizetype start = at;
        while (at < name.size() && name.at(at) != '<' && name.at(at) != ',' && name.at(at) != '>')
            ++at;
        const QByteArray word = name.mid(start, at - start);
        NamedType type;
        if (at < name.size() && name.at(at) == '<') {
            int arguments = 0;
            if (word == "QList" || word == "QVector" || word == "QQueue" || word == "QStack" || word == "QSet") {
                type.kind = NamedType::Sequence;
                arguments = 1;
            } else if (word == "QMap" || word == "QMultiMap" || word == "QHash" || word == "QMultiHash") {
                type.kind = NamedType::Associative;
                arguments = 2;
            } else if (word == "std::pair" || word == "QPair") {
                type.kind = NamedType::Pair;
                arguments = 2;
            } else {
                return -1;
            }
            ++at;
            type.first = parseType(name, at, types, nesting + 1);
            if (type.first < 0)
                return -1;
            if (arguments == 2) {
                if (at >= name.size() || name.at(at) != ',')
                    return -1;
                ++at;
                type.second = parseType(name, at, types, nesting + 1);
                if (type.second < 0)
                    return -1;
            }
            if (at >= name.size() || name.at(at) != '>')
                return -1;
            ++at;
            type.minimumSize = type.kind == NamedType::Pair
                                   ? types[type.first].minimumSize + types[type.second].minimumSize
                                   : 4;
        } else if (const QByteArray expanded = expandedName(word); !expanded.isEmpty()) {
            qsizetype inner = 0;
            const int index = parseType(expanded, inner, types, nesting);
            return inner == expanded.size() ? index : -1;
        } else if (const KnownType* known = knownType(word)) {
            type.kind = known->kind;
            type.id = known->id;
            type.minimumSize = known->minimumSize;
        } else {
            return -1;
        }
        types.push_back(type);
        return int(types.size()) - 1;
    }

    bool named(const NamedTypes& types, int index)
    {
        if (++depth > maximumDepth) {
            --depth;
            return false;
        }
        const NamedType& type = types[size_t(index)];
        bool bounded = false;
        switch (type.kind) {
        case NamedType::Value:
            bounded = value(type.id);
            break;
        case NamedType::Fixed:
            bounded = skip(type.minimumSize);
            break;
        case NamedType::Sequence:
            bounded = repeated(types[size_t(type.first)].minimumSize,
                               [&]() { return named(types, type.first); });
            break;
        case NamedType::Associative:
            bounded = repeated(types[size_t(type.first)].minimumSize + types[size_t(type.second)].minimumSize,
                               [&]() { return named(types, type.first) && named(types, type.second); });
            break;
        case NamedType::Pair:
            bounded = named(types, type.first) && named(types, type.second);
            break;
        }
        --depth;
        return bounded;
    }

    // The name as Qt writes it, with its terminating NUL, then the value.
    bool userType()
    {
        quint32 length = 0;
        if (!number(length))
            return false;
        if (length < 2 || length > maximumNameLength || length > quint64(left())
            || data.at(position + qsizetype(length) - 1) != '\0')
            return false;
        const QByteArray name = data.mid(position, qsizetype(length) - 1);
        position += qsizetype(length);
        NamedTypes types;
        qsizetype at = 0;
        const int index = parseType(name, at, types, depth);
        return index >= 0 && at == name.size() && named(types, index);
    }

    bool variant()
    {
        if (++depth > maximumDepth)
            return false;
        quint32 type = 0;
        const bool bounded = number(type) && value(type);
        --depth;
        return bounded;
    }

    // The payload of a value of the Qt 4 type id as Qt 6 writes it at
    // QDataStream::Qt_4_0.
    bool value(quint32 type)
    {
        switch (type) {
        case 0: // invalid: an empty text follows
        case 10: // QString
        case 18: // QLocale
            return string();
        case 1: // bool
        case 131: // char
        case 134: // unsigned char
        case 137: // signed char
        case 149: // QCborSimpleType
            return skip(1);
        case 7: // QChar
        case 130: // short
        case 133: // unsigned short
            return skip(2);
        case 2: // int
        case 3: // unsigned int
        case 14: // QDate
        case 15: // QTime
        case 75: // QSizePolicy
        case 135: // float
            return skip(4);
        case 4: // qint64
        case 5: // quint64
        case 6: // double
        case 21: // QSize
        case 25: // QPoint
        case 83: // QVector2D
        case 129: // long
        case 132: // unsigned long
            return skip(8);
        case 16: // QDateTime: date, time, spec
            return skip(9);
        case 78: // QTextLength
            return skip(12);
        case 84: // QVector3D
            return skip(12);
        case 19: // QRect
        case 22: // QSizeF
        case 23: // QLine
        case 26: // QPointF
        case 30: // QUuid
        case 85: // QVector4D
        case 86: // QQuaternion
            return skip(16);
        case 20: // QRectF
        case 24: // QLineF
            return skip(32);
        case 82: // QMatrix4x4
            return skip(64);
        case 81: // QTransform
            return skip(72);
        case 67: // QColor
            return color();
        case 8: // QVariantMap
        case 28: // QVariantHash
            return keyedVariants();
        case 9: // QVariantList
            return repeated(4, [this]() { return variant(); });
        case 11: // QStringList
            return repeated(4, [this]() { return string(); });
        case 146: // QByteArrayList
            return repeated(4, [this]() { return byteArray(); });
        case 12: // QByteArray
        case 17: // QUrl
        case 143: // QJsonObject
        case 144: // QJsonArray
        case 145: // QJsonDocument
        case 150: // QCborValue
        case 151: // QCborArray
        case 152: // QCborMap
            return byteArray();
        case 13: { // QBitArray: a count of bits
            quint32 bits = 0;
            return number(bits) && skipLength((quint64(bits) + 7) / 8);
        }
        case 29: { // QEasingCurve: type, function, then an optional configuration
            quint8 hasConfiguration = 0;
            return skip(1 + 8) && number(hasConfiguration) && (hasConfiguration == 0 || skip(24));
        }
        case 64: // QFont: family, then sizes, hints and flags
            return string() && skip(17);
        case 65: // QPixmap
        case 69: // QIcon
        case 70: // QImage
        case 73: // QBitmap
            return image();
        case 66: // QBrush
            return brush();
        case 68: // QPalette: three groups of 17 roles at this version
            for (int i = 0; i < 3 * 17; ++i) {
                if (!brush())
                    return false;
            }
            return true;
        case 71: // QPolygon
            return repeated(8, [this]() { return skip(8); });
        case 72: // QRegion
            return region();
        case 74: { // QCursor: a shape; a bitmap cursor is not taken
            qint16 shape = 0;
            return number(shape) && shape != Qt::BitmapCursor;
        }
        case 76: { // QKeySequence: a count, of which at most four keys are read
            quint32 keys = 0;
            return number(keys) && skip(4 * quint64(qMin<quint32>(keys, 4)));
        }
        case 77: // QPen: style, width, brush, miter limit, dash pattern
            return skip(1 + 8) && brush() && skip(8) && repeated(8, [this]() { return skip(8); });
        case 79: // QTextFormat: a type, then properties by number
            return skip(4) && repeated(8, [this]() { return skip(4) && variant(); });
        case 138: // QVariant
            return variant();
        case 141: // QRegularExpression: pattern and options
            return string() && skip(4);
        case 142: { // QJsonValue: a kind, then its value
            quint8 kind = 0;
            if (!number(kind))
                return false;
            switch (kind) {
            case 0: // null
            case 0x80: // undefined
                return true;
            case 1:
                return skip(1);
            case 2:
                return skip(8);
            case 3:
                return string();
            case 4:
            case 5:
                return byteArray();
            default:
                return false;
            }
        }
        case 127: // a type by name
            return userType();
        default:
            return false;
        }
    }

    const QByteArray& data;
    const bool dateTimeForm;
    qsizetype position = 0;
    int depth = 0;
    bool ended = false;
};

} // namespace

// The bytes QSettings hands to QDataStream for the stored variant whose
// stream starts at start: the INI escapes decoded, quotes dropped, up to the
// end of the element. Empty with ok false for what QSettings never writes
// there: raw bytes above 0x7f, escapes beyond one byte or of another kind.
// Ending at ";" or at a line's end can only make this shorter than what
// QSettings takes, so that a walk it passes is never cut short there.
QByteArray stream(const QByteArray& bytes, qsizetype start, bool quoted, bool& ok)
{
    QByteArray stream;
    ok = false;
    for (qsizetype i = start; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\n' || c == '\r' || (!quoted && (c == ',' || c == ';')))
            break;
        if (c == '"') {
            quoted = !quoted;
        } else if (uchar(c) > 0x7f) {
            return QByteArray();
        } else if (c != '\\') {
            stream.append(c);
        } else {
            if (++i >= bytes.size())
                return QByteArray();
            const char kind = bytes.at(i);
            static const char letters[] = "abfnrtv";
            static const char controls[] = "\a\b\f\n\r\t\v";
            if (const char* letter = std::strchr(letters, kind); letter && kind) {
                stream.append(controls[letter - letters]);
            } else if (kind == '"' || kind == '\'' || kind == '?' || kind == '\\') {
                stream.append(kind);
            } else if (kind == 'x' || kind == 'X' || (kind >= '0' && kind <= '7')) {
                const bool hex = kind == 'x' || kind == 'X';
                quint32 value = 0;
                qsizetype j = hex ? i + 1 : i;
                for (; j < bytes.size() && (hex ? isHexDigit(bytes.at(j)) : bytes.at(j) >= '0' && bytes.at(j) <= '7');
                     ++j) {
                    value = value * (hex ? 16 : 8) + uint(QByteArray(1, bytes.at(j)).toUInt(nullptr, 16));
                    if (value > 0xff)
                        return QByteArray();
                }
                stream.append(char(value));
                i = j - 1;
            } else {
                return QByteArray();
            }
        }
    }
    ok = true;
    return stream;
}

// False when QSettings would decode a value of the file through QDataStream
// in a way that is not bounded (see StoredVariantWalker). Such values are
// written "@Variant(" or "@DateTime(" followed by the escaped stream. Any
// escape that could spell "@" (QSettings never writes one) is refused, as it
// could hide a marker from the search.
bool areSafe(const QByteArray& bytes)
{
    static const QByteArray markers[] = {QByteArrayLiteral("@Variant("), QByteArrayLiteral("@DateTime(")};
    for (const QByteArray& marker : markers) {
        const bool dateTimeForm = marker.at(1) == 'D';
        for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
            if (!startsElement(bytes, at))
                continue;
            // Quoted when an odd number of quotes stand between the element's
            // start and the marker.
            qsizetype i = at - 1;
            bool quoted = false;
            while (i >= 0 && (bytes.at(i) == ' ' || bytes.at(i) == '\t' || bytes.at(i) == '"')) {
                if (bytes.at(i) == '"')
                    quoted = !quoted;
                --i;
            }
            bool ok = false;
            const QByteArray decoded = stream(bytes, at + marker.size(), quoted, ok);
            if (!ok || !StoredVariantWalker(decoded, dateTimeForm).isBounded())
                return false;
        }
    }
    for (qsizetype at = bytes.indexOf('\\'); at >= 0 && at + 1 < bytes.size(); at = bytes.indexOf('\\', at + 2)) {
        const char kind = bytes.at(at + 1);
        qsizetype length = 0;
        uint value = 0;
        if (kind == 'x' || kind == 'X') {
            const qsizetype i = at + 2;
            while (i + length < bytes.size() && isHexDigit(bytes.at(i + length)) && length < 9) {
                value = value * 16 + uint(QByteArray(1, bytes.at(i + length)).toInt(nullptr, 16));
                ++length;
            }
            if (length > 4 || value == 0x40)
                return false;
        } else if (kind >= '0' && kind <= '7') {
            const qsizetype i = at + 1;
            while (i + length < bytes.size() && bytes.at(i + length) >= '0' && bytes.at(i + length) <= '7'
                   && length < 9) {
                value = value * 8 + uint(bytes.at(i + length) - '0');
                ++length;
            }
            if (length > 3 || value == 0x40)
                return false;
        }
    }
    return true;
}


} // namespace StoredVariants
