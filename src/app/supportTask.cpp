/*
 * Holds the runner and cancel flag that attach() hands a task, neither owned, so the task's run()
 * can poll the flag and report through the runner.
 */
#include "app/supportTask.h"

struct SupportTask::Private
{
    const bool* cancelFlag = nullptr;
    SupportTaskRunner* runner = nullptr;
};

SupportTask::SupportTask()
    : d(std::make_unique<Private>())
{
}

SupportTask::~SupportTask() = default;

const bool* SupportTask::cancelFlag() const
{
    return d->cancelFlag;
}

SupportTaskRunner* SupportTask::runner() const
{
    return d->runner;
}

void SupportTask::attach(SupportTaskRunner* runner, const bool* cancelFlag)
{
    d->runner = runner;
    d->cancelFlag = cancelFlag;
}

bool SupportTask::isCanceled() const
{
    return d->cancelFlag && *d->cancelFlag;
}
