// One writer of the file library in a process of its own, so that its
// failure line is the first the process prints (Qt reads its logging rules
// then, which may set errno). Prints the text of errno after the call ("ok"
// when it succeeded), then the error texts the call collected.
//
//   writerPeer <writer> <destination> <source>
//
// writer: text, bom, binary, gunzip, unxz, gzip, bzip2, xz, zip, zip files,
// unzipSingleFile, moveDirectory, moveFile, copyFile.
#include "_fileDirTools/fileDirTools.h"
#include "tools/compressionTools.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: writerPeer <writer> <destination> <source>\n");
        return 2;
    }
    const QByteArray writer = argv[1];
    const QString destination = QString::fromLocal8Bit(argv[2]);
    const QString source = QString::fromLocal8Bit(argv[3]);
    QString errors;
    errno = 0;
    bool ok = false;
    if (writer == "text")
        ok = FileDirTools::writeTextFile(destination, QStringLiteral("x"));
    else if (writer == "bom")
        ok = FileDirTools::writeTextFileWithBom(destination, QStringLiteral("x"));
    else if (writer == "binary")
        ok = FileDirTools::writeBinaryFile(destination, "x");
    else if (writer == "gunzip" || writer == "unxz")
        ok = writer == "gunzip" ? CompressionTools::decompressFile(source, destination)
                                : CompressionTools::xzDecompress(source, destination);
    else if (writer == "gzip")
        ok = CompressionTools::gzipCompress(source, destination);
    else if (writer == "bzip2")
        ok = CompressionTools::bzip2Compress(source, destination);
    else if (writer == "xz")
        ok = CompressionTools::xzCompress(source, destination);
    else if (writer == "zip")
        ok = CompressionTools::zip(source, destination);
    else if (writer == "zip files")
        ok = CompressionTools::zip({source}, QFileInfo(source).dir(), destination);
    else if (writer == "unzipSingleFile")
        ok = CompressionTools::unzipSingleFile(source, destination);
    else if (writer == "moveDirectory")
        ok = FileDirTools::moveDirectory(source, destination);
    else if (writer == "moveFile")
        ok = FileDirTools::moveFile(source, destination, &errors);
    else if (writer == "copyFile")
        ok = FileDirTools::copyFile(source, destination, &errors, false);
    const int failure = errno;
    std::printf("%s\n%s", ok ? "ok" : std::strerror(failure), errors.toLocal8Bit().constData());
    return 0;
}
