#pragma once

#include "app/supportTab.h"

#include <memory>

class QLabel;
class SupportFontsData;

// The Fonts tab: the section's text and, below it, one row per font with
// its name and the sample text drawn in it.
class SupportFontsTab : public SupportTab
{
public:
    explicit SupportFontsTab(SupportData* data);
    ~SupportFontsTab() override;

    // Shows the loaded state; does not reload the section.
    void refresh() override;
    void createWidgets();
    // Fills the row of font index, or hides it when the font is missing.
    void updateFontRow(SupportFontsData* data, QLabel* nameLabel, QLabel* sampleLabel, int index);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
