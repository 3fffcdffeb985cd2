// The zip archive operations of CompressionTools, over minizip.
#include "tools/compressionTools.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/zipFileFunctions.h"
#include "tools/compressionToolsInternal.h"
#include "tools/temporaryPath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using CompressionInternal::SiblingTemporaryFile;

namespace {

constexpr int copyBlock = 65536;

// The whole name of the current entry (names may be up to 64 KiB long).
int currentEntry(unzFile archive, QByteArray& name, unz_file_info64& info)
{
    int status = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK)
        return status;
    name.resize(qsizetype(info.size_filename) + 1);
    status = unzGetCurrentFileInfo64(archive, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0);
    if (status != UNZ_OK)
        return status;
    name.resize(qsizetype(info.size_filename));
    return UNZ_OK;
}

QByteArray shortName(const QByteArray& name)
{
    const qsizetype cut = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    return name.mid(cut + 1);
}

// A symbolic link stored by a Unix zip: mode bits in the high half of the
// external attributes.
bool isLinkEntry(const unz_file_info64& info)
{
    return (info.version >> 8) == 3 && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

quint32 toDosDateTime(time_t seconds)
{
    tm local;
    if (!localtime_r(&seconds, &local) || local.tm_year < 80)
        return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00
    const quint32 date = quint32(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const quint32 time = quint32((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return (date << 16) | time;
}

time_t fromDosDateTime(quint32 dos)
{
    tm local = {};
    local.tm_year = int((dos >> 25) & 0x7f) + 80;
    local.tm_mon = int((dos >> 21) & 0x0f) - 1;
    local.tm_mday = int((dos >> 16) & 0x1f);
    local.tm_hour = int((dos >> 11) & 0x1f);
    local.tm_min = int((dos >> 5) & 0x3f);
    local.tm_sec = int(dos & 0x1f) * 2;
    local.tm_isdst = -1;
    return mktime(&local);
}

// Makes each folder of the relative path below the base, refusing to pass
// through a link or anything but a folder, so nothing lands outside.
bool makeFoldersBelow(const QString& base, const QList<QByteArray>& folders, QString& made)
{
    made = base;
    for (const QByteArray& folder : folders) {
        made += QLatin1Char('/') + QString::fromUtf8(folder);
        const QByteArray native = QFile::encodeName(made);
        struct stat info;
        if (::lstat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                qDebug().noquote() << QStringLiteral("Failed to extract into \"%1\": it is not a folder").arg(made);
                return false;
            }
            continue;
        }
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to create \"%1\":").arg(made));
            return false;
        }
    }
    return true;
}

// The name's components without empty and "." ones.
QList<QByteArray> nameComponents(const QByteArray& name)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : name.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts;
}

// Writes the open entry's content to the file, through a file beside it;
// the entry's CRC is checked before the file takes its place.
int writeCurrentEntry(unzFile archive, const unz_file_info64& info, const QString& target)
{
    int status = unzOpenCurrentFilePassword(archive, nullptr);
    if (status != UNZ_OK) {
        unzCloseCurrentFile(archive);
        return status;
    }
    SiblingTemporaryFile output(target);
    if (!output.isOpen()) {
        unzCloseCurrentFile(archive);
        return UNZ_ERRNO;
    }
    std::unique_ptr<char[]> buffer(new char[copyBlock]);
    for (;;) {
        const int got = unzReadCurrentFile(archive, buffer.get(), copyBlock);
        if (got == 0)
            break;
        if (got < 0 || !output.write(buffer.get(), got)) {
            if (got < 0)
                qDebug().noquote() << QStringLiteral("Failed to extract \"%1\" (status=%2)").arg(target).arg(got);
            unzCloseCurrentFile(archive);
            return got < 0 ? got : UNZ_ERRNO;
        }
    }
    status = unzCloseCurrentFile(archive);
    if (status != UNZ_OK) {
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\": damaged entry (status=%2)").arg(target).arg(status);
        return status;
    }
    output.setModificationTime(qint64(fromDosDateTime(quint32(info.dosDate))));
    return output.commit() ? UNZ_OK : UNZ_ERRNO;
}

} // namespace

bool CompressionInternal::extractZipEntry(const QString& zipPath, const QString& name, const QString& destination)
{
    if (CompressionInternal::sameFile(zipPath, destination)) {
        qDebug().noquote() << QStringLiteral("Refused to extract \"%1\" onto itself").arg(zipPath);
        return false;
    }
    unzFile archive = CompressionTools::openZip(zipPath);
    if (!archive)
        return false;
    bool ok = false;
    QByteArray entryName;
    unz_file_info64 info;
    if (unzLocateFile(archive, name.toUtf8().constData(), 1) == UNZ_OK
        && currentEntry(archive, entryName, info) == UNZ_OK) {
        if (isLinkEntry(info))
            qDebug().noquote() << QStringLiteral("Refused the link entry \"%1\" of \"%2\"").arg(name, zipPath);
        else
            ok = writeCurrentEntry(archive, info, destination) == UNZ_OK;
    }
    unzClose(archive);
    return ok;
}

namespace {

bool readWholeFile(const QString& path, QByteArray& output)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    output = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool CompressionTools::isSafeEntryName(const QByteArray& name)
{
    if (name.isEmpty() || name.contains('\0') || name.contains('\\') || name.startsWith('/'))
        return false;
    // "C:" as first component is a drive on the platform these archives
    // often come from.
    if (name.size() >= 2 && name.at(1) == ':' && QChar::isLetter(uchar(name.at(0))))
        return false;
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return false;
    }
    return true;
}

bool CompressionTools::zipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath archive(true);
    return zip(file.path(), archive.path()) && readWholeFile(archive.path(), output);
}

bool CompressionTools::unzipData(const QByteArray& input, QByteArray& output)
{
    TemporaryPath file(true);
    if (!writeWholeFile(file.path(), input))
        return false;
    TemporaryPath content(true);
    return unzipSingleFile(file.path(), content.path()) && readWholeFile(content.path(), output);
}

bool CompressionTools::unzipSingleFile(const QString& zipPath, const QString& destination)
{
    const QStringList entries = zipEntries(zipPath, false);
    if (entries.size() != 1) {
        qDebug().noquote() << QStringLiteral("Not a zip file of one entry: \"%1\"").arg(zipPath);
        return false;
    }
    return CompressionInternal::extractZipEntry(zipPath, entries.first(), destination);
}

bool CompressionTools::zip(const QString& source, QString zipPath)
{
    if (source.isEmpty())
        return false;
    if (zipPath.isEmpty())
        zipPath = QStringLiteral("%1.zip").arg(source);
    if (CompressionInternal::sameFile(source, zipPath)) {
        qDebug().noquote() << QStringLiteral("Refused to zip \"%1\" onto itself").arg(source);
        return false;
    }
    const QFileInfo info(source);
    const QDir baseFolder(info.dir().absolutePath());
    const QStringList files = info.isDir() && !info.isSymLink() ? filesInFolder(source) : QStringList{source};
    if (files.isEmpty())
        return false;
    return zip(files, baseFolder, zipPath);
}

bool CompressionTools::zip(const QStringList& files, const QDir& baseFolder, const QString& zipPath)
{
    if (files.isEmpty() || zipPath.isEmpty())
        return false;
    SiblingTemporaryFile output(zipPath);
    if (!output.isOpen())
        return false;
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions);
    const QByteArray writtenPath = output.temporaryPath().toUtf8();
    zipFile archive = zipOpen2_64(writtenPath.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!archive) {
        qDebug().noquote() << QStringLiteral("Failed to create the zip file \"%1\"").arg(zipPath);
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[copyBlock]);
    int status = ZIP_OK;
    for (const QString& file : files) {
        const QByteArray nativeFile = file.toUtf8();
        const QString relative =
            baseFolder.path().isEmpty() ? QFileInfo(file).fileName() : baseFolder.relativeFilePath(file);
        const QByteArray entryName = relative.toUtf8();
        if (!isSafeEntryName(entryName)) {
            qDebug().noquote() << QStringLiteral("Failed to zip \"%1\": it is not inside \"%2\"").arg(file, baseFolder.path());
            status = ZIP_PARAMERROR;
            break;
        }
        zip_fileinfo entryInfo = {};
        quint32 dosTime = 0;
        fileDosTime(nativeFile.constData(), &dosTime);
        entryInfo.dosDate = dosTime;
        FILE* stream = fopenUtf8(nativeFile.constData(), "rb");
        if (!stream) {
            qDebug().noquote() << FileDirTools::appendLastErrorText(QStringLiteral("Failed to zip \"%1\":").arg(file));
            status = ZIP_ERRNO;
            break;
        }
        struct stat facts;
        const bool measured = ::fstat(fileno(stream), &facts) == 0;
        const int large = measured && facts.st_size >= 0xFFFFFFFFLL ? 1 : 0;
        // Made on Unix, with the file's permissions: readers then take the
        // names as this system's and give the files their modes back.
        entryInfo.external_fa = uLong(S_IFREG | (measured ? facts.st_mode & 0777 : 0644)) << 16;
        const uLong madeBy = (3 << 8) | 20;
        // Names beyond ASCII are marked as UTF-8 (flag bit 11), or other zip
        // readers take them for code page 437.
        bool ascii = true;
        for (char c : entryName)
            ascii = ascii && uchar(c) < 0x80;
        status = zipOpenNewFileInZip4_64(archive, entryName.constData(), &entryInfo, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                         nullptr, 0, madeBy, ascii ? 0 : (1 << 11), large);
        if (status != ZIP_OK) {
            std::fclose(stream);
            if (status > 0)
                status = zipCloseFileInZip(archive);
            break;
        }
        for (;;) {
            const size_t got = std::fread(buffer.get(), 1, copyBlock, stream);
            if (got > 0) {
                status = zipWriteInFileInZip(archive, buffer.get(), unsigned(got));
                if (status < 0)
                    break;
            }
            if (got < size_t(copyBlock)) {
                if (std::ferror(stream)) {
                    qDebug().noquote() << QStringLiteral("Failed to read \"%1\" while zipping").arg(file);
                    status = ZIP_ERRNO;
                }
                break;
            }
        }
        std::fclose(stream);
        if (status != ZIP_OK)
            break;
        status = zipCloseFileInZip(archive);
        if (status != ZIP_OK)
            break;
    }
    const int closing = zipClose(archive, nullptr);
    if (status == ZIP_OK && closing != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to finish the zip file \"%1\" (status=%2)").arg(zipPath).arg(closing);
        status = closing;
    }
    if (status != ZIP_OK) {
        qDebug().noquote() << QStringLiteral("Failed to write the zip file \"%1\" (status=%2)").arg(zipPath).arg(status);
        return false;
    }
    return output.commit();
}

bool CompressionTools::unzip(const QString& zipPath, QString destination)
{
    if (destination.isEmpty()) {
        destination = QFileInfo(zipPath).absolutePath();
    } else if (!FileDirTools::makePath(destination)) {
        qDebug().noquote() << QStringLiteral("Failed to create the folder \"%1\"").arg(destination);
        return false;
    }
    destination = QFileInfo(destination).absoluteFilePath();
    unzFile archive = openZip(zipPath);
    if (!archive)
        return false;
    unz_global_info64 global;
    int status = unzGetGlobalInfo64(archive, &global);
    // Every name is checked before the first byte is written.
    bool safe = status == UNZ_OK;
    for (int entry = unzGoToFirstFile(archive); safe && entry == UNZ_OK; entry = unzGoToNextFile(archive)) {
        QByteArray name;
        unz_file_info64 info;
        if (currentEntry(archive, name, info) != UNZ_OK) {
            safe = false;
        } else if (!isSafeEntryName(name) || isLinkEntry(info)) {
            qDebug().noquote() << QStringLiteral("Refused to extract \"%1\": the entry \"%2\" would be written outside \"%3\"")
                                      .arg(zipPath, QString::fromUtf8(name), destination);
            safe = false;
        }
    }
    bool ok = safe;
    if (safe && global.number_entry > 0) {
        int withoutPath = 0;
        for (int entry = unzGoToFirstFile(archive); entry != UNZ_END_OF_LIST_OF_FILE; entry = unzGoToNextFile(archive)) {
            if (entry != UNZ_OK || extractCurrentEntry(archive, &withoutPath, nullptr, destination) != UNZ_OK) {
                ok = false;
                break;
            }
        }
    }
    unzClose(archive);
    if (!ok)
        qDebug().noquote() << QStringLiteral("Failed to extract \"%1\" into \"%2\"").arg(zipPath, destination);
    return ok;
}

QStringList CompressionTools::zipEntries(const QString& zipPath, bool skipMacOsFolder)
{
    if (zipPath.isEmpty())
        return {};
    unzFile archive = openZip(zipPath);
    if (!archive)
        return {};
    QStringList names = entryNames(archive);
    unzClose(archive);
    if (skipMacOsFolder) {
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& name) { return name.startsWith(QLatin1String("__MACOSX/")); }),
                    names.end());
    }
    return names;
}

unzFile CompressionTools::openZip(const QString& zipPath)
{
    if (zipPath.isEmpty())
        return nullptr;
    zlib_filefunc64_def functions;
    fillZipFileFunctions(&functions);
    const QByteArray path = zipPath.toUtf8();
    unzFile archive = unzOpen2_64(path.constData(), &functions);
    if (!archive)
        qDebug().noquote() << QStringLiteral("Failed to open the zip file \"%1\"").arg(zipPath);
    return archive;
}

QStringList CompressionTools::entryNames(unzFile archive)
{
    QStringList names;
    unz_global_info64 global;
    if (!archive || unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return names;
    // The walk ends where minizip finds no further entry, whatever count the
    // archive claims.
    for (int entry = unzGoToFirstFile(archive); entry == UNZ_OK; entry = unzGoToNextFile(archive)) {
        QByteArray name;
        unz_file_info64 info;
        if (currentEntry(archive, name, info) != UNZ_OK)
            break;
        if (!shortName(name).isEmpty())
            names.append(QString::fromUtf8(name));
    }
    return names;
}

int CompressionTools::extractEntries(unzFile archive, int withoutPath, const char* password,
                                     const QString& destinationFolder)
{
    unz_global_info64 global;
    const int status = unzGetGlobalInfo64(archive, &global);
    if (status != UNZ_OK)
        return status;
    for (int entry = unzGoToFirstFile(archive); entry != UNZ_END_OF_LIST_OF_FILE; entry = unzGoToNextFile(archive)) {
        if (entry != UNZ_OK)
            return entry;
        const int extracted = extractCurrentEntry(archive, &withoutPath, password, destinationFolder);
        if (extracted != UNZ_OK)
            return extracted;
    }
    return UNZ_OK;
}

int CompressionTools::extractCurrentEntry(unzFile archive, int* withoutPath, const char* password,
                                          const QString& destinationFolder)
{
    QByteArray name;
    unz_file_info64 info;
    const int status = currentEntry(archive, name, info);
    if (status != UNZ_OK)
        return status;
    if (password) {
        qDebug().noquote() << QStringLiteral("Encrypted zip entries are not supported: \"%1\"").arg(QString::fromUtf8(name));
        return UNZ_PARAMERROR;
    }
    if (!isSafeEntryName(name) || isLinkEntry(info)) {
        qDebug().noquote() << QStringLiteral("Refused the zip entry \"%1\": it would be written outside the destination")
                                  .arg(QString::fromUtf8(name));
        return UNZ_BADZIPFILE;
    }
    const QString base = QFileInfo(destinationFolder.isEmpty() ? QDir::currentPath() : destinationFolder).absoluteFilePath();
    const bool flat = withoutPath && *withoutPath;
    const QByteArray file = shortName(name);
    QList<QByteArray> folders = nameComponents(flat ? file : name);
    QString folder;
    if (file.isEmpty() || file == "." ) {
        // A folder entry.
        if (flat)
            return UNZ_OK;
        return makeFoldersBelow(base, folders, folder) ? UNZ_OK : UNZ_ERRNO;
    }
    folders.removeLast();
    if (!makeFoldersBelow(base, folders, folder))
        return UNZ_ERRNO;
    return writeCurrentEntry(archive, info, folder + QLatin1Char('/') + QString::fromUtf8(file));
}

QStringList CompressionTools::filesInFolder(const QString& root, QString folder)
{
    if (folder.isEmpty())
        folder = root;
    QStringList files;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            files += filesInFolder(root, entry.absoluteFilePath());
        else
            files.append(entry.absoluteFilePath());
    }
    return files;
}

bool CompressionTools::setCurrentDirectory(const QString& path)
{
    return !path.isEmpty() && QDir::setCurrent(path);
}

bool CompressionTools::setCurrentDirectory(const char* utf8Path)
{
    return utf8Path && setCurrentDirectory(QString::fromUtf8(utf8Path));
}

bool CompressionTools::fileDosTime(const char* utf8Path, quint32* dosDateTime)
{
    if (dosDateTime)
        *dosDateTime = 0;
    struct stat info;
    if (!utf8Path || ::stat(QFile::encodeName(QString::fromUtf8(utf8Path)).constData(), &info) != 0)
        return false;
    if (dosDateTime)
        *dosDateTime = toDosDateTime(info.st_mtim.tv_sec);
    return true;
}

bool CompressionTools::setFileDosTime(const char* utf8Path, quint32 dosDateTime)
{
    if (!utf8Path)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {fromDosDateTime(dosDateTime), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(QString::fromUtf8(utf8Path)).constData(), times, 0) == 0;
}

bool CompressionTools::isLargeFile(const char* utf8Path)
{
    struct stat info;
    return utf8Path && ::stat(QFile::encodeName(QString::fromUtf8(utf8Path)).constData(), &info) == 0
        && S_ISREG(info.st_mode) && info.st_size >= 0xFFFFFFFFLL;
}

int CompressionTools::makeDirectory(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
        return 0;
    QByteArray path = QFile::encodeName(QString::fromUtf8(utf8Path));
    if (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (::mkdir(path.constData(), 0777) == 0)
        return 1;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (::mkdir(prefix.constData(), 0777) != 0 && errno == ENOENT)
            return 0;
    }
    return 1;
}

int CompressionTools::createDirectory(const char* utf8Path)
{
    if (!utf8Path)
        return -1;
    return ::mkdir(QFile::encodeName(QString::fromUtf8(utf8Path)).constData(), 0777);
}
