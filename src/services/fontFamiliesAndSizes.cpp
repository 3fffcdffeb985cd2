/*
 * Keeps the process-wide DPI state behind the font sizes in one function-local static: a lazily
 * measured screen DPI, a cache of scaled pixel sizes and a DPI source that tests can replace.
 * scaledPixelSize answers from the cache, otherwise through applyDpiScale, which reads the DPI
 * through screenDpi on first need.
 */
#include "services/fontFamiliesAndSizes.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <cmath>

namespace {

struct DpiScale
{
    std::optional<double> screenDpi;
    QHash<int, int> pixelSizeCache;
    std::function<std::optional<QPointF>()> logicalDpiSource;
};

DpiScale& dpiScale()
{
    static DpiScale instance;
    return instance;
}

std::optional<QPointF> primaryScreenLogicalDpi()
{
    // Without a QGuiApplication, as under a plain QCoreApplication or none, primaryScreen is not
    // called and there is no screen.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    if (!screen)
        return std::nullopt;
    return QPointF(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
}

double screenDpi()
{
    DpiScale& scale = dpiScale();
    if (!scale.screenDpi) {
        const std::optional<QPointF> dpi =
            scale.logicalDpiSource ? scale.logicalDpiSource() : primaryScreenLogicalDpi();
        // The x and y logical DPI are averaged, so 96 and 120 give 108; no screen gives 96, which
        // leaves every size unchanged.
        scale.screenDpi = dpi ? (dpi->x() + dpi->y()) * 0.5 : 96.0;
    }
    return *scale.screenDpi;
}

const QString& probeText()
{
    static const QString text = QStringLiteral("G");
    return text;
}

} // namespace

QString embeddedFixedFamilyName()
{
    return QStringLiteral("LiberationMono");
}

QStringList fixedFamilyCandidates()
{
    return {QStringLiteral("Consolas"), QStringLiteral("Lucida Sans Typewriter"), QStringLiteral("Courier"),
            QStringLiteral("Courier New"), QStringLiteral("monospace")};
}

QString defaultFontFamilyName()
{
    return QStringLiteral("Verdana");
}

int applyDpiScale(int size)
{
    const double dpi = screenDpi();
    if (dpi == 96.0)
        return size;
    // At 144 DPI, size 11 gives 144 / 96 x 11 = 16.5, rounded to 17; a size of 0 or below stays at
    // 0 or below and is raised to 1.
    const int scaled = static_cast<int>(std::round(dpi / 96.0 * size));
    return scaled < 1 ? 1 : scaled;
}

int scaledPixelSize(int size)
{
    DpiScale& scale = dpiScale();
    const auto cached = scale.pixelSizeCache.constFind(size);
    if (cached != scale.pixelSizeCache.constEnd())
        return cached.value();
    const int scaled = applyDpiScale(size);
    scale.pixelSizeCache.insert(size, scaled);
    return scaled;
}

int scaledPixelSize10()
{
    return scaledPixelSize(10);
}

int scaledPixelSize11()
{
    return scaledPixelSize(11);
}

int scaledPixelSize12()
{
    return scaledPixelSize(12);
}

int scaledPixelSize13()
{
    return scaledPixelSize(13);
}

int scaledPixelSize14()
{
    return scaledPixelSize(14);
}

QFont scaledDefaultFont()
{
    QFont font;
    font.setPixelSize(scaledPixelSize(11));
    return font;
}

const QString& letterSpacingProbeText()
{
    return probeText();
}

QString& fixedFamilyNameCache()
{
    // Shared with FontLibrary, which fills it once it settles on a family; resetDpiScaleForTesting
    // leaves it as it is.
    static QString name;
    return name;
}

void resetDpiScaleForTesting(std::function<std::optional<QPointF>()> logicalDpiSource)
{
    DpiScale& scale = dpiScale();
    scale.screenDpi.reset();
    scale.pixelSizeCache.clear();
    scale.logicalDpiSource = std::move(logicalDpiSource);
}
