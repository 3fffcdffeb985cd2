// Signature detection over arbitrary bytes, in memory and as a file: both
// paths must name the same type.
#include "tools/fileTypeDetector.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Created once per process and reused. The input file is truncated on every run.
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const int inMemory = FileTypeDetector::detect(bytes);
    const bool compressed = FileTypeDetector::isAlreadyCompressed(bytes);
    // Any detected type listed among the compressed types must also be reported as already
    // compressed.
    if (inMemory != FileType::Unknown && FileTypeDetector::compressedTypes().contains(inMemory) && !compressed)
        std::abort();
    // Empty input is always Unknown.
    if (bytes.isEmpty() && inMemory != FileType::Unknown)
        std::abort();

    const QString path = folder.filePath(QStringLiteral("input"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    // Reading the same bytes from disk must give the same type and the same compressed flag as
    // reading them from memory.
    if (FileTypeDetector::detect(path) != inMemory)
        std::abort();
    if (FileTypeDetector::isAlreadyCompressed(path) != compressed)
        std::abort();
    return 0;
}
