// The file library's tree operations as a command, so that a benchmark can
// time them against the system tools on the same tree.
//   fileBench copy SOURCE DESTINATION   (like cp -a)
//   fileBench walk ROOT                 (like find ROOT -type f; prints the count)
//   fileBench remove PATH               (like rm -rf)
// The last line on standard error is the operation's own time in seconds,
// without the start of the process and of Qt, which the system tools barely
// have.
#include "_fileDirTools/directoryWalker.h"
#include "_fileDirTools/fileDirTools.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    if (command == QLatin1String("copy") && args.size() == 4) {
        QString errors;
        ok = FileDirTools::copyRecursively(args.at(2), args.at(3), &errors);
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(errors));
    } else if (command == QLatin1String("walk") && args.size() == 3) {
        DirectoryWalker walker(args.at(2), true, QStringLiteral("*"), DirectoryWalker::Files);
        std::printf("%lld\n", static_cast<long long>(walker.entries().size()));
        ok = true;
    } else if (command == QLatin1String("remove") && args.size() == 3) {
        ok = FileDirTools::removeDirectory(args.at(2));
    } else {
        std::fprintf(stderr, "usage: fileBench copy SOURCE DESTINATION | walk ROOT | remove PATH\n");
        return 2;
    }
    std::fprintf(stderr, "%.6f\n", double(clock.nsecsElapsed()) / 1e9);
    return ok ? 0 : 1;
}
