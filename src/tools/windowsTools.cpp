/*
 * Reads and edits the registry to clean up file associations, to list installed programs and to
 * manage the current user's environment variables. It also forwards to the console and
 * user-identity helpers. Every loop over subkeys reads names by index and skips any name that is
 * empty or longer than the name buffer. A boolean machine argument selects HKEY_LOCAL_MACHINE
 * instead of HKEY_CURRENT_USER.
 */
#include "tools/windowsTools.h"

#include "platform/console.h"
#include "platform/settingChangeBroadcast.h"
#include "platform/userIdentity.h"

namespace {

const QString classesKey = QStringLiteral("SOFTWARE\\Classes");
// The WOW6432Node path is the 32-bit view of the uninstall list on a 64-bit system.
const QString uninstallKey = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

// Subkey names are read into a buffer of this many characters; a longer
// name fails to enumerate and is skipped.
const int subkeyNameBufferLength = 255;

RegistryHive selectedHive(bool machine)
{
    return machine ? RegistryHive::LocalMachine : RegistryHive::CurrentUser;
}

// Walks the HKEY_CURRENT_USER tree below path depth first and recurses into every subkey that
// opens. It collects each full path whose last part equals name, compared case-sensitively, and
// keeps searching below a match. An empty path starts at the hive root.
void searchSubkeys(const QString& path, const QString& name, QStringList& found)
{
    const RegistryKey key = RegistryKey::open(RegistryHive::CurrentUser, path, RegistryAccess::Read);
    if (!key.isOpen())
        return;
    const int count = key.subkeyCount();
    for (int index = 0; index < count; ++index) {
        const QString subkey = key.subkeyName(index);
        if (subkey.isEmpty() || subkey.size() > subkeyNameBufferLength)
            continue;
        // Example: path 'Software' with subkey 'App' gives 'Software\App'; an empty path gives
        // just 'App'.
        const QString fullPath = path.isEmpty() ? subkey : path + QLatin1Char('\\') + subkey;
        if (subkey == name)
            found.append(fullPath);
        searchSubkeys(fullPath, name, found);
    }
}

} // namespace

QString WindowsTools::associationPrefix(const QString& productName)
{
    // Example: 'My Product' becomes 'MyProduct.'. Only spaces are removed, not tabs or other
    // blanks.
    QString prefix = productName;
    prefix.remove(QLatin1Char(' '));
    return prefix + QLatin1Char('.');
}

QStringList WindowsTools::associationKeys(const QString& productName, bool machine)
{
    QStringList keys;
    const QString prefix = associationPrefix(productName);
    const RegistryKey classes = RegistryKey::open(selectedHive(machine), classesKey, RegistryAccess::Read);
    if (!classes.isOpen())
        return keys;
    const int count = classes.subkeyCount();
    for (int index = 0; index < count; ++index) {
        const QString name = classes.subkeyName(index);
        if (name.isEmpty() || name.size() > subkeyNameBufferLength)
            continue;
        // An empty value name reads the subkey's default value. The prefix test is case-sensitive,
        // so 'myproduct.x' does not match 'MyProduct.'.
        if (readString(classes, name, QString()).startsWith(prefix, Qt::CaseSensitive))
            keys.append(name);
    }
    return keys;
}

bool WindowsTools::removeAssociation(const QString& key, const QString& productName, bool machine)
{
    {
        // The default value is first checked through a read-only key, and write access is
        // requested only after the check passes. A key whose value lacks the prefix is therefore
        // left untouched and reported as false.
        const RegistryKey classes = RegistryKey::open(selectedHive(machine), classesKey, RegistryAccess::Read);
        if (!classes.isOpen())
            return false;
        if (!readString(classes, key, QString()).startsWith(associationPrefix(productName), Qt::CaseSensitive))
            return false;
    }
    RegistryKey classes = RegistryKey::open(selectedHive(machine), classesKey, RegistryAccess::SetValue);
    // An empty value name deletes the subkey's default value; the subkey and its other values
    // stay.
    return classes.isOpen() && classes.deleteValue(key, QString());
}

QString WindowsTools::installedProgramFieldName(InstalledProgramField field)
{
    switch (field) {
    case InstalledProgramField::InstallLocation:
        return QStringLiteral("InstallLocation");
    case InstalledProgramField::DisplayIcon:
        return QStringLiteral("DisplayIcon");
    case InstalledProgramField::DisplayName:
        return QStringLiteral("DisplayName");
    case InstalledProgramField::DisplayVersion:
        return QStringLiteral("DisplayVersion");
    }
    return QString();
}

QList<InstalledProgram> WindowsTools::installedPrograms()
{
    // All four fields are read for every subkey, so each entry holds all of them even when a value
    // is missing or is not a string.
    static const InstalledProgramField fields[] = {InstalledProgramField::InstallLocation,
                                                   InstalledProgramField::DisplayIcon,
                                                   InstalledProgramField::DisplayName,
                                                   InstalledProgramField::DisplayVersion};
    QList<InstalledProgram> programs;
    // This always reads the machine hive; there is no per-user variant.
    const RegistryKey uninstall = RegistryKey::open(RegistryHive::LocalMachine, uninstallKey, RegistryAccess::Read);
    if (!uninstall.isOpen())
        return programs;
    const int count = uninstall.subkeyCount();
    for (int index = 0; index < count; ++index) {
        const QString name = uninstall.subkeyName(index);
        if (name.isEmpty() || name.size() > subkeyNameBufferLength)
            continue;
        InstalledProgram program;
        for (InstalledProgramField field : fields)
            program.insert(field, readString(uninstall, name, installedProgramFieldName(field)));
        programs.append(program);
    }
    return programs;
}

QString WindowsTools::readString(const RegistryKey& key, const QString& subkey, const QString& valueName)
{
    const std::optional<RegistryValue> value = key.value(subkey, valueName);
    if (!value || value->type != RegistryValueType::String)
        return QString();
    return value->text;
}

std::optional<quint32> WindowsTools::readDword(bool machine, const QString& subkey, const QString& valueName)
{
    // An empty path opens the hive root, so subkey is resolved from the top of the hive. A missing
    // value or a value of another type gives an empty result.
    const RegistryKey root = RegistryKey::open(selectedHive(machine), QString(), RegistryAccess::Read);
    const std::optional<RegistryValue> value = root.value(subkey, valueName);
    if (!value || value->type != RegistryValueType::Dword)
        return std::nullopt;
    return value->number;
}

QStringList WindowsTools::findUserSubkeys(const QString& keyPath, const QString& name)
{
    QStringList found;
    searchSubkeys(keyPath, name, found);
    return found;
}

QString WindowsTools::currentUserSid()
{
    return UserIdentity::currentUserSid();
}

QString WindowsTools::userEnvironmentKey()
{
    // Without a SID no path is formed, and each environment method below then returns false.
    const QString sid = currentUserSid();
    if (sid.isEmpty())
        return QString();
    return sid + QStringLiteral("\\Environment");
}

bool WindowsTools::hasUserEnvironmentVariable(const QString& name)
{
    const QString path = userEnvironmentKey();
    if (path.isEmpty())
        return false;
    const RegistryKey key = RegistryKey::open(RegistryHive::Users, path, RegistryAccess::Read);
    // Presence is what counts here: a value longer than any read buffer is
    // still a value that is set.
    return key.isOpen() && key.value(QString(), name).has_value();
}

bool WindowsTools::setUserEnvironmentVariable(const QString& name, const QString& value)
{
    const QString path = userEnvironmentKey();
    if (path.isEmpty())
        return false;
    // Full access is requested here, whereas deletion below asks only for SetValue.
    RegistryKey key = RegistryKey::open(RegistryHive::Users, path, RegistryAccess::AllAccess);
    if (!key.isOpen() || !key.setValue(name, RegistryValue::string(value)))
        return false;
    SettingChangeBroadcast::send(QStringLiteral("Environment"));
    return true;
}

bool WindowsTools::deleteUserEnvironmentVariable(const QString& name)
{
    const QString path = userEnvironmentKey();
    if (path.isEmpty())
        return false;
    RegistryKey users = RegistryKey::open(RegistryHive::Users, path, RegistryAccess::SetValue);
    // Unlike setting a variable, deleting one sends no change broadcast.
    return users.isOpen() && users.deleteValue(QString(), name);
}

void WindowsTools::printToConsole(const QString& text)
{
    Console::writeLine(text);
}

void WindowsTools::setConsoleUtf8Output(bool wide)
{
    Console::setUtf8Output(wide);
}
