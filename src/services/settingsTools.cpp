/*
 * Provides the process-wide settings-change notifier and typed readers and writers for the common
 * and ntp groups. Each accessor makes a fresh Settings or BaseSettings object, so nothing is kept
 * between calls. A write through Settings is announced by Settings::setValue with its
 * group-prefixed key, and three setters announce the bare key again after it. The ntp date-time
 * goes through BaseSettings, so its writes are not announced.
 */
#include "services/settingsTools.h"

#include "services/fontLibrary.h"
#include "services/settings.h"

#include <QPointer>

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

bool readCommonBool(const char* name, bool defaultValue)
{
    // The group is entered first, so name is read relative to "common".
    Settings settings;
    settings.beginGroup(key(SettingsKeys::commonGroup));
    return settings.boolValue(key(name), defaultValue);
}

void writeCommon(const char* name, const QVariant& value)
{
    Settings settings;
    settings.beginGroup(key(SettingsKeys::commonGroup));
    settings.setValue(key(name), value);
}

} // namespace

SettingsTools::SettingsTools() = default;

SettingsTools* SettingsTools::instance()
{
    // Made once on first call; the QPointer turns null when the registered object is deleted, and
    // instance() then returns null without making another.
    static QPointer<SettingsTools> pointer = []() {
        auto* tools = new SettingsTools;
        registerGlobalResource(tools);
        return QPointer<SettingsTools>(tools);
    }();
    return pointer.data();
}

int SettingsTools::fontSize()
{
    Settings settings;
    const QVariant stored = settings.value(commonSettingsKey(SettingsKeys::fontSize));
    // Any stored type but text gives NORMAL, without asking sizeFromName.
    if (stored.typeId() != QMetaType::QString)
        return FontLibrary::FontSize::NORMAL;
    return FontLibrary::sizeFromName(stored.toString());
}

void SettingsTools::setFontSize(int index)
{
    Settings settings;
    settings.setValue(commonSettingsKey(SettingsKeys::fontSize), QString::fromLatin1(FontLibrary::sizeName(index)));
}

bool SettingsTools::showExtensions()
{
    return readCommonBool(SettingsKeys::showExtensions, true);
}

bool SettingsTools::showSequencePreviewOnMinimapHover()
{
    return readCommonBool(SettingsKeys::showSequencePreviewOnMinimapHover, true);
}

bool SettingsTools::showTabPreviewOnHover()
{
    return readCommonBool(SettingsKeys::showTabPreviewOnHover, true);
}

bool SettingsTools::maximizeOpenedDocuments()
{
    return readCommonBool(SettingsKeys::maximizeOpenedDocuments, false);
}

bool SettingsTools::openInSeparateWindow()
{
    return readCommonBool(SettingsKeys::openInSeparateWindow, false);
}

bool SettingsTools::reshowLaunchWindow()
{
    return readCommonBool(SettingsKeys::reshowLaunchWindow, false);
}

bool SettingsTools::smoothScrolling()
{
    Settings settings;
    return settings.boolValue(commonSettingsKey(SettingsKeys::smoothScrolling), true);
}

void SettingsTools::setShowExtensions(bool value)
{
    writeCommon(SettingsKeys::showExtensions, value);
    // Settings::setValue has already announced "common/showExtensions"; this second signal carries
    // only "showExtensions".
    Q_EMIT signalSettingChanged(key(SettingsKeys::showExtensions));
}

void SettingsTools::setShowSequencePreviewOnMinimapHover(bool value)
{
    writeCommon(SettingsKeys::showSequencePreviewOnMinimapHover, value);
    Q_EMIT signalSettingChanged(key(SettingsKeys::showSequencePreviewOnMinimapHover));
}

void SettingsTools::setShowTabPreviewOnHover(bool value)
{
    writeCommon(SettingsKeys::showTabPreviewOnHover, value);
    Q_EMIT signalSettingChanged(key(SettingsKeys::showTabPreviewOnHover));
}

void SettingsTools::setOpenInSeparateWindow(bool value)
{
    // Only the prefixed announcement from Settings::setValue is sent here.
    writeCommon(SettingsKeys::openInSeparateWindow, value);
}

void SettingsTools::setReshowLaunchWindow(bool value)
{
    writeCommon(SettingsKeys::reshowLaunchWindow, value);
}

QDateTime SettingsTools::ntpDateTime()
{
    // BaseSettings, not Settings, so this key's reads and writes emit no signalSettingChanged.
    BaseSettings settings;
    settings.beginGroup(key(SettingsKeys::ntpGroup));
    const QVariant stored = settings.value(key(SettingsKeys::dateTime));
    QDateTime result;
    if (stored.typeId() == QMetaType::QDateTime) {
        // Written by an older program in QSettings' own form.
        result = stored.toDateTime();
    } else if (stored.typeId() == QMetaType::QString) {
        result = QDateTime::fromString(stored.toString().trimmed(), Qt::ISODateWithMs);
        // Text without a zone reads as local time; setTimeSpec keeps the same clock reading and
        // relabels it UTC instead of converting it.
        if (result.isValid() && result.timeSpec() == Qt::LocalTime)
            result.setTimeSpec(Qt::UTC);
    }
    // Text with an offset is converted: "…T07:00:00+02:00" comes back as 05:00 UTC. Any other
    // stored type, or unparseable text, gives an invalid QDateTime.
    return result.isValid() ? result.toUTC() : QDateTime();
}

void SettingsTools::setNtpDateTime(const QDateTime& value)
{
    BaseSettings settings;
    settings.beginGroup(key(SettingsKeys::ntpGroup));
    // An invalid value removes the key instead of storing empty text.
    if (!value.isValid()) {
        settings.removeIfPresent(key(SettingsKeys::dateTime));
        return;
    }
    // Qt::ISODate drops milliseconds; the reader accepts text with or without them.
    settings.setValue(key(SettingsKeys::dateTime), value.toUTC().toString(Qt::ISODate));
}

QString commonSettingsKey(const char* name)
{
    return joinSettingsKey(key(SettingsKeys::commonGroup), key(name));
}

QString joinSettingsKey(const QString& group, const QString& name)
{
    // Plain concatenation with no check on slashes: "common" and "fontSize" give
    // "common/fontSize".
    return group + QLatin1Char('/') + name;
}

QString fileCategoryGroupName(int category)
{
    // Categories 3 and 4 share "alignments"; any other number, a negative one included, is
    // "otherFiles".
    switch (category) {
    case 0:
        return QStringLiteral("dnaFiles");
    case 1:
        return QStringLiteral("rnaFiles");
    case 2:
        return QStringLiteral("proteinFiles");
    case 3:
    case 4:
        return QStringLiteral("alignments");
    default:
        return QStringLiteral("otherFiles");
    }
}
