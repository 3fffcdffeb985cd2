// Repair Preferences over an INI text as another program or a hand may
// have left it: the repair only takes bytes out, only right after
// "@DateTime(", never from a text without the marker, and a repaired file
// repaired again stays as it is.
#include "fuzzScratch.h"

#include "app/supportData.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

// Whether after can be made from before by taking out bytes only right
// after a "@DateTime(": before must match after with any run of bytes
// allowed after each marker (a glob "P0@DateTime(*P1@DateTime(*...Pn"),
// which the earliest placement of each piece decides.
bool onlyDateTimesEmptied(const QByteArray& before, const QByteArray& after)
{
    static const QByteArray marker("@DateTime(");
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (qsizetype at = after.indexOf(marker); at >= 0; at = after.indexOf(marker, from)) {
        pieces.append(after.mid(from, at + marker.size() - from));
        from = at + marker.size();
    }
    const QByteArray last = after.mid(from);
    if (pieces.isEmpty())
        return before == after;
    if (!before.startsWith(pieces.first()))
        return false;
    qsizetype position = pieces.first().size();
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        const qsizetype found = before.indexOf(pieces.at(k), position);
        if (found < 0)
            return false;
        position = found + pieces.at(k).size();
    }
    return before.size() - last.size() >= position && before.endsWith(last);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = FuzzScratch::fresh() + QStringLiteral("/Quillara.ini");
    FuzzScratch::writeInput(path, bytes);
    SupportData::repairPreferences(path);
    const QByteArray once = FuzzScratch::contentOf(path);
    if (once.size() > bytes.size())
        std::abort();
    if (!bytes.contains("@DateTime(") && once != bytes)
        std::abort();
    if (!onlyDateTimesEmptied(bytes, once))
        std::abort();
    SupportData::repairPreferences(path);
    if (FuzzScratch::contentOf(path) != once)
        std::abort();
    return 0;
}
