/*
 * Draws text through a painter that may be null, either in one call or one UTF-16 unit at a time
 * at a fixed pitch, and picks and rounds the letter spacing of fixed-width fonts. It also keeps a
 * process-wide device-pixel-ratio override, which devicePixelRatio() checks before the GUI
 * application, and applyDevicePixelRatio() writes that ratio and matching dots per metre onto an
 * image.
 */
#include "services/textDrawing.h"

#include "app/fatalDebug.h"
#include "services/fontFamiliesAndSizes.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

namespace {

// A value of 0 or less means no override; -1.0 is the cleared state.
double devicePixelRatioOverride = -1.0;

// Dots per metre for size pixels over sizeMM millimetres at ratio; empty when
// the image reports 0 mm or the result has no int value.
std::optional<int> dotsPerMeter(int size, double ratio, int sizeMM)
{
    if (sizeMM <= 0)
        return std::nullopt;
    // Example: 200 pixels at ratio 2.0 over 50 mm gives 200 * 2 * 1000 / 50 = 8000 dots per metre.
    const double dots = size * ratio * 1000 / sizeMM;
    // The negated range test also rejects NaN, and the upper bound is max + 1 so that values just
    // below it still truncate into int.
    if (!(dots >= std::numeric_limits<int>::min() && dots < double(std::numeric_limits<int>::max()) + 1))
        return std::nullopt;
    return int(dots);
}

} // namespace

void drawSpacedText(QPainter* painter, int x, int y, const QString& text, int spacing)
{
    drawSpacedTextBySubstring(painter, x, y, text, spacing);
}

void drawTextWithSpacing(QPainter* painter, int x, int y, const QString& text, bool perCharacter, int spacing)
{
    if (perCharacter)
        drawSpacedText(painter, x, y, text, spacing);
    else
        drawTextIfPainter(painter, x, y, text);
}

int drawSpacedTextBySubstring(QPainter* painter, int x, int y, const QString& text, int spacing)
{
    if (painter) {
        // 64 bits: a long text with a wide spacing runs past the int range,
        // where nothing is visible any more.
        qint64 position = x;
        // The loop stops once position leaves the int range, so the cast below never overflows;
        // the units left over are not drawn, yet the full length is still returned.
        for (qsizetype i = 0; i < text.size() && position <= std::numeric_limits<int>::max()
                              && position >= std::numeric_limits<int>::min();
             ++i) {
            painter->drawText(int(position), y, text.mid(i, 1));
            position += spacing;
        }
    }
    return int(text.size());
}

void drawTextIfPainter(QPainter* painter, const QPoint& position, const QString& text)
{
    if (painter)
        painter->drawText(position, text);
}

void drawTextIfPainter(QPainter* painter, const QPointF& position, const QString& text)
{
    if (painter)
        painter->drawText(position, text);
}

void drawTextIfPainter(QPainter* painter, int x, int y, const QString& text)
{
    if (painter)
        painter->drawText(x, y, text);
}

float letterSpacingForDpi(std::optional<int> dpi)
{
    if (!dpi)
        return 2.0f;
    // Any DPI not listed, including 0 and negative values, falls to the default of 2.0.
    switch (*dpi) {
    case 144:
    case 168:
    case 192:
    case 216:
        return 1.0f;
    case 240:
        return 0.75f;
    case 288:
    case 336:
        return 0.5f;
    default:
        return 2.0f;
    }
}

void setRoundedLetterSpacing(QFont& font, float spacing)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    // This is measured after the new spacing is set, so the advance already includes it.
    const double advance = QFontMetricsF(font).horizontalAdvance(letterSpacingProbeText());
    const double current = font.letterSpacing();
    // This adds the distance to the next whole pixel. For example, an advance of 7.3 with spacing
    // 1.0 gives 1.0 + 8 - 7.3 = 1.7, which brings the one-character probe's advance to 8.0.
    font.setLetterSpacing(QFont::AbsoluteSpacing, std::ceil(advance) - advance + current);
}

int probeAdvance(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(letterSpacingProbeText());
}

int horizontalAdvanceOrFail(const QFontMetrics* metrics, const QString& text)
{
    if (!metrics) {
        fatalDebug() << "provided null metrics";
        return 0;
    }
    return metrics->horizontalAdvance(text);
}

double devicePixelRatio()
{
    if (devicePixelRatioOverride > 0)
        return devicePixelRatioOverride;
    // qobject_cast yields null when there is no application or only a core one, and then 1.0 is
    // used.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

double setDevicePixelRatioOverride(double ratio)
{
    devicePixelRatioOverride = ratio;
    return devicePixelRatioOverride;
}

double clearDevicePixelRatioOverride()
{
    return setDevicePixelRatioOverride(-1.0);
}

double highDevicePixelRatio()
{
    return 2.0;
}

void applyDevicePixelRatio(QImage& image)
{
    const double ratio = devicePixelRatio();
    image.setDevicePixelRatio(ratio);
    // An image can report 0 mm (no pixels, or more dots per metre than it
    // has pixels per millimetre): that dimension keeps its density.
    if (const std::optional<int> x = dotsPerMeter(image.width(), ratio, image.widthMM()))
        image.setDotsPerMeterX(*x);
    if (const std::optional<int> y = dotsPerMeter(image.height(), ratio, image.heightMM()))
        image.setDotsPerMeterY(*y);
}
