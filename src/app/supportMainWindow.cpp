#include "app/supportMainWindow.h"

#include "app/supportTabs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>

void showWidgetCentered(QWidget* widget)
{
    if (!widget)
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const auto centre = [widget, &area]() {
        QRect frame = widget->frameGeometry();
        frame.moveCenter(area.center());
        widget->move(frame.topLeft());
    };
    // The content's minimum size reaches the window only when its layout is
    // activated, which showing would otherwise do after the window was
    // placed: a window made wider than half the screen would sit off centre.
    widget->ensurePolished();
    if (QLayout* layout = widget->layout())
        layout->activate();
    widget->resize(qRound(area.width() * 0.5), qRound(area.height() * 0.5));
    centre();
    widget->setVisible(true);
    // Showing may still change the frame (the platform's decorations).
    QRect frame = widget->frameGeometry();
    if (frame.center() != area.center())
        centre();
}

SupportMainWindow::SupportMainWindow()
    : QMainWindow(nullptr)
{
}

void SupportMainWindow::init()
{
    setWindowTitle(QStringLiteral("Quillara Support"));
    createMenus();
    setAttribute(Qt::WA_DeleteOnClose);
    tabWidget = new SupportTabs;
    setCentralWidget(tabWidget);
}

void SupportMainWindow::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    connect(file->addAction(QStringLiteral("Save Report...")), &QAction::triggered, this,
            &SupportMainWindow::signalSaveReport);
    connect(file->addAction(QStringLiteral("Email Report...")), &QAction::triggered, this,
            &SupportMainWindow::signalEmailReport);
    // Ends the loop only: Qt 6's quit() would close (and so delete) the
    // window with its tabs and sections before the loop ends.
    connect(file->addAction(QStringLiteral("Quit")), &QAction::triggered, QCoreApplication::instance(),
            []() { QCoreApplication::exit(0); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
    connect(edit->addAction(QStringLiteral("Copy Report")), &QAction::triggered, this,
            &SupportMainWindow::signalCopyReport);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    connect(help->addAction(QStringLiteral("About %1").arg(QStringLiteral("Quillara Support"))),
            &QAction::triggered, this, &SupportMainWindow::slotShowAbout);
}

QPointer<SupportTabs>& SupportMainWindow::tabs()
{
    return tabWidget;
}

void SupportMainWindow::showCentered()
{
    showWidgetCentered(this);
}

void SupportMainWindow::slotShowAbout()
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Quillara Support"));
    box.setText(QStringLiteral("%1 %2").arg(QStringLiteral("Quillara Support"), QStringLiteral("1.2.0")));
    box.exec();
}
