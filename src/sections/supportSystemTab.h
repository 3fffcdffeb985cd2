#pragma once

#include "app/supportTab.h"

#include <QList>
#include <QSslError>

#include <memory>

class SupportTaskManager;

// The System tab: the section's text, reloaded at every refresh, refreshed
// whenever a network query ends or the stored network time changes, and the
// file I/O benchmark in a folder the user chooses.
class SupportSystemTab : public SupportTab
{
public:
    explicit SupportSystemTab(SupportData* data);
    ~SupportSystemTab() override;

    void refresh() override;
    void createWidgets();
    void benchmarkFileIo();
    void benchmarkFinished();
    void handleSslErrors(const QList<QSslError>& errors);

    // Null before the first chosen benchmark folder.
    SupportTaskManager* taskManager() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
