// Build-time tool: turns the plain XML source of a string table into the
// scrambled, compressed blob that ScrambledStringTable::load reads.
//   makeStringTable <source.xml> <output.csf>
// Refuses a source that is not well-formed or has an "S" element without a
// value, since the loader would skip it and shift every later index.

#include "tools/scrambler.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "makeStringTable: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return fail(QStringLiteral("usage: makeStringTable <source.xml> <output.csf>"));

    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
    const QByteArray xml = source.readAll();

    QXmlStreamReader reader(xml);
    int entries = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement())
            --depth;
        if (!reader.isStartElement())
            continue;
        ++depth;
        // Only the root's direct children count, as in the loader.
        if (depth == 2 && reader.name() == QLatin1String("S")) {
            if (reader.attributes().value(QLatin1String("v")).isEmpty())
                return fail(QStringLiteral("%1, line %2: an S element without a value")
                                .arg(source.fileName())
                                .arg(reader.lineNumber()));
            ++entries;
        }
    }
    if (reader.hasError())
        return fail(QStringLiteral("%1, line %2: %3").arg(source.fileName()).arg(reader.lineNumber()).arg(reader.errorString()));
    if (entries == 0)
        return fail(QStringLiteral("%1 holds no entries").arg(source.fileName()));

    const QByteArray blob = Scrambler::encodeBlob(xml);
    if (blob.isEmpty() || Scrambler::decodeBlob(blob) != xml)
        return fail(QStringLiteral("%1 does not encode").arg(source.fileName()));

    QSaveFile output(arguments.at(2));
    if (!output.open(QIODevice::WriteOnly) || output.write(blob) != blob.size() || !output.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
    return 0;
}
