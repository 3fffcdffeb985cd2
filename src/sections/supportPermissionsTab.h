#pragma once

#include "app/supportTab.h"

#include <memory>

// The Permissions tab: the section's list of paths and two buttons that show
// the permissions of any file or folder the user picks.
class SupportPermissionsTab : public SupportTab
{
public:
    explicit SupportPermissionsTab(SupportData* data);
    ~SupportPermissionsTab() override;

    // Makes the widgets once and shows the section's text; never reloads it.
    void refresh() override;
    void createWidgets();
    void checkFile();
    void checkFolder();
    // The path as chosen and its permission flags, in a message box.
    void showPermissions(const QString& path);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
