#include "tools/processTools.h"

#include <QProcess>

#include <memory>

namespace {

// Deleted on return rather than through deleteLater: a caller without an
// event loop would otherwise leak the object and leave the program running.
struct KillAndDelete
{
    void operator()(QProcess* process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(ProcessTools::longWaitMs);
        }
        delete process;
    }
};
using OwnedProcess = std::unique_ptr<QProcess, KillAndDelete>;

OwnedProcess startProcess(const QString& program, const QStringList& arguments)
{
    OwnedProcess process(new QProcess);
    process->start(program, arguments, QIODevice::ReadWrite);
    return process;
}

bool hasFinished(QProcess& process, int msecs)
{
    if (process.waitForFinished(msecs))
        return true;
    // waitForFinished is false for a process that ended before the call.
    return process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
}

} // namespace

bool ProcessTools::run(const QString& program, const QStringList& arguments, int msecs)
{
    const OwnedProcess process = startProcess(program, arguments);
    return process->waitForStarted(msecs) && hasFinished(*process, msecs);
}

bool ProcessTools::runUntilFinished(QProcess* process, int msecs, const std::atomic_bool* abort)
{
    if (!process)
        return false;
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(longWaitMs))
        return false;
    // A slice of no time would spin; a negative one would never look at the flag.
    const int slice = msecs > 0 ? msecs : 100;
    while (!hasFinished(*process, slice)) {
        if (abort && abort->load()) {
            process->kill();
            process->waitForFinished(longWaitMs);
            return false;
        }
    }
    return true;
}

QByteArray ProcessTools::readOutput(const QString& program, const QStringList& arguments)
{
    const OwnedProcess process = startProcess(program, arguments);
    if (!process->waitForStarted(longWaitMs) || !hasFinished(*process, longWaitMs))
        return QByteArray();
    return process->readAllStandardOutput();
}
