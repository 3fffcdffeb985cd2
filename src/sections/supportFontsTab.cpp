/*
 * Builds the Fonts tab's widgets once, then on each refresh copies the section's text into a label
 * and fills one grid row per font entry with its name and the sample text set in that font.
 * refresh calls createWidgets first, so the labels exist before updateFontRow writes to them.
 */
#include "sections/supportFontsTab.h"

#include "app/supportTools.h"
#include "sections/supportFontsData.h"

#include <QGridLayout>
#include <QLabel>

#include <array>

struct SupportFontsTab::Private
{
    SupportFontsTab* owner = nullptr;
    QLabel* sectionLabel = nullptr;
    std::array<QLabel*, 4> sampleLabels{};
    std::array<QLabel*, 4> nameLabels{};
};

SupportFontsTab::SupportFontsTab(SupportData* data)
    : SupportTab(data)
    , d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportFontsTab::~SupportFontsTab() = default;

void SupportFontsTab::createWidgets()
{
    // The section label doubles as the built-once flag, so repeated refresh calls never make a
    // second set of labels.
    if (d->sectionLabel)
        return;
    d->sectionLabel = createLabel();
    for (size_t i = 0; i < d->sampleLabels.size(); ++i) {
        d->sampleLabels[i] = new QLabel;
        d->nameLabels[i] = new QLabel;
        // A family name is never markup.
        d->nameLabels[i]->setTextFormat(Qt::PlainText);
    }

    auto* rows = new QGridLayout;
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(10);
    // Column 2 holds no widget; its stretch takes the spare width, keeping names and samples
    // packed to the left.
    rows->setColumnStretch(2, 1);
    for (size_t i = 0; i < d->sampleLabels.size(); ++i) {
        rows->addWidget(d->nameLabels[i], int(i), 0);
        rows->addWidget(d->sampleLabels[i], int(i), 1);
    }

    placeLabelAbove(d->sectionLabel, rows);
}

void SupportFontsTab::refresh()
{
    createWidgets();
    // A tab handed another section's data shows nothing rather than misreading it.
    auto* section = dynamic_cast<SupportFontsData*>(data());
    if (!section)
        return;
    d->sectionLabel->setText(SupportTools::pre(section->text()));
    for (size_t i = 0; i < d->sampleLabels.size(); ++i)
        updateFontRow(section, d->nameLabels[i], d->sampleLabels[i], int(i));
}

void SupportFontsTab::updateFontRow(SupportFontsData* data, QLabel* nameLabel, QLabel* sampleLabel, int index)
{
    // Null data and an index outside 0 to 3 both give a null entry, so either hides the row.
    const SupportFontEntry* entry = data ? data->fontEntry(index) : nullptr;
    if (!entry || !entry->font) {
        nameLabel->hide();
        sampleLabel->hide();
        return;
    }
    nameLabel->setText(entry->name + QLatin1Char(':'));
    sampleLabel->setFont(*entry->font);
    sampleLabel->setText(SupportFontsData::sampleText());
}
