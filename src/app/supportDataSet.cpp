#include "app/supportDataSet.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/baseApplication.h"
#include "app/fatalDebug.h"
#include "app/supportTools.h"
#include "platform/fileReplacement.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"
#include "platform/newFolders.h"
#include "sections/supportDisplayData.h"
#include "sections/supportFontsData.h"
#include "sections/supportPermissionsData.h"
#include "sections/supportQuillaraData.h"
#include "sections/supportSystemData.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QUrl>

namespace {
// The report folder this save makes: a new folder in the chosen one, never
// one that is already there nor a link planted at its name, held open so
// that the report's files go into it and nowhere else. While it is filled
// only this user may enter it; then it gets the mode a folder made with the
// umask has.
class ReportFolder
{
public:
    ~ReportFolder() { FileDescriptor::close(parent); }

    // An empty folder would put the report at the file system's root.
    bool make(const QString& folder, const QDateTime& utc)
    {
        const QByteArray name = QFile::encodeName(SupportDataSet::reportFolderName(utc));
        path = folder + QLatin1Char('/') + QFile::decodeName(name);
        if (!folder.isEmpty()) {
            parent = FileServices::openFolder(QFile::encodeName(folder), FileServices::FollowLinks);
            if (parent >= 0) {
                held = FileDescriptor(NewFolders::makeFreshFolderAt(parent, name, &madeName));
                if (held.isValid()) {
                    path = folder + QLatin1Char('/') + QFile::decodeName(madeName);
                    return true;
                }
            }
        } else {
            errno = ENOENT;
        }
        qDebug().noquote() << QStringLiteral("Failed to create report folder: %1 (%2)")
                                  .arg(path, FileServices::errnoText(errno));
        return false;
    }
    int descriptor() const { return held.get(); }
    void finish()
    {
        if (!FileDescriptor::setMode(held.get(), 0777 & ~FileServices::currentUmask()))
            qDebug().noquote() << QStringLiteral("Failed to set the mode of %1: %2")
                                      .arg(path, FileServices::errnoText(errno));
    }
    // Only the folder this save made, and only while empty.
    void remove() { NewFolders::removeEmptyFolderAt(parent, madeName, held.get()); }

    QString path;

private:
    int parent = -1;
    FileDescriptor held;
    QByteArray madeName;
};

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
    ReportFolder made;
    if (!made.make(folder, QDateTime::currentDateTimeUtc()))
        return QString();
    made.finish();
    return made.path;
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
    ReportFolder made;
    const bool created = made.make(folder, QDateTime::currentDateTimeUtc());
    if (reportFolder)
        *reportFolder = made.path;
    if (!created)
        return false;
    // Both files are written out whole before either takes its name, inside
    // the folder held open: nothing is looked up by path again.
    const QString base = made.path + QStringLiteral("/report");
    const QImage image = reportImage();
    QByteArray png;
    FileReplacement text(made.descriptor(), QByteArrayLiteral("report.txt"), base + QStringLiteral(".txt"), 0666,
                         FileReplacement::BorrowsFolder);
    FileReplacement picture(made.descriptor(), QByteArrayLiteral("report.png"), base + QStringLiteral(".png"), 0666,
                            FileReplacement::BorrowsFolder);
    bool ok = writeTemporary(text, reportText().toUtf8());
    if (ok && !image.isNull())
        ok = encodePng(image, picture.destination(), &png) && writeTemporary(picture, png);
    if (ok)
        ok = image.isNull() ? text.commit(true) : FileReplacement::commitBoth(text, picture, true);
    if (ok) {
        made.finish(); // the report is written all the same
        return true;
    }
    text.discard();
    picture.discard();
    made.remove();
    return false;
}
