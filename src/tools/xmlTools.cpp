#include "tools/xmlTools.h"

#include "_fileDirTools/fileDirTools.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

// The declaration's encoding name. Only the declaration is looked at: it
// stands at the very start (after an optional byte order mark) and ends at
// its "?>", and none of its values may hold a ">". An encoding="..." in the
// content is the document's own; the search stops at the first ">".
bool findDeclaredEncoding(const QString& text, qsizetype& start, qsizetype& length)
{
    static const QRegularExpression encoding(QStringLiteral("encoding=\"([^\"]+)\""));
    const qsizetype offset = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    if (!QStringView(text).mid(offset).startsWith(QLatin1String("<?xml ")))
        return false;
    const qsizetype end = text.indexOf(QLatin1Char('>'), offset) - 1;
    if (end < offset || text.at(end) != QLatin1Char('?'))
        return false;
    const QRegularExpressionMatch match = encoding.match(QStringView(text).left(end), offset);
    if (!match.hasMatch())
        return false;
    start = match.capturedStart(1);
    length = match.capturedLength(1);
    return true;
}

void logStop(const QXmlStreamReader& reader, const char* what)
{
    if (reader.hasError())
        qDebug() << what << "stopped at line" << reader.lineNumber() << "column" << reader.columnNumber() << ":"
                 << reader.errorString();
}

bool allowedInXml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

XmlReader::XmlReader(const QByteArray& data)
{
    setData(data);
}

XmlReader::XmlReader(const QString& text)
{
    setText(text);
}

XmlReader::XmlReader(QIODevice* device)
{
    readFrom(device);
}

XmlReader::XmlReader(const char* data)
{
    setData(QByteArray(data));
}

XmlReader::~XmlReader()
{
    dropTemporaryFile();
}

void XmlReader::setData(const QByteArray& data)
{
    setText(QString::fromUtf8(data));
}

void XmlReader::setText(QString text)
{
    qsizetype start = 0;
    qsizetype length = 0;
    if (findDeclaredEncoding(text, start, length))
        text.replace(start, length, text.mid(start, length).toUpper());
    if (text.size() <= largeTextLimit) {
        // The reader takes no data while it reads a device: new input
        // replaces a temporary file it may still hold.
        dropTemporaryFile();
        addData(text);
        return;
    }
    readThroughTemporaryFile(text);
}

void XmlReader::readThroughTemporaryFile(const QString& text)
{
    // The old file goes first; the reader must not keep pointing at it,
    // whether or not the new one opens.
    dropTemporaryFile();
    clear();

    // The file is written as UTF-8, so its declaration has to say so.
    QString utf8Text = text;
    qsizetype start = 0;
    qsizetype length = 0;
    if (findDeclaredEncoding(utf8Text, start, length))
        utf8Text.replace(start, length, QStringLiteral("UTF-8"));

    auto path = std::make_unique<TemporaryPath>(true);
    const QString filePath = path->path();
    if (!FileDirTools::writeTextFile(filePath, utf8Text)) {
        qDebug() << "XmlReader: could not write the temporary file" << filePath;
        return;
    }
    auto newFile = std::make_unique<QFile>(filePath);
    if (!newFile->open(QIODevice::ReadOnly)) {
        qDebug() << "XmlReader: could not open the temporary file" << filePath << newFile->errorString();
        return;
    }
    setDevice(newFile.get());
    file = std::move(newFile);
    temporaryPath = std::move(path);
}

void XmlReader::readFrom(QIODevice* device)
{
    if (!device)
        return;
    clear();
    setData(device->readAll());
}

void XmlReader::releaseDevice()
{
    dropTemporaryFile();
}

void XmlReader::dropTemporaryFile()
{
    if (file && device() == file.get())
        setDevice(nullptr);
    file.reset();
    temporaryPath.reset();
}

void XmlTools::appendTextElement(QDomDocument& doc, QDomNode& parent, const QString& name, const QString& text)
{
    if (text.isEmpty())
        return;
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

void XmlTools::appendIntElement(QDomDocument& doc, QDomNode& parent, const QString& name, int value)
{
    appendTextElement(doc, parent, name, QStringLiteral("%1").arg(value));
}

void XmlTools::appendBoolElement(QDomDocument& doc, QDomNode& parent, const QString& name, bool value)
{
    appendTextElement(doc, parent, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void XmlTools::writeTextElement(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    if (text.isEmpty())
        return;
    writer.writeTextElement(name, text);
}

void XmlTools::writeIntElement(QXmlStreamWriter& writer, const QString& name, int value)
{
    writeTextElement(writer, name, QString::number(value));
}

void XmlTools::writeBoolElement(QXmlStreamWriter& writer, const QString& name, bool value)
{
    writeTextElement(writer, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void XmlTools::readText(QXmlStreamReader& reader, QString& out)
{
    out = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    reader.readNext();
}

void XmlTools::readInt(QXmlStreamReader& reader, int& out)
{
    QString text;
    readText(reader, text);
    out = text.toInt();
}

void XmlTools::readBool(QXmlStreamReader& reader, bool& out)
{
    QString text;
    readText(reader, text);
    out = text.toInt() != 0;
}

void XmlTools::readText(const QDomElement& element, QString& out)
{
    out = element.text();
}

void XmlTools::readInt(const QDomElement& element, int& out)
{
    out = element.text().toInt();
}

void XmlTools::readBool(const QDomElement& element, bool& out)
{
    out = element.text().toInt() != 0;
}

QList<int> XmlTools::intListFromText(const QString& text)
{
    QList<int> values;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        values.append(part.toInt());
    return values;
}

QString XmlTools::intListToText(const QList<int>& values)
{
    QStringList parts;
    for (int value : values)
        parts.append(QString::number(value));
    return parts.join(QLatin1Char(','));
}

bool XmlTools::findStartElement(const QString& name, QXmlStreamReader& reader)
{
    while (!reader.hasError() && !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == name)
            return true;
        reader.readNext();
    }
    logStop(reader, "findStartElement");
    return false;
}

bool XmlTools::findChildElement(const QString& name, QXmlStreamReader& reader)
{
    while (!reader.hasError()) {
        if (reader.isEndElement())
            return false;
        if (reader.name() == name)
            return true;
        if (reader.atEnd())
            return false;
        if (reader.isStartElement())
            skipElement(reader);
        else
            reader.readNext();
    }
    logStop(reader, "findChildElement");
    return false;
}

void XmlTools::skipElement(QXmlStreamReader& reader)
{
    if (reader.atEnd() || reader.isEndElement())
        return;
    const bool wasStart = reader.isStartElement();
    reader.readNext();
    if (!wasStart)
        return;
    // A depth count rather than recursion: outside XML may nest as deep as
    // it likes without reaching the stack's limit.
    qint64 depth = 1;
    while (!reader.atEnd()) {
        if (reader.isEndElement()) {
            reader.readNext();
            if (--depth == 0)
                return;
        } else {
            if (reader.isStartElement())
                ++depth;
            reader.readNext();
        }
    }
}

void XmlTools::skipWhitespace(QXmlStreamReader& reader)
{
    reader.readNext();
    while (!reader.atEnd() && !reader.isEndElement() && reader.isWhitespace())
        reader.readNext();
}

void XmlTools::removeInvalidCharacters(QString& text)
{
    QString result;
    bool removed = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        qsizetype units = 1;
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            units = 2;
        } else if (c.isSurrogate()) {
            code = 0xFFFF; // a lone half is not a character
        }
        if (allowedInXml(code)) {
            if (removed)
                result.append(text.constData() + i, units);
        } else if (!removed) {
            removed = true;
            result.reserve(size);
            result.append(text.constData(), i);
        }
        i += units - 1;
    }
    if (removed)
        text = result;
}

void XmlTools::escapeBareAmpersands(QString& text)
{
    static const QRegularExpression reference(QStringLiteral("(&#?([a-z]|[A-Z]|[0-9]){1,10};)"));
    // A reference is at most "&#", ten letters or digits and ";", all ASCII.
    // The pattern sees only that much: matched against the whole text, every
    // call would check the whole text's UTF-16 again, which made a text
    // full of references take quadratic time.
    constexpr qsizetype longestReference = 13;
    // Built anew rather than inserted in place: a text full of "&" stays linear.
    QString result;
    qsizetype copied = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        qsizetype end = i + 1;
        while (end < size && end - i < longestReference && text.at(end).unicode() < 0x80)
            ++end;
        if (reference.match(QStringView(text).mid(i, end - i), 0, QRegularExpression::NormalMatch,
                            QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            continue;
        result.append(text.constData() + copied, i + 1 - copied);
        result.append(QLatin1String("amp;"));
        copied = i + 1;
    }
    if (copied == 0)
        return;
    result.append(text.constData() + copied, size - copied);
    text = result;
}
