#pragma once

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The font families the product relies on, and design pixel sizes scaled to
// the primary screen's logical DPI.

// Base name of the fixed-width font files embedded under ":/Fonts/".
QString embeddedFixedFamilyName();
// Installed fixed-width families, in order of preference.
QStringList fixedFamilyCandidates();
// The user-interface family.
QString defaultFontFamilyName();

// size x (logical DPI / 96), rounded half away from zero, at least 1; size
// itself at 96 DPI. The DPI is read once per process and every size is
// computed once. Main thread only.
int scaledPixelSize(int size);
int scaledPixelSize10();
int scaledPixelSize11();
int scaledPixelSize12();
int scaledPixelSize13();
int scaledPixelSize14();
// A default font with the pixel size scaledPixelSize(11).
QFont scaledDefaultFont();
// The scaling of scaledPixelSize without its cache. Reads the DPI first when
// no scaledPixelSize call has done so yet.
int applyDpiScale(int size);

// The one-letter text whose advance the letter-spacing helpers measure.
const QString& letterSpacingProbeText();
// The fixed family the font library settled on; empty until it decides.
QString& fixedFamilyNameCache();

// Tests: replaces the source of the primary screen's logical DPI (x and y;
// no value = no primary screen) and forgets the DPI and the scaled sizes.
// nullptr restores the real screen.
void resetDpiScaleForTesting(std::function<std::optional<QPointF>()> logicalDpiSource);
