/*
 * Tests ThreadTools: sleeping, waiting on an atomic flag, waiting for a thread while events keep
 * flowing, telling the main thread apart, sizing a thread pool, and quitOrTerminate, which stops a
 * thread by asking, waiting and then terminating it. Tests whose outcome is console output,
 * termination or process exit run themselves again in a child process through inChild; the parent
 * branch checks the exit code and the log lines, the child branch does the work. StubbornThread
 * ignores quit() and interruption requests and stops only when its own atomic flag is set, which
 * drives the paths where waiting times out. Log lines are matched against the thread's pointer
 * value as printed by address.
 */
#include "tools/threadTools.h"
#include "testSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace {

// Whether waitForFlag accepts a flag of type T.
template <typename T, typename = void>
struct WaitsOn : std::false_type
{
};
// Chosen only when the call to waitForFlag with a T& is well formed; otherwise substitution fails
// and the false base above applies.
template <typename T>
struct WaitsOn<T, std::void_t<decltype(ThreadTools::waitForFlag(std::declval<T&>(), 0))>> : std::true_type
{
};
// A flag another thread sets must be atomic.
static_assert(WaitsOn<std::atomic<bool>>::value);
static_assert(WaitsOn<const std::atomic<bool>>::value);
// A plain bool is refused at compile time, as a const one is.
static_assert(!WaitsOn<bool>::value);
static_assert(!WaitsOn<const bool>::value);

// A thread that takes no notice of quit() or an interruption request: it
// runs until stop is set (or it is terminated). A subclass rather than
// QThread::create, whose std::future wrapper would see the unwinding of a
// terminated thread.
class StubbornThread : public QThread
{
public:
    // Keeps a reference, so the flag must outlive the thread.
    explicit StubbornThread(std::atomic<bool>& stop)
        : stop(stop)
    {
    }

protected:
    void run() override
    {
        // Polls every 5 ms, so the thread ends shortly after stop is set.
        while (!stop.load())
            QThread::msleep(5);
    }

private:
    std::atomic<bool>& stop;
};

// The name given here appears in quitOrTerminate's log lines, e.g. "(Worker)".
std::unique_ptr<QThread> stubbornThread(std::atomic<bool>& stop, const QString& name = QString())
{
    auto thread = std::make_unique<StubbornThread>(stop);
    thread->setObjectName(name);
    return thread;
}

QString address(const QThread* thread)
{
    // The pointer value as a decimal number, the form the log lines name threads by.
    return QString::number(reinterpret_cast<quintptr>(thread));
}

} // namespace

class TestThreadTools : public QObject
{
    Q_OBJECT

    // Runs the current test function again in a child process (for console
    // output, terminations and process exits); its exit code and output.
    static int inChild(QString& output)
    {
        // Adds the data tag as "function:tag" so the child runs only the current row.
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
        // Waits at most 60 s for the child.
        return TestSupport::runTestInChild(name, QProcessEnvironment(), &output, 60000);
    }

    static int countMatches(const QString& output, const QString& pattern)
    {
        // Multiline so that ^ and $ match at each line of the child's combined output.
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        int count = 0;
        for (auto it = expression.globalMatch(output); it.hasNext(); it.next())
            ++count;
        return count;
    }

private Q_SLOTS:
    void sleepZeroOrNegativeReturnsAtOnce()
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100; ++i) {
            // 100 rounds of zero and negative times, 200 calls, must all fit in 50 ms.
            ThreadTools::sleep(0);
            ThreadTools::sleep(-5);
        }
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
    }

    void sleepBlocksForTheTime()
    {
        QElapsedTimer clock;
        clock.start();
        ThreadTools::sleep(120);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 120, qPrintable(QString::number(elapsed)));
        // The upper bound is loose so a loaded machine still passes.
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    }

    // In a child: a negative time must not turn into "wait for ever".
    void waitForFlag()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            // The parent passes only if the child exits with 0; the child's output is shown on
            // failure.
            QVERIFY2(inChild(output) == 0, qPrintable(output));
            return;
        }
        std::atomic<bool> flag{true};
        QElapsedTimer clock;
        clock.start();
        // An already set flag returns at once despite the 5000 ms allowed.
        ThreadTools::waitForFlag(flag, 5000);
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));

        flag = false;
        clock.restart();
        ThreadTools::waitForFlag(flag, 250);
        qint64 elapsed = clock.elapsed();
        // An unset flag times out after the full 250 ms, give or take scheduling.
        QVERIFY2(elapsed >= 250 && elapsed < 1500, qPrintable(QString::number(elapsed)));

        clock.restart();
        ThreadTools::waitForFlag(flag, -1);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        // Set by another thread while this one waits.
        std::unique_ptr<QThread> setter(QThread::create([&flag]() {
            // Sets the flag after 150 ms, so the wait returns after that and long before its 20 s
            // limit.
            QThread::msleep(150);
            flag = true;
        }));
        clock.restart();
        setter->start();
        ThreadTools::waitForFlag(flag, 20000);
        elapsed = clock.elapsed();
        QVERIFY(flag.load());
        QVERIFY2(elapsed >= 150 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        // The setter is joined before the flag goes out of scope.
        QVERIFY(setter->wait(5000));
    }

    void waitWithEventsKeepsEventsFlowing()
    {
        std::atomic<bool> stop{false};
        // This thread ignores every request; only the 200 ms timer below can end it, and that
        // timer fires only if waitWithEvents processes this thread's events.
        auto thread = stubbornThread(stop);
        thread->start();
        bool timerFired = false;
        // A zero-time timer that fires only once the event loop runs.
        QTimer::singleShot(0, this, [&timerFired]() { timerFired = true; });
        QTimer::singleShot(200, this, [&stop]() { stop = true; });

        bool finished = false;
        QElapsedTimer clock;
        clock.start();
        // finished is an out parameter, set when the thread ends within the time.
        ThreadTools::waitWithEvents(thread.get(), finished, 20000);
        QVERIFY(finished);
        QVERIFY(timerFired);
        // At least 150 ms, since the thread cannot end before the 200 ms timer.
        QVERIFY2(clock.elapsed() >= 150 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void waitWithEventsGivesUpInTime()
    {
        std::atomic<bool> stop{false};
        auto thread = stubbornThread(stop);
        thread->start();
        bool finished = false;
        QElapsedTimer clock;
        clock.start();
        ThreadTools::waitWithEvents(thread.get(), finished, 150);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!finished);
        // The full 150 ms passes, and the thread is still running.
        QVERIFY2(elapsed >= 150 && elapsed < 3000, qPrintable(QString::number(elapsed)));

        // A finished flag already set, a negative time, no thread: at once.
        clock.restart();
        finished = true;
        // A finished flag already set returns at once.
        ThreadTools::waitWithEvents(thread.get(), finished, 5000);
        finished = false;
        ThreadTools::waitWithEvents(thread.get(), finished, -1);
        QVERIFY(!finished);
        // No thread counts as finished at once.
        ThreadTools::waitWithEvents(nullptr, finished, 5000);
        QVERIFY(finished);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Stop and join the thread before it is destroyed, since a running QThread must not be
        // destroyed.
        stop = true;
        QVERIFY(thread->wait(5000));
    }

    void isMainThread()
    {
        QVERIFY(ThreadTools::isMainThread());
        // Starts at -1 so a worker that never ran would fail the comparison.
        std::atomic<int> answer{-1};
        std::unique_ptr<QThread> thread(QThread::create([&answer]() { answer = ThreadTools::isMainThread() ? 1 : 0; }));
        thread->start();
        QVERIFY(thread->wait(5000));
        QCOMPARE(answer.load(), 0);
    }

    void threadPoolLimit_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("limit");
        // One fewer than the processors, never below 1: 8 gives 7, 1 and 0 give 1.
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 1;
        QTest::newRow("3") << 3 << 2;
        QTest::newRow("8") << 8 << 7;
        QTest::newRow("0") << 0 << 1;
    }

    void threadPoolLimit()
    {
        QFETCH(int, processors);
        QFETCH(int, limit);
        QCOMPARE(ThreadTools::threadPoolLimit(processors), limit);
    }

    void limitThreadPool()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1000);
        ThreadTools::limitThreadPool(&pool);
        // The same rule applied to the machine's ideal thread count, replacing the 1000 set
        // before.
        QCOMPARE(pool.maxThreadCount(), std::max(1, QThread::idealThreadCount() - 1));
        // A null pool is accepted.
        ThreadTools::limitThreadPool(nullptr);
    }

    // Threads that stop when asked end quietly, from either side.
    void quitOrTerminateStopsAWillingThread()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            QCOMPARE(inChild(output), 0);
            // A willing thread never reaches a timeout or termination, so no quitOrTerminate line
            // at all may appear.
            QVERIFY2(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - ")) == 0, qPrintable(output));
            return;
        }
        // An event loop, stopped by quit().
        QThread looping;
        // A plain QThread runs an event loop, which quit() ends.
        looping.start();
        QElapsedTimer clock;
        clock.start();
        ThreadTools::quitOrTerminate(&looping, 5000);
        QVERIFY(looping.isFinished());
        // A loop that watches for the interruption request, stopped from a
        // worker thread.
        std::unique_ptr<QThread> polling(QThread::create([]() {
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(5);
        }));
        polling->start();
        // Called from a worker, not from the main thread.
        std::unique_ptr<QThread> stopper(QThread::create([&polling]() { ThreadTools::quitOrTerminate(polling.get(), 5000); }));
        stopper->start();
        QVERIFY(stopper->wait(10000));
        QVERIFY(polling->isFinished());
        // Well under the 5000 ms limits, so neither stop had to wait them out.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Nothing to stop.
        ThreadTools::quitOrTerminate(nullptr, 100);
        QThread idle;
        ThreadTools::quitOrTerminate(&idle, 100);
    }

    // Off the main thread, a thread that ignores quit is terminated after
    // the first wait.
    void quitOrTerminateTerminatesFromAWorker()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            QCOMPARE(inChild(output), 0);
            const QRegularExpression addressLine(QStringLiteral("^ADDRESS (\\d+)$"), QRegularExpression::MultilineOption);
            // The child prints the thread's address so the parent can find that thread's log line.
            const QString worker = addressLine.match(output).captured(1);
            QVERIFY2(!worker.isEmpty(), qPrintable(output));
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - thread %1 \\(Worker\\) not "
                                                         "terminated in 100 ms$")
                                              .arg(worker)),
                     1);
            // Exactly one quitOrTerminate line: the timeout; termination itself logs nothing more
            // here.
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - ")), 1);
            return;
        }
        std::atomic<bool> never{false};
        auto thread = stubbornThread(never, QStringLiteral("Worker"));
        thread->start();
        printf("ADDRESS %s\n", qPrintable(address(thread.get())));
        // Flushed so the line is in the output before the thread is terminated.
        fflush(stdout);
        std::unique_ptr<QThread> stopper(QThread::create([&thread]() { ThreadTools::quitOrTerminate(thread.get(), 100); }));
        QElapsedTimer clock;
        clock.start();
        stopper->start();
        QVERIFY(stopper->wait(20000));
        // The thread ignores quit, so only termination can have finished it.
        QVERIFY(thread->isFinished());
        // At least the full 100 ms wait passed before termination.
        QVERIFY2(clock.elapsed() >= 100, qPrintable(QString::number(clock.elapsed())));
    }

    // The main thread waits again, five times as long, keeping its events
    // flowing, and reports the late end on the stopped thread.
    void quitOrTerminateWaitsLongerOnTheMainThread()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            QCOMPARE(inChild(output), 0);
            // One late line after the first 100 ms, one when the thread ends, and no forced exit.
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - thread \\d+ not terminated in 100 ms$")), 1);
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - thread \\d+ terminated$")), 1);
            QVERIFY2(!output.contains(QLatin1String("forcing process exit")), qPrintable(output));
            return;
        }
        std::atomic<bool> stop{false};
        auto thread = stubbornThread(stop);
        thread->start();
        bool timerFired = false;
        // Fires at 150 ms, after the first 100 ms wait, and only if events flow during the longer
        // second wait; it then lets the thread end.
        QTimer::singleShot(150, this, [&]() {
            timerFired = true;
            stop = true;
        });
        ThreadTools::quitOrTerminate(thread.get(), 100);
        QVERIFY(thread->isFinished());
        QVERIFY(timerFired);
    }

    // A thread asked to stop itself cannot wait for its own end: the call
    // returns at once with one debug line, on the main thread (which would
    // otherwise end the process) and on a worker (which would terminate
    // itself).
    void quitOrTerminateOnItself_data()
    {
        QTest::addColumn<bool>("onMainThread");
        QTest::newRow("main thread") << true;
        QTest::newRow("worker") << false;
    }
    void quitOrTerminateOnItself()
    {
        QFETCH(bool, onMainThread);
        if (!TestSupport::isTestChild()) {
            QString output;
            QCOMPARE(inChild(output), 0);
            QVERIFY2(output.contains(QLatin1String("PASS   : TestThreadTools::quitOrTerminateOnItself")), qPrintable(output));
            // The captured line does not reach the child's output, so none may appear there.
            QVERIFY2(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - ")) == 0, qPrintable(output));
            return;
        }
        // Shared with the worker row; returned is atomic because it is set on that thread.
        struct Outcome
        {
            std::atomic<bool> returned{false};
            qint64 elapsed = -1;
            QString label;
        } outcome;
        const auto stopSelf = [&outcome]() {
            QThread* self = QThread::currentThread();
            // The same label the log line uses: the address alone, or "address (name)" for a named
            // thread.
            outcome.label = self->objectName().isEmpty() ? address(self)
                                                         : QStringLiteral("%1 (%2)").arg(address(self), self->objectName());
            QElapsedTimer clock;
            clock.start();
            // Must return at once, well before the 1000 ms it is given.
            ThreadTools::quitOrTerminate(self, 1000);
            outcome.elapsed = clock.elapsed();
            outcome.returned = true;
        };
        TestSupport::LogCapture log;
        if (onMainThread) {
            stopSelf();
        } else {
            // A subclass running stopSelf in run(), so the named thread calls quitOrTerminate on
            // itself.
            class Worker : public QThread
            {
            public:
                explicit Worker(std::function<void()> body)
                    : body(std::move(body))
                {
                }

            protected:
                void run() override { body(); }

            private:
                std::function<void()> body;
            } worker(stopSelf);
            worker.setObjectName(QStringLiteral("Worker"));
            worker.start();
            QVERIFY(worker.wait(20000));
        }
        QVERIFY(outcome.returned);
        QVERIFY2(outcome.elapsed < 500, qPrintable(QString::number(outcome.elapsed)));
        // Exactly one line, naming the thread in the label's format.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ThreadTools::quitOrTerminate - thread %1 cannot stop itself; left running")
                                              .arg(outcome.label)});
    }

    // A thread that never ends makes the main thread end the process, with
    // code 1, after six times the given time.
    void quitOrTerminateEndsTheProcessFromTheMainThread()
    {
        if (!TestSupport::isTestChild()) {
            QString output;
            QElapsedTimer clock;
            clock.start();
            // The child's exit code 1 is the process end forced by quitOrTerminate.
            QCOMPARE(inChild(output), 1);
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - thread \\d+ \\(Endless\\) not "
                                                         "terminated in 50 ms$")),
                     1);
            // 250 additional ms is five times the 50 ms given, six times in all.
            QCOMPARE(countMatches(output, QStringLiteral("^ThreadTools::quitOrTerminate - thread \\d+ \\(Endless\\) still "
                                                         "running after 250 additional ms; forcing process exit$")),
                     1);
            // REACHED never prints, so the process ended inside quitOrTerminate.
            QVERIFY2(!output.contains(QLatin1String("REACHED")), qPrintable(output));
            return;
        }
        // Static, so the flag stays valid for the still running thread while the process ends.
        static std::atomic<bool> never{false};
        auto thread = stubbornThread(never, QStringLiteral("Endless"));
        thread->start();
        ThreadTools::quitOrTerminate(thread.get(), 50);
        printf("REACHED\n");
        // Reached only if the process did not end; lets the thread finish and joins it.
        never = true;
        thread->wait();
    }
};

QS_TEST_MAIN(TestThreadTools)
#include "tst_threadTools.moc"
