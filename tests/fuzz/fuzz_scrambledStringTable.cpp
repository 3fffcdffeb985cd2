// Scrambled string tables from outside bytes. The first byte picks what the
// rest is: a blob as stored in the resources, or the table's XML, which is
// packed first so that fuzzing reaches the XML reader past bzip2's checksums.
#include "tools/scrambledStringTable.h"
#include "tools/scrambler.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QByteArray blob = rest;
    if (data[0] & 1) {
        blob = Scrambler::encodeBlob(rest);
        if (Scrambler::decodeBlob(blob) != rest)
            std::abort();
    }

    ScrambledStringTable table;
    table.loadBlob(blob, QStringLiteral("fuzz input"));
    if (!table.isLoaded())
        std::abort();
    for (int i = -1; i <= table.count(); ++i) {
        const QString text = table.string(i);
        // Stored entries are never empty; out-of-range reads are.
        if ((i >= 0 && i < table.count()) == text.isEmpty())
            std::abort();
    }
    if (table.count() > 0) {
        table.setString(0, QString());
        if (!table.string(0).isEmpty())
            std::abort();
    }

    // The C-string form reads back whenever the encoder accepts it.
    if (const std::optional<QByteArray> scrambled = Scrambler::encode(rest)) {
        if (Scrambler::decode(scrambled->constData()) != rest)
            std::abort();
    }
    Scrambler::decodeDateTime(rest);
    return 0;
}
