#include "_fileDirTools/fileDirTools.h"

#include "platform/fileServices.h"

#include <QDebug>

#include <cerrno>

QString FileDirTools::appendErrorText(const QString& text, unsigned code)
{
    const int signedCode = static_cast<int>(code);
    // Unknown codes get a fixed text rather than the C library's
    // "Unknown error N", whatever the locale.
    const QString message = FileServices::isKnownErrno(signedCode) ? FileServices::errnoText(signedCode)
                                                                   : QStringLiteral("Unknown Error");
    return text + QLatin1Char(' ') + message + QStringLiteral(" [%1]").arg(signedCode);
}

QString FileDirTools::appendLastErrorText(const QString& text)
{
    const int code = errno;
    return appendErrorText(text, static_cast<unsigned>(code));
}

void FileDirTools::sayKeepingErrno(const QString& line)
{
    const int kept = errno;
    qDebug().noquote() << line;
    errno = kept;
}
