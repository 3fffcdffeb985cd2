// xz decoding of outside data, in memory and from a file: both forms must
// agree on the outcome and the content.
#include "fuzzScratch.h"

#include "tools/compressionTools.h"

#include <QFileInfo>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray decoded;
    const bool inMemory = CompressionTools::xzDecompress(bytes, decoded);
    FuzzScratch::writeInput(work + QStringLiteral("/in"), bytes);
    const bool fromFile = CompressionTools::xzDecompress(work + QStringLiteral("/in"), work + QStringLiteral("/out"));
    // Only a result over the in-memory limit may part the two forms.
    if (inMemory != fromFile
        && !(fromFile && QFileInfo(work + QStringLiteral("/out")).size() > CompressionTools::maxInMemorySize))
        std::abort();
    if (inMemory && fromFile) {
        QFile out(work + QStringLiteral("/out"));
        if (!out.open(QIODevice::ReadOnly) || out.readAll() != decoded)
            std::abort();
    } else if (QFileInfo::exists(work + QStringLiteral("/out"))) {
        std::abort();
    }
    QByteArray copy = bytes;
    CompressionTools::decompress(copy);
    return 0;
}
