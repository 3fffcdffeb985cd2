// gzip decompression of outside files: members, BGZF blocks, trailing data.
// The input always starts as a gzip file, so every run reaches the inflater.
#include "fuzzScratch.h"

#include "tools/compressionTools.h"

#include <QFileInfo>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    QByteArray bytes = CompressionTools::gzipMagic();
    if (size > 3)
        bytes += QByteArray(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));
    FuzzScratch::writeInput(work + QStringLiteral("/in"), bytes);
    const bool ok = CompressionTools::decompressFile(work + QStringLiteral("/in"), work + QStringLiteral("/out"));
    // A failure leaves no destination behind.
    if (!ok && QFileInfo::exists(work + QStringLiteral("/out")))
        std::abort();
    CompressionTools::isCompressedFile(work + QStringLiteral("/in"));
    return 0;
}
