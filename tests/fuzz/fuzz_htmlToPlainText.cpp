// Turns arbitrary section text into report text. The input is read as raw
// UTF-16 code units, so lone surrogates and other invalid text occur. Besides
// crashes it checks that no tag survives and that valid text gives what the
// regular-expression form of the conversion gives.
#include "app/supportTools.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

QString byExpressions(const QString& html)
{
    QString t = SupportTools::pre(html);
    t.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    t.replace(QRegularExpression(QStringLiteral(">Clear<")), QStringLiteral("><"));
    t.replace(QRegularExpression(QStringLiteral(">Remove<")), QStringLiteral("><"));
    t.replace(QRegularExpression(QStringLiteral(">Retry<")), QStringLiteral("><"));
    t.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    t.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    t.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    t.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    t.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    t.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString html(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        html[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    const QString plain = SupportTools::htmlToPlainText(html);
    // Every "<" is closed at the latest by the wrapper's end, so only an
    // entity can bring one back.
    if (!html.contains(QLatin1Char('&')) && plain.contains(QLatin1Char('<')))
        std::abort();
    if (html.isValidUtf16() && plain != byExpressions(html))
        std::abort();
    return 0;
}
