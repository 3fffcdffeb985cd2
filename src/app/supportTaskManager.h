#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QProgressDialog;
class SupportTask;
class SupportTaskRunner;

// Runs queued tasks one after the other on the main thread under an
// application-modal progress dialog with a Cancel button, collects their
// result texts and signals when the queue run is over. Tasks run inside
// start(), one after the other in a loop: a task never starts inside the
// finishing call of the one before it.
class SupportTaskManager : public QObject
{
    Q_OBJECT

public:
    SupportTaskManager();
    ~SupportTaskManager() override;

    // The manager owns the task from now on; starts nothing.
    void addTask(SupportTask* task);
    // Runs the queue to its end or to a Cancel, then emits signalFinished.
    // Called while the queue runs (from a task's progress or from a handler
    // of signalFinished), it only makes the running loop go on.
    void start();
    // Every finished task's text, in finishing order, for the manager's life.
    QString results() const;
    int queuedTasks() const;

    void ensureStarted();
    void ensureDialog();
    void ensureThread();
    void ensureRunner();

    // Null before the first start.
    QProgressDialog* progressDialog() const;

Q_SIGNALS:
    void signalFinished();

public Q_SLOTS:
    void slotCancelClicked();
    void slotProgress(int current, int min, int max, QString msg);
    void slotTaskFinished(SupportTask* task, QString errors);

private:
    void endQueueRun();

    struct Private;
    std::unique_ptr<Private> d;
};
