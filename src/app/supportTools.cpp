#include "app/supportTools.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int labelWidth = 20;
constexpr int subLabelWidth = 10;

int roundHalfAway(double d)
{
    return d >= 0.0 ? int(d + 0.5) : int(d - 0.5);
}

QString padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}

// Drops every "<" with all up to the next ">" (a tag); a "<" without a ">"
// after it stays, as it is no tag.
QString withoutTags(const QString& text)
{
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        result.append(QStringView(text).mid(from, open - from));
        from = close + 1;
    }
    result.append(QStringView(text).mid(from));
    return result;
}

QString valueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return SupportTools::yesNo(value.toBool());
    return value.toString();
}

// Without a screen (no GUI yet) the images fall back to their plain pixel size.
double primaryRatio()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? double(float(screen->devicePixelRatio())) : 1.0;
}

QImage transparentImage(QSize logicalSize)
{
    const double r = primaryRatio();
    QImage image(roundHalfAway(logicalSize.width() * r), roundHalfAway(logicalSize.height() * r),
                 QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    SupportTools::setImageDpi(image);
    return image;
}

QImage renderAtSizeHint(QWidget* widget)
{
    QImage image = transparentImage(widget->sizeHint());
    if (image.isNull())
        return image;
    QPainter painter(&image);
    widget->render(&painter, QPoint(0, 0), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

// Dots per metre for one direction: pixels * r * 1000 / millimetres. A one
// pixel edge measures 0 mm, so that direction scales its former density.
int scaledDotsPerMeter(int pixels, int millimetres, int formerDotsPerMeter, double r)
{
    if (millimetres > 0) {
        const double dots = double(pixels) * (r * 1000.0) / double(millimetres);
        if (std::isfinite(dots) && dots < double(std::numeric_limits<int>::max()))
            return int(dots);
    }
    const double dots = double(formerDotsPerMeter) * r;
    if (std::isfinite(dots) && dots >= 1.0 && dots < double(std::numeric_limits<int>::max()))
        return int(dots);
    return formerDotsPerMeter;
}

} // namespace

void SupportTools::appendLine(QString& html, const QString& label, const QVariant& value,
                              const QString& note, const QString& suffix)
{
    QString line = padLabel(label);
    line += valueText(value);
    if (!note.isEmpty()) {
        if (!value.isNull())
            line += QLatin1String(" - ");
        line += note;
    }
    if (!suffix.isEmpty()) {
        line += QLatin1Char(' ');
        line += suffix;
    }
    html += line;
}

void SupportTools::appendBreaks(QString& html, int count)
{
    for (int i = 0; i < count; ++i)
        html += QLatin1String("<br>");
}

void SupportTools::appendIndentedLine(QString& html, const QString& label, const QVariant& value, int width)
{
    QString line = padded(QLatin1String("  ") + label, width);
    if (!value.isNull())
        line += value.toString();
    html += line;
}

void SupportTools::appendSubLine(QString& html, const QString& label, const QString& text)
{
    html += QLatin1String("  ") + padded(label, subLabelWidth) + QLatin1Char(' ') + text;
}

void SupportTools::appendLink(QString& html, const QString& text, const QString& href)
{
    html += link(text, href, QString());
}

void SupportTools::clearText(QString& html)
{
    html.clear();
}

QString SupportTools::pre(const QString& text)
{
    return QLatin1String("<pre>") + text + QLatin1String("</pre>");
}

QString SupportTools::htmlToPlainText(const QString& html)
{
    // Plain string scans, no regular expressions: those refuse to match text
    // that is not valid UTF-16 (a lone surrogate from a file name, say), and
    // the report would then carry all its markup.
    QString t = pre(html);
    t.replace(QLatin1String("<br>"), QLatin1String("\n"));
    t.replace(QLatin1String(">Clear<"), QLatin1String("><"));
    t.replace(QLatin1String(">Remove<"), QLatin1String("><"));
    t.replace(QLatin1String(">Retry<"), QLatin1String("><"));
    t = withoutTags(t);
    // The label shows the characters, not the entities; &amp; last so that
    // an escaped entity text such as "&amp;lt;" stays "&lt;".
    t.replace(QLatin1String("&lt;"), QLatin1String("<"));
    t.replace(QLatin1String("&gt;"), QLatin1String(">"));
    t.replace(QLatin1String("&quot;"), QLatin1String("\""));
    t.replace(QLatin1String("&#39;"), QLatin1String("'"));
    t.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return t;
}

QString SupportTools::padLabel(const QString& label)
{
    return padded(label, labelWidth);
}

QString SupportTools::yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString SupportTools::presentText(bool value)
{
    return value ? QStringLiteral("Present") : QStringLiteral("Not Present");
}

QString SupportTools::escape(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': result += QLatin1String("&amp;"); break;
        case '<': result += QLatin1String("&lt;"); break;
        case '>': result += QLatin1String("&gt;"); break;
        case '"': result += QLatin1String("&quot;"); break;
        case '\'': result += QLatin1String("&#39;"); break;
        default: result += c; break;
        }
    }
    return result;
}

QString SupportTools::safeText(const QString& text, LineBreaks breaks)
{
    QString safe = escape(text);
    for (QChar& c : safe) {
        if (c.category() != QChar::Other_Control)
            continue;
        if (breaks == LineBreaks::Keep && (c == QLatin1Char('\n') || c == QLatin1Char('\t')))
            continue;
        c = QChar(QChar::ReplacementCharacter);
    }
    return safe;
}

QString SupportTools::link(const QString& text, const QString& href, const QString& attributes)
{
    // Qt's HTML reader takes a single-quoted value literally up to the next
    // apostrophe, without decoding entities; a double-quoted value decodes
    // them, so the escaped href comes back exactly as given.
    return QStringLiteral("<a href=\"%1\" %2>%3</a>").arg(escape(href), attributes, escape(text));
}

QString SupportTools::anchorLink(const QString& text, const QString& name)
{
    return link(text, QLatin1Char('#') + name, QString());
}

QString SupportTools::fileLink(const QString& path)
{
    return link(path, QLatin1String("file://") + path, QString());
}

QString SupportTools::removeLink(const QString& name)
{
    return link(QStringLiteral("Remove"), QLatin1Char('#') + name,
                QStringLiteral("style=\"color: #bb0000\";"));
}

float SupportTools::devicePixelRatio()
{
    return float(primaryRatio());
}

QSize SupportTools::scaledSize(QSize size, double factor)
{
    return QSize(roundHalfAway(size.width() * factor), roundHalfAway(size.height() * factor));
}

void SupportTools::setImageDpi(QImage& image)
{
    if (image.isNull())
        return;
    const double r = primaryRatio();
    const int formerX = image.dotsPerMeterX();
    const int formerY = image.dotsPerMeterY();
    image.setDevicePixelRatio(r);
    // widthMM()/heightMM() depend only on the former dots per metre.
    const int x = scaledDotsPerMeter(image.width(), image.widthMM(), formerX, r);
    const int y = scaledDotsPerMeter(image.height(), image.heightMM(), formerY, r);
    image.setDotsPerMeterX(x);
    image.setDotsPerMeterY(y);
}

QImage SupportTools::stackImages(const QList<QImage>& images)
{
    if (images.isEmpty())
        return QImage();
    int width = 0;
    int height = 0;
    for (const QImage& image : images) {
        width = std::max(width, image.width());
        height += image.height();
    }
    QImage canvas = transparentImage(QSize(width, height));
    if (canvas.isNull())
        return canvas;
    int y = 0;
    for (const QImage& image : images) {
        for (int j = 0; j < image.height(); ++j, ++y) {
            if (y >= canvas.height())
                return canvas;
            for (int k = 0; k < image.width() && k < canvas.width(); ++k)
                canvas.setPixelColor(k, y, image.pixelColor(k, j));
        }
    }
    return canvas;
}

QImage SupportTools::renderText(const QString& family, const QString& text)
{
    QLabel label;
    label.setFont(QFont(family));
    label.setText(text);
    // A label never shown keeps the size Qt gives an unshown window (two
    // thirds of the screen), and render() paints only that much of it.
    label.resize(label.sizeHint());
    return renderAtSizeHint(&label);
}

QImage SupportTools::renderWidget(QWidget* widget)
{
    if (!widget)
        return QImage();
    return renderAtSizeHint(widget);
}
