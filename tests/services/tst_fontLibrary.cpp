/*
 * Tests FontLibrary, a table of 72 fonts (2 families × 4 styles × 9 sizes) built for one output
 * destination, along with the size vocabulary and pixel-size arithmetic around it. The application
 * is created in initTestCase and destroyed in shutdown, which must stay the last test because the
 * shared libraries go with it. Fallback for a missing or damaged Fonts folder is checked in copies
 * of this program placed in temporary folders. Each copy runs only reportFixedFamily and prints
 * the family it found, and the parent reads that line back. cleanup undoes the device-pixel-ratio
 * override and the injected DPI source after every test.
 */
#include "app/baseApplication.h"
#include "services/fontFamiliesAndSizes.h"
#include "services/fontLibrary.h"
#include "services/textDrawing.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QSvgGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The arguments live at namespace scope because the application is created later, in initTestCase,
// and argc and argv must stay valid for as long as it exists.
int argc = 1;
char arg0[] = "tst_fontLibrary";
char* argv[] = {arg0, nullptr};

// Path of a font file in the Fonts folder beside the running program; the fallback rows copy or
// link it into their own folders.
QString fontSource(const char* style)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Fonts/LiberationMono-%1.ttf").arg(QLatin1String(style));
}

// True when value is within 1e-9 of an integer; used to check that letter spacing puts the advance
// of "G" on a whole pixel.
bool isWhole(double value)
{
    return std::abs(value - std::round(value)) < 1e-9;
}

// Runs testFunction in a copy of this test program placed in folder, so that
// the copy looks for its fonts in folder/Fonts. Returns the exit code, -1
// when it did not finish in time.
int runCopyIn(const QString& folder, const QString& testFunction, const QProcessEnvironment& extra, QString* output)
{
    // The program is copied only if it is not already in the folder. Each fallback row uses a
    // fresh QTemporaryDir, so each row makes its own copy.
    const QString copy = folder + QStringLiteral("/tst_fontLibrary");
    if (!QFile::exists(copy) && !QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
        *output = QStringLiteral("cannot copy the test program to ") + folder;
        return -1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    // The child gets the parent's environment plus extra and this flag; reportFixedFamily runs
    // only where TestSupport::isTestChild() holds.
    environment.insert(QStringLiteral("QS_TEST_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Merging the channels lets the child's qInfo line and any failure text be read from a single
    // stream.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {testFunction});
    // A child still running after 60 s is killed and reported like a crash.
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    *output = QString::fromLocal8Bit(child.readAll());
    // Only a normal exit passes on the child's exit code; a timeout or crash gives -1.
    return finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

QString reportedFamily(const QString& output)
{
    // Returns the text between this marker and the next "]": for example, output containing "fixed
    // family: [monospace]" gives "monospace". Without the marker it returns a placeholder that
    // never equals an expected family.
    const QString marker = QStringLiteral("fixed family: [");
    const qsizetype start = output.indexOf(marker);
    if (start < 0)
        return QStringLiteral("<not reported>");
    const qsizetype end = output.indexOf(QLatin1Char(']'), start);
    return output.mid(start + marker.size(), end - start - marker.size());
}

} // namespace

class TestFontLibrary : public QObject
{
    Q_OBJECT

    std::unique_ptr<BaseApplication> app;

private Q_SLOTS:
    void initTestCase()
    {
        // A QPrinter asks the print system for its printers: point it at a
        // socket that does not exist rather than at any configured server.
        qputenv("CUPS_SERVER", QFile::encodeName(TestSupport::Sandbox::root() + QStringLiteral("/no-cups.sock")));
        // Held in a unique_ptr so that shutdown can destroy the application mid-run and watch the
        // shared libraries go with it.
        app = std::make_unique<BaseApplication>(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
    }

    void cleanup()
    {
        // Both settings are global, so they are undone after every test.
        clearDevicePixelRatioOverride();
        resetDpiScaleForTesting(nullptr);
    }

    void fontIndex_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        // index = family × 36 + style × 9 + size when that sum lies in 0..71, and 0 otherwise. So
        // (1,3,8) = 36+27+8 = 71 and (0,4,0) = 36. (0,1,-1) gives 8 because only the sum is
        // checked. (1,3,9) sums to 72 and gives 0, and the int extremes also give 0 instead of
        // wrapping into range.
        QTest::newRow("first") << 0 << 0 << 0 << 0;
        QTest::newRow("fixed, bold italic, jumbo") << 1 << 3 << 8 << 71;
        QTest::newRow("fixed, normal, micro") << 1 << 0 << 0 << 36;
        QTest::newRow("serif, bold, big") << 0 << 2 << 5 << 23;
        QTest::newRow("family 2 is past the end") << 2 << 0 << 0 << 0;
        QTest::newRow("size 9 is the next style") << 0 << 0 << 9 << 9;
        QTest::newRow("style 4 is the next family") << 0 << 4 << 0 << 36;
        QTest::newRow("negative size inside the sum") << 0 << 1 << -1 << 8;
        QTest::newRow("negative sum") << 0 << 0 << -1 << 0;
        QTest::newRow("72") << 1 << 3 << 9 << 0;
        QTest::newRow("far out, no wrap-around") << std::numeric_limits<int>::max() << 0 << 0 << 0;
        QTest::newRow("far below") << std::numeric_limits<int>::min() << 1 << 5 << 0;
    }

    void fontIndex()
    {
        QFETCH(int, family);
        QFETCH(int, style);
        QFETCH(int, size);
        QFETCH(int, index);
        QCOMPARE(FontLibrary::fontIndex(family, style, size), index);
        QCOMPARE(FontLibrary::fontCount(), 72);
        FontLibrary* library = FontLibrary::instance();
        // font and metrics return references into one table. Out-of-range or summed coordinates
        // must therefore reach the exact entry their index names, and the test compares addresses
        // to prove it.
        QCOMPARE(&library->font(family, style, size), &library->font(index / 36, index % 36 / 9, index % 9));
        QCOMPARE(&library->metrics(family, style, size), &library->metrics(index / 36, index % 36 / 9, index % 9));
    }

    void sizeVocabulary_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<int>("serifPixels");
        QTest::addColumn<int>("fixedPixels");
        // Sizes 0..8 have names and base pixels for each family. Any other size falls back to the
        // name "normal", the display name "?" and jumbo's pixels: 26 for serif, 30 for fixed.
        QTest::newRow("micro") << 0 << "micro" << "Micro" << 9 << 10;
        QTest::newRow("smallest") << 1 << "smallest" << "Smallest" << 9 << 10;
        QTest::newRow("smaller") << 2 << "smaller" << "Smaller" << 10 << 11;
        QTest::newRow("small") << 3 << "small" << "Small" << 11 << 12;
        QTest::newRow("normal") << 4 << "normal" << "Normal" << 12 << 14;
        QTest::newRow("big") << 5 << "big" << "Big" << 14 << 16;
        QTest::newRow("bigger") << 6 << "bigger" << "Bigger" << 16 << 18;
        QTest::newRow("biggest") << 7 << "biggest" << "Biggest" << 21 << 24;
        QTest::newRow("jumbo") << 8 << "jumbo" << "Jumbo" << 26 << 30;
        QTest::newRow("9") << 9 << "normal" << "?" << 26 << 30;
        QTest::newRow("-1") << -1 << "normal" << "?" << 26 << 30;
    }

    void sizeVocabulary()
    {
        QFETCH(int, size);
        QFETCH(QString, name);
        QFETCH(QString, displayName);
        QFETCH(int, serifPixels);
        QFETCH(int, fixedPixels);
        QCOMPARE(QString::fromLatin1(FontLibrary::sizeName(size)), name);
        QCOMPARE(FontLibrary::translatedSizeName(size), displayName);
        QCOMPARE(FontLibrary::basePixelSize(FontLibrary::SERIF, size), serifPixels);
        QCOMPARE(FontLibrary::basePixelSize(FontLibrary::FIXED_WIDTH, size), fixedPixels);
        // Any family but 0 counts as fixed width.
        QCOMPARE(FontLibrary::basePixelSize(7, size), fixedPixels);
        QCOMPARE(FontLibrary::basePixelSize(-1, size), fixedPixels);
        // Only valid sizes round-trip through sizeFromName; for size 9 the name "normal" would
        // give back 4.
        if (size >= 0 && size <= 8)
            QCOMPARE(FontLibrary::sizeFromName(name), size);
    }

    void sizeFromUnknownName_data()
    {
        QTest::addColumn<QString>("name");
        // sizeFromName accepts only the exact lower-case names. Capitals, padding, display names,
        // digits and unknown words all give 4, the normal size.
        QTest::newRow("capitalised") << "Big";
        QTest::newRow("upper case") << "JUMBO";
        QTest::newRow("blank around") << " big";
        QTest::newRow("empty") << "";
        QTest::newRow("display name of another") << "Micro";
        QTest::newRow("unlisted") << "huge";
        QTest::newRow("number") << "8";
    }

    void sizeFromUnknownName()
    {
        QFETCH(QString, name);
        QCOMPARE(FontLibrary::sizeFromName(name), 4);
    }

    void steppingSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("smaller");
        QTest::addColumn<int>("larger");
        // Within 1..7 sizes step by one. The flag lets smaller go from 1 to 0 and larger from 7 to
        // 8; without it, 1 and 7 stay where they are in that direction. 0 cannot go lower and 8
        // cannot go higher, and any size outside 0..8 steps to 4 in both directions.
        QTest::newRow("0 without") << 0 << false << 0 << 1;
        QTest::newRow("0 with") << 0 << true << 0 << 1;
        QTest::newRow("1 without") << 1 << false << 1 << 2;
        QTest::newRow("1 with") << 1 << true << 0 << 2;
        QTest::newRow("2 without") << 2 << false << 1 << 3;
        QTest::newRow("4 without") << 4 << false << 3 << 5;
        QTest::newRow("6 without") << 6 << false << 5 << 7;
        QTest::newRow("7 without") << 7 << false << 6 << 7;
        QTest::newRow("7 with") << 7 << true << 6 << 8;
        QTest::newRow("8 without") << 8 << false << 7 << 8;
        QTest::newRow("8 with") << 8 << true << 7 << 8;
        QTest::newRow("9 without") << 9 << false << 4 << 4;
        QTest::newRow("9 with") << 9 << true << 4 << 4;
        QTest::newRow("-1 with") << -1 << true << 4 << 4;
    }

    void steppingSizes()
    {
        QFETCH(int, size);
        QFETCH(bool, flag);
        QFETCH(int, smaller);
        QFETCH(int, larger);
        QCOMPARE(FontLibrary::smallerSize(size, flag), smaller);
        QCOMPARE(FontLibrary::largerSize(size, flag), larger);
    }

    void interpolatedPixelSize_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<float>("size");
        QTest::addColumn<int>("pixels");
        // Fractional sizes interpolate between neighbouring base sizes and truncate: serif 6.5
        // lies between 16 and 21, giving 18.5 → 18. Below 0, NaN and -infinity clamp to micro;
        // above 8 and +infinity clamp to jumbo.
        QTest::newRow("serif 4.5: between 12 and 14") << 0 << 4.5f << 13;
        QTest::newRow("fixed 8.7: above jumbo") << 1 << 8.7f << 30;
        QTest::newRow("serif -1: micro") << 0 << -1.0f << 9;
        QTest::newRow("serif 6.5: 18.5 truncated") << 0 << 6.5f << 18;
        QTest::newRow("fixed 7.25: 25.5 truncated") << 1 << 7.25f << 25;
        QTest::newRow("fixed 3.0: whole") << 1 << 3.0f << 12;
        QTest::newRow("serif 8: jumbo") << 0 << 8.0f << 26;
        QTest::newRow("serif 0.5: equal neighbours") << 0 << 0.5f << 9;
        QTest::newRow("serif NaN") << 0 << std::numeric_limits<float>::quiet_NaN() << 9;
        QTest::newRow("fixed infinity") << 1 << std::numeric_limits<float>::infinity() << 30;
        QTest::newRow("fixed -infinity") << 1 << -std::numeric_limits<float>::infinity() << 10;
    }

    void interpolatedPixelSize()
    {
        QFETCH(int, family);
        QFETCH(float, size);
        QFETCH(int, pixels);
        QCOMPARE(FontLibrary::interpolatedPixelSize(family, size), pixels);
    }

    void smallerPixelSize_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("pixels");
        // The pixel size is placed on the family's size scale, moved by steps (negative steps go
        // up), clamped to 0..8 and turned back with truncation. Serif 13 is halfway between 12 and
        // 14, that is 4.5; one step down is 3.5, halfway between 11 and 12, so 11.5 → 11. Pixel
        // sizes beyond either end start at that end, and extreme step counts do not overflow.
        QTest::newRow("serif 13 one down: 3.5") << 0 << 13 << 1 << 11;
        QTest::newRow("serif 13 no step") << 0 << 13 << 0 << 13;
        QTest::newRow("serif 14 one down: exact") << 0 << 14 << 1 << 12;
        QTest::newRow("serif 13 two up: 6.5") << 0 << 13 << -2 << 18;
        QTest::newRow("fixed 31 starts at jumbo") << 1 << 31 << 0 << 30;
        QTest::newRow("fixed 100 two down") << 1 << 100 << 2 << 18;
        QTest::newRow("fixed 27 one down: 7.5 to 6.5") << 1 << 27 << 1 << 21;
        QTest::newRow("serif 5 below micro") << 0 << 5 << 0 << 9;
        QTest::newRow("serif 9 past micro") << 0 << 9 << 5 << 9;
        QTest::newRow("fixed -3") << 1 << -3 << 1 << 10;
        QTest::newRow("many steps") << 0 << 26 << std::numeric_limits<int>::max() << 9;
        QTest::newRow("many steps up") << 0 << 9 << std::numeric_limits<int>::min() << 26;
    }

    void smallerPixelSize()
    {
        QFETCH(int, family);
        QFETCH(int, pixelSize);
        QFETCH(int, steps);
        QFETCH(int, pixels);
        QCOMPARE(FontLibrary::smallerPixelSize(family, pixelSize, steps), pixels);
    }

    // The fonts come from the "Fonts" folder beside the program (the build
    // copies them there), not from the fallback candidates.
    void installedFontsAreLoaded()
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Fonts");
        // Only indices 0 (regular) and 1 (bold) have a path; any other index gives an empty
        // string.
        QCOMPARE(FontLibrary::applicationFontPath(0), folder + QStringLiteral("/LiberationMono-Regular.ttf"));
        QCOMPARE(FontLibrary::applicationFontPath(1), folder + QStringLiteral("/LiberationMono-Bold.ttf"));
        QCOMPARE(FontLibrary::applicationFontPath(2), QString());
        QCOMPARE(FontLibrary::applicationFontPath(-1), QString());
        QVERIFY(QFile::exists(FontLibrary::applicationFontPath(0)));
        QVERIFY(QFile::exists(FontLibrary::applicationFontPath(1)));
        QCOMPARE(FontLibrary::fixedFamilyName(), QStringLiteral("Liberation Mono"));
        QCOMPARE(FontLibrary::fixedFamilyNames(), QStringList({"Liberation Mono", "Consolas", "Lucida Sans Typewriter",
                                                               "Courier", "Courier New", "monospace"}));
        // Loaded once: a second load adds nothing.
        FontLibrary::loadApplicationFonts();
        QCOMPARE(FontLibrary::fixedFamilyName(), QStringLiteral("Liberation Mono"));
    }

    // The part of fixedFamilyFallback that runs in a copy of this program.
    // ("monospace" is always there: Qt's fontconfig database adds it even
    // when fontconfig knows no font at all.)
    void reportFixedFamily()
    {
        if (!TestSupport::isTestChild())
            QSKIP("runs only in a copy of the test program");
        const QString family = FontLibrary::fixedFamilyName();
        qInfo("fixed family: [%s]", qPrintable(family));
    }

    void fixedFamilyFallback_data()
    {
        QTest::addColumn<QString>("regular"); // "": absent, else "font", "junk", "fifo", "folder", "link"
        QTest::addColumn<QString>("bold");
        QTest::addColumn<QString>("family");
        // In the regular column "none" means no Fonts folder is made at all, and "" means that one
        // file is absent. One loadable file, regular or bold, is enough for the bundled family. A
        // folder, junk or nothing in its place leaves the child on the last candidate.
        QTest::newRow("no Fonts folder") << "none" << "none" << "monospace";
        QTest::newRow("empty Fonts folder") << "" << "" << "monospace";
        QTest::newRow("not fonts") << "junk" << "junk" << "monospace";
        QTest::newRow("regular only") << "font" << "" << "Liberation Mono";
        QTest::newRow("bold only") << "" << "font" << "Liberation Mono";
        QTest::newRow("regular not a font") << "junk" << "font" << "Liberation Mono";
        QTest::newRow("regular a named pipe") << "fifo" << "font" << "Liberation Mono";
        QTest::newRow("regular a folder") << "folder" << "" << "monospace";
        QTest::newRow("links to the files") << "link" << "link" << "Liberation Mono";
    }

    void fixedFamilyFallback()
    {
        QFETCH(QString, regular);
        QFETCH(QString, bold);
        QFETCH(QString, family);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString fonts = folder.path() + QStringLiteral("/Fonts");
        if (regular != QLatin1String("none"))
            QVERIFY(QDir().mkpath(fonts));
        // Puts one kind of entry at the style's font path and returns whether that worked; "" and
        // "none" place nothing and count as success.
        const auto place = [&](const QString& kind, const char* style) {
            const QString target = fonts + QStringLiteral("/LiberationMono-%1.ttf").arg(QLatin1String(style));
            if (kind == QLatin1String("font"))
                return QFile::copy(fontSource(style), target);
            if (kind == QLatin1String("link"))
                return QFile::link(fontSource(style), target);
            if (kind == QLatin1String("folder"))
                return QDir().mkpath(target);
            if (kind == QLatin1String("fifo"))
                return ::mkfifo(QFile::encodeName(target).constData(), 0600) == 0;
            if (kind == QLatin1String("junk")) {
                QFile file(target);
                return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096;
            }
            return true;
        };
        QVERIFY(place(regular, "Regular"));
        QVERIFY(place(bold, "Bold"));
        QString output;
        // The copy runs with no extra environment; a non-zero exit fails the row and shows the
        // child's output.
        QVERIFY2(runCopyIn(folder.path(), QStringLiteral("reportFixedFamily"), QProcessEnvironment(), &output) == 0,
                 qPrintable(output));
        QVERIFY2(reportedFamily(output) == family, qPrintable(output));
    }

    void screenTable_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QString>("fixedFamily");
        QTest::addColumn<bool>("is1345");
        QTest::addColumn<bool>("isNot145");
        // Destination numbers pass through unchanged, except -1, which becomes 0. Destination 4
        // alone swaps the fixed family. The first flag holds for 1, 3, 4 and 5, and the second for
        // every destination except 1, 4 and 5.
        QTest::newRow("-1 is the screen") << -1 << 0 << "Liberation Mono" << false << true;
        QTest::newRow("screen") << 0 << 0 << "Liberation Mono" << false << true;
        QTest::newRow("1 without a printer") << 1 << 1 << "Liberation Mono" << true << false;
        QTest::newRow("2") << 2 << 2 << "Liberation Mono" << false << true;
        QTest::newRow("3") << 3 << 3 << "Liberation Mono" << true << true;
        QTest::newRow("4 uses Roboto") << 4 << 4 << "Roboto" << true << false;
        QTest::newRow("5 without a generator") << 5 << 5 << "Liberation Mono" << true << false;
    }

    // At 96 DPI the screen fonts have the base pixel sizes.
    void screenTable()
    {
        QFETCH(int, requested);
        QFETCH(int, destination);
        QFETCH(QString, fixedFamily);
        QFETCH(bool, is1345);
        QFETCH(bool, isNot145);
        // A library built from a destination number keeps no paint device and has scale 1.
        FontLibrary library(requested);
        QCOMPARE(library.destination(), destination);
        QCOMPARE(library.isDestination1345(), is1345);
        QCOMPARE(library.isNotDestination145(), isNot145);
        QCOMPARE(library.scale(), 1.0);
        QCOMPARE(library.paintDevice(), nullptr);
        // Walks all 72 entries. Serif entries are unhinted with no letter spacing; fixed entries
        // get absolute spacing of at least 2 and under 3.
        for (int family = 0; family < 2; ++family) {
            for (int style = 0; style < 4; ++style) {
                for (int size = 0; size < 9; ++size) {
                    const QByteArray where = QStringLiteral("family %1 style %2 size %3").arg(family).arg(style).arg(size).toLatin1();
                    const QFont& font = library.font(family, style, size);
                    QVERIFY2(font.family() == (family == 0 ? QStringLiteral("Verdana") : fixedFamily), where);
                    QVERIFY2(font.pixelSize() == FontLibrary::basePixelSize(family, size), where);
                    QVERIFY2(font.italic() == (style == 1 || style == 3), where);
                    QVERIFY2(font.weight() == (style >= 2 ? QFont::Bold : QFont::Normal), where);
                    const QSharedPointer<QFontMetrics>& metrics = library.metrics(family, style, size);
                    // Each entry's metrics must be present and match metrics freshly made from
                    // that entry's font.
                    QVERIFY2(metrics && metrics->height() == QFontMetrics(font).height(), where);
                    if (family == 0) {
                        QVERIFY2(font.hintingPreference() == QFont::PreferNoHinting, where);
                        QVERIFY2(font.letterSpacing() == 0.0, where);
                    } else {
                        // Spacing 2.0 widened so that "G" lands on a whole pixel.
                        QVERIFY2(font.letterSpacingType() == QFont::AbsoluteSpacing, where);
                        QVERIFY2(font.letterSpacing() >= 2.0 && font.letterSpacing() < 3.0, where);
                        QVERIFY2(isWhole(QFontMetricsF(font).horizontalAdvance(QStringLiteral("G"))), where);
                    }
                }
            }
        }
    }

    // Without a device the pixel sizes follow the screen's logical DPI.
    void screenTableAt144Dpi()
    {
        resetDpiScaleForTesting([]() { return std::optional<QPointF>(QPointF(144, 144)); });
        FontLibrary library(0);
        // A screen library at 144 DPI is base × 1.5, rounded: normal serif 12 → 18, jumbo fixed 30
        // → 45, micro serif 9 → 13.5 → 14.
        QCOMPARE(library.font(FontLibrary::SERIF, FontLibrary::FontStyle::NORMAL, FontLibrary::FontSize::NORMAL).pixelSize(), 18);
        QCOMPARE(library.font(FontLibrary::FIXED_WIDTH, FontLibrary::FontStyle::BOLD, FontLibrary::FontSize::JUMBO).pixelSize(), 45);
        QCOMPARE(library.font(FontLibrary::SERIF, FontLibrary::FontStyle::ITAL, FontLibrary::FontSize::MICRO).pixelSize(), 14);
        // A device's fonts are not screen-scaled.
        QSvgGenerator generator;
        FontLibrary svg(&generator);
        QCOMPARE(svg.font(FontLibrary::SERIF, FontLibrary::FontStyle::NORMAL, FontLibrary::FontSize::NORMAL).pixelSize(), 12);
    }

    // Hinting is left on only for high device pixel ratios; a library keeps
    // the hinting it was built with.
    void hintingFollowsTheRatio()
    {
        // The ratio is read when a library is built: hinted keeps default hinting after the
        // override drops to 1.5.
        setDevicePixelRatioOverride(2.0);
        FontLibrary hinted(0);
        setDevicePixelRatioOverride(1.5);
        FontLibrary unhinted(0);
        QCOMPARE(hinted.font(0, 0, 4).hintingPreference(), QFont::PreferDefaultHinting);
        QCOMPARE(unhinted.font(0, 0, 4).hintingPreference(), QFont::PreferNoHinting);
        // Only the serif family loses hinting at a low ratio; the fixed family keeps default
        // hinting.
        QCOMPARE(unhinted.font(1, 0, 4).hintingPreference(), QFont::PreferDefaultHinting);
    }

    void printerTable()
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(240);
        QCOMPARE(printer.logicalDpiX(), 240);
        // The 144 DPI screen source set here must not change a printer's fonts.
        resetDpiScaleForTesting([]() { return std::optional<QPointF>(QPointF(144, 144)); });
        FontLibrary library(&printer);
        QCOMPARE(library.destination(), 1);
        QCOMPARE(library.scale(), 0.75);
        QCOMPARE(library.paintDevice(), &printer);
        QVERIFY(library.isDestination1345());
        QVERIFY(!library.isNotDestination145());
        // max(1, truncate(base x 0.75)), not screen-scaled.
        QCOMPARE(library.font(0, 0, 4).pixelSize(), 9);
        // Micro serif is 9 × 0.75 = 6.75 → 6, and jumbo fixed is 30 × 0.75 = 22.5 → 22.
        QCOMPARE(library.font(0, 0, 0).pixelSize(), 6);
        QCOMPARE(library.font(1, 3, 8).pixelSize(), 22);
        QCOMPARE(library.font(1, 0, 4).pixelSize(), 10);
        QCOMPARE(library.font(0, 0, 4).family(), QStringLiteral("Verdana"));
        // 240 DPI: spacing 0.75; "G" at 10 px is 6 px wide, so 6.75 is
        // lifted to 7.
        QCOMPARE(library.font(1, 0, 4).letterSpacing(), 1.0);
        QCOMPARE(library.metrics(0, 0, 4)->height(), QFontMetrics(library.font(0, 0, 4)).height());
    }

    void svgTable()
    {
        QSvgGenerator generator;
        FontLibrary library(&generator);
        // An SVG generator is destination 5 with scale 1 and, unlike a printer, is not kept as the
        // paint device.
        QCOMPARE(library.destination(), 5);
        QCOMPARE(library.scale(), 1.0);
        QCOMPARE(library.paintDevice(), nullptr);
        QCOMPARE(library.font(0, 0, 4).pixelSize(), 12);
        // No DPI from a generator: the screen spacing of 2.0, 6 + 2 at 10 px.
        QCOMPARE(library.font(1, 0, 0).letterSpacing(), 2.0);
    }

    void otherDeviceIsTheScreen()
    {
        QImage image(10, 10, QImage::Format_ARGB32);
        // A device that is neither a printer nor an SVG generator is treated as the screen and is
        // not kept.
        FontLibrary library(&image);
        QCOMPARE(library.destination(), 0);
        QCOMPARE(library.scale(), 1.0);
        QCOMPARE(library.paintDevice(), nullptr);
    }

    void fontForDevice_data()
    {
        QTest::addColumn<int>("pixelSize"); // -1: 10 points
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<int>("expectedPixels");
        // With a device, pixel sizes become max(1, truncate(size × 0.75)), as in the printer
        // table: 13 → 9.75 → 9. With no device the size is unchanged. A font sized in points keeps
        // its points and reports pixel size -1.
        QTest::newRow("12 px on a printer") << 12 << true << 9;
        QTest::newRow("13 px: 9.75 truncated") << 13 << true << 9;
        QTest::newRow("1 px stays 1") << 1 << true << 1;
        QTest::newRow("no device") << 12 << false << 12;
        QTest::newRow("points keep their size") << -1 << true << -1;
    }

    void fontForDevice()
    {
        QFETCH(int, pixelSize);
        QFETCH(bool, withDevice);
        QFETCH(int, expectedPixels);
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        QFont font(QStringLiteral("Liberation Mono"));
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        else
            font.setPointSize(10);
        const QFont result = FontLibrary::fontForDevice(font, withDevice ? &printer : nullptr);
        QCOMPARE(result.pixelSize(), expectedPixels);
        if (pixelSize <= 0)
            QCOMPARE(result.pointSize(), 10);
        QCOMPARE(result.family(), QStringLiteral("Liberation Mono"));
    }

    void fixedFont_data()
    {
        QTest::addColumn<int>("form"); // 0: from a font, 1: default font, 2: with a pixel size
        QTest::addColumn<int>("startPixels");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("withSpacing");
        QTest::addColumn<double>("spacing");
        // Form 0 keeps the given font's size, form 1 starts from the default font, and form 2 sets
        // pixelSize first. Spacing is 2 plus whatever puts the advance of "G" on a whole pixel at
        // the final size, or 0 when spacing is not asked for.
        QTest::newRow("font, no spacing") << 0 << 12 << 0 << false << 0.0;
        // 7.1875 + 2 lifted to 10.
        QTest::newRow("font 12 px, spacing") << 0 << 12 << 0 << true << 2.8125;
        QTest::newRow("default font, no spacing") << 1 << 0 << 0 << false << 0.0;
        // Measured at the new size (6 + 2 at 10 px), not at the old 12.
        QTest::newRow("12 px made 10, spacing") << 2 << 12 << 10 << true << 2.0;
        QTest::newRow("made 9, spacing") << 2 << 30 << 9 << true << 2.609375;
    }

    void fixedFont()
    {
        QFETCH(int, form);
        QFETCH(int, startPixels);
        QFETCH(int, pixelSize);
        QFETCH(bool, withSpacing);
        QFETCH(double, spacing);
        QFont start(QStringLiteral("Verdana"));
        if (startPixels > 0)
            start.setPixelSize(startPixels);
        // The start font is bold so the checks can show that forms 0 and 2 change the family but
        // keep its other attributes.
        start.setBold(true);
        QFont font;
        if (form == 0)
            font = ::fixedFont(start, withSpacing);
        else if (form == 1)
            font = ::fixedFont(withSpacing);
        else
            font = ::fixedFont(start, pixelSize, withSpacing);
        QCOMPARE(font.family(), QStringLiteral("Liberation Mono"));
        QCOMPARE(font.letterSpacing(), spacing);
        if (form == 2)
            QCOMPARE(font.pixelSize(), pixelSize);
        if (form != 1)
            QVERIFY(font.bold());
        if (withSpacing)
            QVERIFY(isWhole(QFontMetricsF(font).horizontalAdvance(QStringLiteral("G"))));
    }

    void stylesheetLink()
    {
        // Compared character for character; %7c is the URL-encoded | that separates the two
        // requested families.
        QCOMPARE(fontStylesheetLink(),
                 QStringLiteral("<link href='https://fonts.googleapis.com/css?family=Roboto+Mono:400,400italic,700"
                                "%7cNoto+Sans:400,400italic,700,700italic' rel='stylesheet' type='text/css'>"));
    }

    void glyphReport_data()
    {
        QTest::addColumn<QChar>("character");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("report");
        // The report is the label, then the code point in upper-case hex without leading zeros,
        // then =1 if the font has the glyph and =0 if it does not. The private-use character
        // stands for one the font lacks.
        QTest::newRow("registered sign") << QChar(0x00AE) << "(r)" << "(r)(0xAE)=1";
        QTest::newRow("alpha") << QChar(0x03B1) << "alpha" << "alpha(0x3B1)=1";
        QTest::newRow("trade mark") << QChar(0x2122) << "(tm)" << "(tm)(0x2122)=1";
        QTest::newRow("not in the font") << QChar(0xE000) << "private" << "private(0xE000)=0";
    }

    void glyphReport()
    {
        QFETCH(QChar, character);
        QFETCH(QString, label);
        QFETCH(QString, report);
        QFont font(FontLibrary::fixedFamilyName());
        font.setPixelSize(12);
        QCOMPARE(FontLibrary::glyphReport(QFontMetrics(font), character, label), report);
    }

    void dump()
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        // A PDF printer gives destination 1 with scale 0.75, the values the header lines must
        // repeat.
        FontLibrary library(&printer);
        TestSupport::LogCapture log;
        library.dump();
        const QStringList lines = log.lines();
        // Four header lines, then one line per table entry, each starting with its index, 72 in
        // all.
        QVERIFY2(lines.size() == 4 + 72, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.at(0), QStringLiteral("===FONT LIBRARY==="));
        QCOMPARE(lines.at(1), QStringLiteral("destination: 1"));
        QCOMPARE(lines.at(2), QStringLiteral("scale factor:  0.75"));
        QCOMPARE(lines.at(3), QStringLiteral("fonts available:  72"));
        for (int index = 0; index < 72; ++index)
            QVERIFY2(lines.at(4 + index).startsWith(QStringLiteral("font index= %1 pSize ").arg(index)), qPrintable(lines.at(4 + index)));
        // Fixed width, bold italic, jumbo: 30 x 0.75, Liberation Mono has
        // the registered sign but no modifier prime.
        const QString last = lines.last();
        QVERIFY2(last.startsWith(QStringLiteral("font index= 71 pSize 22 font \"Liberation Mono,")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("family \"Liberation Mono\"")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("\"(r)(0xAE)=1\"")), qPrintable(last));
        // For prime and beta only the label and code point are checked, not whether the font has
        // the glyph.
        QVERIFY2(last.contains(QStringLiteral("\"prime(0x2B9)=")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("\"beta(0x3B2)=")), qPrintable(last));
    }

    void sharedInstances()
    {
        // instance() and robotoInstance() each return the same object on every call. The second is
        // destination 4: it swaps the fixed family and keeps the serif one.
        FontLibrary* screen = FontLibrary::instance();
        FontLibrary* roboto = FontLibrary::robotoInstance();
        QVERIFY(screen && roboto && screen != roboto);
        QCOMPARE(FontLibrary::instance(), screen);
        QCOMPARE(FontLibrary::robotoInstance(), roboto);
        QCOMPARE(screen->destination(), 0);
        QCOMPARE(roboto->destination(), 4);
        QCOMPARE(roboto->font(1, 0, 4).family(), QStringLiteral("Roboto"));
        QCOMPARE(roboto->font(0, 0, 4).family(), QStringLiteral("Verdana"));
        QCOMPARE(screen->font(1, 0, 4).family(), QStringLiteral("Liberation Mono"));
    }

    // Last: the application deletes both shared libraries; they are not
    // made again.
    void shutdown()
    {
        // QPointer turns null when its QObject is deleted, so destroying the application is seen
        // to delete both libraries. Afterwards the accessors return null instead of building new
        // libraries.
        QPointer<FontLibrary> screen = FontLibrary::instance();
        QPointer<FontLibrary> roboto = FontLibrary::robotoInstance();
        QVERIFY(screen && roboto);
        app.reset();
        QVERIFY(screen.isNull());
        QVERIFY(roboto.isNull());
        QCOMPARE(FontLibrary::instance(), nullptr);
        QCOMPARE(FontLibrary::robotoInstance(), nullptr);
    }
};

// No application is created here; initTestCase creates it and shutdown destroys it.
QS_TEST_MAIN_NOAPP(TestFontLibrary)
#include "tst_fontLibrary.moc"
