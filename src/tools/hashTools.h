#pragma once

#include <QCryptographicHash>
#include <QString>
#include <QtGlobal>

// MD5 digests of files, including the multipart etag form that storage
// services give to files uploaded in parts.
class HashTools
{
public:
    // Lower-case hex MD5 of the file; empty when it cannot be read or is no
    // regular file (a FIFO would block the caller forever).
    static QString fileMd5(const QString& path);
    // Below partSize bytes: the plain hex MD5. Otherwise "<md5 of the parts'
    // digests>-<part count>". Empty on failure, and for a part size below 1.
    static QString fileEtag(const QString& path, qint64 partSize);
    static QCryptographicHash md5Hash();
};
