// xz decoding of outside data, in memory and from a file: both forms must
// agree on the outcome and the content.
#include "fuzzScratch.h"

#include "tools/compressionTools.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray decoded;
    const bool inMemory = CompressionTools::xzDecompress(bytes, decoded);
    FuzzScratch::writeInput(work + QStringLiteral("/in"), bytes);
    FuzzScratch::writeInput(work + QStringLiteral("/out"), QByteArrayLiteral("earlier"));
    const bool fromFile = CompressionTools::xzDecompress(work + QStringLiteral("/in"), work + QStringLiteral("/out"));
    // Only a result over the in-memory limit may part the two forms.
    if (inMemory != fromFile
        && !(fromFile && QFileInfo(work + QStringLiteral("/out")).size() > CompressionTools::maxInMemorySize))
        std::abort();
    if (inMemory && fromFile && FuzzScratch::contentOf(work + QStringLiteral("/out")) != decoded)
        std::abort();
    // A failure leaves the destination as it was, and nothing beside it.
    if (!fromFile && FuzzScratch::contentOf(work + QStringLiteral("/out")) != "earlier")
        std::abort();
    if (QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 2)
        std::abort();
    QByteArray copy = bytes;
    CompressionTools::decompress(copy);
    return 0;
}
