#pragma once

#include "app/supportData.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// The Permissions section: whether the product can write where it keeps its
// files. It lists the application-data and temporary folders with everything
// below them (three levels deep) and the entries named after the product
// beside its preferences file, each "OK" or "Not Writable", with a link that
// reveals the path and a "Remove" link that moves it to the Recycle Bin.
class SupportPermissionsData : public SupportData
{
public:
    SupportPermissionsData();
    ~SupportPermissionsData() override;

    // "%1 paths are not writable." when any listed path is not writable.
    QStringList errors() const override;
    QString name() const override; // "Permissions"
    int type() const override;     // SupportDataType::Permissions
    // "deletePath" + path moves that path to the Recycle Bin, but only when
    // it is one of the paths listed now; the list is rebuilt afterwards.
    void handleLink(const QString& link) override;
    void load() override;

    void collectPaths();
    void buildText();
    // Records one path without its entries.
    void checkPath(const QString& path);
    // The path itself when it exists, and its entries.
    void checkPathAndEntries(const QString& path);
    // The entries below folder (hidden ones too, three levels) whose names
    // match the wildcard pattern.
    void checkEntries(const QString& folder, const QString& pattern);

    // Every path examined, true when writable.
    const QMap<QString, bool>& paths() const;
    // The entries no QString path can name (a name that is not valid UTF-8,
    // or below a folder with one), by their names with those bytes as \xNN,
    // true when writable. They are listed and counted, without links.
    const QMap<QString, bool>& unnameablePaths() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
