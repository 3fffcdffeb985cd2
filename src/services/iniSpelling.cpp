/*
 * Builds in memory the bytes of one INI value and of one section header. variantText turns a value
 * into a single text, marking types other than plain text, numbers and truth values with an "@"
 * sign. appendEscaped then adds the file's backslash escapes and any quotes. valueText runs each
 * list element through both steps and joins them with ", ", while sectionHeader escapes the part
 * of the key before its first "/".
 */
#include "services/iniSpelling.h"

#include "services/iniText.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringEncoder>
#include <QStringList>

#include <cstring>

namespace IniSpelling {

namespace {

// A value as one text, before the escapes of the file.
QString variantText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            text = QLatin1String("@String(") + text + QLatin1Char(')');
        else if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default:
        break;
    }
    const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
    }
    return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
           + QLatin1Char(')');
}

// The controls QSettings writes as a letter after "\\".
const char letters[] = "abfnrtv";
// Parallel to letters: a control's index here picks its letter there, so '\n' at index 3 becomes
// "\n" written as a backslash and 'n'.
const char controls[] = "\a\b\f\n\r\t\v";

bool isHexDigit(uint c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One text with the file's escapes, quoted where it holds a separator or
// starts or ends with a space. Stored bytes are escaped byte by byte; other
// text is UTF-8.
void appendEscaped(const QString& text, QByteArray& out)
{
    const bool bytesOnly = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                           || text.startsWith(QLatin1String("@DateTime("));
    const qsizetype start = out.size();
    bool quoted = false;
    // After "\0" or a "\x" escape, a following hex digit would be read as part of that escape, so
    // it is written as "\x" too. The flag stays set through a run of digits: NUL then "12" gives
    // "\0\x31\x32".
    bool escapeNextIfDigit = false;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    out.reserve(start + text.size() * 3 / 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uint c = text.at(i).unicode();
        // A separator anywhere in the text quotes all of it, even after escaping.
        if (c == ';' || c == ',' || c == '=')
            quoted = true;
        if (escapeNextIfDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case 0:
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // c > 0 keeps strchr from matching the array's terminator. Controls with no letter,
            // such as 0x01, fall through to "\x1".
            if (const char* control = c > 0 && c < 0x20 ? std::strchr(controls, int(c)) : nullptr) {
                out += '\\';
                out += letters[control - controls];
            } else if (c <= 0x1f || (c >= 0x7f && bytesOnly)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfDigit = true;
            } else if (!bytesOnly) {
                out += toUtf8(QStringView(text).mid(i, 1));
            } else {
                out += char(c);
            }
        }
    }
    // Checks the first and last bytes written, so " a" becomes "\" a\"". The start < out.size()
    // test keeps empty text unquoted.
    if (quoted || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

} // namespace

QByteArray valueText(const QVariant& value)
{
    QByteArray out;
    const int type = value.metaType().id();
    // A variant list of exactly one element skips this branch. It reaches variantText whole and is
    // written as "@Variant(...)" bytes. An empty list of either kind is written as "@Invalid()".
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList elements = value.toList();
        if (elements.isEmpty())
            return QByteArrayLiteral("@Invalid()");
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i != 0)
                out += ", ";
            appendEscaped(variantText(elements.at(i)), out);
        }
        return out;
    }
    appendEscaped(variantText(value), out);
    return out;
}

QByteArray sectionHeader(const QString& fullKey)
{
    // Only the first "/" splits, so "a/b/c" is written under [a] with "b/c" as its key.
    const qsizetype slash = fullKey.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return QByteArrayLiteral("[General]");
    const QByteArray section = IniText::escapedKey(fullKey.left(slash));
    if (section.isEmpty())
        return QByteArrayLiteral("[General]");
    // A section named "general" in any case would be read as [General], so it is written with a
    // "%" that scan strips again.
    if (section.compare("general", Qt::CaseInsensitive) == 0)
        return QByteArrayLiteral("[%General]");
    return '[' + section + ']';
}

} // namespace IniSpelling
