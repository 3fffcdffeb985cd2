/*
 * Holds the last network-time date-time in memory and mirrors it to the settings through
 * SettingsTools: load copies the stored value in, and setDateTime normalises, stores and signals.
 * Reloads on every settings change happen without a signal.
 */
#include "services/dateState.h"

#include "services/networkTimeChecker.h"
#include "services/settingsTools.h"

#include <QPointer>

DateState* DateState::instance()
{
    static QPointer<DateState> pointer = []() {
        auto* state = new DateState;
        registerGlobalResource(state);
        return QPointer<DateState>(state);
    }();
    return pointer.data();
}

DateState::DateState()
{
    if (SettingsTools* tools = SettingsTools::instance())
        connect(tools, &SettingsTools::signalSettingsChanged, this, &DateState::load);
    load();
    if (NetworkTimeChecker* checker = NetworkTimeChecker::instance())
        checker->start();
}

QDateTime DateState::dateTime() const
{
    return stored;
}

void DateState::setDateTime(QDateTime value)
{
    if (!value.isValid())
        return;
    // Normalised before the comparison, so that 10:15:30.750 local time and its stored form,
    // 10:15:30 UTC, count as equal.
    value = value.toUTC();
    // Kept as the settings keep it, so that a reload gives the same value.
    value.setTime(QTime(value.time().hour(), value.time().minute(), value.time().second()));
    if (value == stored)
        return;
    stored = value;
    SettingsTools::setNtpDateTime(stored);
    Q_EMIT signalModified();
}

void DateState::load()
{
    stored = SettingsTools::ntpDateTime();
}
