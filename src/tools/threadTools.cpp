/*
 * Pauses, waits for and stops threads with Qt's thread and event-loop calls. waitWithEventsUntil
 * is the shared waiting loop: it waits on a thread in 10 ms slices and runs this thread's pending
 * events between them. waitWithEvents uses it, and so does quitOrTerminate when called on the main
 * thread. quitOrTerminate escalates in stages: a request to stop, a bounded wait, then termination
 * off the main thread, or a longer wait and process exit on it.
 */
#include "tools/threadTools.h"

#include "tools/windowsTools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

namespace {

QString threadLabel(const QThread* thread)
{
    // The thread's address as a decimal number, followed by its object name in brackets when it
    // has one.
    const QString address = QString::number(reinterpret_cast<quintptr>(thread));
    const QString name = thread->objectName();
    return name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(address, name);
}

// A deadline of ms from now; never "forever", whatever is passed.
QDeadlineTimer deadlineIn(qint64 milliseconds)
{
    // QDeadlineTimer treats a negative time as forever; clamping turns -5 into a deadline that has
    // already passed.
    return QDeadlineTimer(std::max<qint64>(milliseconds, 0), Qt::CoarseTimer);
}

void waitWithEventsUntil(QThread* thread, bool& finished, const QDeadlineTimer& deadline)
{
    if (!thread) {
        finished = true;
        return;
    }
    while (!finished) {
        // Checked before each slice, so a 0 ms deadline returns without waiting; finished that is
        // already true returns at once.
        if (deadline.hasExpired())
            return;
        finished = thread->wait(10);
        if (!finished)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

} // namespace

void ThreadTools::sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void ThreadTools::waitForFlag(const std::atomic<bool>& flag, int milliseconds)
{
    const QDeadlineTimer deadline = deadlineIn(milliseconds);
    while (!flag.load() && !deadline.hasExpired())
        QThread::msleep(100);
}

void ThreadTools::waitWithEvents(QThread* thread, bool& finished, int milliseconds)
{
    waitWithEventsUntil(thread, finished, deadlineIn(milliseconds));
}

bool ThreadTools::isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

int ThreadTools::threadPoolLimit(int logicalProcessors)
{
    // 8 logical processors give 7 pool threads; 1 or 0 give 1.
    return std::max(1, logicalProcessors - 1);
}

void ThreadTools::limitThreadPool(QThreadPool* pool)
{
    if (pool)
        pool->setMaxThreadCount(threadPoolLimit(QThread::idealThreadCount()));
}

void ThreadTools::quitOrTerminate(QThread* thread, int milliseconds)
{
    if (!thread || !thread->isRunning())
        return;
    // A thread cannot wait for its own end: the wait would fail at once,
    // again and again, and a worker would terminate itself.
    if (thread == QThread::currentThread()) {
        qDebug().noquote() << QStringLiteral("ThreadTools::quitOrTerminate - thread %1 cannot stop itself; left running")
                                  .arg(threadLabel(thread));
        return;
    }
    const qint64 ms = std::max(milliseconds, 0);
    thread->requestInterruption();
    thread->quit();

    const bool mainThread = isMainThread();
    bool finished = false;
    // The main thread keeps handling its own events while it waits; any other thread blocks in
    // wait.
    if (mainThread)
        waitWithEventsUntil(thread, finished, deadlineIn(ms));
    else
        finished = thread->wait(deadlineIn(ms));
    if (finished)
        return;

    const QString label = threadLabel(thread);
    WindowsTools::printToConsole(
        QStringLiteral("ThreadTools::quitOrTerminate - thread %1 not terminated in %2 ms").arg(label).arg(ms));

    // terminate is followed by an unbounded wait, until the thread has actually stopped.
    if (!mainThread) {
        thread->terminate();
        thread->wait();
        return;
    }

    // The direct connection runs the report in the thread that is finishing, so it still prints if
    // the thread ends after nobody waits any longer.
    QObject::connect(
        thread, &QThread::finished, thread,
        [label]() { WindowsTools::printToConsole(QStringLiteral("ThreadTools::quitOrTerminate - thread %1 terminated").arg(label)); },
        Qt::DirectConnection);
    // With 2000 ms, the first wait is 2 s and this one 10 s, so the main thread gives up after
    // about 12 s.
    const qint64 extra = 5 * ms;
    waitWithEventsUntil(thread, finished, deadlineIn(extra));
    if (finished)
        return;
    WindowsTools::printToConsole(
        QStringLiteral("ThreadTools::quitOrTerminate - thread %1 still running after %2 additional ms; forcing process exit")
            .arg(label)
            .arg(extra));
    std::exit(1);
}
