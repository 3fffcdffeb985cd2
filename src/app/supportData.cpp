#include "app/supportData.h"

struct SupportData::Private
{
    QString text;
};

SupportData::SupportData()
    : d(std::make_unique<Private>())
{
}

SupportData::~SupportData() = default;

QString& SupportData::text()
{
    return d->text;
}

QImage SupportData::image() const
{
    return QImage();
}

void SupportData::handleLink(const QString& name)
{
    Q_UNUSED(name);
}

void SupportData::mainThreadWork()
{
}

bool SupportData::needsMainThreadWork() const
{
    return false;
}

QString SupportData::errorsHtml() const
{
    const QStringList list = errors();
    if (list.isEmpty())
        return QString();
    QString html = QStringLiteral("Errors:");
    for (int i = 0; i < list.size(); ++i)
        html += QStringLiteral("<br>%1. %2").arg(QString::number(i + 1), list.at(i));
    return html;
}
