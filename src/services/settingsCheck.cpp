#include "services/settingsCheck.h"

#include "platform/fileServices.h"
#include "platform/memoryFile.h"
#include "services/iniText.h"
#include "services/storedVariants.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QThreadPool>
#include <QtEndian>

namespace SettingsCheck {

namespace {

// bytes with the value of each entry stored by a type name this process does
// not know spelled as the hex digits of its text ("@@..."): QSettings would
// print a line for each such value it reads, and compares them so as they
// are. Only a value on one line of its own, with its quotes closed and no
// ";" outside them, is respelled, so that every line is read as before.
QByteArray withUnknownTypesAsText(const QByteArray& bytes)
{
    static const QByteArray marker("@Variant(");
    if (!bytes.contains(marker))
        return bytes;
    QByteArray result = bytes;
    const QList<IniText::Line> lines = IniText::scan(bytes);
    // Backwards, so that what is still to be respelled keeps its place.
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
        const IniText::Line& line = lines.at(n);
        if (line.kind != IniText::Line::Entry)
            continue;
        const qsizetype equals = bytes.indexOf('=', line.start);
        if (equals < 0 || equals >= line.end)
            continue;
        const QByteArray value = bytes.mid(equals + 1, line.end - equals - 1);
        if (value.contains('\n') || value.contains('\r') || value.count('"') % 2 != 0)
            continue;
        const QByteArray trimmed = value.trimmed();
        const bool quoted = trimmed.startsWith('"');
        if (!trimmed.mid(quoted ? 1 : 0).startsWith(marker) || (!quoted && value.contains(';')))
            continue;
        bool ok = false;
        const QByteArray stream = StoredVariants::stream(bytes, equals + 1 + value.indexOf(marker) + marker.size(), quoted, ok);
        if (!ok || stream.size() < 9 || qFromBigEndian<quint32>(stream.constData()) != 127)
            continue;
        const quint32 length = qFromBigEndian<quint32>(stream.constData() + 4);
        if (length < 2 || length > quint32(stream.size() - 8)
            || QMetaType::fromName(stream.mid(8, qsizetype(length) - 1)).isValid())
            continue;
        result.replace(equals + 1, value.size(), "@@" + value.toHex());
    }
    return result;
}

// Every value QSettings reads from the file, by the key QSettings looks it
// up by: "/a_" in the file is the key "a_", and "=x" in [Z_] is "Z_".
QSettings::SettingsMap readFileByQt(const QString& fileName, QSettings::Status& status)
{
    QSettings::SettingsMap map;
    QSettings qt(fileName, QSettings::IniFormat);
    qt.setFallbacksEnabled(false);
    status = qt.status();
    if (status == QSettings::AccessError)
        return map;
    const QStringList keys = qt.allKeys();
    for (const QString& key : keys) {
        // A key of nothing but "/" (a line "=...") is found by no lookup,
        // and QSettings complains when asked for it.
        const bool plain = !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/'))
                           && !key.contains(QLatin1String("//"));
        const QString normalized = plain ? key : IniText::normalizedKey(key);
        if (normalized.isEmpty())
            continue;
        // Mostly in order already: at the end, found at once.
        if (plain && (map.isEmpty() || map.lastKey() < normalized))
            map.insert(map.cend(), normalized, qt.value(key));
        else
            map.insert(normalized, qt.value(key));
    }
    return map;
}

// The last file text QSettings read here and what it read from it: a write
// starts from the text the one before it left, which need not be read again.
struct LastReading
{
    QMutex mutex;
    QByteArray bytes;
    QSettings::SettingsMap values;
    bool valid = false;
};

LastReading& lastReading()
{
    static LastReading reading;
    return reading;
}

} // namespace

void remember(const QByteArray& bytes, const QSettings::SettingsMap& values)
{
    LastReading& last = lastReading();
    QMutexLocker locker(&last.mutex);
    last.bytes = bytes;
    last.values = values;
    last.valid = true;
}

bool readByQt(const QByteArray& bytes, QSettings::SettingsMap& values, QString& why, bool useLast)
{
    values.clear();
    if (bytes.isEmpty())
        return true;
    if (useLast) {
        LastReading& last = lastReading();
        QMutexLocker locker(&last.mutex);
        if (last.valid && last.bytes == bytes) {
            values = last.values;
            return true;
        }
    }
    const MemoryFile file(withUnknownTypesAsText(bytes));
    if (!file.isValid()) {
        why = FileServices::errnoText(errno);
        return false;
    }
    // QSettings takes a file it cannot open by its name for a missing one
    // and reads nothing from it, or reports it only in its status: the
    // name is tried first, the status asked after.
    why = file.unopenableBecause();
    if (!why.isEmpty())
        return false;
    QSettings::Status status = QSettings::NoError;
    values = readFileByQt(file.path(), status);
    if (status == QSettings::AccessError) {
        values.clear();
        why = file.unopenableBecause();
        if (why.isEmpty())
            why = QStringLiteral("QSettings could not open it");
        return false;
    }
    if (useLast)
        remember(bytes, values);
    return true;
}

Reading::Reading(const QByteArray& bytes)
    : text(bytes)
{
    // A short text is read sooner than a thread takes it up.
    if (bytes.size() < 4096 || bytes.contains("@Variant("))
        return;
    {
        LastReading& last = lastReading();
        QMutexLocker locker(&last.mutex);
        if (last.valid && last.bytes == bytes)
            return;
    }
    // Threads of their own, kept: a thread made for each reading would cost
    // more than the reading (Qt adopts it, and lets it go, for QSettings).
    static QThreadPool* const readers = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(2);
        return pool;
    }();
    // A forked child has none of the pool's threads, only the pool.
    static const qint64 poolProcess = QCoreApplication::applicationPid();
    if (QCoreApplication::applicationPid() != poolProcess)
        return;
    auto promised = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promised->get_future();
    const bool started = readers->tryStart([promised, bytes]() {
        Outcome outcome;
        outcome.read = readByQt(bytes, outcome.values, outcome.why);
        promised->set_value(std::move(outcome));
    });
    // All busy: read when asked for.
    if (started)
        pending = std::move(future);
}

Reading::~Reading()
{
    if (pending.valid())
        pending.wait();
}

bool Reading::result(const QByteArray& bytes, QSettings::SettingsMap& values, QString& why)
{
    if (!pending.valid() || bytes != text)
        return readByQt(bytes, values, why);
    Outcome outcome = pending.get();
    // Beside this thread it may have found no descriptor left where this
    // thread alone would: once more here.
    if (!outcome.read)
        return readByQt(bytes, values, why);
    values = std::move(outcome.values);
    why = outcome.why;
    return outcome.read;
}

bool changeIsExact(QSettings::SettingsMap expected, const QSettings::SettingsMap& actual,
                   const QStringList& removals, const QSettings::SettingsMap& written)
{
    for (const QString& removal : removals) {
        for (auto it = expected.begin(); it != expected.end();) {
            if (it.key() == removal || (it.key().startsWith(removal) && it.key().at(removal.size()) == QLatin1Char('/')))
                it = expected.erase(it);
            else
                ++it;
        }
    }
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        expected.insert(it.key(), it.value());
    return actual == expected;
}
} // namespace SettingsCheck
