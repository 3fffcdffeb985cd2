#include "app/supportDataSet.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/baseApplication.h"
#include "app/fatalDebug.h"
#include "app/supportTools.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "sections/supportDisplayData.h"
#include "sections/supportFontsData.h"
#include "sections/supportPermissionsData.h"
#include "sections/supportQuillaraData.h"
#include "sections/supportSystemData.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
// An empty folder would put the report at the file system's root.
bool createReportFolder(const QString& folder, QString* path, bool* existed = nullptr)
{
    *path = folder + QLatin1Char('/') + SupportDataSet::reportFolderName(QDateTime::currentDateTimeUtc());
    if (existed)
        *existed = QFileInfo(*path).isDir();
    if (!folder.isEmpty() && QDir().mkpath(*path))
        return true;
    qDebug() << "Failed to create report folder:" << *path;
    return false;
}

// Only a folder this save made, and only while empty.
void removeNewFolder(const QString& path, bool existed)
{
    if (!existed)
        QDir().rmdir(path);
}

// Encoded in memory: QImage::save to a file trusts a final flush that may
// fail on a full disk, leaving a cut-off image behind.
bool encodePng(const QImage& image, const QString& file, QByteArray* png)
{
    QBuffer buffer(png);
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG", -1))
        return true;
    qDebug().noquote() << QStringLiteral("Failed to encode report image: %1").arg(file);
    return false;
}

// The whole content in a temporary beside the file, not yet in place.
bool writeTemporary(FileReplacement& file, const QByteArray& bytes)
{
    if (file.open() && file.write(bytes))
        return true;
    qDebug().noquote() << QStringLiteral("Failed to write \"%1\": %2")
                              .arg(file.destination(), FileServices::errnoText(errno));
    file.discard();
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
    const QString file = path + QStringLiteral(".png");
    QByteArray png;
    return encodePng(image, file, &png) && FileDirTools::writeFileViaTemporary(file, png);
}

bool SupportDataSet::saveReport(const QString& folder, QString* reportFolder) const
{
    QString path;
    bool existed = false;
    const bool created = createReportFolder(folder, &path, &existed);
    if (reportFolder)
        *reportFolder = path;
    if (!created)
        return false;
    // A save within the same second finds the files of the earlier one here:
    // both new files are written out whole before either replaces its
    // namesake, so a failure leaves the earlier report as it was.
    const QString base = path + QStringLiteral("/report");
    const QImage image = reportImage();
    QByteArray png;
    FileReplacement text(base + QStringLiteral(".txt"));
    FileReplacement picture(base + QStringLiteral(".png"));
    bool ok = writeTemporary(text, reportText().toUtf8());
    if (ok && !image.isNull())
        ok = encodePng(image, picture.destination(), &png) && writeTemporary(picture, png);
    if (ok)
        ok = image.isNull() ? text.commit(true) : FileReplacement::commitBoth(text, picture, true);
    if (!ok) {
        text.discard();
        picture.discard();
        removeNewFolder(path, existed);
    }
    return ok;
}
