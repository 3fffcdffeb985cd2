#include "_fileDirTools/fileDirTools.h"

#include <cerrno>
#include <cstring>

namespace {

// The system's message for an errno value, or an empty text when the C library
// knows no such code.
QString errnoMessage(int code)
{
    // strerrordesc_np tells known codes from unknown ones whatever the locale;
    // the text itself comes from strerror_r so it follows LC_MESSAGES.
    if (!::strerrordesc_np(code))
        return QString();
    char buffer[256];
    buffer[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
#else
    const char* text = ::strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : nullptr;
#endif
    return text ? QString::fromLocal8Bit(text).trimmed() : QString();
}

} // namespace

QString FileDirTools::appendErrorText(const QString& text, unsigned code)
{
    const int signedCode = static_cast<int>(code);
    QString message = errnoMessage(signedCode);
    if (message.isEmpty())
        message = QStringLiteral("Unknown Error");
    return text + QLatin1Char(' ') + message + QStringLiteral(" [%1]").arg(signedCode);
}

QString FileDirTools::appendLastErrorText(const QString& text)
{
    const int code = errno;
    return appendErrorText(text, static_cast<unsigned>(code));
}
