#pragma once

#include "app/supportData.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <map>
#include <memory>

// Owns the diagnostic sections, keyed by their SupportDataType, and builds the
// support report from them.
class SupportDataSet
{
public:
    using DataMap = std::map<int, std::unique_ptr<SupportData>>;

    SupportDataSet();
    ~SupportDataSet();
    SupportDataSet(const SupportDataSet&) = delete;
    SupportDataSet& operator=(const SupportDataSet&) = delete;

    // Creates the sections once; later calls do nothing.
    void initialize();

    // Creates one section and stores it under its type; a type that is taken
    // already keeps its section and the new one is dropped.
    template <typename T>
    void add()
    {
        addSection(std::make_unique<T>());
    }
    void addSection(std::unique_ptr<SupportData> section);

    SupportData* data(int type) const;
    const DataMap& dataMap() const;

    // The support report.
    QString reportText() const;
    QImage reportImage() const;
    QString mailtoUrl() const;
    // Writes a new report folder inside folder: a folder this save makes,
    // named "Quillara Support Report <UTC date-time>", or "... (2)", "... (3)"
    // where that name is taken by anything (a link, a file, an earlier
    // report), and its two files written inside it without following a link.
    // Returns false when the folder could not be made or one of its files
    // could not be written, and then leaves nothing of this save behind;
    // reportFolder receives the folder's path either way.
    bool saveReport(const QString& folder, QString* reportFolder = nullptr) const;
    // Creates a new report folder inside folder, as saveReport names it;
    // empty when that fails.
    QString makeReportFolder(const QString& folder) const;
    // path + ".png", through a temporary file: complete or not there.
    bool saveReportImage(const QString& path) const;

    static QString supportAddress();
    static QString reportFolderName(const QDateTime& utc);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
