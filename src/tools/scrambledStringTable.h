#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A table of strings read from a scrambled, compressed XML resource (root
// element with "S" children whose "v" attribute holds one string). Entries
// stay compressed and are expanded on every lookup. Filled once, then read;
// no locks.
class ScrambledStringTable
{
public:
    // A table with more entries, or elements nested deeper, is refused: its
    // cost stays bounded by what it keeps.
    static constexpr int maximumEntries = 65536;
    static constexpr int maximumDepth = 64;

    ScrambledStringTable() = default;

    // Replaces the entries with those of the table resource of that name. A
    // missing resource, a blob that does not decode or XML that does not
    // parse leaves the table loaded with no entries.
    void load(const QString& name);
    // The same over the resource's bytes; origin names them in debug lines.
    void loadBlob(const QByteArray& blob, const QString& origin = QString());

    // True once a load was attempted, also when it found nothing.
    bool isLoaded() const { return loaded; }
    int count() const { return int(entries.size()); }
    // Empty for an index out of range or an emptied entry.
    QString string(int index) const;
    // An empty text empties the entry; an index out of range changes nothing.
    void setString(int index, const QString& text);

    // The resource path of the table of that name.
    static QString resourcePath(const QString& name);
    static QByteArray compressEntry(const QByteArray& bytes, int level);
    static QByteArray uncompressEntry(const QByteArray& bytes);

private:
    bool loaded = false;
    QList<QByteArray> entries;
};
