#include "services/baseSettings.h"

#include "tools/variantTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Type ids of the stored variants that QSettings may decode: scalars, text,
// bytes, dates and times, addresses and geometry. Their stream form holds no
// element count, so no damaged value can make the decoder reserve gigabytes,
// as a list or polygon count can. The ids are the same in Qt 4's and Qt 6's
// numbering, which QSettings' stream version mixes.
bool isSafeStoredType(int id)
{
    return (id >= 1 && id <= 7) || id == 10 || id == 12 || (id >= 14 && id <= 17)
           || (id >= 19 && id <= 26);
}

// True when the text at position starts a value or an element of a value
// list, where QSettings looks for a leading "@".
bool startsElement(const QByteArray& bytes, qsizetype position)
{
    qsizetype i = position - 1;
    while (i >= 0 && (bytes.at(i) == ' ' || bytes.at(i) == '\t' || bytes.at(i) == '"'))
        --i;
    return i < 0 || bytes.at(i) == '=' || bytes.at(i) == ',' || bytes.at(i) == '\n' || bytes.at(i) == '\r';
}

// The type id of a stored variant's stream as QSettings writes it: three
// escaped NULs, then the low byte as a letter escape or one or two hex
// digits. -1 for any other spelling.
int storedTypeId(const QByteArray& bytes, qsizetype i)
{
    static const QByteArray nuls = QByteArrayLiteral("\\0\\0\\0\\");
    if (bytes.mid(i, nuls.size()) != nuls)
        return -1;
    i += nuls.size();
    if (i >= bytes.size())
        return -1;
    static const QByteArray letters = QByteArrayLiteral("abtnvfr"); // 7 to 13
    const qsizetype letter = letters.indexOf(bytes.at(i));
    if (letter >= 0)
        return int(7 + letter);
    if (bytes.at(i) != 'x')
        return -1;
    int id = 0;
    int digits = 0;
    for (++i; i < bytes.size() && isHexDigit(bytes.at(i)); ++i) {
        if (++digits > 2)
            return -1;
        id = id * 16 + QByteArray(1, bytes.at(i)).toInt(nullptr, 16);
    }
    return digits > 0 ? id : -1;
}

// False when QSettings would decode a value of the file through QDataStream
// as anything but a type whose decoding is bounded. Such values are written
// "@Variant(" or "@DateTime(" followed by the escaped stream, whose first
// four bytes are the type id. Any other spelling of the id, and any escape
// that could spell "@" (QSettings never writes one), is refused.
bool storedVariantsAreSafe(const QByteArray& bytes)
{
    static const QByteArray markers[] = {QByteArrayLiteral("@Variant("), QByteArrayLiteral("@DateTime(")};
    for (const QByteArray& marker : markers) {
        for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
            if (startsElement(bytes, at) && !isSafeStoredType(storedTypeId(bytes, at + marker.size())))
                return false;
        }
    }
    // An escape that decodes to "@" could hide a marker from the search.
    for (qsizetype at = bytes.indexOf('\\'); at >= 0 && at + 1 < bytes.size(); at = bytes.indexOf('\\', at + 2)) {
        const char kind = bytes.at(at + 1);
        qsizetype length = 0;
        uint value = 0;
        if (kind == 'x' || kind == 'X') {
            const qsizetype i = at + 2;
            while (i + length < bytes.size() && isHexDigit(bytes.at(i + length)) && length < 9) {
                value = value * 16 + uint(QByteArray(1, bytes.at(i + length)).toInt(nullptr, 16));
                ++length;
            }
            if (length > 4 || value == 0x40)
                return false;
        } else if (kind >= '0' && kind <= '7') {
            const qsizetype i = at + 1;
            while (i + length < bytes.size() && bytes.at(i + length) >= '0' && bytes.at(i + length) <= '7'
                   && length < 9) {
                value = value * 8 + uint(bytes.at(i + length) - '0');
                ++length;
            }
            if (length > 3 || value == 0x40)
                return false;
        }
    }
    return true;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

BaseSettings::BaseSettings()
    : path(settingsFilePath(QString()))
    , settings(createQSettings(QString()))
{
}

BaseSettings::~BaseSettings()
{
    // QSettings writes its pending changes, if any, when destroyed.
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
    struct stat facts = {};
    if (::stat(QFile::encodeName(fileName).constData(), &facts) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            qDebug() << "Settings file not used:" << fileName << systemReason(error);
            return nullptr;
        }
    } else if (!S_ISREG(facts.st_mode)) {
        qDebug() << "Settings file not used:" << fileName << "is not a regular file";
        return nullptr;
    } else if (facts.st_size > maximumFileSize) {
        qDebug() << "Settings file not used:" << fileName << "is larger than" << maximumFileSize
                 << "bytes";
        return nullptr;
    }
    if (facts.st_size > 0) {
        // Non-blocking, in case the file was swapped for a FIFO since.
        QFile file;
        const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
            || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const int error = errno;
            if (fd >= 0 && !file.isOpen())
                ::close(fd);
            qDebug() << "Settings file not used:" << fileName << systemReason(error);
            return nullptr;
        }
        if (!storedVariantsAreSafe(file.read(maximumFileSize + 1))) {
            qDebug() << "Settings file not used:" << fileName
                     << "holds a stored value that cannot be read safely";
            return nullptr;
        }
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
    return settings && settings->contains(prefixedKey(key));
}

QVariant BaseSettings::value(const QString& key, const QVariant& defaultValue) const
{
    if (!contains(key))
        return defaultValue;
    return settings->value(prefixedKey(key), defaultValue);
}

bool BaseSettings::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() != QMetaType::QString)
        return defaultValue;
    const QString text = stored.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

void BaseSettings::setValue(const QString& key, const QVariant& value)
{
    if (!settings) {
        qDebug() << "Setting not written:" << prefixedKey(key) << "to" << path;
        return;
    }
    if (value.typeId() == QMetaType::QDateTime) {
        // QSettings would write "@DateTime(...)" bytes that only Qt can read.
        const QDateTime dateTime = value.toDateTime().toUTC();
        const Qt::DateFormat format = dateTime.time().msec() ? Qt::ISODateWithMs : Qt::ISODate;
        settings->setValue(prefixedKey(key), dateTime.toString(format));
        return;
    }
    settings->setValue(prefixedKey(key), value);
}

void BaseSettings::enterGroups() const
{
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
    if (entered == parts.size())
        settings->remove(leaf);
    for (qsizetype i = 0; i < entered; ++i)
        settings->endGroup();
    leaveGroups();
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
    if (!settings) {
        qDebug() << "Setting not written:" << prefixedKey(key) << "to" << path;
        return;
    }
    enterGroups();
    settings->beginWriteArray(key, int(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        settings->setArrayIndex(int(i));
        const QVariantHash& item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            settings->setValue(it.key(), it.value());
    }
    settings->endArray();
    leaveGroups();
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
    if (!settings) {
        qDebug() << "Setting not written:" << prefixedKey(key) << "to" << path;
        return;
    }
    enterGroups();
    settings->beginWriteArray(key, int(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        settings->setArrayIndex(int(i));
        settings->setValue(arrayValueName, values.at(i));
    }
    settings->endArray();
    leaveGroups();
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
