#pragma once

#include "platform/registry.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// One value as stored: its type name ("REG_SZ", "REG_DWORD", ...) and data.
// Types the emulation does not know are kept as they are and read as missing.
struct RegistryStoredValue
{
    QString name;
    QString type;
    QJsonValue data;

    // The value when its type is one of the four known ones.
    std::optional<RegistryValue> toValue() const;
    void assign(const RegistryValue& value);
};

struct RegistryNode
{
    QString name;
    QList<RegistryStoredValue> values;
    std::vector<RegistryNode> subkeys; // sorted, case-insensitive

    RegistryNode* subkey(const QString& name);
    const RegistryNode* subkey(const QString& name) const;
    RegistryNode& ensureSubkey(const QString& name);
    RegistryStoredValue* value(const QString& name);
    const RegistryStoredValue* value(const QString& name) const;
    bool removeValue(const QString& name);

    // The node at a path of key names below this one; null when missing.
    const RegistryNode* find(const QStringList& path) const;
    RegistryNode* find(const QStringList& path);
};

struct RegistryTree
{
    std::array<RegistryNode, 3> hives;

    RegistryNode& hive(RegistryHive hive);
    const RegistryNode& hive(RegistryHive hive) const;
};

// The JSON file behind the registry:
//   QStandardPaths::GenericDataLocation + "/korvanta-registry.json"
// Shape:
//   { "format": 1,
//     "hives": { "HKEY_CURRENT_USER": <key>, "HKEY_LOCAL_MACHINE": <key>, "HKEY_USERS": <key> } }
//   <key> = { "values": { "<name>": { "type": "REG_SZ", "data": "text" }, ... },
//             "subkeys": { "<name>": <key>, ... } }     (both members optional)
// Data is a string for REG_SZ and REG_EXPAND_SZ, an array of strings for
// REG_MULTI_SZ and a number from 0 to 4294967295 for REG_DWORD; the default
// value of a key has the empty name.
//
// A missing file reads as an empty registry. A file that cannot be parsed is
// reported once on the debug output and renamed aside (".corrupt", numbered
// when taken); the registry then starts empty. When it cannot be set aside, or
// cannot be read at all, the registry reads as empty and refuses every change
// rather than overwrite the file.
class RegistryStore
{
public:
    RegistryStore() = delete;

    static QString filePath();

    // Runs reader on the current contents under the process-wide lock.
    // writable tells whether changes could be saved.
    static void read(const std::function<void(const RegistryTree& tree, bool writable)>& reader);
    // Runs writer on the current contents under the lock and saves them when
    // it returns true. False when the writer declined, the store refuses
    // changes or saving failed.
    static bool modify(const std::function<bool(RegistryTree& tree)>& writer);

    // Parsing and writing of the file format, for the store and its tests.
    static bool parse(const QByteArray& json, RegistryTree& tree, QString* error);
    static QByteArray serialize(const RegistryTree& tree);
};
