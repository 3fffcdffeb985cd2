#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace TestSupport {

// Points HOME and the XDG folders at a fresh temporary folder. Must run before
// any Qt object exists; the QS_TEST_MAIN macros do that.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    static QString root(); // the sandbox folder of this process
    static QString home();
};

// Collects every qDebug/qInfo/qWarning/qCritical line while alive. Lines are
// the bare message texts, as QDebug formatted them.
class LogCapture
{
public:
    explicit LogCapture(bool echo = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const; // some line contains the text
    bool hasLine(const QString& line) const;      // some line equals the text
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString&);
    QtMessageHandler previous;
    bool echo;
    mutable QMutex mutex;
    QStringList captured;
    static LogCapture* current;
};

// Answers modal dialogs from a timer while the code under test blocks in
// exec(). The handler is called once with the first active modal widget that
// is a T; it must close the dialog (accept, reject, done, ...). The timer
// ends itself once it has answered or timed out; a caller that stops waiting
// sooner deletes it through the pointer returned, so that it can neither
// outlive the test nor answer the next test's dialog.
template <typename T>
QPointer<QTimer> whenModal(std::function<void(T*)> handler, int timeoutMs = 10000)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [=]() {
        QWidget* modal = QApplication::activeModalWidget();
        T* target = qobject_cast<T*>(modal);
        if (!target) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w->isModal() && (target = qobject_cast<T*>(w)))
                    break;
            }
        }
        if (target || clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (target)
                handler(target);
            else
                qWarning("whenModal: no such modal dialog appeared");
        }
    });
    timer->start();
    return timer;
}

// Runs one test function of this test executable again, in a child process
// whose environment adds extra (for what is fixed per process: the platform,
// its screens, the scale factor, a fatal exit). testFunction may name a data
// row as "function:row". Returns the child's exit code, -1 when it did not
// start, did not finish in time or crashed; output receives all it printed.
int runTestInChild(const QString& testFunction, const QProcessEnvironment& extra, QString* output,
                   int timeoutMs = 120000);
// True inside such a child.
bool isTestChild();

// What became of the current test function (with its current data row) when
// it ran again in a child process with a time limit.
struct ChildRun
{
    bool passed = false;
    bool skipped = false;
    QString output; // what the child printed, or why it did not finish
};
ChildRun runCurrentTestInChild(int timeoutMs, const QProcessEnvironment& extra = QProcessEnvironment());

} // namespace TestSupport

// Runs the current test function (and data row) once more in a child process
// of this test with a time limit, so that an operation that would block or
// loop fails the test instead of stalling the suite; the parent passes, skips
// or fails as the child did and returns. Inside the child it does nothing and
// the test goes on.
#define QS_RUN_IN_CHILD_WITH_TIME_LIMIT(timeoutMs) QS_RUN_IN_CHILD_WITH(timeoutMs, QProcessEnvironment())
// The same with extra variables in the child's environment.
#define QS_RUN_IN_CHILD_WITH(timeoutMs, extra)                                      \
    do {                                                                            \
        if (!TestSupport::isTestChild()) {                                          \
            const TestSupport::ChildRun childRun = TestSupport::runCurrentTestInChild(timeoutMs, extra); \
            if (childRun.skipped)                                                   \
                QSKIP(qPrintable(childRun.output));                                 \
            QVERIFY2(childRun.passed, qPrintable(childRun.output));                 \
            return;                                                                 \
        }                                                                           \
    } while (false)

namespace TestSupport {

// The entry of a window's menu bar, found by its texts; a missing entry ends
// the test program with a message naming it.
QAction* menuAction(QMainWindow* window, const QString& menu, const QString& entry);

// What a message box showed before it was answered.
struct MessageBoxSeen
{
    bool shown = false;
    QString title;
    QString text;
    QString styleSheet;
};

// Triggers the action and accepts the first modal QMessageBox it opens.
MessageBoxSeen triggerAnsweringMessageBox(QAction* action, int timeoutMs = 10000);

// Path of the built program (set by CTest), for end-to-end tests.
QString programPath();

// True when the process may act as another, unprivileged user.
bool isRoot();

} // namespace TestSupport

// Test entry points. The sandbox is made before any Qt object. QS_TEST_MAIN
// uses a plain QApplication with the product's identity; QS_TEST_MAIN_NOAPP
// leaves creating the application to the test (for tests of the application
// object itself).
#define QS_TEST_MAIN(TestObject)                                                    \
    int main(int argc, char** argv)                                                 \
    {                                                                               \
        TestSupport::Sandbox sandbox;                                               \
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                    \
        QApplication app(argc, argv);                                               \
        QCoreApplication::setOrganizationName(QStringLiteral("Korvanta"));          \
        QCoreApplication::setApplicationName(QStringLiteral("Quillara"));           \
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));           \
        QTEST_DISABLE_KEYPAD_NAVIGATION                                             \
        TestObject tc;                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                  \
        return QTest::qExec(&tc, argc, argv);                                       \
    }

#define QS_TEST_MAIN_NOAPP(TestObject)                                              \
    int main(int argc, char** argv)                                                 \
    {                                                                               \
        TestSupport::Sandbox sandbox;                                               \
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                    \
        TestObject tc;                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                  \
        return QTest::qExec(&tc, argc, argv);                                       \
    }
