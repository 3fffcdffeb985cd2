// Reads an arbitrary settings file through every reader of the settings and
// checks that reading never changes the file; then writes one entry and
// removes it again, and checks that QSettings reads every other entry as
// before each time.
#include "services/baseSettings.h"
#include "services/settingsTools.h"
#include "settingsFuzzing.h"
#include "testSupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString prepare()
{
    SettingsFuzzing::prepareProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillara"));
    const QString path = BaseSettings::settingsFilePath(QString());
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// Every entry QSettings reads in bytes, from a file name of their own (it
// trusts a file it has read before by its size and time).
QSettings::SettingsMap entriesOf(const QByteArray& bytes)
{
    static int serial = 0;
    const QString name = QFileInfo(BaseSettings::settingsFilePath(QString())).absolutePath()
                         + QStringLiteral("/check-%1.ini").arg(++serial);
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    QSettings::SettingsMap entries;
    {
        QSettings plain(name, QSettings::IniFormat);
        // By the key QSettings looks each value up by ("/a_" in the file
        // is "a_").
        const QStringList keys = plain.allKeys();
        for (const QString& key : keys)
            entries.insert(key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')), plain.value(key));
    }
    QFile::remove(name);
    return entries;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void readEverything(BaseSettings& settings, int depth)
{
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        settings.value(key);
        settings.boolValue(key, true);
    }
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        settings.hasGroup(group);
        settings.readArray(group);
        settings.readStringList(group);
        if (depth < 4) {
            settings.beginGroup(group);
            readEverything(settings, depth + 1);
            settings.endGroup();
        }
    }
    settings.allKeys();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = prepare();
    static time_t stamp = 1577836800;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            std::abort();
    }
    // QSettings trusts a file of unchanged size and time; every input gets a
    // time of its own.
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ++stamp;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);

    bool backed = false;
    {
        BaseSettings settings;
        backed = settings.isBacked();
        readEverything(settings, 0);
        settings.remove(QStringLiteral("absent/key"));
    }
    SettingsTools::fontSize();
    SettingsTools::showExtensions();
    SettingsTools::smoothScrolling();
    const QDateTime when = SettingsTools::ntpDateTime();
    if (when.isValid() && when.timeSpec() != Qt::UTC)
        std::abort();

    if (readAll(path) != input)
        std::abort(); // reading wrote the file

    // A write changes its own entry only, or nothing when it is refused.
    // A file the settings do not use is never given to QSettings here.
    if (!backed)
        return 0;
    const QString key = QStringLiteral("fuzz/written");
    QSettings::SettingsMap expected = entriesOf(input);
    {
        BaseSettings settings;
        settings.setValue(key, QStringLiteral("value"));
    }
    const QByteArray written = readAll(path);
    if (written != input) {
        expected.insert(key, QStringLiteral("value"));
        if (entriesOf(written) != expected)
            std::abort();
        {
            BaseSettings settings;
            settings.remove(key);
        }
        for (auto it = expected.begin(); it != expected.end();) {
            if (it.key() == key || it.key().startsWith(key + QLatin1Char('/')))
                it = expected.erase(it);
            else
                ++it;
        }
        const QByteArray removed = readAll(path);
        if (removed != written && entriesOf(removed) != expected)
            std::abort();
    }
    return 0;
}
