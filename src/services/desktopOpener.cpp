#include "services/desktopOpener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

bool DesktopOpener::openUrl(const QUrl& url, int msecs)
{
    // A mailto URL carries the whole message: its address names it in messages.
    const QString shown = url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);

    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    if (!process->waitForStarted(msecs)) {
        qDebug().noquote() << QStringLiteral("Cannot open %1: %2 did not start (%3)")
                                  .arg(shown, opener, process->errorString());
        delete process;
        return false;
    }
    if (process->waitForFinished(msecs)) {
        const bool taken = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        if (!taken) {
            qDebug().noquote() << QStringLiteral("Cannot open %1: %2 %3")
                                      .arg(shown, opener,
                                           process->exitStatus() == QProcess::NormalExit
                                               ? QStringLiteral("exited with %1").arg(process->exitCode())
                                               : QStringLiteral("crashed"));
        }
        delete process;
        return taken;
    }
    // Still running: the program it started has the URL. It is left to end
    // on its own; the application takes the object, ending it at the latest
    // when the application goes.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread())
        process->setParent(application);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return true;
}
