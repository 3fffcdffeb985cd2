#include "services/localeNames.h"

#include "services/baseSettings.h"
#include "services/settingsTools.h"

#include <QLocale>

QString systemLocaleName()
{
    // QLocale::name() joins language and territory with an underscore, the
    // form the product shows; it never carries the script.
    QString name = QLocale::system().name();
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return name;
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
