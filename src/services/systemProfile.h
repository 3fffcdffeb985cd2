#pragma once

#include "app/baseApplication.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QOperatingSystemVersion>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

struct SystemProfileScreen
{
    QString name;
    QSize size;
    QSizeF physicalSize;
    double devicePixelRatio = 1.0;
};

struct SystemProfileData
{
    QString osName;
    QString osProductName;
    QString osVersion;
    QString architecture;
    bool is64Bit = false;
    QString cpuSpeed;
    int processorCount = 1;
    int secondProcessorCount = 1;
    double memoryGb = -1.0;
    QList<SystemProfileScreen> screens;
    QString computerName;
    QString systemUserName;
    QString userName;
    QString userUuid;
    QDate userUuidDate;
    QString executableSuffix;
    QString externalIpAddress;
    QDate externalIpDate;
    QStringList localAddresses;
    QDeadlineTimer localAddressesDeadline{0};
};

// One network interface as the MAC address scan sees it.
struct NetworkInterfaceEntry
{
    bool isValid = true;
    bool isLoopback = false;
    QString hardwareAddress; // as QNetworkInterface writes it: "AA:BB:CC:DD:EE:FF"
};

// A snapshot of the machine and the user, gathered by the constructor: the
// system from /etc/os-release and uname, memory from /proc/meminfo, the
// processors, the screens, host and account names, and the product's
// identifier file, which is created when missing. Every fact that cannot be
// read keeps its initial value.
class SystemProfile : public GlobalResource
{
public:
    SystemProfile();
    ~SystemProfile() override;

    // One profile per process; null after the application deleted it.
    static SystemProfile* instance();

    QString osName() const;
    QString osProductName() const;
    QString osVersion() const;
    QString architecture() const;
    bool is64Bit() const;
    QString cpuSpeed() const;
    int processorCount() const;
    int secondProcessorCount() const;
    double memoryGb() const;
    QList<SystemProfileScreen> screens() const;
    QString computerName() const;
    QString systemUserName() const;
    QString userName() const;
    QString userUuid() const;
    QDate userUuidDate() const;
    QString executableSuffix() const;

    // Hardware addresses of the machine's interfaces, sorted, each once;
    // kept for 30 minutes within the same day.
    QStringList macAddresses();
    // The machine's own addresses (loopback left out), kept for 5 minutes.
    QStringList localAddresses();
    void clearLocalAddresses();
    // The addresses as they are now, uncached; safe from any thread.
    static QStringList scanLocalAddresses();

    void setCpuSpeedGhz(double ghz);

    // The machine's address as the external-IP service sees it. A whole
    // answer (2xx, not empty, not "-1") is kept for the rest of the day;
    // anything else is returned (empty for a failure) and asked again on the
    // next call. Blocks for up to one second; from a thread other than the
    // network manager's, the fetch runs on that thread (see Downloader).
    QString externalIpAddress();
    void clearExternalIpAddress();
    // A plain-text report of the whole profile, one fact a line.
    QString profileText();

    // Tests point the external-IP lookup at their own server; an empty URL
    // removes the override.
    static void setExternalIpServiceUrl(const QUrl& url);

    static QString applicationName();
    static QString applicationVersion();
    static QString buildIdentifier();
    static QString buildDateText(bool local);
    static QString buildVersionText();
    static QString utcTextFromSeconds(qint64 seconds);

    // Tests replace where interfaces, addresses and the time come from;
    // nullptr restores the system's.
    static void setInterfaceSource(std::function<QList<NetworkInterfaceEntry>()> source);
    static void setAddressSource(std::function<QStringList()> source);
    static void setClock(std::function<QDateTime()> clock);

    // The version text of the running system from a distribution's caption
    // and VERSION_ID: VERSION_ID, else the caption's first run of digits,
    // else QOperatingSystemVersion when it knows one. Empty when none does;
    // an unknown version is never written as "-1.-1".
    static QString versionFrom(const QString& caption, const QString& versionId,
                               const QOperatingSystemVersion& running);
    // The MAC address scan over a list of interfaces (see macAddresses).
    static QStringList scanMacAddresses(const QList<NetworkInterfaceEntry>& interfaces);

private:
    void collect();
    // The override, else QS_EXTERNAL_IP_URL, else the service's web link.
    static QUrl externalIpServiceUrl();
    static constexpr int externalIpLink = 6;

    SystemProfileData data;
    QStringList macCache;
    QDateTime macCacheTime;
};

// "AA-BB-CC-DD-EE-FF" for a hardware address written with ":" or "-" in
// either letter case; anything else trimmed and upper-cased.
QString normalizedMacAddress(const QString& mac);

QString osMarketingName(QOperatingSystemVersion::OSType type, const QString& version);
// These compare the normalised form, so "00:50:56:..." and "00-50-56-..."
// are the same address.
bool isExcludedMacAddress(const QString& mac);
bool isPseudoMacAddress(const QString& mac);
bool matchesVendorPrefixList(const QString& mac);
QStringList splitAddress(const QString& address);
