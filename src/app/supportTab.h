#pragma once

#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class QLayout;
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

    // The layout the section tabs share: the label in a resizable scroll area
    // at row 0 of the tab's grid (no margins, no spacing), below it the given
    // layout (the buttons), aligned as given.
    void placeLabelAbove(QLabel* label, QLayout* below, Qt::Alignment alignment = Qt::Alignment());
    // A grid for a tab's buttons: margins 5, spacing 10, one stretching column.
    static QGridLayout* createButtonGrid(int stretchingColumn);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
