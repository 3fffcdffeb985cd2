// Times one settings write of ours (BaseSettings::setValue, a new object each
// time, as callers make them) beside QSettings' setValue and sync of the same
// key on a copy of the same file, on an empty file and on one of 500 entries.
// Five rounds, alternating; prints the median time of a write of each and the
// median ratio (ours / QSettings). Runs in a scratch HOME of its own.
// Usage: settingsBench [writes per round, default 40]
#include "services/baseSettings.h"

#include <QCoreApplication>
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

    std::printf("%-22s %12s %12s %8s\n", "file", "ours ms", "QSettings ms", "ratio");
    for (const int count : {0, 500}) {
        const QByteArray start = entries(count);
        std::vector<double> oursMs, theirsMs, ratios;
        for (int round = 0; round < 5; ++round) {
            put(ours, start);
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < writes; ++i) {
                BaseSettings settings;
                settings.setValue(QStringLiteral("bench/key"), i);
            }
            const double a = clock.nsecsElapsed() / 1e6 / writes;
            put(theirs, start);
            clock.restart();
            for (int i = 0; i < writes; ++i) {
                QSettings settings(theirs, QSettings::IniFormat);
                settings.setValue(QStringLiteral("bench/key"), i);
                settings.sync();
            }
            const double b = clock.nsecsElapsed() / 1e6 / writes;
            oursMs.push_back(a);
            theirsMs.push_back(b);
            ratios.push_back(a / b);
        }
        std::printf("%-22s %12.3f %12.3f %8.2f\n", qPrintable(QStringLiteral("%1 entries").arg(count)), median(oursMs),
                    median(theirsMs), median(ratios));
    }
    return 0;
}
