#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

// Section ids: the key in SupportDataSet and the index of the section's tab.
namespace SupportDataType {
enum : int {
    Display = 0,
    Fonts = 1,
    Permissions = 2,
    Quillara = 3,
    System = 4,
    Count = 5
};
}

// One diagnostic section: gathers facts, lists problems, writes its HTML text
// and optionally an image for the report.
class SupportData
{
public:
    SupportData();
    virtual ~SupportData();
    SupportData(const SupportData&) = delete;
    SupportData& operator=(const SupportData&) = delete;

    virtual QStringList errors() const = 0;
    virtual QString& text();
    virtual QImage image() const;
    virtual QString name() const = 0;
    virtual int type() const = 0;
    virtual void handleLink(const QString& name);
    virtual void load() = 0;
    virtual void mainThreadWork();
    virtual bool needsMainThreadWork() const;

    // "Errors:" then "<br>n. error" per problem; empty without problems.
    QString errorsHtml() const;

    // Empties every stored date-time value ("=@DateTime(...)") of a settings
    // file, to the value's last ")". Only when something changed is the file
    // replaced through a temporary file, or rewritten in place where its
    // folder takes none; a file that cannot be read or written keeps its
    // content.
    static void repairPreferences(const QString& path);
    // To the Recycle Bin; what fails is logged there and otherwise ignored.
    static void trashPaths(const QStringList& paths);
    static void trashPath(const QString& path);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
