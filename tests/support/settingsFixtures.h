#pragma once

// The product's INI file in the test sandbox, written so that QSettings sees
// every version. Header only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace SettingsFixtures {

inline QString iniPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvanta/Quillara.ini");
}

// A modification time of its own for every version of the file: QSettings
// trusts a file it has read before when its size and time are unchanged.
inline void writeIni(const QByteArray& bytes)
{
    static time_t next = 1577836800;
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    const struct timespec times[2] = {{next, 0}, {next, 0}};
    ++next;
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(iniPath()).constData(), times, 0) == 0);
}

} // namespace SettingsFixtures
