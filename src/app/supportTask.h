#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class SupportTaskRunner;

// A long-running job on the main thread that reports progress and ends with a
// text result. The runner attaches it before running it.
//
// run() polls *cancelFlag() between units of work, reports through
// runner()->progress() and ends with runner()->taskFinished(text) as its very
// last act: the manager may delete the task once run() has returned.
class SupportTask
{
public:
    SupportTask();
    virtual ~SupportTask();
    SupportTask(const SupportTask&) = delete;
    SupportTask& operator=(const SupportTask&) = delete;

    virtual QString report() = 0;
    virtual void run() = 0;

    // Null until the task is attached.
    const bool* cancelFlag() const;
    SupportTaskRunner* runner() const;
    void attach(SupportTaskRunner* runner, const bool* cancelFlag);

protected:
    // True once the user asked to stop; false before the task is attached.
    bool isCanceled() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_METATYPE(SupportTask*)
