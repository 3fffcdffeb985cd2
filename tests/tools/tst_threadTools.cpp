#include "tools/threadTools.h"
#include "testSupport.h"

#include <QElapsedTimer>

class TestThreadTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sleepZeroOrNegativeReturnsAtOnce()
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100; ++i) {
            ThreadTools::sleep(0);
            ThreadTools::sleep(-5);
        }
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
    }

    void sleepBlocksForTheTime()
    {
        QElapsedTimer clock;
        clock.start();
        ThreadTools::sleep(120);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 120, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    }
};

QS_TEST_MAIN(TestThreadTools)
#include "tst_threadTools.moc"
