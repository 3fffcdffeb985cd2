#include "services/baseSettings.h"

#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/memoryFile.h"
#include "platform/sharedFileLock.h"
#include "services/iniSpelling.h"
#include "services/iniText.h"
#include "services/storedVariants.h"
#include "tools/variantTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QMutex>
#include <QElapsedTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <functional>

namespace {

const QLatin1String arrayValueName("val");

// QSettings' own name for a settings file without organisation.
const QLatin1String unknownOrganisation("Unknown Organization");

// The length of the array at key, at most the highest element present: a
// hand-edited size of two billion must not make two billion empty elements.
int readArrayLength(QSettings* settings, const QString& key)
{
    settings->beginGroup(key);
    const QStringList elements = settings->childGroups();
    settings->endGroup();
    int highest = 0;
    for (const QString& element : elements) {
        bool ok = false;
        const int index = element.toInt(&ok);
        if (ok && index > highest)
            highest = index;
    }
    return qMin(settings->beginReadArray(key), highest);
}

enum FileRead { Missing, Read, Refused };

// The settings file's bytes when it may be used: a regular file (or a link
// to one) of a sane size whose stored values can be read safely. Never
// waits, in case the file is swapped for a FIFO between the looks.
FileRead readSettingsFile(const QString& fileName, QByteArray& bytes, QString& why)
{
    bytes.clear();
    const std::optional<FileStatus> facts = FileServices::status(fileName, FileServices::FollowLinks);
    if (!facts) {
        const int error = errno;
        if (error == ENOENT)
            return Missing;
        why = FileServices::errnoText(error);
        return Refused;
    }
    if (!facts->isRegular()) {
        why = QStringLiteral("is not a regular file");
        return Refused;
    }
    if (facts->size > BaseSettings::maximumFileSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(BaseSettings::maximumFileSize);
        return Refused;
    }
    if (facts->size == 0)
        return Read;
    FileDescriptor descriptor(FileServices::openRegularForReading(fileName, FileServices::FollowLinks));
    QFile file;
    if (!descriptor.isValid() || !file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = FileServices::errnoText(errno);
        return Refused;
    }
    descriptor.release();
    bytes = file.read(BaseSettings::maximumFileSize + 1);
    if (bytes.size() > BaseSettings::maximumFileSize) {
        why = QStringLiteral("is larger than %1 bytes").arg(BaseSettings::maximumFileSize);
        return Refused;
    }
    if (!StoredVariants::areSafe(bytes)) {
        why = QStringLiteral("holds a stored value that cannot be read safely");
        return Refused;
    }
    return Read;
}

// The file that path names once every link on the way to it is followed,
// whether or not it is there (missing says which). Empty for a chain of
// links too long to follow.
QString linkedFile(const QString& path, bool& missing)
{
    QString current = path;
    missing = false;
    for (int hops = 0; hops < 40; ++hops) {
        const std::optional<FileStatus> facts = FileServices::status(current, FileServices::NoFollowLinks);
        if (!facts) {
            missing = true;
            return current;
        }
        if (!facts->isSymbolicLink())
            return current;
        const std::optional<QByteArray> target = FileServices::readLink(QFile::encodeName(current));
        if (!target || target->isEmpty())
            return QString();
        const QString next = QFile::decodeName(*target);
        // Relative to the link's folder, as the system reads it: no ".."
        // is resolved by text.
        current = next.startsWith(QLatin1Char('/')) ? next
                                                    : current.left(current.lastIndexOf(QLatin1Char('/')) + 1) + next;
    }
    return QString();
}

// How long a write waits for another writer of the file, and what it keeps
// of that for reading, checking and replacing the file once it has the lock.
const int lockWaitMs = 5000;
const int writeMarginMs = 150;

// QSettings' array layout, as beginWriteArray() and setArrayIndex() make it:
// "<array>/size", then "<array>/1/...", "<array>/2/...".
std::pair<QString, QVariant> arraySize(const QString& array, qsizetype size)
{
    return {array + QStringLiteral("/size"), QVariant(int(size))};
}

QString arrayElement(const QString& array, qsizetype index)
{
    return array + QLatin1Char('/') + QString::number(index + 1) + QLatin1Char('/');
}

// One entry as QSettings writes it: the full key, the text after "=" and
// the header of the key's section.
struct WrittenEntry
{
    QString key;
    QByteArray value;
    QByteArray sectionHeader;
};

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
QSettings::SettingsMap readByQt(const QString& fileName)
{
    QSettings::SettingsMap map;
    QSettings qt(fileName, QSettings::IniFormat);
    qt.setFallbacksEnabled(false);
    const QStringList keys = qt.allKeys();
    for (const QString& key : keys) {
        // A key of nothing but "/" (a line "=...") is found by no lookup,
        // and QSettings complains when asked for it.
        const QString normalized = IniText::normalizedKey(key);
        if (!normalized.isEmpty())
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

void remember(const QByteArray& bytes, const QSettings::SettingsMap& values)
{
    LastReading& last = lastReading();
    QMutexLocker locker(&last.mutex);
    last.bytes = bytes;
    last.values = values;
    last.valid = true;
}

// What QSettings reads from bytes, from a file in memory of their own (it
// trusts a file it has read before by its name, size and time): nothing on
// any disk, nothing left behind by a kill.
bool readBytesByQt(const QByteArray& bytes, QSettings::SettingsMap& values, bool useLast = true)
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
    if (!file.isValid())
        return false;
    values = readByQt(file.path());
    if (useLast)
        remember(bytes, values);
    return true;
}

// Whether QSettings reads the changed file (after) as the old one (before)
// with exactly the removals and the written entries applied; every other
// value it reads the same.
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

} // namespace

BaseSettings::BaseSettings()
    : path(settingsFilePath(QString()))
    , settings(createQSettings(QString()))
{
}

BaseSettings::~BaseSettings()
{
    // Only read through: it has nothing to write.
    delete settings.data();
}

QString BaseSettings::settingsFilePath(const QString& applicationName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return QString();
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = unknownOrganisation;
    const QString application =
        applicationName.isEmpty() ? QCoreApplication::applicationName() : applicationName;
    if (application.isEmpty())
        return folder + QLatin1Char('/') + organisation + QLatin1String(".ini");
    return folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application + QLatin1String(".ini");
}

QSettings* BaseSettings::createQSettings(const QString& applicationName)
{
    const QString fileName = settingsFilePath(applicationName);
    if (fileName.isEmpty()) {
        qDebug() << "Settings not used: no configuration folder is known";
        return nullptr;
    }
    // QSettings would block opening a FIFO and read a device without end; it
    // also reads every fallback file on construction, whatever setting
    // fallbacks later says, so only the one file is named to it.
    QByteArray bytes;
    QString why;
    if (readSettingsFile(fileName, bytes, why) == Refused) {
        qDebug().noquote() << "Settings file not used:" << fileName << why;
        return nullptr;
    }
    auto* result = new QSettings(fileName, QSettings::IniFormat);
    result->setFallbacksEnabled(false);
    return result;
}

void BaseSettings::beginGroup(const QString& group)
{
    groupStack.append(group);
    rebuildPrefix();
}

void BaseSettings::endGroup()
{
    if (groupStack.isEmpty())
        return;
    groupStack.removeLast();
    rebuildPrefix();
}

void BaseSettings::clearGroups()
{
    groupStack.clear();
    groupPrefix.clear();
}

QStringList BaseSettings::groups() const
{
    return groupStack;
}

QString BaseSettings::prefix() const
{
    return groupPrefix;
}

void BaseSettings::rebuildPrefix()
{
    groupPrefix = groupStack.join(QLatin1Char('/'));
}

QString BaseSettings::prefixedKey(const QString& key) const
{
    if (groupPrefix.isEmpty())
        return key;
    return groupPrefix + QLatin1Char('/') + key;
}

bool BaseSettings::contains(const QString& key) const
{
    if (!settings)
        return false;
    refresh();
    return settings->contains(prefixedKey(key));
}

QVariant BaseSettings::value(const QString& key, const QVariant& defaultValue) const
{
    if (!contains(key))
        return defaultValue;
    // A stored value that decodes to nothing, such as the emptied date-time
    // "@DateTime()" a repair leaves, reads as missing.
    const QVariant stored = settings->value(prefixedKey(key));
    return stored.isValid() ? stored : defaultValue;
}

bool BaseSettings::boolValue(const QString& key, bool defaultValue) const
{
    return value(key, defaultValue).toBool();
}

void BaseSettings::setValue(const QString& key, const QVariant& value)
{
    QVariant stored = value;
    if (value.typeId() == QMetaType::QDateTime) {
        // QSettings would write "@DateTime(...)" bytes that only Qt can read.
        const QDateTime dateTime = value.toDateTime().toUTC();
        const Qt::DateFormat format = dateTime.time().msec() ? Qt::ISODateWithMs : Qt::ISODate;
        stored = dateTime.toString(format);
    }
    const QString fullKey = prefixedKey(key);
    writeEntries({{fullKey, stored}}, QStringList(), fullKey);
}

bool BaseSettings::writeEntries(const QList<Assignment>& assignments, const QStringList& removals,
                                const QString& what)
{
    if (!settings) {
        qDebug() << "Setting not written:" << what << "to" << path;
        return false;
    }
    QElapsedTimer started;
    started.start();
    const auto fail = [this, &what](const QString& why) {
        qDebug().noquote() << QStringLiteral("Setting not written: %1 to %2 (%3)").arg(what, path, why);
        return false;
    };
    // The entries as QSettings spells them, and the values a fresh QSettings
    // reads back from that spelling.
    QList<WrittenEntry> entries;
    QByteArray spelled;
    for (const Assignment& assignment : assignments) {
        const QString key = IniText::normalizedKey(assignment.first);
        if (key.isEmpty())
            continue;
        const WrittenEntry entry{key, IniSpelling::valueText(assignment.second), IniSpelling::sectionHeader(key)};
        spelled += entry.sectionHeader + '\n' + IniText::escapedKey(key.mid(key.indexOf(QLatin1Char('/')) + 1))
                   + '=' + entry.value + '\n';
        entries.append(entry);
    }
    QSettings::SettingsMap written;
    if (!readBytesByQt(spelled, written, false))
        return fail(QStringLiteral("the text cannot be checked: %1").arg(FileServices::errnoText(errno)));

    // Only the entries written change in the file: QSettings would write the
    // whole file again, and a value of a type this process cannot decode,
    // which another program stored there, would become "@Invalid()". Read
    // and replaced under the lock QSettings writes under, so that what
    // another writer stores meanwhile is not lost. The wait leaves room for
    // the rest of the write within lockWaitMs.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SharedFileLock lock(path + QStringLiteral(".lock"));
    QString why;
    if (!lock.lock(int(std::max<qint64>(0, lockWaitMs - writeMarginMs - started.elapsed())), &why))
        return fail(QStringLiteral("the lock file could not be taken: %1").arg(why));
    QByteArray before;
    const FileRead read = readSettingsFile(path, before, why);
    if (read == Refused)
        return fail(why);
    if (read == Read && !QFileInfo(path).isWritable())
        return fail(QStringLiteral("the file is read-only"));
    QByteArray after = before;
    for (const QString& removal : removals)
        after = IniText::removeKeys(after, removal);
    for (const WrittenEntry& entry : std::as_const(entries))
        after = IniText::setEntry(after, entry.key, entry.value, entry.sectionHeader);
    if (after == before)
        return true; // nothing to change, and no file to make

    // A time of its own, later than the old file's: QSettings takes a file of
    // the same size and time for the one it has read.
    qint64 milliseconds = QDateTime::currentMSecsSinceEpoch();
    if (read == Read) {
        const QDateTime old = QFileInfo(path).lastModified();
        if (old.isValid())
            milliseconds = std::max(milliseconds, old.toMSecsSinceEpoch() + 1);
    }
    const timespec modification{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    // A link stays: the file it leads to is written, or made when it is not
    // there yet; never over anything that appears there meanwhile.
    bool missing = false;
    QString destination = linkedFile(path, missing);
    if (destination.isEmpty())
        return fail(QStringLiteral("the link leads on too far"));
    FileReplacement replacement(destination);
    if (!replacement.open() || !replacement.write(after)) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    // QSettings must read the new text as the old one but for the entries
    // written, before it is put in place.
    QSettings::SettingsMap old;
    QSettings::SettingsMap changed;
    if (!readBytesByQt(before, old) || !readBytesByQt(after, changed, false)) {
        const int failure = errno;
        replacement.discard();
        return fail(QStringLiteral("the text cannot be checked: %1").arg(FileServices::errnoText(failure)));
    }
    if (!changeIsExact(old, changed, removals, written)) {
        // Once more, the old text read afresh, before the write is refused.
        if (!readBytesByQt(before, old, false) || !changeIsExact(old, changed, removals, written)) {
            replacement.discard();
            return fail(QStringLiteral("it cannot be changed without changing other entries"));
        }
    }
    // The new file's bytes are on the disk before it takes the old one's
    // name, as for QSettings' own writes.
    if (!replacement.setModificationTime(modification) || !FileDescriptor::sync(replacement.descriptor())
        || !replacement.commit(false, missing)) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    remember(after, changed);
    // Read again only when this object is read from again.
    stale = true;
    return true;
}

void BaseSettings::refresh() const
{
    if (stale) {
        stale = false;
        settings->sync();
    }
}

void BaseSettings::enterGroups() const
{
    refresh();
    for (const QString& group : groupStack)
        settings->beginGroup(group);
}

void BaseSettings::leaveGroups() const
{
    for (qsizetype i = 0; i < groupStack.size(); ++i)
        settings->endGroup();
}

void BaseSettings::remove(const QString& path)
{
    if (!settings)
        return;
    QStringList parts = path.split(QLatin1Char('/'));
    const QString leaf = parts.takeLast();
    // QSettings::remove("") at the top would clear the whole file.
    if (leaf.isEmpty() && parts.isEmpty() && groupStack.isEmpty())
        return;

    enterGroups();
    qsizetype entered = 0;
    for (const QString& part : parts) {
        if (!settings->childGroups().contains(part))
            break;
        settings->beginGroup(part);
        ++entered;
    }
    const QString removed = settings->group() + QLatin1Char('/') + leaf;
    for (qsizetype i = 0; i < entered; ++i)
        settings->endGroup();
    leaveGroups();
    if (entered != parts.size())
        return;
    const QString key = IniText::normalizedKey(removed);
    if (key.isEmpty())
        return;
    writeEntries({}, QStringList{key}, key);
}

void BaseSettings::removeIfPresent(const QString& path)
{
    if (contains(path))
        remove(path);
}

QStringList BaseSettings::allKeys() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->allKeys();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childGroups() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->childGroups();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childKeys() const
{
    if (!settings)
        return QStringList();
    enterGroups();
    const QStringList result = settings->childKeys();
    leaveGroups();
    return result;
}

bool BaseSettings::hasGroup(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    qsizetype pushed = 0;
    bool found = true;
    for (const QString& part : parts) {
        if (!childGroups().contains(part)) {
            found = false;
            break;
        }
        beginGroup(part);
        ++pushed;
    }
    for (qsizetype i = 0; i < pushed; ++i)
        endGroup();
    return found;
}

QList<QVariantHash> BaseSettings::readArray(const QString& key) const
{
    QList<QVariantHash> items;
    if (!settings)
        return items;
    enterGroups();
    const int count = readArrayLength(settings, key);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        QVariantHash item;
        const QStringList names = settings->childKeys();
        for (const QString& name : names)
            item.insert(name, settings->value(name));
        items.append(item);
    }
    settings->endArray();
    leaveGroups();
    return items;
}

void BaseSettings::writeArray(const QString& key, const QList<QVariantHash>& items)
{
    const QString array = prefixedKey(key);
    QList<Assignment> assignments{arraySize(array, items.size())};
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariantHash& item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            assignments.append({arrayElement(array, i) + it.key(), it.value()});
    }
    writeEntries(assignments, QStringList(), array);
}

QVariantList BaseSettings::readValueArray(const QString& key) const
{
    QVariantList values;
    if (!settings)
        return values;
    enterGroups();
    const int count = readArrayLength(settings, key);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        values.append(settings->value(arrayValueName));
    }
    settings->endArray();
    leaveGroups();
    return values;
}

void BaseSettings::writeValueArray(const QString& key, const QVariantList& values)
{
    const QString array = prefixedKey(key);
    QList<Assignment> assignments{arraySize(array, values.size())};
    for (qsizetype i = 0; i < values.size(); ++i)
        assignments.append({arrayElement(array, i) + arrayValueName, values.at(i)});
    writeEntries(assignments, QStringList(), array);
}

QStringList BaseSettings::readStringList(const QString& key) const
{
    return VariantTools::toStringList(readValueArray(key));
}

void BaseSettings::writeStringList(const QString& key, const QStringList& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const QString& value : values)
        list.append(QVariant(value));
    writeValueArray(key, list);
}

QString BaseSettings::fileName() const
{
    return settings ? settings->fileName() : path;
}

QSettings::Format BaseSettings::format() const
{
    return settings ? settings->format() : QSettings::IniFormat;
}

bool BaseSettings::isBacked() const
{
    return !settings.isNull();
}
