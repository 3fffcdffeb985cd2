/*
 * Declares static text helpers that need no instance, since the constructor is deleted.
 * Q_DECLARE_TR_FUNCTIONS gives the class its own tr(), so every phrase is translated in the
 * BasicTextProcessor context. The age and duration formatters build their phrases from the
 * single-unit helpers, so changing one of those changes every composite phrase.
 */
#pragma once

#include <QCoreApplication>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Small text helpers: size, age and duration phrases and a few clean-ups.
class BasicTextProcessor
{
    Q_DECLARE_TR_FUNCTIONS(BasicTextProcessor)

public:
    BasicTextProcessor() = delete;

    static QString sizeText(qint64 bytes, bool forceDecimal = false);
    static QString ageText(int ageSeconds);
    static QString lastModifiedText(int ageSeconds);
    static QString durationText(qint64 milliseconds);
    static QString clockText(qint64 milliseconds);

    static QString daysText(int count);
    static QString hoursText(int count);
    static QString minutesText(int count);
    static QString secondsText(int count);
    static QString millisecondsText(int count);
    static QString yearsText(int count);
    static QString todayText();
    static QString yesterdayText();

    static bool isLatin1(const QString& text);
    static bool isAsciiByte(char byte);
    // Counts the run of spaces that ends at position, the character at position included;
    // out-of-range positions give 0.
    static int blanksBefore(const QString& text, int position);

    static QString uniqueName(const QStringList& names, const QString& name);
    static QString uniqueName(const QSet<QString>& names, const QString& name);
    static QMap<int, QString> uniqueNames(const QStringList& names, int limit);

    static QString rightTrimmed(const QString& text);
    static QString collapseWhitespace(const QString& text);
    static QString unquoted(const QString& text);
    static QString quotedIfBlank(const QString& text);
    static QString join(const QStringList& list, const QString& separator);
};
