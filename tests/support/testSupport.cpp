/*
 * Gives each test process its own sandbox, log capture, child reruns and GUI helpers. Sandbox's
 * constructor makes a fresh temporary folder, points HOME, the XDG folders and TMPDIR into it, and
 * points D-Bus and the program's outside endpoints at nothing; its destructor removes the folder.
 * LogCapture installs one static handler that reaches the live instance through a static pointer
 * and stores message texts under a mutex. runTestInChild starts this executable again on one test
 * function, marked by QS_TEST_CHILD, and runCurrentTestInChild turns the child's exit code and
 * QtTest verdict lines into pass, skip or failure.
 */
#include "testSupport.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {
// Read by root, home and the destructor; empty until a Sandbox has been made.
std::string sandboxRoot;

// A failing mkdir (for example, the folder already exists) is ignored, and the variable is set
// anyway.
void setPath(const char* name, const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    ::setenv(name, path.c_str(), 1);
}

void removeTree(const QString& path)
{
    // An empty root (no Sandbox yet) or "/" is never removed.
    if (path.isEmpty() || path == QLatin1String("/"))
        return;
    QDir(path).removeRecursively();
}
} // namespace

Sandbox::Sandbox()
{
    const char* base = std::getenv("TMPDIR");
    // With TMPDIR unset or empty this is "/tmp/qs-test-XXXXXX"; mkdtemp rewrites the Xs in place,
    // so it needs a writable, null-terminated buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qs-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    sandboxRoot = buffer.data();
    // mkdir makes one level only, so each parent comes first: home before .config, and .local
    // before share and state.
    setPath("HOME", sandboxRoot + "/home");
    setPath("XDG_CONFIG_HOME", sandboxRoot + "/home/.config");
    setPath("XDG_DATA_HOME", sandboxRoot + "/home/.local");
    ::mkdir((sandboxRoot + "/home/.local").c_str(), 0700);
    setPath("XDG_DATA_HOME", sandboxRoot + "/home/.local/share");
    setPath("XDG_CACHE_HOME", sandboxRoot + "/home/.cache");
    setPath("XDG_STATE_HOME", sandboxRoot + "/home/.local/state");
    setPath("XDG_RUNTIME_DIR", sandboxRoot + "/runtime");
    // TMPDIR changes only after the pattern was read, so a child started by runTestInChild makes
    // its sandbox inside this one's tmp.
    setPath("TMPDIR", sandboxRoot + "/tmp");
    ::setenv("XDG_DATA_DIRS", (sandboxRoot + "/system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (sandboxRoot + "/system-config").c_str(), 1);
    // A platform the caller set, or one passed to a child in extra, is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No session bus of the user's: D-Bus calls in tests go nowhere unless a
    // test starts its own bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // The program's outside endpoints (time server, external-IP service) go
    // to loopback ports where nothing listens, unless a test starts its own
    // server there; no proxy may carry a request elsewhere. A value already
    // set (by a test that runs itself in a child) is kept.
    ::setenv("QS_NTP_HOST", "127.0.0.1", 0);
    ::setenv("QS_NTP_PORT", "9", 0);
    ::setenv("QS_EXTERNAL_IP_URL", "https://127.0.0.1:9/", 0);
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
}

Sandbox::~Sandbox()
{
    // The folder is kept when QS_KEEP_SANDBOX is set to any value, even an empty one.
    if (!std::getenv("QS_KEEP_SANDBOX"))
        removeTree(QString::fromStdString(sandboxRoot));
}

QString Sandbox::root()
{
    return QString::fromStdString(sandboxRoot);
}

QString Sandbox::home()
{
    return QString::fromStdString(sandboxRoot + "/home");
}

// Only one capture is live at a time: a newer instance replaces the pointer, and destroying either
// one clears it.
LogCapture* LogCapture::current = nullptr;

LogCapture::LogCapture(bool echoLines)
    : echo(echoLines)
{
    current = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

// Static because qInstallMessageHandler takes a plain function. Every message type is stored, but
// it is passed on to the previous handler only when echo is set or the message is fatal, so a
// fatal message still ends the process.
void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = current;
    if (!self)
        return;
    {
        // The lock is released before the previous handler runs, so that handler never runs under
        // it.
        QMutexLocker locker(&self->mutex);
        self->captured.append(message);
    }
    if (self->echo || type == QtFatalMsg) {
        if (self->previous)
            self->previous(type, context, message);
    }
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&mutex);
    return captured;
}

bool LogCapture::contains(const QString& fragment) const
{
    QMutexLocker locker(&mutex);
    for (const QString& line : captured)
        if (line.contains(fragment))
            return true;
    return false;
}

bool LogCapture::hasLine(const QString& line) const
{
    QMutexLocker locker(&mutex);
    return captured.contains(line);
}

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    captured.clear();
}

namespace {
const char* const testChildVariable = "QS_TEST_CHILD";
}

int runTestInChild(const QString& testFunction, const QProcessEnvironment& extra, QString* output, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    environment.insert(QString::fromLatin1(testChildVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The function name is the only argument, so the child runs just that test; MergedChannels
    // puts stdout and stderr into one output.
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    const bool finished = child.waitForFinished(timeoutMs);
    // A child that outlives the time limit is killed and reaped; whatever it printed is still
    // read.
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    if (!finished || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

bool isTestChild()
{
    // Any non-empty value counts.
    return !qEnvironmentVariableIsEmpty(testChildVariable);
}

ChildRun runCurrentTestInChild(int timeoutMs, const QProcessEnvironment& extra)
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    QString name = function;
    // For example, function "parse" with data tag "empty" becomes "parse:empty", the form QtTest
    // accepts on its command line.
    if (QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    ChildRun run;
    QElapsedTimer clock;
    clock.start();
    QString output;
    const int code = runTestInChild(name, extra, &output, timeoutMs);
    // QtTest's verdict lines read "PASS   : Class::function(row)".
    const QString ours = QStringLiteral("::") + function + QLatin1Char('(');
    const QStringList lines = output.split(QLatin1Char('\n'));
    const auto verdict = [&](const QString& word) {
        for (const QString& line : lines) {
            if (line.startsWith(word) && line.contains(ours))
                return line;
        }
        return QString();
    };
    const QString skip = verdict(QStringLiteral("SKIP   : "));
    // A pass needs exit code 0 and a PASS line for this function. A skip needs exit code 0, no
    // PASS line and a SKIP line.
    run.passed = code == 0 && !verdict(QStringLiteral("PASS   : ")).isEmpty();
    run.skipped = code == 0 && !run.passed && !skip.isEmpty();
    if (run.skipped)
    {
        // For example, the marker "::parse(empty)" turns "SKIP   : Tests::parse(empty) no network"
        // into "in the child: no network".
        const QString marker = ours + QString::fromLatin1(QTest::currentDataTag()) + QLatin1Char(')');
        run.output = QStringLiteral("in the child: ") + skip.mid(skip.indexOf(marker) + marker.size()).trimmed();
    }
    else
        run.output = QStringLiteral("%1 in a child: exit %2 after %3 ms\n%4").arg(name).arg(code).arg(clock.elapsed()).arg(output);
    return run;
}

QAction* menuAction(QMainWindow* window, const QString& menu, const QString& entry)
{
    for (QAction* top : window->menuBar()->actions()) {
        // Compares texts exactly, including any "&" mnemonic, and searches only the menus directly
        // on the bar.
        if (top->text() != menu || !top->menu())
            continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == entry)
                return action;
    }
    qFatal("no menu entry %s > %s", qPrintable(menu), qPrintable(entry));
    // Unreachable after qFatal; it only satisfies the return type.
    return nullptr;
}

MessageBoxSeen triggerAnsweringMessageBox(QAction* action, int timeoutMs)
{
    MessageBoxSeen seen;
    // The timer is armed before the trigger because a box's exec() blocks inside trigger(). The
    // fields are copied before accept() closes the box.
    const QPointer<QTimer> answering = whenModal<QMessageBox>([&seen](QMessageBox* box) {
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.styleSheet = box->styleSheet();
        box->accept();
    }, timeoutMs);
    action->trigger();
    // The box may open from a later event than the trigger itself.
    if (!QTest::qWaitFor([&seen]() { return seen.shown; }, timeoutMs))
        qWarning("triggerAnsweringMessageBox: no message box appeared");
    // If the timer has already answered and been deleted, the QPointer is null and nothing
    // happens; otherwise the running timer goes now, so it cannot answer a later test's box.
    delete answering.data();
    return seen;
}

QString programPath()
{
    // Empty when QS_PROGRAM is unset.
    return QString::fromLocal8Bit(qgetenv("QS_PROGRAM"));
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace TestSupport
