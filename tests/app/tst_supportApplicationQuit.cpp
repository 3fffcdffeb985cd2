#include "app/supportApplication.h"
#include "app/supportMainWindow.h"
#include "testSupport.h"

#include <QMenuBar>

namespace {

QStringList& journal()
{
    static QStringList lines;
    return lines;
}

class Service : public GlobalResource
{
public:
    explicit Service(const QString& name) { setObjectName(name); }
    ~Service() override { journal().append(objectName()); }
};

} // namespace

// File > Quit ends the program with exit code 0; Qt's quit() closes the main
// window first, so it is deleted before the singletons, which go in the order
// they registered. Runs its own application object, so it has a main of
// its own.
int main(int argc, char** argv)
{
    TestSupport::Sandbox sandbox;
    TestSupport::LogCapture log(true);
    int result = -1;
    {
        SupportApplication app(argc, argv);
        registerGlobalResource(new Service(QStringLiteral("settings notifier")));
        registerGlobalResource(new Service(QStringLiteral("network time checker")));
        registerGlobalResource(new Service(QStringLiteral("date state")));
        app.start();
        // The window goes (with its tabs, sections and loader thread) before
        // any singleton does.
        QObject::connect(app.mainWindow(), &QObject::destroyed,
                         []() { journal().append(QStringLiteral("main window")); });
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            SupportMainWindow* window = app.mainWindow();
            if (!window || !window->isVisible())
                return;
            poll.stop();
            TestSupport::menuAction(window, QStringLiteral("File"), QStringLiteral("Quit"))->trigger();
        });
        poll.start();
        QTimer::singleShot(30000, &app, []() { qFatal("File > Quit did not end the program"); });
        result = app.exec();
    }
    const QStringList expected{"main window", "settings notifier", "network time checker", "date state"};
    if (result != 0 || journal() != expected || log.contains(QStringLiteral("QThread: Destroyed"))) {
        fprintf(stderr, "FAIL: exit code %d, shutdown order: %s\n", result,
                qPrintable(journal().join(QStringLiteral(", "))));
        return 1;
    }
    printf("PASS: File > Quit ended with code 0; singletons deleted in registration order\n");
    return 0;
}
