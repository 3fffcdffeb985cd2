// A file's name goes into the headers of the draft message. Whatever the
// name, the message stays ASCII with CR LF line ends, the attachment keeps
// exactly its three headers, and each header gives the name back.
#include "services/networkTools.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// Extracts the file name from the Content-Type line. An encoded-word value is base64-decoded, and
// invalid base64 aborts. Any other value is returned as it stands between the quotes.
QByteArray nameFromContentType(const QByteArray& line)
{
    const QByteArray prefix = "Content-Type: application/octet-stream; name=\"";
    if (!line.startsWith(prefix) || !line.endsWith('"'))
        std::abort();
    const QByteArray value = line.mid(prefix.size(), line.size() - prefix.size() - 1);
    if (value.startsWith("=?UTF-8?B?") && value.endsWith("?=")) {
        // Strips the 10-byte "=?UTF-8?B?" and the 2-byte "?=". For example, "=?UTF-8?B?YWJj?=" (16
        // bytes) gives mid(10, 4) = "YWJj".
        const QByteArray encoded = value.mid(10, value.size() - 12);
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            std::abort();
        return *decoded;
    }
    return value;
}

// Accepts either a quoted plain filename or the extended filename* form. In the extended form,
// only ASCII letters, digits and "%-._~" may appear before percent-decoding.
QByteArray nameFromDisposition(const QByteArray& line)
{
    const QByteArray plain = "Content-Disposition: inline; filename=\"";
    const QByteArray extended = "Content-Disposition: inline; filename*=UTF-8''";
    if (line.startsWith(plain) && line.endsWith('"'))
        return line.mid(plain.size(), line.size() - plain.size() - 1);
    if (!line.startsWith(extended))
        std::abort();
    const QByteArray value = line.mid(extended.size());
    for (const char c : value) {
        // RFC 2231 attribute characters and the percent of an escape.
        if (!(QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 0x80) && !QByteArray("%-._~").contains(c))
            std::abort();
    }
    return QByteArray::fromPercentEncoding(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Uses the fixed body "abc", whose base64 form is "YWJj", as checked below.
    const QByteArray message = NetworkTools::draftMessage(name, QByteArray("abc"));

    // Every byte must be ASCII, the only control bytes allowed are CR and LF, and CR and LF must
    // always pair as CR LF.
    for (qsizetype i = 0; i < message.size(); ++i) {
        const auto c = uchar(message.at(i));
        if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n'))
            std::abort();
        if (c == '\r' && (i + 1 >= message.size() || message.at(i + 1) != '\n'))
            std::abort();
        if (c == '\n' && (i == 0 || message.at(i - 1) != '\r'))
            std::abort();
    }

    // Splitting at LF leaves a trailing CR on each line. The lambda below removes it with
    // chopped(1).
    const QList<QByteArray> lines = message.split('\n');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("Content-Type: application/octet-stream")) {
            if (at >= 0)
                std::abort(); // a second attachment header: injected
            at = i;
        }
    }
    // The header needs four lines after it: the encoding, the disposition, a blank line, and the
    // body.
    if (at < 0 || at + 4 >= lines.size())
        std::abort();
    auto line = [&](qsizetype i) { return lines.at(i).chopped(1); };
    if (line(at + 1) != "Content-Transfer-Encoding: base64" || !line(at + 3).isEmpty() || line(at + 4) != "YWJj")
        std::abort();
    const QByteArray expected = name.toUtf8();
    // Compared with name.toUtf8(), not the raw input, because fromUtf8 has already replaced any
    // invalid sequences.
    if (nameFromContentType(line(at)) != expected || nameFromDisposition(line(at + 2)) != expected)
        std::abort();
    return 0;
}
