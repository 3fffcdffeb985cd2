// Times one settings write of ours (BaseSettings::setValue, a new object each
// time, as callers make them) beside QSettings' setValue and sync of the same
// key on a copy of the same file: for an integer, a real number and a list,
// on an empty file and on one of 500 entries, with the file left as the
// write before left it ("unchanged") or changed by another writer between
// writes ("changed", not timed). Five rounds, alternating; prints the median
// time of a write of each and the median ratio (ours / QSettings). Runs in a
// scratch HOME of its own.
// Usage: settingsBench [writes per round, default 40]
#include "services/baseSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray entries(int count)
{
    QByteArray text;
    for (int group = 0; group < count / 25; ++group) {
        text += "[group" + QByteArray::number(group) + "]\n";
        for (int key = 0; key < 25; ++key)
            text += "key" + QByteArray::number(key) + "=some value " + QByteArray::number(group * 25 + key) + "\n";
        text += "\n";
    }
    return text;
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    // Never the user's own settings.
    qputenv("HOME", QFile::encodeName(scratch.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/config")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillara"));
    const int writes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const QString ours = BaseSettings::settingsFilePath(QString());
    QDir().mkpath(QFileInfo(ours).absolutePath());
    const QString theirs = scratch.path() + QStringLiteral("/reference.ini");

    const QStringList kinds{QStringLiteral("integer"), QStringLiteral("real"), QStringLiteral("list")};
    const auto valueOf = [](const QString& kind, int i) {
        if (kind == QLatin1String("real"))
            return QVariant(i + 0.25);
        if (kind == QLatin1String("list"))
            return QVariant(QStringList{QStringLiteral("first"), QString::number(i)});
        return QVariant(i);
    };
    // Another writer's change: a line of its own, the file given a new time.
    const auto change = [](const QString& path, const QByteArray& start, int i) {
        put(path, start + "[other]\nchange=" + QByteArray::number(i) + "\n");
        const qint64 at = 1600000000 + i;
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(at), QFileDevice::FileModificationTime))
            std::abort();
    };

    std::printf("%-34s %10s %12s %8s\n", "write", "ours ms", "QSettings ms", "ratio");
    for (const QString& kind : kinds) {
        for (const int count : {0, 500}) {
            for (const bool changed : {false, true}) {
                const QByteArray start = entries(count);
                std::vector<double> oursMs, theirsMs, ratios;
                for (int round = 0; round < 5; ++round) {
                    put(ours, start);
                    QElapsedTimer clock;
                    qint64 spent = 0;
                    for (int i = 0; i < writes; ++i) {
                        if (changed)
                            change(ours, start, round * writes + i);
                        clock.start();
                        BaseSettings settings;
                        settings.setValue(QStringLiteral("bench/key"), valueOf(kind, i));
                        spent += clock.nsecsElapsed();
                    }
                    const double a = spent / 1e6 / writes;
                    put(theirs, start);
                    spent = 0;
                    for (int i = 0; i < writes; ++i) {
                        if (changed)
                            change(theirs, start, round * writes + i);
                        clock.start();
                        QSettings settings(theirs, QSettings::IniFormat);
                        settings.setValue(QStringLiteral("bench/key"), valueOf(kind, i));
                        settings.sync();
                        spent += clock.nsecsElapsed();
                    }
                    const double b = spent / 1e6 / writes;
                    oursMs.push_back(a);
                    theirsMs.push_back(b);
                    ratios.push_back(a / b);
                }
                const QString name = QStringLiteral("%1, %2 entries, %3")
                                         .arg(kind)
                                         .arg(count)
                                         .arg(changed ? QStringLiteral("changed") : QStringLiteral("unchanged"));
                std::printf("%-34s %10.3f %12.3f %8.2f\n", qPrintable(name), median(oursMs), median(theirsMs),
                            median(ratios));
            }
        }
    }
    return 0;
}
