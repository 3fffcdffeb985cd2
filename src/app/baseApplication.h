#pragma once

#include <QApplication>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QPointer>

#include <memory>

// The program's start time (local), printed at the head of the report.
extern const QDateTime startTime;

// Base of the process-wide singletons that the application deletes, in the
// order they registered, when it is destroyed.
class GlobalResource : public QObject
{
public:
    using QObject::QObject;
    virtual void prepareForDestruction();
};

void registerGlobalResource(GlobalResource* resource);

class BaseApplication : public QApplication
{
    Q_OBJECT

public:
    BaseApplication(const QString& applicationName, const QString& applicationVersion, int& argc,
                    char** argv);
    ~BaseApplication() override;

    int exec();
    bool isInEventLoop() const;

    // Ends the event loop 250 ms after the first call, with exitCode as the
    // loop's result, whatever windows are open; later calls do nothing.
    void tryQuit(int exitCode);
    int pendingExitCode() const;
    bool isQuitPending() const;

    bool isShuttingDown() const;
    void setShuttingDown(bool value);

    static BaseApplication* instance();

    void registerForDeletion(QObject* object);

    static QString applicationBaseName();
    static QString stripEditionSuffix(const QString& text);

Q_SIGNALS:
    void signalPrepareForDestruction();

public Q_SLOTS:
    virtual void slotTryQuitting();

private:
    bool quitPending = false;
    qint8 exitCode = 0;
    bool inEventLoop = false;
    bool shuttingDown = false;
    QList<QPointer<QObject>> registered;
    QMutex mutex;
};
