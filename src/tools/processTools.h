#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

class QProcess;

// Runs external programs and waits for them with time limits. A program still
// running when a helper gives up is killed before the helper returns.
class ProcessTools
{
public:
    static constexpr int longWaitMs = 30000;

    // True when the program started and finished, each wait at most msecs.
    static bool run(const QString& program, const QStringList& arguments, int msecs);
    // Starts the prepared process and waits for its end in slices of msecs,
    // checking abort (may be null: wait until the end) after each slice. An
    // abort kills the process and gives false.
    static bool runUntilFinished(QProcess* process, int msecs, const std::atomic_bool* abort);
    // The program's standard output; empty when it did not start or finish
    // within the long wait.
    static QByteArray readOutput(const QString& program, const QStringList& arguments);
};
