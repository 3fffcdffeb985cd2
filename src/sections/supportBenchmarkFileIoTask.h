#pragma once

#include "app/supportTask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

// Times eight kinds of file-system operation inside a temporary folder that
// it makes in the chosen folder and removes again when it is deleted.
class SupportBenchmarkFileIoTask : public SupportTask
{
public:
    // The operations in run order.
    enum FileIoOperation : int {
        CREATE = 0,
        DLTE,
        MOVE,
        COPY,
        SEQUENTIAL_SEEK,
        SEQUENTIAL_READ,
        SEQUENTIAL_WRITE,
        RANDOM_SEEK,
        OperationCount
    };

    static constexpr int defaultRepetitions = 1000;
    static constexpr int seekableFileSize = 0x100000;
    static constexpr int chunkSize = 1048;

    // The temporary folder is made here, as a new direct child of folder.
    // repetitions (1 to 1000) is the number of timed operations per test.
    explicit SupportBenchmarkFileIoTask(const QString& folder, int repetitions = defaultRepetitions);
    ~SupportBenchmarkFileIoTask() override;

    QString report() override;
    void run() override;

    QString buildReport() const;
    // The temporary folder; empty when it could not be made.
    QString temporaryFolder() const;

    // The name the report prints; empty outside 0 to 7.
    static QString operationName(int operation);
    // The report for the given chosen folder, stop messages and per-operation
    // durations (seconds) and error lines.
    static QString reportText(const QString& folder, const QStringList& messages,
                              const std::array<QList<double>, OperationCount>& seconds,
                              const std::array<QStringList, OperationCount>& errors);

private:
    void recordElapsed();
    void restartTimer();

    struct Private;
    std::unique_ptr<Private> d;
};
