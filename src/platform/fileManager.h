#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The desktop's file manager: shows an item selected in its folder. Asks
// org.freedesktop.FileManager1.ShowItems on the session bus and, when that
// fails or there is no bus, opens the containing folder instead. Never starts
// a shell.
class FileManager
{
public:
    FileManager() = delete;

    // Returns at once; the work runs on a pool thread, the folder fallback on
    // the application's thread. A relative path is taken from the working
    // folder; an empty path opens the home folder.
    static void showItem(const QString& path);

    // Seams for tests. Each replaces one outside effect and reports whether it
    // succeeded; an empty function restores the real one.
    using ShowItemsFunction = std::function<bool(const QStringList& uris, const QString& startupId)>;
    using OpenUrlFunction = std::function<bool(const QUrl& url)>;
    static void setShowItemsForTests(ShowItemsFunction function);
    static void setOpenUrlForTests(OpenUrlFunction function);
    // Talk to the bus at this address instead of the session bus (empty: the
    // session bus again).
    static void setBusAddressForTests(const QString& address);

    // How long the file manager may take to answer before the fallback runs.
    static constexpr int callTimeoutMs = 5000;
};
