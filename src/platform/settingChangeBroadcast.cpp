/*
 * Appends each announced area to one process-wide list under a mutex, so any thread may send, read
 * a copy or clear it.
 */
#include "platform/settingChangeBroadcast.h"

#include <QMutex>
#include <QMutexLocker>

namespace SettingChangeBroadcast {

namespace {
struct Log
{
    QMutex mutex;
    QStringList areas;
};

Log& log()
{
    // Made on first call; the language makes that start thread-safe.
    static Log instance;
    return instance;
}
} // namespace

void send(const QString& area)
{
    QMutexLocker locker(&log().mutex);
    log().areas.append(area);
}

QStringList requests()
{
    QMutexLocker locker(&log().mutex);
    return log().areas;
}

void clearRequests()
{
    QMutexLocker locker(&log().mutex);
    log().areas.clear();
}

} // namespace SettingChangeBroadcast
