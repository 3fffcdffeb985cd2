// The file library's MD5 as a command, so that a benchmark can time it
// against md5sum on the same file.
//   hashBench md5 FILE    (like md5sum FILE; prints the digest)
// The last line on standard error is the operation's own time in seconds,
// without the start of the process and of Qt.
#include "tools/hashTools.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args.at(1) != QLatin1String("md5")) {
        std::fprintf(stderr, "usage: hashBench md5 FILE\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const QString digest = HashTools::fileMd5(args.at(2));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("%s  %s\n", qPrintable(digest), qPrintable(args.at(2)));
    std::fprintf(stderr, "%.6f\n", seconds);
    return digest.isEmpty() ? 1 : 0;
}
