/*
 * Checks the fixed font names and how scaledPixelSize and applyDpiScale turn a base size into
 * pixels for the screen's logical DPI. resetDpiScaleForTesting installs the DPI source as a
 * function returning an optional point; cleanup puts the real source back after every test, which
 * also discards the cached DPI. theRealScreenIsAsked reruns itself in a child process given a
 * configured screen layout and checks the scaling against that real screen.
 */
#include "services/fontFamiliesAndSizes.h"
#include "configuredScreens.h"
#include "testSupport.h"

#include <QGuiApplication>
#include <QScreen>

class TestFontFamiliesAndSizes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // nullptr brings back the real screen as the DPI source, so a DPI injected by one test
        // does not reach the next.
        resetDpiScaleForTesting(nullptr);
    }

    void familyNames()
    {
        QCOMPARE(embeddedFixedFamilyName(), QString("LiberationMono"));
        QCOMPARE(fixedFamilyCandidates(),
                 QStringList({"Consolas", "Lucida Sans Typewriter", "Courier", "Courier New", "monospace"}));
        QCOMPARE(defaultFontFamilyName(), QString("Verdana"));
        QCOMPARE(letterSpacingProbeText(), QString("G"));
    }

    void scaledSizes_data()
    {
        QTest::addColumn<double>("dpiX");
        QTest::addColumn<double>("dpiY");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("scaled");
        // The rows follow size × mean(dpiX, dpiY) / 96, rounded half away from zero. For 96x120,
        // 10 × 108/96 = 11.25 → 11; for 120, 2 × 1.25 = 2.5 → 3. At exactly 96 a size passes
        // through unchanged, even 0 or a negative one. Any other DPI lifts the result to at least
        // 1, as the 144 and 72 rows show.
        QTest::newRow("96: 12") << 96.0 << 96.0 << 12 << 12;
        QTest::newRow("96: 0 stays") << 96.0 << 96.0 << 0 << 0;
        QTest::newRow("96: negative stays") << 96.0 << 96.0 << -4 << -4;
        QTest::newRow("144: 12") << 144.0 << 144.0 << 12 << 18;
        QTest::newRow("144: 0 at least 1") << 144.0 << 144.0 << 0 << 1;
        QTest::newRow("144: -4 at least 1") << 144.0 << 144.0 << -4 << 1;
        QTest::newRow("120: 11 is 13.75") << 120.0 << 120.0 << 11 << 14;
        QTest::newRow("96x120: 10 is 11.25") << 96.0 << 120.0 << 10 << 11;
        QTest::newRow("120: 2 is 2.5, away from zero") << 120.0 << 120.0 << 2 << 3;
        QTest::newRow("72: 10 is 7.5") << 72.0 << 72.0 << 10 << 8;
        QTest::newRow("72: 1 is 0.75") << 72.0 << 72.0 << 1 << 1;
    }

    void scaledSizes()
    {
        QFETCH(double, dpiX);
        QFETCH(double, dpiY);
        QFETCH(int, size);
        QFETCH(int, scaled);
        // Both entry points must agree for every row.
        resetDpiScaleForTesting([=]() { return std::optional<QPointF>(QPointF(dpiX, dpiY)); });
        QCOMPARE(scaledPixelSize(size), scaled);
        QCOMPARE(applyDpiScale(size), scaled);
    }

    void withoutAScreenTheDpiIs96()
    {
        // An empty optional means there is no screen; sizes are then used as 96 DPI would leave
        // them, 0 included.
        resetDpiScaleForTesting([]() { return std::optional<QPointF>(); });
        QCOMPARE(scaledPixelSize(13), 13);
        QCOMPARE(scaledPixelSize(0), 0);
    }

    void theDpiIsReadOnceAndEachSizeKeepsItsFirstResult()
    {
        double dpi = 144;
        int reads = 0;
        // The counter records how often the DPI source is asked; dpi is changed afterwards to show
        // that the change is not seen.
        resetDpiScaleForTesting([&]() {
            ++reads;
            return std::optional<QPointF>(QPointF(dpi, dpi));
        });
        QCOMPARE(scaledPixelSize(12), 18);
        dpi = 96;
        // Still 18 after dpi is set to 96, and 10 gives 15 at the first DPI of 144, so the first
        // read is kept for all sizes.
        QCOMPARE(scaledPixelSize(12), 18);
        QCOMPARE(scaledPixelSize(10), 15);
        QCOMPARE(applyDpiScale(12), 18);
        // applyDpiScale uses the same cached DPI, so the source was read only once.
        QCOMPARE(reads, 1);
    }

    void shortcutsAndDefaultFont()
    {
        resetDpiScaleForTesting([]() { return std::optional<QPointF>(QPointF(120, 120)); });
        QCOMPARE(scaledPixelSize10(), 13); // 12.5
        QCOMPARE(scaledPixelSize11(), 14);
        QCOMPARE(scaledPixelSize12(), 15);
        QCOMPARE(scaledPixelSize13(), 16); // 16.25
        QCOMPARE(scaledPixelSize14(), 18); // 17.5
        // At 120 DPI the default font's pixel size is 14, the same as scaledPixelSize11 here, and
        // it keeps the application's default family.
        QCOMPARE(scaledDefaultFont().pixelSize(), 14);
        QCOMPARE(scaledDefaultFont().family(), QFont().family());
    }

    void theRealScreenIsAsked()
    {
        // A primary screen of 120 logical DPI (its own base, so Qt does not
        // scale it away): 11 becomes 14 (13.75 rounded).
        const QByteArray screens = R"({"screens": [
            {"name": "Primary", "x": 0, "y": 0, "width": 1920, "height": 1080,
             "logicalDpi": 120, "logicalBaseDpi": 120, "dpr": 1}]})";
        // In the parent run this starts a child with the screen layout above and reports its
        // output on failure. The child comes back into this function and takes the other branch.
        if (!TestSupport::inConfiguredScreensChild()) {
            QString output;
            const int result = TestSupport::runWithScreens(screens, "theRealScreenIsAsked", &output);
            QVERIFY2(result == 0, qPrintable(output));
            return;
        }
        // nullptr makes the real primary screen the DPI source again.
        resetDpiScaleForTesting(nullptr);
        QVERIFY(QGuiApplication::primaryScreen());
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 120.0);
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 120.0);
        QCOMPARE(scaledPixelSize(11), 14);
        QCOMPARE(scaledPixelSize(12), 15);
        // Even with the real screen, a DPI other than 96 lifts 0 to 1.
        QCOMPARE(applyDpiScale(0), 1);
    }
};

QS_TEST_MAIN(TestFontFamiliesAndSizes)
#include "tst_fontFamiliesAndSizes.moc"
