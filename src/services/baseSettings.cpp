#include "services/baseSettings.h"

#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/memoryFile.h"
#include "platform/sharedFileLock.h"
#include "services/iniSpelling.h"
#include "services/iniText.h"
#include "tools/variantTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QMutex>
#include <QElapsedTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QLatin1String arrayValueName("val");

// QSettings' own name for a settings file without organisation.
const QLatin1String unknownOrganisation("Unknown Organization");

// The length of the array at key, at most the highest element present: a
// hand-edited size of two billion must not make two billion empty elements.
int readArrayLength(QSettings* settings, const QString& key)
{
    settings->beginGroup(key);
    const QStringList elements = settings->childGroups();
    settings->endGroup();
    int highest = 0;
    for (const QString& element : elements) {
        bool ok = false;
        const int index = element.toInt(&ok);
        if (ok && index > highest)
            highest = index;
    }
    return qMin(settings->beginReadArray(key), highest);
}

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

// The bytes QSettings hands to QDataStream for the stored variant whose
// stream starts at start: the INI escapes decoded, quotes dropped, up to the
// end of the element. Empty with ok false for what QSettings never writes
// there: raw bytes above 0x7f, escapes beyond one byte or of another kind.
// Ending at ";" or at a line's end can only make this shorter than what
// QSettings takes, so that a walk it passes is never cut short there.
QByteArray storedStream(const QByteArray& bytes, qsizetype start, bool quoted, bool& ok)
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
bool storedVariantsAreSafe(const QByteArray& bytes)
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
            const QByteArray stream = storedStream(bytes, at + marker.size(), quoted, ok);
            if (!ok || !StoredVariantWalker(stream, dateTimeForm).isBounded())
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

enum FileRead { Missing, Read, Refused };

// The settings file's bytes when it may be used: a regular file (or a link
// to one) of a sane size whose stored values can be read safely. Never
// waits, in case the file is swapped for a FIFO between the looks.
FileRead readSettingsFile(const QString& fileName, QByteArray& bytes, QString& why)
{
    bytes.clear();
    const std::optional<FileStatus> facts = FileServices::status(fileName, FileServices::FollowLinks);
    if (!facts) {
        const int error = errno;
        if (error == ENOENT)
            return Missing;
        why = FileServices::errnoText(error);
        return Refused;
    }
    if (!facts->isRegular()) {
        why = QStringLiteral("is not a regular file");
        return Refused;
    }
    if (facts->size > BaseSettings::maximumFileSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(BaseSettings::maximumFileSize);
        return Refused;
    }
    if (facts->size == 0)
        return Read;
    FileDescriptor descriptor(FileServices::openRegularForReading(fileName, FileServices::FollowLinks));
    QFile file;
    if (!descriptor.isValid() || !file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = FileServices::errnoText(errno);
        return Refused;
    }
    descriptor.release();
    bytes = file.read(BaseSettings::maximumFileSize + 1);
    if (bytes.size() > BaseSettings::maximumFileSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(BaseSettings::maximumFileSize);
        return Refused;
    }
    if (!storedVariantsAreSafe(bytes)) {
        why = QStringLiteral("holds a stored value that cannot be read safely");
        return Refused;
    }
    return Read;
}

// The file that path names once every link on the way to it is followed,
// whether or not it is there (missing says which). Empty for a chain of
// links too long to follow.
QString linkedFile(const QString& path, bool& missing)
{
    QString current = path;
    missing = false;
    for (int hops = 0; hops < 40; ++hops) {
        const std::optional<FileStatus> facts = FileServices::status(current, FileServices::NoFollowLinks);
        if (!facts) {
            missing = true;
            return current;
        }
        if (!facts->isSymbolicLink())
            return current;
        const std::optional<QByteArray> target = FileServices::readLink(QFile::encodeName(current));
        if (!target || target->isEmpty())
            return QString();
        const QString next = QFile::decodeName(*target);
        // Relative to the link's folder, as the system reads it: no ".."
        // is resolved by text.
        current = next.startsWith(QLatin1Char('/')) ? next
                                                    : current.left(current.lastIndexOf(QLatin1Char('/')) + 1) + next;
    }
    return QString();
}

// How long a write waits for another writer of the file, and what it keeps
// of that for reading, checking and replacing the file once it has the lock.
const int lockWaitMs = 5000;
const int writeMarginMs = 150;

// QSettings' array layout, as beginWriteArray() and setArrayIndex() make it:
// "<array>/size", then "<array>/1/...", "<array>/2/...".
std::pair<QString, QVariant> arraySize(const QString& array, qsizetype size)
{
    return {array + QStringLiteral("/size"), QVariant(int(size))};
}

QString arrayElement(const QString& array, qsizetype index)
{
    return array + QLatin1Char('/') + QString::number(index + 1) + QLatin1Char('/');
}

// One entry as QSettings writes it: the full key, the text after "=" and
// the header of the key's section.
struct WrittenEntry
{
    QString key;
    QByteArray value;
    QByteArray sectionHeader;
};

// bytes with the value of each entry stored by a type name this process does
// not know spelled as the hex digits of its text ("@@..."): QSettings would
// print a line for each such value it reads, and compares them so as they
// are. Only a value on one line of its own, with its quotes closed and no
// ";" outside them, is respelled, so that every line is read as before.
QByteArray withUnknownTypesAsText(const QByteArray& bytes)
{
    static const QByteArray marker("@Variant(");
    if (!bytes.contains(marker))
        return bytes;
    QByteArray result = bytes;
    const QList<IniText::Line> lines = IniText::scan(bytes);
    // Backwards, so that what is still to be respelled keeps its place.
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
        const IniText::Line& line = lines.at(n);
        if (line.kind != IniText::Line::Entry)
            continue;
        const qsizetype equals = bytes.indexOf('=', line.start);
        if (equals < 0 || equals >= line.end)
            continue;
        const QByteArray value = bytes.mid(equals + 1, line.end - equals - 1);
        if (value.contains('\n') || value.contains('\r') || value.count('"') % 2 != 0)
            continue;
        const QByteArray trimmed = value.trimmed();
        const bool quoted = trimmed.startsWith('"');
        if (!trimmed.mid(quoted ? 1 : 0).startsWith(marker) || (!quoted && value.contains(';')))
            continue;
        bool ok = false;
        const QByteArray stream = storedStream(bytes, equals + 1 + value.indexOf(marker) + marker.size(), quoted, ok);
        if (!ok || stream.size() < 9 || qFromBigEndian<quint32>(stream.constData()) != 127)
            continue;
        const quint32 length = qFromBigEndian<quint32>(stream.constData() + 4);
        if (length < 2 || length > quint32(stream.size() - 8)
            || QMetaType::fromName(stream.mid(8, qsizetype(length) - 1)).isValid())
            continue;
        result.replace(equals + 1, value.size(), "@@" + value.toHex());
    }
    return result;
}

// Every value QSettings reads from the file, by the key QSettings looks it
// up by: "/a_" in the file is the key "a_", and "=x" in [Z_] is "Z_".
QSettings::SettingsMap readByQt(const QString& fileName)
{
    QSettings::SettingsMap map;
    QSettings qt(fileName, QSettings::IniFormat);
    qt.setFallbacksEnabled(false);
    const QStringList keys = qt.allKeys();
    for (const QString& key : keys) {
        // A key of nothing but "/" (a line "=...") is found by no lookup,
        // and QSettings complains when asked for it.
        const QString normalized = IniText::normalizedKey(key);
        if (!normalized.isEmpty())
            map.insert(normalized, qt.value(key));
    }
    return map;
}

// The last file text QSettings read here and what it read from it: a write
// starts from the text the one before it left, which need not be read again.
struct LastReading
{
    QMutex mutex;
    QByteArray bytes;
    QSettings::SettingsMap values;
    bool valid = false;
};

LastReading& lastReading()
{
    static LastReading reading;
    return reading;
}

void remember(const QByteArray& bytes, const QSettings::SettingsMap& values)
{
    LastReading& last = lastReading();
    QMutexLocker locker(&last.mutex);
    last.bytes = bytes;
    last.values = values;
    last.valid = true;
}

// What QSettings reads from bytes, from a file in memory of their own (it
// trusts a file it has read before by its name, size and time): nothing on
// any disk, nothing left behind by a kill.
bool readBytesByQt(const QByteArray& bytes, QSettings::SettingsMap& values, bool useLast = true)
{
    values.clear();
    if (bytes.isEmpty())
        return true;
    if (useLast) {
        LastReading& last = lastReading();
        QMutexLocker locker(&last.mutex);
        if (last.valid && last.bytes == bytes) {
            values = last.values;
            return true;
        }
    }
    const MemoryFile file(withUnknownTypesAsText(bytes));
    if (!file.isValid())
        return false;
    values = readByQt(file.path());
    if (useLast)
        remember(bytes, values);
    return true;
}

// Whether QSettings reads the changed file (after) as the old one (before)
// with exactly the removals and the written entries applied; every other
// value it reads the same.
bool changeIsExact(QSettings::SettingsMap expected, const QSettings::SettingsMap& actual,
                   const QStringList& removals, const QSettings::SettingsMap& written)
{
    for (const QString& removal : removals) {
        for (auto it = expected.begin(); it != expected.end();) {
            if (it.key() == removal || (it.key().startsWith(removal) && it.key().at(removal.size()) == QLatin1Char('/')))
                it = expected.erase(it);
            else
                ++it;
        }
    }
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        expected.insert(it.key(), it.value());
    return actual == expected;
}

} // namespace

BaseSettings::BaseSettings()
    : path(settingsFilePath(QString()))
    , settings(createQSettings(QString()))
{
}

BaseSettings::~BaseSettings()
{
    // Only read through: it has nothing to write.
    delete settings.data();
}

QString BaseSettings::settingsFilePath(const QString& applicationName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return QString();
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = unknownOrganisation;
    const QString application =
        applicationName.isEmpty() ? QCoreApplication::applicationName() : applicationName;
    if (application.isEmpty())
        return folder + QLatin1Char('/') + organisation + QLatin1String(".ini");
    return folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application + QLatin1String(".ini");
}

QSettings* BaseSettings::createQSettings(const QString& applicationName)
{
    const QString fileName = settingsFilePath(applicationName);
    if (fileName.isEmpty()) {
        qDebug() << "Settings not used: no configuration folder is known";
        return nullptr;
    }
    // QSettings would block opening a FIFO and read a device without end; it
    // also reads every fallback file on construction, whatever setting
    // fallbacks later says, so only the one file is named to it.
    QByteArray bytes;
    QString why;
    if (readSettingsFile(fileName, bytes, why) == Refused) {
        qDebug().noquote() << "Settings file not used:" << fileName << why;
        return nullptr;
    }
    auto* result = new QSettings(fileName, QSettings::IniFormat);
    result->setFallbacksEnabled(false);
    return result;
}

void BaseSettings::beginGroup(const QString& group)
{
    groupStack.append(group);
    rebuildPrefix();
}

void BaseSettings::endGroup()
{
    if (groupStack.isEmpty())
        return;
    groupStack.removeLast();
    rebuildPrefix();
}

void BaseSettings::clearGroups()
{
    groupStack.clear();
    groupPrefix.clear();
}

QStringList BaseSettings::groups() const
{
    return groupStack;
}

QString BaseSettings::prefix() const
{
    return groupPrefix;
}

void BaseSettings::rebuildPrefix()
{
    groupPrefix = groupStack.join(QLatin1Char('/'));
}

QString BaseSettings::prefixedKey(const QString& key) const
{
    if (groupPrefix.isEmpty())
        return key;
    return groupPrefix + QLatin1Char('/') + key;
}

bool BaseSettings::contains(const QString& key) const
{
    if (!settings)
        return false;
    refresh();
    return settings->contains(prefixedKey(key));
}

QVariant BaseSettings::value(const QString& key, const QVariant& defaultValue) const
{
    if (!contains(key))
        return defaultValue;
    // A stored value that decodes to nothing, such as the emptied date-time
    // "@DateTime()" a repair leaves, reads as missing.
    const QVariant stored = settings->value(prefixedKey(key));
    return stored.isValid() ? stored : defaultValue;
}

bool BaseSettings::boolValue(const QString& key, bool defaultValue) const
{
    return value(key, defaultValue).toBool();
}

void BaseSettings::setValue(const QString& key, const QVariant& value)
{
    QVariant stored = value;
    if (value.typeId() == QMetaType::QDateTime) {
        // QSettings would write "@DateTime(...)" bytes that only Qt can read.
        const QDateTime dateTime = value.toDateTime().toUTC();
        const Qt::DateFormat format = dateTime.time().msec() ? Qt::ISODateWithMs : Qt::ISODate;
        stored = dateTime.toString(format);
    }
    const QString fullKey = prefixedKey(key);
    writeEntries({{fullKey, stored}}, QStringList(), fullKey);
}

bool BaseSettings::writeEntries(const QList<Assignment>& assignments, const QStringList& removals,
                                const QString& what)
{
    if (!settings) {
        qDebug() << "Setting not written:" << what << "to" << path;
        return false;
    }
    QElapsedTimer started;
    started.start();
    const auto fail = [this, &what](const QString& why) {
        qDebug().noquote() << QStringLiteral("Setting not written: %1 to %2 (%3)").arg(what, path, why);
        return false;
    };
    // The entries as QSettings spells them, and the values a fresh QSettings
    // reads back from that spelling.
    QList<WrittenEntry> entries;
    QByteArray spelled;
    for (const Assignment& assignment : assignments) {
        const QString key = IniText::normalizedKey(assignment.first);
        if (key.isEmpty())
            continue;
        const WrittenEntry entry{key, IniSpelling::valueText(assignment.second), IniSpelling::sectionHeader(key)};
        spelled += entry.sectionHeader + '\n' + IniText::escapedKey(key.mid(key.indexOf(QLatin1Char('/')) + 1))
                   + '=' + entry.value + '\n';
        entries.append(entry);
    }
    QSettings::SettingsMap written;
    if (!readBytesByQt(spelled, written, false))
        return fail(QStringLiteral("the text cannot be checked: %1").arg(FileServices::errnoText(errno)));

    // Only the entries written change in the file: QSettings would write the
    // whole file again, and a value of a type this process cannot decode,
    // which another program stored there, would become "@Invalid()". Read
    // and replaced under the lock QSettings writes under, so that what
    // another writer stores meanwhile is not lost. The wait leaves room for
    // the rest of the write within lockWaitMs.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SharedFileLock lock(path + QStringLiteral(".lock"));
    QString why;
    if (!lock.lock(int(std::max<qint64>(0, lockWaitMs - writeMarginMs - started.elapsed())), &why))
        return fail(QStringLiteral("the lock file could not be taken: %1").arg(why));
    QByteArray before;
    const FileRead read = readSettingsFile(path, before, why);
    if (read == Refused)
        return fail(why);
    if (read == Read && !QFileInfo(path).isWritable())
        return fail(QStringLiteral("the file is read-only"));
    QByteArray after = before;
    for (const QString& removal : removals)
        after = IniText::removeKeys(after, removal);
    for (const WrittenEntry& entry : std::as_const(entries))
        after = IniText::setEntry(after, entry.key, entry.value, entry.sectionHeader);
    if (after == before)
        return true; // nothing to change, and no file to make

    // A time of its own, later than the old file's: QSettings takes a file of
    // the same size and time for the one it has read.
    qint64 milliseconds = QDateTime::currentMSecsSinceEpoch();
    if (read == Read) {
        const QDateTime old = QFileInfo(path).lastModified();
        if (old.isValid())
            milliseconds = std::max(milliseconds, old.toMSecsSinceEpoch() + 1);
    }
    const timespec modification{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    // A link stays: the file it leads to is written, or made when it is not
    // there yet; never over anything that appears there meanwhile.
    bool missing = false;
    QString destination = linkedFile(path, missing);
    if (destination.isEmpty())
        return fail(QStringLiteral("the link leads on too far"));
    FileReplacement replacement(destination);
    if (!replacement.open() || !replacement.write(after)) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    // QSettings must read the new text as the old one but for the entries
    // written, before it is put in place.
    QSettings::SettingsMap old;
    QSettings::SettingsMap changed;
    if (!readBytesByQt(before, old) || !readBytesByQt(after, changed, false)) {
        const int failure = errno;
        replacement.discard();
        return fail(QStringLiteral("the text cannot be checked: %1").arg(FileServices::errnoText(failure)));
    }
    if (!changeIsExact(old, changed, removals, written)) {
        // Once more, the old text read afresh, before the write is refused.
        if (!readBytesByQt(before, old, false) || !changeIsExact(old, changed, removals, written)) {
            replacement.discard();
            return fail(QStringLiteral("it cannot be changed without changing other entries"));
        }
    }
    // The new file's bytes are on the disk before it takes the old one's
    // name, as for QSettings' own writes.
    if (!replacement.setModificationTime(modification) || !FileDescriptor::sync(replacement.descriptor())
        || !replacement.commit(false, missing)) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    remember(after, changed);
    // Read again only when this object is read from again.
    stale = true;
    return true;
}

void BaseSettings::refresh() const
{
    if (stale) {
        stale = false;
        settings->sync();
    }
}

void BaseSettings::enterGroups() const
{
    refresh();
    for (const QString& group : groupStack)
        settings->beginGroup(group);
}

void BaseSettings::leaveGroups() const
{
    for (qsizetype i = 0; i < groupStack.size(); ++i)
        settings->endGroup();
}

void BaseSettings::remove(const QString& path)
{
    if (!settings)
        return;
    QStringList parts = path.split(QLatin1Char('/'));
    const QString leaf = parts.takeLast();
    // QSettings::remove("") at the top would clear the whole file.
    if (leaf.isEmpty() && parts.isEmpty() && groupStack.isEmpty())
        return;

    enterGroups();
    qsizetype entered = 0;
    for (const QString& part : parts) {
        if (!settings->childGroups().contains(part))
            break;
        settings->beginGroup(part);
        ++entered;
    }
    const QString removed = settings->group() + QLatin1Char('/') + leaf;
    for (qsizetype i = 0; i < entered; ++i)
        settings->endGroup();
    leaveGroups();
    if (entered != parts.size())
        return;
    const QString key = IniText::normalizedKey(removed);
    if (key.isEmpty())
        return;
    writeEntries({}, QStringList{key}, key);
}

void BaseSettings::removeIfPresent(const QString& path)
{
    if (contains(path))
        remove(path);
}

QStringList BaseSettings::allKeys() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->allKeys();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childGroups() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->childGroups();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childKeys() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->childKeys();
    leaveGroups();
    return result;
}

bool BaseSettings::hasGroup(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    qsizetype pushed = 0;
    bool found = true;
    for (const QString& part : parts) {
        if (!childGroups().contains(part)) {
            found = false;
            break;
        }
        beginGroup(part);
        ++pushed;
    }
    for (qsizetype i = 0; i < pushed; ++i)
        endGroup();
    return found;
}

QList<QVariantHash> BaseSettings::readArray(const QString& key) const
{
    QList<QVariantHash> items;
    if (!settings)
        return items;
    enterGroups();
    const int count = readArrayLength(settings, key);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        QVariantHash item;
        const QStringList names = settings->childKeys();
        for (const QString& name : names)
            item.insert(name, settings->value(name));
        items.append(item);
    }
    settings->endArray();
    leaveGroups();
    return items;
}

void BaseSettings::writeArray(const QString& key, const QList<QVariantHash>& items)
{
    const QString array = prefixedKey(key);
    QList<Assignment> assignments{arraySize(array, items.size())};
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariantHash& item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            assignments.append({arrayElement(array, i) + it.key(), it.value()});
    }
    writeEntries(assignments, QStringList(), array);
}

QVariantList BaseSettings::readValueArray(const QString& key) const
{
    QVariantList values;
    if (!settings)
        return values;
    enterGroups();
    const int count = readArrayLength(settings, key);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        values.append(settings->value(arrayValueName));
    }
    settings->endArray();
    leaveGroups();
    return values;
}

void BaseSettings::writeValueArray(const QString& key, const QVariantList& values)
{
    const QString array = prefixedKey(key);
    QList<Assignment> assignments{arraySize(array, values.size())};
    for (qsizetype i = 0; i < values.size(); ++i)
        assignments.append({arrayElement(array, i) + arrayValueName, values.at(i)});
    writeEntries(assignments, QStringList(), array);
}

QStringList BaseSettings::readStringList(const QString& key) const
{
    return VariantTools::toStringList(readValueArray(key));
}

void BaseSettings::writeStringList(const QString& key, const QStringList& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const QString& value : values)
        list.append(QVariant(value));
    writeValueArray(key, list);
}

QString BaseSettings::fileName() const
{
    return settings ? settings->fileName() : path;
}

QSettings::Format BaseSettings::format() const
{
    return settings ? settings->format() : QSettings::IniFormat;
}

bool BaseSettings::isBacked() const
{
    return !settings.isNull();
}
