/*
 * Tests the SupportTools helpers with Qt Test: building report lines, escaping outside text, link
 * markup, turning report HTML back into plain text, and scaling, stacking and rendering images at
 * a device pixel ratio. Most checks are data-driven, so each foo_data slot fills rows that the
 * matching foo slot fetches and compares. The primary screen's ratio and geometry cannot change
 * inside one process. For that reason, two tests start this same binary again in a child through
 * TestSupport, with a changed environment: the child branch does the real checks, and the parent
 * requires exit code 0 and the child's PASS line. The private check helpers hold the image checks
 * shared by the ratio-1 run and the ratio-2 child.
 */
#include "app/supportTools.h"
#include "testSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Builds the padded label that appendLine is expected to produce: the label followed by spaces up
// to 20 characters, so "Flag:" (5 characters) gets 15 spaces. Only shorter labels are passed here.
const QString pad20(const QString& label)
{
    return label + QString(20 - label.size(), QLatin1Char(' '));
}

// Summary of every anchor the rich text reader found: the href of the last anchor fragment, the
// joined text of all anchor fragments, and how many separate links there were.
struct Anchor
{
    QString href;
    QString text;
    // Goes up on the first anchor fragment and again each time a fragment's href differs from the
    // previous one. One link split into several fragments therefore still counts as 1.
    int count = 0;
};

// What Qt's rich text reader (the one QLabel uses) makes of the anchors.
Anchor readAnchor(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    Anchor anchor;
    // Walks each block and each fragment in document order and skips fragments without an anchor
    // format, so text around the link adds nothing to the text field.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            // A change of href starts a new link; equal hrefs in a row are taken as one link whose
            // text is joined.
            if (anchor.count == 0 || fragment.charFormat().anchorHref() != anchor.href)
                ++anchor.count;
            anchor.href = fragment.charFormat().anchorHref();
            anchor.text += fragment.text();
        }
    }
    return anchor;
}

// A one-colour ARGB32 image, so a test of stackImages knows exactly which colour every output
// pixel should have.
QImage filled(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Something was drawn: not transparent, and not one flat colour.
bool hasDrawing(const QImage& image)
{
    // A null image leaves both flags false, because the loops never run, so it counts as not
    // drawn.
    bool opaque = false;
    bool varied = false;
    // Every pixel is compared with the top-left one; varied turns true at the first difference,
    // opaque at the first pixel with nonzero alpha.
    const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            opaque = opaque || qAlpha(pixel) > 0;
            varied = varied || pixel != first;
        }
    }
    return opaque && varied;
}


} // namespace

// QTest runs each private slot as one test, in order; a slot with a matching _data slot runs once
// per row that slot adds.
class TestSupportTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows pin the appendLine layout: label padded to 20, then the value (bools as Yes/No), " -
    // note" when both value and note exist, the note alone when there is no value, and " suffix"
    // at the end. For example "value, note, suffix" gives pad20("Label:") + "7 - n s".
    void appendLine_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");

        const QString long25 = QStringLiteral("A label of 25 characters:");
        // Fails the data slot if the sample label is edited away from 25 characters, since that
        // row relies on a label longer than the 20-column pad.
        QCOMPARE(long25.size(), 25);

        // "Number of Screens:" is 18 characters, so two spaces bring it to 20 before the value 2.
        QTest::newRow("number") << "Number of Screens:" << QVariant(qint64(2)) << QString() << QString()
                                << QStringLiteral("Number of Screens:  2");
        // A label already past 20 columns gets no padding and no separator, so the value follows
        // it directly.
        QTest::newRow("long label kept whole") << long25 << QVariant(QStringLiteral("v")) << QString()
                                               << QString() << long25 + QStringLiteral("v");
        QTest::newRow("bool true") << "Flag:" << QVariant(true) << QString() << QString()
                                   << pad20(QStringLiteral("Flag:")) + QStringLiteral("Yes");
        QTest::newRow("bool false") << "Flag:" << QVariant(false) << QString() << QString()
                                    << pad20(QStringLiteral("Flag:")) + QStringLiteral("No");
        QTest::newRow("null value with note") << "Label:" << QVariant() << "x" << QString()
                                              << pad20(QStringLiteral("Label:")) + QStringLiteral("x");
        QTest::newRow("value with note") << "Label:" << QVariant(QStringLiteral("v")) << "n" << QString()
                                         << pad20(QStringLiteral("Label:")) + QStringLiteral("v - n");
        QTest::newRow("value, note, suffix") << "Label:" << QVariant(7) << "n" << "s"
                                             << pad20(QStringLiteral("Label:")) + QStringLiteral("7 - n s");
        // With no value but a suffix, the suffix still gets its leading space, which gives pad20 +
        // " s".
        QTest::newRow("null value with suffix") << "Label:" << QVariant() << QString() << "s"
                                                << pad20(QStringLiteral("Label:")) + QStringLiteral(" s");
        QTest::newRow("label only") << "screen 1:" << QVariant() << QString() << QString()
                                    << pad20(QStringLiteral("screen 1:"));
        QTest::newRow("float") << "ratio=" << QVariant(1.5f) << QString() << QString()
                               << pad20(QStringLiteral("ratio=")) + QStringLiteral("1.5");
    }
    void appendLine()
    {
        QFETCH(QString, label);
        QFETCH(QVariant, value);
        QFETCH(QString, note);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);

        // The existing text checks that appendLine appends to the HTML instead of replacing it,
        // and adds no break of its own.
        QString html = QStringLiteral("before<br>");
        SupportTools::appendLine(html, label, value, note, suffix);
        QCOMPARE(html, QStringLiteral("before<br>") + expected);
    }

    // appendIndentedLine always starts with a two-space indent, pads the label to the given width
    // (0 means no padding), and prints bools as true/false, unlike appendLine's Yes/No.
    void appendIndentedLine_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");

        QTest::newRow("width 0") << "name=" << QVariant(QStringLiteral("DP-1")) << 0
                                 << QStringLiteral("  name=DP-1");
        QTest::newRow("width 20") << "ascent:" << QVariant(12) << 20
                                  << QStringLiteral("  ascent:           12");
        QTest::newRow("bool prints true") << "bold:" << QVariant(true) << 0 << QStringLiteral("  bold:true");
        QTest::newRow("null value") << "00:11:22:33:44:55" << QVariant() << 0
                                    << QStringLiteral("  00:11:22:33:44:55");
        // A label wider than the width is kept whole, and the value follows right after it.
        QTest::newRow("longer than width") << "a long key name here:" << QVariant(1) << 20
                                           << QStringLiteral("  a long key name here:1");
    }
    void appendIndentedLine()
    {
        QFETCH(QString, label);
        QFETCH(QVariant, value);
        QFETCH(int, width);
        QFETCH(QString, expected);

        QString html;
        SupportTools::appendIndentedLine(html, label, value, width);
        QCOMPARE(html, expected);
    }

    // appendBreaks adds nothing for a zero or negative count and one "<br>" per unit otherwise.
    // appendSubLine pads short labels, and a twelve-character label still gets one space before
    // its text.
    void smallTextOperations()
    {
        QString html = QStringLiteral("x");
        SupportTools::appendBreaks(html, 0);
        SupportTools::appendBreaks(html, -3);
        QCOMPARE(html, QStringLiteral("x"));
        SupportTools::appendBreaks(html, 3);
        QCOMPARE(html, QStringLiteral("x<br><br><br>"));

        html.clear();
        SupportTools::appendSubLine(html, QStringLiteral("sub"), QStringLiteral("text"));
        QCOMPARE(html, QStringLiteral("  sub        text"));
        html.clear();
        SupportTools::appendSubLine(html, QStringLiteral("twelve chars"), QStringLiteral("t"));
        QCOMPARE(html, QStringLiteral("  twelve chars t"));

        SupportTools::clearText(html);
        QVERIFY(html.isEmpty());

        QCOMPARE(SupportTools::pre(QStringLiteral("a b")), QStringLiteral("<pre>a b</pre>"));
        QCOMPARE(SupportTools::padLabel(QStringLiteral("Label:")), pad20(QStringLiteral("Label:")));
        QCOMPARE(SupportTools::yesNo(true), QStringLiteral("Yes"));
        QCOMPARE(SupportTools::yesNo(false), QStringLiteral("No"));
        QCOMPARE(SupportTools::presentText(true), QStringLiteral("Present"));
        QCOMPARE(SupportTools::presentText(false), QStringLiteral("Not Present"));
    }

    // Outside text for a section's HTML: escaped, control characters
    // replaced; line breaks and tabs survive only when kept.
    void safeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("oneLine");
        QTest::newRow("plain") << "Name 1" << "Name 1" << "Name 1";
        QTest::newRow("markup") << "a < b & \"c\" 'd' >" << "a &lt; b &amp; &quot;c&quot; &#39;d&#39; &gt;"
                                << "a &lt; b &amp; &quot;c&quot; &#39;d&#39; &gt;";
        QTest::newRow("entity stays text") << "A&amp;B" << "A&amp;amp;B" << "A&amp;amp;B";
        QTest::newRow("escape, bell, delete") << "\x1b[0m\x07\x7f" << "\uFFFD[0m\uFFFD\uFFFD"
                                              << "\uFFFD[0m\uFFFD\uFFFD";
        QTest::newRow("C1 control") << QString("x") + QChar(0x9b) + "2J" << "x\uFFFD2J" << "x\uFFFD2J";
        QTest::newRow("breaks and tabs") << "a\nb\tc\rd" << "a\nb\tc\uFFFDd" << "a\uFFFDb\uFFFDc\uFFFDd";
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "a\uFFFDb" << "a\uFFFDb";
        QTest::newRow("letters beyond ASCII") << "Ünïcödé \u00a0\U0001F600" << "Ünïcödé \u00a0\U0001F600"
                                             << "Ünïcödé \u00a0\U0001F600";
    }
    // The last check feeds the one-line form to htmlToPlainText and expects the five entities
    // decoded. The test's replace chain handles &amp; last, so text such as "A&amp;amp;B" comes
    // back as "A&amp;B", exactly one level down.
    void safeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QFETCH(QString, oneLine);
        QCOMPARE(SupportTools::safeText(text), kept);
        QCOMPARE(SupportTools::safeText(text, SupportTools::LineBreaks::Replace), oneLine);
        // The report turns it back into the text, less the controls.
        QCOMPARE(SupportTools::htmlToPlainText(SupportTools::safeText(text, SupportTools::LineBreaks::Replace)),
                 QString(oneLine).replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&#39;", "'").replace("&amp;", "&"));
    }

    void linkMarkup()
    {
        QCOMPARE(SupportTools::link(QStringLiteral("t"), QStringLiteral("#a"), QString()),
                 QStringLiteral("<a href=\"#a\" >t</a>"));
        QCOMPARE(SupportTools::anchorLink(QStringLiteral("Retry"), QStringLiteral("retryLiveNtp")),
                 QStringLiteral("<a href=\"#retryLiveNtp\" >Retry</a>"));
        QCOMPARE(SupportTools::fileLink(QStringLiteral("/tmp/x")),
                 QStringLiteral("<a href=\"file:///tmp/x\" >/tmp/x</a>"));
        QCOMPARE(SupportTools::removeLink(QStringLiteral("deletePath")),
                 QStringLiteral("<a href=\"#deletePath\" style=\"color: #bb0000\";>Remove</a>"));

        QString html = QStringLiteral("x ");
        SupportTools::appendLink(html, QStringLiteral("t"), QStringLiteral("#b"));
        QCOMPARE(html, QStringLiteral("x <a href=\"#b\" >t</a>"));

        QCOMPARE(SupportTools::escape(QStringLiteral("a&b<c>d\"e'f")),
                 QStringLiteral("a&amp;b&lt;c&gt;d&quot;e&#39;f"));
    }

    // Each href holds characters that mean something in HTML or in URLs; the test demands the very
    // same string back, so link must escape them in a way the rich text reader decodes exactly.
    void linkRoundTrip_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("text");

        QTest::newRow("apostrophe") << "#deletePath/home/u/Bob's files" << "Remove";
        QTest::newRow("apostrophe then more") << "#deletePath/a'/b" << "Remove";
        QTest::newRow("ampersand") << "#deletePath/tmp/a&b" << "Remove";
        QTest::newRow("entity-like text") << "#deletePath/tmp/a&amp;b&#39;" << "Remove";
        QTest::newRow("less and greater") << "#deletePath/tmp/<x>" << "Remove";
        QTest::newRow("double quote") << "#deletePath/tmp/\"q\"" << "Remove";
        QTest::newRow("hash and percent") << "#deletePath/tmp/#1 100%20" << "Remove";
        QTest::newRow("blanks") << "#deletePath/tmp/a  b c " << "Remove";
        // A file link's text is the raw path, so the shown text must also survive apostrophe,
        // ampersand and angle brackets.
        QTest::newRow("file link") << "file:///tmp/it's & <that>" << "/tmp/it's & <that>";
    }
    void linkRoundTrip()
    {
        QFETCH(QString, href);
        QFETCH(QString, text);

        // Text around the link inside pre makes the anchor one fragment among others; a count of 1
        // proves the markup was neither split nor merged with the neighbours.
        const QString html = SupportTools::pre(QStringLiteral("before ")
                                               + SupportTools::link(text, href, QString())
                                               + QStringLiteral(" after"));
        const Anchor anchor = readAnchor(html);
        QCOMPARE(anchor.count, 1);
        QCOMPARE(anchor.href, href);
        QCOMPARE(anchor.text, text);

        // The same through a real label: a click hands back the exact href.
        QLabel label;
        // Zero margin and top-left alignment put the link's first glyph at the label's left edge,
        // so the click at x = 3, half height, lands on the link text.
        label.setTextFormat(Qt::RichText);
        label.setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label.setMargin(0);
        label.setText(SupportTools::pre(SupportTools::link(text, href, QString())));
        label.adjustSize();
        label.show();
        // Mouse events are only delivered once the window is exposed, so the click waits for that.
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        // The spy must exist before the click; exactly one activation with the unchanged href is
        // required.
        QSignalSpy activated(&label, &QLabel::linkActivated);
        QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(3, label.height() / 2));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), href);
    }

    // Checks that the removeLink style survives the rich text reader: the anchor keeps href
    // "#deleteAppData" and text "Remove", and its first character is drawn in #bb0000.
    void removeLinkKeepsStyle()
    {
        const QString html = SupportTools::pre(SupportTools::removeLink(QStringLiteral("deleteAppData")));
        QTextDocument document;
        document.setHtml(html);
        const Anchor anchor = readAnchor(html);
        QCOMPARE(anchor.href, QStringLiteral("#deleteAppData"));
        QCOMPARE(anchor.text, QStringLiteral("Remove"));
        QTextCursor cursor(&document);
        // A cursor's char format is that of the character before it, so moving one step reads the
        // format of the link's first letter "R".
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(0xbb, 0x00, 0x00));
    }

    // Rows fix the conversion rules. Tags are stripped, and only lower-case "<br>" becomes a
    // newline. Links whose text is Retry, Remove or Clear vanish with their text, while other link
    // text stays. Entities are decoded one level, and a "<" with no tag after it drops everything
    // from there on.
    void htmlToPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");

        QTest::newRow("retry link vanishes")
            << QStringLiteral("x") + SupportTools::anchorLink(QStringLiteral("Retry"), QStringLiteral("retryExternalIp"))
                   + QStringLiteral("y")
            << "xy";
        QTest::newRow("break") << "a<br>b" << "a\nb";
        QTest::newRow("upper-case break is only a tag") << "a<BR>b" << "ab";
        QTest::newRow("remove link at start")
            << SupportTools::removeLink(QStringLiteral("deletePath/x")) + QStringLiteral("z") << "z";
        QTest::newRow("clear link at end")
            << QStringLiteral("z") + SupportTools::anchorLink(QStringLiteral("Clear"), QStringLiteral("c")) << "z";
        QTest::newRow("other link words stay")
            << SupportTools::anchorLink(QStringLiteral("Retry now"), QStringLiteral("r")) << "Retry now";
        // From the bare "<" on, the rest is lost, including the later break and "c", so only "a "
        // remains.
        QTest::newRow("bare less-than swallows the rest") << "a < b<br>c" << "a ";
        QTest::newRow("entities decoded")
            << "&lt;b&gt; &quot;q&quot; it&#39;s &amp; done" << "<b> \"q\" it's & done";
        QTest::newRow("escaped entity text stays one level") << "&amp;lt; &amp;amp;" << "&lt; &amp;";
        QTest::newRow("file link shows the path")
            << SupportTools::fileLink(QStringLiteral("/tmp/a'b&c <d>")) << "/tmp/a'b&c <d>";
        // A real report line: "Application Data:" is 17 characters, so three spaces pad it to 20.
        // Then comes the file link's path, " - Present" and the remove link as suffix. The Remove
        // link vanishes and leaves the space before it, then the break gives "\n".
        QString line;
        SupportTools::appendLine(line, QStringLiteral("Application Data:"),
                                 SupportTools::fileLink(QStringLiteral("/data")), QStringLiteral("Present"),
                                 SupportTools::removeLink(QStringLiteral("deleteAppData")));
        SupportTools::appendBreaks(line, 1);
        QTest::newRow("padded line with links")
            << line << QStringLiteral("Application Data:   /data - Present \n");

        // Text that is not valid UTF-16 (a lone surrogate anywhere) makes
        // regular expressions refuse to match; the markup still goes.
        const QString high(QChar(0xD800));
        const QString low(QChar(0xDC00));
        // Lone surrogates outside tags are kept as they are, while the tags and the break around
        // them are still handled.
        QTest::newRow("lone high surrogate outside tags")
            << QStringLiteral("a") + high + QStringLiteral("<b>x</b><br>y") << QStringLiteral("a") + high + QStringLiteral("x\ny");
        QTest::newRow("lone low surrogate outside tags")
            << QStringLiteral("<i>") + low + QStringLiteral("</i>") << low;
        QTest::newRow("lone high surrogate inside a tag")
            << QStringLiteral("p<a href='#x") + high + QStringLiteral("' >q</a>r") << "pqr";
        QTest::newRow("lone low surrogate inside a link that vanishes")
            << QStringLiteral("x") + SupportTools::anchorLink(QStringLiteral("Retry"), QStringLiteral("r") + low) + "y" << "xy";
        // A low surrogate before a high one is no valid pair either; both stay, both links vanish
        // and "&lt;" still decodes.
        QTest::newRow("surrogates in reverse order around links")
            << low + high + SupportTools::removeLink(QStringLiteral("deletePath/") + high)
                   + SupportTools::anchorLink(QStringLiteral("Clear"), QStringLiteral("c")) + QStringLiteral("&lt;end")
            << low + high + QStringLiteral("<end");
        QTest::newRow("bare less-than with a surrogate swallows the rest")
            << QStringLiteral("a <") + high + QStringLiteral(" b<br>c") << "a ";
    }
    void htmlToPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(SupportTools::htmlToPlainText(html), expected);
    }

    // Each side is the size times the factor, rounded half away from zero: 5 × 1.5 = 7.5 gives 8,
    // 2 × 0.25 = 0.5 gives 1, 1 × 0.25 gives 0, and 3 × −0.5 = −1.5 gives −2.
    void scaledSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QSize>("expected");

        QTest::newRow("identity") << QSize(10, 5) << 1.0 << QSize(10, 5);
        QTest::newRow("half rounds up") << QSize(10, 5) << 1.5 << QSize(15, 8);
        QTest::newRow("small") << QSize(2, 1) << 0.25 << QSize(1, 0);
        QTest::newRow("negative rounds away from zero") << QSize(3, 1) << -0.5 << QSize(-2, -1);
    }
    void scaledSize()
    {
        QFETCH(QSize, size);
        QFETCH(double, factor);
        QFETCH(QSize, expected);
        QCOMPARE(SupportTools::scaledSize(size, factor), expected);
    }

    // devicePixelRatio must equal the primary screen's ratio as a float; the primary screen must
    // exist.
    void devicePixelRatioOfPrimaryScreen()
    {
        QVERIFY(QGuiApplication::primaryScreen());
        QCOMPARE(SupportTools::devicePixelRatio(), float(QGuiApplication::primaryScreen()->devicePixelRatio()));
    }

    // One-pixel sides are included because their size in millimetres can come out 0, which makes
    // checkImageDpi expect the fallback density.
    void setImageDpi_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1 x 1") << QSize(1, 1);
        QTest::newRow("1 x 50") << QSize(1, 50);
        QTest::newRow("50 x 1") << QSize(50, 1);
        QTest::newRow("100 x 40") << QSize(100, 40);
    }
    void setImageDpi()
    {
        QFETCH(QSize, size);
        checkImageDpi(size);
    }

    // Checks at ratio 1, as this process must have it; an empty list yields a null image.
    void stackImages()
    {
        QCOMPARE(SupportTools::devicePixelRatio(), 1.0f);
        checkStack(1);
        QVERIFY(SupportTools::stackImages({}).isNull());
    }

    // A single translucent image must come out the same size and in ARGB32 with its alpha of 100
    // intact, not flattened onto a background.
    void stackKeepsTranslucentPixels()
    {
        const QColor translucent(10, 200, 30, 100);
        const QImage result = SupportTools::stackImages({filled(3, 2, translucent)});
        QCOMPARE(result.size(), QSize(3, 2));
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        QCOMPARE(result.pixelColor(2, 1), translucent);
    }

    void renderText()
    {
        checkRenderText(1);
    }

    // A label that was never shown is as wide as Qt makes an unshown window
    // (two thirds of the screen); a sample wider than that comes out whole.
    // Each row runs in a child that starts with an 800 x 600 screen.
    void renderTextOfAWideSample_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("ratio 1") << "1";
        QTest::newRow("ratio 1.5") << "1.5";
    }
    // The parent branch writes an offscreen platform config with one 800 × 600 screen at 96 dpi,
    // sets QT_SCALE_FACTOR, and reruns only this row in a child, which must exit 0 and print the
    // row's PASS line.
    void renderTextOfAWideSample()
    {
        QFETCH(QString, scale);
        if (!TestSupport::isTestChild()) {
            // The temporary file lives until this branch returns, so it still exists while the
            // child reads it.
            QTemporaryFile config;
            const QByteArray json = R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 800, "height": 600,
                                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
            // Flushing puts the JSON on disk before the child opens the file by name.
            QVERIFY(config.open() && config.write(json) == json.size() && config.flush());
            QProcessEnvironment environment;
            environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
            environment.insert("QT_SCALE_FACTOR", scale);
            const QString row = QString::fromLatin1(QTest::currentDataTag());
            QString output;
            QVERIFY2(TestSupport::runTestInChild("renderTextOfAWideSample:" + row, environment, &output) == 0,
                     qPrintable(output));
            QVERIFY2(output.contains("PASS   : TestSupportTools::renderTextOfAWideSample(" + row + ")"),
                     qPrintable(output));
            return;
        }
        // In the child, two thirds of the 800-pixel screen is 533. The hint must pass 553, so the
        // sample is wider than an unshown label could be.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const double r = SupportTools::devicePixelRatio();
        QCOMPARE(r, scale.toDouble());
        const QString family = "Liberation Mono";
        // Eighty W's in a monospace font make the line wide enough; the closing "|" shows whether
        // the right end was cut.
        const QString text = "Liberation Mono: " + QString(80, 'W') + "|";
        QLabel probe(text);
        probe.setFont(QFont(family));
        const QSize hint = probe.sizeHint();
        QVERIFY2(hint.width() > screen.width() * 2 / 3 + 20, qPrintable(QString::number(hint.width())));

        const QImage image = SupportTools::renderText(family, text);
        // The image has the label's hint scaled by the ratio, for example 1.5 times each side in
        // the "ratio 1.5" row.
        QCOMPARE(image.size(), hint * r);
        // The closing bar is drawn: ink reaches the last few columns.
        int rightmost = -1;
        // Scans columns from the right and stops at the first column holding any pixel with
        // nonzero alpha.
        for (int x = image.width() - 1; x >= 0 && rightmost < 0; --x) {
            for (int y = 0; y < image.height(); ++y) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    rightmost = x;
                    break;
                }
            }
        }
        // Ink must reach within 12 logical pixels (12 × r device pixels) of the right edge, so the
        // bar was drawn and not clipped.
        QVERIFY2(rightmost >= image.width() - 12 * r,
                 qPrintable(QString("ink ends at column %1 of %2").arg(rightmost).arg(image.width())));
    }

    // renderWidget must give an image the size of the widget's size hint, with something drawn,
    // must not leave the label visible, and must return a null image for nullptr.
    void renderWidget()
    {
        QLabel label(QStringLiteral("Widget text"));
        const QImage image = SupportTools::renderWidget(&label);
        QCOMPARE(image.size(), label.sizeHint());
        QVERIFY(hasDrawing(image));
        QVERIFY(!label.isVisible());
        QVERIFY(SupportTools::renderWidget(nullptr).isNull());
    }

    // The ratio-2 checks run in a second process of this test with
    // QT_SCALE_FACTOR=2, as the primary screen's ratio is fixed per process.
    void imagesAtRatioTwo()
    {
        // The ratio is read before branching: the child started with QT_SCALE_FACTOR=2 must see 2,
        // and the parent must see 1.
        const float ratio = SupportTools::devicePixelRatio();
        if (TestSupport::isTestChild()) {
            QCOMPARE(ratio, 2.0f);
            checkStack(2);
            checkImageDpi(QSize(1, 1));
            checkImageDpi(QSize(1, 30));
            checkImageDpi(QSize(64, 32));
            checkRenderText(2);
            return;
        }
        QCOMPARE(ratio, 1.0f);

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        QString output;
        QVERIFY2(TestSupport::runTestInChild(QStringLiteral("imagesAtRatioTwo"), environment, &output) == 0,
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestSupportTools::imagesAtRatioTwo()")), qPrintable(output));
    }

private:
    // Expected density is pixels × r × 1000 ÷ millimetres for each side with a nonzero size in
    // millimetres, otherwise the former density × r. For example, 100 pixels over 26 mm at r = 2
    // expects int(100 × 2000 / 26) = 7692 dots per metre.
    void checkImageDpi(QSize size)
    {
        const double r = SupportTools::devicePixelRatio();
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // The former density and size in millimetres are read before setImageDpi changes the
        // image.
        const int formerX = image.dotsPerMeterX();
        const int formerY = image.dotsPerMeterY();
        QVERIFY(formerX > 0 && formerY > 0);
        const int widthMM = image.widthMM();
        const int heightMM = image.heightMM();

        SupportTools::setImageDpi(image);
        QCOMPARE(image.devicePixelRatio(), r);
        const int expectedX = widthMM > 0 ? int(size.width() * (r * 1000) / widthMM) : int(formerX * r);
        const int expectedY = heightMM > 0 ? int(size.height() * (r * 1000) / heightMM) : int(formerY * r);
        QCOMPARE(image.dotsPerMeterX(), expectedX);
        QCOMPARE(image.dotsPerMeterY(), expectedY);
        // The density stays near the former one scaled by r in every direction.
        QVERIFY(qAbs(image.dotsPerMeterX() - formerX * r) < formerX * r * 0.5);
        QVERIFY(qAbs(image.dotsPerMeterY() - formerY * r) < formerY * r * 0.5);
        // A one-pixel-wide image must report 0 mm, so only wider images may take the millimetre
        // branch.
        QVERIFY(size.width() > 1 || widthMM == 0);
    }

    // Stacks a red 10 × 5 image over a blue 20 × 3 one; the result must be r times 20 × 8 in
    // ARGB32 with ratio r.
    void checkStack(int r)
    {
        const QColor red(200, 10, 10);
        const QColor blue(10, 10, 200);
        const QImage result = SupportTools::stackImages({filled(10, 5, red), filled(20, 3, blue)});
        QCOMPARE(result.size(), QSize(20 * r, 8 * r));
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        QCOMPARE(result.devicePixelRatio(), double(r));
        const QColor clear = QColor::fromRgba(0);
        // Pixels outside the red 10 × 5 corner and the blue 20 × 3 band starting at row 5 must be
        // fully transparent.
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                QColor expected = clear;
                if (y < 5 && x < 10)
                    expected = red;
                else if (y >= 5 && y < 8 && x < 20)
                    expected = blue;
                // Compares whole rgba values, so alpha counts too; the first wrong pixel fails
                // with its coordinates.
                if (result.pixelColor(x, y).rgba() != expected.rgba())
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
            }
        }
    }

    // renderText must match the size hint of a label with the same font and text, scaled by r, in
    // ARGB32 with ratio r, and must contain drawing.
    void checkRenderText(int r)
    {
        QLabel probe(QStringLiteral("Sample text"));
        probe.setFont(QFont(QStringLiteral("Liberation Mono")));
        const QSize hint = probe.sizeHint();

        const QImage image = SupportTools::renderText(QStringLiteral("Liberation Mono"), QStringLiteral("Sample text"));
        QVERIFY(!image.isNull());
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        QCOMPARE(image.size(), hint * r);
        QCOMPARE(image.devicePixelRatio(), double(r));
        QVERIFY(hasDrawing(image));
    }
};

QS_TEST_MAIN(TestSupportTools)
#include "tst_supportTools.moc"
