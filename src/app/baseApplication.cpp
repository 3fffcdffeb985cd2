/*
 * Sets the application's identity when it is built, records whether the event loop runs, ends the
 * loop on request after a short delay, and deletes registered global resources when the
 * application object is destroyed. Resources registered through registerGlobalResource first get
 * one prepare signal, then are deleted in registration order. Guarded pointers let entries already
 * deleted by an earlier deletion be skipped. The mutex guards only the registration list.
 */
#include "app/baseApplication.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>
#include <QWidget>

// Set during static initialisation of this file, so it records roughly when the process started,
// not when the application object was built.
const QDateTime startTime = QDateTime::currentDateTime();

namespace {
const char* const organisationName = "Korvanta";
const char* const organisationDomain = "korvanta.com";
// Names of the product's other editions, as they end an application name.
const char* const editionSuffixes[] = {" Viewer", " Classroom"};
} // namespace

void GlobalResource::prepareForDestruction()
{
}

void registerGlobalResource(GlobalResource* resource)
{
    BaseApplication* app = BaseApplication::instance();
    // Without an application object the resource is neither registered nor connected, so nothing
    // deletes it.
    if (!app)
        return;
    app->registerForDeletion(resource);
    // The resource is the connection's context, so the connection goes away if the resource is
    // deleted first.
    if (resource)
        QObject::connect(app, &BaseApplication::signalPrepareForDestruction, resource,
                         [resource]() { resource->prepareForDestruction(); });
}

BaseApplication::BaseApplication(const QString& applicationName, const QString& applicationVersion,
                                 int& argc, char** argv)
    : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(organisationName));
    setOrganizationDomain(QString::fromLatin1(organisationDomain));
    setApplicationName(applicationName);
    setApplicationVersion(applicationVersion);
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
}

BaseApplication::~BaseApplication()
{
    const QList<QWidget*> widgets = topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (!widget)
            continue;
        // With updates off and the windows hidden, no window repaints while the resources below
        // are prepared and deleted.
        widget->setUpdatesEnabled(false);
        widget->hide();
    }

    // Every connected resource prepares before any of them is deleted.
    Q_EMIT signalPrepareForDestruction();

    QMutexLocker locker(&mutex);
    // Index loop: deleting one object may null later guarded entries.
    for (qsizetype i = 0; i < registered.size(); ++i) {
        QObject* object = registered.at(i).data();
        if (object)
            delete object;
    }
    registered.clear();
}

int BaseApplication::exec()
{
    // QCoreApplication::exec is static, so only calls made through this class keep the flag up to
    // date.
    inEventLoop = true;
    const int result = QApplication::exec();
    inEventLoop = false;
    return result;
}

bool BaseApplication::isInEventLoop() const
{
    return inEventLoop;
}

void BaseApplication::tryQuit(int code)
{
    // Repeated requests keep the first exit code and the first timer.
    if (quitPending)
        return;
    exitCode = static_cast<qint8>(code);
    quitPending = true;
    QTimer::singleShot(250, this, &BaseApplication::slotTryQuitting);
}

int BaseApplication::pendingExitCode() const
{
    return exitCode;
}

bool BaseApplication::isQuitPending() const
{
    return quitPending;
}

bool BaseApplication::isShuttingDown() const
{
    return shuttingDown;
}

void BaseApplication::setShuttingDown(bool value)
{
    shuttingDown = value;
}

void BaseApplication::slotTryQuitting()
{
    // Not quit(): Qt 6 first asks every window to close, and one that refuses
    // (the loading dialog) would swallow the request. A section still loading
    // on the loader's thread is waited for as the application is destroyed.
    QCoreApplication::exit(exitCode);
}

BaseApplication* BaseApplication::instance()
{
    auto* app = qobject_cast<BaseApplication*>(QCoreApplication::instance());
    if (!app)
        qDebug() << "ERROR! Attempting to retrieve BaseApplication instance without first allocating one!";
    return app;
}

void BaseApplication::registerForDeletion(QObject* object)
{
    if (!object)
        return;
    QMutexLocker locker(&mutex);
    registered.append(QPointer<QObject>(object));
}

QString BaseApplication::applicationBaseName()
{
    return stripEditionSuffix(QCoreApplication::applicationName());
}

QString BaseApplication::stripEditionSuffix(const QString& text)
{
    for (const char* suffix : editionSuffixes) {
        const QString s = QString::fromLatin1(suffix);
        if (text.endsWith(s))
            return text.left(text.size() - s.size());
    }
    return text;
}
