/*
 * Tests a file I/O benchmark task that times eight file operations in a folder of its own inside a
 * chosen folder, then writes a text report. Tests either run the task directly through runAlone or
 * queue it on a SupportTaskManager with its modal progress dialog. parseReport turns the report
 * back into the folder line, any lead messages and one Block per operation, so checks can look at
 * each operation's statistics, times and errors. Most tests make a fresh folder under the sandbox
 * root first and finish by checking that the run left nothing behind. The full-file-system cases
 * mount a small tmpfs and rerun themselves in a child process that has a time limit; cleanup
 * unmounts those file systems.
 */
#include "_fileDirTools/fileDirTools.h"
#include "app/supportTaskManager.h"
#include "app/supportTaskRunner.h"
#include "asUnprivilegedUser.h"
#include "sections/supportBenchmarkFileIoTask.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>

using Task = SupportBenchmarkFileIoTask;

namespace {

// Report headers in the order the report lists the operations. The position of a name is also the
// task's operation number, as blocks.at(Task::MOVE) shows, so reordering this list breaks
// parseReport and every check by index.
const QStringList operationNames{"CREATE",          "DLTE",           "MOVE",
                                 "COPY",            "SEQUENTIAL_SEEK", "SEQUENTIAL_READ",
                                 "SEQUENTIAL_WRITE", "RANDOM_SEEK"};

// Hidden and system entries are included, so an empty list means nothing at all is left; a folder
// that does not exist also gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Holds the four arguments of one signalProgress emission; operator== lets a recorded list be
// compared with an expected list step by step.
struct Step
{
    int current;
    int min;
    int max;
    QString msg;
    bool operator==(const Step& other) const
    {
        return current == other.current && min == other.min && max == other.max && msg == other.msg;
    }
};

// Runs a task on a runner of its own, without a manager or dialog. onStep
// sees every progress report.
QString runAlone(Task& task, QList<Step>* steps = nullptr, const std::function<void(int)>& onStep = {})
{
    // Nothing sets this flag, so these runs are never cancelled; the runner only gets its address.
    bool cancel = false;
    SupportTaskRunner runner(&cancel);
    QString report;
    int finished = 0;
    // Each progress report is recorded if a list was given, and its current value is passed to
    // onStep, which lets a test act at a chosen point of the run.
    QObject::connect(&runner, &SupportTaskRunner::signalProgress, [&](int current, int min, int max, QString msg) {
        if (steps)
            steps->append({current, min, max, msg});
        if (onStep)
            onStep(current);
    });
    QObject::connect(&runner, &SupportTaskRunner::signalTaskFinished, [&](SupportTask*, QString text) {
        report = text;
        ++finished;
    });
    runner.setTask(&task);
    runner.run();
    // Exactly one signalTaskFinished must have come by the time run() returns; zero or two turn
    // into a marker text that fails every later comparison.
    if (finished != 1)
        return QStringLiteral("<taskFinished came %1 times>").arg(finished);
    return report;
}

// The block of one operation: its statistics line, its times, its errors.
struct Block
{
    QString statistics;
    QStringList times;
    QString errors;
};

// Splits a report into its folder line, the lines before the first block and
// the eight blocks; empty when the shape is wrong.
bool parseReport(const QString& report, QString& folder, QStringList& messages, QList<Block>& blocks)
{
    QStringList lines = report.split(QLatin1Char('\n'));
    // A well-formed report ends in '\n', so splitting it leaves an empty last element; at least
    // the folder line must come before that element.
    if (lines.size() < 2 || !lines.endsWith(QString()))
        return false;
    lines.removeLast();
    folder = lines.takeFirst();
    // Lead messages are every line before the first line that starts with "CREATE ", such as a
    // "The benchmark stopped: ..." line.
    while (!lines.isEmpty() && !lines.first().startsWith(operationNames.first() + QLatin1Char(' ')))
        messages.append(lines.takeFirst());
    for (int operation = 0; operation < operationNames.size(); ++operation) {
        const QString& name = operationNames.at(operation);
        // Each block needs its "NAME " header and its times line, in operationNames order.
        if (lines.size() < 2 || !lines.first().startsWith(name + QLatin1Char(' ')))
            return false;
        Block block;
        // Drops the name and its space, so "CREATE min=1 max=2 mean=1.5" keeps "min=1 max=2
        // mean=1.5".
        block.statistics = lines.takeFirst().mid(name.size() + 1);
        const QString times = lines.takeFirst();
        // An empty times line gives an empty list rather than a list holding one empty string.
        block.times = times.isEmpty() ? QStringList() : times.split(QLatin1Char(','));
        if (!lines.isEmpty() && lines.first() == QStringLiteral("Errors:")) {
            lines.removeFirst();
            // A line without its own line end runs into the next block.
            const QString next = operationNames.value(operation + 1) + QLatin1Char(' ');
            // Error lines are gathered until a blank line or the next operation's header, and each
            // keeps a line end.
            while (!lines.isEmpty() && !lines.first().isEmpty() && !lines.first().startsWith(next))
                block.errors += lines.takeFirst() + QLatin1Char('\n');
            // With no blank line between them, the next header follows the last error directly;
            // the block is complete and the blank-line check is skipped.
            if (!lines.isEmpty() && lines.first().startsWith(next)) {
                blocks.append(block);
                continue;
            }
        }
        // Otherwise a block must end with a blank line.
        if (lines.isEmpty() || !lines.first().isEmpty())
            return false;
        lines.removeFirst();
        blocks.append(block);
    }
    // Nothing may follow the eighth block.
    return lines.isEmpty();
}

// Statistics line that the report prints for an operation with no timings.
const QString noStatistics = QStringLiteral("min=n/a max=n/a mean=n/a");

// Uses the first QPushButton child the dialog holds, taken to be its Cancel button; gives null for
// a null dialog.
QPushButton* cancelButton(QProgressDialog* dialog)
{
    return dialog ? dialog->findChild<QPushButton*>() : nullptr;
}

} // namespace

class TestSupportBenchmarkFileIoTask : public QObject
{
    Q_OBJECT

    QString at(const QString& name) const { return TestSupport::Sandbox::root() + QStringLiteral("/") + name; }
    // Removes whatever an earlier run left, so checks on an empty folder start from a known state.
    QString freshFolder(const QString& name) const
    {
        const QString folder = at(name);
        FileDirTools::removeDirectory(folder);
        QDir().mkpath(folder);
        return folder;
    }
    // Mount targets made by the current test, unmounted in reverse order by cleanup even when a
    // check fails midway.
    QList<QByteArray> mounts;

    // The run on a full file system: it stops at the first failure with the
    // system's reason, instead of waiting out the open retries of every file.
    void runOnFullFileSystem(const QString& chosen, const QString& stoppedAt)
    {
        QElapsedTimer clock;
        clock.start();
        QString report;
        {
            TestSupport::LogCapture quiet;
            Task task(chosen, 100);
            // The task still gets a temporary folder path, so the failure under test happens
            // during the operations, not up front.
            QVERIFY(!task.temporaryFolder().isEmpty());
            report = runAlone(task);
        }
        // One failed create alone takes two seconds of retries.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
        QString folder;
        QStringList lead;
        QList<Block> blocks;
        QVERIFY2(parseReport(report, folder, lead, blocks), qPrintable(report));
        // The reason for the stop must be the only lead line.
        QCOMPARE(lead.size(), 1);
        QVERIFY2(lead.first().startsWith(QStringLiteral("The benchmark stopped: "))
                     && lead.first().contains(QStringLiteral("No space left on device")),
                 qPrintable(report));
        // The block of the operation named by the data row must hold errors, and every block after
        // it must be without timings.
        const int stopped = int(operationNames.indexOf(stoppedAt));
        QVERIFY2(!blocks.at(stopped).errors.isEmpty(), qPrintable(report));
        for (int operation = stopped + 1; operation < 8; ++operation)
            QCOMPARE(blocks.at(operation).statistics, noStatistics);
        // The chosen folder must be empty again, including the task's temporary folder.
        QCOMPARE(entriesOf(chosen), QStringList());
    }

private Q_SLOTS:
    // Runs after every test function; MNT_DETACH detaches a mount even when something inside it is
    // still in use.
    void cleanup()
    {
        while (!mounts.isEmpty())
            ::umount2(mounts.takeLast().constData(), MNT_DETACH);
    }

    // Each row gives the timings and errors of one operation and the text its block should have
    // after the header. Times use one significant digit: in "one digit", 0.000123 becomes 0.0001,
    // 0.0456 becomes 0.05, and the mean 0.0228615 becomes 0.02.
    void reportText_data()
    {
        QTest::addColumn<QList<double>>("seconds");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("block");
        QTest::newRow("one digit") << QList<double>{0.000123, 0.0456}
                                   << QStringList() << "min=0.0001 max=0.05 mean=0.02\n0.0001,0.05\n\n";
        // 12.5 with one significant digit is printed as 1e+01, and the mean of 0.00004 and 12.5,
        // 6.25002, becomes 6.
        QTest::newRow("exponents") << QList<double>{0.00004, 12.5} << QStringList()
                                   << "min=4e-05 max=1e+01 mean=6\n4e-05,1e+01\n\n";
        // An empty times line and then the blank line that closes the block.
        QTest::newRow("nothing measured") << QList<double>() << QStringList() << noStatistics + "\n\n\n";
        // An error that carries its own line end is followed by the usual blank line.
        QTest::newRow("failures") << QList<double>{0.002, 0.002, 0.002} << QStringList{"3 of 1000 failed\n"}
                                  << "min=0.002 max=0.002 mean=0.002\n0.002,0.002,0.002\nErrors:\n3 of 1000 failed\n\n";
        // Error lines without line ends are joined by '\n', so no blank line follows and the next
        // header comes right after the last error.
        QTest::newRow("two error lines") << QList<double>() << QStringList{"first", "second"}
                                         << noStatistics + "\n\nErrors:\nfirst\nsecond\n";
    }
    void reportText()
    {
        QFETCH(QList<double>, seconds);
        QFETCH(QStringList, errors);
        QFETCH(QString, block);
        // Each operation in turn carries the row's data while the others stay empty; this checks
        // every position of the block in the report.
        for (int operation = 0; operation < Task::OperationCount; ++operation) {
            std::array<QList<double>, Task::OperationCount> allSeconds;
            std::array<QStringList, Task::OperationCount> allErrors;
            allSeconds[size_t(operation)] = seconds;
            allErrors[size_t(operation)] = errors;
            // Folder line first, then each lead message on its own line.
            QString expected = QStringLiteral("/chosen\nstopped\n");
            for (int other = 0; other < Task::OperationCount; ++other)
                expected += operationNames.at(other) + QLatin1Char(' ')
                            + (other == operation ? block : noStatistics + QStringLiteral("\n\n\n"));
            QCOMPARE(Task::reportText(QStringLiteral("/chosen"), {QStringLiteral("stopped")}, allSeconds, allErrors),
                     expected);
        }
        // Numbers outside 0..7 have no name.
        QCOMPARE(Task::operationName(-1), QString());
        QCOMPARE(Task::operationName(8), QString());
    }

    // Every step is reported, each test starting from where the last one
    // ended; every operation is timed; the files are where the tests put them
    // until the task goes, and then nothing is left.
    void runTimesEveryOperationAndLeavesNothing()
    {
        const QString chosen = freshFolder(QStringLiteral("chosen"));
        // With n = 12 there are 8 × 13 = 104 progress steps against a maximum of 96.
        const int n = 12;
        auto task = std::make_unique<Task>(chosen, n);
        const QString temporary = task->temporaryFolder();
        QCOMPARE(QFileInfo(temporary).dir().path(), chosen);

        QList<Step> steps;
        const QString report = runAlone(*task, &steps);

        QList<Step> expected;
        const QStringList messages{"Creating %1 files...",
                                   "Deleting %1 files...",
                                   "Moving %1 files...",
                                   "Copying %1 files...",
                                   "Sequentially seeking %1 times...",
                                   "Sequentially reading %1 times...",
                                   "Sequentially writing %1 times...",
                                   "Randomly seeking %1 times..."};
        // Each operation reports n + 1 steps, from operation·n through (operation+1)·n, so
        // operation 1 starts at 12, where operation 0 ended. The range is always 0..8n, and the
        // message holds n.
        for (int operation = 0; operation < 8; ++operation)
            for (int i = 0; i <= n; ++i)
                expected.append({operation * n + i, 0, 8 * n, messages.at(operation).arg(n)});
        QCOMPARE(steps.size(), expected.size());
        for (int i = 0; i < steps.size(); ++i)
            QVERIFY2(steps.at(i) == expected.at(i), qPrintable(QStringLiteral("step %1: %2 %3").arg(i).arg(
                                                        steps.at(i).current).arg(steps.at(i).msg)));

        QString folder;
        QStringList lead;
        QList<Block> blocks;
        QVERIFY2(parseReport(report, folder, lead, blocks), qPrintable(report));
        QCOMPARE(folder, chosen);
        QCOMPARE(lead, QStringList());
        const QRegularExpression statistics(QStringLiteral("^min=\\S+ max=\\S+ mean=\\S+$"));
        // One digit, an optional fraction and an optional two-digit exponent, as in "0.0001" or
        // "4e-05".
        const QRegularExpression number(QStringLiteral("^\\d(\\.\\d+)?(e[+-]\\d\\d)?$"));
        for (int operation = 0; operation < 8; ++operation) {
            const Block& block = blocks.at(operation);
            QVERIFY2(block.errors.isEmpty(), qPrintable(report));
            QCOMPARE(block.times.size(), n);
            for (const QString& time : block.times)
                QVERIFY2(number.match(time).hasMatch(), qPrintable(time));
            // The statistics line must be present and must not be the n/a line, since every
            // operation timed n values.
            QVERIFY2(statistics.match(block.statistics).hasMatch() && !block.statistics.contains(QStringLiteral("n/a")),
                     qPrintable(block.statistics));
        }

        // One subfolder for each of the eight operations stays until the task is destroyed.
        QCOMPARE(entriesOf(temporary), QStringList({"copy", "create", "delete", "move", "random_seek",
                                                    "sequential_read", "sequential_seek", "sequential_write"}));
        QCOMPARE(entriesOf(temporary + QStringLiteral("/create")).size(), n);
        QCOMPARE(entriesOf(temporary + QStringLiteral("/delete")), QStringList());
        QVERIFY(entriesOf(temporary + QStringLiteral("/move")).contains(QStringLiteral("0_moved")));
        // Twice n, 24 here, for the sources plus their copies.
        QCOMPARE(entriesOf(temporary + QStringLiteral("/copy")).size(), 2 * n);
        // The seekable files go at the end of their tests.
        QCOMPARE(entriesOf(temporary + QStringLiteral("/sequential_read")), QStringList());

        // Destroying the task removes its temporary folder, so the chosen folder ends up empty.
        task.reset();
        QCOMPARE(entriesOf(chosen), QStringList());
    }

    // ".." after a link is the link target's parent for the system; the run
    // takes place there, says so, and cleans up there.
    void dotDotAfterALink()
    {
        // base/link points to dotDotTarget/sub, so base/link/.. resolves through the file system
        // to dotDotTarget, while cleaning the path as text would give base.
        const QString base = freshFolder(QStringLiteral("dotDot"));
        const QString elsewhere = freshFolder(QStringLiteral("dotDotTarget"));
        QVERIFY(QDir().mkdir(elsewhere + QStringLiteral("/sub")));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/sub"), base + QStringLiteral("/link")));
        QString report;
        {
            Task task(base + QStringLiteral("/link/.."), 3);
            QCOMPARE(QFileInfo(task.temporaryFolder()).dir().path(), elsewhere);
            report = runAlone(task);
        }
        // The report's folder line names the resolved folder, not the path as it was given.
        QCOMPARE(report.section(QLatin1Char('\n'), 0, 0), elsewhere);
        // The run made and removed its folder in the link target's parent; base keeps only the
        // link.
        QCOMPARE(entriesOf(elsewhere), QStringList({QStringLiteral("sub")}));
        QCOMPARE(entriesOf(base), QStringList({QStringLiteral("link")}));
    }

    // The whole way a user takes, at the real sizes: two runs queued on one
    // manager, under its modal dialog; both reports, nothing left behind.
    void twoFullRunsThroughTheDialog()
    {
        const QString chosen = freshFolder(QStringLiteral("dialog"));
        SupportTaskManager manager;
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        bool sawModal = false;
        QString labelSeen;
        // Records whether the progress dialog was visible and application-modal, and its label,
        // when the modal dialog appeared.
        TestSupport::whenModal<QProgressDialog>([&](QProgressDialog* dialog) {
            sawModal = dialog->isVisible() && dialog->windowModality() == Qt::ApplicationModal;
            labelSeen = dialog->labelText();
        });
        TestSupport::LogCapture quiet; // the offscreen platform warns at every raise()
        // No count is given, so the expected 1000 files or times per test come from the task's
        // default.
        manager.addTask(new Task(chosen));
        manager.addTask(new Task(chosen));
        manager.start();
        // A single signalFinished covers both queued tasks once start() returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(sawModal);
        QVERIFY2(labelSeen.endsWith(QStringLiteral(" 1000 files..."))
                     || labelSeen.endsWith(QStringLiteral(" 1000 times...")),
                 qPrintable(labelSeen));
        QVERIFY(!manager.progressDialog()->isVisible());

        const QString results = manager.results();
        // The second report starts after the blank line that ends the first, on its own folder
        // line; left keeps that "\n\n" with the first report and mid starts at the folder line.
        const qsizetype second = results.indexOf(QStringLiteral("\n\n") + chosen + QLatin1Char('\n'));
        QVERIFY2(results.startsWith(chosen + QLatin1Char('\n')) && second > 0, qPrintable(results));
        for (const QString& report : {results.left(second + 2), results.mid(second + 2)}) {
            QString folder;
            QStringList lead;
            QList<Block> blocks;
            QVERIFY2(parseReport(report, folder, lead, blocks), qPrintable(report));
            for (const Block& block : blocks) {
                QCOMPARE(block.times.size(), 1000);
                QVERIFY2(block.errors.isEmpty(), qPrintable(block.errors));
            }
        }
        QCOMPARE(entriesOf(chosen), QStringList());
    }

    // The dialog's Cancel button during MOVE: what MOVE timed so far stays,
    // without an error line; the later tests measure nothing; every file and
    // folder of the run is gone.
    void cancelThroughTheDialogDuringMove()
    {
        const QString chosen = freshFolder(QStringLiteral("cancel"));
        const int n = 40;
        SupportTaskManager manager;
        // Makes the dialog exist before any task is queued, so the test can connect to its
        // progress bar.
        manager.ensureStarted();
        QProgressDialog* dialog = manager.progressDialog();
        QVERIFY(cancelButton(dialog));
        // With n = 40, MOVE covers the values 80 to 120, so clicking Cancel at 85 stops it after 5
        // moves.
        connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this, [&](int value) {
            if (value == 2 * n + 5)
                cancelButton(dialog)->click();
        });
        QSignalSpy finished(&manager, &SupportTaskManager::signalFinished);
        TestSupport::LogCapture quiet;
        manager.addTask(new Task(chosen, n));
        manager.start();
        QCOMPARE(finished.size(), 1);

        QString folder;
        QStringList lead;
        QList<Block> blocks;
        QVERIFY2(parseReport(manager.results(), folder, lead, blocks), qPrintable(manager.results()));
        // CREATE and DLTE had finished before the cancel, with n timings each.
        QCOMPARE(blocks.at(Task::CREATE).times.size(), n);
        QCOMPARE(blocks.at(Task::DLTE).times.size(), n);
        QCOMPARE(blocks.at(Task::MOVE).times.size(), 5);
        // Cancelling is not reported as an error of the interrupted operation.
        QCOMPARE(blocks.at(Task::MOVE).errors, QString());
        for (int operation = Task::COPY; operation < Task::OperationCount; ++operation) {
            QCOMPARE(blocks.at(operation).statistics, noStatistics);
            QCOMPARE(blocks.at(operation).times, QStringList());
        }
        QCOMPARE(entriesOf(chosen), QStringList());
    }

    // Without a folder to make its own in, the run only reports why; it
    // makes nothing anywhere ("" + "/" would be the root).
    void folderWithoutRoomForTheTemporaryFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // An empty path and a relative path are turned down before any folder is made.
        QTest::newRow("empty") << QString() << "needs the full path of a folder";
        QTest::newRow("relative") << "relative" << "needs the full path of a folder";
        QTest::newRow("a file") << "file" << "could not create a temporary folder in";
        QTest::newRow("missing") << "missing/deeper" << "could not create a temporary folder in";
        QTest::newRow("a FIFO") << "fifo" << "could not create a temporary folder in";
    }
    void folderWithoutRoomForTheTemporaryFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString base = freshFolder(QStringLiteral("noRoom"));
        // A relative path would resolve inside base, so the base comparison below would see
        // anything it made.
        QVERIFY(QDir::setCurrent(base));
        QString chosen = name;
        // These names become absolute paths inside base: a regular file, a path whose parent is
        // missing, and a FIFO.
        if (name == QStringLiteral("file") || name == QStringLiteral("missing/deeper")
            || name == QStringLiteral("fifo")) {
            chosen = base + QLatin1Char('/') + name;
            if (name == QStringLiteral("file"))
                QVERIFY(FileDirTools::writeBinaryFile(chosen, "x"));
            if (name == QStringLiteral("fifo"))
                QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
        }
        // Snapshots of "/" and base show that the failing run made nothing in either.
        const QStringList rootBefore = entriesOf(QStringLiteral("/"));
        const QStringList baseBefore = entriesOf(base);

        QList<Step> steps;
        QString report;
        {
            Task task(chosen, 5);
            // With no room for it, the task has no temporary folder path.
            QCOMPARE(task.temporaryFolder(), QString());
            report = runAlone(task, &steps);
        }
        const QStringList lines = report.split(QLatin1Char('\n'));
        // Exactly the folder line, the reason, and the empty element after the final line end.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QDir::cleanPath(chosen));
        QVERIFY2(lines.at(1).contains(message), qPrintable(report));
        QCOMPARE(lines.at(2), QString());
        // The run stops before any operation, so there is no progress report.
        QCOMPARE(steps.size(), 0);
        QCOMPARE(entriesOf(QStringLiteral("/")), rootBefore);
        QCOMPARE(entriesOf(base), baseBefore);
        // The missing parent is not made on the way.
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/missing")));
    }

    void readOnlyFolderForAnUnprivilegedUser()
    {
        // The sandbox is private to root; the folder must be reachable for the
        // other user so that only its missing write permission stands in the way.
        const QString root = TestSupport::Sandbox::root();
        const QString folder = freshFolder(QStringLiteral("readOnly"));
        // These are Qt permission flags: 0x7711 gives the owner full access and everyone else only
        // traversal; 0x5555 gives everyone read and traverse rights on the folder but no write.
        QVERIFY(QFile::setPermissions(root, QFile::Permissions(0x7711)));
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x5555)));
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() {
                // The first output line shows that the other user could reach the folder, which
                // rules out lookup failing in place of creation.
                QByteArray text = QFileInfo(folder).isDir() ? "reachable\n" : "unreachable\n";
                Task task(folder, 5);
                return text + runAlone(task).toUtf8();
            },
            &why);
        // Owner-only access comes back before any check or skip, so a failure does not leave the
        // sandbox open to other users.
        QFile::setPermissions(folder, QFile::Permissions(0x7700));
        QFile::setPermissions(root, QFile::Permissions(0x7700));
        if (!out)
            QSKIP(qPrintable(QStringLiteral("no unprivileged user to run as: %1").arg(why)));
        const QStringList lines = QString::fromUtf8(*out).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("reachable"));
        // The task's output starts at the second line: the folder, then the reason, which must
        // include the system's "Permission denied".
        QCOMPARE(lines.value(1), folder);
        QVERIFY2(lines.value(2).contains(QStringLiteral("could not create a temporary folder in"))
                     && lines.value(2).contains(QStringLiteral("Permission denied")),
                 out->constData());
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // A full file system stops the run at the first failure with the
    // system's reason, instead of waiting out the open retries of every file;
    // nothing of the run is left on it.
    void fullFileSystem_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<bool>("fillInodes");
        QTest::addColumn<QString>("stoppedAt");
        // A 256k tmpfs filled with data lets the early tests through and fails at SEQUENTIAL_SEEK;
        // a 64-inode tmpfs filled with files fails at the first CREATE.
        QTest::newRow("no space left") << QByteArray("size=256k") << false << "SEQUENTIAL_SEEK";
        QTest::newRow("no inodes left") << QByteArray("nr_inodes=64") << true << "CREATE";
    }
    void fullFileSystem()
    {
        QFETCH(QByteArray, options);
        QFETCH(bool, fillInodes);
        QFETCH(QString, stoppedAt);
        // In the child process, the same test function runs the task on the folder that the parent
        // passes in the environment.
        if (TestSupport::isTestChild()) {
            runOnFullFileSystem(qEnvironmentVariable("QS_FULL_FOLDER"), stoppedAt);
            return;
        }
        if (!TestSupport::isRoot())
            QSKIP("mounting a small file system needs root");
        const QString volume = freshFolder(QStringLiteral("small"));
        const QByteArray target = QFile::encodeName(volume);
        // The data row's options set the size or the inode limit of the tmpfs.
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0)
            QSKIP("a tmpfs cannot be mounted here");
        // Recorded at once, so cleanup unmounts it even if a later check fails.
        mounts.append(target);

        const QString chosen = volume + QStringLiteral("/chosen");
        QVERIFY(QDir().mkdir(chosen));
        QStringList fillers;
        if (fillInodes) {
            // Empty files are created until the file system has no inodes left.
            for (int i = 0;; ++i) {
                const QString path = volume + QStringLiteral("/f%1").arg(i);
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    break;
                fillers.append(path);
            }
            // Room for the temporary folder, its first test folder and a few files.
            for (int i = 0; i < 8; ++i)
                QVERIFY(QFile::remove(fillers.takeLast()));
        } else {
            QFile filler(volume + QStringLiteral("/filler"));
            bool filled = filler.open(QIODevice::WriteOnly);
            // 4096-byte chunks are written until a write or flush fails, which fills the tmpfs.
            while (filled && filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
            }
        }
        // The fillers and the chosen folder; after the child runs, the volume must match this list
        // exactly.
        const QStringList before = entriesOf(volume);

        // A regression would wait out the open retries of every file: in a
        // child with a time limit, so that it fails instead of stalling.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QS_FULL_FOLDER"), chosen);
        QString output;
        // The child runs only this data row, has 60000 ms, and hands back its output so a failure
        // shows what it printed.
        const int code = TestSupport::runTestInChild(
            QStringLiteral("fullFileSystem:") + QString::fromLatin1(QTest::currentDataTag()), environment, &output,
            60000);
        QVERIFY2(code == 0, qPrintable(output));
        // The child checks its own report; the parent checks that nothing of the run stayed on the
        // volume.
        QCOMPARE(entriesOf(volume), before);
        QCOMPARE(entriesOf(chosen), QStringList());
    }

    // The chosen folder or the temporary folder goes, or another folder or a
    // link takes the temporary folder's place, while the run goes on: it stops
    // with a message, makes nothing again and leaves what took the place alone.
    void folderTakenAwayWhileRunning_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("chosen folder removed") << "remove chosen";
        QTest::newRow("replaced by a folder") << "folder";
        QTest::newRow("replaced by a link") << "link";
    }
    void folderTakenAwayWhileRunning()
    {
        QFETCH(QString, change);
        const QString chosen = freshFolder(QStringLiteral("takenAway"));
        const QString elsewhere = freshFolder(QStringLiteral("elsewhere"));
        QVERIFY(FileDirTools::writeBinaryFile(elsewhere + QStringLiteral("/keep"), "keep"));
        const int n = 50;
        QElapsedTimer clock;
        clock.start();
        QString report;
        QString temporary;
        {
            TestSupport::LogCapture quiet;
            Task task(chosen, n);
            temporary = task.temporaryFolder();
            // With n = 50, DLTE covers the values 50 to 100, so the change happens three steps
            // into DLTE.
            report = runAlone(task, nullptr, [&](int current) {
                if (current != n + 3)
                    return;
                // Removing the chosen folder also removes the temporary folder inside it.
                if (change == QStringLiteral("remove chosen")) {
                    QVERIFY(FileDirTools::removeDirectory(chosen));
                    return;
                }
                // The folder or link put in its place must survive the run, along with what it
                // holds.
                QVERIFY(FileDirTools::removeDirectory(temporary));
                if (change == QStringLiteral("folder")) {
                    QVERIFY(QDir().mkdir(temporary));
                    QVERIFY(FileDirTools::writeBinaryFile(temporary + QStringLiteral("/keep"), "keep"));
                } else {
                    QVERIFY(QFile::link(elsewhere, temporary));
                }
            });
        }
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
        QString folder;
        QStringList lead;
        QList<Block> blocks;
        QVERIFY2(parseReport(report, folder, lead, blocks), qPrintable(report));
        // All three changes give the same lead message, which names the temporary folder.
        const QString stopped =
            QStringLiteral("The benchmark stopped: its temporary folder %1 was removed or replaced.").arg(temporary);
        QCOMPARE(lead, QStringList({stopped}));
        // DLTE was interrupted; MOVE and every later operation must have timed nothing.
        for (int operation = Task::MOVE; operation < 8; ++operation)
            QCOMPARE(blocks.at(operation).statistics, noStatistics);

        // The link's target keeps its file, so the task did not follow the link to delete files.
        QCOMPARE(entriesOf(elsewhere), QStringList({QStringLiteral("keep")}));
        if (change == QStringLiteral("remove chosen")) {
            QVERIFY(!QFileInfo::exists(chosen));
        } else if (change == QStringLiteral("folder")) {
            // The folder put in its place still holds only its own file.
            QCOMPARE(entriesOf(temporary), QStringList({QStringLiteral("keep")}));
        } else {
            QVERIFY(QFileInfo(temporary).isSymLink());
        }
    }
};

QS_TEST_MAIN(TestSupportBenchmarkFileIoTask)
#include "tst_supportBenchmarkFileIoTask.moc"
