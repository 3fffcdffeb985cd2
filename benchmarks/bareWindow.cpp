// The smallest Qt Widgets program that shows a main window: what the start of
// the support program is measured against.
#include <QApplication>
#include <QMainWindow>
#include <QScreen>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    const QSize half = QGuiApplication::primaryScreen()->availableSize() / 2;
    window.resize(half);
    window.show();
    return app.exec();
}
