#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariant>

class QWidget;

// HTML text and image helpers of the sections, the tabs and the report.
// A section's text is an HTML fragment of padded label/value lines; every
// padded line is built here so all sections line up the same way.
class SupportTools
{
public:
    SupportTools() = delete;

    // Text operations; html is changed in place.
    static void appendLine(QString& html, const QString& label, const QVariant& value = QVariant(),
                           const QString& note = QString(), const QString& suffix = QString());
    static void appendBreaks(QString& html, int count);
    static void appendIndentedLine(QString& html, const QString& label, const QVariant& value, int width);
    static void appendSubLine(QString& html, const QString& label, const QString& text);
    static void appendLink(QString& html, const QString& text, const QString& href);
    static void clearText(QString& html);
    static QString pre(const QString& text);
    static QString htmlToPlainText(const QString& html);
    static QString padLabel(const QString& label);
    static QString yesNo(bool value);
    static QString presentText(bool value);

    // Plain text made safe for HTML text and for single- or double-quoted
    // attribute values: & < > " and ' become entities.
    static QString escape(const QString& text);
    // An outside value (a name, a reply, a file's text) for a section's HTML:
    // escaped, and every control character but the line breaks and tabs
    // that Keep leaves replaced by U+FFFD, so none reaches the report, the
    // clipboard or the mail body. A one-line value replaces those too.
    enum class LineBreaks { Keep, Replace };
    static QString safeText(const QString& text, LineBreaks breaks = LineBreaks::Keep);

    // Link operations. text and href are plain text (escaped here, so a path
    // holding an apostrophe or an ampersand comes back whole from the label);
    // attributes is raw markup placed into the opening tag.
    static QString link(const QString& text, const QString& href, const QString& attributes = QString());
    static QString anchorLink(const QString& text, const QString& name);
    static QString fileLink(const QString& path);
    static QString removeLink(const QString& name);

    // Image operations, at the primary screen's device pixel ratio.
    static float devicePixelRatio();
    static QSize scaledSize(QSize size, double factor);
    static void setImageDpi(QImage& image);
    static QImage stackImages(const QList<QImage>& images);
    static QImage renderText(const QString& family, const QString& text);
    static QImage renderWidget(QWidget* widget);
};
