/*
 * Tests the reveal helpers without launching anything. init installs hooks into FileManager that
 * record each item URI list, each startup id and each fallback URL that would have been shown or
 * opened. The show call may run off the caller's thread, so the tests wait with QTRY_COMPARE and
 * settle() before checking. When the show hook fails, or no hook is installed and the real call
 * fails, the code under test opens the containing folder through the open-URL hook. That hook also
 * records whether it ran on the application thread. cleanup drains pending work before removing
 * the hooks.
 */
#include "_fileDirTools/fileDirTools.h"
#include "platform/fileManager.h"
#include "testSupport.h"

#include <QDir>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

// Records what a reveal would launch instead of launching it.
class TestFileDirToolsReveal : public QObject
{
    Q_OBJECT

    QMutex mutex;
    // Written by the show hook under mutex, which may happen off the test thread; tests read it
    // only through shownItems().
    QList<QStringList> shown;
    // Appended under the same lock as shown, one entry per show call.
    QStringList startupIds;
    QList<QUrl> opened;
    // Stays true only while every open-URL call came from the application thread; a single call
    // from elsewhere makes it false for the rest of the test.
    bool openedOnAppThread = true;
    // Returned by the show hook; setting it false makes the code under test see a failed show
    // call.
    bool showItemsSucceeds = true;

    QList<QStringList> shownItems()
    {
        QMutexLocker locker(&mutex);
        // Returns a copy taken under the lock, so the caller can inspect it while the hook may
        // still append.
        return shown;
    }

    void settle()
    {
        // Pooled work is drained first, then queued events are delivered, so a fallback posted
        // back to the application thread has run before the checks.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        shown.clear();
        startupIds.clear();
        opened.clear();
        openedOnAppThread = true;
        showItemsSucceeds = true;
        // The hooks capture this and replace the real file manager call in every test, so cleanup
        // must remove them before the object goes away.
        FileManager::setShowItemsForTests([this](const QStringList& uris, const QString& startupId) {
            QMutexLocker locker(&mutex);
            shown.append(uris);
            startupIds.append(startupId);
            return showItemsSucceeds;
        });
        FileManager::setOpenUrlForTests([this](const QUrl& url) {
            opened.append(url);
            openedOnAppThread = openedOnAppThread && QThread::currentThread() == qApp->thread();
            return true;
        });
    }

    void cleanup()
    {
        // Settling first ensures no pending call reaches a hook after it has been cleared.
        settle();
        FileManager::setShowItemsForTests({});
        FileManager::setOpenUrlForTests({});
    }

    void showsTheItem_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("uri");
        QTest::newRow("section link") << QStringLiteral("file:///data/Quillara/userUUID.txt")
                                      << QStringLiteral("file:///data/Quillara/userUUID.txt");
        QTest::newRow("plain path") << QStringLiteral("/data/Quillara") << QStringLiteral("file:///data/Quillara");
        QTest::newRow("trailing slash") << QStringLiteral("/data/Quillara/") << QStringLiteral("file:///data/Quillara");
        // The expected URI is percent-encoded UTF-8: the blank becomes %20 and é becomes %C3%A9.
        QTest::newRow("blank and accent") << QStringLiteral("file:///home/u/my files/\u00e9t\u00e9.txt")
                                          << QStringLiteral("file:///home/u/my%20files/%C3%A9t%C3%A9.txt");
        // Shell and URL syntax stays part of the one file name.
        QTest::newRow("shell characters") << QStringLiteral("/tmp/a; touch x $(id) `id`|&.txt")
                                          << QStringLiteral("file:///tmp/a;%20touch%20x%20$(id)%20%60id%60%7C&.txt");
        // Escaping # as %23 and ? as %3F, and % itself as %25, keeps the characters in the file
        // name rather than starting a fragment or query.
        QTest::newRow("hash and percent") << QStringLiteral("/tmp/50%#1?.txt")
                                          << QStringLiteral("file:///tmp/50%25%231%3F.txt");
    }

    void showsTheItem()
    {
        QFETCH(QString, argument);
        QFETCH(QString, uri);
        FileDirTools::revealInExplorer(argument);
        // Polls while processing events, because the show call need not have finished when
        // revealInExplorer returns.
        QTRY_COMPARE(shownItems().size(), 1);
        // Settling before the remaining checks makes sure no second show call or fallback arrives
        // later.
        settle();
        QCOMPARE(shownItems().first(), QStringList{uri});
        // Exactly one startup id is passed, and it is a null string.
        QCOMPARE(startupIds, QStringList{QString()});
        QVERIFY(opened.isEmpty());
        // The item's URL names exactly the file that was asked for.
        const QString expectedPath = QDir::cleanPath(argument.startsWith(QLatin1String("file://")) ? argument.mid(7) : argument);
        QCOMPARE(QUrl(uri).toLocalFile(), expectedPath);
    }

    void relativePathIsTakenFromWorkingFolder()
    {
        FileDirTools::revealInExplorer(QStringLiteral("sub/f.txt"));
        QTRY_COMPARE(shownItems().size(), 1);
        // A relative argument is resolved against QDir::currentPath(), not the home folder.
        QCOMPARE(shownItems().first(), QStringList{QUrl::fromLocalFile(QDir::currentPath() + QStringLiteral("/sub/f.txt")).toString(QUrl::FullyEncoded)});
    }

    void emptyPathDoesNothing_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("empty") << QString();
        QTest::newRow("prefix alone") << QStringLiteral("file://");
    }

    void emptyPathDoesNothing()
    {
        QFETCH(QString, argument);
        FileDirTools::revealInExplorer(argument);
        settle();
        QVERIFY(shownItems().isEmpty());
        QVERIFY(opened.isEmpty());
    }

    void uncheckedFormOpensHomeForEmptyPath()
    {
        // Unlike the checked form, an empty path here opens the home folder through the open-URL
        // hook.
        FileDirTools::revealInExplorerUnchecked(QStringLiteral("file://"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QDir::homePath()));
        QVERIFY(shownItems().isEmpty());

        FileDirTools::revealInExplorerUnchecked(QStringLiteral("file:///srv/x.txt"));
        QTRY_COMPARE(shownItems().size(), 1);
        QCOMPARE(shownItems().first(), QStringList{QStringLiteral("file:///srv/x.txt")});
    }

    void failedCallOpensTheFolder()
    {
        showItemsSucceeds = false;
        FileDirTools::revealInExplorer(QStringLiteral("file:///srv/reports/a b.txt"));
        QTRY_COMPARE(opened.size(), 1);
        // The fallback opens the parent folder rather than the file: /srv/reports/a b.txt gives
        // /srv/reports.
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QStringLiteral("/srv/reports")));
        QVERIFY(openedOnAppThread);
    }

    // The sandbox has no session bus: the real call fails and the folder opens.
    void noBusOpensTheFolder()
    {
        // Clearing the hook makes the real show call run, which fails without a session bus.
        FileManager::setShowItemsForTests({});
        FileDirTools::revealInExplorer(QStringLiteral("/srv/reports/r.txt"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QStringLiteral("/srv/reports")));
        QVERIFY(openedOnAppThread);
    }

    void callerIsNotBlocked()
    {
        QSemaphore answer;
        FileManager::setShowItemsForTests([&answer](const QStringList&, const QString&) {
            // A file manager that takes its time to answer.
            return answer.tryAcquire(1, 3000);
        });
        QElapsedTimer clock;
        clock.start();
        FileDirTools::revealInExplorer(QStringLiteral("/srv/x"));
        const qint64 elapsed = clock.elapsed();
        // The semaphore is released only after the time is measured, so a reveal that waited for
        // the answer would show about 3 seconds.
        answer.release();
        settle();
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        // The hook finally answers true, so no folder fallback may follow.
        QVERIFY(opened.isEmpty());
    }
};

QS_TEST_MAIN(TestFileDirToolsReveal)
#include "tst_fileDirToolsReveal.moc"
