#include "app/fatalDebug.h"
#include "testSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {
}

class TestFatalDebug : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void suspenderRestores()
    {
        QVERIFY(isFatalDebugEnabled());
        {
            FatalDebugSuspender outer;
            QVERIFY(!isFatalDebugEnabled());
            {
                FatalDebugSuspender inner;
                QVERIFY(!isFatalDebugEnabled());
            }
            QVERIFY(!isFatalDebugEnabled());
            TestSupport::LogCapture log;
            fatalDebug() << "not fatal while suspended";
            QVERIFY(log.hasLine(QStringLiteral("not fatal while suspended")));
        }
        QVERIFY(isFatalDebugEnabled());
    }

    // While enabled, a message ends the program at the end of its statement;
    // runs in a child process of this test, which it ends.
    void messageEndsTheProgram()
    {
        if (TestSupport::isTestChild()) {
            fatalDebug() << "wrong number of SupportData types initialized." << 4 << 5;
            qInfo("still running");
            return;
        }
        QVERIFY(isFatalDebugEnabled());
        QString output;
        // A fatal message aborts the child: no normal exit with code 0.
        QVERIFY2(TestSupport::runTestInChild(QStringLiteral("messageEndsTheProgram"), QProcessEnvironment(), &output,
                                             60000) != 0,
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("wrong number of SupportData types initialized. 4 5")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("still running")), qPrintable(output));
    }
};

QS_TEST_MAIN(TestFatalDebug)
#include "tst_fatalDebug.moc"
