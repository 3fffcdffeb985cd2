#pragma once

#include "platform/registry.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Fields of one installed program; each name is also the registry value
// read for it.
enum class InstalledProgramField {
    InstallLocation = 0,
    DisplayIcon = 1,
    DisplayName = 2,
    DisplayVersion = 3
};

// One entry of the 32-bit Uninstall view; always holds all four fields
// (empty text where the value is missing).
using InstalledProgram = QMap<InstalledProgramField, QString>;

// Registry, per-user environment, user SID and console helpers.
class WindowsTools
{
public:
    WindowsTools() = delete;

    // Subkeys of SOFTWARE\Classes (the machine's or the current user's) whose
    // default value starts with the product's association prefix, in
    // enumeration order.
    static QStringList associationKeys(const QString& productName, bool machine);
    // Deletes the default value of SOFTWARE\Classes\<key> when it starts with
    // the association prefix; the key itself stays.
    static bool removeAssociation(const QString& key, const QString& productName, bool machine);
    // The association prefix: the product name without blanks, then ".".
    static QString associationPrefix(const QString& productName);

    static QList<InstalledProgram> installedPrograms();
    static QString installedProgramFieldName(InstalledProgramField field);

    // A REG_SZ value below an open key; empty when missing or of another type.
    static QString readString(const RegistryKey& key, const QString& subkey, const QString& valueName);
    // A REG_DWORD value of the machine's or the current user's hive.
    static std::optional<quint32> readDword(bool machine, const QString& subkey, const QString& valueName);
    // Full paths of every key below keyPath (HKEY_CURRENT_USER) named name,
    // depth first.
    static QStringList findUserSubkeys(const QString& keyPath, const QString& name);

    static QString currentUserSid();
    // SID + "\Environment" below HKEY_USERS; empty without a SID.
    static QString userEnvironmentKey();
    static bool hasUserEnvironmentVariable(const QString& name);
    // Writes the variable as REG_SZ and, after a successful write only,
    // announces the change of the environment.
    static bool setUserEnvironmentVariable(const QString& name, const QString& value);
    static bool deleteUserEnvironmentVariable(const QString& name);

    static void printToConsole(const QString& text);
    static void setConsoleUtf8Output(bool wide);
};
