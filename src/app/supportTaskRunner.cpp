/*
 * Drives one current task at a time: setTask() attaches it to this runner and the shared cancel
 * flag, run() calls it directly and marks the runner busy.
 */
#include "app/supportTaskRunner.h"

#include "app/supportTask.h"

struct SupportTaskRunner::Private
{
    const bool* cancelFlag = nullptr;
    bool busy = false;
    SupportTask* current = nullptr;
};

SupportTaskRunner::SupportTaskRunner(const bool* cancelFlag)
    : d(std::make_unique<Private>())
{
    d->cancelFlag = cancelFlag;
}

SupportTaskRunner::~SupportTaskRunner() = default;

bool SupportTaskRunner::isBusy() const
{
    return d->busy;
}

SupportTask* SupportTaskRunner::currentTask() const
{
    return d->current;
}

void SupportTaskRunner::setTask(SupportTask* task)
{
    d->current = task;
    if (task)
        task->attach(this, d->cancelFlag);
}

void SupportTaskRunner::run()
{
    if (!d->current)
        return;
    d->busy = true;
    d->current->run();
}

void SupportTaskRunner::progress(int current, int min, int max, const QString& msg)
{
    Q_EMIT signalProgress(current, min, max, msg);
}

void SupportTaskRunner::taskFinished(const QString& report)
{
    // Cleared before the emit, so a start() reached from the signal's handler sees the runner idle
    // and does not return early.
    d->busy = false;
    Q_EMIT signalTaskFinished(d->current, report);
}
