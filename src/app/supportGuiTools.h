#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

class QWidget;

// Helpers that need the GUI; main thread only.
class SupportGuiTools
{
public:
    SupportGuiTools() = delete;

    // Start folder of the save-report dialog: the desktop folder when it
    // exists, else the home folder, so the dialog never opens on a missing one.
    static QString desktopPath();
    static QFont monospaceFont();
    // The yellow warning triangle of tabs whose section has problems; painted once.
    static QIcon warningIcon();

    static QImage stackImages(const QList<QImage>& images);
    static float devicePixelRatio();
    static void setImageDpi(QImage& image);
    static QImage renderWidget(QWidget* widget);
};
