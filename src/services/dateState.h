#pragma once

#include "app/baseApplication.h"

#include <QDateTime>

// The last date-time learned from a network time server, in UTC and to the
// second, kept in the settings under ntp/dateTime.
class DateState : public GlobalResource
{
    Q_OBJECT

public:
    // Created on first use, which loads the stored value and starts the
    // background NetworkTimeChecker; null once the application has deleted it.
    static DateState* instance();

    // Invalid while none is known.
    QDateTime dateTime() const;
    // Stores and announces a changed value; an equal or invalid one changes
    // nothing.
    void setDateTime(QDateTime value);

public Q_SLOTS:
    // Takes the stored value from the settings, silently.
    void load();

Q_SIGNALS:
    void signalModified();

private:
    DateState();

    QDateTime stored;
};
