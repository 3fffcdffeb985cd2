// The .trashinfo parser reads files that any program may have written into
// the trash. Also checks that a parsed path survives writing and reading back.
#include "platform/freedesktopTrash.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<FreedesktopTrash::TrashInfo> info = FreedesktopTrash::parseTrashInfo(bytes);
    if (info) {
        const QByteArray written = FreedesktopTrash::formatTrashInfo(info->path, info->deletionDate);
        const std::optional<FreedesktopTrash::TrashInfo> again = FreedesktopTrash::parseTrashInfo(written);
        if (!again || again->path != info->path)
            std::abort();
    }
    const std::optional<QByteArray> decoded = FreedesktopTrash::decodePath(bytes);
    if (decoded && FreedesktopTrash::decodePath(FreedesktopTrash::encodePath(*decoded)) != decoded)
        std::abort();
    return 0;
}
