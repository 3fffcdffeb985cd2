#pragma once

#include <QStringList>

// The announcement that a system setting changed (Windows broadcasts
// WM_SETTINGCHANGE to every top-level window). Programs here read the
// environment when they start, so there is nobody to tell; the requests are
// only counted, so that callers can be checked for asking.
namespace SettingChangeBroadcast {

void send(const QString& area);
// Areas asked for since the start or the last clear, oldest first.
QStringList requests();
void clearRequests();

} // namespace SettingChangeBroadcast
