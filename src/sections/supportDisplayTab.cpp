/*
 * Shows the Display section's text above two buttons that set or delete the user environment
 * variable QT_AUTO_SCREEN_SCALE_FACTOR. The buttons are enabled so that only the action that fits
 * the variable's current state can be clicked. refresh builds the widgets on first use, then
 * reloads the section and shows its text.
 */
#include "sections/supportDisplayTab.h"

#include "app/supportTools.h"
#include "sections/supportDisplayData.h"
#include "tools/windowsTools.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {
const QString workaroundVariable = QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR");
}

struct SupportDisplayTab::Private
{
    SupportDisplayTab* owner = nullptr;
    QLabel* label = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* removeButton = nullptr;
};

SupportDisplayTab::SupportDisplayTab(SupportData* data)
    : SupportTab(data)
    , d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportDisplayTab::~SupportDisplayTab() = default;

void SupportDisplayTab::createWidgets()
{
    // The label doubles as the "already built" flag, so repeated refreshes do not make a second
    // set of widgets.
    if (d->label)
        return;
    d->label = createLabel();
    d->applyButton = new QPushButton(QStringLiteral("Apply DPI Workaround"));
    d->removeButton = new QPushButton(QStringLiteral("Remove DPI Workaround"));

    // The variable's presence when the tab is built decides which of the two buttons starts
    // enabled.
    const bool present = WindowsTools::hasUserEnvironmentVariable(workaroundVariable);
    d->applyButton->setEnabled(!present);
    d->removeButton->setEnabled(present);
    connect(d->applyButton, &QPushButton::clicked, this, [this]() { applyDpiWorkaround(); });
    connect(d->removeButton, &QPushButton::clicked, this, [this]() { removeDpiWorkaround(); });

    auto* buttons = new QGridLayout;
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->setSpacing(5);
    buttons->addWidget(d->removeButton, 0, 0);
    buttons->addWidget(d->applyButton, 0, 1);
    // No stretching column: a layout that can grow sideways takes the whole
    // row and its centring below is ignored, leaving the buttons at the left.

    placeLabelAbove(d->label, buttons, Qt::AlignCenter);
}

void SupportDisplayTab::refresh()
{
    createWidgets();
    // If the data is not a Display section, nothing is loaded and the label keeps its previous
    // text.
    auto* section = dynamic_cast<SupportDisplayData*>(data());
    if (!section)
        return;
    section->load();
    d->label->setText(SupportTools::pre(section->text()));
}

void SupportDisplayTab::applyDpiWorkaround()
{
    // The variable is written to "0" before the widgets are checked. If it could not be set, or
    // the widgets were never built, the buttons are left as they are.
    if (!WindowsTools::setUserEnvironmentVariable(workaroundVariable, QStringLiteral("0")) || !d->label)
        return;
    d->removeButton->setEnabled(true);
    d->applyButton->setEnabled(false);
}

void SupportDisplayTab::removeDpiWorkaround()
{
    // The same pattern as applying: the button states only change after the deletion succeeds and
    // the widgets exist.
    if (!WindowsTools::deleteUserEnvironmentVariable(workaroundVariable) || !d->label)
        return;
    d->applyButton->setEnabled(true);
    d->removeButton->setEnabled(false);
}
