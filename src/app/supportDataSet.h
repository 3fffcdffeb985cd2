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
    // Writes a new report folder inside folder. Returns false when the folder
    // or one of its files could not be written, and then leaves no file of
    // this save behind, whole or cut off, and the files of an earlier save in
    // the same folder as they were; reportFolder receives the folder's path
    // either way.
    bool saveReport(const QString& folder, QString* reportFolder = nullptr) const;
    // Creates the report folder inside folder; empty when that fails.
    QString makeReportFolder(const QString& folder) const;
    // path + ".png", through a temporary file: complete or not there.
    bool saveReportImage(const QString& path) const;

    static QString supportAddress();
    static QString reportFolderName(const QDateTime& utc);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
