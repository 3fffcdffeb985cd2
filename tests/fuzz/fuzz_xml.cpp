// The XML reader and helpers on outside bytes: walking the document with the
// search and skip helpers must end, and the two text repairs must give text
// that writes and reads back unchanged. With bit 0x10 of the first byte the
// input is repeated past the large-text limit, so that the reader parses it
// from its temporary file (bit 0x08: the copies inside one root element).
#include "fuzzScratch.h"
#include "tools/xmlTools.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

namespace {

void walk(XmlReader& reader, const QString& name)
{
    // Each step consumes at least one token, so this ends with the input.
    int guard = 0;
    while (!reader.atEnd() && ++guard < 100000) {
        if (!XmlTools::findStartElement(name, reader))
            break;
        reader.readNext();
        if (XmlTools::findChildElement(name, reader)) {
            QString text;
            XmlTools::readText(reader, text);
        }
        XmlTools::skipElement(reader);
        XmlTools::skipWhitespace(reader);
    }
}

// "&" not starting a reference becomes "&amp;", each reference matched
// against the whole text: slow, but plainly the rule.
QString escapedByTheRule(QString text)
{
    static const QRegularExpression reference(QStringLiteral("(&#?([a-z]|[A-Z]|[0-9]){1,10};)"));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')
            && !reference.match(text, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
                    .hasMatch()) {
            text.insert(i + 1, QLatin1String("amp;"));
            i += 4;
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Large texts go through temporary files: keep them out of the home folder.
    static const QString scratch = FuzzScratch::folder();
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString name = QString(QChar(u'a' + (data[0] % 4)));

    XmlReader reader(rest);
    walk(reader, name);
    if (data[0] & 0x80) {
        // Starting over on the same reader, as text.
        reader.clear();
        reader.setText(QString::fromUtf8(rest));
        walk(reader, name);
    }

    if ((data[0] & 0x10) && !rest.isEmpty()) {
        const QString unit = QString::fromUtf8(rest);
        QString large = unit.repeated(XmlReader::largeTextLimit / unit.size() + 1);
        if (data[0] & 0x08)
            large = QStringLiteral("<a>") + large + QStringLiteral("</a>");
        XmlReader bigReader(large);
        // The reader must not hold the text in memory.
        if (!bigReader.device())
            std::abort();
        walk(bigReader, name);
        // Quadratic time here shows as a timeout.
        XmlTools::escapeBareAmpersands(large);
        return 0;
    }

    QString text = QString::fromUtf8(rest);
    XmlTools::removeInvalidCharacters(text);
    QString again = text;
    XmlTools::removeInvalidCharacters(again);
    if (again != text)
        std::abort();
    QString escaped = text;
    XmlTools::escapeBareAmpersands(escaped);
    if (text.size() <= 4096 && escaped != escapedByTheRule(text))
        std::abort();
    QString twice = escaped;
    XmlTools::escapeBareAmpersands(twice);
    if (twice != escaped)
        std::abort();

    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeTextElement(QStringLiteral("a"), text);
    XmlReader check(xml);
    if (!XmlTools::findStartElement(QStringLiteral("a"), check))
        std::abort();
    QString back;
    XmlTools::readText(check, back);
    // Readers see line ends as line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (back != text || check.hasError())
        std::abort();

    const QList<int> values = XmlTools::intListFromText(escaped);
    if (XmlTools::intListFromText(XmlTools::intListToText(values)) != values)
        std::abort();
    return 0;
}
