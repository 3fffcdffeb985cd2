#include "app/supportApplication.h"
#include "app/supportDataSet.h"
#include "app/supportMainWindow.h"
#include "app/supportTabs.h"
#include "fakeSection.h"
#include "shutdownJournal.h"
#include "testSupport.h"

#include <QSemaphore>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Still inside its load on the loader thread when the event loop ends.
class BlockingSection : public FakeSection
{
public:
    BlockingSection()
        : FakeSection(0, QStringLiteral("Display"))
    {
    }
    void load() override
    {
        entered.release();
        release.acquire();
        ShutdownJournal::note(QStringLiteral("load finished"));
    }
    QSemaphore entered;
    QSemaphore release;
};

} // namespace

// The event loop ends (QCoreApplication::exit) while a section is loading on
// the loader thread and the window still exists: the application waits for
// that load before any singleton is deleted. Runs its own application object,
// so it has a main of its own.
int main(int argc, char** argv)
{
    TestSupport::Sandbox sandbox;
    TestSupport::LogCapture log(true);
    int result = -1;
    std::thread releaser;
    {
        SupportApplication app(argc, argv);
        registerGlobalResource(new JournalService(QStringLiteral("settings notifier")));
        registerGlobalResource(new JournalService(QStringLiteral("network time checker")));
        app.start();
        SupportMainWindow* window = app.mainWindow();
        registerGlobalResource(new WindowRemover(window));

        auto section = std::make_unique<BlockingSection>();
        BlockingSection* blocking = section.get();
        window->tabs()->dataSet()->addSection(std::move(section));

        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            if (!blocking->entered.tryAcquire())
                return;
            poll.stop();
            // The load goes on a while after the loop has ended.
            releaser = std::thread([blocking]() {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                blocking->release.release();
            });
            QCoreApplication::exit(0);
        });
        poll.start();
        QTimer::singleShot(30000, &app, []() { qFatal("the section never started loading"); });
        result = app.exec();
    }
    if (releaser.joinable())
        releaser.join();
    const QStringList expected{"load finished", "settings notifier", "network time checker"};
    const QStringList seen = ShutdownJournal::seen();
    if (result != 0 || seen != expected || log.contains(QStringLiteral("QThread: Destroyed"))) {
        fprintf(stderr, "FAIL: exit code %d, order: %s\n", result, qPrintable(seen.join(QStringLiteral(", "))));
        return 1;
    }
    printf("PASS: the loading section finished before the singletons were deleted\n");
    return 0;
}
