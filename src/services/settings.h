#pragma once

#include "services/baseSettings.h"

// Settings that announce every write through SettingsTools'
// signalSettingChanged, with the key including its group prefix.
class Settings : public BaseSettings
{
public:
    Settings();
    ~Settings() override;

    void setValue(const QString& key, const QVariant& value) override;

    // Moves every key below the group from to the same place below to. Only
    // whole group names match: moving "a" leaves "ab" alone. Nothing happens
    // when from is not a group.
    void moveGroup(const QString& from, const QString& to);
    // Moves a group or a single key; the leading elements both paths share
    // are entered as groups first, so renaming a path to itself does nothing.
    void rename(QString from, QString to);
    // Writes when the key is absent, and also when its text is empty if
    // alsoWhenEmpty.
    void setValueIfMissing(const QString& key, const QVariant& value, bool alsoWhenEmpty);

    // Writes the negation of the key's value (the default when absent) and
    // beeps once when the new value is true, twice when it is false. Returns
    // the new value.
    static bool toggleValue(const QString& key, bool defaultValue);
};
