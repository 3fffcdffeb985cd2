// bzip2 decompression of outside files: concatenated streams, trailing data.
// The input always starts as a bzip2 file, so every run reaches the decoder.
#include "fuzzScratch.h"

#include "tools/compressionTools.h"

#include <QDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    QByteArray bytes = CompressionTools::bzip2Magic();
    if (size > 3)
        bytes += QByteArray(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    FuzzScratch::writeInput(work + QStringLiteral("/in"), bytes);
    FuzzScratch::writeInput(work + QStringLiteral("/out"), QByteArrayLiteral("earlier"));
    const bool ok = CompressionTools::decompressFile(work + QStringLiteral("/in"), work + QStringLiteral("/out"));
    // A failure leaves the destination as it was, and nothing beside it.
    if (!ok && FuzzScratch::contentOf(work + QStringLiteral("/out")) != "earlier")
        std::abort();
    if (QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 2)
        std::abort();
    CompressionTools::isCompressedFile(work + QStringLiteral("/in"));
    return 0;
}
