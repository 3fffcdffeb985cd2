#include "app/fatalDebug.h"
#include "testSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {
const char* childVariable = "QS_FATALDEBUG_CHILD";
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
        if (qEnvironmentVariableIsSet(childVariable)) {
            fatalDebug() << "wrong number of SupportData types initialized." << 4 << 5;
            qInfo("still running");
            return;
        }
        QVERIFY(isFatalDebugEnabled());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("messageEndsTheProgram")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, output.constData());
        QVERIFY2(output.contains("wrong number of SupportData types initialized. 4 5"), output.constData());
        QVERIFY2(!output.contains("still running"), output.constData());
    }
};

QS_TEST_MAIN(TestFatalDebug)
#include "tst_fatalDebug.moc"
