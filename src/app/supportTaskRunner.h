#pragma once

#include <QObject>
#include <QString>

#include "app/supportTask.h"

#include <memory>

// Runs the current task by a direct call and relays its progress and its end
// as signals. Does not own the task.
class SupportTaskRunner : public QObject
{
    Q_OBJECT

public:
    explicit SupportTaskRunner(const bool* cancelFlag);
    ~SupportTaskRunner() override;

    bool isBusy() const;
    SupportTask* currentTask() const;
    // Attaches a non-null task to this runner and its cancel flag.
    void setTask(SupportTask* task);
    // Runs the current task in the calling thread; returns when it returns.
    void run();

    void progress(int current, int min, int max, const QString& msg);
    void taskFinished(const QString& report);

Q_SIGNALS:
    void signalProgress(int current, int min, int max, QString msg);
    void signalTaskFinished(SupportTask* task, QString report);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
