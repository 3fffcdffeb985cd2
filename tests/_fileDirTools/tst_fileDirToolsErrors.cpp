/*
 * Checks that FileDirTools turns an error code into text: the given prefix, a blank, the system
 * message for the code, and the code in brackets. Codes without a message read Unknown Error, and
 * codes above the signed range print as negative numbers. The last-error variant reads errno, and
 * each thread sees its own value. initTestCase pins the message locale so the expected English
 * texts match.
 */
#include "_fileDirTools/fileDirTools.h"
#include "testSupport.h"

#include <cerrno>
#include <clocale>

class TestFileDirToolsErrors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // English system messages whatever the environment says.
        std::setlocale(LC_MESSAGES, "C");
    }

    void errorText_data()
    {
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ENOENT") << 2u << QStringLiteral("Open failed: No such file or directory [2]");
        QTest::newRow("EACCES") << 13u << QStringLiteral("Open failed: Permission denied [13]");
        QTest::newRow("ENOSPC") << 28u << QStringLiteral("Open failed: No space left on device [28]");
        QTest::newRow("success") << 0u << QStringLiteral("Open failed: Success [0]");
        QTest::newRow("unknown") << 9999u << QStringLiteral("Open failed: Unknown Error [9999]");
        // The unsigned code is printed as its signed 32-bit reading: 0x80004005 is 2147500037,
        // above INT_MAX, so it shows as 2147500037 minus 2^32, which is -2147467259.
        QTest::newRow("negative") << 0x80004005u << QStringLiteral("Open failed: Unknown Error [-2147467259]");
        QTest::newRow("all bits") << 0xFFFFFFFFu << QStringLiteral("Open failed: Unknown Error [-1]");
    }

    void errorText()
    {
        QFETCH(unsigned, code);
        QFETCH(QString, expected);
        QCOMPARE(FileDirTools::appendErrorText(QStringLiteral("Open failed:"), code), expected);
    }

    void emptyTextStillGetsBlank()
    {
        // A null prefix still gets the separating blank, so the text starts with a space.
        QCOMPARE(FileDirTools::appendErrorText(QString(), 2), QStringLiteral(" No such file or directory [2]"));
    }

    void lastErrorIsErrno()
    {
        errno = EISDIR;
        QCOMPARE(FileDirTools::appendLastErrorText(QStringLiteral("x")), QStringLiteral("x Is a directory [21]"));
        errno = 0;
        QCOMPARE(FileDirTools::appendLastErrorText(QStringLiteral("x")), QStringLiteral("x Success [0]"));
    }

    void lastErrorIsPerThread()
    {
        errno = EACCES;
        QString fromOther;
        // The worker sets ENOENT on its own thread, while the EACCES set above on this thread must
        // survive; the last comparison checks that after the wait.
        QThread* thread = QThread::create([&fromOther]() {
            errno = ENOENT;
            fromOther = FileDirTools::appendLastErrorText(QStringLiteral("t"));
        });
        thread->start();
        QVERIFY(thread->wait(5000));
        delete thread;
        QCOMPARE(fromOther, QStringLiteral("t No such file or directory [2]"));
        QCOMPARE(FileDirTools::appendLastErrorText(QStringLiteral("m")), QStringLiteral("m Permission denied [13]"));
    }
};

QS_TEST_MAIN(TestFileDirToolsErrors)
#include "tst_fileDirToolsErrors.moc"
