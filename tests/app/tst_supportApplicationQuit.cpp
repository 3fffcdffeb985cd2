#include "app/supportApplication.h"
#include "app/supportMainWindow.h"
#include "shutdownJournal.h"
#include "testSupport.h"

#include <QMenuBar>

// File > Quit ends the event loop with exit code 0 without closing or
// destroying the main window: the loop returns with the window alive (its
// tabs and sections too), the application hides it, and the singletons go in
// the order they registered while it still exists. Runs its own application
// object, so it has a main of its own.
int main(int argc, char** argv)
{
    TestSupport::Sandbox sandbox;
    TestSupport::LogCapture log(true);
    int result = -1;
    bool aliveAfterLoop = false;
    bool visibleAfterLoop = false;
    {
        SupportApplication app(argc, argv);
        registerGlobalResource(new JournalService(QStringLiteral("settings notifier")));
        registerGlobalResource(new JournalService(QStringLiteral("network time checker")));
        registerGlobalResource(new JournalService(QStringLiteral("date state")));
        app.start();
        registerGlobalResource(new WindowRemover(app.mainWindow(), true));
        QObject::connect(app.mainWindow(), &QObject::destroyed,
                         []() { ShutdownJournal::note(QStringLiteral("main window")); });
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
        aliveAfterLoop = app.mainWindow() != nullptr;
        visibleAfterLoop = aliveAfterLoop && app.mainWindow()->isVisible();
    }
    const QStringList expected{"settings notifier", "network time checker", "date state", "window still there",
                               "main window"};
    if (result != 0 || !aliveAfterLoop || !visibleAfterLoop || ShutdownJournal::seen() != expected
        || log.contains(QStringLiteral("QThread: Destroyed"))) {
        fprintf(stderr, "FAIL: exit code %d, window %s after the loop, shutdown order: %s\n", result,
                aliveAfterLoop ? (visibleAfterLoop ? "shown" : "hidden") : "destroyed",
                qPrintable(ShutdownJournal::seen().join(QStringLiteral(", "))));
        return 1;
    }
    printf("PASS: File > Quit ended with code 0, the window outlived the loop and the singletons\n");
    return 0;
}
