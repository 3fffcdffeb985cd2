/*
 * Small helpers that give an enumeration's names from its comma-separated text, the product
 * version from a program file's version resource, and a sortable stamp of the compile time.
 */
#include "app/sharedHelpers.h"
#include "platform/peVersionResource.h"

#include <optional>

QStringList enumNames(const char* names, int count)
{
    QStringList result;
    result.reserve(qMax(count, 0));
    // Empty parts are kept, so an empty text or a doubled comma yields an empty name.
    const QStringList parts = QString::fromUtf8(names).split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& part : parts)
        result.append(part.trimmed());
    return result;
}

QString fileProductVersion(const QString& path)
{
    const QByteArray block = PeVersionResource::read(path);
    if (block.isEmpty())
        return QString();
    const std::optional<QByteArray> translation =
        PeVersionResource::queryValue(block, QStringLiteral("\\VarFileInfo\\Translation"));
    if (!translation || translation->size() < 4)
        return QString();
    // The translation value holds a little-endian 16-bit language and code page; bytes 09 04 B0 04
    // give the sub-block \StringFileInfo\040904b0\ProductVersion.
    const auto byte = [&](int i) { return quint16(quint8(translation->at(i))); };
    const quint16 language = quint16(byte(0) | (byte(1) << 8));
    const quint16 codePage = quint16(byte(2) | (byte(3) << 8));
    const QString subBlock = QString::asprintf("\\StringFileInfo\\%04x%04x\\ProductVersion", language, codePage);
    const std::optional<QByteArray> value = PeVersionResource::queryValue(block, subBlock);
    if (!value || value->size() < 2)
        return QString();
    QString text;
    // The value is read as little-endian UTF-16 up to the first zero unit, and an odd last byte is
    // dropped.
    for (qsizetype i = 0; i + 1 < value->size(); i += 2) {
        const char16_t unit = char16_t(quint8(value->at(i)) | (quint8(value->at(i + 1)) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

QString SharedHelpersInternal::buildStampOf(const QString& date, const QString& time)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov"};
    // December is not in the list, so it falls to this default, as does any other name that does
    // not match.
    QString month = QStringLiteral("12");
    const QString name = date.left(3);
    for (int i = 0; i < 11; ++i) {
        if (name == QLatin1String(months[i])) {
            month = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            break;
        }
    }
    QString day = date.mid(4, 2);
    day.replace(QLatin1Char(' '), QLatin1Char('0'));
    const QString year = date.mid(7, 4);
    QString clock = time;
    clock.remove(QLatin1Char(':'));
    // "Mar  5 2026" and "09:07:03" give month 03 and day " 5" turned into "05", which makes
    // "20260305.090703".
    return QStringLiteral("%1.%2").arg(QStringLiteral("%1%2%3").arg(year, month, day), clock);
}

QString buildStamp()
{
    return SharedHelpersInternal::buildStampOf(QStringLiteral(__DATE__), QStringLiteral(__TIME__));
}
