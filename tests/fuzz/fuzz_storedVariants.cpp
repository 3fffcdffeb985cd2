// Follows arbitrary bytes as the stream of one stored value ("@Variant(" or,
// when the first byte is odd, "@DateTime("), escaped as QSettings escapes it;
// where the walker calls the value safe, QSettings decodes it, which must
// stay within the bytes given (the fuzzer's memory limit tells).
#include "platform/memoryFile.h"
#include "services/storedVariants.h"
#include "settingsFuzzing.h"

#include <QSettings>
#include <QVariant>

#include <cstdint>

namespace {

bool prepare()
{
    SettingsFuzzing::prepareProcess();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = prepare();
    Q_UNUSED(ready);
    if (size == 0)
        return 0;
    const bool dateTime = data[0] & 1;
    QByteArray text = dateTime ? "[a]\nx=@DateTime(" : "[a]\nx=@Variant(";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '@') {
            text += '@';
        } else {
            text += "\\x";
            text += hex[data[i] >> 4];
            text += hex[data[i] & 15];
        }
    }
    text += ")\n";
    if (!StoredVariants::areSafe(text))
        return 0;
    const MemoryFile file(text);
    if (!file.isValid())
        return 0;
    QSettings settings(file.path(), QSettings::IniFormat);
    settings.value(QStringLiteral("a/x"));
    return 0;
}
