/*
 * Formats byte counts, ages and durations as translated phrases and offers small string checks and
 * clean-ups, all as static functions. durationText and clockText share splitDuration, which breaks
 * milliseconds into larger units. ageText measures an age against the time since local midnight to
 * choose today, yesterday, a count of days or years, and lastModifiedText wraps that phrase in
 * markup. The unique-name helpers make numbered variants of names that are already in use.
 */
#include "tools/basicTextProcessor.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

// Sizes step by 1024, so a KB here is 1024 bytes.
constexpr double sizeBase = 1024.0;
constexpr int secondsPerDay = 86400;
// 365 days of 86400 seconds; leap days are not counted.
constexpr int secondsPerYear = 31536000;

struct DurationParts
{
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 milliseconds = 0;
};

// A unit is split off only when the amount exceeds it, so 1000 ms stay 1000 ms.
DurationParts splitDuration(qint64 ms)
{
    DurationParts parts;
    parts.milliseconds = ms;
    // Example: 3,661,001 ms gives 3661 s and 1 ms, then 61 min and 1 s, then 1 h and 1 min.
    if (parts.milliseconds > 1000) {
        parts.seconds = parts.milliseconds / 1000;
        parts.milliseconds %= 1000;
    }
    if (parts.seconds > 60) {
        parts.minutes = parts.seconds / 60;
        parts.seconds %= 60;
    }
    if (parts.minutes > 60) {
        parts.hours = parts.minutes / 60;
        parts.minutes %= 60;
    }
    if (parts.hours > 24) {
        parts.days = parts.hours / 24;
        parts.hours %= 24;
    }
    return parts;
}

// Pads to at least two digits; larger values are kept whole, so 125 stays 125.
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString BasicTextProcessor::sizeText(qint64 bytes, bool forceDecimal)
{
    // Only the count 1 takes the singular; 0 and every other count use "bytes".
    if (bytes == 1)
        return tr("1 byte");

    const QString units[] = {tr("bytes"), tr("KB"), tr("MB"), tr("GB"), tr("TB")};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TB, so larger sizes stay in TB with a number above 1024.
    while (value >= sizeBase && unit < 4) {
        value /= sizeBase;
        ++unit;
    }
    // Keeps one decimal at most: 1536 bytes gives "1.5 KB" and 1024 gives "1 KB", or "1.0 KB" with
    // forceDecimal. Counts below 1024 are whole, so they too take ".0", as in "512.0 bytes".
    value = std::round(value * 10.0) / 10.0;
    QString number = QStringLiteral("%1").arg(value, 0, 'g', -1);
    if (forceDecimal && value == std::floor(value))
        number += QStringLiteral(".0");
    return tr("%1 %2").arg(number, units[unit]);
}

QString BasicTextProcessor::ageText(int ageSeconds)
{
    // Local wall-clock time; sinceMidnight is the number of seconds of today already gone.
    const QTime now = QDateTime::currentDateTime().time();
    const int sinceMidnight = now.isValid() ? now.msecsSinceStartOfDay() / 1000 : 0;
    if (ageSeconds < 0)
        return todayText();
    // Example at 10:00, where sinceMidnight is 36000: 20000 s reads today, 40000 s yesterday, and
    // 200000 s "2 days".
    if (ageSeconds < secondsPerYear) {
        if (ageSeconds < sinceMidnight)
            return todayText();
        if (ageSeconds < sinceMidnight + secondsPerDay)
            return yesterdayText();
        return daysText(ageSeconds / secondsPerDay);
    }
    // Anything from one year up to two reads "1 year"; beyond that, whole years rounded down.
    if (ageSeconds < 2 * secondsPerYear)
        return yearsText(1);
    return yearsText(ageSeconds / secondsPerYear);
}

QString BasicTextProcessor::lastModifiedText(int ageSeconds)
{
    const QString age = ageText(ageSeconds);
    // Phrases that start with a digit, such as "3 days", take "ago", and "today" and "yesterday"
    // do not. The test runs on the translated text.
    if (age.isEmpty() || !age.at(0).isDigit())
        return tr("<i>Last modified <b>%1</b></i>").arg(age);
    return tr("<i>Last modified <b>%1</b> ago</i>").arg(age);
}

QString BasicTextProcessor::durationText(qint64 milliseconds)
{
    // Zero and negative durations give an empty text.
    if (milliseconds <= 0)
        return QString();
    const DurationParts parts = splitDuration(milliseconds);
    QStringList phrases;
    // Only non-zero parts appear. Because splitDuration splits only above a unit, 3,600,500 ms
    // gives "60 minutes 500 milliseconds".
    if (parts.days > 0)
        phrases << daysText(int(parts.days));
    if (parts.hours > 0)
        phrases << hoursText(int(parts.hours));
    if (parts.minutes > 0)
        phrases << minutesText(int(parts.minutes));
    if (parts.seconds > 0)
        phrases << secondsText(int(parts.seconds));
    if (parts.milliseconds > 0)
        phrases << millisecondsText(int(parts.milliseconds));
    return phrases.join(QLatin1Char(' '));
}

QString BasicTextProcessor::clockText(qint64 milliseconds)
{
    // Milliseconds are padded to three digits: 61,005 ms gives "00:01:01.005".
    const DurationParts parts = splitDuration(milliseconds);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(twoDigits(parts.hours), twoDigits(parts.minutes), twoDigits(parts.seconds))
        .arg(parts.milliseconds, 3, 10, QLatin1Char('0'));
}

QString BasicTextProcessor::daysText(int count)
{
    // Only the day count is grouped by the locale, as in "1,234 days".
    return count == 1 ? tr("1 day") : tr("%1 days").arg(QLocale().toString(count));
}

QString BasicTextProcessor::hoursText(int count)
{
    return count == 1 ? tr("1 hour") : tr("%1 hours").arg(count);
}

QString BasicTextProcessor::minutesText(int count)
{
    return count == 1 ? tr("1 minute") : tr("%1 minutes").arg(count);
}

QString BasicTextProcessor::secondsText(int count)
{
    return count == 1 ? tr("1 second") : tr("%1 seconds").arg(count);
}

QString BasicTextProcessor::millisecondsText(int count)
{
    return count == 1 ? tr("1 millisecond") : tr("%1 milliseconds").arg(count);
}

QString BasicTextProcessor::yearsText(int count)
{
    return count == 1 ? tr("1 year") : tr("%1 years").arg(count);
}

QString BasicTextProcessor::todayText()
{
    return tr("today");
}

QString BasicTextProcessor::yesterdayText()
{
    return tr("yesterday");
}

bool BasicTextProcessor::isLatin1(const QString& text)
{
    for (const QChar c : text) {
        // toLatin1() returns 0 for characters above U+00FF and also for U+0000, so a NUL character
        // makes the text fail too.
        if (c.toLatin1() == 0)
            return false;
    }
    return true;
}

bool BasicTextProcessor::isAsciiByte(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    // Zero is excluded, so a NUL byte does not count as ASCII.
    return value >= 1 && value <= 127;
}

int BasicTextProcessor::blanksBefore(const QString& text, int position)
{
    if (position < 0 || position >= text.size())
        return 0;
    int count = 0;
    // Counts backwards from position, including it, so position must point at the last space of
    // the run. In "a  b", position 2 gives 2 and position 3 gives 0.
    for (int i = position; i >= 0 && text.at(i) == QLatin1Char(' '); --i)
        ++count;
    return count;
}

QString BasicTextProcessor::uniqueName(const QStringList& names, const QString& name)
{
    return uniqueName(QSet<QString>(names.cbegin(), names.cend()), name);
}

QString BasicTextProcessor::uniqueName(const QSet<QString>& names, const QString& name)
{
    if (!names.contains(name))
        return name;
    // names holds name plus at most size-1 others, so among the size candidates "name (2)" to
    // "name (size+1)" one is always free. Example: with {"a", "a (2)"}, the result is "a (3)".
    const qsizetype last = names.size() + 1;
    for (qsizetype number = 2; number <= last; ++number) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(number);
        if (!names.contains(candidate))
            return candidate;
    }
    return name;
}

QMap<int, QString> BasicTextProcessor::uniqueNames(const QStringList& names, int limit)
{
    QMap<int, QString> renamed;
    QSet<QString> seen;
    for (int index = 0; index < names.size(); ++index) {
        const QString& name = names.at(index);
        if (!seen.contains(name)) {
            seen.insert(name);
            continue;
        }
        // Tries "name 2" up to "name limit", with no parentheses, unlike uniqueName. When all are
        // taken, the index gets no entry in the result. Renamed names join seen, so ["x", "x", "x
        // 2"] renames index 1 to "x 2" and then index 2 to "x 2 2".
        for (int number = 2; number <= limit; ++number) {
            const QString candidate = QStringLiteral("%1 %2").arg(name).arg(number);
            if (!seen.contains(candidate)) {
                seen.insert(candidate);
                renamed.insert(index, candidate);
                break;
            }
        }
    }
    return renamed;
}

QString BasicTextProcessor::rightTrimmed(const QString& text)
{
    qsizetype end = text.size();
    // Removes any trailing Unicode whitespace, not only spaces.
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString BasicTextProcessor::collapseWhitespace(const QString& text)
{
    const QString trimmed = text.trimmed();
    QString result;
    result.reserve(trimmed.size());
    bool previousSpace = false;
    for (const QChar c : trimmed) {
        const bool space = c.isSpace();
        // Keeps the first character of each whitespace run as it is, so "a\t\t b" becomes "a\tb".
        if (!(space && previousSpace))
            result += c;
        previousSpace = space;
    }
    return result;
}

QString BasicTextProcessor::unquoted(const QString& text)
{
    const QChar quote(QLatin1Char('"'));
    // A lone quote both starts and ends the text and gives an empty result; quotes inside the text
    // are kept.
    if (!text.isEmpty() && text.startsWith(quote) && text.endsWith(quote))
        return text.size() < 2 ? QString() : text.mid(1, text.size() - 2);
    return text;
}

QString BasicTextProcessor::quotedIfBlank(const QString& text)
{
    const QChar quote(QLatin1Char('"'));
    // Only a plain space triggers quoting; a text with a quote at either end is left as it is,
    // even when the quotes are unbalanced.
    if (text.contains(QLatin1Char(' ')) && !text.startsWith(quote) && !text.endsWith(quote))
        return quote + text + quote;
    return text;
}

QString BasicTextProcessor::join(const QStringList& list, const QString& separator)
{
    return list.join(separator);
}
