/*
 * Loads a named resource as a list of strings. load finds the resource through a scrambled path
 * format, and loadBlob unpacks it through Scrambler::decodeBlob and walks the XML with a stream
 * reader, keeping each non-empty v attribute of a second-level S element. Both loaders clear the
 * list and set the loaded flag before anything can fail, so a failed load ends loaded and empty.
 */
#include "tools/scrambledStringTable.h"

#include "tools/scrambler.h"

#include <QDebug>
#include <QResource>
#include <QXmlStreamReader>

namespace {

// The tables' resource path, with %1 for the name, kept scrambled.
const char scrambledPathFormat[] = "\xE8\xC7\xF9\xAA\x9C\xEE\x8B\xCB\xE4\xF5\xD7\xA0\xB4\xEB\x96\xE5";

} // namespace

void ScrambledStringTable::load(const QString& name)
{
    // Cleared and flagged before the resource is looked up, so a missing resource still counts as
    // a finished load with no entries.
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
    if (xml.isEmpty()) {
        qDebug().noquote() << QStringLiteral("String table \"%1\" does not read: no data (line 0, column 0)").arg(origin);
        return;
    }
    // Read as a stream, not as a document tree: a hostile table costs no
    // more than the entries it may keep and the nesting it may have.
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    QList<QByteArray> found;
    // depth counts the open elements: 1 for the root, 2 for its children. Only second-level S
    // elements are kept, so an S nested one level deeper is ignored.
    int depth = 0;
    QString refusal;
    while (refusal.isEmpty() && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // The limit is checked after counting the element: with maximumDepth 64, the 65th nested
        // start element refuses the table.
        if (++depth > maximumDepth) {
            refusal = QStringLiteral("elements nested deeper than %1").arg(maximumDepth);
        } else if (depth == 2 && reader.qualifiedName() == QLatin1String("S")) {
            const QString value = reader.attributes().value(QLatin1String("v")).toString();
            // An S without v, or with an empty v, is skipped and does not count toward
            // maximumEntries.
            if (value.isEmpty())
                continue;
            // found.size() is checked before appending, so exactly 65536 entries are accepted and
            // the 65537th refuses the whole table.
            if (found.size() >= maximumEntries)
                refusal = QStringLiteral("more than %1 entries").arg(maximumEntries);
            else
                found.append(compressEntry(value.toUtf8(), -1));
        }
    }
    if (!refusal.isEmpty()) {
        qDebug().noquote() << QStringLiteral("String table \"%1\" refused: %2 (line %3)")
                                  .arg(origin, refusal)
                                  .arg(reader.lineNumber());
        return;
    }
    if (reader.hasError()) {
        qDebug().noquote() << QStringLiteral("String table \"%1\" does not read: %2 (line %3, column %4)")
                                  .arg(origin, reader.errorString())
                                  .arg(reader.lineNumber())
                                  .arg(reader.columnNumber());
        return;
    }
    // Reached only when nothing was refused and the reader ended without error, so a partly read
    // table never replaces the cleared entries.
    entries = std::move(found);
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
    // Empty text stores an empty array rather than a compressed empty string, and string() maps
    // that back to an empty QString.
    entries[index] = text.isEmpty() ? QByteArray() : compressEntry(text.toUtf8(), -1);
}

QString ScrambledStringTable::resourcePath(const QString& name)
{
    // The decoded format is read as UTF-8, and its %1 is filled with the name.
    return QString::fromUtf8(Scrambler::decode(scrambledPathFormat)).arg(name);
}

QByteArray ScrambledStringTable::compressEntry(const QByteArray& bytes, int level)
{
    // Level -1 asks zlib for its default level; qCompress puts the uncompressed length in front of
    // the data.
    return qCompress(bytes, level);
}

QByteArray ScrambledStringTable::uncompressEntry(const QByteArray& bytes)
{
    return qUncompress(bytes);
}
