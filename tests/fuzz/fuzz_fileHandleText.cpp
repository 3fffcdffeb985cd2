// The text readers of FileHandle over outside files, with a small chunk size
// chosen by the input so that characters, byte order marks and line ends
// fall on chunk boundaries. Byte 0 picks the chunk size, byte 1 the width of
// a length prefix; the rest is the file. Whatever the chunk size, the text
// read must equal the bytes decoded in one piece.
#include "fuzzScratch.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The bytes as one piece of UTF-8; a byte order mark is dropped only where
// the file starts.
QString decodedWhole(const QByteArray& bytes, bool atStartOfFile)
{
    QStringDecoder decoder(QStringDecoder::Utf8, atStartOfFile ? QStringConverter::Flag::Default
                                                              : QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return atStartOfFile ? QString::fromUtf8(bytes) : QString(decoder(bytes));
}

// Names the failed check before aborting.
void check(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define CHECK(condition) check((condition), __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int chunk = 1 + (data[0] & 0x3F);
    const int widths[] = {1, 2, 4};
    const int width = widths[data[1] % 3];
    const QByteArray content(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    const QString path = FuzzScratch::fresh() + QStringLiteral("/text");
    FuzzScratch::writeInput(path, content);

    FileHandle handle(path);
    CHECK(handle.isOpen());
    QString text;
    CHECK(handle.readString(text, content.size(), chunk));
    CHECK(text == decodedWhole(content, true));
    CHECK(handle.atEnd());

    // Up to the first zero byte, the cursor just after it; this form
    // appends to the text.
    CHECK(handle.seekToBegin());
    text.clear();
    CHECK(handle.readString(text, -1, chunk));
    const qsizetype zero = content.indexOf('\0');
    CHECK(text == decodedWhole(zero < 0 ? content : content.left(zero), true));
    CHECK(handle.pos() == (zero < 0 ? content.size() : zero + 1));

    // Line by line: each line ends at LF, CR or CR LF.
    CHECK(handle.seekToBegin());
    qsizetype start = 0;
    while (!handle.atEnd()) {
        qsizetype end = start;
        while (end < content.size() && content.at(end) != '\n' && content.at(end) != '\r')
            ++end;
        qsizetype next = end;
        if (next < content.size())
            next += content.at(next) == '\r' && next + 1 < content.size() && content.at(next + 1) == '\n' ? 2 : 1;
        const int consumed = handle.readLine(text, 0, chunk);
        CHECK(text == decodedWhole(content.mid(start, end - start), start == 0));
        CHECK(consumed == next - start);
        CHECK(handle.pos() == next);
        start = next;
    }
    CHECK(start == content.size());

    // A length prefix of the chosen width at the start, the string behind it.
    CHECK(handle.seekToBegin());
    const bool ok = handle.readLengthPrefixedString(text, width);
    if (content.size() >= width) {
        quint32 length = 0;
        for (int i = 0; i < width; ++i)
            length = (length << 8) | uchar(content.at(i));
        const bool fits = length <= quint32(content.size() - width);
        CHECK(ok == fits);
        if (fits)
            CHECK(text == decodedWhole(content.mid(width, qsizetype(length)), false));
    } else {
        CHECK(!ok);
    }
    return 0;
}
