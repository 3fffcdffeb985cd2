// Feeds arbitrary bytes to the registry store's reader. A store that is read
// must write out as text that reads back to the same tree, and writing that
// tree again must give the same text.
#include "platform/registryStore.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RegistryTree tree;
    QString error;
    if (!RegistryStore::parse(bytes, tree, &error)) {
        if (error.isEmpty()) {
            std::fprintf(stderr, "a store was refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    const QByteArray written = RegistryStore::serialize(tree);
    RegistryTree again;
    if (!RegistryStore::parse(written, again, &error)) {
        std::fprintf(stderr, "written store does not read back: %s\n%s\n", qPrintable(error), written.constData());
        std::abort();
    }
    if (RegistryStore::serialize(again) != written) {
        std::fprintf(stderr, "written store changes when written again\n");
        std::abort();
    }
    return 0;
}
