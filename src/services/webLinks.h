#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One address of the product: its text (with or without a scheme), the query
// items in the order they were added, and a fragment.
struct WebLink
{
    QString url;
    QList<QPair<QString, QString>> queryItems;
    QString fragment;
};

// The registry of the product's web addresses: a fixed table of entries 0 to
// 110, built once per process by the first call of any operation (from
// literals, two scrambled string tables and the "redirects" group of the
// settings) and never rebuilt. An index outside 0-110 is a bad index: it
// yields empty results. Any thread may call; the first build is guarded.
class WebLinks
{
public:
    WebLinks() = delete;

    static constexpr int linkCount = 111;

    // Builds the table when it is not built yet.
    static void ensureTable();

    // The entry as a complete address: the scheme prefix in front unless the
    // text starts with a scheme, the default credentials when it is https and
    // its host is one of the listed domains, the entry's query items as the whole query and
    // its fragment.
    static QUrl url(int index);
    // The entry's text as stored; with stripWww, a leading "www." (any case)
    // removed.
    static QString urlString(int index);
    static QString urlString(int index, bool stripWww);
    static QList<QPair<QString, QString>> queryItems(int index);
    static QString fragment(int index);
    // True when the entry is an https address whose host is one of the
    // domains of the setting "autofillPasswordDomains" or below one of them.
    // An empty or missing list matches nothing.
    static bool needsCredentials(int index);
    // 0 feedback, 1 general information, 2 developers; empty otherwise.
    static QString emailAddress(int index);
    // Hands url(index) to the desktop.
    static void openUrl(int index);
    // The patent page for the number, blanks and "/" removed from it.
    static QString patentUrl(const QString& patentNumber);

    // Appends the referrer item to the entry's items (again on every call),
    // except for the entries that must not carry it. Bad indices do nothing.
    static void addReferrer(int index);
    static void addReferrers();

    // The text with the scheme prefix in front, unless it starts with
    // non-blank characters followed by "://".
    static QString withScheme(const QString& text);
};
