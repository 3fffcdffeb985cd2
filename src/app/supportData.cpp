#include "app/supportData.h"

#include "_fileDirTools/fileDirTools.h"
#include "tools/trash.h"

#include <QDebug>
#include <QSaveFile>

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

void SupportData::repairPreferences(const QString& path)
{
    // Bytes, not text: the marker and ")" are ASCII, and bytes that are not
    // UTF-8 elsewhere in the file must come back as they were.
    QByteArray bytes = FileDirTools::readFile(path);
    if (bytes.isEmpty())
        return;
    static const QByteArray marker("=@DateTime(");
    const QByteArray original = bytes;
    qsizetype pos = bytes.indexOf(marker);
    while (pos > 0) {
        const qsizetype close = bytes.indexOf(')', pos);
        if (close < 0)
            break;
        const qsizetype start = pos + marker.size();
        bytes.remove(start, close - start);
        pos = bytes.indexOf(marker, pos + 1);
    }
    if (bytes == original)
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qDebug().noquote() << QStringLiteral("Failed to repair preferences: %1. %2").arg(path, file.errorString());
}

void SupportData::trashPaths(const QStringList& paths)
{
    QHash<QString, QString> moved;
    QStringList failed;
    Trash::moveToTrash(paths, moved, failed);
}

void SupportData::trashPath(const QString& path)
{
    trashPaths(QStringList{path});
}
