/*
 * Parses texts of the form major[.minor[.patch[.build]]], optionally followed by an 'a' or 'b'
 * stage letter and a build number, and compares parsed versions field by field. A '*' part is a
 * wildcard held as an empty optional. applicationVersion parses the running application's version
 * once and keeps the result in function-local statics.
 */
#include "tools/versionNumber.h"

#include "app/fatalDebug.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

int sign(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// Any part other than '*' must be a base-10 integer, so an empty part, as in '1..2', fails.
bool VersionNumber::parsePart(std::optional<int>& out, const QString& part)
{
    if (part == QLatin1String("*")) {
        out.reset();
        return true;
    }
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    if (!ok)
        return false;
    out = value;
    return true;
}

std::optional<VersionNumber> VersionNumber::parse(const QString& text)
{
    VersionNumber result;
    // The first 'a' is looked for, and the first 'b' only when there is no 'a'. Numbers before the
    // letter are the dotted parts and the text after it is the build. Example: '5.0b3' gives Beta,
    // parts '5.0' and build 3.
    qsizetype letter = text.indexOf(QLatin1Char('a'));
    if (letter >= 0) {
        result.stageValue = VersionStage::Alpha;
    } else {
        letter = text.indexOf(QLatin1Char('b'));
        result.stageValue = letter >= 0 ? VersionStage::Beta : VersionStage::Release;
    }

    const QString numbers = letter >= 0 ? text.left(letter) : text;
    const QStringList parts = numbers.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 1 || parts.size() > 4)
        return std::nullopt;

    if (!parsePart(result.majorValue, parts.at(0)))
        return std::nullopt;
    // A missing minor or patch defaults to 0, not to the wildcard, so '4' reads as 4.0.0 while
    // '4.*' has a wildcard minor.
    result.minorValue = 0;
    result.patchValue = 0;
    if (parts.size() > 1 && !parsePart(result.minorValue, parts.at(1)))
        return std::nullopt;
    if (parts.size() > 2 && !parsePart(result.patchValue, parts.at(2)))
        return std::nullopt;

    std::optional<int> build;
    // A fourth dotted part is the build; unlike the other parts it cannot be '*'.
    if (parts.size() > 3) {
        bool ok = false;
        build = parts.at(3).toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }

    if (letter >= 0 && letter + 1 < text.size()) {
        if (build)
            return std::nullopt;
        bool ok = false;
        build = text.mid(letter + 1).toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
    }

    // Without a build number a release gets 0 and an alpha or beta gets 1, so '5.0b' equals
    // '5.0b1'.
    result.buildValue = build ? *build : (result.stageValue == VersionStage::Release ? 0 : 1);
    return result;
}

std::optional<int> VersionNumber::compareStrings(const QString& a, const QString& b)
{
    const std::optional<VersionNumber> first = parse(a);
    const std::optional<VersionNumber> second = parse(b);
    if (!first || !second)
        return std::nullopt;
    return first->compare(*second);
}

int VersionNumber::compareParts(std::optional<int> a, std::optional<int> b)
{
    if (!a && !b)
        return 0;
    if (!a)
        return 1;
    if (!b)
        return -1;
    return sign(*a, *b);
}

int VersionNumber::compare(const VersionNumber& other) const
{
    if (const int c = compareParts(majorValue, other.majorValue))
        return c;
    if (const int c = compareParts(minorValue, other.minorValue))
        return c;
    if (const int c = compareParts(patchValue, other.patchValue))
        return c;
    // The stage decides only when all three numbers tie, in enum order Alpha < Beta < Release, and
    // the build decides last. Example: 5.0b3 against 5.0.0 is Beta against Release, giving -1.
    if (const int c = sign(int(stageValue), int(other.stageValue)))
        return c;
    return sign(buildValue, other.buildValue);
}

QString VersionNumber::partText(std::optional<int> part)
{
    return part ? QString::number(*part) : QStringLiteral("*");
}

// Stage and build are left out, so 5.0b3 prints as 5.0.0.
QString VersionNumber::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(partText(majorValue), partText(minorValue), partText(patchValue));
}

QString VersionNumber::stageName(VersionStage stage)
{
    switch (stage) {
    case VersionStage::Alpha:
        return QStringLiteral("alpha");
    case VersionStage::Beta:
        return QStringLiteral("beta");
    case VersionStage::Release:
        return QStringLiteral("release");
    }
    return QString();
}

// The version is parsed on the first call only. When it does not parse, every call reports this
// through fatalDebug and returns a default version: all three parts are wildcards, the stage is
// Release and the build is 0.
const VersionNumber& VersionNumber::applicationVersion()
{
    static const std::optional<VersionNumber> parsed = parse(QCoreApplication::applicationVersion());
    static const VersionNumber fallback;
    if (parsed)
        return *parsed;
    fatalDebug() << "could not parse version string" << QCoreApplication::applicationVersion();
    return fallback;
}
