/*
 * Builds, once per process, a fixed table of web addresses and hands out copies of its entries as
 * text, query items, fragments or complete QUrl values. The table lives in a function-local
 * Registry. Its constructor loads two scrambled string tables and lets the "redirects" settings
 * replace bases and a few addresses. It then fills every entry in fillTable, and only after that
 * appends the referrer item to the entries that take one. After the build only the query items
 * change, through addReferrer under the write lock, and every reader copies an entry under the
 * read lock. Credentials are added by url() alone, and only when needsCredentials accepts the
 * entry's https host.
 */
#include "services/webLinks.h"

#include "services/baseSettings.h"
#include "services/systemProfile.h"
#include "tools/scrambledStringTable.h"
#include "tools/scrambler.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>
#include <QVariant>

namespace {

using QueryItem = QPair<QString, QString>;

// Kept scrambled so that they do not stand in the binary as plain text.
const char scrambledSchemePrefix[] = "\xAC\xB4\x84\xA1\xB0\xEC\xCD\xB7";
// Names of the two string tables the Registry constructor loads; they are decoded only there.
const char scrambledBaseTableName[] = "\xF0\xFE\xCD\xB3\x82\xFA\xDC\xA8";
const char scrambledPathTableName[] = "\xF0\xF3\xCA\xB3\x90\xFA\xDC\xA8";

// Decoded at the first call and kept for the rest of the process; withScheme puts it in front of
// any text that does not start with a scheme.
const QString& schemePrefix()
{
    static const QString prefix = QString::fromLatin1(Scrambler::decode(scrambledSchemePrefix));
    return prefix;
}

const QRegularExpression& schemeExpression()
{
    static const QRegularExpression expression(QStringLiteral("\\S+://"));
    return expression;
}

// The application name is read once, when the first entry takes the item.
const QueryItem& referrerItem()
{
    static const QueryItem item(QStringLiteral("referrer"), QCoreApplication::applicationName());
    return item;
}

// Indices the table never fills: they keep an empty text and, through takesNoReferrer, never take
// the referrer.
bool isReserved(int index)
{
    return index == 23 || index == 24 || index == 26 || (index >= 105 && index <= 109);
}

// The service endpoints, the privacy policy, the downloads site and the
// sales pages carry no referrer.
bool takesNoReferrer(int index)
{
    // Both the constructor's pass and addReferrer test this, so an excluded entry never gains the
    // item.
    return index == 2 || (index >= 5 && index <= 12) || index == 15 || (index >= 17 && index <= 19)
           || isReserved(index);
}

// Bounds every index-taking lookup; emailAddress checks against its own list instead.
bool isValidIndex(int index)
{
    return index >= 0 && index < WebLinks::linkCount;
}

// A value written by hand as a,b reads back as a list; the user meant the text.
QString settingText(const BaseSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// No address is this long; a base is copied into dozens of entries, so a
// huge value would cost its size many times over. Such a value counts as
// missing, and so does an empty one: the built-in address stays.
constexpr qsizetype maximumAddressLength = 64 * 1024;

// The address setting's text; empty when it is missing or too long.
QString addressSetting(const BaseSettings& settings, const QString& key)
{
    if (!settings.contains(key))
        return QString();
    const QString text = settingText(settings, key);
    // Length counts UTF-16 units; a value of exactly maximumAddressLength is still kept.
    return text.size() > maximumAddressLength ? QString() : text;
}

// Holds everything the lookups need. Every field but table is written only in the constructor, so
// those fields are read without the lock.
struct Registry
{
    Registry();

    // Four base addresses: the www, support and downloads settings may replace slots 0 to 2, while
    // slot 3 comes only from the loaded table.
    ScrambledStringTable baseTable;
    // Path pieces read through the path lambda in fillTable, indices 0 to 14.
    ScrambledStringTable pathTable;
    // Read by emailAddress at indices 0 to 2.
    QStringList emailAddresses;
    // Lower case, trimmed, never empty.
    QStringList autofillDomains;
    // Both stay empty unless the settings give them; url() sets each one only when it is not
    // empty.
    QString defaultUserName;
    QString defaultPassword;

    // Guards table against addReferrer after the build.
    mutable QReadWriteLock lock;
    QList<WebLink> table;

    // Callers are the constructor or code holding the write lock.
    void appendReferrer(int index);
    // Resizes table to linkCount and fills it; bases must already hold the final four bases, and
    // urlSettings must be inside the redirects/url group.
    void fillTable(const QString bases[4], const BaseSettings& urlSettings);
};

Registry::Registry()
{
    // Read inside the settings scope but applied only after fillTable, which would otherwise
    // overwrite entries 13 and 14.
    QString analyticsOverride;

    // Loaded before the overrides, so setString replaces strings that are already in place.
    baseTable.load(QString::fromLatin1(Scrambler::decode(scrambledBaseTableName)));
    {
        BaseSettings settings;
        settings.beginGroup(QStringLiteral("redirects"));
        const QString baseKeys[] = {QStringLiteral("www"), QStringLiteral("support"), QStringLiteral("downloads")};
        // An empty or oversized setting leaves the loaded base as it is.
        for (int i = 0; i < 3; ++i) {
            const QString base = addressSetting(settings, baseKeys[i]);
            if (!base.isEmpty())
                baseTable.setString(i, base);
        }
        // Trimmed, so a value of blanks alone counts as no override.
        analyticsOverride = addressSetting(settings, QStringLiteral("analytics")).trimmed();

        // An empty part would match every host: only real domains are kept.
        const QStringList parts = settingText(settings, QStringLiteral("autofillPasswordDomains")).split(QLatin1Char(','));
        // A missing key splits into one empty part, which is skipped, so the list stays empty and
        // needsCredentials is false for every entry. Example: " Example.COM,example.com ,," keeps
        // the single domain "example.com".
        for (const QString& part : parts) {
            const QString domain = part.trimmed().toLower();
            if (!domain.isEmpty() && !autofillDomains.contains(domain))
                autofillDomains.append(domain);
        }
        // No built-in credentials: only what the settings say.
        defaultUserName = settingText(settings, QStringLiteral("defaultUsername"));
        defaultPassword = settingText(settings, QStringLiteral("defaultPassword"));
    }
    pathTable.load(QString::fromLatin1(Scrambler::decode(scrambledPathTableName)));

    // Copied after the overrides, so fillTable sees the final bases.
    QString bases[4];
    for (int i = 0; i < 4; ++i)
        bases[i] = baseTable.string(i);

    emailAddresses = {QStringLiteral("feedback@quillara.com"), QStringLiteral("info@quillara.com"),
                      QStringLiteral("developers@quillara.com")};

    // This subgroup holds the per-entry overrides that fillTable reads (CONTACT and biologicsApi).
    BaseSettings urlSettings;
    urlSettings.beginGroup(QStringLiteral("redirects"));
    urlSettings.beginGroup(QStringLiteral("url"));
    fillTable(bases, urlSettings);

    // The same override goes into both entries.
    if (!analyticsOverride.isEmpty()) {
        table[13].url = analyticsOverride;
        table[14].url = analyticsOverride;
    }
    // Runs only after every entry is filled and copied, so entry 76, copied from 73 in fillTable,
    // ends up with one referrer item and not two.
    for (int index = 0; index < WebLinks::linkCount; ++index)
        appendReferrer(index);
}

void Registry::appendReferrer(int index)
{
    // A second call for the same index appends a second identical item; nothing removes
    // duplicates.
    if (!takesNoReferrer(index))
        table[index].queryItems.append(referrerItem());
}

void Registry::fillTable(const QString bases[4], const BaseSettings& urlSettings)
{
    const QString& b0 = bases[0];
    const QString& b1 = bases[1];
    const QString& b2 = bases[2];
    const QString& b3 = bases[3];
    // Looks up pathTable by index; indices 0 to 14 are used below.
    const auto path = [this](int index) { return pathTable.string(index); };
    // The help centre articles below are appended to this prefix.
    const QString helpCentre = b1 + QStringLiteral("/hc/en-us/");
    const QString guides = b0 + QStringLiteral("/guides");

    // Every entry starts default-constructed, so an index not set below keeps an empty text, no
    // items and no fragment.
    table = QList<WebLink>(WebLinks::linkCount);
    const auto set = [this](int index, const QString& url) { table[index].url = url; };
    // Fills consecutive entries from first, one per suffix. The 19 suffixes at 28 cover entries 28
    // to 46, which is why the next set is at 47.
    const auto setList = [&set](int first, const QString& prefix, const QStringList& suffixes) {
        for (int i = 0; i < suffixes.size(); ++i)
            set(first + i, prefix + suffixes.at(i));
    };
    // Sets both the text and the fragment; the fragment is passed in as it is given.
    const auto video = [this, &set](int index, const QString& url, const char* id) {
        set(index, url);
        table[index].fragment = QString::fromLatin1(id);
    };

    set(0, b0);
    set(1, QStringLiteral("https://www.quillara.com/legal-disclaimers"));
    set(2, QStringLiteral("https://www.korvanta.com/privacy-policy"));
    set(3, b0 + path(0));
    set(4, path(1));
    // Example: when the pattern holds %1, entry 5 gets path(3) in its place and entry 12 gets
    // path(10).
    const QString servicePattern = b3 + path(2);
    for (int index = 5; index <= 12; ++index) {
        // Without the tables the pattern has no place to fill.
        const QString service = path(index - 2);
        set(index, servicePattern.contains(QLatin1String("%1")) ? servicePattern.arg(service) : servicePattern);
    }
    set(13, QStringLiteral("https://analytics.korvanta.com/quillara/log"));
    set(14, QStringLiteral("https://analytics-dev.korvanta.com/quillara/log"));
    set(15, b0 + path(11));
    set(16, b0 + path(12));
    set(17, b2);
    set(18, b0 + path(13));
    set(19, b0 + path(14));
    set(20, b0 + QStringLiteral("/features/"));
    set(21, b0 + QStringLiteral("/quillara-viewer/"));
    set(22, b0 + QStringLiteral("/release-notes/"));
    set(25, b0 + QStringLiteral("/auth/login"));
    set(27, helpCentre + QStringLiteral("categories/90000000000014"));
    setList(28, helpCentre,
            {QStringLiteral("articles/90000000000119-Use-the-Quillara-7-0-Interface"),
             QStringLiteral("articles/90000000000021-Open-Full-Screen-Windows-By-Default"),
             QStringLiteral("articles/90000000000028-Change-View-Options-for-DNA-Sequences"),
             QStringLiteral("articles/90000000000035-Change-View-Options-for-Protein-Sequences"),
             QStringLiteral("articles/90000000000042-Show-or-Hide-Individual-Enzymes"),
             QStringLiteral("articles/90000000000056-Create-a-Simple-Feature"),
             QStringLiteral("articles/90000000000133-Create-a-Primer-Quillara-7-0-and-later"),
             QStringLiteral("articles/90000000000147"),
             QStringLiteral("articles/90000000000063-Show-or-Hide-Translations-and-ORFs"),
             QStringLiteral("articles/90000000000070-Customize-DNA-Sequence-Colors"),
             QStringLiteral("articles/90000000000084-Search-for-an-Exact-DNA-Sequence"),
             QStringLiteral("articles/90000000000091-What-is-Quillara-History-View-"),
             QStringLiteral("articles/90000000000049-Annotate-Introns"),
             QStringLiteral("articles/90000000000105-Make-a-New-Collection"),
             QStringLiteral("articles/90000000000126"),
             QStringLiteral("articles/90000000000077-Import-Custom-Feature-Types-in-a-File"),
             QStringLiteral("articles/90000000000098-How-is-Golden-Gate-Fidelity-Predicted-in-Quillara-"),
             QStringLiteral("articles/90000000000007-Why-do-I-see-missing-or-garbled-text-after-printing-to-a-PDF-file-"),
             QStringLiteral("articles/90000000000112-Align-Sanger-Reads-to-a-Reference-Sequence")});
    set(47, b0 + QStringLiteral("/resources"));
    // Six suffixes, filling entries 48 to 53.
    setList(48, b0,
            {QStringLiteral("/resources/restriction-cloning/"), QStringLiteral("/resources/gateway-cloning"),
             QStringLiteral("/resources/gibson-assembly"), QStringLiteral("/resources/in-fusion-cloning/"),
             QStringLiteral("/resources/ta-gc-cloning/"), QStringLiteral("/resources/plasmid-files/")});
    set(54, b0 + QStringLiteral("/local/sets.php"));
    set(55, b1);
    set(56, table.at(47).url);
    // Eight suffixes, filling entries 57 to 64.
    setList(57, guides,
            {QStringLiteral("/simulate-restriction-cloning"), QStringLiteral("/simulate-gibson-assembly"),
             QStringLiteral("/simulate-in-fusion-cloning"), QStringLiteral("/simulate-ta-and-gc-cloning"),
             QStringLiteral("/simulate-nebuilder-hifi-assembly"), QStringLiteral("/simulate-gateway-cloning"),
             QStringLiteral("/simulate-topo-cloning"), QStringLiteral("/simulate-golden-gate-assembly")});

    // Each video entry carries its series page as text and differs only in the fragment. The
    // series do not occupy contiguous indices: annotate is 71 to 74 and 77, cloning is 75 and 78
    // to 84.
    const QString gettingStarted = b0 + QStringLiteral("/series/getting-started/");
    video(65, gettingStarted, "P3ZUrbEJwpB4b2etiMtF8");
    video(66, gettingStarted, "tBvzmDy8tU2cHwl9NWoMrP");
    video(67, gettingStarted, "RDkrAQrRmmSbcClcTK5VtH");
    video(68, gettingStarted, "jb61kWEYfHgHQM1YhnuIN");
    video(69, gettingStarted, "idSDgS77QLQp7NpEmgOZ5W");
    video(70, gettingStarted, "YrMtxpYeOi4lWpFkPMnts");
    const QString annotate = b0 + QStringLiteral("/series/annotate/");
    video(71, annotate, "WpTabAnLAAKlwnxc82yCCM");
    video(72, annotate, "KHCkq2D0XpkNmpE1mFlsFP");
    video(73, annotate, "IKP9rs8Dy6dw72MNY9NL44");
    video(74, annotate, "Vo9w5FrNdD4xgrG6SjOncH");
    video(77, annotate, "tpXaLgoYmAA209qVJwhZ6m");
    const QString cloning = b0 + QStringLiteral("/series/cloning-in-quillara/");
    video(75, cloning, "jRPFHsTL3cwG184wrjRqMO");
    video(78, cloning, "AjFADrvralmdfbQ7gxBDP");
    video(79, cloning, "Ka3x92M2BGOlwGlYEtGKp");
    video(80, cloning, "DJxRfx9NHbKCfjticb4YPQ");
    video(81, cloning, "CRHmRhXRmABmHkrL2fR0cA");
    video(82, cloning, "tzBeATCptLzXqqW5LXwWv5");
    video(83, cloning, "LbQ97n5UCNNuWMhhyEfSVG");
    video(84, cloning, "FCPkLxJbKiyXJnauNooUQ");
    // Copies the whole entry, fragment included, so it must follow video(73, ...).
    table[76] = table.at(73);
    video(85, b0 + QStringLiteral("/series/align-and-verify/"), "eXIUtUEF2tUx1gKo4rV35o");
    set(86, b0 + QStringLiteral("/series/molecular-cloning"));
    // Seven suffixes, filling entries 87 to 93.
    setList(87, guides,
            {QStringLiteral("/restriction-enzyme-cloning"), QStringLiteral("/cloning-pcr-products"),
             QStringLiteral("/gateway-cloning"), QStringLiteral("/gibson-assembly"), QStringLiteral("/in-fusion-cloning"),
             QStringLiteral("/golden-gate-assembly"), QStringLiteral("/design-grna-for-crispr")});
    set(94, helpCentre + QStringLiteral("articles/90000000000140"));

    // An empty or oversized CONTACT setting keeps the built-in support address.
    const QString contact = addressSetting(urlSettings, QStringLiteral("CONTACT"));
    set(95, contact.isEmpty() ? b0 + QStringLiteral("/go/quillara-support") : contact);
    // The profile's constructor must never ask for a web link: this runs
    // inside the table's one-time initialisation.
    const SystemProfile* profile = SystemProfile::instance();
    // Assignment replaces any items, and the constructor appends the referrer afterwards, giving
    // the order appName, appVersion, os, referrer. A null profile leaves os as an empty value
    // instead of dropping the item.
    table[95].queryItems = {
        {QStringLiteral("appName"), QCoreApplication::applicationName()},
        {QStringLiteral("appVersion"), QCoreApplication::applicationVersion()},
        {QStringLiteral("os"),
         profile ? QStringLiteral("%1 %2").arg(profile->osProductName(), profile->osVersion()) : QString()}};

    set(96, QStringLiteral("https://www.ncbi.nlm.nih.gov/sites/entrez?cmd=Search&db=nuccore&QueryKey=1&term=%1"));
    set(97, QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/%1"));
    set(98, QStringLiteral("https://doi.org/%1"));
    set(99, QStringLiteral("https://patents.google.com/patent/%1/"));
    set(100, QStringLiteral("https://fonts.googleapis.com/css?family=Roboto+Mono:400,400italic,700%7cNoto+Sans:"
                            "400,400italic,700,700italic"));
    set(101, QStringLiteral("https://cdn.korvanta.com"));
    set(102, QStringLiteral("https://adoptium.net"));
    set(103, table.at(101).url + QStringLiteral("/downloads/3ps/h2/h2-1.4.198.jar"));
    set(104, QStringLiteral("https://www.tbi.univie.ac.at/RNA/RNAfold.1.html"));
    // Without an override, entry 110 holds a host with no scheme, and url() puts the scheme prefix
    // in front of it.
    const QString biologics = addressSetting(urlSettings, QStringLiteral("biologicsApi"));
    set(110, biologics.isEmpty() ? QStringLiteral("api.quillara.com") : biologics);
}

// Built once, whichever thread comes first; the others wait for it.
Registry& registry()
{
    static Registry instance;
    return instance;
}

// registry() runs before the index check, so even a bad index triggers the build. The result is a
// copy made under the read lock.
WebLink entry(int index)
{
    const Registry& r = registry();
    if (!isValidIndex(index))
        return WebLink();
    QReadLocker locker(&r.lock);
    return r.table.at(index);
}

// Matches the domain itself or any name below it: with "example.com", "a.example.com" matches and
// "badexample.com" does not. Both sides are expected in lower case.
bool hostIsListed(const QString& host, const QStringList& domains)
{
    if (host.isEmpty())
        return false;
    for (const QString& domain : domains) {
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

} // namespace

// Only forces the build; calling it is optional, since every operation builds the table on first
// use.
void WebLinks::ensureTable()
{
    registry();
}

QString WebLinks::withScheme(const QString& text)
{
    const QRegularExpressionMatch match =
        schemeExpression().match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return match.hasMatch() ? text : schemePrefix() + text;
}

// Builds on a copy of the entry. The credentials come from the Registry fields and are added only
// when needsCredentials accepts the same entry.
QUrl WebLinks::url(int index)
{
    const WebLink link = entry(index);
    // TolerantMode fixes up stray characters such as spaces instead of rejecting the text.
    QUrl result(withScheme(link.url), QUrl::TolerantMode);
    if (needsCredentials(index)) {
        const Registry& r = registry();
        // An empty setting is no credential.
        if (!r.defaultUserName.isEmpty())
            result.setUserName(r.defaultUserName, QUrl::DecodedMode);
        if (!r.defaultPassword.isEmpty())
            result.setPassword(r.defaultPassword, QUrl::DecodedMode);
    }
    // The entry's items replace any query written in its text.
    QUrlQuery query;
    for (const QueryItem& item : link.queryItems)
        query.addQueryItem(item.first, item.second);
    result.setQuery(query);
    result.setFragment(link.fragment, QUrl::TolerantMode);
    return result;
}

QString WebLinks::urlString(int index)
{
    return entry(index).url;
}

QString WebLinks::urlString(int index, bool stripWww)
{
    const QString text = urlString(index);
    if (stripWww && text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return text.mid(4);
    return text;
}

QList<QPair<QString, QString>> WebLinks::queryItems(int index)
{
    return entry(index).queryItems;
}

QString WebLinks::fragment(int index)
{
    return entry(index).fragment;
}

bool WebLinks::needsCredentials(int index)
{
    const Registry& r = registry();
    // Tested first, so with no listed domains no address is parsed.
    if (r.autofillDomains.isEmpty() || !isValidIndex(index))
        return false;
    // The host decides, never the address text: a listed domain in a path,
    // a query or a user name must not draw the credentials. They travel
    // only encrypted: a plain http address (an override may name one) never
    // carries them.
    const QUrl address(withScheme(urlString(index)), QUrl::TolerantMode);
    if (address.scheme() != QLatin1String("https"))
        return false;
    // Lowered to compare with the lower-case domains kept in autofillDomains.
    return hostIsListed(address.host().toLower(), r.autofillDomains);
}

QString WebLinks::emailAddress(int index)
{
    const Registry& r = registry();
    // Bounded by the three addresses set in the constructor, not by linkCount.
    return index >= 0 && index < r.emailAddresses.size() ? r.emailAddresses.at(index) : QString();
}

void WebLinks::openUrl(int index)
{
    // Goes through the full url(), so query items, fragment and any credentials go along.
    QDesktopServices::openUrl(url(index));
}

QString WebLinks::patentUrl(const QString& patentNumber)
{
    QString number;
    // Example: "US 7,654/321" becomes "US7,654321", which then replaces %1 in entry 99's text.
    for (const QChar c : patentNumber) {
        if (!c.isSpace() && c != QLatin1Char('/'))
            number.append(c);
    }
    // Uses the stored text, not url(), so the entry's referrer and other items are left out.
    return urlString(99).arg(number);
}

void WebLinks::addReferrer(int index)
{
    Registry& r = registry();
    if (!isValidIndex(index))
        return;
    // The write lock keeps readers in entry() from copying the item list while it grows.
    QWriteLocker locker(&r.lock);
    r.appendReferrer(index);
}

void WebLinks::addReferrers()
{
    // Each call locks on its own, so a reader running meanwhile may see some entries with the new
    // item and others without it.
    for (int index = 0; index < linkCount; ++index)
        addReferrer(index);
}
