#include "services/baseSettings.h"

#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/newFolders.h"
#include "platform/sharedFileLock.h"
#include "services/iniSpelling.h"
#include "services/iniText.h"
#include "services/settingsCheck.h"
#include "services/settingsFile.h"
#include "tools/variantTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QElapsedTimer>

#include <cerrno>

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

} // namespace

BaseSettings::BaseSettings()
    : path(settingsFilePath(QString()))
{
}

QSettings* BaseSettings::reader() const
{
    if (!opened) {
        opened = true;
        stale = false;
        settings = createQSettings(QString());
    }
    return settings;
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
    if (SettingsFile::read(fileName, bytes, why) == SettingsFile::Refused) {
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
    if (!reader())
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

namespace {

// The entries as QSettings spells them, and the text of them alone.
QList<WrittenEntry> spelledEntries(const QList<std::pair<QString, QVariant>>& assignments, QByteArray& spelled)
{
    QList<WrittenEntry> entries;
    for (const auto& assignment : assignments) {
        const QString key = IniText::normalizedKey(assignment.first);
        if (key.isEmpty())
            continue;
        const WrittenEntry entry{key, IniSpelling::valueText(assignment.second), IniSpelling::sectionHeader(key)};
        spelled += entry.sectionHeader + '\n' + IniText::escapedKey(key.mid(key.indexOf(QLatin1Char('/')) + 1))
                   + '=' + entry.value + '\n';
        entries.append(entry);
    }
    return entries;
}

// The file's text with the removals and the entries applied, every other
// line kept.
QByteArray editedText(const QByteArray& before, const QStringList& removals, const QList<WrittenEntry>& entries)
{
    QByteArray after = before;
    for (const QString& removal : removals)
        after = IniText::removeKeys(after, removal);
    for (const WrittenEntry& entry : entries)
        after = IniText::setEntry(after, entry.key, entry.value, entry.sectionHeader);
    return after;
}

// A time of its own for the new file, later than the old one's: QSettings
// takes a file of the same size and time for the one it has read.
timespec newModificationTime(const QString& path, bool existed)
{
    qint64 milliseconds = QDateTime::currentMSecsSinceEpoch();
    if (existed) {
        const QDateTime old = QFileInfo(path).lastModified();
        if (old.isValid())
            milliseconds = std::max(milliseconds, old.toMSecsSinceEpoch() + 1);
    }
    return timespec{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
}

} // namespace

bool BaseSettings::writeEntries(const QList<Assignment>& assignments, const QStringList& removals,
                                const QString& what)
{
    landed = false;
    if (path.isEmpty() || (opened && !settings)) {
        qDebug() << "Setting not written:" << what << "to" << path;
        return false;
    }
    QElapsedTimer started;
    started.start();
    const auto fail = [this, &what](const QString& why) {
        qDebug().noquote() << QStringLiteral("Setting not written: %1 to %2 (%3)").arg(what, path, why);
        return false;
    };
    // The values a fresh QSettings reads back from the spelling.
    QByteArray spelled;
    const QList<WrittenEntry> entries = spelledEntries(assignments, spelled);
    QSettings::SettingsMap written;
    QString unread;
    if (!SettingsCheck::readByQt(spelled, written, unread, false))
        return fail(QStringLiteral("the text cannot be checked: %1").arg(unread));

    // Only the entries written change in the file: QSettings would write the
    // whole file again, and a value of a type this process cannot decode,
    // which another program stored there, would become "@Invalid()". Read
    // and replaced under the lock QSettings writes under, so that what
    // another writer stores meanwhile is not lost. The wait leaves room for
    // the rest of the write within lockWaitMs.
    NewFolders::makePrivatePath(QFileInfo(path).absolutePath());
    // QSettings reads the file as it stands while the lock is taken and the
    // change made; what it read counts only where the file is the same
    // under the lock.
    QByteArray early;
    QString unused;
    if (SettingsFile::read(path, early, unused) != SettingsFile::Read)
        early.clear();
    SettingsCheck::Reading oldReading(early);
    SharedFileLock lock(path + QStringLiteral(".lock"));
    QString why;
    if (!lock.lock(int(std::max<qint64>(0, lockWaitMs - writeMarginMs - started.elapsed())), &why))
        return fail(QStringLiteral("the lock file could not be taken: %1").arg(why));
    QByteArray before;
    const SettingsFile::FileRead read = SettingsFile::read(path, before, why);
    usableForWrites = read != SettingsFile::Refused;
    if (read == SettingsFile::Refused)
        return fail(why);
    if (read == SettingsFile::Read && !QFileInfo(path).isWritable())
        return fail(QStringLiteral("the file is read-only"));
    const QByteArray after = editedText(before, removals, entries);
    if (after == before) {
        landed = true;
        return true; // nothing to change, and no file to make
    }
    const timespec modification = newModificationTime(path, read == SettingsFile::Read);

    // A link stays: the file it leads to is written, or made when it is not
    // there yet; never over anything that appears there meanwhile.
    bool missing = false;
    const QString destination = SettingsFile::linkedFile(path, missing);
    if (destination.isEmpty())
        return fail(QStringLiteral("the link leads on too far"));
    FileReplacement replacement(destination, 0666, missing ? FileReplacement::NoReplace : FileReplacement::NoOptions);
    if (!replacement.open() || !replacement.write(after)) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    // QSettings must read the new text as the old one but for the entries
    // written, before it is put in place.
    QSettings::SettingsMap old;
    QSettings::SettingsMap changed;
    if (!SettingsCheck::readByQt(after, changed, unread, false) || !oldReading.result(before, old, unread)) {
        replacement.discard();
        return fail(QStringLiteral("the text cannot be checked: %1").arg(unread));
    }
    if (!SettingsCheck::changeIsExact(old, changed, removals, written)) {
        // Once more, the old text read afresh, before the write is refused.
        if (!SettingsCheck::readByQt(before, old, unread, false)) {
            replacement.discard();
            return fail(QStringLiteral("the text cannot be checked: %1").arg(unread));
        }
        if (!SettingsCheck::changeIsExact(old, changed, removals, written)) {
            replacement.discard();
            return fail(QStringLiteral("it cannot be changed without changing other entries"));
        }
    }
    // The new file's bytes are on the disk before it takes its name, as for
    // QSettings' own writes: the replacement syncs what replaces a file, a
    // new file is synced here.
    const bool replacing = read == SettingsFile::Read && !missing;
    if (!replacement.setModificationTime(modification)
        || (!replacing && !FileDescriptor::sync(replacement.descriptor())) || !replacement.commit()) {
        const int failure = errno;
        replacement.discard();
        return fail(FileServices::errnoText(failure));
    }
    SettingsCheck::remember(after, changed);
    // Read again only when this object is read from again.
    stale = true;
    landed = true;
    return true;
}

void BaseSettings::refresh() const
{
    if (stale && settings) {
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
    if (!reader())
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
    if (!reader())
        return QStringList();
    enterGroups();
    const QStringList result = settings->allKeys();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childGroups() const
{
    if (!reader())
        return QStringList();
    enterGroups();
    const QStringList result = settings->childGroups();
    leaveGroups();
    return result;
}

QStringList BaseSettings::childKeys() const
{
    if (!reader())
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
    if (!reader())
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
    if (!reader())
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
    return opened && settings ? settings->fileName() : path;
}

QSettings::Format BaseSettings::format() const
{
    return QSettings::IniFormat;
}

bool BaseSettings::isBacked() const
{
    if (!opened && usableForWrites >= 0)
        return usableForWrites == 1;
    return reader() != nullptr;
}
