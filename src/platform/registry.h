#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The registry of this platform: an emulation kept in one JSON file of the
// user's data folder (see RegistryStore). Keys are addressed by a hive and a
// backslash-separated path; names of keys and values compare without regard
// to case; subkeys enumerate in a stable, case-insensitive alphabetical order.

enum class RegistryHive {
    CurrentUser,  // HKEY_CURRENT_USER
    LocalMachine, // HKEY_LOCAL_MACHINE
    Users         // HKEY_USERS
};

enum class RegistryAccess {
    Read,     // query values, enumerate subkeys
    SetValue, // also set and delete values
    AllAccess // everything
};

enum class RegistryValueType {
    String,       // REG_SZ
    ExpandString, // REG_EXPAND_SZ
    MultiString,  // REG_MULTI_SZ
    Dword         // REG_DWORD
};

struct RegistryValue
{
    RegistryValueType type = RegistryValueType::String;
    QString text;        // String, ExpandString
    QStringList strings; // MultiString
    quint32 number = 0;  // Dword

    static RegistryValue string(const QString& text);
    static RegistryValue expandString(const QString& text);
    static RegistryValue multiString(const QStringList& strings);
    static RegistryValue dword(quint32 number);

    bool operator==(const RegistryValue& other) const;
};

// An open key. Every operation looks the key up again in the current store,
// so a handle sees changes made through other handles.
class RegistryKey
{
public:
    RegistryKey() = default;

    // Fails (returns a closed key) when the key does not exist, or when write
    // access is asked for a key the process may not change: HKEY_LOCAL_MACHINE
    // and other users' keys below HKEY_USERS need an administrator (uid 0),
    // and nothing is writable while the store cannot be written safely.
    static RegistryKey open(RegistryHive hive, const QString& path, RegistryAccess access);

    bool isOpen() const;
    void close();
    RegistryHive hive() const;
    QString path() const;
    RegistryAccess access() const;

    // Subkeys of this key: the count, the name at an index (empty when the
    // index is out of range or the key is gone) and all names.
    int subkeyCount() const;
    QString subkeyName(int index) const;
    QStringList subkeyNames() const;

    // A value of the key or of a subkey (empty subkey = this key; empty name =
    // the default value). Values of other types than the four known ones, and
    // every failure, read as missing.
    std::optional<RegistryValue> value(const QString& subkey, const QString& name) const;

    // Writes a value of this key; needs SetValue or AllAccess.
    bool setValue(const QString& name, const RegistryValue& value);
    // Deletes a value of this key or of a subkey; false when it was missing.
    bool deleteValue(const QString& subkey, const QString& name);

private:
    bool opened = false;
    RegistryHive keyHive = RegistryHive::CurrentUser;
    QStringList components;
    RegistryAccess keyAccess = RegistryAccess::Read;
};

namespace Registry {

// Display name of a hive ("HKEY_CURRENT_USER", ...).
QString hiveName(RegistryHive hive);

// Whether the process may change machine-wide keys (uid 0). Tests override the
// answer; std::nullopt restores the real check.
bool isElevated();
void setElevatedOverride(std::optional<bool> elevated);

// The processor speed in MHz that the value "~MHz" of
// HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0 reports:
// cpufreq's maximum frequency, else the first "cpu MHz" of /proc/cpuinfo.
std::optional<quint32> processorSpeedMhz();
// Parses the first "cpu MHz" line of /proc/cpuinfo text, rounded.
std::optional<quint32> parseCpuInfoMhz(const QByteArray& cpuInfo);
// Tests replace the source of the speed; nullptr restores the system's.
void setProcessorSpeedSource(std::function<std::optional<quint32>()> source);

} // namespace Registry
