#pragma once

#include "platform/registry.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// The registry as held in memory: hives of keys, each key with its values in
// the order they were written and its subkeys in a stable, case-insensitive
// order. Names are looked up by their case-folded form (a hash for values, a
// binary search for subkeys), so no lookup scans a list.

// The form under which names compare: simple Unicode case folding, the same
// that QString::compare(..., Qt::CaseInsensitive) applies.
QString registryFoldedName(const QString& name);

// Whether a type name is one of REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ and
// REG_DWORD, and whether data has the shape such a type needs.
bool isKnownRegistryType(const QString& type);
bool registryDataFits(const QString& type, const QJsonValue& data);

// One value as stored: its type name ("REG_SZ", "REG_DWORD", ...) and data.
struct RegistryStoredValue
{
    QString name;
    QString type;
    // The data of the four known types: a string, an array of strings or a
    // number.
    QJsonValue data;
    // The data of any other type: its JSON text as read, written back as it
    // was; such values read as missing.
    QByteArray rawData;

    // The value when its type is one of the four known ones.
    std::optional<RegistryValue> toValue() const;
    void assign(const RegistryValue& value);
};

class RegistryNode
{
public:
    RegistryNode() = default;
    explicit RegistryNode(const QString& name);

    const QString& name() const { return keyName; }
    const QString& foldedName() const { return folded; }
    const QList<RegistryStoredValue>& values() const { return valueList; }
    const std::vector<RegistryNode>& subkeys() const { return children; }

    RegistryNode* subkey(const QString& name);
    const RegistryNode* subkey(const QString& name) const;
    RegistryNode& ensureSubkey(const QString& name);

    const RegistryStoredValue* value(const QString& name) const;
    // Sets a value; an existing name keeps its spelling and its place.
    void setValue(const QString& name, const RegistryValue& value);
    // Adds a value as read from the file; false when the name is taken.
    bool addValue(RegistryStoredValue value);
    bool removeValue(const QString& name);

    // Takes subkeys in any order; false (with the later of the two names in
    // duplicate) when two of them, or one of them and an existing subkey,
    // have the same name.
    bool adoptSubkeys(std::vector<RegistryNode>&& added, QString* duplicate);
    // Takes one subkey, or all of them, out of this key.
    std::optional<RegistryNode> takeSubkey(const QString& name);
    std::vector<RegistryNode> takeSubkeys();

    // The node at a path of key names below this one; null when missing.
    const RegistryNode* find(const QStringList& path) const;
    RegistryNode* find(const QStringList& path);

private:
    QString keyName;
    QString folded;
    QList<RegistryStoredValue> valueList;
    QHash<QString, qsizetype> valueIndex; // folded name -> position in valueList
    std::vector<RegistryNode> children;   // ordered by folded name, then name
};

// Merges the key source into target, which has the same name: subkeys and
// values that only one of them has are kept; a value both have must be the
// same. False with a reason (where names source's place) on a conflict.
bool mergeRegistryNode(RegistryNode& target, RegistryNode&& source, const QString& where, QString* error);

struct RegistryTree
{
    RegistryTree();

    std::array<RegistryNode, 3> hives;
    // HKEY_USERS\<userSid> is HKEY_CURRENT_USER under a second name. The
    // subkey of that name below HKEY_USERS stays empty; every path through it
    // leads into HKEY_CURRENT_USER.
    QString userSid;

    RegistryNode& hive(RegistryHive hive);
    const RegistryNode& hive(RegistryHive hive) const;

    // The key at a path below a hive, through the alias above; null when
    // missing.
    const RegistryNode* find(RegistryHive hive, const QStringList& path) const;
    RegistryNode* find(RegistryHive hive, const QStringList& path);

    // Whether a key name below HKEY_USERS is the current user's.
    bool isUserAlias(const QString& name) const;
};
