#include "platform/registryStore.h"

#include "platform/userIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

const int maximumKeyNameLength = 255;

bool lessIgnoringCase(const QString& a, const QString& b)
{
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const char* const hiveKeys[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

int hiveIndex(RegistryHive hive)
{
    switch (hive) {
    case RegistryHive::CurrentUser:
        return 0;
    case RegistryHive::LocalMachine:
        return 1;
    case RegistryHive::Users:
        return 2;
    }
    return 0;
}

// Keys that always exist on the system this program was made for; a fresh
// store has them too, so that they can be opened for writing.
void addPredefinedKeys(RegistryTree& tree)
{
    auto ensurePath = [](RegistryNode& root, const QStringList& path) {
        RegistryNode* node = &root;
        for (const QString& name : path)
            node = &node->ensureSubkey(name);
    };
    RegistryNode& user = tree.hive(RegistryHive::CurrentUser);
    ensurePath(user, {"SOFTWARE", "Classes"});
    ensurePath(user, {"Environment"});
    RegistryNode& machine = tree.hive(RegistryHive::LocalMachine);
    ensurePath(machine, {"SOFTWARE", "Classes"});
    ensurePath(machine, {"SOFTWARE", "WOW6432Node", "Microsoft", "Windows", "CurrentVersion", "Uninstall"});
    ensurePath(machine, {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor", "0"});
    ensurePath(tree.hive(RegistryHive::Users), {UserIdentity::currentUserSid(), "Environment"});
}

bool isKnownType(const QString& type)
{
    return type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")
        || type == QLatin1String("REG_MULTI_SZ") || type == QLatin1String("REG_DWORD");
}

bool validData(const QString& type, const QJsonValue& data)
{
    if (type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ"))
        return data.isString();
    if (type == QLatin1String("REG_MULTI_SZ")) {
        if (!data.isArray())
            return false;
        const QJsonArray items = data.toArray();
        return std::all_of(items.begin(), items.end(), [](const QJsonValue& item) { return item.isString(); });
    }
    if (type == QLatin1String("REG_DWORD")) {
        if (!data.isDouble())
            return false;
        const double number = data.toDouble();
        return number >= 0 && number <= 4294967295.0 && std::floor(number) == number;
    }
    return true;
}

bool parseNode(const QJsonValue& json, const QString& where, RegistryNode& node, QString* error)
{
    if (!json.isObject()) {
        *error = QStringLiteral("%1: a key must be an object").arg(where);
        return false;
    }
    const QJsonObject object = json.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("values") && it.key() != QLatin1String("subkeys")) {
            *error = QStringLiteral("%1: unknown member \"%2\"").arg(where, it.key());
            return false;
        }
    }
    const QJsonValue values = object.value(QLatin1String("values"));
    if (!values.isUndefined()) {
        if (!values.isObject()) {
            *error = QStringLiteral("%1: \"values\" must be an object").arg(where);
            return false;
        }
        const QJsonObject valueObject = values.toObject();
        for (auto it = valueObject.begin(); it != valueObject.end(); ++it) {
            const QString at = QStringLiteral("%1, value \"%2\"").arg(where, it.key());
            if (node.value(it.key())) {
                *error = QStringLiteral("%1: the name is used twice").arg(at);
                return false;
            }
            const QJsonObject record = it.value().toObject();
            const QJsonValue type = record.value(QLatin1String("type"));
            if (!it.value().isObject() || !type.isString() || record.size() != 2
                || !record.contains(QLatin1String("data"))) {
                *error = QStringLiteral("%1: a value must be an object of \"type\" and \"data\"").arg(at);
                return false;
            }
            const QJsonValue data = record.value(QLatin1String("data"));
            if (!validData(type.toString(), data)) {
                *error = QStringLiteral("%1: data does not fit the type %2").arg(at, type.toString());
                return false;
            }
            node.values.append({it.key(), type.toString(), data});
        }
    }
    const QJsonValue subkeys = object.value(QLatin1String("subkeys"));
    if (!subkeys.isUndefined()) {
        if (!subkeys.isObject()) {
            *error = QStringLiteral("%1: \"subkeys\" must be an object").arg(where);
            return false;
        }
        const QJsonObject subkeyObject = subkeys.toObject();
        for (auto it = subkeyObject.begin(); it != subkeyObject.end(); ++it) {
            const QString name = it.key();
            const QString at = where + QLatin1Char('\\') + name;
            if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > maximumKeyNameLength) {
                *error = QStringLiteral("%1: invalid key name").arg(at);
                return false;
            }
            if (node.subkey(name)) {
                *error = QStringLiteral("%1: the name is used twice").arg(at);
                return false;
            }
            RegistryNode child;
            child.name = name;
            if (!parseNode(it.value(), at, child, error))
                return false;
            node.subkeys.push_back(std::move(child));
        }
        std::sort(node.subkeys.begin(), node.subkeys.end(),
                  [](const RegistryNode& a, const RegistryNode& b) { return lessIgnoringCase(a.name, b.name); });
    }
    return true;
}

QJsonObject nodeToJson(const RegistryNode& node)
{
    QJsonObject object;
    if (!node.values.isEmpty()) {
        QJsonObject values;
        for (const RegistryStoredValue& value : node.values)
            values.insert(value.name, QJsonObject{{"type", value.type}, {"data", value.data}});
        object.insert(QLatin1String("values"), values);
    }
    if (!node.subkeys.empty()) {
        QJsonObject subkeys;
        for (const RegistryNode& child : node.subkeys)
            subkeys.insert(child.name, nodeToJson(child));
        object.insert(QLatin1String("subkeys"), subkeys);
    }
    return object;
}

struct StoreState
{
    QMutex mutex;
    QSet<QString> reported; // problems already written to the debug output
};

StoreState& state()
{
    static StoreState instance;
    return instance;
}

void reportOnce(const QString& message)
{
    if (state().reported.contains(message))
        return;
    state().reported.insert(message);
    qDebug().noquote() << message;
}

// Renames a damaged store out of the way without replacing anything.
QString setAside(const QString& path)
{
    for (int number = 0; number < 1000; ++number) {
        const QString aside = number == 0 ? path + QStringLiteral(".corrupt")
                                          : path + QStringLiteral(".corrupt.%1").arg(number);
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        return QFile::rename(path, aside) ? aside : QString();
    }
    return QString();
}

// Loads the store; the lock is held. writable is false when saving could
// destroy a file that was not understood.
RegistryTree load(bool& writable)
{
    RegistryTree tree;
    writable = true;
    const QString path = RegistryStore::filePath();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        QFile file(path);
        QByteArray bytes;
        bool readable = file.open(QIODevice::ReadOnly);
        if (readable) {
            bytes = file.readAll();
            readable = file.error() == QFileDevice::NoError;
        }
        QString error;
        if (!readable) {
            reportOnce(QStringLiteral("Registry store %1 cannot be read (%2); registry changes are refused.")
                           .arg(path, file.errorString()));
            writable = false;
        } else if (!RegistryStore::parse(bytes, tree, &error)) {
            tree = RegistryTree();
            const QString aside = setAside(path);
            if (aside.isEmpty()) {
                reportOnce(QStringLiteral("Registry store %1 is corrupt (%2) and could not be set aside; "
                                          "registry changes are refused.")
                               .arg(path, error));
                writable = false;
            } else {
                reportOnce(QStringLiteral("Registry store %1 is corrupt (%2); kept as %3, starting empty.")
                               .arg(path, error, aside));
            }
        }
    }
    addPredefinedKeys(tree);
    return tree;
}

bool save(const RegistryTree& tree)
{
    const QString path = RegistryStore::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(RegistryStore::serialize(tree));
        if (file.commit())
            return true;
    }
    qDebug().noquote() << QStringLiteral("Failed to write the registry store %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

RegistryNode* RegistryNode::subkey(const QString& key)
{
    for (RegistryNode& child : subkeys) {
        if (sameName(child.name, key))
            return &child;
    }
    return nullptr;
}

const RegistryNode* RegistryNode::subkey(const QString& key) const
{
    return const_cast<RegistryNode*>(this)->subkey(key);
}

RegistryNode& RegistryNode::ensureSubkey(const QString& key)
{
    if (RegistryNode* existing = subkey(key))
        return *existing;
    RegistryNode child;
    child.name = key;
    auto position = std::lower_bound(subkeys.begin(), subkeys.end(), key, [](const RegistryNode& node, const QString& name) {
        return lessIgnoringCase(node.name, name);
    });
    return *subkeys.insert(position, std::move(child));
}

RegistryStoredValue* RegistryNode::value(const QString& valueName)
{
    for (RegistryStoredValue& stored : values) {
        if (sameName(stored.name, valueName))
            return &stored;
    }
    return nullptr;
}

const RegistryStoredValue* RegistryNode::value(const QString& valueName) const
{
    return const_cast<RegistryNode*>(this)->value(valueName);
}

bool RegistryNode::removeValue(const QString& valueName)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (sameName(values.at(i).name, valueName)) {
            values.removeAt(i);
            return true;
        }
    }
    return false;
}

const RegistryNode* RegistryNode::find(const QStringList& path) const
{
    return const_cast<RegistryNode*>(this)->find(path);
}

RegistryNode* RegistryNode::find(const QStringList& path)
{
    RegistryNode* node = this;
    for (const QString& name : path) {
        node = node->subkey(name);
        if (!node)
            return nullptr;
    }
    return node;
}

RegistryNode& RegistryTree::hive(RegistryHive which)
{
    return hives[static_cast<size_t>(hiveIndex(which))];
}

const RegistryNode& RegistryTree::hive(RegistryHive which) const
{
    return hives[static_cast<size_t>(hiveIndex(which))];
}

QString RegistryStore::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/korvanta-registry.json");
}

void RegistryStore::read(const std::function<void(const RegistryTree&, bool)>& reader)
{
    QMutexLocker locker(&state().mutex);
    bool writable = false;
    const RegistryTree tree = load(writable);
    reader(tree, writable);
}

bool RegistryStore::modify(const std::function<bool(RegistryTree&)>& writer)
{
    QMutexLocker locker(&state().mutex);
    bool writable = false;
    RegistryTree tree = load(writable);
    if (!writable || !writer(tree))
        return false;
    return save(tree);
}

bool RegistryStore::parse(const QByteArray& json, RegistryTree& tree, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    tree = RegistryTree();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        *error = QStringLiteral("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("the top level must be an object");
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue format = root.value(QLatin1String("format"));
    if (!format.isUndefined() && format.toInt(-1) != 1) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    const QJsonValue hives = root.value(QLatin1String("hives"));
    if (hives.isUndefined())
        return true;
    if (!hives.isObject()) {
        *error = QStringLiteral("\"hives\" must be an object");
        return false;
    }
    const QJsonObject hiveObject = hives.toObject();
    for (auto it = hiveObject.begin(); it != hiveObject.end(); ++it) {
        int index = -1;
        for (int i = 0; i < 3; ++i) {
            if (it.key() == QLatin1String(hiveKeys[i]))
                index = i;
        }
        if (index < 0) {
            *error = QStringLiteral("unknown hive \"%1\"").arg(it.key());
            return false;
        }
        RegistryNode& node = tree.hives[static_cast<size_t>(index)];
        node.name = it.key();
        if (!parseNode(it.value(), it.key(), node, error)) {
            tree = RegistryTree();
            return false;
        }
    }
    return true;
}

QByteArray RegistryStore::serialize(const RegistryTree& tree)
{
    QJsonObject hives;
    for (int i = 0; i < 3; ++i)
        hives.insert(QLatin1String(hiveKeys[i]), nodeToJson(tree.hives[static_cast<size_t>(i)]));
    QJsonObject root;
    root.insert(QLatin1String("format"), 1);
    root.insert(QLatin1String("hives"), hives);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<RegistryValue> RegistryStoredValue::toValue() const
{
    if (!isKnownType(type) || !validData(type, data))
        return std::nullopt;
    if (type == QLatin1String("REG_SZ"))
        return RegistryValue::string(data.toString());
    if (type == QLatin1String("REG_EXPAND_SZ"))
        return RegistryValue::expandString(data.toString());
    if (type == QLatin1String("REG_DWORD"))
        return RegistryValue::dword(static_cast<quint32>(data.toDouble()));
    QStringList strings;
    const QJsonArray items = data.toArray();
    for (const QJsonValue& item : items)
        strings.append(item.toString());
    return RegistryValue::multiString(strings);
}

void RegistryStoredValue::assign(const RegistryValue& value)
{
    switch (value.type) {
    case RegistryValueType::String:
        type = QStringLiteral("REG_SZ");
        data = value.text;
        break;
    case RegistryValueType::ExpandString:
        type = QStringLiteral("REG_EXPAND_SZ");
        data = value.text;
        break;
    case RegistryValueType::MultiString:
        type = QStringLiteral("REG_MULTI_SZ");
        data = QJsonArray::fromStringList(value.strings);
        break;
    case RegistryValueType::Dword:
        type = QStringLiteral("REG_DWORD");
        data = static_cast<double>(value.number);
        break;
    }
}
