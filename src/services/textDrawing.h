#pragma once

#include <QString>

#include <optional>

class QFont;
class QFontMetrics;
class QImage;
class QPainter;
class QPoint;
class QPointF;

// Text output helpers: text drawn with a fixed advance per character, drawing
// that tolerates a missing painter, the letter spacing of the fixed-width
// fonts and the process-wide device-pixel-ratio override. GUI thread only.

// Draws each UTF-16 unit of text on its own at (x, y), x growing by spacing
// after each. Nothing happens without a painter.
void drawSpacedText(QPainter* painter, int x, int y, const QString& text, int spacing);
// perCharacter: as drawSpacedText; otherwise the text in one drawText call.
void drawTextWithSpacing(QPainter* painter, int x, int y, const QString& text, bool perCharacter, int spacing);
// The drawing of drawSpacedText; returns the number of UTF-16 units in text.
int drawSpacedTextBySubstring(QPainter* painter, int x, int y, const QString& text, int spacing);

void drawTextIfPainter(QPainter* painter, const QPoint& position, const QString& text);
void drawTextIfPainter(QPainter* painter, const QPointF& position, const QString& text);
void drawTextIfPainter(QPainter* painter, int x, int y, const QString& text);

// Letter spacing, in pixels, that the fixed-width fonts carry at a printer's
// DPI; 2.0 without a DPI and for DPIs not in the table.
float letterSpacingForDpi(std::optional<int> dpi);
// Sets the absolute letter spacing, then widens it by the fraction that puts
// the advance of the probe text "G" on a whole pixel.
void setRoundedLetterSpacing(QFont& font, float spacing);
// Advance of the probe text "G".
int probeAdvance(const QFontMetrics& metrics);
// A null metrics pointer is a programming error and ends the program.
int horizontalAdvanceOrFail(const QFontMetrics* metrics, const QString& text);

// The override when above 0, else the application's device pixel ratio (1.0
// without a GUI application).
double devicePixelRatio();
// Stores ratio (0 or less means no override) and returns it.
double setDevicePixelRatioOverride(double ratio);
// Stores -1.0 and returns it.
double clearDevicePixelRatioOverride();
double highDevicePixelRatio();
// Gives the image devicePixelRatio() and dots per metre to match. A dimension
// the image reports as 0 mm keeps its dots per metre.
void applyDevicePixelRatio(QImage& image);
