/*
 * Tests FileManager::showItem against a fake file manager served on a private D-Bus daemon that
 * the test case starts. FakeFileManager records each ShowItems call and can answer with an error.
 * The test points FileManager at the private bus address and swaps in a URL opener that only
 * records URLs. The tests run in declaration order and depend on it: the first registers the
 * service name, the second keeps that name and makes the service refuse, and the third releases
 * it. In both failure cases, the folder holding the item is opened instead.
 */
#include "platform/fileManager.h"
#include "testSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, in arrival order, holding the URIs passed in.
    QList<QStringList> calls;
    QStringList startupIds;
    // When set, each call is still recorded but answered with a D-Bus error.
    bool refuse = false;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        calls.append(uris);
        startupIds.append(startupId);
        // sendErrorReply from QDBusContext only applies to the call being delivered, so the error
        // has to be sent from inside the slot.
        if (refuse)
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
    }
};

class TestFileManager : public QObject
{
    Q_OBJECT

    QProcess daemon;
    // The address printed by the daemon, used both to serve the fake and to point FileManager at
    // the bus.
    QString address;
    FakeFileManager service;
    QList<QUrl> opened;
    // The name of the connection that owns the service, so cleanup can disconnect it by name.
    const QString serviceConnection = QStringLiteral("fake-file-manager");

private Q_SLOTS:
    void initTestCase()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            QSKIP("dbus-daemon is not installed, so no private bus can be started");
        // A bus of our own without service folders, so that nothing on this
        // machine gets started by activation.
        const QString socket = TestSupport::Sandbox::root() + QStringLiteral("/bus");
        const QString config = TestSupport::Sandbox::root() + QStringLiteral("/bus.conf");
        QFile configFile(config);
        QVERIFY(configFile.open(QIODevice::WriteOnly));
        // The policy lets any connection own any name and send anywhere, so the test connection
        // can claim org.freedesktop.FileManager1.
        configFile.write("<busconfig><type>session</type><listen>unix:path=" + socket.toUtf8()
                         + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n");
        configFile.close();
        daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QVERIFY(daemon.waitForStarted());
        // --print-address writes the bus address as the first line of output; the test waits until
        // that line can be read.
        QTRY_VERIFY(daemon.canReadLine());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY2(address.startsWith(QLatin1String("unix:path=")), qPrintable(address));

        QDBusConnection bus = QDBusConnection::connectToBus(address, serviceConnection);
        QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &service,
                                   QDBusConnection::ExportAllSlots));
        FileManager::setBusAddressForTests(address);
        // Records each URL instead of opening it, and returns true so the open counts as
        // successful.
        FileManager::setOpenUrlForTests([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }

    void cleanupTestCase()
    {
        // Lets work queued on the global pool finish before the test hooks it may call are
        // cleared.
        QThreadPool::globalInstance()->waitForDone();
        FileManager::setBusAddressForTests(QString());
        FileManager::setOpenUrlForTests({});
        QDBusConnection::disconnectFromBus(serviceConnection);
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            QVERIFY(daemon.waitForFinished(5000));
        }
    }

    void init()
    {
        service.calls.clear();
        service.startupIds.clear();
        service.refuse = false;
        opened.clear();
    }

    void callArrivesOnTheBus()
    {
        QVERIFY(QDBusConnection(serviceConnection).registerService(QStringLiteral("org.freedesktop.FileManager1")));
        FileManager::showItem(QStringLiteral("/srv/data/a b.txt"));
        QTRY_COMPARE(service.calls.size(), 1);
        // The path becomes a file URI with its blank percent-encoded, and no startup id is sent.
        QCOMPARE(service.calls.first(), QStringList{QStringLiteral("file:///srv/data/a%20b.txt")});
        QCOMPARE(service.startupIds, QStringList{QString()});
        // Lets any background work and queued events finish, so a late fallback open would show up
        // in opened.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(opened.isEmpty());
    }

    void refusedCallOpensTheFolder()
    {
        // The service name is still owned from the previous test, so the call reaches the fake and
        // is refused.
        service.refuse = true;
        FileManager::showItem(QStringLiteral("/srv/data/a.txt"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(service.calls.size(), 1);
        // The fallback opens the parent folder, not the file itself.
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QStringLiteral("/srv/data")));
    }

    void missingServiceOpensTheFolder()
    {
        QDBusConnection bus(serviceConnection);
        // Releases the name, so the call finds no service and the fake records nothing.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        FileManager::showItem(QStringLiteral("/srv/data/a.txt"));
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY(service.calls.isEmpty());
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QStringLiteral("/srv/data")));
    }
};

QS_TEST_MAIN(TestFileManager)
#include "tst_fileManager.moc"
