#include "app/supportTab.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/supportData.h"
#include "app/supportGuiTools.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>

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
    auto* scrollArea = new QScrollArea;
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
