#include "app/supportTab.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/supportData.h"
#include "app/supportGuiTools.h"

#include <QLabel>
#include <QPalette>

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
