#pragma once

#include <QString>

#include <optional>

// Ordered as compared.
enum class VersionStage : int { Alpha = 0, Beta = 1, Release = 2 };

// A product version such as 1.2.0, 5.0b3 or 4.*: three dotted numbers, each
// of which may be a wildcard, a release stage and a build number.
class VersionNumber
{
public:
    VersionNumber() = default;

    // Empty for a text that is no version.
    static std::optional<VersionNumber> parse(const QString& text);
    // Empty when either text does not parse.
    static std::optional<int> compareStrings(const QString& a, const QString& b);
    // The running application's version, parsed on first use.
    static const VersionNumber& applicationVersion();

    // 1 when this is greater, -1 when less, 0 when equal.
    int compare(const VersionNumber& other) const;
    QString toString() const;

    VersionStage stage() const { return stageValue; }
    int build() const { return buildValue; }
    QString buildText() const { return QString::number(buildValue); }
    // Empty is the wildcard. (Not named major/minor: glibc has macros of those names.)
    std::optional<int> majorPart() const { return majorValue; }
    std::optional<int> minorPart() const { return minorValue; }
    std::optional<int> patchPart() const { return patchValue; }

    static QString stageName(VersionStage stage);
    static QString partText(std::optional<int> part);
    // A wildcard is greater than any number.
    static int compareParts(std::optional<int> a, std::optional<int> b);
    static bool parsePart(std::optional<int>& out, const QString& part);

private:
    VersionStage stageValue = VersionStage::Release;
    int buildValue = 0;
    std::optional<int> majorValue;
    std::optional<int> minorValue;
    std::optional<int> patchValue;
};
