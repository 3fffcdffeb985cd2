#include "app/supportApplication.h"
#include "app/supportDataSet.h"
#include "app/supportLoader.h"
#include "app/supportMainWindow.h"
#include "app/supportTabs.h"
#include "fakeSection.h"
#include "shutdownJournal.h"
#include "testSupport.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QSemaphore>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Loads for 1.5 s on the loader thread, as a slow section does.
class SlowSection : public FakeSection
{
public:
    SlowSection()
        : FakeSection(0, QStringLiteral("Display"))
    {
    }
    void load() override
    {
        entered.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ShutdownJournal::note(QStringLiteral("load finished"));
    }
    QSemaphore entered;
};

} // namespace

// tryQuit while the sections load, with the loading dialog on screen (which
// refuses to be closed): the loop ends with the stored exit code, and the
// program ends once the load in flight has returned, before any singleton
// goes. Later calls change nothing. Runs its own application object, so it
// has a main of its own.
int main(int argc, char** argv)
{
    TestSupport::Sandbox sandbox;
    TestSupport::LogCapture log(true);
    int result = -1;
    bool dialogShown = false;
    bool timedOut = false;
    qint64 afterTryQuit = -1;
    {
        SupportApplication app(argc, argv);
        registerGlobalResource(new JournalService(QStringLiteral("settings notifier")));
        registerGlobalResource(new JournalService(QStringLiteral("network time checker")));
        app.start();
        SupportMainWindow* window = app.mainWindow();
        registerGlobalResource(new WindowRemover(window));

        auto section = std::make_unique<SlowSection>();
        SlowSection* slow = section.get();
        window->tabs()->dataSet()->addSection(std::move(section));

        QElapsedTimer clock;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            if (slow->entered.available() == 0)
                return;
            // The dialog shows at a later turn of the event loop than the one
            // that handed the section to the loader thread.
            QProgressDialog* dialog = window->tabs()->loader() ? window->tabs()->loader()->progressDialog() : nullptr;
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            dialogShown = true;
            clock.start();
            app.tryQuit(3);
            app.tryQuit(7);
        });
        poll.start();
        // Without an end the loop would run on with the window shown.
        QTimer::singleShot(8000, &app, [&]() {
            timedOut = true;
            QCoreApplication::exit(99);
        });
        result = app.exec();
        afterTryQuit = clock.isValid() ? clock.elapsed() : -1;
    }
    const QStringList expected{"load finished", "settings notifier", "network time checker"};
    const QStringList seen = ShutdownJournal::seen();
    if (result != 3 || timedOut || !dialogShown || afterTryQuit < 240 || seen != expected
        || log.contains(QStringLiteral("QThread: Destroyed"))) {
        fprintf(stderr, "FAIL: exit code %d%s, dialog %s, loop ended %lld ms after tryQuit, order: %s\n", result,
                timedOut ? " (the loop never ended by itself)" : "", dialogShown ? "shown" : "not shown",
                static_cast<long long>(afterTryQuit), qPrintable(seen.join(QStringLiteral(", "))));
        return 1;
    }
    printf("PASS: tryQuit(3) while loading ended with code 3 after the load in flight\n");
    return 0;
}
