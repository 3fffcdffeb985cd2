#pragma once

#include "app/baseApplication.h"

#include <QDateTime>
#include <QString>

// Groups and keys of the product's settings file, as stored.
namespace SettingsKeys {
inline constexpr char ntpGroup[] = "ntp";
inline constexpr char dateTime[] = "dateTime";

inline constexpr char commonGroup[] = "common";
inline constexpr char fontSize[] = "fontSize";
inline constexpr char showExtensions[] = "showExtensions";
inline constexpr char showSequencePreviewOnMinimapHover[] = "showSequencePreviewOnMinimapHover";
inline constexpr char showTabPreviewOnHover[] = "showTabPreviewOnHover";
inline constexpr char maximizeOpenedDocuments[] = "maximizeOpenedDocuments";
inline constexpr char openInSeparateWindow[] = "openInSeparateWindow";
inline constexpr char reshowLaunchWindow[] = "reshowLaunchWindow";
inline constexpr char smoothScrolling[] = "smoothScrolling";
inline constexpr char useSystemProxyConfiguration[] = "useSystemProxyConfiguration";
// Trimmed text; "?" means unset.
inline constexpr char preferredLocale[] = "preferredLocale";

inline constexpr char redirectsGroup[] = "redirects";
inline constexpr char wwwRedirect[] = "www";
inline constexpr char supportRedirect[] = "support";
inline constexpr char downloadsRedirect[] = "downloads";
inline constexpr char analytics[] = "analytics";
// Domains separated by ",".
inline constexpr char autofillPasswordDomains[] = "autofillPasswordDomains";
inline constexpr char defaultUsername[] = "defaultUsername";
inline constexpr char defaultPassword[] = "defaultPassword";
// Subgroup of "redirects" holding link addresses by link name.
inline constexpr char urlGroup[] = "url";
inline constexpr char contactUrl[] = "CONTACT";
inline constexpr char biologicsApiUrl[] = "biologicsApi";
} // namespace SettingsKeys

// The process-wide settings-change notifier and the typed accessors of the
// product's settings. Readers fall back to the key's default when the key is
// absent or its text cannot be read.
class SettingsTools : public GlobalResource
{
    Q_OBJECT

public:
    // Created on first use; null once the application has deleted it.
    static SettingsTools* instance();

    // Font size index 0 ("micro") to 8 ("jumbo"); 4 ("normal") when absent
    // or not one of the nine names (compared case-sensitively).
    static int fontSize();
    // An index outside 0 to 8 is stored as "normal".
    static void setFontSize(int index);

    static bool showExtensions();
    static bool showSequencePreviewOnMinimapHover();
    static bool showTabPreviewOnHover();
    static bool maximizeOpenedDocuments();
    static bool openInSeparateWindow();
    static bool reshowLaunchWindow();
    static bool smoothScrolling();

    // These also announce the bare key after the write's own announcement.
    void setShowExtensions(bool value);
    void setShowSequencePreviewOnMinimapHover(bool value);
    void setShowTabPreviewOnHover(bool value);
    static void setOpenInSeparateWindow(bool value);
    static void setReshowLaunchWindow(bool value);

    // The last network date-time, in UTC; invalid when absent or unreadable.
    // Text without a zone designator is taken as UTC, the key's documented
    // form.
    static QDateTime ntpDateTime();
    // Stored as UTC text in ISO 8601 to the second ("2024-05-06T07:08:09Z")
    // without announcing the write; an invalid value removes the key.
    static void setNtpDateTime(const QDateTime& value);

Q_SIGNALS:
    void signalSettingChanged(QString key);
    void signalSettingsChanged();

private:
    SettingsTools();
};

// "common/" + name.
QString commonSettingsKey(const char* name);
QString joinSettingsKey(const QString& group, const QString& name);
// The group holding the settings of a file category.
QString fileCategoryGroupName(int category);
