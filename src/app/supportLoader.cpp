#include "app/supportLoader.h"

#include "app/supportData.h"
#include "app/supportDataSet.h"

#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QWeakPointer>

namespace {

// The loading dialog is the only visible window while loading: closing it
// would end the event loop while a section is still loading on the worker.
class LoadingProgressDialog : public QProgressDialog
{
public:
    using QProgressDialog::QProgressDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QProgressDialog::keyPressEvent(event);
    }
};

constexpr unsigned long threadWaitMs = 10000;

} // namespace

struct SupportLoaderWorker::Private
{
    QWeakPointer<SupportDataSet> set;
};

SupportLoaderWorker::SupportLoaderWorker(const QSharedPointer<SupportDataSet>& set)
    : d(std::make_unique<Private>())
{
    d->set = set;
}

SupportLoaderWorker::~SupportLoaderWorker() = default;

void SupportLoaderWorker::startWorkerItem(int type)
{
    bool mainThreadFirst = false;
    {
        const QSharedPointer<SupportDataSet> set = d->set.toStrongRef();
        SupportData* section = set ? set->data(type) : nullptr;
        mainThreadFirst = section && section->needsMainThreadWork();
    }
    if (mainThreadFirst)
        Q_EMIT signalStartMainThreadItemWork(type);
    else
        runWorkerItem(type);
}

void SupportLoaderWorker::mainThreadItemWorkFinished(int type)
{
    runWorkerItem(type);
}

void SupportLoaderWorker::runWorkerItem(int type)
{
    {
        const QSharedPointer<SupportDataSet> set = d->set.toStrongRef();
        if (SupportData* section = set ? set->data(type) : nullptr)
            section->load();
    }
    Q_EMIT signalItemFinished();
}

struct SupportLoader::Private
{
    QWeakPointer<SupportDataSet> set;
    QPointer<QProgressDialog> dialog;
    QList<int> queue;
    QThread thread;
    std::unique_ptr<SupportLoaderWorker> worker;
};

SupportLoader::SupportLoader(const QSharedPointer<SupportDataSet>& set)
    : d(std::make_unique<Private>())
{
    d->set = set;
    d->thread.setObjectName(QStringLiteral("SupportLoader"));
}

SupportLoader::~SupportLoader()
{
    stopThread();
    // The worker lives on the (now finished) loader thread; deleting it here
    // is safe because that thread runs no more events.
    d->worker.reset();
    // The dialog has no parent: nothing else would ever free it.
    delete d->dialog.data();
}

void SupportLoader::stopThread()
{
    if (!d->thread.isRunning())
        return;
    d->thread.quit();
    if (!d->thread.wait(threadWaitMs)) {
        // A section is still inside its load; a running QThread must not be
        // destroyed, and the services it uses must outlive it.
        qDebug() << "Waiting for the section loader thread to finish.";
        d->thread.wait();
    }
}

QProgressDialog* SupportLoader::progressDialog() const
{
    return d->dialog.data();
}

void SupportLoader::load()
{
    const QSharedPointer<SupportDataSet> set = d->set.toStrongRef();
    if (!set)
        return;

    set->initialize();

    d->queue.clear();
    for (const auto& entry : set->dataMap())
        d->queue.append(entry.second->type());

    // A finished pass leaves its dialog hidden; a new pass gets a new one.
    if (d->dialog)
        d->dialog->deleteLater();
    auto* dialog = new LoadingProgressDialog;
    dialog->setCancelButton(nullptr);
    dialog->setMaximum(int(d->queue.size()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(300);
    dialog->setWindowTitle(QStringLiteral("Quillara Support"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->raise();
    d->dialog = dialog;

    if (!d->worker) {
        d->worker = std::make_unique<SupportLoaderWorker>(set);
        d->worker->moveToThread(&d->thread);
        SupportLoaderWorker* worker = d->worker.get();
        connect(this, &SupportLoader::signalStartWorkerItem, worker, &SupportLoaderWorker::startWorkerItem);
        connect(this, &SupportLoader::signalMainThreadItemWorkFinished, worker,
                &SupportLoaderWorker::mainThreadItemWorkFinished);
        connect(worker, &SupportLoaderWorker::signalStartMainThreadItemWork, this,
                &SupportLoader::slotStartMainThreadItemWork);
        connect(worker, &SupportLoaderWorker::signalItemFinished, this, &SupportLoader::slotStartNextWorkerItem);
        d->thread.start(QThread::InheritPriority);
    }

    slotStartNextWorkerItem();
}

void SupportLoader::slotStartNextWorkerItem()
{
    const QSharedPointer<SupportDataSet> set = d->set.toStrongRef();
    const int remaining = int(d->queue.size());
    if (remaining > 0 && set) {
        const int type = d->queue.takeFirst();
        if (d->dialog) {
            SupportData* section = set->data(type);
            d->dialog->setLabelText(
                QStringLiteral("Loading %1 data...").arg(section ? section->name() : QString()));
            d->dialog->setValue(d->dialog->maximum() - remaining);
        }
        Q_EMIT signalStartWorkerItem(type);
        return;
    }
    if (d->dialog) {
        // reset() also stops the dialog's show timer, which a bare hide()
        // leaves running: a pass that ends before it fires would have the
        // modal dialog shown again, for good.
        d->dialog->reset();
        d->dialog->hide();
    }
    Q_EMIT signalFinished();
}

void SupportLoader::slotStartMainThreadItemWork(int type)
{
    {
        const QSharedPointer<SupportDataSet> set = d->set.toStrongRef();
        if (SupportData* section = set ? set->data(type) : nullptr)
            section->mainThreadWork();
    }
    Q_EMIT signalMainThreadItemWorkFinished(type);
}
