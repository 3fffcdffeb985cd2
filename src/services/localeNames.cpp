#include "services/localeNames.h"

#include "services/baseSettings.h"
#include "services/settingsTools.h"

#include <QLocale>

QString systemLocaleName()
{
    // QLocale::name() joins language and territory with an underscore, the
    // form shown to the user, and leaves out the script.
    return QLocale::system().name();
}

QString preferredLocale()
{
    BaseSettings settings;
    settings.beginGroup(QString::fromLatin1(SettingsKeys::commonGroup));
    const QString key = QString::fromLatin1(SettingsKeys::preferredLocale);
    if (!settings.contains(key))
        return QString();
    const QString name = settings.value(key).toString().trimmed();
    return name == QLatin1String("?") ? QString() : name;
}
