/*
 * Checks two locale lookups. The first is the locale stored under preferredLocale in the common
 * group of the settings file. The second is the system locale name taken from the environment.
 * Both tests are data-driven, so each row sets up its own input and states the expected string.
 * The system locale can only be set per process, so each of its rows runs again in a child process
 * with LC_ALL and LANG set for that row.
 */
#include "settingsFixtures.h"
#include "services/localeNames.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using SettingsFixtures::iniPath;
using SettingsFixtures::writeIni;

} // namespace

class TestLocaleNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preferredLocale_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no file") << QByteArray() << QString();
        QTest::newRow("key missing") << QByteArray("[common]\nfontSize=big\n") << QString();
        QTest::newRow("in another group") << QByteArray("[ntp]\npreferredLocale=de_DE\n") << QString();
        QTest::newRow("empty") << QByteArray("[common]\npreferredLocale=\n") << QString();
        // Once the value is trimmed, a lone question mark means that no locale was chosen, so the
        // result is empty. The last row shows that two marks are kept as a name.
        QTest::newRow("no choice mark") << QByteArray("[common]\npreferredLocale=?\n") << QString();
        QTest::newRow("mark with blanks") << QByteArray("[common]\npreferredLocale=\" ? \"\n") << QString();
        QTest::newRow("only blanks") << QByteArray("[common]\npreferredLocale=\"   \"\n") << QString();
        QTest::newRow("name") << QByteArray("[common]\npreferredLocale=de_DE\n") << QStringLiteral("de_DE");
        QTest::newRow("name with blanks") << QByteArray("[common]\npreferredLocale=\" fr_FR \"\n")
                                          << QStringLiteral("fr_FR");
        QTest::newRow("question mark inside a name")
            << QByteArray("[common]\npreferredLocale=\"?? \"\n") << QStringLiteral("??");
    }

    void preferredLocale()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, expected);
        // The "no file" row removes the settings file, so the lookup sees no file at all rather
        // than an empty file.
        if (ini.isEmpty())
            QFile::remove(iniPath());
        else
            writeIni(ini);
        QCOMPARE(::preferredLocale(), expected);
        // A non-empty expectation also requires a non-null string, which QCOMPARE alone would not
        // tell apart from an empty one.
        QVERIFY(!::preferredLocale().isNull() || expected.isEmpty());
    }

    void systemLocaleName_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English (United States)") << "en_US.UTF-8" << "en_US";
        QTest::newRow("German (Germany)") << "de_DE.UTF-8" << "de_DE";
        QTest::newRow("Portuguese (Brazil), no codeset") << "pt_BR" << "pt_BR";
        QTest::newRow("with a modifier") << "ca_ES.UTF-8@valencia" << "ca_ES";
        QTest::newRow("BCP 47 form") << "fr-CA" << "fr_CA";
        QTest::newRow("C locale") << "C" << "C";
    }

    // The system locale is fixed per process, so each row runs in a child
    // with its own environment.
    void systemLocaleName()
    {
        QFETCH(QString, environment);
        QFETCH(QString, expected);
        if (!TestSupport::isTestChild()) {
            QProcessEnvironment env;
            // Both variables get the row's value, so the child sees it whichever variable the
            // lookup reads first.
            env.insert(QStringLiteral("LC_ALL"), environment);
            env.insert(QStringLiteral("LANG"), environment);
            QString output;
            // The "function:tag" argument limits the child to this function and this one row.
            const QString name = QStringLiteral("systemLocaleName:") + QString::fromLatin1(QTest::currentDataTag());
            QCOMPARE(TestSupport::runTestInChild(name, env, &output, 60000), 0);
            // The PASS line for this function must appear, not just exit code 0, so the row is
            // known to have run and passed in the child.
            QVERIFY2(output.contains(QStringLiteral("PASS   : TestLocaleNames::systemLocaleName(")),
                     qPrintable(output));
            return;
        }
        const QString name = ::systemLocaleName();
        QCOMPARE(name, expected);
        // Each result uses an underscore, including the one built from the hyphenated form.
        QVERIFY(!name.contains(QLatin1Char('-')));
    }
};

QS_TEST_MAIN(TestLocaleNames)
#include "tst_localeNames.moc"
