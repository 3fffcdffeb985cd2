/*
 * Gathers a system profile for a support page and renders it as HTML: operating system, host,
 * user, folders, memory, processors, locale, date, MAC and local addresses, disk and share
 * listings, and a connectivity probe, plus two queries that end later, the external IP and the
 * live NTP time. load() runs collect(), which does the slow system calls outside the lock and
 * stores the results together, and then buildText() under the section's recursive mutex.
 * mainThreadWork() marks Idle queries as Fetching and starts them from the event loop; each answer
 * carries a request number, so one from a superseded query is dropped, and every end emits a
 * signal. The disk listing is shared by all sections of the process and made once, until
 * resetFileSystems().
 */
#include "sections/supportSystemData.h"

#include "app/supportTools.h"
#include "platform/connectivityProbe.h"
#include "platform/diskListings.h"
#include "platform/ntpClient.h"
#include "services/dateState.h"
#include "services/localeNames.h"
#include "services/systemProfile.h"
#include "tools/basicTextProcessor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <future>

namespace {

// An endless answer is cut off here rather than held in memory.
constexpr qint64 maxExternalIpBody = 64 * 1024;

// Guards overriddenUrl(): externalIpUrl() reads it and setExternalIpUrl() writes it, possibly from
// different threads.
QMutex urlMutex;
// An empty URL means no override, so externalIpUrl() falls back to the environment and then the
// default.
QUrl& overriddenUrl()
{
    static QUrl url;
    return url;
}
// Shared by every section; atomic, so any thread may read or set it without a lock.
std::atomic<int> timeoutMs{SupportSystemData::defaultQueryTimeout};

// The disk and share listing, one for the whole process, read and written only under
// fileSystemsMutex.
QString& fileSystems()
{
    static QString text;
    return text;
}
// collect() swaps in true, so only the first caller makes the listing; resetFileSystems() sets it
// back so the next collect() lists again.
std::atomic<bool> fileSystemsQueried{false};
// Guards fileSystems() between the sections of a process.
QMutex fileSystemsMutex;

// The first of the locations Qt reports, or an empty string when it reports none.
QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList locations = QStandardPaths::standardLocations(location);
    return locations.isEmpty() ? QString() : locations.constFirst();
}

// Runs on a std::async thread; the four listings are joined in this fixed order, each with its
// byte counts rewritten by rewriteSizes().
QString listFileSystems()
{
    const QString listings[] = {DiskListings::logicalDisks(), DiskListings::mappedDisks(),
                                DiskListings::offeredShares(), DiskListings::networkConnections()};
    QString result;
    for (const QString& listing : listings)
        result += SupportSystemData::rewriteSizes(listing);
    return result;
}

} // namespace

// Every field is read and written under mutex, apart from the two atomic request counters.
struct SupportSystemData::Private
{
    QString os;
    QString host;
    QString user;
    QString documents;
    QString desktop;
    double ramGb = 0.0;
    int cpus = 0;
    QString cpuSpeed;
    QString locale;
    QString systemDate;
    QString networkTimeSettings;
    QStringList macs;
    QStringList localIps;
    QString externalIp;
    QString externalIpError;
    QueryState externalIpState = Idle;
    // Raised for each external-IP start; an answer carrying an older number is ignored.
    std::atomic<int> externalIpRequestId{0};
    QString liveNtpTime;
    QString liveNtpError;
    QueryState liveNtpState = Idle;
    // Raised for each NTP start; the host lookup, the timeout and the answer compare their number
    // with it.
    std::atomic<int> liveNtpCounter{0};
    QString benchmarkResult;
    std::unique_ptr<NtpClient> ntpClient;
    QStringList sslErrors;
    // The result of the last connectivity probe, shown as the "WinInet:" line.
    bool winInetOk = false;
    // When the last probe ended; invalid before the first.
    QElapsedTimer probeEnded;
    SupportSystemData* owner = nullptr;
    // Recursive because buildText() locks it while load() and updateNetworkTime() already hold it.
    mutable QRecursiveMutex mutex;
};

SupportSystemData::SupportSystemData()
    : QObject(nullptr)
    , d(std::make_unique<Private>())
{
    // QList<QSslError> must be a registered metatype before it can travel through a queued
    // connection such as signalSslErrors.
    qRegisterMetaType<QList<QSslError>>();
    d->owner = this;
    // Settings changes rebuild the text; the call below fills the settings value at once, before
    // any load.
    connect(DateState::instance(), &DateState::signalModified, this, &SupportSystemData::updateNetworkTime);
    updateNetworkTime();
}

SupportSystemData::~SupportSystemData()
{
    // No end of a query may reach this half-destroyed section: the NTP
    // client goes now, and an external-IP answer finds the section gone.
    if (d->ntpClient)
        d->ntpClient->disconnect(this);
    d->ntpClient.reset();
}

// Before the first collect() ramGb is still 0, so "Insufficient RAM." shows as well; 0.5 GB also
// gives it, 1.0 does not.
QStringList SupportSystemData::errors() const
{
    QMutexLocker locker(&d->mutex);
    QStringList list;
    if (d->ramGb < 1.0)
        list.append(QStringLiteral("Insufficient RAM."));
    if (fileSystemsText().isEmpty())
        list.append(QStringLiteral("Failed to find file systems."));
    return list;
}

QString SupportSystemData::name() const
{
    return QStringLiteral("System");
}

int SupportSystemData::type() const
{
    return SupportDataType::System;
}

// Only the two retry anchors restart a query and reload; any other link returns without a load.
void SupportSystemData::handleLink(const QString& link)
{
    if (link == QLatin1String("retryExternalIp"))
        startExternalIpQuery();
    else if (link == QLatin1String("retryLiveNtp"))
        startLiveNtpQuery();
    else
        return;
    // Rebuilds the text so the restarted query shows "Fetching..." at once.
    load();
}

// collect() locks only briefly, so slow system calls do not block readers; the text is then built
// under the lock.
void SupportSystemData::load()
{
    collect();
    QMutexLocker locker(&d->mutex);
    buildText();
}

void SupportSystemData::mainThreadWork()
{
    // The queries count as started now, but their requests go out from the
    // event loop: making the network objects then overlaps with the load on
    // the worker thread instead of holding up the loader.
    QMutexLocker locker(&d->mutex);
    // Only an Idle query starts, so calling this again does not start a second one while one is
    // Fetching, Finished or Failed.
    if (d->externalIpState == Idle) {
        d->externalIpState = Fetching;
        QTimer::singleShot(0, this, &SupportSystemData::startExternalIpQuery);
    }
    if (d->liveNtpState == Idle) {
        d->liveNtpState = Fetching;
        QTimer::singleShot(0, this, &SupportSystemData::startLiveNtpQuery);
    }
}

bool SupportSystemData::needsMainThreadWork() const
{
    return true;
}

QString SupportSystemData::preText()
{
    QMutexLocker locker(&d->mutex);
    return SupportTools::pre(text());
}

void SupportSystemData::setBenchmarkResult(const QString& text)
{
    // Kept escaped and with its breaks as markup, so later loads show it as is.
    QString html = safeText(text);
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    QMutexLocker locker(&d->mutex);
    d->benchmarkResult = html;
}

void SupportSystemData::setSslErrors(const QStringList& errors)
{
    QMutexLocker locker(&d->mutex);
    d->sslErrors = errors;
}

void SupportSystemData::collect()
{
    // The first load of the process lists the disks and shares beside the
    // profile and the probe rather than after them.
    std::future<QString> listing;
    // exchange() makes the test and the claim one step, so two loads starting together cannot both
    // list.
    if (!fileSystemsQueried.exchange(true))
        listing = std::async(std::launch::async, listFileSystems);
    // The probe and the interface scan wait on the system, not on the
    // profile: run them while the profile is read.
    bool reuseProbe = false;
    {
        QMutexLocker locker(&d->mutex);
        // A probe that ended less than probeReuseMs ago is reused; winInetOk keeps its earlier
        // value and no new probe runs.
        reuseProbe = d->probeEnded.isValid() && !d->probeEnded.hasExpired(probeReuseMs);
    }
    std::future<bool> probe;
    if (!reuseProbe) {
        const QCoreApplication* application = QCoreApplication::instance();
        const bool onMainThread = application && QThread::currentThread() == application->thread();
        // A caller on the application's thread gets a different bound from one on a loader thread.
        const int bound = onMainThread ? mainThreadProbeTimeout : loaderProbeTimeout;
        QUrl probeUrl = externalIpUrl();
        // The probe asks the service without the "format=json" query that the external-IP request
        // adds.
        probeUrl.setQuery(QString());
        probe = std::async(std::launch::async,
                           [probeUrl, bound]() { return ConnectivityProbe::fetch(probeUrl, bound).ok; });
    }
    std::future<QStringList> addresses = std::async(std::launch::async, &SystemProfile::scanLocalAddresses);

    SystemProfile profile;
    const QString os = QStringLiteral("%1 %2 %3")
                           .arg(profile.osName(), profile.osVersion(), profile.osProductName())
                       + QStringLiteral(" %1bit").arg(profile.is64Bit() ? QStringLiteral("64") : QStringLiteral("32"));
    const QString host = profile.computerName();
    const QString user = profile.userName();
    const QString documents = firstLocation(QStandardPaths::DocumentsLocation);
    const QString desktop = firstLocation(QStandardPaths::DesktopLocation);
    const double ramGb = profile.memoryGb();
    const int cpus = profile.processorCount();
    const QString cpuSpeed = profile.cpuSpeed();
    const QString locale = systemLocaleName();
    const QString systemDate = QDateTime::currentDateTime().date().toString(Qt::TextDate);
    const QStringList macs = profile.macAddresses();
    // Blocks until the interface scan is done, by which time most of the profile has been read.
    const QStringList localIps = addresses.get();

    {
        // All fields change under one lock, so buildText() never mixes values from two
        // collections.
        QMutexLocker locker(&d->mutex);
        d->os = os;
        d->host = host;
        d->user = user;
        d->documents = documents;
        d->desktop = desktop;
        d->ramGb = ramGb;
        d->cpus = cpus;
        d->cpuSpeed = cpuSpeed;
        d->locale = locale;
        d->systemDate = systemDate;
        d->macs = macs;
        d->localIps = localIps;
    }

    // Not valid when the probe was reused; probeEnded then keeps its earlier start time.
    if (probe.valid()) {
        const bool reachable = probe.get();
        QMutexLocker locker(&d->mutex);
        d->winInetOk = reachable;
        d->probeEnded.start();
    }

    // Valid only for the call that started the listing; it alone waits for it and stores it.
    if (listing.valid()) {
        const QString text = listing.get();
        QMutexLocker locker(&fileSystemsMutex);
        fileSystems() = text;
    }
}

void SupportSystemData::buildText()
{
    QMutexLocker locker(&d->mutex);
    QString& html = text();
    // Problems from errors() come first, followed by a blank line.
    SupportTools::clearText(html);
    const QString problems = errorsHtml();
    if (!problems.isEmpty()) {
        SupportTools::appendLine(html, problems);
        SupportTools::appendBreaks(html, 2);
    }

    // Each line ends with one break by default; 2 leaves a blank line that closes a group.
    auto line = [&html](const QString& label, const QVariant& value = QVariant(), const QString& note = QString(),
                        const QString& suffix = QString(), int breaks = 1) {
        SupportTools::appendLine(html, label, value, note, suffix);
        SupportTools::appendBreaks(html, breaks);
    };
    line(QStringLiteral("Operating System:"), safeText(d->os));
    line(QStringLiteral("Host Name:"), safeText(d->host));
    line(QStringLiteral("User Name:"), safeText(d->user));
    line(QStringLiteral("Documents:"), SupportTools::fileLink(d->documents));
    line(QStringLiteral("Desktop:"), SupportTools::fileLink(d->desktop));
    line(QStringLiteral("RAM:"), QString::number(d->ramGb, 'g', 6) + QStringLiteral(" GB"));
    line(QStringLiteral("CPUs:"), QString::number(d->cpus));
    line(QStringLiteral("Speed:"), safeText(d->cpuSpeed));
    line(QStringLiteral("Locale:"), safeText(d->locale));
    line(QStringLiteral("System Time:"), safeText(d->systemDate), QString(), QString(), 2);

    // Nothing stored reads "Missing" alone, without an empty value before it.
    if (d->networkTimeSettings.isEmpty())
        line(QStringLiteral("Network Time (Settings): "), QVariant(), QStringLiteral("Missing"));
    else
        line(QStringLiteral("Network Time (Settings): "), safeText(d->networkTimeSettings), QStringLiteral("OK"));

    // Idle and Fetching both read "Fetching..."; Failed shows the error and a Retry anchor that
    // handleLink() understands.
    auto queryLine = [&line](const QString& label, QueryState state, const QString& value, const QString& error,
                             const QString& retry) {
        switch (state) {
        case Finished:
            line(label, safeText(value), QString(), QString(), 2);
            break;
        case Failed:
            line(label, QVariant(), QStringLiteral("Error: ") + safeText(error),
                 SupportTools::anchorLink(QStringLiteral("Retry"), retry), 2);
            break;
        default:
            line(label, QVariant(), QStringLiteral("Fetching..."), QString(), 2);
            break;
        }
    };
    queryLine(QStringLiteral("Network Time (Live NTP): "), d->liveNtpState, d->liveNtpTime, d->liveNtpError,
              QStringLiteral("retryLiveNtp"));

    // A heading, then each entry indented on its own line, then a blank line.
    auto list = [&](const QString& label, const QStringList& entries) {
        line(label);
        for (const QString& entry : entries) {
            SupportTools::appendIndentedLine(html, safeText(entry), QVariant(), 0);
            SupportTools::appendBreaks(html, 1);
        }
        SupportTools::appendBreaks(html, 1);
    };
    list(QStringLiteral("MAC Interfaces:"), d->macs);
    list(QStringLiteral("Local IP Addresses:"), d->localIps);

    queryLine(QStringLiteral("External IP Address: "), d->externalIpState, d->externalIp, d->externalIpError,
              QStringLiteral("retryExternalIp"));

    if (!d->sslErrors.isEmpty()) {
        line(QStringLiteral("SSL Errors:"));
        // Numbered from 1, e.g. "1. first error".
        for (int i = 0; i < d->sslErrors.size(); ++i)
            line(QStringLiteral("%1. %2").arg(i + 1).arg(safeText(d->sslErrors.at(i))));
        SupportTools::appendBreaks(html, 1);
    }

    SupportTools::appendLine(html, QStringLiteral("WinInet:"),
                             d->winInetOk ? QStringLiteral("OK") : QStringLiteral("Error"));
    // Takes fileSystemsMutex while mutex is held; this is the only order in which both are taken.
    SupportTools::appendLine(html, safeText(fileSystemsText()));
    // Already escaped by setBenchmarkResult(), so it is appended as it is.
    SupportTools::appendLine(html, d->benchmarkResult);
}

void SupportSystemData::startExternalIpQuery()
{
    int id = 0;
    {
        QMutexLocker locker(&d->mutex);
        // The old error and SSL errors are cleared before the new request, so a success shows
        // neither.
        d->externalIpState = Fetching;
        d->externalIpError.clear();
        d->sslErrors.clear();
        id = ++d->externalIpRequestId;
    }
    QUrl url = externalIpUrl();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    url.setQuery(query);

    // Qt 6.4's QNetworkAccessManager reads an answer's head whole, of any
    // length, before it shows any of it. The platform's fetch caps the head
    // and the body as they arrive and ends at its deadline, whatever the
    // server sends; it blocks, so it runs on a pool thread, which the
    // application waits for when it ends.
    const int limit = queryTimeout();
    // The pool task holds only a guarded pointer; the answer is queued to the application's thread
    // and dropped there if the section is gone.
    const QPointer<SupportSystemData> section(this);
    QThreadPool::globalInstance()->start([section, id, url, limit]() {
        const ConnectivityProbe::Result result = ConnectivityProbe::fetch(url, limit, maxExternalIpBody);
        // Without an application object the answer is dropped, and the query stays Fetching.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [section, id, url, result]() {
                    if (section)
                        section->externalIpAnswered(id, url, result);
                },
                Qt::QueuedConnection);
        }
    });
}

void SupportSystemData::externalIpAnswered(int requestId, const QUrl& url, const ConnectivityProbe::Result& result)
{
    {
        QMutexLocker locker(&d->mutex);
        // Checked once before emitting: a stale answer must not report its SSL errors.
        if (requestId != d->externalIpRequestId)
            return;
    }
    if (!result.sslErrors.isEmpty())
        Q_EMIT signalSslErrors(result.sslErrors);
    {
        QMutexLocker locker(&d->mutex);
        // Checked again, since a slot of signalSslErrors may have started a new query meanwhile.
        if (requestId != d->externalIpRequestId)
            return;
        const QString body = QString::fromUtf8(result.body).trimmed();
        // Failed is assumed, and only the last branch sets Finished; earlier branches win, e.g. a
        // body that was too large is reported as such even with status 200.
        d->externalIpState = Failed;
        if (result.tooLarge) {
            d->externalIpError = QStringLiteral("Server returned too large a response.");
        } else if (result.timedOut) {
            d->externalIpError = timeLimitText(queryTimeout());
        } else if (!result.sslErrors.isEmpty()) {
            d->externalIpError = QStringLiteral("SSL handshake failed: ") + result.error;
        } else if (result.emptyBody || (result.ok && body.isEmpty())) {
            d->externalIpError = QStringLiteral("Server returned an empty response.");
        } else if (result.status > 0 && (result.status < 200 || result.status > 299)) {
            d->externalIpError = QStringLiteral("Error transferring %1 - server replied: %2")
                                     .arg(url.toDisplayString(), result.reason);
        } else if (!result.ok) {
            d->externalIpError = result.error;
        } else {
            d->externalIp = body;
            d->externalIpState = Finished;
        }
    }
    Q_EMIT signalExternalIpFinished();
}

void SupportSystemData::startLiveNtpQuery()
{
    int number = 0;
    {
        QMutexLocker locker(&d->mutex);
        d->liveNtpState = Fetching;
        d->liveNtpError.clear();
        number = ++d->liveNtpCounter;
        // The new client replaces the old one, whose destruction as a QObject also ends its
        // connection to this section.
        d->ntpClient = std::make_unique<NtpClient>();
        connect(d->ntpClient.get(), &NtpClient::replyReceived, this, &SupportSystemData::liveNtpReplyReceived);
    }
    NtpClient::lookupHost(NtpClient::serverHost(), this,
                          [this, number](const QHostInfo& info) { liveNtpHostFound(info, number); });
}

void SupportSystemData::liveNtpHostFound(const QHostInfo& hostInfo, int number)
{
    // A lookup for a superseded query is ignored.
    if (d->liveNtpCounter != number)
        return;
    const QList<QHostAddress> addresses = hostInfo.addresses();
    if (addresses.isEmpty()) {
        {
            QMutexLocker locker(&d->mutex);
            d->liveNtpError = QStringLiteral("Unable to resolve NTP host.");
        }
        // Failures go through the same path as an answer with a null reply, so state, error text
        // and signal are set in one place.
        liveNtpReplyReceived(QHostAddress(), 0, NtpReply());
        return;
    }
    if (!d->ntpClient || !d->ntpClient->sendRequest(addresses.constFirst(), NtpClient::serverPort())) {
        {
            QMutexLocker locker(&d->mutex);
            d->liveNtpError = QStringLiteral("Unable to send NTP request.");
        }
        liveNtpReplyReceived(QHostAddress(), 0, NtpReply());
        return;
    }
    // The timer carries this query's number, so it cannot end a later query.
    QTimer::singleShot(queryTimeout(), this, [this, number]() { liveNtpTimeout(number); });
}

void SupportSystemData::liveNtpTimeout(int number)
{
    bool expired = false;
    {
        QMutexLocker locker(&d->mutex);
        // Only the same query, still Fetching, times out; one that already ended or was restarted
        // is left alone.
        expired = d->liveNtpCounter == number && d->liveNtpState == Fetching;
    }
    if (expired)
        liveNtpReplyReceived(QHostAddress(), 0, NtpReply());
}

void SupportSystemData::liveNtpReplyReceived(const QHostAddress& address, quint16 port, const NtpReply& reply)
{
    Q_UNUSED(address);
    Q_UNUSED(port);
    {
        QMutexLocker locker(&d->mutex);
        if (reply.isNull()) {
            // The client's own limit comes after ours: a query that already
            // ended does not end again. Only an answer may still change it.
            if (d->liveNtpState != Fetching)
                return;
            d->liveNtpState = Failed;
            // An error set by the host lookup or by sending is kept; only a timeout without one
            // reads "No reply received."
            if (d->liveNtpError.isEmpty())
                d->liveNtpError = QStringLiteral("No reply received.");
        } else {
            d->liveNtpTime = reply.receiveTime().toString(Qt::ISODate);
            d->liveNtpState = Finished;
        }
    }
    Q_EMIT signalLiveNtpFinished();
}

void SupportSystemData::updateNetworkTime()
{
    const DateState* state = DateState::instance();
    const QDateTime dateTime = state ? state->dateTime() : QDateTime();
    // A missing DateState or an invalid time gives an empty value, which buildText() shows as
    // "Missing".
    const QString value = dateTime.isValid() ? dateTime.toString(Qt::TextDate) : QString();
    {
        QMutexLocker locker(&d->mutex);
        d->networkTimeSettings = value;
        buildText();
    }
    Q_EMIT signalNetworkTimeChanged();
}

SupportSystemData::QueryState SupportSystemData::externalIpState() const
{
    QMutexLocker locker(&d->mutex);
    return d->externalIpState;
}

SupportSystemData::QueryState SupportSystemData::liveNtpState() const
{
    QMutexLocker locker(&d->mutex);
    return d->liveNtpState;
}

// An override comes first, then QS_EXTERNAL_IP_URL, then the built-in default.
QUrl SupportSystemData::externalIpUrl()
{
    QMutexLocker locker(&urlMutex);
    if (!overriddenUrl().isEmpty())
        return overriddenUrl();
    // Read once per process; later changes to the environment are not seen.
    static const QUrl fromEnvironment =
        QUrl(qEnvironmentVariable("QS_EXTERNAL_IP_URL").trimmed(), QUrl::TolerantMode);
    if (fromEnvironment.isValid() && !fromEnvironment.isEmpty())
        return fromEnvironment;
    return QUrl(QString::fromLatin1(defaultExternalIpUrl), QUrl::TolerantMode);
}

void SupportSystemData::setExternalIpUrl(const QUrl& url)
{
    QMutexLocker locker(&urlMutex);
    overriddenUrl() = url;
}

int SupportSystemData::queryTimeout()
{
    return timeoutMs;
}

void SupportSystemData::setQueryTimeout(int milliseconds)
{
    // Zero or a negative value restores the default.
    timeoutMs = milliseconds > 0 ? milliseconds : defaultQueryTimeout;
}

QString SupportSystemData::timeLimitText(int milliseconds)
{
    // 2500 ms reads "No answer within 2.5 seconds.", 10000 ms "within 10 seconds."
    return QStringLiteral("No answer within %1 seconds.").arg(QString::number(milliseconds / 1000.0, 'g', 4));
}

QString SupportSystemData::rewriteSizes(const QString& listing)
{
    // Matches "Space" or "Size", optional whitespace, a colon, one space and digits; only the
    // digits are replaced.
    static const QRegularExpression sizePattern(QStringLiteral("(Space|Size)\\s*: (\\d+)"));
    QString result;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = sizePattern.globalMatch(listing);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        const qint64 bytes = match.captured(2).toLongLong(&ok);
        // Text between matches is copied unchanged; e.g. "Size : 1024 bytes" keeps "Size : " and "
        // bytes" around the rewritten number.
        result += QStringView(listing).mid(from, match.capturedStart(2) - from);
        // A number beyond 64 bits is no size any listing writes; keep it.
        result += ok ? BasicTextProcessor::sizeText(bytes, false) : match.captured(2);
        from = match.capturedEnd(2);
    }
    result += QStringView(listing).mid(from);
    return result;
}

QString SupportSystemData::safeText(const QString& text)
{
    return SupportTools::safeText(text);
}

QString SupportSystemData::fileSystemsText()
{
    QMutexLocker locker(&fileSystemsMutex);
    // Returns a copy, so callers hold no lock while they use it.
    return fileSystems();
}

void SupportSystemData::resetFileSystems()
{
    QMutexLocker locker(&fileSystemsMutex);
    fileSystems().clear();
    // Together with the cleared text, the next collect() lists the disks and shares again.
    fileSystemsQueried = false;
}
