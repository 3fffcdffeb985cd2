// Listing and extracting outside zip archives: whatever the names and
// headers, nothing may be written outside the destination folder.
#include "fuzzScratch.h"

#include "_fileDirTools/fileDirTools.h"
#include "tools/compressionTools.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>

#include <sys/stat.h>

namespace {

// Every path below the scratch folder must be the input or lie inside one of
// the two destinations (or be the application's temporary folder), and none
// may be a link or carry set-id or sticky bits.
void checkNothingOutside(const QString& work)
{
    const QString root = QFileInfo(work).absolutePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink())
            std::abort();
        struct stat facts;
        if (::lstat(QFile::encodeName(path).constData(), &facts) != 0 || (facts.st_mode & 07000) != 0)
            std::abort();
        // The application's temporary folder and the folders above it stay.
        const QString temporary = FileDirTools::temporaryFolderPath();
        if (it.fileInfo().isDir() && (temporary == path || temporary.startsWith(path + QLatin1Char('/'))))
            continue;
        const QString relative = QDir(work).relativeFilePath(path);
        if (path == work || relative == QLatin1String("in.zip") || relative == QLatin1String("single")
            || relative == QLatin1String("dest") || relative.startsWith(QLatin1String("dest/"))
            || relative == QLatin1String("flat") || relative.startsWith(QLatin1String("flat/")))
            continue;
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString work = FuzzScratch::fresh();
    const QString zipPath = work + QStringLiteral("/in.zip");
    FuzzScratch::writeInput(zipPath, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QStringList names = CompressionTools::zipEntries(zipPath, false);
    const bool extracted = CompressionTools::unzip(zipPath, work + QStringLiteral("/dest"));
    // Every listed name is extracted under that name when unzip succeeds.
    if (extracted) {
        for (const QString& name : names) {
            if (!QFileInfo::exists(work + QStringLiteral("/dest/") + name))
                std::abort();
        }
    }
    // Without paths, into a folder that exists: the short names alone.
    QDir().mkpath(work + QStringLiteral("/flat"));
    if (unzFile archive = CompressionTools::openZip(zipPath)) {
        const int flat = CompressionTools::extractEntries(archive, 1, nullptr, work + QStringLiteral("/flat"));
        unzClose(archive);
        if (flat == UNZ_OK) {
            for (const QString& name : names) {
                if (!QFileInfo::exists(work + QStringLiteral("/flat/") + name.section(QLatin1Char('/'), -1)))
                    std::abort();
            }
        }
    }
    const bool single = CompressionTools::unzipSingleFile(zipPath, work + QStringLiteral("/single"));
    if (single != QFileInfo::exists(work + QStringLiteral("/single")))
        std::abort();
    checkNothingOutside(work);
    // The in-memory form reads the same single entry and leaves no
    // temporary file behind.
    QByteArray content;
    const bool inMemory =
        CompressionTools::unzipData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), content);
    if (inMemory != single || !QDir(FileDirTools::temporaryFolderPath()).isEmpty())
        std::abort();
    if (single) {
        QFile file(work + QStringLiteral("/single"));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != content)
            std::abort();
    }
    return 0;
}
