// Folder entry names are bytes from any disk: whether a name can be carried
// by a QString path, and the form it takes in a log line.
#include "platform/directoryStream.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray name(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool carried = DirectoryStream::roundTrips(name);
    if (carried != (QFile::encodeName(QFile::decodeName(name)) == name))
        std::abort();
    const QString shown = DirectoryStream::printableName(name);
    // A name that cannot be carried shows where its bytes went astray, and
    // nothing in the log line is a replacement character.
    if (!carried && (!shown.contains(QLatin1String("\\x")) || shown.contains(QChar(0xFFFD))))
        std::abort();
    if (carried && shown != QFile::decodeName(name))
        std::abort();
    return 0;
}
