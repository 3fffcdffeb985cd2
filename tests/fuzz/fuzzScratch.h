#pragma once
// A scratch folder for the harnesses that work on files: made once per
// process below /tmp, emptied before every input. HOME and the XDG folders
// point inside it, so the real fuzzer, which runs without the test sandbox,
// touches no file of the user's either. Debug lines are dropped.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <unistd.h>

namespace FuzzScratch {

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// The scratch root, removed when the process ends.
struct Root
{
    Root()
    {
        char name[] = "/tmp/qs-fuzz-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        path = QString::fromLocal8Bit(name);
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, name, 1);
        qInstallMessageHandler(quiet);
        // The application's temporary folder is named after it.
        QCoreApplication::setOrganizationName(QStringLiteral("Korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("Quillara"));
    }
    ~Root() { QDir(path).removeRecursively(); }
    QString path;
};

inline QString folder()
{
    static const Root root;
    return root.path + QStringLiteral("/work");
}

// The emptied work folder.
inline QString fresh()
{
    const QString path = folder();
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        std::abort();
    return path;
}

inline void writeInput(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// "<unreadable>" when the file does not open.
inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
}

} // namespace FuzzScratch
