/*
 * Tests the text drawing helpers by painting on a device whose engine records each text item and
 * its baseline position instead of rendering anything. The checks cover the per-character spacing
 * forms, whole-text placement, null painters, the table from DPI to letter spacing, rounding
 * letter spacing so a glyph's advance becomes a whole pixel count, and the device pixel ratio
 * override and its effect on image density. Cases that end the process, or that need another
 * application scale factor, rerun one test function in a child process and inspect its exit code
 * and output. cleanup clears the ratio override so it does not carry into the next test.
 */
#include "app/fatalDebug.h"
#include "services/textDrawing.h"
#include "testSupport.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// One recorded item: the point the painter passed to the engine and the string that item carried.
struct DrawnText
{
    QPointF position;
    QString text;
};

// Keeps every text item a painter hands over, with its baseline position.
class RecordingEngine : public QPaintEngine
{
public:
    // With every feature claimed, QPainter has nothing to emulate, so text reaches drawTextItem as
    // text items.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    // begin, end, updateState, drawPixmap and type are pure virtual in QPaintEngine; here they do
    // nothing, so only text is kept.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& position, const QTextItem& item) override
    {
        drawn.append({position, item.text()});
    }
    Type type() const override { return QPaintEngine::User; }

    QList<DrawnText> drawn;
};

// A 1000 x 1000 device at 96 DPI whose engine records text, so painting on it only collects what
// was drawn.
class RecordingDevice : public QPaintDevice
{
public:
    // The override is const, but the engine member is mutable, so it can still be handed out as
    // non-const.
    QPaintEngine* paintEngine() const override { return &engine; }
    QList<DrawnText> drawn() const { return engine.drawn; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1000;
        case PdmWidthMM:
        case PdmHeightMM:
            // 265 mm is about 1000 px at 96 DPI: 1000 / 96 * 25.4 is roughly 264.6.
            return 265;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // A ratio of 1 in the scaled integer form, which is the scale factor times 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        // Any metric not handled above reports 0.
        return 0;
    }

private:
    mutable RecordingEngine engine;
};

using Drawing = std::function<void(QPainter*)>;

// The painter lives in an inner scope, so its destructor ends painting before the recorded items
// are read.
QList<DrawnText> drawnBy(const Drawing& drawing)
{
    RecordingDevice device;
    {
        QPainter painter(&device);
        drawing(&painter);
    }
    return device.drawn();
}

// Formats each item as text@x,y with two decimals, joined by spaces. An empty list gives an empty
// string, which the empty row relies on, and a blank item adds a second space.
QString describe(const QList<DrawnText>& drawn)
{
    QStringList parts;
    for (const DrawnText& item : drawn)
        parts.append(QStringLiteral("%1@%2,%3").arg(item.text).arg(item.position.x(), 0, 'f', 2).arg(item.position.y(), 0, 'f', 2));
    return parts.join(QLatin1Char(' '));
}

// Loads the font file beside the test executable only once, through a function-local static; a
// failed load yields no families and so an empty name, which roundedLetterSpacing reports.
QString liberationMonoFamily()
{
    static const QString family = []() {
        const int id = QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath()
                                                         + QStringLiteral("/Fonts/LiberationMono-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

} // namespace

class TestTextDrawing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The ratio override is global state that several tests set, so it is cleared after every test
    // function.
    void cleanup()
    {
        clearDevicePixelRatioOverride();
    }

    // The three per-character forms draw the same; each unit at its own x.
    void spacedText_data()
    {
        // x is where the first unit is drawn and spacing is the step added for each later unit;
        // the baseline is 30 in every form.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QString>("expected");
        // From x 10 with step 7: a at 10, b at 17, c at 24.
        QTest::newRow("abc") << QStringLiteral("abc") << 10 << 7
                             << QStringLiteral("a@10.00,30.00 b@17.00,30.00 c@24.00,30.00");
        QTest::newRow("empty") << QString() << 10 << 7 << QString();
        // Step 0 draws every character at the same x, and a negative step moves each later one
        // left, from 5 to 2.
        QTest::newRow("no spacing") << QStringLiteral("xy") << 5 << 0 << QStringLiteral("x@5.00,30.00 y@5.00,30.00");
        QTest::newRow("backwards") << QStringLiteral("xy") << 5 << -3 << QStringLiteral("x@5.00,30.00 y@2.00,30.00");
        QTest::newRow("blank drawn too") << QStringLiteral("a b") << 0 << 4
                                         << QStringLiteral("a@0.00,30.00  @4.00,30.00 b@8.00,30.00");
    }

    void spacedText()
    {
        QFETCH(QString, text);
        QFETCH(int, x);
        QFETCH(int, spacing);
        QFETCH(QString, expected);
        // All three forms must produce the same string; passing true makes drawTextWithSpacing
        // draw character by character.
        QCOMPARE(describe(drawnBy([&](QPainter* p) { drawSpacedText(p, x, 30, text, spacing); })), expected);
        QCOMPARE(describe(drawnBy([&](QPainter* p) { drawTextWithSpacing(p, x, 30, text, true, spacing); })),
                 expected);
        int count = -1;
        QCOMPARE(describe(drawnBy([&](QPainter* p) { count = drawSpacedTextBySubstring(p, x, 30, text, spacing); })),
                 expected);
        // The substring form returns how many units it handled, here the length of the text.
        QCOMPARE(count, int(text.size()));
    }

    // Past the int range nothing more is drawn and x does not wrap round to
    // the visible area. (The painter itself cannot place text that far out.)
    void spacedTextStopsAtTheIntRange()
    {
        const QList<DrawnText> drawn = drawnBy([](QPainter* p) {
            // max - 10 plus 1000 would exceed INT_MAX, so only the first character is drawn; the
            // same holds going left from min + 10 with step -1000.
            drawSpacedText(p, std::numeric_limits<int>::max() - 10, 30, QStringLiteral("abc"), 1000);
            drawSpacedText(p, std::numeric_limits<int>::min() + 10, 30, QStringLiteral("xyz"), -1000);
        });
        QCOMPARE(drawn.size(), 2);
        QCOMPARE(drawn.at(0).text, QStringLiteral("a"));
        QCOMPARE(drawn.at(1).text, QStringLiteral("x"));
    }

    void wholeTextAndPositions()
    {
        // With false the spacing of 9 is ignored and the whole text is drawn as one item.
        QCOMPARE(describe(drawnBy([](QPainter* p) { drawTextWithSpacing(p, 3, 40, QStringLiteral("abc"), false, 9); })),
                 QStringLiteral("abc@3.00,40.00"));
        QCOMPARE(describe(drawnBy([](QPainter* p) { drawTextIfPainter(p, 7, 8, QStringLiteral("i")); })),
                 QStringLiteral("i@7.00,8.00"));
        QCOMPARE(describe(drawnBy([](QPainter* p) { drawTextIfPainter(p, QPoint(11, 12), QStringLiteral("p")); })),
                 QStringLiteral("p@11.00,12.00"));
        // The QPointF overload keeps fractional coordinates rather than rounding them.
        QCOMPARE(describe(drawnBy([](QPainter* p) { drawTextIfPainter(p, QPointF(1.5, 2.25), QStringLiteral("f")); })),
                 QStringLiteral("f@1.50,2.25"));
    }

    // Each helper returns without drawing when it gets no painter; the substring form still
    // reports the length, 3.
    void nullPainterDrawsNothing()
    {
        const QString text = QStringLiteral("abc");
        drawSpacedText(nullptr, 0, 0, text, 5);
        drawTextWithSpacing(nullptr, 0, 0, text, true, 5);
        drawTextWithSpacing(nullptr, 0, 0, text, false, 5);
        QCOMPARE(drawSpacedTextBySubstring(nullptr, 0, 0, text, 5), 3);
        drawTextIfPainter(nullptr, 1, 2, text);
        drawTextIfPainter(nullptr, QPoint(1, 2), text);
        drawTextIfPainter(nullptr, QPointF(1, 2), text);
    }

    void letterSpacingForDpi_data()
    {
        QTest::addColumn<int>("dpi"); // -1: absent
        QTest::addColumn<float>("spacing");
        // From the rows: absent, 0, up to 143 and 600 give 2; 144 to 216 give 1; 240 gives 0.75;
        // 288 and 336 give 0.5.
        QTest::newRow("absent") << -1 << 2.0f;
        QTest::newRow("96") << 96 << 2.0f;
        QTest::newRow("120") << 120 << 2.0f;
        QTest::newRow("0") << 0 << 2.0f;
        QTest::newRow("143") << 143 << 2.0f;
        QTest::newRow("144") << 144 << 1.0f;
        QTest::newRow("168") << 168 << 1.0f;
        QTest::newRow("192") << 192 << 1.0f;
        QTest::newRow("216") << 216 << 1.0f;
        QTest::newRow("240") << 240 << 0.75f;
        QTest::newRow("288") << 288 << 0.5f;
        QTest::newRow("336") << 336 << 0.5f;
        QTest::newRow("600") << 600 << 2.0f;
    }

    void letterSpacingForDpi()
    {
        QFETCH(int, dpi);
        QFETCH(float, spacing);
        // -1 becomes an empty optional, so the absent row checks the case with no value.
        QCOMPARE(::letterSpacingForDpi(dpi < 0 ? std::nullopt : std::optional<int>(dpi)), spacing);
    }

    // Liberation Mono's "G" is 0.6 em wide: 5.390625 px at 9 px, 6 at 10.
    void roundedLetterSpacing_data()
    {
        // rounded is the absolute spacing the helper sets and advance the resulting width of G in
        // whole pixels: the natural width plus the spacing is lifted to the next integer, and the
        // spacing is adjusted to fill the gap.
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<float>("spacing");
        QTest::addColumn<double>("rounded");
        QTest::addColumn<int>("advance");
        // At 9 px, 5.390625 + 2 = 7.390625 is lifted to 8, so the spacing becomes 8 - 5.390625 =
        // 2.609375; at 12 px, 7.1875 + 1 is lifted to 9, leaving 1.8125.
        QTest::newRow("7.39 lifted to 8") << 9 << 2.0f << 2.609375 << 8;
        QTest::newRow("8 exactly stays") << 10 << 2.0f << 2.0 << 8;
        QTest::newRow("8.19 lifted to 9") << 12 << 1.0f << 1.8125 << 9;
        QTest::newRow("18.75 lifted to 19") << 30 << 0.75f << 1.0 << 19;
        QTest::newRow("no spacing, 8.39 lifted to 9") << 14 << 0.0f << 0.609375 << 9;
    }

    void roundedLetterSpacing()
    {
        QFETCH(int, pixelSize);
        QFETCH(float, spacing);
        QFETCH(double, rounded);
        QFETCH(int, advance);
        // Fails with a clear message, rather than a confusing comparison, when the font file is
        // missing.
        QVERIFY2(!liberationMonoFamily().isEmpty(), "the Fonts folder beside the test has no LiberationMono-Regular.ttf");
        QFont font(liberationMonoFamily());
        font.setPixelSize(pixelSize);
        font.setLetterSpacing(QFont::PercentageSpacing, 150); // replaced, not added to
        setRoundedLetterSpacing(font, spacing);
        // The type becomes absolute pixels, so the percentage set above has no effect on the
        // result.
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
        QCOMPARE(font.letterSpacing(), rounded);
        // Float and integer metrics must report the same whole advance.
        QCOMPARE(QFontMetricsF(font).horizontalAdvance(QStringLiteral("G")), double(advance));
        QCOMPARE(probeAdvance(QFontMetrics(font)), advance);
    }

    void advanceWithMetrics()
    {
        QFont font(liberationMonoFamily());
        font.setPixelSize(10);
        const QFontMetrics metrics(font);
        // The monospace font is 6 px per character at 10 px, so four characters measure 24 and the
        // empty string 0.
        QCOMPARE(horizontalAdvanceOrFail(&metrics, QStringLiteral("abcd")), 24);
        QCOMPARE(horizontalAdvanceOrFail(&metrics, QString()), 0);
    }

    // A programming error: the program ends, so it runs in a child.
    void nullMetricsEndTheProgram()
    {
        // In the child the call must end the process; the info line is printed only if it does
        // not, and the parent fails on seeing it.
        if (TestSupport::isTestChild()) {
            horizontalAdvanceOrFail(nullptr, QStringLiteral("abc"));
            qInfo("still running");
            return;
        }
        QString output;
        // A nonzero exit plus the fatal message shows the process stopped inside the call; the
        // child is given up to 60 s.
        QVERIFY2(TestSupport::runTestInChild(QStringLiteral("nullMetricsEndTheProgram"), QProcessEnvironment(), &output,
                                             60000)
                     != 0,
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("provided null metrics")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("still running")), qPrintable(output));
    }

    void nullMetricsWithFatalDebugOff()
    {
        // While the suspender is alive, the same null-metrics call returns 0 and the test keeps
        // running.
        FatalDebugSuspender suspended;
        QCOMPARE(horizontalAdvanceOrFail(nullptr, QStringLiteral("abc")), 0);
    }

    void devicePixelRatioOverride()
    {
        // Without an override devicePixelRatio follows the application's own ratio.
        const double application = qApp->devicePixelRatio();
        QCOMPARE(devicePixelRatio(), application);
        QCOMPARE(setDevicePixelRatioOverride(1.5), 1.5);
        QCOMPARE(devicePixelRatio(), 1.5);
        // Clearing reports -1 and brings back the application's ratio.
        QCOMPARE(clearDevicePixelRatioOverride(), -1.0);
        QCOMPARE(devicePixelRatio(), application);
        // A ratio of 0 is echoed back but, like -3, leaves devicePixelRatio at the application's
        // value.
        QCOMPARE(setDevicePixelRatioOverride(0.0), 0.0);
        QCOMPARE(devicePixelRatio(), application);
        setDevicePixelRatioOverride(-3.0);
        QCOMPARE(devicePixelRatio(), application);
        // highDevicePixelRatio gives 2 here, whatever the override state.
        QCOMPARE(highDevicePixelRatio(), 2.0);
    }

    // The application's own ratio, not a constant 1: a child with a scale
    // factor of 2.
    void applicationRatioWithoutOverride()
    {
        if (TestSupport::isTestChild()) {
            QCOMPARE(qApp->devicePixelRatio(), 2.0);
            QCOMPARE(devicePixelRatio(), 2.0);
            setDevicePixelRatioOverride(1.25);
            QCOMPARE(devicePixelRatio(), 1.25);
            return;
        }
        QProcessEnvironment environment;
        // A scale factor of 2 makes the child's application ratio 2, so a helper that always
        // returned 1 would fail there.
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        QString output;
        QVERIFY2(TestSupport::runTestInChild(QStringLiteral("applicationRatioWithoutOverride"), environment, &output) == 0,
                 qPrintable(output));
    }

    void applyDevicePixelRatio_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("dotsX");
        QTest::addColumn<int>("dotsY");
        QTest::addColumn<double>("ratio"); // 0: no override
        QTest::addColumn<int>("expectedX");
        QTest::addColumn<int>("expectedY");
        // 3780 dots per metre is 96 DPI: 100 px are 26 mm, 50 px 13 mm.
        QTest::newRow("ratio 2") << QSize(100, 50) << 3780 << 3780 << 2.0 << 7692 << 7692;
        // Each side's length is rounded to whole mm, and the new density is pixels times ratio
        // over that length: 100 / 0.026 m is 3846 at ratio 1, and 200 / 0.026 m is 7692 at ratio
        // 2.
        QTest::newRow("application ratio 1") << QSize(100, 50) << 3780 << 3780 << 0.0 << 3846 << 3846;
        // 200 px at 3780 is 52.9 mm, rounded to 53, and 300 / 0.053 gives 5660; the 100 px side is
        // 26 mm, and 150 / 0.026 gives 5769.
        QTest::newRow("ratio 1.5") << QSize(200, 100) << 3780 << 3780 << 1.5 << 5660 << 5769;
        // 1 px at a million dots per metre is 0 mm: that side keeps its density.
        QTest::newRow("width 0 mm") << QSize(1, 100) << 1000000 << 3780 << 2.0 << 1000000 << 7692;
        QTest::newRow("height 0 mm") << QSize(100, 1) << 3780 << 1000000 << 2.0 << 7692 << 1000000;
        // 1 px at 3780 dots per metre is about 0.26 mm, which rounds to 0 on both sides, so
        // neither density changes.
        QTest::newRow("both 0 mm") << QSize(1, 1) << 3780 << 3780 << 2.0 << 3780 << 3780;
        // A density beyond int is not stored either.
        QTest::newRow("ratio out of range") << QSize(100, 50) << 3780 << 3780 << 1e12 << 3780 << 3780;
    }

    void applyDevicePixelRatio()
    {
        QFETCH(QSize, size);
        QFETCH(int, dotsX);
        QFETCH(int, dotsY);
        QFETCH(double, ratio);
        QFETCH(int, expectedX);
        QFETCH(int, expectedY);
        if (ratio > 0)
            setDevicePixelRatioOverride(ratio);
        QImage image(size, QImage::Format_ARGB32);
        image.setDotsPerMeterX(dotsX);
        image.setDotsPerMeterY(dotsY);
        ::applyDevicePixelRatio(image);
        // The image takes the override or, when there is none, the application's ratio.
        QCOMPARE(image.devicePixelRatio(), ratio > 0 ? ratio : qApp->devicePixelRatio());
        QCOMPARE(image.dotsPerMeterX(), expectedX);
        QCOMPARE(image.dotsPerMeterY(), expectedY);
    }

    void applyDevicePixelRatioToNullImage()
    {
        setDevicePixelRatioOverride(2.0);
        // A null image stays null and keeps a density of 0 even with an override set.
        QImage image;
        ::applyDevicePixelRatio(image);
        QVERIFY(image.isNull());
        QCOMPARE(image.dotsPerMeterX(), 0);
    }
};

QS_TEST_MAIN(TestTextDrawing)
#include "tst_textDrawing.moc"
