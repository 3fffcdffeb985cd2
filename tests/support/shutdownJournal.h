#pragma once

#include "app/baseApplication.h"
#include "app/supportMainWindow.h"

#include <QMutex>
#include <QPointer>
#include <QStringList>

// The order in which a shutdown test's singletons and sections went, written
// from any thread.
namespace ShutdownJournal {

inline QMutex& mutex()
{
    static QMutex journalMutex;
    return journalMutex;
}

inline QStringList& lines()
{
    static QStringList journalLines;
    return journalLines;
}

inline void note(const QString& line)
{
    QMutexLocker locker(&mutex());
    lines().append(line);
}

inline QStringList seen()
{
    QMutexLocker locker(&mutex());
    return lines();
}

} // namespace ShutdownJournal

// A singleton that notes its name in the journal when it is deleted.
class JournalService : public GlobalResource
{
public:
    explicit JournalService(const QString& name) { setObjectName(name); }
    ~JournalService() override { ShutdownJournal::note(objectName()); }
};

// Registered last: frees the window that the ended loop left behind, once the
// other singletons are gone (only so that the leak checker stays quiet); with
// noteWindow it also notes whether the window was still there.
class WindowRemover : public GlobalResource
{
public:
    explicit WindowRemover(SupportMainWindow* window, bool noteWindow = false)
        : window(window)
        , noteWindow(noteWindow)
    {
    }
    ~WindowRemover() override
    {
        if (noteWindow)
            ShutdownJournal::note(window ? QStringLiteral("window still there") : QStringLiteral("window gone"));
        delete window.data();
    }
    QPointer<SupportMainWindow> window;
    bool noteWindow;
};
