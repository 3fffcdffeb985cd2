#include "services/settings.h"

#include "services/settingsTools.h"

#include <QApplication>
#include <QTimer>

#include <utility>

Settings::Settings() = default;

Settings::~Settings() = default;

void Settings::setValue(const QString& key, const QVariant& value)
{
    BaseSettings::setValue(key, value);
    if (!lastWriteLanded())
        return; // nothing was written, so nothing changed
    if (SettingsTools* tools = SettingsTools::instance())
        Q_EMIT tools->signalSettingChanged(prefixedKey(key));
}

void Settings::moveGroup(const QString& from, const QString& to)
{
    if (from == to || !hasGroup(from))
        return;
    const QString source = from + QLatin1Char('/');
    // Everything is read before anything is written, so a destination inside
    // the source cannot be taken for a key still to move.
    QList<std::pair<QString, QVariant>> moving;
    const QStringList keys = allKeys();
    for (const QString& key : keys) {
        if (key.startsWith(source))
            moving.append({key, value(key)});
    }
    for (const auto& entry : std::as_const(moving))
        remove(entry.first);
    for (const auto& entry : std::as_const(moving))
        setValue(to + entry.first.mid(from.size()), entry.second);
}

void Settings::rename(QString from, QString to)
{
    QStringList sourceParts = from.split(QLatin1Char('/'));
    QStringList destinationParts = to.split(QLatin1Char('/'));
    qsizetype pushed = 0;
    while (!sourceParts.isEmpty() && !destinationParts.isEmpty()
           && sourceParts.first() == destinationParts.first()) {
        beginGroup(sourceParts.takeFirst());
        destinationParts.removeFirst();
        ++pushed;
    }
    if (pushed > 0) {
        from = sourceParts.join(QLatin1Char('/'));
        to = destinationParts.join(QLatin1Char('/'));
    }
    // An empty source is the path itself, or a group the destination lies in:
    // moving it would remove what it just wrote.
    if (from.isEmpty() || from == to) {
        // nothing to move
    } else if (hasGroup(from)) {
        moveGroup(from, to);
    } else if (contains(from)) {
        setValue(to, value(from));
        remove(from);
    }
    for (qsizetype i = 0; i < pushed; ++i)
        endGroup();
}

void Settings::setValueIfMissing(const QString& key, const QVariant& value, bool alsoWhenEmpty)
{
    if (!contains(key) || (alsoWhenEmpty && this->value(key).toString().isEmpty()))
        setValue(key, value);
}

bool Settings::toggleValue(const QString& key, bool defaultValue)
{
    Settings settings;
    const bool oldValue = settings.boolValue(key, defaultValue);
    const bool newValue = !oldValue;
    settings.setValue(key, newValue);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QTimer::singleShot(0, app, []() { QApplication::beep(); });
        if (!newValue)
            QTimer::singleShot(200, app, []() { QApplication::beep(); });
    }
    return newValue;
}
