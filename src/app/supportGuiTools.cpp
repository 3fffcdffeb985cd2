/*
 * Main-thread GUI helpers: a warning icon painted once and then reused, the shell's desktop
 * folder, a monospace font request, and forwards of image stacking, pixel ratio, image DPI and
 * widget rendering to SupportTools, so GUI callers use one class.
 */
#include "app/supportGuiTools.h"

#include "app/supportTools.h"
#include "platform/shellFolders.h"

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPoint>

namespace {

// Draws on a transparent 32 by 32 pixmap a yellow triangle with a black, round-jointed outline,
// then a black dot near its base and a three-pixel stroke from y 10 to 16 above it, which together
// form an exclamation mark.
void paintWarningIcon(QIcon& icon)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPen pen(QBrush(Qt::black, Qt::SolidPattern), 2.24, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(QBrush(QColor(248, 212, 82, 255), Qt::SolidPattern));
    const QPoint triangle[3] = {QPoint(16, 2), QPoint(30, 26), QPoint(2, 26)};
    painter.drawPolygon(triangle, 3, Qt::OddEvenFill);

    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.drawEllipse(15, 20, 2, 2);

    pen.setWidth(3);
    painter.setPen(pen);
    const QPoint bar[2] = {QPoint(16, 10), QPoint(16, 16)};
    painter.drawPolygon(bar, 2, Qt::OddEvenFill);

    // QPixmap detaches from a pixmap under an active painter, so the icon
    // keeps the finished drawing.
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    painter.end();
}

} // namespace

QString SupportGuiTools::desktopPath()
{
    return ShellFolders::path(ShellFolders::Folder::Desktop);
}

QFont SupportGuiTools::monospaceFont()
{
    return QFont(QStringLiteral("monospace"), -1, -1, false);
}

QIcon SupportGuiTools::warningIcon()
{
    // The icon is painted only while it is null, so only the first call paints; every later call
    // returns that same icon.
    static QIcon icon;
    if (icon.isNull())
        paintWarningIcon(icon);
    return icon;
}

QImage SupportGuiTools::stackImages(const QList<QImage>& images)
{
    return SupportTools::stackImages(images);
}

float SupportGuiTools::devicePixelRatio()
{
    return SupportTools::devicePixelRatio();
}

void SupportGuiTools::setImageDpi(QImage& image)
{
    SupportTools::setImageDpi(image);
}

QImage SupportGuiTools::renderWidget(QWidget* widget)
{
    return SupportTools::renderWidget(widget);
}
