#pragma once

#include <atomic>

class QThread;
class QThreadPool;

// Static helpers for pausing, polling and stopping threads.
class ThreadTools
{
public:
    ThreadTools() = delete;

    // Blocks the calling thread for the given time; 0 or less returns at once.
    static void sleep(int milliseconds);

    // Returns when another thread has set the flag or the time is up,
    // looking every 100 ms. A negative time counts as 0.
    static void waitForFlag(const std::atomic<bool>& flag, int milliseconds);
    // A plain bool would be read without synchronisation, or copied into a
    // temporary atomic that nobody ever sets.
    static void waitForFlag(const bool& flag, int milliseconds) = delete;
    // Waits for the thread in 10 ms steps, processing this thread's events
    // (user input excluded) in between, until it has finished or the time is
    // up; finished is set when it has. A null thread has nothing left to
    // finish.
    static void waitWithEvents(QThread* thread, bool& finished, int milliseconds);

    // The current thread is the application object's; false without one.
    static bool isMainThread();

    // The pool's maximum becomes one less than the logical processors, at
    // least 1.
    static void limitThreadPool(QThreadPool* pool);
    static int threadPoolLimit(int logicalProcessors);

    // Asks the thread to stop (interruption request and quit) and waits up
    // to the given time. Then, off the main thread, the thread is terminated;
    // on the main thread it gets five times as long again, after which the
    // whole process exits with code 1 rather than terminate it. Reports on
    // the console. A null or idle thread is left alone, and so is the calling
    // thread itself (with a debug line).
    static void quitOrTerminate(QThread* thread, int milliseconds);
};
