#pragma once

// The product's INI file in the test sandbox, written so that QSettings sees
// every version. Header only.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// The settingsPeer program built beside the tests: another program writing
// the same file with plain QSettings (see tests/support/settingsPeer.cpp).
inline QString peerProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/settingsPeer");
}

// Runs the peer to its end; its exit code (-1 when it did not run or finish).
inline int runPeer(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(peerProgram(), arguments);
    if (!peer.waitForFinished(60000) || peer.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = peer.readAllStandardOutput();
    return peer.exitCode();
}

} // namespace SettingsFixtures
