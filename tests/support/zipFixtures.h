#pragma once

#include <QByteArray>

#include <zlib.h>

// Helpers of the tests that build zip archives by hand.
namespace ZipFixtures {

// Raw deflate of the data, as zip entries hold it; a low level for entries
// that hold much.
inline QByteArray rawDeflate(const QByteArray& data, int level = 6)
{
    QByteArray deflated(qsizetype(compressBound(uLong(data.size()))) + 64, '\0');
    z_stream stream = {};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return deflated;
}

} // namespace ZipFixtures
