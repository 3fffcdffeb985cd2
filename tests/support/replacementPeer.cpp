// A writer that the tests kill at random moments: it prints "ready" once it
// is about to write, then puts new content in place and exits 0 when that
// succeeded.
//
//   replacementPeer replace <file> <bytes>   replaces the file with that many
//                                            new bytes (synced)
//   replacementPeer pair <base> <bytes>      replaces <base>.txt and <base>.png
//                                            as the support report's pair
//   replacementPeer unzip <zip> <folder>     extracts the archive into the folder
//   replacementPeer safe <file> <bytes>      the safe replace through <file>.tmp
#include "_fileDirTools/fileDirTools.h"
#include "platform/fileReplacement.h"
#include "tools/compressionTools.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

// Content that tells its writer and every part apart.
QByteArray content(char tag, qint64 size)
{
    QByteArray bytes(int(size), tag);
    for (int i = 0; i < bytes.size(); i += 4096)
        bytes[i] = char('a' + (i / 4096) % 26);
    return bytes;
}

void sayReady()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

bool replaceBoth(const QString& base, qint64 size)
{
    FileReplacement text(base + QStringLiteral(".txt"));
    FileReplacement picture(base + QStringLiteral(".png"));
    return text.open() && text.write(content('t', size)) && picture.open() && picture.write(content('p', size))
        && FileReplacement::commitBoth(text, picture, true);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4) {
        const QByteArray command = argv[1];
        const QString path = QString::fromLocal8Bit(argv[2]);
        const QString argument = QString::fromLocal8Bit(argv[3]);
        if (command == "replace") {
            const QByteArray bytes = content('n', argument.toLongLong());
            sayReady();
            return FileReplacement::replaceContents(path, bytes, true) ? 0 : 1;
        }
        if (command == "safe") {
            const QByteArray bytes = content('n', argument.toLongLong());
            sayReady();
            return FileDirTools::writeFileViaTemporary(path, bytes) ? 0 : 1;
        }
        if (command == "pair") {
            sayReady();
            return replaceBoth(path, argument.toLongLong()) ? 0 : 1;
        }
        if (command == "unzip") {
            sayReady();
            return CompressionTools::unzip(path, argument) ? 0 : 1;
        }
    }
    std::fprintf(stderr, "usage: replacementPeer replace|safe|pair|unzip ...\n");
    return 2;
}
