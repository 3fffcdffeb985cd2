/*
 * Tests the fonts section. SupportFontsData resolves four entries from a Sources set: the first
 * installed candidate for the fixed font, a font loaded from an embedded resource, the default
 * system font, and an interface family. It records an error for each entry that fails, builds an
 * HTML text with one detail block per found font, and stacks the found fonts' sample images.
 * SupportFontsTab shows one sample row per entry above the section text, keeping rows of missing
 * fonts hidden. Tests call setSources before load to force each found or missing combination, and
 * refresh only shows what the last load left.
 */
#include "app/supportTools.h"
#include "sections/supportFontsData.h"
#include "sections/supportFontsTab.h"
#include "services/fontFamiliesAndSizes.h"
#include "testSupport.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QVariant>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextDocument>

namespace {

// A family counts as installed when the font database lists at least one style for it.
bool installed(const QString& family)
{
    return !QFontDatabase::styles(family).isEmpty();
}

// Starts from the default sources and replaces only three fields, so embeddedName and any other
// field keep their defaults.
SupportFontsData::Sources sources(const QStringList& fixed, const QString& resource, const QString& interfaceFamily)
{
    SupportFontsData::Sources result = SupportFontsData::Sources::defaults();
    result.fixedCandidates = fixed;
    result.embeddedResource = resource;
    result.interfaceFamily = interfaceFamily;
    return result;
}

// The resource that loads successfully; rows that want the embedded font to fail use a missing
// path instead.
const QString embedded = ":/Fonts/LiberationMono-Regular.ttf";

// The text's lines, as the report shows them.
QStringList plainLines(const QString& html)
{
    // The text ends with a line end, so the split always yields a trailing empty element, which
    // the size checks count.
    return SupportTools::htmlToPlainText(html).split('\n');
}

const QStringList detailKeys = {"ascent", "avg char width", "bold", "cap height", "descent", "exactMatch",
                                "family", "fixedPitch", "italic", "max width", "pixelSize", "pointSize",
                                "pointSizeF", "style", "styleHint", "styleName", "weight"};

} // namespace

class TestSupportFonts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Both families must be installed and the made-up name must be absent, or the found and
    // missing cases below would not hold.
    void initTestCase()
    {
        QVERIFY2(installed("Liberation Mono") && installed("Liberation Sans"), "fonts-liberation is needed");
        QVERIFY(!installed("No Such Family Anywhere"));
    }

    // Entries 0 to 3 exist before any load, each with no font and no sample. Indexes -1 and 4
    // return null.
    void identity()
    {
        SupportFontsData data;
        QCOMPARE(data.name(), QString("Fonts"));
        QCOMPARE(data.type(), 1);
        QVERIFY(!data.needsMainThreadWork());
        for (int i = 0; i < 4; ++i) {
            QVERIFY(data.fontEntry(i));
            QVERIFY(!data.fontEntry(i)->font);
            QVERIFY(data.fontEntry(i)->sampleImage().isNull());
        }
        QVERIFY(!data.fontEntry(-1));
        QVERIFY(!data.fontEntry(4));
        QVERIFY(data.image().isNull());
    }

    void embeddedFontsAreResources()
    {
        QVERIFY(QFile::exists(":/Fonts/LiberationMono-Regular.ttf"));
        QVERIFY(QFile::exists(":/Fonts/LiberationMono-Bold.ttf"));
        QFile font(":/Fonts/LiberationMono-Regular.ttf");
        QVERIFY(font.open(QIODevice::ReadOnly));
        QCOMPARE(font.read(4), QByteArray("\x00\x01\x00\x00", 4)); // a TrueType file
    }

    // Uses the default sources, so the expected fixed font is the first installed name in
    // fixedFamilyCandidates, or an error and an empty name when none is installed. Entry 2 is a
    // default-constructed QFont.
    void thisPlatformWithTheProductsFamilies()
    {
        SupportFontsData data;
        data.load();
        QStringList expected;
        QString fixed;
        for (const QString& family : fixedFamilyCandidates()) {
            if (installed(family)) {
                fixed = family;
                break;
            }
        }
        if (fixed.isEmpty())
            expected.append("Fixed font not found.");
        // Verdana is normally absent here, and then that is reported.
        if (!installed("Verdana"))
            expected.append("Verdana font not found.");
        QCOMPARE(data.errors(), expected);
        QCOMPARE(data.fontEntry(0)->name, fixed);
        QCOMPARE(data.fontEntry(1)->name, QString("LiberationMono-Regular"));
        QVERIFY(data.fontEntry(1)->font);
        QCOMPARE(data.fontEntry(1)->font->family(), QString("Liberation Mono"));
        QCOMPARE(data.fontEntry(2)->name, QString("System"));
        QCOMPARE(*data.fontEntry(2)->font, QFont());
        QCOMPARE(data.fontEntry(3)->name, QString("Verdana"));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("fixed");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("interfaceFamily");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("fixedName");
        QTest::newRow("all found") << QStringList({"No Such Family Anywhere", "Liberation Mono", "Liberation Sans"})
                                   << embedded << "Liberation Sans" << QStringList() << "Liberation Mono";
        // The embedded error names LiberationMono-Regular even though the path is Missing.ttf, so
        // the name in that error does not come from the path.
        QTest::newRow("all missing")
            << QStringList({"No Such Family Anywhere"}) << ":/Fonts/Missing.ttf" << "Verdana"
            << QStringList({"Fixed font not found.", "Embedded LiberationMono-Regular font failed to load.",
                            "Verdana font not found."})
            << QString();
        // With no candidates at all, the fixed font is reported missing, just as with only unknown
        // names.
        QTest::newRow("no candidates") << QStringList() << embedded << "Liberation Sans"
                                       << QStringList({"Fixed font not found."}) << QString();
        QTest::newRow("interface family missing") << QStringList({"Liberation Mono"}) << embedded
                                                  << "No Such Family Anywhere"
                                                  << QStringList({"No Such Family Anywhere font not found."})
                                                  << "Liberation Mono";
    }

    // When there are errors, the text must open with the errors HTML followed by two line breaks;
    // otherwise it must not open with "Errors:".
    void errors()
    {
        QFETCH(QStringList, fixed);
        QFETCH(QString, resource);
        QFETCH(QString, interfaceFamily);
        QFETCH(QStringList, errors);
        QFETCH(QString, fixedName);
        SupportFontsData data;
        data.setSources(sources(fixed, resource, interfaceFamily));
        data.load();
        QCOMPARE(data.errors(), errors);
        QCOMPARE(data.fontEntry(0)->name, fixedName);
        QCOMPARE(bool(data.fontEntry(0)->font), !fixedName.isEmpty());
        if (errors.isEmpty())
            QVERIFY(!data.text().startsWith("Errors:"));
        else
            QVERIFY(data.text().startsWith(data.errorsHtml() + "<br><br>"));
    }

    void textBlocksForFoundFontsOnly()
    {
        SupportFontsData data;
        data.setSources(sources({"Liberation Mono"}, ":/Fonts/Missing.ttf", "No Such Family Anywhere"));
        data.load();
        const QStringList lines = plainLines(data.text());
        // Errors, a blank line, then one block per found font: the fixed font
        // and the system font.
        QCOMPARE(lines.mid(0, 4), QStringList({"Errors:", "1. Embedded LiberationMono-Regular font failed to load.",
                                                "2. No Such Family Anywhere font not found.", ""}));
        QCOMPARE(lines.at(4), QString("Liberation Mono").leftJustified(20));
        QCOMPARE(lines.at(5 + detailKeys.size()), QString());
        QCOMPARE(lines.at(6 + detailKeys.size()), QString("System").leftJustified(20));
        QCOMPARE(lines.at(7 + 2 * detailKeys.size()), QString());
        QCOMPARE(lines.size(), 8 + 2 * detailKeys.size() + 1); // the text ends with a line end
        // A font that failed to load gets no block, so no padded name line for it appears.
        QVERIFY(!data.text().contains("LiberationMono-Regular   "));
    }

    void detailLinesInKeyOrder()
    {
        SupportFontsData data;
        data.setSources(sources({"Liberation Mono"}, embedded, "Liberation Sans"));
        data.load();
        const QStringList lines = plainLines(data.text());
        const SupportFontEntry* fixed = data.fontEntry(0);
        const QFontInfo info(*fixed->font);
        QCOMPARE(lines.first(), QString("Liberation Mono").leftJustified(20));
        for (int i = 0; i < detailKeys.size(); ++i) {
            const QString line = lines.at(1 + i);
            QVERIFY2(line.startsWith(QString("  " + detailKeys.at(i) + ":").leftJustified(20)), qPrintable(line));
        }
        QCOMPARE(lines.at(3), QString("  bold:").leftJustified(20) + (info.weight() > 400 ? "Yes" : "No"));
        QCOMPARE(lines.at(7), QString("  family:").leftJustified(20) + info.family());
        QCOMPARE(lines.at(8), QString("  fixedPitch:").leftJustified(20) + "Yes");
        QCOMPARE(lines.at(17), QString("  weight:").leftJustified(20) + QString::number(info.weight()));
        // Four blocks, each with its name line and a blank line after it.
        QCOMPARE(lines.size(), 4 * (detailKeys.size() + 2) + 1);
        QCOMPARE(lines.at(detailKeys.size() + 2), QString("LiberationMono-Regular").leftJustified(20));
        QCOMPARE(lines.at(2 * (detailKeys.size() + 2)), QString("System").leftJustified(20));
        QCOMPARE(lines.at(3 * (detailKeys.size() + 2)), QString("Liberation Sans").leftJustified(20));

        // Every value of every block is the detail its key names.
        for (int index = 0; index < 4; ++index) {
            const QFont& font = *data.fontEntry(index)->font;
            const QFontInfo fontInfo(font);
            const QFontMetrics metrics(font);
            // The 17 expected values in key order. Bold means a resolved weight above 400, and
            // pointSizeF is formatted the way QVariant converts a double to text.
            const auto yesNo = [](bool value) { return QString(value ? "Yes" : "No"); };
            const QStringList values = {QString::number(metrics.ascent()),
                                        QString::number(metrics.averageCharWidth()),
                                        yesNo(fontInfo.weight() > 400),
                                        QString::number(metrics.capHeight()),
                                        QString::number(metrics.descent()),
                                        yesNo(fontInfo.exactMatch()),
                                        fontInfo.family(),
                                        yesNo(fontInfo.fixedPitch()),
                                        yesNo(fontInfo.italic()),
                                        QString::number(metrics.maxWidth()),
                                        QString::number(fontInfo.pixelSize()),
                                        QString::number(fontInfo.pointSize()),
                                        QVariant(fontInfo.pointSizeF()).toString(),
                                        QString::number(int(fontInfo.style())),
                                        QString::number(int(fontInfo.styleHint())),
                                        fontInfo.styleName(),
                                        QString::number(fontInfo.weight())};
            // Block index starts at line index × 19, and its first detail comes one line later: 1,
            // 20, 39 and 58.
            const int first = index * (detailKeys.size() + 2) + 1;
            for (int i = 0; i < detailKeys.size(); ++i) {
                QCOMPARE(lines.at(first + i),
                         QString("  " + detailKeys.at(i) + ":").leftJustified(20) + values.at(i));
            }
        }
        // Proportional sample: the average and the widest glyph differ, so
        // the two width lines cannot be swapped unnoticed.
        const QFontMetrics sans(*data.fontEntry(3)->font);
        QVERIFY(sans.averageCharWidth() != sans.maxWidth());
    }

    // Family and style names are whatever a font file calls itself: in the
    // tab and in the report they show as given, without cutting the block
    // short or carrying control characters along.
    void hostileFontNames()
    {
        // The embedded font renamed in its name table (same length, both
        // encodings), as a font file from anywhere could be.
        QFile original(embedded);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray bytes = original.readAll();
        const QString plain = "Liberation Mono";
        const QString evil = QString("Evil < Sans&") + QChar(0x1b) + QChar(0x07) + "!";
        // The replacement has the same length as the original family, so every offset and length
        // inside the font file stays valid.
        QCOMPARE(evil.size(), plain.size());
        // Encodes as big-endian UTF-16, one form in which a font's name table stores names.
        const auto utf16be = [](const QString& text) {
            QByteArray result;
            for (const QChar c : text)
                result.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
            return result;
        };
        // The pattern must be present, or the replacement would silently change nothing.
        QVERIFY(bytes.contains(utf16be(plain)));
        bytes.replace(utf16be(plain), utf16be(evil));
        // Single-byte copies of the name are replaced as well, so no record keeps the old family.
        bytes.replace(plain.toLatin1(), evil.toLatin1());
        const QString renamed = TestSupport::Sandbox::root() + "/renamed.ttf";
        QFile file(renamed);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        SupportFontsData data;
        SupportFontsData::Sources hostile = sources({"No Such Family Anywhere"}, renamed, "Liberation Sans");
        // The entry's display name also carries markup, an entity and an escape, to show that it
        // is escaped too.
        hostile.embeddedName = "Odd <i>name</i>&amp;" + QString(QChar(0x1b));
        data.setSources(hostile);
        data.load();
        QCOMPARE(data.fontEntry(1)->font->family(), evil);
        QCOMPARE(QFontInfo(*data.fontEntry(1)->font).family(), evil);

        const QString shownEvil = "Evil < Sans&\uFFFD\uFFFD!";
        const QString shownName = "Odd <i>name</i>&amp;\uFFFD";
        // The report's plain text and what the tab's label shows: the block
        // of the renamed font holds every detail line, then the system font.
        QTextDocument document;
        document.setHtml(SupportTools::pre(data.text()));
        const QString tabText = document.toPlainText().replace(QChar::LineSeparator, '\n').replace(QChar::Nbsp, ' ');
        for (const QString& text : {SupportTools::htmlToPlainText(data.text()), tabText}) {
            const QStringList lines = text.split('\n');
            const qsizetype first = lines.indexOf(shownName.leftJustified(20));
            QVERIFY2(first > 0, qPrintable(text));
            for (int i = 0; i < detailKeys.size(); ++i)
                QVERIFY2(lines.value(first + 1 + i).startsWith(QString("  " + detailKeys.at(i) + ":").leftJustified(20)),
                         qPrintable(text));
            // The family detail (key index 6) shows the renamed family with both control
            // characters replaced.
            QCOMPARE(lines.value(first + 7), QString("  family:").leftJustified(20) + shownEvil);
            // The system font's block follows right after the 17 detail lines and the blank line,
            // so no detail ran over into extra lines.
            QCOMPARE(lines.value(first + 2 + detailKeys.size()), QString("System").leftJustified(20));
            // Apart from line ends, no control character survives in either output.
            for (const QChar c : text)
                QVERIFY2(c == '\n' || c.category() != QChar::Other_Control, qPrintable(text));
        }
    }

    // Bold is Yes only for a resolved weight above 400, so 400 gives No and 700 gives Yes.
    void boldFollowsTheResolvedWeight_data()
    {
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("bold");
        QTest::newRow("400") << 400 << "No";
        QTest::newRow("700") << 700 << "Yes";
    }

    void boldFollowsTheResolvedWeight()
    {
        QFETCH(int, weight);
        QFETCH(QString, bold);
        SupportFontsData data;
        SupportFontEntry entry;
        entry.name = "probe";
        entry.font = std::make_shared<QFont>("Liberation Sans");
        entry.font->setWeight(QFont::Weight(weight));
        // Checks that the requested weight is really the resolved weight, so the row tests the
        // rule and not font matching.
        QCOMPARE(QFontInfo(*entry.font).weight(), weight);
        data.appendFontDetails(entry);
        // "  bold:" is 7 characters, so padding to 20 adds 13 spaces before the value.
        QVERIFY2(data.text().contains("  bold:" + QString(20 - 7, ' ') + bold + "<br>"), qPrintable(data.text()));
        // text() returns a writable reference, so clearing it here shows that an entry without a
        // font appends nothing.
        data.text().clear();
        data.appendFontDetails(SupportFontEntry());
        QCOMPARE(data.text(), QString());
    }

    // Each found entry's sample is rendered from its family with "name: " before the sample text.
    // The section image stacks those samples in entry order, and its height is their sum.
    void imageStacksTheFoundFonts()
    {
        SupportFontsData data;
        data.setSources(sources({"Liberation Mono"}, embedded, "No Such Family Anywhere"));
        data.load();
        QList<QImage> samples;
        int height = 0;
        for (int i = 0; i < 3; ++i) {
            const SupportFontEntry* entry = data.fontEntry(i);
            const QImage sample = SupportTools::renderText(entry->font->family(),
                                                           entry->name + ": " + SupportFontsData::sampleText());
            QCOMPARE(entry->sampleImage(), sample);
            samples.append(sample);
            height += sample.height();
        }
        // The missing interface family has no sample, and only the three found entries contribute
        // to the image.
        QVERIFY(data.fontEntry(3)->sampleImage().isNull());
        const QImage image = data.image();
        QCOMPARE(image.height(), height);
        QCOMPARE(image, SupportTools::stackImages(samples));
    }

    void tabShowsFoundRowsAndHidesMissingOnes()
    {
        SupportFontsData data;
        data.setSources(sources({"No Such Family Anywhere"}, embedded, "Liberation Sans"));
        data.load();
        SupportFontsTab tab(&data);
        tab.refresh();
        auto* layout = qobject_cast<QGridLayout*>(tab.layout());
        QVERIFY(layout);
        auto* rows = qobject_cast<QGridLayout*>(layout->itemAtPosition(1, 0)->layout());
        QVERIFY(rows);
        auto rowLabel = [rows](int row, int column) { return qobject_cast<QLabel*>(rows->itemAtPosition(row, column)->widget()); };

        // The fixed font is missing, so both labels of row 0 stay hidden. Rows 1 to 3 show the
        // entry name with a colon, and the sample text drawn in that entry's font.
        QVERIFY(rowLabel(0, 0)->isHidden());
        QVERIFY(rowLabel(0, 1)->isHidden());
        const QStringList names = {QString(), "LiberationMono-Regular:", "System:", "Liberation Sans:"};
        for (int row = 1; row < 4; ++row) {
            QVERIFY(!rowLabel(row, 0)->isHidden());
            QCOMPARE(rowLabel(row, 0)->text(), names.at(row));
            QCOMPARE(rowLabel(row, 1)->text(), SupportFontsData::sampleText());
            QCOMPARE(rowLabel(row, 1)->font().family(), data.fontEntry(row)->font->family());
        }
        const auto* sectionLabel = qobject_cast<QLabel*>(tab.findChild<QScrollArea*>()->widget());
        QVERIFY(sectionLabel);
        QCOMPARE(sectionLabel->text(), SupportTools::pre(data.text()));

        // Refreshing shows the loaded state; it neither reloads nor shows the
        // hidden row again.
        const QString shown = data.text();
        data.setSources(sources({"Liberation Mono"}, embedded, "Liberation Sans"));
        tab.refresh();
        QCOMPARE(data.text(), shown);
        QCOMPARE(tab.findChildren<QLabel*>().size(), 9);
        // After a load that finds the fixed font, row 0 receives its text yet stays hidden.
        data.load();
        tab.refresh();
        QVERIFY(rowLabel(0, 0)->isHidden());
        QCOMPARE(rowLabel(0, 0)->text(), QString("Liberation Mono:"));
    }
};

QS_TEST_MAIN(TestSupportFonts)
#include "tst_supportFonts.moc"
