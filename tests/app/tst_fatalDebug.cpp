#include "app/fatalDebug.h"
#include "testSupport.h"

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
};

QS_TEST_MAIN(TestFatalDebug)
#include "tst_fatalDebug.moc"
