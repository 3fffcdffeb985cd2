// os-release files are written by whoever built the system image. Every
// value read must survive being written back in double quotes.
#include "platform/systemFacts.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QHash<QString, QString> values = SystemFacts::parseOsRelease(bytes);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().isEmpty() || it.value().contains(QLatin1Char('\n')))
            std::abort();
        QByteArray quoted = it.value().toUtf8();
        quoted.replace("\\", "\\\\").replace("\"", "\\\"").replace("$", "\\$").replace("`", "\\`");
        const QHash<QString, QString> again =
            SystemFacts::parseOsRelease(it.key().toLatin1() + "=\"" + quoted + "\"\n");
        // Blanks at either end are trimmed with the line.
        if (again.value(it.key()) != it.value() && again.value(it.key()) != it.value().trimmed())
            std::abort();
    }
    return 0;
}
