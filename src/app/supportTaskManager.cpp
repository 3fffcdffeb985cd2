#include "app/supportTaskManager.h"

#include "app/supportTask.h"
#include "app/supportTaskRunner.h"

#include <QDebug>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <list>

namespace {

constexpr unsigned long threadWaitMs = 10000;

} // namespace

struct SupportTaskManager::Private
{
    bool canceled = false;
    std::unique_ptr<QProgressDialog> dialog;
    SupportTaskManager* owner = nullptr;
    QString results;
    std::unique_ptr<SupportTaskRunner> runner;
    std::list<std::unique_ptr<SupportTask>> queue;
    std::unique_ptr<QThread> thread;

    // Inside start()'s loop.
    bool looping = false;
    // start() was called while looping: go on with what is queued then.
    bool startAgain = false;
    // The task that reported its end; freed once its run() has returned.
    std::unique_ptr<SupportTask> finished;
};

SupportTaskManager::SupportTaskManager()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportTaskManager::~SupportTaskManager()
{
    if (d->thread) {
        d->thread->quit();
        if (!d->thread->wait(threadWaitMs)) {
            // A running QThread must not be destroyed.
            qDebug() << "Waiting for the task manager thread to finish.";
            d->thread->wait();
        }
        d->thread.reset();
    }
    if (d->looping)
        qDebug() << "Task manager deleted while a task was running.";
    d->queue.clear();
    d->finished.reset();
    d->runner.reset();
    d->dialog.reset();
}

void SupportTaskManager::addTask(SupportTask* task)
{
    if (task)
        d->queue.push_back(std::unique_ptr<SupportTask>(task));
}

QString SupportTaskManager::results() const
{
    return d->results;
}

int SupportTaskManager::queuedTasks() const
{
    return int(d->queue.size());
}

QProgressDialog* SupportTaskManager::progressDialog() const
{
    return d->dialog.get();
}

void SupportTaskManager::ensureStarted()
{
    ensureDialog();
    ensureThread();
    ensureRunner();
}

void SupportTaskManager::ensureDialog()
{
    if (d->dialog)
        return;
    d->dialog = std::make_unique<QProgressDialog>();
    connect(d->dialog.get(), &QProgressDialog::canceled, this, &SupportTaskManager::slotCancelClicked);
    d->dialog->setMinimumDuration(0);
    d->dialog->setMinimumWidth(350);
    d->dialog->setWindowModality(Qt::ApplicationModal);
    d->dialog->setWindowTitle(QStringLiteral("Quillara Support"));
    // QProgressDialog arms a timer in its constructor that shows it a few
    // seconds later unless it is reset; an idle manager's dialog must stay
    // hidden.
    d->dialog->reset();
    d->dialog->hide();
}

void SupportTaskManager::ensureThread()
{
    if (d->thread)
        return;
    d->thread = std::make_unique<QThread>();
    d->thread->setObjectName(QStringLiteral("SupportTaskManager"));
    d->thread->start(QThread::InheritPriority);
}

void SupportTaskManager::ensureRunner()
{
    if (d->runner)
        return;
    d->runner = std::make_unique<SupportTaskRunner>(&d->canceled);
    connect(d->runner.get(), &SupportTaskRunner::signalProgress, this, &SupportTaskManager::slotProgress);
    connect(d->runner.get(), &SupportTaskRunner::signalTaskFinished, this, &SupportTaskManager::slotTaskFinished);
    if (d->thread)
        d->runner->moveToThread(d->thread.get());
}

void SupportTaskManager::start()
{
    ensureStarted();
    if (d->looping) {
        d->startAgain = true;
        return;
    }
    if (d->runner->isBusy())
        return;

    const QPointer<SupportTaskManager> alive(this);
    d->looping = true;
    do {
        d->startAgain = false;
        while (!d->canceled && !d->queue.empty()) {
            d->dialog->show();
            d->dialog->raise();
            d->runner->setTask(d->queue.front().get());
            d->runner->run();
            if (!alive)
                return;
            // A task that returned without reporting its end ends here.
            if (d->runner->isBusy())
                d->runner->taskFinished(QString());
            d->finished.reset();
        }
        // A Cancel ends this run for good: a start() that came while the
        // task ran is void, and what is queued waits for the next start()
        // (which may come from a handler of signalFinished).
        const bool canceled = d->canceled;
        endQueueRun();
        if (canceled)
            d->startAgain = false;
        Q_EMIT signalFinished();
        if (!alive)
            return;
    } while (d->startAgain && !d->queue.empty());
    d->startAgain = false;
    d->looping = false;
}

void SupportTaskManager::endQueueRun()
{
    // reset() also stops the dialog's show timer, which a bare hide() leaves
    // running.
    d->dialog->reset();
    d->dialog->hide();
    d->canceled = false;
}

void SupportTaskManager::slotTaskFinished(SupportTask* task, QString errors)
{
    if (!d->queue.empty() && d->queue.front().get() == task) {
        // Deleted by the loop once the task's run() has returned.
        d->finished = std::move(d->queue.front());
        d->queue.pop_front();
    }
    d->results += errors;
    if (!d->looping)
        start();
}

void SupportTaskManager::slotProgress(int current, int min, int max, QString msg)
{
    // After Cancel the dialog has hidden itself; a late report would show it again.
    if (d->canceled || !d->dialog)
        return;
    d->dialog->setRange(min, max);
    d->dialog->setValue(current);
    d->dialog->setLabelText(msg);
}

void SupportTaskManager::slotCancelClicked()
{
    d->canceled = true;
}
