#include "app/supportDataSet.h"
#include "app/supportLoader.h"
#include "fakeSection.h"
#include "testSupport.h"

#include <QKeyEvent>
#include <QProgressDialog>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <thread>

namespace {

QSharedPointer<SupportDataSet> makeSet(const QList<bool>& mainThreadSteps)
{
    auto set = QSharedPointer<SupportDataSet>::create();
    const QStringList names{"Display", "Fonts", "Permissions", "Quillara", "System"};
    // Added in reverse: the loader must still go in ascending type order.
    for (int type = int(mainThreadSteps.size()) - 1; type >= 0; --type)
        set->addSection(std::make_unique<FakeSection>(type, names.at(type), QStringList(),
                                                      mainThreadSteps.at(type)));
    return set;
}

// A section whose load blocks until the test lets it go.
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
        release.acquire();
        finished.store(true);
    }
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> finished{false};
};

struct DialogState
{
    QString label;
    int value;
    bool visible;
};

} // namespace

class TestSupportLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QMutexLocker locker(&FakeSection::journalMutex());
        FakeSection::journal().clear();
    }

    void loadsEachSectionOnceInOrder()
    {
        auto set = makeSet({false, false, false, false, true});
        SupportLoader loader(set);
        QList<DialogState> states;
        // Record the dialog as each section is handed to the worker.
        connect(&loader, &SupportLoader::signalStartWorkerItem, this, [&]() {
            QProgressDialog* dialog = loader.progressDialog();
            QVERIFY(dialog);
            states.append({dialog->labelText(), dialog->value(), dialog->isVisible()});
        });
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        loader.load();
        QTRY_COMPARE(finished.size(), 1);

        QProgressDialog* dialog = loader.progressDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->maximum(), 5);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Quillara Support"));
        QVERIFY(dialog->minimumWidth() >= 300);

        const QStringList names{"Display", "Fonts", "Permissions", "Quillara", "System"};
        QCOMPARE(states.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(states.at(i).label, QStringLiteral("Loading %1 data...").arg(names.at(i)));
            QCOMPARE(states.at(i).value, i);
            // The dialog shows itself from the event loop right after the first value.
            if (i > 0)
                QVERIFY(states.at(i).visible);
        }

        QMutexLocker locker(&FakeSection::journalMutex());
        const QList<FakeSection::Event> events = FakeSection::journal();
        QStringList steps;
        for (const FakeSection::Event& e : events) {
            steps << QStringLiteral("%1:%2").arg(e.what).arg(e.type);
            // Loads run on the worker, the main-thread step on the main thread.
            QCOMPARE(e.onMainThread, e.what == QLatin1String("mainThreadWork"));
        }
        QCOMPARE(steps, QStringList({"load:0", "load:1", "load:2", "load:3", "mainThreadWork:4", "load:4"}));
        for (const auto& entry : set->dataMap())
            QCOMPARE(static_cast<FakeSection*>(entry.second.get())->loads.load(), 1);
    }

    void secondPassReusesWorker()
    {
        auto set = makeSet({true, false});
        SupportLoader loader(set);
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        loader.load();
        QTRY_COMPARE(finished.size(), 1);
        QPointer<QProgressDialog> first = loader.progressDialog();
        loader.load();
        QTRY_COMPARE(finished.size(), 2);
        QVERIFY(loader.progressDialog() != first.data());
        QTRY_VERIFY(first.isNull()); // the old hidden dialog is freed, not reused
        QCOMPARE(static_cast<FakeSection*>(set->data(0))->loads.load(), 2);
        QCOMPARE(static_cast<FakeSection*>(set->data(1))->loads.load(), 2);
    }

    void releasingTheSetEndsThePass()
    {
        auto set = makeSet({false, false, false});
        SupportLoader loader(set);
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        // Drop the only strong reference as soon as the first section is handed over.
        connect(&loader, &SupportLoader::signalStartWorkerItem, this, [&set]() { set.reset(); });
        loader.load();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!loader.progressDialog()->isVisible());
    }

    // A pass whose end reaches the main thread before the dialog's show
    // timer has fired leaves the dialog hidden once that timer is due.
    void passEndingBeforeTheDialogShowsLeavesItHidden()
    {
        auto set = QSharedPointer<SupportDataSet>::create();
        auto owned = std::make_unique<SlowSection>();
        SlowSection* section = owned.get();
        set->addSection(std::move(owned));
        SupportLoader loader(set);
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        // Right after the hand-over the main thread waits until the
        // section's end is posted and takes it, before the show timer.
        connect(
            &loader, &SupportLoader::signalStartWorkerItem, this,
            [section]() {
                section->release.release();
                while (!section->finished.load())
                    QThread::yieldCurrentThread();
                QThread::msleep(50);
                QCoreApplication::sendPostedEvents();
            },
            Qt::QueuedConnection);
        loader.load();
        QTRY_COMPARE(finished.size(), 1);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(loader.progressDialog());
        QVERIFY(!loader.progressDialog()->isVisible());
    }

    void emptySetFinishesAtOnce()
    {
        auto set = QSharedPointer<SupportDataSet>::create();
        set->addSection(std::make_unique<FakeSection>(0, QStringLiteral("Display")));
        SupportLoader loader(set);
        set.reset();
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        loader.load(); // the set is gone: nothing to do
        QCOMPARE(finished.size(), 0);
        QCOMPARE(loader.progressDialog(), nullptr);
    }

    void userCannotCloseTheDialog()
    {
        auto set = makeSet({false, false});
        SupportLoader loader(set);
        QPointer<QProgressDialog> seen;
        bool shownBefore = false;
        bool shownAfterEscape = false;
        bool closeRefused = false;
        bool shownAfterClose = false;
        // At the second hand-over the dialog is on screen.
        connect(&loader, &SupportLoader::signalStartWorkerItem, this, [&](int type) {
            if (type != 1)
                return;
            seen = loader.progressDialog();
            shownBefore = seen->isVisible();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(seen, &escape);
            shownAfterEscape = seen->isVisible();
            closeRefused = !seen->close(); // the title bar's close button
            shownAfterClose = seen->isVisible();
        });
        QSignalSpy finished(&loader, &SupportLoader::signalFinished);
        loader.load();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(shownBefore);
        QVERIFY(shownAfterEscape);
        QVERIFY(closeRefused);
        QVERIFY(shownAfterClose);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(seen); // not deleted by a user close
        QCOMPARE(seen.data(), loader.progressDialog());
    }

    // A running thread is never destroyed: the loader waits for a section
    // that is still inside its load.
    void destroyingDuringLoadWaitsForTheSection()
    {
        auto set = QSharedPointer<SupportDataSet>::create();
        auto section = std::make_unique<SlowSection>();
        SlowSection* slow = section.get();
        set->addSection(std::move(section));
        auto loader = std::make_unique<SupportLoader>(set);
        loader->load();
        QVERIFY(slow->entered.tryAcquire(1, 10000));
        // Let the load end a little later, from a thread of its own.
        std::thread releaser([slow]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            slow->release.release();
        });
        loader.reset();
        QVERIFY(slow->finished.load());
        releaser.join();
    }

    void destroyingAfterPassReturnsAtOnce()
    {
        auto set = makeSet({false});
        auto loader = std::make_unique<SupportLoader>(set);
        QSignalSpy finished(loader.get(), &SupportLoader::signalFinished);
        loader->load();
        QTRY_COMPARE(finished.size(), 1);
        QPointer<QProgressDialog> dialog = loader->progressDialog();
        QElapsedTimer clock;
        clock.start();
        loader.reset();
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(dialog.isNull()); // the loader frees its hidden dialog
    }
};

QS_TEST_MAIN(TestSupportLoader)
#include "tst_supportLoader.moc"
