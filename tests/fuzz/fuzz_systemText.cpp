// Listing output and service answers as the System section puts them into its
// text: the size rewriting and the escaping for the label.
#include "sections/supportSystemData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString rewritten = SupportSystemData::rewriteSizes(text);
    // Only numbers after "Space" or "Size" change.
    if (!text.contains(QLatin1String("Space")) && !text.contains(QLatin1String("Size")) && rewritten != text)
        std::abort();
    const QString safe = SupportSystemData::safeText(rewritten);
    // Nothing that reaches the label can open a tag or end an entity early.
    if (safe.contains(QLatin1Char('<')) || safe.contains(QLatin1Char('>')) || safe.contains(QLatin1Char('"')))
        std::abort();
    for (const QChar c : safe) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            std::abort();
    }
    return 0;
}
