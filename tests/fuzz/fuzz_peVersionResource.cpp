// A program file's version resource, as the support data reads it from
// every installed copy it finds: any file may carry any bytes. The block
// found is a piece of the file, the file reader (pread) and the in-memory
// reader agree, and no value looked up reaches past its block.
#include "fuzzScratch.h"
#include "app/sharedHelpers.h"
#include "platform/peVersionResource.h"

#include <cstdint>
#include <cstdlib>

namespace {

void lookUp(const QByteArray& block)
{
    static const QString subBlocks[] = {
        QStringLiteral("\\VarFileInfo\\Translation"),
        QStringLiteral("\\StringFileInfo\\040904b0\\ProductVersion"),
        QStringLiteral("\\StringFileInfo\\040904B0\\FileVersion"),
        QStringLiteral("\\"),
        QStringLiteral("\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q"),
    };
    for (const QString& subBlock : subBlocks) {
        const std::optional<QByteArray> value = PeVersionResource::queryValue(block, subBlock);
        if (value && value->size() > block.size())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray block = PeVersionResource::readFromBytes(bytes);
    if (!block.isEmpty() && bytes.indexOf(block) < 0)
        std::abort();

    const QString path = FuzzScratch::fresh() + QStringLiteral("/program.exe");
    FuzzScratch::writeInput(path, bytes);
    if (PeVersionResource::read(path) != block)
        std::abort();
    const QString version = fileProductVersion(path);
    if (block.isEmpty() && !version.isEmpty())
        std::abort();

    lookUp(block);
    // The input taken as a version block itself.
    lookUp(bytes);
    return 0;
}
