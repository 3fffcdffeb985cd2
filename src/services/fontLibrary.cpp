/*
 * Builds one table of fonts and font metrics per output destination, covering two families, four
 * styles and nine named sizes, and answers size arithmetic over those sizes. build fills the table
 * once. It takes base pixel sizes from the serif and fixed-width arrays and scales them for a
 * printer, or for the screen DPI when no paint device is given. The fixed-width family is found
 * once per process, embedded files first and installed candidates after. It is kept in
 * fixedFamilyNameCache, which the free fixedFont helpers also read.
 */
#include "services/fontLibrary.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/fontFamiliesAndSizes.h"
#include "services/textDrawing.h"
#include "services/webLinks.h"

#include <QDebug>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPaintDevice>
#include <QPointer>
#include <QPrinter>
#include <QSvgGenerator>

#include <algorithm>
#include <optional>

namespace {

const int familyCount = 2;
const int styleCount = 4;
const int sizeCount = 9;
// 72 entries, laid out by fontIndex family first, then style, then size.
const int tableSize = familyCount * styleCount * sizeCount;

const int destinationScreen = 0;
const int destinationPrinter = 1;
const int destinationRoboto = 4;
const int destinationSvg = 5;

// Indexed by size, so the array order is the size order that sizeFromName and sizeName rely on.
const char* const sizeNames[sizeCount] = {"micro", "smallest", "smaller", "small", "normal",
                                          "big",   "bigger",   "biggest", "jumbo"};
// Marked under the FontLibrary context, the same context tr uses in translatedSizeName.
const char* const sizeDisplayNames[sizeCount] = {
    QT_TRANSLATE_NOOP("FontLibrary", "Micro"),   QT_TRANSLATE_NOOP("FontLibrary", "Smallest"),
    QT_TRANSLATE_NOOP("FontLibrary", "Smaller"), QT_TRANSLATE_NOOP("FontLibrary", "Small"),
    QT_TRANSLATE_NOOP("FontLibrary", "Normal"),  QT_TRANSLATE_NOOP("FontLibrary", "Big"),
    QT_TRANSLATE_NOOP("FontLibrary", "Bigger"),  QT_TRANSLATE_NOOP("FontLibrary", "Biggest"),
    QT_TRANSLATE_NOOP("FontLibrary", "Jumbo")};
// Design pixel sizes per size index, before printer or DPI scaling; equal neighbours make
// smallerPixelSize skip interpolation between them.
const int serifPixels[sizeCount] = {9, 9, 10, 11, 12, 14, 16, 21, 26};
const int fixedWidthPixels[sizeCount] = {10, 10, 11, 12, 14, 16, 18, 24, 30};

// Real font files are a few megabytes; anything far larger is not one, and
// the font database would read all of it into memory.
const qint64 maxFontFileSize = 64 * 1024 * 1024;

bool isSizeIndex(int size)
{
    return size >= 0 && size < sizeCount;
}

// Adds a font file to the application's fonts; -1 when it cannot. Only a
// regular file is handed on: the font database reads it whole, which on a
// named pipe would wait forever.
int addFontFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxFontFileSize) {
        qDebug() << "No font file at" << path;
        return -1;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        qDebug() << "Cannot add the font file" << path;
    return id;
}

FontLibrary* makeInstance(int destination)
{
    auto* library = new FontLibrary(destination);
    registerFontLibrary(library);
    return library;
}

} // namespace

// A printer gets the printer destination and is kept as the device whose DPI and scale build uses.
// An SVG generator gets the SVG destination with no printer kept. Any other device changes
// neither. Each device binds the fonts in build.
FontLibrary::FontLibrary(QPaintDevice* device)
{
    if (dynamic_cast<QPrinter*>(device)) {
        destination_ = destinationPrinter;
        printer = device;
    } else if (dynamic_cast<QSvgGenerator*>(device)) {
        destination_ = destinationSvg;
    }
    build(device);
}

// -1 means the screen; with no device, build scales the sizes to the screen DPI.
FontLibrary::FontLibrary(int destination)
    : destination_(destination == -1 ? destinationScreen : destination)
{
    build(nullptr);
}

FontLibrary::~FontLibrary() = default;

FontLibrary* FontLibrary::instance()
{
    // Made on the first call only; once the application deletes it, the QPointer reads null and no
    // new one is made.
    static QPointer<FontLibrary> pointer(makeInstance(destinationScreen));
    return pointer.data();
}

FontLibrary* FontLibrary::robotoInstance()
{
    // Same single-creation rule, for the destination whose fixed-width entries use Roboto.
    static QPointer<FontLibrary> pointer(makeInstance(destinationRoboto));
    return pointer.data();
}

void FontLibrary::build(QPaintDevice* device)
{
    scale_ = destination_ == destinationPrinter && printer ? printerScale() : 1.0;
    fonts = QList<QFont>(tableSize);
    metrics_ = QList<QSharedPointer<QFontMetrics>>(tableSize);
    // The letter spacing follows the printer's horizontal DPI, or the default without a printer,
    // and is computed once for the whole table.
    const std::optional<int> dpi = printer ? std::optional<int>(printer->logicalDpiX()) : std::nullopt;
    const float spacing = letterSpacingForDpi(dpi);
    // Serif fonts lose hinting on displays whose device pixel ratio is below 2.
    const bool hinted = devicePixelRatio() >= 2.0;
    for (int family = 0; family < familyCount; ++family) {
        for (int style = 0; style < styleCount; ++style) {
            for (int size = 0; size < sizeCount; ++size) {
                // Only a printer library has a scale below 1: the serif entry of 12 px becomes 9
                // px at 0.75, and the max with 1 keeps the smallest results at least 1 px.
                int pixels = std::max(1, int(basePixelSize(family, size) * scale_));
                QFont font;
                if (family == SERIF) {
                    font = QFont(defaultFontFamilyName(), -1, -1, false);
                    if (!hinted)
                        font.setHintingPreference(QFont::PreferNoHinting);
                } else if (destination_ == destinationRoboto) {
                    font = QFont(QStringLiteral("Roboto"), -1, -1, false);
                } else {
                    // Without any fixed-width family Qt's default stays.
                    const QString fixedFamily = fixedFamilyName();
                    if (!fixedFamily.isEmpty())
                        font.setFamily(fixedFamily);
                }
                // Without a device the size is a screen size and goes through the cached DPI
                // scaling; fonts bound to a device keep their pixel count.
                if (!device)
                    pixels = scaledPixelSize(pixels);
                font.setPixelSize(pixels);
                if (style == FontStyle::ITAL || style == FontStyle::BOLD_ITAL)
                    font.setStyle(QFont::StyleItalic);
                if (style == FontStyle::BOLD || style == FontStyle::BOLD_ITAL)
                    font.setWeight(QFont::Bold);
                // The spacing is set after the size and style, because the rounding measures the
                // font as it will be drawn.
                if (family == FIXED_WIDTH)
                    setRoundedLetterSpacing(font, spacing);
                const int index = fontIndex(family, style, size);
                fonts[index] = device ? QFont(font, device) : font;
                // The metrics measure the stored font, after it has been bound to the device.
                metrics_[index] = QSharedPointer<QFontMetrics>::create(fonts.at(index));
            }
        }
    }
}

QFont& FontLibrary::font(int family, int style, int size)
{
    return fonts[fontIndex(family, style, size)];
}

QSharedPointer<QFontMetrics>& FontLibrary::metrics(int family, int style, int size)
{
    return metrics_[fontIndex(family, style, size)];
}

// An out-of-range result maps to slot 0 rather than past the table. For family 1, style 2, size 3:
// 36 + 18 + 3 = 57.
int FontLibrary::fontIndex(int family, int style, int size)
{
    // 64 bits: the sum of far-out arguments must not wrap into the range.
    const qint64 index = qint64(family) * styleCount * sizeCount + qint64(style) * sizeCount + size;
    return index < 0 || index >= tableSize ? 0 : int(index);
}

int FontLibrary::fontCount()
{
    return tableSize;
}

int FontLibrary::destination() const
{
    return destination_;
}

double FontLibrary::scale() const
{
    return scale_;
}

double FontLibrary::printerScale()
{
    return 0.75;
}

// printerScale for any non-null device, 1 for none.
double FontLibrary::scaleFor(const QPaintDevice* printer)
{
    return printer ? printerScale() : 1.0;
}

// The printer given at construction; null for every other library.
QPaintDevice* FontLibrary::paintDevice() const
{
    return printer;
}

// Exact, case-sensitive match against sizeNames; an unknown name gives NORMAL.
int FontLibrary::sizeFromName(const QString& name)
{
    for (int size = 0; size < sizeCount; ++size) {
        if (name == QLatin1String(sizeNames[size]))
            return size;
    }
    return FontSize::NORMAL;
}

const char* FontLibrary::sizeName(int size)
{
    return sizeNames[isSizeIndex(size) ? size : int(FontSize::NORMAL)];
}

QString FontLibrary::translatedSizeName(int size)
{
    return isSizeIndex(size) ? tr(sizeDisplayNames[size]) : QStringLiteral("?");
}

// Unknown sizes go to NORMAL. Without allowMicro, SMALLEST and below stay where they are;
// otherwise the size steps down and stops at 0.
int FontLibrary::smallerSize(int size, bool allowMicro)
{
    if (!isSizeIndex(size))
        return FontSize::NORMAL;
    if (size <= FontSize::SMALLEST && !allowMicro)
        return size;
    return std::max(size - 1, 0);
}

// Unknown sizes go to NORMAL. Without allowJumbo, BIGGEST and above stay where they are; otherwise
// the size steps up and stops at JUMBO.
int FontLibrary::largerSize(int size, bool allowJumbo)
{
    if (!isSizeIndex(size))
        return FontSize::NORMAL;
    if (size >= FontSize::BIGGEST && !allowJumbo)
        return size;
    return std::min(size + 1, int(FontSize::JUMBO));
}

int FontLibrary::basePixelSize(int family, int size)
{
    // An out-of-range size reads the jumbo entry, and any family other than SERIF reads the
    // fixed-width table.
    const int index = isSizeIndex(size) ? size : int(FontSize::JUMBO);
    return family == SERIF ? serifPixels[index] : fixedWidthPixels[index];
}

int FontLibrary::interpolatedPixelSize(int family, float size)
{
    // Written so that NaN lands on 0 too.
    if (!(size >= 0.0f))
        size = 0.0f;
    if (size > float(FontSize::JUMBO))
        size = float(FontSize::JUMBO);
    const int lower = int(size);
    const float fraction = size - float(lower);
    if (fraction > 0.0f && lower < FontSize::JUMBO)
        return int(float(basePixelSize(family, lower + 1)) * fraction
                   + float(basePixelSize(family, lower)) * (1.0f - fraction));
    return basePixelSize(family, lower);
}

// Places pixelSize on the size scale as a fractional index, then interpolates steps below it. For
// serif 13 px, the first base not below it is 14 at index 5, with 12 below, so the position is 4 +
// 1/2 = 4.5. One step down is 3.5, which gives 11 px. A size above every entry keeps the JUMBO
// position.
int FontLibrary::smallerPixelSize(int family, int pixelSize, int steps)
{
    float position = float(FontSize::JUMBO);
    for (int i = 0; i <= sizeCount; ++i) {
        const int base = basePixelSize(family, i);
        if (base < pixelSize)
            continue;
        position = float(i);
        if (base != pixelSize && i > 0) {
            const int below = basePixelSize(family, i - 1);
            if (below != base)
                position = float((i - 1) + double(pixelSize - below) / double(base - below));
        }
        break;
    }
    if (position < 0.0f)
        position = float(FontSize::JUMBO);
    return interpolatedPixelSize(family, std::max(position - float(steps), 0.0f));
}

// While no family has been found the cache stays empty, so each call tries loading again.
QString FontLibrary::fixedFamilyName()
{
    if (fixedFamilyNameCache().isEmpty())
        loadApplicationFonts();
    return fixedFamilyNameCache();
}

QStringList FontLibrary::fixedFamilyNames()
{
    QStringList names;
    const QString fixed = fixedFamilyName();
    if (!fixed.isEmpty())
        names.append(fixed);
    names.append(fixedFamilyCandidates());
    return names;
}

QString FontLibrary::applicationFontPath(int style)
{
    const char* suffix = nullptr;
    if (style == 0)
        suffix = "-Regular";
    else if (style == 1)
        suffix = "-Bold";
    else
        return QString();
    // Style 0 gives the Fonts install folder plus LiberationMono-Regular.ttf, style 1 the -Bold
    // file, and any other style an empty path.
    return QStringLiteral("%1/%2.ttf")
        .arg(FileDirTools::installFilePath(QStringLiteral("Fonts")), embeddedFixedFamilyName() + QLatin1String(suffix));
}

void FontLibrary::loadApplicationFonts()
{
    QString& name = fixedFamilyNameCache();
    if (!name.isEmpty())
        return;
    // Both embedded files are added even once a name is known; the name comes from the first file
    // the database accepts and reports a family for.
    for (int style = 0; style < 2; ++style) {
        const int id = addFontFile(applicationFontPath(style));
        if (name.isEmpty()) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                name = families.first();
        }
    }
    if (!name.isEmpty())
        return;
    // Only when no embedded file gave a family: the first installed candidate for which the
    // database knows any style.
    const QStringList candidates = fixedFamilyCandidates();
    for (const QString& candidate : candidates) {
        if (!QFontDatabase::styles(candidate).isEmpty()) {
            name = candidate;
            return;
        }
    }
}

// Pixel sizes are scaled by printerScale for any device, not only a printer, so 16 px becomes 12;
// the result is bound to the device.
QFont FontLibrary::fontForDevice(QFont font, QPaintDevice* device)
{
    if (!device)
        return font;
    // A point size already means the same on every device.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * printerScale())));
    return QFont(font, device);
}

bool FontLibrary::isDestination1345() const
{
    return destination_ == 1 || destination_ == 3 || destination_ == 4 || destination_ == 5;
}

bool FontLibrary::isNotDestination145() const
{
    return destination_ != 1 && destination_ != 4 && destination_ != 5;
}

void FontLibrary::dump() const
{
    qDebug() << "===FONT LIBRARY===";
    qDebug() << "destination:" << destination_;
    qDebug() << "scale factor: " << scale_;
    qDebug() << "fonts available: " << tableSize;
    for (int family = 0; family < familyCount; ++family) {
        for (int style = 0; style < styleCount; ++style) {
            for (int size = 0; size < sizeCount; ++size) {
                const int index = fontIndex(family, style, size);
                const QFont& font = fonts.at(index);
                const QFontMetrics& fontMetrics = *metrics_.at(index);
                qDebug() << "font index=" << index << "pSize"
                         << std::max(1, int(basePixelSize(family, size) * scale_)) << "font" << font.toString()
                         << "metric height" << fontMetrics.height() << "metric g horizontalAdvance (char)"
                         << fontMetrics.horizontalAdvance(QLatin1Char('G'))
                         << "metric g horizontalAdvance (string)" << probeAdvance(fontMetrics) << "spacing"
                         << font.letterSpacing() << "family" << font.family() << "exactMatch"
                         << font.exactMatch() << glyphReport(fontMetrics, QChar(0x00AE), QStringLiteral("(r)"))
                         << glyphReport(fontMetrics, QChar(0x2122), QStringLiteral("(tm)"))
                         << glyphReport(fontMetrics, QChar(0x02B9), QStringLiteral("prime"))
                         << glyphReport(fontMetrics, QChar(0x03B1), QStringLiteral("alpha"))
                         << glyphReport(fontMetrics, QChar(0x03B2), QStringLiteral("beta"));
            }
        }
    }
}

// Joins the label, the code point in upper-case hex and whether the font has that glyph, e.g.
// "(r)(0xAE)=1".
QString FontLibrary::glyphReport(const QFontMetrics& metrics, QChar character, const QString& label)
{
    return QStringLiteral("%1(0x%2)=%3")
        .arg(label, QString::number(character.unicode(), 16).toUpper(), metrics.inFont(character) ? QStringLiteral("1") : QStringLiteral("0"));
}

// A null library is ignored.
void registerFontLibrary(FontLibrary* library)
{
    if (library)
        registerGlobalResource(library);
}

namespace {

// The fixed family on font, then the pixel size when one is given, then the
// spacing: the rounding measures the font at its final size.
QFont withFixedFamily(QFont font, std::optional<int> pixelSize, bool withSpacing)
{
    // The first call builds the screen table.
    FontLibrary::instance();
    const QString family = FontLibrary::fixedFamilyName();
    if (!family.isEmpty())
        font.setFamily(family);
    if (pixelSize)
        font.setPixelSize(*pixelSize);
    // The spacing uses the default DPI, as the screen table does, whatever device the font is
    // later drawn on.
    if (withSpacing)
        setRoundedLetterSpacing(font, letterSpacingForDpi(std::nullopt));
    return font;
}

} // namespace

QFont fixedFont(QFont font, bool withSpacing)
{
    return withFixedFamily(std::move(font), std::nullopt, withSpacing);
}

QFont fixedFont(bool withSpacing)
{
    return withFixedFamily(QFont(), std::nullopt, withSpacing);
}

QFont fixedFont(QFont font, int pixelSize, bool withSpacing)
{
    return withFixedFamily(std::move(font), pixelSize, withSpacing);
}

// An HTML stylesheet link whose href, between single quotes, is WebLinks::urlString(100) inserted
// as it is.
QString fontStylesheetLink()
{
    return QStringLiteral("<link href='%1' rel='stylesheet' type='text/css'>").arg(WebLinks::urlString(100));
}
