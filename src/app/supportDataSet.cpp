#include "app/supportDataSet.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/baseApplication.h"
#include "app/fatalDebug.h"
#include "app/supportTools.h"
#include "sections/supportDisplayData.h"
#include "sections/supportFontsData.h"
#include "sections/supportPermissionsData.h"
#include "sections/supportQuillaraData.h"
#include "sections/supportSystemData.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

namespace {
// An empty folder would put the report at the file system's root.
bool createReportFolder(const QString& folder, QString* path)
{
    *path = folder + QLatin1Char('/') + SupportDataSet::reportFolderName(QDateTime::currentDateTimeUtc());
    if (!folder.isEmpty() && QDir().mkpath(*path))
        return true;
    qDebug() << "Failed to create report folder:" << *path;
    return false;
}
} // namespace

struct SupportDataSet::Private
{
    DataMap map;
};

SupportDataSet::SupportDataSet()
    : d(std::make_unique<Private>())
{
}

SupportDataSet::~SupportDataSet() = default;

void SupportDataSet::initialize()
{
    if (!d->map.empty())
        return;

    // Section registration: one add<>() per section class, in type order.
    std::size_t expected = 0;
    add<SupportDisplayData>();
    ++expected;
    add<SupportFontsData>();
    ++expected;
    add<SupportPermissionsData>();
    ++expected;
    add<SupportQuillaraData>();
    ++expected;
    add<SupportSystemData>();
    ++expected;

    if (d->map.size() != expected)
        fatalDebug() << "wrong number of SupportData types initialized." << d->map.size() << expected;
}

void SupportDataSet::addSection(std::unique_ptr<SupportData> section)
{
    if (!section)
        return;
    const int key = section->type();
    if (d->map.find(key) == d->map.end())
        d->map.emplace(key, std::move(section));
}

SupportData* SupportDataSet::data(int type) const
{
    const auto it = d->map.find(type);
    return it == d->map.end() ? nullptr : it->second.get();
}

const SupportDataSet::DataMap& SupportDataSet::dataMap() const
{
    return d->map;
}

QString SupportDataSet::supportAddress()
{
    return QStringLiteral("support@korvanta.com");
}

QString SupportDataSet::reportText() const
{
    QString text = QStringLiteral("Generated: ") + startTime.toString(Qt::TextDate) + QStringLiteral("\n\n");
    for (const auto& [type, section] : d->map) {
        Q_UNUSED(type);
        text += QString(50, QLatin1Char('=')) + QLatin1Char('\n');
        text += section->name() + QStringLiteral("\n\n");
        text += SupportTools::htmlToPlainText(section->text()) + QStringLiteral("\n\n");
    }
    return text;
}

QImage SupportDataSet::reportImage() const
{
    QList<QImage> images;
    for (const auto& entry : d->map) {
        const QImage image = entry.second->image();
        if (!image.isNull())
            images.append(image);
    }
    if (images.isEmpty())
        return QImage();
    return SupportTools::stackImages(images);
}

QString SupportDataSet::mailtoUrl() const
{
    QString url = QStringLiteral("mailto:%1?subject=%2&body=")
                      .arg(supportAddress(), QStringLiteral("Quillara Support Report"));
    // Line breaks travel as CRLF in a mailto body; everything outside the
    // unreserved set is percent-encoded so "&", "#" and "%" stay in the body.
    QString body = reportText();
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    url += QString::fromLatin1(QUrl::toPercentEncoding(body));
    return url;
}

QString SupportDataSet::reportFolderName(const QDateTime& utc)
{
    return QStringLiteral("Quillara Support Report ")
           + utc.toUTC().toString(Qt::ISODate).remove(QLatin1Char(':'));
}

QString SupportDataSet::makeReportFolder(const QString& folder) const
{
    QString path;
    return createReportFolder(folder, &path) ? path : QString();
}

bool SupportDataSet::saveReportImage(const QString& path) const
{
    const QImage image = reportImage();
    if (image.isNull())
        return true; // nothing to write
    if (!image.save(path + QStringLiteral(".png"), "PNG", -1)) {
        qDebug() << "Failed to write report image:" << path + QStringLiteral(".png");
        return false;
    }
    return true;
}

bool SupportDataSet::saveReport(const QString& folder, QString* reportFolder) const
{
    QString path;
    const bool created = createReportFolder(folder, &path);
    if (reportFolder)
        *reportFolder = path;
    if (!created)
        return false;
    const QString base = path + QStringLiteral("/report");
    const bool textWritten = FileDirTools::writeTextFile(base + QStringLiteral(".txt"), reportText());
    const bool imageWritten = saveReportImage(base);
    return textWritten && imageWritten;
}
