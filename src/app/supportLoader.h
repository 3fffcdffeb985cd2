#pragma once

#include <QObject>
#include <QSharedPointer>

#include <memory>

class QProgressDialog;
class SupportDataSet;

// Runs SupportData::load of one section at a time on a worker thread of its
// own; SupportData::mainThreadWork runs first on the main thread where a
// section asks for it. Only section ids cross the threads.
class SupportLoaderWorker : public QObject
{
    Q_OBJECT

public:
    explicit SupportLoaderWorker(const QSharedPointer<SupportDataSet>& set);
    ~SupportLoaderWorker() override;

    void startWorkerItem(int type);
    void mainThreadItemWorkFinished(int type);
    void runWorkerItem(int type);

Q_SIGNALS:
    void signalItemFinished();
    void signalStartMainThreadItemWork(int type);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class SupportLoader : public QObject
{
    Q_OBJECT

public:
    explicit SupportLoader(const QSharedPointer<SupportDataSet>& set);
    ~SupportLoader() override;

    // Starts a loading pass; signalFinished follows when every section is done.
    void load();
    // Ends the worker thread (waiting for a section still loading).
    void stopThread();

    QProgressDialog* progressDialog() const;

Q_SIGNALS:
    void signalFinished();
    void signalMainThreadItemWorkFinished(int type);
    void signalStartWorkerItem(int type);

public Q_SLOTS:
    void slotStartMainThreadItemWork(int type);
    void slotStartNextWorkerItem();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
