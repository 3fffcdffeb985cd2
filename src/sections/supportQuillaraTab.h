#pragma once

#include "app/supportTab.h"

#include <memory>

// The product's tab: the section's text and the maintenance actions (remove
// the file associations, repair or remove the preferences, remove all
// application data after offering a backup of the custom data).
class SupportQuillaraTab : public SupportTab
{
public:
    explicit SupportQuillaraTab(SupportData* data);
    ~SupportQuillaraTab() override;

    // Makes the widgets once, shows the section's text and enables the
    // buttons; does not reload the section.
    void refresh() override;
    // "deleteAppData" offers the backup first; the rest goes to the section.
    bool handleLink(const QString& link) override;

    void removeAllAssociations();
    void repairPreferences();
    void removePreferences();
    void removeAllApplicationData();
    // True when the removal may go on: there is no custom data, or it was
    // copied and verified, or the user accepted that the backup failed.
    bool backupCustomData(const QString& appDataFolder);
    // The failure box alone; true when Ok was chosen.
    static bool showBackupFailed(QWidget* parent, const QString& folder);
    void updateButtons();

private:
    void createWidgets();

    struct Private;
    std::unique_ptr<Private> d;
};
