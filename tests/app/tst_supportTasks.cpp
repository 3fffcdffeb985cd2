#include "app/supportTask.h"
#include "app/supportTaskManager.h"
#include "app/supportTaskRunner.h"
#include "testSupport.h"

#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <functional>

namespace {

// Frame addresses of every run, to see whether runs nest.
QList<quintptr>& runFrames()
{
    static QList<quintptr> frames;
    return frames;
}

// A task that reports steps until it is done or cancelled, then ends with
// its name and the number of steps it took.
class StepTask : public SupportTask
{
public:
    StepTask(const QString& name, int steps, int* destroyed = nullptr)
        : name(name)
        , steps(steps)
        , destroyed(destroyed)
    {
    }
    ~StepTask() override
    {
        if (destroyed)
            ++*destroyed;
    }
    QString report() override { return name; }
    void run() override
    {
        runFrames().append(quintptr(__builtin_frame_address(0)));
        int done = 0;
        while (done < steps && !*cancelFlag()) {
            ++done;
            runner()->progress(done, 0, steps, name);
        }
        runner()->taskFinished(QStringLiteral("%1:%2;").arg(name).arg(done));
    }

    QString name;
    int steps;
    int* destroyed;
};

QPushButton* cancelButton(QProgressDialog* dialog)
{
    return dialog ? dialog->findChild<QPushButton*>() : nullptr;
}

} // namespace

class TestSupportTasks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { runFrames().clear(); }

    void runnerAttachesTasksAndRelaysTheirReports()
    {
        bool cancel = false;
        SupportTaskRunner runner(&cancel);
        StepTask task(QStringLiteral("t"), 3);
        QCOMPARE(task.cancelFlag(), nullptr);
        QCOMPARE(task.runner(), nullptr);
        runner.run(); // nothing to run yet
        QVERIFY(!runner.isBusy());

        runner.setTask(&task);
        QCOMPARE(task.cancelFlag(), &cancel);
        QCOMPARE(task.runner(), &runner);

        QList<bool> busyWhileReporting;
        connect(&runner, &SupportTaskRunner::signalProgress, this,
                [&]() { busyWhileReporting.append(runner.isBusy()); });
        QSignalSpy progress(&runner, &SupportTaskRunner::signalProgress);
        QSignalSpy finished(&runner, &SupportTaskRunner::signalTaskFinished);
        runner.run();
        QCOMPARE(busyWhileReporting, QList<bool>({true, true, true}));
        QCOMPARE(progress.size(), 3);
        QCOMPARE(progress.at(2), QList<QVariant>({3, 0, 3, QStringLiteral("t")}));
        QVERIFY(!runner.isBusy());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<SupportTask*>(), &task);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("t:3;"));
    }

    // QProgressDialog's constructor arms a timer that shows the dialog a few
    // seconds later; a manager that never ran a task must not pop one up.
    void emptyQueueFinishesAtOnceAndTheDialogNeverShows()
    {
        SupportTaskManager manager;
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        manager.start();
        QCOMPARE(finished.size(), 1);
        QProgressDialog* dialog = manager.progressDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(cancelButton(dialog));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5500) {
            QTest::qWait(100);
            QVERIFY2(!dialog->isVisible(), qPrintable(QStringLiteral("shown after %1 ms").arg(clock.elapsed())));
        }
        QCOMPARE(manager.results(), QString());
    }

    void queuedTasksRunInOrderUnderTheDialog()
    {
        int destroyed = 0;
        SupportTaskManager manager;
        manager.addTask(new StepTask(QStringLiteral("first"), 4, &destroyed));
        manager.addTask(new StepTask(QStringLiteral("second"), 2, &destroyed));
        manager.ensureStarted();
        QProgressDialog* dialog = manager.progressDialog();
        QStringList seen;
        connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this, [&](int value) {
            seen.append(QStringLiteral("%1 %2/%3 %4")
                            .arg(dialog->labelText())
                            .arg(value)
                            .arg(dialog->maximum())
                            .arg(dialog->isVisible() ? "shown" : "hidden"));
        });
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        manager.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(manager.results(), QStringLiteral("first:4;second:2;"));
        QCOMPARE(destroyed, 2);
        QCOMPARE(manager.queuedTasks(), 0);
        QVERIFY(!dialog->isVisible());
        // Each task's reports reach the visible dialog.
        QVERIFY2(seen.contains(QStringLiteral("first 4/4 shown")), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY2(seen.contains(QStringLiteral("second 2/2 shown")), qPrintable(seen.join(QLatin1Char('|'))));

        // Results accumulate over the manager's life.
        manager.addTask(new StepTask(QStringLiteral("third"), 1, &destroyed));
        manager.start();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(manager.results(), QStringLiteral("first:4;second:2;third:1;"));
        QCOMPARE(destroyed, 3);
    }

    // Whether the next task comes from the queue or from a handler of
    // signalFinished, it runs at the same stack depth as the first: in a loop.
    void nextTasksRunInALoopNotNested_data()
    {
        QTest::addColumn<bool>("fromFinishedHandler");
        QTest::newRow("queued") << false;
        QTest::newRow("added when finished") << true;
    }
    void nextTasksRunInALoopNotNested()
    {
        QFETCH(bool, fromFinishedHandler);
        const int count = 400;
        TestSupport::LogCapture quiet; // the offscreen platform warns at every raise()
        SupportTaskManager manager;
        int added = 0;
        const auto add = [&]() { manager.addTask(new StepTask(QString::number(added++), 1)); };
        if (fromFinishedHandler) {
            connect(&manager, &SupportTaskManager::signalFinished, this, [&]() {
                if (added < count) {
                    add();
                    manager.start();
                }
            });
            add();
        } else {
            for (int i = 0; i < count; ++i)
                add();
        }
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        manager.start();
        QCOMPARE(runFrames().size(), count);
        QCOMPARE(manager.results().count(QLatin1Char(';')), count);
        QVERIFY(manager.results().endsWith(QStringLiteral("399:1;")));
        QCOMPARE(manager.queuedTasks(), 0);
        const auto [low, high] = std::minmax_element(runFrames().cbegin(), runFrames().cend());
        QVERIFY2(*high - *low < 1024, qPrintable(QStringLiteral("runs span %1 bytes of stack").arg(*high - *low)));
        QCOMPARE(finished.size(), fromFinishedHandler ? count : 1);
    }

    // The dialog's own Cancel button: the running task ends early and its
    // text still counts; what is queued behind it waits for the next start.
    void cancelStopsTheQueueRunAndKeepsTheRest()
    {
        int destroyed = 0;
        auto manager = std::make_unique<SupportTaskManager>();
        manager->addTask(new StepTask(QStringLiteral("long"), 100000, &destroyed));
        manager->addTask(new StepTask(QStringLiteral("next"), 2, &destroyed));
        manager->ensureStarted();
        QProgressDialog* dialog = manager->progressDialog();
        bool visibleAtCancel = false;
        connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this, [&](int value) {
            if (value == 5) {
                visibleAtCancel = dialog->isVisible();
                QVERIFY(cancelButton(dialog));
                cancelButton(dialog)->click();
            }
        });
        QSignalSpy finished(manager.get(), &SupportTaskManager::signalFinished);
        manager->start();
        QVERIFY(visibleAtCancel);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(manager->results(), QStringLiteral("long:5;"));
        QCOMPARE(manager->queuedTasks(), 1);
        QCOMPARE(destroyed, 1);
        QVERIFY(!dialog->isVisible());
        QTest::qWait(200);
        QVERIFY(!dialog->isVisible());

        // The cancel was for that run only.
        manager->start();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(manager->results(), QStringLiteral("long:5;next:2;"));

        // Tasks still queued go with the manager.
        manager->addTask(new StepTask(QStringLiteral("never"), 1, &destroyed));
        manager.reset();
        QCOMPARE(destroyed, 3);
    }

    // A start() while a task runs (a second benchmark queued from the
    // window) must not outlive a Cancel that follows it: the queue stays as
    // it is and the run ends with one signal.
    void cancelAfterAStartDuringTheRunKeepsTheQueue_data()
    {
        QTest::addColumn<bool>("startDuringRun");
        QTest::addColumn<bool>("addDuringRun");
        QTest::addColumn<bool>("startWhenFinished");
        QTest::newRow("cancel alone") << false << false << false;
        QTest::newRow("start, then cancel") << true << false << false;
        QTest::newRow("add and start, then cancel") << true << true << false;
        QTest::newRow("start, cancel, start when finished") << true << false << true;
    }
    void cancelAfterAStartDuringTheRunKeepsTheQueue()
    {
        QFETCH(bool, startDuringRun);
        QFETCH(bool, addDuringRun);
        QFETCH(bool, startWhenFinished);
        int destroyed = 0;
        SupportTaskManager manager;
        manager.addTask(new StepTask(QStringLiteral("long"), 100000, &destroyed));
        manager.addTask(new StepTask(QStringLiteral("next"), 2, &destroyed));
        manager.ensureStarted();
        QProgressDialog* dialog = manager.progressDialog();
        connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this, [&](int value) {
            if (value == 3 && startDuringRun) {
                if (addDuringRun)
                    manager.addTask(new StepTask(QStringLiteral("added"), 1, &destroyed));
                manager.start();
            }
            if (value == 5)
                cancelButton(dialog)->click();
        });
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        if (startWhenFinished) {
            // A start() from the handler is a new run: the cancel was for
            // the old one.
            connect(&manager, &SupportTaskManager::signalFinished, this, [&]() {
                if (finished.size() == 1)
                    manager.start();
            });
            manager.start();
            QCOMPARE(finished.size(), 2);
            QCOMPARE(manager.results(), QStringLiteral("long:5;next:2;"));
            QCOMPARE(manager.queuedTasks(), 0);
            return;
        }
        manager.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(manager.results(), QStringLiteral("long:5;"));
        QCOMPARE(manager.queuedTasks(), addDuringRun ? 2 : 1);
        QCOMPARE(destroyed, 1);
        QVERIFY(!dialog->isVisible());

        // The next start runs what stayed queued, once.
        manager.start();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(manager.results(),
                 addDuringRun ? QStringLiteral("long:5;next:2;added:1;") : QStringLiteral("long:5;next:2;"));
        QCOMPARE(manager.queuedTasks(), 0);
    }

    // Escape or closing the dialog is a Cancel too: a dialog merely hidden
    // would leave the window open to clicks while the task still runs.
    void escapeAndCloseCancel_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("close") << false;
    }
    void escapeAndCloseCancel()
    {
        QFETCH(bool, escape);
        SupportTaskManager manager;
        manager.addTask(new StepTask(QStringLiteral("long"), 100000));
        manager.ensureStarted();
        QProgressDialog* dialog = manager.progressDialog();
        connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this, [&](int value) {
            if (value != 5)
                return;
            if (escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        manager.start();
        QCOMPARE(manager.results(), QStringLiteral("long:5;"));
    }
};

QS_TEST_MAIN(TestSupportTasks)
#include "tst_supportTasks.moc"
