#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

// Hashing of variants by their type and conversion of variant lists.
class VariantTools
{
public:
    VariantTools() = delete;

    // 0xFFFFFFFF for invalid, null and unsupported values.
    static uint hash(const QVariant& value);
    static QList<int> toIntList(const QVariantList& list);
    static QStringList toStringList(const QVariantList& list);
    static QList<QStringList> toStringLists(const QList<QVariantList>& lists);
};
