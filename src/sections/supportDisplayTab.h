#pragma once

#include "app/supportTab.h"

#include <memory>

// The Display tab: the section's text and the DPI workaround, which sets or
// removes the user's QT_AUTO_SCREEN_SCALE_FACTOR.
class SupportDisplayTab : public SupportTab
{
public:
    explicit SupportDisplayTab(SupportData* data);
    ~SupportDisplayTab() override;

    // Makes the widgets once, reloads the section and shows its text.
    void refresh() override;
    void createWidgets();
    void applyDpiWorkaround();
    void removeDpiWorkaround();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
