/*
 * Checks how VersionNumber parses, prints and orders version texts, and how applicationVersion
 * keeps its value, through QtTest data-driven functions. Each *_data function fills a table of
 * rows, and its partner runs once per row, reading the row through QFETCH. A parsed version is
 * judged by toString, stage and build. Ordering goes through compareStrings, which gives no value
 * when either text fails to parse. applicationVersion keeps one object per process from its first
 * call, so the unparsable case runs this test function again in child processes, with an
 * environment variable choosing suspended or fatal reporting.
 */
#include "testSupport.h"
#include "app/fatalDebug.h"
#include "tools/versionNumber.h"

#include <QCoreApplication>
#include <QtTest>

// Registers VersionStage with Qt's metatype system, so it can be a column type in the data tables
// and be read back by QFETCH.
Q_DECLARE_METATYPE(VersionStage)

class TestVersionNumbers : public QObject
{
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<VersionStage>("stage");
        QTest::addColumn<int>("build");

        QTest::newRow("three numbers") << "1.2.0" << "1.2.0" << VersionStage::Release << 0;
        QTest::newRow("missing parts are zero") << "7" << "7.0.0" << VersionStage::Release << 0;
        // A fourth number is the build: it does not appear in the printed text, which always keeps
        // three parts.
        QTest::newRow("fourth part is the build") << "1.2.3.4" << "1.2.3" << VersionStage::Release << 4;
        QTest::newRow("beta with build") << "5.0b3" << "5.0.0" << VersionStage::Beta << 3;
        // A stage letter with nothing after it gives build 1, while a release with no fourth part
        // has build 0.
        QTest::newRow("beta without build") << "5.0b" << "5.0.0" << VersionStage::Beta << 1;
        QTest::newRow("alpha without build") << "5.0a" << "5.0.0" << VersionStage::Alpha << 1;
        // The fourth part may stand before the stage letter, and it then becomes that stage's
        // build.
        QTest::newRow("alpha takes the fourth part") << "1.2.3.4a" << "1.2.3" << VersionStage::Alpha << 4;
        // A wildcard part prints as *, and the missing parts after it are filled with 0, just as
        // they are after plain numbers.
        QTest::newRow("wildcard minor") << "4.*" << "4.*.0" << VersionStage::Release << 0;
        QTest::newRow("lone wildcard") << "*" << "*.0.0" << VersionStage::Release << 0;
        // A leading minus sign is accepted and printed back.
        QTest::newRow("negative number") << "-1.2" << "-1.2.0" << VersionStage::Release << 0;
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QFETCH(VersionStage, stage);
        QFETCH(int, build);
        // parse returns an empty optional on failure, so QVERIFY2 ends the row before the
        // dereferences below and names the text.
        const std::optional<VersionNumber> version = VersionNumber::parse(text);
        QVERIFY2(version, qPrintable(text));
        QCOMPARE(version->toString(), printed);
        QCOMPARE(version->stage(), stage);
        QCOMPARE(version->build(), build);
        // buildText is expected to print the build as a plain decimal number, including the
        // implicit 0 of a release and the implicit 1 of a stage.
        QCOMPARE(version->buildText(), QString::number(build));
    }

    void wildcardIsNotZero()
    {
        // The wildcard part is held as an empty optional, kept apart from 0, while the missing
        // patch part is 0.
        const std::optional<VersionNumber> version = VersionNumber::parse(QStringLiteral("4.*"));
        QVERIFY(version);
        QCOMPARE(version->majorPart(), std::optional<int>(4));
        QVERIFY(!version->minorPart().has_value());
        QCOMPARE(version->patchPart(), std::optional<int>(0));

        // A default-constructed version has all three parts as wildcards, the release stage and
        // build 0. It is also the fallback that an unparsable application version gives further
        // down.
        const VersionNumber defaults;
        QCOMPARE(defaults.toString(), QStringLiteral("*.*.*"));
        QCOMPARE(defaults.stage(), VersionStage::Release);
        QCOMPARE(defaults.build(), 0);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("empty part") << "1..2";
        QTest::newRow("trailing dot") << "1.2.";
        QTest::newRow("five parts") << "1.2.3.4.5";
        // The build may come from the fourth part or from after the stage letter, but a text that
        // gives both is refused.
        QTest::newRow("build from both places") << "1.2.3.4a5";
        QTest::newRow("cut at the a of beta") << "1.2.3-beta";
        QTest::newRow("upper-case stage letter") << "1.0B2";
        QTest::newRow("letters after the stage") << "1.0bx";
        // Wildcards are allowed only in the three numbered parts, not in the build, whether the
        // build follows a dot or a stage letter.
        QTest::newRow("wildcard build") << "1.2.3.*";
        QTest::newRow("wildcard after stage") << "1.0b*";
        // A number beyond int range is refused, not wrapped or clamped.
        QTest::newRow("overflowing number") << "99999999999";
        QTest::newRow("only a letter's tail") << "b";
        QTest::newRow("an a cuts before an earlier b") << "1b2a";
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("\xd9\xa1.2");
    }
    void rejects()
    {
        QFETCH(QString, text);
        // A text that fails to parse makes compareStrings return no value, whichever side it is
        // on, instead of ordering it.
        QVERIFY2(!VersionNumber::parse(text), qPrintable(text));
        QVERIFY(!VersionNumber::compareStrings(text, QStringLiteral("1.0")).has_value());
        QVERIFY(!VersionNumber::compareStrings(QStringLiteral("1.0"), text).has_value());
    }

    // Each row: a < b, so compare gives -1 one way and 1 the other.
    void orders_data()
    {
        QTest::addColumn<QString>("less");
        QTest::addColumn<QString>("greater");
        // Parts compare as numbers, so 10 is above 9 even though "1.10" sorts before "1.9" as
        // text.
        QTest::newRow("minor") << "1.9" << "1.10";
        QTest::newRow("major beats minor") << "1.99" << "2.0";
        QTest::newRow("patch") << "1.0.1" << "1.0.2";
        // compareParts puts a wildcard above any number, here above 9 in the minor part.
        QTest::newRow("wildcard beats a number") << "2.9" << "2.*";
        // 2147483647 is the largest int, and a wildcard still ranks above it.
        QTest::newRow("wildcard beats a large number") << "2147483647" << "*";
        // Stages order as alpha, then beta, then release.
        QTest::newRow("alpha before beta") << "1.0a" << "1.0b";
        QTest::newRow("beta before release") << "1.0b" << "1.0";
        QTest::newRow("build of a beta") << "1.0b1" << "1.0b2";
        // Builds are compared as numbers too, so 12 beats 3.
        QTest::newRow("build of a release") << "1.0.0.3" << "1.0.0.12";
        // The three numbered parts are compared before the stage, so an alpha of 1.0.1 still
        // follows the release 1.0.0.
        QTest::newRow("numbers before stage") << "1.0.0" << "1.0.1a";
        // -1 parses as a negative major part and orders below 0.
        QTest::newRow("negative part") << "-1" << "0";
    }
    void orders()
    {
        QFETCH(QString, less);
        QFETCH(QString, greater);
        // Each row is checked both ways and against itself, so compareStrings must return exactly
        // -1, 1 or 0, not just any negative or positive value.
        QCOMPARE(VersionNumber::compareStrings(less, greater), std::optional<int>(-1));
        QCOMPARE(VersionNumber::compareStrings(greater, less), std::optional<int>(1));
        QCOMPARE(VersionNumber::compareStrings(less, less), std::optional<int>(0));
    }

    void equalTexts_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Missing parts become 0 on both sides, so "1" equals "1.0.0".
        QTest::newRow("missing parts are zeros") << "1" << "1.0.0";
        QTest::newRow("release build 0") << "1.2.3" << "1.2.3.0";
        // The implicit beta build 1 matches an explicit b1.
        QTest::newRow("implicit beta build") << "2b" << "2b1";
        QTest::newRow("two wildcards") << "3.*" << "3.*.0";
        // Parts are read as numbers, so leading zeros drop out: 01.002 equals 1.2.
        QTest::newRow("leading zeros") << "01.002" << "1.2";
    }
    void equalTexts()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QCOMPARE(VersionNumber::compareStrings(a, b), std::optional<int>(0));
    }

    void partHelpers()
    {
        // partText prints an empty optional as the wildcard sign.
        QCOMPARE(VersionNumber::partText(std::nullopt), QStringLiteral("*"));
        QCOMPARE(VersionNumber::partText(12), QStringLiteral("12"));
        // compareParts returns -1, 0 or 1, and two wildcards tie.
        QCOMPARE(VersionNumber::compareParts(std::nullopt, std::nullopt), 0);
        QCOMPARE(VersionNumber::compareParts(std::nullopt, 5), 1);
        QCOMPARE(VersionNumber::compareParts(5, std::nullopt), -1);

        // out starts at 3 to show that parsing * overwrites it with an empty optional instead of
        // leaving the old value.
        std::optional<int> out = 3;
        QVERIFY(VersionNumber::parsePart(out, QStringLiteral("*")));
        QVERIFY(!out);
        // Only a lone * is a wildcard. A successful parse follows this failed one, so the test
        // does not depend on what a failure leaves in out.
        QVERIFY(!VersionNumber::parsePart(out, QStringLiteral("**")));
        QVERIFY(VersionNumber::parsePart(out, QStringLiteral("42")));
        QCOMPARE(out, std::optional<int>(42));

        QCOMPARE(VersionNumber::stageName(VersionStage::Alpha), QStringLiteral("alpha"));
        QCOMPARE(VersionNumber::stageName(VersionStage::Beta), QStringLiteral("beta"));
        QCOMPARE(VersionNumber::stageName(VersionStage::Release), QStringLiteral("release"));
        // A value outside the enumerators gives an empty name.
        QCOMPARE(VersionNumber::stageName(static_cast<VersionStage>(7)), QString());
    }

    void applicationVersionIsParsedOnce()
    {
        // The test expects the application version in force at the first call to read 1.2.0.
        const VersionNumber& first = VersionNumber::applicationVersion();
        QCOMPARE(first.toString(), QStringLiteral("1.2.0"));
        // Kept from the first call, whatever the application says later.
        QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
        // The same reference comes back after the application version has changed, so the first
        // parse is kept for the life of the process.
        QCOMPARE(&VersionNumber::applicationVersion(), &first);
        QCOMPARE(VersionNumber::applicationVersion().toString(), QStringLiteral("1.2.0"));
        // Puts the application version back, so QCoreApplication reports the same value as the
        // kept object in later tests.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    }

    // An unparsable application version is a programming error: with the
    // fatal stream off the call gives the fallback; on, it ends the program.
    void unparsableApplicationVersion()
    {
        // In the parent, the test only starts two children that run this same function, and judges
        // their exit codes and output. The code after this branch runs in the children.
        if (!TestSupport::isTestChild()) {
            QString output;
            QProcessEnvironment quiet;
            // Suspended mode: the child is expected to exit with 0 and to print the parse message,
            // so the error is reported but does not end the process.
            quiet.insert(QStringLiteral("QS_VERSION_CHILD_MODE"), QStringLiteral("suspended"));
            int code = TestSupport::runTestInChild(QStringLiteral("unparsableApplicationVersion"), quiet, &output, 60000);
            QVERIFY2(code == 0, qPrintable(output));
            QVERIFY2(output.contains(QLatin1String("could not parse version string")), qPrintable(output));

            QProcessEnvironment fatal;
            fatal.insert(QStringLiteral("QS_VERSION_CHILD_MODE"), QStringLiteral("fatal"));
            // Fatal mode: a nonzero exit and the absent "returned normally" line show that the
            // process ended inside applicationVersion.
            code = TestSupport::runTestInChild(QStringLiteral("unparsableApplicationVersion"), fatal, &output, 60000);
            QVERIFY2(code != 0, qPrintable(output));
            QVERIFY2(!output.contains(QLatin1String("returned normally")), qPrintable(output));
            return;
        }
        // The child sets the bad version before its first applicationVersion call. Because the
        // result is kept from the first call, this has to happen in a fresh process.
        QCoreApplication::setApplicationVersion(QStringLiteral("not a version"));
        if (qEnvironmentVariable("QS_VERSION_CHILD_MODE") == QLatin1String("suspended")) {
            // The suspender lives until the end of this block, so it covers both calls below.
            FatalDebugSuspender suspended;
            const VersionNumber& version = VersionNumber::applicationVersion();
            QCOMPARE(version.toString(), QStringLiteral("*.*.*"));
            QCOMPARE(version.stage(), VersionStage::Release);
            QCOMPARE(version.build(), 0);
            // Every call reports it again and gives the same fallback.
            QCOMPARE(&VersionNumber::applicationVersion(), &version);
        } else {
            // Turns fatal reporting on so that the unparsable version ends the process. The qInfo
            // line after the call would print only if the call returned.
            setFatalDebugEnabled(true);
            VersionNumber::applicationVersion();
            qInfo("returned normally");
        }
    }
};

// QS_TEST_MAIN supplies main for this test class, and the moc include below adds the meta-object
// code for the Q_OBJECT class defined in this file.
QS_TEST_MAIN(TestVersionNumbers)
#include "tst_versionNumbers.moc"
