// What any program pays that first shows an application-modal progress dialog
// and then a main window of five text tabs, with no data behind them, loading
// the same libraries: the floor under the support program's start, timed
// beside it.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressDialog>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Dialog And Tabs"));
    auto* tabs = new QTabWidget;
    window.setCentralWidget(tabs);

    auto* dialog = new QProgressDialog;
    dialog->setCancelButton(nullptr);
    dialog->setMaximum(5);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(300);
    dialog->setLabelText(QStringLiteral("Loading data..."));
    dialog->setValue(0);

    QTimer::singleShot(0, &window, [&window, tabs, dialog]() {
        dialog->hide();
        for (int i = 1; i <= 5; ++i) {
            auto* label = new QLabel(QStringLiteral("<b>Section %1</b><br>A line of text.<br>Another line.").arg(i));
            tabs->addTab(label, QStringLiteral("Tab %1").arg(i));
        }
        window.resize(QGuiApplication::primaryScreen()->availableSize() / 2);
        window.show();
    });
    const int code = app.exec();
    delete dialog;
    return code;
}
