#include "app/supportTab.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/supportData.h"
#include "app/supportGuiTools.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>

namespace {

// A section's text fills a label in a scroll area that gives it all the room
// of the tab. QScrollArea asks for its label's size, bounded to 36 by 24
// lines; a label of rich text learns its size only by laying out its whole
// text (three times), and the window's layout asks every tab, hidden ones
// too, before the window shows. The area asks for that bound instead; the
// window's size is set, not taken from the hints, and the label is laid out
// when its tab is shown.
class SectionScrollArea : public QScrollArea
{
public:
    QSize sizeHint() const override
    {
        const int line = fontMetrics().height();
        return QSize(36 * line, 24 * line);
    }
};

} // namespace

struct SupportTab::Private
{
    SupportData* data = nullptr;
};

SupportTab::SupportTab(SupportData* data)
    : QWidget(nullptr)
    , d(std::make_unique<Private>())
{
    d->data = data;
}

SupportTab::~SupportTab() = default;

SupportData* SupportTab::data() const
{
    return d->data;
}

void SupportTab::refresh()
{
}

bool SupportTab::handleLink(const QString& name)
{
    if (d->data)
        d->data->handleLink(name);
    return true;
}

QLabel* SupportTab::createLabel()
{
    QFont font = SupportGuiTools::monospaceFont();
    font.setStyleHint(QFont::TypeWriter);

    auto* label = new QLabel;
    label->setMargin(5);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    label->setFont(font);
    label->setAlignment(Qt::AlignTop);

    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::black, Qt::SolidPattern));
    label->setAutoFillBackground(true);
    label->setPalette(palette);

    QObject::connect(label, &QLabel::linkActivated, this, [this](const QString& link) { openLink(link); });
    return label;
}

void SupportTab::openLink(const QString& link)
{
    if (link.startsWith(QLatin1Char('#'))) {
        if (handleLink(link.mid(1)))
            refresh();
        return;
    }
    FileDirTools::revealInExplorer(link);
}

void SupportTab::placeLabelAbove(QLabel* label, QLayout* below, Qt::Alignment alignment)
{
    auto* scrollArea = new SectionScrollArea;
    scrollArea->setWidget(label);
    scrollArea->setWidgetResizable(true);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scrollArea, 0, 0);
    layout->addLayout(below, 1, 0, alignment);
}

QGridLayout* SupportTab::createButtonGrid(int stretchingColumn)
{
    auto* buttons = new QGridLayout;
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->setSpacing(10);
    buttons->setColumnStretch(stretchingColumn, 1);
    return buttons;
}
