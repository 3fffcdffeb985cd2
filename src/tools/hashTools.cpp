/*
 * Computes hex MD5 digests of regular files by streaming them in 1 MiB reads. It also produces the
 * multipart etag form, which hashes each part on its own and then hashes the joined raw part
 * digests. fileEtag falls back to fileMd5 for files smaller than one part.
 */
#include "tools/hashTools.h"

#include "_fileDirTools/fileHandle.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Large reads keep the per-call cost small next to the digest itself.
constexpr qint64 readChunk = 1 << 20;

bool isRegularFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QCryptographicHash HashTools::md5Hash()
{
    return QCryptographicHash(QCryptographicHash::Md5);
}

QString HashTools::fileMd5(const QString& path)
{
    if (!isRegularFile(path))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash = md5Hash();
    // One buffer is reused across reads, and a short read is hashed only up to got bytes.
    QByteArray buffer(readChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString HashTools::fileEtag(const QString& path, qint64 partSize)
{
    if (partSize < 1) {
        qDebug() << "Etag part size must be positive, got" << partSize << "for" << path;
        return QString();
    }
    if (!isRegularFile(path))
        return QString();
    FileHandle handle(path);
    const qint64 size = handle.isOpen() ? handle.size() : -1;
    // This branch is also taken when the handle failed to open, since -1 is below any positive
    // part size; fileMd5 then decides the result.
    if (size < partSize)
        return fileMd5(path);

    // Each part is hashed in chunks, so a part size of gigabytes needs no
    // buffer of that size.
    QByteArray buffer(std::min(partSize, readChunk), Qt::Uninitialized);
    QByteArray digests;
    qint64 parts = 0;
    qint64 remaining = size;
    while (remaining > 0) {
        QCryptographicHash part = md5Hash();
        // Parts are read in sequence from one handle. For example, 20 MiB with 8 MiB parts gives
        // parts of 8, 8 and 4 MiB and a result ending in -3.
        qint64 partLeft = std::min(remaining, partSize);
        remaining -= partLeft;
        while (partLeft > 0) {
            const qint64 count = std::min<qint64>(partLeft, buffer.size());
            if (!handle.read(buffer.data(), count)) {
                qDebug() << "Failed to compute etag for file:" << path;
                return QString();
            }
            part.addData(QByteArrayView(buffer.constData(), count));
            partLeft -= count;
        }
        // Appends the 16 raw digest bytes, not hex, and the final MD5 is taken over this
        // concatenation.
        digests += part.result();
        ++parts;
    }
    const QByteArray whole = QCryptographicHash::hash(digests, QCryptographicHash::Md5);
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(whole.toHex())).arg(parts);
}
