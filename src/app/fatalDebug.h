#pragma once

#include <QDebug>

// Stream for programming errors: while enabled (the whole run), a message
// written through it ends the program once the statement completes.
QDebug fatalDebug();

void setFatalDebugEnabled(bool enabled);
bool isFatalDebugEnabled();

// Scoped switch-off of fatalDebug, restoring the previous state on exit.
class FatalDebugSuspender
{
public:
    FatalDebugSuspender();
    ~FatalDebugSuspender();
    FatalDebugSuspender(const FatalDebugSuspender&) = delete;
    FatalDebugSuspender& operator=(const FatalDebugSuspender&) = delete;

private:
    bool previous;
};
