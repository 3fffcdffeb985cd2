#pragma once

#include "app/baseApplication.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QPaintDevice;

// The application's standard fonts: two families, four styles and nine sizes,
// each font with shared metrics, made once for the screen or for one paint
// device (a printer or an SVG generator). Also the size vocabulary of the
// font-size setting, stepping and interpolating between sizes, and the
// fixed-width font files installed beside the program. GUI thread only.
class FontLibrary : public GlobalResource
{
public:
    enum FontFamily : int { SERIF = 0, FIXED_WIDTH = 1 };
    struct FontStyle
    {
        enum : int { NORMAL = 0, ITAL = 1, BOLD = 2, BOLD_ITAL = 3 };
    };
    struct FontSize
    {
        enum : int { MICRO = 0, SMALLEST, SMALLER, SMALL, NORMAL, BIG, BIGGER, BIGGEST, JUMBO };
    };

    // Destination 1 for a QPrinter, 5 for a QSvgGenerator, else 0 (screen).
    explicit FontLibrary(QPaintDevice* device);
    // For the screen; destination -1 is 0. Destination 4 uses "Roboto" as
    // its fixed-width family.
    explicit FontLibrary(int destination);
    ~FontLibrary() override;

    // The process-wide screen library and the "Roboto" one, made on first
    // use and deleted by the application at shutdown; null afterwards.
    static FontLibrary* instance();
    static FontLibrary* robotoInstance();

    // An index out of range stands for SERIF, NORMAL, MICRO.
    QFont& font(int family, int style, int size);
    QSharedPointer<QFontMetrics>& metrics(int family, int style, int size);
    // family x 36 + style x 9 + size; 0 when the sum is outside 0 to 71.
    static int fontIndex(int family, int style, int size);
    static int fontCount();

    int destination() const;
    double scale() const;
    static double printerScale();
    static double scaleFor(const QPaintDevice* printer);
    QPaintDevice* paintDevice() const;

    // Setting name to size index, case-sensitive; 4 ("normal") for any other.
    static int sizeFromName(const QString& name);
    // "normal" for an index outside 0 to 8.
    static const char* sizeName(int size);
    // "?" for an index outside 0 to 8.
    static QString translatedSizeName(int size);
    // Without the flag the steps stop at SMALLEST (down) and BIGGEST (up).
    static int smallerSize(int size, bool allowMicro);
    static int largerSize(int size, bool allowJumbo);
    static int basePixelSize(int family, int size);
    static int interpolatedPixelSize(int family, float size);
    static int smallerPixelSize(int family, int pixelSize, int steps);

    // The fixed-width family, loading the installed font files on first use;
    // empty when neither they nor any candidate family is available.
    static QString fixedFamilyName();
    static QStringList fixedFamilyNames();
    // The installed font file for style 0 (regular) or 1 (bold); empty for
    // any other.
    static QString applicationFontPath(int style);
    static void loadApplicationFonts();
    // A pixel-sized font shrunk by the printer scale and bound to the device;
    // a font sized in points keeps its size. Without a device: unchanged.
    static QFont fontForDevice(QFont font, QPaintDevice* device);

    bool isDestination1345() const;
    bool isNotDestination145() const;

    void dump() const;
    static QString glyphReport(const QFontMetrics& metrics, QChar character, const QString& label);

    static QString tr(const char* sourceText, const char* disambiguation = nullptr, int n = -1)
    {
        return QCoreApplication::translate("FontLibrary", sourceText, disambiguation, n);
    }

private:
    void build(QPaintDevice* device);

    int destination_ = 0;
    QPaintDevice* printer = nullptr;
    double scale_ = 1.0;
    QList<QFont> fonts;
    QList<QSharedPointer<QFontMetrics>> metrics_;
};

// Enrols a library for deletion at shutdown; nothing for null.
void registerFontLibrary(FontLibrary* library);

// The font with the fixed-width family and, with the flag, the rounded letter
// spacing of the screen.
QFont fixedFont(QFont font, bool withSpacing);
QFont fixedFont(bool withSpacing);
QFont fixedFont(QFont font, int pixelSize, bool withSpacing);

// The HTML link element of the web-font stylesheet.
QString fontStylesheetLink();
