/*
 * Computes a 32-bit hash of a variant by switching on its runtime type and passing the converted
 * value to qHash with seed 0. It also converts variant lists element by element into int and
 * string lists. Invalid, null and unsupported variants all get the same sentinel.
 */
#include "tools/variantTools.h"

#include <QHash>
#include <QRect>

namespace {

// Returned for invalid, null and unsupported values alike, so all of these collide with one
// another.
constexpr uint noHash = 0xFFFFFFFFu;

template <typename T>
uint low32(const T& value)
{
    // qHash returns size_t, which is 64 bits wide on 64-bit platforms; the mask keeps only the low
    // 32 bits.
    return uint(qHash(value, 0) & 0xFFFFFFFFu);
}

} // namespace

uint VariantTools::hash(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return noHash;
    switch (value.typeId()) {
    // Bool shares the UInt case: true hashes as 1 and false as 0.
    case QMetaType::Bool:
    case QMetaType::UInt:
        return low32(value.toUInt());
    case QMetaType::Int:
        return low32(value.toInt());
    case QMetaType::LongLong:
        return low32(value.toLongLong());
    case QMetaType::ULongLong:
        return low32(value.toULongLong());
    case QMetaType::Double:
        return low32(value.toDouble());
    case QMetaType::QChar:
        return low32(value.toChar().unicode());
    // These types are hashed through toString(), so values of different types whose string forms
    // are equal hash equal.
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QLocale:
    case QMetaType::QRegularExpression:
        return low32(value.toString());
    case QMetaType::QByteArray:
        return low32(value.toByteArray());
    case QMetaType::QRect:
    // QRectF is converted to an integer QRect first. Example: x=1, y=2, w=3, h=4 gives
    // 4*47+3*43+2*37+1 = 392; the unsigned sums wrap rather than overflow.
    case QMetaType::QRectF: {
        const QRect r = value.toRect();
        return uint(r.height()) * 47u + uint(r.width()) * 43u + uint(r.y()) * 37u + uint(r.x());
    }
    default:
        return noHash;
    }
}

QList<int> VariantTools::toIntList(const QVariantList& list)
{
    QList<int> result;
    result.reserve(list.size());
    // toInt gives 0 for an element that does not convert.
    for (const QVariant& value : list)
        result.append(value.toInt());
    return result;
}

QStringList VariantTools::toStringList(const QVariantList& list)
{
    QStringList result;
    result.reserve(list.size());
    for (const QVariant& value : list)
        result.append(value.toString());
    return result;
}

QList<QStringList> VariantTools::toStringLists(const QList<QVariantList>& lists)
{
    QList<QStringList> result;
    result.reserve(lists.size());
    for (const QVariantList& list : lists)
        result.append(toStringList(list));
    return result;
}
