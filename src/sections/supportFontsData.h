#pragma once

#include "app/supportData.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

// One font the Fonts section checks.
struct SupportFontEntry
{
    std::shared_ptr<QFont> font; // null when the font is not available
    QString name;                // a family, the embedded file's base name or "System"

    // The name and the sample text drawn in the font's family; null without font.
    QImage sampleImage() const;
};

// The Fonts section: an installed fixed-pitch family, the embedded
// fixed-width font, the system font and the user-interface family, each with
// what Qt resolved and its metrics. A missing font is a problem.
class SupportFontsData : public SupportData
{
public:
    // Where the four fonts come from. The section uses the product's
    // families; tests put in families they know to be present or absent.
    struct Sources
    {
        QStringList fixedCandidates;  // the first installed one is entry 0
        QString embeddedName;         // entry 1's name
        QString embeddedResource;     // the file registered for entry 1
        QString interfaceFamily;      // entry 3

        static Sources defaults();
    };

    SupportFontsData();
    ~SupportFontsData() override;

    QStringList errors() const override;
    QImage image() const override;
    QString name() const override;
    int type() const override;
    void load() override;

    void collectFonts();
    void appendFontDetails(const SupportFontEntry& entry);
    void buildText();
    // Entries 0 to 3; null for any other index.
    const SupportFontEntry* fontEntry(int index) const;

    static QString sampleText();

    void setSources(const Sources& sources);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
