/*
 * Writes text to standard output as UTF-8 bytes through C stdio, flushing before and after each
 * write so the order of output is kept.
 */
#include "platform/console.h"

#include <QByteArray>

#include <cstdio>

namespace Console {

void writeLine(const QString& text)
{
    std::fflush(stdout);
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void setUtf8Output(bool wide)
{
    Q_UNUSED(wide);
    std::fflush(stdout);
}

} // namespace Console
