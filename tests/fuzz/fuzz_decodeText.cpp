// Decodes arbitrary bytes as text of an unknown encoding. Besides crashes it
// checks that a decoding is repeatable and that 8-bit text keeps one
// character per byte.
#include "_fileDirTools/fileDirTools.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = FileDirTools::decodeText(bytes);
    if (FileDirTools::decodeText(bytes) != text)
        std::abort();
    if (bytes.isEmpty() != text.isEmpty() && !QTextCodec::codecForUtfText(bytes, nullptr))
        std::abort();
    // Neither a mark nor valid UTF-8: each byte is one character.
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), int(bytes.size()), &state);
    const bool utf8 = state.invalidChars == 0 && state.remainingChars == 0;
    if (!utf8 && !QTextCodec::codecForUtfText(bytes, nullptr) && text.size() != bytes.size())
        std::abort();
    return 0;
}
