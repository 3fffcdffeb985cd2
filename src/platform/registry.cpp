/*
 * Implements RegistryKey handles and the Registry helpers on top of RegistryStore, which lends
 * each call a tree through read or modify. A handle keeps only its hive, split path and access,
 * and each query finds the node again inside a fresh read; a key removed after opening therefore
 * reads as empty instead of failing. Write permission is decided once, at open, from the hive, the
 * path and isElevated. The "~MHz" value of the first processor key is computed at query time, from
 * cpufreq, from /proc/cpuinfo or from a source installed by tests.
 */
#include "platform/registry.h"

#include "platform/registryStore.h"
#include "platform/userIdentity.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cmath>
#include <unistd.h>

namespace {

// -1 means no override, 0 forces "not elevated" and 1 forces "elevated"; being atomic, it needs no
// lock between threads.
std::atomic<int> elevatedOverride{-1};

// The replacement speed source; the mutex only guards copying the std::function, which
// processorSpeedMhz then calls outside the lock.
struct SpeedSource
{
    QMutex mutex;
    std::function<std::optional<quint32>()> source;
};

// A function-local static is built on first use, and C++ makes that first initialisation
// thread-safe.
SpeedSource& speedSource()
{
    static SpeedSource instance;
    return instance;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Key paths are names joined by single backslashes; an empty path is the key
// itself.
bool splitPath(const QString& path, QStringList& parts)
{
    parts.clear();
    if (path.isEmpty())
        return true;
    // Example: "Software\\Vendor" gives {"Software", "Vendor"}, while a doubled or trailing
    // backslash yields an empty part and fails, so no key with an empty name is ever addressed.
    parts = path.split(QLatin1Char('\\'));
    for (const QString& part : std::as_const(parts)) {
        if (part.isEmpty())
            return false;
    }
    return true;
}

// Below HKEY_USERS a process without elevation may write only under a first component equal,
// ignoring case, to its own SID; the Users hive itself (empty parts) needs elevation.
bool mayWrite(RegistryHive hive, const QStringList& parts)
{
    switch (hive) {
    case RegistryHive::CurrentUser:
        return true;
    case RegistryHive::LocalMachine:
        return Registry::isElevated();
    case RegistryHive::Users:
        return Registry::isElevated() || (!parts.isEmpty() && sameName(parts.first(), UserIdentity::currentUserSid()));
    }
    return false;
}

// Matches only HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0 and the value
// name ~MHz, each part compared without regard to case; other processors' keys get no computed
// value.
bool isProcessorSpeed(RegistryHive hive, const QStringList& parts, const QString& name)
{
    static const QStringList processorKey = {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor", "0"};
    if (hive != RegistryHive::LocalMachine || parts.size() != processorKey.size() || !sameName(name, "~MHz"))
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!sameName(parts.at(i), processorKey.at(i)))
            return false;
    }
    return true;
}

// Tries cpufreq first; /proc/cpuinfo is read only when that file is missing, unparsable or too
// small.
std::optional<quint32> systemProcessorSpeed()
{
    QFile maximum(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (maximum.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qulonglong kiloHertz = maximum.readAll().trimmed().toULongLong(&ok);
        // cpuinfo_max_freq is in kHz; adding 500 before dividing rounds to the nearest MHz, e.g.
        // 3400000 gives 3400 and 1499500 gives 1500. Below 500 kHz the result would be 0, so such
        // values fall through to /proc/cpuinfo.
        if (ok && kiloHertz >= 500)
            return static_cast<quint32>((kiloHertz + 500) / 1000);
    }
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo"));
    // Whatever parseCpuInfoMhz returns is final, including nothing when no line parses.
    if (cpuInfo.open(QIODevice::ReadOnly))
        return Registry::parseCpuInfoMhz(cpuInfo.readAll());
    return std::nullopt;
}

} // namespace

RegistryValue RegistryValue::string(const QString& text)
{
    RegistryValue value;
    value.type = RegistryValueType::String;
    value.text = text;
    return value;
}

RegistryValue RegistryValue::expandString(const QString& text)
{
    RegistryValue value;
    value.type = RegistryValueType::ExpandString;
    value.text = text;
    return value;
}

RegistryValue RegistryValue::multiString(const QStringList& strings)
{
    RegistryValue value;
    value.type = RegistryValueType::MultiString;
    value.strings = strings;
    return value;
}

RegistryValue RegistryValue::dword(quint32 number)
{
    RegistryValue value;
    value.type = RegistryValueType::Dword;
    value.number = number;
    return value;
}

bool RegistryValue::operator==(const RegistryValue& other) const
{
    return type == other.type && text == other.text && strings == other.strings && number == other.number;
}

RegistryKey RegistryKey::open(RegistryHive hive, const QString& path, RegistryAccess access)
{
    RegistryKey key;
    QStringList parts;
    // A malformed path gives a closed key without touching the store.
    if (!splitPath(path, parts))
        return key;
    bool found = false;
    RegistryStore::read([&](const RegistryTree& tree, bool writable) {
        if (!tree.find(hive, parts))
            return;
        // Read access needs only an existing key; any write access also needs a writable store and
        // mayWrite's consent, otherwise the key stays closed.
        if (access != RegistryAccess::Read && (!writable || !mayWrite(hive, parts)))
            return;
        found = true;
    });
    // The lambda only records the outcome; the handle is filled in after the store has been
    // released.
    if (found) {
        key.opened = true;
        key.keyHive = hive;
        key.components = parts;
        key.keyAccess = access;
    }
    return key;
}

bool RegistryKey::isOpen() const
{
    return opened;
}

// Assigning a default-constructed key makes isOpen false and resets hive, path and access to
// CurrentUser, empty and Read.
void RegistryKey::close()
{
    *this = RegistryKey();
}

RegistryHive RegistryKey::hive() const
{
    return keyHive;
}

QString RegistryKey::path() const
{
    return components.join(QLatin1Char('\\'));
}

RegistryAccess RegistryKey::access() const
{
    return keyAccess;
}

int RegistryKey::subkeyCount() const
{
    if (!opened)
        return -1;
    // Stays -1 when the node has been removed since open; a key without subkeys gives 0.
    int count = -1;
    RegistryStore::read([&](const RegistryTree& tree, bool) {
        if (const RegistryNode* node = tree.find(keyHive, components))
            count = static_cast<int>(node->subkeys().size());
    });
    return count;
}

QString RegistryKey::subkeyName(int index) const
{
    if (!opened || index < 0)
        return QString();
    QString name;
    RegistryStore::read([&](const RegistryTree& tree, bool) {
        const RegistryNode* node = tree.find(keyHive, components);
        // The index is checked against the subkeys present at this call, not against the count
        // taken earlier.
        if (node && static_cast<size_t>(index) < node->subkeys().size())
            name = node->subkeys()[static_cast<size_t>(index)].name();
    });
    return name;
}

QStringList RegistryKey::subkeyNames() const
{
    QStringList names;
    if (!opened)
        return names;
    RegistryStore::read([&](const RegistryTree& tree, bool) {
        if (const RegistryNode* node = tree.find(keyHive, components)) {
            for (const RegistryNode& child : node->subkeys())
                names.append(child.name());
        }
    });
    return names;
}

std::optional<RegistryValue> RegistryKey::value(const QString& subkey, const QString& name) const
{
    QStringList parts;
    if (!opened || !splitPath(subkey, parts))
        return std::nullopt;
    // The subkey path extends the key's own components, e.g. key "Software" with subkey
    // "Vendor\\App" looks up Software\Vendor\App.
    parts = components + parts;
    bool keyExists = false;
    std::optional<RegistryValue> result;
    RegistryStore::read([&](const RegistryTree& tree, bool) {
        const RegistryNode* node = tree.find(keyHive, parts);
        keyExists = node != nullptr;
        if (const RegistryStoredValue* stored = node ? node->value(name) : nullptr)
            result = stored->toValue();
    });
    // The computed speed replaces any stored ~MHz only when the key exists; when no speed can be
    // found, the stored value, if any, is returned instead.
    if (keyExists && isProcessorSpeed(keyHive, parts, name)) {
        if (const std::optional<quint32> speed = Registry::processorSpeedMhz())
            result = RegistryValue::dword(*speed);
    }
    return result;
}

bool RegistryKey::setValue(const QString& name, const RegistryValue& value)
{
    // A key opened for Read gets false without touching the store; inside modify, false also
    // reports a node removed since open.
    if (!opened || keyAccess == RegistryAccess::Read)
        return false;
    return RegistryStore::modify([&](RegistryTree& tree) {
        RegistryNode* node = tree.find(keyHive, components);
        if (!node)
            return false;
        node->setValue(name, value);
        return true;
    });
}

bool RegistryKey::deleteValue(const QString& subkey, const QString& name)
{
    QStringList parts;
    if (!opened || keyAccess == RegistryAccess::Read || !splitPath(subkey, parts))
        return false;
    parts = components + parts;
    return RegistryStore::modify([&](RegistryTree& tree) {
        RegistryNode* node = tree.find(keyHive, parts);
        // False both when the key is gone and when removeValue finds no such value.
        return node && node->removeValue(name);
    });
}

namespace Registry {

QString hiveName(RegistryHive hive)
{
    switch (hive) {
    case RegistryHive::CurrentUser:
        return QStringLiteral("HKEY_CURRENT_USER");
    case RegistryHive::LocalMachine:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case RegistryHive::Users:
        return QStringLiteral("HKEY_USERS");
    }
    return QString();
}

bool isElevated()
{
    // A stored override wins over the effective-uid check.
    const int forced = elevatedOverride.load();
    if (forced >= 0)
        return forced == 1;
    return ::geteuid() == 0;
}

void setElevatedOverride(std::optional<bool> elevated)
{
    // Maps true to 1, false to 0 and std::nullopt to -1.
    elevatedOverride.store(elevated ? (*elevated ? 1 : 0) : -1);
}

std::optional<quint32> processorSpeedMhz()
{
    std::function<std::optional<quint32>()> source;
    {
        QMutexLocker locker(&speedSource().mutex);
        source = speedSource().source;
    }
    // Only an empty std::function falls back to the system; an installed source that returns
    // nothing yields nothing.
    return source ? source() : systemProcessorSpeed();
}

std::optional<quint32> parseCpuInfoMhz(const QByteArray& cpuInfo)
{
    // Only lines that begin exactly with "cpu MHz" count, and the first one that parses wins.
    const QList<QByteArray> lines = cpuInfo.split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("cpu MHz"))
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        const double mhz = line.mid(colon + 1).trimmed().toDouble(&ok);
        // The number after the colon is rounded to the nearest integer, e.g. "cpu MHz : 2399.6"
        // gives 2400. Values below 0.5 would round to 0 and values at or above the quint32 maximum
        // would not fit, so such lines are skipped and later lines tried.
        if (ok && mhz >= 0.5 && mhz < 4294967295.0)
            return static_cast<quint32>(std::llround(mhz));
    }
    return std::nullopt;
}

void setProcessorSpeedSource(std::function<std::optional<quint32>()> source)
{
    QMutexLocker locker(&speedSource().mutex);
    speedSource().source = std::move(source);
}

} // namespace Registry
