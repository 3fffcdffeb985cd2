// xz decoding of outside data, in memory and from a file: both forms must
// agree on the outcome and the content.
#include "fuzzScratch.h"

#include "tools/compressionTools.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdint>

namespace {

// Whether the in-memory form stopped at a decoder's memory limit, which is
// lower than the file form's.
bool memoryLimitReached = false;

void watchLimit(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains(QLatin1String("(error code 6)")))
        memoryLimitReached = true;
}

// The fuzzing runs turn debug lines off; this harness needs them to reach
// watchLimit.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void keepDefaultDebug(QLoggingCategory* category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0)
        category->setEnabled(QtDebugMsg, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray decoded;
    static const bool filtered = (previousFilter = QLoggingCategory::installFilter(keepDefaultDebug), true);
    Q_UNUSED(filtered);
    memoryLimitReached = false;
    const QtMessageHandler previous = qInstallMessageHandler(watchLimit);
    const bool inMemory = CompressionTools::xzDecompress(bytes, decoded);
    qInstallMessageHandler(previous);
    if (decoded.size() > CompressionTools::maxInMemorySize)
        std::abort();
    FuzzScratch::writeInput(work + QStringLiteral("/in"), bytes);
    FuzzScratch::writeInput(work + QStringLiteral("/out"), QByteArrayLiteral("earlier"));
    const bool fromFile = CompressionTools::xzDecompress(work + QStringLiteral("/in"), work + QStringLiteral("/out"));
    // Only the in-memory limits may part the two forms: of the result, and of
    // the decoders' memory.
    if (inMemory != fromFile
        && !(fromFile
             && (QFileInfo(work + QStringLiteral("/out")).size() > CompressionTools::maxInMemorySize
                 || memoryLimitReached)))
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
