/*
 * A process-wide atomic switch decides whether fatalDebug gives a fatal or an ordinary debug
 * stream; the suspender clears it for a scope and restores the earlier value.
 */
#include "app/fatalDebug.h"

#include <atomic>

namespace {
std::atomic<bool> fatalDebugEnabled{true};
}

QDebug fatalDebug()
{
    if (fatalDebugEnabled.load())
        return QDebug(QtFatalMsg);
    return qDebug();
}

void setFatalDebugEnabled(bool enabled)
{
    fatalDebugEnabled.store(enabled);
}

bool isFatalDebugEnabled()
{
    return fatalDebugEnabled.load();
}

FatalDebugSuspender::FatalDebugSuspender()
    : previous(fatalDebugEnabled.exchange(false))
{
}

FatalDebugSuspender::~FatalDebugSuspender()
{
    fatalDebugEnabled.store(previous);
}
