/*
 * A SupportData subclass whose errors, name, type and image come from fields the test fills. Its
 * load and mainThreadWork append an Event to one process-wide journal, guarded by a static mutex,
 * so a test can read the order of steps and whether each ran on the application's thread. load
 * also counts its calls and copies loadedText into text().
 */
#pragma once

#include "app/supportData.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>

// A section whose facts the test sets; records what ran on which thread.
class FakeSection : public SupportData
{
public:
    struct Event
    {
        QString what; // "mainThreadWork" or "load"
        int type;
        bool onMainThread;
    };

    // Shared journal of every FakeSection's steps, in the order they ran.
    static QList<Event>& journal()
    {
        // A function-local static, made on first use, so the header needs no separate definition.
        static QList<Event> events;
        return events;
    }
    static QMutex& journalMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    FakeSection(int type, const QString& name, const QStringList& errors = {}, bool mainThreadStep = false)
        : problems(errors)
        , sectionType(type)
        , sectionName(name)
        , mainThreadStep(mainThreadStep)
    {
    }

    QStringList errors() const override { return problems; }
    QString name() const override { return sectionName; }
    int type() const override { return sectionType; }
    QImage image() const override { return reportImage; }
    void handleLink(const QString& name) override { links.append(name); }
    bool needsMainThreadWork() const override { return mainThreadStep; }
    void mainThreadWork() override { record(QStringLiteral("mainThreadWork")); }
    void load() override
    {
        record(QStringLiteral("load"));
        ++loads;
        // Replaces whatever text() held; with loadedText unset it becomes empty.
        text() = loadedText;
    }

    QStringList problems;
    QString loadedText;
    QImage reportImage;
    QStringList links;
    // Atomic because load may run on threads other than the main one.
    std::atomic<int> loads{0};

private:
    void record(const QString& what)
    {
        QMutexLocker locker(&journalMutex());
        // Compares against qApp's thread, so a QCoreApplication must exist before any step runs.
        journal().append({what, sectionType, QThread::currentThread() == qApp->thread()});
    }

    int sectionType;
    QString sectionName;
    bool mainThreadStep;
};
