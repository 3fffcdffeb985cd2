/*
 * Shows a file selected in the desktop's file manager by a D-Bus ShowItems call on a pool thread,
 * and opens its folder on the application's thread when that call fails. Test hooks and a bus
 * address live in one mutex-guarded Seams instance. Callers copy what they need under the lock and
 * work on the copies, so a slow call never holds the mutex and a later change leaves a running
 * call alone.
 */
#include "platform/fileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

namespace {

struct Seams
{
    QMutex mutex;
    FileManager::ShowItemsFunction showItems;
    FileManager::OpenUrlFunction openUrl;
    QString busAddress;
};

Seams& seams()
{
    static Seams instance;
    return instance;
}

const QString testBusName = QStringLiteral("quillara-file-manager-test-bus");

// A test address gets one named connection, and connectToBus hands back an existing connection
// under that name. That is why setBusAddressForTests disconnects the name before the address
// changes.
QDBusConnection busFor(const QString& address)
{
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, testBusName);
}

bool callShowItems(const QString& busAddress, const QStringList& uris, const QString& startupId)
{
    QDBusConnection bus = busFor(busAddress);
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << startupId;
    // Blocks the pool thread for up to callTimeoutMs. An error reply or a timeout comes back as an
    // error message, so only a real reply counts as shown.
    const QDBusMessage reply = bus.call(call, QDBus::Block, FileManager::callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void openFolder(const QUrl& folder)
{
    FileManager::OpenUrlFunction hook;
    {
        QMutexLocker locker(&seams().mutex);
        hook = seams().openUrl;
    }
    if (hook)
        hook(folder);
    else
        QDesktopServices::openUrl(folder);
}

// Queued to the application object, the call runs in that object's thread; without an application
// it runs on the calling thread.
void openFolderOnAppThread(const QUrl& folder)
{
    // QDesktopServices belongs to the GUI thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [folder]() { openFolder(folder); }, Qt::QueuedConnection);
    else
        openFolder(folder);
}

} // namespace

void FileManager::showItem(const QString& path)
{
    if (path.isEmpty()) {
        openFolderOnAppThread(QUrl::fromLocalFile(QDir::homePath()));
        return;
    }
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString item = QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());

    ShowItemsFunction hook;
    QString busAddress;
    {
        QMutexLocker locker(&seams().mutex);
        hook = seams().showItems;
        busAddress = seams().busAddress;
    }
    // A file manager that is started by D-Bus activation may take a while to
    // answer, so the call never blocks the caller.
    QThreadPool::globalInstance()->start([hook, busAddress, item, folder]() {
        const QStringList uris{item};
        const QString startupId; // no startup notification id to pass on
        const bool shown = hook ? hook(uris, startupId) : callShowItems(busAddress, uris, startupId);
        if (!shown)
            openFolderOnAppThread(folder);
    });
}

void FileManager::setShowItemsForTests(ShowItemsFunction function)
{
    QMutexLocker locker(&seams().mutex);
    seams().showItems = std::move(function);
}

void FileManager::setOpenUrlForTests(OpenUrlFunction function)
{
    QMutexLocker locker(&seams().mutex);
    seams().openUrl = std::move(function);
}

void FileManager::setBusAddressForTests(const QString& address)
{
    QMutexLocker locker(&seams().mutex);
    // The old named connection is dropped so that the next busFor connects to the new address
    // instead of being handed the old one.
    if (!seams().busAddress.isEmpty())
        QDBusConnection::disconnectFromBus(testBusName);
    seams().busAddress = address;
}
