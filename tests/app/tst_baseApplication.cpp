/*
 * Tests BaseApplication: instance lookup before any application exists, identity settings, event
 * loop state, the shutdown walk over registered global resources, hiding top-level widgets before
 * shutdown, tryQuit, edition-suffix stripping and startTime. Resource and Killer write their
 * prepare and delete steps to one shared journal, which the shutdown tests clear and compare. Each
 * test builds its own BaseApplication on the stack, so its destructor runs the shutdown when that
 * scope ends.
 */
#include "app/baseApplication.h"
#include "testSupport.h"

#include <QSignalSpy>

namespace {

QStringList& shutdownJournal()
{
    // A function-local static outlives every application, so the journal can still be read after
    // an application's destructor has run.
    static QStringList journal;
    return journal;
}

class Resource : public GlobalResource
{
public:
    explicit Resource(const QString& name)
    {
        setObjectName(name);
    }
    ~Resource() override { shutdownJournal().append(QStringLiteral("deleted ") + objectName()); }
    void prepareForDestruction() override
    {
        shutdownJournal().append(QStringLiteral("prepare ") + objectName());
    }
};

// Deletes another registered object from its destructor.
class Killer : public GlobalResource
{
public:
    // Deletes its victim in its own destructor, which tests that shutdown copes with a registered
    // object being deleted by another one.
    Killer(QObject* victim)
        : victim(victim)
    {
        setObjectName(QStringLiteral("killer"));
    }
    ~Killer() override
    {
        shutdownJournal().append(QStringLiteral("deleted killer"));
        delete victim;
    }
    QObject* victim;
};

// QCoreApplication keeps references to argc and argv, so they need static storage that outlives
// every application built here.
int argc = 1;
char arg0[] = "tst_baseApplication";
char* argv[] = {arg0, nullptr};

} // namespace

class TestBaseApplication : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void instanceWithoutApplication()
    {
        TestSupport::LogCapture log;
        QCOMPARE(BaseApplication::instance(), nullptr);
        QCOMPARE(BaseApplication::instance(), nullptr);
        const QString line = QStringLiteral(
            "ERROR! Attempting to retrieve BaseApplication instance without first allocating one!");
        // Each lookup without an application logs its own error line.
        QCOMPARE(log.lines(), QStringList({line, line}));

        // Without an application nothing is registered; the resource is ours.
        auto* resource = new Resource(QStringLiteral("orphan"));
        registerGlobalResource(resource);
        // With no application to hold the resource, the test deletes it itself.
        delete resource;
    }

    void identity()
    {
        BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Korvanta"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quillara"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2.0"));
        QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
        QCOMPARE(BaseApplication::instance(), &app);
        QVERIFY(!app.isInEventLoop());
        // A zero-delay timer fires only once the loop is running, so isInEventLoop can be seen
        // true inside it.
        QTimer::singleShot(0, &app, [&app]() {
            QVERIFY(app.isInEventLoop());
            app.quit();
        });
        QCOMPARE(app.exec(), 0);
        QVERIFY(!app.isInEventLoop());
    }

    void shutdownOrder()
    {
        shutdownJournal().clear();
        QPointer<Resource> early;
        {
            BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
            auto* a = new Resource(QStringLiteral("a"));
            auto* b = new Resource(QStringLiteral("b"));
            auto* c = new Resource(QStringLiteral("c"));
            auto* d = new Resource(QStringLiteral("d"));
            registerGlobalResource(a);
            registerGlobalResource(b);
            // Registering a null object is ignored and leaves no journal entry.
            app.registerForDeletion(nullptr); // ignored
            registerGlobalResource(new Killer(c));
            registerGlobalResource(c);
            registerGlobalResource(d);
            // A singleton deleted before shutdown is skipped by the walk.
            early = b;
            delete b;
            // Clears the entry from b's destructor, so the journal holds only the shutdown steps.
            shutdownJournal().clear();
        }
        // Prepares run in registration order for a, c and d; b was deleted, and Killer writes no
        // prepare line. Deletions follow the same order. Deleting the killer deletes c, so
        // "deleted c" comes right after "deleted killer" and appears only once.
        QCOMPARE(shutdownJournal(),
                 QStringList({QStringLiteral("prepare a"), QStringLiteral("prepare c"),
                              QStringLiteral("prepare d"), QStringLiteral("deleted a"),
                              QStringLiteral("deleted killer"), QStringLiteral("deleted c"),
                              QStringLiteral("deleted d")}));
        QVERIFY(early.isNull());
    }

    void topLevelWidgetsHiddenBeforeShutdown()
    {
        shutdownJournal().clear();
        {
            BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
            auto* widget = new QWidget;
            widget->show();
            QVERIFY(widget->isVisible());
            // Logs what is visible when the signal fires, then deletes the widget so it does not
            // outlive the application.
            QObject::connect(&app, &BaseApplication::signalPrepareForDestruction, [widget]() {
                shutdownJournal().append(widget->isVisible() ? QStringLiteral("visible")
                                                             : QStringLiteral("hidden"));
                delete widget;
            });
        }
        QCOMPARE(shutdownJournal(), QStringList{QStringLiteral("hidden")});
    }

    void tryQuitActsOnce()
    {
        BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
        QVERIFY(!app.isQuitPending());
        QElapsedTimer clock;
        clock.start();
        int quits = 0;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&quits]() { ++quits; });
        QTimer::singleShot(0, &app, [&app]() {
            // Only the first call counts: the loop returns 3, not 7, and aboutToQuit fires once.
            app.tryQuit(3);
            app.tryQuit(7);
        });
        // The first call's code is the loop's result.
        QCOMPARE(app.exec(), 3);
        // tryQuit ends the loop after a delay of at least 240 ms, not at once.
        QVERIFY(clock.elapsed() >= 240);
        QVERIFY(app.isQuitPending());
        QCOMPARE(app.pendingExitCode(), 3);
        QCOMPARE(quits, 1);
        // No second timer: a new loop is not ended by a stale one.
        bool stillRunning = false;
        // If the ignored tryQuit(7) had started its own timer, that timer would end this loop
        // before 600 ms and stillRunning would stay false.
        QTimer::singleShot(600, &app, [&]() {
            stillRunning = true;
            app.quit();
        });
        app.exec();
        QVERIFY(stillRunning);
    }

    void stripEditionSuffix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // One suffix is removed, only at the very end, only after a blank and only with matching
        // case.
        QTest::newRow("plain") << "Quillara" << "Quillara";
        QTest::newRow("first") << "Quillara Viewer" << "Quillara";
        QTest::newRow("second") << "Quillara Classroom" << "Quillara";
        QTest::newRow("only one") << "Quillara Classroom Viewer" << "Quillara Classroom";
        QTest::newRow("not at end") << "Quillara Viewer Pro" << "Quillara Viewer Pro";
        QTest::newRow("case") << "Quillara viewer" << "Quillara viewer";
        QTest::newRow("no blank") << "QuillaraViewer" << "QuillaraViewer";
        QTest::newRow("empty") << "" << "";
    }

    void stripEditionSuffix()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(BaseApplication::stripEditionSuffix(text), expected);
    }

    void startTimeIsBeforeMain()
    {
        // startTime must be valid, no later than now, and in local time.
        QVERIFY(startTime.isValid());
        QVERIFY(startTime <= QDateTime::currentDateTime());
        QCOMPARE(startTime.timeSpec(), Qt::LocalTime);
    }
};

QS_TEST_MAIN_NOAPP(TestBaseApplication)
#include "tst_baseApplication.moc"
