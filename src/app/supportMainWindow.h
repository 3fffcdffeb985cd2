#pragma once

#include <QMainWindow>
#include <QPointer>

class SupportTabs;

// Sizes a widget to half the primary screen, centres it there and shows it.
void showWidgetCentered(QWidget* widget);

class SupportMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    SupportMainWindow();

    void init();
    void createMenus();
    QPointer<SupportTabs>& tabs();
    void showCentered();

Q_SIGNALS:
    void signalCopyReport();
    void signalSaveReport();
    void signalEmailReport();

public Q_SLOTS:
    void slotShowAbout();

private:
    QPointer<SupportTabs> tabWidget;
};
