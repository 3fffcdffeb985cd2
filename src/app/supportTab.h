#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class SupportData;

// Base of a section's tab: shows the section text in a read-only label and
// routes clicked links ("#name" to the section, anything else to the file
// manager).
class SupportTab : public QWidget
{
public:
    explicit SupportTab(SupportData* data);
    ~SupportTab() override;

    SupportData* data() const;

    virtual void refresh();
    // Acts on a "#name" link; true asks for a refresh.
    virtual bool handleLink(const QString& name);

    QLabel* createLabel();
    void openLink(const QString& link);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
