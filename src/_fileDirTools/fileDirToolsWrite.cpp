#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/textFileWriting.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

bool FileDirToolsInternal::writeUtf8AndClose(QFile& file, const QString& path, const QString& text,
                                             bool byteOrderMark)
{
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(byteOrderMark);
    stream << text;
    stream.flush();
    QString failure;
    if (stream.status() != QTextStream::Ok)
        failure = file.errorString();
    file.close();
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (!failure.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to write text file: %1. %2").arg(path, failure);
        return false;
    }
    return true;
}

namespace {

bool writeText(const QString& path, const QString& text, bool byteOrderMark)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << QStringLiteral("Failed to open writable text file: %1").arg(path);
        return false;
    }
    return FileDirToolsInternal::writeUtf8AndClose(file, path, text, byteOrderMark);
}

} // namespace

bool FileDirTools::writeTextFile(const QString& path, const QString& text)
{
    return writeText(path, text, false);
}

bool FileDirTools::writeTextFileWithBom(const QString& path, const QString& text)
{
    return writeText(path, text, true);
}

bool FileDirTools::writeBinaryFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Unbuffered, so that the count returned is what reached the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug().noquote() << QStringLiteral("Failed to open writable binary file: %1").arg(path);
        return false;
    }
    const qint64 written = bytes.isEmpty() ? 0 : file.write(bytes);
    if (written != bytes.size()) {
        qDebug().noquote() << QStringLiteral("Write failed. Only %1 out of %2 bytes were written to %3")
                                  .arg(qMax<qint64>(written, 0))
                                  .arg(bytes.size())
                                  .arg(path);
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        qDebug().noquote() << QStringLiteral("Failed to write binary file: %1. %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
