/*
 * Collects a snapshot of the machine and its user once, when the profile is built, and serves it
 * through plain getters. The MAC addresses, local addresses and external address are fetched only
 * when asked for, and each is cached with its own expiry. One process-wide Sources record, guarded
 * by a single mutex, can replace the interface list, the address list, the clock and the
 * external-address URL. Each reader copies the override under the lock, calls it after the lock is
 * released, and uses the system when the override is empty. profileText combines the snapshot,
 * these cached facts and the build constants into one report, and free helpers normalise and
 * classify MAC addresses and name operating system versions.
 */
#include "services/systemProfile.h"

#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/newFolders.h"
#include "platform/systemFacts.h"
#include "services/downloader.h"
#include "services/webLinks.h"
#include "tools/windowsTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextStream>
#include <QTime>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <future>
#include <tuple>
#include <utility>

namespace {

// Build metadata used only as text: buildIdentifier takes the part after the last slash,
// buildDateText parses the date and time as UTC, and buildVersionText and profileText print the
// revision and hash.
const char buildBranch[] = "support/1.2.0";
const char buildRevision[] = "10";
const char buildHash[] = "0dde0b7";
const char buildDate[] = "2026-09-27";
const char buildTime[] = "22:15";

// The MAC cache lasts 30 minutes and the local address list lasts five minutes; after that each is
// scanned again on its next read.
constexpr int macCacheSeconds = 1800;
constexpr int localAddressesMs = 300000;
// Bytes of the identifier file kept; the rest is ignored.
constexpr qint64 identifierFileLimit = 4096;
// Seconds given to the external address service before its answer counts as failed.
constexpr int externalIpTimeoutSeconds = 1;
// An address is a few dozen bytes; anything much larger is not one.
constexpr qint64 externalIpAnswerLimit = 4096;

// Process-wide replacements for system facts. An empty function or URL means the real source is
// used. The mutex guards only the copy in or out, never a call through a function.
struct Sources
{
    QMutex mutex;
    std::function<QList<NetworkInterfaceEntry>()> interfaces;
    std::function<QStringList()> addresses;
    std::function<QDateTime()> clock;
    QUrl externalIpUrl;
};

// A function-local static, so it is made on first use and that first use is thread-safe.
Sources& sources()
{
    static Sources instance;
    return instance;
}

// Reduces each Qt interface to the three facts scanMacAddresses uses, so that a replacement source
// has to supply only these.
QList<NetworkInterfaceEntry> systemInterfaces()
{
    QList<NetworkInterfaceEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        NetworkInterfaceEntry entry;
        entry.isValid = interface.isValid();
        entry.isLoopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        entry.hardwareAddress = interface.hardwareAddress();
        entries.append(entry);
    }
    return entries;
}

// Up, non-loopback interfaces only. Addresses are listed in first-seen order, and an address
// shared by two interfaces is listed once.
QStringList systemAddresses()
{
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)
            || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QString text = entry.ip().toString();
            if (!entry.ip().isLoopback() && !text.isEmpty() && !addresses.contains(text))
                addresses.append(text);
        }
    }
    return addresses;
}

// The function is copied before it is called, so a clock that calls setClock or another setter
// cannot deadlock on the mutex, which does not allow the same thread to lock it twice.
QDateTime now()
{
    std::function<QDateTime()> clock;
    {
        QMutexLocker locker(&sources().mutex);
        clock = sources().clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

// Both sides are compared in normalised form, so "00:50:56:aa:bb:cc" matches the prefix
// "00-50-56".
bool startsWithAny(const QString& mac, std::initializer_list<const char*> prefixes)
{
    const QString normalized = normalizedMacAddress(mac);
    for (const char* prefix : prefixes) {
        if (normalized.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// True only for non-empty text made of zeros and separators: "00:00:00:00:00:00" is true and "" is
// false.
bool isAllZero(const QString& mac)
{
    const QString normalized = normalizedMacAddress(mac);
    for (const QChar c : normalized) {
        if (c != QLatin1Char('0') && c != QLatin1Char('-'))
            return false;
    }
    return !normalized.isEmpty();
}

// "%1 Ghz" of a speed in hundredths of a GHz: 281 gives "2.81 Ghz", 360
// "3.6 Ghz".
QString speedText(quint64 hundredths)
{
    return QStringLiteral("%1 Ghz").arg(double(hundredths) / 100.0, 0, 'g', -1);
}

// The identifier file is written whole beside its final name and then renamed
// into place without replacing: another process that made it first wins, and
// whatever lies at that name (a link, a FIFO) is never written through.
void createIdentifierFile(const QString& path)
{
    // NoReplace makes the final rename fail when the name already exists, so a concurrent first
    // run keeps its own identifier.
    FileReplacement file(path, 0600, FileReplacement::NoReplace);
    const QByteArray text = QUuid::createUuid().toString().toLatin1();
    if (file.open() && file.write(text))
        file.commit(true);
}

// The file's bytes when it is a regular file, itself or at the end of a
// link (which is only read); never a FIFO, device or folder. Non-blocking,
// so a FIFO at the name or behind a link cannot stall the open.
std::optional<QByteArray> readIdentifierFile(const QString& path, std::optional<FileStatus>& info)
{
    // FollowLinks lets a link be read through, and the status check below still rejects any target
    // that is not a regular file.
    const FileDescriptor file(FileServices::openRegularForReading(path, FileServices::FollowLinks));
    if (!file.isValid())
        return std::nullopt;
    // When bytes are returned, info is always set and describes a regular file; identifierOfUser
    // relies on this when it reads the modification time.
    info = FileDescriptor::status(file.get());
    if (!info || !info->isRegular())
        return std::nullopt;
    QByteArray bytes;
    char buffer[1024];
    // Reads in 1 KiB pieces until the limit, end of file or an error (n <= 0). The last piece can
    // pass the limit by up to 1023 bytes, and left trims it back.
    while (bytes.size() < identifierFileLimit) {
        const qint64 n = FileDescriptor::read(file.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    return bytes.left(identifierFileLimit);
}

// The user's identifier and the date its file was made, from "userUUID.txt"
// in the application's data folder; both made first where missing.
std::pair<QString, QDate> identifierOfUser()
{
    // An empty identifier and an invalid date on every failure path, so collect stores empty
    // values rather than failing.
    const QString folder = FileDirTools::roamingAppDataPath();
    if (folder.isEmpty())
        return {};
    if (!QDir(folder).exists())
        NewFolders::makePrivatePath(folder);
    const QString file = folder + QStringLiteral("/userUUID.txt");
    // A file is made only when the name is truly absent; any other status error leaves the name
    // alone, and the read below decides the outcome.
    if (!FileServices::status(file, FileServices::NoFollowLinks) && errno == ENOENT)
        createIdentifierFile(file);
    std::optional<FileStatus> info;
    const std::optional<QByteArray> bytes = readIdentifierFile(file, info);
    if (!bytes)
        return {};
    QDateTime created = FileDirTools::birthTime(file);
    if (!created.isValid()) // not every file system keeps a birth time
        created = QDateTime::fromSecsSinceEpoch(info->modificationSeconds(), Qt::UTC);
    // Surrounding whitespace and a trailing newline are trimmed. The date is the local calendar
    // day of the creation time.
    return {QString::fromUtf8(bytes->trimmed()), created.toLocalTime().date()};
}

} // namespace

SystemProfile::SystemProfile()
{
    collect();
}

SystemProfile::~SystemProfile() = default;

SystemProfile* SystemProfile::instance()
{
    // Made once, on the first call. The QPointer makes later calls return null once the profile
    // has been deleted, instead of a dangling pointer.
    static QPointer<SystemProfile> pointer = []() {
        auto* profile = new SystemProfile;
        registerGlobalResource(profile);
        return QPointer<SystemProfile>(profile);
    }();
    return pointer.data();
}

void SystemProfile::collect()
{
    // Screens exist only under a GUI application, so a console run has an empty list.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (QScreen* screen : screens) {
            data.screens.append(SystemProfileScreen{screen->name(), screen->geometry().size(),
                                                    screen->physicalSize(), screen->devicePixelRatio()});
        }
    }

    // The identifier file waits on the disk (one made new is synced before
    // it is read): it is made and read beside the other facts.
    std::future<std::pair<QString, QDate>> identifier =
        std::async(std::launch::async | std::launch::deferred, identifierOfUser);

    // The last part of the home folder's path, which can differ from the account name in
    // systemUserName.
    data.userName = QFileInfo(QDir::homePath()).fileName();

    data.osName = SystemFacts::kernelName();
    if (data.osName.isEmpty())
        data.osName = QStringLiteral("Linux");
    data.executableSuffix = QString(); // programs here have no suffix

    const QString caption = SystemFacts::osCaption();
    // versionFrom prefers the release id, then the first run of digits in the caption, then Qt's
    // own version.
    data.osVersion = versionFrom(caption, SystemFacts::osVersionId(), QOperatingSystemVersion::current());
    if (!caption.isEmpty())
        data.osProductName = caption;
    else
        data.osProductName = data.osVersion.isEmpty() ? data.osName : data.osName + QLatin1Char(' ') + data.osVersion;

    data.processorCount = SystemFacts::processorCount();
    // Always the same count as processorCount.
    data.secondProcessorCount = data.processorCount;

    const std::optional<quint32> mhz =
        WindowsTools::readDword(true, QStringLiteral("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
                                QStringLiteral("~MHz"));
    // Rounded from the whole MHz, where 1005 is exactly half way: as a
    // double, 1.005 GHz lies just below it.
    if (mhz && *mhz > 0)
        data.cpuSpeed = speedText((quint64(*mhz) + 5) / 10);

    data.computerName = SystemFacts::hostName();
    data.systemUserName = SystemFacts::userAccountName();

    const QString machine = SystemFacts::machine();
    data.is64Bit = SystemFacts::isSixtyFourBitMachine(machine);
    // machine is used as reported; the two fixed names are used only when it is empty.
    data.architecture = !machine.isEmpty() ? machine
                                           : (data.is64Bit ? QStringLiteral("x86_64") : QStringLiteral("x86"));

    // Installed memory, as the product reports it; MemTotal when the
    // memory blocks cannot be counted (some containers and kernels).
    std::optional<quint64> memoryBytes = SystemFacts::installedMemoryBytes();
    if (!memoryBytes)
        memoryBytes = SystemFacts::totalMemoryBytes();
    // GiB rounded to one decimal: 4,000,000,000 bytes is 3.725 GiB, and 37.25 rounds to 37, which
    // gives 3.7.
    if (const std::optional<quint64> bytes = memoryBytes)
        data.memoryGb = double(std::lround(double(*bytes) / 1073741824.0 * 10.0)) / 10.0;

    // Waits for the identifier task here, or runs it now if the library deferred it.
    std::tie(data.userUuid, data.userUuidDate) = identifier.get();
}

QString SystemProfile::osName() const { return data.osName; }
QString SystemProfile::osProductName() const { return data.osProductName; }
QString SystemProfile::osVersion() const { return data.osVersion; }
QString SystemProfile::architecture() const { return data.architecture; }
bool SystemProfile::is64Bit() const { return data.is64Bit; }
QString SystemProfile::cpuSpeed() const { return data.cpuSpeed; }
int SystemProfile::processorCount() const { return data.processorCount; }
int SystemProfile::secondProcessorCount() const { return data.secondProcessorCount; }
double SystemProfile::memoryGb() const { return data.memoryGb; }
QList<SystemProfileScreen> SystemProfile::screens() const { return data.screens; }
QString SystemProfile::computerName() const { return data.computerName; }
QString SystemProfile::systemUserName() const { return data.systemUserName; }
QString SystemProfile::userName() const { return data.userName; }
QString SystemProfile::userUuid() const { return data.userUuid; }
QDate SystemProfile::userUuidDate() const { return data.userUuidDate; }
QString SystemProfile::executableSuffix() const { return data.executableSuffix; }

QStringList SystemProfile::macAddresses()
{
    const QDateTime current = now();
    // Reused only when non-empty, on the same day and under 30 minutes old. An empty result is
    // scanned again on every call, and so is any cache that crosses midnight.
    if (!macCache.isEmpty() && macCacheTime.isValid() && macCacheTime.daysTo(current) == 0
        && macCacheTime.secsTo(current) < macCacheSeconds)
        return macCache;
    std::function<QList<NetworkInterfaceEntry>()> source;
    {
        QMutexLocker locker(&sources().mutex);
        source = sources().interfaces;
    }
    macCache = scanMacAddresses(source ? source() : systemInterfaces());
    macCacheTime = current;
    return macCache;
}

// Skips invalid, pseudo and excluded entries before it looks at loopback. The first loopback
// interface after a usable address ends the scan, and a loopback before any usable address is
// skipped. The result is sorted in each address's first-seen spelling: "aa:bb:cc:dd:ee:ff"
// followed by "AA-BB-CC-DD-EE-FF" keeps only the first.
QStringList SystemProfile::scanMacAddresses(const QList<NetworkInterfaceEntry>& interfaces)
{
    // Keyed by the normalised form: one address written two ways is one.
    QMap<QString, QString> found;
    for (const NetworkInterfaceEntry& interface : interfaces) {
        if (!interface.isValid)
            continue;
        const QString mac = interface.hardwareAddress;
        if (isPseudoMacAddress(mac) || isExcludedMacAddress(mac))
            continue;
        if (interface.isLoopback) {
            if (!found.isEmpty())
                break;
            continue;
        }
        if (!mac.isEmpty() && !isAllZero(mac) && !found.contains(normalizedMacAddress(mac)))
            found.insert(normalizedMacAddress(mac), mac);
    }
    QStringList result = found.values();
    std::sort(result.begin(), result.end());
    return result;
}

QStringList SystemProfile::localAddresses()
{
    // An expired deadline, including the zero one set by clearLocalAddresses, triggers a fresh
    // scan.
    if (data.localAddressesDeadline.hasExpired()) {
        data.localAddresses = scanLocalAddresses();
        data.localAddressesDeadline = QDeadlineTimer(localAddressesMs, Qt::CoarseTimer);
    }
    return data.localAddresses;
}

QStringList SystemProfile::scanLocalAddresses()
{
    std::function<QStringList()> source;
    {
        QMutexLocker locker(&sources().mutex);
        source = sources().addresses;
    }
    return source ? source() : systemAddresses();
}

void SystemProfile::clearLocalAddresses()
{
    data.localAddresses.clear();
    // A zero deadline has already expired, so the next localAddresses call scans again.
    data.localAddressesDeadline = QDeadlineTimer(0);
}

QString SystemProfile::externalIpAddress()
{
    // The cache is keyed by the calendar day of now(), so a replaced clock can move it to the next
    // day.
    const QDate today = now().date();
    if (data.externalIpDate.isValid() && data.externalIpDate == today)
        return data.externalIpAddress;
    // A failed, cut-off or oversized answer arrives as an empty one.
    const QByteArray answer = Downloader::download(externalIpServiceUrl(), QString(), true, externalIpTimeoutSeconds,
                                                   externalIpAnswerLimit);
    data.externalIpAddress = QString::fromUtf8(answer).trimmed();
    // An empty answer or "-1" is still stored and returned, but the date is cleared, so the next
    // call asks the service again.
    const bool whole = !data.externalIpAddress.isEmpty() && data.externalIpAddress != QLatin1String("-1");
    data.externalIpDate = whole ? today : QDate();
    return data.externalIpAddress;
}

void SystemProfile::clearExternalIpAddress()
{
    data.externalIpAddress.clear();
    // Clearing the date makes the next externalIpAddress call download again.
    data.externalIpDate = QDate();
}

// Resolution order: a URL set through setExternalIpServiceUrl, then the QS_EXTERNAL_IP_URL
// environment variable (trimmed, parsed tolerantly), then the application's configured link.
QUrl SystemProfile::externalIpServiceUrl()
{
    {
        QMutexLocker locker(&sources().mutex);
        if (!sources().externalIpUrl.isEmpty())
            return sources().externalIpUrl;
    }
    const QString fromEnvironment = qEnvironmentVariable("QS_EXTERNAL_IP_URL").trimmed();
    if (!fromEnvironment.isEmpty())
        return QUrl(fromEnvironment, QUrl::TolerantMode);
    return WebLinks::url(externalIpLink);
}

void SystemProfile::setExternalIpServiceUrl(const QUrl& url)
{
    QMutexLocker locker(&sources().mutex);
    sources().externalIpUrl = url;
}

// Calling this can refresh the MAC and local address caches and download the external address.
// QHostInfo::fromName also blocks for a name lookup, so this can take noticeable time.
QString SystemProfile::profileText()
{
    QString text;
    QTextStream out(&text);
    out << "Application Name: " << applicationName() << '\n';
    out << "Application Version: " << applicationVersion() << '\n';
    out << "Build:" << '\n';
    out << "  Date:       " << buildDateText(false) << " UTC" << '\n';
    out << "  Identifier: " << buildIdentifier() << '\n';
    out << "  Hash:       " << buildHash << '\n';
    out << "  Revision:   " << buildRevision << '\n';
    out << "OS Name: " << data.osName << '\n';
    out << "OS Version: " << data.osVersion << '\n';
    out << "Computer Name: " << data.computerName << '\n';
    out << "User UUID: " << data.userUuid << '\n';
    out << "User Name: " << data.userName << '\n';
    out << '\n';
    out << "Application Data Directory: " << FileDirTools::roamingAppDataPath() << '\n';
    out << "Temporary Files Directory:  " << FileDirTools::temporaryFolderPath() << '\n';
    out << "Documents Directory:        " << FileDirTools::documentsPath() << '\n';

    const QString localHostName = QHostInfo::localHostName();
    const QHostInfo info = QHostInfo::fromName(localHostName);
    out << "Host Name:       " << info.hostName() << '\n';
    out << "Domain Name:     " << QHostInfo::localDomainName() << '\n';
    out << "Local Host Name: " << localHostName << '\n';
    if (info.error() != QHostInfo::NoError)
        out << "Error: " << info.errorString() << '\n';

    const QStringList macs = macAddresses();
    if (!macs.isEmpty()) {
        out << "Interfaces:" << '\n';
        for (const QString& mac : macs)
            out << "  " << mac << '\n';
    }
    const QStringList addresses = localAddresses();
    if (!addresses.isEmpty()) {
        out << (addresses.size() == 1 ? "IP address: " : "IP addresses: ") << '\n';
        for (const QString& address : addresses)
            out << "  " << address << '\n';
    }
    out << "External IP address: " << externalIpAddress() << '\n';

    // Screens are numbered from 1, in the order Qt listed them during collect.
    int number = 0;
    for (const SystemProfileScreen& screen : data.screens) {
        ++number;
        out << QStringLiteral("screen %1:").arg(number) << " name=\"" << screen.name << '"' << " geometry="
            << QStringLiteral("(%1 x %2)").arg(screen.size.width()).arg(screen.size.height()) << " physicalSize="
            << QStringLiteral("(%1 x %2)")
                   .arg(screen.physicalSize.width(), 0, 'g', -1)
                   .arg(screen.physicalSize.height(), 0, 'g', -1)
            << " devicePixelRatio=" << screen.devicePixelRatio << '\n';
    }
    out.flush();
    return text;
}

void SystemProfile::setCpuSpeedGhz(double ghz)
{
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(ghz > 0) || !std::isfinite(ghz))
        return;
    if (ghz >= 1e12) { // no processor; keep the arithmetic in range
        data.cpuSpeed = QStringLiteral("%1 Ghz").arg(std::round(ghz * 100.0) / 100.0, 0, 'g', -1);
        return;
    }
    // Rounded on the decimal digits the value stands for ("1.005" for the
    // double nearest to it), not on the binary value just below them.
    const QString digits = QString::number(ghz, 'f', QLocale::FloatingPointShortest);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? digits : digits.left(point);
    const QString fraction = (point < 0 ? QString() : digits.mid(point + 1)).leftJustified(3, QLatin1Char('0'));
    // Example: 1.005 gives digits "1.005", whole "1" and fraction "005", so hundredths is 100. The
    // third digit '5' then rounds it up to 101, which gives "1.01 Ghz". For 1.0049 the third digit
    // is '4', so the result is "1 Ghz". Digits after the third are ignored.
    quint64 hundredths = whole.toULongLong() * 100 + fraction.left(2).toULongLong();
    if (fraction.at(2) >= QLatin1Char('5'))
        ++hundredths;
    data.cpuSpeed = speedText(hundredths);
}

QString SystemProfile::applicationName()
{
    return QCoreApplication::applicationName();
}

QString SystemProfile::applicationVersion()
{
    return QCoreApplication::applicationVersion();
}

QString SystemProfile::buildIdentifier()
{
    // A branch "a/b" gives "b", and a branch without a slash is returned whole.
    const QString branch = QString::fromLatin1(buildBranch);
    const qsizetype slash = branch.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? branch : branch.mid(slash + 1);
}

QString SystemProfile::buildDateText(bool local)
{
    const QString dateText = QString::fromLatin1(buildDate);
    const QString timeText = QString::fromLatin1(buildTime);
    QDateTime built(QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd")),
                    QTime::fromString(timeText, QStringLiteral("hh:mm")), Qt::UTC);
    // If either constant fails to parse, both are returned as raw text.
    if (!built.isValid())
        return dateText + QLatin1Char(' ') + timeText;
    if (local)
        built = built.toLocalTime();
    return built.toString(QStringLiteral("yyyy / MM / dd    h:mm ap"));
}

// A "master" identifier leaves only the revision; any other identifier is joined to the revision
// as "identifier-revision".
QString SystemProfile::buildVersionText()
{
    QString identifier = buildIdentifier();
    if (identifier == QLatin1String("master"))
        identifier.clear();
    const QString revision = QString::fromLatin1(buildRevision);
    return identifier.isEmpty() ? revision : identifier + QLatin1Char('-') + revision;
}

QString SystemProfile::utcTextFromSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::TextDate);
}

void SystemProfile::setInterfaceSource(std::function<QList<NetworkInterfaceEntry>()> source)
{
    QMutexLocker locker(&sources().mutex);
    sources().interfaces = std::move(source);
}

void SystemProfile::setAddressSource(std::function<QStringList()> source)
{
    QMutexLocker locker(&sources().mutex);
    sources().addresses = std::move(source);
}

void SystemProfile::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&sources().mutex);
    sources().clock = std::move(clock);
}

// Example: an empty versionId with the caption "Example 22.04 LTS" gives "22", the first run of
// digits. A caption with no digits falls back to Qt's version, which is empty when the major
// version is -1.
QString SystemProfile::versionFrom(const QString& caption, const QString& versionId,
                                   const QOperatingSystemVersion& running)
{
    if (!versionId.isEmpty())
        return versionId;
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch match = digits.match(caption);
    if (match.hasMatch())
        return match.captured(1);
    // Qt knows no version of a Linux system and answers -1.
    if (running.majorVersion() < 0)
        return QString();
    if (running.minorVersion() < 0)
        return QString::number(running.majorVersion());
    return QStringLiteral("%1.%2").arg(running.majorVersion()).arg(running.minorVersion());
}

// " aa:bb " becomes "AA-BB": trimmed, upper-cased, with colons turned into dashes. Every
// comparison in this file uses this form.
QString normalizedMacAddress(const QString& mac)
{
    QString text = mac.trimmed().toUpper();
    text.replace(QLatin1Char(':'), QLatin1Char('-'));
    return text;
}

// Parts that are not numbers count as 0, and split always yields at least one part, so at(0) is
// safe to read. Windows: "10.0" gives "10", and "6.1" is looked up in the table. A pair missing
// from the table gives "?".
QString osMarketingName(QOperatingSystemVersion::OSType type, const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    bool ok = false;
    int major = parts.at(0).toInt(&ok);
    if (!ok)
        major = 0;
    const bool hasMinor = parts.size() >= 2;
    int minor = hasMinor ? parts.at(1).toInt(&ok) : 0;
    if (hasMinor && !ok)
        minor = 0;
    if (type == QOperatingSystemVersion::Windows) {
        if (major > 9 || !hasMinor)
            return QString::number(major);
        static const QMap<QPair<int, int>, QString> names{
            {{5, 0}, QStringLiteral("2000")}, {{5, 1}, QStringLiteral("XP")},    {{5, 2}, QStringLiteral("2003")},
            {{6, 0}, QStringLiteral("Vista")}, {{6, 1}, QStringLiteral("7")},    {{6, 2}, QStringLiteral("8")},
            {{6, 3}, QStringLiteral("8.1")}};
        return names.value({major, minor}, QStringLiteral("?"));
    }
    if (type == QOperatingSystemVersion::MacOS) {
        // Under major 10 the minor number indexes the list directly; a missing or out-of-range
        // minor gives "?".
        if (major == 10) {
            static const QStringList cats{
                QStringLiteral("Cheetah"),  QStringLiteral("Puma"),          QStringLiteral("Jaguar"),
                QStringLiteral("Panther"),  QStringLiteral("Tiger"),         QStringLiteral("Leopard"),
                QStringLiteral("Snow Leopard"), QStringLiteral("Lion"),      QStringLiteral("Mountain Lion"),
                QStringLiteral("Mavericks"), QStringLiteral("Yosemite"),     QStringLiteral("El Capitan"),
                QStringLiteral("Sierra"),   QStringLiteral("High Sierra"),   QStringLiteral("Mojave"),
                QStringLiteral("Catalina")};
            return hasMinor && minor >= 0 && minor < cats.size() ? cats.at(minor) : QStringLiteral("?");
        }
        static const QMap<int, QString> names{{11, QStringLiteral("Big Sur")}, {12, QStringLiteral("Monterey")},
                                              {13, QStringLiteral("Ventura")}, {14, QStringLiteral("Sonoma")},
                                              {15, QStringLiteral("Sequoia")}, {26, QStringLiteral("Tahoe")}};
        return names.value(major, QStringLiteral("?"));
    }
    return QStringLiteral("?");
}

bool isExcludedMacAddress(const QString& mac)
{
    // Prefixes are matched after normalisation, so colon-separated and lower-case addresses match
    // as well.
    return startsWithAny(mac, {"00-00-6C", "00-01-01", "00-05-4F", "00-05-78", "00-0B-18", "00-0B-F4", "00-0C-53",
                               "00-0D-58", "00-0D-A7", "00-0D-C2", "00-0D-F2", "00-0E-17", "00-0E-22", "00-0E-2A",
                               "00-0E-EF", "00-0F-09", "00-16-B4", "00-17-35", "00-18-25", "00-20-67", "00-22-1C",
                               "00-22-F1", "00-23-4A", "00-23-8C", "00-23-F7", "00-24-19", "00-24-FB", "00-25-9D",
                               "00-25-DF", "00-26-01", "00-26-9F", "00-50-47", "00-50-79", "00-A0-54", "00-A0-85",
                               "0C-81-12", "10-00-00", "11-00-AA", "14-07-08", "14-6E-0A", "20-5B-2A", "24-BF-74",
                               "28-EF-01", "30-1E-80", "58-6E-D6", "74-BE-08", "8C-84-01", "98-0E-E4", "AC-DE-48",
                               "B8-E7-79", "C0-22-50", "C8-AA-CC", "E8-4E-06", "F0-5D-89"});
}

bool isPseudoMacAddress(const QString& mac)
{
    const QString normalized = normalizedMacAddress(mac);
    // Exact matches only, after normalisation.
    return normalized == QLatin1String("02-00-54-55-4E-01") || normalized == QLatin1String("00-00-00-00-00-00-00-E0");
}

bool matchesVendorPrefixList(const QString& mac)
{
    return startsWithAny(mac, {"00-50-56", "00-0C-29", "00-05-69", "00-1C-14", "00-1C-42", "00-09-0F", "02-50-41-00"});
}

QStringList splitAddress(const QString& address)
{
    // Text containing any dot is split on dots; all other text is split on colons.
    return address.split(address.contains(QLatin1Char('.')) ? QLatin1Char('.') : QLatin1Char(':'));
}
