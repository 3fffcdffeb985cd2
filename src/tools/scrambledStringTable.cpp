#include "tools/scrambledStringTable.h"

#include "tools/scrambler.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QResource>

namespace {

// The tables' resource path, with %1 for the name, kept scrambled.
const char scrambledPathFormat[] = "\xE8\xC7\xF9\xAA\x9C\xEE\x8B\xCB\xE4\xF5\xD7\xA0\xB4\xEB\x96\xE5";

} // namespace

void ScrambledStringTable::load(const QString& name)
{
    entries.clear();
    loaded = true;
    const QString path = resourcePath(name);
    const QResource resource(path);
    if (!resource.isValid()) {
        qDebug().noquote() << QStringLiteral("No string table resource \"%1\".").arg(path);
        return;
    }
    loadBlob(resource.uncompressedData(), path);
}

void ScrambledStringTable::loadBlob(const QByteArray& blob, const QString& origin)
{
    entries.clear();
    loaded = true;
    const QByteArray xml = Scrambler::decodeBlob(blob);
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (xml.isEmpty() || !document.setContent(xml, &error, &line, &column)) {
        qDebug().noquote() << QStringLiteral("String table \"%1\" does not read: %2 (line %3, column %4)")
                                  .arg(origin, xml.isEmpty() ? QStringLiteral("no data") : error)
                                  .arg(line)
                                  .arg(column);
        return;
    }
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.nodeName() != QLatin1String("S"))
            continue;
        const QString value = node.toElement().attribute(QStringLiteral("v"));
        if (!value.isEmpty())
            entries.append(compressEntry(value.toUtf8(), -1));
    }
}

QString ScrambledStringTable::string(int index) const
{
    if (index < 0 || index >= entries.size())
        return QString();
    const QByteArray& entry = entries.at(index);
    // An emptied entry would make qUncompress warn on every read.
    return entry.isEmpty() ? QString() : QString::fromUtf8(uncompressEntry(entry));
}

void ScrambledStringTable::setString(int index, const QString& text)
{
    if (index < 0 || index >= entries.size())
        return;
    entries[index] = text.isEmpty() ? QByteArray() : compressEntry(text.toUtf8(), -1);
}

QString ScrambledStringTable::resourcePath(const QString& name)
{
    return QString::fromUtf8(Scrambler::decode(scrambledPathFormat)).arg(name);
}

QByteArray ScrambledStringTable::compressEntry(const QByteArray& bytes, int level)
{
    return qCompress(bytes, level);
}

QByteArray ScrambledStringTable::uncompressEntry(const QByteArray& bytes)
{
    return qUncompress(bytes);
}
