/*
 * Holds the registry in memory. Each RegistryNode keeps its subkeys in a vector sorted by
 * case-folded name, with ties broken by exact name. Its values sit in a list, with a hash from
 * folded name to list position. Lookups fold the requested name, so matching ignores case.
 * RegistryStoredValue converts between the JSON type and data fields and a typed RegistryValue,
 * checking that the data fits the type. RegistryTree holds three hives and maps
 * HKEY_USERS\<current SID> onto HKEY_CURRENT_USER, and mergeRegistryNode folds one node into
 * another and fails on a conflicting value.
 */
#include "platform/registryTree.h"

#include "platform/userIdentity.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Sorting by folded name first puts names that differ only in case next to each other, which
// adoptSubkeys relies on to find duplicates.
bool keyOrder(const RegistryNode& a, const RegistryNode& b)
{
    const int order = a.foldedName().compare(b.foldedName());
    return order != 0 ? order < 0 : a.name() < b.name();
}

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
    // Reached only for a value outside the three enumerators, which maps to the first hive.
    return 0;
}

} // namespace

QString registryFoldedName(const QString& name)
{
    return name.toCaseFolded();
}

bool isKnownRegistryType(const QString& type)
{
    return type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")
        || type == QLatin1String("REG_MULTI_SZ") || type == QLatin1String("REG_DWORD");
}

bool registryDataFits(const QString& type, const QJsonValue& data)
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
        // Accepts only whole numbers in the quint32 range, so the cast in toValue never truncates;
        // e.g. 3.5 and -1 are refused.
        return number >= 0 && number <= 4294967295.0 && std::floor(number) == number;
    }
    return false;
}

std::optional<RegistryValue> RegistryStoredValue::toValue() const
{
    // nullopt for an unknown type or data of the wrong shape; after these checks, anything that is
    // not one of the next three types is REG_MULTI_SZ.
    if (!isKnownRegistryType(type) || !registryDataFits(type, data))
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
    // Clears rawData so no earlier raw content outlives the new typed value.
    rawData.clear();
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
        // Stored as a double, which holds every quint32 exactly.
        data = static_cast<double>(value.number);
        break;
    }
}

RegistryNode::RegistryNode(const QString& name)
    : keyName(name)
    , folded(registryFoldedName(name))
{
}

RegistryNode* RegistryNode::subkey(const QString& name)
{
    // Binary search by folded name over children, which must stay sorted by keyOrder. Returned
    // pointers point into the vector and become invalid when a subkey is added or removed.
    const QString key = registryFoldedName(name);
    auto position = std::lower_bound(children.begin(), children.end(), key,
                                     [](const RegistryNode& node, const QString& wanted) {
                                         return node.folded.compare(wanted) < 0;
                                     });
    return position != children.end() && position->folded == key ? &*position : nullptr;
}

const RegistryNode* RegistryNode::subkey(const QString& name) const
{
    return const_cast<RegistryNode*>(this)->subkey(name);
}

RegistryNode& RegistryNode::ensureSubkey(const QString& name)
{
    if (RegistryNode* existing = subkey(name))
        return *existing;
    // The child is inserted at its keyOrder position, which keeps the vector sorted; an existing
    // key keeps its original spelling.
    RegistryNode child(name);
    auto position = std::lower_bound(children.begin(), children.end(), child, keyOrder);
    return *children.insert(position, std::move(child));
}

const RegistryStoredValue* RegistryNode::value(const QString& name) const
{
    const auto found = valueIndex.constFind(registryFoldedName(name));
    return found == valueIndex.constEnd() ? nullptr : &valueList.at(found.value());
}

void RegistryNode::setValue(const QString& name, const RegistryValue& value)
{
    // Replacing keeps the stored name's spelling and list position; a new value is appended and
    // indexed by its position.
    const QString key = registryFoldedName(name);
    const auto found = valueIndex.constFind(key);
    if (found != valueIndex.constEnd()) {
        valueList[found.value()].assign(value);
        return;
    }
    RegistryStoredValue added;
    added.name = name;
    added.assign(value);
    valueIndex.insert(key, valueList.size());
    valueList.append(std::move(added));
}

bool RegistryNode::addValue(RegistryStoredValue value)
{
    const QString key = registryFoldedName(value.name);
    // Unlike setValue, refuses a name already present in any case, and leaves the node unchanged.
    if (valueIndex.contains(key))
        return false;
    valueIndex.insert(key, valueList.size());
    valueList.append(std::move(value));
    return true;
}

bool RegistryNode::removeValue(const QString& name)
{
    const auto found = valueIndex.find(registryFoldedName(name));
    if (found == valueIndex.end())
        return false;
    // Removing from the list shifts later entries down, so every index above the removed one is
    // decremented; e.g. removing position 1 of [a, b, c] moves c from 2 to 1.
    const qsizetype removed = found.value();
    valueIndex.erase(found);
    valueList.removeAt(removed);
    for (auto it = valueIndex.begin(); it != valueIndex.end(); ++it) {
        if (it.value() > removed)
            --it.value();
    }
    return true;
}

bool RegistryNode::adoptSubkeys(std::vector<RegistryNode>&& added, QString* duplicate)
{
    // Appends, re-sorts, then checks neighbours for equal folded names. On a duplicate it returns
    // false with the later name, and the added children stay in the node either way.
    children.reserve(children.size() + added.size());
    for (RegistryNode& child : added)
        children.push_back(std::move(child));
    added.clear();
    std::sort(children.begin(), children.end(), keyOrder);
    for (size_t i = 1; i < children.size(); ++i) {
        if (children[i].folded == children[i - 1].folded) {
            if (duplicate)
                *duplicate = children[i].keyName;
            return false;
        }
    }
    return true;
}

std::optional<RegistryNode> RegistryNode::takeSubkey(const QString& name)
{
    RegistryNode* found = subkey(name);
    if (!found)
        return std::nullopt;
    // Moves the node out, then erases its slot by its index in the vector; the remaining children
    // stay sorted.
    RegistryNode taken = std::move(*found);
    children.erase(children.begin() + (found - children.data()));
    return taken;
}

std::vector<RegistryNode> RegistryNode::takeSubkeys()
{
    // clear leaves the moved-from vector empty, so the node has no subkeys.
    std::vector<RegistryNode> taken = std::move(children);
    children.clear();
    return taken;
}

const RegistryNode* RegistryNode::find(const QStringList& path) const
{
    return const_cast<RegistryNode*>(this)->find(path);
}

RegistryNode* RegistryNode::find(const QStringList& path)
{
    // An empty path returns this node; any missing step returns null.
    RegistryNode* node = this;
    for (const QString& name : path) {
        node = node->subkey(name);
        if (!node)
            return nullptr;
    }
    return node;
}

bool mergeRegistryNode(RegistryNode& target, RegistryNode&& source, const QString& where, QString* error)
{
    // Values missing from target are copied over; a value present in both must match in type, data
    // and raw data, or the merge stops with an error naming where. Whatever was merged before the
    // conflict stays in target.
    for (const RegistryStoredValue& value : source.values()) {
        const RegistryStoredValue* existing = target.value(value.name);
        if (!existing) {
            target.addValue(value);
        } else if (existing->type != value.type || existing->data != value.data || existing->rawData != value.rawData) {
            if (error)
                *error = QStringLiteral("%1, value \"%2\": set differently under HKEY_CURRENT_USER").arg(where, value.name);
            return false;
        }
    }
    std::vector<RegistryNode> added;
    std::vector<RegistryNode> children = source.takeSubkeys();
    // Subkeys present in both are merged recursively; the others are collected and added together
    // at the end.
    for (RegistryNode& child : children) {
        if (RegistryNode* same = target.subkey(child.name())) {
            const QString at = where + QLatin1Char('\\') + child.name();
            if (!mergeRegistryNode(*same, std::move(child), at, error))
                return false;
        } else {
            added.push_back(std::move(child));
        }
    }
    // nullptr here means a duplicate name is not reported back through error.
    return target.adoptSubkeys(std::move(added), nullptr);
}

RegistryTree::RegistryTree()
    : userSid(UserIdentity::currentUserSid())
{
    hives[0] = RegistryNode(QStringLiteral("HKEY_CURRENT_USER"));
    hives[1] = RegistryNode(QStringLiteral("HKEY_LOCAL_MACHINE"));
    hives[2] = RegistryNode(QStringLiteral("HKEY_USERS"));
    // The SID subkey is created under HKEY_USERS only when the current user's SID is known.
    if (!userSid.isEmpty())
        hives[2].ensureSubkey(userSid);
}

RegistryNode& RegistryTree::hive(RegistryHive which)
{
    return hives[static_cast<size_t>(hiveIndex(which))];
}

const RegistryNode& RegistryTree::hive(RegistryHive which) const
{
    return hives[static_cast<size_t>(hiveIndex(which))];
}

bool RegistryTree::isUserAlias(const QString& name) const
{
    // Compared without regard to case; with no known SID, no name is an alias.
    return !userSid.isEmpty() && name.compare(userSid, Qt::CaseInsensitive) == 0;
}

const RegistryNode* RegistryTree::find(RegistryHive which, const QStringList& path) const
{
    return const_cast<RegistryTree*>(this)->find(which, path);
}

RegistryNode* RegistryTree::find(RegistryHive which, const QStringList& path)
{
    RegistryNode* node = &hive(which);
    qsizetype first = 0;
    // HKEY_USERS\<SID>\X is looked up as HKEY_CURRENT_USER\X; e.g. the path {SID, Environment}
    // skips the SID and finds Environment under the current user's hive.
    if (which == RegistryHive::Users && !path.isEmpty() && isUserAlias(path.first())) {
        node = &hive(RegistryHive::CurrentUser);
        first = 1;
    }
    for (qsizetype i = first; i < path.size(); ++i) {
        node = node->subkey(path.at(i));
        if (!node)
            return nullptr;
    }
    return node;
}
