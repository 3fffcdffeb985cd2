// The compression and zip operations as a command, so that a benchmark can
// time them against the command-line tools on the same data.
//   formatBench gunzip|bunzip2|unxz SOURCE DESTINATION   (like gzip -dc, bzip2 -dc, xz -dc)
//   formatBench unxz-memory|decompress-memory SOURCE DESTINATION
//                                                        (the in-memory forms: xzDecompress of
//                                                        the file's bytes, or decompress)
//   formatBench gzip SOURCE DESTINATION                  (like gzip -c)
//   formatBench zip FOLDER ZIPFILE                       (like zip -qr)
//   formatBench unzip ZIPFILE FOLDER                     (like unzip -q -d)
//   formatBench copy SOURCE DESTINATION                  (like cp; the chunked copier)
// The last line on standard error is the operation's own time in seconds,
// without the start of the process and of Qt.
#include "tools/chunkedFileCopier.h"
#include "tools/compressionTools.h"
#include "tools/memoryTools.h"

#include <QFile>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: formatBench gunzip|bunzip2|unxz|unxz-memory|decompress-memory|gzip|zip|unzip|copy "
                             "SOURCE DESTINATION\n");
        return 2;
    }
    const QString command = args.at(1);
    const QString source = args.at(2);
    const QString destination = args.at(3);
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    if (command == QLatin1String("gunzip") || command == QLatin1String("bunzip2"))
        ok = CompressionTools::decompressFile(source, destination);
    else if (command == QLatin1String("unxz"))
        ok = CompressionTools::xzDecompress(source, destination);
    else if (command == QLatin1String("unxz-memory") || command == QLatin1String("decompress-memory")) {
        QFile input(source);
        QFile output(destination);
        if (input.open(QIODevice::ReadOnly)) {
            QByteArray data = input.readAll();
            input.close();
            QByteArray result;
            if (command == QLatin1String("unxz-memory")) {
                ok = CompressionTools::xzDecompress(data, result);
            } else {
                ok = CompressionTools::decompress(data);
                result.swap(data);
            }
            ok = ok && output.open(QIODevice::WriteOnly) && output.write(result) == result.size();
        }
    }
    else if (command == QLatin1String("gzip"))
        ok = CompressionTools::gzipCompress(source, destination);
    else if (command == QLatin1String("zip"))
        ok = CompressionTools::zip(source, destination);
    else if (command == QLatin1String("unzip"))
        ok = CompressionTools::unzip(source, destination);
    else if (command == QLatin1String("copy")) {
        QFile input(source);
        ChunkedFileCopier output(destination, int(MemoryTools::bufferSize()), true);
        ok = input.open(QIODevice::ReadOnly) && output.copyFrom(&input);
    }
    else
        std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
    std::fprintf(stderr, "%.6f\n", double(clock.nsecsElapsed()) / 1e9);
    return ok ? 0 : 1;
}
