/*
 * Measures file operations in a private temporary folder made inside a chosen folder. Eight tests
 * run in turn, each in its own subfolder: creating, deleting, moving and copying files, then
 * seeking, reading, writing and random seeking in one file. The Private struct records each timed
 * repetition's seconds and any error text per operation, and it reports progress through the
 * runner. It also keeps the temporary folder's identity, with a descriptor held open on it. Before
 * each test the folder must still be that same folder, and the destructor removes it only then.
 * After the run, buildReport turns the collected seconds, messages and errors into text.
 */
#include "sections/supportBenchmarkFileIoTask.h"

#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileHandle.h"
#include "app/sharedHelpers.h"
#include "app/supportTaskRunner.h"
#include "platform/directoryStream.h"
#include "platform/fileServices.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

// operationName indexes this list by operation number, so its order must match the operation
// constants, testTexts and the arrays indexed by operation.
const QStringList fileIoOperationNames =
    enumNames("CREATE, DLTE, MOVE, COPY, SEQUENTIAL_SEEK, SEQUENTIAL_READ, SEQUENTIAL_WRITE, RANDOM_SEEK", 8);

struct TestText
{
    const char* message;
    const char* folder;
};

// Indexed by operation. The message is translated when used and gets the repetition count as %1.
// The folder names the subfolder that beginTest makes for that test.
const TestText testTexts[SupportBenchmarkFileIoTask::OperationCount] = {
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Creating %1 files..."), "create"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Deleting %1 files..."), "delete"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Moving %1 files..."), "move"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Copying %1 files..."), "copy"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Sequentially seeking %1 times..."), "sequential_seek"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Sequentially reading %1 times..."), "sequential_read"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Sequentially writing %1 times..."), "sequential_write"},
    {QT_TRANSLATE_NOOP("SupportBenchmarkFileIoTask", "Randomly seeking %1 times..."), "random_seek"},
};

// Uses the same translation context that QT_TRANSLATE_NOOP marks above.
QString tr(const char* text)
{
    return QCoreApplication::translate("SupportBenchmarkFileIoTask", text);
}

// One significant digit, as Qt's 'g' format writes it.
QString secondsText(double value)
{
    return QStringLiteral("%1").arg(value, 0, 'g', 1);
}

} // namespace

struct SupportBenchmarkFileIoTask::Private
{
    std::unique_ptr<QTemporaryDir> temporaryFolder;
    SupportBenchmarkFileIoTask* owner = nullptr;
    // recordElapsed files each time under this operation, so beginTest sets it before any timing.
    int currentOperation = CREATE;
    QElapsedTimer timer;
    // Counts timed repetitions across all tests, against a maximum of repetitions times
    // OperationCount; a test that stops early leaves it below the maximum.
    int progressCounter = 0;
    std::array<QList<double>, OperationCount> seconds;
    std::array<QStringList, OperationCount> errors;

    QString chosenFolder;
    // Clamped by the constructor to 1 through defaultRepetitions.
    int repetitions = defaultRepetitions;
    // Which folder the temporary folder is: a folder put in its place while
    // the benchmark runs is neither written to nor removed.
    FileIdentity identity;
    // Held open for the task's life, so that its identity cannot pass to a
    // folder made after it was removed.
    std::unique_ptr<DirectoryStream> pin;
    // Why the run could not start or had to stop; printed under the folder.
    QStringList messages;
    // Once set, beginTest refuses every later test.
    bool stopped = false;
    QString message; // progress text of the current test

    bool canceled() const { return owner->isCanceled(); }
    int progressMaximum() const { return repetitions * int(OperationCount); }
    void reportProgress()
    {
        owner->runner()->progress(progressCounter, 0, progressMaximum(), message);
    }
    QString temporaryPath() const { return temporaryFolder ? temporaryFolder->path() : QString(); }
    // A null identity, left when setup failed, never matches.
    bool folderIsOurs() const
    {
        return !identity.isNull() && FileDirTools::fileIdentity(temporaryPath()) == identity;
    }
    void stop(const QString& text)
    {
        stopped = true;
        messages.append(text);
    }
    // False, and the run stops, when the temporary folder is gone or another
    // took its place.
    bool stillOurs()
    {
        if (folderIsOurs())
            return true;
        stop(tr("The benchmark stopped: its temporary folder %1 was removed or replaced.").arg(temporaryPath()));
        return false;
    }
    // After a failure: whether the run can go on in folder. A disk that is
    // full or read-only, or a temporary folder that is gone, would make every
    // following operation fail, each only after the open's retries.
    bool canGoOn(const QString& folder)
    {
        if (!stillOurs())
            return false;
        QTemporaryFile probe(folder + QStringLiteral("/probe"));
        bool writable = probe.open();
        if (writable)
            writable = probe.write("x", 1) == 1 && probe.flush();
        if (!writable) {
            stop(tr("The benchmark stopped: %1 cannot be written to: %2").arg(folder, probe.errorString()));
            return false;
        }
        return true;
    }
    // Starts a test: false when it is not to run.
    bool beginTest(int operation, QString& folder)
    {
        if (canceled() || stopped)
            return false;
        currentOperation = operation;
        message = tr(testTexts[operation].message).arg(repetitions);
        reportProgress();
        if (!stillOurs())
            return false;
        const QString name = QString::fromLatin1(testTexts[operation].folder);
        folder = temporaryPath() + QLatin1Char('/') + name;
        // One level only: a temporary folder removed meanwhile is not made again.
        if (!QDir(temporaryPath()).mkdir(name)) {
            if (canGoOn(temporaryPath()))
                errors[operation].append(tr("Creating folder %1 failed.\n").arg(folder));
            return false;
        }
        return true;
    }
    // repetitions timed calls of operation(i); before(i) runs untimed first.
    template <typename Before, typename Operation>
    void timed(const QString& folder, Before before, Operation operation)
    {
        int failures = 0;
        for (int i = 0; i < repetitions; ++i) {
            before(i);
            owner->restartTimer();
            const bool ok = operation(i);
            owner->recordElapsed();
            ++progressCounter;
            reportProgress();
            if (canceled())
                return;
            if (!ok) {
                ++failures;
                if (!canGoOn(folder))
                    break;
            }
        }
        if (failures > 0)
            errors[currentOperation].append(tr("%1 of %2 failed\n").arg(failures).arg(repetitions));
    }
    template <typename Operation>
    void timed(const QString& folder, Operation operation)
    {
        timed(folder, [](int) {}, operation);
    }
    // The untimed files 0 to repetitions - 1 of the file tests; false when
    // the test is not to go on.
    bool createFiles(const QString& folder)
    {
        const QDir dir(folder);
        for (int i = 0; i < repetitions; ++i) {
            const bool ok = FileDirTools::createEmptyFile(dir.filePath(QString::number(i)));
            if (canceled())
                return false;
            if (!ok && !canGoOn(folder))
                return false;
        }
        return true;
    }

    // CREATE times creating files 0 to n-1 itself; the other tests first create them untimed. Each
    // test has its own subfolder, so earlier tests' files do not interfere. All of them stay until
    // the destructor removes the temporary folder.
    void fileTest(int operation)
    {
        QString folder;
        if (!beginTest(operation, folder))
            return;
        const QDir dir(folder);
        const auto file = [&dir](int i) { return dir.filePath(QString::number(i)); };
        switch (operation) {
        case CREATE:
            timed(folder, [&](int i) { return FileDirTools::createEmptyFile(file(i)); });
            return;
        case DLTE:
            if (createFiles(folder))
                timed(folder, [&](int i) { return FileDirTools::removeFile(file(i)); });
            return;
        case MOVE:
            if (createFiles(folder))
                timed(folder, [&](int i) {
                    return FileDirTools::moveFile(file(i), file(i) + QStringLiteral("_moved"), nullptr);
                });
            return;
        case COPY:
            if (createFiles(folder))
                timed(folder, [&](int i) {
                    return FileDirTools::copyFile(file(i), file(i) + QStringLiteral("_copied"), nullptr, false);
                });
            return;
        default:
            return;
        }
    }

    // The offset of step i of n among the n evenly spread offsets of the file.
    static quint32 spreadOffset(quint32 i, quint32 n) { return i * quint32(seekableFileSize) / n; }

    void seekableTest(int operation)
    {
        QString folder;
        if (!beginTest(operation, folder))
            return;
        const QChar letter = operation == SEQUENTIAL_SEEK ? QLatin1Char('A')
                             : operation == SEQUENTIAL_READ ? QLatin1Char('B')
                                                            : QLatin1Char('D');
        // QTemporaryFile builds a unique name from the folder path and a slash, and it deletes the
        // file when it goes out of scope at the end of the test.
        QTemporaryFile file(folder + QLatin1Char('/'));
        // open creates the file under its generated name; createTextFile then fills it through
        // that name with seekableFileSize copies of the letter.
        if (!file.open() || !FileDirTools::createTextFile(file.fileName(), QString(seekableFileSize, letter))) {
            errors[operation].append(tr("Creating seekable file ") + file.fileName() + tr(" failed."));
            canGoOn(folder);
            return;
        }
        // A separate handle on the same file does the timed work.
        FileHandle handle(file.fileName(), FileDirTools::readFlags(), false);
        const quint32 n = quint32(repetitions);
        switch (operation) {
        case SEQUENTIAL_SEEK:
            timed(folder, [&](int i) { return handle.seek(spreadOffset(quint32(i), n)); });
            return;
        case SEQUENTIAL_READ: {
            QString buffer;
            // The buffer is cleared untimed, and each read continues where the previous one
            // stopped.
            timed(folder, [&](int) { buffer.clear(); }, [&](int) { return handle.readString(buffer, chunkSize); });
            return;
        }
        case RANDOM_SEEK: {
            // The number is drawn untimed. m % n picks one of the same n spread offsets as the
            // sequential seek, in random order.
            quint32 m = 0;
            QRandomGenerator* random = QRandomGenerator64::global();
            timed(
                folder, [&](int) { m = random->generate(); },
                [&](int) { return handle.seek(spreadOffset(m % n, n)); });
            return;
        }
        default:
            return;
        }
    }

    // The file starts empty, and each repetition appends chunkSize bytes. Each 'C' encodes to one
    // byte in UTF-8, so n repetitions write n times chunkSize bytes.
    void writeTest()
    {
        QString folder;
        if (!beginTest(SEQUENTIAL_WRITE, folder))
            return;
        QTemporaryFile file(folder + QLatin1Char('/'));
        if (!file.open()) {
            errors[SEQUENTIAL_WRITE].append(tr("Creating seekable file ") + file.fileName() + tr(" failed."));
            canGoOn(folder);
            return;
        }
        const QByteArray data = QString(chunkSize, QLatin1Char('C')).toUtf8();
        FileHandle handle(file.fileName(), FileDirTools::writeFlags(), false);
        timed(folder, [&](int) { return handle.write(data); });
    }
};

// For example, a repetition count of 0 becomes 1, and anything above defaultRepetitions becomes
// defaultRepetitions. Every setup failure leaves a message for the report, and most also leave
// temporaryFolder null so that run skips the tests.
SupportBenchmarkFileIoTask::SupportBenchmarkFileIoTask(const QString& folder, int repetitions)
    : d(std::make_unique<Private>())
{
    d->owner = this;
    d->chosenFolder = folder;
    d->repetitions = qBound(1, repetitions, defaultRepetitions);
    // An empty or relative folder would put the temporary folder somewhere
    // the user did not choose ("" + "/" is the root).
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        d->messages.append(tr("The benchmark needs the full path of a folder, not \"%1\".").arg(folder));
        return;
    }
    // The system resolves ".." after a link physically; the removal at the
    // end reads the path's text. The canonical path means the same to both.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The template is the chosen folder's path followed by a slash, and the new folder is made
    // from it. buildReport later goes one level up from that folder to name the chosen one.
    d->temporaryFolder = std::make_unique<QTemporaryDir>((canonical.isEmpty() ? folder : canonical) + QLatin1Char('/'));
    // Removed by the destructor, which never follows a link and leaves a
    // folder put in its place alone.
    d->temporaryFolder->setAutoRemove(false);
    if (!d->temporaryFolder->isValid()) {
        d->messages.append(tr("The benchmark could not create a temporary folder in %1: %2")
                               .arg(folder, d->temporaryFolder->errorString()));
        d->temporaryFolder.reset();
        return;
    }
    // Opened without following links. The identity is taken while the pin is open, so both refer
    // to the same folder.
    const int descriptor =
        FileServices::openFolder(QFile::encodeName(d->temporaryFolder->path()), FileServices::NoFollowLinks);
    if (descriptor >= 0) {
        d->pin = std::make_unique<DirectoryStream>(descriptor);
        d->identity = FileDirTools::fileIdentity(d->temporaryFolder->path());
    }
    // Undoes the setup: the empty folder just made is removed, and with no temporaryFolder the run
    // skips every test.
    if (d->identity.isNull()) {
        d->messages.append(tr("The benchmark could not create a temporary folder in %1.").arg(folder));
        QDir().rmdir(d->temporaryFolder->path());
        d->pin.reset();
        d->temporaryFolder.reset();
    }
}

// The pin is still open during removal, because d is destroyed only after this body. A path that
// is gone altogether is passed over silently. QFileInfo::exists is false for a dangling link, so
// isSymLink catches that case.
SupportBenchmarkFileIoTask::~SupportBenchmarkFileIoTask()
{
    if (!d->temporaryFolder)
        return;
    const QString path = d->temporaryFolder->path();
    if (d->folderIsOurs()) {
        if (!FileDirTools::removeDirectory(path))
            qDebug().noquote() << QStringLiteral("Failed to remove the benchmark folder \"%1\".").arg(path);
    } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        qDebug().noquote() << QStringLiteral("The benchmark folder \"%1\" was replaced; it is left alone.").arg(path);
    }
}

QString SupportBenchmarkFileIoTask::temporaryFolder() const
{
    return d->temporaryPath();
}

// An out-of-range operation gives an empty name.
QString SupportBenchmarkFileIoTask::operationName(int operation)
{
    return operation >= 0 && operation < fileIoOperationNames.size() ? fileIoOperationNames.at(operation) : QString();
}

void SupportBenchmarkFileIoTask::restartTimer()
{
    d->timer.restart();
}

// Nanoseconds become seconds; for example, 2,500,000 ns is recorded as 0.0025.
void SupportBenchmarkFileIoTask::recordElapsed()
{
    d->seconds[size_t(d->currentOperation)].append(double(d->timer.nsecsElapsed()) / 1e9);
}

// Without a runner the task does nothing, not even report. Without a temporary folder the report
// holds only the setup messages. The tests run in the order listed, with the write test before the
// random seek.
void SupportBenchmarkFileIoTask::run()
{
    SupportTaskRunner* taskRunner = runner();
    if (!taskRunner)
        return;
    d->progressCounter = 0;
    if (d->temporaryFolder) {
        d->fileTest(CREATE);
        d->fileTest(DLTE);
        d->fileTest(MOVE);
        d->fileTest(COPY);
        d->seekableTest(SEQUENTIAL_SEEK);
        d->seekableTest(SEQUENTIAL_READ);
        d->writeTest();
        d->seekableTest(RANDOM_SEEK);
    }
    taskRunner->taskFinished(buildReport());
}

QString SupportBenchmarkFileIoTask::report()
{
    return buildReport();
}

// Without a temporary folder the header is the cleaned chosen folder. Otherwise it is the
// temporary folder's parent, which is the canonical path when one was found.
QString SupportBenchmarkFileIoTask::buildReport() const
{
    if (!d->temporaryFolder)
        return QDir::cleanPath(d->chosenFolder) + QLatin1Char('\n') + d->messages.join(QLatin1Char('\n'))
               + QLatin1Char('\n');
    QDir parent(d->temporaryFolder->path());
    parent.cdUp();
    return reportText(parent.path(), d->messages, d->seconds, d->errors);
}

// For each operation the text has a line with the name and min, max and mean, then a line of times
// joined by commas, then any errors, then a blank line. For example, times 0.002 and 0.004 give
// min=0.002 max=0.004 mean=0.003.
QString SupportBenchmarkFileIoTask::reportText(const QString& folder, const QStringList& messages,
                                               const std::array<QList<double>, OperationCount>& seconds,
                                               const std::array<QStringList, OperationCount>& errors)
{
    QString text = folder + QLatin1Char('\n');
    for (const QString& message : messages)
        text += message + QLatin1Char('\n');
    for (int operation = 0; operation < OperationCount; ++operation) {
        const QList<double>& values = seconds[size_t(operation)];
        // A test that measured nothing has no statistics to show.
        QString minText = QStringLiteral("n/a");
        QString maxText = minText;
        QString meanText = minText;
        if (!values.isEmpty()) {
            // These starting values are replaced by the first measured value, because values is
            // not empty here.
            double min = 1e30;
            double max = -1e30;
            double sum = 0;
            for (double value : values) {
                min = qMin(min, value);
                max = qMax(max, value);
                sum += value;
            }
            minText = secondsText(min);
            maxText = secondsText(max);
            meanText = secondsText(sum / double(values.size()));
        }
        text += operationName(operation) + QLatin1Char(' ')
                + QStringLiteral("min=%1 max=%2 mean=%3").arg(minText, maxText, meanText) + QLatin1Char('\n');
        QStringList times;
        times.reserve(values.size());
        for (double value : values)
            times.append(secondsText(value));
        text += times.join(QLatin1Char(',')) + QLatin1Char('\n');
        const QStringList& lines = errors[size_t(operation)];
        if (!lines.isEmpty())
            text += QStringLiteral("Errors:\n") + lines.join(QLatin1Char('\n'));
        text += QLatin1Char('\n');
    }
    return text;
}
