/*
 * Pins the exact text BasicTextProcessor gives for byte sizes, counted units, ages, durations and
 * clock times, and checks its character tests, unique-name generation and whitespace and quote
 * cleanups. Each data-driven slot pairs a _data function, which declares typed columns and adds
 * rows, with a test slot that fetches each row by column name, so names and types must match on
 * both sides. Expected strings are English literals, except where a check builds its expectation
 * from the current default locale. The one case that changes the default locale restores it before
 * comparing.
 */
#include "testSupport.h"
#include "tools/basicTextProcessor.h"

#include <QLocale>

class TestBasicTextProcessor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a byte count, whether a decimal place is forced, and the exact text. 1023 is
    // the last count shown in bytes and 1024 the first in KB, while 1048575 (1023.999 KB) rounds
    // to "1024 KB" instead of moving on to MB.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("forceDecimal");
        QTest::addColumn<QString>("expected");
        // Only a count of 1 takes the singular; 0 and 2 read "bytes", and forcing a decimal never
        // adds one to a plain byte count.
        QTest::newRow("zero") << qint64(0) << false << "0 bytes";
        QTest::newRow("one") << qint64(1) << false << "1 byte";
        QTest::newRow("one forced") << qint64(1) << true << "1 byte";
        QTest::newRow("two") << qint64(2) << false << "2 bytes";
        QTest::newRow("1023") << qint64(1023) << false << "1023 bytes";
        QTest::newRow("1024") << qint64(1024) << false << "1 KB";
        // forceDecimal changes only whole results: 1024 gives "1 KB" plain and "1.0 KB" forced,
        // while 1536 is "1.5 KB" either way.
        QTest::newRow("1024 forced") << qint64(1024) << true << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << false << "1.5 KB";
        QTest::newRow("1536 forced") << qint64(1536) << true << "1.5 KB";
        QTest::newRow("just under MB") << qint64(1048575) << false << "1024 KB";
        // 1280 / 1024 = 1.25, and the tie is rounded up to 1.3.
        QTest::newRow("half away from zero") << qint64(1280) << false << "1.3 KB"; // 1.25 KB
        QTest::newRow("MB") << qint64(5) * 1024 * 1024 << false << "5 MB";
        // The product starts from qint64, so 3 * 1024^3 does not overflow int before the halving
        // to exactly 1.5 GB.
        QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 / 2 << false << "1.5 GB";
        // 2048 * 1024^4 = 2^51 bytes still fits in qint64, and the text stays in TB with no larger
        // unit.
        QTest::newRow("TB stays TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << false << "2048 TB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, forceDecimal);
        QFETCH(QString, expected);
        QCOMPARE(BasicTextProcessor::sizeText(bytes, forceDecimal), expected);
    }

    void countPhrases()
    {
        QCOMPARE(BasicTextProcessor::daysText(1), QStringLiteral("1 day"));
        QCOMPARE(BasicTextProcessor::daysText(0), QStringLiteral("0 days"));
        // The expectation is built with the current default locale, so this check holds under any
        // locale the test runs in.
        QCOMPARE(BasicTextProcessor::daysText(12345), QStringLiteral("%1 days").arg(QLocale().toString(12345)));
        {
            // Only the days phrase formats its number for the default locale.
            const QLocale saved;
            // The default is restored before comparing because a failing QCOMPARE returns from the
            // slot at once and would leave US English set for the slots that follow.
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
            const QString days = BasicTextProcessor::daysText(12345);
            const QString hours = BasicTextProcessor::hoursText(12345);
            QLocale::setDefault(saved);
            QCOMPARE(days, QStringLiteral("12,345 days"));
            // Under a locale with a group separator, hoursText still prints 12345 without one.
            QCOMPARE(hours, QStringLiteral("12345 hours"));
        }
        QCOMPARE(BasicTextProcessor::hoursText(1), QStringLiteral("1 hour"));
        QCOMPARE(BasicTextProcessor::hoursText(3), QStringLiteral("3 hours"));
        QCOMPARE(BasicTextProcessor::minutesText(1), QStringLiteral("1 minute"));
        QCOMPARE(BasicTextProcessor::minutesText(0), QStringLiteral("0 minutes"));
        QCOMPARE(BasicTextProcessor::secondsText(1), QStringLiteral("1 second"));
        QCOMPARE(BasicTextProcessor::secondsText(12345), QStringLiteral("12345 seconds"));
        QCOMPARE(BasicTextProcessor::millisecondsText(1), QStringLiteral("1 millisecond"));
        QCOMPARE(BasicTextProcessor::millisecondsText(2), QStringLiteral("2 milliseconds"));
        QCOMPARE(BasicTextProcessor::yearsText(1), QStringLiteral("1 year"));
        QCOMPARE(BasicTextProcessor::yearsText(4), QStringLiteral("4 years"));
        QCOMPARE(BasicTextProcessor::todayText(), QStringLiteral("today"));
        QCOMPARE(BasicTextProcessor::yesterdayText(), QStringLiteral("yesterday"));
    }

    // Ages are in seconds and a year is 365 * 86400 = 31536000 of them. Both units are truncated:
    // 31535999 is 364.99 days, shown as "364 days", and 63071999, just under two years, is still
    // "1 year".
    void ageText()
    {
        // A negative age reads "today".
        QCOMPARE(BasicTextProcessor::ageText(-5), QStringLiteral("today"));
        QCOMPARE(BasicTextProcessor::ageText(31535999), QStringLiteral("364 days"));
        QCOMPARE(BasicTextProcessor::ageText(31536000), QStringLiteral("1 year"));
        QCOMPARE(BasicTextProcessor::ageText(63071999), QStringLiteral("1 year"));
        QCOMPARE(BasicTextProcessor::ageText(63072000), QStringLiteral("2 years"));
        QCOMPARE(BasicTextProcessor::ageText(3 * 86400), QStringLiteral("3 days"));
        // An age past midnight but under a day more is "yesterday" (skipped in the seconds around midnight).
        const int sinceMidnight = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        // The window keeps both probes on their intended side of midnight even if the clock moves
        // between this reading and the calls.
        if (sinceMidnight > 5 && sinceMidnight < 86400 - 60) {
            QCOMPARE(BasicTextProcessor::ageText(sinceMidnight + 30), QStringLiteral("yesterday"));
            QCOMPARE(BasicTextProcessor::ageText(sinceMidnight - 5), QStringLiteral("today"));
        }
    }

    // The age phrase is wrapped in italics with the age itself in bold; "today" takes no "ago",
    // counted ages do.
    void lastModifiedText()
    {
        QCOMPARE(BasicTextProcessor::lastModifiedText(-1), QStringLiteral("<i>Last modified <b>today</b></i>"));
        QCOMPARE(BasicTextProcessor::lastModifiedText(5 * 86400),
                 QStringLiteral("<i>Last modified <b>5 days</b> ago</i>"));
        QCOMPARE(BasicTextProcessor::lastModifiedText(63072000),
                 QStringLiteral("<i>Last modified <b>2 years</b> ago</i>"));
        // "1 year" starts with a digit too.
        QCOMPARE(BasicTextProcessor::lastModifiedText(31536000),
                 QStringLiteral("<i>Last modified <b>1 year</b> ago</i>"));
    }

    // Each row gives milliseconds, the spelled-out duration and the clock text. A unit splits into
    // larger ones only above a boundary, not at it: 1000 ms stays "1000 milliseconds" and 60000 ms
    // "60 seconds", while 1001 and 61000 split. The clock shows hours, minutes, seconds and
    // milliseconds, never days.
    void duration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("clock");
        // Zero gives an empty duration yet a full clock of zeros.
        QTest::newRow("zero") << qint64(0) << "" << "00:00:00.000";
        QTest::newRow("negative") << qint64(-5) << "" << "";
        QTest::newRow("one ms") << qint64(1) << "1 millisecond" << "00:00:00.001";
        // The clock follows the same rule: its millisecond field holds 1000, and 60 seconds fills
        // the seconds field with "60".
        QTest::newRow("1000 stays") << qint64(1000) << "1000 milliseconds" << "00:00:00.1000";
        QTest::newRow("1001") << qint64(1001) << "1 second 1 millisecond" << "00:00:01.001";
        QTest::newRow("60 s stay") << qint64(60000) << "60 seconds" << "00:00:60.000";
        QTest::newRow("61 s") << qint64(61000) << "1 minute 1 second" << "00:01:01.000";
        // 90061001 = 86400000 + 3600000 + 60000 + 1000 + 1, one of each unit; the clock leaves out
        // the day.
        QTest::newRow("all singular") << qint64(90061001) << "1 day 1 hour 1 minute 1 second 1 millisecond"
                                      << "01:01:01.001";
        // 86400001 ms is kept as 24 hours rather than a day, and the clock shows 24 in its hours
        // field.
        QTest::newRow("24 hours stay") << qint64(24) * 3600 * 1000 + 1 << "24 hours 1 millisecond"
                                       << "24:00:00.001";
        QTest::newRow("plural") << qint64(2) * 86400000 + 2 * 3600000 + 2 * 60000 + 2000 + 2
                                << "2 days 2 hours 2 minutes 2 seconds 2 milliseconds" << "02:02:02.002";
    }
    void duration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, duration);
        QFETCH(QString, clock);
        QCOMPARE(BasicTextProcessor::durationText(ms), duration);
        // clockText is checked only for non-negative input, so the negative row's clock column is
        // never compared.
        if (ms >= 0)
            QCOMPARE(BasicTextProcessor::clockText(ms), clock);
    }

    // blanksBefore counts the run of blanks going backwards from the given index, that index
    // included: in "ab   c" index 4 covers indices 2 to 4 for 3, index 3 gives 2, and index 5
    // lands on "c" for 0. An index of -1 or one past the end gives 0.
    void characterTests()
    {
        // The empty string passes, U+00E9 is within Latin-1, the euro sign is not, and a NUL
        // character fails.
        QVERIFY(BasicTextProcessor::isLatin1(QString()));
        QVERIFY(BasicTextProcessor::isLatin1(QStringLiteral("caf\u00e9")));
        QVERIFY(!BasicTextProcessor::isLatin1(QStringLiteral("\u20ac")));
        QVERIFY(!BasicTextProcessor::isLatin1(QString(QChar(0))));
        // Only bytes 1 to 127 count as ASCII; 0 and bytes with the high bit set do not.
        QVERIFY(BasicTextProcessor::isAsciiByte('a'));
        QVERIFY(BasicTextProcessor::isAsciiByte(char(127)));
        QVERIFY(!BasicTextProcessor::isAsciiByte(char(0)));
        QVERIFY(!BasicTextProcessor::isAsciiByte(char(0x80)));
        QVERIFY(!BasicTextProcessor::isAsciiByte(char(0xff)));
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("ab   c"), 4), 3);
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("ab   c"), 3), 2);
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("ab   c"), 5), 0);
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("   "), 2), 3);
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("ab"), -1), 0);
        QCOMPARE(BasicTextProcessor::blanksBefore(QStringLiteral("ab "), 3), 0);
    }

    // A free name comes back unchanged; a taken one gets " (n)" with the first free n from 2, so
    // "a" with "a (2)" taken becomes "a (3)". Both a QStringList and a QSet are accepted.
    void uniqueName()
    {
        const QStringList names{QStringLiteral("a"), QStringLiteral("a (2)"), QStringLiteral("b")};
        QCOMPARE(BasicTextProcessor::uniqueName(names, QStringLiteral("a")), QStringLiteral("a (3)"));
        QCOMPARE(BasicTextProcessor::uniqueName(names, QStringLiteral("c")), QStringLiteral("c"));
        QCOMPARE(BasicTextProcessor::uniqueName(names, QStringLiteral("b")), QStringLiteral("b (2)"));
        const QSet<QString> set{QStringLiteral("x"), QStringLiteral("x (2)")};
        // Numbers go up to the count of names plus one only.
        QCOMPARE(BasicTextProcessor::uniqueName(set, QStringLiteral("x")), QStringLiteral("x (3)"));
        // Three names allow numbers up to 4, and "y (4)" is the first free one.
        const QSet<QString> full{QStringLiteral("y"), QStringLiteral("y (2)"), QStringLiteral("y (3)")};
        QCOMPARE(BasicTextProcessor::uniqueName(full, QStringLiteral("y")), QStringLiteral("y (4)"));
    }

    // uniqueNames walks the list in order and returns only renamed indices mapped to their new
    // names, suffixed with a space and a number without parentheses; first occurrences such as
    // index 0 and 1 keep theirs. A name handed out earlier counts as taken for later entries. The
    // second argument is the highest number tried: with 4, index 5 can still get "a 4".
    void uniqueNames()
    {
        const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"),
                                QStringLiteral("a 2"), QStringLiteral("a"), QStringLiteral("a")};
        const QMap<int, QString> renamed = BasicTextProcessor::uniqueNames(names, 4);
        QMap<int, QString> expected;
        expected.insert(2, QStringLiteral("a 2"));
        // index 3 "a 2" is now taken, so it is renamed in turn
        expected.insert(3, QStringLiteral("a 2 2"));
        expected.insert(4, QStringLiteral("a 3"));
        expected.insert(5, QStringLiteral("a 4"));
        QCOMPARE(renamed, expected);
        // With every candidate taken the entry gets no new name.
        const QMap<int, QString> limited = BasicTextProcessor::uniqueNames(
            {QStringLiteral("n"), QStringLiteral("n"), QStringLiteral("n")}, 2);
        // With a limit of 2, index 1 takes "n 2"; index 2 finds it taken with no higher number
        // allowed, so it is absent from the map.
        QCOMPARE(limited.size(), 1);
        QCOMPARE(limited.value(1), QStringLiteral("n 2"));
    }

    void cleanups()
    {
        // Only trailing whitespace goes; leading blanks stay, and an all-blank string becomes
        // empty.
        QCOMPARE(BasicTextProcessor::rightTrimmed(QStringLiteral("  a b \t\n")), QStringLiteral("  a b"));
        QCOMPARE(BasicTextProcessor::rightTrimmed(QStringLiteral(" \t ")), QString());
        // Both ends are trimmed and each inner run becomes its first character: " \t " turns into
        // a space, "\t  " into a tab.
        QCOMPARE(BasicTextProcessor::collapseWhitespace(QStringLiteral("  a \t b\t  c  ")),
                 QStringLiteral("a b\tc"));
        QCOMPARE(BasicTextProcessor::collapseWhitespace(QStringLiteral("a\t\tb")), QStringLiteral("a\tb"));
        QCOMPARE(BasicTextProcessor::collapseWhitespace(QStringLiteral(" \n ")), QString());
        // unquoted strips a surrounding pair of double quotes; a lone quote also yields empty,
        // while an unclosed opening quote is left as is.
        QCOMPARE(BasicTextProcessor::unquoted(QStringLiteral("\"")), QString());
        QCOMPARE(BasicTextProcessor::unquoted(QStringLiteral("\"\"")), QString());
        QCOMPARE(BasicTextProcessor::unquoted(QStringLiteral("\"a b\"")), QStringLiteral("a b"));
        QCOMPARE(BasicTextProcessor::unquoted(QStringLiteral("\"a")), QStringLiteral("\"a"));
        // Text containing a blank is wrapped in double quotes unless it already starts or ends
        // with one.
        QCOMPARE(BasicTextProcessor::quotedIfBlank(QStringLiteral("a b")), QStringLiteral("\"a b\""));
        QCOMPARE(BasicTextProcessor::quotedIfBlank(QStringLiteral("ab")), QStringLiteral("ab"));
        QCOMPARE(BasicTextProcessor::quotedIfBlank(QStringLiteral("\"a b")), QStringLiteral("\"a b"));
        QCOMPARE(BasicTextProcessor::quotedIfBlank(QStringLiteral("a b\"")), QStringLiteral("a b\""));
        QCOMPARE(BasicTextProcessor::join({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral(", ")),
                 QStringLiteral("a, b"));
    }
};

QS_TEST_MAIN(TestBasicTextProcessor)
#include "tst_basicTextProcessor.moc"
