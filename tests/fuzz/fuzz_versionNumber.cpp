// Version texts come from update feeds and file names. Whatever parses must
// print, compare and re-parse consistently.
#include "tools/versionNumber.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<VersionNumber> version = VersionNumber::parse(text);
    if (!version) {
        if (VersionNumber::compareStrings(text, text))
            std::abort();
        return 0;
    }
    if (version->compare(*version) != 0 || VersionNumber::compareStrings(text, text) != 0)
        std::abort();

    // The printed numbers parse back to the same numbers, as a release.
    const std::optional<VersionNumber> printed = VersionNumber::parse(version->toString());
    if (!printed || printed->toString() != version->toString())
        std::abort();

    // Ordering is antisymmetric against a fixed reference.
    static const VersionNumber reference = *VersionNumber::parse(QStringLiteral("1.5b2"));
    if (version->compare(reference) != -reference.compare(*version))
        std::abort();
    return 0;
}
