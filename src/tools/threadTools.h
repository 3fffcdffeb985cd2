#pragma once

// Static helpers for pausing and managing threads.
class ThreadTools
{
public:
    ThreadTools() = delete;

    // Blocks the calling thread for the given time; 0 or less returns at once.
    static void sleep(int milliseconds);
};
