// Another program that shares the product's settings file, as the desktop
// application does: plain QSettings, with container types this process
// knows and the tests' own process never registers.
//
//   settingsPeer typed <file>          stores values of such types (and a few plain ones)
//   settingsPeer check <file>          exits 0 when they all read back as stored
//   settingsPeer write <file> <group> <count>
//                                      writes <group>/k0.. one by one, each with a
//                                      date-time beside it, printing each key
//                                      once QSettings reports it written
//   settingsPeer hold <file> <ms> <content>
//                                      holds <file>.lock as QSettings does, prints
//                                      "locked", and after <ms> replaces the file
//                                      with <content> before letting go
//   settingsPeer kernelLockOnly <lock file> <ms>
//                                      creates the lock file empty and keeps a kernel
//                                      lock on it for <ms>, like a locker that has not
//                                      yet written its process id
//   settingsPeer replaceSlowly <lock file> <after ms> <unlocked ms> <hold ms>
//                                      after <after ms> removes the (abandoned) lock
//                                      file and makes a new empty one, as a locker
//                                      arriving then does, that takes its kernel lock
//                                      only <unlocked ms> later, like a locker slowed
//                                      down between the two; holds it <hold ms>
//   settingsPeer probeKernelLock <lock file> <ms>
//                                      creates the lock file empty and, for <ms>, takes
//                                      and drops a kernel lock on it without pause, as
//                                      a locker about to take its own would; prints how
//                                      often someone else held one
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QLockFile>
#include <QMap>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QMap<QString, int> storedMap{{QStringLiteral("alpha"), 1}, {QStringLiteral("beta"), -2}};
const QHash<QString, int> storedHash{{QStringLiteral("gamma"), 3}};
const std::pair<int, QString> storedPair{7, QStringLiteral("seven")};
const QList<int> storedInts{4, 5, 6};
const QList<double> storedDoubles{1.5, -0.25};

int typed(const QString& file)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("desktop/map"), QVariant::fromValue(storedMap));
    settings.setValue(QStringLiteral("desktop/hash"), QVariant::fromValue(storedHash));
    settings.setValue(QStringLiteral("desktop/pair"), QVariant::fromValue(storedPair));
    settings.setValue(QStringLiteral("desktop/ints"), QVariant::fromValue(storedInts));
    settings.setValue(QStringLiteral("desktop/doubles"), QVariant::fromValue(storedDoubles));
    settings.setValue(QStringLiteral("desktop/plain"), QStringLiteral("text"));
    settings.setValue(QStringLiteral("window"), 1);
    settings.setValue(QStringLiteral("layout/panes"), QStringList{QStringLiteral("left"), QStringLiteral("right")});
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

int check(const QString& file)
{
    QSettings settings(file, QSettings::IniFormat);
    int failures = 0;
    const auto expect = [&failures](const char* name, bool same) {
        if (!same) {
            std::fprintf(stderr, "%s does not read back as stored\n", name);
            ++failures;
        }
    };
    expect("map", settings.value(QStringLiteral("desktop/map")).value<QMap<QString, int>>() == storedMap);
    expect("hash", settings.value(QStringLiteral("desktop/hash")).value<QHash<QString, int>>() == storedHash);
    expect("pair", settings.value(QStringLiteral("desktop/pair")).value<std::pair<int, QString>>() == storedPair);
    expect("ints", settings.value(QStringLiteral("desktop/ints")).value<QList<int>>() == storedInts);
    expect("doubles", settings.value(QStringLiteral("desktop/doubles")).value<QList<double>>() == storedDoubles);
    return failures == 0 ? 0 : 1;
}

int write(const QString& file, const QString& group, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString key = group + QStringLiteral("/k") + QString::number(i);
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(key, i);
        settings.setValue(group + QStringLiteral("/when"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
        settings.sync();
        if (settings.status() == QSettings::NoError) {
            std::printf("%s\n", qPrintable(key));
            std::fflush(stdout);
        }
    }
    return 0;
}

// Exit 0 after removing the lock file when the name still leads to the file
// held open, 3 when someone took it away meanwhile; closes the descriptor.
int removeIfStillOurs(int fd, const QByteArray& name)
{
    struct stat held = {};
    struct stat there = {};
    const bool ours = ::fstat(fd, &held) == 0 && ::lstat(name.constData(), &there) == 0
                      && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    if (ours)
        ::unlink(name.constData());
    ::close(fd);
    return ours ? 0 : 3;
}

int hold(const QString& file, int milliseconds, const QByteArray& content)
{
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.lock())
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    const QString temporary = file + QStringLiteral(".peer");
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        return 1;
    out.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(file).constData()) != 0)
        return 1;
    lock.unlock();
    return 0;
}

int kernelLockOnly(const QString& lockFile, int milliseconds)
{
    const QByteArray name = QFile::encodeName(lockFile);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    // Still our file: nobody took it for abandoned.
    return removeIfStillOurs(fd, name);
}

// Exit 0 when the new lock file stayed ours to the end, 3 when someone took
// it away meanwhile.
int replaceSlowly(const QString& lockFile, int afterMs, int unlockedMs, int holdMs)
{
    const QByteArray name = QFile::encodeName(lockFile);
    std::printf("started\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(afterMs));
    if (::unlink(name.constData()) != 0)
        return 1;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    QThread::msleep(static_cast<unsigned long>(unlockedMs));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "someone else held a kernel lock on the new lock file\n");
        return 4;
    }
    QThread::msleep(static_cast<unsigned long>(holdMs));
    return removeIfStillOurs(fd, name);
}

int probeKernelLock(const QString& lockFile, int milliseconds)
{
    const QByteArray name = QFile::encodeName(lockFile);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    std::printf("created\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    long contended = 0;
    while (clock.elapsed() < milliseconds) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            ++contended;
    }
    std::printf("contended=%ld\n", contended);
    std::fflush(stdout);
    struct stat held = {};
    struct stat there = {};
    if (::fstat(fd, &held) == 0 && ::lstat(name.constData(), &there) == 0 && held.st_ino == there.st_ino)
        ::unlink(name.constData());
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Known here, as in the program that stores them.
    qRegisterMetaType<QMap<QString, int>>();
    qRegisterMetaType<QHash<QString, int>>();
    qRegisterMetaType<std::pair<int, QString>>();
    qRegisterMetaType<QList<int>>();
    qRegisterMetaType<QList<double>>();
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("typed") && args.size() == 3)
        return typed(args.at(2));
    if (mode == QLatin1String("check") && args.size() == 3)
        return check(args.at(2));
    if (mode == QLatin1String("write") && args.size() == 5)
        return write(args.at(2), args.at(3), args.at(4).toInt());
    if (mode == QLatin1String("hold") && args.size() == 5)
        return hold(args.at(2), args.at(3).toInt(), args.at(4).toUtf8());
    if (mode == QLatin1String("kernelLockOnly") && args.size() == 4)
        return kernelLockOnly(args.at(2), args.at(3).toInt());
    if (mode == QLatin1String("replaceSlowly") && args.size() == 6)
        return replaceSlowly(args.at(2), args.at(3).toInt(), args.at(4).toInt(), args.at(5).toInt());
    if (mode == QLatin1String("probeKernelLock") && args.size() == 4)
        return probeKernelLock(args.at(2), args.at(3).toInt());
    std::fprintf(stderr, "usage: settingsPeer typed|check|write|hold|kernelLockOnly|replaceSlowly|probeKernelLock ...\n");
    return 2;
}
