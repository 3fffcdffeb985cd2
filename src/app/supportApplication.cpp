/*
 * Builds the main window on start and wires its report requests to the copy, email and save
 * handlers. The start of loading is deferred through a zero-delay timer so that it begins once the
 * event loop runs. The window appears centred when its tabs report that loading has finished. Each
 * report handler fetches the data set through the window's tabs and returns silently when the
 * window is gone or there is no data set.
 */
#include "app/supportApplication.h"

#include "app/supportDataSet.h"
#include "app/supportGuiTools.h"
#include "app/supportLoader.h"
#include "app/supportMainWindow.h"
#include "app/supportTabs.h"
#include "services/desktopOpener.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

struct SupportApplication::Private
{
    // Guarded pointer: it turns null once the window is deleted, which dataSet and the destructor
    // check.
    QPointer<SupportMainWindow> mainWindow;

    QSharedPointer<SupportDataSet> dataSet() const
    {
        if (!mainWindow || !mainWindow->tabs())
            return {};
        return mainWindow->tabs()->dataSet();
    }
};

SupportApplication::SupportApplication(int& argc, char** argv)
    : BaseApplication(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv)
    , d(std::make_unique<Private>())
{
    // The menus stay in the window, as on the system the program is made for;
    // asking the desktop for a global menu bar costs the start milliseconds.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

SupportApplication::~SupportApplication()
{
    // After File > Quit the window and its loader live on; their worker
    // thread must be stopped before the singletons it may use are deleted.
    if (d->mainWindow && d->mainWindow->tabs()) {
        if (SupportLoader* loader = d->mainWindow->tabs()->loader())
            loader->stopThread();
    }
}

SupportMainWindow* SupportApplication::mainWindow() const
{
    return d->mainWindow.data();
}

void SupportApplication::start()
{
    d->mainWindow = new SupportMainWindow;
    d->mainWindow->init();
    SupportMainWindow* window = d->mainWindow.data();
    QObject::connect(window->tabs().data(), &SupportTabs::signalLoadFinished, window,
                     &SupportMainWindow::showCentered);
    QObject::connect(window, &SupportMainWindow::signalCopyReport, this, &SupportApplication::copyReport);
    QObject::connect(window, &SupportMainWindow::signalEmailReport, this, &SupportApplication::emailReport);
    QObject::connect(window, &SupportMainWindow::signalSaveReport, this, &SupportApplication::saveReport);
    // Deferred so that start returns and the loop is running before the loader starts.
    QTimer::singleShot(0, this, &SupportApplication::beginLoading);
}

void SupportApplication::beginLoading()
{
    if (d->mainWindow && d->mainWindow->tabs())
        d->mainWindow->tabs()->startLoading();
}

void SupportApplication::copyReport()
{
    const QSharedPointer<SupportDataSet> set = d->dataSet();
    if (!set)
        return;
    auto* mime = new QMimeData;
    mime->setText(set->reportText());
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void SupportApplication::emailReport()
{
    const QSharedPointer<SupportDataSet> set = d->dataSet();
    if (!set)
        return;
    // Only where a program took the message; the box says so otherwise.
    if (DesktopOpener::openUrl(QUrl(set->mailtoUrl(), QUrl::TolerantMode)))
        return;
    QMessageBox box;
    box.setText(QStringLiteral("Your email program failed to open.<br><br>Please use File > Save Report and "
                               "attach the files in an email to ")
                + SupportDataSet::supportAddress());
    // Gives the box's labels a minimum width so the long message is not squeezed narrow.
    box.setStyleSheet(QStringLiteral("QLabel{min-width: 550;}"));
    box.exec();
}

void SupportApplication::saveReport()
{
    const QSharedPointer<SupportDataSet> set = d->dataSet();
    if (!set)
        return;
    // The dialog starts at the desktop and does not resolve links; cancelling gives an empty
    // folder, and then nothing is saved.
    const QString folder = QFileDialog::getExistingDirectory(
        d->mainWindow, QStringLiteral("Select Folder"), SupportGuiTools::desktopPath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    QString reportFolder;
    // saveReport fills reportFolder, and the warning below shows that folder.
    if (set->saveReport(folder, &reportFolder))
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillara Support"),
                    QStringLiteral("The support report could not be saved in:<br><br>%1")
                        .arg(QDir::toNativeSeparators(reportFolder).toHtmlEscaped()));
    box.exec();
}
